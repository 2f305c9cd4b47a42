// Large list values: elements encoded and decoded part by part on their way to and from
// the server, and the byte-area value buffer the parts are coded in.
#include "kvobjects/largevalue.h"

#include <cstring>
#include <vector>

#include "kvobjects/errstate.h"
#include "valuetype_internal.h"

// Compares total with the room left rather than adding it to position_, so a huge total cannot
// wrap past the check. A failed call copies nothing and leaves position_ alone. With swap_ set,
// each element's bytes are reversed: the four bytes 01 02 03 04 are stored as 04 03 02 01.
KvStatus KvMemoryValueBuffer::Put(const void* data, uint32_t total, uint32_t element_size) {
  if (total > size_ - position_) return kv::RaiseInternal("Value buffer full");
  const auto* src = static_cast<const uint8_t*>(data);
  uint8_t* dst = area_ + position_;
  if (swap_ && element_size > 1) {
    // Only whole elements are converted, yet position_ moves by total, so total must be a multiple
    // of element_size.
    for (uint32_t e = 0; e + element_size <= total; e += element_size) {
      for (uint32_t i = 0; i < element_size; ++i) dst[e + i] = src[e + element_size - 1 - i];
    }
  } else if (total != 0) {
    std::memcpy(dst, src, total);
  }
  position_ += total;
  return STS_KORVANE_SUCCESS;
}

// Applies the same reversal as Put, which restores the original byte order. Both methods advance
// the one position_, so a Get goes on from where the last call of either kind stopped.
KvStatus KvMemoryValueBuffer::Get(void* data, uint32_t total, uint32_t element_size) {
  if (total > size_ - position_) return kv::RaiseInternal("Value buffer exhausted");
  const uint8_t* src = area_ + position_;
  auto* dst = static_cast<uint8_t*>(data);
  if (swap_ && element_size > 1) {
    for (uint32_t e = 0; e + element_size <= total; e += element_size) {
      for (uint32_t i = 0; i < element_size; ++i) dst[e + i] = src[e + element_size - 1 - i];
    }
  } else if (total != 0) {
    std::memcpy(dst, src, total);
  }
  position_ += total;
  return STS_KORVANE_SUCCESS;
}

KvStatus KvMemoryValueBuffer::ReadListValue(KvOid, void*, KvType, uint32_t, uint32_t, uint32_t) {
  return kv::RaiseInternal("No server behind a value buffer in memory");
}

KvStatus KvMemoryValueBuffer::WriteListValue(KvOid*, const void*, KvType, uint32_t, uint32_t, uint32_t, int,
                                             int) {
  return kv::RaiseInternal("No server behind a value buffer in memory");
}

namespace {

// Largest byte offset the large-value calls can address.
constexpr uint64_t kMaxOffset = 0xffffffffu;

// The element kind that codes the elements of `type`; null means raw bytes.
const kv::ElementKind* CodingKind(KvType type) {
  if (type <= kKvBoolean || type > kKvNumericList) return nullptr;
  const kv::ElementKind* kind = kv::KindOf(type);
  // One-byte elements need no coding either, so they travel as raw bytes like those of a type
  // without a kind.
  return kind != nullptr && kind->value_size != 1 ? kind : nullptr;
}

struct Plan {
  const kv::ElementKind* kind;  // null: raw bytes of element_size
  uint32_t wire;                // bytes per element on the wire
  uint32_t per_part;            // whole elements per exchange
};

// Fixes the layout before any exchange. A part holds whole elements only: a PartSize of 1000 with
// 16 wire bytes per element gives 62 elements and leaves 8 bytes unused.
KvStatus MakePlan(KvLargeValueIO* io, KvType type, uint32_t element_size, uint64_t first, uint64_t count,
                  Plan* plan) {
  plan->kind = CodingKind(type);
  plan->wire = KvLargeValueWireSize(type, element_size);
  // A zero wire size must be refused before the division below.
  if (plan->wire == 0 || (plan->kind == nullptr && element_size == 0))
    return kv::RaiseInternal("Wrong list element size");
  plan->per_part = io->PartSize() / plan->wire;
  if (plan->per_part == 0) return kv::RaiseInternal("Transfer buffer too small for one element");
  // first and count arrive widened to 64 bits, so their sum does not wrap. Once this passes,
  // callers can compute byte offsets in 32 bits. With 8 wire bytes per element the limit is
  // 536870911 elements.
  if ((first + count) * plan->wire > kMaxOffset) {
    return KvSetErrorArgs(STS_KORVANE_INVALLISTSIZE, 1, static_cast<int32_t>(kMaxOffset / plan->wire));
  }
  return STS_KORVANE_SUCCESS;
}

}  // namespace

