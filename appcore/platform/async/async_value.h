// AsyncValue<T>: the published state of an asynchronous computation: loading, data or error.
// The last data is kept while a new computation loads or after it fails, so a screen can
// keep showing it.
#pragma once

#include <exception>
#include <optional>
#include <stdexcept>
#include <utility>

namespace velmora {

template <typename T>
class AsyncValue {
 public:
  enum class Kind { kLoading, kData, kError };

  static AsyncValue loading() { return AsyncValue(Kind::kLoading, std::nullopt, nullptr); }
  static AsyncValue data(T value) { return AsyncValue(Kind::kData, std::move(value), nullptr); }
  static AsyncValue error(std::exception_ptr e) {
    return AsyncValue(Kind::kError, std::nullopt, e);
  }

  AsyncValue() : AsyncValue(Kind::kLoading, std::nullopt, nullptr) {}

  Kind kind() const { return kind_; }
  bool isLoading() const { return kind_ == Kind::kLoading; }
  bool hasData() const { return kind_ == Kind::kData; }
  bool hasError() const { return kind_ == Kind::kError; }
  // True when a value is available: the current data or the data kept from before.
  bool hasValue() const { return value_.has_value(); }

  const T* valueOrNull() const { return value_ ? &*value_ : nullptr; }
  // The value; rethrows the error in the error state; throws while loading without a value.
  const T& requireValue() const {
    if (kind_ == Kind::kError) std::rethrow_exception(error_);
    if (!value_) throw std::logic_error("AsyncValue has no value yet");
    return *value_;
  }
  std::exception_ptr errorOrNull() const { return error_; }

  // This state with the previous state's value kept when this one has none.
  AsyncValue withPrevious(const AsyncValue& previous) const {
    AsyncValue copy = *this;
    if (!copy.value_ && previous.value_) copy.value_ = previous.value_;
    return copy;
  }

  template <typename F>
  decltype(auto) when(F&& onData, auto&& onError, auto&& onLoading) const {
    switch (kind_) {
      case Kind::kData:
        return onData(*value_);
      case Kind::kError:
        return onError(error_);
      case Kind::kLoading:
      default:
        return onLoading();
    }
  }

 private:
  AsyncValue(Kind k, std::optional<T> v, std::exception_ptr e)
      : kind_(k), value_(std::move(v)), error_(e) {}
  Kind kind_;
  std::optional<T> value_;
  std::exception_ptr error_;
};

}  // namespace velmora
