// The editor's database layer against a development server: connecting, transactions and
// versions, the logical time, the browse lists under the preferences, entry points,
// successor edits and candidates.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "editor_test_support.h"
#include "kvbase/kvcrypt.h"
#include "kvrpc/kvs_ops.h"
#include "kvrpc/rpc.h"

namespace kveditor::testing {
namespace {

// Searching backwards from position 0 can match only at the start of text, so this is a plain
// prefix test. Labels end in object numbers that the tests don't fix, which is why they are
// compared by their beginnings.
bool StartsWith(const std::string& text, const std::string& start) { return text.rfind(start, 0) == 0; }

// The number a connection allocated now would get.
KvConnection NextConnectionNumber() {
  KvConnection number = 0;
  EXPECT_EQ(KvAllocateConnection(&number), STS_KORVANE_SUCCESS);
  // The number is given back at once so that the probe itself holds nothing. If a connection were
  // left allocated between two probes, it would keep its number and the second probe would get a
  // different one.
  EXPECT_EQ(KvFreeConnection(number), STS_KORVANE_SUCCESS);
  return number;
}

// One server and its data serve the whole suite, so whatever a test commits is seen by the tests
// that run after it. InstanceListsHoldTheObjectsAfterTheFirstOffset expects Empty to have no
// instance and must therefore run before the tests that commit one.
class DatabaseTest : public EditorTest {
 protected:
  static void SetUpTestSuite() {
    StartServerWith([](KvContext* ctx, SchemaBuilder& build) {
      const KvOid item = build.Class("Item");
      build.Attribute(item, "n", KV_INTEGER);
      // The dictionary indexes the code attribute, which is what lets the entry point test find
      // objects by "C4" or "dup".
      build.Dictionary("itemCodes", build.Attribute(item, "code", KV_STRING));
      build.Relationship(item, "links", item, "linkedFrom");
      const KvOid special = build.Class("SpecialItem");
      // Naming Item as the superclass makes each SpecialItem count as an instance of Item too, so
      // Item has 10 + 2 = 12 instances.
      build.Link(special, "KvSuperclasses", item);
      build.Class("Empty");
      return true;
    });
    // Builds the function that fills in object number i. With ("", 0) the objects get n = 0, 1, 2
    // and so on with codes C0, C1, C2; with ("dup", 10) they get n = 10 and 11 but share the code
    // dup, which gives one key with two objects.
    const auto numbered = [](const char* code_prefix, int first) {
      return [code_prefix, first](KvContext* ctx, KvOid object, int i) {
        int32_t n = first + i;
        const std::string code = code_prefix[0] != '\0' ? code_prefix : "C" + std::to_string(n);
        EXPECT_EQ(KvCtxSetValue(ctx, object, "n", KV_INTEGER, &n, 0), STS_KORVANE_SUCCESS) << KvError();
        EXPECT_EQ(KvCtxSetValue(ctx, object, "code", KV_STRING, const_cast<char*>(code.c_str()), 0),
                  STS_KORVANE_SUCCESS)
            << KvError();
      };
    };
    items_ = CreateObjects("Item", 10, numbered("", 0));
    specials_ = CreateObjects("SpecialItem", 2, numbered("dup", 10));
  }
  static void TearDownTestSuite() { StopServer(); }

  // The n of each object of a browse list.
  std::vector<int32_t> Numbers(const BrowseList& list) {
    // The numbers stand in list order, so entry i belongs to the object with label i. They are
    // read through the library and not taken from the labels, which makes them usable to check the
    // labels.
    std::vector<int32_t> numbers;
    for (int i = 0; i < list.count(); ++i) {
      int32_t n = -1;
      KvSize size = sizeof n;
      EXPECT_EQ(KvGetValue(list.object(i), "n", nullptr, &n, nullptr, &size, nullptr), STS_KORVANE_SUCCESS);
      numbers.push_back(n);
    }
    return numbers;
  }

