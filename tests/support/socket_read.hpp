// Test support for suites that talk to a server over a plain TCP socket.
#pragma once

#include <string>
#include <string_view>

#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

namespace vorrel::testing {

// Reads from `socket` until `bytes` holds `wanted`; false on end of stream or error.
inline bool read_until_seen(boost::asio::ip::tcp::socket& socket, std::string& bytes,
                            std::string_view wanted) {
  char chunk[4096];
  while (bytes.find(wanted) == std::string::npos) {
    boost::system::error_code ec;
    const auto n = socket.read_some(boost::asio::buffer(chunk), ec);
    if (ec) return false;
    bytes.append(chunk, n);
  }
  return true;
}

}  // namespace vorrel::testing
