#pragma once
// A TCP listener on a loopback port for a test's own server: the descriptor (-1 when it could not
// be made) and its port. The suites' one way to listen on loopback by hand (a scan of the tests
// holds every other site to it); a port that only refuses is support/refused_port.hpp.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vorrel::testing {

struct LoopbackListener {
  int fd = -1;
  int port = 0;
};

struct LoopbackListenerOptions {
  int backlog = 1;
  // The address listened on: "127.0.0.1", another of the loopback net, or "::1".
  const char* address = "127.0.0.1";
  // 0 for a free one.
  int port = 0;
  // Whether a port that connections of an ended listener still wait on can be taken.
  bool reuse_address = false;
};

inline LoopbackListener loopback_listener(LoopbackListenerOptions options = {}) {
  sockaddr_storage storage{};
  socklen_t size = 0;
  int family = AF_INET;
  if (auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
      ::inet_pton(AF_INET, options.address, &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<in_port_t>(options.port));
    size = sizeof *v4;
  } else if (auto* v6 = reinterpret_cast<sockaddr_in6*>(&(storage = {}));
             ::inet_pton(AF_INET6, options.address, &v6->sin6_addr) == 1) {
    family = AF_INET6;
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<in_port_t>(options.port));
    size = sizeof *v6;
  } else {
    return {};
  }
  LoopbackListener made{::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0), 0};
  auto* addr = reinterpret_cast<sockaddr*>(&storage);
  const int reuse = options.reuse_address ? 1 : 0;
  if (made.fd < 0 || ::setsockopt(made.fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse) != 0 ||
      ::bind(made.fd, addr, size) != 0 || ::listen(made.fd, options.backlog) != 0 ||
      ::getsockname(made.fd, addr, &size) != 0) {
    if (made.fd >= 0) ::close(made.fd);
    return {};
  }
  made.port = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in*>(&storage)->sin_port
                                      : reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port);
  return made;
}

}  // namespace vorrel::testing
