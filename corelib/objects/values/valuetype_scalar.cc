// Scalar value types: numbers, booleans, characters, bytes, times and strings.
#include <cstdlib>
#include <cstring>

#include "kvbase/kvtime.h"
#include "kvobjects/errstate.h"
#include "valuetype_internal.h"

namespace kv {

// Moves one scalar or string between the caller's memory, a value cell and the wire buffer.
// ScalarType works through kind_, which supplies the sizes and converters, and keeps the value in
// the cell itself or, when boxed_, in a malloc block the cell points to. StringType uses one block
// for header, characters and two zero bytes, and a null pointer is its null string. Assign and Get
// fill a cell, the copying and writing methods read it, and Free releases its block. Assign and
// Get overwrite the pointer without freeing it, so a cell that owns a block must go through Free
// first.
KvStatus ScalarType::CopyOut(const KvValueField* cell, void* dest, uint32_t* size, KvValueBuffer*,
                             const KvValueTypeInfo* info) const {
  uint32_t need = static_cast<uint32_t>(kind_.caller_size);
  // On entry *size is the room in dest. Too little room fails before dest is written, and the
  // needed size goes to the error; on success *size becomes the bytes written.
  if (*size < need) return RaiseNotEnoughSpace(need);
  kind_.ToCaller(Element(cell), dest, info);
  *size = need;
  return STS_KORVANE_SUCCESS;
}

// The copy is in the caller's form and is the caller's to free. A nullptr means the allocation
// failed, and no error is raised for it here.
void* ScalarType::Duplicate(const KvValueField* cell, KvValueBuffer*, const KvValueTypeInfo* info) const {
  void* copy = std::malloc(static_cast<size_t>(kind_.caller_size));
  if (copy != nullptr) kind_.ToCaller(Element(cell), copy, info);
  return copy;
}

KvStatus ScalarType::Assign(KvValueField* cell, const void* value, int32_t, const uint32_t*, KvValueBuffer*,
                            int32_t) const {
  if (value == nullptr) {
    // A scalar has no null form, so a null value is an error here, unlike in StringType::Assign.
    cell->ptr = nullptr;
    return KvSetError(STS_KORVANE_NULLPOINTER);
  }
  if (!boxed_) {
    KvValueField field{};
    kind_.FromCaller(value, field.bytes);
    *cell = field;
    return STS_KORVANE_SUCCESS;
  }
  // The box is sized by value_size, the stored form, while CopyOut and Duplicate use caller_size;
  // the two sizes are separate and must not be swapped.
  void* box = std::malloc(static_cast<size_t>(kind_.value_size));
  if (box == nullptr) {
    cell->ptr = nullptr;
    return RaiseMemoryFault();
  }
  kind_.FromCaller(value, box);
  cell->ptr = box;
  return STS_KORVANE_SUCCESS;
}

KvStatus ScalarType::Put(const KvValueField* cell, KvValueBuffer* buffer) const {
  // The header word is the element's wire size, which Get compares with its own kind before it
  // reads the element.
  KvStatus st = buffer->PutHeaderWord(kind_.wire_size);
  if (st != STS_KORVANE_SUCCESS) return st;
  return kind_.PutElements(buffer, Element(cell), 1);
}

KvStatus ScalarType::Get(KvValueField* cell, KvValueBuffer* buffer) const {
  int32_t header = 0;
  KvStatus st = buffer->GetHeaderWord(&header);
  if (st != STS_KORVANE_SUCCESS) return st;
  if (header != kind_.wire_size) return RaiseInternal(kind_.wrong_header);
  if (!boxed_) {
    // Reading into a local field means a failed read leaves the cell as it was; the boxed path
    // below sets the pointer to null instead.
    KvValueField field{};
    st = kind_.GetElements(buffer, field.bytes, 1);
    if (st == STS_KORVANE_SUCCESS) *cell = field;
    return st;
  }
  void* box = std::malloc(static_cast<size_t>(kind_.value_size));
  if (box == nullptr) {
    cell->ptr = nullptr;
    return RaiseMemoryFault();
  }
  st = kind_.GetElements(buffer, box, 1);
  if (st != STS_KORVANE_SUCCESS) {
    // The box is not in the cell yet, so nothing else could free it.
    std::free(box);
    cell->ptr = nullptr;
    return st;
  }
  cell->ptr = box;
  return STS_KORVANE_SUCCESS;
}

uint32_t ScalarType::DataSize(const KvValueField*, int32_t) const {
  return static_cast<uint32_t>(kind_.caller_size);
}

void* ScalarType::Data(const KvValueField* cell) const { return const_cast<void*>(Element(cell)); }

void ScalarType::Free(KvValueField* cell) const {
  // An unboxed cell holds value bytes where a boxed one holds a pointer, so free must not see it.
  if (boxed_) {
    std::free(cell->ptr);
    cell->ptr = nullptr;
  }
}

void ScalarType::Print(const KvValueField* cell, FILE* stream) const { kind_.Print(stream, Element(cell)); }

KvStatus ScalarType::CheckRank(const void* value, int32_t rank, const uint32_t*) const {
  if (value == nullptr) return STS_KORVANE_NULLPOINTER;
  // The value is checked before the rank, so a bad value with a nonzero rank reports the value's
  // status.
  KvStatus st = kind_.CheckCaller(value);
  if (st != STS_KORVANE_SUCCESS) return st;
  return rank != 0 ? STS_KORVANE_INCOMPRANKVALUE : STS_KORVANE_SUCCESS;
}

// The key form of the value, never more than the segment's room.
int32_t ScalarType::ElementCopy(const KvValueField* cell, void* dest, int32_t length, uint32_t) const {
  if (length <= 0) return 0;
  // KeyBytes runs before the key is cut to length, so key_size must stay within these 8 bytes.
  // With a key_size of 4 and a length of 2, n is 2 and the first two key bytes are copied.
  uint8_t key[8];
  kind_.KeyBytes(Element(cell), key);
  int32_t n = kind_.key_size < length ? kind_.key_size : length;
  std::memcpy(dest, key, static_cast<size_t>(n));
  return n;
}

// A date travels as its first stored word only, so a time of day cannot be written.
KvStatus DateType::Put(const KvValueField* cell, KvValueBuffer* buffer) const {
  kvs_timestamp built{0, 0};
  // The built time is only tested; what is sent comes from the cell, through ScalarType::Put.
  kvs_time_build(static_cast<const KvTimestamp*>(cell->ptr), &built);
  if (built.microseconds != 0) return RaiseInternal("Wrong KvDataType value");
  return ScalarType::Put(cell, buffer);
}

namespace {

KvStringValue* StringBlock(const KvValueField* cell) { return static_cast<KvStringValue*>(cell->ptr); }

// Bytes that a copy with this encoding takes: both terminator bytes for 16-bit
// characters, one for 8-bit characters.
uint32_t CopyBytes(const KvStringValue* s, bool utf16) {
  // Three 8-bit characters have a stored_length of 5 and copy as 4 bytes; two 16-bit characters
  // have a stored_length of 6 and copy as 6.
  return static_cast<uint32_t>(utf16 ? s->stored_length : s->stored_length - 1);
}

// Largest character count a string from the server may announce.
constexpr int32_t kMaxStringBytes = 0x7fffffff - 2 - static_cast<int32_t>(sizeof(KvStringValue));

// Header and characters share one allocation, so a single free releases both. Callers keep bytes
// within kMaxStringBytes: at that limit the allocation is exactly 0x7fffffff bytes, and
// stored_length still fits in int32_t.
KvStringValue* NewStringBlock(uint32_t bytes) {
  auto* s = static_cast<KvStringValue*>(std::malloc(sizeof(KvStringValue) + bytes + 2));
  if (s == nullptr) return nullptr;
  s->data = reinterpret_cast<char*>(s + 1);
  s->stored_length = static_cast<int32_t>(bytes + 2);
  s->encoding = 0;
  s->data[bytes] = 0;
  s->data[bytes + 1] = 0;
  return s;
}

}  // namespace

KvStatus StringType::CopyOut(const KvValueField* cell, void* dest, uint32_t* size, KvValueBuffer*,
                             const KvValueTypeInfo* info) const {
  const KvStringValue* s = StringBlock(cell);
  if (s == nullptr) {
    *size = 0;
    return STS_KORVANE_SUCCESS;
  }
  // Without info the copy ends in one zero byte, whereas Duplicate takes both when info is null.
  uint32_t need = CopyBytes(s, info != nullptr && info->encoding == kKvEncodingUtf16);
  if (*size < need) return RaiseNotEnoughSpace(need);
  std::memcpy(dest, s->data, need);
  *size = need;
  return STS_KORVANE_SUCCESS;
}

void* StringType::Duplicate(const KvValueField* cell, KvValueBuffer*, const KvValueTypeInfo* info) const {
  const KvStringValue* s = StringBlock(cell);
  if (s == nullptr) return nullptr;
  uint32_t n = CopyBytes(s, info == nullptr || info->encoding == kKvEncodingUtf16);
  void* copy = std::malloc(n);
  if (copy != nullptr) std::memcpy(copy, s->data, n);
  return copy;
}

// Duplicate copies a prefix of the stored characters (with their terminator), whatever
// the encoding asked for.
const void* StringType::CallerFormInPlace(const KvValueField* cell, const KvValueTypeInfo*) const {
  const KvStringValue* s = StringBlock(cell);
  return s == nullptr ? nullptr : s->data;
}

KvStatus StringType::Assign(KvValueField* cell, const void* value, int32_t, const uint32_t*, KvValueBuffer*,
                            int32_t encoding) const {
  // Clearing the cell first makes each failure below leave a null string instead of a stale
  // pointer.
  cell->ptr = nullptr;
  if (value == nullptr) return STS_KORVANE_SUCCESS;
  const char* chars = static_cast<const char*>(value);
  uint32_t n = CallerStringBytes(chars, encoding);
  if (n > static_cast<uint32_t>(kMaxStringBytes)) return RaiseMemoryFault();
  KvStringValue* s = NewStringBlock(n);
  if (s == nullptr) return RaiseMemoryFault();
  std::memcpy(s->data, chars, n);
  s->encoding = encoding;
  cell->ptr = s;
  return STS_KORVANE_SUCCESS;
}

KvStatus StringType::Put(const KvValueField* cell, KvValueBuffer* buffer) const {
  const KvStringValue* s = StringBlock(cell);
  if (s == nullptr) {
    KvStatus st = buffer->PutHeaderWord(-1);
    return st != STS_KORVANE_SUCCESS ? st : buffer->PutByte(0);
  }
  // The count sent leaves out the two terminator bytes: a stored_length of 5 is sent as 3, and Get
  // adds the terminator again through NewStringBlock.
  KvStatus st = buffer->PutHeaderWord(s->stored_length - 2);
  if (st != STS_KORVANE_SUCCESS) return st;
  return buffer->PutChars(s->data, static_cast<uint32_t>(s->stored_length - 2));
}

// A header of -1 announces a null string and one byte after it; whatever that byte
// holds, the value is null. Any other negative count, or one too large to hold, is not
// a string the server can have sent.
KvStatus StringType::Get(KvValueField* cell, KvValueBuffer* buffer) const {
  cell->ptr = nullptr;
  int32_t header = 0;
  KvStatus st = buffer->GetHeaderWord(&header);
  if (st != STS_KORVANE_SUCCESS) return st;
  if (header == -1) {
    uint8_t marker = 0;
    return buffer->GetByte(&marker);
  }
  if (header < 0 || header > kMaxStringBytes) return RaiseInternal("Wrong string length");
  KvStringValue* s = NewStringBlock(static_cast<uint32_t>(header));
  if (s == nullptr) return RaiseMemoryFault();
  st = buffer->GetChars(s->data, static_cast<uint32_t>(header));
  if (st != STS_KORVANE_SUCCESS) {
    std::free(s);
    return st;
  }
  cell->ptr = s;
  return STS_KORVANE_SUCCESS;
}

uint32_t StringType::DataSize(const KvValueField* cell, int32_t encoding) const {
  const KvStringValue* s = StringBlock(cell);
  return s == nullptr ? 0 : CopyBytes(s, encoding == kKvEncodingUtf16);
}

uint32_t StringType::WireSize(const KvValueField* cell) const {
  const KvStringValue* s = StringBlock(cell);
  // The 1 is the marker byte that Put sends after a header of -1; the header word itself is not
  // counted in either case.
  return s == nullptr ? 1 : static_cast<uint32_t>(s->stored_length - 2);
}

void* StringType::Data(const KvValueField* cell) const {
  const KvStringValue* s = StringBlock(cell);
  return s == nullptr ? nullptr : s->data;
}

void StringType::Free(KvValueField* cell) const {
  std::free(cell->ptr);
  cell->ptr = nullptr;
}

void StringType::Print(const KvValueField* cell, FILE* stream) const {
  const KvStringValue* s = StringBlock(cell);
  if (s == nullptr) {
    fprintf(stream, "<*STRING null>");
  } else {
    fprintf(stream, "\"%s\"", s->data);
  }
}

// The value is not looked at, so a null string passes with rank 0, where ScalarType::CheckRank
// refuses a null value.
KvStatus StringType::CheckRank(const void*, int32_t rank, const uint32_t*) const {
  return rank != 0 ? STS_KORVANE_INCOMPRANKVALUE : STS_KORVANE_SUCCESS;
}

// A null string's key is all zeros with a last byte of 1, which no string's key equals.
int32_t StringType::ElementCopy(const KvValueField* cell, void* dest, int32_t length, uint32_t) const {
  if (length <= 0) return 0;
  auto* out = static_cast<uint8_t*>(dest);
  const KvStringValue* s = StringBlock(cell);
  if (s == nullptr) {
    // The whole segment is written although 0 is returned, so the return value does not tell a
    // null string from an empty one.
    std::memset(out, 0, static_cast<size_t>(length));
    if (length > 1) out[length - 1] = 1;
    return 0;
  }
  // The terminator is not part of the key. With a length of 4, "ab" gives a, b, 0, 0 and returns
  // 2, while "abcdef" gives a, b, c, d and returns 4.
  uint32_t bytes = static_cast<uint32_t>(s->stored_length - 2);
  uint32_t n = bytes < static_cast<uint32_t>(length) ? bytes : static_cast<uint32_t>(length);
  std::memcpy(out, s->data, n);
  std::memset(out + n, 0, static_cast<size_t>(length) - n);
  return static_cast<int32_t>(n);
}

}  // namespace kv
