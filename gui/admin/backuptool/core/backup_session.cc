/*
 * Carries one database backup through its volumes by passing work between three threads. Open has
 * the server start a backup; Ok then starts a worker, which stays in kvs_backup for one volume,
 * and a watcher, which polls the progress, joins the worker and has JudgeWorker turn its status
 * into the next state_. The window thread picks that state up in OnStateChange and rewrites look_.
 * Two mutexes guard the dialog data and the thread objects, and atomics carry what the threads
 * tell each other. Exit has to run before the window goes, because the watcher posts to it.
 */
#include "kvbackup/backup_session.h"

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <limits>
#include <utility>

#include "kvrpc/kvs_ops.h"
#include "server_steps.h"

namespace kvbackup {

namespace {

constexpr uint32_t kFullMode = 100;
constexpr uint32_t kIncrementalMode = 101;

constexpr const char* kReadyInstruction =
    "Enter a tape device or a filename and its capacity,\r\n(maximum amount of data to write to).\r\n"
    "Backup will ask you later for another device\r\nor filename if there is more data to backup.";
constexpr const char* kNextVolumeInstruction =
    "There is more data to backup.\r\nInsert a new tape,\r\nor enter a new filename.";
constexpr const char* kNothingToBackup = "No data to backup.\r\nChange the backup type or click Cancel to terminate.";
constexpr const char* kMultiVolumeFailure =
    "An error occurred while performing a multi-volume backup.\r\nYou must restart from the beginning (Volume 1)";
constexpr const char* kCancelQuestion = "Warning : a backup is running .\r\nAre you sure you want to cancel ?";

// Failures of the device that the user may correct before writing the same volume again.
constexpr KvStatus kDeviceErrors[] = {STS_KVS_DEVNOTFOUND,   STS_KVS_FILECREATERR,  STS_KVS_INVBACKUPSIZE,
                                      STS_KVS_DUPBACKUP,     STS_KVS_INVBACKUPDIR,  STS_KVS_INVBACKUPFILE,
                                      STS_KVS_INVBACKUPMINSIZE};

bool IsDeviceError(KvStatus status) {
  for (KvStatus code : kDeviceErrors) {
    if (kv::SameMessage(status, code)) return true;
  }
  return false;
}

std::string StatusText(KvStatus status) {
  char text[KV_STS_MSG_SIZE] = {};
  sts_msg(text, status);
  return text;
}

std::string PerformingText(BackupType type, const Target& target, const std::string& device) {
  const std::string kind = type == BackupType::kIncremental ? "an incremental" : "a full";
  std::string text = "Performing " + kind + " backup of database " + target.database;
  if (!target.host.empty()) text += "@" + target.host;
  return text + " on device " + device;
}

}  // namespace

uint32_t CapacityKilobytes(uint64_t number, CapacityUnit unit) {
  // The server takes a volume's capacity as a 32-bit count it reads as signed.
  constexpr uint64_t kLargest = std::numeric_limits<int32_t>::max();
  const uint64_t factor = unit == CapacityUnit::kGBytes ? 1048576 : unit == CapacityUnit::kMBytes ? 1024 : 1;
  // Dividing the limit first avoids overflow in the product. For gigabytes 2147483647 / 1048576 is
  // 2047, so 2047 passes as 2146435072 and 2048 gives 0. A number of 0 also gives 0, which is why
  // Ok tests the entered capacity before this result.
  if (number > kLargest / factor) return 0;
  return static_cast<uint32_t>(number * factor);
}

// The session must be built on the window thread, since the id taken here decides in
// NotifyStateChange whether a notice is handled directly or posted. The window is borrowed and has
// to outlive the session.
BackupSession::BackupSession(Target target, Credentials credentials, BackupWindow* window)
    : target_(std::move(target)),
      credentials_(std::move(credentials)),
      window_(window),
      window_thread_(std::this_thread::get_id()) {}

BackupSession::~BackupSession() { Exit(); }

DialogLook BackupSession::look() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return look_;
}

int BackupSession::volume_counter() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return volume_counter_;
}

bool BackupSession::threads_pending() const {
  std::lock_guard<std::mutex> lock(threads_mutex_);
  return worker_.joinable() || watcher_.joinable();
}

bool BackupSession::writing() const {
  std::lock_guard<std::mutex> lock(threads_mutex_);
  return worker_.joinable();
}

void BackupSession::SetTexts(const std::string* status, const std::string* second) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (status != nullptr) look_.status = *status;
  if (second != nullptr) look_.second = *second;
}

// The window thread handles the notice at once, as its own; other threads post it.
void BackupSession::NotifyStateChange() {
  if (std::this_thread::get_id() == window_thread_) {
    OnStateChange();
  } else {
    window_->PostStateChange();
  }
}

void BackupSession::Report(KvStatus status) {
  if (KV_STS_SUCCESS(status)) return;
  const std::string empty;
  if (kv::SameMessage(status, STS_KVS_NOINCBACKUP)) {
    const std::string text = kNothingToBackup;
    SetTexts(&text, &empty);
    state_ = BackupState::kNothing;
  } else {
    const std::string text = StatusText(status);
    SetTexts(&text, &empty);
  }
  NotifyStateChange();
}

