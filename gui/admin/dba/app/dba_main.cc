// kv_dba: the database administration tool. It opens with no database selected.
#include <wx/app.h>

#include "dba_frame.h"

namespace kvdba_app {

class DbaApp : public wxApp {
 public:
  bool OnInit() override {
    SetAppName("kv_dba");
    auto* frame = new DbaFrame;
    frame->Show();
    return true;
  }
};

}  // namespace kvdba_app

wxIMPLEMENT_APP(kvdba_app::DbaApp);
