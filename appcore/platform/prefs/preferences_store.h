// The per-user key-value preferences store: typed texts and flags in one JSON file, read and
// written on every call (no cache).  The file is owner-only (0600) and replaced atomically on
// every write, so a crash or a full disk never leaves it half written; a file that cannot be
// read or parsed is reported, never silently overwritten.
#pragma once

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "appcore/platform/async/task.h"

namespace velmora {

// The preferences file is unreadable, corrupt, holds a value of another type than asked, or
// cannot be written.
class PreferencesError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class PreferencesStore {
 public:
  explicit PreferencesStore(std::string path);

  // "<XDG data dir>/<package name>/shared_preferences.json".
  static std::string defaultPath();

  // The instance registered at start by the platform back-ends; throws std::logic_error
  // when none was registered.
  static std::shared_ptr<PreferencesStore> instance();
  static void setInstance(std::shared_ptr<PreferencesStore> store);

  // Nothing when the key was never written.
  Task<std::optional<std::string>> getString(std::string key);
  Task<std::optional<bool>> getBool(std::string key);
  Task<bool> containsKey(std::string key);
  Task<void> setString(std::string key, std::string value);
  Task<void> setBool(std::string key, bool value);
  Task<void> remove(std::string key);

  const std::string& path() const { return path_; }

 private:
  struct Json;
  Task<std::string> readFile();
  Task<void> writeFile(std::string contents);
  template <typename T>
  Task<void> setValue(std::string key, T value);

  std::string path_;
};

}  // namespace velmora
