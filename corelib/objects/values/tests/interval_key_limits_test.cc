// The open bounds of an interval index criterion take in every interval: the limit
// keys lie at or outside the keys of negative, zero and positive intervals.
#include <gtest/gtest.h>

#include "kvbase/kvtime.h"
#include "kvobjects/valuetype.h"
#include "kvrpc/keydsc.h"

namespace interval_key_limits_test {

TEST(IntervalKeyLimitsTest, LimitsBracketEveryIntervalKey) {
  kvs_index_key_limits_init();
  const kvs_index_key_limit_row& row = kvs_index_key_limit[kKvInterval];
  ASSERT_EQ(row.key_type, KVS_KEY_TIME);
  ASSERT_EQ(row.size, 8);
  kvs_key_dsc dsc;
  ASSERT_EQ(kvs_index_key_dsc_init(&dsc, 1, KVS_KEY_TIME, 8, 1), 1u);

  const char* texts[] = {"-24855 03:14:00",   "-3 01:00:00", "-0 00:00:00.000001", "0 00:00:00",
                         "0 00:00:00.000001", "3 01:00:00",  "24855 03:14:00"};
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    KvInterval interval{};
    ASSERT_EQ(kvs_interval_parse_ascii(&interval, text), KVS_TIME_OK);
    uint8_t key[8] = {};
    int32_t length = 0;
    ASSERT_EQ(KvScalarKeyBytes(kKvInterval, &interval, key, sizeof key, &length), STS_KORVANE_SUCCESS);
    ASSERT_EQ(length, 8);
    EXPECT_LE(kvs_index_key_compare(&dsc, row.min, 8, key, 8), 0);
    EXPECT_GE(kvs_index_key_compare(&dsc, row.max, 8, key, 8), 0);
  }
  // The list row shares the limits.
  EXPECT_EQ(kvs_index_key_limit[kKvIntervalList].max, row.max);
}

}  // namespace interval_key_limits_test
