// Tests of statement records and named selections: the shared table and its last-created
// chain, naming, object lists, information texts, the SQL result operations and the
// selection streams attached to a record.
#include "kvobjects/statement.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kvobjects/classmeta.h"
#include "kvobjects/metaschema.h"
#include "kvobjects/smallroutines.h"
#include "kvobjects/streams.h"

namespace statement_test {

// The class that records made through New() are bound to. SetUp also files it as "person" in the
// class name map, which gives the naming test a class to clash with.
constexpr KvOid kClass = 0x100;

class StatementTest : public ::testing::Test {
 protected:
  // Builds the one class the tests need by hand: the object goes into the cache already marked
  // complete, and its name goes into the class name map in lower case. The clash test then asks
  // for "Person", so a match there shows that the lookup ignores case.
  void SetUp() override {
    auto* cls = new KvClassObj();
    cls->SetOid(kClass);
    cls->SetLoadState(kKvLoadComplete);
    ctx_.Insert(cls, kKvKindClass);
    KvNameMapSet(ctx_.SchemaNameMap(kKvKindClass), "person", 6, kClass);
  }

  // Makes a named selection on kClass; with the default 0, AddObject drops repeats. The check is
  // EXPECT because ASSERT cannot be used in a function that returns a value, so after a failed
  // creation the caller still gets the null pointer.
  KvStatement* New(int keep_duplicates = 0) {
    KvStatement* statement = KvCtxNewStatement(&ctx_, kClass, KvStatement::kNamedSelection, keep_duplicates);
    EXPECT_NE(statement, nullptr);
    return statement;
  }

  // Copies the record's list out in order, so that a test can compare order, length and repeats in
  // one EXPECT_EQ.
  static std::vector<KvOid> Objects(const KvStatement& statement) {
    std::vector<KvOid> out;
    for (int32_t i = 0; i < statement.Objects().Count(); ++i) out.push_back(static_cast<KvOid>(statement.Objects().At(i)));
    return out;
  }

