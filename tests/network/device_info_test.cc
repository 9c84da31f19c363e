// Device information from release files and the machine id, and the interactor's cache.
// The files are written by the test into its private folder so every case is controlled.
#include <glib.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "appcore/data/repository/info/linux_device_info_repository.h"
#include "appcore/domain/interactor/info/get_device_info_interactor.h"
#include "tests/support/loop_harness.h"

namespace velmora {
namespace {

TEST(ReleaseValueTest, ParsingTable) {
  struct Case {
    const char* content;
    const char* key;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"NAME=\"Debian GNU/Linux\"\nVERSION=\"12 (bookworm)\"\n", "NAME", "Debian GNU/Linux"},
      {"NAME=\"Debian GNU/Linux\"\nVERSION=\"12 (bookworm)\"\n", "VERSION", "12 (bookworm)"},
      {"NAME=Fedora\n", "NAME", "Fedora"},
      {"NAME='Arch'\n", "NAME", "'Arch'"},  // only double quotes are removed
      {"NAME=\"half\n", "NAME", "half"},
      {"NAME=half\"\n", "NAME", "half"},
      {"NAME=\"\"\n", "NAME", ""},
      {"PRETTY_NAME=\"x\"\nID=debian\n", "NAME", std::nullopt},
      {"NAME=a=b\n", "NAME", std::nullopt},  // more than two parts
      {"NAME\n", "NAME", std::nullopt},
      {"NAME=first\nNAME=second\n", "NAME", "second"},
      {"NAME=\"Ubuntu\"\r\nVERSION=\"22.04\"\r\n", "NAME", "Ubuntu"},
      {"NAME=NoTrailingNewline", "NAME", "NoTrailingNewline"},
      {"", "NAME", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LinuxDeviceInfoRepository::releaseValue(c.content, c.key), c.expected) << c.content;
  }
}

class DeviceInfoFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    char* dir = g_dir_make_tmp("device-info-XXXXXX", nullptr);
    ASSERT_NE(dir, nullptr);
    dir_ = dir;
    g_free(dir);
  }
  void TearDown() override {
    for (const char* name : {"machine-id", "os-release", "lib-os-release", "lsb-release"}) {
      g_unlink(path(name).c_str());
    }
    g_rmdir(dir_.c_str());
  }
  std::string path(const char* name) const { return dir_ + "/" + name; }
  void write(const char* name, const std::string& content) { std::ofstream(path(name)) << content; }
  LinuxDeviceInfoRepository::Sources sources() const {
    LinuxDeviceInfoRepository::Sources s;
    s.machineIdPath = path("machine-id");
    s.osReleasePaths = {path("os-release"), path("lib-os-release")};
    s.lsbReleasePath = path("lsb-release");
    s.buildNumber = "42";
    return s;
  }
  std::string dir_;
};

TEST_F(DeviceInfoFiles, ReadsEveryFact) {
  write("machine-id", "  0123456789abcdef\n");
  write("os-release", "NAME=\"Debian GNU/Linux\"\nVERSION=\"12 (bookworm)\"\n");
  LinuxDeviceInfoRepository repo(sources());
  DeviceInfo info = test::runTask(repo.get());
  EXPECT_EQ(info.deviceId, "0123456789abcdef");
  EXPECT_EQ(info.brand, "Debian GNU/Linux");
  EXPECT_EQ(info.model, "12 (bookworm)");
  EXPECT_EQ(info.appVersion, "42");
}

TEST_F(DeviceInfoFiles, MissingFactsAreAbsentOrDefault) {
  // No machine id, an os-release without NAME or VERSION, no lsb-release.
  write("os-release", "ID=custom\n");
  LinuxDeviceInfoRepository repo(sources());
  DeviceInfo info = test::runTask(repo.get());
  EXPECT_FALSE(info.deviceId);
  EXPECT_EQ(info.brand, "Linux");
  EXPECT_FALSE(info.model);
}

TEST_F(DeviceInfoFiles, FallsBackToLibOsReleaseAndLsbRelease) {
  write("lib-os-release", "NAME=Arch Linux\n");
  write("lsb-release", "LSB_VERSION=\"core-11.1\"\n");
  LinuxDeviceInfoRepository repo(sources());
  DeviceInfo info = test::runTask(repo.get());
  EXPECT_EQ(info.brand, "Arch Linux");
  EXPECT_EQ(info.model, "core-11.1");
}

TEST_F(DeviceInfoFiles, NothingReadableAtAll) {
  LinuxDeviceInfoRepository repo(sources());
  DeviceInfo info = test::runTask(repo.get());
  EXPECT_EQ(info, (DeviceInfo{std::nullopt, "Linux", std::nullopt, "42"}));
}

TEST_F(DeviceInfoFiles, BuildNumberDefaultsToTheBuildSetting) {
  auto s = sources();
  s.buildNumber.clear();
  LinuxDeviceInfoRepository repo(s);
  DeviceInfo info = test::runTask(repo.get());
  ASSERT_TRUE(info.appVersion);
  EXPECT_FALSE(info.appVersion->empty());
}

TEST_F(DeviceInfoFiles, InteractorLoadsOnceThenServesTheCache) {
  write("machine-id", "first\n");
  write("os-release", "NAME=One\nVERSION=1\n");
  GetDeviceInfoInteractor interactor(std::make_shared<LinuxDeviceInfoRepository>(sources()));
  DeviceInfo first = test::runTask(interactor.execute());
  EXPECT_EQ(first.deviceId, "first");
  // Changed files are not read again: the cached facts come back.
  write("machine-id", "second\n");
  write("os-release", "NAME=Two\n");
  DeviceInfo second = test::runTask(interactor.execute());
  EXPECT_EQ(second, first);
  // A fresh repository call does see the change, so the files really were not re-read.
  EXPECT_EQ(test::runTask(LinuxDeviceInfoRepository(sources()).get()).deviceId, "second");
}

// A repository that fails once: the platform's package information failing.
class FlakyRepository : public DeviceInfoRepository {
 public:
  int calls = 0;
  Task<DeviceInfo> get() override {
    ++calls;
    if (calls == 1) throw std::runtime_error("package information unavailable");
    co_return DeviceInfo{"id", "Linux", std::nullopt, "7"};
  }
};

TEST(GetDeviceInfoInteractorTest, FailureIsNotCached) {
  // The Linux repository cannot fail (it compiles the build number in), so a stand-in
  // plays the failing package information.
  auto repo = std::make_shared<FlakyRepository>();
  GetDeviceInfoInteractor interactor(repo);
  EXPECT_THROW(test::runTask(interactor.execute()), std::runtime_error);
  EXPECT_EQ(test::runTask(interactor.execute()).appVersion, "7");
  EXPECT_EQ(test::runTask(interactor.execute()).appVersion, "7");
  EXPECT_EQ(repo->calls, 2);
}

}  // namespace
}  // namespace velmora
