// Arrays and byte buffers of call arguments.
#include "call_arrays.h"

#include <algorithm>
#include <cstring>

#include "kvs_errors.h"
#include "server.h"

namespace kvs {

bool ForeignOrder(const ServerCall& call) { return call.server.settings().foreign_byte_order; }

uint32_t WireWord(const ServerCall& call, uint32_t value) {
  return ForeignOrder(call) ? __builtin_bswap32(value) : value;
}

// Clears `words` first, so a refused call leaves it empty, and a count of 0 succeeds even without
// a block.
bool InWords(const ServerCall& call, uint32_t index, uint32_t count, std::vector<uint32_t>* words) {
  uint32_t length = 0;
  const uint8_t* bytes = call.Bytes(index, &length);
  words->clear();
  if (count == 0) return true;
  // Dividing the length, rather than multiplying the client's count, avoids a 32-bit wrap, and the
  // test comes before the resize so a huge count allocates nothing. A block of 10 bytes holds 2
  // words, so a count of 3 is refused.
  if (bytes == nullptr || length / 4 < count) return false;
  words->resize(count);
  std::memcpy(words->data(), bytes, 4 * static_cast<size_t>(count));
  for (uint32_t& word : *words) word = WireWord(call, word);
  return true;
}

std::string InBytes(const ServerCall& call, uint32_t index, uint32_t length) {
  std::string out;
  AppendInBytes(call, index, length, &out);
  return out;
}

void AppendInBytes(const ServerCall& call, uint32_t index, uint32_t length, std::string* out) {
  out->append(InBytesView(call, index, length));
}

std::string_view InBytesView(const ServerCall& call, uint32_t index, uint32_t length) {
  uint32_t size = 0;
  const uint8_t* bytes = call.Bytes(index, &size);
  if (bytes == nullptr) return {};
  return std::string_view(reinterpret_cast<const char*>(bytes), std::min(size, length));
}

// `element_size` must not be 0. A count of 10 with a block of 24 bytes and 4-byte elements gives
// 6; a missing count or block gives 0.
uint32_t CountedCapacity(const ServerCall& call, uint32_t index, uint32_t element_size) {
  uint32_t asked = 0;
  if (!call.Int(index + 1, &asked)) return 0;
  uint32_t size = 0;
  if (call.Bytes(index, &size) == nullptr) return 0;
  return std::min(asked, size / element_size);
}

// The count at `index` + 1 is in elements, not bytes: three words store 12 bytes and a count of 3.
void OutCountedWords(ServerCall& call, uint32_t index, const std::vector<uint32_t>& words) {
  OutWords(call, index, words);
  call.SetInt(index + 1, static_cast<uint32_t>(words.size()));
}

void OutCountedBytes(ServerCall& call, uint32_t index, const std::string& bytes) {
  call.SetBytes(index, bytes.data(), bytes.size());
  call.SetInt(index + 1, static_cast<uint32_t>(bytes.size()));
}

KvStatus AnswerScanBatch(ServerCall& call, const std::vector<uint32_t>& oids, bool with_keys,
                         const std::string& keys, bool more) {
  // The batch is stored whatever `more` says, so an answer of ENDOFSTREAM can still carry the last
  // objects and keys.
  OutCountedWords(call, 3, oids);
  if (with_keys) {
    OutCountedBytes(call, 1, keys);
  } else {
    // Only the key count is written here; the key block at 1 is left alone.
    call.SetInt(2, 0);
  }
  return more ? kSuccess : STS_KVS_ENDOFSTREAM;
}

// Converts into a copy, so the caller's words stay in host order.
void OutWords(ServerCall& call, uint32_t index, const std::vector<uint32_t>& words) {
  std::vector<uint32_t> wire(words.size());
  std::transform(words.begin(), words.end(), wire.begin(), [&](uint32_t w) { return WireWord(call, w); });
  // An empty array still clears the block; memcpy must not see a null source.
  static const uint32_t kNothing = 0;
  call.SetBytes(index, wire.empty() ? &kNothing : wire.data(), 4 * wire.size());
}

}  // namespace kvs
