// Element kinds shared by the scalar, list and array descriptors of one element type,
// and the descriptor classes themselves. Internal to the object model.
#ifndef KVOBJECTS_VALUETYPE_INTERNAL_H
#define KVOBJECTS_VALUETYPE_INTERNAL_H

#include <stdio.h>

#include <cstdint>

#include "kvobjects/valuetype.h"

namespace kv {

// What one element type knows, written once and used by its scalar descriptor (one
// element) and by its list and array descriptors (many elements).
class ElementKind {
 public:
  constexpr ElementKind(int32_t value_size, int32_t wire_size, int32_t caller_size, int32_t key_size,
                        const char* wrong_header, bool plain)
      : value_size(value_size),
        wire_size(wire_size),
        caller_size(caller_size),
        key_size(key_size),
        wrong_header(wrong_header),
        plain(plain) {}
  virtual ~ElementKind() = default;

  // Writes and reads n elements of the in-memory form in their wire form.
  virtual KvStatus PutElements(KvValueBuffer* buffer, const void* elems, uint32_t n) const = 0;
  virtual KvStatus GetElements(KvValueBuffer* buffer, void* elems, uint32_t n) const = 0;
  // Prints one element as a scalar value prints (no separator).
  virtual void Print(FILE* stream, const void* elem) const = 0;
  // Writes the key bytes of one element (key_size of them) into out.
  virtual void KeyBytes(const void* elem, uint8_t* out) const = 0;
  // Caller's form <-> in-memory form of one element.
  virtual void ToCaller(const void* elem, void* out, const KvValueTypeInfo* info) const;
  virtual void FromCaller(const void* in, void* elem) const;
  // SUCCESS or the code that a scalar's CheckRank returns for an invalid caller's value.
  virtual KvStatus CheckCaller(const void* in) const;
  // The same for n elements in the caller's form, each checked as a scalar of the type
  // is: the first invalid one decides. SUCCESS for the kinds whose every value is valid.
  virtual KvStatus CheckCallerElements(const void* in, uint32_t n) const;

  // Two elements yield the same index key.
  bool SameKey(const void* a, const void* b) const;
  void ElementsToCaller(const void* elems, void* out, uint32_t n, const KvValueTypeInfo* info) const;
  void ElementsFromCaller(const void* in, void* elems, uint32_t n) const;

