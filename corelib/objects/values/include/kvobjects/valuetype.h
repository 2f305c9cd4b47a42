/* Value-type descriptors: one read-only descriptor per value-type code, which alone knows
 * how a value of its type is held in a value field, converted from and to the caller's
 * form, written to and read from the transfer buffer, printed, checked, released and
 * turned into index-key bytes. Also the one-time start of the object model and the
 * conversions between type codes and type names.
 *
 * Threading: descriptors and the table are read-only once built and may be used from any
 * thread. A value field belongs to one value slot, used under its connection's
 * serialisation.
 *
 * Failures: operations that return a KvStatus record the message for the thread
 * (KvSetError) before returning the code, except Validate, CheckRank and IsList, which
 * return their codes unrecorded for the caller to raise.
 */
#ifndef KVOBJECTS_VALUETYPE_H
#define KVOBJECTS_VALUETYPE_H

#include <stdint.h>

#include "kvbase/export.h"
#include "kvbase/status.h"
#include "kvobjects/valuetype_c.h"

#ifdef __cplusplus
#include <stdio.h>

#include "kvobjects/valuebuffer.h"

// Value-type codes, from the one table the public KV_ constants come from. A scalar's
// list type is its code + 1, its array type its code + 2.
enum KvTypeCode : int32_t {
  kKvUnknownType = 0,
#define KV_VALUE_TYPE(code, name, enumerator) enumerator = code,
#include "kvobjects/valuetypes.def"
#undef KV_VALUE_TYPE
};

constexpr int kKvTypeCount = 62;         // table entries, codes 0 .. 61
constexpr int32_t kKvEncodingUtf16 = 9;  // character-encoding code of 16-bit characters
constexpr int32_t kKvMaxRank = 8;        // most dimensions of an array

// The 8-byte value field of a value slot: an inline value or a pointer to a block that
// the field owns through its descriptor.
union KvValueField {
  unsigned char bytes[8];
  int64_t i64;
  void* ptr;
};
static_assert(sizeof(KvValueField) == 8, "value field is 8 bytes");

// An attribute's type information as far as values need it.
struct KvValueTypeInfo {
  int32_t precision;  // numerics: total digits (0: default)
  int32_t scale;      // numerics: digits after the point
  int32_t encoding;   // character-encoding code; 9 = 16-bit characters
};

// Block of a string value (KV_STRING, KV_TEXT): the header and, after it, the characters
// with two zero bytes.
struct KvStringValue {
  char* data;             // the characters that follow this header
  int32_t stored_length;  // character bytes + 2
  int32_t encoding;       // code given to Assign; not set by Get
};

// One element of a string list or string array in memory. A null string is {0, null}.
struct KvStringElement {
  uint32_t length;  // character bytes
  char* chars;      // separate allocation: the characters and two zero bytes
};

// Block of an array or list value (one allocation): this header, the dimension sizes,
// then the elements.
struct KvArrayValue {
  KvType type;             // type code of the descriptor that made the block
  int32_t in_memory;       // lists: 1 when the elements follow, 0 when the server holds them
  uint32_t read_position;  // lists: where a slice read "at the read position" starts
  void* data;              // first element; null when the rank is 0 or the server holds the list
  KvOid server_id;         // identifier of a list the server holds; else 0
  int32_t rank;            // arrays 0..8, lists 0 or 1
  uint32_t* dims;          // rank dimension sizes following this header; null for rank 0
  uint32_t data_length;    // bytes of the elements (string forms add character bytes + 2 each)
};

constexpr uint32_t kKvNoReadPosition = 0x80000000u;  // read position before any slice operation

class KvValueType {
 public:
  constexpr KvValueType(KvType code, const char* name, int32_t value_size, int32_t wire_size,
                        int32_t char_data, int32_t list)
      : code_(code),
        value_size_(value_size),
        wire_size_(wire_size),
        name_(name),
        char_data_(char_data),
        list_(list) {}
  virtual ~KvValueType() = default;
  KvValueType(const KvValueType&) = delete;
  KvValueType& operator=(const KvValueType&) = delete;

