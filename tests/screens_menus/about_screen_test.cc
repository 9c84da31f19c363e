// The about screen: the collapsing header's geometry, the page that always scrolls, the
// tiles and their addresses, "SOCIAL MEDIA", the version line and its fallback, the keyboard.
#include "appcore/presentation/screen/about/about_screen.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "appcore/di/about_providers.h"
#include "appcore/presentation/screen/main/main_menu.h"
#include "tests/screens_menus/screens_test_support.h"
#include "velmora/build_config.h"

namespace velmora {
namespace {

using test::findNamed;

// Tests the about screen two ways: pure functions for the collapsing header's geometry and for the
// version line are fed numbers directly, and the live screen is opened through the router in a
// test window. The fixture's open pushes the about route, waits until the page is mapped with a
// real height, then lets the window settle, so later checks of labels, rows, scrolling or focus
// see a laid-out page. The recording opener catches the address each tile hands on. The geometry
// cases trace a 164 px collapse from 220 to 56, where progress is the scroll divided by 164,
// clamped to 0 through 1.
TEST(AboutHeaderGeometryTest, CollapsesFrom220To56AndRowsUpAfter85Percent) {
  const double width = 1280, nameW = 140, nameH = 36;
  struct Case {
    double scrolled;
    double progress;
    double height;
    double logo;
  } cases[] = {
      {-30, 0, 220, 80},  // overscroll at the top
      {0, 0, 220, 80},
      {82, 0.5, 138, 80},
      {139.4, 0.85, 80.6, 80},  // the row phase starts here
      {151.7, 0.925, 68.3, 57.5},
      {164, 1, 56, 35},
      {500, 1, 56, 35},  // past the end nothing changes
  };
  // At 151.7 the progress is 0.925, half way through the row phase. The logo is half way too: (80
  // + 35) / 2 = 57.5.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scrolled);
    AboutHeaderGeometry g = aboutHeaderGeometry(c.scrolled, width, nameW, nameH);
    EXPECT_NEAR(g.progress, c.progress, 1e-9);
    EXPECT_NEAR(g.height, c.height, 1e-9);
    EXPECT_NEAR(g.logoSize, c.logo, 1e-9);
  }

  // Up to 0.85: logo and name centred, the logo above the name.
  for (double s : {0.0, 60.0, 139.4}) {
    AboutHeaderGeometry g = aboutHeaderGeometry(s, width, nameW, nameH);
    EXPECT_NEAR(g.logoX + g.logoSize / 2, width / 2, 1e-9);
    EXPECT_NEAR(g.nameX + nameW / 2, width / 2, 1e-9);
    EXPECT_LT(g.logoY + g.logoSize, g.nameY + 1e-9);
    EXPECT_NEAR(g.nameScale, 1, 1e-9);
  }
  AboutHeaderGeometry open = aboutHeaderGeometry(0, width, nameW, nameH);
  // With nameH 36, the 80 px logo, an 8 px gap and the name stack to 124 px. The logo therefore
  // starts at (220 - 124) / 2 = 48.
  EXPECT_NEAR(open.logoY, (220 - (80 + 8 + nameH)) / 2, 1e-9) << "centred in the open header";
  // Collapsed: one row on the 56 px bar, logo left of the name, both inside the bar, the
  // name smaller.
  AboutHeaderGeometry shut = aboutHeaderGeometry(164, width, nameW, nameH);
  // 28 is the middle of the 56 px bar, so the logo and the scaled name are both centred on it
  // vertically.
  EXPECT_NEAR(shut.logoY + shut.logoSize / 2, 28, 1e-9);
  EXPECT_NEAR(shut.nameY + nameH * shut.nameScale / 2, 28, 1e-9);
  EXPECT_LT(shut.logoX + shut.logoSize, shut.nameX);
  EXPECT_LT(shut.nameScale, 1);
  // Between 0.85 and 1 everything moves continuously.
  AboutHeaderGeometry a = aboutHeaderGeometry(139.4, width, nameW, nameH);
  AboutHeaderGeometry b = aboutHeaderGeometry(139.5, width, nameW, nameH);
  // A tenth of a pixel of scroll just past 0.85 moves the logo and name by less than a pixel, so
  // the row phase starts without a jump.
  EXPECT_NEAR(a.logoX, b.logoX, 1);
  EXPECT_NEAR(a.nameY, b.nameY, 1);
}

TEST(AboutVersionLineTest, TheBuildsVersionOr100) {
  std::string v = "2.4.1";
  std::string empty;
  EXPECT_EQ(aboutVersionLine(&v), "Version 2.4.1");
  // A null pointer and an empty string both take the 1.0.0 fallback.
  EXPECT_EQ(aboutVersionLine(nullptr), "Version 1.0.0");
  EXPECT_EQ(aboutVersionLine(&empty), "Version 1.0.0");
}

class AboutScreenTest : public testing::Test {
 protected:
  AboutScreen& open(test::ScreenWindow& w) {
    w.router().push(routes::kAbout);
    auto* about = dynamic_cast<AboutScreen*>(w.router().currentPage());
    EXPECT_NE(about, nullptr);
    // Waiting for a height above 1 ensures the page has had a real allocation, not the size it has
    // before layout.
    test::runLoopUntil([&] { return about->get_mapped() && about->get_allocated_height() > 1; });
    w.settle();
    return *about;
  }
  test::RecordedOpener opener_;
};

TEST_F(AboutScreenTest, ShowsTheCardsTheSocialLabelAndTheBuildsVersion) {
  test::ScreenWindow w;
  AboutScreen& about = open(w);
  for (const char* text :
       {"Description",
        "High-speed and secure OpenVPN cross-platform client designed to protect your privacy and "
        "bypass censorship.",
        "SOCIAL MEDIA", "Tandrel (Kelvo)", "Read our policy", "Watch news", "Join community",
        "Follow us"}) {
    EXPECT_NE(test::findLabel(&about, text), nullptr) << text;
  }
  // The version arrives asynchronously, so the line is polled until it shows the build's version.
  test::runLoopUntil(
      [&] { return about.versionText() == std::string("Version ") + build::kVersion; });
  EXPECT_NE(findNamed<Gtk::Button>(&about, "Back"), nullptr);
}

TEST_F(AboutScreenTest, VersionFallsBackTo100WhenThePackageInformationFails) {
  // The co_return makes the lambda a coroutine, so the throw happens inside the task's body rather
  // than when the provider is called.
  test::ScreenWindow failing({packageVersionProvider.overrideWith([](Ref&) -> Task<std::string> {
    throw std::runtime_error("no package information");
    co_return "";
  })});
  AboutScreen& about = open(failing);
  // The line reads the fallback while the version loads, so look once the failure is in.
  test::runLoopUntil([&] { return failing.container().read(packageVersionProvider).hasError(); });
  EXPECT_EQ(about.versionText(), "Version 1.0.0");
}

TEST_F(AboutScreenTest, EachTileOpensItsAddress) {
  test::ScreenWindow w;
  AboutScreen& about = open(w);
  struct Case {
    const char* title;
    std::string url;
  } cases[] = {
      {"Developer", sitePage(build::kMakerSiteUrl, "/?utm_source=linux_app")},
      {"Official Website", sitePage(build::kVpnSiteUrl, "/?utm_source=linux_app")},
      {"Privacy Policy", sitePage(build::kVpnSiteUrl, "/privacy-policy")},
      {"YouTube", build::kYoutubeUrl},
      {"Reddit", build::kRedditUrl},
      {"Telegram", build::kTelegramUrl},
  };
  // n counts the addresses opened so far, so each wait looks for one more than the previous one
  // did.
  size_t n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    auto* row = findNamed<Gtk::ListBoxRow>(&about, c.title);
    ASSERT_NE(row, nullptr);
    EXPECT_NE(test::findLabel(row, c.title), nullptr);
    row->activate();
    EXPECT_EQ(opener_.waitForOpened(++n), c.url);
  }
  EXPECT_EQ(w.router().currentPage(), &about) << "opening a link never changes the screen";
}

