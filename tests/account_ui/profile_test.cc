// The profile notifier against the sandbox's VPN service and this program's keyring: signed
// out it fails, signed in it holds the profile, and logout forgets the token without a word
// to the service.
#include <gtest/gtest.h>

#include "appcore/platform/http/http_failure.h"
#include "tests/account_ui/dialog_test_fixture.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;
using test::DialogTest;
using test::runLoopUntil;
using test::runTask;

using ProfileState = AsyncValue<std::optional<VpnUserProfileDto>>;

class ProfileTest : public DialogTest {};

TEST_F(ProfileTest, SignedOutTheProfileFailsWith401) {
  start();
  Subscription watching = container().listen(profileProvider, [](auto&&) {});
  runLoopUntil([&] { return !container().read(profileProvider).isLoading(); });
  ProfileState state = container().read(profileProvider);
  ASSERT_TRUE(state.hasError());
  EXPECT_EQ(httpStatusOf(state.errorOrNull()), 401);
}

TEST_F(ProfileTest, LogoutGivesNothingAtOnceWithoutAskingTheService) {
  start();
  auto signIn = container().read(signInInteractorProvider);
  runTask(signIn->execute(UserCredentials(sandbox_->email(), sandbox_->password())));
  std::vector<ProfileState::Kind> seen;
  Subscription watching =
      container().listen(profileProvider, [&](const ProfileState& s) { seen.push_back(s.kind()); });
  runLoopUntil([&] { return container().read(profileProvider).hasData(); });
  auto profile = container().read(profileProvider).requireValue();
  ASSERT_TRUE(profile);
  EXPECT_EQ(profile->email, sandbox_->email());

  sandbox_->clearRequests();
  seen.clear();
  runTask(container().notifier(profileProvider)->logout());
  EXPECT_EQ(seen, (std::vector<ProfileState::Kind>{ProfileState::Kind::kLoading,
                                                   ProfileState::Kind::kData}));
  ProfileState after = container().read(profileProvider);
  ASSERT_TRUE(after.hasData());
  EXPECT_FALSE(after.requireValue().has_value());
  EXPECT_TRUE(sandbox_->requests().empty());

  // The token is gone, the credentials stay for the next sign-in.
  auto token = runTask(container().read(tokenStoreProvider)->get());
  ASSERT_TRUE(token);
  EXPECT_EQ(token->accessToken, "");
  auto saved = runTask(container().read(credentialsStoreProvider)->get());
  EXPECT_EQ(saved, UserCredentials(sandbox_->email(), sandbox_->password()));

  // The next profile request carries the empty token and is refused.
  container().invalidate(profileProvider);
  runLoopUntil([&] { return container().read(profileProvider).hasError(); });
  auto asked = sandbox_->requests("GET", "/api/v1/profile");
  ASSERT_FALSE(asked.empty());
  EXPECT_EQ(asked.back().header("Authorization").value_or(""), "Bearer");
}

}  // namespace
}  // namespace velmora
