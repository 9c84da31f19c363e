// The preferences file: read with GIO, parsed strictly, and changed under an advisory lock by a
// GIO worker task (read, edit, temporary file in the same folder, fsync, rename) so the loop
// never blocks on the lock or the disk.
#include "appcore/platform/prefs/preferences_store.h"

#include <errno.h>
#include <fcntl.h>
#include <gio/gio.h>
#include <glib/gstdio.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <functional>
#include <vector>

#include "appcore/platform/async/async_mutex.h"
#include "appcore/platform/async/file_contents.h"
#include "appcore/platform/async/gio_await.h"
#include "velmora/build_config.h"

namespace velmora {

namespace {

std::shared_ptr<PreferencesStore>& registered() {
  static std::shared_ptr<PreferencesStore> store;
  return store;
}

// One transaction at a time per process, so waiting for the file lock never ties up more than
// one of GIO's worker threads.
AsyncMutex& fileMutex() {
  static AsyncMutex mutex;
  return mutex;
}

// A failure inside the worker, carried back to the loop as a PreferencesError.
struct WorkerError {
  std::string text;
};

std::string errnoText(const char* what, const std::string& path, int err) {
  return std::string(what) + " " + path + ": " + g_strerror(err);
}

// An owned descriptor.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) close(fd);
  }
};

// The values in text; nothing when it is not a JSON object (an empty file holds no values).
std::optional<nlohmann::json> parseValues(const std::string& text) {
  if (text.empty()) return nlohmann::json::object();
  nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  return j;
}

