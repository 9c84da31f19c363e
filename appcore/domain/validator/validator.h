// Validators run by use cases before they act: validate() completes for a valid value and
// fails with a BaseValidationException otherwise.
#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "appcore/platform/async/task.h"

namespace velmora {

template <typename T>
class Validator {
 public:
  virtual ~Validator() = default;
  // Takes the value by copy: the check may finish after the caller's value is gone.
  virtual Task<void> validate(T value) = 0;
};

// Runs its validators in list order, each finishing before the next starts; the first
// failure ends the run unchanged.  An empty list accepts everything.
template <typename T>
class CompositeValidator : public Validator<T> {
 public:
  explicit CompositeValidator(std::vector<std::shared_ptr<Validator<T>>> validators = {})
      : validators_(std::move(validators)) {}

  Task<void> validate(T value) override {
    for (const auto& v : validators_) co_await v->validate(value);
  }

 private:
  std::vector<std::shared_ptr<Validator<T>>> validators_;
};

}  // namespace velmora
