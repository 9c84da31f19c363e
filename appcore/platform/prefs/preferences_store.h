// The per-user key-value preferences store: typed texts and flags in one JSON file, read and
// written on every call (no cache).  The file is owner-only (0600) and replaced atomically on
// every write, so a crash or a full disk never leaves it half written.  Writers take an
// advisory lock on a lock file beside it, so two running instances of the app never lose each
// other's writes.  A file that is not a JSON object is moved aside (kept, owner-only, its name
// stamped with the time) and the store starts empty.
#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>

#include "appcore/platform/async/task.h"

namespace velmora {

// The preferences file cannot be read or written, or holds a value of another type than asked.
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
  // The advisory lock file that writers hold: the preferences file's path plus ".lock".
  std::string lockPath() const { return path_ + ".lock"; }

 private:
  Task<nlohmann::json> _read();
  // Under the lock: reads the file (moving a corrupt one aside), lets change edit the values
  // (true: write them back) and gives the values as they now stand.
  Task<nlohmann::json> _transact(std::function<bool(nlohmann::json&)> change);

  std::string path_;
};

}  // namespace velmora
