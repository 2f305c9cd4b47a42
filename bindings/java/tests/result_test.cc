// The SQL natives that read a statement's result: rows through the typed getters, values,
// lists and positioning; result parameters (selections and objects leave
// "DefaultSelection"); columns. The result is a small table the test hangs on a statement
// record, in place of the SQL engine's, serving fixed rows and parameters.
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "java_fixture.h"
#include "kvobjects/context.h"
#include "kvobjects/errstate.h"
#include "kvobjects/sqlresult.h"
#include "kvobjects/statement.h"

namespace kvjtest {
namespace {

// One value of a row or a parameter: its type, C bytes, element count (lists) and encoding.
struct Cell {
  // A default Cell is a null value: type KV_NULL and no bytes. The column named nothing is served
  // this way.
  KvType type = KV_NULL;
  std::vector<uint8_t> bytes;
  // Stays 0 for scalars and strings. The parameter dimensions and the list reader both take 0 to
  // mean that the cell is not a list.
  uint32_t count = 0;
  int32_t encoding = 0;
};

// Copies the value's bytes as they lie in memory, so T has to be the C form of the type. Callers
// therefore spell it out, as int16_t for KV_SHORT and int32_t for KV_BOOLEAN.
template <typename T>
Cell Scalar(KvType type, T value) {
  Cell c{type, std::vector<uint8_t>(sizeof(T)), 0, 0};
  std::memcpy(c.bytes.data(), &value, sizeof(T));
  return c;
}
Cell Text(const char* text) {
  // The terminating zero is part of the bytes: "7" would take 2 bytes.
  return Cell{KV_STRING, std::vector<uint8_t>(text, text + std::strlen(text) + 1), 0, 1};
}
template <typename T>
Cell List(KvType type, const std::vector<T>& values) {
  Cell c{type, std::vector<uint8_t>(values.size() * sizeof(T)), static_cast<uint32_t>(values.size()), 0};
  // An empty vector's data pointer may be null, which memcpy must not be given.
  if (!values.empty()) std::memcpy(c.bytes.data(), values.data(), c.bytes.size());
  return c;
}

// Fixed rows (column 1 on; the names are the columns') and parameters.
struct Served {
  std::vector<std::string> names;
  // Each row needs a cell for every name, since Column checks the column number against names and
  // then indexes the row with it.
  std::vector<std::vector<Cell>> rows;
  // Keyed by the parameter's number, which starts at 0 in the tests, while columns start at 1.
  std::map<int32_t, Cell> params;
  uint32_t passed = 0;  // rows passed; the current row is the last one passed

