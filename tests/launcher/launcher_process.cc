// Child processes and X11 look-ups for the launcher tests.
#include "launcher_process.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <glib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

// The POSIX list of this process's environment; the constructor copies it as the base environment
// for each child.
extern char** environ;

namespace velmora::test {

// The condition is checked before the deadline, so a zero timeout still evaluates it once.
// Example: with a timeout of 0, cond runs, then now >= deadline, and the result is false unless
// cond held. Otherwise it polls every 20 ms.
bool waitUntil(const std::function<bool()>& cond, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    if (cond()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// The temporary directory has to exist first, because the spawn's file actions open the stdout and
// stderr files inside it.
LauncherProcess::LauncherProcess(const std::string& program, const std::vector<std::string>& args,
                                 const std::map<std::string, std::string>& extraEnv) {
  // g_mkdtemp rewrites the XXXXXX in place, so the template must be a writable array and not a
  // pointer to a literal.
  char tmpl[] = "/tmp/velmora-launcher-run.XXXXXX";
  if (g_mkdtemp(tmpl) == nullptr) throw std::runtime_error("mkdtemp failed");
  dir_ = tmpl;

  // An inherited entry whose name is also in extraEnv is dropped before the overrides are
  // appended, so each name appears once. Example: an inherited DISPLAY=:0 with extraEnv {DISPLAY:
  // ":150"} leaves only DISPLAY=:150.
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    // An entry without '=' gives npos, so the whole entry is taken as its name.
    std::string name = entry.substr(0, entry.find('='));
    if (extraEnv.count(name) == 0) env.push_back(entry);
  }
  for (const auto& [name, value] : extraEnv) env.push_back(name + "=" + value);

  // argv and envp borrow the buffers of program, args and env, which stay alive until posix_spawn
  // has returned; each list ends with the nullptr that exec requires.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  std::string out = dir_ + "/stdout";
  std::string err = dir_ + "/stderr";
  // Standard input comes from /dev/null, so reads in the child see end of file at once. Standard
  // output and error go to truncated files readable only by the owner.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // posix_spawn returns its error number instead of setting errno, which is why rc is the value
  // passed to strerror.
  int rc = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start " + program + ": " + std::strerror(rc));
}

// running() also reaps a child that has already exited. A live child gets SIGTERM, then SIGKILL if
// it is still there 5 s later. The error_code overload keeps remove_all from throwing out of the
// destructor.
LauncherProcess::~LauncherProcess() {
  if (running()) {
    kill(pid_, SIGTERM);
    if (!waitExit(std::chrono::seconds(5))) {
      kill(pid_, SIGKILL);
      waitExit(std::chrono::seconds(5));
    }
  }
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

// A file that cannot be opened yields an empty string.
static std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The whole file is reread on each call, so lines the child appended since the last call show up.
// A last line without a newline is still returned.
std::vector<std::string> LauncherProcess::stdoutLines() const {
  std::vector<std::string> lines;
  std::istringstream in(readFile(dir_ + "/stdout"));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string LauncherProcess::stderrText() const {
  return readFile(dir_ + "/stderr");
}

// Each poll rereads stdout and matches prefix only at the start of a line: rfind(prefix, 0) == 0.
// Example: the line ARGS ["a"] with the prefix "ARGS " gives ["a"]. The result of waitUntil is not
// needed, because found stays empty on timeout.
std::optional<std::string> LauncherProcess::waitForLine(const std::string& prefix,
                                                        std::chrono::milliseconds timeout) const {
  std::optional<std::string> found;
  waitUntil(
      [&] {
        for (const auto& line : stdoutLines()) {
          if (line.rfind(prefix, 0) == 0) {
            found = line.substr(prefix.size());
            return true;
          }
        }
        return false;
      },
      timeout);
  return found;
}

// The status is cached because a child reaped by waitpid cannot be reported again. WNOHANG keeps
// each poll from blocking. A signal death maps to 128 + signal number; for example, SIGTERM (15)
// gives 143.
std::optional<int> LauncherProcess::waitExit(std::chrono::milliseconds timeout) {
  if (status_) return status_;
  waitUntil(
      [&] {
        int raw = 0;
        if (waitpid(pid_, &raw, WNOHANG) == pid_) {
          status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
          return true;
        }
        return false;
      },
      timeout);
  return status_;
}

// This is a single non-blocking check, and it reaps and caches the status if the child has exited.
bool LauncherProcess::running() {
  return !waitExit(std::chrono::milliseconds(0)).has_value();
}

// Windows of other processes come and go while we look at them: a vanished window is not an
// error of the test.
static int ignoreXErrors(Display*, XErrorEvent*) {
  return 0;
}

XDisplay::XDisplay() {
  XSetErrorHandler(ignoreXErrors);
  display_ = XOpenDisplay(nullptr);
  if (display_ == nullptr) throw std::runtime_error("cannot open the X display (DISPLAY unset?)");
}

XDisplay::~XDisplay() {
  XCloseDisplay(display_);
}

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
      if (items == 1 && static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data)) == pid) {
        result.push_back(children[i]);
      }
      XFree(data);
    }
  }
  if (children != nullptr) XFree(children);
  return result;
}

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

std::pair<int, int> XDisplay::size(Window window) const {
  XWindowAttributes attrs;
  if (!XGetWindowAttributes(display_, window, &attrs)) return {0, 0};
  return {attrs.width, attrs.height};
}

unsigned long XDisplay::pixel(Window window, int x, int y) const {
  XImage* image = XGetImage(display_, window, x, y, 1, 1, AllPlanes, ZPixmap);
  if (image == nullptr) return 0xFFFFFFFF;
  unsigned long value = XGetPixel(image, 0, 0) & 0xFFFFFF;
  XDestroyImage(image);
  return value;
}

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

bool colorNear(unsigned long a, unsigned long b, int tolerance) {
  for (int shift : {16, 8, 0}) {
    int ca = static_cast<int>((a >> shift) & 0xFF);
    int cb = static_cast<int>((b >> shift) & 0xFF);
    if (std::abs(ca - cb) > tolerance) return false;
  }
  return true;
}

}  // namespace velmora::test