  // Copies the value in the caller's form into dest; *size in: room, out: bytes written.
  // Too small a room: NOTENOUGHSPACE with the bytes needed, nothing copied, *size kept.
  virtual KvStatus CopyOut(const KvValueField* cell, void* dest, uint32_t* size, KvValueBuffer* buffer,
                           const KvValueTypeInfo* info) const;
  // A new allocation (the caller frees it with free()) holding the caller's form; null
  // for an empty value.
  virtual void* Duplicate(const KvValueField* cell, KvValueBuffer* buffer, const KvValueTypeInfo* info) const;
  // The bytes Duplicate would copy, read in place (valid while the value is unchanged),
  // when the stored value holds them as they are; null when only Duplicate gives them.
  virtual const void* CallerFormInPlace(const KvValueField* cell, const KvValueTypeInfo* info) const;
  // Stores the caller's value into the field, which must hold no block.
  virtual KvStatus Assign(KvValueField* cell, const void* value, int32_t rank, const uint32_t* dims,
                          KvValueBuffer* buffer, int32_t encoding) const;
  virtual KvStatus Put(const KvValueField* cell, KvValueBuffer* buffer) const = 0;
  // Reads a value into the field, which must hold no block.
  virtual KvStatus Get(KvValueField* cell, KvValueBuffer* buffer) const = 0;
  virtual KvStatus DimensionAt(const KvValueField* cell, int32_t index, uint32_t* size) const;
  // A new allocation with the dimension sizes (the caller frees it); null for rank 0.
  virtual uint32_t* Dimensions(const KvValueField* cell) const;
  virtual int32_t Rank(const KvValueField* cell) const;
  // Bytes CopyOut needs for the character-encoding code `encoding`.
  virtual uint32_t DataSize(const KvValueField* cell, int32_t encoding) const;
  // Bytes that follow the header word in the transfer buffer.
  virtual uint32_t WireSize(const KvValueField* cell) const;
  virtual void* Data(const KvValueField* cell) const;
  // Releases what the field owns and clears it.
  virtual void Free(KvValueField* cell) const;
  virtual void Print(const KvValueField* cell, FILE* stream) const = 0;
  virtual KvStatus Validate() const;
  virtual KvStatus CheckRank(const void* value, int32_t rank, const uint32_t* dims) const;
  // The caller's `count` elements of a list or array value, each checked as a scalar of
  // the element type is; SUCCESS or the code CheckRank would give (not raised).
  virtual KvStatus CheckElements(const void* elements, uint32_t count) const;
  // Copies the field only (not what it points to): exactly one of the two may be freed.
  virtual void CopyValueField(KvValueField* dest, const KvValueField* src) const;
  // How many index keys the value yields, and where the next key's element is.
  virtual uint32_t DistinctCount(const KvValueField* cell, int32_t segment_length) const;
  virtual uint32_t NextDistinct(const KvValueField* cell, uint32_t start, int32_t segment_length,
                                uint32_t distinct) const;
  // Writes the key bytes of element `index` into dest (room `length`); returns the bytes
  // of the key.
  virtual int32_t ElementCopy(const KvValueField* cell, void* dest, int32_t length, uint32_t index) const;
  virtual KvStatus IsList() const;
  // Reads a slice of a list. *elements null: allocated for the caller (free()).
  virtual KvStatus GetListElements(const KvValueField* cell, void** elements, uint32_t* count, int32_t first,
                                   KvValueBuffer* buffer, const KvValueTypeInfo* info) const;
  // Writes a slice of a list at `position` (-1 append, -2 the read position).
  virtual KvStatus SetListElements(KvValueField* cell, const void* elements, uint32_t count, int32_t position,
                                   int truncate, KvValueBuffer* buffer) const;

  KvType code() const { return code_; }
  const char* name() const { return name_; }
  int32_t value_size() const { return value_size_; }
  int32_t wire_size() const { return wire_size_; }
  int32_t char_data() const { return char_data_; }
  int32_t list() const { return list_; }

 private:
  const KvType code_;
  const int32_t value_size_;  // one value (one element) in memory and in the caller's form
  const int32_t wire_size_;   // one value (one element) in the transfer buffer
  const char* const name_;
  const int32_t char_data_;  // 1 for character and byte data
  const int32_t list_;       // 1 for the eleven _LIST types
};

// The descriptors by type code; every entry is non-null (codes without a type hold the
// unknown-type descriptor). Callers check a code from outside against kKvTypeCount.
extern const KvValueType* const* const KvValueTypeTable;

// The KV_NULL descriptor, which value slots compare against.
const KvValueType* KvNullValueType();

// The descriptor of `code`; the unknown-type descriptor for codes outside 0..61.
const KvValueType* KvValueTypeOf(KvType code);

// Steps of the one-time start that belong to other parts of the object model, run in
// this order after the descriptors exist. An unset step is skipped. Install them before
// the first KvEnsureValueTypes.
struct KvStartSteps {
  KvStatus (*make_shared_null_value)();       // MEMORYFAULT when it cannot be made
  KvStatus (*make_shared_empty_rel_value)();  // MEMORYFAULT when it cannot be made
  KvStatus (*make_shared_map_entry)();        // MEMORYFAULT when it cannot be made
  KvStatus (*register_services)();            // checks, print, make-entry, daemons
  KvStatus (*fill_kind_factories)();
  KvStatus (*build_daemon_attachments)();
};
void KvInstallStartSteps(const KvStartSteps& steps);

// The start itself; run only through KvEnsureValueTypes.
KvStatus KvInitValueTypes();

struct KvServiceRow;

// Runs the start once per process, then registers the `count` rows in the service
// registry (flag 0, `replace` as given) when count is not 0. A failed start is reported
// by this and every later call.
KvStatus KvEnsureValueTypes(const KvServiceRow* rows, int count, int replace);

// Key bytes of one value of scalar type `code` given in the caller's form, as ElementCopy
// makes them for the stored value: at most `room` bytes are written and *length receives
// their count, 0 for a type without a key. Keys compare under the type's key descriptor
// as the values do: booleans are one byte 0 or 1, dates and timestamps their stored
// words, intervals their two stored words each with the sign bit inverted (so that the
// unsigned word comparison orders negative intervals first), floats and doubles with
// every NaN as the one quiet NaN and -0 as 0, numerics their 64-bit value scaled by the
// numeric's own scale (bring it to the attribute's first). A value the type refuses to
// store has no key and its code is returned (no text is set): INVALTIMESTAMP,
// INVALTIMEINTERVAL, NUMERICOVERFLOW for a numeric past the 64-bit scaled range.
KvStatus KvScalarKeyBytes(KvType code, const void* value, void* out, int32_t room, int32_t* length);

// Type names. The table of names is fixed, so these need no start.
KvType KvTypeCodeFromName(const char* name);
const char* KvTypeNameFromCode(KvType code);

#endif  // __cplusplus

#endif  // KVOBJECTS_VALUETYPE_H
