// Value cells on the client, against a development server: an attribute of every type of
// the client interface loaded into a cell and converted back, conversions that do not
// fit (with their messages), failed reads, and object-id lists as the connection's
// default selection.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <string>
#include <vector>

#include "korvane.h"
#include "kvobjects/context.h"
#include "kvsqlvalueapi/valuereport.h"
#include "live_api_fixture.h"

namespace {

// Drives value cells through loading, conversion and error reporting and compares the results with
// known values. The table from Attributes() feeds both sides: CreateCells builds a class and an
// object from it, and the tests load the same rows into cells and check them. Tests on CellsTest
// need a server and are compiled only when KVS_PROGRAM_PATH is defined. They call CreateCells
// first, since it sets object_ and leaves a transaction open for the reads. The two tests before
// the fixture work without a connection.
const char* const kOverflowText = "Current numeric exceeds maximum set precision";
// The elements of the string list attribute.
const char* kTexts[] = {"x", "yz"};

// Lays the values out one after another as raw bytes, the form in which they are later written and
// compared. An empty list skips the memcpy, whose pointers could then be null.
template <typename T>
std::vector<uint8_t> Bytes(std::initializer_list<T> values) {
  std::vector<uint8_t> out(values.size() * sizeof(T));
  if (!out.empty()) std::memcpy(out.data(), std::data(values), out.size());
  return out;
}

// The defaults, 9 digits with 2 of them after the point, just hold 1234567.89. The check is an
// EXPECT because a fatal assertion can be used only in a function that returns void.
KvNumeric Numeric(const char* text, int precision = 9, int scale = 2) {
  KvNumeric value{};
  EXPECT_EQ(KvNumericBuild(&value, text, precision, scale), STS_KORVANE_SUCCESS) << text;
  return value;
}

KvTimestamp Timestamp(const char* text) {
  KvTimestamp value{};
  EXPECT_EQ(KvTimestampBuild(&value, text, 1), STS_KORVANE_SUCCESS) << text;
  return value;
}

KvInterval Interval(const char* text) {
  KvInterval value{};
  EXPECT_EQ(KvIntervalBuild(&value, text), STS_KORVANE_SUCCESS) << text;
  return value;
}

// One attribute of the class Cells: its type, its value in the caller's form (for texts
// with their terminator), the element count of a list, and the working type of its cell.
struct Attribute {
  const char* name;
  KvType type;
  std::vector<uint8_t> value;
  // 0 marks a scalar or a text; another number selects the list form when the value is written.
  // Bytes and images count as lists here, with their number of bytes.
  KvSize elements;
  int32_t working;
  // Written to the attribute's type only when it differs from 1. The row with 9 holds two-byte
  // characters and a two-byte terminator.
  int32_t encoding = 1;
};

// Builds the table anew on each call, so callers get equal rows but not the same objects. A row
// added here gets an attribute, a stored value and a round-trip check without further code,
// provided its converted form can be compared byte by byte.
std::vector<Attribute> Attributes() {
  const std::u16string wide = u"\u0161ab";
  // The range runs past the three characters to take in the terminator, which c_str() guarantees:
  // 2 * 3 + 2 = 8 bytes.
  std::vector<uint8_t> wideBytes(reinterpret_cast<const uint8_t*>(wide.c_str()),
                                 reinterpret_cast<const uint8_t*>(wide.c_str()) + 2 * wide.size() + 2);
  // 37 characters and a terminator make 38 bytes, above the 24 that loadFromAttribute reads into
  // its local buffer, so the row with this text takes the path with a separate block.
  const std::string longText = "a text of more than twenty-four bytes";
  return {
      {"aChar", KV_CHAR, Bytes<char>({'k'}), 0, sqltype::kString},
      {"aByte", KV_BYTE, Bytes<uint8_t>({0xfe}), 0, sqltype::kLong},
      {"aBoolean", KV_BOOLEAN, Bytes<int32_t>({1}), 0, sqltype::kLong},
      {"aShort", KV_SHORT, Bytes<int16_t>({-12345}), 0, sqltype::kLong},
      {"anInteger", KV_INTEGER, Bytes<int32_t>({-2000000000}), 0, sqltype::kLong},
      {"aLong", KV_LONG, Bytes<int64_t>({300}), 0, sqltype::kLong},
      {"aFloat", KV_FLOAT, Bytes<float>({3.25f}), 0, sqltype::kDouble},
      {"aDouble", KV_DOUBLE, Bytes<double>({300.75}), 0, sqltype::kDouble},
      {"aNumeric", KV_NUMERIC, Bytes<KvNumeric>({Numeric("1234567.89")}), 0, sqltype::kNumeric},
      {"aDate", KV_DATE, Bytes<KvTimestamp>({Timestamp("2005-10-31")}), 0, sqltype::kTimestamp},
      {"aTimestamp", KV_TIMESTAMP, Bytes<KvTimestamp>({Timestamp("2026-12-14 07:30:15.25")}), 0,
       sqltype::kTimestamp},
      {"anInterval", KV_INTERVAL, Bytes<KvInterval>({Interval("-3 04:05:06.000007")}), 0, sqltype::kInterval},
      {"aText", KV_TEXT, std::vector<uint8_t>{'t', 'x', 't', 0}, 0, sqltype::kString},
      {"aShortString", KV_STRING, std::vector<uint8_t>{'a', 'b', 'c', 0}, 0, sqltype::kString},
      {"aString", KV_STRING, std::vector<uint8_t>(longText.c_str(), longText.c_str() + longText.size() + 1),
       0, sqltype::kString},
      {"aWideString", KV_STRING, wideBytes, 0, sqltype::kString, 9},
      {"someBytes", KV_BYTES, Bytes<uint8_t>({0, 1, 0xff}), 3, sqltype::kBytes},
      {"anImage", KV_IMAGE, Bytes<uint8_t>({9, 8, 7}), 3, sqltype::kBytes},
      {"someBooleans", KV_BOOLEAN_LIST, Bytes<int32_t>({1, 0, 1}), 3, sqltype::kBooleanList},
      {"someShorts", KV_SHORT_LIST, Bytes<int16_t>({1, -2, 3}), 3, sqltype::kLongList},
      {"someIntegers", KV_INTEGER_LIST, Bytes<int32_t>({7, -7}), 2, sqltype::kLongList},
      {"someLongs", KV_LONG_LIST, Bytes<int64_t>({int64_t{1} << 40, -1}), 2, sqltype::kLongList},
      {"someFloats", KV_FLOAT_LIST, Bytes<float>({1.5f, -2.25f}), 2, sqltype::kDoubleList},
      {"someDoubles", KV_DOUBLE_LIST, Bytes<double>({0.5, 300.5}), 2, sqltype::kDoubleList},
      {"someDates", KV_DATE_LIST, Bytes<KvTimestamp>({Timestamp("2005-10-31")}), 1, sqltype::kTimestampList},
      {"someTimestamps", KV_TIMESTAMP_LIST,
       Bytes<KvTimestamp>({Timestamp("1999-12-31 23:59:59"), Timestamp("2026-12-14 07:30:15.25")}), 2,
       sqltype::kTimestampList},
      {"someIntervals", KV_INTERVAL_LIST,
       Bytes<KvInterval>({Interval("1 00:00:00"), Interval("-0 00:00:01")}), 2, sqltype::kIntervalList},
      {"someNumerics", KV_NUMERIC_LIST, Bytes<KvNumeric>({Numeric("1.25"), Numeric("-0.05")}), 2,
       sqltype::kNumericList},
      {"someStrings", KV_STRING_LIST, {}, 2, sqltype::kStringList},  // set from kTexts
  };
}

// Cells that are not read from attributes: the edges of the integer conversions.
TEST(ValueConversions, EdgesOfTheIntegerConversions) {
  SqlValue v;
  const void* out = nullptr;
  int isList = 0;
  v.setLong(4294967296LL);  // beyond a 32-bit boolean: no value, no failure
  EXPECT_EQ(v.toApiValue(nullptr, KV_BOOLEAN, &out, &isList), STS_KORVANE_SUCCESS);
  EXPECT_EQ(out, nullptr);
  // The largest unsigned 32-bit value, one below the case above, still converts.
  v.setLong(4294967295LL);
  EXPECT_EQ(v.toApiValue(nullptr, KV_BOOLEAN, &out, &isList), STS_KORVANE_SUCCESS);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(*static_cast<const uint32_t*>(out), 4294967295u);
  // A NaN fails in the truncation to a 64-bit integer, before LongTo is reached.
  v.setDouble(std::nan(""));
  EXPECT_EQ(v.toApiValue(nullptr, KV_LONG, &out, &isList), STS_KORVANE_NUMERICOVERFLOW);
  v.setDouble(1e300);
  EXPECT_EQ(v.toApiValue(nullptr, KV_NUMERIC, &out, &isList), STS_KORVANE_NUMERICOVERFLOW);
  // toApiValue clears `out` before it converts, so the pointer left by the boolean case above does
  // not survive a failure.
  EXPECT_EQ(out, nullptr);
  // A numeric of 20 integer digits is no 64-bit integer, but still a double and a numeric.
  KvNumeric big{};
  // The largest signed 64-bit integer has 19 digits, so a number of 20 digits is beyond it.
  ASSERT_EQ(kvs_numeric_build("12345678901234567890", 20, 0, &big), KVS_NUM_OK);
  v.setNumeric(big);
  EXPECT_EQ(v.toApiValue(nullptr, KV_LONG, &out, &isList), STS_KORVANE_NUMERICOVERFLOW);
  EXPECT_EQ(v.toApiValue(nullptr, KV_DOUBLE, &out, &isList), STS_KORVANE_SUCCESS);
  ASSERT_NE(out, nullptr);
  // A double cannot hold all 20 digits; the test asks for the same rounding as the compiler gives
  // the literal.
  EXPECT_EQ(*static_cast<const double*>(out), 12345678901234567890.0);
  EXPECT_EQ(v.toApiValue(nullptr, KV_NUMERIC, &out, &isList), STS_KORVANE_SUCCESS);
  // No copy is made when the type stays the same: the pointer leads into the cell.
  EXPECT_EQ(out, &v.payload.numeric);
  // A reply boolean (working 10) gives its low word whatever is asked.
  v.setLong(1);
  // The types are overwritten after setLong, so the payload stays 1 while toApiValue takes its
  // boolean branch.
  v.workingType = v.declaredType = sqltype::kBoolean;
  EXPECT_EQ(v.toApiValue(nullptr, KV_INTEGER, &out, &isList), STS_KORVANE_SUCCESS);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(*static_cast<const int32_t*>(out), 1);
}

// Checks that the status comes back unchanged and that the calling thread's error text holds the
// message. The text is searched and not compared as a whole, so what surrounds the message does
// not matter. The second fault sets neither argument nor kind, as its message takes none.
TEST(ValueReport, FaultsBecomeTheThreadsMessage) {
  SqlValueFault cast;
  cast.code = STS_KORVANE_INVALID_CAST;
  cast.argument = "yes";
  cast.kind = "boolean";
  EXPECT_EQ(sqlReportValueFault(cast), STS_KORVANE_INVALID_CAST);
  EXPECT_NE(std::string(KvError()).find("KORVANE SQL invalid casting: yes cannot be converted into boolean"),
            std::string::npos)
      << KvError();
  SqlValueFault zero;
  zero.code = STS_KORVANE_DIVISION_BY_ZERO;
  EXPECT_EQ(sqlReportValueFault(zero), STS_KORVANE_DIVISION_BY_ZERO);
  EXPECT_NE(std::string(KvError()).find("KORVANE-E-DIVISION_BY_ZERO, KORVANE SQL division by zero"),
            std::string::npos)
      << KvError();
}

#ifdef KVS_PROGRAM_PATH

// Holds the object that the tests read from. AttributeId and Load work only after CreateCells has
// run, because they depend on the class Cells and on object_.
class CellsTest : public kvtest::LiveApiTest {
 protected:
  // The class Cells with one attribute per case, and one object holding every value,
  // committed; then a fresh transaction, so that the values come from the server.
  void CreateCells() {
    // The class and its types are made in a schema transaction of their own, before the data
    // transaction that creates the object.
    InSchemaTransaction([&] {
      const KvOid cells = NewNamed("KvClass", "Cells");
      for (const Attribute& a : Attributes()) {
        const KvOid type = NewType(a.type);
        if (a.encoding != 1) {
          int32_t encoding = a.encoding;
          EXPECT_EQ(KvCtxSetValue(ctx_, type, "KvCharacterEncoding", KV_INTEGER, &encoding, 0),
                    STS_KORVANE_SUCCESS)
              << KvError();
        }
        AddAttribute(cells, a.name, type);
      }
    });
    // A fatal assertion inside the lambda or a helper returns from that function alone, so the
    // failure has to be asked for here before going on.
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(KvCtxStartTransaction(ctx_, 0), STS_KORVANE_SUCCESS) << KvError();
    ASSERT_EQ(KvCtxCreateObject(ctx_, &object_, "Cells"), STS_KORVANE_SUCCESS) << KvError();
    for (const Attribute& a : Attributes()) {
      // `a` is const, so a copy supplies the writable pointer passed below.
      std::vector<uint8_t> value = a.value;
      // Strings are passed as an array of pointers and not as the row's bytes, which are empty for
      // this type.
      if (a.type == KV_STRING_LIST) {
        ASSERT_EQ(KvCtxSetValue(ctx_, object_, a.name, a.type, kTexts, 1, a.elements), STS_KORVANE_SUCCESS)
            << KvError();
        continue;
      }
      // A nonzero element count selects the call with the list flag 1 and the count; scalars and
      // texts are written with the flag 0 and no count.
      const KvStatus st = a.elements != 0
                              ? KvCtxSetValue(ctx_, object_, a.name, a.type, value.data(), 1, a.elements)
                              : KvCtxSetValue(ctx_, object_, a.name, a.type, value.data(), 0);
      ASSERT_EQ(st, STS_KORVANE_SUCCESS) << a.name << ": " << KvError();
    }
    ASSERT_EQ(KvCtxCommitTransaction(ctx_, nullptr, nullptr), STS_KORVANE_SUCCESS) << KvError();
    ASSERT_EQ(KvCtxStartTransaction(ctx_, 0), STS_KORVANE_SUCCESS) << KvError();
  }

