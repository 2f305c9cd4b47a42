// The evaluation of function nodes shared by the client's operators and the development
// server.
#include "kvsqlvalue/planfunctions.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kvbase/numeric.h"
#include "kvsqlplan/planwire.h"
#include "kvsqlvalue/like.h"
#include "kvsqlvalue/rowtests.h"

using namespace sqlplan;

bool sqlNumericOfQuotient(double value, SqlValue* result) {
  if (!std::isfinite(value) || std::fabs(value) >= 1e22) return false;
  int integer_digits = 1;
  for (double magnitude = std::fabs(value); magnitude >= 10; magnitude /= 10) ++integer_digits;
  const int scale = std::clamp(15 - integer_digits, 0, 16);
  char text[64];
  snprintf(text, sizeof text, "%.*f", scale, value);
  // Trailing zeros of the fraction say nothing.
  size_t length = strlen(text);
  if (scale > 0) {
    while (text[length - 1] == '0') text[--length] = '\0';
    if (text[length - 1] == '.') text[--length] = '\0';
  }
  int digits = 0;
  int decimals = 0;
  bool after_point = false;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p == '.') {
      after_point = true;
    } else if (*p != '-') {
      ++digits;
      if (after_point) ++decimals;
    }
  }
  KvNumeric numeric{};
  if (kvs_numeric_build(text, digits, decimals, &numeric) != KVS_NUM_OK) return false;
  result->setNumeric(numeric);
  return true;
}

bool sqlCopyScalar(SqlValue* to, const SqlValue* from) {
  const int32_t reg = to->registerNumber;
  SqlValue* link = to->next;
  if (from == nullptr || from->workingType == sqltype::kNull) {
    to->initNull();
    to->registerNumber = reg;
    to->next = link;
    return true;
  }
  // An element read out of a list keeps the list's declared type: it is declared as its kind.
  int32_t declared = from->declaredType != 0 ? from->declaredType : from->workingType;
  if (sqltype::IsList(declared)) declared = from->workingType;
  KvStatus st = STS_KORVANE_SUCCESS;
  switch (from->kind()) {
    case sqltype::kLong:
      to->initLong(from->getLong(), declared, reg, link);
      break;
    case sqltype::kDouble:
      to->initDouble(from->getDouble(), declared, reg, link);
      break;
    case sqltype::kTimestamp:
      to->initTimestamp(from->payload.timestamp, declared, reg, link);
      break;
    case sqltype::kInterval:
      to->initInterval(from->payload.interval, declared, reg, link);
      break;
    case sqltype::kNumeric:
      to->initNumeric(from->payload.numeric, declared, reg, link);
      break;
    case sqltype::kOid:
      to->initCommon(sqltype::kOid, reg, link);
      to->setOid(from->payload.oid);
      to->object = from->object;
      break;
    case sqltype::kString:
    case sqltype::kChar:
      st = to->initString(from->data, from->byteLength, from->workingType, reg, link);
      to->encoding = from->encoding;
      break;
    case sqltype::kBytes:
    case sqltype::kAudio:
    case sqltype::kImage:
    case sqltype::kVideo:
    case sqltype::kText:
      st = to->initBytes(from->data, from->byteLength, from->workingType, reg, link);
      break;
    default:
      return false;
  }
  return KV_STS_SUCCESS(st);
}

