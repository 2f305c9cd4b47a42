// The desktop a window test runs on, as a user has it: a window manager started on the
// test's display, what the manager tells through the root window's properties (the
// active window, the stacking order), the user's keyboard, and the suite's programs
// started on the display as a user starts them. Header-only; links X11 and its XTest
// extension.
#ifndef KORVANE_TESTS_SUPPORT_X11_DESKTOP_H
#define KORVANE_TESTS_SUPPORT_X11_DESKTOP_H

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "toolkit_complaints.h"

namespace kvtest {

// While it lives, the X errors of the calls made on `display` are ignored (a window closed
// meanwhile makes a query fail with BadWindow); when it goes, those calls are done with.
class XErrorsIgnored {
 public:
  explicit XErrorsIgnored(Display* display)
      : display_(display), previous_(XSetErrorHandler([](Display*, XErrorEvent*) { return 0; })) {}
  ~XErrorsIgnored() {
    XSync(display_, False);
    XSetErrorHandler(previous_);
  }
  XErrorsIgnored(const XErrorsIgnored&) = delete;
  XErrorsIgnored& operator=(const XErrorsIgnored&) = delete;

 private:
  Display* display_;
  XErrorHandler previous_;
};

// The window `window` lies in; None for the root, or when `window` is gone (with its
// errors ignored by the caller).
inline Window ParentWindow(Display* display, Window window) {
  Window root = None, parent = None, *children = nullptr;
  unsigned int count = 0;
  if (XQueryTree(display, window, &root, &parent, &children, &count) == 0) return None;
  if (children != nullptr) XFree(children);
  return parent;
}

// A connection of its own to the display, apart from the toolkit's.
class X11Display {
 public:
  X11Display() : display_(XOpenDisplay(nullptr)) {}
  ~X11Display() {
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  X11Display(const X11Display&) = delete;
  X11Display& operator=(const X11Display&) = delete;
  bool ok() const { return display_ != nullptr; }

  // The windows a root property lists (_NET_CLIENT_LIST_STACKING: bottom to top).
  std::vector<Window> WindowList(Window of, const char* property) {
    return Property<Window>(of, property, XA_WINDOW, 32, 4096);
  }
  std::vector<Window> RootList(const char* property) {
    if (display_ == nullptr) return {};
    return WindowList(DefaultRootWindow(display_), property);
  }

  // A window's title as the manager shows it; empty when it has none or is gone.
  std::string Title(Window window) {
    const std::vector<char> title =
        Property<char>(window, "_NET_WM_NAME", XInternAtom(display_, "UTF8_STRING", False), 8, 1024);
    return std::string(title.begin(), title.end());
  }

  // The process that made a window, as its toolkit announces it (_NET_WM_PID); 0 when the
  // window says nothing or is gone.
  pid_t Pid(Window window) {
    const std::vector<unsigned long> pid = Property<unsigned long>(window, "_NET_WM_PID", XA_CARDINAL, 32, 1);
    return pid.size() == 1 ? static_cast<pid_t>(pid[0]) : 0;
  }

  // The managed window of process `pid` titled `title`; None when there is none.
  Window FindWindow(pid_t pid, const std::string& title) {
    // The stacking list: the manager updates it first when a window comes.
    for (Window window : RootList("_NET_CLIENT_LIST_STACKING")) {
      if (Pid(window) == pid && Title(window) == title) return window;
    }
    return None;
  }

  // Where the manager shows a window, its frame included (as the toolkits count a top
  // window's place and size): x, y, width, height; all 0 when the window is gone or not yet
  // framed.
  std::vector<int> FramePlace(Window window) {
    std::vector<int> place(4, 0);
    const std::vector<unsigned long> extents = Property<unsigned long>(window, "_NET_FRAME_EXTENTS", XA_CARDINAL, 32, 4);
    if (display_ == nullptr || extents.size() != 4) return place;  // left, right, top, bottom
    XErrorsIgnored quiet(display_);
    XWindowAttributes attributes;
    int x = 0, y = 0;
    Window child = None;
    if (XGetWindowAttributes(display_, window, &attributes) != 0 &&
        XTranslateCoordinates(display_, window, DefaultRootWindow(display_), 0, 0, &x, &y, &child) != 0) {
      const int left = static_cast<int>(extents[0]), right = static_cast<int>(extents[1]);
      const int top = static_cast<int>(extents[2]), bottom = static_cast<int>(extents[3]);
      place = {x - left, y - top, attributes.width + left + right, attributes.height + top + bottom};
    }
    return place;
  }

  // Asks the manager to move a window's frame to (x, y), as a user who drags it does.
  bool MoveFrame(Window window, int x, int y) {
    if (display_ == nullptr) return false;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display_, "_NET_MOVERESIZE_WINDOW", False);
    event.xclient.format = 32;
    // North-west gravity, x and y given, asked by the user (source 2).
    event.xclient.data.l[0] = NorthWestGravity | (1L << 8) | (1L << 9) | (2L << 12);
    event.xclient.data.l[1] = x;
    event.xclient.data.l[2] = y;
    XSendEvent(display_, DefaultRootWindow(display_), False, SubstructureRedirectMask | SubstructureNotifyMask,
               &event);
    XSync(display_, False);
    return true;
  }