uint32_t KvLargeValueWireSize(KvType type, uint32_t element_size) {
  const kv::ElementKind* kind = CodingKind(type);
  return kind != nullptr ? static_cast<uint32_t>(kind->wire_size) : element_size;
}

KvStatus KvReadListValue(KvLargeValueIO* io, KvOid id, void* dest, KvType type, uint32_t count,
                         uint32_t element_size, uint32_t first) {
  // An empty read returns before the plan, so neither the element size nor the transfer buffer is
  // checked.
  if (count == 0) return STS_KORVANE_SUCCESS;
  Plan plan{};
  KvStatus st = MakePlan(io, type, element_size, first, count, &plan);
  if (st != STS_KORVANE_SUCCESS) return st;
  std::vector<uint8_t> part(static_cast<size_t>(plan.per_part) * plan.wire);
  auto* out = static_cast<uint8_t*>(dest);
  uint32_t offset = first * plan.wire;
  // With 8 wire bytes and 125 elements per part, 300 elements are read as 125, 125 and 50, at
  // offsets 0, 1000 and 2000 from the first. If a later part fails, the earlier ones stay in dest.
  for (uint32_t done = 0; done < count;) {
    uint32_t n = count - done < plan.per_part ? count - done : plan.per_part;
    uint32_t length = n * plan.wire;
    // Goes in as the room available and comes back as the number of bytes received.
    uint32_t got = length;
    st = io->ReadAttValue(id, part.data(), &got, offset);
    if (st != STS_KORVANE_SUCCESS) return st;
    // Elements are decoded only from bytes the server actually sent.
    if (got != length) return kv::RaiseInternal("Wrong list value length");
    KvMemoryValueBuffer coded(part.data(), length, io->SwapBytes());
    // Raw bytes are passed with element size 1, so the buffer does not swap them even when
    // SwapBytes() asks for it.
    st = plan.kind != nullptr ? plan.kind->GetElements(&coded, out, n) : coded.Get(out, length, 1);
    if (st != STS_KORVANE_SUCCESS) return st;
    // dest advances by the in-memory size and the server offset by the wire size; the two can
    // differ for coded kinds.
    out += static_cast<size_t>(n) * element_size;
    offset += length;
    done += n;
  }
  return STS_KORVANE_SUCCESS;
}

// Even a write of no elements makes one call when it creates the value, empties it or
// cuts it, so that the server's value always ends where the caller asked.
KvStatus KvWriteListValue(KvLargeValueIO* io, KvOid* id, const void* elements, KvType type, uint32_t count,
                          uint32_t element_size, uint32_t first, int truncate, int mode) {
  // Emptying carries no elements, so it needs no plan and no valid element size.
  if (mode == 2) return io->WriteAttValue(id, nullptr, 0, 0, 2, truncate);
  if (count == 0 && mode == 1 && !truncate) return STS_KORVANE_SUCCESS;
  Plan plan{};
  KvStatus st = MakePlan(io, type, element_size, first, count, &plan);
  if (st != STS_KORVANE_SUCCESS) return st;
  uint32_t first_part = count < plan.per_part ? count : plan.per_part;
  // The extra byte keeps the vector non-empty when count is 0, so data() still gives a real
  // pointer.
  std::vector<uint8_t> part(static_cast<size_t>(first_part) * plan.wire + 1);
  const auto* in = static_cast<const uint8_t*>(elements);
  uint32_t offset = first * plan.wire;
  uint32_t done = 0;
  int part_mode = mode;
  // The body runs once even for a count of 0, which sends the single zero-length write.
  do {
    uint32_t n = count - done < plan.per_part ? count - done : plan.per_part;
    uint32_t length = n * plan.wire;
    KvMemoryValueBuffer coded(part.data(), length, io->SwapBytes());
    st = plan.kind != nullptr ? plan.kind->PutElements(&coded, in, n) : coded.Put(in, length, 1);
    if (st != STS_KORVANE_SUCCESS) return st;
    st = io->WriteAttValue(id, part.data(), length, offset, part_mode, truncate);
    if (st != STS_KORVANE_SUCCESS) return st;
    // The first call may create the value and set *id; the remaining parts must continue that
    // value instead of creating another.
    part_mode = 1;
    in += static_cast<size_t>(n) * element_size;
    offset += length;
    done += n;
  } while (done < count);
  return STS_KORVANE_SUCCESS;
}
