// A private D-Bus session bus, and a real gnome-keyring serving the Secret Service on it, for
// tests that must not share (or disturb) the session's keyring.
#pragma once

#include <memory>
#include <string>

#include "tests/launcher/child_process.h"

namespace velmora::test {

class PrivateBus {
 public:
  // A bus with no service files: nothing on it is started on demand.
  PrivateBus();
  ~PrivateBus();
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  const std::string& address() const { return address_; }
  const std::string& dir() const { return dir_; }

 private:
  std::string dir_;
  std::string address_;
  std::unique_ptr<ChildProcess> daemon_;
};

class PrivateKeyring {
 public:
  // gnome-keyring-daemon (secrets component) on bus, its login keyring created and unlocked
  // with password, its files below home.
  PrivateKeyring(const PrivateBus& bus, const std::string& home);
  ~PrivateKeyring();
  PrivateKeyring(const PrivateKeyring&) = delete;
  PrivateKeyring& operator=(const PrivateKeyring&) = delete;

 private:
  std::unique_ptr<ChildProcess> daemon_;
};

// The environment a process needs to use bus (and nothing else) as its session bus.
EnvChanges sessionEnvFor(const std::string& busAddress);

}  // namespace velmora::test
