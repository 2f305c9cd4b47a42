// The editor's document and status reporting against a development server, with the panes
// and dialogs replaced by a scripted recorder.
#include <gtest/gtest.h>

#include <deque>

#include "editor_test_support.h"
#include "kveditor/editor_document.h"
#include "kveditor/editor_texts.h"
#include "kveditor/status_reporter.h"

namespace kveditor::testing {
namespace {

// These tests drive the editor's document through its command ids and read the outcome from
// recorders instead of windows. Each scripted dialog takes its answer from the front of a queue
// and counts as cancelled once the queue is empty, so a test fills the queues before it executes a
// command. The document works on a live connection to the server that the suite starts, while
// changes by other users come from separate client sessions. The status reporter is tested at the
// end without a server, on a scripted surface and counting hooks.
class ScriptedViews : public DocumentViews {
 public:
  void ShowObject(std::unique_ptr<DisplayedObject> record) override {
    shown.push_back(record ? record->object() : 0);
  }
  bool PendingCheck(bool applying) override {
    pending_checks.push_back(applying);
    return pending;
  }
  void DropPending() override { pending = false; }
  void TreeShowDatabase(const std::string& name) override { tree_database = name; }
  void TreeEmpty() override { tree_database.clear(); }
  void TreeAddBrowsed(KvOid object) override { tree_added.push_back(object); }
  void TreeClearBrowsed() override { tree_added.clear(); }
  void TreeRefresh() override { ++tree_refreshes; }
  void RequestRefresh(int mode, const std::string& text) override { refreshes.emplace_back(mode, text); }
  std::optional<int> ChooseFromList(const std::string& title, const std::string& label,
                                    const std::vector<std::string>& items) override {
    chooser_titles.push_back(title + "|" + label);
    chooser_items = items;
    if (choices.empty()) return std::nullopt;
    int chosen = choices.front();
    choices.pop_front();
    return chosen;
  }
  bool ConnectionDialog(ConnectionFields* fields) override {
    ++connection_dialogs;
    if (connections.empty()) return false;
    *fields = connections.front();
    connections.pop_front();
    return true;
  }
  bool EntryPointDialog(std::string*, std::string*) override { return false; }
  bool ObjectIdDialog(KvOid* object) override {
    if (object_ids.empty()) return false;
    *object = object_ids.front();
    object_ids.pop_front();
    return true;
  }
  bool VersionNameDialog(std::string* typed) override {
    ++version_dialogs;
    if (version_names.empty()) return false;
    *typed = version_names.front();
    version_names.pop_front();
    return true;
  }
  bool SqlQueryDialog() override { return false; }
  std::optional<std::string> ChooseOdlFile(bool) override { return std::nullopt; }
  void ShowErrorDialog(const std::string&) override {}
  void Beep() override { ++beeps; }
  void SetTitle(const std::string& text) override { title = text; }

  bool pending = false;
  std::vector<bool> pending_checks;
  std::vector<KvOid> shown;
  std::string tree_database;
  std::vector<KvOid> tree_added;
  int tree_refreshes = 0;
  std::vector<std::pair<int, std::string>> refreshes;
  std::vector<std::string> chooser_titles;
  std::vector<std::string> chooser_items;
  std::deque<int> choices;
  std::deque<ConnectionFields> connections;
  int connection_dialogs = 0;
  std::deque<KvOid> object_ids;
  std::deque<std::string> version_names;
  int version_dialogs = 0;
  int beeps = 0;
  std::string title;
};

class DocumentTest : public EditorTest {
 protected:
  // The class and its three objects are committed once and shared by the tests of the suite. A
  // test that deletes therefore works on an object it created itself, so that items_ stays whole
  // for the others.
  static void SetUpTestSuite() {
    StartServerWith([](KvContext*, SchemaBuilder& build) {
      build.Attribute(build.Class("Item"), "n", KV_INTEGER);
      return true;
    });
    items_ = CreateObjects("Item", 3);
  }
  static void TearDownTestSuite() { StopServer(); }
  // The base fixture must run first, because the document is built on the state and describer
  // objects that it creates.
  void SetUp() override {
    EditorTest::SetUp();
    document_ = std::make_unique<EditorDocument>(ui_, *state_, *describer_, views_);
  }
  // The document goes before the base fixture's state and describer, which it was given by
  // reference. CloseWindow runs here even when a test has already closed the window, so a second
  // call has to be harmless.
  void TearDown() override {
    document_->CloseWindow();
    document_.reset();
    EditorTest::TearDown();
  }
  // Initialize asks for the connection through ConnectionDialog, so the fields must be queued
  // before the call. With an empty queue the dialog would report a cancel and the editor would
  // stay offline.
  void Connect() {
    views_.connections.push_back(ConnectionFields{"localhost", "demo", "", "", false});
    document_->Initialize();
    ASSERT_TRUE(state_->IsConnected());
  }