TEST_F(AboutScreenTest, ThePageAlwaysScrollsThroughTheWholeCollapse) {
  // A window far higher than the page's content.
  test::ScreenWindow tall({}, 1000, 1400);
  AboutScreen& about = open(tall);
  auto adj = about.scroller().get_vadjustment();
  // The full collapse needs 164 px of scroll. The page must offer at least that even when the
  // window is taller than its content.
  EXPECT_GE(adj->get_upper() - adj->get_page_size(), 164);
  adj->set_value(139.4);
  EXPECT_NEAR(about.header().geometry().progress, 0.85, 1e-9);
  // GTK clamps the value to upper minus page size, which is the furthest the page can scroll.
  adj->set_value(adj->get_upper());
  EXPECT_NEAR(about.header().geometry().progress, 1, 1e-9);
  EXPECT_NEAR(about.header().geometry().height, 56, 1e-9);
}

TEST_F(AboutScreenTest, TilesWorkFromTheKeyboardAndEscapeGoesBack) {
  test::ScreenWindow w;
  AboutScreen& about = open(w);
  // Focus moves in later loop iterations on a slow machine: wait for it, with a deadline.
  auto focused = [&] {
    Gtk::Widget* f = w.window().get_focus();
    return f != nullptr ? test::accessibleName(*f) : std::string("<nothing>");
  };
  // The timeout is swallowed so that a failure reports the widget that does hold focus, instead of
  // ending the test with an exception.
  auto focusIs = [&](const char* name) {
    try {
      test::runLoopUntil([&] { return focused() == name; });
    } catch (const test::LoopTimeout&) {
    }
    return focused();
  };
  EXPECT_EQ(focusIs("Back"), "Back");
  test::pressKey(w.window(), GDK_KEY_Tab);
  EXPECT_EQ(focusIs("Developer"), "Developer");
  // From Developer, two Downs pass Official Website and land on Privacy Policy, following the
  // tiles' order.
  test::pressKey(w.window(), GDK_KEY_Down);
  test::pressKey(w.window(), GDK_KEY_Down);
  EXPECT_EQ(focusIs("Privacy Policy"), "Privacy Policy");
  test::pressKey(w.window(), GDK_KEY_Return);
  EXPECT_EQ(opener_.waitForOpened(), sitePage(build::kVpnSiteUrl, "/privacy-policy"));
  // Tab leaves the first list of tiles for the next one, whose first tile is YouTube.
  test::pressKey(w.window(), GDK_KEY_Tab);
  EXPECT_EQ(focusIs("YouTube"), "YouTube");
  (void)about;
  // Escape leaves the about page, and the router is back on the main route.
  test::pressKey(w.window(), GDK_KEY_Escape);
  EXPECT_EQ(w.router().currentLocation(), routes::kMain);
}

}  // namespace
}  // namespace velmora
