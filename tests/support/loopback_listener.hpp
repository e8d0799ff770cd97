#pragma once
// A TCP listener on a free loopback port for a test's own server: the descriptor (-1 when it
// could not be made) and its port.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vorrel::testing {

struct LoopbackListener {
  int fd = -1;
  int port = 0;
};

inline LoopbackListener loopback_listener(int backlog = 1) {
  LoopbackListener made{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0), 0};
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof addr;
  if (made.fd < 0 || ::bind(made.fd, reinterpret_cast<sockaddr*>(&addr), size) != 0 ||
      ::listen(made.fd, backlog) != 0 ||
      ::getsockname(made.fd, reinterpret_cast<sockaddr*>(&addr), &size) != 0) {
    if (made.fd >= 0) ::close(made.fd);
    return {};
  }
  made.port = ntohs(addr.sin_port);
  return made;
}

}  // namespace vorrel::testing
