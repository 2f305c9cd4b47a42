// The statement interface against a development server: handles, the type and texts a
// parse leaves, the row stream's state moves and positioning, the forwarding of result
// calls to a statement's result-access table, and the parameters of stored methods.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "korvane.h"
#include "kvobjects/statement.h"
#include "live_api_fixture.h"
#include "staterules.h"

#ifdef KVS_PROGRAM_PATH

namespace {

using kvtest::FailsWith;

// A result-access table that records each call (its slot and first number) and answers
// with a status of its own per slot; next row answers ENDOFSTREAM after `rows` rows.
struct Recorder {
  // Calls are kept in order, so comparing the whole vector shows the sequence and also that no
  // extra call was made.
  std::vector<std::pair<int, int32_t>> calls;
  int32_t rows = 0;
  // Counts rows handed out since the last rewind. It is kept apart from the caller's position, and
  // next_row compares it with rows to decide when the stream ends.
  int32_t served = 0;
  bool freed = false;
};

// The slot is part of the status, so slot 14 answers with number 714. A test that gets this exact
// status back knows which entry ran and that the code passed through unchanged.
KvStatus SlotStatus(int slot) { return KV_STS_MAKE(0x9F4, 700 + slot, 1); }

// The slot is a template argument because the table holds plain function pointers, which cannot
// capture state. Args is deduced from the entry being assigned, so one body fits signatures that
// begin with the data pointer and a 32-bit number. The remaining arguments are ignored, so output
// parameters keep whatever the caller had in them.
template <int kSlot, typename... Args>
KvStatus Record(void* data, int32_t number, Args...) {
  static_cast<Recorder*>(data)->calls.push_back({kSlot, number});
  return SlotStatus(kSlot);
}

// calloc leaves the entries not assigned here null. The table keeps a bare pointer to the
// recorder, so the recorder must live until the table's free entry has run, and that entry only
// sets a flag.
SqlResultAccess* RecordingTable(Recorder* recorder) {
  auto* table = static_cast<SqlResultAccess*>(calloc(1, sizeof(SqlResultAccess)));
  table->free = [](void* data) { static_cast<Recorder*>(data)->freed = true; };
  table->position = [](void* data, int32_t, int32_t row, int32_t*) -> KvStatus {
    auto* r = static_cast<Recorder*>(data);
    r->calls.push_back({1, row});
    // Row 0 is the rewind and makes the rows available again. A move to another row is logged but
    // leaves the served count alone.
    if (row == 0) r->served = 0;
    return STS_KORVANE_SUCCESS;
  };
  table->next_row = [](void* data, int32_t, int32_t* position) -> KvStatus {
    auto* r = static_cast<Recorder*>(data);
    // The position is logged before it is advanced. With one row, the first call logs {2, 0} and
    // serves it, and the second logs {2, 1} and reports the end without moving.
    r->calls.push_back({2, *position});
    if (r->served == r->rows) return KvSetError(STS_KORVANE_ENDOFSTREAM);
    ++*position;
    ++r->served;
    return STS_KORVANE_SUCCESS;
  };
  table->get_param_value = Record<3>;
  table->mget_param_value = Record<4>;
  table->get_param_type_value = Record<5>;
  table->mget_param_type_value = Record<6>;
  table->get_param_list_elements = Record<7>;
  table->mget_param_list_elements = Record<8>;
  table->get_param_dimensions = Record<9>;
  table->get_column_info = Record<10>;
  table->get_column_prec_scale = Record<11>;
  table->get_column_max_size = Record<12>;
  // This entry has no number argument, so the Record template does not fit it. A fixed 0 is logged
  // to keep the pair shape.
  table->num_result_cols = [](void* data, int32_t*) -> KvStatus {
    static_cast<Recorder*>(data)->calls.push_back({13, 0});
    return SlotStatus(13);
  };
  table->get_row_value = Record<14>;
  table->mget_row_value = Record<15>;
  table->get_row_type_value = Record<16>;
  table->mget_row_type_value = Record<17>;
  table->get_row_list_elements = Record<18>;
  table->data = recorder;
  return table;
}

class StatementApiTest : public kvtest::LiveApiTest {
 protected:
  // EXPECT is used because ASSERT cannot return from a function with a result. If the allocation
  // fails, the test is marked failed and carries on with handle 0.
  KvStmt NewStatement() {
    KvStmt statement = 0;
    EXPECT_EQ(KvCtxSQLAllocStmt(ctx_, &statement), STS_KORVANE_SUCCESS) << KvError();
    return statement;
  }
  // Reaches the object behind a handle so a test can plant a result without running a query. The
  // cast is unchecked, so the handle must belong to a statement. Inside the fixture this name
  // hides the Record template above.
  KvStatement* Record(KvStmt statement) { return static_cast<KvStatement*>(ctx_->Statement(statement)); }
  // Folds any failure into "(unset)", which suits checks on the text alone. Tests that care about
  // the particular status call the interface directly.
  std::string Info(KvStmt statement, int32_t number) {
    char text[64] = {};
    KvSize size = sizeof text;
    const KvStatus st = KvCtxSQLGetStmtInfo(ctx_, statement, number, text, &size);
    return st == STS_KORVANE_SUCCESS ? text : "(unset)";
  }
  // Expects the lookup to succeed, so checks on unknown or freed handles bypass this helper.
  SqlStatementType Type(KvStmt statement) {
    SqlStatementType type = 0;
    EXPECT_EQ(KvCtxSQLGetStmtType(ctx_, statement, &type), STS_KORVANE_SUCCESS) << KvError();
    return type;
  }
};

TEST_F(StatementApiTest, HandlesAndTheTypesAParseLeaves) {
  const KvStmt statement = NewStatement();
  EXPECT_EQ(Type(statement), 1);
  // An empty statement parses; run, it has no executor.
  EXPECT_EQ(KvCtxSQLParse(ctx_, statement, ";"), STS_KORVANE_SUCCESS) << KvError();
  // The empty parse leaves the type at 1, the same value a newly allocated statement has.
  EXPECT_EQ(Type(statement), 1);
  EXPECT_TRUE(FailsWith(KvCtxSQLExecDirect(ctx_, statement, ";;"), STS_KORVANE_INVALID_REQUEST,
                        "KORVANE SQL invalid request"));
  // 20 is the type left after a failure; the syntax error test below sees the same value.
  EXPECT_EQ(Type(statement), 20);

  SqlStatementType type = 0;
  // No statement was allocated under this offset handle. The type query reports it as an invalid
  // selection, while free and parse report an invalid statement handle, so the two kinds of answer
  // must stay distinct.
  EXPECT_TRUE(FailsWith(KvCtxSQLGetStmtType(ctx_, statement + 7, &type), STS_KORVANE_INVALSELECTION,
                        "(null) is not a valid selection"));
  EXPECT_TRUE(FailsWith(KvCtxSQLFreeStmt(ctx_, statement + 7), STS_KORVANE_INVALSTMT, "Invalid statement handle"));
  EXPECT_TRUE(FailsWith(KvCtxSQLParse(ctx_, statement + 7, ";"), STS_KORVANE_INVALSTMT, "Invalid statement handle"));
  // The handle is valid here, so the failure comes from the missing text alone.
  EXPECT_TRUE(FailsWith(KvCtxSQLParse(ctx_, statement, nullptr), STS_KORVANE_NULLPOINTER, ""));
  EXPECT_TRUE(FailsWith(KvCtxSQLAllocStmt(nullptr, nullptr), STS_KORVANE_NULLPOINTER, ""));
  EXPECT_EQ(KvCtxSQLFreeStmt(ctx_, statement), STS_KORVANE_SUCCESS) << KvError();
  // Once freed, the handle gets the same answer as one that was never allocated.
  EXPECT_EQ(KvCtxSQLGetStmtType(ctx_, statement, &type), STS_KORVANE_INVALSELECTION);
}

TEST_F(StatementApiTest, ASyntaxErrorFailsTheStatementWithItsPlace) {
  const KvStmt statement = NewStatement();
  EXPECT_TRUE(FailsWith(KvCtxSQLExecDirect(ctx_, statement, "\n  CONNECT a"), STS_KORVANE_SYNTAX_ERROR,
                        "KORVANE-E-SYNTAX_ERROR, KORVANE SQL syntax error"));
  EXPECT_EQ(Type(statement), 20);
  EXPECT_EQ(Info(statement, 7), "2");
  EXPECT_EQ(Info(statement, 6), "3");

  // Reading the texts: unset and out-of-range numbers, and a buffer without room for
  // the terminator.
  char text[8] = {};
  for (int32_t number : {0, 1, 8, 21}) {
    // The size is both input and output, so it is set again for each number.
    KvSize size = sizeof text;
    EXPECT_TRUE(FailsWith(KvCtxSQLGetStmtInfo(ctx_, statement, number, text, &size), STS_KORVANE_INVALIDSTMTATT,
                          "KORVANE SQL invalid statement attribute"))
        << number;
  }
  // The text "2" takes two bytes with its terminator: a size of 1 is refused and a size of 2 is
  // enough.
  KvSize size = 1;
  EXPECT_TRUE(FailsWith(KvCtxSQLGetStmtInfo(ctx_, statement, 7, text, &size), STS_KORVANE_NOTENOUGHSPACE, ""));
  size = 2;
  ASSERT_EQ(KvCtxSQLGetStmtInfo(ctx_, statement, 7, text, &size), STS_KORVANE_SUCCESS);
  EXPECT_STREQ(text, "2");
  // The size handed back leaves out the terminator, so it is 1 although 2 bytes were needed.
  EXPECT_EQ(size, 1u);

  // The next parse starts afresh.
  EXPECT_EQ(KvCtxSQLParse(ctx_, statement, ";"), STS_KORVANE_SUCCESS);
  EXPECT_EQ(Type(statement), 1);
  EXPECT_EQ(Info(statement, 7), "(unset)");
}

TEST_F(StatementApiTest, OpeningARowStreamMovesTheConnectionToItsStreamState) {
  const KvStmt statement = NewStatement();
  Recorder recorder;
  Record(statement)->SetSqlResult(RecordingTable(&recorder));
  // A marker stored as the saved state before each open. Finding it afterwards in the rows that
  // start in a stream state shows that the open did not overwrite the saved state.
  constexpr KvConnectionState kUntouched = TRANNOMODIF;
  // Each row gives the state before the open, the expected status, the state after it and the
  // saved state. SRVCHECK, COMMIT and TRANNOMODIF all lead to STREAMREAD, so the saved state is
  // what tells a later close where to return.
  const struct {
    KvConnectionState state;
    KvStatus status;
    KvConnectionState after;
    KvConnectionState saved;
  } cases[] = {
      {INITED, STS_KORVANE_NOTRANORVERSION, INITED, kUntouched},
      {CONNECTED, STS_KORVANE_NOTRANORVERSION, CONNECTED, kUntouched},
      {TRANSACTION, STS_KORVANE_SUCCESS, STREAMMODIFCONTEXT, TRANSACTION},
      {SRVNOCHECK, STS_KORVANE_SUCCESS, STREAMMODIF, SRVNOCHECK},
      {SRVCHECK, STS_KORVANE_SUCCESS, STREAMREAD, SRVCHECK},
      {COMMIT, STS_KORVANE_SUCCESS, STREAMREAD, COMMIT},
      {TRANNOMODIF, STS_KORVANE_SUCCESS, STREAMREAD, TRANNOMODIF},
      {VERSIONMODE, STS_KORVANE_SUCCESS, STREAMVERSIONMODE, VERSIONMODE},
      // In a stream state already: no move, and the state kept for the last close stays.
      {STREAMREAD, STS_KORVANE_SUCCESS, STREAMREAD, kUntouched},
      {STREAMVERSIONMODE, STS_KORVANE_SUCCESS, STREAMVERSIONMODE, kUntouched},
      {STREAMMODIF, STS_KORVANE_SUCCESS, STREAMMODIF, kUntouched},
      {STREAMMODIFCONTEXT, STS_KORVANE_SUCCESS, STREAMMODIFCONTEXT, kUntouched},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(KvConnectionStateName(c.state));
    // The state is set by hand, which lets one loop cover every row without starting the matching
    // transaction or server phase.
    ctx_->SetState(c.state);
    ctx_->SetSavedStreamState(kUntouched);
    recorder.calls.clear();
    // A nonzero start value makes it visible that a refused open writes 0 to the stream.
    KvStream stream = 7;
    EXPECT_EQ(KvCtxSQLOpenStream(ctx_, &stream, statement), c.status) << KvError();
    EXPECT_EQ(ctx_->State(), c.after);
    EXPECT_EQ(ctx_->SavedStreamState(), c.saved);
    if (c.status != STS_KORVANE_SUCCESS) {
      EXPECT_EQ(stream, 0);
      continue;
    }
    // Attaching rewinds the result cursor.
    EXPECT_EQ(recorder.calls, (std::vector<std::pair<int, int32_t>>{{1, 0}}));
    // Closing returns the connection to the saved state. Rows that began in a stream state still
    // hold the marker there, so the row's own state is put in its place first.
    ctx_->SetSavedStreamState(c.state);
    // The close is also needed for the next row, because a statement with an open stream refuses a
    // second one.
    EXPECT_EQ(KvCtxCloseStream(ctx_, stream), STS_KORVANE_SUCCESS) << KvError();
  }
  // No transaction was really started, so there is none to end; the state is simply put back
  // before the statement is freed.
  ctx_->SetState(CONNECTED);
  // The record releases its result before the recorder goes.
  EXPECT_EQ(KvCtxSQLFreeStmt(ctx_, statement), STS_KORVANE_SUCCESS) << KvError();
  EXPECT_TRUE(recorder.freed);
}

TEST_F(StatementApiTest, ARefusedStreamLeavesTheStateAsItWas) {
  const KvStmt statement = NewStatement();
  KvStmt selection = 0;
  ASSERT_EQ(KvCtxStartTransaction(ctx_, 0), STS_KORVANE_SUCCESS) << KvError();
  KvOid object_class = 0;
  ASSERT_EQ(KvCtxGetClass(ctx_, &object_class, "KvClass"), STS_KORVANE_SUCCESS) << KvError();
  ASSERT_EQ(KvCtxSelectionCreate(ctx_, &selection, "Chosen", object_class), STS_KORVANE_SUCCESS) << KvError();

  KvStream stream = 0;
  EXPECT_TRUE(FailsWith(KvCtxSQLOpenStream(ctx_, &stream, statement + 9), STS_KORVANE_INVALSELECTION, "(null)"));
  // This handle is live but belongs to a selection, and it is refused just like an unknown handle.
  EXPECT_TRUE(FailsWith(KvCtxSQLOpenStream(ctx_, &stream, selection), STS_KORVANE_INVALSELECTION, "(null)"));
  // A statement whose run left no result (none yet here) has no rows to stream.
  EXPECT_TRUE(FailsWith(KvCtxSQLOpenStream(ctx_, &stream, statement), STS_KORVANE_INVALSELECTION, "(null)"));
  EXPECT_EQ(stream, 0);
  // A failed open must not leave the connection in a stream state, since there would be no stream
  // to close to get out of it.
  EXPECT_EQ(ctx_->State(), TRANSACTION);

  Recorder recorder;
  Record(statement)->SetSqlResult(RecordingTable(&recorder));
  ASSERT_EQ(KvCtxSQLOpenStream(ctx_, &stream, statement), STS_KORVANE_SUCCESS) << KvError();
  KvStream second = 0;
  // A statement carries one open stream at a time.
  EXPECT_TRUE(FailsWith(KvCtxSQLOpenStream(ctx_, &second, statement), STS_KORVANE_SELECTIONSTREAMOPEN, "has open"));
  EXPECT_EQ(second, 0);
  EXPECT_EQ(ctx_->State(), STREAMMODIFCONTEXT);
  // The refused second open must not save the current state. If STREAMMODIFCONTEXT replaced
  // TRANSACTION here, closing the first stream would return to a stream state instead of the
  // transaction.
  EXPECT_EQ(ctx_->SavedStreamState(), TRANSACTION);
  EXPECT_EQ(KvCtxCloseStream(ctx_, stream), STS_KORVANE_SUCCESS) << KvError();
  EXPECT_EQ(ctx_->State(), TRANSACTION);
  EXPECT_EQ(KvCtxAbortTransaction(ctx_), STS_KORVANE_SUCCESS) << KvError();
  EXPECT_EQ(KvCtxSQLFreeStmt(ctx_, statement), STS_KORVANE_SUCCESS) << KvError();
}

TEST_F(StatementApiTest, RowsAreReadOnlyOnceTheStreamIsPositioned) {
  const KvStmt statement = NewStatement();
  Recorder recorder;
  // With one row, the first move succeeds and the second reaches the end.
  recorder.rows = 1;
  Record(statement)->SetSqlResult(RecordingTable(&recorder));
  ASSERT_EQ(KvCtxStartVersionAccess(ctx_, nullptr), STS_KORVANE_SUCCESS) << KvError();
  KvStream stream = 0;
  ASSERT_EQ(KvCtxSQLOpenStream(ctx_, &stream, statement), STS_KORVANE_SUCCESS) << KvError();

  KvType type = 0;
  KvSize size = 0;
  char buffer[8];
  // Opening leaves the stream before the first row, so a row call is an invalid operation until a
  // move has been made.
  EXPECT_TRUE(FailsWith(KvCtxSQLGetRowValue(ctx_, stream, 1, &type, buffer, &size), STS_KORVANE_INVALOP,
                        kvtest::InvalOpText("KvSQLGetRowValue", "STREAMVERSIONMODE")));
  // Drops the rewind logged by the open, so the list compared below starts with the first move.
  recorder.calls.clear();
  EXPECT_EQ(KvCtxSQLNext(ctx_, stream), STS_KORVANE_SUCCESS);
  EXPECT_TRUE(FailsWith(KvCtxSQLNext(ctx_, stream), STS_KORVANE_ENDOFSTREAM, ""));
  // Once moved, even to the end, the row calls reach the result.
  int32_t encoding = 0;
  void* value = nullptr;
  // A braced list is evaluated left to right, so the calls are logged in the order written. The
  // column numbers 1 to 5 differ, which ties each log entry to its call.
  const KvStatus got[] = {
      KvCtxSQLGetRowValue(ctx_, stream, 1, &type, buffer, &size),
      KvCtxSQLMGetRowValue(ctx_, stream, 2, &type, &value, &size),
      KvCtxSQLGetRowTypeValue(ctx_, stream, 3, &type, &encoding, buffer, &size),
      KvCtxSQLMGetRowTypeValue(ctx_, stream, 4, &type, &encoding, &value, &size),
      KvCtxSQLGetRowListElements(ctx_, stream, 5, KV_INTEGER, buffer, &size, 0),
  };
  // The five row entries occupy slots 14 to 18 in the same order as the calls above.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(got[i], SlotStatus(14 + i)) << i;
  EXPECT_EQ(KvCtxSQLSetCurrent(ctx_, stream, 1), STS_KORVANE_SUCCESS) << KvError();
  // The two moves log {2, 0} and {2, 1}, and the five row calls follow. Setting the current row to
  // 1 accounts for the last two pairs: a rewind to row 0, then the move to row 1.
  const std::vector<std::pair<int, int32_t>> expected = {
      {2, 0}, {2, 1}, {14, 1}, {15, 2}, {16, 3}, {17, 4}, {18, 5}, {1, 0}, {1, 1}};
  EXPECT_EQ(recorder.calls, expected);

  EXPECT_TRUE(FailsWith(KvCtxSQLNext(ctx_, stream + 5), STS_KORVANE_INVALSTREAM, ""));
  EXPECT_EQ(KvCtxCloseStream(ctx_, stream), STS_KORVANE_SUCCESS) << KvError();
  EXPECT_EQ(KvCtxEndVersionAccess(ctx_), STS_KORVANE_SUCCESS) << KvError();
  EXPECT_EQ(KvCtxSQLFreeStmt(ctx_, statement), STS_KORVANE_SUCCESS) << KvError();
}

TEST_F(StatementApiTest, ParameterAndColumnCallsForwardTheirArgumentsAndCodes) {
  const KvStmt statement = NewStatement();
  KvType type = 0;
  KvSize size = 0;
  int32_t count = 0;
  // A valid statement without a result gives a memory fault, whereas an unknown handle gives an
  // invalid selection.
  EXPECT_TRUE(FailsWith(KvCtxSQLNumResultCols(ctx_, statement, &count), STS_KORVANE_MEMORYFAULT, ""));
  EXPECT_TRUE(FailsWith(KvCtxSQLGetParamValue(ctx_, statement + 3, 0, &type, nullptr, &size),
                        STS_KORVANE_INVALSELECTION, "(null)"));
  Recorder recorder;
  Record(statement)->SetSqlResult(RecordingTable(&recorder));
  int32_t encoding = 0;
  int32_t precision = 0;
  void* value = nullptr;
  char buffer[8];
  // Negative parameter numbers are included to show that the number reaches the table as given,
  // without a range check or conversion on the way.
  const KvStatus got[] = {
      KvCtxSQLGetParamValue(ctx_, statement, 0, &type, buffer, &size),
      KvCtxSQLMGetParamValue(ctx_, statement, -2, &type, &value, &size),
      KvCtxSQLGetParamTypeValue(ctx_, statement, -3, &type, &encoding, buffer, &size),
      KvCtxSQLMGetParamTypeValue(ctx_, statement, -4, &type, &encoding, &value, &size),
      KvCtxSQLGetParamListElements(ctx_, statement, 0, KV_INTEGER_LIST, buffer, &size, 0),
      KvCtxSQLGetParamDimensions(ctx_, statement, 1, &count, &size),
      KvCtxSQLGetColumnInfo(ctx_, statement, 2, &type, buffer, &size),
      KvCtxSQLGetColumnPrecScale(ctx_, statement, 3, &precision, &count),
      KvCtxSQLGetColumnMaxSize(ctx_, statement, 4, &size),
      KvCtxSQLNumResultCols(ctx_, statement, &count),
  };
  // Slot 8 is absent because none of the calls above uses it. The column count has no number of
  // its own, so its entry is {13, 0}.
  const std::vector<std::pair<int, int32_t>> expected = {{3, 0},  {4, -2}, {5, -3}, {6, -4}, {7, 0},
                                                         {9, 1},  {10, 2}, {11, 3}, {12, 4}, {13, 0}};
  EXPECT_EQ(recorder.calls, expected);
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(got[i], SlotStatus(expected[i].first)) << i;
  // A new parse releases the result.
  EXPECT_EQ(KvCtxSQLParse(ctx_, statement, ";"), STS_KORVANE_SUCCESS);
  // The statement is not freed in this test and outlives the recorder, so its table must be
  // released before the test returns.
  EXPECT_TRUE(recorder.freed);
}

TEST_F(StatementApiTest, TheParametersOfAStoredMethod) {
  // RETURNS INTEGER; (an object of class 0x1a2b, a UTF-16 string).
  const std::vector<uint8_t> signature = {2, 1, 46, 0, 2, '1', 'a', '2', 'b', 0, 1, 1, 14, 9, 1};
  KvOid method = 0;
  KvOid other = 0;
  KvOid unnamed = 0;  // its source declares no parameter
  // The handles are captured by reference because the checks after the schema transaction use
  // them.
  InSchemaTransaction([&] {
    method = NewNamed("KvMethod", "Area");
    other = NewNamed("KvClass", "Shape");  // the method's class, and an object that is no method
    EXPECT_EQ(KvCtxAddSuccessor(ctx_, method, "KvMethodOf", other, KVAPPEND), STS_KORVANE_SUCCESS) << KvError();
    char source[] = "CREATE METHOD Area(o C, s STRING CHARACTER SET UTF16) RETURNS INTEGER FOR Shape BEGIN RETURN 1; END";
    EXPECT_EQ(KvCtxSetValue(ctx_, method, "KvSource", KV_TEXT, source, 0), STS_KORVANE_SUCCESS) << KvError();
    unnamed = NewNamed("KvMethod", "Unnamed");
    EXPECT_EQ(KvCtxAddSuccessor(ctx_, unnamed, "KvMethodOf", other, KVAPPEND), STS_KORVANE_SUCCESS) << KvError();
    char empty[] = ";";
    EXPECT_EQ(KvCtxSetValue(ctx_, unnamed, "KvSource", KV_TEXT, empty, 0), STS_KORVANE_SUCCESS) << KvError();
    EXPECT_EQ(KvCtxSetValue(ctx_, method, "KvSignature", KV_BYTES, const_cast<uint8_t*>(signature.data()), 1,
                            static_cast<KvSize>(signature.size())),
              STS_KORVANE_SUCCESS)
        << KvError();
    // Both methods get the same signature and differ in their source, which separates what is read
    // from the signature from what is read from the source.
    EXPECT_EQ(KvCtxSetValue(ctx_, unnamed, "KvSignature", KV_BYTES, const_cast<uint8_t*>(signature.data()), 1,
                            static_cast<KvSize>(signature.size())),
              STS_KORVANE_SUCCESS)
        << KvError();
  });
  ASSERT_EQ(KvCtxStartVersionAccess(ctx_, nullptr), STS_KORVANE_SUCCESS) << KvError();

  int32_t count = -1;
  ASSERT_EQ(KvCtxSQLNumMethodParams(ctx_, &count, method), STS_KORVANE_SUCCESS) << KvError();
  // The returned value is not counted: the signature describes a result and two parameters, and
  // the answer is 2.
  EXPECT_EQ(count, 2);
  EXPECT_EQ(KvCtxSQLNumMethodParams(ctx_, nullptr, other), STS_KORVANE_SUCCESS);  // nothing checked
  char hex[16];
  snprintf(hex, sizeof hex, "0x%x is not a method", other);
  EXPECT_TRUE(FailsWith(KvCtxSQLNumMethodParams(ctx_, &count, other), STS_KORVANE_METHODEXPECTED, hex));

  // Number 0 stands for the returned value, with mode 0, and the declared parameters start at 1,
  // with mode 1. The class is set for the object alone and the encoding for the string alone;
  // elsewhere both must be 0.
  const struct {
    int32_t parameter;
    int32_t type;
    uint32_t class_id;
    int32_t encoding;
    int32_t mode;
  } cases[] = {{0, KV_INTEGER, 0, 0, 0}, {1, KV_OID, 0x1a2b, 0, 1}, {2, KV_STRING, 0, 9, 1}};
  for (const auto& c : cases) {
    SqlParamInfo info;
    // Filling the structure with a nonzero pattern means a field the call fails to write cannot
    // pass as 0. The mode starts at -1 for the same reason.
    memset(&info, 0x7F, sizeof info);
    int32_t mode = -1;
    // The name is optional: a null buffer with size 0 still yields the type and the mode.
    ASSERT_EQ(KvCtxSQLGetMethodParamInfo(ctx_, &info, &mode, nullptr, 0, method, c.parameter), STS_KORVANE_SUCCESS)
        << KvError();
    EXPECT_EQ(info.type, c.type) << c.parameter;
    EXPECT_EQ(info.class_id, c.class_id) << c.parameter;
    EXPECT_EQ(info.encoding, c.encoding) << c.parameter;
    EXPECT_EQ(info.reserved[0], 0);
    EXPECT_EQ(mode, c.mode) << c.parameter;
  }
  // A source that declares fewer parameters leaves the name buffer as it was.
  SqlParamInfo info{};
  char name[8] = "keep";
  // The mode pointer may be null as well. The call succeeds although the source names no
  // parameter.
  EXPECT_EQ(KvCtxSQLGetMethodParamInfo(ctx_, &info, nullptr, name, sizeof name, unnamed, 2), STS_KORVANE_SUCCESS)
      << KvError();
  // The type is still reported, so it comes from the signature and not from the source text.
  EXPECT_EQ(info.type, KV_STRING);
  EXPECT_STREQ(name, "keep");
  // Valid numbers for this method run from 0 to 2, so 3 is the first one past the end.
  EXPECT_TRUE(FailsWith(KvCtxSQLGetMethodParamInfo(ctx_, &info, nullptr, nullptr, 0, method, 3),
                        STS_KORVANE_INVALARG, ""));
  EXPECT_TRUE(FailsWith(KvCtxSQLGetMethodParamInfo(ctx_, &info, nullptr, nullptr, 0, other, 1),
                        STS_KORVANE_METHODEXPECTED, hex));
  EXPECT_EQ(KvCtxEndVersionAccess(ctx_), STS_KORVANE_SUCCESS) << KvError();
}

}  // namespace

#endif  // KVS_PROGRAM_PATH