  const Cell* Column(int32_t col) const {
    // Before the first row passed is 0 and no cell is current. After one step passed is 1 and the
    // cells come from rows[0]. A position beyond the last row also gives null, which the readers
    // turn into STS_KORVANE_INVALARG.
    if (passed == 0 || passed > rows.size() || col < 1 || col > static_cast<int32_t>(names.size())) return nullptr;
    return &rows[passed - 1][static_cast<size_t>(col - 1)];
  }
  const Cell* Param(int32_t number) const {
    auto found = params.find(number);
    return found == params.end() ? nullptr : &found->second;
  }
};

Served* Of(void* data) { return static_cast<Served*>(data); }

// Serves a value into the caller's buffer. The type is set before the size is looked at, so a
// caller whose buffer is too small still learns the type and the bytes it needs. A KV_LONG cell
// with a 4-byte buffer sets size to 8 and copies nothing.
KvStatus Into(const Cell* c, int32_t* type, void* buffer, uint32_t* size) {
  if (c == nullptr) return KvSetError(STS_KORVANE_INVALARG);
  *type = c->type;
  const auto bytes = static_cast<uint32_t>(c->bytes.size());
  if (buffer == nullptr || *size < bytes) {
    *size = bytes;
    // A null value has no bytes, so asking for its size succeeds. The other case returns its
    // status without KvSetError, as an answer to the size question.
    return bytes == 0 ? STS_KORVANE_SUCCESS : STS_KORVANE_NOTENOUGHSPACE;
  }
  if (bytes > 0) std::memcpy(buffer, c->bytes.data(), bytes);
  *size = bytes;
  return STS_KORVANE_SUCCESS;
}
// Hands out a fresh malloc block that nothing in this table frees, so it passes to the caller. A
// null value gives a null pointer and size 0, with success.
KvStatus Allocated(const Cell* c, int32_t* type, int32_t* encoding, void** value, uint32_t* size) {
  if (c == nullptr) return KvSetError(STS_KORVANE_INVALARG);
  *type = c->type;
  *encoding = c->encoding;
  *size = static_cast<uint32_t>(c->bytes.size());
  *value = nullptr;
  if (*size == 0) return STS_KORVANE_SUCCESS;
  *value = std::malloc(*size);
  std::memcpy(*value, c->bytes.data(), *size);
  return STS_KORVANE_SUCCESS;
}
KvStatus Elements(const Cell* c, void* buffer, uint32_t* count, uint32_t offset) {
  // The test for a count of 0 also guards the division below. An offset equal to the count is
  // allowed and yields no elements.
  if (c == nullptr || c->count == 0 || offset > c->count) return KvSetError(STS_KORVANE_INVALARG);
  // The offset counts elements, not bytes. For {5, 6, 7, 8} the width is 16 / 4 = 4, so two
  // elements from offset 1 are the 8 bytes from byte 4 on: 6 and 7. A count of 10 from offset 0 is
  // lowered to 4.
  const size_t width = c->bytes.size() / c->count;
  *count = std::min(*count, c->count - offset);
  std::memcpy(buffer, c->bytes.data() + offset * width, *count * width);
  return STS_KORVANE_SUCCESS;
}

SqlResultAccess* ServingTable(Served* served) {
  // calloc leaves null every entry that is not set below. The lambdas capture nothing, so they
  // convert to plain function pointers and reach the rows only through the data pointer passed to
  // them.
  auto* t = static_cast<SqlResultAccess*>(std::calloc(1, sizeof(SqlResultAccess)));
  // The rows belong to the test object, so there is nothing to release here.
  t->free = [](void*) {};
  t->position = [](void* d, int32_t, int32_t row, int32_t* position) -> KvStatus {
    // Makes the given row the current one, counted from 1, in the same counter that next_row
    // advances. The row is not checked here; Column refuses one that is out of range.
    Of(d)->passed = static_cast<uint32_t>(row);
    if (position != nullptr) *position = row;
    return STS_KORVANE_SUCCESS;
  };
  t->next_row = [](void* d, int32_t, int32_t* position) -> KvStatus {
    // At the end the counter stays on the last row, and the status is what the Java side's next
    // turns into false.
    if (Of(d)->passed >= Of(d)->rows.size()) return KvSetError(STS_KORVANE_ENDOFSTREAM);
    *position = static_cast<int32_t>(++Of(d)->passed);
    return STS_KORVANE_SUCCESS;
  };
  t->get_row_value = [](void* d, int32_t col, int32_t* type, void* buffer, uint32_t* size) {
    return Into(Of(d)->Column(col), type, buffer, size);
  };
  t->mget_row_type_value = [](void* d, int32_t col, int32_t* type, int32_t* encoding, void** value, uint32_t* size) {
    return Allocated(Of(d)->Column(col), type, encoding, value, size);
  };
  t->get_row_list_elements = [](void* d, int32_t col, int32_t, void* buffer, uint32_t* count, uint32_t offset) {
    return Elements(Of(d)->Column(col), buffer, count, offset);
  };
  t->get_param_value = [](void* d, int32_t number, int32_t* type, void* buffer, uint32_t* size) {
    return Into(Of(d)->Param(number), type, buffer, size);
  };
  t->mget_param_type_value = [](void* d, int32_t number, int32_t* type, int32_t* encoding, void** value,
                                uint32_t* size) { return Allocated(Of(d)->Param(number), type, encoding, value, size); };
  t->get_param_list_elements = [](void* d, int32_t number, int32_t, void* buffer, uint32_t* count, uint32_t) {
    return Elements(Of(d)->Param(number), buffer, count, 0);
  };
  t->get_param_dimensions = [](void* d, int32_t number, int32_t* rank, uint32_t* dimensions) -> KvStatus {
    const Cell* c = Of(d)->Param(number);
    if (c == nullptr) return KvSetError(STS_KORVANE_INVALARG);
    *rank = c->count > 0 ? 1 : 0;
    dimensions[0] = c->count;
    return STS_KORVANE_SUCCESS;
  };
  t->get_column_info = [](void* d, int32_t col, int32_t* type, char* name, uint32_t* size) -> KvStatus {
    Served* s = Of(d);
    // The column's type is read from the first row, so a served table with names needs at least
    // one row.
    if (col < 1 || col > static_cast<int32_t>(s->names.size())) return KvSetError(STS_KORVANE_INVALARG);
    *type = s->rows[0][static_cast<size_t>(col - 1)].type;
    std::snprintf(name, *size, "%s", s->names[static_cast<size_t>(col - 1)].c_str());
    return STS_KORVANE_SUCCESS;
  };
  t->num_result_cols = [](void* d, int32_t* count) -> KvStatus {
    *count = static_cast<int32_t>(Of(d)->names.size());
    return STS_KORVANE_SUCCESS;
  };
  // Only the pointer is kept, so the Served must outlive the statement's use of it.
  t->data = served;
  return t;
}

class ResultTest : public JavaSqlTest {
 protected:
  // A statement whose result is served_.
  jint ServedStatement() {
    // Kept in stmt_ so that the fixture's TearDown frees the statement.
    stmt_ = sql().Call<jint>("allocStmt", c_);
    EXPECT_FALSE(sql().thrown());
    // The statement never runs any SQL; its result is this table, which reads served_ at the time
    // of each call.
    static_cast<KvStatement*>(ctx_->Statement(stmt_))->SetSqlResult(ServingTable(&served_));
    return stmt_;
  }
  template <typename T>
  std::vector<T> Elements(jobject array) {
    std::vector<T> out;
    if (array == nullptr) return out;
    out.resize(static_cast<size_t>(env()->GetArrayLength(static_cast<jarray>(array))));
    // T picks the one JNI region call that is compiled in, so it must match the real element type
    // of the Java array.
    if constexpr (std::is_same_v<T, jint>) env()->GetIntArrayRegion(static_cast<jintArray>(array), 0, out.size(), out.data());
    if constexpr (std::is_same_v<T, jshort>) env()->GetShortArrayRegion(static_cast<jshortArray>(array), 0, out.size(), out.data());
    if constexpr (std::is_same_v<T, jbyte>) env()->GetByteArrayRegion(static_cast<jbyteArray>(array), 0, out.size(), out.data());
    if constexpr (std::is_same_v<T, jboolean>) env()->GetBooleanArrayRegion(static_cast<jbooleanArray>(array), 0, out.size(), out.data());
    return kv().Checked(out);
  }
  // The text of a Java object (toString), "<null>" for null.
  std::string Shown(jobject object) {
    if (object == nullptr) return "<null>";
    jclass cls = kv().Checked(env()->GetObjectClass(object));
    // Looked up on the object's own class, so an Integer shows as its digits and a String as its
    // text.
    jmethodID to_string = kv().Checked(env()->GetMethodID(cls, "toString", "()Ljava/lang/String;"));
    return kv().Text(kv().Checked(env()->CallObjectMethod(object, to_string)));
  }

