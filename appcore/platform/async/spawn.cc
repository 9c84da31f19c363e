// Detached tasks and the log line for exceptions that escape them.
#include "appcore/platform/async/spawn.h"

#include <cstdio>

namespace velmora {

void logEscapedException(const std::string& label, std::exception_ptr error) noexcept {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    std::printf("%s: %s\n", label.c_str(), e.what());
  } catch (...) {
    std::printf("%s: unknown exception\n", label.c_str());
  }
  std::fflush(stdout);
}

namespace detail {
DetachedRunner runDetached(Task<void> task, std::string label) {
  try {
    co_await std::move(task);
  } catch (...) {
    logEscapedException(label, std::current_exception());
  }
}
}  // namespace detail

}  // namespace velmora
