// Per-thread error records, the error raisers and functions, and the common error exit.
#include "kvobjects/errstate.h"

#include <gtest/gtest.h>

#include <barrier>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace errstate_test {

// Every client code, in list order, for checks that must hold over the whole facility.
std::vector<KvStatus> AllClientCodes() {
  std::vector<KvStatus> codes;
#define KVFAC(fac, num, name, version, count)
#define KVMSG(fac, name, sev, text) codes.push_back(STS_##fac##_##name);
#define KVMSG_RESERVED(fac, tag, text)
#include "kvbase/messages/korvane.def"
#undef KVFAC
#undef KVMSG
#undef KVMSG_RESERVED
  return codes;
}

TEST(ErrStateTest, EachThreadKeepsItsOwnRecord) {
  constexpr int kThreads = 4;
  std::barrier all_failed(kThreads);
  std::vector<std::string> seen(kThreads);
  std::vector<KvOid> seen_oid(kThreads);
  std::vector<int> seen_user(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      KvSetErrorArgs(STS_KORVANE_ARRAYTOOSMALL, 1, 100 + t);
      KvSetInvalidObject(0x1000 + t);
      KvSetUserError(-t);
      all_failed.arrive_and_wait();  // every thread has written before any reads
      seen[t] = KvError();
      seen_oid[t] = KvGetInvalidObject();
      seen_user[t] = KvGetUserError();
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(seen[t],
              "KORVANE-E-ARRAYTOOSMALL, Array too small - " + std::to_string(100 + t) + " elements needed");
    EXPECT_EQ(seen_oid[t], static_cast<KvOid>(0x1000 + t));
    EXPECT_EQ(seen_user[t], -t);
  }
}

TEST(ErrStateTest, FreshRecordIsEmptyAndFreeGivesAFreshOne) {
  std::thread([] {
    EXPECT_STREQ(KvError(), "");
    EXPECT_EQ(KvGetInvalidObject(), 0u);
    EXPECT_EQ(KvCheckErrorPending(), 0);
    KvSetError(STS_KORVANE_NOTRANS);
    KvSetInvalidObject(7);
    KvErrorStateFree();
    EXPECT_STREQ(KvError(), "");
    EXPECT_EQ(KvGetInvalidObject(), 0u);
  }).join();
}

TEST(ErrStateTest, MissingArgumentsPrintAsNothingOrZero) {
  // Two %s, one argument given: the second prints as nothing.
  EXPECT_EQ(KvSetErrorArgs(STS_KORVANE_INVALSUCCESSOR, 1, "<A 0x5>"), STS_KORVANE_INVALSUCCESSOR);
  EXPECT_STREQ(KvError(), "KORVANE-E-INVALSUCCESSOR, <A 0x5>'class is not a valid successor of ");
  // A count above what is passed reads no further.
  KvSetErrorArgs(STS_KORVANE_INVALSUCCESSOR, 5, "x");
  EXPECT_STREQ(KvError(), "KORVANE-E-INVALSUCCESSOR, x'class is not a valid successor of ");
  // A count below what is passed uses only the first ones.
  KvSetErrorArgs(STS_KORVANE_INVALSUCCESSOR, 1, "a", "b");
  EXPECT_STREQ(KvError(), "KORVANE-E-INVALSUCCESSOR, a'class is not a valid successor of ");
  EXPECT_EQ(KvSetError(STS_KORVANE_ARRAYTOOSMALL), STS_KORVANE_ARRAYTOOSMALL);
  EXPECT_STREQ(KvError(), "KORVANE-E-ARRAYTOOSMALL, Array too small - 0 elements needed");
}

TEST(ErrStateTest, ArgumentMayBeTheThreadsOwnText) {
  KvSetError(STS_KORVANE_NOTRANS);
  KvSetErrorArgs(STS_KORVANE_USERERROR, 1, KvError());
  EXPECT_STREQ(KvError(), "KORVANE-E-USERERROR, KORVANE-E-NOTRANS, No transaction opened");
}

