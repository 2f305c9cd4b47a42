// The base value-type descriptor and the null and unknown types.
#include "kvobjects/valuetype.h"

#include <cstdlib>
#include <cstring>

#include "kvbase/utf16.h"
#include "kvobjects/errstate.h"
#include "valuetype_internal.h"

namespace kv {

// Gives value descriptors their default behaviour, plus small error and string-length helpers. The
// base methods treat a value as value_size_ bytes held inline in the cell, with rank 0 and no heap
// storage, so a type that keeps a pointer, dimensions or elements has to override them. List
// operations are refused by default. The null type replaces these defaults with an empty value
// whose wire form is a lone zero header word, and the unknown type inherits that but fails
// validation and rank checks.
KvStatus RaiseMemoryFault() { return KvSetError(STS_KORVANE_MEMORYFAULT); }

KvStatus RaiseNotEnoughSpace(uint64_t needed) {
  return KvSetErrorArgs(STS_KORVANE_NOTENOUGHSPACE, 1, static_cast<int64_t>(needed));
}

KvStatus RaiseInternal(const char* text) { return KvSetErrorArgs(STS_KORVANE_INTERNALERROR, 1, text); }

// The terminator is not counted. The string must be non-null and terminated, and any encoding
// other than UTF-16 is measured up to its first zero byte.
uint32_t CallerStringBytes(const char* s, int32_t encoding) {
  if (encoding == kKvEncodingUtf16) {
    return static_cast<uint32_t>(utf16strlen(reinterpret_cast<const utf16*>(s), 0x7fffffff));
  }
  return static_cast<uint32_t>(std::strlen(s));
}

}  // namespace kv

KvStatus KvValueType::CopyOut(const KvValueField* cell, void* dest, uint32_t* size, KvValueBuffer*,
                              const KvValueTypeInfo*) const {
  uint32_t need = static_cast<uint32_t>(value_size_);
  // On entry *size is the room in dest, on success the bytes written. With 4 bytes of room for an
  // 8-byte value, the error carries 8 and both dest and *size stay as they were.
  if (*size < need) return kv::RaiseNotEnoughSpace(need);
  std::memcpy(dest, cell->bytes, need);
  *size = need;
  return STS_KORVANE_SUCCESS;
}

void* KvValueType::Duplicate(const KvValueField* cell, KvValueBuffer*, const KvValueTypeInfo*) const {
  // malloc(0) may return null, which would look like a failed allocation, so at least one byte is
  // requested. The caller owns the block.
  void* copy = std::malloc(value_size_ > 0 ? static_cast<size_t>(value_size_) : 1);
  if (copy != nullptr) std::memcpy(copy, cell->bytes, static_cast<size_t>(value_size_));
  return copy;
}

const void* KvValueType::CallerFormInPlace(const KvValueField*, const KvValueTypeInfo*) const { return nullptr; }

KvStatus KvValueType::Assign(KvValueField* cell, const void* value, int32_t, const uint32_t*, KvValueBuffer*,
                             int32_t) const {
  // There is no null test here; CheckRank is what turns a null value away. The copy also relies on
  // value_size_ fitting the field.
  std::memcpy(cell->bytes, value, static_cast<size_t>(value_size_));
  return STS_KORVANE_SUCCESS;
}

KvStatus KvValueType::DimensionAt(const KvValueField*, int32_t, uint32_t*) const {
  return KvSetErrorArgs(STS_KORVANE_INCOMPOP, 1, name_);
}

uint32_t* KvValueType::Dimensions(const KvValueField*) const { return nullptr; }
int32_t KvValueType::Rank(const KvValueField*) const { return 0; }
uint32_t KvValueType::DataSize(const KvValueField*, int32_t) const {
  return static_cast<uint32_t>(value_size_);
}
uint32_t KvValueType::WireSize(const KvValueField*) const { return static_cast<uint32_t>(wire_size_); }
// The pointer aims into the cell itself, so it lasts only as long as the cell, and writing through
// it changes the value.
void* KvValueType::Data(const KvValueField* cell) const { return const_cast<unsigned char*>(cell->bytes); }
void KvValueType::Free(KvValueField*) const {}
KvStatus KvValueType::Validate() const { return STS_KORVANE_SUCCESS; }

KvStatus KvValueType::CheckRank(const void* value, int32_t rank, const uint32_t*) const {
  // Null is tested first, so a null value with a non-zero rank reports the null pointer.
  if (value == nullptr) return STS_KORVANE_NULLPOINTER;
  if (rank != 0) return STS_KORVANE_INCOMPRANKVALUE;
  return STS_KORVANE_SUCCESS;
}

