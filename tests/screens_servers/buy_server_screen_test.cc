// Buying a server: the price table, the balance, the purchase with its status dialog, the
// purchase errors with their diagnostic lines, and the top-up address.
#include "appcore/presentation/screen/buy_server/buy_server_screen.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "appcore/data/repository/info/linux_device_info_repository.h"
#include "appcore/presentation/dialog/server_success_purchase_dialog.h"
#include "appcore/presentation/navigation/app_router.h"
#include "appcore/presentation/screen/buy_server/balance_top_up.h"
#include "appcore/presentation/screen/buy_server/summary_price.h"
#include "tests/screens_servers/server_screens_fixture.h"
#include "tests/support/loop_harness.h"
#include "velmora/build_config.h"

namespace velmora::test {
namespace {

// Exercises BuyServerScreen against the ServerScreensTest fixture's sandbox, which records
// requests and replays scripted replies. threeStarServer adds server 77 to the sandbox catalogue
// and returns it through server(77). Tests open the screen with openBuyServer, set the amount and
// unit, and read the summary, balance, confirm button, notice layer and router. Purchases are
// driven by scripting the buy endpoint before CONFIRM is clicked, then waiting on the screen's
// purchaseRunning flag and success dialog. calculateSummaryPrice is also checked on its own for
// its overflow rules.
class BuyServerScreenTest : public ServerScreensTest {
 protected:
  // A premium server at 3 stars an hour, added to the sandbox's catalogue.
  VpnServerPtr threeStarServer() {
    sandbox_->addServers(SandboxJson::array({{{"id", 77},
                                              {"country", "Norway"},
                                              {"ip", "192.0.2.77"},
                                              {"hourPriceInCoins", 3},
                                              {"type", "PREMIUM"}}}));
    return server(77);
  }
  // An unknown name matches none of the three units and leaves the choice as it was.
  void chooseUnit(BuyServerScreen& screen, const std::string& name) {
    for (int i = 0; i < 3; ++i) {
      if (kPeriodUnits[i].name == name) screen.unitChoice().set_active(i);
    }
  }
};

TEST(SummaryPriceTest, ChecksEveryStepForOverflow) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  // Index 0 holds hours and index 2 months; the screen test below shows a day as 24 hours and a
  // month as 720.
  const PeriodUnit& hours = kPeriodUnits[0];
  const PeriodUnit& months = kPeriodUnits[2];
  struct Case {
    std::string amount;
    const PeriodUnit& unit;
    int64_t price;
    std::optional<int64_t> wantHours;
    std::optional<int64_t> wantPrice;
  } cases[] = {
      {"1", hours, 3, 1, 3},
      {"", hours, 3, 0, 0},
      {"12345678901234567890", months, 3, 0, 0},  // does not parse: 0
      {std::to_string(kMax), hours, 1, kMax, kMax},
      {std::to_string(kMax), hours, 2, kMax, std::nullopt},
      {"99999999999999999", months, 1, std::nullopt, std::nullopt},
      {"4", hours, -2, 4, -8},
  };
  // Hours are the amount times the unit's hours, and the price is hours times the hourly price;
  // either step that overflows int64 gives nullopt. An amount that does not parse counts as 0, so
  // an empty string or a number past int64 gives 0 and 0. A negative price is multiplied as it is:
  // 4 × −2 = −8.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.amount);
    SummaryPrice summary = calculateSummaryPrice(c.amount, c.unit, c.price);
    EXPECT_EQ(summary.hours, c.wantHours);
    EXPECT_EQ(summary.price, c.wantPrice);
    // tooLarge holds when either step overflowed.
    EXPECT_EQ(summary.tooLarge(), !c.wantHours || !c.wantPrice);
  }
}

TEST_F(BuyServerScreenTest, ThePriceFollowsTheAmountAndTheUnit) {
  auto& screen = openBuyServer(threeStarServer());
  // The screen opens at 1 hour: 1 × 3 = 3.
  EXPECT_EQ(screen.amountEntry().get_text(), "1");
  EXPECT_EQ(screen.summaryLabel().get_text(), "3");
  struct Step {
    const char* amount;
    const char* unit;
    const char* summary;
    bool confirm;
  } steps[] = {
      {"2", "Day(s)", "144", true},
      {"2", "Month(s)", "4320", true},
      {"", "Month(s)", "0", true},
      {"12345678901234567890", "Hour(s)", "0", true},
      {"9999999999999999", "Month(s)", "Too large", false},   // the hours fit, the price not
      {"99999999999999999", "Month(s)", "Too large", false},  // the hours already not
      {"5", "Hour(s)", "15", true},
  };
  // Steps run in order on one screen, each from the state the previous step left.
  for (const Step& s : steps) {
    SCOPED_TRACE(std::string(s.amount) + " " + s.unit);
    screen.amountEntry().set_text(s.amount);
    chooseUnit(screen, s.unit);
    EXPECT_EQ(screen.summaryLabel().get_text(), s.summary);
    EXPECT_EQ(screen.confirmButton().get_sensitive(), s.confirm);
    // The amount entry's accessible name follows the chosen unit.
    EXPECT_EQ(screen.amountEntry().get_accessible()->get_name(), s.unit);
  }
  // Digits only.
  screen.amountEntry().set_text("");
  int position = 0;
  // Only the digits of the 7 inserted bytes are kept.
  screen.amountEntry().insert_text("1a2-3 4", 7, position);
  EXPECT_EQ(screen.amountEntry().get_text(), "1234");
}