KvStatus BackupSession::OpenBackup(BackupType type) {
  int32_t kilobytes = 0;
  const KvStatus status = StartBackupStep(target_, credentials_,
                                          type == BackupType::kIncremental ? kIncrementalMode : kFullMode, &kilobytes);
  std::string size_text;
  if (KV_STS_SUCCESS(status)) {
    backup_open_ = true;
    char text[64];
    std::snprintf(text, sizeof text, "%" PRId32 " KBytes to backup", kilobytes);
    size_text = text;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    look_.size_text = size_text;
  }
  Report(status);
  return status;
}

// Returns success when nothing is open, so callers need not check first. A failed end leaves
// backup_open_ set, so a later call, such as the one in Exit, tries again.
KvStatus BackupSession::EndOpenBackup() {
  if (!backup_open_) return STS_SS_NORMAL;
  const KvStatus status = EndBackupStep(target_, credentials_, worker_running_.load());
  if (KV_STS_SUCCESS(status)) backup_open_ = false;
  return status;
}

void BackupSession::Open(const BackupControls& controls) {
  if (KV_STS_SUCCESS(OpenBackup(controls.type))) {
    state_ = BackupState::kReady;
    OnStateChange();
  } else {
    state_ = BackupState::kNextVolume;
  }
}

void BackupSession::ChangeType(const BackupControls& controls) {
  EndOpenBackup();
  OpenBackup(controls.type);
}

BackupSession::OkResult BackupSession::Ok(const BackupControls& controls) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    look_.ok_enabled = false;
  }
  if (state_ == BackupState::kDone) return OkResult::kClose;
  // A volume still being written keeps OK for the state change at its end.
  if (writing()) return OkResult::kRefused;
  const uint32_t kilobytes = CapacityKilobytes(controls.capacity, controls.unit);
  const char* refusal = nullptr;
  if (controls.device.empty()) {
    refusal = "Enter a device name to backup to";
  } else if (controls.capacity == 0) {
    refusal = "Enter a size greater than 0";
  } else if (kilobytes == 0) {
    refusal = "Enter a size of at most 2147483647 KBytes";
  }
  if (refusal != nullptr) {
    window_->ShowMessage(refusal);
    std::lock_guard<std::mutex> lock(mutex_);
    look_.ok_enabled = true;
    return OkResult::kRefused;
  }
  // The old watcher must be finished first: it may still be in JudgeWorker, which can lower
  // volume_counter_. Also, assigning to a std::thread that is still joinable terminates the
  // program; writing() has already ruled that out for worker_.
  JoinWatcher();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    look_.status = PerformingText(controls.type, target_, controls.device);
    volume_counter_ += 1;
  }
  std::lock_guard<std::mutex> lock(threads_mutex_);
  // JoinWatcher left stop_request_ set, and worker_done_ is still true after an earlier volume.
  // Left stale, the first would make the new watcher quit at once, and the second would send it
  // straight to joining the worker without showing progress.
  stop_request_ = false;
  worker_done_ = false;
  worker_ = std::thread(&BackupSession::RunWorker, this, controls.device, kilobytes);
  watcher_ = std::thread(&BackupSession::RunWatcher, this, controls.device);
  return OkResult::kStarted;
}

void BackupSession::RunWorker(std::string device, uint32_t capacity) {
  progress_ = 0;
  KvStatus status;
  {
    StepConnection connection(target_, credentials_);
    status = connection.status();
    if (KV_STS_SUCCESS(status)) {
      int32_t more = 0;
      worker_running_ = 1;
      status = kvs_backup(device.c_str(), capacity, &more, 1);
      worker_running_ = 0;
      // A failed volume keeps the more_data_ of the one before, so Cancel still asks its question
      // while a later volume waits to be retried.
      if (KV_STS_SUCCESS(status)) more_data_ = more;
    }
  }
  // The status is stored before the flag, because the watcher reads worker_status_ only after it
  // has seen worker_done_.
  worker_status_ = status;
  worker_done_ = true;
}

void BackupSession::RunWatcher(std::string device) {
  using std::chrono::milliseconds;
  while (!stop_request_) {
    // Five naps of 100 ms make up the half second between polls, yet a stop request is noticed
    // after about one nap. A watcher stopped here leaves the volume unjudged and the worker for
    // Exit to join.
    for (int step = 0; step < 5 && !stop_request_; ++step) std::this_thread::sleep_for(milliseconds(100));
    if (stop_request_) return;
    if (!worker_done_) {
      int percent = 0;
      if (!KV_STS_SUCCESS(VolumeProgressStep(target_, credentials_, device, &percent))) {
        progress_ = 0;
        const std::string text = "Unable to refresh the progress bar.";
        SetTexts(nullptr, &text);
        window_->PostStateChange();
      } else {
        progress_ = percent;
      }
      window_->PostProgressChange();
      continue;
    }
    {
      // The worker never takes threads_mutex_, so joining it under the lock cannot deadlock, and
      // with worker_done_ set it is about to return. Once it is joined, writing() is false and Ok
      // can accept another volume.
      std::lock_guard<std::mutex> lock(threads_mutex_);
      if (worker_.joinable()) worker_.join();
    }
    // Progress notices may still be queued in the window. OnProgressChange drops -1, so a late one
    // cannot write over the final texts.
    progress_ = -1;
    const std::string empty;
    SetTexts(nullptr, &empty);
    JudgeWorker(worker_status_);
    window_->PostStateChange();
    return;
  }
}

