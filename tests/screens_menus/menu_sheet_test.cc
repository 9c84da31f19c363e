// The menu sheet and the main menu's entries: the grid's columns, the drag limits, the sheet's
// place and height in the window, the four cards and what each starts, the speed-test and news
// addresses, and the keyboard.
#include "appcore/presentation/dialog/menu_sheet.h"

#include <gtest/gtest.h>

#include "appcore/di/tunnel_providers.h"
#include "appcore/presentation/screen/main/main_menu.h"
#include "tests/screens_menus/screens_test_support.h"
#include "velmora/build_config.h"

namespace velmora {
namespace {

using test::findNamed;

// Checks the main menu's bottom sheet, from its pure layout functions up to the drawn widgets. The
// grid, drag and address tests call menuGridLayout, MenuSheetExtent::afterDrag and the address
// builders directly with case tables. The fixture tests build a fresh ScreenWindow each, open the
// sheet with openMainMenu, then click or key its cards, reading routes from the router and opened
// addresses from the fixture's RecordedOpener. In this first table a row holds n cells when the
// width is at most 210·n − 10: 410 px fits two 200 px cells and one 10 px gap, 411 needs three,
// and 1280 passes 1250 and needs seven.
TEST(MenuGridLayoutTest, AsManyColumnsAsFitWithCellsAtMost200Wide) {
  struct Case {
    int width;
    int columns;
  } cases[] = {{0, 1},   {120, 1}, {200, 1}, {201, 2},  {410, 2},
               {411, 3}, {620, 3}, {621, 4}, {1248, 6}, {1280, 7}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    MenuGridLayout g = menuGridLayout(c.width);
    EXPECT_EQ(g.columns, c.columns);
    // At width 0 the single column gets a 0 px cell, so the row check below compares 0 with 0.
    EXPECT_LE(g.cellWidth, 200.0);
    // The cells and their gaps fill the row exactly.
    EXPECT_NEAR(g.columns * g.cellWidth + (g.columns - 1) * 10,
                std::max(c.width, 0) > 0 ? c.width : 0, 1e-9);
    // Every cell keeps a 3:2 shape, its width one and a half times its height.
    EXPECT_NEAR(g.cellWidth, 1.5 * g.cellHeight, 1e-9);
  }
}

// afterDrag works in fractions of the granted height. An upward drag of 40.5 px is 10 % of 405 and
// takes 0.60 to 0.70; 141.75 px is 35 % and reaches the 0.95 cap, where −2000 also stops.
// Downward, 81 px gives 0.40 and 121.5 px lands exactly on the 0.30 floor without closing, while
// 122 px passes the floor and asks to close with the extent held at 0.30.
TEST(MenuSheetExtentTest, DragStaysBetween30And95PercentAndClosesBelow) {
  // Granted 405 px (9/16 of a 720 px window); the sheet opens at 60 %.
  const int granted = MenuSheetExtent::grantedHeight(720);
  ASSERT_EQ(granted, 405);
  struct Case {
    double dy;
    double extent;
    bool close;
  } cases[] = {
      {0, 0.60, false},  {-40.5, 0.70, false}, {-141.75, 0.95, false}, {-2000, 0.95, false},
      {81, 0.40, false}, {121.5, 0.30, false}, {122, 0.30, true},      {2000, 0.30, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dy);
    // Every case starts from kInitial, not from the previous case's result.
    auto d = MenuSheetExtent::afterDrag(MenuSheetExtent::kInitial, c.dy, granted);
    EXPECT_NEAR(d.extent, c.extent, 1e-9);
    EXPECT_EQ(d.close, c.close);
  }
}

TEST(MainMenuAddressesTest, SpeedtestAndNewsAddressesAreJoinedAsWritten) {
  const std::string speed = build::kSpeedtestSiteUrl;
  EXPECT_EQ(speedtestUrl(17, "VpnConnected"),
            speed +
                "/example-singleServer-progressBar.html?vpn_server_id=17&vpn_state=VpnConnected"
                "&utm_source=linux_app");
  // −1 and "Null" are what the Speedtest card sends before any server or state is shown, as a
  // later test checks.
  EXPECT_EQ(speedtestUrl(-1, "Null"),
            speed +
                "/example-singleServer-progressBar.html?vpn_server_id=-1&vpn_state=Null"
                "&utm_source=linux_app");
  EXPECT_EQ(newsUrl(), std::string(build::kNewsSiteUrl) + "/?utm_source=linux_app&app=velmora");
  // A base ending in '/' joined to a path starting with '/' keeps only one slash.
  EXPECT_EQ(sitePage("https://a.test/", "/x?y=1"), "https://a.test/x?y=1");

  struct Case {
    VpnStatePtr state;
    const char* name;
  } names[] = {{nullptr, "Null"},
               {VpnIdle::instance(), "VpnIdle"},
               {VpnConnecting::instance(), "VpnConnecting"},
               {VpnConnected::instance(), "VpnConnected"},
               {VpnDisconnecting::instance(), "VpnDisconnecting"},
               {VpnDisconnected::instance(), "VpnDisconnected"},
               {VpnError::make("refused"), "VpnError"}};
  // A null state is named "Null", and an error's message ("refused") is not part of its name.
  for (const Case& c : names) EXPECT_EQ(vpnStateName(c.state), c.name);
}

class MenuSheetTest : public testing::Test {
 protected:
  // The sheet's content in the modal layer, once it is drawn.
  Gtk::Widget& openSheet(test::ScreenWindow& w) {
    openMainMenu(w.container());
    // The sheet's content is searched for only after the modal layer holds it.
    test::runLoopUntil([&] { return w.layers().modalCount() == 1; });
    Gtk::Widget* sheet = nullptr;
    // A mapped card with a height above 1 has been laid out, so sizes read later are real.
    test::runLoopUntil([&] {
      sheet = findNamed(&w.layers(), "News");
      return sheet != nullptr && sheet->get_mapped() && sheet->get_allocated_height() > 1;
    });
    // The walk climbs from the News card to the ancestor styled velmora-menu-sheet; with no such
    // ancestor it stops at the top of the tree.
    while (sheet->get_parent() && !sheet->get_style_context()->has_class("velmora-menu-sheet")) {
      sheet = sheet->get_parent();
    }
    return *sheet;
  }

