// Reading value images and their out-of-line data (a reply on the client, a request on
// the server). The peer is not trusted: every offset, count and length is checked
// against the bytes held before it is used.
#include <cstring>
#include <limits>
#include <vector>

#include "kvsqlvalue/sqlvalue.h"
#include "value_internal.h"

using sqlvalue::Get32;
using sqlvalue::Get64;
using sqlvalue::Swap32;
using sqlvalue::Swap64;

namespace {

void ConvertPayload(SqlValue* v, bool swap) {
  if (!swap) return;
  uint8_t* p = v->payload.bytes;
  switch (v->kind()) {
    case sqltype::kOid:
      v->payload.oid = Get32(p, true);
      break;
    case sqltype::kLong:
    case sqltype::kDouble: {
      const uint64_t bits = Get64(p, true);
      std::memcpy(p, &bits, 8);
      break;
    }
    case sqltype::kTimestamp:
    case sqltype::kInterval: {
      const uint32_t first = Get32(p, true);
      const uint32_t second = Get32(p + 4, true);
      std::memcpy(p, &first, 4);
      std::memcpy(p + 4, &second, 4);
      break;
    }
    default:
      break;
  }
}

// Bytes available from p up to limit; 0 when p lies outside.
size_t Available(const uint8_t* p, const uint8_t* limit) {
  return p != nullptr && p <= limit ? limit - p : 0;
}

// An owned copy of the elements with each word of `width` bytes reversed; null when the
// block cannot be allocated.
void* SwappedCopy(const void* data, size_t bytes, size_t width) {
  auto* block = static_cast<uint8_t*>(sqlvalue::Allocate(bytes));
  if (block == nullptr) return nullptr;
  std::memcpy(block, data, bytes);
  for (size_t at = 0; at + width <= bytes; at += width) {
    if (width == 4) {
      uint32_t w;
      std::memcpy(&w, block + at, 4);
      w = Swap32(w);
      std::memcpy(block + at, &w, 4);
    } else {
      uint64_t w;
      std::memcpy(&w, block + at, 8);
      w = Swap64(w);
      std::memcpy(block + at, &w, 8);
    }
  }
  return block;
}

// The byte width whose words are reversed in the other byte order; 0 for data that
// travel as they are.
size_t SwapWidth(int32_t working) {
  switch (working) {
    case sqltype::kOidList:
    case sqltype::kTimestampList:
    case sqltype::kIntervalList:
      return 4;
    case sqltype::kDoubleList:
    case sqltype::kLongList:
      return 8;
    default:
      return 0;
  }
}

}  // namespace

