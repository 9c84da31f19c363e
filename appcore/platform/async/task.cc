// Out-of-line parts of the task machinery: reporting exceptions nobody can await any more.
#include "appcore/platform/async/task.h"

#include <cstdio>

#include "appcore/platform/async/spawn.h"

namespace velmora::detail {

void TaskPromiseBase::reportAbandonedError() noexcept {
  if (error) logEscapedException("abandoned task", error);
}

}  // namespace velmora::detail
