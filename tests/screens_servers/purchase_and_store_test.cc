// What becomes of a purchase and of a selection once the service has said yes: the bought
// server becomes current however its status dialog is closed, "CONFIRM" cannot pay twice, and
// a server that cannot be stored is reported with the server that stays current.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <functional>
#include <string>
#include <vector>

#include "appcore/di/tunnel_providers.h"
#include "appcore/di/viewmodel_providers.h"
#include "appcore/presentation/dialog/current_server_not_saved_dialog.h"
#include "appcore/presentation/dialog/server_success_purchase_dialog.h"
#include "appcore/presentation/navigation/app_router.h"
#include "tests/screens_servers/server_screens_fixture.h"
#include "tests/screens_servers/shot.h"
#include "tests/support/loop_harness.h"
#include "tests/support/modal_clicks.h"
#include "tests/support/synthetic_keys.h"

namespace velmora::test {
namespace {

// While it lives, the kernel refuses to let this process write a regular file beyond its first
// byte (EFBIG), as a full disk would: the preferences store cannot replace its file, while
// reading it still works.  SIGXFSZ is ignored meanwhile so the write fails instead of the
// process.
class FileWritesFail {
 public:
  FileWritesFail() {
    // Saves the current limits first so the destructor can put them back; only the soft limit is
    // lowered to one byte, and the hard limit stays as it was.
    getrlimit(RLIMIT_FSIZE, &saved_);
    // SIGXFSZ is ignored before the limit drops, so no write can run into the limit while the
    // default action would still end the process.
    previous_ = signal(SIGXFSZ, SIG_IGN);
    rlimit tight = saved_;
    tight.rlim_cur = 1;
    setrlimit(RLIMIT_FSIZE, &tight);
  }
  ~FileWritesFail() {
    // The limit is restored before the handler, so the signal stays ignored until writes may grow
    // again.
    setrlimit(RLIMIT_FSIZE, &saved_);
    signal(SIGXFSZ, previous_);
  }
  // Not copyable: two copies would each restore the saved limit and handler when destroyed.
  FileWritesFail(const FileWritesFail&) = delete;
  FileWritesFail& operator=(const FileWritesFail&) = delete;

