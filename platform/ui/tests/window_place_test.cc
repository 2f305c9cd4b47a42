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
      ASSERT_NO_FATAL_FAILURE(Type(desktop_.FindWindow(pid, "Korvane Client Connection"), {XK_Escape}));
    }
    ASSERT_TRUE(kvtest::WaitUntilOnTopAndActive(p.title, pid));
    *window = desktop_.FindWindow(pid, p.title);
    ASSERT_NE(*window, static_cast<Window>(None));
  }
  // Quits the program as the user does, once it has heard of the last move of `window`,
  // and waits for its end.
  void Quit(kvtest::DesktopProgram* program, Window window) {
    ASSERT_TRUE(desktop_.RoundTrip(window, kvtest::kWindowDeadline));
    ASSERT_NO_FATAL_FAILURE(Type(window, {XK_Control_L, XK_q}));
    ASSERT_TRUE(program->EndsWithin(kvtest::kWindowDeadline));
    EXPECT_TRUE(WIFEXITED(program->status()) && WEXITSTATUS(program->status()) == 0) << program->status();
  }
  // Presses `keys` together once the keyboard types into `window`.
  void Type(Window window, std::initializer_list<KeySym> keys) {
    ASSERT_TRUE(kvtest::WaitUntil([&] { return desktop_.HasInputFocus(window); }));
    ASSERT_TRUE(desktop_.PressKeys(keys));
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

  // The user drags it elsewhere and quits: the place is saved, with the size the user gave
  // the window rather than the one it was cut to ...
  ASSERT_TRUE(desktop_.MoveFrame(window, 60, 40));
  ASSERT_TRUE(ShownAt(window, {60, 40, 724, 568})) << ::testing::PrintToString(desktop_.FramePlace(window));
  ASSERT_NO_FATAL_FAILURE(Quit(program.get(), window));
  EXPECT_EQ(Place(ReadWindowRect(p.profile)), (std::vector<int>{60, 40, 900, 600}));

  // ... and the next run opens there, whole, and saves it again.
  ASSERT_NO_FATAL_FAILURE(Start(&program, &window));
  EXPECT_TRUE(ShownAt(window, {60, 40, 900, 600})) << ::testing::PrintToString(desktop_.FramePlace(window));
  ASSERT_NO_FATAL_FAILURE(Quit(program.get(), window));
  EXPECT_EQ(Place(ReadWindowRect(p.profile)), (std::vector<int>{60, 40, 900, 600}));
}

// A place the user left is given back as far as the screen allows: a window partly off it
// comes back at the part of its place on the screen, and a window larger than the screen
// (a place saved on a larger one) is cut to it. The cut is for this run only: quitting
// without moving or resizing the window keeps the place and size the user gave it.
TEST_P(WindowPlaceTest, ComesBackAtItsPlaceCutToTheScreen) {
  const Program& p = GetParam();
  struct Case {
    kveditor::WindowRect saved;
    std::vector<int> shown;  // x, y, width, height
    // The cut is narrower than some programs' main window can be: it comes no narrower
    // than the cut and no wider than the saved width.
    bool at_least_the_width = false;
  };
  const Case cases[] = {
      {{0, 0, 500, 450}, {0, 0, 500, 450}},          // at the top-left corner
      {{-76, 0, 524, 450}, {0, 0, 524, 450}},        // dragged against the left edge
      {{-300, -20, 600, 580}, {0, 0, 600, 580}},     // off the left and the top edges
      {{100, 50, 1300, 950}, {100, 50, 924, 718}},   // larger than the 1024 x 768 screen
      {{-76, 0, 424, 450}, {0, 0, 424, 450}, true},  // cut narrower than kv_dba can be
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(Place(c.saved)));
    WriteWindowRect(p.profile, c.saved);
    std::unique_ptr<kvtest::DesktopProgram> program;
    Window window = None;
    ASSERT_NO_FATAL_FAILURE(Start(&program, &window));
    if (c.at_least_the_width) {
      EXPECT_TRUE(kvtest::WaitUntil([&] {
        const std::vector<int> place = desktop_.FramePlace(window);
        return place[0] == c.shown[0] && place[1] == c.shown[1] && place[3] == c.shown[3] &&
               place[2] >= c.shown[2] && place[2] <= c.saved.right - c.saved.left;
      })) << ::testing::PrintToString(desktop_.FramePlace(window));
    } else {
      EXPECT_TRUE(ShownAt(window, c.shown)) << ::testing::PrintToString(desktop_.FramePlace(window));
    }
    ASSERT_NO_FATAL_FAILURE(Quit(program.get(), window));
    EXPECT_EQ(Place(ReadWindowRect(p.profile)), Place(c.saved));
  }
}

