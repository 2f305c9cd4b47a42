// The object editor's main frame and its panes.
#include "editor_frame.h"

#include <wx/app.h>
#include <wx/artprov.h>
#include <wx/bookctrl.h>
#include <wx/button.h>
#include <wx/filedlg.h>
#include <wx/listbox.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/notebook.h>
#include <wx/radiobox.h>
#include <wx/sizer.h>
#include <wx/spinctrl.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/toolbar.h>
#include <wx/utils.h>

#include <algorithm>
#include <map>

#include "editor_dialogs.h"
#include "kveditor/browse_preferences.h"
#include "kveditor/editor_commands.h"
#include "kveditor/editor_texts.h"
#include "kvui/top_windows.h"
#include "kvui/window_profile.h"

namespace kveditor_app {

// Carries a refresh through the event queue: the int is the refresh mode and the string its text.
// RequestRefresh posts it and the handler bound in the constructor hands both to the document.
wxDEFINE_EVENT(EVT_EDITOR_REFRESH, wxCommandEvent);

namespace {

using kveditor::CommandInfo;

// Key under which the window's rectangle is kept. The constructor restores with it and OnClose
// saves with it, so both must use the same name.
constexpr const char* kProgram = "kv_editor";
constexpr int kIdlePass = 100;

// The editor's own strings are UTF-8 and the toolkit's are wxString. Bytes that are not valid
// UTF-8 come out as an empty string.
wxString W(const std::string& text) { return wxString::FromUTF8(text); }

// The toolkit wants command numbers below 0x7fff: the platform's commands of the table take
// the toolkit's stock numbers, the editor's own are moved down by kIdShift.
constexpr std::pair<int, int> kStockIds[] = {
    {kveditor::kCmdExit, wxID_EXIT},   {kveditor::kCmdCut, wxID_CUT},
    {kveditor::kCmdCopy, wxID_COPY},   {kveditor::kCmdPaste, wxID_PASTE},
    {kveditor::kCmdStatusBar, wxID_HIGHEST + 1}, {kveditor::kCmdToolBar, wxID_HIGHEST + 2},
};

// A command numbered 32771 travels through the toolkit as 2771. A new command must not land on a
// number in kStockIds after the shift: 36000 would become 6000, which is wxID_HIGHEST + 1, and
// CommandOf would read it as the status bar command.
constexpr int kIdShift = 30000;

// The picture of each tool bar button.
wxArtID ToolPicture(int command) {
  // A command put on the tool bar without a case here still gets a button, but with the toolkit's
  // missing-image picture.
  switch (command) {
    case kveditor::kCmdClassInstances: return wxART_REPORT_VIEW;
    case kveditor::kCmdPrevious: return wxART_GO_BACK;
    case kveditor::kCmdNext: return wxART_GO_FORWARD;
    case kveditor::kCmdCut: return wxART_CUT;
    case kveditor::kCmdCopy: return wxART_COPY;
    case kveditor::kCmdPaste: return wxART_PASTE;
    case kveditor::kCmdCreate: return wxART_NEW;
    case kveditor::kCmdEdit: return wxART_EDIT;
    case kveditor::kCmdDelete: return wxART_DELETE;
    case kveditor::kCmdAbort: return wxART_UNDO;
    case kveditor::kCmdCommit: return wxART_FILE_SAVE;
    default: return wxART_MISSING_IMAGE;
  }
}

// Inverse of CommandOf. Menu entries and tool buttons must both get their number here, because the
// handlers translate every incoming number back.
int ToolkitId(int command) {
  for (const auto& [ours, stock] : kStockIds) {
    if (ours == command) return stock;
  }
  return command - kIdShift;
}

// Also receives numbers that belong to no command, since the frame's handlers are bound without an
// id range. The result is then just a number the command table does not know, and the handlers
// pass the event on.
int CommandOf(int toolkit_id) {
  for (const auto& [ours, stock] : kStockIds) {
    if (stock == toolkit_id) return ours;
  }
  return toolkit_id + kIdShift;
}

}  // namespace

// Builds the parts in order of dependence, since each constructor takes references to parts made
// before it. The document also gets the frame itself, whose pane methods use form_window_ and
// relationships_. Those are made further down, so nothing may call back into the panes until
// construction is over; the document's start is left to Start.
EditorFrame::EditorFrame()
    : wxFrame(nullptr, wxID_ANY, "kv_editor", wxDefaultPosition, wxSize(900, 600)),
      surface_(this),
      reporter_(surface_) {
  kvui::PlaceAtSavedRect(this, kProgram);
  values_ = std::make_unique<kveditor::ValueHandlers>(reporter_, literal_);
  describer_ = std::make_unique<kveditor::ObjectDescriber>(reporter_, *values_);
  state_ = std::make_unique<kveditor::EditorState>(reporter_, *describer_);
  form_ = std::make_unique<kveditor::FormModel>(reporter_, *values_);
  document_ = std::make_unique<kveditor::EditorDocument>(reporter_, *state_, *describer_, *this);
  // Asks the document at each call, so the value editor and the dialogs see the transaction state
  // of that moment and not the one at construction.
  auto transaction_open = [this] { return document_->transaction_open(); };
  value_editor_ = std::make_unique<kveditor::ValueEditor>(*values_, *state_, transaction_open);
  value_dialogs_ = std::make_unique<ValueDialogs>(this, reporter_, transaction_open);
  // State and document take the reporter in their constructors, so the reporter can learn of them
  // only afterwards.
  reporter_.set_state(state_.get());
  reporter_.set_document(document_.get());

  BuildMenus();
  CreateStatusBar(1);
  splitter_ = new wxSplitterWindow(this, wxID_ANY);
  tree_ = new wxTreeCtrl(splitter_, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                         wxTR_HAS_BUTTONS | wxTR_LINES_AT_ROOT | wxTR_HIDE_ROOT | wxTR_SINGLE);
  form_window_ = new FormWindow(splitter_);
  form_window_->SetScrollRate(10, 10);
  // The tree starts with a third of the width: 300 pixels of a client area 900 wide.
  splitter_->SplitVertically(tree_, form_window_, GetClientSize().GetWidth() / 3);
  // The relationship tree works on this wrapper and not on the toolkit's control, so the wrapper
  // has to exist first.
  tree_control_ = std::make_unique<WxTreeControl>(tree_);
  relationships_ = std::make_unique<kveditor::RelationshipTree>(reporter_, *state_, *describer_, *tree_control_);
  tree_->Bind(wxEVT_TREE_ITEM_EXPANDING, [this](wxTreeEvent& event) {
    // After a reset the node is gone: the control must not open it.
    if (!relationships_->Expanding(event.GetItem().GetID())) event.Veto();
  });
  tree_->Bind(wxEVT_TREE_ITEM_ACTIVATED, [this](wxTreeEvent& event) {
    // Zero means the node stands for no object; the event is then left to the control's normal
    // handling. Otherwise browsing waits until the control has finished with this event, since the
    // document can change the tree through the frame.
    const KvOid object = relationships_->Activated(event.GetItem().GetID());
    if (object == 0) return event.Skip();
    CallAfter([this, object] { document_->Browse(object); });
  });
  tree_->Bind(wxEVT_KEY_DOWN, [this](wxKeyEvent& event) {
    const int key = event.GetKeyCode();
    // A key that is not skipped is swallowed here. The relationship tree decides, knowing only
    // whether the key is one of the four arrows.
    if (relationships_->KeyReachesControl(key == WXK_UP || key == WXK_DOWN || key == WXK_LEFT || key == WXK_RIGHT)) {
      event.Skip();
    }
  });
  form_window_->Bind(wxEVT_SIZE, [this](wxSizeEvent& event) {
    if (form_->record() != nullptr) {
      // Recomputes the places and sizes in the model first; the loop then moves the existing
      // controls to match, without building them anew.
      form_->Resize(form_window_->GetClientSize().GetWidth());
      // Controls are placed in the window's own coordinates, which move with the scroll.
      for (const kveditor::FormControl& c : form_->controls()) {
        if (wxWindow* w = form_window_->FindWindow(c.id)) {
          // With the pane scrolled down by 100 pixels, a control the model puts at y 300 goes to y
          // 200 in the window.
          w->SetSize(wxRect(form_window_->CalcScrolledPosition(wxPoint(c.x, c.y)), wxSize(c.width, c.height)));
        }
      }
      form_window_->SetVirtualSize(form_->extent_width(), form_->extent_height());
    }
    // Lets the scrolled window do its own work on the new size, such as adjusting its scroll bars.
    event.Skip();
  });
  // The button may go with the form its dialog refreshes: the dialog opens after the click.
  form_window_->Bind(wxEVT_BUTTON, [this](wxCommandEvent& event) {
    // The number is copied because the event no longer exists when the deferred call runs.
    CallAfter([this, id = event.GetId()] { OpenEditDialog(id); });
  }, kveditor::kFirstEntryControlId, kveditor::kLastEntryControlId);
  Bind(EVT_EDITOR_REFRESH, [this](wxCommandEvent& event) {
    document_->Refresh(event.GetInt(), std::string(event.GetString().utf8_str()));
  });
  Bind(wxEVT_MENU, &EditorFrame::OnCommand, this);
  Bind(wxEVT_UPDATE_UI, &EditorFrame::OnUpdateUi, this);
  Bind(wxEVT_CLOSE_WINDOW, &EditorFrame::OnClose, this);
  Bind(wxEVT_ACTIVATE, [this](wxActivateEvent& event) {
    // At once: a click that brought the window forward then moves the focus where it was.
    if (event.GetActive() && focus_owed_) FocusFormTarget();
    event.Skip();
  });
  SetTitle(kveditor::TitleText(false, "", ""));
  kvui::LayOutBeforeFirstShow(this);
}

// Members are destroyed after this body. Taking the document from the reporter first keeps a
// message reported during that teardown from reaching a document that is already gone.
EditorFrame::~EditorFrame() { reporter_.set_document(nullptr); }

void EditorFrame::Start() {
  Show();
  // The document's start (the connection dialog) runs once the window is on the screen:
  // the dialog then comes over it.
  kvui::WhenOnScreen(this, [this] { document_->Initialize(); });
}

// Builds the menus and the tool bar from the command table, so a command is added there and not
// here. The table's order is the order of the entries.
void EditorFrame::BuildMenus() {
  auto* bar = new wxMenuBar;
  std::map<std::string, wxMenu*> menus;
  std::vector<std::string> order;
  // Returns the menu of a path, making it on first use. A path "A/B" makes menu B inside A, and A
  // must already exist, so the table has to list an entry of A before the first one of A/B.
  auto menu_for = [&](const std::string& path) {
    auto found = menus.find(path);
    if (found != menus.end()) return found->second;
    auto* menu = new wxMenu;
    size_t slash = path.find('/');
    if (slash == std::string::npos) {
      order.push_back(path);
    } else {
      auto parent = menus.find(path.substr(0, slash));
      parent->second->AppendSubMenu(menu, W(path.substr(slash + 1)));
    }
    return menus[path] = menu;
  };
  for (const CommandInfo& info : kveditor::EditorCommands()) {
    if (info.menu.empty()) continue;
    // A prompt can hold two texts parted by a line break: the first is the help text of the menu
    // entry, the second the tool tip used below. Without a break the whole prompt is the help
    // text.
    std::string prompt(info.prompt.substr(0, info.prompt.find('\n')));
    wxMenu* menu = menu_for(std::string(info.menu));
    if (info.id == kveditor::kCmdExit) menu->AppendSeparator();
    // These two start checked because both bars are visible at first; OnCommand shows or hides the
    // bar according to the check mark.
    if (info.id == kveditor::kCmdStatusBar || info.id == kveditor::kCmdToolBar) {
      menu->AppendCheckItem(ToolkitId(info.id), W(std::string(info.entry)), W(prompt))->Check(true);
    } else {
      menu->Append(ToolkitId(info.id), W(std::string(info.entry)), W(prompt));
    }
  }
  // The map sorts by name, so the order in which the table first names the top menus is kept apart
  // in a vector.
  for (const std::string& title : order) bar->Append(menus[title], W(title));
  SetMenuBar(bar);

  // Picture buttons, as narrow as the toolkit makes them, so that all of them fit the
  // window's default width; each names itself in its tool tip.
  wxToolBar* tools = CreateToolBar(wxTB_HORIZONTAL | wxTB_FLAT);
  for (int id : kveditor::ToolBarCommands()) {
    // Zero in the list stands for a gap between groups. Any other number must be in the command
    // table, because its entry is used without a test.
    if (id == 0) {
      tools->AddSeparator();
      continue;
    }
    const CommandInfo* info = kveditor::FindCommand(id);
    // Drops the shortcut after the tab, then the mnemonic marks: "Cu&t\tCtrl+X" becomes "Cut". The
    // result also serves as the tip when the prompt has no second line.
    std::string label(info->entry.substr(0, info->entry.find('\t')));
    label.erase(std::remove(label.begin(), label.end(), '&'), label.end());
    std::string prompt(info->prompt);
    size_t line = prompt.find('\n');
    std::string tip = line == std::string::npos ? label : prompt.substr(line + 1);
    tools->AddTool(ToolkitId(id), W(label), wxArtProvider::GetBitmap(ToolPicture(id), wxART_TOOLBAR), W(tip));
  }
  // The toolkit lays the buttons out only in this call, so it has to follow the last AddTool.
  tools->Realize();
}

void EditorFrame::OnUpdateUi(wxUpdateUIEvent& event) {
  const int id = CommandOf(event.GetId());
  const CommandInfo* info = kveditor::FindCommand(id);
  if (info == nullptr) return event.Skip();
  // Clipboard commands depend on the text field that has the focus, not on the document. With the
  // focus anywhere else they are greyed.
  if (info->rule == kveditor::CommandRule::kClipboard) {
    auto* edit = dynamic_cast<wxTextCtrl*>(wxWindow::FindFocus());
    bool enabled = false;
    if (edit != nullptr) {
      if (id == kveditor::kCmdCopy) enabled = edit->CanCopy();
      if (id == kveditor::kCmdCut) enabled = edit->CanCut();
      if (id == kveditor::kCmdPaste) enabled = edit->CanPaste();
    }
    event.Enable(enabled);
    return;
  }
  event.Enable(document_->IsEnabled(id));
}

// Serves menu entries and tool buttons alike, as both send the same number. The frame handles what
// concerns the window or the focused field; the rest goes to the document, and what that does not
// take is passed on.
void EditorFrame::OnCommand(wxCommandEvent& event) {
  const int id = CommandOf(event.GetId());
  auto* edit = dynamic_cast<wxTextCtrl*>(wxWindow::FindFocus());
  switch (id) {
    // Goes through the close event, so OnClose runs here just as it does for the window's close
    // box.
    case kveditor::kCmdExit: Close(); return;
    case kveditor::kCmdCut: if (edit) edit->Cut(); return;
    case kveditor::kCmdCopy: if (edit) edit->Copy(); return;
    case kveditor::kCmdPaste: if (edit) edit->Paste(); return;
    // The size event makes the frame lay itself out again, so that the panes give up or take over
    // the bar's space.
    case kveditor::kCmdStatusBar: GetStatusBar()->Show(event.IsChecked()); SendSizeEvent(); return;
    case kveditor::kCmdToolBar: GetToolBar()->Show(event.IsChecked()); SendSizeEvent(); return;
    case kveditor::kCmdPreferences: Preferences(); return;
    default:
      if (!document_->Execute(id)) event.Skip();
  }
}

void EditorFrame::OnClose(wxCloseEvent& event) {
  // The document closes while the frame and its panes still exist. Skipping the event afterwards
  // lets the toolkit's default handler destroy the frame.
  document_->CloseWindow();
  kvui::SaveWindowRect(this, kProgram);
  event.Skip();
}

void EditorFrame::IdleCheck() {
  // The connection is tested first, so the database is not asked for changes without one.
  if (state_->IsConnected() && state_->DatabaseChanged()) document_->NewVersionNotification();
}

// ---- Form pane ------------------------------------------------------------------------

void EditorFrame::ShowObject(std::unique_ptr<kveditor::DisplayedObject> record) {
  // Inside a transaction an unapplied edit comes first. If it is still pending after the question,
  // the new record is dropped and the form stays as it was.
  if (document_->transaction_open() && PendingCheck(false)) return;
  form_->Show(std::move(record), form_window_->GetClientSize().GetWidth(), document_->transaction_open(),
              kveditor::GetOrdering());
  BuildForm();
}

void FormWindow::FocusInPlace(wxWindow* child) {
  // Noted before SetFocus, so that the note is in place whenever the toolkit asks about scrolling.
  placed_focus_ = child;
  child->SetFocus();
}

bool FormWindow::ShouldScrollToChildOnFocus(wxWindow* child) {
  // The focus comes from the toolkit later than SetFocus: the first one to that child is ours.
  if (child != placed_focus_) return wxScrolledWindow::ShouldScrollToChildOnFocus(child);
  // Good for one focus only; when the user later tabs to the same control, the pane scrolls to it
  // as usual.
  placed_focus_ = nullptr;
  return false;
}

// Replaces all the form's controls with new ones made from the model. The scroll position is put
// back at the end, so that a refresh does not throw the user back to the top.
void EditorFrame::BuildForm() {
  wxPoint scroll = form_window_->GetViewStart();
  form_window_->Freeze();
  form_window_->RemoveControls();
  // New controls are placed in window coordinates, which equal the model's coordinates only while
  // the pane is scrolled to its origin.
  form_window_->Scroll(0, 0);
  using kveditor::FormControl;
  wxFont font(10, wxFONTFAMILY_SWISS, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_NORMAL);
  for (const FormControl& c : form_->controls()) {
    wxWindow* made = nullptr;
    wxPoint at(c.x, c.y);
    wxSize size(c.width, c.height);
    switch (c.kind) {
      case FormControl::kHeader:
      case FormControl::kLabel:
        made = new wxStaticText(form_window_, c.id, W(c.text), at, size, wxST_NO_AUTORESIZE);
        break;
      case FormControl::kSingleLine:
      case FormControl::kMultiLine: {
        long style = c.kind == FormControl::kMultiLine ? wxTE_MULTILINE | wxVSCROLL : 0;
        if (c.read_only) style |= wxTE_READONLY;
        auto* edit = new wxTextCtrl(form_window_, c.id, wxEmptyString, at, size, style | wxBORDER_SUNKEN);
        // ChangeValue sends no text event, so filling the field does not count as typing and
        // TextChanged is not called. Clearing the modified mark next matters too, as ApplyPending
        // passes it to the model.
        edit->ChangeValue(W(c.text));
        edit->DiscardEdits();
        edit->Bind(wxEVT_TEXT, [this, id = c.id](wxCommandEvent&) {
          form_->TextChanged(id, document_->transaction_open());
        });
        made = edit;
        break;
      }
      case FormControl::kList: {
        auto* list = new wxListBox(form_window_, c.id, at, size);
        for (size_t i = 0; i < c.items.size(); ++i) {
          // The object's number itself is stored in the pointer, not an address; the selection
          // handler casts it back. item_objects must therefore run parallel to items.
          list->Append(W(c.items[i]), reinterpret_cast<void*>(static_cast<uintptr_t>(c.item_objects[i])));
        }
        list->Bind(wxEVT_LISTBOX, [this, list](wxCommandEvent& event) {
          KvOid object = static_cast<KvOid>(reinterpret_cast<uintptr_t>(list->GetClientData(event.GetSelection())));
          // Browsing can rebuild the form and destroy this list, so it must wait until the list's
          // own handler has returned.
          CallAfter([this, object] { document_->Browse(object); });
        });
        made = list;
        break;
      }
      case FormControl::kButton:
        // No button gets narrower than 32 pixels: a width of 20 from the model becomes 32, while
        // 50 stays.
        made = new wxButton(form_window_, c.id, W(c.text), at, wxSize(std::max(c.width, 32), c.height),
                            wxBU_EXACTFIT);
        break;
    }
    made->SetFont(font);
    if (c.id >= kveditor::kFirstEntryControlId && c.id <= kveditor::kLastEntryControlId) {
      // Focus events do not travel up to the parent window, so each entry control needs its own
      // binding.
      made->Bind(wxEVT_SET_FOCUS, [this, id = c.id](wxFocusEvent& event) {
        // The edit is applied after the focus change is over, because a refusal sets the focus
        // back to the edited field.
        if (form_->FocusReceived(id)) CallAfter([this] { ApplyPending(); });
        event.Skip();
      });
    }
  }
  form_window_->SetVirtualSize(form_->extent_width(), form_->extent_height());
  // Only after the virtual size is set, since the toolkit limits scrolling to that size.
  form_window_->Scroll(scroll);
  form_window_->Thaw();
  form_window_->Refresh();
  FocusFormTarget();
}

void EditorFrame::FocusFormTarget() {
  // A window in the background that takes the focus comes to the front: the form's first
  // control gets it when the user comes back to the editor.
  focus_owed_ = !IsActive();
  if (focus_owed_) return;
  if (wxWindow* focus = form_window_->FindWindow(form_->focus_target())) form_window_->FocusInPlace(focus);
}

// Hands the text of the pending field to the model and shows the outcome. Applied text is written
// back as the model returns it and the field counts as unmodified again; on a refusal the user is
// put back in the field.
void EditorFrame::ApplyPending() {
  auto* edit = dynamic_cast<wxTextCtrl*>(form_window_->FindWindow(form_->pending()));
  // Without a text field for the pending number there is nothing to read, so the model is told to
  // forget it.
  if (edit == nullptr) return form_->DropPending();
  std::string shown;
  switch (form_->ApplyPending(std::string(edit->GetValue().utf8_str()), edit->IsModified(), &shown)) {
    case kveditor::FormModel::ApplyResult::kApplied:
      edit->ChangeValue(W(shown));
      edit->DiscardEdits();
      TreeRefresh();
      break;
    case kveditor::FormModel::ApplyResult::kRefused:
      edit->SetFocus();
      break;
    case kveditor::FormModel::ApplyResult::kNothing:
      break;
  }
}

void EditorFrame::OpenEditDialog(int id) {
  // A change typed in the form goes in first, so that the dialog starts from it; a change
  // refused keeps the field and its message, and no dialog opens.
  if (form_->pending() != 0) {
    ApplyPending();
    if (form_->pending() != 0) return;
  }
  const kveditor::FormControl* button = form_->Find(id);
  // Checked again because this runs after the click: the form may have been rebuilt in between and
  // the number may now be missing or belong to another kind of control.
  if (button == nullptr || button->kind != kveditor::FormControl::kButton || form_->record() == nullptr) return;
  // A copy: a refresh while the dialog is open replaces the form's record.
  const kveditor::DisplayedObject record = *form_->record();
  if (value_editor_->Edit(record, button->entry, document_->history().objects(), *value_dialogs_)) {
    // The form is refreshed only if the value editor reports true, and through the queue, after
    // this method has returned.
    RequestRefresh(kveditor::kRefreshAll, std::string());
  }
}

// Returns true while a change is still pending, which tells the caller to stop. With applying set,
// the change goes in without a question. Otherwise only the answer 1 applies it; any other answer
// leaves it pending, and so does a refusal by the model.
bool EditorFrame::PendingCheck(bool applying) {
  if (form_->pending() == 0) return false;
  if (applying || kvui::AskYesNoCancel(this, kveditor::kPendingQuestion) == 1) ApplyPending();
  return form_->pending() != 0;
}

// ---- Tree pane ------------------------------------------------------------------------

void EditorFrame::TreeShowDatabase(const std::string& name) { relationships_->ShowDatabase(name); }
void EditorFrame::TreeEmpty() { relationships_->Empty(); }
void EditorFrame::TreeAddBrowsed(KvOid object) { relationships_->AddBrowsed(object); }
void EditorFrame::TreeClearBrowsed() { relationships_->ClearBrowsed(); }
void EditorFrame::TreeRefresh() {
  // Brings the nodes up to date first; the second call only repaints the control.
  relationships_->Refresh();
  tree_->Refresh();
}

// Returns at once; the refresh runs later from the event loop, when the handler that asked for it
// is finished. The queue takes ownership of the event, so it is not deleted here.
void EditorFrame::RequestRefresh(int mode, const std::string& text) {
  auto* event = new wxCommandEvent(EVT_EDITOR_REFRESH);
  event->SetInt(mode);
  event->SetString(W(text));
  wxQueueEvent(this, event);
}

// ---- Dialogs ----------------------------------------------------------------------------

std::optional<int> EditorFrame::ChooseFromList(const std::string& title, const std::string& label,
                                               const std::vector<std::string>& items) {
  return RunListChooser(this, title, label, items);
}
bool EditorFrame::ConnectionDialog(kveditor::ConnectionFields* fields) { return RunConnectionDialog(this, fields); }
bool EditorFrame::EntryPointDialog(std::string* value, std::string* dictionary) {
  return RunEntryPointDialog(this, *state_, value, dictionary);
}
bool EditorFrame::ObjectIdDialog(KvOid* object) { return RunObjectIdDialog(this, object); }
bool EditorFrame::VersionNameDialog(std::string* typed) { return RunVersionNameDialog(this, typed); }
bool EditorFrame::SqlQueryDialog() { return RunSqlQueryDialog(this, *document_); }
void EditorFrame::ShowErrorDialog(const std::string& text) { RunErrorDialog(this, text); }
void EditorFrame::Beep() { wxBell(); }
// Hides the toolkit's method of the same name, so the call inside has to be qualified to reach
// that one.
void EditorFrame::SetTitle(const std::string& title) { wxFrame::SetTitle(W(title)); }

std::optional<std::string> EditorFrame::ChooseOdlFile(bool save) {
  wxFileDialog dialog(this, wxEmptyString, wxEmptyString, wxEmptyString, "ODL Files (*.odl)|*.odl|All Files (*.*)|*.*",
                      save ? wxFD_SAVE | wxFD_OVERWRITE_PROMPT : wxFD_OPEN);
  if (dialog.ShowModal() != wxID_OK) return std::nullopt;
  std::string path(dialog.GetPath().utf8_str());
  // Looks for a dot only after the last slash: "/a.b/model" becomes "/a.b/model.odl" and
  // "/a.b/model.txt" stays. Without a slash, rfind returns npos and adding 1 gives 0, so the whole
  // name is searched.
  if (save && path.find('.', path.rfind('/') + 1) == std::string::npos) path += ".odl";
  return path;
}

// Shows the sheet again until the values are accepted or the user cancels. Each pass builds a new
// sheet, and a refused number or offset is carried over into it. Nothing is stored before OK and a
// passed check.
void EditorFrame::Preferences() {
  int32_t offset = 0, number = 0, ordering = 0, policy = 0;
  kveditor::GetBrowsePreferences(&offset, &number, &ordering, &policy);
  for (;;) {
    wxDialog sheet(this, wxID_ANY, "Property Sheet");
    auto* book = new wxNotebook(&sheet, wxID_ANY);
    // Each page holds one group, with a margin all round.
    auto add_page = [book](const char* title, wxSizer* group, wxPanel* page) {
      auto* padded = new wxBoxSizer(wxVERTICAL);
      padded->Add(group, 1, wxEXPAND | wxALL, 10);
      page->SetSizer(padded);
      book->AddPage(page, title);
    };
    auto* streams = new wxPanel(book);
    auto* stream_sizer = new wxStaticBoxSizer(wxVERTICAL, streams, "Object Streams Options");
    // Controls inside a static box sizer take the box as their parent, not the page.
    wxWindow* stream_box = stream_sizer->GetStaticBox();
    auto* stream_grid = new wxFlexGridSizer(2, 8, 12);
    stream_grid->Add(new wxStaticText(stream_box, wxID_ANY, "Number of Objects"), 0, wxALIGN_CENTER_VERTICAL);
    auto* number_edit = new wxSpinCtrl(stream_box, 1015, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                                       wxSP_ARROW_KEYS, 1, 1000, number);
    stream_grid->Add(number_edit);
    stream_grid->Add(new wxStaticText(stream_box, wxID_ANY, "First Object Offset"), 0, wxALIGN_CENTER_VERTICAL);
    auto* offset_edit = new wxTextCtrl(stream_box, 1016, wxString::Format("%d", offset));
    stream_grid->Add(offset_edit, 0, wxEXPAND);
    stream_sizer->Add(stream_grid, 0, wxALL, 8);
    add_page("Streams", stream_sizer, streams);
    auto* view = new wxPanel(book);
    wxString orders[] = {"Alphabetical order", "As stored in the database"};
    auto* order_box = new wxRadioBox(view, 1011, "Relationship Ordering", wxDefaultPosition, wxDefaultSize, 2,
                                     orders, 1);
    // The index of the choice is the stored value: 0 for alphabetical, 1 for database order. The
    // policies below work the same way from 0 to 2, so reordering the texts would change what
    // saved settings mean.
    order_box->SetSelection(ordering);
    auto* view_sizer = new wxBoxSizer(wxVERTICAL);
    view_sizer->Add(order_box, 0, wxEXPAND);
    add_page("Object View", view_sizer, view);
    auto* versions = new wxPanel(book);
    wxString policies[] = {
        "Do nothing (quietly ignore new version)",
        "Warn (display a message in the status bar when a new version is detected, but do not switch "
        "automatically)",
        "Udpate (display a message and switch to the new version)"};
    auto* policy_box = new wxRadioBox(versions, 1011, "On Latest Version", wxDefaultPosition, wxDefaultSize, 3,
                                      policies, 1);
    policy_box->SetSelection(policy);
    auto* versions_sizer = new wxBoxSizer(wxVERTICAL);
    versions_sizer->Add(policy_box, 0, wxEXPAND);
    add_page("Versions", versions_sizer, versions);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(book, 1, wxEXPAND | wxALL, 8);
    sizer->Add(sheet.CreateButtonSizer(wxOK | wxCANCEL), 0, wxEXPAND | wxALL, 8);
    sheet.SetSizerAndFit(sizer);
    kvui::WidenForCaption(&sheet);
    if (sheet.ShowModal() != wxID_OK) return;
    long typed_offset = 0;
    // Text that is not a whole number becomes -1, so the check gets a negative offset and not a
    // stale one.
    if (!offset_edit->GetValue().ToLong(&typed_offset)) typed_offset = -1;
    number = number_edit->GetValue();
    offset = static_cast<int32_t>(typed_offset);
    std::optional<std::string> refused = kveditor::CheckPreferences(offset, number);
    if (refused) {
      surface_.MessageBox(*refused, kveditor::MessageIcon::kExclamation);
      continue;
    }
    int32_t new_ordering = order_box->GetSelection();
    // Compared before saving, and the refresh is queued after it, because the form reads the
    // ordering anew when it is shown. The other settings do not call for a refresh here.
    bool reorder = new_ordering != ordering;
    kveditor::SetBrowsePreferences(offset, number, new_ordering, policy_box->GetSelection());
    if (reorder) RequestRefresh(kveditor::kRefreshForm, std::string());
    return;
  }
}

}  // namespace kveditor_app
