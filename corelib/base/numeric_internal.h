// Working form of decimal numerics shared by the numeric sources: one digit
// per byte, starting at the first significant integer digit.
#ifndef KVBASE_NUMERIC_INTERNAL_H
#define KVBASE_NUMERIC_INTERNAL_H

#include <cstddef>
#include <cstdint>

#include "kvbase/numeric.h"

namespace kv::numeric {

// Room for the longest intermediate: a 38-digit dividend extended by 32
// places in division.
constexpr int kWorkDigits = 96;

struct Work {
  int precision = 1;
  int scale = 0;
  int state = KVS_NUM_STATE_POSITIVE;
  int int_len = 0;   // integer digits from the first non-zero one
  int frac_len = 0;  // fraction digits up to the last non-zero one
  uint8_t d[kWorkDigits] = {};  // int_len integer digits, then frac_len fraction digits

  bool Negative() const {
    return state == KVS_NUM_STATE_NEGATIVE || state == KVS_NUM_STATE_NEGATIVE_INT;
  }
  bool IsZero() const { return int_len == 0 && frac_len == 0; }
  int Significant() const { return int_len + frac_len; }
};

// 3104 unless precision, scale, state and every digit are in range.
int Check(const KvNumeric* num);

// Checks num and unpacks it (states 3 and 4 lose their fraction). The
// invalid state is refused too: it has no value to compute with.
int Unpack(const KvNumeric* num, Work* work);

// Sets int_len and frac_len for digits[0, total) of which the last
// frac_count are fraction digits, dropping leading and trailing zeros.
void SetDigits(Work* work, const uint8_t* digits, int total, int frac_count);

// Packs the value with the given precision and scale, dropping fraction
// digits beyond the scale. A zero is always positive.
// REQUIRES: work.int_len <= precision - scale.
void Pack(const Work& work, int precision, int scale, KvNumeric* out);

// Digits, signs and the point: what a numeric text may hold.
bool IsNumberChar(char c);

// Text form; the numeric parser and printer underlie the public calls.
int Parse(const char* text, int precision, int scale, KvNumeric* out);
int Print(const Work& work, char* buf, size_t size);

}  // namespace kv::numeric

#endif
