// Writing value images and their out-of-line data (a request on the client, a reply on
// the server), in the peer's byte order.
#include <cstring>

#include "kvsqlvalue/sqlvalue.h"
#include "value_internal.h"

using sqlvalue::Load;
using sqlvalue::Put32;
using sqlvalue::Put64;

namespace {

// The type the image announces: booleans and dates keep their declared type, so that
// the peer tells them from integers and timestamps.
int32_t WireType(const SqlValue& v) {
  // A date cell works as a timestamp, so sending workingType alone would lose the date; unmarshal
  // maps the announced type back to that pair.
  if (v.declaredType == sqltype::kBoolean || v.declaredType == sqltype::kDate ||
      v.declaredType == sqltype::kDateList) {
    return v.declaredType;
  }
  return v.workingType;
}

void WritePayload(const SqlValue& v, uint8_t* image, bool swap) {
  switch (v.kind()) {
    case sqltype::kOid:
      Put32(image, v.payload.oid, swap);
      break;
    case sqltype::kLong:
      Put64(image, static_cast<uint64_t>(v.payload.i64), swap);
      break;
    case sqltype::kDouble: {
      // The bits are moved as an integer, so that only their byte order changes and not the
      // number.
      uint64_t bits;
      std::memcpy(&bits, &v.payload.f64, 8);
      Put64(image, bits, swap);
      break;
    }
    case sqltype::kTimestamp:
      // The two halves are swapped separately, as ConvertPayload reads them; reversing all 8 bytes
      // at once would also exchange minutes and microseconds.
      Put32(image, v.payload.timestamp.minutes, swap);
      Put32(image + 4, v.payload.timestamp.microseconds, swap);
      break;
    case sqltype::kInterval:
      Put32(image, static_cast<uint32_t>(v.payload.interval.minutes), swap);
      Put32(image + 4, static_cast<uint32_t>(v.payload.interval.microseconds), swap);
      break;
    default:  // numerics travel as they are
      std::memcpy(image, v.payload.bytes, sizeof v.payload.bytes);
      break;
  }
}

// Once nextElement has loaded an element, workingType is no longer the list's and this is false.
bool IsStringList(const SqlValue& v) { return v.workingType == sqltype::kStringList && v.strings != nullptr; }

// Bytes of the string list's records: a 32-bit length and the text bytes each.
size_t StringRecordsSize(const SqlValue& v) {
  size_t total = 0;
  // A null text has length 0 and costs just its length word: "abc" and a null give 7 + 4 = 11
  // bytes. Terminators are not sent.
  for (uint32_t i = 0; i < v.count; ++i) total += 4 + sqlvalue::TerminatedLength(v.strings[i], v.encoding);
  return total;
}

// Timestamp and interval lists travel as 8-byte values whatever form the cell holds.
bool TravelsAsPairs(const SqlValue& v) {
  return v.workingType == sqltype::kTimestampList || v.workingType == sqltype::kIntervalList;
}

// The image's byte length word.
uint32_t WireByteLength(const SqlValue& v) {
  if (IsStringList(v)) return static_cast<uint32_t>(StringRecordsSize(v));
  if (v.data == nullptr) return v.byteLength;
  // One byte for each boolean is announced, although wireDataSize reserves four: three booleans
  // give 3 here and a block of 12. The reader takes its count from this word.
  if (v.workingType == sqltype::kBooleanList) return v.count;
  if (TravelsAsPairs(v)) return 8 * v.count;
  return v.byteLength;
}

void WriteStringRecords(const SqlValue& v, uint8_t* p, bool swap) {
  for (uint32_t i = 0; i < v.count; ++i) {
    const char* text = v.strings[i];
    const uint32_t length = sqlvalue::TerminatedLength(text, v.encoding);
    // The special length keeps a null element apart from an empty text, whose length is 0. The
    // records are not aligned. No bounds are checked here, so marshalData must have made room for
    // StringRecordsSize bytes.
    Put32(p, text != nullptr ? length : kSqlNoTextLength, swap);
    if (length != 0) std::memcpy(p + 4, text, length);
    p += 4 + length;
  }
}

void WriteElements(const SqlValue& v, uint8_t* p, size_t size, bool swap) {
  switch (v.workingType) {
    case sqltype::kOidList:
      // The number of ids comes from byteLength, since initOidList leaves count at 0.
      for (size_t i = 0; i < v.byteLength / 4; ++i) Put32(p + 4 * i, Load<uint32_t>(v.data, i), swap);
      break;
    case sqltype::kBooleanList:
      // The elements fill just the first count bytes of the block, so the rest is zeroed. The
      // reader widens each byte with its sign, so -1 travels as 255 and comes back as -1.
      std::memset(p, 0, size);
      for (uint32_t i = 0; i < v.count; ++i) p[i] = static_cast<uint8_t>(Load<int32_t>(v.data, i));
      break;
    case sqltype::kDoubleList:
    case sqltype::kLongList:
      for (size_t i = 0; i < v.byteLength / 8; ++i) Put64(p + 8 * i, Load<uint64_t>(v.data, i), swap);
      break;
    case sqltype::kTimestampList:
      for (uint32_t i = 0; i < v.count; ++i) {
        const kvs_timestamp t = sqlvalue::TimestampAt(v, i);
        Put32(p + 8 * i, t.minutes, swap);
        Put32(p + 8 * i + 4, t.microseconds, swap);
      }
      break;
    case sqltype::kIntervalList:
      for (uint32_t i = 0; i < v.count; ++i) {
        const kvs_interval iv = sqlvalue::IntervalAt(v, i);
        Put32(p + 8 * i, static_cast<uint32_t>(iv.minutes), swap);
        Put32(p + 8 * i + 4, static_cast<uint32_t>(iv.microseconds), swap);
      }
      break;
    default:  // texts, bytes and numerics as they are
      if (size != 0) std::memcpy(p, v.data, size);
      break;
  }
}

}  // namespace

