// kv_monitor's windows under a display (Xvfb in CI), against a real server: the connection
// dialog, the sheet's pages, freezing, the interval dialog, the extra pages, a failed
// connection asked again, and the end when the server goes away. Each window is saved as
// a PNG picture in the build tree for review; the pictures are never compared.
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/image.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <filesystem>
#include <functional>

#include "live_server.h"
#include "monitor_windows.h"
#include "wx_dialog_driver.h"
#include "wx_window_test.h"

namespace kvmonitor {
namespace {

using kvtest::DialogDriver;
using kvtest::Screenshot;

std::string Label(wxWindow* page, int id) {
  auto* label = dynamic_cast<wxStaticText*>(page->FindWindow(id));
  return label != nullptr ? label->GetLabel().utf8_string() : "(none)";
}

void SetText(wxDialog* dialog, int id, const std::string& text) {
  auto* edit = dynamic_cast<wxTextCtrl*>(dialog->FindWindow(id));
  ASSERT_NE(edit, nullptr) << id;
  edit->ChangeValue(wxString::FromUTF8(text));
}

void Press(wxWindow* window, int id) {
  wxCommandEvent click(wxEVT_BUTTON, id);
  click.SetEventObject(window->FindWindow(id));
  window->FindWindow(id)->GetEventHandler()->ProcessEvent(click);
}

class MonitorWindowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!server_.Available()) GTEST_SKIP() << "kvs not built";
    // A data file's path of 60 characters, longer than the list's column and than the
    // 32 bytes a path once was read with.
    const std::string folder = server_.home() + "/data/" + std::string(60 - server_.home().size() - 15, 'f');
    std::filesystem::create_directories(folder);
    data_file_ = folder + "/demo.dat";
    server_.SetDataFile(data_file_);
    ASSERT_TRUE(server_.Start());
  }
  int Run(const std::vector<std::string>& arguments) {
    return RunMonitor(arguments, "", [this](const std::string& text) { messages_.push_back(text); });
  }

  kvtest::LiveServer server_{KVS_PROGRAM_PATH};
  std::string data_file_;
  DialogDriver driver_;
  std::vector<std::string> messages_;
};

