// Conversion of packed key texts into the typed key values of an index's criteria.
#include "lookups_keys.h"

#include <cstdint>
#include <cstring>
#include <string>

#include "kvbase/numeric.h"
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

// The precision and scale of the index's criterion at `position`.
KvStatus CriterionPrecisionScale(KvContext* ctx, KvOid index_oid, KvSize position, int* precision, int* scale) {
  KvObjHandle* index_object = nullptr;
  KvStatus st = KvSchemaLookup::GetIndex(*ctx, index_oid, &index_object);
  if (!KV_STS_SUCCESS(st)) return st;
  KvCriteriaInfo info{};
  st = static_cast<KvIndexObj*>(index_object)->CriteriaInfo(ctx, &info);
  if (!KV_STS_SUCCESS(st)) return st;
  if (static_cast<int32_t>(position) >= info.count) {
    return KvSetErrorArgs(STS_KORVANE_INVALCRITERIANB, 2, static_cast<int32_t>(position) + 1, info.count);
  }
  KvObjHandle* attribute_object = nullptr;
  st = KvSchemaLookup::GetAttribute(*ctx, info.criteria[position], &attribute_object);
  if (!KV_STS_SUCCESS(st)) return st;
  auto* attribute = static_cast<KvAttributeObj*>(attribute_object);
  if (!attribute->TypeLoaded()) {
    st = attribute->LoadTypeInfo(ctx);
    if (!KV_STS_SUCCESS(st)) return st;
  }
  *precision = attribute->Precision();
  *scale = attribute->Scale();
  return STS_KORVANE_SUCCESS;
}

KvStatus ConvertNumeric(KvContext* ctx, KvOid index_oid, KvSize position, const KeyText& text, void* area) {
  const std::string copy(text.bytes, text.length);
  if (text.length > kMaxNumericText) {
    return KvSetErrorArgs(STS_KORVANE_INVALSTRINGSIZE, 3, copy.c_str(), 1, static_cast<int32_t>(kMaxNumericText));
  }
  int precision = 0;
  int scale = 0;
  const KvStatus st = CriterionPrecisionScale(ctx, index_oid, position, &precision, &scale);
  if (!KV_STS_SUCCESS(st)) return st;
  const int local = kvs_numeric_build(copy.c_str(), precision, scale, static_cast<KvNumeric*>(area));
  if (local != KVS_NUM_OK) return KvSetError(KvNumericStatus(local));
  return STS_KORVANE_SUCCESS;
}

KvStatus ConvertOne(KvContext* ctx, KvOid index_oid, KvSize position, const KeyText& text, unsigned char* area) {
  switch (text.type) {
    case kKvChar:
      area[0] = text.length > 0 ? static_cast<unsigned char>(text.bytes[0]) : 0;
      return STS_KORVANE_SUCCESS;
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
      return ConvertNumeric(ctx, index_oid, position, text, area);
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