namespace {

bool IsNull(const SqlValue* v) { return v == nullptr || v->workingType == sqltype::kNull; }

// A long operand (MOD): longs as they are, doubles truncated, numerics converted.
bool AsLong(const SqlValue* v, int64_t* out) {
  if (v->kind() == sqltype::kLong) {
    *out = v->getLong();
    return true;
  }
  SqlValue converted;
  if (!KV_STS_SUCCESS(sqlCast(v, sqltype::kLong, 0, 0, &converted))) return false;
  if (converted.kind() != sqltype::kLong) return false;
  *out = converted.getLong();
  return true;
}

// MOD: NULL for a NULL operand (or one that is no number); a zero divisor answers the
// dividend. The result is declared as the divisor is.
void Modulo(SqlValue* result, const SqlValue* a, const SqlValue* b) {
  int64_t x = 0;
  int64_t y = 0;
  if (IsNull(a) || IsNull(b) || !AsLong(a, &x) || !AsLong(b, &y)) {
    result->setNull();
    return;
  }
  // y = -1 is handled apart: the smallest long divided by it does not fit.
  const int64_t m = y == 0 ? x : (y == -1 ? 0 : x % y);
  result->setLong(m);
  result->declaredType = b->declaredType != 0 ? b->declaredType : sqltype::kLong;
}

// LENGTH in bytes (47) or 16-bit characters (49) of texts, strings, bytes and media.
void Length(SqlValue* result, const SqlValue* v, int32_t opcode) {
  if (v == nullptr) return result->setNull();
  switch (v->workingType) {
    case sqltype::kAudio:
    case sqltype::kImage:
    case sqltype::kVideo:
    case sqltype::kText:
    case sqltype::kString:
    case sqltype::kBytes:
      result->setLong(opcode == kOpLengthBytes ? v->byteLength : v->byteLength / 2);
      return;
    default:
      result->setNull();
  }
}

// MIN, MAX or SUM of the elements of a list value by its list type.
void ListAggregate(SqlValue* result, const SqlValue* list, int32_t opcode) {
  if (IsNull(list)) return result->setNull();
  const int32_t type = list->workingType;
  const int32_t element = sqltype::ListElement(type);
  KvStatus st = STS_KORVANE_FAILURE;
  switch (type) {
    case sqltype::kDoubleList:
    case sqltype::kFloatList: {
      double d = 0;
      st = sqlListAggregateDouble(list, opcode, &d);
      if (KV_STS_SUCCESS(st)) result->initDouble(d, sqltype::kDouble, result->registerNumber, result->next);
      break;
    }
    case sqltype::kDateList:
    case sqltype::kTimestampList: {
      kvs_timestamp t{};
      st = sqlListAggregateTimestamp(list, opcode, &t);
      if (KV_STS_SUCCESS(st)) result->initTimestamp(t, element, result->registerNumber, result->next);
      break;
    }
    case sqltype::kIntervalList: {
      kvs_interval i{};
      st = sqlListAggregateInterval(list, opcode, &i);
      if (KV_STS_SUCCESS(st)) result->initInterval(i, sqltype::kInterval, result->registerNumber, result->next);
      break;
    }
    case sqltype::kShortList:
    case sqltype::kIntegerList:
    case sqltype::kLongList: {
      int64_t l = 0;
      st = sqlListAggregateLong(list, opcode, &l);
      if (KV_STS_SUCCESS(st)) result->initLong(l, sqltype::kLong, result->registerNumber, result->next);
      break;
    }
    case sqltype::kNumericList: {
      KvNumeric n{};
      st = sqlListAggregateNumeric(list, opcode, &n);
      if (KV_STS_SUCCESS(st)) result->initNumeric(n, sqltype::kNumeric, result->registerNumber, result->next);
      break;
    }
    default:
      break;
  }
  if (!KV_STS_SUCCESS(st)) result->setNull();
}

KvStatus AddToIntegerSum(SqlValue* running, const SqlValue* v);

bool IsIntegerList(const SqlValue* list) {
  const int32_t type = list->workingType;
  return type == sqltype::kShortList || type == sqltype::kIntegerList || type == sqltype::kLongList;
}

// The sum of one integer list of an average of lists over rows: a numeric from the start,
// so that neither it nor the rows' fold of these sums (SUM of numerics) stops at 64 bits.
KvStatus ListSumOfAverage(SqlValue* result, const SqlValue* list) {
  SqlElementReader elements(list);
  const uint32_t n = elements.count();
  if (n == 0) {
    result->setNull();
    return STS_KORVANE_SUCCESS;
  }
  KvNumeric zero{};
  if (kvs_kv64_to_numeric(0, &zero) != KVS_NUM_OK) return STS_KORVANE_NUMERICOVERFLOW;
  result->setNumeric(zero);
  for (uint32_t i = 0; i < n; ++i) {
    const KvStatus st = AddToIntegerSum(result, elements.at(i));
    if (!KV_STS_SUCCESS(st)) return st;
  }
  return STS_KORVANE_SUCCESS;
}

// AVG of a list value: its SUM divided by its element count.
void ListAverage(SqlValue* result, const SqlValue* list) {
  const uint32_t n = SqlElementReader(list).count();
  if (IsNull(list) || n == 0) return result->setNull();
  switch (list->workingType) {
    case sqltype::kDoubleList:
    case sqltype::kFloatList: {
      double d = 0;
      if (!KV_STS_SUCCESS(sqlListAggregateDouble(list, kOpListSum, &d))) return result->setNull();
      return result->setDouble(d / n);
    }
    case sqltype::kShortList:
    case sqltype::kIntegerList:
    case sqltype::kLongList: {
      // The sum of 2^32 longs at most fits 128 bits: the mean of values that fit never
      // overflows on the way.
      __int128 sum = 0;
      SqlElementReader elements(list);
      for (uint32_t i = 0; i < n; ++i) sum += elements.at(i)->getLong();
      return result->setDouble(static_cast<double>(static_cast<long double>(sum) / n));
    }
    case sqltype::kIntervalList: {
      kvs_interval sum{};
      kvs_interval avg{};
      if (!KV_STS_SUCCESS(sqlListAggregateInterval(list, kOpListSum, &sum)) ||
          kvs_interval_divide(sum, static_cast<int32_t>(n), &avg) != KVS_TIME_OK) {
        return result->setNull();
      }
      return result->setInterval(avg);
    }
    case sqltype::kNumericList: {
      KvNumeric sum{};
      KvNumeric avg{};
      if (!KV_STS_SUCCESS(sqlListAggregateNumeric(list, kOpListSum, &sum)) ||
          kvs_divide_numeric_kv64(&sum, n, &avg) != KVS_NUM_OK) {
        return result->setNull();
      }
      return result->setNumeric(avg);
    }
    default:
      result->setNull();
  }
}

// REF: the object its argument names. The argument reaches it as the object itself (a
// class alias, a relationship) or as a string holding an object identifier in hexadecimal
// ("0x" optional).
void Reference(SqlValue* result, const SqlValue* v) {
  if (!IsNull(v) && v->workingType == sqltype::kOid && v->payload.oid != 0) return result->setOid(v->payload.oid);
  if (IsNull(v) || v->workingType != sqltype::kString || v->byteLength == 0 || v->byteLength > 18) {
    return result->setNull();
  }
  char text[20] = {};
  memcpy(text, v->textBytes(), v->byteLength);
  const char* digits = text;
  if (digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) digits += 2;
  char* end = nullptr;
  const unsigned long long id = strtoull(digits, &end, 16);
  if (*digits == '\0' || end == nullptr || *end != '\0' || id == 0 || id > 0xFFFFFFFFull) {
    return result->setNull();
  }
  result->setOid(static_cast<KvOid>(id));
}

// Positions searched by INSTR, as byte offsets stepping by s.
int64_t Search(const uint8_t* text, int64_t n, const uint8_t* searched, int64_t m, int64_t from, int64_t step,
               int64_t occurrence, int64_t s) {
  int64_t found = 0;
  for (int64_t p = from; p >= 0 && p <= n; p += step) {
    if (p + m > n) {
      if (step > 0) break;
      continue;
    }
    if (memcmp(text + p, searched, static_cast<size_t>(m)) == 0 && ++found == occurrence) return p / s + 1;
  }
  return 0;
}

bool OptionalLong(const SqlValue* v, int64_t fallback, int64_t* out) {
  if (v == nullptr) {
    *out = fallback;
    return true;
  }
  if (v->kind() != sqltype::kLong) return false;
  *out = v->getLong();
  return true;
}

}  // namespace

