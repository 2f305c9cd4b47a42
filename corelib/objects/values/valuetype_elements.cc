// Element kinds: the wire form, printed form, key bytes and caller's form of one element
// of each element type, shared by its scalar, list and array descriptors.
#include <cinttypes>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

#include "kvbase/kvtime.h"
#include "kvbase/localstatus.h"
#include "kvbase/numeric.h"
#include "kvobjects/errstate.h"
#include "valuetype_internal.h"

namespace kv {

void ElementKind::ToCaller(const void* elem, void* out, const KvValueTypeInfo*) const {
  std::memcpy(out, elem, static_cast<size_t>(value_size));
}

void ElementKind::FromCaller(const void* in, void* elem) const {
  std::memcpy(elem, in, static_cast<size_t>(value_size));
}

KvStatus ElementKind::CheckCaller(const void*) const { return STS_KORVANE_SUCCESS; }

KvStatus ElementKind::CheckCallerElements(const void*, uint32_t) const { return STS_KORVANE_SUCCESS; }

bool ElementKind::SameKey(const void* a, const void* b) const {
  uint8_t ka[8];
  uint8_t kb[8];
  KeyBytes(a, ka);
  KeyBytes(b, kb);
  return std::memcmp(ka, kb, static_cast<size_t>(key_size)) == 0;
}

void ElementKind::ElementsToCaller(const void* elems, void* out, uint32_t n,
                                   const KvValueTypeInfo* info) const {
  if (plain) {
    if (n != 0) std::memcpy(out, elems, static_cast<size_t>(n) * static_cast<size_t>(value_size));
    return;
  }
  const auto* src = static_cast<const uint8_t*>(elems);
  auto* dst = static_cast<uint8_t*>(out);
  for (uint32_t i = 0; i < n; ++i) {
    ToCaller(src + static_cast<size_t>(i) * value_size, dst + static_cast<size_t>(i) * caller_size, info);
  }
}

void ElementKind::ElementsFromCaller(const void* in, void* elems, uint32_t n) const {
  if (plain) {
    if (n != 0) std::memcpy(elems, in, static_cast<size_t>(n) * static_cast<size_t>(value_size));
    return;
  }
  const auto* src = static_cast<const uint8_t*>(in);
  auto* dst = static_cast<uint8_t*>(elems);
  for (uint32_t i = 0; i < n; ++i) {
    FromCaller(src + static_cast<size_t>(i) * caller_size, dst + static_cast<size_t>(i) * value_size);
  }
}

namespace {

template <typename T>
T Load(const void* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

template <typename T>
void Store(void* p, T v) {
  std::memcpy(p, &v, sizeof v);
}

// Fixed-size numbers whose wire form is the in-memory form, byte-reversed as needed.
template <typename T>
class NumberKind : public ElementKind {
 public:
  constexpr NumberKind(const char* wrong_header, const char* format)
      : ElementKind(sizeof(T), sizeof(T), sizeof(T), sizeof(T), wrong_header, true), format_(format) {}
  KvStatus PutElements(KvValueBuffer* buffer, const void* elems, uint32_t n) const override {
    return buffer->Put(elems, n * static_cast<uint32_t>(sizeof(T)), sizeof(T));
  }
  KvStatus GetElements(KvValueBuffer* buffer, void* elems, uint32_t n) const override {
    return buffer->Get(elems, n * static_cast<uint32_t>(sizeof(T)), sizeof(T));
  }
  void Print(FILE* stream, const void* elem) const override {
    if constexpr (std::is_floating_point_v<T>) {
      fprintf(stream, format_, static_cast<double>(Load<T>(elem)));
    } else if constexpr (sizeof(T) == 8) {
      fprintf(stream, format_, static_cast<int64_t>(Load<T>(elem)));
    } else {
      fprintf(stream, format_, static_cast<int>(Load<T>(elem)));
    }
  }
  void KeyBytes(const void* elem, uint8_t* out) const override {
    T v = Load<T>(elem);
    if constexpr (std::is_floating_point_v<T>) {
      // One key per value: every NaN is the same key, and -0 is the key of 0.
      if (std::isnan(v)) v = std::numeric_limits<T>::quiet_NaN();
      if (v == 0) v = 0;
    }
    Store(out, v);
  }

 private:
  const char* format_;
};

// KV_CHAR and KV_BYTE: one byte, printed as a character or in octal.
class ByteKind : public ElementKind {
 public:
  constexpr explicit ByteKind(const char* format)
      : ElementKind(1, 1, 1, 1, "Wrong char value", true), format_(format) {}
  KvStatus PutElements(KvValueBuffer* buffer, const void* elems, uint32_t n) const override {
    return buffer->Put(elems, n, 1);
  }
  KvStatus GetElements(KvValueBuffer* buffer, void* elems, uint32_t n) const override {
    return buffer->Get(elems, n, 1);
  }
  void Print(FILE* stream, const void* elem) const override {
    fprintf(stream, format_, static_cast<unsigned>(*static_cast<const uint8_t*>(elem)));
  }
  void KeyBytes(const void* elem, uint8_t* out) const override {
    out[0] = *static_cast<const uint8_t*>(elem);
  }

 private:
  const char* format_;
};

// Booleans are held as 32-bit 0 or 1 and travel as one byte. Any non-zero caller's
// value is stored as 1, so that the stored value, its wire form and its key agree.
class BooleanKind : public ElementKind {
 public:
  constexpr BooleanKind() : ElementKind(4, 1, 4, 1, "Wrong KvBoolean value", false) {}
  KvStatus PutElements(KvValueBuffer* buffer, const void* elems, uint32_t n) const override {
    const auto* p = static_cast<const uint8_t*>(elems);
    for (uint32_t i = 0; i < n; ++i) {
      KvStatus st = buffer->PutBoolean(Load<int32_t>(p + 4 * i) != 0 ? 1 : 0);
      if (st != STS_KORVANE_SUCCESS) return st;
    }
    return STS_KORVANE_SUCCESS;
  }
  KvStatus GetElements(KvValueBuffer* buffer, void* elems, uint32_t n) const override {
    auto* p = static_cast<uint8_t*>(elems);
    for (uint32_t i = 0; i < n; ++i) {
      uint8_t b = 0;
      KvStatus st = buffer->GetBoolean(&b);
      if (st != STS_KORVANE_SUCCESS) return st;
      Store<int32_t>(p + 4 * i, b != 0 ? 1 : 0);
    }
    return STS_KORVANE_SUCCESS;
  }
  void Print(FILE* stream, const void* elem) const override {
    fprintf(stream, "%s", Load<int32_t>(elem) == 1 ? "TRUE" : "FALSE");
  }
  void KeyBytes(const void* elem, uint8_t* out) const override { out[0] = Load<int32_t>(elem) != 0 ? 1 : 0; }
  void FromCaller(const void* in, void* elem) const override {
    Store<int32_t>(elem, Load<int32_t>(in) != 0 ? 1 : 0);
  }
};

// A kind whose caller's values can be invalid (numerics, times and intervals): every
// element of a list or array is checked as a scalar is, so that no element is stored
// changed.
class CheckedKind : public ElementKind {
 public:
  using ElementKind::ElementKind;
  KvStatus CheckCallerElements(const void* in, uint32_t n) const override {
    const auto* p = static_cast<const uint8_t*>(in);
    for (uint32_t i = 0; i < n; ++i) {
      KvStatus st = CheckCaller(p + static_cast<size_t>(i) * static_cast<size_t>(caller_size));
      if (st != STS_KORVANE_SUCCESS) return st;
    }
    return STS_KORVANE_SUCCESS;
  }
};

// Numerics: held as the 64-bit scaled integer, handed to the caller as a KvNumeric with
// the attribute's precision and scale.
class NumericKind : public CheckedKind {
 public:
  constexpr NumericKind() : CheckedKind(8, 8, sizeof(KvNumeric), 8, "Wrong KvNumericValue", false) {}
  KvStatus PutElements(KvValueBuffer* buffer, const void* elems, uint32_t n) const override {
    return buffer->Put(elems, n * 8, 8);
  }
  KvStatus GetElements(KvValueBuffer* buffer, void* elems, uint32_t n) const override {
    return buffer->Get(elems, n * 8, 8);
  }
  void Print(FILE*, const void*) const override {}
  void KeyBytes(const void* elem, uint8_t* out) const override { std::memcpy(out, elem, 8); }
  void ToCaller(const void* elem, void* out, const KvValueTypeInfo* info) const override {
    KvNumeric num{};
    internal_to_numeric(&num, Load<int64_t>(elem), info ? info->precision : 0, info ? info->scale : 0);
    std::memcpy(out, &num, sizeof num);
  }
  void FromCaller(const void* in, void* elem) const override {
    KvNumeric num;
    std::memcpy(&num, in, sizeof num);
    int64_t v = 0;
    numeric_to_internal(&v, &num);
    Store(elem, v);
  }
  // A numeric whose scaled value leaves 64 bits has no stored form (nor key): it is
  // refused rather than kept, or looked up, as 0.
  KvStatus CheckCaller(const void* in) const override {
    KvNumeric num;
    std::memcpy(&num, in, sizeof num);
    int64_t v = 0;
    return KvNumericStatus(numeric_to_internal(&v, &num));
  }
};

kvs_timestamp BuildTime(const void* elem) {
  KvTimestamp ts;
  std::memcpy(&ts, elem, sizeof ts);
  kvs_timestamp built{0, 0};
  kvs_time_build(&ts, &built);
  return built;
}

void SplitTime(kvs_timestamp t, void* elem) {
  KvTimestamp ts{};
  kvs_time_split(t, &ts);
  std::memcpy(elem, &ts, sizeof ts);
}

void PrintDate(FILE* stream, const KvTimestamp& ts) {
  fprintf(stream, "%d-%d-%d", ts.year, ts.month, ts.day);
}

// Dates and timestamps: held as a split KvTimestamp, sent as the first (date) or both
// words of the stored time. A date keeps only its day, in a list as in a scalar: its word
// has no room for seconds, and a time of day kept in part would read back changed.
class TimeKind : public CheckedKind {
 public:
  constexpr TimeKind(int32_t words, const char* wrong_header)
      : CheckedKind(sizeof(KvTimestamp), 4 * words, sizeof(KvTimestamp), 4 * words, wrong_header, words == 2),
        words_(words) {}
  void FromCaller(const void* in, void* elem) const override {
    KvTimestamp ts;
    std::memcpy(&ts, in, sizeof ts);
    if (words_ == 1) {
      ts.hour = ts.minute = ts.second = 0;
      ts.microsecond = 0;
    }
    std::memcpy(elem, &ts, sizeof ts);
  }
  KvStatus PutElements(KvValueBuffer* buffer, const void* elems, uint32_t n) const override {
    const auto* p = static_cast<const uint8_t*>(elems);
    for (uint32_t i = 0; i < n; ++i) {
      kvs_timestamp t = BuildTime(p + sizeof(KvTimestamp) * i);
      KvStatus st = buffer->PutUInt32(t.minutes);
      if (st == STS_KORVANE_SUCCESS && words_ == 2) st = buffer->PutUInt32(t.microseconds);
      if (st != STS_KORVANE_SUCCESS) return st;
    }
    return STS_KORVANE_SUCCESS;
  }
  KvStatus GetElements(KvValueBuffer* buffer, void* elems, uint32_t n) const override {
    auto* p = static_cast<uint8_t*>(elems);
    for (uint32_t i = 0; i < n; ++i) {
      kvs_timestamp t{0, 0};
      KvStatus st = buffer->GetUInt32(&t.minutes);
      if (st == STS_KORVANE_SUCCESS && words_ == 2) st = buffer->GetUInt32(&t.microseconds);
      if (st != STS_KORVANE_SUCCESS) return st;
      SplitTime(t, p + sizeof(KvTimestamp) * i);
    }
    return STS_KORVANE_SUCCESS;
  }
  void Print(FILE* stream, const void* elem) const override {
    KvTimestamp ts;
    std::memcpy(&ts, elem, sizeof ts);
    PrintDate(stream, ts);
    if (words_ == 2) {
      fprintf(stream, " %02d:%02d:%02d.%06d", ts.hour, ts.minute, ts.second,
              static_cast<int>(ts.microsecond));
    }
  }
  void KeyBytes(const void* elem, uint8_t* out) const override {
    kvs_timestamp t = BuildTime(elem);
    Store(out, t.minutes);
    if (words_ == 2) Store(out + 4, t.microseconds);
  }
  KvStatus CheckCaller(const void* in) const override {
    KvTimestamp ts;
    std::memcpy(&ts, in, sizeof ts);
    return kvs_time_fields_valid(&ts) ? STS_KORVANE_SUCCESS : STS_KORVANE_INVALTIMESTAMP;
  }

 private:
  int32_t words_;
};

kvs_interval BuildInterval(const void* elem) {
  KvInterval iv;
  std::memcpy(&iv, elem, sizeof iv);
  kvs_interval built{0, 0};
  kvs_interval_build(&iv, &built);
  return built;
}

// Intervals: held as a split KvInterval, sent as the two signed words of the stored
// interval.
class IntervalKind : public CheckedKind {
 public:
  constexpr IntervalKind()
      : CheckedKind(sizeof(KvInterval), 8, sizeof(KvInterval), 8, "Wrong KvInterval value", true) {}
  KvStatus PutElements(KvValueBuffer* buffer, const void* elems, uint32_t n) const override {
    const auto* p = static_cast<const uint8_t*>(elems);
    for (uint32_t i = 0; i < n; ++i) {
      kvs_interval iv = BuildInterval(p + sizeof(KvInterval) * i);
      KvStatus st = buffer->PutInteger(iv.minutes);
      if (st == STS_KORVANE_SUCCESS) st = buffer->PutInteger(iv.microseconds);
      if (st != STS_KORVANE_SUCCESS) return st;
    }
    return STS_KORVANE_SUCCESS;
  }
  KvStatus GetElements(KvValueBuffer* buffer, void* elems, uint32_t n) const override {
    auto* p = static_cast<uint8_t*>(elems);
    for (uint32_t i = 0; i < n; ++i) {
      kvs_interval iv{0, 0};
      KvStatus st = buffer->GetInteger(&iv.minutes);
      if (st == STS_KORVANE_SUCCESS) st = buffer->GetInteger(&iv.microseconds);
      if (st != STS_KORVANE_SUCCESS) return st;
      KvInterval split{};
      kvs_interval_split(iv, &split);
      std::memcpy(p + sizeof(KvInterval) * i, &split, sizeof split);
    }
    return STS_KORVANE_SUCCESS;
  }
  void Print(FILE* stream, const void* elem) const override {
    KvInterval iv;
    std::memcpy(&iv, elem, sizeof iv);
    fprintf(stream, "%d %02d:%02d:%02d.%06d", static_cast<int>(iv.days), iv.hours, iv.minutes, iv.seconds,
            static_cast<int>(iv.microseconds));
  }
  // The key words are compared unsigned, so the sign bit of each is inverted: negative
  // intervals then sort before zero and positive ones.
  void KeyBytes(const void* elem, uint8_t* out) const override {
    kvs_interval iv = BuildInterval(elem);
    Store(out, static_cast<uint32_t>(iv.minutes) ^ 0x80000000u);
    Store(out + 4, static_cast<uint32_t>(iv.microseconds) ^ 0x80000000u);
  }
  KvStatus CheckCaller(const void* in) const override {
    KvInterval iv;
    std::memcpy(&iv, in, sizeof iv);
    return kvs_interval_fields_valid(&iv) ? STS_KORVANE_SUCCESS : STS_KORVANE_INVALTIMEINTERVAL;
  }
};

const ByteKind kCharKind("%c");
const ByteKind kByteKind("%o");
const BooleanKind kBooleanKind;
const NumberKind<int16_t> kShortKind("Wrong KvS16 value", "%d");
const NumberKind<int32_t> kIntegerKind("Wrong KvS32 value", "%d");
const NumberKind<int64_t> kLongKind("Wrong KvS64 value", "%" PRId64);
const NumberKind<float> kFloatKind("Wrong KvFloat value", "%f");
const NumberKind<double> kDoubleKind("Wrong KvDouble value", "%f");
const NumericKind kNumericKind;
const TimeKind kDateKind(1, "Wrong KvDateType value");
const TimeKind kTimestampKind(2, "Wrong KvTimestamp value");
const IntervalKind kIntervalKind;

}  // namespace

const ElementKind* KindOf(KvType code) {
  switch (code) {
    case kKvChar:
      return &kCharKind;
    case kKvByte:
    case kKvBytes:
    case kKvByteArray:
    case kKvAudio:
    case kKvImage:
    case kKvVideo:
      return &kByteKind;
    case kKvBoolean:
    case kKvBooleanList:
      return &kBooleanKind;
    case kKvShort:
    case kKvShortList:
    case kKvShortArray:
      return &kShortKind;
    case kKvInteger:
    case kKvIntegerList:
    case kKvIntegerArray:
      return &kIntegerKind;
    case kKvLong:
    case kKvLongList:
      return &kLongKind;
    case kKvFloat:
    case kKvFloatList:
    case kKvFloatArray:
      return &kFloatKind;
    case kKvDouble:
    case kKvDoubleList:
    case kKvDoubleArray:
      return &kDoubleKind;
    case kKvNumeric:
    case kKvNumericList:
      return &kNumericKind;
    case kKvDate:
    case kKvDateList:
      return &kDateKind;
    case kKvTimestamp:
    case kKvTimestampList:
      return &kTimestampKind;
    case kKvInterval:
    case kKvIntervalList:
      return &kIntervalKind;
    default:
      return nullptr;
  }
}

}  // namespace kv

KvStatus KvScalarKeyBytes(KvType code, const void* value, void* out, int32_t room, int32_t* length) {
  *length = 0;
  const kv::ElementKind* kind = kv::KindOf(code);
  // Scalars and lists have keys; arrays, byte lists and media do not.
  bool keyed = code >= kKvChar && code <= kKvNumericList && code % 4 != 0 && code != kKvBytes;
  if (kind == nullptr || !keyed || value == nullptr || out == nullptr || room <= 0) return STS_KORVANE_SUCCESS;
  // A value the type refuses to keep has no key: made anyway, it would be another
  // value's key (an invalid time the zero time's, an overflowing numeric 0's).
  const KvStatus checked = kind->CheckCaller(value);
  if (checked != STS_KORVANE_SUCCESS) return checked;
  uint8_t elem[32];
  uint8_t key[8];
  // A date's key is its day: its kind drops the time of day as a date value drops it.
  kind->FromCaller(value, elem);
  kind->KeyBytes(elem, key);
  *length = kind->key_size < room ? kind->key_size : room;
  std::memcpy(out, key, static_cast<size_t>(*length));
  return STS_KORVANE_SUCCESS;
}
