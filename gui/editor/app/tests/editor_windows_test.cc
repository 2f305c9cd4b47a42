// kv_editor's windows under a display (Xvfb in CI) with a window manager, as a user sees
// them: the program's start without toolkit warnings, the connection dialog on top at
// start, the tool bar's tool tips that go when the pointer leaves, idle time that ends with
// the version check, another client's commit taken in the background without coming to the
// front, the reset after the server went away and the connection made again, browsing by
// identifier, editing a value in place and in its dialog, the form keeping its place when it
// is rebuilt, the SQL console's result list and the browser that follows it, a new Person
// of the sample schema with its photo, and the commits read back through the client
// library. Each window is also saved as a PNG picture in the build tree for review; the
// pictures are never compared.
#include <X11/keysym.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <wx/display.h>
#include <wx/app.h>
#include <wx/choice.h>
#include <wx/dialog.h>
#include <wx/listbox.h>
#include <wx/menu.h>
#include <wx/listctrl.h>
#include <wx/textctrl.h>
#include <wx/timer.h>
#include <wx/toolbar.h>

#include <algorithm>
#include <deque>
#include <fstream>
#include <functional>

#include "editor_frame.h"
#include "editor_test_support.h"
#include "idle_check.h"
#include "kveditor/editor_commands.h"
#include "kveditor/editor_texts.h"
#include "kvui/wx_surface.h"
#include "wx_dialog_driver.h"
#include "wx_window_test.h"

namespace kveditor::testing {
namespace {

using kvtest::Screenshot;

using kvtest::DialogDriver;

void SetField(wxDialog* dialog, int id, const std::string& text) {
  auto* edit = dynamic_cast<wxTextCtrl*>(dialog->FindWindow(id));
  ASSERT_NE(edit, nullptr) << id;
  edit->ChangeValue(wxString::FromUTF8(text));
}

void PressOk(wxDialog* dialog) {
  wxCommandEvent click(wxEVT_BUTTON, wxID_OK);
  click.SetEventObject(dialog->FindWindow(wxID_OK));
  dialog->FindWindow(wxID_OK)->GetEventHandler()->ProcessEvent(click);
}

class EditorWindowsTest : public EditorTest {
 protected:
  static void SetUpTestSuite() {
    StartServerWith([](KvContext*, SchemaBuilder& build) {
      const KvOid item = build.Class("Item");
      build.Attribute(item, "n", KV_INTEGER);
      build.Relationship(item, "parts", item, "partOf");
      // Enough rows that the form scrolls in a window of ordinary height.
      const KvOid person = build.Class("Person");
      build.Dictionary("personNames", build.Attribute(person, "name", KV_STRING));
      build.Attribute(person, "age", KV_INTEGER);
      for (const char* text : {"city", "street", "phone", "mail", "job", "team", "room", "desk", "car", "pet"}) {
        build.Attribute(person, text, KV_STRING);
      }
      build.Relationship(person, "friends", person, "friendOf");
      return true;
    });
    item_ = CreateObjects("Item", 2, [](KvContext* ctx, KvOid object, int) {
      int32_t n = 7;
      EXPECT_EQ(KvCtxSetValue(ctx, object, "n", KV_INTEGER, &n, 0), STS_KORVANE_SUCCESS);
    })[0];
    people_ = CreateObjects("Person", 3, [](KvContext* ctx, KvOid object, int i) {
      const char* names[] = {"Cid", "Ann", "Bob"};
      const char* cities[] = {"Lyon", "Oslo", "Rome"};
      int32_t age = 33 + i;
      EXPECT_EQ(KvCtxSetValue(ctx, object, "name", KV_STRING, const_cast<char*>(names[i]), 0), STS_KORVANE_SUCCESS);
      EXPECT_EQ(KvCtxSetValue(ctx, object, "city", KV_STRING, const_cast<char*>(cities[i]), 0), STS_KORVANE_SUCCESS);
      EXPECT_EQ(KvCtxSetValue(ctx, object, "age", KV_INTEGER, &age, 0), STS_KORVANE_SUCCESS);
    });
  }
  static void TearDownTestSuite() { StopServer(); }
  void SetUp() override {
    EditorTest::SetUp();
    // A message nobody expected fails the test instead of waiting for a click.
    kvui::WxSurface::scripted().message = [](const std::string& text) { ADD_FAILURE() << "message: " << text; };
  }
  void TearDown() override {
    // The frame a failed test left open goes too, so the next test starts unconnected.
    if (frame_ != nullptr) {
      kvui::WxSurface::scripted().ok_cancel = [](const std::string&) { return true; };
      frame_->Close(true);
      wxYield();
    }
    kvui::WxSurface::scripted() = {};
    EditorTest::TearDown();
  }
  // The attribute of the object a client reads after the commits; -1 when it cannot.
  static int32_t StoredInteger(KvOid object, const char* attribute) {
    OtherClient reader;
    int32_t stored = -1;
    KvSize size = sizeof stored;
    if (!KV_STS_SUCCESS(KvCtxStartVersionAccess(reader.ctx(), nullptr)) ||
        !KV_STS_SUCCESS(KvCtxGetValue(reader.ctx(), object, attribute, nullptr, &stored, nullptr, &size, nullptr))) {
      ADD_FAILURE() << KvError();
    }
    return stored;
  }
  static int32_t StoredN() { return StoredInteger(item_, "n"); }
  // The test's main window, closed at the test's end.
  kveditor_app::EditorFrame* NewFrame() {
    frame_ = new kveditor_app::EditorFrame;
    return frame_;
  }
  // A main window connected to the suite's database, its tree showing it.
  kveditor_app::EditorFrame* ConnectedFrame() {
    auto* frame = NewFrame();
    frame->Show();
    EXPECT_TRUE(frame->state().ConnectToDatabase("localhost", "demo", "", ""));
    frame->TreeShowDatabase("demo");
    return frame;
  }
  kveditor_app::EditorFrame* frame_ = nullptr;
  static KvOid item_;
  static std::vector<KvOid> people_;  // Cid 33, Ann 34, Bob 35
};
KvOid EditorWindowsTest::item_ = 0;
std::vector<KvOid> EditorWindowsTest::people_;

// The form control of the entry named `entry` of the kind given; null when none.
const FormControl* EntryControl(kveditor_app::EditorFrame* frame, const std::string& entry, FormControl::Kind kind) {
  for (const FormControl& c : frame->form().controls()) {
    if (c.entry >= 0 && c.kind == kind && frame->form().record()->entry_name(c.entry) == entry) return &c;
  }
  return nullptr;
}

// The titles of the top windows of this program in the order they reached the screen.
class ScreenOrder {
 public:
  ScreenOrder() : signal_(g_signal_lookup("map-event", GTK_TYPE_WIDGET)) {
    hook_ = g_signal_add_emission_hook(signal_, 0, &Mapped, this, nullptr);
  }
  ~ScreenOrder() { g_signal_remove_emission_hook(signal_, hook_); }
  std::vector<std::string> titles;

