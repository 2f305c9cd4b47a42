// The editor's idle-time work: once the program has been idle for a hundred passes since
// the last event that came from outside (input, drawing, a timer, a queued call), the check
// for a newer database version runs, and idle time ends until the next such event. The
// updates of the menus and the tool bar that idle time itself sends do not count as events.
#ifndef KVEDITOR_APP_IDLE_CHECK_H
#define KVEDITOR_APP_IDLE_CHECK_H

#include <wx/event.h>
#include <wx/eventfilter.h>

#include <functional>

namespace kveditor_app {

class IdleCheck : public wxEventFilter {
 public:
  static constexpr int kPasses = 100;

  // Watches every event of the program from now on; `check` runs at the hundredth pass.
  explicit IdleCheck(std::function<void()> check);
  ~IdleCheck() override;
  IdleCheck(const IdleCheck&) = delete;
  IdleCheck& operator=(const IdleCheck&) = delete;

  int FilterEvent(wxEvent& event) override;
  // The program's idle handler.
  void OnIdle(wxIdleEvent& event);

 private:
  std::function<void()> check_;
  int passes_ = 0;
};

}  // namespace kveditor_app

#endif  // KVEDITOR_APP_IDLE_CHECK_H