  // Destroyed with the test object, after TearDown has freed the statement that points to it.
  Served served_;
};

TEST_F(ResultTest, RowsThroughTheGettersAndPositions) {
  KvInterval span{1, 1, 0, 0, 2, 500000};  // a day and 2.5 seconds
  served_.names = {"i", "s", "b", "ch", "flag", "f", "d", "l", "span", "obj", "nothing", "name", "born"};
  // The rows differ only in column 1, so reading 42 or 43 there tells which row is current.
  for (int32_t i : {42, 43}) {
    served_.rows.push_back({Scalar(KV_INTEGER, i), Scalar(KV_SHORT, int16_t{-7}), Scalar(KV_BYTE, int8_t{-2}),
                            Scalar(KV_CHAR, static_cast<char>(0xE9)), Scalar(KV_BOOLEAN, int32_t{1}),
                            Scalar(KV_FLOAT, 1.5f), Scalar(KV_DOUBLE, 2.25), Scalar(KV_LONG, int64_t{1} << 40),
                            Scalar(KV_INTERVAL, span), Scalar(KV_OID, KvOid{77}), Cell{},
                            Text("h\xC3\xA9llo"), Scalar(KV_DATE, Date(2024, 2, 29))});
  }
  const jint stmt = ServedStatement();
  EXPECT_EQ(sql().Call<jint>("numResultCols", c_, stmt), 13);
  EXPECT_EQ(kv().Text(sql().Call<jobject>("getColumnName", c_, stmt, 12)), "name");
  EXPECT_EQ(sql().Call<jint>("getColumnType", c_, stmt, 7), KV_DOUBLE);

  // Comes before openStream, which is called with this version access open.
  kv().Call<void>("startVersionAccess", c_, nullptr);
  const jint rows = sql().Call<jint>("openStream", c_, stmt);
  ASSERT_FALSE(sql().thrown()) << sql().thrown()->message;
  ASSERT_TRUE(sql().Call<jboolean>("next", c_, rows));

  EXPECT_EQ(sql().Call<jint>("getIntegerRowValue", c_, rows, 1), 42);
  EXPECT_EQ(sql().Call<jshort>("getShortRowValue", c_, rows, 2), -7);
  EXPECT_EQ(sql().Call<jbyte>("getByteRowValue", c_, rows, 3), -2);
  // Where char is signed, 0xE9 is a negative byte; widened with its sign it would become 0xFFE9.
  EXPECT_EQ(sql().Call<jchar>("getCharRowValue", c_, rows, 4), 0xE9);  // the byte, unsigned
  EXPECT_TRUE(sql().Call<jboolean>("getBooleanRowValue", c_, rows, 5));
  EXPECT_EQ(sql().Call<jfloat>("getFloatRowValue", c_, rows, 6), 1.5f);
  EXPECT_EQ(sql().Call<jdouble>("getDoubleRowValue", c_, rows, 7), 2.25);
  EXPECT_EQ(sql().Call<jlong>("getLongRowValue", c_, rows, 8), jlong{1} << 40);
  // An interval reads as milliseconds: one day is 86,400,000 and 2.5 seconds are 2,500.
  EXPECT_EQ(sql().Call<jlong>("getLongRowValue", c_, rows, 9), 86'402'500);
  EXPECT_EQ(sql().Call<jint>("getIntegerRowValue", c_, rows, 10), 77);
  EXPECT_EQ(sql().Call<jint>("getRowType", c_, rows, 12), KV_STRING);
  EXPECT_FALSE(sql().thrown()) << sql().thrown()->message;

  // Whole values in their Java form.
  const struct {
    jint col;
    std::string shown;
  } values[] = {{1, "42"}, {4, "\xC3\xA9"}, {9, "86402500"}, {11, "<null>"}, {12, "h\xC3\xA9llo"}};
  for (const auto& v : values) EXPECT_EQ(Shown(sql().Call<jobject>("getRowValue", c_, rows, v.col)), v.shown) << v.col;
  // A date becomes seven shorts: year, month and day, then four zeros for the time part. The
  // timestamp getter accepts the date column and gives the same array.
  const std::vector<jshort> leap = {2024, 2, 29, 0, 0, 0, 0};
  EXPECT_EQ(Elements<jshort>(sql().Call<jobject>("getRowValue", c_, rows, 13)), leap);
  EXPECT_EQ(Elements<jshort>(sql().Call<jobject>("getTimestampRowValue", c_, rows, 13)), leap);

  // Null and other types refused, as KvSQLException.
  const struct {
    const char* getter;
    jint col;
    KvStatus status;
    const char* text;
  } refused[] = {
      {"getIntegerRowValue", 11, STS_KORVANE_NOVALUE, "null value"},
      {"getIntegerRowValue", 7, STS_KORVANE_INCOMPTYPE, "Incompatible type"},  // wider than an int
      {"getShortRowValue", 1, STS_KORVANE_INCOMPTYPE, "Incompatible type"},
      {"getLongRowValue", 6, STS_KORVANE_INCOMPTYPE, "Incompatible type"},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(std::string(r.getter) + " " + std::to_string(r.col));
    // The C++ return type has to match the getter's Java one, so the call is chosen by name.
    if (std::string(r.getter) == "getLongRowValue") {
      sql().Call<jlong>(r.getter, c_, rows, r.col);
    } else if (std::string(r.getter) == "getShortRowValue") {
      sql().Call<jshort>(r.getter, c_, rows, r.col);
    } else {
      sql().Call<jint>(r.getter, c_, rows, r.col);
    }
    // An ASSERT, because the lines after it dereference the exception.
    ASSERT_TRUE(sql().thrown());
    EXPECT_EQ(sql().thrown()->class_name, kSqlException);
    EXPECT_EQ(static_cast<KvStatus>(*sql().thrown()->status), r.status);
    EXPECT_EQ(sql().thrown()->message, r.text);
  }

  // The second row, then the end without an exception; a position passes its low 32 bits.
  EXPECT_TRUE(sql().Call<jboolean>("next", c_, rows));
  EXPECT_EQ(sql().Call<jint>("getIntegerRowValue", c_, rows, 1), 43);
  EXPECT_FALSE(sql().Call<jboolean>("next", c_, rows));
  EXPECT_FALSE(sql().thrown());
  // The low 32 bits of 0x100000001 are 1, so row 1 becomes current again and column 1 reads 42,
  // even after the end was reached.
  sql().Call<void>("setCurrent", c_, rows, jlong{0x100000001});
  EXPECT_EQ(sql().Call<jint>("getIntegerRowValue", c_, rows, 1), 42);
  kv().Call<void>("closeStream", c_, rows);
}

TEST_F(ResultTest, RowListsAreNewArraysOfWhatWasRead) {
  served_.names = {"ints", "bytes", "dates"};
  served_.rows = {{List<int32_t>(KV_INTEGER_LIST, {5, 6, 7, 8}), List<uint8_t>(KV_BYTES, {1, 2, 3}),
                   List<KvTimestamp>(KV_DATE_LIST, {Date(2020, 1, 2), Date(2021, 3, 4)})}};
  const jint stmt = ServedStatement();
  kv().Call<void>("startVersionAccess", c_, nullptr);
  const jint rows = sql().Call<jint>("openStream", c_, stmt);
  ASSERT_TRUE(sql().Call<jboolean>("next", c_, rows));

  // The last two arguments are the number wanted and the offset: 2 elements from offset 1.
  EXPECT_EQ(Elements<jint>(sql().Call<jobject>("getRowListElements", c_, rows, 1, KV_INTEGER_LIST, 2, 1)),
            (std::vector<jint>{6, 7}));
  // n beyond the list: what there is.
  EXPECT_EQ(Elements<jint>(sql().Call<jobject>("getRowListElements", c_, rows, 1, KV_INTEGER_LIST, 10, 0)),
            (std::vector<jint>{5, 6, 7, 8}));
  EXPECT_EQ(Elements<jbyte>(sql().Call<jobject>("getRowListElements", c_, rows, 2, KV_BYTES, 3, 0)),
            (std::vector<jbyte>{1, 2, 3}));
  // Dates lie one after another in a single short array, seven each, so two dates make 14.
  EXPECT_EQ(Elements<jshort>(sql().Call<jobject>("getRowListElements", c_, rows, 3, KV_DATE_LIST, 2, 0)),
            (std::vector<jshort>{2020, 1, 2, 0, 0, 0, 0, 2021, 3, 4, 0, 0, 0, 0}));
  EXPECT_FALSE(sql().thrown()) << sql().thrown()->message;
  kv().Call<void>("closeStream", c_, rows);
}

TEST_F(ResultTest, SelectionAndObjectParametersLeaveDefaultSelection) {
  Begin();
  const jint item = NewItem();
  KvStmt picked = 0;
  ASSERT_EQ(KvCtxSelectionCreate(ctx_, &picked, "Picked", schema().item), kSuccess) << KvError();
  // Two objects, so that this selection can be told by its size from the one-object selection made
  // later.
  for (jint obj : {item, NewItem()}) ASSERT_EQ(KvCtxSelectionAddObject(ctx_, picked, obj), kSuccess) << KvError();
  served_.params = {{0, Scalar(2, picked)},
                    {1, Scalar(KV_OID, static_cast<KvOid>(item))},
                    {2, List<int32_t>(KV_BOOLEAN_LIST, {1, 0, 1})}};
  const jint stmt = ServedStatement();
  // Answers 0 when no selection has that name.
  auto default_selection = [&] {
    KvStmt found = 0;
    return KvCtxSelectionGet(ctx_, &found, "DefaultSelection") == kSuccess ? found : 0;
  };

  // A selection: its handle, under the name; read again, it stays.
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(Shown(sql().Call<jobject>("getParamValue", c_, stmt, 0)), std::to_string(picked));
    EXPECT_EQ(default_selection(), picked);
    EXPECT_EQ(sql().Call<jint>("selectionGetNumObjs", c_, picked), 2);
  }
  // An object: a new selection of its class holding only it replaces the earlier one.
  EXPECT_EQ(Shown(sql().Call<jobject>("getParamValue", c_, stmt, 1)), std::to_string(item));
  const KvStmt now = default_selection();
  ASSERT_NE(now, 0);
  // One object instead of two shows that the name now leads to another selection.
  EXPECT_EQ(sql().Call<jint>("selectionGetNumObjs", c_, now), 1);
  const jint stream = sql().Call<jint>("selectionOpenStream", c_, now);
  EXPECT_EQ(kv().Call<jint>("nextObject", c_, stream), item);
  kv().Call<void>("closeStream", c_, stream);