  // A failed lookup is recorded without ending the test, since a method that returns a value
  // cannot use a fatal assertion.
  KvOid AttributeId(const char* name) {
    KvOid id = 0;
    EXPECT_EQ(KvCtxGetClassAttribute(ctx_, &id, "Cells", name), STS_KORVANE_SUCCESS)
        << name << ": " << KvError();
    return id;
  }

  // Reads the attribute as the attribute operator does (its size first), then loads it.
  KvStatus Load(SqlValue* cell, const Attribute& a) {
    const KvOid attribute = AttributeId(a.name);
    // `size` goes in as the room available and comes out as the value's length, which the load
    // then takes as its length argument. The bytes read here are not used.
    std::vector<uint8_t> room(4096);
    KvSize size = static_cast<KvSize>(room.size());
    KvType type = 0;
    EXPECT_EQ(KvCtx_GetValue(ctx_, object_, attribute, &type, room.data(), nullptr, &size, nullptr),
              STS_KORVANE_SUCCESS)
        << a.name << ": " << KvError();
    EXPECT_EQ(type, a.type) << a.name;
    // Has to be set before the load, which uses it to find the width of the terminator.
    cell->encoding = a.encoding;
    return cell->loadFromAttribute(ctx_, object_, attribute, a.type, size);
  }

