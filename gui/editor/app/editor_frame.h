// The object editor's main frame: menus and tool bar from the command table, a status bar
// with one pane, a splitter with the relationship tree on the left and the object form on
// the right, the idle check for newer database states, and the preferences sheet. It also
// carries the document's panes and dialogs (DocumentViews).
#ifndef KV_EDITOR_FRAME_H
#define KV_EDITOR_FRAME_H

#include <wx/frame.h>
#include <wx/scrolwin.h>
#include <wx/splitter.h>
#include <wx/treectrl.h>

#include <map>
#include <memory>

#include "kveditor/editor_document.h"
#include "kveditor/editor_state.h"
#include "kveditor/form_model.h"
#include "kveditor/literal_state.h"
#include "kveditor/object_descriptions.h"
#include "kveditor/relationship_tree.h"
#include "kveditor/status_reporter.h"
#include "kveditor/value_edits.h"
#include "kveditor/value_handlers.h"
#include "kvui/wx_surface.h"
#include "tree_control.h"
#include "value_dialogs.h"

namespace kveditor_app {

// The frame's user message carrying a refresh request.
wxDECLARE_EVENT(EVT_EDITOR_REFRESH, wxCommandEvent);

// The object form's scrolled pane. Like any scrolled pane it brings a child into view when
// the child gets the focus, except the one child the program gives the focus after a
// rebuild: the form then stays where the user had scrolled it.
class FormWindow : public wxScrolledWindow {
 public:
  explicit FormWindow(wxWindow* parent) : wxScrolledWindow(parent, wxID_ANY) {}
  // Gives `child` the focus without scrolling to it.
  void FocusInPlace(wxWindow* child);
  // Destroys every control of the form.
  void RemoveControls() {
    placed_focus_ = nullptr;
    DestroyChildren();
  }

 protected:
  bool ShouldScrollToChildOnFocus(wxWindow* child) override;

 private:
  wxWindow* placed_focus_ = nullptr;
};

class EditorFrame : public wxFrame, public kveditor::DocumentViews {
 public:
  EditorFrame();
  ~EditorFrame() override;

  // Shows the window and then starts the document, which asks for a connection.
  void Start();
  kveditor::EditorDocument& document() { return *document_; }
  kveditor::EditorState& state() { return *state_; }
  kveditor::FormModel& form() { return *form_; }
  wxTreeCtrl* tree() { return tree_; }
  kveditor::RelationshipTree& relationship_tree() { return *relationships_; }
  wxScrolledWindow* form_window() { return form_window_; }
  // Called from idle time.
  void IdleCheck();

  // DocumentViews.
  void ShowObject(std::unique_ptr<kveditor::DisplayedObject> record) override;
  bool PendingCheck(bool applying) override;
  void DropPending() override { form_->DropPending(); }
  void TreeShowDatabase(const std::string& name) override;
  void TreeEmpty() override;
  void TreeAddBrowsed(KvOid object) override;
  void TreeClearBrowsed() override;
  void TreeRefresh() override;
  void RequestRefresh(int mode, const std::string& text) override;
  std::optional<int> ChooseFromList(const std::string& title, const std::string& label,
                                    const std::vector<std::string>& items) override;
  bool ConnectionDialog(kveditor::ConnectionFields* fields) override;
  bool EntryPointDialog(std::string* value, std::string* dictionary) override;
  bool ObjectIdDialog(KvOid* object) override;
  bool VersionNameDialog(std::string* typed) override;
  bool SqlQueryDialog() override;
  std::optional<std::string> ChooseOdlFile(bool save) override;
  void ShowErrorDialog(const std::string& text) override;
  void Beep() override;
  void SetTitle(const std::string& title) override;

 private:
  void BuildMenus();
  void BuildForm();
  // Gives the form's focus target the focus, or, while the window is in the background,
  // owes it until the window is active again.
  void FocusFormTarget();
  void ApplyPending();
  // A row's edit button: its dialog, then a full refresh when something changed.
  void OpenEditDialog(int id);
  void OnCommand(wxCommandEvent& event);
  void OnUpdateUi(wxUpdateUIEvent& event);
  void OnClose(wxCloseEvent& event);
  void Preferences();

  kvui::WxSurface surface_;
  kveditor::StatusReporter reporter_;
  kveditor::LiteralState literal_;
  std::unique_ptr<kveditor::ValueHandlers> values_;
  std::unique_ptr<kveditor::ObjectDescriber> describer_;
  std::unique_ptr<kveditor::EditorState> state_;
  std::unique_ptr<kveditor::FormModel> form_;
  std::unique_ptr<kveditor::EditorDocument> document_;
  std::unique_ptr<kveditor::ValueEditor> value_editor_;
  std::unique_ptr<ValueDialogs> value_dialogs_;
  wxSplitterWindow* splitter_ = nullptr;
  wxTreeCtrl* tree_ = nullptr;
  FormWindow* form_window_ = nullptr;
  std::unique_ptr<WxTreeControl> tree_control_;
  std::unique_ptr<kveditor::RelationshipTree> relationships_;
  int idle_passes_ = 0;
  bool focus_owed_ = false;
};

}  // namespace kveditor_app

#endif  // KV_EDITOR_FRAME_H
