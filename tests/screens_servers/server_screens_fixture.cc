// The server screens' test fixture.
#include "tests/screens_servers/server_screens_fixture.h"

#include <glib.h>

#include <cstdio>
#include <fstream>

#include "appcore/di/app_providers.h"
#include "appcore/di/tunnel_providers.h"
#include "appcore/domain/interactor/server/current_vpn_server_entry.h"
#include "appcore/presentation/navigation/app_router.h"
#include "appcore/velmora_app.h"
#include "tests/support/loop_harness.h"

namespace velmora::test {

void ServerScreensTest::startSandbox(std::vector<std::string> args) {
  SandboxOptions options;
  options.args = std::move(args);
  options.openVpn = false;
  sandbox_ = new SandboxFixture(options);
}

void ServerScreensTest::SetUp() {
  SandboxSuite::SetUp();
  // Each test gets its own preferences file, such as prefs-1.json and then prefs-2.json, so a
  // current server stored by one test never reaches the next.
  static int run = 0;
  clock = std::make_shared<ManualClock>();
  tokens = std::make_shared<MemoryTokenStore>();
  prefs = std::make_shared<PreferencesStore>(std::string(g_get_home_dir()) + "/prefs-" +
                                             std::to_string(++run) + ".json");
  // Reset before the container is made, because the listen below builds the main view model once;
  // selection tests then expect 1 after a refused selection and 2 after a stored one.
  StandInMainViewModel::builds = 0;
  container = makeSandboxContainer(*sandbox_, clock, tokens, prefs);
  // The main view model as the main screen keeps it: listened, so an invalidation rebuilds it.
  mainSub = container->listen(mainViewModelProvider, [](const AsyncValue<MainScreenState>&) {});

  window = std::make_unique<Gtk::Window>();
  window->set_default_size(1280, 720);
  // The window owns the app's root view, so resetting the window in TearDown also destroys it.
  auto* app = Gtk::make_managed<VelmoraApp>(*container);
  window->add(*app);
  window->show_all();
  router = container->read(routerProvider);
  layers = container->read(windowLayersProvider);
  waitFor([&] { return window->get_mapped(); }, "window mapped");
}

void ServerScreensTest::TearDown() {
  // Teardown order: stop listening, destroy the window and its pages, drop the router and layers,
  // let the idle callback run, and only then end the container the pages read from.
  mainSub.cancel();
  window.reset();
  router.reset();
  layers.reset();
  // Pages retired by the router go in an idle callback; let it run before the container ends.
  idle(20);
  container.reset();
  std::remove((std::string(g_get_home_dir()) + "/opened-pages").c_str());
}

void ServerScreensTest::signIn() {
  // Only the in-memory store changes; requests made after this carry the sandbox's login token.
  tokens->token = UserToken{sandbox_->login(), "Bearer", 3600, false};
}

VpnServerPtr ServerScreensTest::server(int64_t id) {
  return std::make_shared<VpnServer>(VpnServer::fromJson(sandbox_->server(id)));
}

void ServerScreensTest::makeCurrent(int64_t id) {
  // runTask waits for the write to finish, so storedCurrent reads it back at once.
  runTask(prefs->setString(kCurrentVpnServerKey, encodeCurrentVpnServer(*server(id))));
}

std::optional<VpnServer> ServerScreensTest::storedCurrent() {
  std::optional<std::string> text = runTask(prefs->getString(kCurrentVpnServerKey));
  // A missing key means nothing is stored; any other text is parsed as the server's JSON.
  if (!text) return std::nullopt;
  return VpnServer::fromJson(nlohmann::json::parse(*text));
}

ChooseServerScreen& ServerScreensTest::openChooseServer() {
  router->push(routes::kChooseServer);
  auto* screen = top<ChooseServerScreen>();
  EXPECT_NE(screen, nullptr);
  // Waits until the screen has left its loading body, whether it shows the list or the error, so
  // tests of both a good and a failed first page can go on right after.
  waitFor([&] { return screen->get_mapped() && screen->bodyName() != "loading"; },
          "the catalogue's first page");
  return *screen;
}

BuyServerScreen& ServerScreensTest::openBuyServer(VpnServerPtr s) {
  router->push(routes::kBuyServer, Router::Extra(s));
  auto* screen = top<BuyServerScreen>();
  EXPECT_NE(screen, nullptr);
  waitFor([&] { return screen->get_mapped(); }, "the buy screen shown");
  return *screen;
}

std::vector<std::string> ServerScreensTest::pageQueries() {
  std::vector<std::string> queries;
  // One entry per recorded POST to the list, in order of arrival, as its query text such as
  // "page=2&search=".
  for (const RecordedRequest& r : sandbox_->requests("POST", "/api/v1/servers")) {
    queries.push_back(r.query);
  }
  return queries;
}

std::vector<std::string> ServerScreensTest::openedPages() {
  std::ifstream in(std::string(g_get_home_dir()) + "/opened-pages");
  std::vector<std::string> pages;
  for (std::string line; std::getline(in, line);) pages.push_back(line);
  return pages;
}

namespace {
// Depth-first search that returns the first visible button with that label; forall also walks
// internal children, and a hidden button's own children are still searched.
Gtk::Button* findButtonIn(Gtk::Widget& widget, const std::string& label) {
  if (auto* button = dynamic_cast<Gtk::Button*>(&widget);
      button && button->is_visible() && button->get_label() == label) {
    return button;
  }
  auto* container = dynamic_cast<Gtk::Container*>(&widget);
  if (container == nullptr) return nullptr;
  Gtk::Button* found = nullptr;
  container->forall([&](Gtk::Widget& child) {
    // Once a match is found, the remaining siblings are not searched.
    if (!found) found = findButtonIn(child, label);
  });
  return found;
}
}  // namespace

Gtk::Button* ServerScreensTest::findButton(const std::string& label) {
  return findButtonIn(*window, label);
}

void ServerScreensTest::scrollToEnd(ChooseServerScreen& screen) {
  auto adjustment = screen.scroller().get_vadjustment();
  waitFor(
      [&] {
        // The scroll range must cover every row plus one more tile: with 10 rows, upper must reach
        // 11 tile heights before scrolling, or the end would be set short.
        return adjustment->get_upper() >=
               static_cast<double>((screen.rowCount() + 1) * VpnServerTile::kHeight);
      },
      "the list's height");
  // upper minus page_size is the highest value the adjustment takes, which is the bottom of the
  // list.
  adjustment->set_value(adjustment->get_upper() - adjustment->get_page_size());
}

void ServerScreensTest::waitFor(const std::function<bool()>& cond, const char* what, int ms) {
  try {
    // A timeout becomes a non-fatal failure naming what was awaited, so the test returns here and
    // runs its later checks.
    runLoopUntil(cond, std::chrono::milliseconds(ms));
  } catch (const LoopTimeout&) {
    ADD_FAILURE() << "timed out waiting for " << what;
  }
}

void ServerScreensTest::idle(int ms) {
  runLoopFor(std::chrono::milliseconds(ms));
}

}  // namespace velmora::test