int64_t sqlInstr(const SqlValue* text, const SqlValue* searched, const SqlValue* start, const SqlValue* occurrence,
                 int step) {
  if (text == nullptr || searched == nullptr || text->workingType != sqltype::kString ||
      searched->workingType != sqltype::kString) {
    return -1;
  }
  int64_t a = 1;
  int64_t k = 1;
  if (!OptionalLong(start, 1, &a) || !OptionalLong(occurrence, 1, &k) || k <= 0) return -1;
  if (a == 0) a = 1;
  const int64_t s = step == 2 ? 2 : 1;
  const int64_t n = text->byteLength;
  const int64_t m = searched->byteLength;
  const auto* t = static_cast<const uint8_t*>(text->data);
  const auto* w = static_cast<const uint8_t*>(searched->data);
  if (a > 0) {
    if (a - 1 > n / s) return 0;
    return Search(t, n, w, m, s * (a - 1), s, k, s);
  }
  if (-a > n / s + 1) return 0;
  return Search(t, n, w, m, n + s * a, -s, k, s);
}

// ---------------------------------------------------------------------------------------
// Row aggregates

namespace {

bool Prefer(int32_t opcode, const SqlValue* result, const SqlValue* v) {
  return SqlValue::isLess(opcode == kOpMin ? v : result, opcode == kOpMin ? result : v) == 1;
}

KvStatus AccumulateInterval(int32_t opcode, SqlValue* result, SqlValue* running, int32_t* count,
                            const SqlValue* v) {
  if (*count == 0 || result->workingType != sqltype::kInterval) {
    sqlCopyScalar(result, v);
    sqlCopyScalar(running, v);
    *count = 1;
    return STS_KORVANE_SUCCESS;
  }
  kvs_interval out{};
  switch (opcode) {
    case kOpMin:
    case kOpMax:
      if (Prefer(opcode, result, v)) sqlCopyScalar(result, v);
      return STS_KORVANE_SUCCESS;
    case kOpSum:
      if (kvs_interval_add(result->payload.interval, v->payload.interval, &out) != KVS_TIME_OK) {
        return STS_KORVANE_INVALID_TIMEINTERVAL;
      }
      result->setInterval(out);
      return STS_KORVANE_SUCCESS;
    default:
      if (kvs_interval_add(running->payload.interval, v->payload.interval, &out) != KVS_TIME_OK) {
        return STS_KORVANE_INVALID_TIMEINTERVAL;
      }
      running->setInterval(out);
      ++*count;
      if (kvs_interval_divide(out, *count, &out) != KVS_TIME_OK) return STS_KORVANE_INVALID_TIMEINTERVAL;
      result->setInterval(out);
      return STS_KORVANE_SUCCESS;
  }
}

// running / count into result: a numeric quotient for numerics, else a double. The
// average of integers is a double (the result holds one from the first value on), also
// when their sum went on as a numeric.
KvStatus Average(SqlValue* result, const SqlValue* running, int32_t count) {
  switch (running->kind()) {
    case sqltype::kNumeric: {
      KvNumeric q{};
      const int rc = kvs_divide_numeric_kv64(&running->payload.numeric, count, &q);
      if (rc != KVS_NUM_OK) return STS_KORVANE_NUMERICOVERFLOW;
      if (result->kind() != sqltype::kDouble) {
        result->setNumeric(q);
        return STS_KORVANE_SUCCESS;
      }
      double d = 0;
      if (kvs_numeric_to_double(&q, &d) != KVS_NUM_OK) return STS_KORVANE_NUMERICOVERFLOW;
      result->setDouble(d);
      return STS_KORVANE_SUCCESS;
    }
    case sqltype::kLong:
      result->setDouble(static_cast<double>(running->getLong()) / count);
      return STS_KORVANE_SUCCESS;
    default:
      result->setDouble(running->getDouble() / count);
      return STS_KORVANE_SUCCESS;
  }
}

// The running sum of an average of integers that leaves the 64-bit range goes on as a
// numeric (38 digits), so that integers whose mean fits average to that mean.
KvStatus AddToIntegerSum(SqlValue* running, const SqlValue* v) {
  int64_t sum = 0;
  if (running->kind() == sqltype::kLong && !__builtin_add_overflow(running->getLong(), v->getLong(), &sum)) {
    running->setLong(sum);
    return STS_KORVANE_SUCCESS;
  }
  KvNumeric a{};
  if (running->kind() == sqltype::kNumeric) {
    a = running->getNumeric();
  } else if (kvs_kv64_to_numeric(running->getLong(), &a) != KVS_NUM_OK) {
    return STS_KORVANE_NUMERICOVERFLOW;
  }
  KvNumeric out{};
  if (kvs_add_numeric_kv64(&a, v->getLong(), &out) != KVS_NUM_OK) return STS_KORVANE_NUMERICOVERFLOW;
  running->setNumeric(out);
  return STS_KORVANE_SUCCESS;
}

// A running sum and an addend that are both single doubles, the common case of SUM and
// AVG: added in place, as the general addition would (the same primitive, the sum a
// fresh double), without copies of the operands.
bool AddedDoubleInPlace(SqlValue* sum, const SqlValue* v, const SqlArithmeticPrimitives& add, KvStatus* st) {
  if (sum->workingType != sqltype::kDouble || sum->count != 0 || v->workingType != sqltype::kDouble ||
      v->count != 0) {
    return false;
  }
  double out = 0;
  *st = add.onDoubles(sum->payload.f64, v->payload.f64, &out);
  if (KV_STS_SUCCESS(*st)) sum->setDouble(out);
  return true;
}

KvStatus AccumulateNumber(int32_t opcode, SqlValue* result, SqlValue* running, int32_t* count,
                          const SqlValue* v) {
  const SqlArithmeticPrimitives* add = sqlArithmeticPrimitives(kSqlAdd);
  if (*count == 0 || result->getNumber() == 0) {
    sqlCopyScalar(result, v);
    sqlCopyScalar(running, v);
    *count = 1;
    if (opcode == kOpAvg && v->kind() == sqltype::kLong) result->setDouble(static_cast<double>(v->getLong()));
    return STS_KORVANE_SUCCESS;
  }
  switch (opcode) {
    case kOpMin:
    case kOpMax:
      if (Prefer(opcode, result, v)) sqlCopyScalar(result, v);
      return STS_KORVANE_SUCCESS;
    case kOpSum: {
      KvStatus st = 1;
      if (AddedDoubleInPlace(result, v, *add, &st)) return st;
      SqlValue left;
      sqlCopyScalar(&left, result);
      SqlValue sum;
      st = SqlValue::arithmetic(&sum, &left, v, *add, kSqlAdd);
      if (KV_STS_SUCCESS(st)) sqlCopyScalar(result, &sum);
      return st;
    }
    default: {
      KvStatus st = 1;
      if (result->kind() == sqltype::kDouble && v->kind() == sqltype::kLong &&
          (running->kind() == sqltype::kLong || running->kind() == sqltype::kNumeric)) {
        st = AddToIntegerSum(running, v);
      } else if (!AddedDoubleInPlace(running, v, *add, &st)) {
        SqlValue left;
        sqlCopyScalar(&left, running);
        SqlValue sum;
        st = SqlValue::arithmetic(&sum, &left, v, *add, kSqlAdd);
        if (KV_STS_SUCCESS(st)) sqlCopyScalar(running, &sum);
      }
      if (!KV_STS_SUCCESS(st)) return st;
      ++*count;
      return Average(result, running, *count);
    }
  }
}

// A text given as the plan runs, in the form the LIKE test matches (the form a pattern
// written in the statement is given when compiled), with the escape character the
// statement names (a one-character string), if any. Anything but a string gives NULL,
// which no LIKE or NOT LIKE passes.
KvStatus LikePattern(SqlValue* result, const SqlValue* text, const SqlValue* escape) {
  if (text == nullptr || text->workingType != sqltype::kString) {
    result->setNull();
    return STS_KORVANE_SUCCESS;
  }
  const char escape_char = escape != nullptr && escape->workingType == sqltype::kString && escape->byteLength == 1
                               ? static_cast<char>(escape->textBytes()[0])
                               : 0;
  const int32_t encoding = text->encoding;
  const std::string pattern = sqlTranslateLikePatternText(reinterpret_cast<const char*>(text->textBytes()),
                                                          text->byteLength, escape_char,
                                                          encoding == sqltype::kEncodingUtf16);
  const KvStatus st = result->setString(pattern.data(), static_cast<uint32_t>(pattern.size()));
  if (KV_STS_SUCCESS(st)) result->encoding = encoding;
  return st;
}

}  // namespace

