// Type codes of SQL values and the type rules that the value cell and its operations
// apply at run time: working types, list element types, arithmetic result types and
// element sizes. The codes are the client interface's value types (fixed: they travel
// to the data server and are stored in schemas) plus the SQL engine's own codes.
//
// Everything here is a pure function of its arguments; any thread.
#ifndef KVSQLVALUE_SQLTYPES_H
#define KVSQLVALUE_SQLTYPES_H

#include <cstdint>

namespace sqltype {

// Value types of the client interface (a list type is its scalar type + 1) and the SQL
// engine's own codes. Fixed numbers.
enum Code : int32_t {
  kNone = 0,  // no declared type yet (a reply value takes the wire type)
  kOid = 1,
  kOidList = 2,  // object ids of a selection
  kNull = 4,
  kAudio = 5,
  kImage = 6,
  kVideo = 7,
  kText = 8,
  kChar = 9,
  kBoolean = 10,
  kBooleanList = 11,
  kString = 14,
  kStringList = 15,
  kDouble = 18,
  kDoubleList = 19,
  kFloat = 22,
  kFloatList = 23,
  kDate = 26,
  kDateList = 27,
  kTimestamp = 30,
  kTimestampList = 31,
  kInterval = 34,
  kIntervalList = 35,
  kByte = 38,
  kBytes = 39,
  kShort = 42,
  kShortList = 43,
  kInteger = 46,
  kIntegerList = 47,
  kLong = 50,
  kLongList = 51,
  kNumeric = 54,
  kNumericList = 55,
  kNullTest = 63,  // the NULL operand of IS [NOT] NULL
  kClassRef = 64,  // a class or relationship named in an expression
  kNoType = 66,    // no SQL type; also the wire type of an empty register
  kMismatch = 67,  // a string function met an operand of the wrong type
  kUnknown = 68,   // the truth value UNKNOWN
};

// Character encodings of a text (`SqlValue::encoding`, as an attribute's descriptor gives
// them): 8-bit characters, or UTF-16 whose characters are its 16-bit units.
constexpr int32_t kEncoding8Bit = 1;
constexpr int32_t kEncodingUtf16 = 9;

// The working type of a declared type: the type every value operation dispatches on.
constexpr int32_t Normalize(int32_t type) {
  switch (type) {
    case kOid:
    case kOidList:
    case kNull:
    case kBoolean:
    case kBooleanList:
    case kStringList:
    case kInterval:
    case kIntervalList:
    case kBytes:
    case kNumeric:
    case kNumericList:
    case kNullTest:
    case kClassRef:
    case kUnknown:
    case 69:
    case 70:
    case 71:
      return type;
    case kChar:
    case kString:
      return kString;
    case kDouble:
    case kFloat:
      return kDouble;
    case kDoubleList:
    case kFloatList:
      return kDoubleList;
    case kDate:
    case kTimestamp:
      return kTimestamp;
    case kDateList:
    case kTimestampList:
      return kTimestampList;
    case kByte:
    case kShort:
    case kInteger:
    case kLong:
      return kLong;
    case kShortList:
    case kIntegerList:
    case kLongList:
      return kLongList;
    default:
      return kNoType;
  }
}

// The element type of a list type; any other code unchanged.
constexpr int32_t ListElement(int32_t type) {
  switch (type) {
    case kBooleanList:
    case kStringList:
    case kDoubleList:
    case kFloatList:
    case kDateList:
    case kTimestampList:
    case kIntervalList:
    case kShortList:
    case kIntegerList:
    case kLongList:
    case kNumericList:
      return type - 1;
    default:
      return type;
  }
}

// Whether a client value type is a list (the string list included; bytes and arrays
// are not).
constexpr bool IsList(int32_t type) { return type != ListElement(type); }

// The result type of an arithmetic operation on two working (or element) types; 4
// (NULL) when no result is valid.
constexpr int32_t ArithmeticResult(int32_t left, int32_t right) {
  if (left == kDate || left == kTimestamp) {
    if (right == kDate || right == kTimestamp) return kInterval;
    return right == kInterval ? left : kNull;
  }
  if (left == kInterval) return kInterval;
  if (left == right) return left;
  if (left == kDouble || left == kFloat || right == kDouble || right == kFloat) return kDouble;
  if (left == kNumeric || right == kNumeric) return kNumeric;
  if (left == kLong || right == kLong) return kLong;
  if (left == kByte || left == kShort || left == kInteger) return kInteger;
  return kNull;
}

// The list type whose elements have the given scalar type, for the results of list
// arithmetic; 0 when the scalar type has no list of its own.
constexpr int32_t ListOf(int32_t scalar) {
  switch (scalar) {
    case kDouble:
    case kFloat:
    case kShort:
    case kInteger:
    case kLong:
      return scalar + 1;
    default:
      return kNone;
  }
}

// Whether an integer fits a type of the client interface: 0..255 for char and byte, the
// 16- and 32-bit ranges for short and integer; any value for the other types.
bool FitsIntegerType(int64_t value, int32_t type);

// Whether a double is a value of a real type of the client interface: finite, and for a
// float what a float holds (kv::FloatHolds: no more than 3.4028235e38 in magnitude, and
// no underflow to 0).
bool FitsRealType(double value, int32_t type);

// A double truncated toward zero to a 64-bit integer; false for NaN and for values
// outside the 64-bit range.
bool TruncateToLong(double value, int64_t* out);

// Text of a 64-bit decimal integer: 0, 22 (invalid) or 34 (out of range), the C
// library's EINVAL and ERANGE. Leading zeros, blanks and signs are skipped in any mix;
// the first character decides the sign.
int ParseDecimalInt64(const char* text, int64_t* out);

}  // namespace sqltype

// Arithmetic operator codes, shared by the compiler's type rules and the value
// operations.
enum SqlArithmeticOperator : int32_t {
  kSqlAdd = 0,
  kSqlSubtract = 1,
  kSqlNegate = 2,
  kSqlMultiply = 3,
  kSqlDivide = 4,
};

// The negated value's declared type: a byte that became negative turns into an integer
// (46); short, integer and long stay; any other type gives 4 (no integer result).
int32_t sqlNegatedIntegerType(int32_t declared, bool negative);

// Bytes of one element of a list constant of the type: 4 for an object id, 24 for a
// numeric and numeric list, the stored size of the scalar or element kind for the other
// fixed-size types (a timestamp, date or interval constant is its 8-byte value); 0 for
// types without fixed-size elements.
int32_t sqlTypeElementSize(int32_t type);

#endif