 private:
  static gboolean Mapped(GSignalInvocationHint*, guint, const GValue* values, gpointer data) {
    auto* widget = static_cast<GObject*>(g_value_get_object(&values[0]));
    if (GTK_IS_WINDOW(widget) && gtk_window_get_window_type(GTK_WINDOW(widget)) == GTK_WINDOW_TOPLEVEL) {
      const char* title = gtk_window_get_title(GTK_WINDOW(widget));
      static_cast<ScreenOrder*>(data)->titles.push_back(title != nullptr ? title : "");
    }
    return TRUE;
  }
  guint signal_;
  gulong hook_ = 0;
};

TEST_F(EditorWindowsTest, StartOnTopConnectBrowseEditInPlaceAndCommit) {
  ScreenOrder order;
  auto* frame = NewFrame();
  DialogDriver driver;
  driver.Push([&](wxDialog* dialog) {
    // The modal dialog comes up over the main window with the focus, as the window
    // manager shows it: the main window reached the screen first, so the manager keeps
    // the dialog over it.
    EXPECT_TRUE(kvtest::WaitUntilOnTopAndActive(dialog));
    EXPECT_EQ(order.titles, (std::vector<std::string>{"No database selected", "Korvane Client Connection"}));
    wxWindow* focus = wxWindow::FindFocus();
    EXPECT_TRUE(focus != nullptr && wxGetTopLevelParent(focus) == dialog);
    Screenshot(dialog, "connection_dialog");
    EXPECT_EQ(dialog->GetTitle(), "Korvane Client Connection");
    SetField(dialog, 1005, "localhost");
    SetField(dialog, 1006, "demo");
    PressOk(dialog);
  });
  frame->Start();
  ASSERT_TRUE(kvtest::WaitUntil([&] { return driver.done() && frame->state().IsConnected(); }));
  EXPECT_EQ(frame->GetTitle(), "Connected to demo at localhost");
  EXPECT_TRUE(frame->tree()->GetCount() > 3u);

  // Every tool bar button fits the window at its default width: none hides behind the
  // overflow arrow, and each has its picture.
  wxToolBar* tools = frame->GetToolBar();
  int minimum = 0, natural = 0;
  gtk_widget_get_preferred_width(tools->GetHandle(), &minimum, &natural);
  EXPECT_LE(natural, frame->GetClientSize().GetWidth());
  for (size_t i = 0; i < tools->GetToolsCount(); ++i) {
    const wxToolBarToolBase* tool = tools->GetToolByPos(static_cast<int>(i));
    if (!tool->IsSeparator()) {
      EXPECT_TRUE(tool->GetNormalBitmap().IsOk()) << tool->GetLabel();
    }
  }

  driver.Push([](wxDialog* dialog) {
    SetField(dialog, 1006, "0X" + Hex(item_));
    Screenshot(dialog, "object_identifier_dialog");
    PressOk(dialog);
  });
  ASSERT_TRUE(frame->document().Execute(kCmdObjectIdentifier));
  EXPECT_EQ(frame->GetMenuBar()->GetMenuCount(), 6u);
  ASSERT_EQ(frame->document().history().current(), item_);
  ASSERT_TRUE(frame->document().Execute(kCmdEdit));
  ASSERT_TRUE(frame->document().transaction_open());

  // The form shows n as an editable field with its edit button.
  const FormControl* n = EntryControl(frame, "n", FormControl::kSingleLine);
  ASSERT_NE(n, nullptr);
  auto* edit = dynamic_cast<wxTextCtrl*>(frame->form_window()->FindWindow(n->id));
  ASSERT_NE(edit, nullptr);
  EXPECT_TRUE(edit->IsEditable());
  edit->SetValue("99");  // as typed: the text event makes it pending
  edit->MarkDirty();
  EXPECT_EQ(frame->form().pending(), n->id);
  Screenshot(frame, "editor_main_window");

  ASSERT_TRUE(frame->document().Execute(kCmdCommit));
  EXPECT_FALSE(frame->document().transaction_open());
  EXPECT_TRUE(driver.done());

  EXPECT_EQ(StoredN(), 99);
}

TEST(EditorProgram, StartsWithoutToolkitWarnings) {
  // The program as a user starts it, up to its connection dialog over the main window:
  // both are laid out and shown then, and whatever the toolkit had to say about their
  // menu bar, tool bar and buttons is said; then to its end.
  kvtest::DesktopProgram program(KV_EDITOR_PROGRAM, std::string(KV_SCREENSHOT_DIR) + "/kv_editor_stderr.log");
  ASSERT_TRUE(program.started());
  ASSERT_TRUE(kvtest::WaitUntilOnTopAndActive("Korvane Client Connection", program.pid()));
  EXPECT_EQ(program.ToolkitComplaints(), std::vector<std::string>{});
  // Cancelled, the dialog leaves the main window, which Ctrl+Q ends: nothing more to say.
  kvtest::X11Display keyboard;
  ASSERT_TRUE(keyboard.PressKeys({XK_Escape}));
  ASSERT_TRUE(kvtest::WaitUntilOnTopAndActive("No database selected", program.pid()));
  ASSERT_TRUE(keyboard.PressKeys({XK_Control_L, XK_q}));
  ASSERT_TRUE(program.EndsWithin(kvtest::kWindowDeadline));
  EXPECT_EQ(program.ToolkitComplaints(), std::vector<std::string>{});
}

// How many tool tips the toolkit shows now.
int ShownToolTips() {
  int shown = 0;
  GList* windows = gtk_window_list_toplevels();
  for (GList* window = windows; window != nullptr; window = window->next) {
    if (std::string(G_OBJECT_TYPE_NAME(window->data)) == "GtkTooltipWindow" &&
        gtk_widget_get_mapped(GTK_WIDGET(window->data))) {
      ++shown;
    }
  }
  g_list_free(windows);
  return shown;
}

// The middle of the tool bar's first button, on the screen.
wxPoint FirstToolMiddle(wxToolBar* tools) {
  GtkWidget* bar = gtk_bin_get_child(GTK_BIN(tools->GetHandle()));
  GtkWidget* item = GTK_WIDGET(gtk_toolbar_get_nth_item(GTK_TOOLBAR(bar), 0));
  GtkAllocation place;
  gtk_widget_get_allocation(item, &place);
  int x = 0, y = 0;
  gdk_window_get_origin(gtk_widget_get_window(item), &x, &y);
  return wxPoint(x + place.x + place.width / 2, y + place.y + place.height / 2);
}

TEST_F(EditorWindowsTest, ToolTipsGoWhenThePointerLeaves) {
  auto* frame = NewFrame();
  frame->Show();
  ASSERT_TRUE(kvtest::WaitUntil([&] { return kvtest::LaidOut({frame, frame->form_window()}); }));
  ASSERT_TRUE(kvtest::WaitUntilOnTopAndActive(frame));
  // A corner of the screen away from the window, and the middle of the form pane.
  const wxRect screen = wxDisplay(0u).GetGeometry();
  wxPoint outside(-1, -1);
  for (const wxPoint corner : {wxPoint(screen.GetRight() - 2, screen.GetBottom() - 2), wxPoint(2, screen.GetBottom() - 2),
                               wxPoint(screen.GetRight() - 2, 2), wxPoint(2, 2)}) {
    if (!frame->GetScreenRect().Inflate(40).Contains(corner)) outside = corner;
  }
  ASSERT_NE(outside, wxPoint(-1, -1));
  const wxRect form = frame->form_window()->GetScreenRect();
  const struct {
    const char* where;
    wxPoint to;
  } leaves[] = {{"over the form", wxPoint(form.x + form.width / 2, form.y + form.height / 2)}, {"off the window", outside}};
  kvtest::X11Display mouse;
  for (const auto& leave : leaves) {
    SCOPED_TRACE(leave.where);
    const wxPoint tool = FirstToolMiddle(frame->GetToolBar());
    ASSERT_TRUE(mouse.MovePointer(tool.x - 2, tool.y));
    ASSERT_TRUE(mouse.MovePointer(tool.x, tool.y));
    ASSERT_TRUE(kvtest::WaitUntil([] { return ShownToolTips() == 1; }));
    ASSERT_TRUE(mouse.MovePointer(leave.to.x, leave.to.y));
    EXPECT_TRUE(kvtest::WaitUntil([] { return ShownToolTips() == 0; }));
  }
}

// Hands the application's idle events to an idle check.
struct IdleForwarder {
  kveditor_app::IdleCheck* idle;
  void OnIdle(wxIdleEvent& event) { idle->OnIdle(event); }
};

TEST_F(EditorWindowsTest, IdleTimeEndsWithTheVersionCheck) {
  // A main window whose menus and tool bar are updated on every idle pass.
  auto* frame = NewFrame();
  frame->Show();
  int checks = 0;
  kveditor_app::IdleCheck idle([&] { ++checks; });
  IdleForwarder forwarder{&idle};
  wxTheApp->Bind(wxEVT_IDLE, &IdleForwarder::OnIdle, &forwarder);
  // The updates do not start the count again: the check comes, and idle time ends there.
  EXPECT_TRUE(kvtest::WaitUntil([&] { return checks == 1; }));
  // An event from outside does, so the next idle time ends with the check again.
  wxTheApp->CallAfter([] {});
  EXPECT_TRUE(kvtest::WaitUntil([&] { return checks == 2; }));
  wxTheApp->Unbind(wxEVT_IDLE, &IdleForwarder::OnIdle, &forwarder);
}

TEST_F(EditorWindowsTest, AnotherClientsCommitLeavesTheWindowWhereItIs) {
  // The editor shows an object behind the window the user works in.
  auto* frame = ConnectedFrame();
  frame->document().Browse(people_[0]);
  ASSERT_TRUE(kvtest::WaitUntil([&] { return kvtest::LaidOut({frame, frame->form_window()}); }));
  std::unique_ptr<wxFrame, void (*)(wxFrame*)> front(
      new wxFrame(nullptr, wxID_ANY, "another program", frame->GetPosition() + wxPoint(200, 60), wxSize(400, 300)),
      [](wxFrame* window) { window->Destroy(); });
  front->Show();
  ASSERT_TRUE(kvtest::WaitUntilOnTopAndActive(front.get()));
  kveditor_app::IdleCheck idle([frame] { frame->IdleCheck(); });
  IdleForwarder forwarder{&idle};
  wxTheApp->Bind(wxEVT_IDLE, &IdleForwarder::OnIdle, &forwarder);

  // Another client commits; the pointer then crosses the editor's edge, and the editor
  // moves to the new version and shows the object again.
  CreateObjects("Item", 1);
  const wxRect edge = frame->GetScreenRect();
  kvtest::X11Display mouse;
  ASSERT_TRUE(mouse.MovePointer(edge.x - 5, edge.y + edge.height / 2));
  ASSERT_TRUE(mouse.MovePointer(edge.x + 20, edge.y + edge.height / 2));
  const bool moved = kvtest::WaitUntil([&] {
    return frame->GetStatusBar()->GetStatusText() == "Connected to a new version of the database ..." &&
           !wxTheApp->Pending();
  });
  wxTheApp->Unbind(wxEVT_IDLE, &IdleForwarder::OnIdle, &forwarder);
  ASSERT_TRUE(moved);
  // The window the user works in stays in front, with the focus.
  EXPECT_TRUE(kvtest::WaitUntilOnTopAndActive(front.get()));
  EXPECT_FALSE(frame->IsActive());

  // Back in the editor, the form's first field has the focus.
  front.reset();
  frame->Raise();
  ASSERT_TRUE(kvtest::WaitUntilOnTopAndActive(frame));
  wxWindow* first = frame->form_window()->FindWindow(frame->form().focus_target());
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(kvtest::WaitUntil([&] { return wxWindow::FindFocus() == first; }));
}

TEST_F(EditorWindowsTest, ResetAfterTheServerWentAwayThenConnectAgain) {
  // What the user does after the server went away under the connected editor.
  struct Case {
    const char* touch;
    bool in_transaction;
    std::function<void(kveditor_app::EditorFrame*)> run;
  };
  const Case cases[] = {
      {"browses an object", false, [](kveditor_app::EditorFrame* frame) { frame->document().Browse(people_[1]); }},
      {"leaves the editor idle", false, [](kveditor_app::EditorFrame* frame) { frame->IdleCheck(); }},
      {"commits", true, [](kveditor_app::EditorFrame* frame) { frame->document().Execute(kCmdCommit); }},
  };
  // The server comes back for the tests after this one, whatever this one finds.
  struct Restart {
    ~Restart() {
      if (server_->pid() <= 0) {
        EXPECT_TRUE(server_->Start()) << server_->Log();
      }
    }
  } restart;
  auto* frame = ConnectedFrame();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.touch);
    frame->document().Browse(people_[0]);
    if (c.in_transaction) {
      ASSERT_TRUE(frame->document().Execute(kCmdEdit));
    }
    ASSERT_TRUE(frame->state().IsConnected());
    server_->Kill();

