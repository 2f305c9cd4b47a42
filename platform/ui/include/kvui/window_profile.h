// The program profile (wxFileConfig under $XDG_CONFIG_HOME/korvane/<program>) and the saved
// main-window rectangle kept in it as a 16-byte binary value.
#ifndef KVUI_WINDOW_PROFILE_H
#define KVUI_WINDOW_PROFILE_H

#include <string>

#include "kveditor/editor_texts.h"

namespace kvui {

std::string ProfilePath(const std::string& program);
// "Options"/"WindowSize"; empty when absent or malformed.
kveditor::WindowRect ReadWindowRect(const std::string& program);
void WriteWindowRect(const std::string& program, const kveditor::WindowRect& rect);

}  // namespace kvui

#endif  // KVUI_WINDOW_PROFILE_H
