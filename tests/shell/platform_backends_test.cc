// Back-end registration goes on past a failure, and the preferences provider fails when its
// back-end is missing.
#include "appcore/platform/platform_backends.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "appcore/di/app_providers.h"

namespace velmora {
namespace {

TEST(PlatformBackendsTest, FailureIsAWarningNamingTheBackEndAndTheRestRegister) {
  std::vector<std::string> order;
  std::vector<PlatformBackend> list = {
      {"device information", [&] { order.push_back("device"); }},
      {"directory lookup", [&]() { throw std::runtime_error("no documents folder"); }},
      {"URL launcher", [&] { order.push_back("url"); }},
  };
  testing::internal::CaptureStdout();
  // Returns how many back-ends registered: the one that throws in the middle is skipped, and the
  // third still runs.
  EXPECT_EQ(registerPlatformBackends(list), 2);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(order, (std::vector<std::string>{"device", "url"}));
  EXPECT_NE(out.find("directory lookup"), std::string::npos) << out;
  EXPECT_NE(out.find("no documents folder"), std::string::npos) << out;
}

TEST(PlatformBackendsTest, PreferencesProviderNeedsItsBackEnd) {
  // With no instance, a fresh container's read of the preferences provider throws logic_error.
  PreferencesStore::setInstance(nullptr);
  {
    ProviderContainer container;
    EXPECT_THROW(container.read(sharedPrefsProvider), std::logic_error);
  }
  registerPlatformBackends(defaultPlatformBackends());
  ProviderContainer container;
  // After the default back-ends register, the provider yields the store at the default path.
  EXPECT_EQ(container.read(sharedPrefsProvider)->path(), PreferencesStore::defaultPath());
  // Cleared again so later tests do not inherit the registered instance.
  PreferencesStore::setInstance(nullptr);
}

}  // namespace
}  // namespace velmora