    // The lost connection is told once, and the user chooses Reset.
    std::vector<std::string> messages, questions;
    kvui::WxSurface::scripted().message = [&](const std::string& text) { messages.push_back(text); };
    kvui::WxSurface::scripted().ok_cancel = [&](const std::string& question) {
      questions.push_back(question);
      return true;
    };
    c.run(frame);
    ASSERT_TRUE(kvtest::WaitUntil([] { return !wxTheApp->Pending(); }));
    frame->IdleCheck();
    ASSERT_EQ(messages.size(), 1u) << ::testing::PrintToString(messages);
    EXPECT_EQ(messages[0].rfind("KORVANE-E-CONNLOST, ", 0), 0u) << messages[0];
    EXPECT_EQ(questions, std::vector<std::string>{kFatalQuestion});
    // The editor is back to no database: title, tree, form and commands say so.
    EXPECT_FALSE(frame->state().IsConnected());
    EXPECT_EQ(frame->GetTitle().utf8_string(), "No database selected");
    EXPECT_EQ(frame->tree()->GetCount(), 0u);
    EXPECT_TRUE(frame->form().controls().empty());
    EXPECT_FALSE(frame->document().transaction_open());
    EXPECT_TRUE(frame->document().IsEnabled(kCmdConnect));
    EXPECT_FALSE(frame->document().IsEnabled(kCmdClassInstances));
    frame->UpdateWindowUI(wxUPDATE_UI_RECURSE);
    if (c.in_transaction) Screenshot(frame, "editor_after_reset");

