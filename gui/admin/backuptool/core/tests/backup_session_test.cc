// The backup dialog's logic against a real server: volumes written one after the other, a
// device that cannot be written, nothing to back up, the checks of OK, and Cancel.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <set>

#include "kvbackup/backup_session.h"
#include "backup_test_support.h"
#include "live_server.h"

namespace kvbackup {
namespace {

constexpr const char* kNextVolumeInstruction =
    "There is more data to backup.\r\nInsert a new tape,\r\nor enter a new filename.";

// The window's side: notices queue up until the test thread, as the window thread, runs them.
class QueuedWindow : public BackupWindow {
 public:
  void PostStateChange() override { Push(true); }
  void PostProgressChange() override { Push(false); }
  void ShowMessage(const std::string& text) override {
    std::lock_guard<std::mutex> lock(mutex_);
    messages.push_back(text);
  }
  bool AskYesNo(const std::string& question) override {
    questions.push_back(question);
    return answer_yes;
  }

  // Runs the queued notices until `done` holds after one of them; false when it never does
  // (a hang fails the test instead of stopping the suite).
  bool Pump(BackupSession& session, const std::function<bool()>& done) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (std::chrono::steady_clock::now() < give_up) {
      std::unique_lock<std::mutex> lock(mutex_);
      cv_.wait_for(lock, std::chrono::milliseconds(100), [&] { return !notices_.empty(); });
      while (!notices_.empty()) {
        const bool state = notices_.front();
        notices_.pop_front();
        lock.unlock();
        if (state) {
          session.OnStateChange();
          looks.push_back(session.look());
        } else {
          session.OnProgressChange();
        }
        lock.lock();
      }
      lock.unlock();
      if (done()) return true;
    }
    return false;
  }
  // Until the volume under way has ended and OK is back.
  bool PumpUntilVolumeEnds(BackupSession& session) {
    return Pump(session, [&] { return session.look().ok_enabled && !session.writing(); });
  }
  size_t queued() {
    std::lock_guard<std::mutex> lock(mutex_);
    return notices_.size();
  }

  std::vector<std::string> messages;
  std::vector<std::string> questions;
  std::vector<DialogLook> looks;  // after each state change
  bool answer_yes = true;

 private:
  void Push(bool state) {
    std::lock_guard<std::mutex> lock(mutex_);
    notices_.push_back(state);
    cv_.notify_one();
  }
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<bool> notices_;
};

class BackupSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = std::make_unique<kvtest::LiveServer>(KVS_PROGRAM_PATH);
    if (!server_->Available()) GTEST_SKIP() << "no kvs";
    ASSERT_TRUE(server_->Start());
    volumes_ = server_->home() + "/volumes";
    std::filesystem::create_directory(volumes_);
    ASSERT_NO_FATAL_FAILURE(FillDatabase());
  }
  BackupControls Controls(const std::string& device, uint64_t capacity, CapacityUnit unit) const {
    BackupControls controls;
    controls.device = device;
    controls.capacity = capacity;
    controls.unit = unit;
    return controls;
  }
  std::set<std::string> VolumeFiles() const {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(volumes_)) names.insert(entry.path().filename());
    return names;
  }
  static size_t Count(const std::vector<DialogLook>& looks, const std::string& instruction) {
    size_t n = 0;
    for (const DialogLook& look : looks) n += look.instruction == instruction ? 1 : 0;
    return n;
  }

  std::unique_ptr<kvtest::LiveServer> server_;
  std::string volumes_;
  QueuedWindow window_;
};

