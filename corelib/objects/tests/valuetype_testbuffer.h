// A transfer-buffer double for value-type tests: a growable byte stream in either byte
// order, and an in-memory server of large list values that records each exchange and
// can be told to fail one.
#ifndef KVOBJECTS_TESTS_VALUETYPE_TESTBUFFER_H
#define KVOBJECTS_TESTS_VALUETYPE_TESTBUFFER_H

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "kvobjects/largevalue.h"
#include "kvobjects/valuebuffer.h"

// What the double answers for a failed exchange or a read past the stream.
constexpr KvStatus kTestPeerFailure = STS_KVS_DISCONNECT;

class TestValueBuffer : public KvValueBuffer, public KvLargeValueIO {
 public:
  struct Exchange {
    bool write;
    int mode;
    uint32_t length;
    uint32_t offset;
    int truncate;
  };

  explicit TestValueBuffer(int swap = 0, uint32_t part_size = 64592) : swap_(swap), part_size_(part_size) {}

  KvStatus Put(const void* data, uint32_t total, uint32_t element_size) override {
    const auto* p = static_cast<const uint8_t*>(data);
    for (uint32_t e = 0; e < total; e += element_size) {
      for (uint32_t i = 0; i < element_size && e + i < total; ++i) {
        bytes.push_back(swap_ && element_size > 1 ? p[e + element_size - 1 - i] : p[e + i]);
      }
    }
    return STS_KORVANE_SUCCESS;
  }

  KvStatus Get(void* data, uint32_t total, uint32_t element_size) override {
    if (total > bytes.size() - read_pos) return kTestPeerFailure;
    auto* p = static_cast<uint8_t*>(data);
    for (uint32_t e = 0; e < total; e += element_size) {
      for (uint32_t i = 0; i < element_size; ++i) {
        p[e + i] =
            swap_ && element_size > 1 ? bytes[read_pos + e + element_size - 1 - i] : bytes[read_pos + e + i];
      }
    }
    read_pos += total;
    return STS_KORVANE_SUCCESS;
  }

  KvStatus ReadListValue(KvOid id, void* dest, KvType type, uint32_t count, uint32_t element_size,
                         uint32_t first) override {
    return KvReadListValue(this, id, dest, type, count, element_size, first);
  }
  KvStatus WriteListValue(KvOid* id, const void* elements, KvType type, uint32_t count, uint32_t element_size,
                          uint32_t first, int truncate, int mode) override {
    return KvWriteListValue(this, id, elements, type, count, element_size, first, truncate, mode);
  }

  int SwapBytes() const override { return swap_; }
  uint32_t PartSize() const override { return part_size_; }

  // Like a server, a read past the end of the value returns what there is.
  KvStatus ReadAttValue(KvOid id, void* part, uint32_t* length, uint32_t offset) override {
    exchanges.push_back({false, 0, *length, offset, 0});
    if (Failing()) return kTestPeerFailure;
    auto it = values.find(id);
    if (it == values.end() || offset > it->second.size()) return kTestPeerFailure;
    uint32_t left = static_cast<uint32_t>(it->second.size() - offset);
    if (*length > left) *length = left;
    std::memcpy(part, it->second.data() + offset, *length);
    return STS_KORVANE_SUCCESS;
  }

  KvStatus WriteAttValue(KvOid* id, const void* part, uint32_t length, uint32_t offset, int mode,
                         int truncate) override {
    exchanges.push_back({true, mode, length, offset, truncate});
    if (Failing()) return kTestPeerFailure;
    if (mode == 0) {
      *id = next_id_++;
      values[*id].clear();
    } else if (values.find(*id) == values.end()) {
      return kTestPeerFailure;
    }
    std::vector<uint8_t>& v = values[*id];
    if (mode == 2) {
      v.clear();
      return STS_KORVANE_SUCCESS;
    }
    if (v.size() < uint64_t{offset} + length) v.resize(uint64_t{offset} + length);
    if (length != 0) std::memcpy(v.data() + offset, part, length);
    if (truncate) v.resize(uint64_t{offset} + length);
    return STS_KORVANE_SUCCESS;
  }

  // The exchange numbered `n` from now (0: the next) fails.
  void FailExchange(int n) { fail_countdown_ = n; }

  // The bytes written so far as lowercase hex.
  std::string Hex() const {
    std::string out;
    char two[3];
    for (uint8_t b : bytes) {
      std::snprintf(two, sizeof two, "%02x", b);
      out += two;
    }
    return out;
  }

  std::vector<uint8_t> bytes;
  size_t read_pos = 0;
  std::map<KvOid, std::vector<uint8_t>> values;
  std::vector<Exchange> exchanges;

 private:
  bool Failing() {
    if (fail_countdown_ < 0) return false;
    return fail_countdown_-- == 0;
  }

  int swap_;
  uint32_t part_size_;
  KvOid next_id_ = 100;
  int fail_countdown_ = -1;
};

#endif  // KVOBJECTS_TESTS_VALUETYPE_TESTBUFFER_H