std::string readWhole(const std::string& path) {
  Fd in{open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (in.fd < 0) {
    if (errno == ENOENT) return {};
    throw WorkerError{errnoText("Cannot read preferences file", path, errno)};
  }
  std::string text;
  char buffer[8192];
  for (;;) {
    ssize_t n = read(in.fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw WorkerError{errnoText("Cannot read preferences file", path, errno)};
    if (n == 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  return text;
}

// Moves a corrupt file to "<path>.corrupt-<local time>" (a counter added if that is taken),
// owner-only, and gives the new name.
std::string moveAside(const std::string& path) {
  char stamp[32];
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  std::string base = path + ".corrupt-" + stamp;
  for (int n = 1;; ++n) {
    std::string aside = n == 1 ? base : base + "-" + std::to_string(n);
    if (renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) {
      Fd kept{open(aside.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC)};
      if (kept.fd >= 0) fchmod(kept.fd, 0600);
      return aside;
    }
    if (errno != EEXIST || n >= 100) {
      throw WorkerError{errnoText("Cannot move the corrupt preferences file aside:", path, errno)};
    }
  }
}

// Replaces path with contents: temporary file in the same folder, fsync, rename, folder fsync.
void replaceAtomically(const std::string& path, const std::string& contents) {
  std::string dir = std::filesystem::path(path).parent_path().string();
  std::string tmpl = dir + "/.preferences-XXXXXX";
  std::vector<char> name(tmpl.begin(), tmpl.end());
  name.push_back('\0');
  int fd = g_mkstemp_full(name.data(), O_WRONLY | O_CLOEXEC, 0600);
  if (fd < 0) throw WorkerError{errnoText("Cannot create a temporary file in", dir, errno)};
  auto fail = [&](const char* what, int err) {
    g_unlink(name.data());
    return WorkerError{errnoText(what, path, err)};
  };
  const char* p = contents.data();
  size_t left = contents.size();
  while (left > 0) {
    ssize_t n = write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int err = n == 0 ? ENOSPC : errno;
      close(fd);
      throw fail("Cannot write preferences for", err);
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  if (fsync(fd) != 0) {
    int err = errno;
    close(fd);
    throw fail("Cannot flush preferences for", err);
  }
  if (close(fd) != 0) throw fail("Cannot close preferences for", errno);
  if (g_rename(name.data(), path.c_str()) != 0) throw fail("Cannot replace", errno);
  // Make the rename itself durable.
  Fd folder{open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (folder.fd >= 0) fsync(folder.fd);
}

struct Transaction {
  std::string path;
  std::function<bool(nlohmann::json&)> change;  // empty: only read (and mend)
  nlohmann::json values;
  std::string movedTo;  // where a corrupt file went
};

// Runs in GIO's worker pool: plain POSIX on private data.
void runTransaction(Transaction& t) {
  std::string dir = std::filesystem::path(t.path).parent_path().string();
  if (!t.change && !std::filesystem::is_directory(dir)) {
    t.values = nlohmann::json::object();  // nothing was ever written; create nothing
    return;
  }
  if (g_mkdir_with_parents(dir.c_str(), 0700) != 0) {
    throw WorkerError{errnoText("Cannot create folder", dir, errno)};
  }
  std::string lockPath = t.path + ".lock";
  Fd lock{open(lockPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600)};
  if (lock.fd < 0) throw WorkerError{errnoText("Cannot open the lock file", lockPath, errno)};
  while (flock(lock.fd, LOCK_EX) != 0) {
    if (errno != EINTR) throw WorkerError{errnoText("Cannot lock", lockPath, errno)};
  }
  auto values = parseValues(readWhole(t.path));
  if (!values) {
    t.movedTo = moveAside(t.path);
    values = nlohmann::json::object();
  }
  t.values = std::move(*values);
  if (t.change && t.change(t.values)) replaceAtomically(t.path, t.values.dump());
}  // the lock goes with its descriptor

void transactionInWorker(GTask* task, gpointer, gpointer data, GCancellable*) {
  try {
    runTransaction(*static_cast<Transaction*>(data));
    g_task_return_boolean(task, TRUE);
  } catch (const WorkerError& e) {
    g_task_return_new_error(task, G_IO_ERROR, G_IO_ERROR_FAILED, "%s", e.text.c_str());
  } catch (const std::exception& e) {
    g_task_return_new_error(task, G_IO_ERROR, G_IO_ERROR_FAILED, "%s", e.what());
  }
}

}  // namespace

PreferencesStore::PreferencesStore(std::string path) : path_(std::move(path)) {}

std::string PreferencesStore::defaultPath() {
  return std::string(g_get_user_data_dir()) + "/" + build::kPackageName +
         "/shared_preferences.json";
}

std::shared_ptr<PreferencesStore> PreferencesStore::instance() {
  if (!registered()) {
    throw std::logic_error(
        "The platform instance of the preferences store must be set before it is used "
        "(the preferences back-end was not registered)");
  }
  return registered();
}

void PreferencesStore::setInstance(std::shared_ptr<PreferencesStore> store) {
  registered() = std::move(store);
}

Task<nlohmann::json> PreferencesStore::_transact(std::function<bool(nlohmann::json&)> change) {
  auto lock = co_await fileMutex().lock();
  // Owned by the GTask: a dropped caller leaves the worker's data alive until it is done.
  auto* t = new Transaction{path_, std::move(change), {}, {}};
  GTask* task = nullptr;
  auto res = co_await gioCall([&](GCancellable* c, GAsyncReadyCallback cb, gpointer ud) {
    task = g_task_new(nullptr, c, cb, ud);
    g_task_set_task_data(task, t, [](gpointer d) { delete static_cast<Transaction*>(d); });
    g_task_run_in_thread(task, transactionInWorker);
    g_object_unref(task);
  });
  GError* err = nullptr;
  g_task_propagate_boolean(G_TASK(res.get()), &err);
  if (err) {
    std::string msg = err->message;
    g_error_free(err);
    throw PreferencesError(msg);
  }
  if (!t->movedTo.empty()) {
    std::printf(
        "PreferencesStore: the preferences file %s was corrupt; it was moved to %s and "
        "the store starts empty\n",
        path_.c_str(), t->movedTo.c_str());
    std::fflush(stdout);
  }
  co_return std::move(t->values);
}

Task<nlohmann::json> PreferencesStore::_read() {
  std::string text;
  try {
    text = co_await loadFileContents(path_);
  } catch (const GErrorException& e) {
    if (!e.matches(G_IO_ERROR, G_IO_ERROR_NOT_FOUND)) {
      throw PreferencesError("Cannot read preferences file " + path_ + ": " + e.what());
    }
  }
  // Replacing is atomic, so a plain read sees a whole file; only a corrupt one needs the lock.
  if (auto values = parseValues(text)) co_return std::move(*values);
  std::function<bool(nlohmann::json&)> readOnly;
  nlohmann::json values = co_await _transact(std::move(readOnly));
  co_return values;
}

Task<std::optional<std::string>> PreferencesStore::getString(std::string key) {
  nlohmann::json j = co_await _read();
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) co_return std::nullopt;
  if (!it->is_string()) throw PreferencesError("Preference \"" + key + "\" is not a text");
  co_return it->get<std::string>();
}

Task<std::optional<bool>> PreferencesStore::getBool(std::string key) {
  nlohmann::json j = co_await _read();
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) co_return std::nullopt;
  if (!it->is_boolean()) throw PreferencesError("Preference \"" + key + "\" is not a flag");
  co_return it->get<bool>();
}

Task<bool> PreferencesStore::containsKey(std::string key) {
  nlohmann::json j = co_await _read();
  co_return j.contains(key);
}

// The edits are named locals: GCC 12 destroys a lambda temporary inside a co_await twice.
Task<void> PreferencesStore::setString(std::string key, std::string value) {
  std::function<bool(nlohmann::json&)> edit = [key, value](nlohmann::json& j) {
    j[key] = value;
    return true;
  };
  co_await _transact(std::move(edit));
}

Task<void> PreferencesStore::setBool(std::string key, bool value) {
  std::function<bool(nlohmann::json&)> edit = [key, value](nlohmann::json& j) {
    j[key] = value;
    return true;
  };
  co_await _transact(std::move(edit));
}

Task<void> PreferencesStore::remove(std::string key) {
  std::function<bool(nlohmann::json&)> edit = [key](nlohmann::json& j) { return j.erase(key) > 0; };
  co_await _transact(std::move(edit));
}

}  // namespace velmora
