// The preferences file: read with GIO, parsed strictly, and replaced atomically (temporary
// file in the same folder, fsync, rename) by a GIO worker task so the loop never blocks.
#include "appcore/platform/prefs/preferences_store.h"

#include <errno.h>
#include <fcntl.h>
#include <gio/gio.h>
#include <glib/gstdio.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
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

// One writer at a time per process, so two concurrent updates never lose one another.
AsyncMutex& fileMutex() {
  static AsyncMutex mutex;
  return mutex;
}

struct WriteJob {
  std::string path;
  std::string contents;
};

std::string errnoText(const char* what, const std::string& path, int err) {
  return std::string(what) + " " + path + ": " + g_strerror(err);
}

// Runs in GIO's worker pool: everything here is plain POSIX on private data.
void writeAtomically(GTask* task, gpointer, gpointer data, GCancellable*) {
  auto* job = static_cast<WriteJob*>(data);
  std::string dir = std::filesystem::path(job->path).parent_path().string();
  if (g_mkdir_with_parents(dir.c_str(), 0700) != 0) {
    int err = errno;
    g_task_return_new_error(task, G_IO_ERROR, g_io_error_from_errno(err), "%s",
                            errnoText("Cannot create folder", dir, err).c_str());
    return;
  }
  std::string tmpl = dir + "/.preferences-XXXXXX";
  std::vector<char> name(tmpl.begin(), tmpl.end());
  name.push_back('\0');
  int fd = g_mkstemp_full(name.data(), O_WRONLY | O_CLOEXEC, 0600);
  if (fd < 0) {
    int err = errno;
    g_task_return_new_error(task, G_IO_ERROR, g_io_error_from_errno(err), "%s",
                            errnoText("Cannot create a temporary file in", dir, err).c_str());
    return;
  }
  auto fail = [&](const char* what) {
    int err = errno;
    close(fd);
    g_unlink(name.data());
    g_task_return_new_error(task, G_IO_ERROR, g_io_error_from_errno(err), "%s",
                            errnoText(what, job->path, err).c_str());
  };
  const char* p = job->contents.data();
  size_t left = job->contents.size();
  while (left > 0) {
    ssize_t n = write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = ENOSPC;
      return fail("Cannot write preferences for");
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  if (fsync(fd) != 0) return fail("Cannot flush preferences for");
  if (close(fd) != 0) {
    int err = errno;
    g_unlink(name.data());
    g_task_return_new_error(task, G_IO_ERROR, g_io_error_from_errno(err), "%s",
                            errnoText("Cannot close preferences for", job->path, err).c_str());
    return;
  }
  if (g_rename(name.data(), job->path.c_str()) != 0) {
    int err = errno;
    g_unlink(name.data());
    g_task_return_new_error(task, G_IO_ERROR, g_io_error_from_errno(err), "%s",
                            errnoText("Cannot replace", job->path, err).c_str());
    return;
  }
  // Make the rename itself durable.
  int dirFd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    fsync(dirFd);
    close(dirFd);
  }
  g_task_return_boolean(task, TRUE);
}

}  // namespace

struct PreferencesStore::Json {
  static nlohmann::json parse(const std::string& text, const std::string& path) {
    if (text.empty()) return nlohmann::json::object();
    nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
    if (j.is_discarded() || !j.is_object()) {
      throw PreferencesError("Preferences file " + path + " is corrupt; it was left untouched");
    }
    return j;
  }
};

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

Task<std::string> PreferencesStore::readFile() {
  try {
    std::string text = co_await loadFileContents(path_);
    co_return text;
  } catch (const GErrorException& e) {
    if (e.matches(G_IO_ERROR, G_IO_ERROR_NOT_FOUND)) co_return std::string();
    throw PreferencesError("Cannot read preferences file " + path_ + ": " + e.what());
  }
}

Task<void> PreferencesStore::writeFile(std::string contents) {
  auto* job = new WriteJob{path_, std::move(contents)};
  auto res = co_await gioCall([&](GCancellable* c, GAsyncReadyCallback cb, gpointer ud) {
    GTask* task = g_task_new(nullptr, c, cb, ud);
    g_task_set_task_data(task, job, [](gpointer d) { delete static_cast<WriteJob*>(d); });
    g_task_run_in_thread(task, writeAtomically);
    g_object_unref(task);
  });
  GError* err = nullptr;
  g_task_propagate_boolean(G_TASK(res.get()), &err);
  if (err) {
    std::string msg = err->message;
    g_error_free(err);
    throw PreferencesError(msg);
  }
}

Task<std::optional<std::string>> PreferencesStore::getString(std::string key) {
  std::string text = co_await readFile();
  nlohmann::json j = Json::parse(text, path_);
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) co_return std::nullopt;
  if (!it->is_string()) throw PreferencesError("Preference \"" + key + "\" is not a text");
  co_return it->get<std::string>();
}

Task<std::optional<bool>> PreferencesStore::getBool(std::string key) {
  std::string text = co_await readFile();
  nlohmann::json j = Json::parse(text, path_);
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) co_return std::nullopt;
  if (!it->is_boolean()) throw PreferencesError("Preference \"" + key + "\" is not a flag");
  co_return it->get<bool>();
}

Task<bool> PreferencesStore::containsKey(std::string key) {
  std::string text = co_await readFile();
  nlohmann::json j = Json::parse(text, path_);
  co_return j.contains(key);
}

template <typename T>
Task<void> PreferencesStore::setValue(std::string key, T value) {
  auto lock = co_await fileMutex().lock();
  std::string text = co_await readFile();
  nlohmann::json j = Json::parse(text, path_);
  j[key] = std::move(value);
  co_await writeFile(j.dump());
}

Task<void> PreferencesStore::setString(std::string key, std::string value) {
  co_await setValue(std::move(key), std::move(value));
}

Task<void> PreferencesStore::setBool(std::string key, bool value) {
  co_await setValue(std::move(key), value);
}

Task<void> PreferencesStore::remove(std::string key) {
  auto lock = co_await fileMutex().lock();
  std::string text = co_await readFile();
  nlohmann::json j = Json::parse(text, path_);
  if (j.erase(key) == 0) co_return;
  co_await writeFile(j.dump());
}

}  // namespace velmora
