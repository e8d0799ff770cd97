#include "acp_client/probe_commands.hpp"

#include "acp_client/probe.hpp"
#include "acp_client/text_util.hpp"
#include "core/json.hpp"

namespace vorrel::acp_client {

namespace {

using ProbeJson = commands::Json;
using commands::Result;
using core::json::or_null;

ProbeJson probe_json(const ServerProbeResult& r) {
  ProbeJson out = ProbeJson::object();
  out["ok"] = r.ok;
  out["latencyMs"] = or_null(r.latency_ms);
  out["error"] = or_null(r.error);
  return out;
}

ProbeJson test_json(const TestConnectionResult& r) {
  ProbeJson out = ProbeJson::object();
  out["ok"] = r.ok;
  out["agentVersion"] = or_null(r.agent_version);
  out["model"] = or_null(r.model);
  out["error"] = or_null(r.error);
  return out;
}

std::optional<std::string> non_blank(std::string_view addr) {
  auto trimmed = trim_ws(addr);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

}  // namespace

boost::asio::awaitable<Result> acp_server_probe_command(AcpAddressArgs args) {
  auto addr = non_blank(args.addr);
  if (!addr) co_return std::unexpected(std::string("empty address"));
  auto probing = server_probe(std::move(*addr));
  co_return probe_json(co_await std::move(probing));
}

boost::asio::awaitable<Result> acp_test_connection_command(AcpAddressArgs args) {
  auto addr = non_blank(args.addr);
  if (!addr) co_return std::unexpected(std::string("empty address"));
  auto testing = test_connection(std::move(*addr));
  co_return test_json(co_await std::move(testing));
}

}  // namespace vorrel::acp_client