  // True once the program that owns `window` has read every event the display sent it
  // before this call (a window moved by the manager, say): the program answers the manager's
  // ping (_NET_WM_PING), and the answer comes after those events.
  bool RoundTrip(Window window, std::chrono::seconds deadline) {
    if (display_ == nullptr) return false;
    const Window root = DefaultRootWindow(display_);
    XSelectInput(display_, root, SubstructureNotifyMask);
    const long stamp = ++pings_;
    XEvent ping{};
    ping.xclient.type = ClientMessage;
    ping.xclient.window = window;
    ping.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
    ping.xclient.format = 32;
    ping.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "_NET_WM_PING", False));
    ping.xclient.data.l[1] = stamp;
    ping.xclient.data.l[2] = static_cast<long>(window);
    XSendEvent(display_, window, False, NoEventMask, &ping);
    XFlush(display_);
    const auto until = std::chrono::steady_clock::now() + deadline;
    bool answered = false;
    while (!answered && std::chrono::steady_clock::now() < until) {
      if (XPending(display_) == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        continue;
      }
      XEvent event;
      XNextEvent(display_, &event);
      answered = event.type == ClientMessage && event.xclient.message_type == ping.xclient.message_type &&
                 event.xclient.data.l[0] == ping.xclient.data.l[0] && event.xclient.data.l[1] == stamp;
    }
    XSelectInput(display_, root, NoEventMask);
    return answered;
  }

  // The window the manager has made active; None when none.
  Window Active() {
    const std::vector<Window> active = RootList("_NET_ACTIVE_WINDOW");
    return active.empty() ? None : active[0];
  }
  // True when what the keyboard types goes to `window` (or to a window inside it, as the
  // toolkits' focus windows are). The manager may announce a window active a moment before
  // the display's input focus reaches it: keys pressed in between are lost.
  bool HasInputFocus(Window window) {
    if (display_ == nullptr || window == None) return false;
    Window focus = None;
    int revert = 0;
    XGetInputFocus(display_, &focus, &revert);
    XErrorsIgnored quiet(display_);
    const Window root = DefaultRootWindow(display_);
    while (focus != None && focus != PointerRoot && focus != root && focus != window) {
      focus = ParentWindow(display_, focus);
    }
    return focus == window;
  }
  // The topmost managed window; None when none.
  Window Topmost() {
    const std::vector<Window> stacking = RootList("_NET_CLIENT_LIST_STACKING");
    return stacking.empty() ? None : stacking.back();
  }
  // Presses the keys together, in order, and lets them go in the reverse order, as the
  // user's keyboard does ({XK_Control_L, XK_q} is Ctrl+Q); the window with the focus gets
  // them. False when the display has no keyboard to drive.
  bool PressKeys(std::initializer_list<KeySym> keys) {
    int event = 0, error = 0, major = 0, minor = 0;
    if (display_ == nullptr || !XTestQueryExtension(display_, &event, &error, &major, &minor)) return false;
    std::vector<KeyCode> codes;
    for (KeySym key : keys) {
      codes.push_back(XKeysymToKeycode(display_, key));
      if (codes.back() == 0) return false;
    }
    for (KeyCode code : codes) XTestFakeKeyEvent(display_, code, True, CurrentTime);
    for (auto code = codes.rbegin(); code != codes.rend(); ++code) XTestFakeKeyEvent(display_, *code, False, CurrentTime);
    XSync(display_, False);
    return true;
  }
  // Moves the pointer to (x, y) on the screen as the user's mouse does: the windows it
  // leaves and enters hear of it.
  bool MovePointer(int x, int y) {
    int event = 0, error = 0, major = 0, minor = 0;
    if (display_ == nullptr || !XTestQueryExtension(display_, &event, &error, &major, &minor)) return false;
    XTestFakeMotionEvent(display_, -1, x, y, CurrentTime);
    XSync(display_, False);
    return true;
  }
  // Clicks the left button at (x, y) on the screen as the user's mouse does.
  bool Click(int x, int y) {
    if (!MovePointer(x, y)) return false;
    XTestFakeButtonEvent(display_, 1, True, CurrentTime);
    XTestFakeButtonEvent(display_, 1, False, CurrentTime);
    XSync(display_, False);
    return true;
  }
  // Waits until the window manager has handled what the display got before the call (a
  // window mapped, raised or activated by any program that flushed its requests): it
  // answers a request for the frame of a window of this connection, and it handles
  // requests in turn. False when it gives no answer within `deadline`.
  bool ManagerCaughtUp(std::chrono::seconds deadline) {
    if (display_ == nullptr) return false;
    const Window root = DefaultRootWindow(display_);
    const Window probe = XCreateSimpleWindow(display_, root, 0, 0, 10, 10, 0, 0, 0);
    XEvent request{};
    request.xclient.type = ClientMessage;
    request.xclient.window = probe;
    request.xclient.message_type = XInternAtom(display_, "_NET_REQUEST_FRAME_EXTENTS", False);
    request.xclient.format = 32;
    XSendEvent(display_, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &request);
    XSync(display_, False);
    const auto until = std::chrono::steady_clock::now() + deadline;
    bool answered = false;
    while (!(answered = !Property<unsigned long>(probe, "_NET_FRAME_EXTENTS", XA_CARDINAL, 32, 4).empty()) &&
           std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    XDestroyWindow(display_, probe);
    XSync(display_, False);
    return answered;
  }
  // True once a window manager has announced itself on the root window.
  bool ManagerRunning() {
    const std::vector<Window> check = RootList("_NET_SUPPORTING_WM_CHECK");
    if (check.empty()) return false;
    const std::vector<Window> self = WindowList(check[0], "_NET_SUPPORTING_WM_CHECK");
    return !self.empty() && self[0] == check[0];
  }

 private:
  // The items of a window's property `name` when it has `type` and `format` (8 or 32 bits;
  // Xlib hands 32-bit items over as longs), at most `most` 32-bit units of it; none when the
  // window has no such property or is gone (a window closed meanwhile makes the query fail
  // with BadWindow, which is caught here).
  template <typename Item>
  std::vector<Item> Property(Window window, const char* name, Atom type, int format, long most) {
    std::vector<Item> items;
    if (display_ == nullptr) return items;
    Atom got_type = None;
    int got_format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    XErrorsIgnored quiet(display_);
    if (XGetWindowProperty(display_, window, XInternAtom(display_, name, False), 0, most, False, type, &got_type,
                           &got_format, &count, &after, &data) == Success &&
        data != nullptr) {
      if (got_type == type && got_format == format) {
        const auto* first = reinterpret_cast<const Item*>(data);
        items.assign(first, first + count);
      }
      XFree(data);
    }
    return items;
  }

  Display* display_;
  long pings_ = 0;
};

