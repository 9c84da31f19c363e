// X11 look-ups for the launcher tests.
#include "tests/launcher/x_display.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "tests/launcher/child_process.h"

namespace velmora::test {

// Windows of other processes come and go while we look at them: a vanished window is not an
// error of the test.
static int ignoreXErrors(Display*, XErrorEvent*) {
  // Xlib ignores this return value. Installing the handler replaces the default one, which ends
  // the process on any X error.
  return 0;
}

// The error handler is process-wide and is set before connecting, so it also covers errors on
// later connections.
XDisplay::XDisplay() {
  XSetErrorHandler(ignoreXErrors);
  // Xvfb resets when its last client leaves (as when a test's launcher exits) and refuses
  // connections meanwhile.
  waitUntil([&] { return (display_ = XOpenDisplay(nullptr)) != nullptr; },
            std::chrono::seconds(10));
  // display_ is still null here only when every attempt in the 10 s failed.
  if (display_ == nullptr) throw std::runtime_error("cannot open the X display (DISPLAY unset?)");
}

XDisplay::~XDisplay() {
  XCloseDisplay(display_);
}

// Only direct children of the root window are examined, so a window placed inside a window
// manager's frame would not be found.
std::vector<Window> XDisplay::visibleWindowsOf(pid_t pid) const {
  std::vector<Window> result;
  Window root = DefaultRootWindow(display_);
  Window rootReturn = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(display_, root, &rootReturn, &parent, &children, &count)) return result;
  Atom pidAtom = XInternAtom(display_, "_NET_WM_PID", False);
  for (unsigned int i = 0; i < count; ++i) {
    XWindowAttributes attrs;
    if (!XGetWindowAttributes(display_, children[i], &attrs)) continue;
    if (attrs.map_state != IsViewable) continue;
    Atom type = 0;
    int format = 0;
    unsigned long items = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display_, children[i], pidAtom, 0, 1, False, XA_CARDINAL, &type, &format,
                           &items, &after, &data) == Success &&
        data != nullptr) {
      // Xlib returns 32-bit properties as an array of long, so the single PID item is read as an
      // unsigned long.
      if (items == 1 && static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data)) == pid) {
        result.push_back(children[i]);
      }
      XFree(data);
    }
  }
  if (children != nullptr) XFree(children);
  return result;
}

// At most 1024 32-bit units, or 4096 bytes of an 8-bit property, are fetched. A window without
// _NET_WM_NAME gives an empty string.
std::string XDisplay::title(Window window) const {
  Atom netName = XInternAtom(display_, "_NET_WM_NAME", False);
  Atom utf8 = XInternAtom(display_, "UTF8_STRING", False);
  Atom type = 0;
  int format = 0;
  unsigned long items = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  std::string title;
  if (XGetWindowProperty(display_, window, netName, 0, 1024, False, utf8, &type, &format, &items,
                         &after, &data) == Success &&
      data != nullptr) {
    title.assign(reinterpret_cast<char*>(data), items);
    XFree(data);
  }
  return title;
}

// A window that has gone away gives {0, 0} rather than an error.
std::pair<int, int> XDisplay::size(Window window) const {
  XWindowAttributes attrs;
  if (!XGetWindowAttributes(display_, window, &attrs)) return {0, 0};
  return {attrs.width, attrs.height};
}

// 0xFFFFFFFF marks a failed read, because it cannot equal any pixel masked to 24 bits.
unsigned long XDisplay::pixel(Window window, int x, int y) const {
  XImage* image = XGetImage(display_, window, x, y, 1, 1, AllPlanes, ZPixmap);
  if (image == nullptr) return 0xFFFFFFFF;
  unsigned long value = XGetPixel(image, 0, 0) & 0xFFFFFF;
  XDestroyImage(image);
  return value;
}

// With NoEventMask, XSendEvent delivers the message to the client that created the window. XFlush
// sends it at once instead of leaving it in the output buffer.
void XDisplay::requestClose(Window window) const {
  XEvent event;
  std::memset(&event, 0, sizeof event);
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display_, window, False, NoEventMask, &event);
  XFlush(display_);
}

// Bits above the lowest 24 are ignored. Example: 0x5C3290 against 0x59348F differs by 3, 2 and 1
// per channel, so it is near at a tolerance of 6.
bool colorNear(unsigned long a, unsigned long b, int tolerance) {
  for (int shift : {16, 8, 0}) {
    int ca = static_cast<int>((a >> shift) & 0xFF);
    int cb = static_cast<int>((b >> shift) & 0xFF);
    if (std::abs(ca - cb) > tolerance) return false;
  }
  return true;
}

}  // namespace velmora::test