  // items_[i] has n equal to i and the code "C" followed by i. Several tests rely on this, such as
  // the one that expects items_[4] under the key C4.
  static std::vector<KvOid> items_;
  // Both have the code dup, with n = 10 and 11.
  static std::vector<KvOid> specials_;
};

std::vector<KvOid> DatabaseTest::items_;
std::vector<KvOid> DatabaseTest::specials_;

TEST_F(DatabaseTest, ConnectingReadsTheLatestStateAndAFailedConnectLeavesNothingBehind) {
  // Taken before the attempt, to be compared with the number the allocator hands out after it.
  const KvConnection free_number = NextConnectionNumber();
  EXPECT_FALSE(state_->ConnectToDatabase("localhost", "nosuchdb", "", ""));
  EXPECT_FALSE(state_->IsConnected());
  ASSERT_EQ(ui_.reports.size(), 1u);
  EXPECT_EQ(ui_.reports[0].status, STS_KORVANE_NOSUCHDB);
  EXPECT_EQ(ui_.status_texts.front(), "Connecting to database nosuchdb on host localhost");
  // The status line is cleared on failure as well, so the connecting text doesn't stay behind.
  EXPECT_EQ(ui_.status_texts.back(), "");
  // The connection number of the attempt was given back.
  EXPECT_EQ(NextConnectionNumber(), free_number);

  ConnectEditor();
  EXPECT_TRUE(state_->IsConnected());
  EXPECT_TRUE(state_->read_write());
  EXPECT_TRUE(state_->CanEdit());
  EXPECT_EQ(KvCurrentConnection(), state_->connection());
  KvConnectionState connection_state = INITED;
  ASSERT_EQ(KvGetConnectionState(&connection_state), STS_KORVANE_SUCCESS);
  // Once connected, the editor reads a version and has no transaction open; changes need
  // OpenTransaction first.
  EXPECT_EQ(connection_state, VERSIONMODE);
  EXPECT_NE(state_->logical_time(), 0u);

  // A failed connect leaves the editor not connected, the old database closed.
  EXPECT_FALSE(state_->ConnectToDatabase("localhost", "nosuchdb", "", ""));
  EXPECT_FALSE(state_->IsConnected());
  EXPECT_FALSE(state_->CanEdit());
  // Zero stands for no current connection. The failed attempt was made while the editor was
  // connected, so this also shows that the earlier connection is no longer current.
  EXPECT_EQ(KvCurrentConnection(), 0);
}

// The instances of a class in stream order.
std::vector<KvOid> StreamOrder(const char* class_name) {
  std::vector<KvOid> objects;
  KvStream stream = 0;
  // Reads the class directly through the library, giving the tests an order that doesn't come from
  // the editor's own lists. The loop ends at the first status other than success, so an error
  // would shorten the result; the caller's check for 12 objects would reveal that.
  EXPECT_EQ(KvOpenInstancesStream(&stream, class_name, 100), STS_KORVANE_SUCCESS);
  KvOid object = 0;
  while (KvNextObject(stream, &object) == STS_KORVANE_SUCCESS) objects.push_back(object);
  KvCloseStream(stream);
  return objects;
}

TEST_F(DatabaseTest, InstanceListsHoldTheObjectsAfterTheFirstOffset) {
  ConnectEditor();
  const std::vector<KvOid> all = StreamOrder("Item");
  // Ten Items and two SpecialItems, as the stream of a class includes the instances of its
  // subclasses.
  ASSERT_EQ(all.size(), 12u);
  // first offset, number of objects: the list holds objects K+1 to K+N, fewer at the end.
  for (const auto& [first_offset, number] :
       std::vector<std::pair<int32_t, int32_t>>{{0, 100}, {3, 4}, {8, 5}, {11, 1}}) {
    SCOPED_TRACE(std::to_string(first_offset) + "+" + std::to_string(number));
    SetBrowsePreferences(first_offset, number, 1, 2);
    // The end is cut to the number of instances: offset 8 with number 5 would reach 13, is cut to
    // 12 and leaves 4 expected objects, at indexes 8 to 11.
    const size_t end = std::min<size_t>(all.size(), static_cast<size_t>(first_offset + number));
    const std::vector<KvOid> expected(all.begin() + first_offset, all.begin() + end);
    std::vector<std::string> labels;
    BrowseList* list = nullptr;
    std::string summary;
    ASSERT_EQ(state_->LoadClassInstances("Item", &labels, &list, &summary),
              static_cast<int>(expected.size()));
    ASSERT_NE(list, nullptr);
    for (int i = 0; i < list->count(); ++i) EXPECT_EQ(BrowseListObject(*list, i), expected[i]) << i;
    // The summary sets the number of objects loaded, not the number asked for, against all 12
    // instances.
    EXPECT_EQ(summary, std::to_string(expected.size()) + " of 12 instances of Item");
    ASSERT_EQ(labels.size(), expected.size());
    for (size_t i = 0; i < labels.size(); ++i) {
      // The stream order of the two classes isn't assumed: the object's own n tells which label is
      // due. Below 10 it is an Item labelled with its C code, otherwise a SpecialItem labelled
      // dup.
      const int32_t n = Numbers(*list)[i];
      const std::string label = n < 10 ? "C" + std::to_string(n) + " <Item 0x" : "dup <SpecialItem 0x";
      EXPECT_TRUE(StartsWith(labels[i], label)) << labels[i];
      EXPECT_EQ(BrowseListLabel(*list, static_cast<int>(i)), labels[i]);
    }
  }
  // A list cut short by the end of the class, as with offset 8 and number 5, is no reason for a
  // message.
  EXPECT_TRUE(ui_.messages.empty());

  // An offset at the number of instances keeps the last list.
  SetBrowsePreferences(12, 5, 1, 2);
  std::vector<std::string> labels;
  BrowseList* list = nullptr;
  std::string summary;
  // With 12 instances, an offset of 12 leaves nothing to show, so the call answers 0 and explains
  // why in a message.
  EXPECT_EQ(state_->LoadClassInstances("Item", &labels, &list, &summary), 0);
  ASSERT_EQ(ui_.messages.size(), 1u);
  EXPECT_EQ(ui_.messages[0].text,
            "The Item Class has only 12 instances,\nand the first instance offset is currently set to 12");
  EXPECT_EQ(ui_.messages[0].icon, MessageIcon::kExclamation);
  ASSERT_TRUE(state_->InstancesListExists());
  BrowseList* kept = nullptr;
  // The last pass of the loop used offset 11 and number 1, so the list that was kept has one
  // object, the last in stream order.
  EXPECT_EQ(state_->InstancesListLabels(&labels, &kept), 1);
  EXPECT_EQ(kept->object(0), all.back());

  // The offset goes back to 0 so that the next message can only be about the class having no
  // instances.
  SetBrowsePreferences(0, 100, 1, 2);
  EXPECT_EQ(state_->LoadClassInstances("Empty", &labels, &list, &summary), 0);
  ASSERT_EQ(ui_.messages.size(), 2u);
  EXPECT_EQ(ui_.messages[1].text, "The Empty Class has no instance");
  EXPECT_EQ(ui_.status_texts.back(), "");

  // This releases the lists that the calls above handed out, so list and kept must not be used
  // after it.
  state_->FreeBrowseLists();
  EXPECT_FALSE(state_->InstancesListExists());
}

// The calls build on one another: the dictionaries are listed first, ListEntryPointClasses picks
// one by its index in that list, and LoadEntryPointObjects, which is given only a key, searches
// the dictionary picked.
TEST_F(DatabaseTest, EntryPointsFindTheObjectsOfAKey) {
  ConnectEditor();
  std::vector<std::string> dictionaries;
  ASSERT_TRUE(state_->ListEntryPointDictionaries(&dictionaries));
  ASSERT_EQ(dictionaries.size(), 2u);
  EXPECT_TRUE(StartsWith(dictionaries[0], "itemCodes <KvEntryPointDictionary 0x")) << dictionaries[0];
  EXPECT_EQ(dictionaries[1], "KvNameDictionary");

  std::vector<std::string> classes;
  ASSERT_TRUE(state_->ListEntryPointClasses(0, &classes));
  // The code attribute is declared on Item and inherited by SpecialItem, so objects of both
  // classes can be found through the dictionary.
  EXPECT_EQ(classes, (std::vector<std::string>{"Item", "SpecialItem"}));
  // Only indexes 0 and 1 exist, so 5 is refused.
  EXPECT_FALSE(state_->ListEntryPointClasses(5, &classes));
  // Dictionary 0 is picked again so that the lookups below don't depend on what the refused call
  // left behind.
  ASSERT_TRUE(state_->ListEntryPointClasses(0, &classes));

  std::vector<std::string> labels;
  BrowseList* list = nullptr;
  ASSERT_EQ(state_->LoadEntryPointObjects("C4", &labels, &list), 1);
  EXPECT_EQ(list->object(0), items_[4]);
  EXPECT_TRUE(StartsWith(labels[0], "C4 <Item 0x")) << labels[0];

  ASSERT_EQ(state_->LoadEntryPointObjects("dup", &labels, &list), 2);
  // The loading text is the last but one because another status text follows it.
  EXPECT_EQ(ui_.status_texts.end()[-2], "Found 2 instances for dup entry point, loading them...");
  EXPECT_TRUE(state_->EntryPointListExists());

  // An unknown key isn't an error status: the call answers 0 and a message names the key and the
  // dictionary's full label.
  EXPECT_EQ(state_->LoadEntryPointObjects("nope", &labels, &list), 0);
  ASSERT_EQ(ui_.messages.size(), 1u);
  EXPECT_EQ(ui_.messages[0].text, "nope does not exist for " + dictionaries[0] + " Dictionary.");

  // The first offset applies to entry point lists too. Two objects have the key dup, so an offset
  // of 2 leaves none.
  SetBrowsePreferences(2, 100, 1, 2);
  EXPECT_EQ(state_->LoadEntryPointObjects("dup", &labels, &list), 0);
  ASSERT_EQ(ui_.messages.size(), 2u);
  EXPECT_EQ(ui_.messages[1].text, "Only 2 objects, and the first object offset is currently set to 2");
}

TEST_F(DatabaseTest, TheDatabaseChangesOnlyWithOtherClientsCommits) {
  ConnectEditor();
  EXPECT_FALSE(state_->DatabaseChanged());
  // Asked twice to show that the question itself doesn't count as a change.
  EXPECT_FALSE(state_->DatabaseChanged());

  // Stands for another client's commit, made outside the editor's connection.
  CreateObjects("Empty", 1);
  EXPECT_TRUE(state_->DatabaseChanged());
  // A change is told once: the call before this one took note of the new state, so the same commit
  // isn't told again.
  EXPECT_FALSE(state_->DatabaseChanged());

  // The editor's own commit starts a version access, which reads the new time.
  ASSERT_TRUE(state_->OpenTransaction());
  KvOid made = 0;
  ASSERT_TRUE(describer_->CreateObject(&made, "Empty"));
  ASSERT_TRUE(state_->CloseTransaction(true));
  EXPECT_FALSE(state_->DatabaseChanged());

  state_->DisconnectFromDatabase();
  // Without a connection the answer is simply false, with no need to check IsConnected first.
  EXPECT_FALSE(state_->DatabaseChanged());
}

TEST_F(DatabaseTest, DisconnectingInsideATransactionAbortsItAndFreesTheConnection) {
  ConnectEditor();
  // Kept because the number is needed after the disconnect, to ask the library about a connection
  // the editor no longer has.
  const KvConnection connection = state_->connection();
  ASSERT_TRUE(state_->OpenTransaction());
  KvOid made = 0;
  // Leaves an uncommitted change in the transaction, so that there is something for the abort to
  // undo.
  ASSERT_TRUE(describer_->CreateObject(&made, "Empty"));
  EXPECT_TRUE(state_->DisconnectFromDatabase());
  EXPECT_FALSE(state_->IsConnected());
  int32_t mode = 0;
  // The library refuses the old number, which shows that the connection was freed and not merely
  // forgotten by the editor.
  EXPECT_EQ(KvGetConnectionOption(connection, 2, &mode), STS_KORVANE_INVALCONNECTION);
  EXPECT_TRUE(ui_.reports.empty());

  // Nothing of the transaction was kept, and the editor connects again.
  ConnectEditor();
  KvOid class_object = 0;
  EXPECT_FALSE(KV_STS_SUCCESS(KvGetObjectClass(&class_object, made)));
  // Reading an object that is gone was intended here, so this call follows the read, as it does in
  // the other tests that do so.
  ui_.ForgetVanishedObjectReads();
}

TEST_F(DatabaseTest, TransactionsCommitAbortAndNameVersions) {
  ConnectEditor();
  std::vector<std::string> versions;
  ASSERT_GE(state_->ListVersions(&versions), 1);
  // The size includes the entry "Latest Version", which stands first whether or not any version is
  // named.
  const size_t named_before = versions.size();
  EXPECT_EQ(versions[0], "Latest Version");

  // Abort asks first; Cancel leaves the transaction open.
  ASSERT_TRUE(state_->OpenTransaction());
  EXPECT_EQ(ui_.status_texts.end()[-2], "Opening Transaction...");
  ui_.answer_ok = false;
  EXPECT_FALSE(state_->CloseTransaction(false));
  ASSERT_EQ(ui_.questions.size(), 1u);
  EXPECT_EQ(ui_.questions[0], "Do you really want to abort\r\nthe current transaction ?");
  // INITED is neither of the states expected below, so a read that left the variable untouched
  // couldn't pass.
  KvConnectionState connection_state = INITED;
  KvGetConnectionState(&connection_state);
  EXPECT_EQ(connection_state, TRANSACTION);
  // With the question now answered by OK, the same call aborts the transaction and the editor goes
  // back to reading a version.
  ui_.answer_ok = true;
  EXPECT_TRUE(state_->CloseTransaction(false));
  KvGetConnectionState(&connection_state);
  EXPECT_EQ(connection_state, VERSIONMODE);

  // A commit with a prefix names the state it commits.
  ASSERT_TRUE(state_->OpenTransaction());
  KvOid made = 0;
  ASSERT_TRUE(describer_->CreateObject(&made, "Empty"));
  ASSERT_TRUE(state_->CloseTransaction(true, std::string("edit")));
  EXPECT_EQ(ui_.status_texts.end()[-2], "Committing updates...");
  // Exactly one name was added. The earlier abort added none, and the new name is taken from the
  // end of the list.
  ASSERT_EQ(state_->ListVersions(&versions), static_cast<int>(named_before + 1));
  const std::string named = versions.back();
  EXPECT_TRUE(StartsWith(named, "edit")) << named;
  // The prefix "edit" fills 4 of the 12 characters; the other 8 were added when the version was
  // named.
  EXPECT_EQ(named.size(), 12u);

  // Reading a named version: nothing can be edited until the latest state is read again.
  ASSERT_EQ(KvEndVersionAccess(), STS_KORVANE_SUCCESS);
  ASSERT_TRUE(state_->StartVersionAccess(named));
  EXPECT_EQ(state_->version_name(), named);
  EXPECT_FALSE(state_->CanEdit());
  state_->MoveToLatestVersion();
  // No version name means that the latest state is being read, which is one of the conditions for
  // editing.
  EXPECT_FALSE(state_->version_name().has_value());
  EXPECT_TRUE(state_->CanEdit());
  EXPECT_TRUE(ui_.reports.empty());
}

// The editor holds a read lock on A and has changed B (reading it), which another client
// has read too while it waits for A: the editor's commit, asking for B to write it, closes
// the cycle, ends in a deadlock, and the transaction is over all the same.
TEST_F(DatabaseTest, ACommitEndedByADeadlockAnswersTrue) {
  // The order of the steps matters: each lock has to be held before the next client asks for one
  // that conflicts with it, and the commit may start only once the holder is known to be waiting.
  ConnectEditor();
  ASSERT_TRUE(state_->OpenTransaction());
  const KvOid a = items_[0];
  const KvOid b = items_[1];
  ASSERT_EQ(KvLockObjects(1, a, KVREAD), STS_KORVANE_SUCCESS) << KvError();
  int32_t changed = 100;
  // The new value stays with the editor until the commit, which is when B is asked for in write
  // mode. That is why the holder can still get its read lock on B below.
  ASSERT_EQ(KvSetValue(b, "n", KV_INTEGER, &changed, 0), STS_KORVANE_SUCCESS) << KvError();

  OtherClient holder;
  OtherClient probe;
  ASSERT_EQ(KvCtxStartTransaction(holder.ctx(), 0), STS_KORVANE_SUCCESS);
  KvLock write = KVWRITE;
  KvLock read = KVREAD;
  KvOid b_copy = b;
  ASSERT_EQ(KvCtxLockNumObjects(holder.ctx(), 1, &b_copy, &read), STS_KORVANE_SUCCESS) << KvError();
  // The probe shares the read lock on A, so that its own request for B closes a cycle
  // (and aborts only itself) once the holder waits for A.
  ASSERT_EQ(KvCtxSetConnectionOption(probe.ctx(), 1, 0), STS_KORVANE_SUCCESS);
  ASSERT_EQ(KvCtxStartTransaction(probe.ctx(), 0), STS_KORVANE_SUCCESS);
  KvOid a_copy = a;
  ASSERT_EQ(KvCtxLockNumObjects(probe.ctx(), 1, &a_copy, &read), STS_KORVANE_SUCCESS) << KvError();

  // Written by the waiting thread and read by this one, hence atomic. It is read only after the
  // join, when the holder's request has surely ended.
  std::atomic<KvStatus> holder_status{0};
  // The request blocks because the editor and the probe both have read locks on A, so it needs a
  // thread of its own. Until the join, only that thread uses the holder's context.
  std::thread waiter([&] {
    KvOid wanted = a;
    KvLock mode = KVWRITE;
    holder_status = KvCtxLockNumObjects(holder.ctx(), 1, &wanted, &mode);
  });
  // While the holder isn't waiting yet, the probe's request for B just runs out of time and is
  // tried again after 5 ms, with up to 2000 tries, or about 10 seconds of sleeping. The deadlock
  // status proves that the holder is waiting for A, so the commit below is sure to meet the cycle.
  KvStatus probed = STS_KORVANE_WAITTIME;
  for (int attempt = 0; attempt < 2000 && probed == STS_KORVANE_WAITTIME; ++attempt) {
    KvOid wanted = b;
    probed = KvCtxLockNumObjects(probe.ctx(), 1, &wanted, &write);
    if (probed == STS_KORVANE_WAITTIME) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(probed, STS_KORVANE_DEADLOCKABORT) << KvError();

  // The answer true means that the transaction is over, not that its changes were saved; the loss
  // is told by the report checked below.
  EXPECT_TRUE(state_->CloseTransaction(true));
  ASSERT_EQ(ui_.reports.size(), 1u);
  EXPECT_EQ(ui_.reports[0].status, STS_KORVANE_DEADLOCKABORT);
  KvConnectionState connection_state = INITED;
  KvGetConnectionState(&connection_state);
  EXPECT_EQ(connection_state, VERSIONMODE);
  // The join has to come after the commit attempt: the holder gets A only when the editor's
  // transaction ends and lets go of its read lock.
  waiter.join();
  EXPECT_EQ(holder_status.load(), STS_KORVANE_SUCCESS);
  EXPECT_EQ(KvCtxAbortTransaction(holder.ctx()), STS_KORVANE_SUCCESS);
  // Nothing of the editor's transaction was committed.
  int32_t n = -1;
  KvSize size = sizeof n;
  ASSERT_EQ(KvGetValue(b, "n", nullptr, &n, nullptr, &size, nullptr), STS_KORVANE_SUCCESS);
  // items_[1] was created with n = 1, so the 100 set above is gone.
  EXPECT_EQ(n, 1);
}

TEST_F(DatabaseTest, SuccessorEditsAndCandidates) {
  ConnectEditor();
  ASSERT_TRUE(state_->OpenTransaction());
  const KvOid owner = items_[0];
  // Each new successor goes to the front: the list is first {1}, then {2, 1}, and inserting 3
  // after 2 gives {2, 3, 1}.
  ASSERT_TRUE(state_->AddSuccessorFirst(owner, "links", items_[1]));
  ASSERT_TRUE(state_->AddSuccessorFirst(owner, "links", items_[2]));
  ASSERT_TRUE(state_->InsertSuccessorAfter(owner, "links", items_[3], items_[2]));
  // On entry, count tells how many successors the array can take.
  KvSize count = 3;
  KvOid successors[3] = {};
  ASSERT_EQ(KvGetSuccessors(&count, successors, owner, "links"), STS_KORVANE_SUCCESS);
  EXPECT_EQ(std::vector<KvOid>(successors, successors + 3),
            (std::vector<KvOid>{items_[2], items_[3], items_[1]}));
  ASSERT_TRUE(state_->RemoveSuccessor(owner, "links", items_[3]));
  // The edits hand their status to the interface on success too, so the empty list also shows that
  // successes aren't recorded as reports.
  EXPECT_TRUE(ui_.reports.empty());
  EXPECT_FALSE(state_->AddSuccessorFirst(owner, "links", items_[1]));
  ASSERT_EQ(ui_.reports.size(), 1u);
  EXPECT_EQ(ui_.reports[0].status, STS_KORVANE_ALREADYSUCC);

  // An ordinary object's candidates are the shown objects of the successor classes.
  KvOid empty_class = 0;
  ASSERT_EQ(KvGetClass(&empty_class, "Empty"), STS_KORVANE_SUCCESS);
  std::vector<std::string> names;
  // ids is both input and output. The class object Empty is no instance of Item and drops out,
  // while the SpecialItem stays through its superclass; the order of the rest is kept.
  std::vector<KvOid> ids = {items_[5], empty_class, specials_[0]};
  ASSERT_TRUE(state_->ListSuccessorCandidates(owner, "links", &names, &ids));
  EXPECT_EQ(ids, (std::vector<KvOid>{items_[5], specials_[0]}));
  ASSERT_EQ(names.size(), 2u);
  EXPECT_TRUE(StartsWith(names[0], "C5 <Item 0x")) << names[0];

  // A schema object's candidates are every instance of the successor classes.
  KvOid item_class = 0;
  ASSERT_EQ(KvGetClass(&item_class, "Item"), STS_KORVANE_SUCCESS);
  // Starting from an empty list shows that a schema object's candidates come from a scan and
  // aren't filtered from the ids passed in.
  ids.clear();
  ASSERT_TRUE(state_->ListSuccessorCandidates(item_class, "KvSuperclasses", &names, &ids));
  KvSize classes = 0;
  ASSERT_EQ(KvGetInstancesNumber(&classes, "KvClass"), STS_KORVANE_SUCCESS);
  // The successors of KvSuperclasses are classes, so every instance of KvClass is a candidate,
  // those of the meta-schema included.
  EXPECT_EQ(ids.size(), classes);
  EXPECT_NE(std::find(names.begin(), names.end(), "KvClass"), names.end());
  EXPECT_FALSE(state_->ListSuccessorCandidates(owner, "noSuchRelationship", &names, &ids));
}

TEST_F(DatabaseTest, ClassListsAndSchemaTests) {
  ConnectEditor();
  std::vector<std::string> names;
  const int listed = state_->ListClassNames(&names);
  KvSize classes = 0;
  ASSERT_EQ(KvGetInstancesNumber(&classes, "KvClass"), STS_KORVANE_SUCCESS);
  // The names cover the meta-schema's own classes as well as the three made for this suite.
  EXPECT_EQ(listed, static_cast<int>(classes));
  for (const char* name : {"Item", "SpecialItem", "Empty", "KvClass", "KvTrigger"}) {
    EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
  }
  EXPECT_TRUE(ui_.messages.empty());
  std::vector<KvOid> ids;
  ASSERT_TRUE(state_->ListClassIds(&ids));
  EXPECT_EQ(ids.size(), classes);

  KvOid item_class = 0;
  ASSERT_EQ(KvGetClass(&item_class, "Item"), STS_KORVANE_SUCCESS);
  EXPECT_TRUE(state_->IsClassObject(item_class));
  // The class Item is itself an instance of KvClass, the first class tested, so it is a schema
  // object. Its instances belong to none of the classes tested and are ordinary objects.
  EXPECT_TRUE(state_->IsMetaSchemaObject(item_class));
  EXPECT_FALSE(state_->IsClassObject(items_[0]));
  EXPECT_FALSE(state_->IsMetaSchemaObject(items_[0]));
  EXPECT_TRUE(state_->ClassExists("Item"));
  EXPECT_FALSE(state_->ClassExists("Nothing"));
}

// Against the development server a class read never waits for another client's lock, so
// the count of locked classes is shown here on its own.
TEST(LockedClassesTest, OneMessageTellsHowManyClassesAreLeftOut) {
  // The first number counts the locked classes, the second those that can still be shown. With
  // none locked there is no message.
  EXPECT_EQ(LockedClassesMessage(0, 5), "");
  // Nothing left to show has its own wording, whatever the number of locked classes.
  EXPECT_EQ(LockedClassesMessage(3, 0),
            "No class can be displayed because other users are write locking all of them.");
  EXPECT_EQ(LockedClassesMessage(1, 4), "One class cannot be displayed because a user is write locking it.");
  EXPECT_EQ(LockedClassesMessage(2, 4),
            "2 classes cannot be displayed because other users are write locking them.");
}

TEST(SortNamesTest, IgnoresCaseKeepsEqualNamesInOrderAndMovesIds) {
  std::vector<std::string> names = {"beta", "Alpha", "alpha", "ALPHA", "Gamma", "b"};
  std::vector<KvOid> ids = {1, 2, 3, 4, 5, 6};
  // Alpha, alpha and ALPHA are equal without case and keep their order, with ids 2, 3, 4. Then "b"
  // goes before "beta", which it begins, and each id moves along with its name.
  SortNames(&names, &ids);
  EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "alpha", "ALPHA", "b", "beta", "Gamma"}));
  EXPECT_EQ(ids, (std::vector<KvOid>{2, 3, 4, 6, 1, 5}));
  std::vector<std::string> alone = {"b", "A"};
  // The ids are optional: with a null pointer only the names are sorted.
  SortNames(&alone, nullptr);
  EXPECT_EQ(alone, (std::vector<std::string>{"A", "b"}));
}

