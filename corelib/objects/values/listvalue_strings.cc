// String lists and string arrays: elements that each own a separate allocation of
// characters.
#include <cstdlib>
#include <cstring>

#include "kvobjects/errstate.h"
#include "valuetype_internal.h"

namespace kv {
namespace {

// Stores string lists and string arrays as blocks of length-and-pointer records, with the
// characters of every non-null string in a malloc allocation of their own. Both types forward to
// the shared functions in namespace strings; lists add element comparison and index keys, and
// refuse slices. AssignBlock builds a block from caller strings and Get fills one from the
// transfer buffer, while Put and CopyOut turn it back into wire or caller form. WireBytes and
// DataSize have to count exactly what Put and CopyOut write. A null character pointer marks a null
// string, which stays distinct from a string of length 0 in memory and on the wire.
KvStringElement* Elements(const KvArrayValue* block) { return static_cast<KvStringElement*>(block->data); }

uint32_t Count(const KvArrayValue* block) { return static_cast<uint32_t>(BlockCount(block)); }

// Largest character count one string element from the server may announce.
constexpr int32_t kMaxElementBytes = 0x7fffffff - 2;

// Returns a new allocation with two zero bytes after the characters, or null when memory runs out.
// Both zeros are written whatever the encoding, so CopyOut can take a one-byte or a 16-bit
// terminator straight from the stored string. With chars null the bytes stay unset for the caller
// to fill, as Get does.
char* NewChars(const void* chars, uint32_t bytes) {
  auto* p = static_cast<char*>(std::malloc(static_cast<size_t>(bytes) + 2));
  if (p == nullptr) return nullptr;
  if (chars != nullptr) std::memcpy(p, chars, bytes);
  p[bytes] = 0;
  p[bytes + 1] = 0;
  return p;
}

// Frees the strings of the first n records and resets those records to null, so a second pass over
// them frees nothing. Records from n on are not touched, which lets Get and Assign pass the number
// they have filled so far.
void FreeFirst(KvStringElement* elems, uint32_t n) {
  for (uint32_t i = n; i > 0; --i) {
    std::free(elems[i - 1].chars);
    elems[i - 1] = KvStringElement{0, nullptr};
  }
}

}  // namespace

namespace strings {

// Sums the wire bytes of the elements, without the block's own header. A null block, or one whose
// elements are not in memory, counts 0. The strings "hi", null and "" give 6 + 5 + 4 = 15.
uint64_t WireBytes(const KvArrayValue* block) {
  uint64_t total = 0;
  const KvStringElement* elems = block != nullptr && block->in_memory ? Elements(block) : nullptr;
  uint32_t n = elems != nullptr ? Count(block) : 0;
  // A null string takes 5 bytes: the header word -1 and the marker byte that Put writes after it.
  for (uint32_t i = 0; i < n; ++i) total += elems[i].chars != nullptr ? 4 + uint64_t{elems[i].length} : 5;
  return total;
}

// Size of the caller's form: a pointer for every element, plus characters and terminator for the
// non-null ones. With 8-byte pointers and one-byte terminators, "ab" and null need 16 + 3 = 19
// bytes.
uint32_t DataSize(const KvArrayValue* block, int32_t encoding) {
  uint32_t n = block != nullptr && block->in_memory ? Count(block) : 0;
  if (n == 0) return 0;
  uint64_t total = uint64_t{n} * sizeof(char*);
  const KvStringElement* elems = Elements(block);
  for (uint32_t i = 0; i < n; ++i) {
    if (elems[i].chars != nullptr) total += elems[i].length + (encoding == kKvEncodingUtf16 ? 2 : 1);
  }
  return static_cast<uint32_t>(total);
}

// Writes the strings as a byte count followed by the characters, without a terminator. It stops at
// the first failure, leaving what was already written in the buffer.
KvStatus Put(const void* records, uint32_t n, KvValueBuffer* buffer) {
  const auto* elems = static_cast<const KvStringElement*>(records);
  for (uint32_t i = 0; i < n; ++i) {
    KvStatus st;
    if (elems[i].chars == nullptr) {
      st = buffer->PutHeaderWord(-1);
      if (st == STS_KORVANE_SUCCESS) st = buffer->PutByte(0);
    } else {
      st = buffer->PutHeaderWord(static_cast<int32_t>(elems[i].length));
      if (st == STS_KORVANE_SUCCESS) st = buffer->PutChars(elems[i].chars, elems[i].length);
    }
    if (st != STS_KORVANE_SUCCESS) return st;
  }
  return STS_KORVANE_SUCCESS;
}

// On failure every string read so far is freed.
KvStatus Get(KvArrayValue* block, KvValueBuffer* buffer) {
  KvStringElement* elems = Elements(block);
  uint32_t n = Count(block);
  // Summed in 64 bits, so that going past kMaxDataBytes is noticed before the value is narrowed
  // into the block's 32-bit field.
  uint64_t length = block->data_length;
  for (uint32_t i = 0; i < n; ++i) {
    int32_t header = 0;
    KvStatus st = buffer->GetHeaderWord(&header);
    if (st == STS_KORVANE_SUCCESS && header == -1) {
      uint8_t marker = 0;
      // The marker's value is not used, but it has to be consumed: otherwise the next header would
      // be read one byte early.
      st = buffer->GetByte(&marker);
      elems[i] = KvStringElement{0, nullptr};
    } else if (st == STS_KORVANE_SUCCESS) {
      // The 2 stands for the terminator bytes NewChars adds, counted the same way in Assign. A
      // negative header wraps the sum, but the header < 0 test below refuses it before the sum
      // matters.
      length += static_cast<uint64_t>(header) + 2;
      if (header < 0 || header > kMaxElementBytes || length > kMaxDataBytes) {
        st = RaiseInternal("Wrong string length");
      } else {
        char* chars = NewChars(nullptr, static_cast<uint32_t>(header));
        if (chars == nullptr) {
          st = RaiseMemoryFault();
        } else {
          // The record takes ownership before the characters are read, so a failed read frees i +
          // 1 records, this one included.
          elems[i] = KvStringElement{static_cast<uint32_t>(header), chars};
          st = buffer->GetChars(chars, static_cast<uint32_t>(header));
          if (st != STS_KORVANE_SUCCESS) {
            FreeFirst(elems, i + 1);
            return st;
          }
        }
      }
    }
    if (st != STS_KORVANE_SUCCESS) {
      // Element i owns nothing on the failures that arrive here, so just the records before it are
      // freed.
      FreeFirst(elems, i);
      return st;
    }
  }
  block->data_length = static_cast<uint32_t>(length);
  return STS_KORVANE_SUCCESS;
}

// The caller's form: one pointer per element, then the strings one after the other,
// each with one terminator byte, or two for 16-bit characters.
void CopyOut(const KvArrayValue* block, void* dest, int32_t encoding) {
  uint32_t n = Count(block);
  const KvStringElement* elems = Elements(block);
  auto* pointers = static_cast<char**>(dest);
  // The characters start right behind the pointer table; dest must have room for DataSize bytes in
  // the same encoding.
  char* chars = static_cast<char*>(dest) + uint64_t{n} * sizeof(char*);
  uint32_t terminators = encoding == kKvEncodingUtf16 ? 2 : 1;
  for (uint32_t i = 0; i < n; ++i) {
    if (elems[i].chars == nullptr) {
      pointers[i] = nullptr;
      continue;
    }
    pointers[i] = chars;
    // Copies the terminator along with the characters, relying on the two zero bytes stored behind
    // every string.
    std::memcpy(chars, elems[i].chars, elems[i].length + terminators);
    chars += elems[i].length + terminators;
  }
}

void Free(KvArrayValue* block) { FreeFirst(Elements(block), Count(block)); }

// Copies the caller's strings into the block's records, whose number comes from the block's
// dimensions. On failure the strings copied so far are freed, but the block itself stays with the
// caller.
KvStatus Assign(KvArrayValue* block, const char* const* strings, int32_t encoding) {
  uint32_t n = Count(block);
  KvStringElement* elems = Elements(block);
  uint64_t length = block->data_length;
  for (uint32_t i = 0; i < n; ++i) {
    // A null strings array makes every element null rather than being an error.
    const char* s = strings != nullptr ? strings[i] : nullptr;
    if (s == nullptr) {
      elems[i] = KvStringElement{0, nullptr};
      continue;
    }
    uint32_t bytes = CallerStringBytes(s, encoding);
    length += uint64_t{bytes} + 2;
    // A total beyond the limit takes the same path as a failed allocation, so both are reported as
    // a memory fault.
    char* chars = length <= kMaxDataBytes ? NewChars(s, bytes) : nullptr;
    if (chars == nullptr) {
      FreeFirst(elems, i);
      return RaiseMemoryFault();
    }
    elems[i] = KvStringElement{bytes, chars};
  }
  block->data_length = static_cast<uint32_t>(length);
  return STS_KORVANE_SUCCESS;
}

void PrintElement(const void* elem, FILE* stream, const char* null_text) {
  const auto* e = static_cast<const KvStringElement*>(elem);
  fprintf(stream, "%s ", e->chars != nullptr ? e->chars : null_text);
}

}  // namespace strings

// String arrays.

KvStatus StringArrayType::AssignBlock(KvValueField* cell, const void* value, int32_t rank,
                                      const uint32_t* dims, int32_t dim_words, int32_t encoding) const {
  return strings::AssignBlock(code(), cell, value, rank, dims, dim_words, encoding);
}

// Builds a whole block for either type and hands it to the cell once every string is copied. Rank
// 0 makes an empty block with no elements, whatever value holds.
KvStatus strings::AssignBlock(KvType code, KvValueField* cell, const void* value, int32_t rank,
                              const uint32_t* dims, int32_t dim_words, int32_t encoding) {
  // The old pointer is overwritten, not freed, and stays null if anything below fails.
  cell->ptr = nullptr;
  uint64_t n = 1;
  for (int32_t i = 0; i < (rank != 0 ? dim_words : 0); ++i) {
    n *= dims[i];
    // Checked after every factor, so the product cannot go on growing until it wraps back to a
    // small count.
    if (n > kMaxElements) return RaiseMemoryFault();
  }
  if (rank == 0) n = 0;
  uint64_t bytes = n * sizeof(KvStringElement);
  if (bytes > kMaxDataBytes) return RaiseMemoryFault();
  KvArrayValue* block = NewBlock(code, rank, dim_words, bytes);
  if (block == nullptr) return RaiseMemoryFault();
  if (rank != 0 && dim_words != 0) std::memcpy(block->dims, dims, 4 * static_cast<size_t>(dim_words));
  // The length starts with the bytes of the records, and Assign adds the strings to it, so the
  // size limit covers both together.
  block->data_length = static_cast<uint32_t>(bytes);
  if (n != 0) {
    KvStatus st = strings::Assign(block, static_cast<const char* const*>(value), encoding);
    if (st != STS_KORVANE_SUCCESS) {
      // Assign has already freed the strings it copied, so the block is what remains to release.
      std::free(block);
      return st;
    }
  }
  cell->ptr = block;
  return STS_KORVANE_SUCCESS;
}

// A null or rank 0 array travels as a single zero header word, with no rank byte. WireSize returns
// 0 for the same two cases and has to stay in step.
KvStatus StringArrayType::Put(const KvValueField* cell, KvValueBuffer* buffer) const {
  const KvArrayValue* block = Block(cell);
  if (block == nullptr || block->rank == 0) return buffer->PutHeaderWord(0);
  return ArrayType::Put(cell, buffer);
}

uint32_t StringArrayType::WireSize(const KvValueField* cell) const {
  const KvArrayValue* block = Block(cell);
  if (block == nullptr || block->rank == 0) return 0;
  return ArrayType::WireSize(cell);
}

uint32_t StringArrayType::DataSize(const KvValueField* cell, int32_t encoding) const {
  return strings::DataSize(Block(cell), encoding);
}

KvStatus StringArrayType::PutElements(const void* elems, uint32_t count, KvValueBuffer* buffer) const {
  return strings::Put(elems, count, buffer);
}

KvStatus StringArrayType::GetElements(KvArrayValue* block, KvValueBuffer* buffer) const {
  return strings::Get(block, buffer);
}

void StringArrayType::PrintElement(const void* elem, FILE* stream) const {
  strings::PrintElement(elem, stream, "<KV*STRING null>");
}

uint64_t StringArrayType::ElementsWireBytes(const KvArrayValue* block) const {
  return strings::WireBytes(block);
}

void StringArrayType::CopyOutInMemory(const KvArrayValue* block, void* dest,
                                      const KvValueTypeInfo* info) const {
  // Without type info the encoding falls back to 1, which means one-byte terminators. The area
  // must have been sized for the same encoding.
  strings::CopyOut(block, dest, info != nullptr ? info->encoding : 1);
}

void StringArrayType::FreeElements(KvArrayValue* block) const { strings::Free(block); }

// String lists.

KvStatus StringListType::AssignBlock(KvValueField* cell, const void* value, int32_t rank,
                                     const uint32_t* dims, int32_t dim_words, int32_t encoding) const {
  return strings::AssignBlock(code(), cell, value, rank, dims, dim_words, encoding);
}

uint32_t StringListType::DataSize(const KvValueField* cell, int32_t encoding) const {
  return strings::DataSize(Block(cell), encoding);
}

KvStatus StringListType::PutElements(const void* elems, uint32_t count, KvValueBuffer* buffer) const {
  return strings::Put(elems, count, buffer);
}

KvStatus StringListType::GetElements(KvArrayValue* block, KvValueBuffer* buffer) const {
  return strings::Get(block, buffer);
}

void StringListType::PrintElement(const void* elem, FILE* stream) const {
  strings::PrintElement(elem, stream, "<*STRING null>");
}

uint64_t StringListType::ElementsWireBytes(const KvArrayValue* block) const {
  return strings::WireBytes(block);
}

void StringListType::CopyOutInMemory(const KvArrayValue* block, void* dest,
                                     const KvValueTypeInfo* info) const {
  strings::CopyOut(block, dest, info != nullptr ? info->encoding : 1);
}

void StringListType::FreeElements(KvArrayValue* block) const { strings::Free(block); }

// Compares the full strings by length and bytes, not the shortened form that ElementCopy writes as
// a key.
bool StringListType::SameElement(const KvArrayValue* block, uint64_t a, uint64_t b) const {
  const KvStringElement& x = Elements(block)[a];
  const KvStringElement& y = Elements(block)[b];
  // With at least one side null, the pointers are equal just when both are null.
  if (x.chars == nullptr || y.chars == nullptr) return x.chars == y.chars;
  return x.length == y.length && std::memcmp(x.chars, y.chars, x.length) == 0;
}

// Slices are for lists of fixed-size elements.
KvStatus StringListType::IsList() const { return STS_KORVANE_TYPENOTALLOWED; }

KvStatus StringListType::GetListElements(const KvValueField*, void**, uint32_t*, int32_t, KvValueBuffer*,
                                         const KvValueTypeInfo*) const {
  return STS_KORVANE_TYPENOTALLOWED;
}

KvStatus StringListType::SetListElements(KvValueField*, const void*, uint32_t, int32_t, int,
                                         KvValueBuffer*) const {
  return STS_KORVANE_TYPENOTALLOWED;
}

// The key is the string's first bytes, zero-filled. A null element gets the key of a
// null string (zeros, last byte 1), so that no bytes of an earlier key stay behind.
int32_t StringListType::ElementCopy(const KvValueField* cell, void* dest, int32_t length,
                                    uint32_t index) const {
  if (length <= 0) return 0;
  auto* out = static_cast<uint8_t*>(dest);
  std::memset(out, 0, static_cast<size_t>(length));
  const KvArrayValue* block = Block(cell);
  // Such cells leave the zero-filled key in place and return 0. The in_memory test has to come
  // before any record is read.
  if (block == nullptr || block->rank == 0 || !block->in_memory || index >= Count(block)) return 0;
  const KvStringElement& e = Elements(block)[index];
  if (e.chars == nullptr) {
    // The 1 keeps a null apart from an empty string, whose key is all zeros. A key of one byte has
    // no room for the mark and stays zero.
    if (length > 1) out[length - 1] = 1;
    return 0;
  }
  // A longer string is cut to the segment: "abcdef" in a 4-byte key gives "abcd" and returns 4.
  uint32_t n = e.length < static_cast<uint32_t>(length) ? e.length : static_cast<uint32_t>(length);
  std::memcpy(out, e.chars, n);
  return static_cast<int32_t>(n);
}

}  // namespace kv
