// The awaitable form of a process's exit.
#include "appcore/platform/process/started_process.h"

#include "appcore/platform/async/gio_await.h"

namespace velmora {

Task<int> StartedProcess::exitCode() {
  int code = co_await fromCallback<int>(
      [this](CallbackAwaiter<int>::Resolve resolve, CallbackAwaiter<int>::Reject) {
        onExit([resolve](int code) { resolve(code); });
      });
  co_return code;
}

}  // namespace velmora
