// What the window tests share: a PNG picture of a window's client area (kept in the build
// tree for review, never compared) and a driver that acts on modal dialogs as they open.
// Header-only; the including test defines KV_SCREENSHOT_DIR.
#ifndef KORVANE_TESTS_SUPPORT_WX_DIALOG_DRIVER_H
#define KORVANE_TESTS_SUPPORT_WX_DIALOG_DRIVER_H

#include <wx/dcclient.h>
#include <wx/dcmemory.h>
#include <wx/dialog.h>
#include <wx/timer.h>

#include <deque>
#include <functional>
#include <string>
#include <utility>

namespace kvtest {

inline void Screenshot(wxWindow* window, const std::string& name) {
  window->Update();
  wxClientDC dc(window);
  wxSize size = window->GetClientSize();
  if (size.x <= 0 || size.y <= 0) return;
  wxBitmap bitmap(size.x, size.y);
  wxMemoryDC memory(bitmap);
  memory.Blit(0, 0, size.x, size.y, &dc, 0, 0);
  memory.SelectObject(wxNullBitmap);
  bitmap.SaveFile(wxString::FromUTF8(std::string(KV_SCREENSHOT_DIR "/") + name + ".png"), wxBITMAP_TYPE_PNG);
}

// Answers the modal dialogs as they open, in order. A dialog opened from inside an action
// is not reached (the timer does not run again while its action runs): open it from the
// event loop (CallAfter) instead.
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
      if (dialog == nullptr || !dialog->IsModal() || dialog == last_) continue;
      last_ = dialog;
      Action action = std::move(actions_.front());
      actions_.pop_front();
      action(dialog);
      return;
    }
  }

 private:
  std::deque<Action> actions_;
  wxDialog* last_ = nullptr;
};

}  // namespace kvtest

#endif  // KORVANE_TESTS_SUPPORT_WX_DIALOG_DRIVER_H