TEST_F(BuyServerScreenTest, TheBalanceIsReloadedOnOpeningAndZeroWithoutAProfile) {
  auto& signedOut = openBuyServer(threeStarServer());
  // Signed out, there is no profile, and after 300 ms the balance still shows 0.
  idle(300);
  EXPECT_EQ(signedOut.balanceLabel().get_text(), "0");
  router->pop();
  signIn();
  // Clearing first means the count below only sees this opening's reload.
  sandbox_->clearRequests();
  auto& signedIn = openBuyServer(server(77));
  waitFor([&] { return signedIn.balanceLabel().get_text() == "500"; }, "the balance");
  EXPECT_EQ(sandbox_->requests("GET", "/api/v1/profile").size(), 1u);
}

TEST_F(BuyServerScreenTest, AConfirmedPurchaseMakesTheServerCurrent) {
  signIn();
  auto& screen = openBuyServer(threeStarServer());
  screen.amountEntry().set_text("2");
  chooseUnit(screen, "Day(s)");
  // A 300 ms delay on the reply keeps the purchase running long enough to see the spinner.
  sandbox_->script(
      {.method = "POST", .path = "/api/v1/servers/77/buy", .status = std::nullopt, .delayMs = 300});
  screen.confirmButton().clicked();
  waitFor([&] { return screen.purchaseRunning(); }, "the spinner in place of CONFIRM");
  waitFor([&] { return screen.successDialog() != nullptr; }, "the purchase status");
  auto* dialog = dynamic_cast<ServerSuccessPurchaseDialog*>(&screen.successDialog()->content());
  ASSERT_NE(dialog, nullptr);
  // 2 days are 48 hours, and the message names the server's country and IP.
  EXPECT_EQ(dialog->message(), "The server Norway (192.0.2.77) is yours for 48 hour(s).");
  EXPECT_FALSE(screen.purchaseRunning());
  auto buys = sandbox_->requests("POST", "/api/v1/servers/77/buy");
  ASSERT_EQ(buys.size(), 1u);
  // The body carries hours, not the amount and unit.
  EXPECT_EQ(buys[0].body, "hours=48");
  dialog->okButton().clicked();
  // OK returns to main with the pushed screens gone, leaving depth 1.
  waitFor([&] { return router->currentLocation() == routes::kMain; }, "the main screen");
  EXPECT_EQ(router->depth(), 1u);
  EXPECT_EQ(storedCurrent()->id, 77);
  EXPECT_EQ(StandInMainViewModel::builds, 2);
  EXPECT_EQ(layers->modalCount(), 0u);
}

TEST_F(BuyServerScreenTest, RefusedPurchasesShowTheServicesMessageAndTwoDiagnosticLines) {
  signIn();
  auto& screen = openBuyServer(threeStarServer());
  struct Case {
    int status;
    SandboxJson body;
    const char* contentType;
    std::string notice;
    std::string bodyLine;
  } cases[] = {
      {400, {{"code", 7}}, "application/json", "Unknown error!", R"({"code":7})"},
      {500, {{"code", 7}}, "application/json", "Unknown error!", R"({"code":7})"},
      {402,
       {{"message", "Not enough stars"}},
       "application/json",
       "Not enough stars",
       R"({"message":"Not enough stars"})"},
      {422, "Plain refusal", "text/plain", "Plain refusal", "Plain refusal"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    sandbox_->script({.method = "POST",
                      .path = "/api/v1/servers/77/buy",
                      .status = c.status,
                      .body = c.body,
                      .contentType = c.contentType});
    // The screen writes its two diagnostic lines, the status and then the raw body, to stdout.
    testing::internal::CaptureStdout();
    screen.confirmButton().clicked();
    waitFor([&] { return !screen.purchaseRunning() && layers->noticeText() != ""; }, "the notice");
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(layers->noticeText(), c.notice);
    EXPECT_NE(out.find("_processPurchaseException: " + std::to_string(c.status) + "\n" +
                       "_processPurchaseException: " + c.bodyLine + "\n"),
              std::string::npos)
        << out;
    EXPECT_TRUE(screen.confirmButton().get_sensitive());
    EXPECT_EQ(router->currentLocation(), routes::kBuyServer);
    // Moving the clock 5 s on and idling clears this notice, so the next case's wait does not see
    // it.
    clock->advance(std::chrono::seconds(5));
    idle(300);
  }
}

TEST_F(BuyServerScreenTest, GetMoreStarsOpensTheTopUpPageOfThisUserAndMachine) {
  // The top-up address carries the package, app name, version code, store, user id and device id.
  EXPECT_EQ(balanceTopUpUrl(1001, "abc"),
            std::string(build::kVpnSiteUrl) + "/balance/charge?packageName=" + build::kPackageName +
                "&appName=Velmora&versionCode=1509&store=0&userId=1001&device_id=abc");
  // A missing user or device becomes the literal "null".
  EXPECT_EQ(balanceTopUpUrl(std::nullopt, std::nullopt),
            std::string(build::kVpnSiteUrl) + "/balance/charge?packageName=" + build::kPackageName +
                "&appName=Velmora&versionCode=1509&store=0&userId=null&device_id=null");

  signIn();
  auto& screen = openBuyServer(threeStarServer());
  waitFor([&] { return screen.balanceLabel().get_text() == "500"; }, "the profile");
  screen.moreStarsButton().clicked();
  waitFor([&] { return !openedPages().empty(); }, "the browser");
  // The expected device id is read from LinuxDeviceInfoRepository on this machine.
  DeviceInfo device = runTask(LinuxDeviceInfoRepository().get());
  EXPECT_EQ(openedPages().back(), balanceTopUpUrl(1001, device.deviceId));
}

}  // namespace
}  // namespace velmora::test
