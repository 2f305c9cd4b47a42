// Literal constants of statement texts: numbers, strings (8-bit, UTF-8 and UTF-16),
// booleans, timestamps, dates, intervals and bytes. Each becomes the current node.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kvbase/kvtime.h"
#include "kvbase/realtext.h"
#include "exprcheck_internal.h"
#include "kvobjects/valuefuncs_c.h"
#include "kvsql/constants.h"
#include "kvsql/query.h"
#include "kvsql/sqlactions.h"
#include "kvsql/sqlerrors.h"

namespace {

// Turns the texts of literals into constant nodes and makes the new node the context's current
// one, where later actions such as sqlTimestampFromLocal and sqlEventNumber pick it up. Numbers
// need an order of calls: sqlBeginNumber clears the shared work record, sqlNumberNegative may note
// a minus, and sqlIntegerLiteral or sqlRealLiteral then applies it. A literal that fails returns
// an error status before a new current node is set. The EVENT actions at the end store an
// operation, then its number, in the same work record.
constexpr int32_t kEncodingUtf8 = 5;

KvStatus Report(SqlStatementContext* ctx, KvStatus status) {
  return sqlReportError(status, sqlContextStatement(ctx), 0);
}

SqlQueryWork* Work(SqlStatementContext* ctx) { return sqlQueryWork(ctx); }

void SetCurrent(SqlStatementContext* ctx, SqlNode* node) { sqlContextSetCurrentNode(ctx, node); }

// The code point of the UTF-8 sequence at text[*i], advancing *i; a byte that starts no
// valid sequence stands for itself (statement texts of 8-bit bytes keep their values).
uint32_t NextCodePoint(const unsigned char* text, size_t length, size_t* i) {
  // The lead byte gives the count of continuation bytes and the top bits of the code; each
  // continuation adds six bits. E2 82 AC: E2 & 0F is 2, with 82 it becomes 0x82, with AC it
  // becomes 0x20AC, and *i moves by 3.
  const unsigned char lead = text[*i];
  int extra = 0;
  uint32_t code = lead;
  if (lead >= 0xF0 && lead <= 0xF4) {
    extra = 3;
    code = lead & 0x07;
  } else if (lead >= 0xE0) {
    extra = 2;
    code = lead & 0x0F;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    extra = 1;
    code = lead & 0x1F;
  }
  // *i + extra is the index of the sequence's last byte, so a sequence cut off by the end of the
  // text is never read past it; its lead is returned alone.
  if (extra == 0 || *i + extra >= length) {
    ++*i;
    return lead;
  }
  for (int k = 1; k <= extra; ++k) {
    // A byte without the continuation pattern 10xxxxxx breaks the sequence. Only the lead is
    // consumed, so the bytes after it are decoded afresh on the next calls.
    if ((text[*i + k] & 0xC0) != 0x80) {
      ++*i;
      return lead;
    }
    code = (code << 6) | (text[*i + k] & 0x3F);
  }
  *i += extra + 1;
  return code;
}

// The UTF-8 text as UTF-16 code units, little-endian.
std::string Utf16Bytes(const char* text) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text);
  const size_t length = strlen(text);
  std::string out;
  auto put = [&out](uint32_t unit) {
    out.push_back(static_cast<char>(unit & 0xFF));
    out.push_back(static_cast<char>((unit >> 8) & 0xFF));
  };
  // The loop has no step of its own: NextCodePoint moves i by at least one, which ends the loop.
  for (size_t i = 0; i < length;) {
    const uint32_t code = NextCodePoint(bytes, length, &i);
    // Codes above 0xFFFF need a surrogate pair. For 0x1F600 the rest after taking off 0x10000 is
    // 0xF600: its upper bits 0x3D give D83D, its lower ten bits 0x200 give DE00, stored as the
    // bytes 3D D8 00 DE.
    if (code >= 0x10000) {
      put(0xD800 + ((code - 0x10000) >> 10));
      put(0xDC00 + ((code - 0x10000) & 0x3FF));
    } else {
      put(code);
    }
  }
  return out;
}

// The value 0 to 15 of a hex digit in either case, or -1 for another character, which
// sqlBytesLiteral tests for.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Builds a timestamp from text taken as UTC; false when the text is no timestamp.
bool BuildTimestamp(const char* text, kvs_timestamp* out) {
  // Two steps must succeed: the text is split into calendar fields, then the fields are packed
  // into the internal form. Neither failure is reported here; that is left to the caller.
  KvTimestamp fields{};
  if (!KV_STS_SUCCESS(KvTimestampBuild(&fields, text, 1))) return false;
  return kvs_time_build(&fields, out) == 1;
}