  // Set by CreateCells; 0 until then.
  KvOid object_ = 0;
};

// Every attribute type loads into its working type and converts back to the very bytes
// it was written with.
TEST_F(CellsTest, EveryAttributeTypeLoadsAndConvertsBack) {
  // A fatal failure in CreateCells returns only from that method; the macro ends the test as well.
  ASSERT_NO_FATAL_FAILURE(CreateCells());
  for (const Attribute& a : Attributes()) {
    SCOPED_TRACE(a.name);
    SqlValue cell;
    ASSERT_EQ(Load(&cell, a), STS_KORVANE_SUCCESS) << KvError();
    EXPECT_EQ(cell.workingType, a.working);
    EXPECT_EQ(cell.declaredType, a.type);
    EXPECT_EQ(cell.object, object_);
    // Bytes and images are measured by byteLength, so the element count of their cells is not
    // compared.
    if (a.elements != 0 && a.working != sqltype::kBytes) {
      EXPECT_EQ(cell.count, a.elements);
    }
    const void* out = nullptr;
    // Starts at a value that is neither 0 nor 1, so the check below shows that the conversion has
    // written it.
    int isList = -1;
    ASSERT_EQ(cell.toApiValue(ctx_, a.type, &out, &isList), STS_KORVANE_SUCCESS) << KvError();
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(isList, a.elements != 0 ? 1 : 0);
    size_t compared = a.value.size();
    // For example, abc is written as 4 bytes and compared over 3, and the two-byte text is written
    // as 8 and compared over 6.
    if (a.type == KV_STRING) compared -= a.encoding == 9 ? 2 : 1;  // the cell holds no terminator
    // The array holds pointers, which differ from those written, so the texts behind them are
    // compared.
    if (a.type == KV_STRING_LIST) {
      const char* const* texts = static_cast<const char* const*>(out);
      EXPECT_STREQ(texts[0], "x");
      EXPECT_STREQ(texts[1], "yz");
      continue;
    }
    // This covers both directions for rows that change form in the cell: shorts come back from
    // 64-bit integers, and single timestamps from their packed value.
    EXPECT_EQ(std::memcmp(out, a.value.data(), compared), 0);
    if (a.type == KV_STRING) {
      EXPECT_EQ(cell.byteLength, compared);
    }
  }
  // The elements of the lists as the value operations see them.
  SqlValue shorts;
  for (const Attribute& a : Attributes()) {
    if (std::strcmp(a.name, "someShorts") == 0) {
      ASSERT_EQ(Load(&shorts, a), STS_KORVANE_SUCCESS);
    }
  }
  // nextElement answers 1 as long as it has put another element into the payload. The elements
  // come from the widened block, so -2 also shows that the sign was kept.
  std::vector<int64_t> seen;
  while (shorts.nextElement() == 1) seen.push_back(shorts.payload.i64);
  EXPECT_EQ(seen, (std::vector<int64_t>{1, -2, 3}));
  // Type 1 is the object itself: nothing is read.
  SqlValue self;
  // The attribute id of 0 goes unused, because KV_OID returns before the first read.
  ASSERT_EQ(self.loadFromAttribute(ctx_, object_, 0, KV_OID, 0), STS_KORVANE_SUCCESS);
  const void* out = nullptr;
  int isList = 0;
  ASSERT_EQ(self.toApiValue(ctx_, KV_OID, &out, &isList), STS_KORVANE_SUCCESS);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(*static_cast<const KvOid*>(out), object_);
}

// Conversions of loaded cells to other types: what fits, what is refused with its
// message, and what has no value.
TEST_F(CellsTest, ConversionsOutOfRange) {
  ASSERT_NO_FATAL_FAILURE(CreateCells());
  const std::vector<Attribute> all = Attributes();
  // The cell lives on the heap, so its address stays the same when the lambda returns. This
  // matters because `data` of a short value points into the cell's own inlineBuffer.
  auto cell_of = [&](const char* name) {
    auto cell = std::make_unique<SqlValue>();
    for (const Attribute& a : all) {
      if (std::strcmp(a.name, name) == 0) {
        EXPECT_EQ(Load(cell.get(), a), STS_KORVANE_SUCCESS) << KvError();
      }
    }
    return cell;
  };
  struct Case {
    const char* attribute;
    KvType to;
    KvStatus status;
    // Kept apart from the status because success without a value is an outcome of its own, as for
    // a numeric asked as a string.
    bool value;
    double expected;  // the converted value read as a number, when there is one
  } cases[] = {
      {"aLong", KV_BYTE, STS_KORVANE_NUMERICOVERFLOW, false, 0},
      {"aLong", KV_SHORT, STS_KORVANE_SUCCESS, true, 300},
      {"aLong", KV_NUMERIC, STS_KORVANE_SUCCESS, true, 300},
      {"anInteger", KV_SHORT, STS_KORVANE_NUMERICOVERFLOW, false, 0},
      {"anInteger", KV_DOUBLE, STS_KORVANE_SUCCESS, true, -2000000000},
      {"aByte", KV_CHAR, STS_KORVANE_SUCCESS, true, 254},
      {"aDouble", KV_BYTE, STS_KORVANE_NUMERICOVERFLOW, false, 0},  // 300.75 would be stored as 44
      {"aDouble", KV_SHORT, STS_KORVANE_SUCCESS, true, 300},
      {"aDouble", KV_INTEGER, STS_KORVANE_SUCCESS, true, 300},
      {"aFloat", KV_NUMERIC, STS_KORVANE_SUCCESS, true, 3.25},
      {"aNumeric", KV_DOUBLE, STS_KORVANE_SUCCESS, true, 1234567.89},
      {"aNumeric", KV_INTEGER, STS_KORVANE_SUCCESS, true, 1234567},
      {"aNumeric", KV_SHORT, STS_KORVANE_NUMERICOVERFLOW, false, 0},
      {"aNumeric", KV_STRING, STS_KORVANE_SUCCESS, false, 0},
      {"aString", KV_LONG, STS_KORVANE_SUCCESS, false, 0},
      {"someDoubles", KV_BYTES, STS_KORVANE_NUMERICOVERFLOW, false, 0},  // 300.5 in a byte
      {"someDoubles", KV_SHORT_LIST, STS_KORVANE_SUCCESS, true, 0},
      {"someLongs", KV_INTEGER_LIST, STS_KORVANE_NUMERICOVERFLOW, false, 0},  // 2^40 is no integer
      {"someIntegers", KV_NUMERIC_LIST, STS_KORVANE_SUCCESS, true, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.attribute) + " as " + KvTypeToString(c.to));
    // A fresh cell for each case keeps the buffers of one conversion out of the next.
    auto cell = cell_of(c.attribute);
    // Not null and not to be followed: the cases without a value pass only if toApiValue resets
    // it.
    const void* out = reinterpret_cast<const void*>(1);
    int isList = 0;
    EXPECT_EQ(cell->toApiValue(ctx_, c.to, &out, &isList), c.status);
    // The status alone would not show that the message was set, so an overflow must also leave its
    // text with the thread.
    if (c.status == STS_KORVANE_NUMERICOVERFLOW) {
      EXPECT_NE(std::string(KvError()).find(kOverflowText), std::string::npos) << KvError();
    }
    EXPECT_EQ(out != nullptr, c.value);
    if (out == nullptr) continue;
    double got = 0;
    // Reads the result in the type asked for. Of a list only the first element is read: 0.5 and
    // 300.5 as shorts start with 0, and 7 and -7 as numerics start with 7.
    switch (c.to) {
      case KV_CHAR:
        got = *static_cast<const uint8_t*>(out);
        break;
      case KV_SHORT:
      case KV_SHORT_LIST:
        got = *static_cast<const int16_t*>(out);
        break;
      case KV_INTEGER:
      case KV_INTEGER_LIST:
        got = *static_cast<const int32_t*>(out);
        break;
      case KV_DOUBLE:
        got = *static_cast<const double*>(out);
        break;
      case KV_NUMERIC:
      case KV_NUMERIC_LIST:
        kvs_numeric_to_double(static_cast<const KvNumeric*>(out), &got);
        break;
      // A type without a branch leaves `got` at 0, so a new case that yields a value of another
      // type needs a branch here too.
      default:
        break;
    }
    // The comparison is exact, so 1234567.89 taken from the numeric has to be the very double that
    // the literal gives.
    EXPECT_EQ(got, c.expected);
  }
}

