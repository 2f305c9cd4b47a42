// Loading SQL value cells from attribute values through the client interface. Every read
// is checked: a failed read leaves the cell NULL and returns the read's status.
#include <cstdlib>
#include <cstring>

#include "korvane.h"
#include "kvsqlvalue/sqlvalue.h"

namespace {

// Fills a SqlValue cell from an attribute, widening narrow types so that a cell has few working
// types. loadFromAttribute clears the cell, reads short values into a local buffer and decodes
// them by interface type; longer texts and byte strings come as a block that the cell takes over.
// String lists are read there too, while other lists go to loadListFromAttribute, which reads them
// into a block sized for the widened elements. The declared type keeps the interface's type, and
// the working type says how the value is held. The caller sets the cell's encoding beforehand and
// passes the value's length.
constexpr uint32_t kInlineRead = 24;  // values up to this size are read in one local step

// How a list attribute is held in a cell: short, integer and float elements are widened
// to 64-bit integers and doubles; timestamps and intervals stay split records.
struct ListShape {
  int32_t apiType;
  int32_t working;
  uint32_t elementSize;  // in the cell
  uint32_t callerSize;   // as the client interface delivers it
};

// Where the two sizes differ, Widen must have a branch for the type; where they agree, it leaves
// the block alone. Dates share the timestamps' working type, so only declaredType tells the two
// apart.
constexpr ListShape kListShapes[] = {
    {KV_BOOLEAN_LIST, sqltype::kBooleanList, 4, 4},
    {KV_DOUBLE_LIST, sqltype::kDoubleList, 8, 8},
    {KV_FLOAT_LIST, sqltype::kDoubleList, 8, 4},
    {KV_DATE_LIST, sqltype::kTimestampList, sizeof(KvTimestamp), sizeof(KvTimestamp)},
    {KV_TIMESTAMP_LIST, sqltype::kTimestampList, sizeof(KvTimestamp), sizeof(KvTimestamp)},
    {KV_INTERVAL_LIST, sqltype::kIntervalList, sizeof(KvInterval), sizeof(KvInterval)},
    {KV_SHORT_LIST, sqltype::kLongList, 8, 2},
    {KV_INTEGER_LIST, sqltype::kLongList, 8, 4},
    {KV_LONG_LIST, sqltype::kLongList, 8, 8},
    {KV_NUMERIC_LIST, sqltype::kNumericList, sizeof(KvNumeric), sizeof(KvNumeric)},
};

// The shape of a list type; null for any other type.
const ListShape* ListShapeOf(int32_t apiType) {
  for (const ListShape& shape : kListShapes) {
    if (shape.apiType == apiType) return &shape;
  }
  return nullptr;
}

// Widens the first `count` elements of `callerSize` bytes in place, from the last
// backwards so that no element is overwritten before it is read.
void Widen(uint8_t* block, uint32_t count, int32_t apiType) {
  // With three shorts, element 2 moves from byte 4 to byte 16 while element 1 is still intact at
  // byte 2. Going upwards, element 0 would fill bytes 0 to 7 and destroy the other two.
  for (uint32_t i = count; i-- > 0;) {
    switch (apiType) {
      case KV_FLOAT_LIST: {
        float f;
        std::memcpy(&f, block + 4 * size_t{i}, 4);
        const double d = f;
        std::memcpy(block + 8 * size_t{i}, &d, 8);
        break;
      }
      case KV_SHORT_LIST: {
        int16_t s;
        std::memcpy(&s, block + 2 * size_t{i}, 2);
        const int64_t v = s;
        std::memcpy(block + 8 * size_t{i}, &v, 8);
        break;
      }
      case KV_INTEGER_LIST: {
        int32_t s;
        std::memcpy(&s, block + 4 * size_t{i}, 4);
        const int64_t v = s;
        std::memcpy(block + 8 * size_t{i}, &v, 8);
        break;
      }
      // Elements that already have their cell size stay as read, so the first one ends the loop.
      default:
        return;
    }
  }
}

template <typename T>
T ReadAs(const uint8_t* bytes) {
  T v;
  std::memcpy(&v, bytes, sizeof v);
  return v;
}

// Reads the whole value into a new malloc block of `size` bytes.
KvStatus ReadInto(KvContext* ctx, KvOid object, KvOid attribute, uint32_t size, void** block) {
  *block = std::malloc(size != 0 ? size : 1);
  if (*block == nullptr) return STS_KORVANE_MEMORYFAULT;
  // `room` limits the read: a value that has outgrown `size` makes it fail, and the block is then
  // freed. On success the block passes to the caller.
  KvSize room = size;
  const KvStatus st = KvCtx_GetValue(ctx, object, attribute, nullptr, *block, nullptr, &room, nullptr);
  if (!KV_STS_SUCCESS(st)) {
    std::free(*block);
    *block = nullptr;
  }
  return st;
}

}  // namespace

