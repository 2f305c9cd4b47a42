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
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>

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

// True when process `pid` holds a socket listening on TCP port `port` (from /proc).
inline bool ProcessListensOn(pid_t pid, uint16_t port) {
  std::set<std::string> sockets;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // header
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
      fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
      const size_t colon = local.rfind(':');
      if (state != "0A" || colon == std::string::npos) continue;
      if (std::stoul(local.substr(colon + 1), nullptr, 16) == port) sockets.insert("socket:[" + inode + "]");
    }
  }
  if (sockets.empty()) return false;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
    std::error_code unreadable;
    const std::filesystem::path target = std::filesystem::read_symlink(entry.path(), unreadable);
    if (!unreadable && sockets.count(target.string()) != 0) return true;
  }
  return false;
}

}  // namespace kvtest

#endif  // KORVANE_TESTS_SUPPORT_FREE_PORT_H