    // The server runs again: Connect reaches it, and browsing works.
    ASSERT_TRUE(server_->Start()) << server_->Log();
    DialogDriver driver;
    driver.Push([](wxDialog* dialog) {
      SetField(dialog, 1005, "localhost");
      SetField(dialog, 1006, "demo");
      PressOk(dialog);
    });
    ASSERT_TRUE(frame->document().Execute(kCmdConnect));
    EXPECT_TRUE(driver.done());
    ASSERT_TRUE(frame->state().IsConnected());
    EXPECT_EQ(frame->GetTitle().utf8_string(), "Connected to demo at localhost");
    frame->document().Browse(people_[1]);
    ASSERT_NE(frame->form().record(), nullptr);
    EXPECT_EQ(frame->form().record()->object(), people_[1]);
    EXPECT_EQ(messages.size(), 1u) << ::testing::PrintToString(messages);
    kvui::WxSurface::scripted() = {};
  }
}

TEST_F(EditorWindowsTest, TheFormKeepsItsPlaceWhenRebuiltOrResized) {
  auto* frame = ConnectedFrame();
  frame->document().Browse(people_[1]);
  wxScrolledWindow* form = frame->form_window();
  auto settled = [&] { return kvtest::LaidOut({frame, form->GetParent(), form}); };
  ASSERT_TRUE(kvtest::WaitUntil(settled));
  ASSERT_LT(form->GetClientSize().GetHeight(), frame->form().extent_height());

  // Every control stands where the form model puts it, under the current scroll.
  auto placed_as_modelled = [&] {
    for (const FormControl& c : frame->form().controls()) {
      wxWindow* control = form->FindWindow(c.id);
      if (control == nullptr || control->GetPosition() != form->CalcScrolledPosition(wxPoint(c.x, c.y))) {
        return false;
      }
    }
    return true;
  };
  auto last_scroll_position = [&] { return form->GetScrollRange(wxVERTICAL) - form->GetScrollThumb(wxVERTICAL); };
  const int bottom = last_scroll_position();
  ASSERT_GT(bottom, 0);
  form->Scroll(0, bottom);
  ASSERT_TRUE(kvtest::WaitUntil(settled));
  ASSERT_TRUE(placed_as_modelled());

  // Edit rebuilds the form with the edit buttons, which leaves its height as it was.
  ASSERT_TRUE(frame->document().Execute(kCmdEdit));
  ASSERT_TRUE(kvtest::WaitUntil(settled));
  EXPECT_TRUE(placed_as_modelled());
  EXPECT_EQ(form->GetViewStart().y, bottom);
  // The last row still scrolls into view: the scrolled area ends below it.
  const FormControl& last = frame->form().controls().back();
  EXPECT_GE(form->GetVirtualSize().GetHeight(), last.y + last.height);
  Screenshot(frame, "editor_form_scrolled");

  // A narrower window while scrolled: the controls follow the scroll, no band opens.
  frame->SetSize(frame->GetSize().GetWidth() - 80, frame->GetSize().GetHeight());
  ASSERT_TRUE(kvtest::WaitUntil(settled));
  EXPECT_TRUE(placed_as_modelled());
  EXPECT_GT(form->GetViewStart().y, 0);

  // Abort shows the object again without the buttons: the place keeps within the form.
  kvui::WxSurface::scripted().ok_cancel = [](const std::string&) { return true; };
  ASSERT_TRUE(frame->document().Execute(kCmdAbort));
  ASSERT_TRUE(kvtest::WaitUntil([&] {
    return !frame->form().controls().empty() && frame->form().controls().back().kind != FormControl::kButton &&
           settled();
  }));
  EXPECT_TRUE(placed_as_modelled());
  EXPECT_EQ(form->GetViewStart().y, last_scroll_position());
}

