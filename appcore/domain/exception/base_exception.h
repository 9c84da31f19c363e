// The family of domain exceptions: each carries a message meant for the user.  The text form
// (what()) names the concrete class, as a plain object description would; screens show
// message() or a fixed text instead.
#pragma once

#include <exception>
#include <string>

namespace velmora {

class BaseException : public std::exception {
 public:
  BaseException(std::string className, std::string message)
      : className_(std::move(className)),
        message_(std::move(message)),
        text_("Instance of '" + className_ + "'") {}

  const std::string& message() const { return message_; }
  const std::string& className() const { return className_; }
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  std::string className_;
  std::string message_;
  std::string text_;
};

class BaseValidationException : public BaseException {
 public:
  using BaseException::BaseException;
};

}  // namespace velmora