// A database with access control and a user who may read and write data but not change
// the schema.
class ReadOnlyUserTest : public EditorTest {
 protected:
  static void SetUpTestSuite() {
    // The server is set up by hand because access control and the administrator's account have to
    // be in place before it starts.
    server_ = new kvtest::LiveServer(KVS_PROGRAM_PATH);
    // The stream is a temporary, closed at the end of the statement, so the configuration is fully
    // written before Start runs.
    std::ofstream(server_->home() + "/config/demo.cfg")
        << "NAME: demo\nPAGESIZ: 8\nSECURITY: 1\nPATH: " << server_->home() << "/data/demo.dat 4M\n";
    server_->SetEnv("KVS_ADMIN_USER", "admin");
    server_->SetEnv("KVS_ADMIN_PASSWORD_HASH", kvs_crypt("secret", "secret"));
    ASSERT_TRUE(server_->Start()) << server_->Log();
    kvs_rpc_connection* admin = nullptr;
    ASSERT_EQ(kvs_connect(&admin, "127.0.0.1", "demo", "admin", "secret", "kvsadmin", 0, 0), 1u);
    // The call names no connection, so the administrator's session opened above must still be open
    // when the user is added.
    ASSERT_EQ(kvs_add_user("reader", 0, "pw"), 1u);
    kvs_disconnect(admin);
  }
  static void TearDownTestSuite() { StopServer(); }
};