TEST_F(EditorWindowsTest, EditAttributeOpensOnTheValueJustTyped) {
  auto* frame = ConnectedFrame();
  frame->document().Browse(people_[1]);
  ASSERT_TRUE(frame->document().Execute(kCmdEdit));
  const FormControl* age = EntryControl(frame, "age", FormControl::kSingleLine);
  ASSERT_NE(age, nullptr);
  auto* edit = dynamic_cast<wxTextCtrl*>(frame->form_window()->FindWindow(age->id));
  ASSERT_NE(edit, nullptr);
  ASSERT_EQ(edit->GetValue(), "34");
  edit->SetFocus();
  edit->SetValue("35");
  edit->MarkDirty();

  DialogDriver driver;
  driver.Push([](wxDialog* dialog) {
    EXPECT_EQ(dialog->GetTitle(), "Edit Attribute");
    auto* value = dynamic_cast<wxTextCtrl*>(dialog->FindWindow(1015));
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(value->GetValue(), "35");
    PressOk(dialog);  // stores what it shows
  });
  // Tab to the row's "..." button, then click it.
  const int button_id = age->id + 1;
  wxWindow* button = frame->form_window()->FindWindow(button_id);
  ASSERT_NE(button, nullptr);
  button->SetFocus();
  wxCommandEvent click(wxEVT_BUTTON, button_id);
  click.SetEventObject(button);
  button->GetEventHandler()->ProcessEvent(click);
  ASSERT_TRUE(kvtest::WaitUntil([&] { return driver.done(); }));
  ASSERT_TRUE(kvtest::WaitUntil([&] { return frame->form().pending() == 0; }));

  ASSERT_TRUE(frame->document().Execute(kCmdCommit));
  EXPECT_EQ(StoredInteger(people_[1], "age"), 35);
}

// What the SQL console's result list shows: its face, its column titles and its rows.
struct ResultList {
  bool report = false;
  bool headers = false;
  std::vector<std::string> titles;
  std::vector<std::vector<std::string>> rows;
};

ResultList ReadResultList(wxDialog* dialog) {
  ResultList result;
  auto* list = dynamic_cast<wxListCtrl*>(dialog->FindWindow(1008));
  if (list == nullptr) return result;
  result.report = list->InReportView();
  result.headers = result.report && !list->HasFlag(wxLC_NO_HEADER);
  const int columns = result.report ? list->GetColumnCount() : 0;
  for (int c = 0; c < columns; ++c) {
    wxListItem column;
    column.SetMask(wxLIST_MASK_TEXT | wxLIST_MASK_WIDTH);
    list->GetColumn(c, column);
    result.titles.push_back(column.GetText().utf8_string());
    EXPECT_GT(column.GetWidth(), 0) << c;
  }
  for (long row = 0; row < list->GetItemCount(); ++row) {
    std::vector<std::string> cells;
    for (int c = 0; c < std::max(1, columns); ++c) cells.push_back(list->GetItemText(row, c).utf8_string());
    result.rows.push_back(cells);
  }
  return result;
}

void RunQuery(wxDialog* dialog, const std::string& text) {
  SetField(dialog, 1015, text);
  wxCommandEvent click(wxEVT_BUTTON, 3);
  click.SetEventObject(dialog->FindWindow(3));
  dialog->FindWindow(3)->GetEventHandler()->ProcessEvent(click);
}

