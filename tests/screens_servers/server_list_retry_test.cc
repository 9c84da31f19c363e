// A page of the server list that fails: the rows loaded so far stay, the failure and "Try
// again" follow them, and "Try again" asks for that page again.  A failed first page offers
// the same; so does the search.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "appcore/di/viewmodel_providers.h"
#include "appcore/presentation/screen/choose_server/choose_server_screen.h"
#include "tests/screens_servers/server_screens_fixture.h"
#include "tests/screens_servers/shot.h"

namespace velmora::test {
namespace {

using ServerListRetryTest = ServerScreensTest;

std::string accessibleName(Gtk::Widget& w) {
  const char* name = atk_object_get_name(gtk_widget_get_accessible(w.gobj()));
  return name ? name : "";
}

// "Try again" as a person meets it: shown, labelled, named for the accessibility tools and
// reachable with the keyboard.
void expectUsableTryAgain(Gtk::Button& button) {
  EXPECT_TRUE(button.get_mapped());
  EXPECT_EQ(button.get_label(), "Try again");
  EXPECT_EQ(accessibleName(button), "Try again");
  EXPECT_TRUE(button.get_can_focus());
  EXPECT_TRUE(button.get_sensitive());
}

TEST_F(ServerListRetryTest, AFailedFurtherPageKeepsTheRowsAndTryAgainLoadsThatPage) {
  window->resize(1280, 480);
  auto& screen = openChooseServer();
  // Page 2 fails once; page 1 (asked again by nobody here) would pass the script by.
  sandbox_->script({.method = "POST",
                    .path = "/api/v1/servers",
                    .status = 503,
                    .body = {{"message", "maintenance"}},
                    .query = {{"page", "2"}}});
  scrollToEnd(screen);
  waitFor([&] { return screen.showsPageFailure(); }, "the failure at the list's end");
  EXPECT_EQ(screen.bodyName(), "list");
  EXPECT_EQ(screen.rowCount(), 10u) << "the first page's rows stay";
  EXPECT_EQ(screen.title().get_text(), "Choose server(24)");
  EXPECT_EQ(screen.pageFailureText().rfind("Error: HttpFailure", 0), 0u)
      << screen.pageFailureText();
  EXPECT_NE(screen.pageFailureText().find("503"), std::string::npos);
  EXPECT_FALSE(screen.rowAt(-1).endSpinner) << "no spinner promises a page that failed";
  expectUsableTryAgain(screen.tryAgainButton());
  idle(200);
  saveShot(*window, "server-list-page-failed");

  // Scrolling on does not hammer the failing page: only "Try again" asks for it.
  auto adjustment = screen.scroller().get_vadjustment();
  adjustment->set_value(adjustment->get_value() - 30);
  scrollToEnd(screen);
  idle(300);
  EXPECT_EQ(pageQueries(), (std::vector<std::string>{"page=1&search=", "page=2&search="}));

  screen.tryAgainButton().clicked();
  waitFor([&] { return screen.rowCount() == 20; }, "page 2 appended");
  EXPECT_FALSE(screen.showsPageFailure());
  EXPECT_EQ(pageQueries(),
            (std::vector<std::string>{"page=1&search=", "page=2&search=", "page=2&search="}));
  EXPECT_TRUE(screen.rowAt(-1).endSpinner);
  EXPECT_EQ(container->notifier(chooseServerViewModelProvider)->currentPage(), 2);
  // And paging goes on from there.
  scrollToEnd(screen);
  waitFor([&] { return screen.rowCount() == 24; }, "page 3");
  EXPECT_EQ(pageQueries().back(), "page=3&search=");
}

TEST_F(ServerListRetryTest, AFailedFirstPageOffersTryAgainWhichLoadsTheList) {
  sandbox_->script({.method = "POST",
                    .path = "/api/v1/servers",
                    .status = 503,
                    .body = {{"message", "maintenance"}}});
  auto& screen = openChooseServer();
  ASSERT_EQ(screen.bodyName(), "error");
  EXPECT_EQ(screen.title().get_text(), "Error");
  EXPECT_EQ(screen.errorText().rfind("Error: HttpFailure", 0), 0u) << screen.errorText();
  expectUsableTryAgain(screen.tryAgainButton());
  idle(200);
  saveShot(*window, "server-list-first-page-failed");

  screen.tryAgainButton().clicked();
  waitFor([&] { return screen.bodyName() == "list"; }, "the list");
  EXPECT_EQ(screen.rowCount(), 10u);
  EXPECT_EQ(screen.title().get_text(), "Choose server(24)");
  EXPECT_FALSE(screen.showsPageFailure());
  EXPECT_EQ(pageQueries(), (std::vector<std::string>{"page=1&search=", "page=1&search="}));
}

// A reload of the catalogue (after a selection elsewhere) that fails keeps the list it had;
// "Try again" starts it over from page 1, not from the page after the old list.
TEST_F(ServerListRetryTest, AFailedReloadStartsOverFromTheFirstPage) {
  window->resize(1280, 480);
  auto& screen = openChooseServer();
  scrollToEnd(screen);
  waitFor([&] { return screen.rowCount() == 20; }, "page 2");
  sandbox_->script({.method = "POST", .path = "/api/v1/servers", .status = 500});
  sandbox_->clearRequests();
  container->invalidate(chooseServerViewModelProvider);
  waitFor([&] { return screen.showsPageFailure(); }, "the failed reload");
  EXPECT_EQ(screen.rowCount(), 20u);
  screen.tryAgainButton().clicked();
  waitFor([&] { return screen.rowCount() == 10u && !screen.showsPageFailure(); }, "page 1 again");
  EXPECT_EQ(pageQueries(), (std::vector<std::string>{"page=1&search=", "page=1&search="}));
}

TEST_F(ServerListRetryTest, AFailedSearchPageKeepsItsMatchesAndTryAgainLoadsIt) {
  // Twelve matches: ten on the first page, two on the second.
  SandboxJson atlantis = SandboxJson::array();
  for (int id = 101; id <= 112; ++id) atlantis.push_back({{"id", id}, {"country", "Atlantis"}});
  sandbox_->addServers(atlantis);
  window->resize(1280, 480);
  auto& screen = openChooseServer();
  sandbox_->script({.method = "POST",
                    .path = "/api/v1/servers",
                    .status = 502,
                    .query = {{"page", "2"}, {"search", "atlantis"}}});
  screen.searchEntry().set_text("atlantis");
  clock->advance(ChooseServerScreen::kSearchDelay);
  waitFor([&] { return screen.title().get_text() == "Choose server(12)"; }, "the matches");
  scrollToEnd(screen);
  waitFor([&] { return screen.showsPageFailure(); }, "the failed page of the matches");
  EXPECT_EQ(screen.rowCount(), 10u);
  EXPECT_EQ(screen.title().get_text(), "Choose server(12)");
  expectUsableTryAgain(screen.tryAgainButton());
  screen.tryAgainButton().clicked();
  waitFor([&] { return screen.rowCount() == 12u; }, "the second page of the matches");
  EXPECT_FALSE(screen.showsPageFailure());
  auto queries = pageQueries();
  EXPECT_EQ(std::count(queries.begin(), queries.end(), "page=2&search=atlantis"), 2);
}

}  // namespace
}  // namespace velmora::test
