// Every scalar type at its bounds and one step past them, through the operators and
// functions that take it, in four forms: a select item, a WHERE condition, a stored
// method's variable (and its parameter) and an attribute written by UPDATE and read back.
// An exact oracle (Python's int, float, Decimal, datetime and str) says what each gives:
// the expression's own value in the first two forms, the value converted to the
// variable's and the attribute's type in the last two; a refusal is the same error code
// in every form that meets it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "korvane.h"
#include "kvplatform/utf.h"
#include "live_api_fixture.h"

#ifdef KVS_PROGRAM_PATH

namespace kvtest {
namespace {

// One expression over x of a type, the type its value is given to, and the values of x.
struct EdgeCase {
  const char* type;    // of x: the attribute and the method's parameter
  const char* expr;    // over x
  const char* result;  // of the method's variable and result, and of the attribute r
  std::vector<const char*> values;  // literals of x
};

const std::vector<const char*> kLongs = {"-9223372036854775808", "-1", "0", "1", "9223372036854775807", "NULL"};
const std::vector<const char*> kShorts = {"-32768", "-1", "0", "32767", "NULL"};
const std::vector<const char*> kIntegers = {"-2147483648", "-1", "0", "2147483647", "NULL"};
const std::vector<const char*> kMoney = {"-99999999.99", "-0.01", "0", "0.01", "0.21", "99999999.99", "NULL"};
const std::vector<const char*> kMicro = {"-0.000001", "0.000001", "0.000005", "123456789012.123456", "NULL"};
const std::vector<const char*> kDoubles = {
    "1.7976931348623157E308", "-1.7976931348623157E308", "4.9E-324", "0.0E0", "-0.0E0", "1.0E-46", "0.07E0",
    "0.085E0",                "7.0E-5",                  "1.0E-16",  "NULL"};
const std::vector<const char*> kFloats = {"3.4028235E38", "-3.4028235E38", "1.0E-45", "0.1E0", "NULL"};
const std::vector<const char*> kTexts = {"''", "'a'", "'abcdefghij'", "'h\xc3\xa9llo'", "NULL"};
const std::vector<const char*> kWideTexts = {"N''", "N'a'", "N'abcdefghij'", "N'h\xc3\xa9llo'",
                                             "N'\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e'", "NULL"};
const std::vector<const char*> kDates = {"DATE '0001-01-01'", "DATE '2000-02-29'", "DATE '8163-12-31'", "NULL"};
const std::vector<const char*> kTimestamps = {"TIMESTAMP '0001-01-01 00:00:00' AT UTC",
                                              "TIMESTAMP '2020-02-29 23:59:59.999999' AT UTC",
                                              "TIMESTAMP '8163-12-31 23:59:59.999999' AT UTC", "NULL"};
const std::vector<const char*> kBytes = {"X'00'", "X'0102'", "X'FFFFFFFF'", "NULL"};

const EdgeCase kCases[] = {
    {"BIGINT", "x + 1", "BIGINT", kLongs},
    {"BIGINT", "x - 1", "BIGINT", kLongs},
    {"BIGINT", "-x", "BIGINT", kLongs},
    {"BIGINT", "x * 2", "BIGINT", kLongs},
    {"BIGINT", "x / 4", "DOUBLE", kLongs},
    {"BIGINT", "x", "SMALLINT", kLongs},
    {"BIGINT", "x", "NUMERIC(19,0)", kLongs},
    {"SMALLINT", "-x", "SMALLINT", kShorts},
    {"SMALLINT", "x * x", "BIGINT", kShorts},
    {"SMALLINT", "x + 1", "SMALLINT", kShorts},
    {"INTEGER", "-x", "INTEGER", kIntegers},
    {"INTEGER", "x * 1000000000", "BIGINT", kIntegers},
    {"INTEGER", "x / 2", "INTEGER", kIntegers},
    {"NUMERIC(10,2)", "x + 0.01", "NUMERIC(10,2)", kMoney},
    {"NUMERIC(10,2)", "-x", "NUMERIC(10,2)", kMoney},
    {"NUMERIC(10,2)", "x / 3", "NUMERIC(10,2)", kMoney},
    {"NUMERIC(10,2)", "x * 2.5E0", "NUMERIC(18,6)", kMoney},
    {"NUMERIC(18,6)", "x * 0.5", "NUMERIC(18,6)", kMicro},
    {"NUMERIC(18,6)", "x / 7", "NUMERIC(18,6)", kMicro},
    {"DOUBLE", "x * 2", "DOUBLE", kDoubles},
    {"DOUBLE", "-x", "DOUBLE", kDoubles},
    {"DOUBLE", "x", "FLOAT", kDoubles},
    {"DOUBLE", "x", "NUMERIC(10,2)", kDoubles},
    {"DOUBLE", "x", "NUMERIC(18,6)", kDoubles},
    {"DOUBLE", "x", "INTEGER", kDoubles},
    {"FLOAT", "x * 2", "FLOAT", kFloats},
    {"FLOAT", "x / 2", "FLOAT", kFloats},
    {"VARCHAR(10)", "CONCAT(x, 'z')", "VARCHAR(10)", kTexts},
    {"VARCHAR(10)", "LENGTH(x)", "BIGINT", kTexts},
    {"VARCHAR(10)", "SUBSTRING(x, 2, 3)", "VARCHAR(10)", kTexts},
    {"VARCHAR(10)", "UPPER(x)", "VARCHAR(3)", kTexts},
    {"NVARCHAR(10)", "CONCAT(x, 'z')", "NVARCHAR(10)", kWideTexts},
    {"NVARCHAR(10)", "LENGTH(x)", "BIGINT", kWideTexts},
    {"NVARCHAR(10)", "SUBSTRING(x, 2, 2)", "NVARCHAR(10)", kWideTexts},
    {"NVARCHAR(10)", "INSTR(x, 'l')", "BIGINT", kWideTexts},
    {"DATE", "x + INTERVAL '1 00:00:00'", "DATE", kDates},
    {"DATE", "x - INTERVAL '1 00:00:00'", "DATE", kDates},
    {"DATE", "x - INTERVAL '400 00:00:00'", "DATE", kDates},
    {"DATE", "x - DATE '2000-01-01'", "INTERVAL", kDates},
    {"TIMESTAMP", "x + INTERVAL '0 00:00:00.000001'", "TIMESTAMP", kTimestamps},
    {"TIMESTAMP", "x - INTERVAL '0 00:00:00.000001'", "TIMESTAMP", kTimestamps},
    {"BYTES(4)", "x", "BYTES(4)", kBytes},
    {"BYTES(4)", "LENGTH(x)", "BIGINT", kBytes},
};

// The oracle: reads "case|type|expr|result|value" lines, writes "case|natural|literal|
// converted", each outcome "v:<text>", "null" or "e:<code>", and the literal of the natural
// value for a WHERE condition.
constexpr const char* kOracle = R"PY(
import math, struct, sys
from datetime import datetime, timedelta
from decimal import Decimal, ROUND_HALF_UP, ROUND_DOWN, getcontext
getcontext().prec = 120

class Refused(Exception):
    pass

RANGES = {'SMALLINT': (-2**15, 2**15 - 1), 'INTEGER': (-2**31, 2**31 - 1), 'BIGINT': (-2**63, 2**63 - 1)}
TMIN, TMAX = datetime(1, 1, 1), datetime(8163, 12, 31, 23, 59, 59, 999999)

def as_float(f):
    return struct.unpack('<f', struct.pack('<f', f))[0]

def size_of(t):
    return int(t[t.index('(') + 1:t.index(')')])

def value_of(lit, t):
    if lit == 'NULL':
        return None
    if t in RANGES:
        return ('int', int(lit))
    if t.startswith('NUMERIC'):
        return ('num', Decimal(lit))
    if t == 'DOUBLE':
        return ('dbl', float(lit))
    if t == 'FLOAT':
        return ('dbl', as_float(float(lit)))
    if t.startswith('VARCHAR'):
        return ('s8', lit[1:-1])
    if t.startswith('NVARCHAR'):
        return ('s16', lit[2:-1])
    if t == 'DATE':
        return ('date', datetime.strptime(lit[6:16], '%Y-%m-%d'))
    if t == 'TIMESTAMP':
        return ('ts', datetime.strptime(lit[11:lit.index("'", 11)], '%Y-%m-%d %H:%M:%S' + ('.%f' if '.' in lit else '')))
    if t.startswith('BYTES'):
        return ('bytes', bytes.fromhex(lit[2:-1]))
    raise ValueError(t)

def long_(n):
    if not RANGES['BIGINT'][0] <= n <= RANGES['BIGINT'][1]:
        raise Refused('NUMERICOVERFLOW')
    return ('int', n)

def double_(f):
    if math.isinf(f) or math.isnan(f):
        raise Refused('NUMERICOVERFLOW')
    return ('dbl', f)

def arith(op, a, b):
    if a is None:
        return None
    if 'dbl' in (a[0], b[0]):
        return double_(op(float(a[1]), float(b[1])))
    if 'num' in (a[0], b[0]):
        return ('num', op(Decimal(a[1]), Decimal(b[1])))
    return long_(op(a[1], b[1]))

def divide(a, d):  # a quotient is a double
    return None if a is None else double_(float(a[1]) / d)

def negate(a, t):
    if a is None:
        return None
    if a[0] == 'int':
        lo, hi = RANGES[t]
        if not lo <= -a[1] <= hi:
            raise Refused('NUMERICOVERFLOW')
        return ('int', -a[1])
    return (a[0], -a[1])

def moment(a, delta):
    if a is None:
        return None
    try:
        r = a[1] + delta
    except OverflowError:
        raise Refused('INVALID_TIMESTAMP')
    if not TMIN <= r <= TMAX:
        raise Refused('INVALID_TIMESTAMP')
    return (a[0], r)

def units(a):  # characters of a text: bytes of 8-bit (UTF-8) text, 16-bit units of UTF-16
    return a[1].encode('utf-8') if a[0] == 's8' else a[1].encode('utf-16-le')

def text(kind, raw):
    return (kind, raw.decode('utf-8') if kind == 's8' else raw.decode('utf-16-le'))

def substring(a, start, count):
    if a is None:
        return None
    u = units(a)
    w = 1 if a[0] == 's8' else 2
    return text(a[0], u[(start - 1) * w:(start - 1 + count) * w])

def instr(a, needle):
    if a is None:
        return None
    return ('int', a[1].find(needle) + 1)

def interval(a, b):
    if a is None:
        return None
    d = a[1] - b
    if abs(d.days * 1440 + d.seconds // 60) > 2**31 - 1:
        raise Refused('INVALID_TIMEINTERVAL')
    return ('iv', d)

def upper(a):
    return None if a is None else (a[0], ''.join(c.upper() if 'a' <= c <= 'z' else c for c in a[1]))

EXPRESSIONS = {
    'x + 1': lambda x, t: arith(lambda p, q: p + q, x, ('int', 1)),
    'x - 1': lambda x, t: arith(lambda p, q: p - q, x, ('int', 1)),
    '-x': lambda x, t: negate(x, t),
    'x * 2': lambda x, t: arith(lambda p, q: p * q, x, ('int', 2)),
    'x * x': lambda x, t: arith(lambda p, q: p * q, x, x),
    'x * 1000000000': lambda x, t: arith(lambda p, q: p * q, x, ('int', 1000000000)),
    'x * 2.5E0': lambda x, t: arith(lambda p, q: p * q, x, ('dbl', 2.5)),
    'x * 0.5': lambda x, t: arith(lambda p, q: p * q, x, ('num', Decimal('0.5'))),
    'x + 0.01': lambda x, t: arith(lambda p, q: p + q, x, ('num', Decimal('0.01'))),
    'x / 2': lambda x, t: divide(x, 2.0),
    'x / 3': lambda x, t: divide(x, 3.0),
    'x / 4': lambda x, t: divide(x, 4.0),
    'x / 7': lambda x, t: divide(x, 7.0),
    'x': lambda x, t: x,
    "CONCAT(x, 'z')": lambda x, t: (x[0] if x else 's8', (x[1] if x else '') + 'z'),
    'LENGTH(x)': lambda x, t: None if x is None else ('int', len(x[1]) if x[0] == 'bytes' else len(units(x)) // (1 if x[0] == 's8' else 2)),
    'SUBSTRING(x, 2, 3)': lambda x, t: substring(x, 2, 3),
    'SUBSTRING(x, 2, 2)': lambda x, t: substring(x, 2, 2),
    "INSTR(x, 'l')": lambda x, t: instr(x, 'l'),
    'UPPER(x)': lambda x, t: upper(x),
    "x + INTERVAL '1 00:00:00'": lambda x, t: moment(x, timedelta(days=1)),
    "x - INTERVAL '1 00:00:00'": lambda x, t: moment(x, -timedelta(days=1)),
    "x - INTERVAL '400 00:00:00'": lambda x, t: moment(x, -timedelta(days=400)),
    "x + INTERVAL '0 00:00:00.000001'": lambda x, t: moment(x, timedelta(microseconds=1)),
    "x - INTERVAL '0 00:00:00.000001'": lambda x, t: moment(x, -timedelta(microseconds=1)),
    "x - DATE '2000-01-01'": lambda x, t: interval(x, datetime(2000, 1, 1)),
}

def numeric_of_double(f):  # its 16 significant digits, rounded half up to 16 decimals
    d = Decimal('%.15e' % f)
    if abs(d) >= Decimal(10) ** 38:
        raise Refused('NUMERICOVERFLOW')
    return d.quantize(Decimal(1).scaleb(-16), ROUND_HALF_UP)

def converted(v, r):
    if v is None:
        return None
    kind = v[0]
    if r in RANGES:
        n = v[1] if kind == 'int' else int(Decimal(v[1]).to_integral_value(ROUND_DOWN)) if kind == 'num' else None
        if kind == 'dbl':
            if math.isinf(v[1]) or math.isnan(v[1]) or abs(v[1]) >= 2.0 ** 63:
                raise Refused('NUMERICOVERFLOW')
            n = int(v[1])
        lo, hi = RANGES[r]
        if not lo <= n <= hi:
            raise Refused('NUMERICOVERFLOW')
        return ('int', n)
    if r == 'DOUBLE':
        return ('dbl', float(v[1]))
    if r == 'FLOAT':
        f = float(v[1])
        if math.isinf(f) or abs(f) > 3.4028235e38 or (f != 0 and as_float(f) == 0):
            raise Refused('NUMERICOVERFLOW')
        return ('flt', as_float(f))
    if r.startswith('NUMERIC'):
        p, s = (int(n) for n in r[8:-1].split(','))
        d = numeric_of_double(v[1]) if kind == 'dbl' else Decimal(v[1])
        q = d.quantize(Decimal(1).scaleb(-s), ROUND_HALF_UP)
        if abs(q) >= Decimal(10) ** (p - s) or not -2**63 <= q.scaleb(s) <= 2**63 - 1:
            raise Refused('NUMERICOVERFLOW')
        return ('num', q)
    if r.startswith('VARCHAR') or r.startswith('NVARCHAR') or r.startswith('BYTES'):
        n = len(v[1]) if kind == 'bytes' else len(units(v)) // (1 if kind == 's8' else 2)
        if n > size_of(r):
            raise Refused('INVALATTSIZE')
        return v
    return v

def shown(v):
    if v is None:
        return 'null'
    kind, x = v
    if kind == 'int':
        s = str(x)
    elif kind == 'dbl':
        s = '%.17g' % x
    elif kind == 'flt':
        s = '%.9g' % x
    elif kind == 'num':
        s = format(x, 'f')
        if '.' in s:
            s = s.rstrip('0').rstrip('.')
        if s in ('-0', ''):
            s = '0'
    elif kind in ('s8', 's16'):
        s = x
    elif kind == 'date':
        s = '%04d-%02d-%02d' % (x.year, x.month, x.day)
    elif kind == 'ts':
        s = '%04d-%02d-%02d %02d:%02d:%02d.%06d' % (x.year, x.month, x.day, x.hour, x.minute, x.second, x.microsecond)
    elif kind == 'iv':
        sign = '-' if x < timedelta(0) else ''
        x = abs(x)
        s = '%s%d %02d:%02d:%02d.%06d' % (sign, x.days, x.seconds // 3600, x.seconds // 60 % 60, x.seconds % 60, x.microseconds)
    elif kind == 'bytes':
        s = x.hex().upper()
    return 'v:' + s

def literal(v):
    if v is None:
        return ''
    kind, x = v
    if kind == 'int':
        return str(x)
    if kind == 'dbl':
        m, e = ('%.17e' % x).split('e')
        return m + 'E' + str(int(e))
    if kind == 'num':
        return format(x, 'f')
    if kind == 's8':
        return "'" + x + "'"
    if kind == 's16':
        return "N'" + x + "'"
    if kind == 'date':
        return "DATE '%04d-%02d-%02d'" % (x.year, x.month, x.day)
    if kind == 'ts':
        return "TIMESTAMP '%s' AT UTC" % shown(v)[2:]
    if kind == 'iv':
        return "INTERVAL '%s'" % shown(v)[2:]
    if kind == 'bytes':
        return "X'%s'" % x.hex().upper()

for line in sys.stdin.read().split('\n'):
    if not line:
        continue
    case, t, expr, r, lit = line.split('|')
    try:
        natural = EXPRESSIONS[expr](value_of(lit, t), t)
        shown_natural, natural_literal = shown(natural), literal(natural)
    except Refused as refusal:
        natural, shown_natural, natural_literal = refusal, 'e:' + str(refusal), ''
    if isinstance(natural, Refused):
        shown_converted = shown_natural
    else:
        try:
            shown_converted = shown(converted(natural, r))
        except Refused as refusal:
            shown_converted = 'e:' + str(refusal)
    print('|'.join((case, shown_natural, natural_literal, shown_converted)))
)PY";

struct Expected {
  std::string natural;
  std::string literal;
  std::string converted;
};

// Runs the oracle over every case and value: the expectations, by case and value.
std::vector<std::vector<Expected>> AskTheOracle() {
  std::string input;
  for (size_t c = 0; c < std::size(kCases); ++c) {
    for (const char* v : kCases[c].values) {
      input += std::to_string(c) + "|" + kCases[c].type + "|" + kCases[c].expr + "|" + kCases[c].result + "|" + v +
               "\n";
    }
  }
  char in_path[] = "/tmp/kvedges-in-XXXXXX";
  const int fd = mkstemp(in_path);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(write(fd, input.data(), input.size()), static_cast<ssize_t>(input.size()));
  close(fd);
  const std::string command = "python3 -c '" + [] {
    std::string script = kOracle;
    std::string quoted;
    for (char c : script) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted;
  }() + "' < " + in_path;
  FILE* pipe = popen(command.c_str(), "r");
  std::string output;
  char buffer[4096];
  for (size_t n; pipe != nullptr && (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
  const int status = pipe != nullptr ? pclose(pipe) : -1;
  unlink(in_path);
  EXPECT_EQ(status, 0) << output;
  std::vector<std::vector<Expected>> expected(std::size(kCases));
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> fields;
    for (size_t start = 0;;) {
      const size_t bar = line.find('|', start);
      fields.push_back(line.substr(start, bar - start));
      if (bar == std::string::npos) break;
      start = bar + 1;
    }
    if (fields.size() != 4) continue;
    expected[std::stoul(fields[0])].push_back({fields[1], fields[2], fields[3]});
  }
  return expected;
}

// The code of the thread's error ("NUMERICOVERFLOW" of "KORVANE-E-NUMERICOVERFLOW, ...").
std::string ErrorCode() {
  const std::string text = KvError();
  const size_t at = text.find("-E-");
  if (at == std::string::npos) return text;
  return text.substr(at + 3, text.find(',', at) - at - 3);
}

std::string Hex(const uint8_t* bytes, size_t n) {
  std::string out;
  char two[3];
  for (size_t i = 0; i < n; ++i) {
    snprintf(two, sizeof two, "%02X", bytes[i]);
    out += two;
  }
  return out;
}

template <typename T>
T Read(const uint8_t* bytes) {
  T v;
  memcpy(&v, bytes, sizeof v);
  return v;
}

// A value read through the interface, as the oracle shows it.
std::string Shown(KvType type, int32_t encoding, const uint8_t* bytes, KvSize size) {
  if (size == 0) return "null";
  char text[96] = {};
  switch (type) {
    case KV_BYTE:
      return "v:" + std::to_string(bytes[0]);
    case KV_SHORT:
      return "v:" + std::to_string(Read<int16_t>(bytes));
    case KV_INTEGER:
      return "v:" + std::to_string(Read<int32_t>(bytes));
    case KV_LONG:
      return "v:" + std::to_string(Read<int64_t>(bytes));
    case KV_FLOAT: {
      float v;
      memcpy(&v, bytes, 4);
      snprintf(text, sizeof text, "%.9g", static_cast<double>(v));
      return std::string("v:") + text;
    }
    case KV_DOUBLE: {
      double v;
      memcpy(&v, bytes, 8);
      snprintf(text, sizeof text, "%.17g", v);
      return std::string("v:") + text;
    }
    case KV_NUMERIC: {
      KvNumeric v;
      memcpy(&v, bytes, sizeof v);
      kvs_print_numeric(&v, text, sizeof text);
      std::string s = text;
      if (s.find('.') != std::string::npos) {
        while (s.back() == '0') s.pop_back();
        if (s.back() == '.') s.pop_back();
      }
      return "v:" + (s == "-0" ? std::string("0") : s);
    }
    case KV_DATE:
    case KV_TIMESTAMP: {
      KvTimestamp v;
      memcpy(&v, bytes, sizeof v);
      KvTimestampPrint(text, sizeof text, type == KV_DATE ? "%Y-%m-%D" : "%Y-%m-%D %H:%M:%S.%U", &v, 1);
      return std::string("v:") + text;
    }
    case KV_INTERVAL: {
      KvInterval v;
      memcpy(&v, bytes, sizeof v);
      snprintf(text, sizeof text, "%s%d %02u:%02u:%02u.%06d", v.sign < 0 ? "-" : "", v.days, v.hours, v.minutes,
               v.seconds, v.microseconds);
      return std::string("v:") + text;
    }
    case KV_STRING:
    case KV_TEXT:
    case KV_CHAR: {
      if (encoding != 9) return "v:" + std::string(reinterpret_cast<const char*>(bytes), strnlen(reinterpret_cast<const char*>(bytes), size));
      std::u16string units;
      for (KvSize i = 0; i + 1 < size; i += 2) {
        const char16_t unit = static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8));
        if (unit == 0) break;
        units.push_back(unit);
      }
      return "v:" + kv::platform::Utf16ToUtf8Replacing(units);
    }
    case KV_BYTES:
      return "v:" + Hex(bytes, size);
    default:
      return "type " + std::to_string(type);
  }
}

class ValueEdgesTest : public LiveApiTest {
 protected:
  void SetUp() override {
    LiveApiTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_EQ(KvCtxSQLAllocStmt(ctx_, &statement_), STS_KORVANE_SUCCESS) << KvError();
  }
  void TearDown() override {
    if (statement_ != 0) KvCtxSQLFreeStmt(ctx_, statement_);
    LiveApiTest::TearDown();
  }

  bool Exec(const std::string& text) { return KvCtxSQLExecDirect(ctx_, statement_, text.c_str()) == STS_KORVANE_SUCCESS; }

  // A column of the statement's rows (the first by default), each as the oracle shows
  // values; a failure is "e:<code>".
  std::vector<std::string> Column(const std::string& text, int32_t column = 1) {
    if (!Exec(text)) return {"e:" + ErrorCode()};
    KvStream stream = 0;
    EXPECT_EQ(KvCtxSQLOpenStream(ctx_, &stream, statement_), STS_KORVANE_SUCCESS) << KvError();
    std::vector<std::string> rows;
    std::vector<uint8_t> buffer(4096);
    KvStatus next = STS_KORVANE_SUCCESS;
    while ((next = KvCtxSQLNext(ctx_, stream)) == STS_KORVANE_SUCCESS) {
      KvType type = 0;
      int32_t encoding = 0;
      KvSize size = static_cast<KvSize>(buffer.size());
      const KvStatus st = KvCtxSQLGetRowTypeValue(ctx_, stream, column, &type, &encoding, buffer.data(), &size);
      rows.push_back(KV_STS_SUCCESS(st) ? Shown(type, encoding, buffer.data(), size) : "e:" + ErrorCode());
    }
    // A column computed as its row is read fails there.
    if ((next & ~7u) != (STS_KORVANE_ENDOFSTREAM & ~7u)) rows.push_back("e:" + ErrorCode());
    KvCtxCloseStream(ctx_, stream);
    return rows;
  }

  // A CALL's result as the oracle shows values, or "e:<code>".
  std::string Call(const std::string& text) {
    if (!Exec(text)) return "e:" + ErrorCode();
    KvType type = 0;
    int32_t encoding = 0;
    std::vector<uint8_t> buffer(4096);
    KvSize size = static_cast<KvSize>(buffer.size());
    if (!KV_STS_SUCCESS(KvCtxSQLGetParamTypeValue(ctx_, statement_, 0, &type, &encoding, buffer.data(), &size))) {
      return "e:" + ErrorCode();
    }
    return Shown(type, encoding, buffer.data(), size);
  }

  KvStmt statement_ = 0;
};

TEST_F(ValueEdgesTest, EveryFormAgreesWithTheOracle) {
  const std::vector<std::vector<Expected>> expected = AskTheOracle();
  ASSERT_FALSE(HasFailure());
  // A class per case (x of its type, r of the result type) with a method that gives its
  // parameter x to a variable of the result type through the expression.
  for (size_t c = 0; c < std::size(kCases); ++c) {
    ASSERT_EQ(expected[c].size(), kCases[c].values.size()) << kCases[c].expr;
    const std::string cls = "E" + std::to_string(c);
    ASSERT_TRUE(Exec("CREATE TABLE " + cls + " (k INTEGER, x " + kCases[c].type + ", r " + kCases[c].result + ")"))
        << KvError();
  }
  ASSERT_TRUE(Exec("COMMIT")) << KvError();
  for (size_t c = 0; c < std::size(kCases); ++c) {
    const EdgeCase& e = kCases[c];
    const std::string method = std::string("CREATE STATIC METHOD f(x ") + e.type + ") RETURNS " + e.result +
                               " FOR E" + std::to_string(c) + " BEGIN DECLARE r " + e.result + "; SET r = " + e.expr +
                               "; RETURN r; END";
    ASSERT_TRUE(Exec(method)) << method << ": " << KvError();
  }
  ASSERT_TRUE(Exec("COMMIT")) << KvError();
  for (size_t c = 0; c < std::size(kCases); ++c) {
    for (size_t v = 0; v < kCases[c].values.size(); ++v) {
      const std::string insert = "INSERT INTO E" + std::to_string(c) + " (k, x) VALUES (" + std::to_string(v) + ", " +
                                 kCases[c].values[v] + ")";
      ASSERT_TRUE(Exec(insert)) << insert << ": " << KvError();
    }
  }
  ASSERT_TRUE(Exec("COMMIT")) << KvError();

  for (size_t c = 0; c < std::size(kCases); ++c) {
    const EdgeCase& e = kCases[c];
    const std::string cls = "E" + std::to_string(c);
    for (size_t v = 0; v < e.values.size(); ++v) {
      const Expected& want = expected[c][v];
      SCOPED_TRACE(std::string(e.type) + " x = " + e.values[v] + ": " + e.expr + " as " + e.result);
      // Given to a variable of the result type in a stored method.
      if (std::string(e.values[v]) != "NULL") {
        EXPECT_EQ(Call("CALL " + cls + "::f(" + e.values[v] + ")"), want.converted);
      }
      // The other forms over the value's row alone (a condition may be computed for every
      // row before another one drops it), which the rollback brings back.
      const std::string row = " WHERE k = " + std::to_string(v);
      ASSERT_TRUE(Exec("DELETE FROM " + cls + " WHERE k <> " + std::to_string(v))) << KvError();
      // The expression's own value as a select item.
      EXPECT_EQ(Column("SELECT " + std::string(e.expr) + " FROM " + cls + row), std::vector<std::string>{want.natural});
      // The same value in a condition: it equals its literal (or is NULL, or is refused).
      const std::string condition = want.natural == "null"         ? "(" + std::string(e.expr) + ") IS NULL"
                                    : want.natural.rfind("e:", 0) == 0 ? "(" + std::string(e.expr) + ") IS NULL"
                                                                       : std::string(e.expr) + " = " + want.literal;
      const std::vector<std::string> found = Column("SELECT k FROM " + cls + row + " AND " + condition);
      EXPECT_EQ(found, want.natural.rfind("e:", 0) == 0 ? std::vector<std::string>{want.natural}
                                                        : std::vector<std::string>{"v:" + std::to_string(v)})
          << condition;
      // Stored in an attribute of the result type and read back.
      if (Exec("UPDATE " + cls + " SET r = " + e.expr + row)) {
        EXPECT_EQ(Column("SELECT r FROM " + cls + row), std::vector<std::string>{want.converted});
      } else {
        EXPECT_EQ("e:" + ErrorCode(), want.converted);
      }
      ASSERT_TRUE(Exec("ROLLBACK")) << KvError();
    }
  }
}

// What texts of the two encodings, bytes, LIKE patterns, interval literals and AVG give
// where a statement meets them: its rows (the first column of each), or its refusal.
TEST_F(ValueEdgesTest, StatementsAtTheEdgesOfTheirTypes) {
  for (const char* text :
       {"CREATE TABLE Edge (k INTEGER, w NVARCHAR(10), v VARCHAR(10), b BYTES(4), l BIGINT, t TIMESTAMP)", "COMMIT",
        "INSERT INTO Edge (k, w, v, b, l, t) VALUES (1, N'abc', 'abc', X'0102', 9223372036854775807, "
        "TIMESTAMP '2020-01-01 10:00:00' AT UTC)",
        "INSERT INTO Edge (k, w, v, b, l) VALUES (2, 'h\xc3\xa9llo', N'h\xc3\xa9llo', X'01', 9223372036854775805)",
        "INSERT INTO Edge (k, w, v, b) VALUES (3, N'a\x01" "c', 'a\x01" "c', X'')",
        "INSERT INTO Edge (k, w, v) VALUES (4, N'a\x02" "c', 'a%c')", "COMMIT"}) {
    ASSERT_TRUE(Exec(text)) << text << ": " << KvError();
  }
  using Rows = std::vector<std::string>;
  const struct {
    const char* statement;
    Rows rows;
  } cases[] = {
      // A text constant meets a text of the other encoding in its own.
      {"SELECT k FROM Edge WHERE w = 'abc'", {"v:1"}},
      {"SELECT k FROM Edge WHERE v = N'h\xc3\xa9llo'", {"v:2"}},
      {"SELECT k FROM Edge WHERE w > 'b' ORDER BY k", {"v:2"}},
      {"SELECT k FROM Edge WHERE w IN ('zz', 'abc')", {"v:1"}},
      {"SELECT CONCAT(w, 'x') FROM Edge WHERE k = 2", {"v:h\xc3\xa9llox"}},
      {"SELECT INSTR(w, 'c') FROM Edge WHERE k = 1", {"v:3"}},
      {"SELECT LENGTH(N'abc') FROM Edge WHERE k = 1", {"v:3"}},
      {"SELECT SUBSTRING(N'abcd', 2, 2) FROM Edge WHERE k = 1", {"v:bc"}},
      {"SELECT k FROM Edge WHERE w LIKE 'h_llo'", {"v:2"}},
      // Two computed texts of different encodings are refused.
      {"SELECT k FROM Edge WHERE w = v", {"e:INCOMPTYPE"}},
      {"SELECT CONCAT(w, v) FROM Edge", {"e:INCOMPTYPE"}},
      {"UPDATE Edge SET v = CONCAT(v, w)", {"e:INCOMPTYPE"}},
      // LIKE: only '%', '_' and the escape are special.
      {"SELECT k FROM Edge WHERE v LIKE 'a\x01" "c'", {"v:3"}},
      {"SELECT k FROM Edge WHERE v LIKE 'a\x02" "c'", {}},
      {"SELECT k FROM Edge WHERE w LIKE 'a\x02" "c'", {"v:4"}},
      {"SELECT k FROM Edge WHERE v LIKE 'a!%c' ESCAPE '!'", {"v:4"}},
      // Bytes compare byte by byte, a prefix first.
      {"SELECT k FROM Edge ORDER BY b", {"v:4", "v:3", "v:2", "v:1"}},
      {"SELECT k FROM Edge WHERE b < X'02' ORDER BY k", {"v:1", "v:2", "v:3"}},
      {"SELECT k FROM Edge WHERE b <> X'01' ORDER BY k", {"v:1", "v:3"}},
      {"SELECT k FROM Edge WHERE b IS NULL", {"v:4"}},
      // An interval literal takes no unit, wherever it stands.
      {"SELECT t + INTERVAL '1' SECOND FROM Edge WHERE k = 1", {"e:SYNTAX_ERROR"}},
      {"SELECT k FROM Edge WHERE t + INTERVAL '1' SECOND > t", {"e:SYNTAX_ERROR"}},
      {"SELECT t + INTERVAL '0 00:00:01' AS SECOND FROM Edge WHERE k = 1", {"v:2020-01-01 10:00:01.000000"}},
      // The mean of LONGs whose sum passes 64 bits.
      {"SELECT AVG(l) FROM Edge", {"v:9.2233720368547758e+18"}},
  };
  for (const auto& c : cases) EXPECT_EQ(Column(c.statement), c.rows) << c.statement;
  // A client statement stores a text in its attribute's own encoding.
  ASSERT_TRUE(Exec("UPDATE Edge SET v = w WHERE k = 2")) << KvError();
  EXPECT_EQ(Column("SELECT v FROM Edge WHERE k = 2"), Rows{"v:h\xc3\xa9llo"});
  EXPECT_EQ(Column("SELECT LENGTH(v) FROM Edge WHERE k = 2"), Rows{"v:6"});
  ASSERT_TRUE(Exec("ROLLBACK")) << KvError();
  // A variable of any type holds NULL, and a stored method's texts meet in one encoding.
  for (const char* text :
       {"CREATE STATIC METHOD n() RETURNS INTEGER FOR Edge BEGIN DECLARE i INTEGER; SET i = 1; SET i = NULL; "
        "IF i IS NULL THEN RETURN 1; END IF; RETURN 0; END",
        "CREATE STATIC METHOD c(x NVARCHAR(10)) RETURNS NVARCHAR(10) FOR Edge BEGIN DECLARE r NVARCHAR(4); "
        "SET r = CONCAT(x, 'z'); RETURN r; END",
        "COMMIT"}) {
    ASSERT_TRUE(Exec(text)) << text << ": " << KvError();
  }
  EXPECT_EQ(Call("CALL Edge::n()"), "v:1");
  EXPECT_EQ(Call("CALL Edge::c(N'abc')"), "v:abcz");
  EXPECT_EQ(Call("CALL Edge::c(N'abcd')"), "e:INVALATTSIZE");
  EXPECT_EQ(KvError(), std::string("KORVANE-E-INVALATTSIZE, Invalid size 5 for attribute <variable> in <method \"c\">"));
  EXPECT_FALSE(Exec("CREATE STATIC METHOD m(x VARCHAR(10)) RETURNS INTEGER FOR Edge BEGIN DECLARE r NVARCHAR(10); "
                    "SET r = x; RETURN 1; END"));
  EXPECT_EQ(ErrorCode(), "INCOMPTYPE");
  Exec("ROLLBACK");
}

// SQLite's answers (PRAGMA case_sensitive_like on): the setup statements, then each
// query's rows (their first column) as the oracle above shows values.
std::vector<std::vector<std::string>> AskSqlite(const std::vector<std::string>& setup,
                                                const std::vector<std::string>& queries) {
  constexpr const char* kScript = R"PY(
import sqlite3, sys
lines = sys.stdin.buffer.read().decode('utf-8').split('\n')
db = sqlite3.connect(':memory:')
db.execute('PRAGMA case_sensitive_like = ON')
at = lines.index('--')
for s in lines[:at]:
    db.execute(s)
for q in lines[at + 1:]:
    if q:
        rows = db.execute(q).fetchall()
        print('\x1f'.join('null' if r[0] is None else 'v:' + str(r[0]) for r in rows))
)PY";
  std::string input;
  for (const std::string& s : setup) input += s + "\n";
  input += "--\n";
  for (const std::string& q : queries) input += q + "\n";
  char in_path[] = "/tmp/kvedges-sqlite-XXXXXX";
  const int fd = mkstemp(in_path);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(write(fd, input.data(), input.size()), static_cast<ssize_t>(input.size()));
  close(fd);
  std::string quoted;
  for (const char* c = kScript; *c != '\0'; ++c) quoted += *c == '\'' ? std::string("'\\''") : std::string(1, *c);
  FILE* pipe = popen(("python3 -c '" + quoted + "' < " + in_path).c_str(), "r");
  std::string output;
  char buffer[4096];
  for (size_t n; pipe != nullptr && (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
  EXPECT_EQ(pipe != nullptr ? pclose(pipe) : -1, 0) << output;
  unlink(in_path);
  std::vector<std::vector<std::string>> answers;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> rows;
    for (size_t start = 0; !line.empty();) {
      const size_t bar = line.find('\x1f', start);
      rows.push_back(line.substr(start, bar - start));
      if (bar == std::string::npos) break;
      start = bar + 1;
    }
    answers.push_back(rows);
  }
  EXPECT_EQ(answers.size(), queries.size()) << output;
  answers.resize(queries.size());
  return answers;
}

// UTF-16 texts go through UPPER, LOWER, LTRIM, RTRIM and LIKE by their characters wherever
// these are computed: a client's select item and condition (over the attribute and over a
// literal), and the server's runs of stored methods (a variable given the parameter, the
// rows of a TABLE method over the attribute, a pattern given as the body runs, an UPDATE
// in a body). Each answer is SQLite's over the same characters. The characters are chosen
// so that a byte of one of their units looks like an ASCII letter or a space: 'š' is 0x0161,
// 'Ł' 0x0141, '日' 0x65E5, '†' 0x2020.
TEST_F(ValueEdgesTest, WideTextsByCharactersOnEveryPath) {
  const std::vector<std::string> texts = {
      "abc", "\xc5\xa1" "a\xc3\x9f", "\xe6\x97\xa5\xe6\x9c\xacx", " \xe2\x80\xa0" "a ", "\xc5\x81" "B",
      "h\xc3\xa9llo", "a%\xc5\xa1", ""};
  const std::vector<std::string> expressions = {"UPPER(x)",        "LOWER(x)",
                                                "LTRIM(x)",        "RTRIM(x)",
                                                "LTRIM(x, '\xe2\x80\xa0 ')", "RTRIM(x, N'o ')"};
  // Patterns, the last with an escape character.
  const std::vector<std::string> patterns = {"h_llo", "a%", "%x", "_a\xc3\x9f", "%\xe2\x80\xa0%", "\xc5\xa1%",
                                             "%B",    "___", "%", "a!%%"};
  const auto like = [&](size_t i) {
    return "x LIKE '" + patterns[i] + "'" + (i + 1 == patterns.size() ? " ESCAPE '!'" : "");
  };
  std::vector<std::string> setup = {"CREATE TABLE Wx (k INTEGER, x VARCHAR(12))"};
  std::vector<std::string> made = {"CREATE TABLE Wx (k INTEGER, x NVARCHAR(12))", "COMMIT"};
  for (size_t i = 0; i < texts.size(); ++i) {
    setup.push_back("INSERT INTO Wx VALUES (" + std::to_string(i + 1) + ", '" + texts[i] + "')");
    made.push_back("INSERT INTO Wx (k, x) VALUES (" + std::to_string(i + 1) + ", N'" + texts[i] + "')");
  }
  setup.push_back("INSERT INTO Wx VALUES (" + std::to_string(texts.size() + 1) + ", NULL)");
  made.push_back("INSERT INTO Wx (k) VALUES (" + std::to_string(texts.size() + 1) + ")");
  made.push_back("COMMIT");
  std::vector<std::string> queries;
  for (std::string e : expressions) {
    const size_t wide = e.find("N'");  // SQLite's texts have one encoding
    if (wide != std::string::npos) e.erase(wide, 1);
    queries.push_back("SELECT " + e + " FROM Wx ORDER BY k");
  }
  for (size_t i = 0; i < patterns.size(); ++i) queries.push_back("SELECT k FROM Wx WHERE " + like(i) + " ORDER BY k");
  const std::vector<std::vector<std::string>> expected = AskSqlite(setup, queries);
  ASSERT_FALSE(HasFailure());

  // The methods: per expression a variable's form and a TABLE form, per pattern the same.
  for (size_t i = 0; i < expressions.size(); ++i) {
    const std::string n = std::to_string(i);
    made.push_back("CREATE STATIC METHOD u" + n + "(x NVARCHAR(12)) RETURNS NVARCHAR(12) FOR Wx BEGIN " +
                   "DECLARE r NVARCHAR(12); SET r = " + expressions[i] + "; RETURN r; END");
    made.push_back("CREATE STATIC METHOD t" + n + "() RETURNS TABLE (r NVARCHAR(12)) FOR Wx BEGIN SELECT " +
                   expressions[i] + " FROM Wx ORDER BY k; END");
  }
  for (size_t i = 0; i < patterns.size(); ++i) {
    const std::string n = std::to_string(i);
    made.push_back("CREATE STATIC METHOD l" + n + "(x NVARCHAR(12)) RETURNS INTEGER FOR Wx BEGIN IF " + like(i) +
                   " THEN RETURN 1; END IF; RETURN 0; END");
    made.push_back("CREATE STATIC METHOD s" + n + "() RETURNS TABLE (k INTEGER) FOR Wx BEGIN SELECT k FROM Wx WHERE " +
                   like(i) + " ORDER BY k; END");
  }
  made.push_back("CREATE STATIC METHOD lp(x NVARCHAR(12), p NVARCHAR(12)) RETURNS INTEGER FOR Wx BEGIN "
                 "IF x LIKE p THEN RETURN 1; END IF; RETURN 0; END");
  made.push_back("CREATE STATIC METHOD up() RETURNS INTEGER FOR Wx BEGIN UPDATE Wx SET x = UPPER(x); RETURN 1; END");
  made.push_back("COMMIT");
  for (const std::string& text : made) ASSERT_TRUE(Exec(text)) << text << ": " << KvError();

  for (size_t i = 0; i < expressions.size(); ++i) {
    const std::string& e = expressions[i];
    SCOPED_TRACE(e);
    const std::vector<std::string>& want = expected[i];
    ASSERT_EQ(want.size(), texts.size() + 1);
    EXPECT_EQ(Column("SELECT " + e + " FROM Wx ORDER BY k"), want) << "client, attribute";
    EXPECT_EQ(Column("CALL Wx::t" + std::to_string(i) + "()"), want) << "server, attribute";
    for (size_t v = 0; v < texts.size(); ++v) {
      const std::string literal = "N'" + texts[v] + "'";
      std::string over_literal = e;
      over_literal.replace(over_literal.find('x'), 1, literal);
      EXPECT_EQ(Column("SELECT " + over_literal + " FROM Wx WHERE k = 1"), std::vector<std::string>{want[v]})
          << "client, literal " << texts[v];
      EXPECT_EQ(Call("CALL Wx::u" + std::to_string(i) + "(" + literal + ")"), want[v])
          << "server, variable " << texts[v];
    }
  }
  for (size_t i = 0; i < patterns.size(); ++i) {
    const std::string& p = patterns[i];
    SCOPED_TRACE(p);
    const std::vector<std::string>& want = expected[expressions.size() + i];
    const bool escaped = i + 1 == patterns.size();
    EXPECT_EQ(Column("SELECT k FROM Wx WHERE " + like(i) + " ORDER BY k"), want) << "client, attribute";
    EXPECT_EQ(Column("CALL Wx::s" + std::to_string(i) + "()"), want) << "server, attribute";
    std::vector<std::string> by_variable;
    std::vector<std::string> by_pattern;
    for (size_t v = 0; v < texts.size(); ++v) {
      const std::string literal = "N'" + texts[v] + "'";
      const std::string k = "v:" + std::to_string(v + 1);
      if (Call("CALL Wx::l" + std::to_string(i) + "(" + literal + ")") == "v:1") by_variable.push_back(k);
      // A pattern given as the body runs (no ESCAPE there).
      if (!escaped && Call("CALL Wx::lp(" + literal + ", N'" + p + "')") == "v:1") {
        by_pattern.push_back(k);
      }
    }
    EXPECT_EQ(by_variable, want) << "server, variable";
    if (!escaped) {
      EXPECT_EQ(by_pattern, want) << "server, pattern as it runs";
    }
  }
  // A body's UPDATE stores what UPPER gives, by characters.
  EXPECT_EQ(Call("CALL Wx::up()"), "v:1");
  EXPECT_EQ(Column("SELECT x FROM Wx ORDER BY k"), expected[0]);
  ASSERT_TRUE(Exec("ROLLBACK")) << KvError();
}

// AVG over a path (each row's successors folded apart from the main aggregate) answers the
// mean of LONGs whose sum passes 64 bits, as AVG over the class's own attribute does, over
// a path of scalars (l) and of LIST(BIGINT) values (ls: every element of every list), in
// every form: the client per row and of all rows, a stored method's SELECT ... INTO, and
// a TABLE method's rows with and without ORDER BY and of all rows. The oracle is Python's
// exact mean, rounded once to a double. Each row folds its own walk: MIN, MAX, SUM and
// COUNT over the path per row in a TABLE method equal the client's.
TEST_F(ValueEdgesTest, AverageOverAPathOfLargeLongs) {
  const std::vector<std::vector<int64_t>> groups = {
      {INT64_MAX, INT64_MAX - 2}, {INT64_MIN, INT64_MIN + 2, INT64_MIN + 4}, {INT64_MAX, INT64_MIN}, {1, 2}, {}};
  ASSERT_TRUE(Exec("CREATE TABLE Ax (g INTEGER, l BIGINT, ls LIST(BIGINT))")) << KvError();
  ASSERT_TRUE(Exec("CREATE TABLE Ag (k INTEGER, r REFERENCES (Ax))")) << KvError();
  ASSERT_TRUE(Exec("COMMIT")) << KvError();
  ASSERT_EQ(KvCtxStartTransaction(ctx_, 0), STS_KORVANE_SUCCESS) << KvError();
  // Per group the mean of its scalars, then of its lists' elements; then both of all rows.
  std::string oracle = "from fractions import Fraction\nall = []\nall_lists = []\n";
  const char* const kMean = "print(\"v:%.17g\" % float(Fraction(sum(v), len(v))) if v else \"null\")\n";
  for (size_t g = 0; g < groups.size(); ++g) {
    KvOid group = 0;
    ASSERT_EQ(KvCtxCreateObject(ctx_, &group, "Ag"), STS_KORVANE_SUCCESS) << KvError();
    int32_t k = static_cast<int32_t>(g);
    ASSERT_EQ(KvCtxSetValue(ctx_, group, "k", KV_INTEGER, &k, 0), STS_KORVANE_SUCCESS) << KvError();
    std::string values;
    std::string elements;
    for (size_t m = 0; m < groups[g].size(); ++m) {
      int64_t l = groups[g][m];
      // Every other member's list holds its value twice: the lists' sums pass 64 bits
      // one by one and together.
      std::vector<int64_t> list(m % 2 == 0 ? 2 : 1, l);
      KvOid member = 0;
      ASSERT_EQ(KvCtxCreateObject(ctx_, &member, "Ax"), STS_KORVANE_SUCCESS) << KvError();
      ASSERT_EQ(KvCtxSetValue(ctx_, member, "g", KV_INTEGER, &k, 0), STS_KORVANE_SUCCESS) << KvError();
      ASSERT_EQ(KvCtxSetValue(ctx_, member, "l", KV_LONG, &l, 0), STS_KORVANE_SUCCESS) << KvError();
      ASSERT_EQ(KvCtxSetValue(ctx_, member, "ls", KV_LONG_LIST, list.data(), 1, static_cast<KvSize>(list.size())),
                STS_KORVANE_SUCCESS)
          << KvError();
      ASSERT_EQ(KvCtxAddSuccessor(ctx_, group, "r", member, KVAPPEND), STS_KORVANE_SUCCESS) << KvError();
      values += std::to_string(l) + ",";
      for (int64_t e : list) elements += std::to_string(e) + ",";
    }
    oracle += "v = [" + values + "]\nall += v\n" + kMean + "v = [" + elements + "]\nall_lists += v\n" + kMean;
  }
  oracle += std::string("v = all\n") + kMean + "v = all_lists\n" + kMean;
  ASSERT_EQ(KvCtxCommitTransaction(ctx_, nullptr, nullptr), STS_KORVANE_SUCCESS) << KvError();
  FILE* pipe = popen(("python3 -c '" + oracle + "'").c_str(), "r");
  std::string output;
  char buffer[1024];
  for (size_t n; pipe != nullptr && (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
  ASSERT_EQ(pipe != nullptr ? pclose(pipe) : -1, 0) << output;
  std::vector<std::string> lines;
  std::istringstream read(output);
  for (std::string line; std::getline(read, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 2 * groups.size() + 2) << output;
  // By attribute: the mean per group (in k's order) and of all rows.
  std::map<std::string, std::vector<std::string>> per_row;
  std::map<std::string, std::vector<std::string>> of_all;
  for (size_t g = 0; g < groups.size(); ++g) {
    per_row["l"].push_back(lines[2 * g]);
    per_row["ls"].push_back(lines[2 * g + 1]);
  }
  of_all["l"] = {lines[2 * groups.size()]};
  of_all["ls"] = {lines[2 * groups.size() + 1]};

  for (const char* a : {"l", "ls"}) {
    const std::string at = a;
    // The same SELECT ... INTO twice in a run, over group `h`, then `g`: the second starts
    // afresh.
    ASSERT_TRUE(Exec("CREATE STATIC METHOD into_" + at + "(h INTEGER, g INTEGER) RETURNS DOUBLE FOR Ag BEGIN " +
                     "DECLARE a DOUBLE; DECLARE i INTEGER; DECLARE j INTEGER; SET i = 0; SET j = h; " +
                     "WHILE i < 2 DO SELECT AVG(r." + at + ") INTO a FROM Ag WHERE k = j; SET j = g; " +
                     "SET i = i + 1; END WHILE; RETURN a; END"))
        << KvError();
    ASSERT_TRUE(Exec("CREATE STATIC METHOD rows_" + at + "() RETURNS TABLE (k INTEGER, a DOUBLE) FOR Ag BEGIN " +
                     "SELECT k, AVG(r." + at + ") FROM Ag ORDER BY k; END"))
        << KvError();
    ASSERT_TRUE(Exec("CREATE STATIC METHOD any_" + at + "() RETURNS TABLE (k INTEGER, a DOUBLE) FOR Ag BEGIN " +
                     "SELECT k, AVG(r." + at + ") FROM Ag; END"))
        << KvError();
    ASSERT_TRUE(Exec("CREATE STATIC METHOD all_" + at + "() RETURNS TABLE (a DOUBLE) FOR Ag BEGIN " +
                     "SELECT AVG(r." + at + ") FROM Ag; END"))
        << KvError();
  }
  ASSERT_TRUE(Exec("CREATE STATIC METHOD into_all() RETURNS DOUBLE FOR Ag BEGIN DECLARE a DOUBLE; "
                   "SELECT AVG(r.l) INTO a FROM Ag; RETURN a; END"))
      << KvError();
  ASSERT_TRUE(Exec("COMMIT")) << KvError();
  // The rows of a statement without ORDER BY, in k's order.
  const auto by_k = [&](const std::string& text) {
    const std::vector<std::string> keys = Column(text);
    const std::vector<std::string> values = Column(text, 2);
    std::map<std::string, std::string> rows;
    for (size_t i = 0; i < keys.size() && i < values.size(); ++i) rows[keys[i]] = values[i];
    std::vector<std::string> ordered;
    for (size_t g = 0; g < groups.size(); ++g) {
      auto found = rows.find("v:" + std::to_string(g));
      ordered.push_back(found != rows.end() ? found->second : "missing");
    }
    return ordered;
  };
  for (const char* a : {"l", "ls"}) {
    const std::string at = a;
    SCOPED_TRACE("AVG(r." + at + ")");
    const std::vector<std::string>& want = per_row[at];
    EXPECT_EQ(Column("SELECT k, AVG(r." + at + ") FROM Ag ORDER BY k", 2), want) << "client, per row";
    // AVG of a list is the mean of its elements: alone in a select list it stays a value of
    // each row, and only the scalars' form is one of all rows.
    const std::vector<std::string>& alone = at == "l" ? of_all[at] : want;
    if (at == "l") {
      EXPECT_EQ(Column("SELECT AVG(r." + at + ") FROM Ag"), alone) << "client, of all rows";
    }
    EXPECT_EQ(Column("CALL Ag::rows_" + at + "()", 2), want) << "server, TABLE rows";
    EXPECT_EQ(by_k("CALL Ag::any_" + at + "()"), want) << "server, TABLE rows without ORDER BY";
    if (at == "l") {
      EXPECT_EQ(Column("CALL Ag::all_" + at + "()"), alone) << "server, TABLE of all rows";
      EXPECT_EQ(std::vector<std::string>{Call("CALL Ag::into_all()")}, alone) << "server, INTO of all rows";
    }
    for (size_t g = 0; g < groups.size(); ++g) {
      const std::string k = std::to_string(g);
      const std::string h = std::to_string((g + 1) % groups.size());
      EXPECT_EQ(Call("CALL Ag::into_" + at + "(" + h + ", " + k + ")"), want[g]) << "server, INTO, group " << k;
    }
  }
  EXPECT_EQ(Column("SELECT AVG(l) FROM Ax"), of_all["l"]) << "client, main";
  for (size_t g = 0; g < groups.size(); ++g) {
    // The main path over the members' own attribute agrees.
    EXPECT_EQ(Column("SELECT AVG(l) FROM Ax WHERE g = " + std::to_string(g)), std::vector<std::string>{per_row["l"][g]})
        << "client, main";
  }

  // The other aggregates over a path: each TABLE row folds its own walk, and alone in a
  // TABLE's select list one of scalars folds every object every row reaches, as on the
  // client (the first three; COUNT of a relationship and MIN or MAX of a list are values of
  // each row, as AVG of a list is).
  const char* const kOthers[] = {"MIN(r.l)", "MAX(r.l)", "SUM(r.g)", "COUNT(r)", "MIN(r.ls)", "MAX(r.ls)"};
  for (size_t i = 0; i < std::size(kOthers); ++i) {
    const std::string n = std::to_string(i);
    ASSERT_TRUE(Exec("CREATE STATIC METHOD other" + n + "() RETURNS TABLE (k INTEGER, a BIGINT) FOR Ag BEGIN " +
                     "SELECT k, " + kOthers[i] + " FROM Ag ORDER BY k; END"))
        << kOthers[i] << ": " << KvError();
    ASSERT_TRUE(Exec("CREATE STATIC METHOD all_other" + n + "() RETURNS TABLE (a BIGINT) FOR Ag BEGIN SELECT " +
                     kOthers[i] + " FROM Ag; END"))
        << kOthers[i] << ": " << KvError();
  }
  ASSERT_TRUE(Exec("COMMIT")) << KvError();
  for (size_t i = 0; i < std::size(kOthers); ++i) {
    SCOPED_TRACE(kOthers[i]);
    const std::vector<std::string> client = Column(std::string("SELECT k, ") + kOthers[i] + " FROM Ag ORDER BY k", 2);
    ASSERT_EQ(client.size(), groups.size());
    EXPECT_EQ(client.front().rfind("v:", 0), 0u) << client.front();
    EXPECT_EQ(Column("CALL Ag::other" + std::to_string(i) + "()", 2), client);
    const std::vector<std::string> all = Column(std::string("SELECT ") + kOthers[i] + " FROM Ag");
    EXPECT_EQ(all.size(), i < 3 ? 1u : groups.size());
    EXPECT_EQ(all.front().rfind("v:", 0), 0u) << all.front();
    EXPECT_EQ(Column("CALL Ag::all_other" + std::to_string(i) + "()"), all) << "TABLE of all rows";
  }
  // A row's own list reaches MIN and MAX whole on the client as on the server: each member's
  // list holds its l once or twice.
  ASSERT_TRUE(Exec("CREATE STATIC METHOD own() RETURNS TABLE (l BIGINT, a BIGINT, b BIGINT) FOR Ax BEGIN " +
                   std::string("SELECT l, MIN(ls), MAX(ls) FROM Ax ORDER BY l; END")))
      << KvError();
  ASSERT_TRUE(Exec("COMMIT")) << KvError();
  const std::vector<std::string> l_column = Column("SELECT l FROM Ax ORDER BY l");
  EXPECT_EQ(l_column.size(), 9u);
  for (int32_t c : {2, 3}) {
    EXPECT_EQ(Column("SELECT l, MIN(ls), MAX(ls) FROM Ax ORDER BY l", c), l_column) << "client, column " << c;
    EXPECT_EQ(Column("CALL Ax::own()", c), l_column) << "server, column " << c;
  }
}

// A BYTES(n) variable holds n bytes at most: a longer value is refused with INVALATTSIZE as
// storing it in a BYTES(n) attribute is, a constant when the method is compiled, a computed
// value when it runs; n bytes or fewer are kept as they are.
TEST_F(ValueEdgesTest, BytesVariablesKeepTheirSize) {
  ASSERT_TRUE(Exec("CREATE TABLE Bt (k INTEGER, b BYTES(2))")) << KvError();
  ASSERT_TRUE(Exec("COMMIT")) << KvError();
  ASSERT_TRUE(Exec("CREATE STATIC METHOD keep(x BYTES(4)) RETURNS BYTES(4) FOR Bt BEGIN DECLARE v BYTES(2); "
                   "SET v = x; RETURN v; END"))
      << KvError();
  ASSERT_TRUE(Exec("CREATE STATIC METHOD small(x BYTES(2)) RETURNS INTEGER FOR Bt BEGIN RETURN LENGTH(x); END"))
      << KvError();
  ASSERT_TRUE(Exec("COMMIT")) << KvError();
  const struct {
    const char* value;
    const char* want;
  } cases[] = {{"X'01'", "v:01"}, {"X'FF00'", "v:FF00"}, {"X'010203'", "e:INVALATTSIZE"},
               {"X'01020304'", "e:INVALATTSIZE"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    const std::string got = Call(std::string("CALL Bt::keep(") + c.value + ")");
    EXPECT_EQ(got, c.want);
    // The attribute of that size says the same.
    const bool stored = Exec(std::string("INSERT INTO Bt (k, b) VALUES (1, ") + c.value + ")");
    EXPECT_EQ(stored ? std::string("kept") : "e:" + ErrorCode(),
              std::string(c.want).rfind("e:", 0) == 0 ? std::string(c.want) : std::string("kept"));
    ASSERT_TRUE(Exec("ROLLBACK")) << KvError();
  }
  EXPECT_EQ(Call("CALL Bt::keep(X'010203')"), "e:INVALATTSIZE");
  EXPECT_EQ(KvError(), std::string("KORVANE-E-INVALATTSIZE, Invalid size 3 for attribute <variable> in <method \"keep\">"));
  // A parameter's size holds as a variable's does.
  EXPECT_EQ(Call("CALL Bt::small(X'0102')"), "v:2");
  EXPECT_EQ(Call("CALL Bt::small(X'010203')"), "e:INVALATTSIZE");
  // A constant too long for its variable is refused when the method is compiled.
  EXPECT_FALSE(Exec("CREATE STATIC METHOD c() RETURNS INTEGER FOR Bt BEGIN DECLARE v BYTES(2); SET v = X'010203'; "
                    "RETURN 1; END"));
  EXPECT_EQ(ErrorCode(), "INVALATTSIZE");
  Exec("ROLLBACK");
}

// A TABLE method's column answers values of its declared type whatever the type of its
// select item: converted as a variable of that type converts them (a NUMERIC mean as a
// DOUBLE, a NUMERIC truncated into an INTEGER, a BIGINT as a NUMERIC), equal to the same
// query's values converted by CAST outside the method.
TEST_F(ValueEdgesTest, TableColumnsTakeTheirDeclaredTypes) {
  for (const char* text :
       {"CREATE TABLE Nm (k INTEGER, n NUMERIC(10,2), l BIGINT, s SMALLINT)", "COMMIT",
        "INSERT INTO Nm (k, n, l, s) VALUES (1, 1.25, 9007199254740993, 7)",
        "INSERT INTO Nm (k, n, l, s) VALUES (2, 2.50, -5, -32768)",
        "INSERT INTO Nm (k, n, l, s) VALUES (3, -4.75, 0, 32767)", "COMMIT"}) {
    ASSERT_TRUE(Exec(text)) << text << ": " << KvError();
  }
  const struct {
    const char* column;  // the declared column
    const char* item;    // the body's select item
    const char* cast;    // the same value converted outside
  } cases[] = {
      {"c DOUBLE", "n", "CAST(n AS DOUBLE)"},
      {"c INTEGER", "n", "CAST(n AS INTEGER)"},
      {"c BIGINT", "s", "CAST(s AS BIGINT)"},
      {"c NUMERIC(20,1)", "l", "CAST(l AS NUMERIC(20,1))"},
      {"c DOUBLE", "l", "CAST(l AS DOUBLE)"},
      {"c NUMERIC(10,2)", "n", "n"},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const std::string method = "CREATE STATIC METHOD tc" + std::to_string(i) + "() RETURNS TABLE (" +
                               cases[i].column + ") FOR Nm BEGIN SELECT " + cases[i].item + " FROM Nm ORDER BY k; END";
    ASSERT_TRUE(Exec(method)) << method << ": " << KvError();
  }
  ASSERT_TRUE(Exec("CREATE STATIC METHOD mean() RETURNS TABLE (c DOUBLE) FOR Nm BEGIN SELECT AVG(n) FROM Nm; END"))
      << KvError();
  ASSERT_TRUE(Exec("CREATE STATIC METHOD both() RETURNS TABLE (c DOUBLE, m NUMERIC(12,4)) FOR Nm BEGIN "
                   "SELECT AVG(n), MAX(n) FROM Nm; END"))
      << KvError();
  ASSERT_TRUE(Exec("COMMIT")) << KvError();
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(std::string(cases[i].column) + " over " + cases[i].item);
    const std::vector<std::string> outside = Column(std::string("SELECT ") + cases[i].cast + " FROM Nm ORDER BY k");
    ASSERT_EQ(outside.size(), 3u);
    EXPECT_EQ(outside.front().rfind("e:", 0), std::string::npos) << outside.front();
    EXPECT_EQ(Column("CALL Nm::tc" + std::to_string(i) + "()"), outside);
  }
  // The mean of 1.25, 2.50 and -4.75 itself, not the bits of a numeric read as a double.
  const std::vector<std::string> mean = Column("CALL Nm::mean()");
  ASSERT_EQ(mean.size(), 1u);
  EXPECT_EQ(mean.front().substr(0, 15), "v:-0.3333333333") << mean.front();
  EXPECT_EQ(Column("CALL Nm::both()", 2), std::vector<std::string>{"v:2.5"});
  EXPECT_EQ(Column("CALL Nm::both()"), Column("CALL Nm::mean()"));
  // A text item is no number: refused when the method is compiled.
  EXPECT_FALSE(Exec("CREATE STATIC METHOD txt() RETURNS TABLE (c DOUBLE) FOR Nm BEGIN SELECT CAST(k AS VARCHAR(5)) "
                    "FROM Nm; END"));
  EXPECT_EQ(ErrorCode(), "INVALID_RETURN_TYPE");
  Exec("ROLLBACK");
}

}  // namespace
}  // namespace kvtest

#endif  // KVS_PROGRAM_PATH
