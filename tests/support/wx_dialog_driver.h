// A window-test helper shared by the GUIs' tests under a display: a timer that acts on
// modal dialogs as they open.
#ifndef KORVANE_TESTS_SUPPORT_WX_DIALOG_DRIVER_H
#define KORVANE_TESTS_SUPPORT_WX_DIALOG_DRIVER_H

#include <wx/app.h>
#include <wx/dialog.h>
#include <wx/timer.h>

#include <deque>
#include <functional>
#include <string>

namespace kvtest {

// Acts on the modal dialogs as they open, in order.
class DialogDriver : public wxTimer {
 public:
  using Action = std::function<void(wxDialog*)>;
  void Push(Action action) {
    actions_.push_back(std::move(action));
    if (!IsRunning()) Start(30);
  }
  bool done() const { return actions_.empty(); }
  void Notify() override {
    if (actions_.empty()) return Stop();
    for (wxWindow* window : wxTopLevelWindows) {
      auto* dialog = dynamic_cast<wxDialog*>(window);
      // A dialog made later may reuse the address of one handled before: mark by name.
      if (dialog == nullptr || !dialog->IsModal() || dialog->GetName() == "driven") continue;
      dialog->SetName("driven");
      Action action = std::move(actions_.front());
      actions_.pop_front();
      action(dialog);
      return;
    }
  }

 private:
  std::deque<Action> actions_;
};

}  // namespace kvtest

#endif  // KORVANE_TESTS_SUPPORT_WX_DIALOG_DRIVER_H
