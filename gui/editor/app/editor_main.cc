// kv_editor: the object editor program. It opens on its connection dialog.
#include <wx/app.h>

#include <memory>

#include "editor_frame.h"
#include "idle_check.h"

namespace kveditor_app {

// Creates the main frame, routes the application's idle events through an IdleCheck to it, then
// starts it.
class EditorApp : public wxApp {
 public:
  bool OnInit() override {
    SetAppName("kv_editor");
    frame_ = new EditorFrame;
    idle_ = std::make_unique<IdleCheck>([this] {
      // wxWidgets deletes the frame, never this class, so frame_ may dangle: its address is looked
      // up before it is dereferenced.
      if (frame_ != nullptr && wxTopLevelWindows.Find(frame_) != nullptr) frame_->IdleCheck();
    });
    Bind(wxEVT_IDLE, [this](wxIdleEvent& event) { idle_->OnIdle(event); });
    frame_->Start();
    return true;
  }

 private:
  EditorFrame* frame_ = nullptr;
  std::unique_ptr<IdleCheck> idle_;
};

}  // namespace kveditor_app

wxIMPLEMENT_APP(kveditor_app::EditorApp);
