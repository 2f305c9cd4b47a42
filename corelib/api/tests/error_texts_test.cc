// Failing calls report their own text: each call of the table runs after another failure
// left a text of its own in the thread, and KvError() must then show the call's failure,
// never the earlier one. Successful calls that look something up on the way leave the
// thread's text as it was.
#include <functional>
#include <string>

#include "live_api_fixture.h"

#ifdef KVS_PROGRAM_PATH

namespace error_texts_test {

constexpr const char* kStale = "KORVANE-E-USERERROR, text of an earlier failure";

class ErrorTexts : public kvtest::LiveApiTest {
 protected:
  void SetUp() override {
    kvtest::LiveApiTest::SetUp();
    if (ctx_ == nullptr) return;
    InSchemaTransaction([&] {
      const KvOid item = NewNamed("KvClass", "Item");
      AddAttribute(item, "n", NewType(KV_INTEGER));
      AddAttribute(item, "l", NewType(KV_INTEGER_LIST));
      AddAttribute(item, "s", NewType(KV_STRING));
    });
    ASSERT_EQ(KvCtxStartTransaction(ctx_, 0), STS_KORVANE_SUCCESS) << KvError();
    ASSERT_EQ(KvCtxCreateObject(ctx_, &item_, "Item"), STS_KORVANE_SUCCESS) << KvError();
    const int32_t list[3] = {1, 2, 3};
    ASSERT_EQ(KvCtxSetValue(ctx_, item_, "l", KV_INTEGER_LIST, const_cast<int32_t*>(list), 1, KvSize{3}),
              STS_KORVANE_SUCCESS)
        << KvError();
    ASSERT_EQ(KvCtxSetValue(ctx_, item_, "s", KV_STRING, const_cast<char*>("a text of some length"), 0),
              STS_KORVANE_SUCCESS)
        << KvError();
    ASSERT_EQ(KvCtxCommitTransaction(ctx_, nullptr, nullptr), STS_KORVANE_SUCCESS) << KvError();
    ASSERT_EQ(KvCtxSQLAllocStmt(ctx_, &statement_), STS_KORVANE_SUCCESS) << KvError();
  }

  // Leaves a failure's text in the thread that no call of the table would write.
  static void Plant() { KvMakeUserError(1, "text of an earlier failure"); }