  const int32_t value_size;        // bytes in memory
  const int32_t wire_size;         // bytes in the transfer buffer
  const int32_t caller_size;       // bytes in the caller's form
  const int32_t key_size;          // bytes of the key; 0 when the type has none
  const char* const wrong_header;  // text of a scalar Get whose header is not the wire size
  const bool plain;                // caller's and in-memory forms are the same bytes
};

// The element kind of a scalar, list or array code; null for the codes without one
// (strings, null, unknown). KV_BYTES and the media types answer the byte kind.
const ElementKind* KindOf(KvType code);

// Block of an array or list value.
inline KvArrayValue* Block(const KvValueField* cell) { return static_cast<KvArrayValue*>(cell->ptr); }
inline int32_t BlockRank(const KvValueField* cell) { return Block(cell) ? Block(cell)->rank : 0; }
// Elements of a list block (its first dimension); 0 for no block or rank 0.
inline uint32_t ListCount(const KvArrayValue* block) {
  return block != nullptr && block->rank != 0 ? block->dims[0] : 0;
}
// Element count: product of the dimension sizes (0 for rank 0).
uint64_t BlockCount(const KvArrayValue* block);
// Allocates a block of `rank` dimension words (at least `dim_words`) and room for
// `elem_bytes` of elements; header fields set, dimension words zero. Null on failure.
KvArrayValue* NewBlock(KvType type, int32_t rank, int32_t dim_words, uint64_t elem_bytes);
// Sets a block's rank and points its dimension and element fields into the block (no
// elements for rank 0 or a list the server holds); rank 0 clears the count word.
void SetBlockRank(KvArrayValue* block, int32_t rank);
// Grows a list block to room for `elem_bytes`; null on failure (the block is kept).
KvArrayValue* GrowBlock(KvArrayValue* block, uint64_t elem_bytes);

// Largest element count and largest block of elements a value may have.
constexpr uint64_t kMaxElements = 0x7fffffffu;
constexpr uint64_t kMaxDataBytes = 0x7fffffffu;

KvStatus RaiseMemoryFault();
KvStatus RaiseNotEnoughSpace(uint64_t needed);
KvStatus RaiseInternal(const char* text);

// Strings: counted with utf16strlen for encoding 9, else strlen.
uint32_t CallerStringBytes(const char* s, int32_t encoding);

// Descriptor classes.

class NullType : public KvValueType {
 public:
  using KvValueType::KvValueType;
  KvStatus CopyOut(const KvValueField* cell, void* dest, uint32_t* size, KvValueBuffer* buffer,
                   const KvValueTypeInfo* info) const override;
  void* Duplicate(const KvValueField* cell, KvValueBuffer* buffer,
                  const KvValueTypeInfo* info) const override;
  KvStatus Assign(KvValueField* cell, const void* value, int32_t rank, const uint32_t* dims,
                  KvValueBuffer* buffer, int32_t encoding) const override;
  KvStatus Put(const KvValueField* cell, KvValueBuffer* buffer) const override;
  KvStatus Get(KvValueField* cell, KvValueBuffer* buffer) const override;
  KvStatus DimensionAt(const KvValueField* cell, int32_t index, uint32_t* size) const override;
  uint32_t DataSize(const KvValueField* cell, int32_t encoding) const override;
  uint32_t WireSize(const KvValueField* cell) const override;
  void* Data(const KvValueField* cell) const override;
  void Print(const KvValueField* cell, FILE* stream) const override;
  KvStatus CheckRank(const void* value, int32_t rank, const uint32_t* dims) const override;
  void CopyValueField(KvValueField* dest, const KvValueField* src) const override;
};

class UnknownType : public NullType {
 public:
  using NullType::NullType;
  KvStatus Validate() const override;
  KvStatus CheckRank(const void* value, int32_t rank, const uint32_t* dims) const override;
};

// Numbers, booleans, characters, bytes and times: one element, inline in the field or
// boxed (a pointer to an allocated element).
class ScalarType : public KvValueType {
 public:
  constexpr ScalarType(KvType code, const char* name, const ElementKind& kind, bool boxed)
      : KvValueType(code, name, kind.value_size, kind.wire_size, 0, 0), kind_(kind), boxed_(boxed) {}
  KvStatus CopyOut(const KvValueField* cell, void* dest, uint32_t* size, KvValueBuffer* buffer,
                   const KvValueTypeInfo* info) const override;
  void* Duplicate(const KvValueField* cell, KvValueBuffer* buffer,
                  const KvValueTypeInfo* info) const override;
  KvStatus Assign(KvValueField* cell, const void* value, int32_t rank, const uint32_t* dims,
                  KvValueBuffer* buffer, int32_t encoding) const override;
  KvStatus Put(const KvValueField* cell, KvValueBuffer* buffer) const override;
  KvStatus Get(KvValueField* cell, KvValueBuffer* buffer) const override;
  uint32_t DataSize(const KvValueField* cell, int32_t encoding) const override;
  void* Data(const KvValueField* cell) const override;
  void Free(KvValueField* cell) const override;
  void Print(const KvValueField* cell, FILE* stream) const override;
  KvStatus CheckRank(const void* value, int32_t rank, const uint32_t* dims) const override;
  int32_t ElementCopy(const KvValueField* cell, void* dest, int32_t length, uint32_t index) const override;

  const ElementKind& kind() const { return kind_; }

 protected:
  const void* Element(const KvValueField* cell) const { return boxed_ ? cell->ptr : cell->bytes; }

