// Typed values of the schema model: construction per type, deep copies, equality.
#include "typed_value.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Values of these two types hold an array of pointers to texts they own, so Assign duplicates each
// text and Release frees each one. KV_STRING and KV_TEXT are not among them, because their data_
// is the text itself.
bool IsStringElement(KvType type) { return type == KV_STRING_LIST || type == KV_STRING_ARRAY; }

// The scalar type of a list (code - 1) or array (code - 2) type.
KvType ScalarOf(KvType type) {
  // Types that are neither list nor array map to themselves: KV_STRING_ARRAY gives KV_STRING, and
  // so does KV_STRING.
  switch (SdlShapeOf(type)) {
    case SdlValueShape::kList:
      return type - 1;
    case SdlValueShape::kArray:
      return type - 2;
    default:
      return type;
  }
}

// The copy comes from malloc because Release gives it back with free. Null is returned for a null
// text and also when memory runs out; Assign calls this for a single text only with non-null data,
// so there null means failure.
char* DupText(const char* text) {
  if (text == nullptr) return nullptr;
  const size_t n = std::strlen(text) + 1;
  char* copy = static_cast<char*>(std::malloc(n));
  if (copy != nullptr) std::memcpy(copy, text, n);
  return copy;
}

// Two null texts are equal; a null and an empty text are not.
bool TextEquals(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) return a == b;
  return std::strcmp(a, b) == 0;
}

// Equality of one element of scalar type `type` (texts as pointers to texts).
bool ElementEquals(KvType type, const void* a, const void* b) {
  // Starts as unequal, and a comparison call that fails counts as unequal too.
  int order = 1;
  switch (type) {
    case KV_STRING:
    case KV_TEXT:
      // Here a and b point at slots of a string list or array; Equals hands a single text straight
      // to TextEquals.
      return TextEquals(*static_cast<const char* const*>(a), *static_cast<const char* const*>(b));
    case KV_FLOAT: {
      // Compared as numbers, not as bytes: 0.0 equals -0.0, and a NaN is unequal even to its own
      // copy.
      float x, y;
      std::memcpy(&x, a, sizeof x);
      std::memcpy(&y, b, sizeof y);
      return x == y;
    }
    case KV_DOUBLE: {
      double x, y;
      std::memcpy(&x, a, sizeof x);
      std::memcpy(&y, b, sizeof y);
      return x == y;
    }
    case KV_DATE:
    case KV_TIMESTAMP:
      return KvTimestampCompare(&order, static_cast<const KvTimestamp*>(a), static_cast<const KvTimestamp*>(b)) ==
                 STS_KORVANE_SUCCESS &&
             order == 0;
    case KV_INTERVAL:
      return KvIntervalCompare(&order, static_cast<const KvInterval*>(a), static_cast<const KvInterval*>(b)) ==
                 STS_KORVANE_SUCCESS &&
             order == 0;
    case KV_NUMERIC:
      return KvNumericCompare(&order, static_cast<const KvNumeric*>(a), static_cast<const KvNumeric*>(b)) ==
                 STS_KORVANE_SUCCESS &&
             order == 0;
    default:
      return std::memcmp(a, b, SdlElementSize(type)) == 0;
  }
}

}  // namespace

// Decides how Assign stores a value and how Equals compares it. A list or array code added here
// also needs its scalar, at code - 1 or code - 2, to have a size in SdlElementSize, because Assign
// divides by that size.
SdlValueShape SdlShapeOf(KvType type) {
  switch (type) {
    case KV_NULL:
      return SdlValueShape::kNoData;
    case KV_CHAR:
    case KV_BOOLEAN:
    case KV_BYTE:
    case KV_SHORT:
    case KV_INTEGER:
    case KV_FLOAT:
    case KV_LONG:
    case KV_DOUBLE:
    case KV_DATE:
    case KV_TIMESTAMP:
    case KV_INTERVAL:
    case KV_NUMERIC:
      return SdlValueShape::kScalar;
    case KV_STRING:
    case KV_TEXT:
      return SdlValueShape::kText;
    case KV_AUDIO:
    case KV_IMAGE:
    case KV_VIDEO:
    case KV_BYTES:
      return SdlValueShape::kByteBuffer;
    case KV_BOOLEAN_LIST:
    case KV_SHORT_LIST:
    case KV_INTEGER_LIST:
    case KV_LONG_LIST:
    case KV_FLOAT_LIST:
    case KV_DOUBLE_LIST:
    case KV_DATE_LIST:
    case KV_TIMESTAMP_LIST:
    case KV_INTERVAL_LIST:
    case KV_NUMERIC_LIST:
    case KV_STRING_LIST:
      return SdlValueShape::kList;
    case KV_BYTE_ARRAY:
    case KV_SHORT_ARRAY:
    case KV_INTEGER_ARRAY:
    case KV_FLOAT_ARRAY:
    case KV_DOUBLE_ARRAY:
    case KV_STRING_ARRAY:
      return SdlValueShape::kArray;
    default:
      return SdlValueShape::kUnsupported;
  }
}