  // Built for each test, so each test's record file starts empty.
  test::RecordedOpener opener_;
};

TEST_F(MenuSheetTest, OpensAtTheBottomAt60PercentOfNineSixteenthsWithTitleAndFourCards) {
  test::ScreenWindow w;
  Gtk::Widget& sheet = openSheet(w);
  w.settle();
  // The layer's card around the content is the sheet as people see it.
  Gtk::Widget& card = *sheet.get_parent();
  // 720 · 9 / 16 = 405, and 60 % of that is 243 px, allowed 1 px of rounding.
  EXPECT_NEAR(card.get_allocated_height(), 0.6 * (720 * 9 / 16), 1.0);
  // It rises from the bottom edge and comes to rest on it.
  test::runLoopUntil([&] {
    int x = 0, y = 0;
    card.translate_coordinates(w.layers(), 0, 0, x, y);
    return y + card.get_allocated_height() == w.layers().get_allocated_height();
  });
  EXPECT_NE(test::findLabel(&sheet, "Menu"), nullptr);
  std::vector<Gtk::Button*> cards = test::findAll<Gtk::Button>(
      &sheet, [](Gtk::Button& b) { return b.get_style_context()->has_class("velmora-menu-card"); });
  ASSERT_EQ(cards.size(), 4u);
  const char* labels[] = {"News", "Speedtest", "Settings", "About"};
  Gtk::Widget* grid = cards[0]->get_parent();
  // The column count is derived from the grid's own width with the same function the grid uses.
  const int columns = menuGridLayout(grid->get_allocated_width()).columns;
  int x0 = 0, y0 = 0;
  cards[0]->translate_coordinates(*grid, 0, 0, x0, y0);
  for (size_t i = 0; i < cards.size(); ++i) {
    SCOPED_TRACE(labels[i]);
    EXPECT_EQ(test::accessibleName(*cards[i]), labels[i]);
    EXPECT_NE(test::findLabel(cards[i], labels[i]), nullptr);
    EXPECT_LE(cards[i]->get_allocated_width(), 200);
    EXPECT_NEAR(cards[i]->get_allocated_width(), 1.5 * cards[i]->get_allocated_height(), 1.5);
    // Reading order on cells 10 px apart.
    int cx = 0, cy = 0;
    cards[i]->translate_coordinates(*grid, 0, 0, cx, cy);
    int col = static_cast<int>(i) % columns, row = static_cast<int>(i) / columns;
    // The allowance grows by 1 px per column and per row, since fractional cell sizes round once
    // per step.
    EXPECT_NEAR(cx, col * (cards[0]->get_allocated_width() + 10), 1.0 * col + 1);
    EXPECT_NEAR(cy, row * (cards[0]->get_allocated_height() + 10), 1.0 * row + 1);
  }
}

TEST_F(MenuSheetTest, SettingsAndAboutCloseTheSheetAndOpenTheirScreensAboveMain) {
  test::ScreenWindow w;
  // One window serves both passes; each pass reopens the sheet and returns to main before the
  // next.
  for (auto [entry, route] :
       {std::pair{"Settings", routes::kSettings}, std::pair{"About", routes::kAbout}}) {
    SCOPED_TRACE(entry);
    openSheet(w);
    findNamed<Gtk::Button>(&w.layers(), entry)->clicked();
    EXPECT_EQ(w.layers().modalCount(), 0u) << "closed at once";
    EXPECT_EQ(w.router().currentLocation(), route);
    // Depth 2 is main plus the pushed screen; the sheet adds no route.
    EXPECT_EQ(w.router().depth(), 2u);
    w.router().pop();
    EXPECT_EQ(w.router().currentLocation(), routes::kMain);
  }
  // Neither entry hands an address to the browser.
  EXPECT_TRUE(opener_.opened().empty());
}

TEST_F(MenuSheetTest, NewsAndSpeedtestBeforeAnyStateOpenTheirAddressesAndCloseTheSheet) {
  test::ScreenWindow w;
  openSheet(w);
  findNamed<Gtk::Button>(&w.layers(), "News")->clicked();
  EXPECT_EQ(w.layers().modalCount(), 0u);
  // waitForOpened(n) waits for n recorded addresses and returns the last one, so the second call
  // below reads the Speedtest address.
  EXPECT_EQ(opener_.waitForOpened(1), newsUrl());

  openSheet(w);
  findNamed<Gtk::Button>(&w.layers(), "Speedtest")->clicked();
  EXPECT_EQ(w.layers().modalCount(), 0u);
  EXPECT_EQ(opener_.waitForOpened(2), speedtestUrl(-1, "Null"));
  // Clicking built nothing: the main screen's providers are its own.
  EXPECT_FALSE(w.container().exists(mainViewModelProvider));
  EXPECT_FALSE(w.container().exists(vpnStatusProvider));
}

// A tunnel connected to server 17 needs OpenVPN running as root; here the two providers the
// main screen shows are given that state instead.
class ConnectedTo17 : public MainViewModel {
 public:
  // Returns a connected state, a loaded server status, and server 17 as the current server.
  Task<MainScreenState> build() override {
    VpnServer server;
    server.id = 17;
    co_return MainScreenState{VpnConnected::instance(), ServerStatus::loaded,
                              std::make_shared<const VpnServer>(server)};
  }
};

TEST_F(MenuSheetTest, SpeedtestTakesTheServerAndStateShownWhenClicked) {
  auto status = std::make_shared<BroadcastController<VpnStatePtr>>();
  test::ScreenWindow w({
      mainViewModelProvider.overrideWith([] { return std::make_shared<ConnectedTo17>(); }),
      vpnStatusProvider.overrideWith([status](Ref&) { return status->stream(); }),
  });
  // Both subscriptions live until the test ends; the wait below needs both providers to hold data.
  auto keepMain = w.container().listen(mainViewModelProvider, [](const auto&) {});
  auto keepStatus = w.container().listen(vpnStatusProvider, [](const auto&) {});
  // Feeds the connected state into the stream that the overridden vpnStatusProvider returns.
  status->add(VpnConnected::instance());
  // A click before both values arrive would send the −1 / "Null" address checked earlier.
  test::runLoopUntil([&] {
    return w.container().read(mainViewModelProvider).hasData() &&
           w.container().read(vpnStatusProvider).hasData();
  });
  openSheet(w);
  findNamed<Gtk::Button>(&w.layers(), "Speedtest")->clicked();
  EXPECT_EQ(opener_.waitForOpened(),
            std::string(build::kSpeedtestSiteUrl) +
                "/example-singleServer-progressBar.html?vpn_server_id=17&vpn_state=VpnConnected"
                "&utm_source=linux_app");
}

TEST_F(MenuSheetTest, CardsAreReachedWithTabAndArrowsAndEnterStartsOne) {
  test::ScreenWindow w;
  openSheet(w);
  w.settle();
  auto focusName = [&] {
    Gtk::Widget* f = w.window().get_focus();
    return f ? test::accessibleName(*f) : std::string("(none)");
  };
  // Focus starts on the first card in reading order.
  EXPECT_EQ(focusName(), "News");
  test::pressKey(w.window(), GDK_KEY_Tab);
  EXPECT_EQ(focusName(), "Speedtest");
  // Right moves along the grid from Speedtest to Settings.
  test::pressKey(w.window(), GDK_KEY_Right);
  EXPECT_EQ(focusName(), "Settings");
  test::pressKey(w.window(), GDK_KEY_Return);
  // The route change is polled, and the sheet has closed by the time it happens.
  test::runLoopUntil([&] { return w.router().currentLocation() == routes::kSettings; });
  EXPECT_EQ(w.layers().modalCount(), 0u);
}

}  // namespace
}  // namespace velmora