 private:
  const ElementKind& kind_;
  const bool boxed_;
};

// KV_DATE: a timestamp whose time of day is kept at zero (its element kind drops it).
class DateType : public ScalarType {
 public:
  using ScalarType::ScalarType;
  KvStatus Put(const KvValueField* cell, KvValueBuffer* buffer) const override;
};

// KV_STRING and KV_TEXT.
class StringType : public KvValueType {
 public:
  constexpr StringType(KvType code, const char* name) : KvValueType(code, name, 1, 1, 1, 0) {}
  KvStatus CopyOut(const KvValueField* cell, void* dest, uint32_t* size, KvValueBuffer* buffer,
                   const KvValueTypeInfo* info) const override;
  void* Duplicate(const KvValueField* cell, KvValueBuffer* buffer,
                  const KvValueTypeInfo* info) const override;
  const void* CallerFormInPlace(const KvValueField* cell, const KvValueTypeInfo* info) const override;
  KvStatus Assign(KvValueField* cell, const void* value, int32_t rank, const uint32_t* dims,
                  KvValueBuffer* buffer, int32_t encoding) const override;
  KvStatus Put(const KvValueField* cell, KvValueBuffer* buffer) const override;
  KvStatus Get(KvValueField* cell, KvValueBuffer* buffer) const override;
  uint32_t DataSize(const KvValueField* cell, int32_t encoding) const override;
  uint32_t WireSize(const KvValueField* cell) const override;
  void* Data(const KvValueField* cell) const override;
  void Free(KvValueField* cell) const override;
  void Print(const KvValueField* cell, FILE* stream) const override;
  KvStatus CheckRank(const void* value, int32_t rank, const uint32_t* dims) const override;
  int32_t ElementCopy(const KvValueField* cell, void* dest, int32_t length, uint32_t index) const override;
};

using ElementPrinter = void (*)(FILE* stream, const void* elem);

// Arrays of rank 0 to 8 over an element kind.
class ArrayType : public KvValueType {
 public:
  constexpr ArrayType(KvType code, const char* name, const ElementKind* kind, int32_t value_size,
                      int32_t wire_size, int32_t char_data, int32_t list, ElementPrinter printer)
      : KvValueType(code, name, value_size, wire_size, char_data, list), kind_(kind), printer_(printer) {}
  KvStatus CopyOut(const KvValueField* cell, void* dest, uint32_t* size, KvValueBuffer* buffer,
                   const KvValueTypeInfo* info) const override;
  void* Duplicate(const KvValueField* cell, KvValueBuffer* buffer,
                  const KvValueTypeInfo* info) const override;
  KvStatus Assign(KvValueField* cell, const void* value, int32_t rank, const uint32_t* dims,
                  KvValueBuffer* buffer, int32_t encoding) const override;
  KvStatus Put(const KvValueField* cell, KvValueBuffer* buffer) const override;
  KvStatus Get(KvValueField* cell, KvValueBuffer* buffer) const override;
  KvStatus DimensionAt(const KvValueField* cell, int32_t index, uint32_t* size) const override;
  uint32_t* Dimensions(const KvValueField* cell) const override;
  int32_t Rank(const KvValueField* cell) const override;
  uint32_t DataSize(const KvValueField* cell, int32_t encoding) const override;
  uint32_t WireSize(const KvValueField* cell) const override;
  void* Data(const KvValueField* cell) const override;
  void Free(KvValueField* cell) const override;
  void Print(const KvValueField* cell, FILE* stream) const override;
  KvStatus CheckRank(const void* value, int32_t rank, const uint32_t* dims) const override;
  KvStatus CheckElements(const void* elements, uint32_t count) const override;
  void CopyValueField(KvValueField* dest, const KvValueField* src) const override;

  virtual KvStatus PutElements(const void* elems, uint32_t count, KvValueBuffer* buffer) const;
  // Reads the elements of `block` (its count from the dimension sizes) into it.
  virtual KvStatus GetElements(KvArrayValue* block, KvValueBuffer* buffer) const;
  virtual void PrintElement(const void* elem, FILE* stream) const;

