// Looking at top-level windows on the test session's X display.
#pragma once

#include <X11/Xlib.h>
#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

namespace velmora::test {
class XDisplay {
 public:
  XDisplay();
  ~XDisplay();
  XDisplay(const XDisplay&) = delete;
  XDisplay& operator=(const XDisplay&) = delete;

  Display* get() const { return display_; }
  // Viewable top-level windows whose _NET_WM_PID is pid.
  std::vector<Window> visibleWindowsOf(pid_t pid) const;
  std::string title(Window window) const;
  // Width and height of the window.
  std::pair<int, int> size(Window window) const;
  // 0xRRGGBB of a pixel of the window.
  unsigned long pixel(Window window, int x, int y) const;
  // Asks the window to close, as a window manager's close button does.
  void requestClose(Window window) const;

 private:
  Display* display_ = nullptr;
};

// True when every channel of a and b differs by at most tolerance.
bool colorNear(unsigned long a, unsigned long b, int tolerance);

}  // namespace velmora::test
