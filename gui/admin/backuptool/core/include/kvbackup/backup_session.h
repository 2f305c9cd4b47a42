// The backup dialog's logic: one backup of a database written volume after volume to tape
// devices or files, each volume by a worker thread inside the server's long backup call,
// watched by a second thread that reads the progress and judges the worker's result.
//
// Threading: every public member but the observers runs on the window thread. The worker
// and the watcher reach the window only through BackupWindow's Post* and ShowMessage; the
// window then runs OnStateChange / OnProgressChange on its own thread, which update the
// DialogLook that the window draws. Cancel and Exit join the threads before the window goes.
#ifndef KVBACKUP_BACKUP_SESSION_H
#define KVBACKUP_BACKUP_SESSION_H

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "kvbackup/command_line.h"
#include "kvbase/status.h"

namespace kvbackup {

enum class BackupType { kFull = 0, kIncremental = 1 };
enum class CapacityUnit { kKBytes = 0, kMBytes = 1, kGBytes = 2 };

// 0 ready, 1 next volume, 2 done, 3 ready again after a failure, 4 retry the same volume,
// 5 nothing to back up.
enum class BackupState { kReady = 0, kNextVolume = 1, kDone = 2, kFailed = 3, kRetry = 4, kNothing = 5 };

// The device the dialog proposes first.
inline constexpr const char* kDefaultDevice = "/dev/nst0";

// What the dialog's controls hold when a command reads them.
struct BackupControls {
  BackupType type = BackupType::kFull;
  std::string device = kDefaultDevice;
  uint64_t capacity = 2000;
  CapacityUnit unit = CapacityUnit::kMBytes;
};

// What the dialog shows that the session decides.
struct DialogLook {
  std::string instruction;  // the instruction text of the device group
  std::string size_text;    // "Backup Size:"
  std::string status;       // first status text
  std::string second;       // second status text
  bool type_enabled = true;
  bool ok_enabled = true;
  std::string ok_title = "Backup";
  bool cancel_enabled = true;
  bool progress_visible = true;
  int progress_position = 0;
};

// The dialog window as the session sees it.
class BackupWindow {
 public:
  virtual ~BackupWindow() = default;
  // Any thread: have the window thread run the session's OnStateChange (or
  // OnProgressChange) and then draw the look.
  virtual void PostStateChange() = 0;
  virtual void PostProgressChange() = 0;
  // Any thread: a message box with OK.
  virtual void ShowMessage(const std::string& text) = 0;
  // Window thread: a Yes/No question; true for Yes.
  virtual bool AskYesNo(const std::string& question) = 0;
};

// Capacity in kilobytes of `number` `unit`s; 0 when it is more than a volume can be given.
uint32_t CapacityKilobytes(uint64_t number, CapacityUnit unit);

class BackupSession {
 public:
  enum class OkResult { kClose, kRefused, kStarted };

  BackupSession(Target target, Credentials credentials, BackupWindow* window);
  BackupSession(const BackupSession&) = delete;
  BackupSession& operator=(const BackupSession&) = delete;
  ~BackupSession();  // Exit()

  // Dialog start: opens a backup of the controls' type.
  void Open(const BackupControls& controls);
  // Full or Incremental clicked: ends the open backup and opens one of the new type.
  void ChangeType(const BackupControls& controls);
  // The OK button ("Backup" or "Close"): kClose closes the dialog, kStarted began a volume.
  OkResult Ok(const BackupControls& controls);
  // True when the dialog may close; the watcher has then ended.
  bool Cancel();
  // Ends the open backup and waits for a worker still writing; the window then closes.
  void Exit();

  // Window thread, on the window's posted notices.
  void OnStateChange();
  void OnProgressChange();

  DialogLook look() const;
  BackupState state() const { return state_.load(); }
  int volume_counter() const;
  bool backup_open() const { return backup_open_.load(); }
  // Whether a worker or watcher thread still has to be joined.
  bool threads_pending() const;
  // Whether a volume is under way: its worker has not been released yet.
  bool writing() const;

 private:
  void RunWorker(std::string device, uint32_t capacity);
  void RunWatcher(std::string device);
  void JudgeWorker(KvStatus status);
  KvStatus OpenBackup(BackupType type);
  KvStatus EndOpenBackup();
  void Report(KvStatus status);
  void NotifyStateChange();
  void SetTexts(const std::string* status, const std::string* second);
  void JoinWatcher();

  const Target target_;
  const Credentials credentials_;
  BackupWindow* const window_;
  const std::thread::id window_thread_;

  mutable std::mutex mutex_;  // guards look_, volume_counter_
  DialogLook look_;
  int volume_counter_ = 0;

  std::atomic<BackupState> state_{BackupState::kReady};
  std::atomic<int> progress_{-1};
  std::atomic<int32_t> more_data_{0};
  std::atomic<uint32_t> worker_running_{0};
  std::atomic<bool> stop_request_{false};
  std::atomic<bool> worker_done_{false};
  std::atomic<KvStatus> worker_status_{0};
  std::atomic<bool> backup_open_{false};
  bool exited_ = false;

  mutable std::mutex threads_mutex_;  // guards worker_ and watcher_
  std::thread worker_;
  std::thread watcher_;
};

}  // namespace kvbackup

#endif  // KVBACKUP_BACKUP_SESSION_H
