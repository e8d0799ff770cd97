#pragma once
// The connection checks of an agent reached over TCP: `acp_server_probe` (can a connection be
// made, and how fast) and `acp_test_connection` (does the peer answer `initialize`).
#include <string>

#include <boost/asio/awaitable.hpp>

#include "core/command_types.hpp"
#include "core/results/session.hpp"

namespace vorrel::acp_client {

struct AcpAddressArgs {
  std::string addr;
  static constexpr auto fields() {
    return std::tuple{commands::arg("addr", &AcpAddressArgs::addr)};
  }
};

boost::asio::awaitable<commands::Answer<core::records::AcpServerProbe>> acp_server_probe_command(
    AcpAddressArgs args);
boost::asio::awaitable<commands::Answer<core::records::AcpTestConnection>>
acp_test_connection_command(AcpAddressArgs args);

}  // namespace vorrel::acp_client