KvStatus KvValueType::CheckElements(const void*, uint32_t) const { return STS_KORVANE_SUCCESS; }

// This copies the field's bits only: a pointer held in it would end up shared by both cells.
void KvValueType::CopyValueField(KvValueField* dest, const KvValueField* src) const { *dest = *src; }
uint32_t KvValueType::DistinctCount(const KvValueField*, int32_t) const { return 1; }
uint32_t KvValueType::NextDistinct(const KvValueField*, uint32_t, int32_t, uint32_t) const { return 0; }

// The field holds at most 8 bytes; a longer segment is zero-filled rather than read
// past the field.
int32_t KvValueType::ElementCopy(const KvValueField* cell, void* dest, int32_t length, uint32_t) const {
  // Leaving early keeps a negative length from becoming a huge size_t below.
  if (length <= 0) return 0;
  // For length 12, n is 8: eight bytes are copied, four are zeroed and 12 is returned. For length
  // 4, nothing is zeroed.
  size_t n = length < 8 ? static_cast<size_t>(length) : 8;
  std::memcpy(dest, cell->bytes, n);
  std::memset(static_cast<uint8_t*>(dest) + n, 0, static_cast<size_t>(length) - n);
  return length;
}

KvStatus KvValueType::IsList() const { return STS_KORVANE_TYPENOTALLOWED; }

KvStatus KvValueType::GetListElements(const KvValueField*, void**, uint32_t*, int32_t, KvValueBuffer*,
                                      const KvValueTypeInfo*) const {
  // The output parameters are left unwritten, so callers must test the status before using them.
  return STS_KORVANE_TYPENOTALLOWED;
}

KvStatus KvValueType::SetListElements(KvValueField*, const void*, uint32_t, int32_t, int,
                                      KvValueBuffer*) const {
  return STS_KORVANE_TYPENOTALLOWED;
}

namespace kv {

// dest is never touched and the room in *size is not checked, so this succeeds even with no
// destination.
KvStatus NullType::CopyOut(const KvValueField*, void*, uint32_t* size, KvValueBuffer*,
                           const KvValueTypeInfo*) const {
  *size = 0;
  return STS_KORVANE_SUCCESS;
}

void* NullType::Duplicate(const KvValueField*, KvValueBuffer*, const KvValueTypeInfo*) const {
  // Null is the normal result here, whereas from the base method it means that allocation failed.
  return nullptr;
}

KvStatus NullType::Assign(KvValueField* cell, const void*, int32_t, const uint32_t*, KvValueBuffer*,
                          int32_t) const {
  cell->i64 = 0;
  return STS_KORVANE_SUCCESS;
}

KvStatus NullType::Put(const KvValueField*, KvValueBuffer* buffer) const { return buffer->PutHeaderWord(0); }

KvStatus NullType::Get(KvValueField* cell, KvValueBuffer* buffer) const {
  int32_t header = 0;
  KvStatus st = buffer->GetHeaderWord(&header);
  if (st != STS_KORVANE_SUCCESS) return st;
  // Put writes a zero header and no body, so any other header belongs to a different value. The
  // cell is changed only after this check passes.
  if (header != 0) return RaiseInternal("Wrong KvNil value");
  cell->i64 = 0;
  return STS_KORVANE_SUCCESS;
}

KvStatus NullType::DimensionAt(const KvValueField*, int32_t, uint32_t* size) const {
  *size = 0;
  return STS_KORVANE_SUCCESS;
}

uint32_t NullType::DataSize(const KvValueField*, int32_t) const { return 0; }
uint32_t NullType::WireSize(const KvValueField*) const { return 0; }
void* NullType::Data(const KvValueField*) const { return nullptr; }
void NullType::Print(const KvValueField*, FILE* stream) const { fprintf(stream, "NULL"); }

// Unlike the base check, this accepts a null value pointer, since Assign ignores it.
KvStatus NullType::CheckRank(const void*, int32_t rank, const uint32_t*) const {
  return rank != 0 ? STS_KORVANE_INCOMPRANKVALUE : STS_KORVANE_SUCCESS;
}

void NullType::CopyValueField(KvValueField* dest, const KvValueField*) const {
  std::memset(dest->bytes, 0, 4);
}

KvStatus UnknownType::Validate() const { return STS_KORVANE_INVALTYPE; }

// Fails for every input, even rank 0, which the inherited null check would accept.
KvStatus UnknownType::CheckRank(const void*, int32_t, const uint32_t*) const { return STS_KORVANE_INVALTYPE; }

}  // namespace kv
