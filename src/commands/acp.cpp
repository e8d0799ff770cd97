// The connection checks of an agent reached over TCP: `acp_server_probe` (can a connection be
// made, and how fast) and `acp_test_connection` (does the peer answer `initialize`).
#include "acp_client/probe.hpp"
#include "acp_client/text_util.hpp"
#include "commands/table.hpp"
#include "core/json.hpp"

namespace vorrel::commands {

namespace {

using core::json::or_null;

Json probe_json(const acp_client::ServerProbeResult& r) {
  Json out = Json::object();
  out["ok"] = r.ok;
  out["latencyMs"] = or_null(r.latency_ms);
  out["error"] = or_null(r.error);
  return out;
}

Json test_json(const acp_client::TestConnectionResult& r) {
  Json out = Json::object();
  out["ok"] = r.ok;
  out["agentVersion"] = or_null(r.agent_version);
  out["model"] = or_null(r.model);
  out["error"] = or_null(r.error);
  return out;
}

std::optional<std::string> non_blank_address(Invocation& in) {
  auto addr = in.req<std::string>("addr");
  auto trimmed = acp_client::trim_ws(addr);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

}  // namespace

void register_acp_commands(CommandTable& table) {
  table.add_async("acp_server_probe", [](Invocation& in) -> boost::asio::awaitable<Result> {
    auto addr = non_blank_address(in);
    if (!addr) co_return std::unexpected(std::string("empty address"));
    co_return probe_json(co_await acp_client::server_probe(std::move(*addr)));
  });
  table.add_async("acp_test_connection", [](Invocation& in) -> boost::asio::awaitable<Result> {
    auto addr = non_blank_address(in);
    if (!addr) co_return std::unexpected(std::string("empty address"));
    co_return test_json(co_await acp_client::test_connection(std::move(*addr)));
  });
}

}  // namespace vorrel::commands