TEST_F(BackupSessionTest, ThreeVolumesAskTwiceForTheNextOneAndEndOnClose) {
  BackupSession session(Target{"demo", ""}, Credentials{}, &window_);
  session.Open(BackupControls{});
  ASSERT_EQ(session.state(), BackupState::kReady) << session.look().status;
  ASSERT_TRUE(session.backup_open());
  const std::string size_text = session.look().size_text;
  ASSERT_NE(size_text.find(" KBytes to backup"), std::string::npos);
  // Two volumes of one kilobyte (half a kilobyte of data each) leave the rest for the third.
  ASSERT_GE(std::stol(size_text), 2) << size_text;

  for (int volume = 1; volume <= 2; ++volume) {
    ASSERT_EQ(session.Ok(Controls(volumes_, 1, CapacityUnit::kKBytes)), BackupSession::OkResult::kStarted);
    EXPECT_EQ(session.look().status, "Performing a full backup of database demo on device " + volumes_);
    EXPECT_FALSE(session.look().ok_enabled);
    ASSERT_TRUE(window_.PumpUntilVolumeEnds(session));
    ASSERT_EQ(session.state(), BackupState::kNextVolume) << session.look().status;
    EXPECT_FALSE(session.look().type_enabled);
    EXPECT_EQ(session.look().ok_title, "Backup");
  }
  ASSERT_EQ(session.Ok(Controls(volumes_, 2000, CapacityUnit::kMBytes)), BackupSession::OkResult::kStarted);
  ASSERT_TRUE(window_.PumpUntilVolumeEnds(session));

  EXPECT_EQ(Count(window_.looks, kNextVolumeInstruction), 2u);
  ASSERT_EQ(session.state(), BackupState::kDone);
  const DialogLook done = session.look();
  EXPECT_EQ(done.ok_title, "Close");
  EXPECT_TRUE(done.ok_enabled);
  EXPECT_FALSE(done.cancel_enabled);
  EXPECT_FALSE(done.progress_visible);
  EXPECT_EQ(done.status, "\r\nOperation Successfully completed.");
  EXPECT_FALSE(session.backup_open());
  const std::set<std::string> files = VolumeFiles();
  ASSERT_EQ(files.size(), 3u);
  const std::string first = *files.begin();
  EXPECT_EQ(files, (std::set<std::string>{first, first + ".2", first + ".3"}));
  EXPECT_EQ(session.Ok(BackupControls{}), BackupSession::OkResult::kClose);
  // The server recorded the backup: it now has a base for an incremental one.
  EXPECT_NE(server_->Log().find("Backup ended"), std::string::npos);
}

TEST_F(BackupSessionTest, MissingDirectoryRetriesTheSameVolume) {
  BackupSession session(Target{"demo", ""}, Credentials{}, &window_);
  session.Open(BackupControls{});
  ASSERT_EQ(session.state(), BackupState::kReady);
  ASSERT_EQ(session.Ok(Controls(server_->home() + "/missing/vol.bak", 2000, CapacityUnit::kMBytes)),
            BackupSession::OkResult::kStarted);
  ASSERT_TRUE(window_.PumpUntilVolumeEnds(session));
  EXPECT_EQ(session.state(), BackupState::kRetry);
  EXPECT_EQ(session.volume_counter(), 0);
  char expected[KV_STS_MSG_SIZE] = {};
  sts_msg(expected, STS_KVS_DEVNOTFOUND);
  EXPECT_EQ(session.look().status, expected);
  EXPECT_TRUE(session.backup_open());

  ASSERT_EQ(session.Ok(Controls(volumes_, 2000, CapacityUnit::kMBytes)), BackupSession::OkResult::kStarted);
  ASSERT_TRUE(window_.PumpUntilVolumeEnds(session));
  EXPECT_EQ(session.state(), BackupState::kDone) << session.look().status;
  // The volume written is the first one: no ".2" after its name.
  const std::set<std::string> files = VolumeFiles();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files.begin()->substr(files.begin()->size() - 4), ".bak");
}