size_t SdlElementSize(KvType type) {
  // A list or array gives the size of one element, not of the whole value: KV_DOUBLE_LIST becomes
  // KV_DOUBLE and gives 8.
  switch (ScalarOf(type)) {
    case KV_CHAR:
    case KV_BYTE:
    case KV_AUDIO:
    case KV_IMAGE:
    case KV_VIDEO:
    case KV_BYTES:
      return 1;
    case KV_SHORT:
      return 2;
    case KV_BOOLEAN:
    case KV_INTEGER:
    case KV_FLOAT:
      return 4;
    case KV_LONG:
    case KV_DOUBLE:
      return 8;
    case KV_DATE:
    case KV_TIMESTAMP:
      return sizeof(KvTimestamp);
    case KV_INTERVAL:
      return sizeof(KvInterval);
    case KV_NUMERIC:
      return sizeof(KvNumeric);
    case KV_STRING:
    case KV_TEXT:
      return sizeof(char*);
    default:
      return 0;
  }
}

SdlTypedValue::~SdlTypedValue() { Release(); }

void SdlTypedValue::Release() {
  // The texts must go before the pointer array and before rank_ and dims_ are cleared, since
  // ElementCount works from those fields. type_ is left as it was.
  if (data_ != nullptr && IsStringElement(type_)) {
    char** texts = static_cast<char**>(data_);
    const uint32_t count = ElementCount();
    for (uint32_t i = 0; i < count; ++i) std::free(texts[i]);
  }
  std::free(data_);
  data_ = nullptr;
  rank_ = 0;
  std::memset(dims_, 0, sizeof dims_);
}

// Scalars and single texts have rank 0 and so count 0 even with data, while a byte buffer counts
// its bytes. Dimensions 2, 3 and 4 give 24.
uint32_t SdlTypedValue::ElementCount() const {
  if (data_ == nullptr || rank_ == 0) return 0;
  uint64_t count = 1;
  for (uint32_t i = 0; i < rank_ && i < kMaxRank; ++i) count *= dims_[i];
  return count > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(count);
}

const char* SdlTypedValue::TextValue() const {
  return SdlShapeOf(type_) == SdlValueShape::kText ? static_cast<const char*>(data_) : nullptr;
}

std::vector<int32_t> SdlTypedValue::Integers() const {
  std::vector<int32_t> out;
  if (data_ == nullptr) return out;
  if (type_ == KV_INTEGER) {
    // A single integer has rank 0, so ElementCount would give 0 for it.
    out.resize(1);
  } else if (type_ == KV_INTEGER_LIST || type_ == KV_INTEGER_ARRAY) {
    out.resize(ElementCount());
  } else {
    return out;
  }
  std::memcpy(out.data(), data_, out.size() * sizeof(int32_t));
  return out;
}

