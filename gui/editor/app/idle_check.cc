// The editor's idle-time check for a newer database version.
#include "idle_check.h"

#include <utility>

namespace kveditor_app {

IdleCheck::IdleCheck(std::function<void()> check) : check_(std::move(check)) { wxEvtHandler::AddFilter(this); }

IdleCheck::~IdleCheck() { wxEvtHandler::RemoveFilter(this); }

int IdleCheck::FilterEvent(wxEvent& event) {
  // Idle time sends idle and update events to every window on each pass: counted as
  // events they would start the count again on every pass, and idle time would never end.
  const wxEventType type = event.GetEventType();
  if (type != wxEVT_IDLE && type != wxEVT_UPDATE_UI) passes_ = 0;
  return Event_Skip;
}

void IdleCheck::OnIdle(wxIdleEvent& event) {
  ++passes_;
  if (passes_ == kPasses) {
    check_();
    return;
  }
  if (passes_ < kPasses) event.RequestMore();
  event.Skip();
}

}  // namespace kveditor_app