TEST_F(ReadOnlyUserTest, AUserWithoutSchemaRightsConnectsWithoutEditing) {
  // The administrator's first connection writes the meta-schema.
  ASSERT_TRUE(state_->ConnectToDatabase("localhost", "demo", "admin", "secret")) << KvError();
  EXPECT_TRUE(state_->CanEdit());
  state_->DisconnectFromDatabase();

  ASSERT_TRUE(state_->ConnectToDatabase("localhost", "demo", "reader", "pw")) << KvError();
  // Missing schema rights aren't an error to the user: the connection succeeds without a report
  // and is simply not open to editing.
  EXPECT_TRUE(ui_.reports.empty());
  EXPECT_FALSE(state_->read_write());
  EXPECT_FALSE(state_->CanEdit());
  int32_t mode = -1;
  // Asks the library as well as the editor, to show that the restriction is set on the connection
  // itself.
  ASSERT_EQ(KvGetConnectionOption(state_->connection(), 2, &mode), STS_KORVANE_SUCCESS);
  EXPECT_EQ(mode, 1);
  state_->DisconnectFromDatabase();

  EXPECT_FALSE(state_->ConnectToDatabase("localhost", "demo", "reader", "wrong"));
  ASSERT_EQ(ui_.reports.size(), 1u);
  EXPECT_EQ(ui_.reports[0].status, STS_KORVANE_OPDENIED);
}

}  // namespace
}  // namespace kveditor::testing