  static std::vector<KvOid> items_;
  ScriptedViews views_;
  std::unique_ptr<EditorDocument> document_;
};
std::vector<KvOid> DocumentTest::items_;

TEST_F(DocumentTest, ConnectLoopRetriesAndSetsTheTitle) {
  // The first answer names a database that does not exist, which makes Initialize open the dialog
  // again and take the second one. That is why two dialogs are counted below.
  views_.connections.push_back(ConnectionFields{"localhost", "no_such_db", "", "", false});
  views_.connections.push_back(ConnectionFields{"localhost", "demo", "", "", false});
  document_->Initialize();
  EXPECT_EQ(views_.connection_dialogs, 2);
  EXPECT_EQ(views_.title, "Connected to demo at localhost");
  EXPECT_EQ(views_.tree_database, "demo");
  EXPECT_FALSE(ui_.reports.empty());  // the failed attempt was reported by the database layer

  ui_.answer_ok = false;
  // Execute returns true although the user refuses and the connection stays: the result tells that
  // the command was enabled, not that it had an effect. Once disconnected, the same command
  // returns false.
  EXPECT_TRUE(document_->Execute(kCmdDisconnect));
  EXPECT_TRUE(state_->IsConnected());
  ui_.answer_ok = true;
  document_->Execute(kCmdDisconnect);
  EXPECT_EQ(ui_.questions.back(), "Are you sure you want to disconnect ?");
  EXPECT_EQ(views_.title, "No database selected");
  EXPECT_FALSE(document_->Execute(kCmdDisconnect));  // disabled now
}

TEST_F(DocumentTest, BrowsingPendingModificationAndObjectIdentifier) {
  Connect();
  // Each identifier typed is entered after the current object, so three entries leave the history
  // in the order of items_ with the last one current.
  for (KvOid id : items_) {
    views_.object_ids.push_back(id);
    document_->Execute(kCmdObjectIdentifier);
  }
  EXPECT_EQ(document_->history().objects(), items_);
  EXPECT_EQ(views_.tree_added, items_);
  EXPECT_EQ(views_.shown.back(), items_[2]);

  views_.pending = true;  // the user keeps the modification: nothing moves
  document_->Execute(kCmdPrevious);
  EXPECT_EQ(document_->history().current(), items_[2]);
  // Moving through the history asks PendingCheck with applying false. The scripted answer true
  // stops the move, so the current object is still items_[2].
  EXPECT_EQ(views_.pending_checks.back(), false);
  views_.pending = false;
  // The history is circular: Next from the last of three objects arrives at items_[0].
  document_->Execute(kCmdNext);
  EXPECT_EQ(document_->history().current(), items_[0]);

  // The test counts on this identifier belonging to no object, since the server holds only a few.
  views_.object_ids.push_back(0x7ffffff0);
  document_->Execute(kCmdObjectIdentifier);
  EXPECT_EQ(ui_.messages.back().text, "No object found");
  ui_.ForgetVanishedObjectReads();
}

TEST_F(DocumentTest, CommitAndNameRefusesABlankNameAndDeleteWraps) {
  Connect();
  views_.choices.push_back(0);  // the first class of the chooser
  // Create opens the transaction itself and puts the new object into the history, which was empty
  // after connecting.
  ASSERT_TRUE(document_->Execute(kCmdCreate));
  ASSERT_TRUE(document_->transaction_open());
  ASSERT_EQ(document_->history().count(), 1);
  EXPECT_EQ(views_.chooser_titles[0].substr(0, 14), "Class browser|");

  // The blank name is refused with a message and the dialog opens again, which uses up the second
  // answer. That one is accepted after its spaces are trimmed, and the commit closes the
  // transaction.
  views_.version_names = {"   ", " named1 "};
  document_->Execute(kCmdCommitAndName);
  EXPECT_EQ(views_.version_dialogs, 2);
  EXPECT_EQ(ui_.messages[0].text, "Enter a name between 1 and 20 characters");
  EXPECT_FALSE(document_->transaction_open());
  std::vector<std::string> versions;
  state_->ListVersions(&versions);
  // Only the start of each entry is compared, so the list may add other text after the name. A
  // name stored with its leading space would not match.
  EXPECT_NE(std::find_if(versions.begin(), versions.end(),
                         [](const std::string& v) { return v.rfind("named1", 0) == 0; }),
            versions.end())
      << ::testing::PrintToString(versions);

  document_->Execute(kCmdEdit);
  ASSERT_TRUE(document_->transaction_open());
  // The history holds just the created object, so deleting it leaves the history empty. The
  // deletion belongs to the open transaction, which the abort below ends.
  document_->Execute(kCmdDelete);
  EXPECT_EQ(document_->history().count(), 0);
  EXPECT_EQ(views_.refreshes.back().first, kRefreshAll);
  document_->Execute(kCmdAbort);
  EXPECT_FALSE(document_->transaction_open());
}

TEST_F(DocumentTest, NewVersionPoliciesAfterAnotherClientCommits) {
  Connect();
  struct Case {
    int policy;
    const char* text;
  } cases[] = {{1, "There is a more recent version of the database ..."},
               {2, "Connected to a new version of the database ..."}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.policy);
    SetBrowsePreferences(0, 100, 1, c.policy);
    // CreateObjects commits through a session of its own, so the editor sees a change that it did
    // not make.
    const KvOid added = CreateObjects("Item", 1)[0];
    ASSERT_TRUE(state_->DatabaseChanged());
    // Earlier refresh requests are dropped so that the count below covers this one notification.
    views_.refreshes.clear();
    document_->NewVersionNotification();
    ASSERT_EQ(views_.refreshes.size(), 1u);
    EXPECT_EQ(views_.refreshes[0].second, c.text);
    // Policy 2 moved to the latest state, where the other client's object is; policy 1
    // only told.
    KvOid class_object = 0;
    EXPECT_EQ(KV_STS_SUCCESS(KvGetObjectClass(&class_object, added)), c.policy == 2);
    ui_.ForgetVanishedObjectReads();
    // Policy 1 leaves the editor at the old version. Moving on here lets the next case start from
    // the latest state, so that its DatabaseChanged check depends on its own commit.
    state_->MoveToLatestVersion();
  }
  // Beeps are not reset between the cases: one for policy 1 and one for policy 2 make two.
  EXPECT_EQ(views_.beeps, 2);
  // With policy 0 the editor stays silent: the other client's commit leads to no refresh request
  // at all.
  SetBrowsePreferences(0, 100, 1, 0);
  CreateObjects("Item", 1);
  views_.refreshes.clear();
  document_->NewVersionNotification();
  EXPECT_TRUE(views_.refreshes.empty());
  // The preferences are set by a free function and not held in the fixture, so the usual values
  // are put back.
  SetBrowsePreferencesForTest();
}

TEST_F(DocumentTest, ClosingInsideATransactionEndsItAndDisconnects) {
  Connect();
  views_.object_ids.push_back(items_[0]);
  document_->Execute(kCmdObjectIdentifier);
  document_->Execute(kCmdEdit);
  ASSERT_TRUE(document_->transaction_open());
  // Connecting and browsing may already have asked something, so the test compares the count
  // before and after closing instead of expecting zero.
  size_t questions = ui_.questions.size();
  document_->CloseWindow();
  EXPECT_FALSE(state_->IsConnected());
  EXPECT_EQ(ui_.questions.size(), questions);  // no question
  EXPECT_FALSE(document_->transaction_open());
  EXPECT_TRUE(ui_.reports.empty());
  // The session really ended: a new connection can start a transaction on the same object.
  OtherClient other;
  EXPECT_EQ(KvCtxStartTransaction(other.ctx(), 0), STS_KORVANE_SUCCESS);
  KvCtxAbortTransaction(other.ctx());
}

class ScriptedSurface : public WindowSurface {
 public:
  void MessageBox(const std::string& text, MessageIcon) override { boxes.push_back(text); }
  bool AskOkCancel(const std::string& q) override {
    questions.push_back(q);
    return answer;
  }
  void BeginWait() override {}
  void EndWait() override {}
  void SetStatusText(const std::string&) override {}
  // Exit only records the status and returns, which lets the test go on after a fatal error that
  // would end the real program.
  void Exit(int status) override { exits.push_back(status); }
  std::vector<std::string> boxes, questions;
  std::vector<int> exits;
  bool answer = false;
};

class CountingHooks : public DocumentHooks {
 public:
  void ResetAfterFatal() override { ++resets; }
  void BackToVersionAccess() override { ++backs; }
  int resets = 0, backs = 0;
};

TEST(StatusReporterTest, FatalAndDeadlockChecks) {
  ScriptedSurface surface;
  CountingHooks hooks;
  StatusReporter reporter(surface);
  reporter.set_document(&hooks);

  // The status comes back unchanged, so a caller can wrap a call in FatalCheck and still test its
  // result. The surface answers Cancel until answer is set.
  EXPECT_EQ(reporter.FatalCheck(STS_KORVANE_CONNLOST), STS_KORVANE_CONNLOST);
  ASSERT_EQ(surface.questions.size(), 1u);
  EXPECT_EQ(surface.questions[0], kFatalQuestion);
  EXPECT_EQ(surface.exits, std::vector<int>{0});  // Cancel ends the program, status 0
  surface.answer = true;
  // With OK as the answer the document is reset and no further exit is recorded.
  reporter.FatalCheck(STS_KORVANE_SYSTEMERROR);
  EXPECT_EQ(hooks.resets, 1);
  // A missing object is an ordinary error: no question is asked, so the count stays at the two
  // from the fatal statuses.
  reporter.FatalCheck(STS_KORVANE_OBJECTNOTFOUND);
  EXPECT_EQ(surface.questions.size(), 2u);

  surface.boxes.clear();
  EXPECT_FALSE(reporter.DeadlockCheck(STS_KORVANE_OBJECTNOTFOUND));
  EXPECT_TRUE(surface.boxes.empty());
  // A deadlock has already ended the transaction, so the check shows one box and sends the
  // document back to version access. The text starts with a line break because nothing stands
  // before it.
  EXPECT_TRUE(reporter.DeadlockCheck(STS_KORVANE_DEADLOCKABORT));
  ASSERT_EQ(surface.boxes.size(), 1u);
  EXPECT_EQ(surface.boxes[0].substr(0, 2), "\r\n");
  EXPECT_EQ(hooks.backs, 1);
  reporter.ReportStatus(STS_KORVANE_SUCCESS, "x");
  EXPECT_EQ(surface.boxes.size(), 1u);
  // A commit refused by a check aborts the transaction as well, so ReportStatus also returns the
  // document to version access and the count goes from 1 to 2.
  reporter.ReportStatus(STS_KORVANE_CHECKERRORABORT, "");
  EXPECT_EQ(hooks.backs, 2);
}

}  // namespace
}  // namespace kveditor::testing