KvStatus sqlAccumulate(int32_t opcode, SqlValue* result, SqlValue* running, int32_t* count, const SqlValue* v) {
  if (IsNull(v) || result == nullptr || running == nullptr || count == nullptr) return STS_KORVANE_SUCCESS;
  // The elements an average of lists gathers in the result it folds into (see
  // sqlListElementsFolded) outlive the values the fold leaves there.
  const uint32_t elements = result->count;
  KvStatus st = STS_KORVANE_SUCCESS;
  switch (v->kind()) {
    case sqltype::kTimestamp:
      if (opcode != kOpMin && opcode != kOpMax) return STS_KORVANE_SUCCESS;
      if (result->workingType != sqltype::kTimestamp || Prefer(opcode, result, v)) sqlCopyScalar(result, v);
      return STS_KORVANE_SUCCESS;
    case sqltype::kInterval:
      st = AccumulateInterval(opcode, result, running, count, v);
      break;
    case sqltype::kDouble:
    case sqltype::kLong:
    case sqltype::kNumeric:
      st = AccumulateNumber(opcode, result, running, count, v);
      break;
    default:
      return STS_KORVANE_SUCCESS;
  }
  if (elements != 0) result->count = elements;
  return st;
}

uint32_t sqlListElementsFolded(const SqlFunctionCall& call) {
  const int32_t op = call.opcode;
  const SqlValue* list = call.operands[0];
  if ((op != kOpListMin && op != kOpListMax && op != kOpListSum) || call.operands[1] == nullptr || list == nullptr ||
      list->workingType == sqltype::kNull) {
    return 0;
  }
  return SqlElementReader(list).count();
}