  KvOid item_ = 0;
  KvStmt statement_ = 0;
};

// Runs a call in a version access (reads) or a transaction that is then abandoned.
KvStatus InVersion(KvContext* ctx, const std::function<KvStatus()>& call) {
  KvCtxStartVersionAccess(ctx, nullptr);
  const KvStatus st = call();
  KvCtxEndVersionAccess(ctx);
  return st;
}
KvStatus InTransaction(KvContext* ctx, const std::function<KvStatus()>& call) {
  KvCtxStartTransaction(ctx, 0);
  const KvStatus st = call();
  KvCtxAbortTransaction(ctx);
  return st;
}

TEST_F(ErrorTexts, EveryFailingCallShowsItsOwnText) {
  ASSERT_NE(ctx_, nullptr);
  KvType type = 0;
  char small[4] = "";
  KvSize size = 0;
  KvOid oid = 0;
  KvStmt found = 0;
  const int32_t one = 1;
  // A row stream over "SELECT n, s FROM Item" on its first row; the call reads it.
  const auto on_row = [&](const std::function<KvStatus(KvStream)>& call) {
    return InVersion(ctx_, [&] {
      KvStream stream = 0;
      EXPECT_EQ(KvCtxSQLExecDirect(ctx_, statement_, "SELECT n, s FROM Item"), STS_KORVANE_SUCCESS) << KvError();
      EXPECT_EQ(KvCtxSQLOpenStream(ctx_, &stream, statement_), STS_KORVANE_SUCCESS) << KvError();
      EXPECT_EQ(KvCtxSQLNext(ctx_, stream), STS_KORVANE_SUCCESS) << KvError();
      Plant();
      const KvStatus st = call(stream);
      KvCtxCloseStream(ctx_, stream);
      return st;
    });
  };
  struct Case {
    const char* name;
    std::function<KvStatus()> call;
    const char* text;  // how the text of the call's own failure starts
  } cases[] = {
      {"unknown class", [&] { return InVersion(ctx_, [&] { return KvCtxGetClass(ctx_, &oid, "NoSuchClass"); }); },
       "KORVANE-E-NOSUCHCLASS, "},
      {"read outside a transaction or version",
       [&] { return KvCtxGetValue(ctx_, item_, "n", &type, small, nullptr, &size, nullptr); },
       "KORVANE-E-NOTRANORVERSION, "},
      {"commit outside a transaction", [&] { return KvCtxCommitTransaction(ctx_, nullptr, nullptr); },
       "KORVANE-E-"},
      {"value of an unknown attribute",
       [&] {
         return InVersion(ctx_, [&] { return KvCtxGetValue(ctx_, item_, "nothing", &type, small, nullptr, &size, nullptr); });
       },
       "KORVANE-E-"},
      {"value into too small a buffer",
       [&] {
         size = sizeof small;
         return InVersion(ctx_, [&] { return KvCtxGetValue(ctx_, item_, "s", &type, small, nullptr, &size, nullptr); });
       },
       "KORVANE-E-NOTENOUGHSPACE, "},
      {"dimension out of range",
       [&] { return InVersion(ctx_, [&] { return KvCtxGetDimension(ctx_, item_, "l", 3, &size); }); },
       "KORVANE-E-INVALRANKINDEX, "},
      {"value of a rank its form does not have",
       [&] {
         return InTransaction(
             ctx_, [&] { return KvCtxSetValue(ctx_, item_, "n", KV_INTEGER, const_cast<int32_t*>(&one), 1, KvSize{1}); });
       },
       "KORVANE-E-INCOMPRANKVALUE, Rank and value are not compatible"},
      {"commit of a value of another type",
       [&] {
         return InTransaction(ctx_, [&] {
           KvCtxSetValue(ctx_, item_, "n", KV_STRING, const_cast<char*>("x"), 0);
           Plant();
           return KvCtxCommitTransaction(ctx_, nullptr, nullptr);
         });
       },
       "KORVANE-E-"},
      {"unknown selection",
       [&] { return InVersion(ctx_, [&] { return KvCtxSelectionGet(ctx_, &found, "nothing"); }); },
       "KORVANE-E-NOSUCHSELECTION, "},
      {"statement that does not parse",
       [&] { return InVersion(ctx_, [&] { return KvCtxSQLExecDirect(ctx_, statement_, "SELECT FROM"); }); },
       "KORVANE-E-SYNTAX_ERROR, "},
      {"statement text out of range",
       [&] {
         size = sizeof small;
         return KvCtxSQLGetStmtInfo(ctx_, statement_, 99, small, &size);
       },
       "KORVANE-E-INVALIDSTMTATT, "},
      {"row value of a column that does not exist",
       [&] {
         return on_row([&](KvStream stream) {
           size = sizeof small;
           return KvCtxSQLGetRowValue(ctx_, stream, 9, &type, small, &size);
         });
       },
       "KORVANE-E-INVALARG, "},
      {"row value into too small a buffer",
       [&] {
         return on_row([&](KvStream stream) {
           size = sizeof small;
           return KvCtxSQLGetRowValue(ctx_, stream, 2, &type, small, &size);
         });
       },
       "KORVANE-E-NOTENOUGHSPACE, "},
      {"unknown connection option", [&] { return KvCtxSetConnectionOption(ctx_, 77, 1); }, "KORVANE-E-"},
      {"numeric of no number",
       [&] {
         KvNumeric n{};
         return KvNumericBuild(&n, "twelve", 10, 2);
       },
       "KORVANE-E-"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Plant();
    ASSERT_EQ(std::string(KvError()), kStale);
    const KvStatus st = c.call();
    EXPECT_FALSE(KV_STS_SUCCESS(st));
    const std::string text = KvError();
    EXPECT_EQ(text.rfind(c.text, 0), 0u) << "text: " << text;
    EXPECT_EQ(text.find("earlier failure"), std::string::npos) << "text: " << text;
  }
}

TEST_F(ErrorTexts, LookupsOnTheWayOfASuccessLeaveTheTextAsItWas) {
  ASSERT_NE(ctx_, nullptr);
  // A selection's name is looked up among the classes first; an SQL list of objects is
  // turned into the selection "__DefaultSelection__", looked up before it is made.
  ASSERT_EQ(KvCtxStartVersionAccess(ctx_, nullptr), STS_KORVANE_SUCCESS) << KvError();
  KvOid item_class = 0;
  ASSERT_EQ(KvCtxGetClass(ctx_, &item_class, "Item"), STS_KORVANE_SUCCESS) << KvError();
  Plant();
  KvStmt selection = 0;
  ASSERT_EQ(KvCtxSelectionCreate(ctx_, &selection, "mine", item_class), STS_KORVANE_SUCCESS) << KvError();
  EXPECT_EQ(std::string(KvError()), kStale);
  Plant();
  ASSERT_EQ(KvCtxSQLExecDirect(ctx_, statement_, "SELECT REF(Item) FROM Item INTO chosen"), STS_KORVANE_SUCCESS)
      << KvError();
  EXPECT_EQ(std::string(KvError()), kStale);
  KvCtxEndVersionAccess(ctx_);
}

}  // namespace error_texts_test

#endif  // KVS_PROGRAM_PATH