SqlNode* TimestampNode(SqlStatementContext* ctx, kvs_timestamp t, int32_t type) {
  // Both halves go into the node's 32-bit words, and NodeTimestamp casts them back to unsigned, so
  // the two must stay in step. The type is set afterwards, which lets dates and timestamps share
  // this function.
  SqlNode* node = sqlNewTimestampConstant(ctx, static_cast<int32_t>(t.minutes), static_cast<int32_t>(t.microseconds));
  node->constant.type = type;
  return node;
}

kvs_timestamp NodeTimestamp(const SqlNode* node) {
  kvs_timestamp t{};
  t.minutes = static_cast<uint32_t>(node->constant.value.words[0]);
  t.microseconds = static_cast<uint32_t>(node->constant.value.words[1]);
  return t;
}

}  // namespace

// Clears what the previous number left in the work record. It has to run before sqlNumberNegative,
// since it also drops the sign.
KvStatus sqlBeginNumber(SqlStatementContext* ctx) {
  SqlQueryWork* work = Work(ctx);
  work->integer = 0;
  work->negative = 0;
  work->real = 0;
  work->numeric = KvNumeric{};
  return STS_KORVANE_SUCCESS;
}

KvStatus sqlNumberNegative(SqlStatementContext* ctx) {
  // Only noted here; the literal that follows applies it to its own value.
  Work(ctx)->negative = 1;
  return STS_KORVANE_SUCCESS;
}

KvStatus sqlIntegerLiteral(SqlStatementContext* ctx, const char* text) {
  SqlQueryWork* work = Work(ctx);
  int64_t value = 0;
  // 9223372036854775808 does not fit as a positive long, but the same digits with a minus do, so
  // being out of range is not yet an error.
  if (sqlParseDecimalInt64(text, &value) == kSqlNumberOutOfRange) {
    // Digits one past the largest long are the smallest long when a minus sign goes
    // with them: the sign of a signed number, or an operand's own minus, taken back.
    const std::string negative = std::string("-") + text;
    // The order matters: sqlTakeBackOperandMinus is called only when the negated text fits and the
    // number has no sign of its own. Without either minus the literal is too long.
    if (sqlParseDecimalInt64(negative.c_str(), &value) == kSqlNumberOutOfRange ||
        (!work->negative && !sqlTakeBackOperandMinus(ctx))) {
      return Report(ctx, STS_KORVANE_CONSTANT_TOO_LONG);
    }
    // The value was parsed with its minus, so it must not be negated again as on the ordinary path
    // below.
    work->integer = value;
    SetCurrent(ctx, sqlNewLongConstant(ctx, value));
    return STS_KORVANE_SUCCESS;
  }
  // Two's complement: a negated INT64_MIN cannot come from an unsigned text.
  work->integer = work->negative ? static_cast<int64_t>(0 - static_cast<uint64_t>(value)) : value;
  SetCurrent(ctx, sqlNewLongConstant(ctx, work->integer));
  return STS_KORVANE_SUCCESS;
}

KvStatus sqlRealLiteral(SqlStatementContext* ctx, const char* text) {
  SqlQueryWork* work = Work(ctx);
  // An exponent decides the type: 1.5E3 becomes a double, while 1.5 becomes an exact numeric.
  if (strchr(text, 'E') != nullptr || strchr(text, 'e') != nullptr) {
    char* end = nullptr;
    double value = 0;
    // A subnormal number is a double of its own; out of range is one too large or too
    // small to be anything but 0.
    const kv::RealRead read = kv::ReadRealText(text, false, &value, &end);
    if (read == kv::RealRead::kRange) return Report(ctx, STS_KORVANE_CONSTANT_TOO_LONG);
    // The end pointer must stand at the terminator, so a number followed by other characters is
    // refused and not cut short.
    if (read == kv::RealRead::kInvalid || *end != '\0') return Report(ctx, STS_KORVANE_INVALID_NUM_VALUE);
    work->real = work->negative ? -value : value;
    SetCurrent(ctx, sqlNewDoubleConstant(ctx, work->real));
    return STS_KORVANE_SUCCESS;
  }
  int precision = 0;
  int scale = 0;
  KvStatus st = KvNumericGetPrecision(&precision, text);
  // A numeric holds 38 digits, 16 of them after the point: more is a constant too long.
  if (!KV_STS_SUCCESS(st) || precision > KVS_NUM_MAX_PRECISION)
    return Report(ctx, STS_KORVANE_CONSTANT_TOO_LONG);
  st = KvNumericGetScale(&scale, text);
  // A scale that cannot be read skips this test and the build after it, and ends as an invalid
  // number; only a scale that was read and is too large counts as a constant too long.
  if (KV_STS_SUCCESS(st) && scale > KVS_NUM_MAX_SCALE) return Report(ctx, STS_KORVANE_CONSTANT_TOO_LONG);
  if (KV_STS_SUCCESS(st)) st = KvNumericBuild(&work->numeric, text, precision, scale);
  if (!KV_STS_SUCCESS(st)) return Report(ctx, STS_KORVANE_INVALID_NUM_VALUE);
  // The numeric was built without the noted minus and keeps its sign in a field apart from its
  // digits, so applying the minus means switching that field.
  if (work->negative) work->numeric.state = work->numeric.state == KVS_NUM_STATE_POSITIVE ? KVS_NUM_STATE_NEGATIVE : KVS_NUM_STATE_POSITIVE;
  SetCurrent(ctx, sqlNewNumericConstant(ctx, work->numeric));
  return STS_KORVANE_SUCCESS;
}

