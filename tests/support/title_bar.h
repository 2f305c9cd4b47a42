// The title bar the window manager (openbox) draws over a top window: the room it leaves for
// the title, and the width of a title in the font the manager writes titles in. A title
// wider than its room is shortened in the middle ("Ab... tall"). Header-only, for window
// tests (X11, Pango on cairo).
#ifndef KORVANE_TESTS_SUPPORT_TITLE_BAR_H
#define KORVANE_TESTS_SUPPORT_TITLE_BAR_H

#include <X11/Xlib.h>
#include <pango/pangocairo.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "x11_desktop.h"

namespace kvtest {

// Room the manager keeps round a title within its label: a blank edge on either side and
// the text's shadow.
constexpr int kTitleLabelEdges = 8;
// The height below which a window of the frame holds no text: an edge or a grip.
constexpr int kLineOfText = 8;

// The font openbox writes the title of the active window in, as a Pango description: the
// "ActiveWindow" font of the first rc.xml it reads ($XDG_CONFIG_HOME, then
// $XDG_CONFIG_DIRS); "sans Bold 8" when none names one.
inline std::string ActiveTitleFont() {
  std::vector<std::string> folders;
  const char* home = std::getenv("XDG_CONFIG_HOME");
  if (home != nullptr && *home != '\0') folders.emplace_back(home);
  const char* dirs = std::getenv("XDG_CONFIG_DIRS");
  std::stringstream list(dirs != nullptr && *dirs != '\0' ? dirs : "/etc/xdg");
  for (std::string folder; std::getline(list, folder, ':');) folders.push_back(folder);
  for (const std::string& folder : folders) {
    std::ifstream file(folder + "/openbox/rc.xml");
    if (!file) continue;
    std::stringstream text;
    text << file.rdbuf();
    const std::string rc = text.str();
    const size_t start = rc.find("<font place=\"ActiveWindow\">");
    if (start == std::string::npos) break;
    const std::string font = rc.substr(start, rc.find("</font>", start) - start);
    auto field = [&](const std::string& name) {
      const size_t open = font.find("<" + name + ">");
      if (open == std::string::npos) return std::string();
      const size_t from = open + name.size() + 2;
      return font.substr(from, font.find("</" + name + ">", from) - from);
    };
    std::string description = field("name");
    if (field("weight") == "bold") description += " Bold";
    if (field("slant") == "italic") description += " Italic";
    return description + " " + field("size");
  }
  return "sans Bold 8";
}

// The width in pixels of `title` written in `font` (a Pango description) on `display`'s
// screen, at the screen's resolution as the manager's text renderer takes it.
inline int TitleTextWidth(Display* display, const std::string& title, const std::string& font) {
  const int screen = DefaultScreen(display);
  const double dpi = DisplayHeight(display, screen) * 25.4 / DisplayHeightMM(display, screen);
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
  cairo_t* cairo = cairo_create(surface);
  PangoLayout* layout = pango_cairo_create_layout(cairo);
  pango_cairo_context_set_resolution(pango_layout_get_context(layout), dpi);
  pango_layout_context_changed(layout);
  PangoFontDescription* description = pango_font_description_from_string(font.c_str());
  pango_layout_set_font_description(layout, description);
  pango_layout_set_text(layout, title.c_str(), -1);
  PangoRectangle logical;
  pango_layout_get_pixel_extents(layout, nullptr, &logical);
  pango_font_description_free(description);
  g_object_unref(layout);
  cairo_destroy(cairo);
  cairo_surface_destroy(surface);
  return logical.width;
}

// The width of the label the manager writes `window`'s title in: the widest window of the
// frame round `window` that lies wholly above it, is tall enough for a line of text and
// holds no other (the icon and the buttons are narrower, the edges flat). 0 when `window`
// has no frame or is gone.
inline int TitleLabelWidth(Display* display, Window window) {
  XErrorsIgnored quiet(display);
  const Window root = DefaultRootWindow(display);
  // The frame: the ancestor of `window` right under the root.
  Window frame = window;
  while (frame != None) {
    const Window parent = ParentWindow(display, frame);
    if (parent == root) break;
    frame = parent;
  }
  int widest = 0;
  int client_top = 0;
  Window ignored = None;
  int x = 0;
  if (frame != None && frame != window && XTranslateCoordinates(display, window, root, 0, 0, &x, &client_top, &ignored)) {
    std::vector<Window> pending{frame};
    while (!pending.empty()) {
      const Window at = pending.back();
      pending.pop_back();
      Window top = None, parent = None, *children = nullptr;
      unsigned int count = 0;
      if (XQueryTree(display, at, &top, &parent, &children, &count) == 0) continue;
      for (unsigned int i = 0; i < count; ++i) {
        if (children[i] != window) pending.push_back(children[i]);
      }
      if (children != nullptr) XFree(children);
      XWindowAttributes attributes;
      int y = 0;
      if (count != 0 || at == frame || XGetWindowAttributes(display, at, &attributes) == 0 ||
          attributes.map_state != IsViewable || XTranslateCoordinates(display, at, root, 0, 0, &x, &y, &ignored) == 0) {
        continue;
      }
      if (y + attributes.height <= client_top && attributes.height >= kLineOfText && attributes.width > widest) {
        widest = attributes.width;
      }
    }
  }
  return widest;
}

// True when the title bar the manager draws over `window` has room for the whole of
// `title` in the manager's font; otherwise false, with the room it has and the room the
// title takes in *why.
inline bool TitleFits(Display* display, Window window, const std::string& title, std::string* why) {
  const std::string font = ActiveTitleFont();
  const int needed = TitleTextWidth(display, title, font) + kTitleLabelEdges;
  const int room = TitleLabelWidth(display, window);
  if (room >= needed) return true;
  *why = "the title bar has " + std::to_string(room) + " pixels for \"" + title + "\" in " + font + ", which takes " +
         std::to_string(needed);
  return false;
}

}  // namespace kvtest

#endif  // KORVANE_TESTS_SUPPORT_TITLE_BAR_H
