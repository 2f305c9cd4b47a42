// The main windows of kv_editor and kv_dba keep their place from one run to the next: each
// program is started as a user starts it on a display with a window manager (openbox), its
// window moved as the user drags it, the program quit with Ctrl+Q and started again.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "kvui/window_profile.h"
#include "wx_window_test.h"

namespace kvui {
namespace {

struct Program {
  const char* path;
  const char* profile;  // the name its place is saved under
  const char* title;    // its main window's title at start
  bool asks_connection;  // opens on the connection dialog, which the user cancels
};

void PrintTo(const Program& program, std::ostream* out) { *out << program.profile; }

std::vector<int> Place(const kveditor::WindowRect& r) { return {r.left, r.top, r.right - r.left, r.bottom - r.top}; }

class WindowPlaceTest : public ::testing::TestWithParam<Program> {
 protected:
  // Starts the program and waits for its main window on top with the focus; its window in
  // `window`.
  void Start(std::unique_ptr<kvtest::DesktopProgram>* program, Window* window) {
    const Program& p = GetParam();
    *program = std::make_unique<kvtest::DesktopProgram>(
        p.path, std::string(KV_SCREENSHOT_DIR) + "/" + p.profile + "_place_stderr.log");
    ASSERT_TRUE((*program)->started());
    const pid_t pid = (*program)->pid();
    if (p.asks_connection) {
      ASSERT_TRUE(kvtest::WaitUntilOnTopAndActive("Korvane Client Connection", pid));
      ASSERT_TRUE(desktop_.PressKeys({XK_Escape}));
    }
    ASSERT_TRUE(kvtest::WaitUntilOnTopAndActive(p.title, pid));
    *window = desktop_.FindWindow(pid, p.title);
    ASSERT_NE(*window, static_cast<Window>(None));
  }
  // Quits the program as the user does, once it has heard of the last move of `window`,
  // and waits for its end.
  void Quit(kvtest::DesktopProgram* program, Window window) {
    ASSERT_TRUE(desktop_.RoundTrip(window, kvtest::kWindowDeadline));
    ASSERT_TRUE(desktop_.PressKeys({XK_Control_L, XK_q}));
    ASSERT_TRUE(program->EndsWithin(kvtest::kWindowDeadline));
    EXPECT_TRUE(WIFEXITED(program->status()) && WEXITSTATUS(program->status()) == 0) << program->status();
  }
  // True once the manager shows the window at `place` (x, y, width, height).
  bool ShownAt(Window window, const std::vector<int>& place) {
    return kvtest::WaitUntil([&] { return desktop_.FramePlace(window) == place; });
  }

  kvtest::X11Display desktop_;
};

TEST_P(WindowPlaceTest, QuitAndStartAgainAtTheSamePlace) {
  const Program& p = GetParam();
  // The last run left the window partly off the 1024 x 768 screen: it comes back at its
  // place, cut to the screen.
  WriteWindowRect(p.profile, {300, 200, 1200, 800});
  std::unique_ptr<kvtest::DesktopProgram> program;
  Window window = None;
  ASSERT_NO_FATAL_FAILURE(Start(&program, &window));
  ASSERT_TRUE(ShownAt(window, {300, 200, 724, 568})) << ::testing::PrintToString(desktop_.FramePlace(window));

  // The user drags it elsewhere and quits: the place is saved ...
  ASSERT_TRUE(desktop_.MoveFrame(window, 60, 40));
  ASSERT_TRUE(ShownAt(window, {60, 40, 724, 568})) << ::testing::PrintToString(desktop_.FramePlace(window));
  ASSERT_NO_FATAL_FAILURE(Quit(program.get(), window));
  EXPECT_EQ(Place(ReadWindowRect(p.profile)), (std::vector<int>{60, 40, 724, 568}));

  // ... and the next run opens there, and saves it again.
  ASSERT_NO_FATAL_FAILURE(Start(&program, &window));
  EXPECT_TRUE(ShownAt(window, {60, 40, 724, 568})) << ::testing::PrintToString(desktop_.FramePlace(window));
  ASSERT_NO_FATAL_FAILURE(Quit(program.get(), window));
  EXPECT_EQ(Place(ReadWindowRect(p.profile)), (std::vector<int>{60, 40, 724, 568}));
}

INSTANTIATE_TEST_SUITE_P(Programs, WindowPlaceTest,
                         ::testing::Values(Program{KV_EDITOR_PROGRAM, "kv_editor", "No database selected", true},
                                           Program{KV_DBA_PROGRAM, "kv_dba", "no database selected - kvs_dba", false}),
                         [](const ::testing::TestParamInfo<Program>& info) { return std::string(info.param.profile); });

}  // namespace
}  // namespace kvui

int main(int argc, char** argv) { return kvtest::RunWindowTests(argc, argv); }