KvStatus sqlAverageOfFold(SqlValue* folded, int32_t result_type) {
  const uint32_t n = folded->count;
  folded->count = 0;
  if (n == 0 || IsNull(folded)) return STS_KORVANE_SUCCESS;
  SqlValue sum;
  sqlCopyScalar(&sum, folded);
  switch (folded->kind()) {
    case sqltype::kInterval: {
      kvs_interval mean{};
      if (kvs_interval_divide(sum.payload.interval, static_cast<int32_t>(n), &mean) != KVS_TIME_OK) {
        return STS_KORVANE_INVALID_TIMEINTERVAL;
      }
      folded->setInterval(mean);
      return STS_KORVANE_SUCCESS;
    }
    case sqltype::kLong:
    case sqltype::kNumeric:
    case sqltype::kDouble:
      // The mean of integers (their sum a long or a numeric) is a double.
      if (sqltype::Normalize(result_type) == sqltype::kDouble) folded->setDouble(0);
      return Average(folded, &sum, static_cast<int32_t>(n));
    default:
      return STS_KORVANE_SUCCESS;
  }
}

KvStatus sqlEvaluateFunction(const SqlFunctionCall& call, SqlValue* result, SqlValue* running, int32_t* running_count,
                             SqlValueFault* fault) {
  const int32_t op = call.opcode;
  const SqlValue* const* a = call.operands;
  switch (op) {
    case kOpElementCount:
      if (IsNull(a[0])) {
        result->setNull();
      } else {
        result->setLong(SqlElementReader(a[0]).count());
      }
      break;
    case kOpLengthBytes:
    case kOpLengthChars:
      Length(result, a[0], op);
      break;
    case kOpSubstrBytes:
    case kOpSubstrChars:
      SqlValue::substring(result, a[0], a[1], a[2], op);
      break;
    case kOpUpper:
    case kOpLower:
      SqlValue::changeCase(result, a[0], op);
      break;
    case kOpLtrim:
    case kOpRtrim:
      SqlValue::trim(result, a[0], a[1], op);
      break;
    case kOpConcat:
      SqlValue::concat(result, a[0], a[1]);
      break;
    case kOpMod:
      Modulo(result, a[0], a[1]);
      break;
    case kOpInstrBytes:
    case kOpInstrChars: {
      const int64_t at = sqlInstr(a[0], a[1], a[2], a[3], op == kOpInstrChars ? 2 : 1);
      if (at < 0) {
        result->setNull();
      } else {
        result->setLong(at);
      }
      break;
    }
    case kOpListMin:
    case kOpListMax:
    case kOpListSum:
      // With an element count to gather (its second operand) the sum is one row's part of
      // an average of lists.
      if (op == kOpListSum && a[1] != nullptr && !IsNull(a[0]) && IsIntegerList(a[0])) {
        return ListSumOfAverage(result, a[0]);
      }
      ListAggregate(result, a[0], op);
      break;
    case kOpListAvg:
      ListAverage(result, a[0]);
      break;
    case kOpElement:
      if (a[1] != nullptr && a[1]->kind() == sqltype::kLong) {
        SqlValue::elementAt(result, a[0], a[1]);
      } else {
        result->setNull();
      }
      break;
    case kOpSublist:
      SqlValue::sublist(result, a[0], a[1], a[2]);
      break;
    case kOpRef:
      Reference(result, a[0]);
      break;
    case kOpCast: {
      if (a[0] == nullptr) {
        result->setNull();
        break;
      }
      return sqlCast(a[0], call.target_type, call.precision, call.scale, result, fault);
    }
    case kOpExtract:
      if (a[0] == nullptr) {
        result->setNull();
      } else {
        SqlValue::extract(a[0], call.precision, result);
      }
      break;
    case kOpLikePattern:
      return LikePattern(result, a[0], a[1]);
    case kOpMin:
    case kOpMax:
    case kOpSum:
    case kOpAvg: {
      return sqlAccumulate(op, result, running, running_count, a[0]);
    }
    default:  // 45, 68, 78, 128: the server's own
      break;
  }
  return STS_KORVANE_SUCCESS;
}

