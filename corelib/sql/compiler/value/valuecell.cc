// The value cell: construction, setters, ownership and iteration over list elements.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kvsqlvalue/sqlvalue.h"
#include "value_internal.h"

using sqlvalue::Load;

namespace sqlvalue {

// Works in two passes: the first adds up the size, the second lays the texts end to end behind the
// pointer table. With 8-byte pointers, "ab" and a null text need 16 + 4 = 20 bytes. The pointers
// lead into the block itself, so a single free of the result releases the texts too.
char** CopyStringArray(char* const* texts, const uint32_t* lengths, uint32_t count) {
  size_t size = size_t{count} * sizeof(char*);
  for (uint32_t i = 0; i < count; ++i) {
    if (texts[i] != nullptr) size += size_t{lengths[i]} + 2;
  }
  auto** block = static_cast<char**>(Allocate(size));
  if (block == nullptr) return nullptr;
  char* chars = reinterpret_cast<char*>(block + count);
  for (uint32_t i = 0; i < count; ++i) {
    if (texts[i] == nullptr) {
      block[i] = nullptr;
      continue;
    }
    block[i] = chars;
    if (lengths[i] != 0) std::memcpy(chars, texts[i], lengths[i]);
    // The lengths leave out the terminator, so both zero bytes are written here; the first pass
    // counted them as the + 2.
    chars[lengths[i]] = 0;
    chars[lengths[i] + 1] = 0;
    chars += lengths[i] + 2;
  }
  return block;
}

}  // namespace sqlvalue

SqlValue::SqlValue() {
  // initCommon releases what the cell holds, so these four must be set first; otherwise it would
  // free indeterminate pointers.
  data = nullptr;
  strings = nullptr;
  converted = nullptr;
  owned = false;
  initCommon(sqltype::kNull, 0, nullptr);
}

SqlValue::~SqlValue() { release(); }

void SqlValue::destroyChain(SqlValue* first) {
  while (first != nullptr) {
    // The link is read before the delete, since the cell is gone afterwards. The destructor does
    // not follow next, so a chain has to be ended here.
    SqlValue* following = first->next;
    delete first;
    first = following;
  }
}

void SqlValue::release() {
  // data may point into inlineBuffer, into the strings block or into a received message, and then
  // owned is false and it must not be freed. Clearing the fields below makes a second release
  // harmless.
  if (owned) std::free(data);
  std::free(strings);
  std::free(converted);
  data = nullptr;
  strings = nullptr;
  converted = nullptr;
  owned = false;
}

// Clears the value and what it owned; register, link, constant flag, attribute and
// object stay.
void SqlValue::resetFields() {
  // Must come first, while owned still tells whether data is to be freed. Pointers into the old
  // data or the inline buffer are of no use after this call.
  release();
  std::memset(&payload, 0, sizeof payload);
  wireCount = 0;
  byteLength = 0;
  std::memset(inlineBuffer, 0, sizeof inlineBuffer);
  selection = 0;
  cursor = 0;
  count = 0;
  encoding = 1;
  splitRecords = false;
}

void SqlValue::initCommon(int32_t declared, int32_t reg, SqlValue* link) {
  // Unlike becomeScalar, this also sets the register and the link and clears attribute, object and
  // the constant flag. The old next is overwritten, not deleted.
  resetFields();
  attribute = 0;
  object = 0;
  isConstant = false;
  declaredType = declared;
  // A boolean made on the client works as an integer.
  workingType = declared == sqltype::kBoolean ? sqltype::kLong : sqltype::Normalize(declared);
  registerNumber = reg;
  next = link;
}

void SqlValue::initNull() { initCommon(sqltype::kNull, 0, nullptr); }

void SqlValue::initLong(int64_t value, int32_t type, int32_t reg, SqlValue* link) {
  initCommon(type, reg, link);
  // Stored after initCommon, which zeroes the payload; the other scalar initialisers keep the same
  // order.
  payload.i64 = value;
}

void SqlValue::initDouble(double value, int32_t type, int32_t reg, SqlValue* link) {
  initCommon(type, reg, link);
  payload.f64 = value;
}

void SqlValue::initTimestamp(kvs_timestamp value, int32_t type, int32_t reg, SqlValue* link) {
  initCommon(type, reg, link);
  payload.timestamp = value;
}

void SqlValue::initInterval(kvs_interval value, int32_t type, int32_t reg, SqlValue* link) {
  initCommon(type, reg, link);
  payload.interval = value;
}

void SqlValue::initNumeric(const KvNumeric& value, int32_t type, int32_t reg, SqlValue* link) {
  initCommon(type, reg, link);
  payload.numeric = value;
}

void SqlValue::initOid(KvOid id, int32_t reg, SqlValue* link) {
  initCommon(sqltype::kOid, reg, link);
  object = id;
}

KvStatus SqlValue::initString(const void* bytes, uint32_t length, int32_t type, int32_t reg, SqlValue* link) {
  initCommon(type, reg, link);
  // Any other type leaves a typed cell without bytes and still reports success.
  if (type != sqltype::kChar && type != sqltype::kString) return STS_KORVANE_SUCCESS;
  return storeBytes(bytes, length);
}

