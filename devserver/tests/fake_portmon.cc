// Test port monitor.
#include "fake_portmon.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "portmon_lookup.h"
#include "transport.h"

namespace kvs::testing {

namespace {

constexpr uint32_t kMaxPayload = 64;

void Reply(int socket, uint32_t code, const char* name, const std::string& text) {
  uint8_t message[kvrpc::kPmMessageSize];
  const uint32_t length = text.empty() ? 0 : static_cast<uint32_t>(text.size() + 1);
  kvrpc::EncodePmMessage(code, length, name, message);
  uint32_t moved = 0;
  kvrpc::NetSendTimed(socket, message, sizeof(message), 5000, &moved);
  if (length != 0) {
    kvrpc::NetSendTimed(socket, reinterpret_cast<const uint8_t*>(text.c_str()), length, 5000, &moved);
  }
}

}  // namespace

FakePortmon::FakePortmon() {
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
      listen(listener_, 16) == 0 &&
      getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port_ = ntohs(address.sin_port);
  }
  thread_ = std::thread(&FakePortmon::Loop, this);
}

FakePortmon::~FakePortmon() {
  shutdown(listener_, SHUT_RDWR);
  thread_.join();
  close(listener_);
  for (auto& [name, entry] : entries_) close(entry.second);
}

std::string FakePortmon::Address(const std::string& name) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = entries_.find(name);
  return found == entries_.end() ? std::string() : found->second.first;
}

int FakePortmon::unregistrations() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return unregistrations_;
}

void FakePortmon::Drop(const std::string& name) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = entries_.find(name);
  if (found == entries_.end()) return;
  close(found->second.second);
  entries_.erase(found);
}

void FakePortmon::Loop() {
  for (;;) {
    const int socket = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (socket < 0) {
      if (errno == EINTR) continue;
      return;
    }
    Serve(socket);
  }
}

void FakePortmon::Serve(int socket) {
  uint8_t header[kvrpc::kPmMessageSize];
  uint32_t moved = 0;
  kvrpc::PmMessage message;
  if (!KV_STS_SUCCESS(kvrpc::NetRecvAll(socket, header, sizeof(header), 5000, &moved)) ||
      moved != sizeof(header) ||
      !KV_STS_SUCCESS(kvrpc::DecodePmMessage(header, header + sizeof(header), &message)) ||
      message.payload_length > kMaxPayload) {
    close(socket);
    return;
  }
  char payload[kMaxPayload + 1] = {};
  if (message.payload_length != 0 &&
      (!KV_STS_SUCCESS(kvrpc::NetRecvAll(socket, reinterpret_cast<uint8_t*>(payload), message.payload_length,
                                         5000, &moved)) ||
       moved != message.payload_length)) {
    close(socket);
    return;
  }
  for (char* c = message.name; *c != '\0'; ++c) *c = static_cast<char>(toupper(*c));
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = entries_.find(message.name);
  switch (message.code) {
    case 20:
      if (found != entries_.end()) {
        Reply(socket, 32, message.name, "");
        break;
      }
      entries_[message.name] = {payload, socket};
      Reply(socket, 30, message.name, "");
      return;  // the connection is the registration
    case 21:
      if (found == entries_.end()) {
        Reply(socket, 33, message.name, "");
        break;
      }
      close(found->second.second);
      entries_.erase(found);
      unregistrations_++;
      Reply(socket, 30, message.name, "");
      break;
    case 1:
      if (found == entries_.end()) {
        Reply(socket, 12, message.name, "");
      } else {
        Reply(socket, 14, message.name, found->second.first.substr(2));
      }
      break;
    default:
      break;
  }
  close(socket);
}

}  // namespace kvs::testing
