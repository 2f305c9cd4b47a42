// The editor's texts built from state (status reports, the title) and the checks its
// dialogs and windows run on what the user typed, free of any window.
#ifndef KVEDITOR_EDITOR_TEXTS_H
#define KVEDITOR_EDITOR_TEXTS_H

#include <cstdint>
#include <optional>
#include <string>

#include "korvane.h"

namespace kveditor {

inline constexpr const char* kFatalQuestion =
    "A Fatal System Error has occured,\r\nDo you want to Reset ([Cancel] will Exit) ";
inline constexpr const char* kPendingQuestion =
    "A modification is pending on the last displayed object\r\nDo you want to save the change ?";
inline constexpr const char* kDisconnectQuestion = "Are you sure you want to disconnect ?";
inline constexpr const char* kLatestVersion = "Latest Version";

// The message box text of a failed client status; none for SUCCESS. host and database are
// the connected names; error_text is the client's text of the last failure.
std::optional<std::string> StatusReportText(KvStatus status, const std::string& prefix, const std::string& host,
                                            const std::string& database, const std::string& error_text);
// The document title.
std::string TitleText(bool connected, const std::string& database, const std::string& host);

// Blanks removed at both ends.
std::string TrimBlanks(const std::string& text);

// The object identifier dialog's reading: trimmed and lower-cased, "0x..." hexadecimal
// (with at least one digit after it), else decimal (the leading number). False when no
// number could be read.
bool ParseObjectIdentifier(const std::string& text, KvOid* object);

// The Cardinality Editor's check; the message to show, or none when accepted.
std::optional<std::string> CheckCardinality(int32_t minimum, const std::string& maximum_text, int32_t* maximum);
// Commit and Name: the trimmed name, or the message when it is empty.
std::optional<std::string> CheckVersionName(const std::string& typed, std::string* name);
// The connection dialog: a message when host or database is empty.
std::optional<std::string> CheckConnectionFields(const std::string& host, const std::string& database);
// The preferences sheet: a message when the first offset is negative or the number of
// objects is outside 1..1000.
std::optional<std::string> CheckPreferences(int32_t first_offset, int32_t number_of_objects);

// Object form geometry.
inline constexpr int kFormSingleLineLimit = 80;
int FormColumnWidth(int client_width);
bool IsMultiLineValue(const std::string& text);

// The saved window rectangle (left, top, right, bottom) clipped to the screen; empty (all
// zero) when the clip is narrower or lower than 10 pixels.
struct WindowRect {
  int32_t left = 0, top = 0, right = 0, bottom = 0;
  bool empty() const { return right <= left || bottom <= top; }
};
WindowRect ClipSavedRect(const WindowRect& saved, int screen_width, int screen_height);
// The rectangle to save for a window placed at `placed`, the clip of `saved`, and now at
// `now`: the clip serves one run only. Along each axis a window whose size lies between
// the clip's and the saved one (the cut, or the cut widened to the window's minimum) was
// not resized: it keeps the saved size, and the saved place unless it was moved. A window
// resized keeps its place and size as they are now.
WindowRect RememberedRect(const WindowRect& saved, const WindowRect& placed, const WindowRect& now);
// The size a window gets when ClipSavedRect leaves nothing of `saved` (a place on a display
// no longer there): the saved size cut to the screen, as a rectangle at (0, 0), for the
// window manager to place. Empty when `saved` is, or when the cut is narrower or lower than
// 10 pixels.
WindowRect SavedSize(const WindowRect& saved, int screen_width, int screen_height);
// The rectangle to save for a window given `sized`, the SavedSize of `saved`, and now at
// `now`: the place it has now, and along each axis the size as RememberedRect keeps it.
WindowRect RememberedSize(const WindowRect& saved, const WindowRect& sized, const WindowRect& now);

// The Type Editor's preselection: name occurs in value_text followed by a character that
// is not a letter, '_' or a blank (or by the end).
bool TypeNameSelected(const std::string& name, const std::string& value_text);

}  // namespace kveditor

#endif  // KVEDITOR_EDITOR_TEXTS_H
