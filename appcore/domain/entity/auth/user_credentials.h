// The e-mail address and password of the last successful sign-in, kept for the next one.
#pragma once

#include <string>
#include <utility>

namespace velmora {

class UserCredentials {
 public:
  UserCredentials(std::string email, std::string password)
      : email_(std::move(email)), password_(std::move(password)) {}

  const std::string& email() const { return email_; }
  const std::string& password() const { return password_; }

  bool operator==(const UserCredentials&) const = default;

 private:
  std::string email_;
  std::string password_;
};

}  // namespace velmora
