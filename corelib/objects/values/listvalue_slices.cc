// List slices (reading and writing runs of elements in place, moving a growing list to
// the server) and the distinct elements and key bytes that index keys are made from.
#include <cstdlib>
#include <cstring>

#include "kvobjects/errstate.h"
#include "kvrpc/keydsc.h"
#include "valuetype_internal.h"

namespace kv {
namespace {

// Lists whose elements reach this many bytes through a slice write live on the server.
constexpr uint64_t kServerListBytes = 256;

const uint8_t* ElementAt(const KvArrayValue* block, uint64_t index, int32_t size) {
  return static_cast<const uint8_t*>(block->data) + index * static_cast<uint64_t>(size);
}

KvStatus RaiseOffset() { return KvSetError(STS_KORVANE_INVALLISTOFFSET); }

}  // namespace

KvStatus ListType::GetListElements(const KvValueField* cell, void** elements, uint32_t* count, int32_t first,
                                   KvValueBuffer* buffer, const KvValueTypeInfo* info) const {
  KvArrayValue* block = Block(cell);
  if (block == nullptr || block->rank == 0) {
    if (first != 0) return RaiseOffset();
    *count = 0;
    if (block != nullptr) block->read_position = 0;
    return STS_KORVANE_SUCCESS;
  }
  uint32_t start = first == -2 ? block->read_position : static_cast<uint32_t>(first);
  uint32_t n = ListCount(block);
  if (start >= n) return RaiseOffset();
  uint32_t take = *count < n - start ? *count : n - start;
  *count = take;
  bool allocated = false;
  if (*elements == nullptr) {
    *elements = std::malloc(static_cast<size_t>(take) * static_cast<size_t>(kind_->caller_size) + 1);
    if (*elements == nullptr) return RaiseMemoryFault();
    allocated = true;
  }
  if (block->in_memory) {
    kind_->ElementsToCaller(ElementAt(block, start, value_size()), *elements, take, info);
  } else {
    KvStatus st = ReadServer(block, *elements, start, take, buffer, info);
    if (st != STS_KORVANE_SUCCESS) {
      if (allocated) {
        std::free(*elements);
        *elements = nullptr;
      }
      return st;
    }
  }
  block->read_position = start + take;
  return STS_KORVANE_SUCCESS;
}

// The elements already in memory before `position`, the new ones, and, when the write
// neither truncates nor reaches the end, the elements after it: all of them go to the
// server, so the count kept here matches what the server holds.
KvStatus ListType::MoveToServer(KvValueField* cell, const uint8_t* elems, uint32_t count, uint32_t position,
                                int truncate, KvValueBuffer* buffer) const {
  if (buffer == nullptr) return KvSetError(STS_KORVANE_NULLPOINTER);
  KvArrayValue* block = Block(cell);
  uint32_t s = static_cast<uint32_t>(value_size());
  uint32_t old_count = ListCount(block);
  uint64_t end = static_cast<uint64_t>(position) + count;
  KvOid id = 0;
  int mode = 0;
  KvStatus st = STS_KORVANE_SUCCESS;
  if (position != 0) {
    st = buffer->WriteListValue(&id, block->data, code(), position, s, 0, 0, 0);
    if (st != STS_KORVANE_SUCCESS) return st;
    mode = 1;
  }
  st = buffer->WriteListValue(&id, elems, code(), count, s, position, truncate, mode);
  if (st != STS_KORVANE_SUCCESS) return st;
  if (!truncate && old_count > end) {
    st = buffer->WriteListValue(&id, ElementAt(block, end, value_size()), code(),
                                static_cast<uint32_t>(old_count - end), s, static_cast<uint32_t>(end), 0, 1);
    if (st != STS_KORVANE_SUCCESS) return st;
  }
  block->in_memory = 0;
  block->server_id = id;
  SetBlockRank(block, 1);
  block->dims[0] = old_count;
  // The elements now live on the server; keep only the header.
  KvArrayValue* shrunk = GrowBlock(block, 0);
  if (shrunk != nullptr) cell->ptr = shrunk;
  return STS_KORVANE_SUCCESS;
}

KvStatus ListType::SetListElements(KvValueField* cell, const void* elements, uint32_t count, int32_t position,
                                   int truncate, KvValueBuffer* buffer) const {
  KvArrayValue* block = Block(cell);
  // A value of another type (a slice write that changes the element type) is released
  // and replaced by an empty list of this type: its block has the wrong element size.
  if (block != nullptr && block->type != code()) {
    KvValueTypeOf(block->type)->Free(cell);
    block = nullptr;
  }
  if (block == nullptr) {
    KvStatus st = AssignBlock(cell, nullptr, 0, nullptr, 0, 1);
    if (st != STS_KORVANE_SUCCESS) return st;
    block = Block(cell);
  }
  uint32_t c = ListCount(block);
  uint32_t pos = 0;
  if (position == -1) {
    pos = c;
  } else {
    pos = position == -2 ? block->read_position : static_cast<uint32_t>(position);
    if (pos > c) return RaiseOffset();
  }
  uint64_t end = static_cast<uint64_t>(pos) + count;
  uint64_t limit =
      kMaxDataBytes / ElementBytes() < kMaxElements ? kMaxDataBytes / ElementBytes() : kMaxElements;
  if (end > limit) return KvSetErrorArgs(STS_KORVANE_INVALLISTSIZE, 1, static_cast<int32_t>(limit));
  uint64_t s = static_cast<uint64_t>(value_size());
  if (count != 0 && elements == nullptr) return KvSetError(STS_KORVANE_NULLPOINTER);

  // The caller's elements in the in-memory form (numerics scaled, booleans 0 or 1).
  const uint8_t* elems = static_cast<const uint8_t*>(elements);
  uint8_t* converted = nullptr;
  if (!kind_->plain && count != 0) {
    converted = static_cast<uint8_t*>(std::malloc(count * s));
    if (converted == nullptr) return RaiseMemoryFault();
    kind_->ElementsFromCaller(elements, converted, count);
    elems = converted;
  }

  KvStatus st = STS_KORVANE_SUCCESS;
  if (block->in_memory) {
    if (pos == 0 && count == 0) {
      if (truncate) SetBlockRank(block, 0);
    } else if (end * s >= kServerListBytes) {
      st = MoveToServer(cell, elems, count, pos, truncate, buffer);
      block = Block(cell);
    } else {
      if (end > c) {
        KvArrayValue* grown = GrowBlock(block, end * s);
        if (grown == nullptr) {
          std::free(converted);
          return RaiseMemoryFault();
        }
        block = grown;
        cell->ptr = block;
        SetBlockRank(block, 1);
        block->dims[0] = static_cast<uint32_t>(end);
        block->data_length = static_cast<uint32_t>(end * s);
      }
      SetBlockRank(block, 1);
      std::memcpy(static_cast<uint8_t*>(block->data) + pos * s, elems, count * s);
    }
  } else if (count != 0 || pos != 0 || truncate) {
    int mode = count != 0 || pos != 0 ? 1 : 2;
    if (buffer == nullptr) {
      st = KvSetError(STS_KORVANE_NULLPOINTER);
    } else {
      st = buffer->WriteListValue(&block->server_id, elems, code(), count, static_cast<uint32_t>(s), pos,
                                  truncate, mode);
    }
    if (st == STS_KORVANE_SUCCESS && mode == 2) {
      block->in_memory = 1;
      block->server_id = 0;
      SetBlockRank(block, 0);
    }
  }
  std::free(converted);
  if (st != STS_KORVANE_SUCCESS) return st;

  if (block->rank == 0) {
    SetBlockRank(block, 0);
    block->data_length = 0;
  } else if (truncate || end > ListCount(block)) {
    block->dims[0] = static_cast<uint32_t>(end);
    block->data_length = static_cast<uint32_t>(end * s);
  }
  block->read_position = static_cast<uint32_t>(end);
  return STS_KORVANE_SUCCESS;
}

bool ListType::SameElement(const KvArrayValue* block, uint64_t a, uint64_t b) const {
  return kind_->SameKey(ElementAt(block, a, value_size()), ElementAt(block, b, value_size()));
}

uint32_t ListType::CountDistinctElements(const KvValueField* cell, int32_t) const {
  const KvArrayValue* block = Block(cell);
  uint32_t n = ListCount(block);
  uint32_t repeated = 0;
  for (uint32_t i = 0; i < n; ++i) {
    for (uint32_t j = i + 1; j < n; ++j) {
      if (SameElement(block, i, j)) {
        ++repeated;
        break;
      }
    }
  }
  return n - repeated;
}

uint32_t ListType::FindNextDistinct(const KvValueField* cell, uint32_t start, int32_t,
                                    uint32_t distinct) const {
  const KvArrayValue* block = Block(cell);
  uint32_t n = ListCount(block);
  if (distinct == n) return start;
  for (uint32_t p = start; p < n; ++p) {
    bool seen = false;
    for (uint32_t q = 0; q < p && !seen; ++q) seen = SameElement(block, q, p);
    if (!seen) return p;
  }
  return n;
}

// A list the server holds has no elements here to make keys from: it yields none.
uint32_t ListType::DistinctCount(const KvValueField* cell, int32_t segment_length) const {
  const KvArrayValue* block = Block(cell);
  if (block == nullptr || block->rank == 0) return 1;
  if (!block->in_memory) return 0;
  return CountDistinctElements(cell, segment_length);
}

uint32_t ListType::NextDistinct(const KvValueField* cell, uint32_t start, int32_t segment_length,
                                uint32_t distinct) const {
  const KvArrayValue* block = Block(cell);
  if (block == nullptr || block->rank == 0 || !block->in_memory) return 0;
  return FindNextDistinct(cell, start, segment_length, distinct);
}

// Keys of list elements take the same form as keys of the scalar type, so that a list
// element and an equal scalar value share a key. An empty list yields the lowest key.
int32_t ListType::ElementCopy(const KvValueField* cell, void* dest, int32_t length, uint32_t index) const {
  if (length <= 0) return 0;
  const KvArrayValue* block = Block(cell);
  int32_t n = kind_->key_size < length ? kind_->key_size : length;
  if (block == nullptr || block->rank == 0) {
    kvs_index_key_limits_init();
    const kvs_index_key_limit_row& row = kvs_index_key_limit[code()];
    if (row.min == nullptr) return 0;
    std::memcpy(dest, row.min, static_cast<size_t>(n));
    return n;
  }
  if (!block->in_memory || index >= ListCount(block)) {
    std::memset(dest, 0, static_cast<size_t>(length));
    return 0;
  }
  uint8_t key[8];
  kind_->KeyBytes(ElementAt(block, index, value_size()), key);
  std::memcpy(dest, key, static_cast<size_t>(n));
  return n;
}

}  // namespace kv
