// Starting a bundle's launcher as a child process with its output in files, and looking at its
// top-level windows on the test session's X display.
#pragma once

#include <X11/Xlib.h>
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace velmora::test {

// Polls cond until it holds or the timeout passes; gives the last result.
bool waitUntil(const std::function<bool()>& cond, std::chrono::milliseconds timeout);

class LauncherProcess {
 public:
  LauncherProcess(const std::string& program, const std::vector<std::string>& args,
                  const std::map<std::string, std::string>& extraEnv = {});
  ~LauncherProcess();
  LauncherProcess(const LauncherProcess&) = delete;
  LauncherProcess& operator=(const LauncherProcess&) = delete;

  pid_t pid() const { return pid_; }
  std::vector<std::string> stdoutLines() const;
  std::string stderrText() const;
  // The first stdout line starting with prefix (the prefix removed), waiting up to timeout.
  std::optional<std::string> waitForLine(const std::string& prefix,
                                         std::chrono::milliseconds timeout) const;
  // The exit status, or nullopt if the process is still running after timeout.
  std::optional<int> waitExit(std::chrono::milliseconds timeout);
  bool running();

 private:
  std::string dir_;
  pid_t pid_ = -1;
  std::optional<int> status_;
};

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
