// Status texts, the title and the dialogs' input checks.
#include "kveditor/editor_texts.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

#include "kvbase/status.h"
#include "text_format.h"

namespace kveditor {
namespace {

std::string Lower(std::string text) {
  // std::tolower is undefined for negative values, so the characters are taken as unsigned char; a
  // plain char above 127 may be negative.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

}  // namespace

// No value means that there is nothing to report, which is the case for success only. The names of
// host and database are used just for the statuses that concern them.
std::optional<std::string> StatusReportText(KvStatus status, const std::string& prefix, const std::string& host,
                                            const std::string& database, const std::string& error_text) {
  const char* p = prefix.c_str();
  switch (status) {
    case STS_KORVANE_SUCCESS: return std::nullopt;
    case STS_KORVANE_NOSUCHHOST: return Printf("%s\r\nHost %s not found", p, host.c_str());
    case STS_KORVANE_OBJECTNOTFOUND: return Printf("%s\r\nNo Object Found", p);
    case STS_KORVANE_NOSUCHDB:
      return Printf("%s\r\nDatabase %s not found on Host %s", p, database.c_str(), host.c_str());
    case STS_KORVANE_CONNLOST: return Printf("%s\r\nConnection with Host %s has been lost", p, host.c_str());
    case STS_KORVANE_DBNOTINIT: return Printf("%s\r\nDatabase %s is not initialized", p, database.c_str());
    case STS_KORVANE_INCOMPVERSION:
      return Printf(
          "%s\r\nDatabase %s was created with a different version of KORVANE.\r\nYou must Update the Database "
          "before using it.",
          p, database.c_str());
    case STS_KORVANE_CHECKERRORABORT: return Printf("%s\r\nTransaction aborted, %s", p, error_text.c_str());
    // Statuses without a wording of their own rely on the caller's error_text.
    default: return Printf("%s\r\n%s", p, error_text.c_str());
  }
}

std::string TitleText(bool connected, const std::string& database, const std::string& host) {
  if (!connected) return "No database selected";
  return Printf("Connected to %s at %s", database.c_str(), host.c_str());
}

// Removes spaces only; tabs and line ends stay. For a text of two spaces, "a b" and one space,
// begin is 2 and the last non-blank is at 4, so three characters from 2 are kept.
std::string TrimBlanks(const std::string& text) {
  size_t begin = text.find_first_not_of(' ');
  if (begin == std::string::npos) return std::string();
  return text.substr(begin, text.find_last_not_of(' ') - begin + 1);
}

// Reads hexadecimal after 0x and decimal otherwise. Lowering the text first lets 0X1F through as
// well, which gives 31. On failure *object is left untouched.
bool ParseObjectIdentifier(const std::string& text, KvOid* object) {
  std::string typed = Lower(TrimBlanks(text));
  unsigned long value = 0;
  int read = 0;
  if (typed.size() >= 3 && typed.compare(0, 2, "0x") == 0) {
    read = std::sscanf(typed.c_str() + 2, "%lx", &value);
  } else {
    read = std::sscanf(typed.c_str(), "%lu", &value);
  }
  if (read != 1) return false;
  *object = static_cast<KvOid>(value);
  return true;
}

// Returns the message to show, or no value when the pair is valid; *maximum is written only in
// that case.
std::optional<std::string> CheckCardinality(int32_t minimum, const std::string& maximum_text, int32_t* maximum) {
  std::string text = Lower(TrimBlanks(maximum_text));
  long value = 0;
  // An empty field counts as 0, so it passes with a minimum of 0 and is refused with a minimum of
  // 1.
  if (!text.empty()) {
    char* end = nullptr;
    errno = 0;
    value = std::strtol(text.c_str(), &end, 10);
    // Refuses text without digits, text after the number, and numbers out of range. errno catches
    // what overflows a long, and the two bounds catch what fits a 64-bit long but not an int32_t.
    if (end == text.c_str() || *end != '\0' || errno != 0 || value < INT32_MIN || value > INT32_MAX) {
      return std::string("Format not recognized:\r\nMaximum value should be an integer");
    }
  }
  if (minimum < 0) return std::string("Minimum value should be greater or equal to 0");
  // -1 is accepted beside any valid minimum: 2 with -1 passes, while 2 with 1 is refused.
  if (value < minimum && value != -1) {
    return std::string("Maximum value should be greater or equal to Minimum value\r\nor equal to -1");
  }
  *maximum = static_cast<int32_t>(value);
  return std::nullopt;
}

// The trimmed name is stored before the test, so after a refusal the caller's string is empty.
std::optional<std::string> CheckVersionName(const std::string& typed, std::string* name) {
  *name = TrimBlanks(typed);
  if (name->empty()) return std::string("Enter a name between 1 and 20 characters");
  return std::nullopt;
}

std::optional<std::string> CheckConnectionFields(const std::string& host, const std::string& database) {
  if (host.empty() || database.empty()) return std::string("You must enter a hostname and a database name.");
  return std::nullopt;
}

// Both 1 and 1000 are accepted. When both fields are wrong, only the message about the number is
// returned.
std::optional<std::string> CheckPreferences(int32_t first_offset, int32_t number_of_objects) {
  if (number_of_objects < 1 || number_of_objects > 1000) {
    return std::string("Please enter an integer between 1 and 1000.");
  }
  if (first_offset < 0) return std::string("offset should be greater than 0");
  return std::nullopt;
}

// The 38 leaves room for the margins, the gap and the button that FormModel::Show places beside
// the column. A client width of 500 gives 462; below 298 the column stays at 260.
int FormColumnWidth(int client_width) { return std::max(260, client_width - 38); }

bool IsMultiLineValue(const std::string& text) { return text.size() > kFormSingleLineLimit; }

// Cuts the saved rectangle to the screen. An empty result tells the caller that less than 10 would
// be visible in one direction: on a screen 800 wide, a window saved from 795 to 1200 keeps only 5.
WindowRect ClipSavedRect(const WindowRect& saved, int screen_width, int screen_height) {
  WindowRect clip{std::max(saved.left, 0), std::max(saved.top, 0), std::min(saved.right, screen_width),
                  std::min(saved.bottom, screen_height)};
  if (clip.right - clip.left < 10 || clip.bottom - clip.top < 10) return WindowRect{};
  return clip;
}

namespace {

// end - start, wide enough for any two coordinates a profile may hold.
int64_t Span(int32_t start, int32_t end) { return static_cast<int64_t>(end) - start; }

// start + length, held to the coordinates a rectangle can hold.
int32_t EndAt(int32_t start, int64_t length) {
  return static_cast<int32_t>(std::min<int64_t>(static_cast<int64_t>(start) + length, INT32_MAX));
}

// `rect`'s size at the top-left corner of `at`.
WindowRect MovedTo(const WindowRect& rect, const WindowRect& at) {
  return WindowRect{at.left, at.top, EndAt(at.left, Span(rect.left, rect.right)),
                    EndAt(at.top, Span(rect.top, rect.bottom))};
}

// One axis of RememberedRect: [start, end) of the saved, placed and current rectangles.
// The saved one is what a profile held: its length, or its end at another start, may not
// fit a coordinate.
std::pair<int32_t, int32_t> RememberedSpan(int32_t saved_start, int32_t saved_end, int32_t placed_start,
                                          int32_t placed_end, int32_t now_start, int32_t now_end) {
  const int64_t now_length = Span(now_start, now_end);
  const int64_t saved_length = Span(saved_start, saved_end);
  // Not resized by the user: the saved size, at the saved place unless the window was moved.
  if (now_length >= Span(placed_start, placed_end) && now_length <= saved_length) {
    const int32_t start = now_start == placed_start ? saved_start : now_start;
    return {start, EndAt(start, saved_length)};
  }
  return {now_start, now_end};
}

}  // namespace

// Each axis is judged on its own, so a window that was only made narrower still gets its saved
// height back.
WindowRect RememberedRect(const WindowRect& saved, const WindowRect& placed, const WindowRect& now) {
  const auto [left, right] = RememberedSpan(saved.left, saved.right, placed.left, placed.right, now.left, now.right);
  const auto [top, bottom] = RememberedSpan(saved.top, saved.bottom, placed.top, placed.bottom, now.top, now.bottom);
  return WindowRect{left, top, right, bottom};
}

// For a saved place that is of no use: keeps the size alone, at the origin and no larger than the
// screen. Span works in 64 bits, so even extreme saved coordinates can't overflow before the limit
// applies.
WindowRect SavedSize(const WindowRect& saved, int screen_width, int screen_height) {
  if (saved.empty()) return WindowRect{};
  const WindowRect size{0, 0, static_cast<int32_t>(std::min<int64_t>(Span(saved.left, saved.right), screen_width)),
                        static_cast<int32_t>(std::min<int64_t>(Span(saved.top, saved.bottom), screen_height))};
  if (size.right < 10 || size.bottom < 10) return WindowRect{};
  return size;
}

WindowRect RememberedSize(const WindowRect& saved, const WindowRect& sized, const WindowRect& now) {
  // The saved place was off the screen: where the window is now is where it was put.
  return RememberedRect(MovedTo(saved, now), MovedTo(sized, now), now);
}

bool TypeNameSelected(const std::string& name, const std::string& value_text) {
  if (name.empty()) return false;
  // Goes on after a rejected match, since a longer name may come first: in "Cart, Car" the name
  // "Car" fails at 0 and is found at 6, where the text ends.
  for (size_t at = value_text.find(name); at != std::string::npos; at = value_text.find(name, at + 1)) {
    size_t after = at + name.size();
    if (after == value_text.size()) return true;
    unsigned char next = static_cast<unsigned char>(value_text[after]);
    // A letter, an underscore or a space after the match means that a longer name goes on there.
    // So "Car" is found in "Car," but not in "Car pool".
    if (!std::isalpha(next) && next != '_' && next != ' ') return true;
  }
  return false;
}

}  // namespace kveditor
