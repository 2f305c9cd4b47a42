// kv_backuptool's windows under a display (Xvfb in CI) against a real server: the
// connection dialog, and the backup dialog writing a backup on two volumes up to "Close".
// Each window is saved as a PNG picture in the build tree for review; the pictures are
// never compared.
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/radiobut.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "backup_dialog.h"
#include "backup_test_support.h"
#include "about_box_check.h"
#include "live_server.h"
#include "wx_dialog_driver.h"
#include "wx_window_test.h"

namespace kvbackup_app {
namespace {

using kvtest::Screenshot;

// Runs the window thread's events until `done` holds; false when it never does.
bool PumpUntil(const std::function<bool()>& done) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (std::chrono::steady_clock::now() < give_up) {
    // Changes of the session reach the dialog through CallAfter, so without this yield the queued
    // calls would not run and `done` could wait in vain.
    wxYield();
    if (done()) return true;
    // With 20 ms a round, the two minutes allow at most about 6000 rounds.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// Handles the event before returning: it goes to the button and, as a command event, climbs to the
// dialog's handlers. A disabled button does not stop it, so the tests check IsEnabled themselves.
// A failed ASSERT leaves only this helper, not the test.
void Click(wxWindow* dialog, int id) {
  wxWindow* button = dialog->FindWindow(id);
  ASSERT_NE(button, nullptr) << id;
  wxCommandEvent click(wxEVT_BUTTON, id);
  click.SetEventObject(button);
  button->GetEventHandler()->ProcessEvent(click);
}

// SetValue sends no event, so OnType does not run; the choice is picked up by ReadControls at the
// next click.
void Select(wxWindow* dialog, int id) {
  auto* radio = dynamic_cast<wxRadioButton*>(dialog->FindWindow(id));
  ASSERT_NE(radio, nullptr) << id;
  radio->SetValue(true);
}

std::string Text(wxWindow* dialog, int id) {
  wxWindow* window = dialog->FindWindow(id);
  if (auto* edit = dynamic_cast<wxTextCtrl*>(window)) return edit->GetValue().ToStdString();
  return window != nullptr ? window->GetLabel().ToStdString() : std::string("<none>");
}

void SetText(wxWindow* dialog, int id, const std::string& text) {
  auto* edit = dynamic_cast<wxTextCtrl*>(dialog->FindWindow(id));
  ASSERT_NE(edit, nullptr) << id;
  // Unlike ChangeValue, SetValue sends wxEVT_TEXT, which is what enables OK in the connection
  // dialog.
  edit->SetValue(text);
}

TEST(BackupToolWindowsTest, ConnectionDialogTakesOnlyAText) {
  // Starts as true so that the last check fails if the driver never got to see the dialog.
  bool ok_while_empty = true;
  kvtest::DialogDriver driver;
  // Queued beforehand, because RunConnectionDialog blocks in ShowModal until this function ends
  // the dialog.
  driver.Push([&](wxDialog* dialog) {
    EXPECT_EQ(dialog->GetTitle(), "Korvane Connection");
    ok_while_empty = dialog->FindWindow(wxID_OK)->IsEnabled();
    SetText(dialog, kIdTarget, "demo@srv1");
    Screenshot(dialog, "connection_dialog");
    EXPECT_TRUE(dialog->FindWindow(wxID_OK)->IsEnabled());
    dialog->EndModal(wxID_OK);
  });
  EXPECT_EQ(RunConnectionDialog(nullptr, ""), std::optional<std::string>("demo@srv1"));
  EXPECT_TRUE(driver.done());
  EXPECT_FALSE(ok_while_empty);
}

TEST(BackupToolWindowsTest, BackupOnTwoVolumesEndsOnClose) {
  kvtest::LiveServer server(KVS_PROGRAM_PATH);
  ASSERT_TRUE(server.Start());
  ASSERT_NO_FATAL_FAILURE(kvbackup::FillDatabase());
  const std::string volumes = server.home() + "/volumes";
  std::filesystem::create_directory(volumes);
  std::vector<std::string> messages;
  SetMessageHook([&](const std::string& text, long) {
    messages.push_back(text);
    return wxOK;
  });

  auto* dialog = new BackupDialog(nullptr, kvbackup::Target{"demo", ""}, kvbackup::Credentials{});
  // Shown without ShowModal, so the test keeps control between clicks and Finish hides the dialog
  // instead of ending a modal loop.
  dialog->Show();
  wxYield();
  EXPECT_EQ(dialog->GetTitle(), "Korvane Backup");
  EXPECT_EQ(Text(dialog, kIdDevice), "/dev/nst0");
  EXPECT_EQ(Text(dialog, kIdCapacity), "2000");
  EXPECT_TRUE(dynamic_cast<wxRadioButton*>(dialog->FindWindow(kIdMBytes))->GetValue());
  EXPECT_TRUE(dynamic_cast<wxRadioButton*>(dialog->FindWindow(kIdFull))->GetValue());
  EXPECT_NE(Text(dialog, kIdSize).find(" KBytes to backup"), std::string::npos);
  Screenshot(dialog, "backup_dialog");
  // The controls keep their places from state to state.
  const wxPoint ok_place = dialog->FindWindow(wxID_OK)->GetPosition();
  const wxPoint status_place = dialog->FindWindow(kIdStatus)->GetPosition();
  auto in_place = [&] {
    return dialog->FindWindow(wxID_OK)->GetPosition() == ok_place &&
           dialog->FindWindow(kIdStatus)->GetPosition() == status_place;
  };

  SetText(dialog, kIdDevice, "");
  Click(dialog, wxID_OK);
  EXPECT_EQ(messages, std::vector<std::string>{"Enter a device name to backup to"});
  EXPECT_TRUE(dialog->FindWindow(wxID_OK)->IsEnabled());

  // Both conditions are needed: writing() tells about the session, while the button shows that
  // Render has drawn a state in which the user can go on.
  auto volume_ended = [&] { return dialog->FindWindow(wxID_OK)->IsEnabled() && !dialog->session().writing(); };
  SetText(dialog, kIdDevice, volumes);
  // One KByte is too little for the filled database, so the first volume ends with data left over.
  SetText(dialog, kIdCapacity, "1");
  Select(dialog, kIdKBytes);
  Click(dialog, wxID_OK);
  ASSERT_TRUE(PumpUntil(volume_ended));
  // The session's CR LF pairs have become single line breaks in Label.
  EXPECT_EQ(Text(dialog, kIdInstruction), "There is more data to backup.\nInsert a new tape,\nor enter a new filename.");
  // The type is fixed once the first volume is written, as the volumes belong to one backup.
  EXPECT_FALSE(dialog->FindWindow(kIdFull)->IsEnabled());
  Screenshot(dialog, "backup_next_volume");
  EXPECT_TRUE(in_place());

  // 2000 MBytes hold all the rest, so the second volume is the last.
  SetText(dialog, kIdCapacity, "2000");
  Select(dialog, kIdMBytes);
  Click(dialog, wxID_OK);
  ASSERT_TRUE(PumpUntil(volume_ended));
  EXPECT_EQ(Text(dialog, wxID_OK), "Close");
  EXPECT_EQ(Text(dialog, kIdStatus), "\nOperation Successfully completed.");
  EXPECT_FALSE(dialog->FindWindow(wxID_CANCEL)->IsEnabled());
  // The hidden gauge keeps its room in the sizer, which the place check below relies on.
  EXPECT_FALSE(dialog->FindWindow(kIdProgress)->IsShown());
  Screenshot(dialog, "backup_done");
  EXPECT_TRUE(in_place());
  // The device was a directory, and each of the two volumes has left one entry in it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(volumes), std::filesystem::directory_iterator()), 2);

  Click(dialog, wxID_OK);
  EXPECT_FALSE(dialog->IsShown());
  // Destroy may put off the deletion; the yield gives the event loop a turn for it before the
  // server goes out of scope.
  dialog->Destroy();
  wxYield();
  // The hook outlives the test but refers to the local `messages`, so it must be removed before
  // returning.
  SetMessageHook(nullptr);
}

TEST(BackupToolWindowsTest, TheAboutBoxShowsItsWholeTitle) {
  // No server: the dialog opens all the same, and says (to the hook) why no backup is
  // possible.
  SetMessageHook([](const std::string&, long) { return wxOK; });
  auto* dialog = new BackupDialog(nullptr, kvbackup::Target{"nosuchdb", ""}, kvbackup::Credentials{});
  dialog->Show();
  ASSERT_TRUE(kvtest::WaitUntilOnTopAndActive(dialog));

  // The box's caption is whole in the window manager's title bar (its picture, frame and
  // all, is left for review); Escape closes it.
  kvtest::DialogDriver driver;
  kvtest::AboutBoxSeen seen;
  // Queued before the click, since Click returns only after the modal About box has closed.
  driver.Push([&](wxDialog* box) { kvtest::CheckAboutBox(box, "backup_about_box", &seen); });
  Click(dialog, kIdAbout);
  EXPECT_TRUE(driver.done());
  // `seen` is filled in by the driver's function while the box is open, so it is read only after
  // the click.
  EXPECT_EQ(seen.title, "Korvane Backup");
  EXPECT_EQ(seen.text, "kv_backuptool\nKorvane Backup");

  dialog->Destroy();
  wxYield();
  SetMessageHook(nullptr);
}

}  // namespace
}  // namespace kvbackup_app

int main(int argc, char** argv) { return kvtest::RunWindowTests(argc, argv); }