TEST_F(EditorWindowsTest, SqlResultsInColumnsWithHeadersThenTheBrowserAfterEscape) {
  auto* frame = ConnectedFrame();
  // The help file the console reads its texts from.
  const std::string home = std::string(KV_SCREENSHOT_DIR) + "/sql_help_home";
  mkdir(home.c_str(), 0755);
  mkdir((home + "/lib").c_str(), 0755);
  std::ofstream(home + "/lib/sqlhelp.txt") << "sql> help summary\nSELECT, UPDATE, DELETE, INSERT\nCREATE, DROP, ALTER\n";
  setenv("KORVANE_HOME", home.c_str(), 1);
  DialogDriver driver;
  driver.Push([](wxDialog* dialog) {
    EXPECT_EQ(dialog->GetTitle(), "Korvane SQL Query");  // over the main window, with the focus
    EXPECT_TRUE(kvtest::WaitUntilOnTopAndActive(dialog));
    RunQuery(dialog, "SELECT name, age, city FROM Person ORDER BY name");
    ResultList shown = ReadResultList(dialog);
    EXPECT_TRUE(shown.report);
    EXPECT_TRUE(shown.headers);
    EXPECT_EQ(shown.titles, (std::vector<std::string>{"name", "age", "city"}));
    ASSERT_EQ(shown.rows.size(), 3u);
    // Numbers come right-aligned to their column's width (Ann's age is another test's).
    EXPECT_EQ(shown.rows[0][0], "Ann");
    EXPECT_EQ(shown.rows[1], (std::vector<std::string>{"Bob", "         35", "Rome"}));
    EXPECT_EQ(shown.rows[2], (std::vector<std::string>{"Cid", "         33", "Lyon"}));
    Screenshot(dialog, "sql_query_three_columns");

    // Help text: one column without a header, a line a row.
    RunQuery(dialog, "help");
    shown = ReadResultList(dialog);
    EXPECT_TRUE(shown.report);
    EXPECT_FALSE(shown.headers);
    EXPECT_EQ(shown.titles, std::vector<std::string>{"dummy hdr"});
    EXPECT_EQ(shown.rows, (std::vector<std::vector<std::string>>{{"SELECT, UPDATE, DELETE, INSERT"},
                                                                  {"CREATE, DROP, ALTER"}}));
    Screenshot(dialog, "sql_query_help");

    // Objects first: each column keeps its header and its cells.
    RunQuery(dialog, "SELECT OID, name, age FROM Person ORDER BY name");
    shown = ReadResultList(dialog);
    EXPECT_TRUE(shown.headers);
    ASSERT_EQ(shown.titles.size(), 3u);
    EXPECT_EQ(shown.titles[1], "name");
    ASSERT_EQ(shown.rows.size(), 3u);
    EXPECT_EQ(shown.rows[2][1], "Cid");
    EXPECT_EQ(shown.rows[2][2], "         33");
    EXPECT_EQ(shown.rows[2][0], "0x" + Hex(people_[0]) + " Person");
    Screenshot(dialog, "sql_query_objects");

    // Escape ends the console with OK: the browser of the selected objects follows.
    wxKeyEvent escape(wxEVT_CHAR_HOOK);
    escape.m_keyCode = WXK_ESCAPE;
    escape.SetEventObject(dialog);
    dialog->GetEventHandler()->ProcessEvent(escape);
  });
  std::vector<std::string> chooser_items;
  driver.Push([&](wxDialog* dialog) {
    EXPECT_EQ(dialog->GetTitle(), "SQL Query instances browser");
    auto* list = dynamic_cast<wxListBox*>(dialog->FindWindow(1008));
    ASSERT_NE(list, nullptr);
    for (unsigned i = 0; i < list->GetCount(); ++i) chooser_items.push_back(list->GetString(i).utf8_string());
    list->SetSelection(0);
    Screenshot(dialog, "sql_query_instances_browser");
    PressOk(dialog);
  });
  std::vector<std::string> messages;
  kvui::WxSurface::scripted().message = [&](const std::string& text) { messages.push_back(text); };
  ASSERT_TRUE(frame->document().Execute(kCmdSqlQuery));
  ASSERT_TRUE(kvtest::WaitUntil([&] { return driver.done(); }));
  EXPECT_EQ(messages, std::vector<std::string>{});
  EXPECT_EQ(chooser_items.size(), 3u);
  const KvOid browsed = frame->document().history().current();
  EXPECT_TRUE(std::find(people_.begin(), people_.end(), browsed) != people_.end()) << browsed;
  unsetenv("KORVANE_HOME");
}

TEST_F(EditorWindowsTest, TheEntryPointDialogShowsTheDictionariesWhole) {
  auto* frame = ConnectedFrame();
  DialogDriver driver;
  std::vector<wxString> shown;
  driver.Push([&](wxDialog* dialog) {
    EXPECT_EQ(dialog->GetTitle(), "Korvane Entry Point");
    kvtest::ScreenshotWithFrame(dialog, "entry_point_dialog");
    if (auto* attributes = dynamic_cast<wxListBox*>(dialog->FindWindow(1008))) {
      for (unsigned i = 0; i < attributes->GetCount(); ++i) {
        shown.push_back(attributes->GetString(i));
        EXPECT_LE(attributes->GetTextExtent(shown.back()).x, attributes->GetClientSize().GetWidth()) << shown.back();
      }
    }
    dialog->EndModal(wxID_CANCEL);
  });
  frame->document().Execute(kCmdEntryPoint);
  EXPECT_TRUE(driver.done());
  EXPECT_EQ(std::count_if(shown.begin(), shown.end(),
                          [](const wxString& name) { return name.StartsWith("personNames <KvEntryPointDictionary 0x"); }),
            1);
}

// Clicks the edit button of the row named entry; the dialog opens after the click.
void ClickEditButton(kveditor_app::EditorFrame* frame, const std::string& entry) {
  for (const FormControl& c : frame->form().controls()) {
    if (c.kind != FormControl::kButton || frame->form().record()->entry_name(c.entry) != entry) continue;
    wxWindow* button = frame->form_window()->FindWindow(c.id);
    ASSERT_NE(button, nullptr);
    wxCommandEvent click(wxEVT_BUTTON, c.id);
    click.SetEventObject(button);
    button->GetEventHandler()->ProcessEvent(click);
    for (int i = 0; i < 5; ++i) wxYield();
    return;
  }
  ADD_FAILURE() << "no edit button for " << entry;
}

