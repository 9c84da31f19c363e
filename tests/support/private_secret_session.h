// A private D-Bus session bus for keyring tests, started and stopped (by pid) by the test
// itself: with no secret service at all, with a gnome-keyring of its own (unlocked), or with
// that keyring's default collection locked.  Its files live in folders of its own, so parallel
// test programs never see (or wipe) each other's keys.
#pragma once

#include <gio/gio.h>

#include <map>
#include <optional>
#include <string>

namespace velmora::test {

// Environment changes for a child process: a value sets the variable, nothing removes it.
using SessionEnv = std::map<std::string, std::optional<std::string>>;

// What a process needs to use the bus at address (and nothing else) as its session bus.
SessionEnv sessionEnvFor(const std::string& address);

class PrivateSecretSession {
 public:
  enum class Keyring { kNone, kUnlocked, kLocked };

  // home: the keyring daemon's HOME (its files go below it); empty: a folder of the session's.
  explicit PrivateSecretSession(Keyring keyring, std::string home = {});
  ~PrivateSecretSession();
  PrivateSecretSession(const PrivateSecretSession&) = delete;
  PrivateSecretSession& operator=(const PrivateSecretSession&) = delete;

  const std::string& address() const { return address_; }
  // Makes this bus the session bus of the calling process (before GIO first connects to one).
  void becomeSessionBus() const;

 private:
  void startBus();
  void startKeyring(const std::string& home);
  void lockDefaultCollection();
  void cleanUp();

  std::string dir_;
  std::string address_;
  GSubprocess* bus_ = nullptr;
  GSubprocess* keyring_ = nullptr;
};

}  // namespace velmora::test