  // A boolean list reaches the Java array; its type and dimensions.
  EXPECT_EQ(sql().Call<jint>("getParamType", c_, stmt, 2), KV_BOOLEAN_LIST);
  EXPECT_EQ(Elements<jint>(sql().Call<jobject>("getParamDimensions", c_, stmt, 2)), (std::vector<jint>{3}));
  EXPECT_EQ(Elements<jint>(sql().Call<jobject>("getParamDimensions", c_, stmt, 0)), (std::vector<jint>{}));
  // One longer than the list, so the last element shows that nothing is written past the three
  // copied: it keeps the false that Java gave it.
  jbooleanArray flags = kv().Checked(env()->NewBooleanArray(4));
  // Returns how many elements were copied. The list holds 4-byte integers and the Java array
  // one-byte booleans, so the values are converted one by one, not copied as a block.
  EXPECT_EQ(sql().Call<jint>("getParamListElements", c_, stmt, 2, KV_BOOLEAN_LIST, static_cast<jobject>(flags), 3, 0),
            3);
  EXPECT_EQ(Elements<jboolean>(flags), (std::vector<jboolean>{JNI_TRUE, JNI_FALSE, JNI_TRUE, JNI_FALSE}));
  EXPECT_FALSE(sql().thrown()) << sql().thrown()->message;
}

}  // namespace
}  // namespace kvjtest
