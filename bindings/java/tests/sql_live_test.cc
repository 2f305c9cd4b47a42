// The SQL natives of KvSQLNative against the statement interface as it stands: statements and
// their status answers, statement texts, named selections, the checks made before the
// result is asked, the exception class of each failure, and the parameters of stored
// methods (natives of KvNative).
#include <string>
#include <vector>

#include "java_fixture.h"

namespace kvjtest {
namespace {

class SqlTest : public JavaSqlTest {
 protected:
  jint NewStatement() {
    const jint stmt = sql().Call<jint>("allocStmt", c_);
    EXPECT_FALSE(sql().thrown()) << SqlThrown();
    return stmt;
  }
  static std::string SqlThrown() { return sql().thrown() ? sql().thrown()->message : ""; }
  // Class, status and message (or a part of the client's message) of what the last SQL
  // native threw.
  static void ExpectThrown(const char* cls, KvStatus status, const std::string& text) {
    ASSERT_TRUE(sql().thrown()) << "nothing thrown";
    EXPECT_EQ(sql().thrown()->class_name, cls);
    EXPECT_EQ(static_cast<KvStatus>(sql().thrown()->status.value_or(0)), status);
    EXPECT_NE(sql().thrown()->message.find(text), std::string::npos) << sql().thrown()->message;
  }
  std::string ErrorText() { return kv().Text(kv().Call<jobject>("error", c_)); }
};

TEST_F(SqlTest, StatementsAnswerTheirStatusAndKeepTheirTexts) {
  const jint stmt = NewStatement();
  EXPECT_EQ(sql().Call<jint>("sqlParse", c_, stmt, S(";")), static_cast<jint>(kSuccess));
  EXPECT_EQ(sql().Call<jint>("getStmtType", c_, stmt), 1);

  // A failing statement is no exception: its status and text are the caller's to read.
  EXPECT_EQ(static_cast<KvStatus>(sql().Call<jint>("execDirect", c_, stmt, S("\n  FROM b"))),
            STS_KORVANE_SYNTAX_ERROR);
  EXPECT_FALSE(sql().thrown()) << SqlThrown();
  EXPECT_EQ(ErrorText(), "KORVANE-E-SYNTAX_ERROR, KORVANE SQL syntax error");
  EXPECT_EQ(sql().Call<jint>("getStmtType", c_, stmt), 20);
  // Its line and column; a number it has no text for is null, nothing thrown.
  EXPECT_EQ(kv().Text(sql().Call<jobject>("getStmtInfo", c_, stmt, 7)), "2");
  EXPECT_EQ(kv().Text(sql().Call<jobject>("getStmtInfo", c_, stmt, 6)), "3");
  EXPECT_EQ(sql().Call<jobject>("getStmtInfo", c_, stmt, 21), nullptr);
  EXPECT_FALSE(sql().thrown()) << SqlThrown();

  // A null text is the bridge's own failure, and becomes the thread's error text.
  for (const char* native : {"execDirect", "sqlParse"}) {
    SCOPED_TRACE(native);
    EXPECT_EQ(sql().Call<jint>(native, c_, stmt, static_cast<jstring>(nullptr)), 0);
    ExpectThrown(kSqlException, STS_KORVANE_NULLPOINTER, "null query");
    EXPECT_EQ(SqlThrown(), "null query");
    EXPECT_EQ(ErrorText(), "null query");
  }

  sql().Call<void>("freeStmt", c_, stmt);
  EXPECT_FALSE(sql().thrown()) << SqlThrown();
  sql().Call<void>("freeStmt", c_, stmt);
  ExpectThrown(kSqlException, STS_KORVANE_INVALSTMT, "Invalid statement handle");
  // getStmtInfo throws the client's failures as KvException.
  EXPECT_EQ(sql().Call<jobject>("getStmtInfo", c_, stmt, 7), nullptr);
  ASSERT_TRUE(sql().thrown());
  EXPECT_EQ(sql().thrown()->class_name, kClientException);
}

TEST_F(SqlTest, NamedSelectionsOfObjects) {
  Begin();
  const jint first = NewItem();
  const jint second = NewItem();
  KvStmt selection = 0;
  ASSERT_EQ(KvCtxSelectionCreate(ctx_, &selection, "Chosen", schema().item), kSuccess) << KvError();
  for (jint obj : {first, second}) ASSERT_EQ(KvCtxSelectionAddObject(ctx_, selection, obj), kSuccess) << KvError();

  EXPECT_EQ(sql().Call<jint>("selectionGetNumObjs", c_, selection), 2);
  const jint stream = sql().Call<jint>("selectionOpenStream", c_, selection);
  ASSERT_FALSE(sql().thrown()) << SqlThrown();
  std::vector<jint> read;
  for (jint obj; (obj = kv().Call<jint>("nextObject", c_, stream)) != 0;) read.push_back(obj);
  EXPECT_EQ(read, (std::vector<jint>{first, second}));
  kv().Call<void>("closeStream", c_, stream);

  // A selection is no statement: it has no row stream.
  EXPECT_EQ(sql().Call<jint>("openStream", c_, selection), 0);
  ExpectThrown(kSqlException, STS_KORVANE_INVALSELECTION, "(null) is not a valid selection");
  EXPECT_EQ(sql().Call<jint>("selectionGetNumObjs", c_, selection + 7), 0);
  ASSERT_TRUE(sql().thrown());
  EXPECT_EQ(sql().thrown()->class_name, kSqlException);
}

TEST_F(SqlTest, ArgumentsAreCheckedBeforeTheResultIsAsked) {
  const jint stmt = NewStatement();
  jintArray three = kv().Checked(env()->NewIntArray(3));
  // n against the array, in the SQL natives' own words; negative counts.
  EXPECT_EQ(sql().Call<jint>("getParamListElements", c_, stmt, 1, KV_INTEGER_LIST, static_cast<jobject>(three), 4, 0),
            0);
  ExpectThrown(kSqlException, STS_KORVANE_ARRAYTOOSMALL, "array to small");
  EXPECT_EQ(SqlThrown(), "array to small");
  EXPECT_EQ(ErrorText(), "array to small");
  EXPECT_EQ(sql().Call<jint>("getParamListElements", c_, stmt, 1, KV_INTEGER_LIST, static_cast<jobject>(three), -1, 0),
            0);
  ASSERT_TRUE(sql().thrown());
  EXPECT_EQ(static_cast<KvStatus>(*sql().thrown()->status), STS_KORVANE_INVALNB);
  EXPECT_EQ(sql().Call<jobject>("getRowListElements", c_, 1, 1, KV_INTEGER_LIST, -5, 0), nullptr);
  ASSERT_TRUE(sql().thrown());
  EXPECT_EQ(static_cast<KvStatus>(*sql().thrown()->status), STS_KORVANE_INVALNB);
  // A Java array of another type is refused before the call (a conversion: KvException).
  jdoubleArray doubles = kv().Checked(env()->NewDoubleArray(3));
  sql().Call<jint>("getParamListElements", c_, stmt, 1, KV_INTEGER_LIST, static_cast<jobject>(doubles), 1, 0);
  ExpectThrown(kClientException, STS_KORVANE_INCOMPTYPE, "Incompatible type");

  // A statement that was never run has no result: the client's failure, as KvSQLException,
  // except the list read, which throws KvException.
  sql().Call<jint>("numResultCols", c_, stmt);
  ExpectThrown(kSqlException, STS_KORVANE_MEMORYFAULT, ErrorText());
  sql().Call<jobject>("getParamValue", c_, stmt, 0);
  ExpectThrown(kSqlException, STS_KORVANE_MEMORYFAULT, ErrorText());
  sql().Call<jint>("getParamListElements", c_, stmt, 1, KV_INTEGER_LIST, static_cast<jobject>(three), 3, 0);
  ExpectThrown(kClientException, STS_KORVANE_MEMORYFAULT, ErrorText());

  // A context number that names no context.
  sql().Call<jint>("allocStmt", c_ + 1000);
  ASSERT_TRUE(sql().thrown());
  EXPECT_EQ(sql().thrown()->class_name, kSqlException);
  EXPECT_EQ(static_cast<KvStatus>(*sql().thrown()->status), STS_KORVANE_INVALCONNECTION);
  sql().Call<void>("freeStmt", c_, stmt);
}

TEST_F(SqlTest, ParametersOfAStoredMethod) {
  // RETURNS INTEGER; (an object of class 0x1a2b, a UTF-16 string).
  const std::vector<uint8_t> signature = {2, 1, 46, 0, 2, '1', 'a', '2', 'b', 0, 1, 1, 14, 9, 1};
  ASSERT_EQ(KvCtxSetConnectionOption(ctx_, 2, 2), kSuccess) << KvError();
  ASSERT_EQ(KvCtxStartTransaction(ctx_, 0), kSuccess) << KvError();
  kvtest::SchemaBuilder b(ctx_);
  const KvOid shape = b.Class("Shape");
  const KvOid method = b.Named("KvMethod", "Area");
  b.Link(method, "KvMethodOf", shape);
  char source[] = ";";
  b.Check(KvCtxSetValue(ctx_, method, "KvSource", KV_TEXT, source, 0));
  b.Check(KvCtxSetValue(ctx_, method, "KvSignature", KV_BYTES, const_cast<uint8_t*>(signature.data()), 1,
                        static_cast<KvSize>(signature.size())));
  ASSERT_EQ(KvCtxCommitTransaction(ctx_, nullptr, nullptr), kSuccess) << KvError();
  ASSERT_TRUE(b.ok());
  kv().Call<void>("startVersionAccess", c_, nullptr);
  ASSERT_FALSE(kv().thrown()) << ThrownMessage();

  EXPECT_EQ(kv().Call<jint>("getNumberOfParameters", c_, static_cast<jint>(method)), 2);
  const struct {
    jint position;
    std::vector<jint> type;
    jint mode;
  } cases[] = {{0, {KV_INTEGER, 0, 0, 0, 0, 0, 0}, 0},
               {1, {KV_OID, 0x1a2b, 0, 0, 0, 0, 0}, 1},
               {2, {KV_STRING, 0, 0, 0, 0, 0, 9}, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.position);
    auto type = static_cast<jintArray>(kv().Call<jobject>("getParameterType", c_, static_cast<jint>(method), c.position));
    ASSERT_NE(type, nullptr) << ThrownMessage();
    std::vector<jint> words(static_cast<size_t>(env()->GetArrayLength(type)));
    env()->GetIntArrayRegion(type, 0, static_cast<jsize>(words.size()), words.data());
    EXPECT_EQ(words, c.type);
    EXPECT_EQ(kv().Call<jint>("getParameterMode", c_, static_cast<jint>(method), c.position), c.mode);
    // The source declares no names.
    EXPECT_EQ(kv().Text(kv().Call<jobject>("getParameterName", c_, static_cast<jint>(method), c.position)), "");
  }

  // An object that is no method: the failure thrown (a Java caller never sees the -1 the
  // native gives back with it).
  kv().Call<jint>("getNumberOfParameters", c_, static_cast<jint>(shape));
  EXPECT_EQ(ThrownStatus(), STS_KORVANE_METHODEXPECTED);
  EXPECT_EQ(ThrownClass(), kClientException);
  EXPECT_EQ(kv().Call<jobject>("getParameterType", c_, static_cast<jint>(method), 3), nullptr);
  EXPECT_EQ(ThrownStatus(), STS_KORVANE_INVALARG);
}

}  // namespace
}  // namespace kvjtest
