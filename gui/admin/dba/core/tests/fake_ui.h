// A scripted stand-in for the administration tool's windows: it answers questions and
// dialogs from queues and records every message, title and wait window.
#ifndef KVDBA_TESTS_FAKE_UI_H
#define KVDBA_TESTS_FAKE_UI_H

#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "kvdba/dba_commands.h"

namespace kvdba {

// Lets a test run code written for DbaUi without windows. Questions and several dialogs take their
// result from the front of a deque that the test fills beforehand; an empty deque answers like a
// user who cancels. Messages, questions, wait windows and some dialogs pass through Record into
// events_, read back with Events or Saw, while rows, title and paths land in public fields. The
// on_ callbacks let a test act in place of an open dialog. The mutex guards events_ and the deques
// during calls, but not the other public fields.
class FakeUi : public DbaUi {
 public:
  void Message(const std::string& text, Icon) override { Record("message: " + text); }
  // Both kinds of question draw on the same deque, so a test queues its answers in the order the
  // questions come, whichever kind they are.
  bool AskOkCancel(const std::string& question) override { return Answer("ask: " + question); }
  bool AskYesNo(const std::string& question) override { return Answer("ask: " + question); }
  void Beep(bool warning) override { Record(warning ? "beep: warning" : "beep"); }
  void BeginWaitCursor() override {}
  void EndWaitCursor() override {}
  void WhileWaiting(const std::string& title, const std::string& text, const std::function<void()>& work) override {
    // Recorded before the work runs, so events raised by the work follow it. The work runs on the
    // calling thread and is finished on return.
    Record("wait: " + title + " / " + text);
    work();
  }
  void SetDocumentTitle(const std::string& database) override { title = database; }
  void ShowFileInView(const std::string& path) override { view_path = path; }

  std::optional<int> SelectDatabase(const std::vector<std::string>& rows) override {
    select_rows = rows;
    return Pop(select_answers);
  }
  std::optional<std::string> EditConfiguration(const std::string& caption, const std::string& path,
                                               const std::string& text) override {
    Record("config: " + caption);
    // Appended, not replaced, so a repeated edit shows the text each dialog was opened with.
    config_texts.push_back(text);
    return Pop(config_answers);
  }
  void ViewLog(const std::string& path, const std::string& text) override { Record("log: " + path); }
  std::optional<UserEntry> UserDialog(UserForm form, const std::string& name, int) override {
    // The form appears as its number: value 1 for reader gives "user dialog 1: reader".
    Record("user dialog " + std::to_string(static_cast<int>(form)) + ": " + name);
    return Pop(user_answers);
  }
  void ListSilos(const std::vector<std::string>& rows) override { silo_rows = rows; }
  void SiloDialog(SiloForm form, const std::vector<dba_silo_record*>& silos) override {
    // Calling an empty std::function throws, so a test that sets no callback gets a dialog that
    // does nothing.
    if (on_silos) on_silos(form, silos);
  }
  void CreateSiloDialog() override { Record("create silo dialog"); }
  std::optional<int> CollectDialog() override { return Pop(collect_answers); }
  void RestoreDialog() override {
    Record("restore dialog");
    if (on_restore) on_restore();
  }
  void StimeDialog(StimeForm, const std::vector<std::string>& rows) override { stime_rows = rows; }
  std::optional<std::string> DeclareStimeDialog() override { return Pop(declare_answers); }
  void TransactionDialog(const std::vector<std::string>& rows, const std::vector<int32_t>& ids) override {
    tran_rows = rows;
  }
  void UsersDialog(UsersForm form, const std::vector<dba_user_record*>& users) override {
    if (on_users) on_users(form, users);
  }

  // Returns a copy made under the lock, so a caller can walk it while another thread records.
  std::vector<std::string> Events() {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }
  bool Saw(const std::string& event) {
    for (const std::string& e : Events()) {
      // Compares the whole text, so the prefix belongs to it, as in "message: " or "ask: ".
      if (e == event) return true;
    }
    return false;
  }

  std::deque<bool> answers;  // questions: true = OK/Yes
  std::deque<std::optional<int>> select_answers;
  std::deque<std::optional<std::string>> config_answers;
  std::deque<std::optional<UserEntry>> user_answers;
  std::deque<std::optional<int>> collect_answers;
  std::deque<std::optional<std::string>> declare_answers;
  std::function<void(SiloForm, const std::vector<dba_silo_record*>&)> on_silos;
  std::function<void(UsersForm, const std::vector<dba_user_record*>&)> on_users;
  std::function<void()> on_restore;
  std::vector<std::string> select_rows, config_texts, silo_rows, stime_rows, tran_rows;
  // Tells a title that was never set from one set to an empty text.
  std::string title = "(unset)";
  std::string view_path;

 private:
  void Record(const std::string& event) {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(event);
  }
  bool Answer(const std::string& question) {
    // Record locks the mutex itself, and std::mutex is not recursive, so this must come before the
    // lock below.
    Record(question);
    std::lock_guard<std::mutex> lock(mutex_);
    if (answers.empty()) return false;
    const bool answer = answers.front();
    answers.pop_front();
    return answer;
  }
  template <typename T>
  T Pop(std::deque<T>& queue) {
    std::lock_guard<std::mutex> lock(mutex_);
    // For the optional types queued here, T{} is no value, which stands for a cancelled dialog.
    if (queue.empty()) return T{};
    T value = queue.front();
    queue.pop_front();
    return value;
  }
  std::mutex mutex_;
  std::vector<std::string> events_;
};

}  // namespace kvdba

#endif
