// What every window test runs under. A warning or a failed check of GTK, GDK or GObject
// fails the test it comes up in, whether the test process logs it or a program the test
// started prints it; other messages pass. The dialog driver acts from the event loop,
// never inside a yield of the toolkit, and a dialog whose action failed an assertion ends,
// so that the test and its binary end too.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <wx/dialog.h>
#include <wx/evtloop.h>
#include <wx/timer.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "wx_dialog_driver.h"
#include "wx_window_test.h"
#include "x11_desktop.h"

namespace {

TEST(ToolkitComplaintCheck, AWarningOrAFailedCheckOfTheToolkitFailsTheTest) {
  // A real failed check of GTK, as a widget call on nothing makes it.
  EXPECT_NONFATAL_FAILURE(gtk_widget_show(nullptr),
                          "the toolkit complained: Gtk-CRITICAL: gtk_widget_show: assertion 'GTK_IS_WIDGET (widget)'");
  EXPECT_NONFATAL_FAILURE(g_log("Gtk", G_LOG_LEVEL_WARNING, "Negative content width -6 while allocating gadget"),
                          "the toolkit complained: Gtk-WARNING: Negative content width -6 while allocating gadget");
  EXPECT_NONFATAL_FAILURE(g_log("Gdk", G_LOG_LEVEL_WARNING, "a GDK warning"), "Gdk-WARNING: a GDK warning");
  EXPECT_NONFATAL_FAILURE(g_object_unref(nullptr), "GLib-GObject-CRITICAL: g_object_unref: assertion");
}

TEST(ToolkitComplaintCheck, OtherMessagesPass) {
  ::testing::TestPartResultArray failures;
  {
    ::testing::ScopedFakeTestPartResultReporter reporter(
        ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
    g_log("Gtk", G_LOG_LEVEL_MESSAGE, "Failed to load module \"canberra-gtk-module\"");
    g_log("Gtk", G_LOG_LEVEL_INFO, "an information");
    g_log("dbind", G_LOG_LEVEL_WARNING, "Couldn't connect to accessibility bus");
  }
  EXPECT_EQ(failures.size(), 0);
}

TEST(ToolkitComplaintCheck, AProgramsComplaintsAreTheLinesInWhichTheToolkitWarns) {
  const std::vector<std::string> complaints = {
      "(kv_editor:4242): Gtk-CRITICAL **: 10:12:13.456: gtk_distribute_natural_allocation: assertion "
      "'extra_space >= 0' failed",
      "(kv_dba:17): Gtk-WARNING **: 10:12:13.456: Negative content width -6 (allocation 1, extents 3x4) while "
      "allocating gadget (node toolbar, owner GtkToolbar)",
      "(kv_dba:17): Gdk-WARNING **: 10:12:13.456: a GDK warning",
      "(kv_dba:17): GLib-GObject-CRITICAL **: 10:12:13.456: g_object_unref: assertion 'G_IS_OBJECT (object)' failed",
  };
  const std::vector<std::string> others = {
      "(kv_editor:4242): dbind-WARNING **: 10:12:13.456: Couldn't connect to accessibility bus",
      "(kv_editor:4242): Gtk-Message: 10:12:13.456: Failed to load module \"canberra-gtk-module\"",
      "Gtk is mentioned, and a WARNING, apart",
  };
  // A program that prints them all on its standard error, mixed.
  const std::string program = std::string(KV_SCREENSHOT_DIR) + "/complaining_program.sh";
  {
    std::ofstream script(program);
    script << "#!/bin/sh\ncat >&2 <<'EOF'\n";
    for (size_t i = 0; i < complaints.size(); ++i) script << others[i % others.size()] << "\n" << complaints[i] << "\n";
    script << "EOF\n";
  }
  ASSERT_EQ(chmod(program.c_str(), 0755), 0);
  kvtest::DesktopProgram started(program, std::string(KV_SCREENSHOT_DIR) + "/complaining_program.log");
  ASSERT_TRUE(started.started());
  ASSERT_TRUE(started.EndsWithin(kvtest::kWindowDeadline));
  ASSERT_TRUE(WIFEXITED(started.status()) && WEXITSTATUS(started.status()) == 0) << started.status();
  EXPECT_EQ(started.ToolkitComplaints(), complaints);
}

TEST(DialogDriver, ActsFromTheEventLoopNeverInsideAYield) {
  // What the toolkit does when a tool bar asks the clipboard whether there is anything to
  // paste: it yields to nothing but the clipboard's events until the answer comes; here
  // for half a second from the dialog's first turn of its loop. The driver gets its
  // action as the wait begins: its timer fires inside.
  struct ClipboardWait : wxTimer {
    void Notify() override {
      begin();
      const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
      while (std::chrono::steady_clock::now() < until) {
        wxEventLoopBase::GetActive()->YieldFor(wxEVT_CATEGORY_CLIPBOARD);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      over = true;
    }
    std::function<void()> begin;
    bool over = false;
  } clipboard;
  wxDialog dialog(nullptr, wxID_ANY, "Driven from the loop", wxDefaultPosition, wxSize(300, 200));
  bool inside_a_yield = true, after_the_wait = false;
  kvtest::DialogDriver driver;
  clipboard.begin = [&] {
    driver.Push([&](wxDialog* shown) {
      inside_a_yield = kvtest::ToolkitYielding();
      after_the_wait = clipboard.over;
      kvtest::Screenshot(shown, "dialog_driven_from_the_loop");  // drawn: the loop runs
      shown->EndModal(wxID_OK);
    });
  };
  clipboard.StartOnce(1);
  EXPECT_EQ(dialog.ShowModal(), wxID_OK);
  EXPECT_TRUE(driver.done());
  EXPECT_FALSE(inside_a_yield);
  EXPECT_TRUE(after_the_wait);
}

// Run by the test below only, in a process of its own, where it fails on purpose.
TEST(DialogDriverFailing, DISABLED_AnActionFailsAnAssertion) {
  wxDialog dialog(nullptr, wxID_ANY, "Left open by its action", wxDefaultPosition, wxSize(300, 200));
  kvtest::DialogDriver driver;
  driver.Push([](wxDialog*) { ASSERT_TRUE(false) << "the action stopped here"; });
  const int answer = dialog.ShowModal();
  std::printf("the dialog ended with %s\n", answer == wxID_CANCEL ? "Cancel" : "another answer");
}

TEST(DialogDriver, ADialogWhoseActionFailedAnAssertionEnds) {
  // The test above, on this display (with its window manager): it fails, its dialog ends
  // with Cancel and the binary ends, where the dialog stayed open for a click that never
  // came.
  const std::string log = std::string(KV_SCREENSHOT_DIR) + "/failed_action.log";
  const std::string self = std::filesystem::read_symlink("/proc/self/exe");
  const pid_t child = kvtest::StartTiedChild(
      self, {self, "--gtest_filter=DialogDriverFailing.DISABLED_AnActionFailsAnAssertion", "--gtest_also_run_disabled_tests"},
      nullptr, kvtest::ChildStreams{"", log, log});
  ASSERT_GT(child, 0);
  int status = -1;
  const bool ended = kvtest::WaitUntil([&] { return waitpid(child, &status, WNOHANG) == child; });
  if (!ended) {
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
  }
  std::ifstream file(log);
  const std::string output((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  ASSERT_TRUE(ended) << output;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status << "\n" << output;
  EXPECT_NE(output.find("the action stopped here"), std::string::npos) << output;
  EXPECT_NE(output.find("the dialog ended with Cancel\n"), std::string::npos) << output;
  EXPECT_NE(output.find("[  FAILED  ] DialogDriverFailing.DISABLED_AnActionFailsAnAssertion ("), std::string::npos)
      << output;
}

}  // namespace

int main(int argc, char** argv) { return kvtest::RunWindowTests(argc, argv); }
