// Waits for what happens outside the process, turned into main-loop events so that
// runLoopUntil looks again when it happens: a file another program writes (OpenVPN's pid file)
// and the end of a process that is not our child (a daemonised OpenVPN).
#pragma once

#include <gio/gio.h>
#include <glib-unix.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <string>

#include "tests/support/loop_harness.h"

namespace velmora::test {

// Watches one file from construction on (make it before starting what writes the file, so
// that no change is missed); until() runs the loop until the condition holds, looking again at
// every change of the file.
class FileWatch {
 public:
  explicit FileWatch(const std::string& path) {
    GFile* file = g_file_new_for_path(path.c_str());
    monitor_ = g_file_monitor_file(file, G_FILE_MONITOR_NONE, nullptr, nullptr);
    g_object_unref(file);
    EXPECT_NE(monitor_, nullptr) << "cannot watch " << path;
    // A change only has to wake the loop; the condition is looked at after every iteration.
    if (monitor_ != nullptr) {
      g_signal_connect(monitor_, "changed",
                       G_CALLBACK(+[](GFileMonitor*, GFile*, GFile*, GFileMonitorEvent) {}),
                       nullptr);
    }
  }
  ~FileWatch() {
    if (monitor_ != nullptr) {
      g_file_monitor_cancel(monitor_);
      g_object_unref(monitor_);
    }
  }
  FileWatch(const FileWatch&) = delete;
  FileWatch& operator=(const FileWatch&) = delete;

  void until(const std::function<bool()>& done) { runLoopUntil(done); }

 private:
  GFileMonitor* monitor_ = nullptr;
};

// Runs the loop until the process has ended (a zombie counts as ended), woken by its pidfd.
inline void runLoopUntilProcessEnds(int pid) {
  int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) return;  // no such process (any more)
  bool ended = false;
  guint source = g_unix_fd_add(
      fd, G_IO_IN,
      [](gint, GIOCondition, gpointer flag) -> gboolean {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      &ended);
  try {
    runLoopUntil([&] { return ended; });
  } catch (...) {
    g_source_remove(source);
    close(fd);
    throw;
  }
  close(fd);
}

}  // namespace velmora::test