std::vector<KvOid> sqlObjectIds(const SqlValue* v) {
  if (v == nullptr || v->workingType != sqltype::kOidList || v->data == nullptr) return {};
  const auto* ids = static_cast<const KvOid*>(v->data);
  const uint32_t n = std::min(v->wireCount, v->byteLength / 4);
  return std::vector<KvOid>(ids, ids + n);
}

void sqlStoreObjectIds(SqlValue* r, const std::vector<KvOid>& ids) {
  KvOid* copy = nullptr;
  if (!ids.empty()) {
    copy = static_cast<KvOid*>(malloc(ids.size() * sizeof(KvOid)));
    if (copy == nullptr) return r->setNull();
    memcpy(copy, ids.data(), ids.size() * sizeof(KvOid));
  }
  r->initOidList(copy, static_cast<uint32_t>(ids.size()), sqltype::kOidList, r->registerNumber, r->next);
}

std::vector<KvOid> sqlCombineObjectLists(int32_t opcode, const std::vector<KvOid>& first,
                                         const std::vector<KvOid>& second) {
  std::vector<KvOid> out;
  if (opcode == kOpConcatenate) {
    out = first;
    out.insert(out.end(), second.begin(), second.end());
    return out;
  }
  if (opcode == kOpExcept) {
    for (KvOid id : first) {
      if (std::find(second.begin(), second.end(), id) == second.end()) out.push_back(id);
    }
    return out;
  }
  // Union and intersection merge sorted copies; the operands stay as they were.
  std::vector<KvOid> a = first;
  std::vector<KvOid> b = second;
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  size_t i = 0;
  size_t j = 0;
  const bool keep_all = opcode == kOpUnion;
  while (i < a.size() && j < b.size()) {
    if (a[i] == b[j]) {
      out.push_back(a[i]);
      ++i, ++j;
    } else if (a[i] < b[j]) {
      if (keep_all) out.push_back(a[i]);
      ++i;
    } else {
      if (keep_all) out.push_back(b[j]);
      ++j;
    }
  }
  if (keep_all) {
    out.insert(out.end(), a.begin() + static_cast<std::ptrdiff_t>(i), a.end());
    out.insert(out.end(), b.begin() + static_cast<std::ptrdiff_t>(j), b.end());
  }
  return out;
}