KvStatus sqlHexLiteral(SqlStatementContext* ctx, const char* text) {
  // Resets the work record itself, so a sign noted earlier has no effect on a hex literal.
  sqlBeginNumber(ctx);
  // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would
  // otherwise refuse a good number.
  errno = 0;
  char* end = nullptr;
  const long long value = strtoll(text, &end, 16);
  // end equal to text means no digit was read; a character left over means the text is not wholly
  // hexadecimal. 7FFFFFFF passes this and the range test, while 80000000 is 2147483648 and fails
  // the latter.
  if (end == text || *end != '\0') return Report(ctx, STS_KORVANE_INVALID_NUM_VALUE);
  // A signed 32-bit number, whatever the width of long.
  if (errno == ERANGE || value > INT32_MAX || value < INT32_MIN) return Report(ctx, STS_KORVANE_CONSTANT_TOO_LONG);
  Work(ctx)->integer = value;
  SetCurrent(ctx, sqlNewLongConstant(ctx, value));
  return STS_KORVANE_SUCCESS;
}

KvStatus sqlBooleanLiteral(SqlStatementContext* ctx, int32_t value) {
  // Any value but 0 is stored as 1. The node is built as a long and then retyped as a boolean.
  SqlNode* node = sqlNewLongConstant(ctx, value != 0 ? 1 : 0);
  node->constant.type = KV_BOOLEAN;
  SetCurrent(ctx, node);
  return STS_KORVANE_SUCCESS;
}

KvStatus sqlStringLiteral(SqlStatementContext* ctx, const char* text) {
  SetCurrent(ctx, sqlNewStringConstant(ctx, text, static_cast<int32_t>(strlen(text)), kSqlEncoding8Bit));
  return STS_KORVANE_SUCCESS;
}

KvStatus sqlEncodedStringLiteral(SqlStatementContext* ctx, const char* text, int32_t encoding) {
  if (encoding == kSqlEncodingUtf16) {
    // Statement texts are UTF-8: the literal's characters become 16-bit units.
    const std::string units = Utf16Bytes(text);
    // The length is given in bytes and taken from the string, not from strlen: the letter A is 41
    // 00, and its zero byte would end a C string early.
    SetCurrent(ctx, sqlNewStringConstant(ctx, units.data(), static_cast<int32_t>(units.size()), kSqlEncodingUtf16));
    return STS_KORVANE_SUCCESS;
  }
  SetCurrent(ctx, sqlNewStringConstant(ctx, text, static_cast<int32_t>(strlen(text)), kEncodingUtf8));
  return STS_KORVANE_SUCCESS;
}

KvStatus sqlTimestampLiteral(SqlStatementContext* ctx, const char* text) {
  KvTimestamp fields{};
  // BuildTimestamp is not used here because the statement should fail with the text parser's own
  // status. The packing step gives only a flag, so its failure becomes an invalid date.
  const KvStatus st = KvTimestampBuild(&fields, text, 1);
  if (!KV_STS_SUCCESS(st)) return sqlFailStatement(st, sqlContextStatement(ctx));
  kvs_timestamp t{};
  if (kvs_time_build(&fields, &t) != 1) return sqlFailStatement(STS_KORVANE_INVALID_DATE, sqlContextStatement(ctx));
  SetCurrent(ctx, TimestampNode(ctx, t, KV_TIMESTAMP));
  return STS_KORVANE_SUCCESS;
}

KvStatus sqlTimestampFromLocal(SqlStatementContext* ctx) {
  SqlNode* node = sqlContextCurrentNode(ctx);
  // Works on the node that sqlTimestampLiteral left as current and changes it in place. With no
  // node, or one that is not a constant, nothing is converted and the result is still success.
  if (node == nullptr || node->kind != kSqlNodeConstant) return STS_KORVANE_SUCCESS;
  const kvs_timestamp utc = kvs_local_to_utc(NodeTimestamp(node));
  node->constant.value.words[0] = static_cast<int32_t>(utc.minutes);
  node->constant.value.words[1] = static_cast<int32_t>(utc.microseconds);
  return STS_KORVANE_SUCCESS;
}

