/*
 * Refuses a blank address with a command error, then hands the trimmed text to the matching check;
 * a malformed address, unlike a blank one, comes back inside the check's result with ok false.
 */
#include "acp_client/probe_commands.hpp"

#include "acp_client/probe.hpp"
#include "acp_client/text_util.hpp"
#include "core/json.hpp"

namespace vorrel::acp_client {

namespace {

std::optional<std::string> non_blank(std::string_view addr) {
  auto trimmed = trim_ws(addr);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

}  // namespace

boost::asio::awaitable<commands::Answer<ServerProbeResult>> acp_server_probe_command(
    AcpAddressArgs args) {
  auto addr = non_blank(args.addr);
  if (!addr) co_return std::unexpected(std::string("empty address"));
  // The text is moved into the check's by-value parameter, so it lives as long as that coroutine.
  auto probing = server_probe(std::move(*addr));
  co_return co_await std::move(probing);
}

boost::asio::awaitable<commands::Answer<TestConnectionResult>> acp_test_connection_command(
    AcpAddressArgs args) {
  auto addr = non_blank(args.addr);
  if (!addr) co_return std::unexpected(std::string("empty address"));
  auto testing = test_connection(std::move(*addr));
  co_return co_await std::move(testing);
}

}  // namespace vorrel::acp_client