 private:
  rlimit saved_{};
  sighandler_t previous_ = SIG_DFL;
};

void collectLabels(Gtk::Widget& widget, std::vector<std::string>& out) {
  // Walks the widget tree depth first and keeps only the text of mapped labels, so labels of
  // hidden widgets or closed dialogs are not counted.
  if (auto* label = dynamic_cast<Gtk::Label*>(&widget); label && label->get_mapped()) {
    out.push_back(label->get_text());
  }
  if (auto* container = dynamic_cast<Gtk::Container*>(&widget)) {
    // forall also visits a container's internal children, so labels inside dialog chrome are found
    // as well.
    container->forall([&](Gtk::Widget& child) { collectLabels(child, out); });
  }
}

class PurchaseAndStoreTest : public ServerScreensTest {
 protected:
  // A premium server at 3 stars an hour, added to the sandbox's catalogue.
  VpnServerPtr norway() {
    // Id 77, 3 coins an hour, PREMIUM; it is added to the sandbox first, because server(77) looks
    // it up there.
    sandbox_->addServers(SandboxJson::array({{{"id", 77},
                                              {"country", "Norway"},
                                              {"ip", "192.0.2.77"},
                                              {"hourPriceInCoins", 3},
                                              {"type", "PREMIUM"}}}));
    return server(77);
  }
  // Makes the server current and lets the main screen's view model show it.
  void startWithCurrent(int64_t id) {
    makeCurrent(id);
    // Invalidating forces the main view model to build again, so it reads the newly stored current
    // server.
    container->invalidate(mainViewModelProvider);
    // Waits until that build has data whose server carries the given id.
    waitFor(
        [&] {
          auto main = container->read(mainViewModelProvider);
          return main.hasData() && main.valueOrNull()->server &&
                 main.valueOrNull()->server->id == id;
        },
        "the main view model with the current server");
  }
  std::vector<std::string> labelsOfLayers() {
    std::vector<std::string> labels;
    collectLabels(*layers, labels);
    return labels;
  }
  bool layersShow(const std::string& text) {
    // An exact match on the whole text of a mapped label.
    for (const auto& l : labelsOfLayers()) {
      if (l == text) return true;
    }
    return false;
  }
  size_t buys(int64_t id) {
    // Counts every buy request for the server since the sandbox started, across all passes of a
    // test.
    return sandbox_->requests("POST", "/api/v1/servers/" + std::to_string(id) + "/buy").size();
  }
  // A free server other than `except` (neither sign-in-only nor premium).
  VpnServerPtr freeServerOtherThan(int64_t except) {
    for (const auto& s : sandbox_->servers()) {
      // Skips the excluded id, sign-in-only servers and premium servers; the first match in
      // catalogue order is returned.
      if (s["id"] != except && !s["onlyAuth"].get<bool>() && s["type"] != "PREMIUM") {
        return server(s["id"].get<int64_t>());
      }
    }
    // ADD_FAILURE records the failure but lets the caller continue, so callers check the null
    // themselves.
    ADD_FAILURE() << "the sandbox has no second free server";
    return nullptr;
  }
};

// "OK", Escape and a click outside all make the bought server current and lead to the main
// screen, which reads it afresh.  While the purchase runs and once it went through, "CONFIRM"
// sends nothing more.
TEST_F(PurchaseAndStoreTest, EveryWayOfClosingThePurchaseStatusMakesTheBoughtServerCurrent) {
  signIn();
  VpnServerPtr bought = norway();
  struct Way {
    const char* name;
    std::function<void(ServerSuccessPurchaseDialog&)> close;
  } ways[] = {
      {"OK", [](ServerSuccessPurchaseDialog& d) { d.okButton().clicked(); }},
      {"Escape", [&](ServerSuccessPurchaseDialog&) { pressKey(*window, GDK_KEY_Escape); }},
      {"a click outside", [&](ServerSuccessPurchaseDialog&) { clickOutsideTopDialog(*window); }},
  };
  // Each pass sends exactly one purchase, so the running total expected after the three ways is 1,
  // then 2, then 3.
  size_t sent = 0;
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    // Each pass starts again from server 2 as current, so making 77 current is seen afresh every
    // time.
    startWithCurrent(2);
    // builds is a static counter, and the main screen must build its view model exactly once more.
    const int buildsBefore = StandInMainViewModel::builds;
    auto& screen = openBuyServer(bought);
    // Delays the buy answer by 400 ms so that the second CONFIRM press lands while the first
    // purchase is in flight.
    sandbox_->script({.method = "POST",
                      .path = "/api/v1/servers/77/buy",
                      .status = std::nullopt,
                      .delayMs = 400});
    screen.confirmButton().clicked();
    ASSERT_TRUE(screen.purchaseRunning());
    screen.confirmButton().clicked();  // a second press while the first is in flight
    waitFor([&] { return screen.successDialog() != nullptr; }, "the purchase status");
    // Once the purchase has gone through, CONFIRM is insensitive, and the click that follows sends
    // nothing.
    EXPECT_FALSE(screen.confirmButton().get_sensitive()) << "paid: CONFIRM stays off";
    screen.confirmButton().clicked();
    // 300 ms of idle gives any stray request time to reach the sandbox before the requests are
    // counted.
    idle(300);
    sent += 1;
    EXPECT_EQ(buys(77), sent) << "one purchase, however often CONFIRM was pressed";
    // A screenshot is taken once, on the Escape pass, after waiting out the fade-in.
    if (std::string(way.name) == "Escape") {
      idle(600);  // the dialog fades in
      saveShot(*window, "purchase-status");
    }

    // The modal layer wraps the dialog, and its content must be the purchase status dialog.
    auto* dialog = dynamic_cast<ServerSuccessPurchaseDialog*>(&screen.successDialog()->content());
    ASSERT_NE(dialog, nullptr);
    way.close(*dialog);
    waitFor([&] { return router->currentLocation() == routes::kMain; }, "the main screen");
    // A single screen on the stack: the buy and choose screens are gone, not left below main.
    EXPECT_EQ(router->depth(), 1u);
    EXPECT_EQ(layers->modalCount(), 0u);
    ASSERT_TRUE(storedCurrent());
    EXPECT_EQ(storedCurrent()->id, 77);
    EXPECT_EQ(StandInMainViewModel::builds, buildsBefore + 1) << "the main screen reads it";
    waitFor(
        [&] {
          auto main = container->read(mainViewModelProvider);
          return main.hasData() && main.valueOrNull()->server &&
                 main.valueOrNull()->server->id == 77;
        },
        "the main view model with the bought server");
  }
}

TEST_F(PurchaseAndStoreTest, ASelectionThatCannotBeStoredIsReportedAndThePreviousServerStays) {
  startWithCurrent(2);
  const VpnServerPtr previous = server(2);
  // Any free server other than the current one, so that selecting it would change the current
  // server.
  const VpnServerPtr chosen = freeServerOtherThan(2);
  ASSERT_NE(chosen, nullptr);
  const int buildsBefore = StandInMainViewModel::builds;
  auto& screen = openChooseServer();
  int row = -1;
  // The same scan as indexOf in the screen test: the row of the chosen server among the loaded
  // rows.
  for (size_t i = 0; i < screen.rowCount(); ++i) {
    if (screen.rowAt(static_cast<int>(i)).server->id == chosen->id) row = static_cast<int>(i);
  }
  ASSERT_GE(row, 0);
  {
    // Writes fail only inside this block, until the error dialog is up; after it the store can be
    // written again for the checks and the retry below.
    FileWritesFail full;
    screen.list().row_activated(Gtk::TreePath(std::to_string(row)), *screen.list().get_column(0));
    waitFor([&] { return layers->modalCount() == 1; }, "the error dialog");
  }
  // The text names the chosen server and the one that stays current, each as country (ip).
  const std::string expected = "Could not save " + chosen->country + " (" + chosen->ip +
                               ") as the current server. " + previous->country + " (" +
                               previous->ip + ") stays the current server.";
  EXPECT_TRUE(layersShow("Error"));
  EXPECT_TRUE(layersShow(expected)) << testing::PrintToString(labelsOfLayers());
  bool detailsNamed = false;
  for (const auto& l : labelsOfLayers()) {
    // File too large is the system's text for EFBIG, passed on as the dialog's details.
    detailsNamed |= l.find("File too large") != std::string::npos;
  }
  EXPECT_TRUE(detailsNamed) << "the store's own failure as the details";
  // The screen stays open rather than returning to main, as a successful selection would.
  EXPECT_EQ(router->currentLocation(), routes::kChooseServer) << "no return as if it worked";
  EXPECT_EQ(storedCurrent()->id, 2);
  // Nothing was stored, so the main view model is not built again.
  EXPECT_EQ(StandInMainViewModel::builds, buildsBefore);
  EXPECT_FALSE(screen.rowAt(row).selecting) << "the row shows its ping again";
  idle(200);
  saveShot(*window, "selection-not-stored");

  // Once the store works again, the same row goes through.
  Gtk::Button* ok = findButton("OK");
  ASSERT_NE(ok, nullptr);
  ok->clicked();
  screen.list().row_activated(Gtk::TreePath(std::to_string(row)), *screen.list().get_column(0));
  waitFor([&] { return router->currentLocation() == routes::kMain; }, "the main screen");
  EXPECT_EQ(storedCurrent()->id, chosen->id);
}

TEST_F(PurchaseAndStoreTest, ABoughtServerThatCannotBeStoredIsReportedOnTheMainScreen) {
  signIn();
  startWithCurrent(2);
  const VpnServerPtr previous = server(2);
  VpnServerPtr bought = norway();
  const int buildsBefore = StandInMainViewModel::builds;
  auto& screen = openBuyServer(bought);
  {
    // Only the purchase and its status dialog run while the store cannot write.
    FileWritesFail full;
    screen.confirmButton().clicked();
    waitFor([&] { return screen.successDialog() != nullptr; }, "the purchase status");
  }
  // The purchase itself went through once; only storing it as current failed.
  EXPECT_EQ(buys(77), 1u);
  EXPECT_FALSE(screen.confirmButton().get_sensitive());
  auto* dialog = dynamic_cast<ServerSuccessPurchaseDialog*>(&screen.successDialog()->content());
  ASSERT_NE(dialog, nullptr);
  // OK still leads to the main screen, where the failure then shows as an error dialog.
  dialog->okButton().clicked();
  waitFor([&] { return router->currentLocation() == routes::kMain; }, "the main screen");
  waitFor([&] { return layers->modalCount() == 1; }, "the error dialog");
  EXPECT_TRUE(
      layersShow("Norway (192.0.2.77) is bought, but could not be saved as the current "
                 "server. " +
                 previous->country + " (" + previous->ip + ") stays the current server."))
      << testing::PrintToString(labelsOfLayers());
  // The current server stays 2, and the main view model is not rebuilt.
  EXPECT_EQ(storedCurrent()->id, 2);
  EXPECT_EQ(StandInMainViewModel::builds, buildsBefore);
  // 600 ms lets the error dialog fade in before the screenshot.
  idle(600);
  saveShot(*window, "purchase-not-stored");
}

TEST(CurrentServerNotSavedText, NamesBothServersWhenTheyDiffer) {
  VpnServer wanted;
  wanted.id = 5;
  wanted.country = "Sweden";
  wanted.ip = "203.0.113.15";
  VpnServer previous;
  previous.id = 2;
  previous.country = "Netherlands";
  previous.ip = "198.51.100.12";
  // A differing previous server is named, a bought server gets its own wording, and either a
  // missing previous server or the wanted server itself passed as previous gives the generic
  // ending.
  struct Case {
    const VpnServer* previous;
    ServerOrigin origin;
    std::string text;
  } cases[] = {
      {&previous, ServerOrigin::chosen,
       "Could not save Sweden (203.0.113.15) as the current server. Netherlands (198.51.100.12) "
       "stays the current server."},
      {&previous, ServerOrigin::bought,
       "Sweden (203.0.113.15) is bought, but could not be saved as the current server. "
       "Netherlands (198.51.100.12) stays the current server."},
      {nullptr, ServerOrigin::chosen,
       "Could not save Sweden (203.0.113.15) as the current server. The current server stays as "
       "it was."},
      {&wanted, ServerOrigin::chosen,
       "Could not save Sweden (203.0.113.15) as the current server. The current server stays as "
       "it was."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(currentServerNotSavedText(wanted, c.previous, c.origin), c.text);
  }
}

}  // namespace
}  // namespace velmora::test
