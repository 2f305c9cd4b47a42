// The object editor's modal dialogs, each with the controls and numbers the editor's
// texts name: the list chooser (138), the connection dialog (136), the object identifier
// dialog (137), the version-name dialog (140), the Error dialog (139), the Entry Point
// dialog (148) and the SQL Query dialog (135).
#ifndef KV_EDITOR_DIALOGS_H
#define KV_EDITOR_DIALOGS_H

#include <wx/dialog.h>
#include <wx/listctrl.h>

#include <optional>
#include <string>
#include <vector>

#include "korvane.h"
#include "kveditor/editor_document.h"

namespace kveditor {
class EditorState;
}

namespace kveditor_app {

std::optional<int> RunListChooser(wxWindow* parent, const std::string& title, const std::string& label,
                                  const std::vector<std::string>& items);
bool RunConnectionDialog(wxWindow* parent, kveditor::ConnectionFields* fields);
bool RunObjectIdDialog(wxWindow* parent, KvOid* object);
bool RunVersionNameDialog(wxWindow* parent, std::string* typed);
void RunErrorDialog(wxWindow* parent, const std::string& text);
bool RunEntryPointDialog(wxWindow* parent, kveditor::EditorState& state, std::string* value,
                         std::string* dictionary);
// True when the dialog ended with OK (Escape or its close box).
bool RunSqlQueryDialog(wxWindow* parent, kveditor::EditorDocument& document);

}  // namespace kveditor_app

#endif  // KV_EDITOR_DIALOGS_H
