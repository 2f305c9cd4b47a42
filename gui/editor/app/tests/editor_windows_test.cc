// kv_editor's windows under a display (Xvfb in CI): the connection dialog, browsing by
// identifier, editing a value in place, and the commit read back through the client
// library. Each window is also saved as a PNG picture in the build tree for review; the
// pictures are never compared.
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/choice.h>
#include <wx/dialog.h>
#include <wx/listbox.h>
#include <wx/menu.h>
#include <wx/textctrl.h>
#include <wx/timer.h>

#include <deque>
#include <functional>

#include "editor_frame.h"
#include "editor_test_support.h"
#include "kveditor/editor_commands.h"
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
      return true;
    });
    item_ = CreateObjects("Item", 2, [](KvContext* ctx, KvOid object, int) {
      int32_t n = 7;
      EXPECT_EQ(KvCtxSetValue(ctx, object, "n", KV_INTEGER, &n, 0), STS_KORVANE_SUCCESS);
    })[0];
  }
  static void TearDownTestSuite() { StopServer(); }
  // The item's n as another client reads it after the commits; -1 when it cannot.
  static int32_t StoredN() {
    OtherClient reader;
    int32_t stored = -1;
    KvSize size = sizeof stored;
    if (!KV_STS_SUCCESS(KvCtxStartVersionAccess(reader.ctx(), nullptr)) ||
        !KV_STS_SUCCESS(KvCtxGetValue(reader.ctx(), item_, "n", nullptr, &stored, nullptr, &size, nullptr))) {
      ADD_FAILURE() << KvError();
    }
    return stored;
  }
  static KvOid item_;
};
KvOid EditorWindowsTest::item_ = 0;

TEST_F(EditorWindowsTest, ConnectBrowseEditInPlaceAndCommit) {
  auto* frame = new kveditor_app::EditorFrame;
  frame->Show();
  DialogDriver driver;
  driver.Push([](wxDialog* dialog) {
    Screenshot(dialog, "connection_dialog");
    EXPECT_EQ(dialog->GetTitle(), "Korvane Client Connection");
    SetField(dialog, 1005, "localhost");
    SetField(dialog, 1006, "demo");
    PressOk(dialog);
  });
  frame->document().Initialize();
  ASSERT_TRUE(frame->state().IsConnected());
  EXPECT_EQ(frame->GetTitle(), "Connected to demo at localhost");
  EXPECT_TRUE(frame->tree()->GetCount() > 3u);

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
  const FormControl* n = nullptr;
  for (const FormControl& c : frame->form().controls()) {
    if (c.entry >= 0 && c.kind == FormControl::kSingleLine &&
        frame->form().record()->entry_name(c.entry) == "n") {
      n = &c;
    }
  }
  ASSERT_NE(n, nullptr);
  auto* edit = dynamic_cast<wxTextCtrl*>(frame->form_window()->FindWindow(n->id));
  ASSERT_NE(edit, nullptr);
  EXPECT_TRUE(edit->IsEditable());
  edit->SetValue("99");  // as typed: the text event makes it pending
  edit->MarkDirty();
  EXPECT_EQ(frame->form().pending(), n->id);
  wxYield();
  Screenshot(frame, "main_frame");

  ASSERT_TRUE(frame->document().Execute(kCmdCommit));
  EXPECT_FALSE(frame->document().transaction_open());
  EXPECT_TRUE(driver.done());

  EXPECT_EQ(StoredN(), 99);
  frame->Close(true);
  wxYield();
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
  auto* frame = new kveditor_app::EditorFrame;
  frame->Show();
  ASSERT_TRUE(frame->state().ConnectToDatabase("localhost", "demo", "", ""));
  frame->TreeShowDatabase("demo");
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
  frame->Close(true);
  wxYield();
}

}  // namespace
}  // namespace kveditor::testing

int main(int argc, char** argv) { return kvtest::RunWindowTests(argc, argv); }