TEST_F(MonitorWindowsTest, ConnectShowPagesFreezeIntervalExtraPagesAndEndWithTheServer) {
  driver_.Push([&](wxDialog* dialog) {
    // The whole caption in the title bar, the two fields in line one under the other.
    kvtest::ScreenshotWithFrame(dialog, "monitor_connection_dialog");
    EXPECT_EQ(dialog->GetTitle(), "Korvane Connection");
    const wxRect name = dialog->FindWindow(kNameEdit)->GetRect();
    const wxRect host = dialog->FindWindow(kHostEdit)->GetRect();
    EXPECT_EQ(name.GetLeft(), host.GetLeft());
    EXPECT_EQ(name.GetRight(), host.GetRight());
    EXPECT_LT(name.GetBottom(), host.GetTop());
    SetText(dialog, kNameEdit, server_.database());
    Press(dialog, wxID_OK);
  });
  driver_.Push([&](wxDialog* dialog) {
    auto* sheet = dynamic_cast<MonitorSheet*>(dialog);
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->GetTitle(), "Korvane Monitor");
    sheet->RefreshPage();
    wxNotebook* book = sheet->notebook();
    ASSERT_EQ(book->GetPageCount(), 4u);
    const char* const names[] = {"monitor_overview", "monitor_connection", "monitor_data_files",
                                 "monitor_transaction"};
    for (size_t i = 0; i < 4; ++i) {
      book->SetSelection(i);
      wxYield();
      EXPECT_EQ(Label(sheet->current(), kStateText), "ONLINE") << i;
      EXPECT_EQ(Label(sheet->current(), kVersionText), "Korvane 7.0.9") << i;
      Screenshot(sheet, names[i]);
    }
    book->SetSelection(0);
    wxYield();
    EXPECT_EQ(sheet->current()->list(kSecondList)->GetItemCount(), 1);  // this client
    wxListCtrl* files = sheet->current()->list(kFirstList);
    EXPECT_EQ(files->GetItemText(0, 2), "online");
    // The data file's path, longer than the column's sample, shows whole.
    const wxString path = files->GetItemText(0, 1);
    ASSERT_EQ(data_file_.size(), 60u);
    EXPECT_EQ(path.utf8_string(), data_file_);
    EXPECT_GT(files->GetTextExtent(path).x, files->GetTextExtent("c:/korvane/silos").x);
    EXPECT_GE(files->GetColumnWidth(1), files->GetTextExtent(path).x + 12);

    // Freeze enables Refresh; unfreezing disables it again and refreshes.
    EXPECT_FALSE(sheet->FindWindow(kRefreshCommand)->IsEnabled());
    sheet->SetFreeze(true);
    EXPECT_TRUE(sheet->FindWindow(kRefreshCommand)->IsEnabled());
    Screenshot(sheet, "monitor_frozen");
    sheet->SetFreeze(false);
    EXPECT_FALSE(sheet->FindWindow(kRefreshCommand)->IsEnabled());
    EXPECT_FALSE(sheet->frozen());

    // Ctrl + right double-click adds Threads and Events; the next one removes them.
    auto double_click = [&] {
      wxMouseEvent click(wxEVT_RIGHT_DCLICK);
      click.SetControlDown(true);
      click.SetEventObject(book);
      book->GetEventHandler()->ProcessEvent(click);
    };
    double_click();
    ASSERT_EQ(book->GetPageCount(), 6u);
    book->SetSelection(4);
    wxYield();
    EXPECT_EQ(book->GetPageText(4), "Threads");
    EXPECT_GE(sheet->current()->list(kFirstList)->GetItemCount(), 3);
    Screenshot(sheet, "monitor_threads");
    book->SetSelection(5);
    wxYield();
    EXPECT_EQ(book->GetPageText(5), "Events");
    Screenshot(sheet, "monitor_events");
    double_click();
    EXPECT_EQ(book->GetPageCount(), 4u);

    // The interval dialog refuses 1000 and takes 7. It opens from the event loop, where
    // the driver's timer can reach it.
    driver_.Push([&](wxDialog* interval) {
      Screenshot(interval, "monitor_interval_dialog");
      SetText(interval, kNameEdit, "1000");
      Press(interval, wxID_OK);
      EXPECT_TRUE(interval->IsModal());
      SetText(interval, kNameEdit, "7");
      Press(interval, wxID_OK);
    });
    sheet->CallAfter([this, sheet] {
      Press(sheet, kIntervalCommand);
      EXPECT_EQ(sheet->interval(), 7);
      EXPECT_EQ(messages_, (std::vector<std::string>{"Please enter an integer between 1 and 999."}));
      // The server goes away: the next refresh closes the monitor without a message.
      server_.Stop();
      sheet->RefreshPage();
      if (sheet->IsModal()) {
        ADD_FAILURE() << "the sheet stayed open";
        sheet->EndModal(wxID_OK);
      }
    });
  });
  EXPECT_EQ(Run({}), 0);
  EXPECT_TRUE(driver_.done());
  EXPECT_EQ(messages_.size(), 1u);
}

TEST_F(MonitorWindowsTest, FailedConnectionShowsTheStatusAndAsksAgain) {
  driver_.Push([&](wxDialog* dialog) {
    Screenshot(dialog, "monitor_connection_retry");
    EXPECT_EQ(dynamic_cast<wxTextCtrl*>(dialog->FindWindow(kNameEdit))->GetValue(), "nosuchdb");
    EXPECT_EQ(dynamic_cast<wxTextCtrl*>(dialog->FindWindow(kHostEdit))->GetValue(), "");
    Press(dialog, wxID_CANCEL);
  });
  EXPECT_EQ(Run({"nosuchdb"}), 0);
  EXPECT_TRUE(driver_.done());
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_FALSE(messages_[0].empty());
}

}  // namespace
}  // namespace kvmonitor

int main(int argc, char** argv) { return kvtest::RunWindowTests(argc, argv); }
