// Use-case bases: one operation, execute(parameter).  Every use case of the app is a
// BaseFutureInteractor, whose result arrives as a Task.
#pragma once

#include "appcore/platform/async/task.h"

namespace velmora {

// Marks a use case without a parameter.
struct NoParams {};

template <typename Param, typename Result>
class BaseInteractor {
 public:
  virtual ~BaseInteractor() = default;
  virtual Result execute(Param param) = 0;
};

template <typename Param, typename Result>
class BaseFutureInteractor : public BaseInteractor<Param, Task<Result>> {};

}  // namespace velmora