TEST_F(EditorWindowsTest, ValueEditDialogs) {
  auto* frame = ConnectedFrame();
  frame->document().Browse(item_);
  ASSERT_TRUE(frame->document().Execute(kCmdEdit));

  DialogDriver driver;
  driver.Push([](wxDialog* dialog) {
    EXPECT_EQ(dialog->GetTitle(), "Edit Attribute");
    auto* types = dynamic_cast<wxChoice*>(dialog->FindWindow(1000));
    ASSERT_NE(types, nullptr);
    EXPECT_EQ(types->GetStringSelection(), "INTEGER");
    SetField(dialog, 1015, "41");
    Screenshot(dialog, "edit_attribute_dialog");
    PressOk(dialog);
  });
  ClickEditButton(frame, "n");
  EXPECT_TRUE(driver.done());

  driver.Push([](wxDialog* dialog) {
    EXPECT_EQ(dialog->GetTitle(), "Edit Relationship");
    auto* possible = dynamic_cast<wxListBox*>(dialog->FindWindow(1009));
    ASSERT_NE(possible, nullptr);
    ASSERT_EQ(possible->GetCount(), 1u);  // the browsed item itself
    possible->SetSelection(0);
    wxCommandEvent add(wxEVT_BUTTON, 1004);
    dialog->FindWindow(1004)->GetEventHandler()->ProcessEvent(add);
    EXPECT_EQ(dynamic_cast<wxListBox*>(dialog->FindWindow(1010))->GetCount(), 1u);
    Screenshot(dialog, "edit_relationship_dialog");
    PressOk(dialog);
  });
  ClickEditButton(frame, "parts");
  EXPECT_TRUE(driver.done());

  // The relationship's own object: its cardinality, and its type's basic type.
  KvOid relationship = 0, item_class = 0;
  ASSERT_EQ(KvGetClass(&item_class, "Item"), STS_KORVANE_SUCCESS);
  ASSERT_EQ(Kv_GetClassRelationship(&relationship, item_class, "parts"), STS_KORVANE_SUCCESS);
  frame->document().Browse(relationship);
  driver.Push([](wxDialog* dialog) {
    EXPECT_EQ(dialog->GetTitle(), "Korvane Cardinality Editor");
    SetField(dialog, 1015, "3");
    SetField(dialog, 1016, "2");
    PressOk(dialog);  // refused: the message, and the dialog stays
    EXPECT_TRUE(dialog->IsModal());
    Screenshot(dialog, "cardinality_dialog");
    dialog->EndModal(wxID_CANCEL);
  });
  std::vector<std::string> messages;
  kvui::WxSurface::scripted().message = [&](const std::string& text) { messages.push_back(text); };
  ClickEditButton(frame, "KvCardinality");
  kvui::WxSurface::scripted().message = nullptr;
  EXPECT_TRUE(driver.done());
  EXPECT_EQ(messages, std::vector<std::string>{
                          "Maximum value should be greater or equal to Minimum value\r\nor equal to -1"});

  // The type of n: the Type Editor shows its basic type selected.
  KvOid attribute = 0, type = 0;
  ASSERT_EQ(Kv_GetClassAttribute(&attribute, item_class, "n"), STS_KORVANE_SUCCESS);
  ASSERT_EQ(Kv_GetAttributeType(&type, attribute), STS_KORVANE_SUCCESS);
  frame->document().Browse(type);
  driver.Push([](wxDialog* dialog) {
    EXPECT_EQ(dialog->GetTitle(), "Korvane Type Editor");
    auto* list = dynamic_cast<wxListBox*>(dialog->FindWindow(1008));
    ASSERT_NE(list, nullptr);
    wxArrayInt selected;
    ASSERT_EQ(list->GetSelections(selected), 1);
    EXPECT_EQ(list->GetString(selected[0]), "INTEGER");
    Screenshot(dialog, "type_editor_dialog");
    dialog->EndModal(wxID_CANCEL);
  });
  ClickEditButton(frame, "KvBasicType");
  EXPECT_TRUE(driver.done());

  ASSERT_TRUE(frame->document().Execute(kCmdCommit));
  for (int i = 0; i < 5; ++i) wxYield();
  EXPECT_EQ(StoredN(), 41);
  OtherClient reader;
  ASSERT_EQ(KvCtxStartVersionAccess(reader.ctx(), nullptr), STS_KORVANE_SUCCESS) << KvError();
  KvSize count = 0;
  KvOid* parts = nullptr;
  ASSERT_EQ(KvCtxMGetSuccessors(reader.ctx(), &count, &parts, item_, "parts"), STS_KORVANE_SUCCESS)
      << KvError();
  EXPECT_EQ(count, 1u);
  KvMFree(parts);
}

// The sample schema of examples/ loaded with kv_sdl: its Person requires a name, a
// biography, a digest and a photo.
class SampleSchemaWindowsTest : public EditorWindowsTest {
 protected:
  static void SetUpTestSuite() {
    StartServerWith([](KvContext*, SchemaBuilder&) { return true; });
    const std::string log = std::string(KV_SCREENSHOT_DIR) + "/kv_sdl_sample_schema.log";
    const pid_t sdl = kvtest::StartTiedChild(KV_SDL_PROGRAM, {"kv_sdl", "-d", "demo@localhost", "import", "-odl",
                                                              KV_SAMPLE_SCHEMA},
                                             nullptr, kvtest::ChildStreams{"", log, log});
    int status = -1;
    ASSERT_GT(sdl, 0);
    ASSERT_EQ(waitpid(sdl, &status, 0), sdl);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << log;
  }
  static void TearDownTestSuite() { StopServer(); }
  // Types `text` into the form's field of `entry` and applies it, as leaving the field does.
  static void Type(kveditor_app::EditorFrame* frame, const std::string& entry, const std::string& text) {
    const FormControl* field = EntryControl(frame, entry, FormControl::kSingleLine);
    ASSERT_NE(field, nullptr) << entry;
    auto* edit = dynamic_cast<wxTextCtrl*>(frame->form_window()->FindWindow(field->id));
    ASSERT_NE(edit, nullptr) << entry;
    ASSERT_TRUE(edit->IsEditable()) << entry;
    edit->SetValue(wxString::FromUTF8(text));
    edit->MarkDirty();
    EXPECT_FALSE(frame->PendingCheck(true)) << entry;
  }
};