 protected:
  // Wire bytes of the elements of an in-memory block.
  virtual uint64_t ElementsWireBytes(const KvArrayValue* block) const;
  // Fills dest (DataSize bytes) with the caller's form of an in-memory block.
  virtual void CopyOutInMemory(const KvArrayValue* block, void* dest, const KvValueTypeInfo* info) const;
  // Releases what the elements own (strings); nothing for fixed-size elements.
  virtual void FreeElements(KvArrayValue* block) const;
  // Makes a block of `rank` from the caller's elements; the element count is the product
  // of the first dim_words dimension sizes (0 for rank 0).
  virtual KvStatus AssignBlock(KvValueField* cell, const void* value, int32_t rank, const uint32_t* dims,
                               int32_t dim_words, int32_t encoding) const;
  // Bytes one element takes in the larger of its in-memory and caller's forms: every
  // size of a value must fit a signed 32-bit size word in both.
  uint64_t ElementBytes() const {
    return kind_ != nullptr && kind_->caller_size > value_size() ? static_cast<uint64_t>(kind_->caller_size)
                                                                 : static_cast<uint64_t>(value_size());
  }
  const ElementKind* kind_;  // null for strings

 private:
  ElementPrinter printer_;
};

// Lists: rank 0 or 1, in memory or held by the server; slices and distinct elements.
class ListType : public ArrayType {
 public:
  using ArrayType::ArrayType;
  KvStatus CopyOut(const KvValueField* cell, void* dest, uint32_t* size, KvValueBuffer* buffer,
                   const KvValueTypeInfo* info) const override;
  void* Duplicate(const KvValueField* cell, KvValueBuffer* buffer,
                  const KvValueTypeInfo* info) const override;
  KvStatus Assign(KvValueField* cell, const void* value, int32_t rank, const uint32_t* dims,
                  KvValueBuffer* buffer, int32_t encoding) const override;
  KvStatus Put(const KvValueField* cell, KvValueBuffer* buffer) const override;
  KvStatus Get(KvValueField* cell, KvValueBuffer* buffer) const override;
  uint32_t DataSize(const KvValueField* cell, int32_t encoding) const override;
  uint32_t WireSize(const KvValueField* cell) const override;
  KvStatus CheckRank(const void* value, int32_t rank, const uint32_t* dims) const override;
  uint32_t DistinctCount(const KvValueField* cell, int32_t segment_length) const override;
  uint32_t NextDistinct(const KvValueField* cell, uint32_t start, int32_t segment_length,
                        uint32_t distinct) const override;
  int32_t ElementCopy(const KvValueField* cell, void* dest, int32_t length, uint32_t index) const override;
  KvStatus IsList() const override;
  KvStatus GetListElements(const KvValueField* cell, void** elements, uint32_t* count, int32_t first,
                           KvValueBuffer* buffer, const KvValueTypeInfo* info) const override;
  KvStatus SetListElements(KvValueField* cell, const void* elements, uint32_t count, int32_t position,
                           int truncate, KvValueBuffer* buffer) const override;

  virtual uint32_t CountDistinctElements(const KvValueField* cell, int32_t ignored) const;
  virtual uint32_t FindNextDistinct(const KvValueField* cell, uint32_t start, int32_t ignored,
                                    uint32_t distinct) const;

