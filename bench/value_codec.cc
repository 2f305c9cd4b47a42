// The SQL value codec figures: each round encodes a batch of cells as a request would
// (images, then their data) and decodes every image again as a reply would, then copies
// the same number of encoded bytes with memcpy.
#include "value_codec.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "kvsqlvalue/sqlvalue.h"

namespace kvbench {
namespace {

using Clock = std::chrono::steady_clock;
using Cells = std::vector<std::unique_ptr<SqlValue>>;

double Since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Encodes every cell into `buffer` (images first, then data) and decodes them again;
// answers the bytes written, or 0 when something failed.
size_t RoundTrip(const Cells& cells, std::vector<uint8_t>* buffer, bool swap, Cells* decoded) {
  SqlWireOut out{buffer->data(), buffer->data() + buffer->size(), swap};
  uint8_t* base = buffer->data() + kSqlRequestDataBase;
  uint8_t* at = base;
  for (const auto& cell : cells) {
    at = cell->marshal(out, at);
    if (at == nullptr) return 0;
  }
  for (size_t i = 0; i < cells.size(); ++i) {
    at = cells[i]->marshalData(out, base, base + i * kSqlValueImageSize, at);
    if (at == nullptr) return 0;
  }
  SqlWireIn in{buffer->data(), at, swap};
  for (size_t i = 0; i < cells.size(); ++i) {
    if (!KV_STS_SUCCESS((*decoded)[i]->unmarshal(in, base + i * kSqlValueImageSize, base))) return 0;
  }
  return static_cast<size_t>(at - buffer->data());
}

LocalRound Measure(const Cells& cells, bool swap, int repeats) {
  std::vector<uint8_t> buffer(64 << 20);
  Cells decoded;
  for (size_t i = 0; i < cells.size(); ++i) decoded.push_back(std::make_unique<SqlValue>());
  LocalRound round;
  size_t bytes = 0;
  auto start = Clock::now();
  for (int r = 0; r < repeats; ++r) bytes = RoundTrip(cells, &buffer, swap, &decoded);
  round.codec_seconds = Since(start);
  if (bytes == 0) return LocalRound{};
  // The plain copy moves the encoded bytes out and back in, as the codec does.
  std::vector<uint8_t> copy(bytes);
  start = Clock::now();
  for (int r = 0; r < repeats; ++r) {
    std::memcpy(copy.data(), buffer.data(), bytes);
    std::memcpy(buffer.data(), copy.data(), bytes);
  }
  round.copy_seconds = Since(start);
  round.items = static_cast<int64_t>(cells.size()) * repeats;
  return round;
}

Cells Scalars(int n) {
  Cells cells;
  for (int i = 0; i < n; ++i) {
    auto c = std::make_unique<SqlValue>();
    switch (i % 4) {
      case 0:
        c->initLong(i, 50);
        break;
      case 1:
        c->initDouble(i * 0.5, 18);
        break;
      case 2:
        c->initTimestamp(kvs_timestamp{static_cast<uint32_t>(i), 0}, 30);
        break;
      default: {
        KvNumeric n{};
        kvs_kv64_to_numeric(i, &n);
        c->initNumeric(n, 54);
      }
    }
    cells.push_back(std::move(c));
  }
  return cells;
}

Cells LongLists(int n, int elements) {
  Cells cells;
  for (int i = 0; i < n; ++i) {
    auto* block = static_cast<int64_t*>(std::malloc(sizeof(int64_t) * elements));
    for (int e = 0; e < elements; ++e) block[e] = int64_t{i} * e;
    auto c = std::make_unique<SqlValue>();
    c->initList(block, elements, 51, 8);
    cells.push_back(std::move(c));
  }
  return cells;
}

Cells StringLists(int n, int elements) {
  Cells cells;
  for (int i = 0; i < n; ++i) {
    const size_t size = elements * (sizeof(char*) + 12);
    auto** block = static_cast<char**>(std::malloc(size));
    char* chars = reinterpret_cast<char*>(block + elements);
    for (int e = 0; e < elements; ++e) {
      block[e] = chars;
      std::snprintf(chars, 12, "item%07d", e);
      chars += 12;
    }
    auto c = std::make_unique<SqlValue>();
    c->initStringList(block, elements, 15);
    cells.push_back(std::move(c));
  }
  return cells;
}

}  // namespace

std::vector<LocalFigure> ValueCodecFigures() {
  return {
      {"values: scalars", [] { return Measure(Scalars(100000), false, 20); }},
      {"values: 1000-long lists", [] { return Measure(LongLists(100, 1000), false, 20); }},
      {"values: 1000-long lists, swapped", [] { return Measure(LongLists(100, 1000), true, 20); }},
      {"values: 1000-string lists", [] { return Measure(StringLists(20, 1000), false, 20); }},
  };
}

}  // namespace kvbench
