// The administration tool's commands over a scripted window layer, against the real
// port monitor, server-management service and development server.
#include "kvdba/dba_commands.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "admin_data_support.h"
#include "dba_live.h"
#include "fake_ui.h"

namespace kvdba {
namespace {

// Drives DbaCommands through a FakeUi: each test queues the dialogs' answers, runs a menu command,
// then checks the recorded events, rows, titles and the command object's state. Answers must be
// queued before Run, because the dialogs are answered while the command runs. The fixture begins
// with demo configured but no service started, so tests that need a server call InitializeDemo and
// then SelectOnline, while the others work on the off-line database. EnabledItems keeps the order
// the class asks for, one EvaluateMenu and then Enabled for each item, and returns a set so that
// menu order does not matter.
std::set<int> EnabledItems(DbaCommands& commands) {
  commands.EvaluateMenu();
  std::set<int> enabled;
  for (const MenuItem& item : MenuItems()) {
    if (commands.Enabled(item.id)) enabled.insert(item.id);
  }
  return enabled;
}

// Each menu of the bar, and each item of a menu, has a letter of its own for Alt and
// for the open menu.
TEST(DbaMenusTest, MnemonicsAreDistinct) {
  auto letter = [](const std::string& label) {
    // Yields '\0' when the label has no ampersand or ends with one, which the ASSERTs below
    // refuse. Lower-casing makes "&Stop" and "&start" clash on 's'.
    const size_t at = label.find('&');
    return at == std::string::npos || at + 1 >= label.size() ? '\0' : static_cast<char>(std::tolower(label[at + 1]));
  };
  std::map<char, std::string> menus;
  std::map<std::string, std::map<char, std::string>> items;
  for (const MenuItem& item : MenuItems()) {
    const char menu_letter = letter(item.menu);
    ASSERT_NE(menu_letter, '\0') << item.menu;
    // emplace keeps an entry that is already there and returns it. A further item of the same menu
    // therefore compares equal, while a second menu with the same letter meets the first one's
    // name and fails.
    const auto [at, made] = menus.emplace(menu_letter, item.menu);
    EXPECT_EQ(at->second, item.menu) << "Alt+" << menu_letter << " opens two menus";
    const char item_letter = letter(item.text);
    ASSERT_NE(item_letter, '\0') << item.text;
    // The inner map belongs to one menu, so different menus may reuse a letter.
    const auto [other, added] = items[item.menu].emplace(item_letter, item.text);
    EXPECT_EQ(other->second, item.text) << item.menu << ": '" << item_letter << "' takes two items";
  }
  EXPECT_EQ(menus.size(), 7u);
}

class DbaCommandsTest : public LiveInstallation {
 protected:
  // Selects `name` through the Select command.
  void SelectDatabase(const std::string& name) {
    ui_.select_answers.clear();
    // This first run is for collecting the rows; the second one answers with the index found in
    // them.
    commands_.Run(kSelect);
    ASSERT_FALSE(ui_.select_rows.empty());
    for (size_t i = 0; i < ui_.select_rows.size(); ++i) {
      // The tab in the prefix makes the match cover the whole name, so "demo" does not pick a row
      // that starts with "demo2".
      if (ui_.select_rows[i].rfind(name + "\t", 0) == 0) ui_.select_answers.push_back(static_cast<int>(i));
    }
    // A failed ASSERT leaves just this helper, not the test that called it.
    ASSERT_EQ(ui_.select_answers.size(), 1u);
    commands_.Run(kSelect);
    ASSERT_EQ(commands_.selected(), name);
  }
  // Waits until the port monitor lists the server, then selects it on line.
  void SelectOnline() {
    // The state comes from the selection, so each round selects again. The pauses add up to 10
    // seconds (200 times 50 ms) before the failure.
    for (int i = 0; i < 200; ++i) {
      SelectDatabase("demo");
      if (commands_.state() == 1) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    FAIL() << "demo never showed on line";
  }

  // Must be declared before commands_, which is built on it and is destroyed first.
  FakeUi ui_;
  DbaCommands commands_{ui_};
};

TEST_F(DbaCommandsTest, EnablingFollowsSelectionStateAndWorker) {
  EXPECT_EQ(EnabledItems(commands_), (std::set<int>{kSelect, kCreate, kExit, kAbout}));
  SelectDatabase("demo");
  EXPECT_EQ(ui_.select_rows[0].substr(0, 14), "demo\tOff Line\t");
  EXPECT_EQ(ui_.title, "demo");
  EXPECT_EQ(ui_.view_path, installation_.log() + "/demo.log");
  EXPECT_EQ(EnabledItems(commands_), (std::set<int>{kSelect, kCreate, kStart, kMonitor, kInitialize, kExit,
                                                    kEditConfig, kViewLog, kRestore, kAbout}));
  // A start worker that cannot reach the service: while it runs only the items that do
  // not touch its state stay enabled.
  std::mutex gate;
  // Held by the test thread before the worker starts, so the worker stops at its first Beep and
  // the menu can be examined while it is certainly running.
  gate.lock();
  std::atomic<bool> reached{false};
  struct BlockingUi : FakeUi {
    std::mutex* gate;
    std::atomic<bool>* reached;
    // Reports arrival before blocking, then passes the gate and releases it at once so that later
    // beeps go through. A Beep on the test thread while it holds the gate would deadlock, as
    // std::mutex is not recursive.
    void Beep(bool) override {
      *reached = true;
      gate->lock();
      gate->unlock();
    }
  } blocking;
  blocking.gate = &gate;
  blocking.reached = &reached;
  // Declared after the gate, the flag and the window layer, so it is destroyed before the objects
  // its worker uses.
  DbaCommands worker_commands(blocking);
  blocking.select_answers.push_back(std::nullopt);
  worker_commands.Run(kSelect);
  // The 0 is a placeholder; the loop overwrites it with the index of demo's row.
  blocking.select_answers.push_back(0);
  for (size_t i = 0; i < blocking.select_rows.size(); ++i) {
    if (blocking.select_rows[i].rfind("demo\t", 0) == 0) blocking.select_answers.back() = static_cast<int>(i);
  }
  worker_commands.Run(kSelect);
  worker_commands.Run(kStart);
  while (!reached) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // Nothing between here and the unlock may leave the test early, or the worker would stay blocked
  // in Beep.
  EXPECT_TRUE(worker_commands.worker_running());
  EXPECT_EQ(EnabledItems(worker_commands), (std::set<int>{kMonitor, kViewLog, kExit, kAbout}));
  // Has to come before JoinWorker, which would otherwise wait for a worker that is waiting for the
  // gate.
  gate.unlock();
  worker_commands.JoinWorker();
  EXPECT_FALSE(worker_commands.worker_running());
  // The failed start refreshed the state from a new list: still off line.
  EXPECT_EQ(worker_commands.state(), 2);
  EXPECT_EQ(worker_commands.selected(), "demo");
}

TEST_F(DbaCommandsTest, CreateChecksTheNameAndWritesTheFile) {
  const std::string body = "PAGESIZ: 8\nPATH: " + installation_.root() + "/data/mydb.dat 4M\n";
  // One Create run consumes all four texts, since a refused name brings the dialog back: 13
  // letters are one too many, a digit may not come first, and slashes and dots are not allowed.
  ui_.config_answers = {std::string("NAME: abcdefghijklm\n") + body, std::string("NAME: 1db\n") + body,
                        std::string("NAME: a/../../x\n") + body, std::string("NAME : mydb\n") + body};
  ui_.answers = {false};  // do not initialize now
  commands_.Run(kCreate);
  EXPECT_TRUE(ui_.Saw("message: Invalid database name : 'abcdefghijklm'"));
  EXPECT_TRUE(ui_.Saw("message: Invalid database name : '1db'"));
  EXPECT_TRUE(ui_.Saw("message: Invalid database name : 'a/../../x'"));
  // Used as a path, the third name would have climbed out of the configuration directory.
  EXPECT_FALSE(std::filesystem::exists(installation_.root() + "/x.cfg"));
  EXPECT_EQ(e2e::ReadFile(installation_.config() + "/mydb.cfg"), "NAME : mydb\n" + body);
  EXPECT_EQ(commands_.selected(), "mydb");
  // 0 is the "Not Init" state: the configuration exists, but initialization was declined.
  EXPECT_EQ(commands_.state(), 0);
  EXPECT_EQ(ui_.title, "mydb");
  EXPECT_TRUE(ui_.Saw("ask: \r\n\r\nConfiguration file mydb.cfg created\r\n\r\nDo you want to initialize the "
                      "database now?"));
  EXPECT_FALSE(commands_.worker_running());

  // An existing file is overwritten only after a yes.
  ui_.config_answers = {std::string("NAME:mydb\n# second\n") + body};
  ui_.answers = {false};
  commands_.Run(kCreate);
  EXPECT_TRUE(ui_.Saw("ask: Database mydb already exists\nDo you really want to overwrite its config file ?"));
  // The first text is still there, without the "# second" line, so the refusal came before any
  // write.
  EXPECT_EQ(e2e::ReadFile(installation_.config() + "/mydb.cfg"), "NAME : mydb\n" + body);
}

TEST_F(DbaCommandsTest, EditConfigKeepsLongFilesWhole) {
  std::string text = e2e::ReadFile(installation_.config() + "/demo.cfg");
  while (text.size() < 20000) text += "# a comment that makes the file longer than the old text room\n";
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // the command reads it.
  std::ofstream(installation_.config() + "/demo.cfg") << text;
  SelectDatabase("demo");
  ui_.config_answers = {text + "# added\n"};
  commands_.Run(kEditConfig);
  // A single dialog means the written text read back cleanly; otherwise the editor would have
  // opened again.
  ASSERT_EQ(ui_.config_texts.size(), 1u);
  EXPECT_EQ(ui_.config_texts[0], text);
  EXPECT_EQ(e2e::ReadFile(installation_.config() + "/demo.cfg"), text + "# added\n");
}

TEST_F(DbaCommandsTest, StopAsksTwiceWithOtherConnections) {
  InitializeDemo();
  SelectOnline();
  kvs_rpc_connection* other = Client();
  // Yes to the stop itself, no to closing the other connections.
  ui_.answers = {true, false};
  commands_.Run(kStop);
  EXPECT_TRUE(ui_.Saw("ask: There are other connections on the database\r\nAre you sure you want to shutdown\r\n"
                      "(and close all the connections)?"));
  EXPECT_EQ(commands_.state(), 1);
  // A new connection shows that the server still serves, beyond what the stored state says.
  kvs_rpc_connection* probe = Client();
  ASSERT_NE(probe, nullptr);
  kvs_disconnect(probe);
  ui_.answers = {true, true};
  commands_.Run(kStop);
  EXPECT_TRUE(ui_.Saw("wait: Stop Database / Waiting for database to be offline..."));
  EXPECT_EQ(commands_.state(), 2);
  // Held until after the second stop, so that both runs meet another connection and ask the second
  // question.
  kvs_disconnect(other);
}

TEST_F(DbaCommandsTest, MonitorGetsThePasswordInItsEnvironment) {
  const std::string program = installation_.root() + "/fake_monitor";
  const std::string out = installation_.root() + "/monitor.out";
  // The script writes to a temporary name and renames it, so the polling below never reads a
  // half-written file. printf repeats its format for each argument, and "unset" appears when the
  // variable is absent, not when it is empty.
  std::ofstream(program) << "#!/bin/sh\nprintf '%s|' \"$@\" \"${KORVANE_PASSWORD-unset}\" > " << out << ".tmp\nmv "
                         << out << ".tmp " << out << "\n";
  chmod(program.c_str(), 0755);
  commands_.set_monitor_program(program);
  SelectDatabase("demo");
  auto run = [&] {
    // Without this the second run could read the first run's output.
    std::filesystem::remove(out);
    commands_.Run(kMonitor);
    // The launch does not wait for the program, so its output is polled for up to about 5 seconds.
    for (int i = 0; i < 500 && !std::filesystem::exists(out); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return e2e::ReadFile(out);
  };
  EXPECT_EQ(run(), "demo|unset|");
  ASSERT_EQ(kvsadm_set_user("sys", "my pass"), 1u);
  // The user arrives as the second argument; the last field is read from the environment, and its
  // space survives.
  EXPECT_EQ(run(), "demo|sys|my pass|");
  commands_.set_monitor_program(installation_.root() + "/kv_nothere");
  commands_.Run(kMonitor);
  // The message names the program without its directory.
  EXPECT_TRUE(ui_.Saw("message: Unable to start Monitor,\r\ncheck for kv_nothere to be in your PATH"));
}

TEST_F(DbaCommandsTest, ExtendingNeedsAGreaterCapacity) {
  InitializeDemo();
  SelectOnline();
  std::vector<bool> results;
  ui_.on_silos = [&](SiloForm form, const std::vector<dba_silo_record*>& silos) {
    ASSERT_EQ(silos.size(), 1u);
    ASSERT_EQ(silos[0]->capacity_kb, 4096);
    // Against the current 4096 KB: 0 is not positive, 4096 is no increase, 1 << 40 does not fit
    // the 32-bit size of the resize call (its low 32 bits are 0), and 4097 is accepted.
    for (int64_t capacity : {int64_t{0}, int64_t{4096}, int64_t{1} << 40, int64_t{4097}}) {
      results.push_back(commands_.SiloOk(form, silos[0], capacity));
    }
  };
  commands_.Run(kExtendSilo);
  EXPECT_EQ(results, (std::vector<bool>{false, false, false, true}));
  EXPECT_TRUE(ui_.Saw("message: Please enter a capacity greater than 0"));
  EXPECT_TRUE(ui_.Saw("message: Can not extend the silo:\r\nthe requested capacity is less than the actual capacity"));
  EXPECT_TRUE(ui_.Saw("wait: Extend Data File / Extending the data file.\r\nPlease wait..."));
  commands_.Run(kListSilos);
  ASSERT_EQ(ui_.silo_rows.size(), 1u);
  // Cuts off the path and expects 4097 followed by an empty column. The last column is taken from
  // the row itself, so its value is not checked.
  EXPECT_EQ(ui_.silo_rows[0].substr(ui_.silo_rows[0].find('\t')), "\t4097\t\t" + ui_.silo_rows[0].substr(
                                                                        ui_.silo_rows[0].rfind('\t') + 1));
}

TEST_F(DbaCommandsTest, MaintenanceMessages) {
  InitializeDemo();
  SelectOnline();
  // The database has no access control: its users can be managed all the same.
  const std::set<int> enabled = EnabledItems(commands_);
  for (int users : {kAddUser, kDropUser, kListUsers, kUpdateUser}) EXPECT_EQ(enabled.count(users), 1u) << users;
  commands_.Run(kAbortTran);
  EXPECT_TRUE(ui_.Saw("message: No active transaction"));
  // With nothing to list, the message replaces the dialog.
  EXPECT_TRUE(ui_.tran_rows.empty());
  commands_.Run(kListStimes);
  EXPECT_TRUE(ui_.Saw("message: No Savetime declared"));
  ui_.declare_answers = {std::string("mark")};
  commands_.Run(kDeclareStime);
  commands_.Run(kListStimes);
  ASSERT_EQ(ui_.stime_rows.size(), 1u);
  EXPECT_EQ(ui_.stime_rows[0].substr(0, 5), "mark\t");
  // Already enabled: nothing to do, nothing shown.
  const size_t before = ui_.Events().size();
  commands_.Run(kEnableTp);
  EXPECT_EQ(ui_.Events().size(), before);
  ui_.collect_answers = {2};
  commands_.Run(kCollect);
  // Still the count taken before Enable: a successful collect shows no message either. Adding the
  // user must come after this check, because its message adds an event.
  EXPECT_EQ(ui_.Events().size(), before);
  ui_.user_answers = {UserEntry{"clerk", "pw", false, 1}};
  commands_.Run(kAddUser);
  EXPECT_TRUE(ui_.Saw("message: User clerk successfully added"));
}

TEST_F(DbaCommandsTest, RestoreBringsTheDataBack) {
  InitializeDemo();
  SelectOnline();
  std::unique_ptr<kvtest::RawRpcClient> client = e2e::OpenObjectSession(installation_.port(), "DEMO");
  ASSERT_NE(client, nullptr) << Log();
  // Committed before the backup, so these must survive the restore; 64 and 1 are repeated in
  // ReadsBack below to recognize the contents.
  const std::vector<uint32_t> kept = e2e::CommitObjects(*client, 5, 64, 1);
  ASSERT_EQ(kept.size(), 5u);
  const std::string volumes = installation_.root() + "/volumes";
  int32_t left = 0;
  // BackUpTo's own ASSERTs would end just the helper; this wrapper ends the test as well.
  ASSERT_NO_FATAL_FAILURE(BackUpTo(volumes, &left));
  ASSERT_EQ(left, 0);
  // Committed after the backup, so the restore must make them disappear.
  const std::vector<uint32_t> lost = e2e::CommitObjects(*client, 3, 64, 2);
  ASSERT_EQ(lost.size(), 3u);
  client.reset();
  ui_.answers = {true, true};
  commands_.Run(kStop);
  ASSERT_EQ(commands_.state(), 2);
  // The state comes from a listing; this confirms that connections are really refused before the
  // restore begins.
  ASSERT_TRUE(ServerGone());

  // Off line: pre-initialize, then the dialog restores (an empty name is refused first).
  ui_.answers = {true};
  std::vector<bool> results;
  ui_.on_restore = [&] {
    results.push_back(commands_.RestoreOk("", true));
    results.push_back(commands_.RestoreOk(volumes, true));
  };
  commands_.Run(kRestore);
  EXPECT_TRUE(ui_.Saw("restore dialog")) << Log();
  EXPECT_EQ(results, (std::vector<bool>{false, true})) << Log();
  EXPECT_TRUE(ui_.Saw("message: Enter a device name to restore from"));
  // The restore shut the server down: the state read afterwards is off line.
  EXPECT_EQ(commands_.state(), 2);

  // The old server must be gone first, or the session opened below could reach it instead of the
  // newly started one.
  ASSERT_TRUE(ServerGone());
  // Without access control the start's administrator check answers NOSECURITY.
  ASSERT_EQ(dba_start_db(nullptr, "demo", 1), STS_KVS_NOSECURITY) << Log();
  client = e2e::OpenObjectSession(installation_.port(), "DEMO");
  ASSERT_NE(client, nullptr) << Log();
  for (uint32_t oid : kept) EXPECT_TRUE(e2e::ReadsBack(*client, oid, 64, 1)) << oid;
  // Absence of the later objects proves that the files were replaced by the backup; the kept
  // objects alone would also be found in an untouched database.
  for (uint32_t oid : lost) EXPECT_TRUE(e2e::Absent(*client, oid)) << oid;
}

}  // namespace
}  // namespace kvdba

// The restore test reads objects back through the hand-made protocol client, whose static
// copy of the call layer sits beside the client library's shared one in this binary; the
// two copies come from the same sources, so the sanitizer's duplicate-global check is off
// here.
extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options() { return "detect_odr_violation=0"; }