KvStatus SqlValue::initBytes(const void* bytes, uint32_t length, int32_t type, int32_t reg, SqlValue* link) {
  initCommon(type, reg, link);
  const KvStatus st = storeBytes(bytes, length);
  // storeBytes resets count, so it is set afterwards, and only when the bytes were stored; on
  // failure the cell is already NULL.
  if (KV_STS_SUCCESS(st)) count = length;
  return st;
}

void SqlValue::initList(void* array, uint32_t elements, int32_t type, uint32_t elementSize, int32_t reg,
                        SqlValue* link) {
  initCommon(type, reg, link);
  // The cell takes over the array and later passes it to free, so it must come from malloc. Three
  // elements of 8 bytes give count 3 and byteLength 24.
  data = array;
  owned = array != nullptr;
  count = elements;
  byteLength = elements * elementSize;
  const int32_t list = sqltype::Normalize(type);
  // The element size tells the two forms of a time list apart: records of separate fields, or
  // 8-byte values. TimestampAt, IntervalAt and elementSize rely on this flag.
  splitRecords = (list == sqltype::kTimestampList && elementSize == sizeof(KvTimestamp)) ||
                 (list == sqltype::kIntervalList && elementSize == sizeof(KvInterval));
}

void SqlValue::initOidList(KvOid* ids, uint32_t elements, int32_t type, int32_t reg, SqlValue* link) {
  initCommon(type, reg, link);
  data = ids;
  owned = ids != nullptr;
  // An OID list keeps its number of elements in wireCount, and count stays 0. Three ids give
  // wireCount 3 and byteLength 12.
  wireCount = elements;
  byteLength = 4 * elements;
}

void SqlValue::initStringList(char** array, uint32_t elements, int32_t type, int32_t reg, SqlValue* link) {
  initCommon(type, reg, link);
  // The cell takes over the array and release frees it with one call, so texts that should go with
  // it must lie in the same block, as CopyStringArray lays them out.
  strings = array;
  count = elements;
}

// Copies the bytes first, so that a text taken from this very cell survives the reset.
KvStatus SqlValue::storeBytes(const void* bytes, uint32_t length) {
  // Up to 24 bytes pass through this buffer and end in inlineBuffer, which must be at least as
  // large; 25 bytes or more get a block of their own. The types are left to the caller.
  uint8_t local[24];
  void* block = nullptr;
  if (length <= sizeof local) {
    if (length != 0) std::memcpy(local, bytes, length);
  } else {
    block = std::malloc(length);
    if (block == nullptr) {
      // The old value is given up here as well: the cell becomes NULL but keeps its register and
      // link.
      becomeScalar(sqltype::kNull);
      return STS_KORVANE_MEMORYFAULT;
    }
    std::memcpy(block, bytes, length);
  }
  resetFields();
  if (block != nullptr) {
    data = block;
    owned = true;
  } else {
    std::memcpy(inlineBuffer, local, length);
    // data now points into the cell itself while owned stays false, so a bytewise copy of the cell
    // would still refer to this one's buffer. An empty text also gets a non-null data, which keeps
    // it apart from NULL.
    data = inlineBuffer;
  }
  byteLength = length;
  return STS_KORVANE_SUCCESS;
}

void SqlValue::becomeScalar(int32_t type) {
  // Both types become the same, so an earlier declared type is lost; a caller that wants to keep
  // one sets declaredType afterwards, as the text functions do.
  resetFields();
  workingType = declaredType = type;
}

void SqlValue::setLong(int64_t value) {
  becomeScalar(sqltype::kLong);
  payload.i64 = value;
}

void SqlValue::setDouble(double value) {
  becomeScalar(sqltype::kDouble);
  payload.f64 = value;
}

void SqlValue::setTimestamp(kvs_timestamp value) {
  becomeScalar(sqltype::kTimestamp);
  payload.timestamp = value;
}

void SqlValue::setInterval(kvs_interval value) {
  becomeScalar(sqltype::kInterval);
  payload.interval = value;
}

void SqlValue::setNumeric(const KvNumeric& value) {
  const KvNumeric copy = value;  // may be this cell's own payload
  becomeScalar(sqltype::kNumeric);
  payload.numeric = copy;
}

void SqlValue::setOid(KvOid id) {
  becomeScalar(sqltype::kOid);
  payload.oid = id;
}

KvStatus SqlValue::setString(const void* bytes, uint32_t length) {
  // A null pointer means NULL whatever the length, and counts as success. An empty text needs a
  // non-null pointer and length 0.
  if (bytes == nullptr) {
    setNull();
    return STS_KORVANE_SUCCESS;
  }
  const KvStatus st = storeBytes(bytes, length);
  // The types are set only on success; after a failure storeBytes has left the cell NULL, which
  // callers can also tell from workingType.
  if (KV_STS_SUCCESS(st)) workingType = declaredType = sqltype::kString;
  return st;
}

