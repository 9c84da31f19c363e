// Startup probe: how long the launcher takes from exec to the first map of its window, and its
// resident memory once its first frame is on screen (sampled 200 ms after the map: the X server
// reports damage for the map itself, so there is no outside signal of the client's own first
// draw), against a minimal gtkmm-3 window measured in the same run on the same X server.  Runs
// alternate between the two programs so that drift of the machine affects both alike.
//
//   startup_probe [--runs N] [--launcher PATH] [--baseline PATH] [-- launcher args...]
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/select.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

struct Sample {
  double mapMs = 0;   // exec -> first MapNotify of the process's top-level window
  double rssMiB = 0;  // VmRSS 200 ms after that map
};

struct Program {
  std::string label;
  std::string path;
  std::vector<std::string> args;
  std::vector<Sample> samples;
};

int ignoreXErrors(Display*, XErrorEvent*) {
  return 0;
}

std::optional<pid_t> windowPid(Display* display, Window window) {
  static Atom pidAtom = XInternAtom(display, "_NET_WM_PID", False);
  Atom type = 0;
  int format = 0;
  unsigned long items = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  std::optional<pid_t> pid;
  if (XGetWindowProperty(display, window, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &items,
                         &after, &data) == Success &&
      data != nullptr) {
    if (items == 1) pid = static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data));
    XFree(data);
  }
  return pid;
}

double vmRssMiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
  }
  return 0;
}

double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Waits for the next X event up to the deadline.
bool nextEvent(Display* display, XEvent* event, Clock::time_point deadline) {
  while (XPending(display) == 0) {
    auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) return false;
    auto us = std::chrono::duration_cast<std::chrono::microseconds>(left).count();
    fd_set fds;
    FD_ZERO(&fds);
    FD_SET(ConnectionNumber(display), &fds);
    timeval tv{static_cast<time_t>(us / 1000000), static_cast<suseconds_t>(us % 1000000)};
    select(ConnectionNumber(display) + 1, &fds, nullptr, nullptr, &tv);
  }
  XNextEvent(display, event);
  return true;
}

void stop(pid_t pid) {
  kill(pid, SIGTERM);
  for (int i = 0; i < 250; ++i) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

std::optional<Sample> measure(Display* display, const Program& program) {
  Window root = DefaultRootWindow(display);
  XSelectInput(display, root, SubstructureNotifyMask);
  XSync(display, True);  // drop events from earlier runs

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.path.c_str()));
  for (const auto& a : program.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  Clock::time_point start = Clock::now();
  int rc = posix_spawn(&pid, program.path.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    std::fprintf(stderr, "cannot start %s: %s\n", program.path.c_str(), std::strerror(rc));
    return std::nullopt;
  }

  Sample sample;
  Window window = 0;
  Clock::time_point deadline = start + std::chrono::seconds(30);
  XEvent event;
  while (nextEvent(display, &event, deadline)) {
    if (event.type == MapNotify && event.xmap.event == root && !event.xmap.override_redirect &&
        windowPid(display, event.xmap.window) == pid) {
      sample.mapMs = msSince(start);
      window = event.xmap.window;
      break;
    }
  }
  if (window != 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    sample.rssMiB = vmRssMiB(pid);
  }
  XSelectInput(display, root, NoEventMask);
  XSync(display, True);
  stop(pid);
  if (window == 0) {
    std::fprintf(stderr, "%s: no window mapped within 30 s\n", program.label.c_str());
    return std::nullopt;
  }
  return sample;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double medianOf(const Program& p, double Sample::*field) {
  std::vector<double> values;
  for (const auto& s : p.samples) values.push_back(s.*field);
  return median(values);
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 10;
  Program launcher{"launcher", VELMORA_STARTUP_LAUNCHER, {}, {}};
  Program baseline{"minimal gtkmm window", VELMORA_STARTUP_BASELINE, {}, {}};
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--runs" && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--launcher" && i + 1 < argc) {
      launcher.path = argv[++i];
    } else if (arg == "--baseline" && i + 1 < argc) {
      baseline.path = argv[++i];
    } else if (arg == "--") {
      for (++i; i < argc; ++i) launcher.args.push_back(argv[i]);
    } else {
      std::fprintf(stderr,
                   "usage: startup_probe [--runs N] [--launcher PATH] [--baseline PATH] "
                   "[-- launcher args...]\n");
      return 2;
    }
  }

  XSetErrorHandler(ignoreXErrors);
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "startup_probe: cannot open the X display (run it under Xvfb)\n");
    return 1;
  }
  // One unrecorded start of each warms the X server and the file cache.
  for (Program* p : {&baseline, &launcher}) {
    if (!measure(display, *p)) return 1;
  }
  for (int i = 0; i < runs; ++i) {
    for (Program* p : {&launcher, &baseline}) {
      auto sample = measure(display, *p);
      if (!sample) return 1;
      p->samples.push_back(*sample);
    }
  }

  std::printf("startup probe: %d runs each, alternating, medians\n", runs);
  std::printf("%-22s %12s %16s\n", "program", "map (ms)", "RSS (MiB)");
  for (const Program* p : {&launcher, &baseline}) {
    std::printf("%-22s %12.1f %16.1f\n", p->label.c_str(), medianOf(*p, &Sample::mapMs),
                medianOf(*p, &Sample::rssMiB));
  }
  double timeRatio = medianOf(launcher, &Sample::mapMs) / medianOf(baseline, &Sample::mapMs);
  double rssRatio = medianOf(launcher, &Sample::rssMiB) / medianOf(baseline, &Sample::rssMiB);
  std::printf(
      "ratio launcher/baseline: time to first map %.2f, RSS after the first frame %.2f "
      "(target <= 1.5)\n",
      timeRatio, rssRatio);
  XCloseDisplay(display);
  return 0;
}