TEST_F(BackupSessionTest, OkRefusesAnEmptyDeviceAndSizesNoVolumeTakes) {
  BackupSession session(Target{"demo", ""}, Credentials{}, &window_);
  session.Open(BackupControls{});
  const struct {
    BackupControls controls;
    const char* message;
  } cases[] = {
      {Controls("", 1, CapacityUnit::kKBytes), "Enter a device name to backup to"},
      {Controls(volumes_, 0, CapacityUnit::kKBytes), "Enter a size greater than 0"},
      {Controls(volumes_, 2048, CapacityUnit::kGBytes), "Enter a size of at most 2147483647 KBytes"},
  };
  for (const auto& c : cases) {
    window_.messages.clear();
    EXPECT_EQ(session.Ok(c.controls), BackupSession::OkResult::kRefused);
    EXPECT_EQ(window_.messages, std::vector<std::string>{c.message});
    EXPECT_TRUE(session.look().ok_enabled) << c.message;
    EXPECT_FALSE(session.threads_pending());
    EXPECT_EQ(session.volume_counter(), 0);
  }
  EXPECT_TRUE(VolumeFiles().empty());
}

TEST_F(BackupSessionTest, IncrementalWithNothingToBackUp) {
  BackupSession session(Target{"demo", ""}, Credentials{}, &window_);
  session.Open(BackupControls{});
  ASSERT_EQ(session.state(), BackupState::kReady);
  BackupControls incremental;
  incremental.type = BackupType::kIncremental;
  // No full backup was ever made: the server has nothing to base an incremental one on.
  session.ChangeType(incremental);
  EXPECT_EQ(session.state(), BackupState::kNothing);
  EXPECT_EQ(session.look().status, "No data to backup.\r\nChange the backup type or click Cancel to terminate.");
  EXPECT_EQ(session.look().size_text, "");

  // Back to a full backup: it opens again and can be written.
  session.ChangeType(BackupControls{});
  EXPECT_TRUE(session.backup_open());
  EXPECT_NE(session.look().size_text.find("KBytes to backup"), std::string::npos);
  ASSERT_EQ(session.Ok(Controls(volumes_, 2000, CapacityUnit::kMBytes)), BackupSession::OkResult::kStarted);
  ASSERT_TRUE(window_.PumpUntilVolumeEnds(session));
  EXPECT_EQ(session.state(), BackupState::kDone) << session.look().status;
}

TEST_F(BackupSessionTest, CancelAsksWhileAVolumeIsUnderWayAndJoinsBothThreads) {
  auto session = std::make_unique<BackupSession>(Target{"demo", ""}, Credentials{}, &window_);
  session->Open(BackupControls{});
  ASSERT_EQ(session->Ok(Controls(volumes_, 1, CapacityUnit::kKBytes)), BackupSession::OkResult::kStarted);
  // No keeps the dialog and the volume goes on to its end.
  window_.answer_yes = false;
  EXPECT_FALSE(session->Cancel());
  ASSERT_EQ(window_.questions.size(), 1u);
  EXPECT_EQ(window_.questions[0], "Warning : a backup is running .\r\nAre you sure you want to cancel ?");
  ASSERT_TRUE(window_.PumpUntilVolumeEnds(*session));
  ASSERT_EQ(session->state(), BackupState::kNextVolume);

  // More data remains, so Cancel asks again even with no volume under way.
  window_.answer_yes = true;
  ASSERT_EQ(session->Ok(Controls(volumes_, 1, CapacityUnit::kKBytes)), BackupSession::OkResult::kStarted);
  EXPECT_TRUE(session->Cancel());
  EXPECT_EQ(window_.questions.size(), 2u);
  session->Exit();
  // Nothing is left to post to a closed window.
  EXPECT_FALSE(session->threads_pending());
  const size_t queued = window_.queued();
  session.reset();
  EXPECT_EQ(window_.queued(), queued);

  // The server's backup was ended (unfinished, it does not count): a new one opens.
  BackupSession next(Target{"demo", ""}, Credentials{}, &window_);
  next.Open(BackupControls{});
  EXPECT_EQ(next.state(), BackupState::kReady) << next.look().status;
}

}  // namespace
}  // namespace kvbackup
