// A value of a meta-schema attribute as the schema model holds it: a value-type code of
// the client interface with its rank, dimensions and data laid out as the interface's
// value calls take them (KvCtxSetValue) and give them (KvCtxMGetValue).
//
// Data per type: KV_NULL none; KV_BOOLEAN a 32-bit integer; KV_CHAR and KV_BYTE one byte;
// KV_SHORT 16 bits; KV_INTEGER and KV_FLOAT 32 bits; KV_LONG and KV_DOUBLE 64 bits;
// KV_STRING and KV_TEXT a NUL-terminated text; KV_DATE and KV_TIMESTAMP a KvTimestamp;
// KV_INTERVAL a KvInterval; KV_NUMERIC a KvNumeric; KV_AUDIO, KV_IMAGE, KV_VIDEO and
// KV_BYTES a byte buffer whose length is the one dimension. Lists (rank 1) and arrays
// (rank n, the product of the dimensions elements) hold their elements one after the
// other in the scalar layout; string lists and arrays hold one text pointer (or null) per
// element. A value without data has rank 0.
#ifndef KVSCHEMA_TYPED_VALUE_H
#define KVSCHEMA_TYPED_VALUE_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "korvane.h"

class SdlTypedValue {
 public:
  static constexpr uint32_t kMaxRank = 8;

  // KV_NULL without data.
  SdlTypedValue() = default;
  ~SdlTypedValue();
  SdlTypedValue(const SdlTypedValue&) = delete;
  SdlTypedValue& operator=(const SdlTypedValue&) = delete;

  static std::unique_ptr<SdlTypedValue> Boolean(int32_t value);
  static std::unique_ptr<SdlTypedValue> Char(char value);
  static std::unique_ptr<SdlTypedValue> Byte(uint8_t value);
  static std::unique_ptr<SdlTypedValue> Short(int16_t value);
  static std::unique_ptr<SdlTypedValue> Integer(int32_t value);
  static std::unique_ptr<SdlTypedValue> Long(int64_t value);
  static std::unique_ptr<SdlTypedValue> Float(float value);
  static std::unique_ptr<SdlTypedValue> Double(double value);
  // KV_TEXT when kind is 15 (text), else KV_STRING; a null text gives a value without data.
  static std::unique_ptr<SdlTypedValue> Text(const char* text, int32_t kind);
  static std::unique_ptr<SdlTypedValue> Interval(const KvInterval& value);
  // KV_TIMESTAMP for kind 9, KV_DATE for kind 11; any other kind leaves the type unset (0).
  static std::unique_ptr<SdlTypedValue> Timestamp(const KvTimestamp& value, int32_t kind);
  static std::unique_ptr<SdlTypedValue> Numeric(const KvNumeric& value);
  // KV_AUDIO for kind 16, KV_IMAGE 17, KV_VIDEO 18, else KV_BYTES; rank 1.
  static std::unique_ptr<SdlTypedValue> Bytes(uint32_t count, const void* bytes, int32_t kind);
  // A list (rank 1) of `count` elements of a list type; string lists take `const char*`
  // elements (null allowed). A null buffer or a count of 0 gives a value without data.
  static std::unique_ptr<SdlTypedValue> List(KvType type, uint32_t count, const void* elements);
  // An array of an array type with `rank` dimensions.
  static std::unique_ptr<SdlTypedValue> Array(KvType type, uint32_t rank, const void* elements,
                                              const uint32_t* dims);
  // A deep copy of any value of the types above (dims: `rank` counts; may be null for a
  // scalar). Null for a type this version does not support, or a rank above 8.
  static std::unique_ptr<SdlTypedValue> Copy(KvType type, const void* data, uint32_t rank, const uint32_t* dims);

  // Same type, same rank and equal content; `ordered` false lets two KV_INTEGER_LIST values
  // hold their elements in any order.
  bool Equals(const SdlTypedValue* other, bool ordered) const;

  KvType type() const { return type_; }
  uint32_t rank() const { return rank_; }
  const uint32_t* dims() const { return dims_; }
  const void* data() const { return data_; }
  // Elements of a list or array (the product of its dimensions); 0 without data.
  uint32_t ElementCount() const;
  // The string of a KV_STRING or KV_TEXT value; null without data.
  const char* TextValue() const;
  // The 32-bit elements of a KV_INTEGER_LIST or KV_INTEGER value; empty otherwise.
  std::vector<int32_t> Integers() const;

 private:
  bool Assign(KvType type, const void* data, uint32_t rank, const uint32_t* dims);
  void Release();

  int32_t reserved_ = 0;
  KvType type_ = KV_NULL;
  uint32_t rank_ = 0;
  uint32_t dims_[kMaxRank] = {};
  void* data_ = nullptr;  // owned (malloc); string elements owned too
};

// What the typed values know of a value-type code.
enum class SdlValueShape { kUnsupported, kNoData, kScalar, kText, kByteBuffer, kList, kArray };
SdlValueShape SdlShapeOf(KvType type);
// Bytes of one element in the caller layout (texts: sizeof(char*)); 0 for unsupported.
size_t SdlElementSize(KvType type);

#endif  // KVSCHEMA_TYPED_VALUE_H
