// ChooseServerScreen in a real window over the sandbox: title and body per catalogue state,
// the rows and their markers, paging by scrolling, and what a refused selection leads to.
#include "appcore/presentation/screen/choose_server/choose_server_screen.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "appcore/di/viewmodel_providers.h"
#include "appcore/platform/http/http_failure.h"
#include "appcore/presentation/navigation/app_router.h"
#include "appcore/presentation/screen/buy_server/buy_server_screen.h"
#include "tests/screens_servers/server_screens_fixture.h"
#include "velmora/build_config.h"

namespace velmora::test {
namespace {

using ChooseServerScreenTest = ServerScreensTest;

// The list index of a server, or -1.
int indexOf(ChooseServerScreen& screen, int64_t id) {
  // Scans only the rows loaded so far, so a server on a page not yet fetched gives -1 just as one
  // that is absent does.
  for (size_t i = 0; i < screen.rowCount(); ++i) {
    if (screen.rowAt(static_cast<int>(i)).server->id == id) return static_cast<int>(i);
  }
  return -1;
}

TEST_F(ChooseServerScreenTest, TitleAndBodyFollowTheCatalogue) {
  // Holds the first page back for 400 ms, long enough to see the loading title and body before the
  // list arrives.
  sandbox_->script(
      {.method = "POST", .path = "/api/v1/servers", .status = std::nullopt, .delayMs = 400});
  router->push(routes::kChooseServer);
  auto* screen = top<ChooseServerScreen>();
  ASSERT_NE(screen, nullptr);
  EXPECT_EQ(screen->title().get_text(), "Loading...");
  EXPECT_EQ(screen->bodyName(), "loading");
  waitFor([&] { return screen->bodyName() == "list"; }, "first page");
  // The title counts the whole catalogue, 24, while only the first page of ten is in the list; the
  // model's eleventh child is the end row, reached as rowAt(-1), and its spinner shows that more
  // pages remain.
  EXPECT_EQ(screen->title().get_text(), "Choose server(24)");
  EXPECT_EQ(screen->rowCount(), 10u);
  EXPECT_EQ(screen->list().get_model()->children().size(), 11u) << "ten servers and the end row";
  EXPECT_TRUE(screen->rowAt(-1).endSpinner);
}

TEST_F(ChooseServerScreenTest, AFailedFirstPageShowsTheErrorInPlaceOfTheList) {
  // A 503 on the first page: the title becomes Error and the body shows the failure text where the
  // list would be.
  sandbox_->script({.method = "POST",
                    .path = "/api/v1/servers",
                    .status = 503,
                    .body = {{"message", "maintenance"}}});
  auto& screen = openChooseServer();
  EXPECT_EQ(screen.title().get_text(), "Error");
  EXPECT_EQ(screen.bodyName(), "error");
  // rfind at position 0 matches only at the very start, so this checks that the text begins with
  // the failure's prefix, whatever follows it.
  EXPECT_EQ(screen.errorText().rfind("Error: HttpFailure", 0), 0u) << screen.errorText();
}

// Rows: the flag (or the grey box), the marker, country, address and the ping, also as the
// row's accessible name.
TEST_F(ChooseServerScreenTest, RowsShowTheirServerAndMarker) {
  // Server 90 is free (zero coins an hour) and, once made current, must lead the list even though
  // the catalogue is paged.
  sandbox_->addServers(test::SandboxJson::array({{{"id", 90},
                                                  {"country", "Free Land"},
                                                  {"ip", "192.0.2.90"},
                                                  {"ping", 35},
                                                  {"hourPriceInCoins", 0}}}));
  makeCurrent(90);
  window->resize(1280, 480);
  auto& screen = openChooseServer();
  // Each case pairs a server with the marker its tile should carry and the accessible name built
  // from country, address and ping; marked rows add a suffix, premium or sign-in only, and the
  // free server has none.
  struct Case {
    int64_t id;
    VpnServerTile::Marker marker;
    std::string name;
  } cases[] = {
      {90, VpnServerTile::Marker::none, "Free Land, 192.0.2.90, 35 ms"},
      {1, VpnServerTile::Marker::premium, "Germany, 198.51.100.11, 24 ms, premium"},
      {4, VpnServerTile::Marker::key, "Finland, 203.0.113.14, 42 ms, sign-in only"},
      {6, VpnServerTile::Marker::key, "Switzerland, 203.0.113.16, 29 ms, sign-in only"},
  };
  EXPECT_EQ(indexOf(screen, 90), 0) << "the current server heads the list";
  for (const Case& c : cases) {
    // Tags any failure in this pass with the server's id.
    SCOPED_TRACE(c.id);
    const int i = indexOf(screen, c.id);
    ASSERT_GE(i, 0);
    VpnServerTile::Row row = screen.rowAt(i);
    EXPECT_EQ(VpnServerTile::markerOf(*row.server), c.marker);
    EXPECT_EQ(VpnServerTile::accessibleText(row), c.name);
    // No selection has started, so no row is in its selecting state.
    EXPECT_FALSE(row.selecting);
  }
  // Iceland's flag does not load (404): the grey box.  Others load through the image cache.
  for (size_t rows : {21u, 25u}) {
    scrollToEnd(screen);
    waitFor([&] { return screen.rowCount() == rows; }, "the next page");
  }
  const int iceland = indexOf(screen, 20);
  ASSERT_GE(iceland, 0);
  // Flags load asynchronously, so the test waits until Iceland's leaves the loading state before
  // judging it failed.
  waitFor([&] { return screen.rowAt(iceland).flagState != VpnServerTile::FlagState::loading; },
          "Iceland's flag");
  EXPECT_EQ(screen.rowAt(iceland).flagState, VpnServerTile::FlagState::failed);
  const int germany = indexOf(screen, 1);
  waitFor([&] { return screen.rowAt(germany).flagState != VpnServerTile::FlagState::loading; },
          "Germany's flag");
  EXPECT_EQ(screen.rowAt(germany).flagState, VpnServerTile::FlagState::ready);
}

// No page is asked for without a change of the scroll position; near the end every change
// asks for the next page until there is none, and the end row then stays empty.
TEST_F(ChooseServerScreenTest, PagesLoadOnlyWhenTheScrollPositionChangesNearTheEnd) {
  window->resize(1280, 480);
  auto& screen = openChooseServer();
  // With the position unchanged, 300 ms of idle loop must send no request beyond page 1.
  idle(300);
  EXPECT_EQ(pageQueries(), (std::vector<std::string>{"page=1&search="}));

  // Each scroll to the end is a position change near the end, so each asks for one more page: 10
  // rows, then 20, then 24.
  scrollToEnd(screen);
  waitFor([&] { return screen.rowCount() == 20; }, "page 2");
  scrollToEnd(screen);
  waitFor([&] { return screen.rowCount() == 24; }, "page 3");
  // After the last page the end row has no spinner and no accessible text.
  EXPECT_FALSE(screen.rowAt(-1).endSpinner);
  EXPECT_EQ(VpnServerTile::accessibleText(screen.rowAt(-1)), "");
  auto adjustment = screen.scroller().get_vadjustment();
  // Moving up 30 and back to the end changes the position near the end again, yet no page 4 is
  // asked for because page 3 was the last.
  adjustment->set_value(adjustment->get_value() - 30);
  scrollToEnd(screen);
  idle(300);
  EXPECT_EQ(pageQueries(),
            (std::vector<std::string>{"page=1&search=", "page=2&search=", "page=3&search="}));
  // The title keeps the catalogue total once the last page is in.
  EXPECT_EQ(screen.title().get_text(), "Choose server(24)");
}

TEST_F(ChooseServerScreenTest, ASuccessfulSelectionReplacesTheStackWithTheMainScreen) {
  auto& screen = openChooseServer();
  const int row = indexOf(screen, 2);
  // Puts the cursor on the row of server 2 and then activates it, as a click or Enter on that row
  // would.
  screen.list().set_cursor(Gtk::TreePath(std::to_string(row)));
  screen.list().row_activated(Gtk::TreePath(std::to_string(row)), *screen.list().get_column(0));
  waitFor([&] { return router->currentLocation() == routes::kMain; }, "the main screen");
  // Depth 1 means the stack was replaced by the main screen, not that main was pushed on top of
  // the list.
  EXPECT_EQ(router->depth(), 1u);
  EXPECT_EQ(storedCurrent()->id, 2);
}

// processSelectServerException's table, through real refusals of the access check.
TEST_F(ChooseServerScreenTest, ARefusedSelectionLeadsWhereItsStatusSays) {
  // Signed in, so activating server 4 reaches the access check, which the cases below answer with
  // each status.
  signIn();
  // Each status maps to a destination and a notice: 402 opens the buy screen with no notice, 403
  // and 429 show the answer's message or plain text, 404 with a non-object body falls back to
  // Unknown error, and 500 shows nothing.
  struct Case {
    int status;
    test::SandboxJson body;
    std::string notice;  // empty: no notice
    const char* location;
  } cases[] = {
      {402, {{"message", "Buy it"}}, "", routes::kBuyServer},
      {403,
       {{"message", "Your server is not ready yet"}},
       "Your server is not ready yet",
       routes::kChooseServer},
      {404, test::SandboxJson::array({"not", "an", "object"}), "Unknown error",
       routes::kChooseServer},
      {429, "Slow down", "Slow down", routes::kChooseServer},
      {500, {{"message", "Internal"}}, "", routes::kChooseServer},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    // A fresh ChooseServerScreen for each case, popped again at the end of the loop.
    auto& screen = openChooseServer();
    // A string body goes out as text/plain, so the 429 case answers with plain text and the others
    // with JSON.
    sandbox_->script({.method = "GET",
                      .path = "/api/v2/servers/check/access/4",
                      .status = c.status,
                      .body = c.body,
                      .contentType = c.body.is_string() ? "text/plain" : "application/json"});
    const int row = indexOf(screen, 4);
    screen.list().row_activated(Gtk::TreePath(std::to_string(row)), *screen.list().get_column(0));
    // The selection ends either when the row's selecting flag clears or when the screen is left,
    // as in the 402 case.
    waitFor(
        [&] {
          return !screen.rowAt(row).selecting || router->currentLocation() != routes::kChooseServer;
        },
        "the selection's end");
    // A short idle lets the notice or navigation that follows the refusal settle before it is
    // checked.
    idle(50);
    EXPECT_EQ(router->currentLocation(), c.location);
    EXPECT_EQ(layers->noticeText(), c.notice);
    if (c.status == 402) {
      auto* buy = top<BuyServerScreen>();
      ASSERT_NE(buy, nullptr);
      // The buy screen receives server 4 and names its country and address in the offer.
      EXPECT_EQ(buy->offerLabel().get_text(), "You want to buy a server: Finland(203.0.113.14)");
      // Pops the buy screen so that the loop's final pop removes this case's ChooseServerScreen.
      router->pop();
    }
    if (!c.notice.empty()) {
      // "Support" opens the contacts page; the notice is hidden 5 seconds after it showed.
      Gtk::Button* support = findButton("Support");
      ASSERT_NE(support, nullptr);
      support->clicked();
      waitFor([&] { return !openedPages().empty(); }, "the contacts page");
      EXPECT_EQ(openedPages().back(), std::string(build::kMakerSiteUrl) + "/contacts");
      // Calls the handler directly with a 403 answer so that a new notice, reading "again", starts
      // its timing on the test clock from this moment.
      screen.processSelectServerException(
          server(4),
          std::make_exception_ptr(HttpFailure(
              HttpFailureKind::kBadResponse, HttpRequest{},
              HttpResponse{403, "", {}, nlohmann::json{{"message", "again"}}, ""}, std::nullopt)));
      // At 4999 ms the notice still shows.
      clock->advance(std::chrono::milliseconds(4999));
      EXPECT_EQ(layers->noticeText(), "again");
      // One more millisecond reaches 5 seconds; the idle then lets the hiding run before the
      // check.
      clock->advance(std::chrono::milliseconds(1));
      idle(400);
      EXPECT_EQ(layers->noticeText(), "");
    }
    // Back to the previous screen, so the next case starts from the same stack.
    router->pop();
    idle(20);
  }
}

TEST_F(ChooseServerScreenTest, ASignInOnlyRefusalOpensTheSignInDialogAndOtherErrorsNothing) {
  auto& screen = openChooseServer();
  const int row = indexOf(screen, 4);  // signed out: 401
  screen.list().row_activated(Gtk::TreePath(std::to_string(row)), *screen.list().get_column(0));
  // A 401 on a sign-in-only server opens exactly one modal, the sign-in dialog, and the screen
  // stays where it is.
  waitFor([&] { return layers->modalCount() == 1; }, "the sign-in dialog");
  EXPECT_EQ(router->currentLocation(), routes::kChooseServer);

  // Not an HttpFailure, or one without an answer: nothing at all.
  screen.processSelectServerException(server(4), std::make_exception_ptr(std::runtime_error("x")));
  // A connection error carries no response, so there is no status to act on.
  screen.processSelectServerException(
      server(4), std::make_exception_ptr(HttpFailure(HttpFailureKind::kConnectionError,
                                                     HttpRequest{}, std::nullopt, std::nullopt)));
  // Neither call adds a notice or a second modal, nor does it move the router.
  EXPECT_EQ(layers->noticeText(), "");
  EXPECT_EQ(layers->modalCount(), 1u);
  EXPECT_EQ(router->currentLocation(), routes::kChooseServer);
}

TEST_F(ChooseServerScreenTest, TheBackArrowShowsOnlyWithAScreenToReturnTo) {
  // openChooseServer pushes over the main screen, so there is a screen to go back to.
  auto& pushed = openChooseServer();
  EXPECT_TRUE(pushed.backButton().get_visible());
  EXPECT_EQ(pushed.backButton().get_accessible()->get_name(), "Back");
  // go replaces the stack, leaving the screen alone with nothing below it.
  router->go(routes::kChooseServer);
  auto* alone = top<ChooseServerScreen>();
  // Visibility is read only once the new screen is mapped.
  waitFor([&] { return alone->get_mapped(); }, "the screen");
  EXPECT_FALSE(alone->backButton().get_visible());
}

}  // namespace
}  // namespace velmora::test
