// Loopback ports for tests that start servers. Ports are drawn below the kernel's ephemeral range:
// a port taken from the ephemeral range and released can be handed to any outgoing connection of
// a test running beside this one before the server binds it.
#ifndef KORVANE_TESTS_SUPPORT_FREE_PORT_H
#define KORVANE_TESTS_SUPPORT_FREE_PORT_H

#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <random>

namespace kvtest {

// A port that was free a moment ago on the loopback interface and that the kernel does not hand
// out by itself. The range stays below 21000, where the hostile-peer tests bind fixed source
// ports for their crowds of idle connections.
inline uint16_t FreeLoopbackPort() {
  constexpr uint16_t kLowest = 10000;
  constexpr uint16_t kHighest = 20999;
  static std::mt19937 generator(static_cast<unsigned>(getpid()) * 2654435761u ^
                                static_cast<unsigned>(time(nullptr)));
  std::uniform_int_distribution<int> pick(kLowest, kHighest);
  for (int attempt = 0; attempt < 200; ++attempt) {
    const uint16_t port = static_cast<uint16_t>(pick(generator));
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    const bool free = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    if (free) return port;
  }
  return 0;
}

}  // namespace kvtest

#endif  // KORVANE_TESTS_SUPPORT_FREE_PORT_H