// A window manager on the test's display for the life of the object, its output in
// `log`. started() tells whether it announced itself before the deadline; failure() why
// it did not.
class WindowManager {
 public:
  WindowManager(const std::string& program, const std::string& log, std::chrono::seconds deadline) {
    pid_ = StartTiedChild(program, {program, "--sm-disable"}, nullptr, ChildStreams{"", log, log});
    if (pid_ <= 0) {
      failure_ = std::string("could not be started: ") + std::strerror(errno);
      return;
    }
    errno = 0;
    X11Display display;
    if (!display.ok()) {
      const int error = errno;
      const char* name = std::getenv("DISPLAY");
      failure_ = std::string("found no display: ") + (name != nullptr ? name : "DISPLAY is not set") +
                 " could not be opened (" + std::strerror(error) + ")";
      return;
    }
    const auto until = std::chrono::steady_clock::now() + deadline;
    while (!display.ManagerRunning() && std::chrono::steady_clock::now() < until) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        failure_ = "ended before it announced itself (status " + std::to_string(status) + "), see " + log;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    started_ = display.ManagerRunning();
    if (!started_) failure_ = "did not announce itself within " + std::to_string(deadline.count()) + " s";
  }
  ~WindowManager() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  WindowManager(const WindowManager&) = delete;
  WindowManager& operator=(const WindowManager&) = delete;
  bool started() const { return started_; }
  const std::string& failure() const { return failure_; }

