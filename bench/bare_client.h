// The bare socket client of the benchmarks: the port-monitor lookup and the handshake
// done once, then request packets captured from the library sent unchanged and each
// reply read whole, with nothing else between them. Its rate is what the protocol, the
// server and the machine allow for the same exchanges.
#ifndef KORVANE_BENCH_BARE_CLIENT_H
#define KORVANE_BENCH_BARE_CLIENT_H

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace kvbench {

using Packet = std::vector<uint8_t>;

// Records every request packet that the library's channels send while it lives.
class RequestRecorder {
 public:
  RequestRecorder();
  ~RequestRecorder();
  RequestRecorder(const RequestRecorder&) = delete;
  RequestRecorder& operator=(const RequestRecorder&) = delete;

  size_t count() const { return packets_.size(); }
  std::vector<Packet> Take() { return std::move(packets_); }

 private:
  static void Record(void* self, const uint8_t* packet, uint32_t length);
  std::vector<Packet> packets_;
};

class BareClient {
 public:
  BareClient() = default;
  ~BareClient();
  BareClient(const BareClient&) = delete;
  BareClient& operator=(const BareClient&) = delete;

  // Looks the database up on this host and runs the handshake; false on failure.
  bool Connect(const char* database);
  // Sends one captured packet and reads its reply; false when the link fails.
  bool Exchange(const Packet& packet);
  // Replays packets [begin, end); false at the first failed exchange.
  bool Replay(const std::vector<Packet>& packets, size_t begin, size_t end);
  // Replies whose call status was not zero (the replay should see as many as the library).
  uint32_t failed_calls() const { return failed_calls_; }

 private:
  bool SendAll(const uint8_t* data, size_t length);
  bool ReceiveAll(uint8_t* data, size_t length);

  int socket_ = -1;
  std::vector<uint8_t> reply_;
  uint32_t failed_calls_ = 0;
};

}  // namespace kvbench

#endif
