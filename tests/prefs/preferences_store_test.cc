// The preferences store against the real file system: defaults, types, owner-only mode,
// atomic replacement when a write fails, corrupt files moved aside, concurrent writers in one
// process and across processes (the advisory lock).
#include "appcore/platform/prefs/preferences_store.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "tests/support/file_text.h"
#include "tests/support/loop_harness.h"
#include "velmora/build_config.h"

namespace velmora {
namespace {

using test::readFile;
using test::runTask;
namespace fs = std::filesystem;

mode_t modeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 0777;
}

// The folder's entries other than the lock file that writers share.
std::vector<std::string> entriesBeside(const std::string& path) {
  std::vector<std::string> names;
  for (auto& e : fs::directory_iterator(fs::path(path).parent_path())) {
    if (e.path().filename() != fs::path(path).filename().string() + ".lock") {
      names.push_back(e.path().filename().string());
    }
  }
  return names;
}

class PreferencesStoreTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::path(g_get_home_dir()) / ("prefs-" + std::to_string(counter_++));
    path_ = (dir_ / "velmora" / "shared_preferences.json").string();
  }
  fs::path dir_;
  std::string path_;
  static inline int counter_ = 0;
};

TEST_F(PreferencesStoreTest, MissingKeysReadAsNothingAndValuesKeepTheirType) {
  PreferencesStore store(path_);
  EXPECT_EQ(runTask(store.getString("linux_priv_method")), std::nullopt);
  EXPECT_EQ(runTask(store.getBool("linux_use_sys_ovpn")), std::nullopt);
  EXPECT_FALSE(runTask(store.containsKey("current_vpn_server")));
  EXPECT_FALSE(fs::exists(path_)) << "reading creates no file";

  runTask(store.setString("linux_priv_method", "sudo"));
  runTask(store.setBool("linux_use_sys_ovpn", true));
  EXPECT_EQ(runTask(store.getString("linux_priv_method")), "sudo");
  EXPECT_EQ(runTask(store.getBool("linux_use_sys_ovpn")), true);
  EXPECT_TRUE(runTask(store.containsKey("linux_priv_method")));
  EXPECT_THROW(runTask(store.getBool("linux_priv_method")), PreferencesError);

  // No cache: a second store on the same file sees the values.
  PreferencesStore other(path_);
  EXPECT_EQ(runTask(other.getString("linux_priv_method")), "sudo");
  runTask(other.remove("linux_priv_method"));
  EXPECT_EQ(runTask(store.getString("linux_priv_method")), std::nullopt);
}

TEST_F(PreferencesStoreTest, FileIsOwnerOnlyAfterEveryWrite) {
  PreferencesStore store(path_);
  runTask(store.setString("current_vpn_server", "{\"userPassword\":\"x\"}"));
  EXPECT_EQ(modeOf(path_), 0600u);
  // Even if something widened it in between, the next write gives an owner-only file again.
  chmod(path_.c_str(), 0644);
  runTask(store.setBool("linux_use_sys_ovpn", false));
  EXPECT_EQ(modeOf(path_), 0600u);
  // No temporary files are left behind; the lock file is owner-only too.
  EXPECT_EQ(entriesBeside(path_).size(), 1u);
  EXPECT_EQ(modeOf(path_ + ".lock"), 0600u);
}

TEST_F(PreferencesStoreTest, FailedWriteKeepsThePreviousContent) {
  PreferencesStore store(path_);
  runTask(store.setString("linux_priv_method", "pkexec"));
  const std::string before = readFile(path_);

  // A full disk, for real: the file-size limit makes the temporary file's write fail.
  signal(SIGXFSZ, SIG_IGN);
  struct rlimit old {};
  getrlimit(RLIMIT_FSIZE, &old);
  struct rlimit tiny = old;
  tiny.rlim_cur = 64;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &tiny), 0);
  EXPECT_THROW(runTask(store.setString("current_vpn_server", std::string(4096, 'x'))),
               PreferencesError);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &old), 0);

  EXPECT_EQ(readFile(path_), before);
  EXPECT_EQ(runTask(store.getString("linux_priv_method")), "pkexec");
  EXPECT_EQ(entriesBeside(path_).size(), 1u) << "the partial temporary file is removed";
}

