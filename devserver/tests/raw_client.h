// A client that speaks the protocol byte by byte, for tests that send the
// server exact or deliberately broken bytes.
#ifndef KVS_TESTS_RAW_CLIENT_H
#define KVS_TESTS_RAW_CLIENT_H

#include <cstdint>
#include <string>
#include <vector>

#include "handshake.h"

namespace kvs::testing {

using Bytes = std::vector<uint8_t>;

// Little-endian words, as a client of our byte order writes them.
Bytes Words(std::initializer_list<uint32_t> words);
void Append(Bytes* out, const Bytes& more);

class RawClient {
 public:
  explicit RawClient(uint16_t port);  // connects to the port on loopback
  ~RawClient();
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool Send(const Bytes& bytes);
  // Sends the port-monitor lookup of `database`; the reply's code, 0 if none.
  uint32_t Lookup(const std::string& database);
  // The 200-byte handshake; false when no well-formed reply came.
  bool Hello(kvrpc::ServerHello* reply);
  // Lookup, handshake and the surface call naming "kvsoos".
  bool Open(const std::string& database);
  // One packet with our byte order's header.
  bool SendPacket(const Bytes& payload);
  // The payload of one packet, its header read in either byte order.
  bool ReceivePacket(Bytes* payload);
  // True when the server has closed the connection within `timeout_ms`.
  bool ClosedByServer(int timeout_ms);
  void Close();

 private:
  int fd_ = -1;
};

// The surface call, exactly as the client library writes it.
Bytes SurfaceRequest(const std::string& surface);

}  // namespace kvs::testing

#endif
