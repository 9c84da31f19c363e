// A running child process as its starter observes it: its output and error lines, its exit
// code and its standard input.
#pragma once

#include <functional>
#include <string>

#include "appcore/platform/async/broadcast_stream.h"
#include "appcore/platform/async/task.h"

namespace velmora {

class StartedProcess {
 public:
  using LineHandler = std::function<void(const std::string& line)>;
  using ExitHandler = std::function<void(int exitCode)>;

  virtual ~StartedProcess() = default;

  // The operating system's process id.
  virtual int pid() const = 0;

  // Each line of standard output (or error), valid UTF-8, without its line end.  Lines that
  // arrived before the first listener are handed to it first; cancelling a subscription
  // stops the delivery but not the reading, so the child never blocks on a full pipe.
  virtual Subscription listenStdout(LineHandler onLine) = 0;
  virtual Subscription listenStderr(LineHandler onLine) = 0;

  // Called once, after the process has ended and both pipes have reached end-of-file, so
  // every line has been delivered before it.  A handler attached later is called at once
  // (in a later loop iteration).  A process killed by signal N reports -N.
  virtual void onExit(ExitHandler handler) = 0;
  Task<int> exitCode();

  // Writes to the child's standard input; closeStdin() ends it.
  virtual Task<void> writeStdin(std::string bytes) = 0;
  virtual Task<void> closeStdin() = 0;
};

}  // namespace velmora