TEST(ErrStateTest, RaisersClearTheCheckErrorFlag) {
  KvSetCheckError();
  EXPECT_EQ(KvCheckErrorPending(), 1);
  KvSetError(STS_KORVANE_NOTRANS);
  EXPECT_EQ(KvCheckErrorPending(), 0);
  KvSetCheckError();
  KvSetErrorArgs(STS_KORVANE_USERERROR, 1, "x");
  EXPECT_EQ(KvCheckErrorPending(), 0);
}

TEST(ErrStateTest, UserErrorAndSingleArgumentMessage) {
  EXPECT_EQ(KvMakeUserError(42, "stock below zero"), STS_KORVANE_USERERROR);
  EXPECT_EQ(KvGetUserError(), 42);
  EXPECT_STREQ(KvError(), "KORVANE-E-USERERROR, stock below zero");
  KvMakeUserError(1, nullptr);
  EXPECT_STREQ(KvError(), "KORVANE-E-USERERROR, ");

  EXPECT_EQ(KvPrintErrorMessage_(STS_KORVANE_ARRAYTOOSMALL, 5), STS_KORVANE_ARRAYTOOSMALL);
  EXPECT_STREQ(KvError(), "KORVANE-E-ARRAYTOOSMALL, Array too small - 5 elements needed");
  const char* name = "Person";
  KvPrintErrorMessage_(STS_KORVANE_INVALSUCCESSOR, reinterpret_cast<intptr_t>(name));
  EXPECT_STREQ(KvError(), "KORVANE-E-INVALSUCCESSOR, Person'class is not a valid successor of ");
}

TEST(ErrStateTest, PErrorPrintsPrefixAndText) {
  KvSetError(STS_KORVANE_NOTRANS);
  testing::internal::CaptureStderr();
  int with_prefix = KvPError("commit");
  int without = KvPError(nullptr);
  std::string printed = testing::internal::GetCapturedStderr();
  EXPECT_EQ(printed,
            "commit: KORVANE-E-NOTRANS, No transaction opened\n"
            "KORVANE-E-NOTRANS, No transaction opened\n");
  EXPECT_EQ(with_prefix, static_cast<int>(strlen("commit: KORVANE-E-NOTRANS, No transaction opened\n")));
  EXPECT_EQ(without, static_cast<int>(strlen("KORVANE-E-NOTRANS, No transaction opened\n")));
}

TEST(ErrStateTest, CheckErrorCodesAreExactlyTheViolations) {
  EXPECT_EQ(KvCheckErrorP(STS_KORVANE_INVALCLASSMODIF3), 0);
  EXPECT_EQ(KvCheckErrorP(STS_KORVANE_USERERROR), 1);
  EXPECT_EQ(KvCheckErrorP(STS_KORVANE_INVALCLASSMODIF8), 1);
  EXPECT_EQ(KvCheckErrorP(STS_KORVANE_INVALRELREMOVE), 1);
  EXPECT_EQ(KvCheckErrorP(STS_KORVANE_INVALATTMODIF6), 0);
  EXPECT_EQ(KvCheckErrorP(STS_KVS_OBJNOTFOUND), 0);
  int listed = 0;
  for (KvStatus code : AllClientCodes()) listed += KvCheckErrorP(code);
  EXPECT_EQ(listed, 33);
}

TEST(ErrStateDeathTest, AssertFailEndsTheProcessWithStatusOne) {
  EXPECT_EXIT(KvAssertFail("count >= 0"), testing::ExitedWithCode(1), "");
}

// A connection double: records what the exit asked of it, and formats a message of its
// own during the abort as the real one does.
class FakeConnection : public KvErrorExitTarget {
 public:
  void AbortTransaction() override {
    ++aborts;
    in_transaction = false;
    KvSetError(STS_KORVANE_NOTRANS);
  }
  void SetStateConnected() override {
    connected = true;
    state_after_abort = aborts > 0;
  }
  void ConnectionLost() override {
    ++losses;
    in_transaction = false;
    KvSetError(STS_KORVANE_NOTRANS);
  }
  KvStatus KnownLinkLoss() override {
    return link_lost ? KvSetErrorArgs(STS_KORVANE_CONNLOST, 2, "demo", "127.0.0.1") : STS_KORVANE_SUCCESS;
  }
  bool link_lost = false;
  int aborts = 0;
  int losses = 0;
  bool in_transaction = true;
  bool connected = false;
  bool state_after_abort = false;
};

