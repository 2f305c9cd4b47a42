// What window tests share: a desktop as a user has one (the display, with a window manager
// started on it), waiting for a condition while the toolkit runs, the pictures the tests
// leave for review (never compared), the check that fails a test in which the toolkit
// warns, and their main, which starts the toolkit once for every test. Header-only, for
// binaries that link wxWidgets on GTK and X11 and define KV_SCREENSHOT_DIR (and
// KV_WINDOW_MANAGER, the manager's program).
#ifndef KORVANE_TESTS_SUPPORT_WX_WINDOW_TEST_H
#define KORVANE_TESTS_SUPPORT_WX_WINDOW_TEST_H

#include <gtest/gtest.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <wx/app.h>
#include <wx/image.h>

#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "toolkit_complaints.h"
#include "wx_dialog_driver.h"
#include "x11_desktop.h"

namespace kvtest {

// How long a test waits for the toolkit or the window manager: long, because the machine
// may be busy; a condition that holds ends the wait at once.
constexpr std::chrono::seconds kWindowDeadline{60};

// Runs the toolkit's pending events until done() holds or the deadline passes; done()'s
// last answer. A wait from inside a yield (ToolkitYielding) could only sleep: it fails the
// test at once.
inline bool WaitUntil(const std::function<bool()>& done, std::chrono::seconds deadline = kWindowDeadline) {
  if (ToolkitYielding()) {
    ADD_FAILURE() << "a wait from inside a yield of the toolkit, where no event of the windows is handled";
    return done();
  }
  const auto until = std::chrono::steady_clock::now() + deadline;
  for (;;) {
    wxYieldIfNeeded();
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// True when each window is on screen and the toolkit has given each child window the size
// the program set, with no event waiting: the layout that follows a change is done. (A top
// window's size counts the manager's frame, which the toolkit's does not.)
inline bool LaidOut(std::initializer_list<wxWindow*> windows) {
  for (wxWindow* window : windows) {
    GtkWidget* widget = window->GetHandle();
    if (!gtk_widget_get_mapped(widget)) return false;
    if (window->IsTopLevel()) continue;
    const wxSize size = window->GetSize();
    if (gtk_widget_get_allocated_width(widget) != size.x || gtk_widget_get_allocated_height(widget) != size.y) {
      return false;
    }
  }
  return !wxTheApp->Pending();
}

// The X window of `window`, a top window of this program; None while the toolkit has made
// none.
inline Window XWindowOf(wxWindow* window) {
  GdkWindow* shown = gtk_widget_get_window(window->GetHandle());
  return shown != nullptr ? gdk_x11_window_get_xid(shown) : None;
}

// True once the window manager shows `window`, a top window of this program, on top of
// the others and has given it the focus, the keyboard's input goes there, and the toolkit
// has heard of the focus (the manager says so as soon as it gave it, before this program
// has read the news, and the window's focused control is known only then). The window
// itself is looked for, not its title: a window of an earlier test, titled alike, may
// still be listed for a moment after it was closed.
inline bool WaitUntilOnTopAndActive(wxWindow* window) {
  X11Display display;
  return WaitUntil([&] {
    const Window id = XWindowOf(window);
    if (id == None) return false;
    return display.Topmost() == id && display.Active() == id && display.HasInputFocus(id) &&
           gtk_window_is_active(GTK_WINDOW(window->GetHandle()));
  });
}

// True once the window manager shows a window of process `pid` titled `title` on top of
// the others and has given it the focus, and the keyboard's input goes there: a program
// the test started, whose windows the test cannot reach but through the display, and
// which the test may then drive with the keyboard.
inline bool WaitUntilOnTopAndActive(const std::string& title, pid_t pid) {
  X11Display display;
  return WaitUntil([&] {
    const Window top = display.Topmost();
    return top != None && display.Active() == top && display.Pid(top) == pid && display.Title(top) == title &&
           display.HasInputFocus(top);
  });
}

// What the toolkit has drawn on the screen: for each top window, the size it had when it
// was last drawn and how many times it was. Watched from the window's start (RunWindowTests
// installs the watch before any window exists), so that a drawing done before a test looks
// still counts: a window drawn and unchanged is not drawn again, however long one waits.
class Drawings {
 public:
  // After the toolkit's start, which makes the widgets' signals.
  static void Install() {
    static const gulong hook =
        g_signal_add_emission_hook(g_signal_lookup("realize", GTK_TYPE_WIDGET), 0, &Realized, nullptr, nullptr);
    (void)hook;
  }
  // Watches the drawings of `widget` (a top window is watched from its start); false when
  // it was not watched before, and no drawing of it is known.
  static bool Watch(GtkWidget* widget) {
    if (Find(widget) != nullptr) return true;
    auto* record = new Record;
    g_object_set_qdata_full(G_OBJECT(widget), Key(), record, [](gpointer data) { delete static_cast<Record*>(data); });
    // The toolkit emits "draw" only to a widget with a handler of it: an emission hook
    // would hear nothing.
    g_signal_connect(widget, "draw", G_CALLBACK(&Drawn), record);
    return false;
  }
  // True once the toolkit has drawn `widget` on the screen at the size it has now.
  static bool DrawnAtItsSize(GtkWidget* widget) {
    const Record* last = Find(widget);
    return last != nullptr && last->count > 0 && last->width == gtk_widget_get_allocated_width(widget) &&
           last->height == gtk_widget_get_allocated_height(widget);
  }
  // How many times the toolkit has drawn `widget` on the screen while watched.
  static long Count(GtkWidget* widget) {
    const Record* last = Find(widget);
    return last != nullptr ? last->count : 0;
  }
  // Draws `widget` into a picture; that drawing is none of the screen's.
  static void DrawInto(GtkWidget* widget, cairo_t* cairo) {
    picturing_ = true;
    gtk_widget_draw(widget, cairo);
    picturing_ = false;
  }

 private:
  struct Record {
    int width = 0;
    int height = 0;
    long count = 0;
  };
  static GQuark Key() { return g_quark_from_static_string("kvtest-drawings"); }
  static const Record* Find(GtkWidget* widget) {
    return static_cast<const Record*>(g_object_get_qdata(G_OBJECT(widget), Key()));
  }
  static gboolean Realized(GSignalInvocationHint*, guint, const GValue* values, gpointer) {
    auto* widget = static_cast<GtkWidget*>(g_value_get_object(&values[0]));
    if (gtk_widget_is_toplevel(widget)) Watch(widget);
    return TRUE;  // the hook stays
  }
  static gboolean Drawn(GtkWidget* widget, cairo_t*, gpointer data) {
    if (!picturing_) {
      auto* last = static_cast<Record*>(data);
      last->width = gtk_widget_get_allocated_width(widget);
      last->height = gtk_widget_get_allocated_height(widget);
      ++last->count;
    }
    return FALSE;
  }
  static inline bool picturing_ = false;
};

// Saves what `window` shows as KV_SCREENSHOT_DIR/<name>.png. The window draws itself into
// the picture, with its pending events handled and its layout done first, so the picture
// does not depend on when the display got round to painting.
inline void Screenshot(wxWindow* window, const std::string& name) {
  GtkWidget* widget = window->GetHandle();
  // A window just shown is mapped, laid out and drawn by the toolkit a little later: the
  // picture waits until the toolkit has drawn it on the screen at the size it has now,
  // whenever it did.
  if (!Drawings::Watch(widget)) gtk_widget_queue_draw(widget);
  const bool shown = WaitUntil([&] {
    return gtk_widget_get_mapped(widget) && gtk_widget_get_allocated_width(widget) > 1 &&
           gtk_widget_get_allocated_height(widget) > 1 && Drawings::DrawnAtItsSize(widget) && !wxTheApp->Pending();
  });
  ASSERT_TRUE(shown) << name << " was never drawn";
  if (GTK_IS_CONTAINER(widget)) gtk_container_check_resize(GTK_CONTAINER(widget));
  const int width = gtk_widget_get_allocated_width(widget);
  const int height = gtk_widget_get_allocated_height(widget);
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  cairo_t* cairo = cairo_create(surface);
  Drawings::DrawInto(widget, cairo);
  cairo_destroy(cairo);
  const std::string path = std::string(KV_SCREENSHOT_DIR) + "/" + name + ".png";
  EXPECT_EQ(cairo_surface_write_to_png(surface, path.c_str()), CAIRO_STATUS_SUCCESS) << path;
  cairo_surface_destroy(surface);
}

// The toolkit's complaints in this process (toolkit_complaints.h): each fails the test it
// comes up in, and one outside every test (while the toolkit starts or ends) fails the run.
// Every message is printed as GLib prints it. GLib takes one such writer per process, so
// nothing else in a window test may set one (wxWidgets sets none unless asked to).
class ToolkitComplaintCheck {
 public:
  static void Install() { g_log_set_writer_func(&Write, nullptr, nullptr); }
  // The complaints that came outside every test.
  static int outside_tests() { return outside_tests_.load(); }

 private:
  static GLogWriterOutput Write(GLogLevelFlags level, const GLogField* fields, gsize count, gpointer data) {
    const char* domain = nullptr;
    std::string message;
    for (gsize i = 0; i < count; ++i) {
      const auto* value = static_cast<const char*>(fields[i].value);
      if (std::strcmp(fields[i].key, "GLIB_DOMAIN") == 0) domain = value;
      if (std::strcmp(fields[i].key, "MESSAGE") == 0 && value != nullptr) {
        message = fields[i].length < 0 ? std::string(value) : std::string(value, static_cast<size_t>(fields[i].length));
      }
    }
    if (IsToolkitComplaint(domain, level)) {
      const char* kind = (level & G_LOG_LEVEL_WARNING) != 0    ? "WARNING"
                         : (level & G_LOG_LEVEL_CRITICAL) != 0 ? "CRITICAL"
                                                               : "ERROR";
      if (::testing::UnitTest::GetInstance()->current_test_info() != nullptr) {
        ADD_FAILURE() << "the toolkit complained: " << domain << "-" << kind << ": " << message;
      } else {
        ++outside_tests_;
      }
    }
    return g_log_writer_default(level, fields, count, data);
  }
  static inline std::atomic<int> outside_tests_{0};
};

// Saves what the screen shows of `window`, a top window on top of the others, with the
// frame the window manager draws round it (its title bar) as KV_SCREENSHOT_DIR/<name>.png:
// the caption as the user reads it.
inline void ScreenshotWithFrame(wxWindow* window, const std::string& name) {
  ASSERT_TRUE(WaitUntilOnTopAndActive(window)) << name;
  Screenshot(window, name + "_content");  // waits until the window has drawn itself
  // The screen is read: it shows the window as it is now once the toolkit has drawn it
  // after this point, on the request made here.
  GtkWidget* widget = window->GetHandle();
  const long drawn = Drawings::Count(widget);
  gtk_widget_queue_draw(widget);
  ASSERT_TRUE(WaitUntil([&] { return Drawings::Count(widget) > drawn && !wxTheApp->Pending(); }))
      << name << " was not drawn again";
  GdkWindow* shown = gtk_widget_get_window(widget);
  ASSERT_NE(shown, nullptr);
  GdkRectangle frame;
  gdk_window_get_frame_extents(shown, &frame);
  gdk_display_sync(gdk_window_get_display(shown));
  GdkPixbuf* picture = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), frame.x, frame.y, frame.width,
                                                  frame.height);
  ASSERT_NE(picture, nullptr) << name;
  const std::string path = std::string(KV_SCREENSHOT_DIR) + "/" + name + ".png";
  GError* error = nullptr;
  EXPECT_TRUE(gdk_pixbuf_save(picture, path.c_str(), "png", &error, nullptr)) << path;
  if (error != nullptr) g_error_free(error);
  g_object_unref(picture);
}

// The body of a window test binary's main: the window manager first, then the toolkit.
inline int RunWindowTests(int argc, char** argv) {
  ToolkitComplaintCheck::Install();
  ::testing::InitGoogleTest(&argc, argv);
  // The programs keep their window places in the user's configuration: the tests keep
  // theirs in a folder of their own, emptied at each start, so that a window one run
  // narrowed neither opens narrow in the next nor changes the user's.
  const std::string config = std::string(KV_SCREENSHOT_DIR) + "/config";
  std::error_code ignored;
  std::filesystem::remove_all(config, ignored);
  std::filesystem::create_directories(config, ignored);
  setenv("XDG_CONFIG_HOME", config.c_str(), 1);
#ifdef KV_WINDOW_MANAGER
  // One started for the run, unless the display has one (a window test binary that a
  // test started on its own display).
  std::unique_ptr<WindowManager> manager;
  if (!X11Display().ManagerRunning()) {
    manager = std::make_unique<WindowManager>(KV_WINDOW_MANAGER, std::string(KV_SCREENSHOT_DIR) + "/window_manager.log",
                                              kWindowDeadline);
    if (!manager->started()) {
      std::fprintf(stderr, "the window manager %s did not start on the display: %s\n", KV_WINDOW_MANAGER,
                   manager->failure().c_str());
      return 2;
    }
  }
#endif
  wxApp::SetInstance(new wxApp);
  if (!wxEntryStart(argc, argv) || !wxTheApp->CallOnInit()) return 2;
  Drawings::Install();  // before the first window
  wxInitAllImageHandlers();
  // A toolkit assertion fails the test instead of opening a dialog nobody answers.
  wxSetAssertHandler(
      [](const wxString& file, int line, const wxString&, const wxString& cond, const wxString& msg) {
        ADD_FAILURE() << file << ":" << line << " " << cond << " " << msg;
      });
  const int result = RUN_ALL_TESTS();
  wxTheApp->OnExit();
  wxEntryCleanup();
  if (ToolkitComplaintCheck::outside_tests() > 0) {
    std::fprintf(stderr, "the toolkit complained %d times outside the tests (above)\n",
                 ToolkitComplaintCheck::outside_tests());
    return 1;
  }
  return result;
}

}  // namespace kvtest

#endif  // KORVANE_TESTS_SUPPORT_WX_WINDOW_TEST_H