 private:
  pid_t pid_ = -1;
  bool started_ = false;
  std::string failure_;
};

// One of the suite's programs started on the test's display as a user starts it, without
// arguments, its standard error kept in a file. Ended with SIGTERM if it still runs when
// the object goes.
class DesktopProgram {
 public:
  DesktopProgram(const std::string& program, const std::string& error_log) : error_log_(error_log) {
    pid_ = StartTiedChild(program, {program}, nullptr, ChildStreams{"", "", error_log});
  }
  ~DesktopProgram() {
    if (pid_ <= 0 || ended_) return;
    kill(pid_, SIGTERM);
    while (waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
    }
  }
  DesktopProgram(const DesktopProgram&) = delete;
  DesktopProgram& operator=(const DesktopProgram&) = delete;
  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  // True once the program has ended, waiting up to `deadline`; its wait status is then in
  // status().
  bool EndsWithin(std::chrono::seconds deadline) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    while (!ended_ && pid_ > 0) {
      const pid_t got = waitpid(pid_, &status_, WNOHANG);
      if (got == pid_) {
        ended_ = true;
      } else if (got < 0 && errno != EINTR) {
        return false;
      } else if (std::chrono::steady_clock::now() >= until) {
        return false;
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    }
    return ended_;
  }
  int status() const { return status_; }

  // The lines of its standard error so far in which GTK, GDK or GObject warns or reports a
  // failed check (a widget laid out below its minimum size, a call on a wrong object ...).
  std::vector<std::string> ToolkitComplaints() const {
    std::vector<std::string> complaints;
    std::ifstream log(error_log_);
    for (std::string line; std::getline(log, line);) {
      if (IsToolkitComplaintLine(line)) complaints.push_back(line);
    }
    return complaints;
  }

 private:
  std::string error_log_;
  pid_t pid_ = -1;
  bool ended_ = false;
  int status_ = 0;
};

}  // namespace kvtest

#endif  // KORVANE_TESTS_SUPPORT_X11_DESKTOP_H