KvStatus sqlCurrentTimestamp(SqlStatementContext* ctx) {
  // The clock is read now, while the node is built, and the value is kept as a constant.
  SetCurrent(ctx, TimestampNode(ctx, kvs_time_get(), KV_TIMESTAMP));
  return STS_KORVANE_SUCCESS;
}

KvStatus sqlDateLiteral(SqlStatementContext* ctx, const char* text) {
  kvs_timestamp t{};
  // Both ways to fail end as an invalid date here, unlike in sqlTimestampLiteral.
  if (!BuildTimestamp(text, &t)) return Report(ctx, STS_KORVANE_INVALID_DATE);
  // The time of day written in the text is kept.
  SetCurrent(ctx, TimestampNode(ctx, t, KV_DATE));
  return STS_KORVANE_SUCCESS;
}

KvStatus sqlCurrentDate(SqlStatementContext* ctx) {
  KvTimestamp fields{};
  // The date is the current time with its time of day cleared: 14:35:10 is split into fields, set
  // to 00:00:00 and packed again.
  kvs_time_split(kvs_time_get(), &fields);
  fields.hour = 0;
  fields.minute = 0;
  fields.second = 0;
  fields.microsecond = 0;
  kvs_timestamp t{};
  kvs_time_build(&fields, &t);
  SetCurrent(ctx, TimestampNode(ctx, t, KV_DATE));
  return STS_KORVANE_SUCCESS;
}

KvStatus sqlIntervalLiteral(SqlStatementContext* ctx, const char* text) {
  KvInterval fields{};
  const KvStatus st = KvIntervalBuild(&fields, text);
  // A text that cannot be read keeps the parser's status; an interval that was read but cannot be
  // packed is a constant too long.
  if (!KV_STS_SUCCESS(st)) return sqlFailStatement(st, sqlContextStatement(ctx));
  kvs_interval iv{};
  if (kvs_interval_build(&fields, &iv) != 1) return Report(ctx, STS_KORVANE_CONSTANT_TOO_LONG);
  SetCurrent(ctx, sqlNewIntervalConstant(ctx, iv.minutes, iv.microseconds));
  return STS_KORVANE_SUCCESS;
}

KvStatus sqlBytesLiteral(SqlStatementContext* ctx, const char* text) {
  const size_t length = strlen(text);
  // Two digits make one byte. The even length also keeps text[i + 1] inside the text in the loop
  // below.
  if (length % 2 != 0) return Report(ctx, STS_KORVANE_INVALID_BYTES);
  std::string bytes;
  for (size_t i = 0; i < length; i += 2) {
    const int high = HexDigit(text[i]);
    const int low = HexDigit(text[i + 1]);
    if (high < 0 || low < 0) return Report(ctx, STS_KORVANE_INVALID_BYTES);
    // 4A gives 4 * 16 + 10 = 74. An empty text passes the loop untouched and becomes a value of no
    // bytes.
    bytes.push_back(static_cast<char>(high * 16 + low));
  }
  SqlNode* node = sqlNewStringConstant(ctx, bytes.data(), static_cast<int32_t>(bytes.size()), 0);
  node->constant.type = KV_BYTES;
  SetCurrent(ctx, node);
  return STS_KORVANE_SUCCESS;
}

// ---- EVENT ---------------------------------------------------------------------------------

namespace {

// Clearing the number along with setting the operation keeps one from an earlier EVENT from being
// taken over, so sqlEventNumber has to run after this.
KvStatus SetEventOperation(SqlStatementContext* ctx, int32_t operation) {
  SqlQueryWork* work = sqlQueryWork(ctx);
  work->event_operation = operation;
  work->event_number = 0;
  return STS_KORVANE_SUCCESS;
}

}  // namespace

KvStatus sqlEventSubscribe(SqlStatementContext* ctx) { return SetEventOperation(ctx, kSqlEventSubscribe); }
KvStatus sqlEventUnsubscribe(SqlStatementContext* ctx) { return SetEventOperation(ctx, kSqlEventUnsubscribe); }
KvStatus sqlEventWait(SqlStatementContext* ctx) { return SetEventOperation(ctx, kSqlEventWait); }
KvStatus sqlEventNotify(SqlStatementContext* ctx) { return SetEventOperation(ctx, kSqlEventNotify); }

KvStatus sqlEventNumber(SqlStatementContext* ctx) {
  const SqlNode* node = sqlContextCurrentNode(ctx);
  // The number must already be the current node, as a constant of type long; a string, a numeric
  // or a boolean is a syntax error.
  if (node == nullptr || node->kind != kSqlNodeConstant || node->constant.type != KV_LONG) {
    return Report(ctx, STS_KORVANE_SYNTAX_ERROR);
  }
  // Only the low 32 bits are kept: 4294967295 becomes -1.
  sqlQueryWork(ctx)->event_number = static_cast<int32_t>(static_cast<uint32_t>(node->constant.value.integer));
  return STS_KORVANE_SUCCESS;
}
