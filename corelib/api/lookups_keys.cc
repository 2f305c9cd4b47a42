// Conversion of packed key texts into the typed key values of an index's criteria.
#include "lookups_keys.h"

#include <cstdint>
#include <cstring>
#include <string>

#include "kvbase/localstatus.h"
#include "kvbase/numeric.h"
#include "kvbase/numerictext.h"
#include "kvobjects/attrmeta.h"
#include "kvobjects/context.h"
#include "kvobjects/errstate.h"
#include "kvobjects/indexmeta.h"
#include "kvobjects/lookups.h"
#include "kvobjects/valuefuncs.h"
#include "kvobjects/valuetype.h"

namespace {

constexpr size_t kHeaderBytes = 3;  // type code byte, 16-bit length in host order
// Longest numeric key text that is parsed. A longer text is refused: taking it as no
// value would widen the lookup to every key of the criterion.
constexpr uint16_t kMaxNumericText = 27;

// One criterion's slice of the packed buffer.
struct KeyText {
  uint8_t type = 0;
  uint16_t length = 0;
  const char* bytes = nullptr;
};

KeyText ReadKeyText(const char** position) {
  KeyText text;
  const char* at = *position;
  text.type = static_cast<uint8_t>(at[0]);
  memcpy(&text.length, at + 1, sizeof text.length);
  text.bytes = at + kHeaderBytes;
  *position = text.bytes + text.length;
  return text;
}

// Copies at most the area's room less a terminator, leaving the rest of the area zero.
void CopyIntoArea(const KeyText& text, unsigned char* area) {
  const size_t room = KvKeyTextValues::kAreaSize - 2;
  memcpy(area, text.bytes, text.length < room ? text.length : room);
}

// The index and the attribute of its criterion at `position`.
KvStatus CriterionOf(KvContext* ctx, KvOid index_oid, KvSize position, KvIndexObj** index,
                     KvAttributeObj** attribute) {
  KvObjHandle* index_object = nullptr;
  const KvStatus st = KvSchemaLookup::GetIndex(*ctx, index_oid, &index_object);
  if (!KV_STS_SUCCESS(st)) return st;
  *index = static_cast<KvIndexObj*>(index_object);
  return (*index)->CriterionAttribute(ctx, static_cast<int32_t>(position), attribute);
}

// A numeric text is read with every digit it writes: the lookup brings it to the
// criterion's precision and scale as a stored value is brought, rounded once.
KvStatus ConvertNumeric(const KeyText& text, void* area) {
  const std::string copy(text.bytes, text.length);
  if (text.length > kMaxNumericText) {
    return KvSetErrorArgs(STS_KORVANE_INVALSTRINGSIZE, 3, copy.c_str(), 1, static_cast<int32_t>(kMaxNumericText));
  }
  const int local = kv::ReadNumericText(copy.c_str(), static_cast<KvNumeric*>(area));
  if (local != KVS_NUM_OK) return KvSetError(KvNumericStatus(local));
  return STS_KORVANE_SUCCESS;
}

// A char is one character: a longer text is refused as a value of the criterion would be
// (an empty one is the character 0).
KvStatus ConvertChar(KvContext* ctx, KvOid index_oid, KvSize position, const KeyText& text, unsigned char* area) {
  if (text.length > 1) {
    KvIndexObj* index = nullptr;
    KvAttributeObj* attribute = nullptr;
    const KvStatus st = CriterionOf(ctx, index_oid, position, &index, &attribute);
    if (!KV_STS_SUCCESS(st)) return st;
    return KvSetErrorArgs(STS_KORVANE_INVALATTSIZE, 3, static_cast<int32_t>(text.length),
                          attribute->DisplayName(ctx, nullptr), index->DisplayName(ctx, nullptr));
  }
  area[0] = text.length > 0 ? static_cast<unsigned char>(text.bytes[0]) : 0;
  return STS_KORVANE_SUCCESS;
}

KvStatus ConvertOne(KvContext* ctx, KvOid index_oid, KvSize position, const KeyText& text, unsigned char* area) {
  switch (text.type) {
    case kKvChar:
      return ConvertChar(ctx, index_oid, position, text, area);
    case kKvBoolean: {
      const int32_t flag = text.length > 0 ? static_cast<unsigned char>(text.bytes[0]) : 0;
      memcpy(area, &flag, sizeof flag);
      return STS_KORVANE_SUCCESS;
    }
    case kKvString:
    case kKvDouble:
    case kKvFloat:
    case kKvByte:
    case kKvShort:
    case kKvInteger:
    case kKvLong:
      CopyIntoArea(text, area);
      return STS_KORVANE_SUCCESS;
    case kKvDate:
    case kKvTimestamp: {
      const std::string copy(text.bytes, text.length);
      const KvStatus st = KvTimestampBuild(reinterpret_cast<KvTimestamp*>(area), copy.c_str(), 1);
      return KV_STS_SUCCESS(st) ? st : KvSetError(st);
    }
    case kKvInterval: {
      const std::string copy(text.bytes, text.length);
      const KvStatus st = KvIntervalBuild(reinterpret_cast<KvInterval*>(area), copy.c_str());
      return KV_STS_SUCCESS(st) ? st : KvSetError(st);
    }
    case kKvNumeric:
      return ConvertNumeric(text, area);
    default:
      return STS_KORVANE_SUCCESS;
  }
}

}  // namespace

KvStatus KvCtxConvertKeyTexts(KvContext* ctx, KvOid index, const char* texts, KvSize criteria,
                              KvKeyTextValues* out) {
  *out = KvKeyTextValues{};
  if (texts == nullptr) return STS_KORVANE_SUCCESS;
  if (criteria > KV_MAX_CRITERIA) criteria = KV_MAX_CRITERIA;
  const char* position = texts;
  for (KvSize i = 0; i < criteria; ++i) {
    const KeyText text = ReadKeyText(&position);
    if (text.type == 0 && text.length == 0) continue;
    const KvStatus st = ConvertOne(ctx, index, i, text, out->areas[i]);
    if (!KV_STS_SUCCESS(st)) {
      *out = KvKeyTextValues{};
      return st;
    }
    out->values[i] = out->areas[i];
  }
  return STS_KORVANE_SUCCESS;
}
