// The check every window test runs under: a warning or a failed check of GTK, GDK or
// GObject fails the test it comes up in, whether the test process logs it or a program
// the test started prints it; other messages pass.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <fstream>
#include <string>
#include <vector>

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

}  // namespace

int main(int argc, char** argv) { return kvtest::RunWindowTests(argc, argv); }