uint8_t* SqlValue::marshal(const SqlWireOut& wire, uint8_t* image) const {
  // Checking begin first and comparing a signed difference also rejects an image that starts past
  // the end.
  if (image == nullptr || image < wire.begin ||
      wire.end - image < static_cast<ptrdiff_t>(kSqlValueImageSize)) {
    return nullptr;
  }
  // This leaves the offset at byte 40 zero, which the reader takes as no out-of-line data.
  // marshalData fills it in, so it must run after marshal; the other order would wipe the offset.
  std::memset(image, 0, kSqlValueImageSize);
  if (data != nullptr) {
    std::memcpy(image, payload.bytes, sizeof payload.bytes);
  } else {
    WritePayload(*this, image, wire.swap);
  }
  // The reader uses this word as count for a string list and as wireCount for other out-of-line
  // data.
  Put32(image + 48, IsStringList(*this) ? count : wireCount, wire.swap);
  Put32(image + 52, WireByteLength(*this), wire.swap);
  Put32(image + 56, static_cast<uint32_t>(WireType(*this)), wire.swap);
  Put32(image + 60, static_cast<uint32_t>(parameterPosition), wire.swap);
  return image + kSqlValueImageSize;
}

size_t SqlValue::wireDataSize() const {
  // Tested before data, which is null in a string list that has not been stepped through. The size
  // leaves out the up to 7 bytes of padding that marshalData may add.
  if (IsStringList(*this)) return StringRecordsSize(*this);
  if (data == nullptr) return 0;
  if (workingType == sqltype::kBooleanList) return size_t{4} * count;  // the block reserves a word each
  if (TravelsAsPairs(*this)) return size_t{8} * count;
  return byteLength;
}

uint8_t* SqlValue::marshalData(const SqlWireOut& wire, const uint8_t* base, uint8_t* image,
                               uint8_t* position) const {
  // With nothing to write the position comes back unchanged and the offset stays 0; a null result
  // means failure.
  if (data == nullptr && !IsStringList(*this)) return position;
  if (position == nullptr || position < wire.begin || position > wire.end) return nullptr;
  const size_t size = wireDataSize();
  // Rounds up to a multiple of 8 counted from wire.begin, not from the memory address: 13 becomes
  // 16, and 16 stays 16.
  const size_t start = (static_cast<size_t>(position - wire.begin) + 7) & ~size_t{7};
  const size_t room = static_cast<size_t>(wire.end - wire.begin);
  // start is compared first so that room - start cannot wrap around.
  if (start > room || size > room - start) return nullptr;
  uint8_t* block = wire.begin + start;
  // Clears the padding, so that old buffer contents are not sent.
  std::memset(position, 0, static_cast<size_t>(block - position));
  if (IsStringList(*this)) {
    WriteStringRecords(*this, block, wire.swap);
  } else {
    WriteElements(*this, block, size, wire.swap);
  }
  // The offset counts from base, to which the reader adds it again. base must lie before the
  // block, because an offset of 0 would be read as an inline value for anything but a string list.
  Put64(image + 40, static_cast<uint64_t>(block - base), wire.swap);
  // The end need not be aligned; the next call pads from here.
  return block + size;
}
