// The privilege-method setting over the real preferences store: defaults, both keys written
// on every update, and the notifier's states through the provider container.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "appcore/data/repository/setting/linux_system_settings_repository.h"
#include "appcore/di/app_providers.h"
#include "appcore/di/tunnel_providers.h"
#include "appcore/domain/entity/setting/linux_system_settings.h"
#include "appcore/platform/prefs/preferences_store.h"
#include "tests/support/loop_harness.h"
#include "tests/tunnel/tunnel_test_support.h"
#include "velmora/build_config.h"

namespace velmora {
namespace {

using test::runTask;

// The reference dynamic_cast throws std::bad_cast if the loaded settings are not
// LinuxSystemSettings, so a wrong type fails the test instead of being read as Linux settings.
const LinuxSystemSettings& asLinux(const SystemSettingsPtr& s) {
  return dynamic_cast<const LinuxSystemSettings&>(*s);
}

class SettingsTest : public testing::Test {
 protected:
  // Each test gets a new store file in its own temporary folder, so nothing one test saves is seen
  // by another.
  void SetUp() override { prefs_ = std::make_shared<PreferencesStore>(dir_.file("prefs.json")); }
  test::TempDir dir_;
  std::shared_ptr<PreferencesStore> prefs_;
  test::LogRecorder log_;
};

// With an empty store, load falls back to "pkexec" as the privilege method and false for the
// system OpenVPN flag.
TEST_F(SettingsTest, NothingStoredGivesPkexecAndNoSystemOpenVpn) {
  LinuxSystemSettingsRepository repo(prefs_);
  auto s = runTask(repo.load());
  EXPECT_EQ(asLinux(s), LinuxSystemSettings("pkexec", false));
}

TEST_F(SettingsTest, UpdateWritesBothKeysAndLoadReadsThemBack) {
  LinuxSystemSettingsRepository repo(prefs_);
  // Only the flag is stored, so load mixes a stored flag with the default method; copyWith("sudo")
  // then changes only the method.
  runTask(prefs_->setBool("linux_use_sys_ovpn", true));
  auto loaded = runTask(repo.load());
  auto changed = asLinux(loaded).copyWith("sudo");
  EXPECT_EQ(changed, LinuxSystemSettings("sudo", true)) << "copyWith keeps the flag";

  // A fresh file: the unchanged flag is written too.
  auto fresh = std::make_shared<PreferencesStore>(dir_.file("fresh.json"));
  LinuxSystemSettingsRepository freshRepo(fresh);
  // The flag was never set in fresh.json, so reading it back as true shows that update writes both
  // keys.
  runTask(freshRepo.update(std::make_shared<LinuxSystemSettings>(changed)));
  EXPECT_EQ(runTask(fresh->getString("linux_priv_method")), std::optional<std::string>("sudo"));
  EXPECT_EQ(runTask(fresh->getBool("linux_use_sys_ovpn")), std::optional<bool>(true));
  EXPECT_EQ(asLinux(runTask(freshRepo.load())), LinuxSystemSettings("sudo", true));
  // The update's log line is expected exactly when build::kDebugLog is true, so this comparison
  // holds for both build kinds.
  EXPECT_EQ(log_.has("LinuxSystemSettingsRepository.update: LinuxSystemSettings(privilegeMethod: "
                     "sudo, useSystemOpenVpn: true)"),
            build::kDebugLog);
}

TEST_F(SettingsTest, NotifierLoadsThenPublishesEachSavedChangeWithoutLoading) {
  // The override puts this test's store behind sharedPrefsProvider, so the provider reads and
  // writes prefs_.
  ProviderContainer container({sharedPrefsProvider.overrideWithValue(prefs_)});
  std::vector<AsyncValue<SystemSettingsPtr>> heard;
  auto sub = container.listen(systemSettingsProvider,
                              [&](const AsyncValue<SystemSettingsPtr>& v) { heard.push_back(v); });
  // The first value arrives only after the initial load, in a later loop iteration.
  test::runLoopUntil([&] { return !heard.empty(); });
  ASSERT_TRUE(heard.back().hasData());
  EXPECT_EQ(asLinux(heard.back().requireValue()).privilegeMethod(), "pkexec");

  auto notifier = container.notifier(systemSettingsProvider);
  heard.clear();
  runTask(notifier->updateSettings(std::make_shared<LinuxSystemSettings>("sudo", false)));
  // updateSettings publishes the saved value directly, so the listener hears exactly one event and
  // no loading state.
  ASSERT_EQ(heard.size(), 1u) << "no loading state in between";
  EXPECT_EQ(asLinux(heard[0].requireValue()).privilegeMethod(), "sudo");
  EXPECT_EQ(runTask(prefs_->getString("linux_priv_method")), std::optional<std::string>("sudo"));
}

TEST_F(SettingsTest, AFailedWriteBecomesTheErrorState) {
  // The store's folder is a regular file, so every write fails.
  test::writeFile(dir_.file("blocked"), "x");
  ProviderContainer container({sharedPrefsProvider.overrideWithValue(
      std::make_shared<PreferencesStore>(dir_.file("blocked/p.json")))});
  auto sub = container.listen(systemSettingsProvider, [](const AsyncValue<SystemSettingsPtr>&) {});
  // Waits for the first load to finish, so the state read below follows the update rather than the
  // start-up load.
  test::runLoopUntil([&] { return !container.read(systemSettingsProvider).isLoading(); });
  auto notifier = container.notifier(systemSettingsProvider);
  runTask(notifier->updateSettings(std::make_shared<LinuxSystemSettings>("sudo", false)));
  EXPECT_TRUE(container.read(systemSettingsProvider).hasError());
}

// The settings screen may close, and the app end, while a save is still writing: the save
// finishes into a notifier nobody hears any more (ASan reports the freed one it once used).
TEST_F(SettingsTest, ASaveOutlivingItsContainerStillWritesAndTouchesNothingFreed) {
  // Declared outside the block so the task outlives the container and the notifier that started
  // it.
  Task<void> save;
  {
    ProviderContainer container({sharedPrefsProvider.overrideWithValue(prefs_)});
    auto sub =
        container.listen(systemSettingsProvider, [](const AsyncValue<SystemSettingsPtr>&) {});
    test::runLoopUntil([&] { return container.read(systemSettingsProvider).hasData(); });
    save = container.notifier(systemSettingsProvider)
               ->updateSettings(std::make_shared<LinuxSystemSettings>("sudo", false));
    // Had the write already finished, the test would not cover a save that outlives its container.
    ASSERT_FALSE(save.isDone()) << "the write must still be in flight when the container goes";
  }
  // Runs the pending save to completion after the container is gone; the stored "sudo" read below
  // shows the write still happened.
  runTask(save);
  EXPECT_EQ(runTask(prefs_->getString("linux_priv_method")), std::optional<std::string>("sudo"));
}

}  // namespace
}  // namespace velmora