// The user drags the window against the top-left corner, partly off the left edge, and
// quits; the next run shows the part of it that was on the screen, in the corner.
TEST_P(WindowPlaceTest, DraggedPartlyOffTheCornerItComesBackInTheCorner) {
  const Program& p = GetParam();
  WriteWindowRect(p.profile, {60, 40, 660, 490});
  std::unique_ptr<kvtest::DesktopProgram> program;
  Window window = None;
  ASSERT_NO_FATAL_FAILURE(Start(&program, &window));
  ASSERT_TRUE(ShownAt(window, {60, 40, 600, 450})) << ::testing::PrintToString(desktop_.FramePlace(window));
  ASSERT_TRUE(desktop_.MoveFrame(window, -76, 0));
  ASSERT_TRUE(ShownAt(window, {-76, 0, 600, 450})) << ::testing::PrintToString(desktop_.FramePlace(window));
  ASSERT_NO_FATAL_FAILURE(Quit(program.get(), window));
  EXPECT_EQ(Place(ReadWindowRect(p.profile)), (std::vector<int>{-76, 0, 600, 450}));

  ASSERT_NO_FATAL_FAILURE(Start(&program, &window));
  EXPECT_TRUE(ShownAt(window, {0, 0, 524, 450})) << ::testing::PrintToString(desktop_.FramePlace(window));
  ASSERT_NO_FATAL_FAILURE(Quit(program.get(), window));
  EXPECT_EQ(Place(ReadWindowRect(p.profile)), (std::vector<int>{-76, 0, 600, 450}));
}

// A place saved on a display that is no longer there (here far right of and below the
// 1024 x 768 screen): the window manager places the window, at the size the user gave it;
// quitting saves that size at the place the window came to.
TEST_P(WindowPlaceTest, APlaceOffTheScreenKeepsTheSize) {
  const Program& p = GetParam();
  WriteWindowRect(p.profile, {2000, 1500, 2600, 2000});
  std::unique_ptr<kvtest::DesktopProgram> program;
  Window window = None;
  ASSERT_NO_FATAL_FAILURE(Start(&program, &window));
  std::vector<int> place;
  EXPECT_TRUE(kvtest::WaitUntil([&] {
    place = desktop_.FramePlace(window);
    return place.size() == 4 && place[2] == 600 && place[3] == 500;
  })) << ::testing::PrintToString(place);
  ASSERT_NO_FATAL_FAILURE(Quit(program.get(), window));
  ASSERT_EQ(place.size(), 4u);
  EXPECT_EQ(Place(ReadWindowRect(p.profile)), (std::vector<int>{place[0], place[1], 600, 500}));
}

INSTANTIATE_TEST_SUITE_P(Programs, WindowPlaceTest,
                         ::testing::Values(Program{KV_EDITOR_PROGRAM, "kv_editor", "No database selected", true},
                                           Program{KV_DBA_PROGRAM, "kv_dba", "no database selected - kvs_dba", false}),
                         [](const ::testing::TestParamInfo<Program>& info) { return std::string(info.param.profile); });

}  // namespace
}  // namespace kvui

int main(int argc, char** argv) { return kvtest::RunWindowTests(argc, argv); }