TEST_F(PreferencesStoreTest, UnwritableFolderFailsClearly) {
  // The folder's place is taken by a regular file: no user, root included, can write there.
  fs::create_directories(dir_);
  std::ofstream(dir_ / "velmora") << "not a folder";
  PreferencesStore store(path_);
  EXPECT_THROW(runTask(store.setString("k", "v")), PreferencesError);
  EXPECT_EQ(readFile((dir_ / "velmora").string()), "not a folder");

  if (geteuid() != 0) {
    fs::remove(dir_ / "velmora");
    PreferencesStore ok(path_);
    runTask(ok.setString("k", "v"));
    const std::string before = readFile(path_);
    chmod(fs::path(path_).parent_path().c_str(), 0500);
    EXPECT_THROW(runTask(ok.setString("k", "w")), PreferencesError);
    chmod(fs::path(path_).parent_path().c_str(), 0700);
    EXPECT_EQ(readFile(path_), before);
  }
}

TEST_F(PreferencesStoreTest, CorruptFileIsMovedAsideAndTheStoreStartsEmpty) {
  struct Case {
    const char* content;
    bool writeFirst;  // the first call after the damage is a write, else a read
  };
  const Case cases[] = {{"{not json", false},
                        {"[1, 2]", true},
                        {"\"text\"", false},
                        {"{\"a\": 1", true},
                        {"\xff\xfe{}", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    SetUp();  // a folder of its own
    fs::create_directories(fs::path(path_).parent_path());
    std::ofstream(path_, std::ios::trunc) << c.content;
    chmod(path_.c_str(), 0644);
    PreferencesStore store(path_);

    testing::internal::CaptureStdout();
    try {
      if (c.writeFirst) {
        runTask(store.setString("linux_priv_method", "sudo"));
      } else {
        EXPECT_EQ(runTask(store.getString("linux_priv_method")), std::nullopt);
        runTask(store.setString("linux_priv_method", "sudo"));
      }
    } catch (...) {
      std::cout << testing::internal::GetCapturedStdout();
      throw;
    }
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(runTask(store.getString("linux_priv_method")), "sudo");

    // The damaged file is kept, owner-only, under a name with the time; one line says where.
    std::vector<std::string> aside;
    for (const auto& name : entriesBeside(path_)) {
      if (name != fs::path(path_).filename()) aside.push_back(name);
    }
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_TRUE(aside[0].starts_with("shared_preferences.json.corrupt-20")) << aside[0];
    std::string asidePath = (fs::path(path_).parent_path() / aside[0]).string();
    EXPECT_EQ(readFile(asidePath), c.content);
    EXPECT_EQ(modeOf(asidePath), 0600u);
    EXPECT_EQ(log, "PreferencesStore: the preferences file " + path_ +
                       " was corrupt; it was moved to " + asidePath +
                       " and the store starts empty\n");
  }
}

TEST_F(PreferencesStoreTest, ConcurrentWritesAreNotLost) {
  PreferencesStore store(path_);
  PreferencesStore other(path_);
  Task<void> a = store.setString("linux_priv_method", "sudo");
  Task<void> b = other.setBool("linux_use_sys_ovpn", true);
  Task<void> c = store.setString("current_vpn_server", "{}");
  runTask(a);
  runTask(b);
  runTask(c);
  EXPECT_EQ(runTask(store.getString("linux_priv_method")), "sudo");
  EXPECT_EQ(runTask(store.getBool("linux_use_sys_ovpn")), true);
  EXPECT_EQ(runTask(store.getString("current_vpn_server")), "{}");
}

// Whether some task waits for the flock on path (a blocked waiter in /proc/locks).
bool someoneWaitsForTheLock(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return false;
  std::ifstream locks("/proc/locks");
  std::string line;
  std::string inode = ":" + std::to_string(st.st_ino) + " ";
  while (std::getline(locks, line)) {
    if (line.find("-> FLOCK") != std::string::npos && line.find(inode) != std::string::npos) {
      return true;
    }
  }
  return false;
}

TEST_F(PreferencesStoreTest, AWriteWaitsWhileAnotherInstanceHoldsTheLock) {
  PreferencesStore store(path_);
  runTask(store.setString("linux_priv_method", "pkexec"));

  // Another instance of the app, in the middle of its own read-modify-write.
  int held = open(store.lockPath().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  std::string before = readFile(path_);

  Task<void> ours = store.setBool("linux_use_sys_ovpn", true);
  // The lock is waited for on a worker thread, which the loop does not hear of: a tick source
  // keeps the loop turning so the condition is looked at again.
  guint tick = g_timeout_add(
      5, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  EXPECT_NO_THROW(test::runLoopUntil(
      [&] { return ours.isDone() || someoneWaitsForTheLock(store.lockPath()); }));
  g_source_remove(tick);
  EXPECT_FALSE(ours.isDone()) << "the write did not wait for the lock";

  std::string theirs = before.substr(0, before.rfind('}')) + R"(,"current_vpn_server":"{}"})";
  std::string tmp = path_ + ".other";
  std::ofstream(tmp) << theirs;
  chmod(tmp.c_str(), 0600);
  ASSERT_EQ(rename(tmp.c_str(), path_.c_str()), 0);
  close(held);

  runTask(ours);
  EXPECT_EQ(runTask(store.getString("linux_priv_method")), "pkexec");
  EXPECT_EQ(runTask(store.getString("current_vpn_server")), "{}") << "the other write was lost";
  EXPECT_EQ(runTask(store.getBool("linux_use_sys_ovpn")), true);
}

// Run as a child by the test below: writes VELMORA_PREFS_COUNT keys named after
// VELMORA_PREFS_PREFIX into the file VELMORA_PREFS_PATH, one write at a time.  Disabled, so
// that the program's own run neither runs nor skips it.
TEST(PreferencesWriterProcess, DISABLED_WriteKeys) {
  const char* path = getenv("VELMORA_PREFS_PATH");
  if (path == nullptr) GTEST_SKIP() << "only run as a child of TwoProcessesLoseNoWrite";
  PreferencesStore store(path);
  int count = atoi(getenv("VELMORA_PREFS_COUNT"));
  std::string prefix = getenv("VELMORA_PREFS_PREFIX");
  for (int i = 0; i < count; ++i) runTask(store.setBool(prefix + std::to_string(i), true));
}

TEST_F(PreferencesStoreTest, TwoProcessesLoseNoWrite) {
  const int kCount = 40;
  std::vector<GSubprocess*> writers;
  for (const char* prefix : {"first_", "second_"}) {
    GSubprocessLauncher* launcher = g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_NONE);
    g_subprocess_launcher_setenv(launcher, "VELMORA_PREFS_PATH", path_.c_str(), TRUE);
    g_subprocess_launcher_setenv(launcher, "VELMORA_PREFS_PREFIX", prefix, TRUE);
    g_subprocess_launcher_setenv(launcher, "VELMORA_PREFS_COUNT", std::to_string(kCount).c_str(),
                                 TRUE);
    GError* error = nullptr;
    GSubprocess* child =
        g_subprocess_launcher_spawn(launcher, &error, "/proc/self/exe",
                                    "--gtest_filter=PreferencesWriterProcess.DISABLED_WriteKeys",
                                    "--gtest_also_run_disabled_tests", nullptr);
    g_object_unref(launcher);
    ASSERT_NE(child, nullptr) << error->message;
    writers.push_back(child);
  }
  for (GSubprocess* child : writers) {
    GError* error = nullptr;
    EXPECT_TRUE(g_subprocess_wait_check(child, nullptr, &error)) << (error ? error->message : "");
    if (error) g_error_free(error);
    g_object_unref(child);
  }
  PreferencesStore store(path_);
  int missing = 0;
  for (const char* prefix : {"first_", "second_"}) {
    for (int i = 0; i < kCount; ++i) {
      if (!runTask(store.containsKey(prefix + std::to_string(i)))) ++missing;
    }
  }
  EXPECT_EQ(missing, 0);
}

TEST(PreferencesInstanceTest, MissingBackEndIsAStateErrorSayingWhatToSet) {
  PreferencesStore::setInstance(nullptr);
  try {
    PreferencesStore::instance();
    FAIL() << "expected a state error";
  } catch (const std::logic_error& e) {
    EXPECT_NE(std::string(e.what()).find("platform instance of the preferences store must be set"),
              std::string::npos);
  }
  auto store = std::make_shared<PreferencesStore>(PreferencesStore::defaultPath());
  PreferencesStore::setInstance(store);
  EXPECT_EQ(PreferencesStore::instance(), store);
  EXPECT_EQ(store->path(), std::string(g_get_user_data_dir()) + "/" + build::kPackageName +
                               "/shared_preferences.json");
  PreferencesStore::setInstance(nullptr);
}

}  // namespace
}  // namespace velmora
