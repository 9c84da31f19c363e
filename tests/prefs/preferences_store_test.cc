// The preferences store against the real file system: defaults, types, owner-only mode,
// atomic replacement when a write fails, corrupt files, concurrent writers.
#include "appcore/platform/prefs/preferences_store.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/loop_harness.h"
#include "velmora/build_config.h"

namespace velmora {
namespace {

using test::runTask;
namespace fs = std::filesystem;

std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

mode_t modeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 0777;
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
  // No temporary files are left behind.
  int entries = 0;
  for (auto& e : fs::directory_iterator(fs::path(path_).parent_path())) {
    (void)e;
    ++entries;
  }
  EXPECT_EQ(entries, 1);
}

TEST_F(PreferencesStoreTest, FailedWriteKeepsThePreviousContent) {
  PreferencesStore store(path_);
  runTask(store.setString("linux_priv_method", "pkexec"));
  const std::string before = slurp(path_);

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

  EXPECT_EQ(slurp(path_), before);
  EXPECT_EQ(runTask(store.getString("linux_priv_method")), "pkexec");
  int entries = 0;
  for (auto& e : fs::directory_iterator(fs::path(path_).parent_path())) {
    (void)e;
    ++entries;
  }
  EXPECT_EQ(entries, 1) << "the partial temporary file is removed";
}

TEST_F(PreferencesStoreTest, UnwritableFolderFailsClearly) {
  // The folder's place is taken by a regular file: no user, root included, can write there.
  fs::create_directories(dir_);
  std::ofstream(dir_ / "velmora") << "not a folder";
  PreferencesStore store(path_);
  EXPECT_THROW(runTask(store.setString("k", "v")), PreferencesError);
  EXPECT_EQ(slurp((dir_ / "velmora").string()), "not a folder");

  if (geteuid() != 0) {
    fs::remove(dir_ / "velmora");
    PreferencesStore ok(path_);
    runTask(ok.setString("k", "v"));
    const std::string before = slurp(path_);
    chmod(fs::path(path_).parent_path().c_str(), 0500);
    EXPECT_THROW(runTask(ok.setString("k", "w")), PreferencesError);
    chmod(fs::path(path_).parent_path().c_str(), 0700);
    EXPECT_EQ(slurp(path_), before);
  }
}

TEST_F(PreferencesStoreTest, CorruptFileIsReportedAndNeverOverwritten) {
  for (const char* corrupt : {"{not json", "[1, 2]", "\"text\"", "{\"a\": 1"}) {
    SCOPED_TRACE(corrupt);
    fs::create_directories(fs::path(path_).parent_path());
    std::ofstream(path_, std::ios::trunc) << corrupt;
    PreferencesStore store(path_);
    EXPECT_THROW(runTask(store.getString("linux_priv_method")), PreferencesError);
    EXPECT_THROW(runTask(store.setString("linux_priv_method", "sudo")), PreferencesError);
    EXPECT_EQ(slurp(path_), corrupt);
  }
}

TEST_F(PreferencesStoreTest, ConcurrentWritesAreNotLost) {
  PreferencesStore store(path_);
  Task<void> a = store.setString("linux_priv_method", "sudo");
  Task<void> b = store.setBool("linux_use_sys_ovpn", true);
  Task<void> c = store.setString("current_vpn_server", "{}");
  runTask(a);
  runTask(b);
  runTask(c);
  EXPECT_EQ(runTask(store.getString("linux_priv_method")), "sudo");
  EXPECT_EQ(runTask(store.getBool("linux_use_sys_ovpn")), true);
  EXPECT_EQ(runTask(store.getString("current_vpn_server")), "{}");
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
