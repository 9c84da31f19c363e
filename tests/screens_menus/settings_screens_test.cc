// The settings screens over the real preferences store: the section row, the detail page
// pushed without a route, the privilege-method selector's three states, choosing a method,
// choosing the marked one, a failed save, and going back with the button, Escape and Alt+Left.
#include <gtest/gtest.h>

#include "appcore/di/tunnel_providers.h"
#include "appcore/domain/entity/setting/linux_system_settings.h"
#include "appcore/presentation/screen/settings/privilege_method_selector_widget.h"
#include "appcore/presentation/screen/settings/settings_detail_screen.h"
#include "tests/screens_menus/screens_test_support.h"

namespace velmora {
namespace {

using test::findNamed;
using test::runTask;

class SettingsScreensTest : public testing::Test {
 protected:
  // Opens "/settings" and then "System"; gives the selector.
  PrivilegeMethodSelectorWidget& openSystem(test::ScreenWindow& w) {
    w.router().push(routes::kSettings);
    auto* row = findNamed<Gtk::ListBoxRow>(w.router().currentPage(), "System");
    EXPECT_NE(row, nullptr);
    row->activate();
    EXPECT_EQ(w.router().depth(), 3u);
    EXPECT_EQ(w.router().currentLocation(), "") << "the detail page has no route";
    EXPECT_NE(dynamic_cast<SettingsDetailScreen*>(w.router().currentPage()), nullptr);
    auto found = test::findAll<PrivilegeMethodSelectorWidget>(w.router().currentPage(),
                                                              [](auto&) { return true; });
    EXPECT_EQ(found.size(), 1u);
    return *found.at(0);
  }