// Runs on the watcher thread and decides whether the server's backup stays open. A device error or
// remaining data keeps it open for another Ok; any other outcome asks the server to end it.
void BackupSession::JudgeWorker(KvStatus status) {
  if (kv::SameMessage(status, STS_KVS_NOINCBACKUP)) {
    Report(status);
    EndOpenBackup();
    state_ = BackupState::kDone;
    return;
  }
  if (!KV_STS_SUCCESS(status)) {
    const std::string text = StatusText(status);
    SetTexts(&text, nullptr);
    if (IsDeviceError(status)) {
      std::lock_guard<std::mutex> lock(mutex_);
      // Takes back the step Ok added, so the retry counts as the same volume: a first volume goes
      // from 1 to 0, and the next Ok makes it 1 again.
      if (volume_counter_ > 0) volume_counter_ -= 1;
      state_ = BackupState::kRetry;
      return;
    }
    if (volume_counter() > 1) window_->ShowMessage(kMultiVolumeFailure);
    EndOpenBackup();
    state_ = BackupState::kFailed;
    more_data_ = 0;
    return;
  }
  if (more_data_ != 0) {
    const std::string empty;
    SetTexts(&empty, nullptr);
    state_ = BackupState::kNextVolume;
    return;
  }
  // The backup counts only once the server has ended it: a failed end is no success.
  const KvStatus ended = EndOpenBackup();
  if (!KV_STS_SUCCESS(ended)) {
    const std::string text = StatusText(ended);
    SetTexts(&text, nullptr);
    state_ = BackupState::kFailed;
    return;
  }
  const std::string done = "Operation successfully completed.";
  SetTexts(&done, nullptr);
  state_ = BackupState::kDone;
}

void BackupSession::OnStateChange() {
  const BackupState state = state_;
  std::lock_guard<std::mutex> lock(mutex_);
  switch (state) {
    case BackupState::kReady:
    case BackupState::kFailed:
      look_.instruction = kReadyInstruction;
      volume_counter_ = 0;
      look_.type_enabled = true;
      look_.ok_enabled = true;
      look_.ok_title = "Backup";
      look_.progress_position = 0;
      break;
    case BackupState::kNextVolume:
      look_.instruction = kNextVolumeInstruction;
      volume_counter_ += 1;
      look_.type_enabled = false;
      look_.ok_enabled = true;
      look_.ok_title = "Backup";
      look_.progress_position = 0;
      break;
    case BackupState::kDone:
      look_.instruction.clear();
      look_.status = "\r\nOperation Successfully completed.";
      look_.second.clear();
      look_.type_enabled = true;
      look_.progress_visible = false;
      look_.cancel_enabled = false;
      look_.ok_enabled = true;
      look_.ok_title = "Close";
      break;
    case BackupState::kRetry:
      // Instruction, type choice and error text stay as they were. Retrying a second volume
      // therefore still asks for a new tape or filename with the type locked, while retrying the
      // first leaves the type open.
      look_.ok_enabled = true;
      look_.progress_position = 0;
      break;
    case BackupState::kNothing:
      break;
  }
}

void BackupSession::OnProgressChange() {
  const int progress = progress_;
  if (progress < 0 || progress > 100) return;
  std::lock_guard<std::mutex> lock(mutex_);
  look_.progress_position = progress;
  look_.second = progress == 0     ? "Initializing a new backup file, please wait..."
                 : progress == 100 ? "Rewinding, please wait..."
                                   : "";
}

bool BackupSession::Cancel() {
  // more_data_ counts as well, since between two volumes no thread is writing but the backup is
  // still incomplete. After a yes only the watcher is joined; Exit waits for a worker that is
  // still writing.
  if ((writing() || more_data_ != 0) && !window_->AskYesNo(kCancelQuestion)) return false;
  JoinWatcher();
  return true;
}

void BackupSession::JoinWatcher() {
  stop_request_ = true;
  std::thread watcher;
  {
    // Moved out under the lock but joined without it, because the watcher itself takes
    // threads_mutex_ to join the worker, and holding it here would deadlock. The move leaves
    // watcher_ empty, so a second call finds nothing to join.
    std::lock_guard<std::mutex> lock(threads_mutex_);
    watcher = std::move(watcher_);
  }
  if (watcher.joinable()) watcher.join();
}

void BackupSession::Exit() {
  if (exited_) return;
  exited_ = true;
  JoinWatcher();
  // The end is sent before the worker is joined, while worker_running_ can still be 1; after the
  // join it would be 0. The join itself is needed because destroying a joinable std::thread
  // terminates the program.
  EndOpenBackup();
  std::lock_guard<std::mutex> lock(threads_mutex_);
  if (worker_.joinable()) worker_.join();
}

}  // namespace kvbackup