TEST_F(SampleSchemaWindowsTest, ANewPersonWithAPhotoIsCommitted) {
  auto* frame = ConnectedFrame();
  std::vector<std::string> messages;
  kvui::WxSurface::scripted().message = [&](const std::string& text) { messages.push_back(text); };
  // Object > Create, class Person: the new person is shown with its fields open.
  DialogDriver driver;
  driver.Push([](wxDialog* dialog) {
    EXPECT_EQ(dialog->GetTitle(), "Class browser");
    auto* list = dynamic_cast<wxListBox*>(dialog->FindWindow(1008));
    ASSERT_NE(list, nullptr);
    const int person = list->FindString("Person", true);
    ASSERT_NE(person, wxNOT_FOUND);
    list->SetSelection(person);
    PressOk(dialog);
  });
  ASSERT_TRUE(frame->document().Execute(kCmdCreate));
  ASSERT_TRUE(driver.done());
  ASSERT_TRUE(frame->document().transaction_open());
  const KvOid person = frame->document().history().current();
  ASSERT_NE(person, 0u);
  ASSERT_NO_FATAL_FAILURE(Type(frame, "name", "Zoe Zimmer"));
  ASSERT_NO_FATAL_FAILURE(Type(frame, "biography", "Keeps the maps."));
  ASSERT_NO_FATAL_FAILURE(Type(frame, "digest", "{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}"));

  // Media values are not typed: the photo comes from the SQL console, in the same
  // transaction.
  std::vector<std::string> answer;
  driver.Push([&](wxDialog* dialog) {
    RunQuery(dialog, "UPDATE Person SET photo = X'89504E470D0A1A0A' WHERE name = 'Zoe Zimmer'");
    answer.push_back(dialog->FindWindow(1014)->GetLabel().utf8_string());
    Screenshot(dialog, "sql_query_photo");
    dialog->EndModal(wxID_CANCEL);
  });
  ASSERT_TRUE(frame->document().Execute(kCmdSqlQuery));
  ASSERT_TRUE(driver.done());
  EXPECT_EQ(answer, std::vector<std::string>{"1 objects updated"});
  ASSERT_TRUE(frame->document().transaction_open());

  // Commit: the person is stored with its photo, and the form shows it.
  ASSERT_TRUE(frame->document().Execute(kCmdCommit));
  EXPECT_EQ(messages, std::vector<std::string>{});
  ASSERT_FALSE(frame->document().transaction_open());
  OtherClient reader;
  ASSERT_EQ(KvCtxStartVersionAccess(reader.ctx(), nullptr), STS_KORVANE_SUCCESS) << KvError();
  unsigned char photo[16] = {};
  KvSize size = sizeof photo;
  ASSERT_EQ(KvCtxGetValue(reader.ctx(), person, "photo", nullptr, photo, nullptr, &size, nullptr), STS_KORVANE_SUCCESS)
      << KvError();
  EXPECT_EQ(std::vector<unsigned char>(photo, photo + size),
            (std::vector<unsigned char>{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}));
  ASSERT_TRUE(kvtest::WaitUntil([&] { return !wxTheApp->Pending(); }));
  const FormControl* shown = EntryControl(frame, "photo", FormControl::kSingleLine);
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(shown->text, "<Media Data: Image>");
  frame->form_window()->Scroll(0, (shown->y - 200) / 10);  // the photo's row in the middle
  Screenshot(frame, "person_with_photo");

  // The photo's Edit Attribute dialog with its type: nothing is stored, nothing refused, and
  // the photo stays.
  ASSERT_TRUE(frame->document().Execute(kCmdEdit));
  driver.Push([](wxDialog* dialog) {
    EXPECT_EQ(dialog->GetTitle(), "Edit Attribute");
    auto* types = dynamic_cast<wxChoice*>(dialog->FindWindow(1000));
    ASSERT_NE(types, nullptr);
    EXPECT_EQ(types->GetStringSelection(), "IMAGE");
    Screenshot(dialog, "edit_attribute_photo");
    PressOk(dialog);
    // Taken: the dialog ends (one that refused it would stay open).
    if (dialog->IsModal()) {
      ADD_FAILURE() << "the photo's dialog refused its value";
      dialog->EndModal(wxID_CANCEL);
    }
  });
  ClickEditButton(frame, "photo");
  EXPECT_TRUE(driver.done());
  ASSERT_TRUE(frame->document().Execute(kCmdCommit));
  EXPECT_EQ(messages, std::vector<std::string>{});
  OtherClient later;
  ASSERT_EQ(KvCtxStartVersionAccess(later.ctx(), nullptr), STS_KORVANE_SUCCESS) << KvError();
  size = sizeof photo;
  ASSERT_EQ(KvCtxGetValue(later.ctx(), person, "photo", nullptr, photo, nullptr, &size, nullptr), STS_KORVANE_SUCCESS)
      << KvError();
  EXPECT_EQ(size, 8u);
}

}  // namespace
}  // namespace kveditor::testing

int main(int argc, char** argv) { return kvtest::RunWindowTests(argc, argv); }