  test::TempDir dir_{"velmora-settings-ui"};
};

TEST_F(SettingsScreensTest, SettingsListsSystemWithItsIconAndTheDetailShowsThePanel) {
  test::TestPreferences prefs(dir_.file("prefs.json"));
  test::ScreenWindow w;
  w.router().push(routes::kSettings);
  Gtk::Widget* page = w.router().currentPage();
  EXPECT_NE(test::findLabel(page, "Settings"), nullptr);
  ASSERT_NE(findNamed(page, "Back"), nullptr);
  auto icons = test::findAll<Gtk::Image>(page, [](Gtk::Image& i) {
    return i.get_icon_name() == "computer-symbolic" ||
           i.get_icon_name() == "network-server-symbolic" ||
           i.get_icon_name() == "go-next-symbolic";
  });
  EXPECT_EQ(icons.size(), 4u) << "each section's icon and chevron: System, DNS";

  w.router().pop();
  openSystem(w);
  page = w.router().currentPage();
  EXPECT_NE(test::findLabel(page, "System"), nullptr);
  EXPECT_NE(test::findLabel(page, "Privilege Method"), nullptr);
  EXPECT_EQ(test::findAll<Gtk::Separator>(page, [](auto&) { return true; }).size(), 1u);
}

// Without a tunnel the DNS section says where its figures come from; what it shows while
// connected is the session test's (it needs a real tunnel).
TEST_F(SettingsScreensTest, TheDnsSectionSaysThereIsNoTunnel) {
  test::TestPreferences prefs(dir_.file("prefs.json"));
  test::ScreenWindow w;
  w.router().push(routes::kSettings);
  auto* row = findNamed<Gtk::ListBoxRow>(w.router().currentPage(), "DNS");
  ASSERT_NE(row, nullptr);
  row->activate();
  Gtk::Widget* page = w.router().currentPage();
  EXPECT_NE(test::findLabel(page, "DNS"), nullptr);
  EXPECT_NE(
      findNamed(page,
                "Not connected. While the VPN is connected, its name servers are shown here."),
      nullptr);
  auto shown = test::findAll<Gtk::Label>(page, [](Gtk::Label& l) {
    return l.is_visible() && l.get_text().find("Name servers") != Glib::ustring::npos;
  });
  EXPECT_TRUE(shown.empty());
}

TEST_F(SettingsScreensTest, SelectorShowsASpinnerThenMarksPkexecAndSavesSudo) {
  test::TestPreferences prefs(dir_.file("prefs.json"));
  test::ScreenWindow w;
  PrivilegeMethodSelectorWidget& selector = openSystem(w);
  EXPECT_EQ(selector.shownState(), "loading") << "nothing loaded before the loop turns";
  test::runLoopUntil([&] { return selector.shownState() == "choices"; });
  EXPECT_EQ(selector.pkexecRow().get_label(), "pkexec (GUI recommended)");
  EXPECT_EQ(selector.sudoRow().get_label(), "sudo (terminal)");
  EXPECT_TRUE(selector.pkexecRow().get_active());
  EXPECT_FALSE(selector.sudoRow().get_active());

  // The marked row saves and publishes nothing; the other row saves a copy with the new method
  // (the unshown flag kept) and shows it.  Saves are written one after another in the order
  // they start, so once the second row's save is published, a save started by the first
  // click would have been published before it.
  runTask(prefs.store().setBool("linux_use_sys_ovpn", true));
  w.container().invalidate(systemSettingsProvider);
  test::runLoopUntil([&] { return selector.shownState() == "choices"; });
  std::vector<std::string> published;
  auto counter = w.container().listen(systemSettingsProvider, [&](const auto& s) {
    const auto* linux =
        s.hasData() ? dynamic_cast<const LinuxSystemSettings*>(s.valueOrNull()->get()) : nullptr;
    published.push_back(linux != nullptr ? linux->privilegeMethod() : "(no settings)");
  });
  selector.pkexecRow().clicked();
  EXPECT_TRUE(selector.pkexecRow().get_active());
  selector.sudoRow().clicked();
  test::runLoopUntil([&] { return !published.empty() && published.back() == "sudo"; });
  EXPECT_EQ(published, std::vector<std::string>{"sudo"});
  EXPECT_TRUE(selector.sudoRow().get_active());
  EXPECT_EQ(runTask(prefs.store().getString("linux_priv_method")),
            std::optional<std::string>("sudo"));
  EXPECT_EQ(runTask(prefs.store().getBool("linux_use_sys_ovpn")), std::optional<bool>(true));
  auto settings = w.container().read(systemSettingsProvider);
  EXPECT_EQ(dynamic_cast<const LinuxSystemSettings&>(**settings.valueOrNull()),
            LinuxSystemSettings("sudo", true));

  // Leaving and coming back shows the stored choice.
  w.router().pop();
  w.router().pop();
  PrivilegeMethodSelectorWidget& again = openSystem(w);
  EXPECT_EQ(again.shownState(), "choices");
  EXPECT_TRUE(again.sudoRow().get_active());
}

TEST_F(SettingsScreensTest, AFailedSaveShowsTheErrorForTheRestOfTheRun) {
  test::TestPreferences prefs(dir_.file("prefs/prefs.json"));
  test::ScreenWindow w;
  PrivilegeMethodSelectorWidget& selector = openSystem(w);
  test::runLoopUntil([&] { return selector.shownState() == "choices"; });
  // The preferences folder becomes a regular file: the save cannot read or write it.
  std::filesystem::remove_all(dir_.file("prefs"));
  test::writeFile(dir_.file("prefs"), "x");
  selector.sudoRow().clicked();
  test::runLoopUntil([&] { return selector.shownState() == "error"; });
  EXPECT_EQ(selector.errorText().rfind("Error: ", 0), 0u) << selector.errorText();
  EXPECT_GT(selector.errorText().size(), std::string("Error: ").size());

  w.router().pop();
  w.router().pop();
  PrivilegeMethodSelectorWidget& again = openSystem(w);
  EXPECT_EQ(again.shownState(), "error");
  EXPECT_EQ(again.errorText(), selector.errorText());
}

TEST_F(SettingsScreensTest, RowsWorkFromTheKeyboardAndBackKeysReturnToMain) {
  test::TestPreferences prefs(dir_.file("prefs.json"));
  test::ScreenWindow w;
  w.router().push(routes::kSettings);
  w.settle();
  Gtk::Widget* focus = w.window().get_focus();
  ASSERT_NE(focus, nullptr);
  EXPECT_EQ(test::accessibleName(*focus), "System");
  test::pressKey(w.window(), GDK_KEY_Return);
  ASSERT_EQ(w.router().depth(), 3u);
  auto* selector = test::findAll<PrivilegeMethodSelectorWidget>(w.router().currentPage(),
                                                                [](auto&) { return true; })[0];
  test::runLoopUntil([&] { return selector->shownState() == "choices"; });
  w.settle();
  selector->pkexecRow().grab_focus();
  test::pressKey(w.window(), GDK_KEY_Down);
  ASSERT_NE(w.window().get_focus(), nullptr);
  EXPECT_EQ(test::accessibleName(*w.window().get_focus()), "sudo (terminal)");
  test::pressKey(w.window(), GDK_KEY_Return);
  test::runLoopUntil([&] { return selector->sudoRow().get_active(); });
  // The save is whole once the settings are published: a save still writing when the test
  // ends would finish into a container that is gone.
  test::runLoopUntil([&] {
    auto settings = w.container().read(systemSettingsProvider);
    const auto* linux =
        settings.hasData() ? dynamic_cast<const LinuxSystemSettings*>(settings.valueOrNull()->get())
                           : nullptr;
    return linux != nullptr && linux->privilegeMethod() == "sudo";
  });
  EXPECT_EQ(runTask(prefs.store().getString("linux_priv_method")),
            std::optional<std::string>("sudo"));

  test::pressKey(w.window(), GDK_KEY_Escape);
  EXPECT_EQ(w.router().currentLocation(), routes::kSettings);
  w.settle();
  test::pressKey(w.window(), GDK_KEY_Left, GDK_MOD1_MASK);
  EXPECT_EQ(w.router().currentLocation(), routes::kMain);
}

TEST_F(SettingsScreensTest, TheBackButtonReturnsToThePageBelow) {
  test::TestPreferences prefs(dir_.file("prefs.json"));
  test::ScreenWindow w;
  openSystem(w);
  findNamed<Gtk::Button>(w.router().currentPage(), "Back")->clicked();
  EXPECT_EQ(w.router().currentLocation(), routes::kSettings);
  findNamed<Gtk::Button>(w.router().currentPage(), "Back")->clicked();
  EXPECT_EQ(w.router().currentLocation(), routes::kMain);
}

}  // namespace
}  // namespace velmora
