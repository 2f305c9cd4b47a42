// Waiting in tests for something another process or thread brings about: the condition is
// asked again and again until it holds or a deadline on the steady clock has passed. The
// deadline counts the time the condition itself takes (a program run, a log read), so a
// loaded machine never stretches it. Header-only, like the other test support.
//
//   ASSERT_TRUE(kvtest::WaitFor([&] { return ListedLine(Listing(), "DEMO"); }));
#ifndef KORVANE_TESTS_SUPPORT_WAIT_FOR_H
#define KORVANE_TESTS_SUPPORT_WAIT_FOR_H

#include <chrono>
#include <string>
#include <string_view>
#include <thread>

namespace kvtest {

// How long a test waits for a state that a working program reaches at once on a quiet
// machine. A failing wait costs this much, a passing one only what it takes; it is the
// margin for a machine loaded far beyond its cores with sanitizer builds.
constexpr std::chrono::milliseconds kStateDeadline = std::chrono::seconds(60);

// Asks condition() every `poll` until it returns true (true) or `limit` has passed since
// the call (false, after one last question).
template <typename Condition>
bool WaitFor(Condition&& condition, std::chrono::milliseconds limit = kStateDeadline,
             std::chrono::milliseconds poll = std::chrono::milliseconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(poll);
  }
  return condition();
}

// True when `text` holds `line` as one whole line (between line ends, or at the start or
// the end of the text): "CONNECTED" never matches a line "NOT CONNECTED".
inline bool HasLine(std::string_view text, std::string_view line) {
  for (size_t start = 0; start <= text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    if (text.substr(start, end - start) == line) return true;
    start = end + 1;
  }
  return false;
}

}  // namespace kvtest

#endif  // KORVANE_TESTS_SUPPORT_WAIT_FOR_H