KvStatus SqlValue::loadFromAttribute(KvContext* ctx, KvOid objectId, KvOid attributeId, int32_t apiType,
                                     uint32_t length) {
  // The encoding comes from the caller and decides the width of the text terminator below, so it
  // is carried across setNull.
  const int32_t textEncoding = encoding;
  setNull();
  encoding = textEncoding;
  object = objectId;
  attribute = attributeId;
  if (apiType == KV_OID) {  // the object itself
    workingType = declaredType = sqltype::kOid;
    payload.oid = objectId;
    return STS_KORVANE_SUCCESS;
  }
  // Zeroed because nothing is read for a length of 0; a number then decodes as 0.
  uint8_t local[kInlineRead + 1] = {};
  // A failure here returns before declaredType is set, so the cell stays as setNull left it. Lists
  // are read again below, even short ones.
  if (length >= 1 && length <= kInlineRead) {
    KvSize room = sizeof local;
    const KvStatus st = KvCtx_GetValue(ctx, objectId, attributeId, nullptr, local, nullptr, &room, nullptr);
    if (!KV_STS_SUCCESS(st)) return st;
  }
  declaredType = apiType;
  const bool isText = apiType == KV_TEXT || apiType == KV_STRING;
  // A text of length 0 is NULL, but one made of nothing but its terminator goes on and becomes a
  // string of 0 bytes.
  if (apiType == KV_NULL || (isText && length == 0)) {
    workingType = sqltype::kNull;
    return STS_KORVANE_SUCCESS;
  }
  switch (apiType) {
    case KV_AUDIO:
    case KV_IMAGE:
    case KV_VIDEO:
    case KV_BYTES:
    case KV_TEXT:
    case KV_STRING: {
      uint32_t bytes = length;
      if (isText) {
        // A value of 8 bytes in encoding 9 holds 6 bytes of text; in the others, 4 bytes hold 3.
        // The comparison below keeps the unsigned subtraction from wrapping.
        const uint32_t terminator = encoding == 9 ? 2 : 1;
        bytes = length > terminator ? length - terminator : 0;
      }
      workingType = isText ? sqltype::kString : sqltype::kBytes;
      if (length <= kInlineRead) {
        std::memcpy(inlineBuffer, local, bytes);
        data = inlineBuffer;
      } else {
        void* value = nullptr;
        const KvStatus st = KvCtx_MGetValue(ctx, objectId, attributeId, nullptr, &value, nullptr, nullptr);
        if (!KV_STS_SUCCESS(st) || value == nullptr) {
          std::free(value);
          workingType = sqltype::kNull;
          return KV_STS_SUCCESS(st) ? STS_KORVANE_MEMORYFAULT : st;
        }
        // The cell takes the block over. `owned` marks it for freeing, which must not happen to
        // data that points to inlineBuffer.
        data = value;
        owned = true;
      }
      byteLength = bytes;
      return STS_KORVANE_SUCCESS;
    }
    case KV_CHAR:
      workingType = sqltype::kString;
      inlineBuffer[0] = local[0];
      data = inlineBuffer;
      byteLength = 1;
      return STS_KORVANE_SUCCESS;
    case KV_BOOLEAN:
      workingType = sqltype::kLong;
      // Read as unsigned, so the value stays within the range that LongTo accepts for KV_BOOLEAN.
      payload.i64 = ReadAs<uint32_t>(local);
      return STS_KORVANE_SUCCESS;
    case KV_DOUBLE:
      workingType = sqltype::kDouble;
      payload.f64 = ReadAs<double>(local);
      return STS_KORVANE_SUCCESS;
    case KV_FLOAT:
      workingType = sqltype::kDouble;
      payload.f64 = ReadAs<float>(local);
      return STS_KORVANE_SUCCESS;
    case KV_DATE:
    case KV_TIMESTAMP: {
      workingType = sqltype::kTimestamp;
      const KvTimestamp fields = ReadAs<KvTimestamp>(local);
      // The interface's record is packed into the single time value that the cell holds;
      // toApiValue splits it again.
      kvs_time_build(&fields, &payload.timestamp);
      return STS_KORVANE_SUCCESS;
    }
    case KV_INTERVAL: {
      workingType = sqltype::kInterval;
      const KvInterval fields = ReadAs<KvInterval>(local);
      kvs_interval_build(&fields, &payload.interval);
      return STS_KORVANE_SUCCESS;
    }
    case KV_BYTE:
      workingType = sqltype::kLong;
      // Taken as unsigned: the byte FE loads as 254.
      payload.i64 = local[0];
      return STS_KORVANE_SUCCESS;
    case KV_SHORT:
      workingType = sqltype::kLong;
      payload.i64 = ReadAs<int16_t>(local);
      return STS_KORVANE_SUCCESS;
    case KV_INTEGER:
      workingType = sqltype::kLong;
      payload.i64 = ReadAs<int32_t>(local);
      return STS_KORVANE_SUCCESS;
    case KV_LONG:
      workingType = sqltype::kLong;
      payload.i64 = ReadAs<int64_t>(local);
      return STS_KORVANE_SUCCESS;
    case KV_NUMERIC:
      workingType = sqltype::kNumeric;
      payload.numeric = ReadAs<KvNumeric>(local);
      return STS_KORVANE_SUCCESS;
    case KV_STRING_LIST: {
      KvSize elements = 0;
      // The length in bytes does not tell how many strings the block has, so the dimension is
      // asked for separately.
      KvStatus st = KvCtx_GetDimension(ctx, objectId, attributeId, 0, &elements);
      void* block = nullptr;
      if (KV_STS_SUCCESS(st)) st = ReadInto(ctx, objectId, attributeId, length, &block);
      if (!KV_STS_SUCCESS(st)) {
        workingType = sqltype::kNull;
        return st;
      }
      workingType = sqltype::kStringList;
      strings = static_cast<char**>(block);
      count = elements;
      cursor = 0;
      return STS_KORVANE_SUCCESS;
    }
    default:
      // A type that is not in the shape table either becomes kNoType without a failure, and
      // toApiValue gives no value for it.
      if (ListShapeOf(apiType) != nullptr)
        return loadListFromAttribute(ctx, objectId, attributeId, apiType, length);
      workingType = sqltype::kNoType;
      return STS_KORVANE_SUCCESS;
  }
}

KvStatus SqlValue::loadListFromAttribute(KvContext* ctx, KvOid objectId, KvOid attributeId, int32_t apiType,
                                         uint32_t length) {
  const ListShape* found = ListShapeOf(apiType);
  if (found == nullptr) return STS_KORVANE_INVALTYPE;
  const ListShape& shape = *found;
  // `length` counts the interface's bytes: 6 bytes of shorts are 3 elements, and their block is
  // sized 3 * 8 = 24.
  const uint32_t elements = length / shape.callerSize;
  void* block = nullptr;
  const KvStatus st = ReadInto(ctx, objectId, attributeId, elements * shape.elementSize, &block);
  if (!KV_STS_SUCCESS(st)) {
    setNull();
    return st;
  }
  Widen(static_cast<uint8_t*>(block), elements, apiType);
  if (owned) std::free(data);
  data = block;
  owned = true;
  declaredType = apiType;
  workingType = shape.working;
  count = elements;
  cursor = 0;
  byteLength = elements * shape.elementSize;
  // Tells SplitList that the records already have the interface's form and can be returned as they
  // are.
  splitRecords = shape.working == sqltype::kTimestampList || shape.working == sqltype::kIntervalList;
  return STS_KORVANE_SUCCESS;
}
