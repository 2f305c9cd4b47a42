// kv_editor: the object editor program. It opens on its connection dialog.
#include <wx/app.h>

#include "editor_frame.h"

namespace kveditor_app {

class EditorApp : public wxApp {
 public:
  bool OnInit() override {
    SetAppName("kv_editor");
    frame_ = new EditorFrame;
    Bind(wxEVT_IDLE, &EditorApp::OnIdle, this);
    frame_->Start();
    return true;
  }
  // Every event but idle time starts the idle count again.
  int FilterEvent(wxEvent& event) override {
    if (event.GetEventType() != wxEVT_IDLE) idle_passes_ = 0;
    return -1;
  }

 private:
  void OnIdle(wxIdleEvent& event) {
    ++idle_passes_;
    if (idle_passes_ == 100) {
      if (frame_ != nullptr && wxTopLevelWindows.Find(frame_) != nullptr) frame_->IdleCheck();
      return;
    }
    if (idle_passes_ < 100) event.RequestMore();
    event.Skip();
  }

  EditorFrame* frame_ = nullptr;
  int idle_passes_ = 0;
};

}  // namespace kveditor_app

wxIMPLEMENT_APP(kveditor_app::EditorApp);
