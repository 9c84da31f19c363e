// The app's routes: start page, push with an extra value and back, go replacing the stack,
// unknown locations and the error page's one action.
#include <gtest/gtest.h>

#include "appcore/domain/entity/server/vpn_server.h"
#include "appcore/presentation/navigation/app_router.h"
#include "tests/support/loop_harness.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;

// Returns w itself if it is a button, else the first button found depth-first through
// get_children.
Gtk::Button* findButton(Gtk::Widget* w) {
  if (auto* b = dynamic_cast<Gtk::Button*>(w)) return b;
  if (auto* c = dynamic_cast<Gtk::Container*>(w)) {
    for (auto* child : c->get_children()) {
      if (auto* b = findButton(child)) return b;
    }
  }
  return nullptr;
}

// Text of every label in the subtree, one per line, so a test can search it for a word.
std::string allText(Gtk::Widget* w) {
  std::string out;
  if (auto* l = dynamic_cast<Gtk::Label*>(w)) out += l->get_text() + "\n";
  if (auto* c = dynamic_cast<Gtk::Container*>(w)) {
    for (auto* child : c->get_children()) out += allText(child);
  }
  return out;
}

TEST(RouterTest, StartsAtTheSplashAndPushesAndPopsWithTheServer) {
  ProviderContainer container;
  auto router = makeAppRouter(container);
  router->widget();
  EXPECT_EQ(router->currentLocation(), "/");
  router->go(routes::kMain);
  // go replaces the stack, leaving only the main page.
  EXPECT_EQ(router->depth(), 1u);

  VpnServer server;
  server.id = 7;
  server.country = "Iceland";
  // The server travels as the push's extra value; the buy page shows its country, which the next
  // check looks for.
  router->push(routes::kBuyServer, VpnServerPtr(std::make_shared<const VpnServer>(server)));
  EXPECT_EQ(router->currentLocation(), "/buy_server");
  EXPECT_NE(allText(router->currentPage()).find("Iceland"), std::string::npos);
  router->pop();
  // pop returns to main, and since go left main alone on the stack, there is nothing more to pop.
  EXPECT_EQ(router->currentLocation(), "/main");
  EXPECT_FALSE(router->canPop());
}

TEST(RouterTest, GoFromTheServerListLeavesNoWayBack) {
  ProviderContainer container;
  auto router = makeAppRouter(container);
  router->widget();
  router->go(routes::kMain);
  router->push(routes::kChooseServer);
  EXPECT_TRUE(router->canPop());
  router->go(routes::kMain);
  EXPECT_FALSE(router->canPop());
  EXPECT_EQ(router->depth(), 1u);
  // Runs the loop so that pages retired by go are freed while the container still exists.
  test::runLoopFor(5ms);  // retired pages are freed in a later iteration
}

TEST(RouterTest, BuyServerWithoutAServerIsAProgrammingError) {
  ProviderContainer container;
  auto router = makeAppRouter(container);
  router->widget();
  // Both a missing extra and an extra of the wrong type throw, and neither changes the location.
  EXPECT_THROW(router->push(routes::kBuyServer), std::logic_error);
  EXPECT_THROW(router->push(routes::kBuyServer, std::string("server")), std::logic_error);
  EXPECT_EQ(router->currentLocation(), "/");
}

TEST(RouterTest, UnknownLocationShowsTheErrorPageWhoseButtonGoesHome) {
  ProviderContainer container;
  auto router = makeAppRouter(container);
  router->widget();
  router->go(routes::kMain);
  router->push("/nowhere");
  EXPECT_NE(allText(router->currentPage()).find("/nowhere"), std::string::npos);
  Gtk::Button* home = findButton(router->currentPage());
  ASSERT_NE(home, nullptr);
  // The error page's only button goes to the start, and the stack holds just that page.
  home->clicked();
  EXPECT_EQ(router->currentLocation(), "/");
  EXPECT_EQ(router->depth(), 1u);
  test::runLoopFor(5ms);
}

}  // namespace
}  // namespace velmora