TEST(ErrorExitTest, SuccessAndOrdinaryFailuresPassUnchanged) {
  for (KvStatus code : {STS_KORVANE_SUCCESS, STS_KORVANE_NOTRANS, STS_KORVANE_OBJECTNOTFOUND,
                        STS_KORVANE_CHECKERRORABORT, STS_KORVANE_DEADLOCK}) {
    FakeConnection conn;
    KvSetErrorArgs(code, 0);
    const std::string before = KvError();
    EXPECT_EQ(KvCtxErrorExit(&conn, code), code);
    EXPECT_EQ(conn.aborts, 0);
    EXPECT_FALSE(conn.connected);
    EXPECT_EQ(before, KvError());
  }
}

// The code is named in hexadecimal, and followed by its own message where the tables know
// it and it takes no arguments: a server's reason reaches the user.
TEST(ErrorExitTest, OtherFacilitiesBecomeSystemErrorWithoutAbort) {
  const struct {
    KvStatus code;
    const char* detail;  // after the hexadecimal code
  } cases[] = {
      {KV_STS_WITH_SEV(STS_KVS_DEVFULL, KV_SEV_ERROR), " (KVS-E-DEVFULL, Device full)"},
      {KV_STS_WITH_SEV(STS_KVS_FILEEXTENDERR, KV_SEV_ERROR), " (KVS-E-FILEEXTENDERR, Unable to extend file)"},
      {STS_KVS_OBJNOTFOUND, " (KVS-E-OBJNOTFOUND, Object not found)"},
      // A success, a message that needs arguments it was not given and a code of no table
      // stand alone.
      {STS_SS_NORMAL, ""},
      {STS_RPC_LINKDISCONNECT, ""},
      {0x0BAD0012u, ""},
  };
  for (const auto& c : cases) {
    FakeConnection conn;
    KvSetCheckError();  // a pending check does not turn a foreign code into an abort
    EXPECT_EQ(KvCtxErrorExit(&conn, c.code), STS_KORVANE_SYSTEMERROR);
    char expected[160];
    snprintf(expected, sizeof expected, "KORVANE-E-SYSTEMERROR, System error 0x%x%s", c.code, c.detail);
    EXPECT_STREQ(KvError(), expected);
    EXPECT_EQ(conn.aborts, 0);
    EXPECT_TRUE(conn.in_transaction);
  }
  // A system error names its call and error number.
  const KvStatus system = syserror_makests_errno(1, 28);
  FakeConnection conn;
  EXPECT_EQ(KvCtxErrorExit(&conn, system), STS_KORVANE_SYSTEMERROR);
  char expected[160];
  snprintf(expected, sizeof expected, "KORVANE-E-SYSTEMERROR, System error 0x%x (SYS-E-SYSCALL %s(errno=28))", system,
           sts_syscall_name(system));
  EXPECT_STREQ(KvError(), expected);
}

TEST(ErrorExitTest, AbortCodesAbortAndKeepTheirText) {
  for (KvStatus code : {STS_KORVANE_DEADLOCKABORT, STS_KORVANE_TRANABORTED, STS_KORVANE_PSMABORT,
                        STS_KORVANE_SCHEMATRANABORTED}) {
    FakeConnection conn;
    KvSetError(code);
    const std::string text = KvError();
    EXPECT_EQ(KvCtxErrorExit(&conn, code), code);
    EXPECT_EQ(conn.aborts, 1);
    EXPECT_FALSE(conn.in_transaction);
    EXPECT_TRUE(conn.state_after_abort);
    EXPECT_EQ(text, KvError());
  }
}

