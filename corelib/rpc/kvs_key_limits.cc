// The key-type limit table: key type, size and lowest and highest key value
// of each value type, from which open bounds of index scans are built.
#include <cfloat>
#include <cstdint>
#include <mutex>

#include "kvbase/kvtime.h"
#include "kvrpc/keydsc.h"
#include "typecodes_internal.h"

namespace {

using namespace kvrpc::typecode;  // NOLINT: the codes read as the rows' own names

struct LimitValues {
  uint32_t u32_min = 0, u32_max = 0xFFFFFFFFu;
  uint8_t u8_min = 0, u8_max = 0xFF, bool_max = 1;
  int16_t i16_min = INT16_MIN, i16_max = INT16_MAX;
  int32_t i32_min = INT32_MIN, i32_max = INT32_MAX;
  int64_t i64_min = INT64_MIN, i64_max = INT64_MAX;
  // The lowest finite values, so that an open lower bound takes in every
  // negative number (the negated smallest normal would leave most out).
  float f_min = -FLT_MAX, f_max = FLT_MAX;
  double d_min = -DBL_MAX, d_max = DBL_MAX;
  kvs_timestamp t_min{}, t_max{};
  // Interval keys are the two signed words with their sign bits inverted, compared
  // unsigned; the limits are the key forms of the lowest and highest intervals.
  uint32_t iv_min[2] = {}, iv_max[2] = {};
};

// The key form of an interval word.
uint32_t IntervalKeyWord(int32_t word) { return static_cast<uint32_t>(word) ^ 0x80000000u; }

LimitValues g_values;
std::once_flag g_once;

void SetRow(int type, int key_type, int size, const void* min, const void* max, int list) {
  kvs_index_key_limit[type] = {key_type, size, min, max, list};
}

// A scalar type's row and, when it has one, its list type's row.
void SetPair(int type, int list_type, int key_type, int size, const void* min, const void* max) {
  SetRow(type, key_type, size, min, max, 0);
  if (list_type != 0) SetRow(list_type, key_type, size, min, max, 1);
}

void Fill() {
  LimitValues& v = g_values;
  v.t_min = kvs_time_zero();
  v.t_max = kvs_time_max();
  const kvs_interval lowest = kvs_interval_min();
  const kvs_interval highest = kvs_interval_max();
  v.iv_min[0] = IntervalKeyWord(lowest.minutes);
  v.iv_min[1] = IntervalKeyWord(lowest.microseconds);
  v.iv_max[0] = IntervalKeyWord(highest.minutes);
  v.iv_max[1] = IntervalKeyWord(highest.microseconds);
  SetPair(kOid, 0, KVS_KEY_UINT32, 4, &v.u32_min, &v.u32_max);
  SetPair(kDate, kDateList, KVS_KEY_UINT32, 4, &v.u32_min, &v.u32_max);
  SetPair(kChar, 0, KVS_KEY_UINT8, 1, &v.u8_min, &v.u8_max);
  SetPair(kByte, 0, KVS_KEY_UINT8, 1, &v.u8_min, &v.u8_max);
  SetPair(kBoolean, kBooleanList, KVS_KEY_UINT8, 1, &v.u8_min, &v.bool_max);
  SetPair(kString, kStringList, KVS_KEY_STRING, 0, &v.u8_min, &v.u8_max);
  SetPair(kShort, kShortList, KVS_KEY_INT16, 2, &v.i16_min, &v.i16_max);
  SetPair(kInteger, kIntegerList, KVS_KEY_INT32, 4, &v.i32_min, &v.i32_max);
  SetPair(kLong, kLongList, KVS_KEY_INT64, 8, &v.i64_min, &v.i64_max);
  SetPair(kNumeric, kNumericList, KVS_KEY_INT64, 8, &v.i64_min, &v.i64_max);
  SetPair(kFloat, kFloatList, KVS_KEY_FLOAT, 4, &v.f_min, &v.f_max);
  SetPair(kDouble, kDoubleList, KVS_KEY_DOUBLE, 8, &v.d_min, &v.d_max);
  SetPair(kTimestamp, kTimestampList, KVS_KEY_TIME, 8, &v.t_min, &v.t_max);
  SetPair(kInterval, kIntervalList, KVS_KEY_TIME, 8, v.iv_min, v.iv_max);
  for (int media : {kAudio, kImage, kVideo, kBytes}) SetRow(media, 0, 0, nullptr, nullptr, 1);
}

}  // namespace

KV_BEGIN_C

kvs_index_key_limit_row kvs_index_key_limit[KVS_KEY_LIMIT_ROWS];

void kvs_index_key_limits_init(void) { std::call_once(g_once, Fill); }

KV_END_C