 protected:
  // Two elements of an in-memory block yield the same key.
  virtual bool SameElement(const KvArrayValue* block, uint64_t a, uint64_t b) const;
  // Reads `count` elements from `first` of a list the server holds, in the caller's form.
  KvStatus ReadServer(const KvArrayValue* block, void* dest, uint32_t first, uint32_t count,
                      KvValueBuffer* buffer, const KvValueTypeInfo* info) const;
  // Moves an in-memory list to the server while writing `count` elements at `position`.
  KvStatus MoveToServer(KvValueField* cell, const uint8_t* elems, uint32_t count, uint32_t position,
                        int truncate, KvValueBuffer* buffer) const;
};

// KV_BYTES and the media types; media values are written through the slice operation so
// that a large one goes to the server at once.
class MediaType : public ListType {
 public:
  using ListType::ListType;
  KvStatus Assign(KvValueField* cell, const void* value, int32_t rank, const uint32_t* dims,
                  KvValueBuffer* buffer, int32_t encoding) const override;
};

// Behaviour shared by string lists and string arrays.
class StringListType : public ListType {
 public:
  constexpr StringListType(KvType code, const char* name, int32_t char_data, int32_t list)
      : ListType(code, name, nullptr, sizeof(KvStringElement), 4, char_data, list, nullptr) {}
  uint32_t DataSize(const KvValueField* cell, int32_t encoding) const override;
  int32_t ElementCopy(const KvValueField* cell, void* dest, int32_t length, uint32_t index) const override;
  KvStatus IsList() const override;
  KvStatus GetListElements(const KvValueField* cell, void** elements, uint32_t* count, int32_t first,
                           KvValueBuffer* buffer, const KvValueTypeInfo* info) const override;
  KvStatus SetListElements(KvValueField* cell, const void* elements, uint32_t count, int32_t position,
                           int truncate, KvValueBuffer* buffer) const override;
  KvStatus PutElements(const void* elems, uint32_t count, KvValueBuffer* buffer) const override;
  KvStatus GetElements(KvArrayValue* block, KvValueBuffer* buffer) const override;
  void PrintElement(const void* elem, FILE* stream) const override;

 protected:
  uint64_t ElementsWireBytes(const KvArrayValue* block) const override;
  void CopyOutInMemory(const KvArrayValue* block, void* dest, const KvValueTypeInfo* info) const override;
  void FreeElements(KvArrayValue* block) const override;
  KvStatus AssignBlock(KvValueField* cell, const void* value, int32_t rank, const uint32_t* dims,
                       int32_t dim_words, int32_t encoding) const override;
  bool SameElement(const KvArrayValue* block, uint64_t a, uint64_t b) const override;
};

class StringArrayType : public ArrayType {
 public:
  constexpr StringArrayType(KvType code, const char* name)
      : ArrayType(code, name, nullptr, sizeof(KvStringElement), 4, 0, 0, nullptr) {}
  KvStatus Put(const KvValueField* cell, KvValueBuffer* buffer) const override;
  uint32_t DataSize(const KvValueField* cell, int32_t encoding) const override;
  uint32_t WireSize(const KvValueField* cell) const override;
  KvStatus PutElements(const void* elems, uint32_t count, KvValueBuffer* buffer) const override;
  KvStatus GetElements(KvArrayValue* block, KvValueBuffer* buffer) const override;
  void PrintElement(const void* elem, FILE* stream) const override;

 protected:
  uint64_t ElementsWireBytes(const KvArrayValue* block) const override;
  void CopyOutInMemory(const KvArrayValue* block, void* dest, const KvValueTypeInfo* info) const override;
  void FreeElements(KvArrayValue* block) const override;
  KvStatus AssignBlock(KvValueField* cell, const void* value, int32_t rank, const uint32_t* dims,
                       int32_t dim_words, int32_t encoding) const override;
};

// String element helpers shared by the two string forms.
namespace strings {
uint64_t WireBytes(const KvArrayValue* block);
uint32_t DataSize(const KvArrayValue* block, int32_t encoding);
KvStatus Put(const void* records, uint32_t n, KvValueBuffer* buffer);
KvStatus Get(KvArrayValue* block, KvValueBuffer* buffer);
void CopyOut(const KvArrayValue* block, void* dest, int32_t encoding);
void Free(KvArrayValue* block);
KvStatus Assign(KvArrayValue* block, const char* const* strings, int32_t encoding);
KvStatus AssignBlock(KvType code, KvValueField* cell, const void* value, int32_t rank, const uint32_t* dims,
                     int32_t dim_words, int32_t encoding);
void PrintElement(const void* elem, FILE* stream, const char* null_text);
}  // namespace strings

}  // namespace kv

#endif  // KVOBJECTS_VALUETYPE_INTERNAL_H