KvStatus SqlValue::unmarshal(const SqlWireIn& wire, const uint8_t* image, const uint8_t* base,
                             KvStatus damaged) {
  // The image does not carry a text's encoding: the cell keeps the one its plan gave it.
  const int32_t planned_encoding = encoding;
  resetFields();
  encoding = planned_encoding;
  const auto fail = [this](KvStatus code) {
    becomeScalar(sqltype::kNull);
    return code;
  };
  if (image == nullptr || image < wire.begin || Available(image, wire.end) < kSqlValueImageSize) {
    return fail(damaged);
  }
  std::memcpy(payload.bytes, image, sizeof payload.bytes);
  const int64_t offset = static_cast<int64_t>(Get64(image + 40, wire.swap));
  const uint32_t listCount = Get32(image + 48, wire.swap);
  const uint32_t length = Get32(image + 52, wire.swap);
  const int32_t type = static_cast<int32_t>(Get32(image + 56, wire.swap));

  // A cell without a type of its own (none yet, NULL or no SQL type) takes the wire's.
  if (declaredType == sqltype::kNone || declaredType == sqltype::kNull || declaredType == sqltype::kNoType) {
    declaredType = type;
  }
  workingType = type;
  switch (type) {
    case sqltype::kDate:
      declaredType = sqltype::kDate;
      workingType = sqltype::kTimestamp;
      break;
    case sqltype::kDateList:
      declaredType = sqltype::kDateList;
      workingType = sqltype::kTimestampList;
      break;
    case sqltype::kInteger:
      declaredType = sqltype::kInteger;
      workingType = sqltype::kLong;
      break;
    default:
      break;
  }

  if (workingType != sqltype::kStringList && offset == 0) {
    ConvertPayload(this, wire.swap);
    return STS_KORVANE_SUCCESS;
  }
  // Out-of-line data must start inside the bytes held, at or after the base.
  if (base == nullptr || base < wire.begin || offset < 0 ||
      static_cast<uint64_t>(offset) > Available(base, wire.end)) {
    return fail(damaged);
  }
  const uint8_t* at = base + offset;
  const size_t held = Available(at, wire.end);
  data = const_cast<uint8_t*>(at);  // read-only; rebuilt below when it must change
  if (workingType == sqltype::kStringList) {
    count = listCount;
  } else {
    if (length > held) return fail(damaged);
    byteLength = length;
    wireCount = listCount;
    switch (workingType) {
      case sqltype::kBooleanList:
        if (length > std::numeric_limits<uint32_t>::max() / 4) return fail(damaged);
        count = length;
        byteLength = 4 * length;
        break;
      case sqltype::kDoubleList:
      case sqltype::kTimestampList:
      case sqltype::kIntervalList:
      case sqltype::kLongList:
        count = length / 8;
        break;
      case sqltype::kNumericList:
        count = length / sizeof(KvNumeric);
        break;
      case sqltype::kOidList:
        if (listCount > length / 4) return fail(damaged);
        break;
      default:
        break;
    }
  }
  const KvStatus st = unmarshalData(wire, wire.end, damaged);
  return KV_STS_SUCCESS(st) ? st : fail(st);
}

KvStatus SqlValue::unmarshalData(const SqlWireIn& wire, const uint8_t* limit, KvStatus damaged) {
  owned = false;
  const uint8_t* at = static_cast<const uint8_t*>(data);
  if (workingType == sqltype::kStringList) {
    data = nullptr;
    // Every record holds at least its length word: a count beyond that is damage.
    if (count > Available(at, limit) / 4) return damaged;
    std::vector<char*> texts(count);
    std::vector<uint32_t> lengths(count);
    for (uint32_t i = 0; i < count; ++i) {
      if (Available(at, limit) < 4) return damaged;
      const uint32_t n = Get32(at, wire.swap);
      at += 4;
      if (n == kSqlNoTextLength) {  // a null element stays null
        texts[i] = nullptr;
        lengths[i] = 0;
        continue;
      }
      if (Available(at, limit) < n) return damaged;
      texts[i] = const_cast<char*>(reinterpret_cast<const char*>(at));
      lengths[i] = n;
      at += n;
    }
    strings = sqlvalue::CopyStringArray(texts.data(), lengths.data(), count);
    encoding = 1;
    return strings != nullptr || count == 0 ? STS_KORVANE_SUCCESS : STS_KORVANE_MEMORYFAULT;
  }
  if (workingType == sqltype::kBooleanList) {
    if (count > Available(at, limit)) return damaged;
    auto* elements = static_cast<int32_t*>(sqlvalue::Allocate(size_t{4} * count));
    if (elements == nullptr) return STS_KORVANE_MEMORYFAULT;
    for (uint32_t i = 0; i < count; ++i) elements[i] = static_cast<int8_t>(at[i]);
    data = elements;
    owned = true;
    return STS_KORVANE_SUCCESS;
  }
  const size_t width = SwapWidth(workingType);
  if (wire.swap && width != 0) {
    if (byteLength > Available(at, limit)) return damaged;
    void* copy = SwappedCopy(at, byteLength, width);
    if (copy == nullptr) return STS_KORVANE_MEMORYFAULT;
    data = copy;
    owned = true;
  }
  return STS_KORVANE_SUCCESS;
}
