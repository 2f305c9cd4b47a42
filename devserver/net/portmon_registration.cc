// Client end of the port monitor's registration messages.
#include "portmon_registration.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "portmon/pm_wire.h"
#include "portmon_lookup.h"
#include "transport.h"

namespace kvs {

namespace {

// A monitor that accepted the connection answers at once; do not hang a
// starting or stopping server on one that does not.
constexpr int kReplyTimeoutMs = 10000;

int ConnectLoopback(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  int result;
  do {
    result = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  } while (result != 0 && errno == EINTR);
  if (result != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Sends one message with its optional text and reads the 24-byte reply.
KvStatus Exchange(int fd, uint32_t code, const std::string& name, const std::string& text, uint32_t* reply) {
  *reply = 0;
  const uint32_t length = text.empty() ? 0 : static_cast<uint32_t>(text.size() + 1);
  kvs_pm_message header{};
  header.code = code;
  header.length = length;
  pm_set_name(header.name, name.c_str());
  std::string message(PM_MESSAGE_SIZE, '\0');
  pm_message_encode(&header, reinterpret_cast<uint8_t*>(message.data()));
  if (length != 0) message.append(text.c_str(), length);
  uint32_t moved = 0;
  KvStatus status = kvrpc::NetSendTimed(fd, reinterpret_cast<const uint8_t*>(message.data()),
                                        static_cast<uint32_t>(message.size()), kReplyTimeoutMs, &moved);
  if (!KV_STS_SUCCESS(status) || moved != message.size()) return STS_PM_SNDFAILED;
  uint8_t answer[PM_MESSAGE_SIZE];
  status = kvrpc::NetRecvAll(fd, answer, sizeof(answer), kReplyTimeoutMs, &moved);
  if (!KV_STS_SUCCESS(status) || moved != sizeof(answer)) return STS_PM_RCVFAILED;
  kvs_pm_message decoded{};
  if (pm_message_decode(answer, answer + sizeof(answer), &decoded) != 1) return STS_PM_RCVFAILED;
  *reply = decoded.code;
  return STS_SS_NORMAL;
}

}  // namespace

PortmonRegistration::~PortmonRegistration() {
  if (socket_ >= 0) close(socket_);
}

KvStatus PortmonRegistration::Register(const std::string& database, uint16_t port, uint32_t* reply) {
  *reply = 0;
  KvStatus status = kvrpc::PortmonAddress("tcp", &portmon_port_);
  if (!KV_STS_SUCCESS(status)) return status;
  const int fd = ConnectLoopback(portmon_port_);
  if (fd < 0) return STS_PM_CONFAILED;
  status = Exchange(fd, PM_CODE_REGISTER, database, "s:" + std::to_string(port), reply);
  if (!KV_STS_SUCCESS(status) || *reply != PM_CODE_DONE) {
    close(fd);
    return status;
  }
  database_ = database;
  socket_ = fd;
  return STS_SS_NORMAL;
}

KvStatus PortmonRegistration::Unregister(uint32_t* reply) {
  *reply = 0;
  if (socket_ < 0) return STS_SS_NORMAL;
  const int fd = ConnectLoopback(portmon_port_);
  KvStatus status = STS_PM_CONFAILED;
  if (fd >= 0) {
    status = Exchange(fd, PM_CODE_UNREGISTER, database_, "", reply);
    close(fd);
  }
  // The monitor closes its end on success; ours goes either way, so a monitor
  // that cannot be told at least sees the registration's connection end.
  close(socket_);
  socket_ = -1;
  return status;
}

}  // namespace kvs