  // GoogleTest builds a new fixture for each test, so the statement table starts empty and the
  // tests can count on handles beginning at 1.
  KvContext ctx_{0, 65064};
};

TEST_F(StatementTest, FreeingStepsTheLastCreatedRecordBackAndReusesTheSlot) {
  KvStatement* first = New();
  KvStatement* second = New();
  KvStatement* third = New();
  EXPECT_EQ(first->Handle(), 1);
  EXPECT_EQ(third->Handle(), 3);
  // A null name asks for the last-created record instead of searching by name.
  EXPECT_EQ(KvFindStatement(&ctx_, nullptr), third);
  ASSERT_EQ(third->Free(), STS_KORVANE_SUCCESS);
  // Handle 3 is gone, so the chain steps back to 2, and after the next Free to 1. A record freed
  // without relinking would leave this lookup pointing at a dead one.
  EXPECT_EQ(KvFindStatement(&ctx_, nullptr), second);
  ASSERT_EQ(second->Free(), STS_KORVANE_SUCCESS);
  EXPECT_EQ(KvFindStatement(&ctx_, nullptr), first);
  EXPECT_EQ(ctx_.Statement(2), nullptr);
  KvStatement* again = New();
  EXPECT_EQ(again->Handle(), 2);  // first free slot
  // The link goes to the record that was last created when this one was made. Handles 2 and 3 were
  // freed by then, so that is handle 1.
  EXPECT_EQ(again->PreviousHandle(), 1);
}

TEST_F(StatementTest, NamesClashWithOtherSelectionsInAnyCaseAndWithClasses) {
  KvStatement* a = New();
  KvStatement* b = New();
  ASSERT_EQ(a->SetName("Buyers"), STS_KORVANE_SUCCESS);
  EXPECT_EQ(a->SetName("Buyers"), STS_KORVANE_SUCCESS);  // renaming itself is no clash
  // The comparison ignores case, but the message quotes the refused name as it was given and the
  // holder's name as it is stored.
  EXPECT_EQ(b->SetName("BUYERS"), STS_KORVANE_SELECTIONEXISTS);
  EXPECT_STREQ(KvError(), "KORVANE-E-SELECTIONEXISTS, \"BUYERS\" is already the name of the selection "
                          "<Selection \"Buyers\">");
  // A refused SetName leaves the record as it was. An unnamed record reads as an empty string
  // here, while DupName below returns null for it.
  EXPECT_STREQ(b->StatementName(), "");
  EXPECT_EQ(b->SetName("Person"), STS_KORVANE_CLASSEXISTS);
  EXPECT_NE(std::string(KvError()).find("\"Person\" is already the name of the class"), std::string::npos)
      << KvError();
  EXPECT_EQ(KvFindStatement(&ctx_, "buyers"), a);
  EXPECT_EQ(KvFindStatement(&ctx_, "nobody"), nullptr);
  // The copy is the caller's and is released with free(), not delete.
  char* copy = a->DupName();
  EXPECT_STREQ(copy, "Buyers");
  free(copy);
  EXPECT_EQ(b->DupName(), nullptr);
  // Internal callers skip the interface's length test; the record keeps 32 characters.
  ASSERT_EQ(b->SetName(std::string(40, 'n').c_str()), STS_KORVANE_SUCCESS);
  // The cut is silent: 40 characters go in, the call reports success, and the last 8 are dropped.
  EXPECT_EQ(std::string(b->StatementName()), std::string(32, 'n'));
}

// Shows where the duplicate rule applies. AddObject follows the flag given at creation, AddObjects
// appends without looking, and CopyFrom filters by the target's flag, not the source's.
TEST_F(StatementTest, DuplicatesAreKeptOnlyWhenAskedOrAddedInBulk) {
  KvStatement* unique = New(0);
  KvStatement* keeping = New(1);
  for (KvStatement* s : {unique, keeping}) {
    ASSERT_EQ(s->AddObject(0x501), STS_KORVANE_SUCCESS);
    ASSERT_EQ(s->AddObject(0x502), STS_KORVANE_SUCCESS);
    // The repeated 0x501 reports success on both records, so the status does not tell a caller
    // whether the object was dropped or stored.
    ASSERT_EQ(s->AddObject(0x501), STS_KORVANE_SUCCESS);
  }
  EXPECT_EQ(Objects(*unique), (std::vector<KvOid>{0x501, 0x502}));
  EXPECT_EQ(Objects(*keeping), (std::vector<KvOid>{0x501, 0x502, 0x501}));
  const KvOid bulk[] = {0x502, 0x502};
  // Two more 0x502 entries join {0x501, 0x502} although this record was made with 0, which gives
  // four entries.
  ASSERT_EQ(unique->AddObjects(2, bulk), STS_KORVANE_SUCCESS);
  EXPECT_EQ(Objects(*unique), (std::vector<KvOid>{0x501, 0x502, 0x502, 0x502}));

  // A copy goes through AddObject, so the target's own rule applies; the name stays.
  KvStatement* target = KvCtxNewStatement(&ctx_, 0, KvStatement::kNamedSelection, 0);
  ASSERT_EQ(target->SetName("Target"), STS_KORVANE_SUCCESS);
  // 0x999 is put in first so that its absence afterwards proves the copy replaces the old list and
  // does not add to it.
  ASSERT_EQ(target->AddObject(0x999), STS_KORVANE_SUCCESS);
  ASSERT_EQ(target->CopyFrom(*keeping), STS_KORVANE_SUCCESS);
  // The source holds {0x501, 0x502, 0x501}; the target was made with 0, so the third entry is
  // dropped on the way in.
  EXPECT_EQ(Objects(*target), (std::vector<KvOid>{0x501, 0x502}));
  // The target was created with class 0, so this value can only have come from the source record.
  EXPECT_EQ(target->ClassOid(), kClass);
  EXPECT_STREQ(target->StatementName(), "Target");
}

// Every text is kept whole, however long: a statement on a class of a 256-byte name
// carries that name beside an attribute's, and a reader must never find a text missing.
TEST_F(StatementTest, InformationTextsAreKeptWhole) {
  // Texts are numbered from 1 up to, but not including, kInfoTexts. Numbers outside that range are
  // ignored when set and read back as null.
  KvStatement* s = New();
  s->SetInfoText(1, "first");
  s->SetInfoText(0, "zero");
  EXPECT_STREQ(s->InfoText(1), "first");
  EXPECT_EQ(s->InfoText(0), nullptr);
  EXPECT_EQ(s->InfoText(21), nullptr);
  EXPECT_EQ(s->InfoText(-1), nullptr);
  // A valid number that was never set also reads as null, so null alone does not tell an unset
  // text from a bad number.
  EXPECT_EQ(s->InfoText(2), nullptr);
  s->SetInfoText(21, "out of range");  // ignored, not written past the table
  s->SetInfoText(1, "again");
  EXPECT_STREQ(s->InfoText(1), "again");
  // Two texts of 256 characters are held at once, with short ones set before and after them. The
  // checks below would catch a text cut short, as well as one overwritten by a neighbour.
  const std::string class_name(256, 'c'), attribute_name(256, 'a');
  s->SetInfoText(14, class_name.c_str());
  s->SetInfoText(16, attribute_name.c_str());
  s->SetInfoText(4, "3");
  EXPECT_EQ(s->InfoText(14), class_name);
  EXPECT_EQ(s->InfoText(16), attribute_name);
  EXPECT_STREQ(s->InfoText(4), "3");
  EXPECT_STREQ(s->InfoText(1), "again");
  // An empty text is a stored value and stays distinct from an unset one, which is null.
  s->SetInfoText(3, "");
  EXPECT_STREQ(s->InfoText(3), "");
  // Clearing drops all the texts but leaves the table usable, as the next SetInfoText shows.
  s->ClearInfo();
  for (int32_t number = 1; number < KvStatement::kInfoTexts; ++number) EXPECT_EQ(s->InfoText(number), nullptr);
  s->SetInfoText(3, "fresh");
  EXPECT_STREQ(s->InfoText(3), "fresh");
}

// A fake SQL engine: every operation records its place in the record and returns a
// status of its own, so that a call through the wrong field shows.
struct FakeEngine {
  // Holds the operations' positions in SqlResultAccess in the order they were called, for example
  // 3 for get_param_value.
  std::vector<int> calls;
  std::vector<int32_t> positions;  // row numbers given to the positioning operation
  // Counted apart from calls, so that releasing a result does not disturb the comparisons of call
  // order.
  int frees = 0;
};

// Gives each position a status of its own, for example 603 as the code for field 3, so a result
// passed back from the wrong operation cannot compare equal.
KvStatus StatusFor(int field) { return KV_STS_MAKE(0x9F4, 600 + field, 1); }

// Any operation of the record: the arguments after the engine's data are ignored.
template <int kField, typename... Args>
KvStatus Op(void* data, Args...) {
  static_cast<FakeEngine*>(data)->calls.push_back(kField);
  return StatusFor(kField);
}

// Builds a result whose operations all report to the given engine. The record keeps only a pointer
// to the engine, so the engine must outlive the statement that holds the result.
SqlResultAccess* MakeResult(FakeEngine* engine) {
  auto* r = static_cast<SqlResultAccess*>(calloc(1, sizeof(SqlResultAccess)));
  // Only counts the call, because the engine is a local variable of the test and must not be
  // deleted.
  r->free = [](void* data) { ++static_cast<FakeEngine*>(data)->frees; };
  r->position = [](void* data, int32_t, int32_t row, int32_t* position) -> KvStatus {
    auto* e = static_cast<FakeEngine*>(data);
    e->calls.push_back(1);
    e->positions.push_back(row);
    // Reports a position that differs from the row, 30 for row 3, and accepts a null pointer from
    // callers that do not want it.
    if (position != nullptr) *position = row * 10;
    return STS_KORVANE_SUCCESS;
  };
  r->next_row = [](void* data, int32_t, int32_t* position) -> KvStatus {
    static_cast<FakeEngine*>(data)->calls.push_back(2);
    ++*position;
    return StatusFor(2);
  };
  // Assigning to the field fixes the template's argument list, since the compiler deduces Args
  // from the function pointer type. One template therefore serves operations with different
  // signatures.
  r->get_param_value = Op<3>;
  r->mget_param_value = Op<4>;
  r->get_param_type_value = Op<5>;
  r->mget_param_type_value = Op<6>;
  r->get_param_list_elements = Op<7>;
  r->mget_param_list_elements = Op<8>;
  r->get_param_dimensions = Op<9>;
  r->get_column_info = Op<10>;
  r->get_column_prec_scale = Op<11>;
  r->get_column_max_size = Op<12>;
  r->num_result_cols = Op<13>;
  r->get_row_value = Op<14>;
  r->mget_row_value = Op<15>;
  r->get_row_type_value = Op<16>;
  r->mget_row_type_value = Op<17>;
  r->get_row_list_elements = Op<18>;
  r->data = engine;
  return r;
}

TEST(SqlResultAccessLayout, OperationsKeepTheirFixedOrder) {
  // The engine fills the record by position: 19 operations, then its data.
  static_assert(offsetof(SqlResultAccess, free) == 0);
  // A field's number times the pointer size is its offset, 8 * 8 = 64 bytes with 8-byte pointers.
  // Inserting or reordering a field breaks the build here instead of misdirecting calls at run
  // time.
  static_assert(offsetof(SqlResultAccess, mget_param_list_elements) == 8 * sizeof(void*));
  static_assert(offsetof(SqlResultAccess, num_result_cols) == 13 * sizeof(void*));
  static_assert(offsetof(SqlResultAccess, get_row_list_elements) == 18 * sizeof(void*));
  static_assert(offsetof(SqlResultAccess, data) == 19 * sizeof(void*));
}

TEST_F(StatementTest, ParameterAndColumnCallsReachTheirOperationWithItsStatus) {
  KvStatement* s = KvCtxNewStatement(&ctx_, 0, KvStatement::kSqlStatement, 1);
  int32_t type = 0;
  int32_t encoding = 0;
  uint32_t size = 0;
  void* value = nullptr;
  int32_t count = 0;
  // Before a result is set there is no operation to call, and the methods answer with the memory
  // fault code instead of going through a null pointer.
  EXPECT_EQ(s->GetColumnInfo(1, &type, nullptr, &size), STS_KORVANE_MEMORYFAULT);
  EXPECT_STREQ(KvError(), "KORVANE-F-MEMORYFAULT, No more memory available for operation");
  EXPECT_EQ(s->NumResultCols(&count), STS_KORVANE_MEMORYFAULT);

  FakeEngine engine;
  s->SetSqlResult(MakeResult(&engine));
  // The calls run while the array is being filled. Elements of a braced list are evaluated from
  // left to right, so engine.calls ends up in the same order as the rows.
  const struct {
    int field;
    KvStatus status;
  } cases[] = {
      {3, s->GetParamValue(1, &type, nullptr, &size)},
      {4, s->MGetParamValue(1, &type, &value, &size)},
      {5, s->GetParamTypeValue(1, &type, &encoding, nullptr, &size)},
      {6, s->MGetParamTypeValue(1, &type, &encoding, &value, &size)},
      {7, s->GetParamListElements(1, kKvIntegerList, nullptr, &size, 0)},
      {9, s->GetParamDimensions(1, &count, &size)},
      {10, s->GetColumnInfo(1, &type, nullptr, &size)},
      {11, s->GetColumnPrecScale(1, &count, &type)},
      {12, s->GetColumnMaxSize(1, &size)},
      {13, s->NumResultCols(&count)},
  };
  // This has to be ASSERT, because the loop below indexes engine.calls by row number and would
  // read past its end if a call had not reached the engine.
  ASSERT_EQ(engine.calls.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(engine.calls[i], cases[i].field);
    EXPECT_EQ(cases[i].status, StatusFor(cases[i].field)) << cases[i].field;
  }
  // Releases the result through its own free operation and puts the record back to having none, so
  // the next call fails as it did at the start.
  s->ClearResult();
  EXPECT_EQ(engine.frees, 1);
  EXPECT_EQ(s->GetParamValue(1, &type, nullptr, &size), STS_KORVANE_MEMORYFAULT);
  s->SetSqlResult(MakeResult(&engine));
  ASSERT_EQ(s->Free(), STS_KORVANE_SUCCESS);
  EXPECT_EQ(engine.frees, 2);  // destroying the record frees its result
}

TEST_F(StatementTest, AnAttachedStreamKeepsTheRecordAliveUntilItCloses) {
  KvStatement* s = New();
  ASSERT_EQ(s->SetName("Open"), STS_KORVANE_SUCCESS);
  ASSERT_EQ(s->AddObject(0x501), STS_KORVANE_SUCCESS);
  ASSERT_EQ(s->AddObject(0x502), STS_KORVANE_SUCCESS);
  KvSelectionRowStream first(&ctx_);
  KvSelectionStream second(&ctx_);
  ASSERT_EQ(first.Attach(s, 4), STS_KORVANE_SUCCESS);
  ASSERT_EQ(second.Attach(s, 5), STS_KORVANE_SUCCESS);
  // A stream that is already attached refuses a second Attach, and the record's last stream handle
  // stays at 5.
  EXPECT_EQ(second.Attach(s, 5), STS_KORVANE_STREAMOPENED);
  EXPECT_EQ(s->last_stream_handle_, 5);

  // Starts at a non-zero value so that the check for 0 below proves the stream cleared it at the
  // end.
  KvOid oid = 1;
  std::vector<KvOid> read;
  while (first.NextObject(&oid) == STS_KORVANE_SUCCESS) read.push_back(oid);
  EXPECT_EQ(read, (std::vector<KvOid>{0x501, 0x502}));
  EXPECT_EQ(oid, 0u);
  EXPECT_NE(std::string(KvError()).find("All values enumerated from <Selection Stream 0x"), std::string::npos);
  EXPECT_EQ(first.NextProperty(&oid, nullptr), STS_KORVANE_INVALMAPFUNCTION);
  EXPECT_EQ(first.SQLNextRow(), STS_KORVANE_MEMORYFAULT);  // a selection has no execution state

  KvStatement* other = New();
  // Neither copying into the record nor freeing it is allowed while streams are attached, since
  // both would take away the list they read from.
  EXPECT_EQ(s->CopyFrom(*other), STS_KORVANE_SELECTIONSTREAMOPEN);
  EXPECT_EQ(s->Free(), STS_KORVANE_SELECTIONSTREAMOPEN);
  EXPECT_STREQ(KvError(), "KORVANE-E-SELECTIONSTREAMOPEN, \"<Selection \"Open\">\" has open streams");
  // Closes the stream attached first, so the record has to unlink one that is not the head and
  // still keep the other.
  ASSERT_EQ(first.Close(), STS_KORVANE_SUCCESS);  // the head of the chain is the later one
  EXPECT_TRUE(s->HasStream());
  // Each stream has its own position: the first one read to the end, yet this one still starts
  // with an object to give.
  EXPECT_EQ(second.NextObject(&oid), STS_KORVANE_SUCCESS);
  ASSERT_EQ(second.Close(), STS_KORVANE_SUCCESS);
  EXPECT_FALSE(s->HasStream());
  EXPECT_EQ(second.NextObject(&oid), STS_KORVANE_STREAMNOTOPENED);
  EXPECT_EQ(s->Free(), STS_KORVANE_SUCCESS);
}

// Follows row calls from the stream through the record to the engine. Attach and SQLSetCurrentRow
// use the positioning operation, and the row calls return the engine's status unchanged.
TEST_F(StatementTest, RowStreamsPositionThroughTheExecutionState) {
  KvStatement* s = KvCtxNewStatement(&ctx_, 0, KvStatement::kSqlStatement, 1);
  FakeEngine engine;
  s->SetSqlResult(MakeResult(&engine));
  KvSelectionRowStream rows(&ctx_);
  // Before Attach the stream has no record to reach the engine through, so this fails without
  // touching engine.positions.
  EXPECT_EQ(rows.SQLSetCurrentRow(3), STS_KORVANE_STREAMNOTOPENED);
  ASSERT_EQ(rows.Attach(s, 2), STS_KORVANE_SUCCESS);
  EXPECT_EQ(engine.positions, (std::vector<int32_t>{0}));  // attaching rewinds
  ASSERT_EQ(rows.SQLSetCurrentRow(3), STS_KORVANE_SUCCESS);
  // Setting a row first rewinds to 0 and then moves to 3, so the row number is absolute and does
  // not depend on where the stream stood.
  EXPECT_EQ(engine.positions, (std::vector<int32_t>{0, 0, 3}));
  EXPECT_EQ(rows.SQLNextRow(), StatusFor(2));
  int32_t type = 0;
  int32_t encoding = 0;
  uint32_t size = 0;
  void* value = nullptr;
  // Drops the positioning and next-row calls made so far, so that only the five calls below are
  // compared.
  engine.calls.clear();
  const KvStatus got[] = {rows.SQLGetRowValue(1, &type, nullptr, &size), rows.SQLMGetRowValue(1, &type, &value, &size),
                          rows.SQLGetRowTypeValue(1, &type, &encoding, nullptr, &size),
                          rows.SQLMGetRowTypeValue(1, &type, &encoding, &value, &size),
                          rows.SQLGetRowListElements(1, kKvIntegerList, nullptr, &size, 0)};
  EXPECT_EQ(engine.calls, (std::vector<int>{14, 15, 16, 17, 18}));
  for (int i = 0; i < 5; ++i) EXPECT_EQ(got[i], StatusFor(14 + i));
  KvSelectionStream plain(&ctx_);
  // The kind of stream is checked before whether it is attached: this one is unattached too, but
  // it reports the wrong function where the row stream above reported that it was not opened.
  EXPECT_EQ(plain.SQLSetCurrentRow(1), STS_KORVANE_INVALMAPFUNCTION);
  EXPECT_NE(std::string(KvError()).find("You cannot use \"KvSQLSetCurrentRow\" on <Selection Stream 0x"),
            std::string::npos);
  // The stream must close first, because a record with an open stream refuses Free.
  ASSERT_EQ(rows.Close(), STS_KORVANE_SUCCESS);
  ASSERT_EQ(s->Free(), STS_KORVANE_SUCCESS);  // before the engine goes
  EXPECT_EQ(engine.frees, 1);
}

}  // namespace statement_test