bool SdlTypedValue::Assign(KvType type, const void* data, uint32_t rank, const uint32_t* dims) {
  // Must come before type_ changes: Release reads the old type to know whether the old data holds
  // owned texts. The old buffer is freed here, so data must not point into it.
  Release();
  type_ = type;
  const SdlValueShape shape = SdlShapeOf(type);
  // On failure the value keeps the refused type but holds no data; Copy then discards it.
  if (shape == SdlValueShape::kUnsupported || rank > kMaxRank) return false;
  if (data == nullptr || shape == SdlValueShape::kNoData) return true;
  size_t bytes = 0;
  uint32_t count = 1;
  switch (shape) {
    case SdlValueShape::kScalar:
      bytes = SdlElementSize(type);
      // Whatever rank the caller gave is dropped, so dims, which may be null for a scalar, is not
      // read below.
      rank = 0;
      break;
    case SdlValueShape::kText:
      // The length comes from the terminating NUL, so rank_ stays 0 and the shared allocation
      // below is skipped.
      data_ = DupText(static_cast<const char*>(data));
      return data_ != nullptr;
    case SdlValueShape::kByteBuffer:
    case SdlValueShape::kList:
    case SdlValueShape::kArray: {
      // Without dimensions the length is unknown, so the value keeps its type, holds no data and
      // still counts as a success.
      if (rank == 0 || dims == nullptr) return true;
      // Byte buffers and lists are flat, so only the first dimension counts.
      if (shape != SdlValueShape::kArray) rank = 1;
      uint64_t product = 1;
      for (uint32_t i = 0; i < rank; ++i) product *= dims[i];
      // A product of 0 succeeds without data; too many elements fail. The division keeps the byte
      // size within 32 bits: with 8-byte elements 536870911 pass and 536870912 are refused.
      if (product == 0 || product > UINT32_MAX / SdlElementSize(type)) return product == 0;
      count = static_cast<uint32_t>(product);
      bytes = count * SdlElementSize(type);
      break;
    }
    default:
      return true;
  }
  data_ = std::malloc(bytes);
  if (data_ == nullptr) return false;
  // Copying the pointers alone would leave two owners of each text. A null element stays null.
  if (IsStringElement(type)) {
    const char* const* texts = static_cast<const char* const*>(data);
    char** copies = static_cast<char**>(data_);
    for (uint32_t i = 0; i < count; ++i) copies[i] = DupText(texts[i]);
  } else {
    std::memcpy(data_, data, bytes);
  }
  // Set only once the data is in place, so a failed allocation leaves rank 0.
  rank_ = rank;
  for (uint32_t i = 0; i < rank; ++i) dims_[i] = dims[i];
  return true;
}

std::unique_ptr<SdlTypedValue> SdlTypedValue::Copy(KvType type, const void* data, uint32_t rank,
                                                   const uint32_t* dims) {
  auto value = std::make_unique<SdlTypedValue>();
  // Null means that Assign refused or ran out of memory. Missing data is no failure and gives a
  // value that has only its type.
  if (!value->Assign(type, data, rank, dims)) return nullptr;
  return value;
}

namespace {
// Assign copies SdlElementSize(type) bytes from the address of value, so T must have exactly the
// layout of that type, as int32_t has for the 4 bytes of KV_BOOLEAN.
template <typename T>
std::unique_ptr<SdlTypedValue> ScalarValue(KvType type, T value) {
  return SdlTypedValue::Copy(type, &value, 0, nullptr);
}
}  // namespace

std::unique_ptr<SdlTypedValue> SdlTypedValue::Boolean(int32_t value) { return ScalarValue(KV_BOOLEAN, value); }
std::unique_ptr<SdlTypedValue> SdlTypedValue::Char(char value) { return ScalarValue(KV_CHAR, value); }
std::unique_ptr<SdlTypedValue> SdlTypedValue::Byte(uint8_t value) { return ScalarValue(KV_BYTE, value); }
std::unique_ptr<SdlTypedValue> SdlTypedValue::Short(int16_t value) { return ScalarValue(KV_SHORT, value); }
std::unique_ptr<SdlTypedValue> SdlTypedValue::Integer(int32_t value) { return ScalarValue(KV_INTEGER, value); }
std::unique_ptr<SdlTypedValue> SdlTypedValue::Long(int64_t value) { return ScalarValue(KV_LONG, value); }
std::unique_ptr<SdlTypedValue> SdlTypedValue::Float(float value) { return ScalarValue(KV_FLOAT, value); }
std::unique_ptr<SdlTypedValue> SdlTypedValue::Double(double value) { return ScalarValue(KV_DOUBLE, value); }
std::unique_ptr<SdlTypedValue> SdlTypedValue::Interval(const KvInterval& value) {
  return ScalarValue(KV_INTERVAL, value);
}
std::unique_ptr<SdlTypedValue> SdlTypedValue::Numeric(const KvNumeric& value) {
  return ScalarValue(KV_NUMERIC, value);
}

