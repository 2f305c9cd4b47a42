// A window-test helper shared by the GUIs' tests under a display: a timer that acts on
// modal dialogs as they open, and the kind of timer every window test acts from.
#ifndef KORVANE_TESTS_SUPPORT_WX_DIALOG_DRIVER_H
#define KORVANE_TESTS_SUPPORT_WX_DIALOG_DRIVER_H

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/dialog.h>
#include <wx/evtloop.h>
#include <wx/timer.h>

#include <deque>
#include <functional>
#include <string>

namespace kvtest {

// True while the toolkit's running event loop is inside a yield: the toolkit's own wait
// for the clipboard's answer, say (a tool bar's Paste button asks whether there is
// anything to paste on every idle pass), which lets through nothing but the clipboard's
// events. Timers fire there as anywhere, but a window neither draws nor takes input
// there, and a yield inside it returns at once: a test that acts or waits from there sees
// nothing happen until its deadline.
inline bool ToolkitYielding() {
  const wxEventLoopBase* loop = wxEventLoopBase::GetActive();
  return loop != nullptr && loop->IsYielding();
}

// A test's timer that acts only from the event loop itself: a tick that comes inside a
// yield is left for the next one.
class LoopTimer : public wxTimer {
 public:
  void Notify() final {
    if (!ToolkitYielding()) Tick();
  }

 protected:
  virtual void Tick() = 0;
};

// Acts on the modal dialogs as they open, in order.
class DialogDriver : public LoopTimer {
 public:
  using Action = std::function<void(wxDialog*)>;
  void Push(Action action) {
    actions_.push_back(std::move(action));
    if (!IsRunning()) Start(30);
  }
  bool done() const { return actions_.empty(); }

 protected:
  void Tick() override {
    if (actions_.empty()) return Stop();
    for (wxWindow* window : wxTopLevelWindows) {
      auto* dialog = dynamic_cast<wxDialog*>(window);
      // A dialog made later may reuse the address of one handled before: mark by name.
      if (dialog == nullptr || !dialog->IsModal() || dialog->GetName() == "driven") continue;
      dialog->SetName("driven");
      Action action = std::move(actions_.front());
      actions_.pop_front();
      action(dialog);
      // An action that failed an ASSERT stopped before it closed its dialog: the dialog
      // ends with Cancel, so that the program's code that opened it, and the test, go on
      // to their end instead of waiting for a click that never comes.
      if (::testing::Test::HasFatalFailure() && dialog->IsModal()) dialog->EndModal(wxID_CANCEL);
      return;
    }
  }

 private:
  std::deque<Action> actions_;
};

}  // namespace kvtest

#endif  // KORVANE_TESTS_SUPPORT_WX_DIALOG_DRIVER_H