// A lost connection takes the server's half of the transaction with it: the client drops
// its own, and the caller keeps the loss's code and text.
TEST(ErrorExitTest, ALostConnectionEndsTheClientsTransactionAndKeepsItsText) {
  FakeConnection conn;
  KvSetErrorArgs(STS_KORVANE_CONNLOST, 2, "demo", "127.0.0.1");
  const std::string text = KvError();
  EXPECT_EQ(KvCtxErrorExit(&conn, STS_KORVANE_CONNLOST), STS_KORVANE_CONNLOST);
  EXPECT_EQ(conn.losses, 1);
  EXPECT_EQ(conn.aborts, 0);
  EXPECT_FALSE(conn.in_transaction);
  EXPECT_EQ(text, KvError());
  EXPECT_EQ(KvCtxErrorExit(nullptr, STS_KORVANE_CONNLOST), STS_KORVANE_CONNLOST);
}

// Once the link is known lost, whatever failed after it (the transaction the loss ended,
// a check, a code of the server) is reported as the loss, with the loss's text.
TEST(ErrorExitTest, AnyFailureOnALostLinkReportsTheLoss) {
  for (KvStatus code : {static_cast<KvStatus>(STS_KORVANE_NOTRANS), static_cast<KvStatus>(STS_KORVANE_DEADLOCKABORT),
                        static_cast<KvStatus>(STS_KORVANE_INVALCARDINALITY), static_cast<KvStatus>(STS_KVS_OBJNOTFOUND)}) {
    FakeConnection conn;
    conn.link_lost = true;
    KvSetError(STS_KORVANE_NOTRANS);
    KvSetCheckError();
    EXPECT_EQ(KvCtxErrorExit(&conn, code), STS_KORVANE_CONNLOST);
    EXPECT_STREQ(KvError(), "KORVANE-E-CONNLOST, Connection with database \"demo\" on host \"127.0.0.1\" has been lost");
    EXPECT_EQ(conn.losses, 1);
    EXPECT_EQ(conn.aborts, 0);
    EXPECT_FALSE(KvCheckErrorPending());
  }
  FakeConnection standing;
  KvSetError(STS_KORVANE_NOTRANS);
  EXPECT_EQ(KvCtxErrorExit(&standing, STS_KORVANE_NOTRANS), STS_KORVANE_NOTRANS);
  EXPECT_EQ(standing.losses, 0);
}

TEST(ErrorExitTest, FailedCheckBecomesCheckErrorAbort) {
  FakeConnection conn;
  KvSetErrorArgs(STS_KORVANE_INVALCARDINALITY, 0);
  const std::string check_text = KvError();
  KvSetCheckError();
  EXPECT_EQ(KvCtxErrorExit(&conn, STS_KORVANE_INVALCARDINALITY), STS_KORVANE_CHECKERRORABORT);
  EXPECT_EQ(std::string(KvError()), "KORVANE-E-CHECKERRORABORT, transaction aborted: " + check_text);
  EXPECT_EQ(conn.aborts, 1);
  EXPECT_TRUE(conn.state_after_abort);
}

TEST(ErrorExitTest, QuotedCheckTextIsCutToTheRecord) {
  FakeConnection conn;
  KvErrorState* state = KvErrorStateGet();
  std::string long_text(KV_ERROR_TEXT_SIZE - 1, 'x');
  memcpy(state->text, long_text.c_str(), long_text.size() + 1);
  KvSetCheckError();
  EXPECT_EQ(KvCtxErrorExit(&conn, STS_KORVANE_USERERROR), STS_KORVANE_CHECKERRORABORT);
  const std::string text = KvError();
  EXPECT_EQ(text.size(), static_cast<size_t>(KV_ERROR_TEXT_SIZE - 1));
  EXPECT_EQ(text.rfind("KORVANE-E-CHECKERRORABORT, transaction aborted: xxx", 0), 0u);
}

TEST(ErrorExitTest, NullTargetStillRewritesTheCode) {
  KvSetError(STS_KORVANE_NOTRANS);
  KvSetCheckError();
  EXPECT_EQ(KvCtxErrorExit(nullptr, STS_KORVANE_NOTRANS), STS_KORVANE_CHECKERRORABORT);
  EXPECT_EQ(KvCtxErrorExit(nullptr, STS_KORVANE_DEADLOCKABORT), STS_KORVANE_DEADLOCKABORT);
}

}  // namespace errstate_test