TEST_F(CellsTest, FailedReadsLeaveTheCellNullAndReturnTheirStatus) {
  ASSERT_NO_FATAL_FAILURE(CreateCells());
  // The cases reach different reads: the short one into the local buffer, the separate block of a
  // long text, the block of a list and that of a string list. In the third, the attribute holds
  // two longs, 16 bytes, while a length of 8 makes room for one.
  struct Case {
    const char* name;
    KvOid object;
    const char* attribute;
    KvType type;
    uint32_t length;  // as the caller believes it
  } cases[] = {
      {"first read of an unknown object", object_ + 100000, "aLong", KV_LONG, 8},
      {"long text of an unknown object", object_ + 100000, "aString", KV_STRING, 38},
      // The first read succeeds; the list grew past the length the caller had read.
      {"longer list", object_, "someLongs", KV_LONG_LIST, 8},
      {"longer string list", object_, "someStrings", KV_STRING_LIST, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SqlValue cell;
    // Gives the cell a value to lose: after the failed load its pointer must be gone.
    cell.setText("a text of more than twenty-four bytes, owned");
    const KvStatus st = cell.loadFromAttribute(ctx_, c.object, AttributeId(c.attribute), c.type, c.length);
    // Any failure will do here; the cases do not name a particular code.
    EXPECT_FALSE(KV_STS_SUCCESS(st));
    EXPECT_EQ(cell.workingType, sqltype::kNull);
    EXPECT_EQ(cell.data, nullptr);
    EXPECT_EQ(cell.strings, nullptr);
  }
}

TEST_F(CellsTest, ObjectIdListsBecomeTheDefaultSelection) {
  ASSERT_NO_FATAL_FAILURE(CreateCells());
  KvOid cells_class = 0;
  ASSERT_EQ(KvCtxGetClass(ctx_, &cells_class, "Cells"), STS_KORVANE_SUCCESS) << KvError();
  // Builds a cell that holds the ids in a malloc block. The class is set as the cell's object
  // because MakeDefaultSelection passes v->object when it creates the selection.
  auto list_of = [&](std::initializer_list<KvOid> ids) {
    auto* block = static_cast<KvOid*>(std::malloc(ids.size() * sizeof(KvOid)));
    std::memcpy(block, std::data(ids), ids.size() * sizeof(KvOid));
    auto v = std::make_unique<SqlValue>();
    v->initOidList(block, static_cast<uint32_t>(ids.size()), sqltype::kOidList);
    v->setObject(cells_class);
    return v;
  };
  auto first = list_of({object_});
  const void* out = nullptr;
  int isList = 0;
  KvMakeUserError(1, "an earlier text");  // the caller's own, which a success leaves as it is
  // Taken after the user error is set, so the comparison below shows that the saved error state
  // was put back once the lookup had found nothing.
  const std::string before = KvError();
  ASSERT_EQ(first->toApiValue(ctx_, sqltype::kOidList, &out, &isList), STS_KORVANE_SUCCESS) << KvError();
  EXPECT_EQ(KvError(), before) << "the missing selection looked for first left its text";
  ASSERT_NE(out, nullptr);
  const KvStmt handle = *static_cast<const KvStmt*>(out);
  // The second conversion finds the cell's `selection` already set and returns it, so no new one
  // is made.
  ASSERT_EQ(first->toApiValue(ctx_, sqltype::kOidList, &out, &isList), STS_KORVANE_SUCCESS) << KvError();
  EXPECT_EQ(*static_cast<const KvStmt*>(out), handle);  // one selection for one list
  KvStmt named = 0;
  // Asks by name to show that the handle in the cell is the one the connection knows under it.
  ASSERT_EQ(KvCtxSelectionGet(ctx_, &named, "__DefaultSelection__"), STS_KORVANE_SUCCESS) << KvError();
  EXPECT_EQ(named, handle);
  KvSize count = 0;
  ASSERT_EQ(KvCtxSelectionGetNumberObjects(ctx_, &count, handle), STS_KORVANE_SUCCESS) << KvError();
  EXPECT_EQ(count, 1u);
  // Another list replaces the selection of that name.
  KvOid other = 0;
  ASSERT_EQ(KvCtxCreateObject(ctx_, &other, "Cells"), STS_KORVANE_SUCCESS) << KvError();
  // This cell has no selection of its own yet, so its conversion finds the earlier one by name,
  // frees it and makes another.
  auto second = list_of({object_, other});
  ASSERT_EQ(second->toApiValue(ctx_, sqltype::kOidList, &out, &isList), STS_KORVANE_SUCCESS) << KvError();
  const KvStmt replaced = *static_cast<const KvStmt*>(out);
  ASSERT_EQ(KvCtxSelectionGet(ctx_, &named, "__DefaultSelection__"), STS_KORVANE_SUCCESS) << KvError();
  EXPECT_EQ(named, replaced);
  ASSERT_EQ(KvCtxSelectionGetNumberObjects(ctx_, &count, replaced), STS_KORVANE_SUCCESS) << KvError();
  EXPECT_EQ(count, 2u);  // the new list's objects, in the one selection of that name
  // Asked as anything else, an object-id list has no value.
  EXPECT_EQ(second->toApiValue(ctx_, KV_LONG_LIST, &out, &isList), STS_KORVANE_SUCCESS);
  // `out` pointed to the selection's handle before this call, so null shows that it was reset.
  EXPECT_EQ(out, nullptr);
}

#endif  // KVS_PROGRAM_PATH

}  // namespace