KvStatus SqlValue::setText(const char* text) {
  return setString(text, text != nullptr ? static_cast<uint32_t>(std::strlen(text)) : 0);
}

KvStatus SqlValue::setOidText(KvOid id) {
  // "0x", at most eight digits and the terminator take 11 bytes. The digits are not padded: 255
  // gives "0xff".
  char text[16];
  std::snprintf(text, sizeof text, "0x%" PRIx32, id);
  return setText(text);
}

void SqlValue::setNull() { becomeScalar(sqltype::kNull); }

void SqlValue::setNullTest() { becomeScalar(sqltype::kNullTest); }

void SqlValue::setUnknown() { becomeScalar(sqltype::kUnknown); }

KvStatus SqlValue::allocData(uint32_t size) {
  // The new zeroed block is obtained before the old one is freed, so a failure leaves the cell as
  // it was. Old contents are not carried over, and types and count stay as they are.
  void* block = std::calloc(size != 0 ? size : 1, 1);
  if (block == nullptr) return STS_KORVANE_MEMORYFAULT;
  if (owned) std::free(data);
  data = block;
  owned = true;
  byteLength = size;
  return STS_KORVANE_SUCCESS;
}

bool SqlValue::isEmptyList() const { return sqltype::IsList(declaredType) && count == 0; }

int32_t SqlValue::getNumber() const {
  switch (kind()) {
    case sqltype::kDouble:
    case sqltype::kLong:
    case sqltype::kNumeric:
      return kind();
    default:
      return 0;
  }
}

uint32_t SqlValue::elementSize() const {
  int32_t list = workingType;
  // While nextElement steps through a list, workingType is that of the current element, so the
  // list type is then taken from declaredType.
  if (list != sqltype::kOidList && !sqltype::IsList(list)) list = sqltype::Normalize(declaredType);
  switch (list) {
    case sqltype::kOidList:
    case sqltype::kBooleanList:
      return 4;
    case sqltype::kDoubleList:
    case sqltype::kLongList:
      return 8;
    case sqltype::kTimestampList:
      return splitRecords ? sizeof(KvTimestamp) : 8;
    case sqltype::kIntervalList:
      return splitRecords ? sizeof(KvInterval) : 8;
    case sqltype::kNumericList:
      return sizeof(KvNumeric);
    default:
      // Texts have no fixed size, so a string list ends here too.
      return 0;
  }
}

int SqlValue::nextElement() {
  // Chooses by declaredType because workingType changes with each element. The result is 1 when an
  // element was loaded, and 0 at the end or for a value without elements; resetFields rewinds the
  // cursor.
  switch (declaredType) {
    case sqltype::kAudio:
    case sqltype::kImage:
    case sqltype::kVideo:
    case sqltype::kText:
    case sqltype::kBytes:
      workingType = sqltype::kBytes;
      return 0;
    case sqltype::kBooleanList:
    case sqltype::kStringList:
    case sqltype::kDoubleList:
    case sqltype::kFloatList:
    case sqltype::kDateList:
    case sqltype::kTimestampList:
    case sqltype::kIntervalList:
    case sqltype::kShortList:
    case sqltype::kIntegerList:
    case sqltype::kLongList:
    case sqltype::kNumericList:
      break;
    default:
      return 0;
  }
  if (cursor >= count) return 0;
  const uint32_t i = cursor++;
  switch (declaredType) {
    case sqltype::kBooleanList:
      payload.i64 = Load<int32_t>(data, i);
      workingType = sqltype::kLong;
      break;
    case sqltype::kStringList: {
      // data is lent to the current text, which stays in the strings block, hence owned is
      // cleared. A null element makes the cell NULL but still returns 1, so a caller must not take
      // NULL for the end.
      const char* text = strings != nullptr ? strings[i] : nullptr;
      if (owned) std::free(data);
      owned = false;
      data = const_cast<char*>(text);
      byteLength = sqlvalue::TerminatedLength(text, encoding);
      workingType = text != nullptr ? sqltype::kString : sqltype::kNull;
      break;
    }
    case sqltype::kDoubleList:
    case sqltype::kFloatList:
      payload.f64 = Load<double>(data, i);
      workingType = sqltype::kDouble;
      break;
    case sqltype::kDateList:
    case sqltype::kTimestampList:
      // Reads either form of the list; data keeps the whole list and the payload receives one
      // element.
      payload.timestamp = sqlvalue::TimestampAt(*this, i);
      workingType = sqltype::kTimestamp;
      break;
    case sqltype::kIntervalList:
      payload.interval = sqlvalue::IntervalAt(*this, i);
      workingType = sqltype::kInterval;
      break;
    case sqltype::kNumericList:
      payload.numeric = Load<KvNumeric>(data, i);
      workingType = sqltype::kNumeric;
      break;
    default:  // short, integer and long lists hold 64-bit elements
      payload.i64 = Load<int64_t>(data, i);
      workingType = sqltype::kLong;
      break;
  }
  return 1;
}