std::unique_ptr<SdlTypedValue> SdlTypedValue::Text(const char* text, int32_t kind) {
  return Copy(kind == 15 ? KV_TEXT : KV_STRING, text, 0, nullptr);
}

std::unique_ptr<SdlTypedValue> SdlTypedValue::Timestamp(const KvTimestamp& value, int32_t kind) {
  if (kind == 9) return ScalarValue(KV_TIMESTAMP, value);
  if (kind == 11) return ScalarValue(KV_DATE, value);
  auto unset = std::make_unique<SdlTypedValue>();
  // Replaces the KV_NULL set by default; the caller gets an object without data, not a null
  // pointer.
  unset->type_ = 0;
  return unset;
}

std::unique_ptr<SdlTypedValue> SdlTypedValue::Bytes(uint32_t count, const void* bytes, int32_t kind) {
  const KvType type = kind == 16 ? KV_AUDIO : kind == 17 ? KV_IMAGE : kind == 18 ? KV_VIDEO : KV_BYTES;
  // The address of the parameter is enough, because Assign copies the dimension. A count of 0
  // gives rank 0 and no data.
  return Copy(type, bytes, 1, &count);
}

std::unique_ptr<SdlTypedValue> SdlTypedValue::List(KvType type, uint32_t count, const void* elements) {
  return Copy(type, elements, 1, &count);
}

std::unique_ptr<SdlTypedValue> SdlTypedValue::Array(KvType type, uint32_t rank, const void* elements,
                                                    const uint32_t* dims) {
  return Copy(type, elements, rank, dims);
}

bool SdlTypedValue::Equals(const SdlTypedValue* other, bool ordered) const {
  // Types are not converted: a KV_DATE and a KV_TIMESTAMP of the same moment differ.
  if (other == nullptr || other->type_ != type_ || other->rank_ != rank_) return false;
  const SdlValueShape shape = SdlShapeOf(type_);
  switch (shape) {
    case SdlValueShape::kNoData:
    case SdlValueShape::kUnsupported:
      return true;
    case SdlValueShape::kText:
      return TextEquals(TextValue(), other->TextValue());
    case SdlValueShape::kScalar:
      // Two scalars without data are equal; one with data and one without are not.
      if (data_ == nullptr || other->data_ == nullptr) return data_ == other->data_;
      return ElementEquals(type_, data_, other->data_);
    default:
      break;
  }
  // Shape counts as well as content: six equal elements as 2 by 3 and as 3 by 2 differ. Equal
  // dimensions also let one count serve both buffers below.
  for (uint32_t i = 0; i < rank_; ++i) {
    if (dims_[i] != other->dims_[i]) return false;
  }
  if (data_ == nullptr || other->data_ == nullptr) return data_ == other->data_;
  const KvType scalar = shape == SdlValueShape::kByteBuffer ? KV_BYTE : ScalarOf(type_);
  const size_t size = SdlElementSize(scalar);
  const uint32_t count = ElementCount();
  const char* mine = static_cast<const char*>(data_);
  const char* theirs = static_cast<const char*>(other->data_);
  // Other types are compared in order even when ordered is false.
  if (type_ == KV_INTEGER_LIST && !ordered) {
    // Every element of each list occurs somewhere in the other.
    auto all_found = [&](const char* from, const char* in) {
      for (uint32_t i = 0; i < count; ++i) {
        bool found = false;
        for (uint32_t j = 0; j < count && !found; ++j) found = std::memcmp(from + i * size, in + j * size, size) == 0;
        if (!found) return false;
      }
      return true;
    };
    // One direction is not enough: each element of 1, 1, 2 occurs in 1, 2, 3, but the 3 is found
    // only missing on the way back.
    return all_found(mine, theirs) && all_found(theirs, mine);
  }
  for (uint32_t i = 0; i < count; ++i) {
    if (!ElementEquals(scalar, mine + i * size, theirs + i * size)) return false;
  }
  return true;
}
