// The sudo password dialog's results and keyboard behaviour, and the update notice's two
// buttons, including an update address that is not a web page.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "appcore/platform/http/http_failure.h"
#include "appcore/presentation/dialog/auth_dialog.h"
#include "appcore/presentation/dialog/error_presentation.h"
#include "appcore/presentation/dialog/password_dialog.h"
#include "appcore/presentation/dialog/simple_alert_dialog.h"
#include "appcore/presentation/dialog/update_dialog.h"
#include "tests/account_ui/dialog_test_fixture.h"
#include "velmora/build_config.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;
using test::DialogTest;
using test::findButton;
using test::findEntry;
using test::labelTexts;
using test::runLoopUntil;
using test::runTask;

class PasswordDialogTest : public DialogTest {};

// A 463 failure with nothing set but the address and status, which showError presents as the
// forced-update alert in the dismissal table.
HttpFailure outdatedFailure() {
  HttpRequest request;
  request.url = "https://vpn.velmora.test/api/v1/config/1.ovpn";
  HttpResponse response;
  response.statusCode = 463;
  return HttpFailure::badResponse(request, response);
}

// Cancel gives nothing even when text was typed; OK gives the field exactly as typed, including an
// empty field and leading and trailing blanks, with no trimming.
TEST_F(PasswordDialogTest, GivesNothingOnCancelAndTheTextAsTypedOnOk) {
  struct Case {
    const char* name;
    std::string typed;
    const char* button;
    std::optional<std::string> result;
  };
  const Case cases[] = {
      {"cancel", "typed anyway", "Cancel", std::nullopt},
      {"ok on an empty field", "", "OK", ""},
      {"ok with blanks kept", "  s3cret pass ", "OK", "  s3cret pass "},
  };
  // One container serves every case, so each dialog must be gone (waitUntilNoDialog) before the
  // next is shown, or waitForCard would find two.
  start();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Task<std::optional<std::string>> asked = showPasswordDialog(container());
    DialogCard& card = waitForCard();
    Gtk::Entry* field = findEntry(card, "Password");
    ASSERT_NE(field, nullptr);
    field->set_text(c.typed);
    click(card, c.button);
    EXPECT_EQ(test::runTask(asked), c.result);
    waitUntilNoDialog();
  }
}

TEST_F(PasswordDialogTest, ShowsDotsStartsUnfocusedAndIgnoresEnter) {
  start();
  Task<std::optional<std::string>> asked = showPasswordDialog(container());
  DialogCard& card = waitForCard();
  EXPECT_EQ(card.title(), "Enter sudo password");
  Gtk::Entry* field = findEntry(card, "Password");
  ASSERT_NE(field, nullptr);
  EXPECT_EQ(field->get_text(), "");
  EXPECT_EQ(field->get_placeholder_text(), "Password");
  EXPECT_FALSE(field->get_visibility());
  // U+2022 is the bullet drawn in place of each hidden character.
  EXPECT_EQ(field->get_invisible_char(), U'\u2022');
  EXPECT_FALSE(field->has_focus());
  screenshot("password");

  field->set_text("typed");
  // activate is what Enter does in the entry; after 50 ms of loop the task is still unfinished and
  // the card still open, so Enter neither confirms nor closes.
  field->activate();  // Enter
  test::runLoopFor(50ms);
  EXPECT_FALSE(asked.isDone());
  EXPECT_TRUE(card.isOpen());
  click(card, "Cancel");
  EXPECT_EQ(test::runTask(asked), std::nullopt);
}

class UpdateDialogTest : public DialogTest {
 protected:
  // An update config with the dialog switched on; the caption shows the version code, so 1510
  // appears as "Version: 1510".
  AppConfig config(std::string url) {
    AppConfig c;
    c.currentVersion = "2.0.0";
    c.currentVersionCode = "1510";
    c.currentVersionUrl = std::move(url);
    c.showUpdateDialog = true;
    return c;
  }
};

TEST_F(UpdateDialogTest, UpdateStaysOpenAndContinueClosesFirst) {
  start();
  int updates = 0;
  bool openWhenContinued = true;
  int continues = 0;
  showUpdateDialog(
      container(), config("https://download.velmora.test/velmora-2.0.0.AppImage"),
      [&] {
        ++continues;
        // Records, at the moment the continue callback runs, whether a card is still open; false
        // means the dialog closed before it continued.
        openWhenContinued = !openCards().empty();
      },
      [&] { ++updates; });
  DialogCard& card = waitForCard();
  EXPECT_EQ(card.title(), "An update is available");
  EXPECT_EQ(labelTexts(card, "velmora-dialog-message"),
            std::vector<std::string>{"A new version of the app has been released. We recommend "
                                     "updating for stable operation and new features."});
  EXPECT_EQ(labelTexts(card, "velmora-dialog-caption"), std::vector<std::string>{"Version: 1510"});
  EXPECT_TRUE(findButton(card, "Update")->get_style_context()->has_class("suggested-action"));
  screenshot("update");

  // Both clicks call the update callback and the card stays open, so repeated updates are allowed.
  click(card, "Update");
  click(card, "Update");
  EXPECT_EQ(updates, 2);
  EXPECT_TRUE(card.isOpen());
  click(card, "Continue");
  EXPECT_EQ(continues, 1);
  EXPECT_FALSE(openWhenContinued);
  waitUntilNoDialog();
}

TEST_F(UpdateDialogTest, AnAddressThatIsNotAWebPageIsNeverOpened) {
  start();
  std::vector<std::string> urls = {"file:///etc/passwd",
                                   "javascript:alert(1)",
                                   "--help",
                                   "",
                                   "ftp://download.velmora.test/x",
                                   "https://"};
  // A plain-http page could be swapped on the way; only a build for local testing opens one.
  if (!build::kAllowHttp) urls.push_back("http://download.velmora.test/x");
  // For each address the Update button must be disabled, and the dialog is closed with Continue
  // before the next one is shown.
  for (const std::string& url : urls) {
    SCOPED_TRACE(url);
    int updates = 0;
    showUpdateDialog(
        container(), config(url), [] {}, [&] { ++updates; });
    DialogCard& card = waitForCard();
    Gtk::Button* update = findButton(card, "Update");
    ASSERT_NE(update, nullptr);
    EXPECT_FALSE(update->is_sensitive());
    // clicked() fires even on a disabled button, so this checks that the handler itself runs
    // nothing for such an address.
    update->clicked();  // even a forced click runs nothing
    EXPECT_EQ(updates, 0);
    click(card, "Continue");
    waitUntilNoDialog();
  }
  // Plain http counts as a web address only when kAllowHttp is set, and the scheme is matched
  // regardless of case.
  EXPECT_EQ(isWebAddress("http://download.velmora.test/x"), build::kAllowHttp);
  EXPECT_TRUE(isWebAddress("HTTPS://download.velmora.test/x"));
}

class DismissTest : public DialogTest {};

// Escape and a click outside close exactly the sign-in and error dialogs.
TEST_F(DismissTest, OnlyTheSignInAndErrorDialogsCloseFromOutside) {
  start();
  // Holds the password dialogs' tasks for the rest of the test.
  std::vector<Task<std::optional<std::string>>> passwords;
  struct Case {
    const char* title;
    std::function<void()> show;
    bool dismissible;
  };
  const Case cases[] = {
      {"Sign in", [&] { showAuthDialog(container()); }, true},
      {"Error", [&] { showErrorDialog(container(), "Something failed."); }, true},
      {"Enter sudo password", [&] { passwords.push_back(showPasswordDialog(container())); }, false},
      {"An update is available",
       [&] {
         // An empty AppConfig is enough here, since only the title and dismissal are checked.
         showUpdateDialog(
             container(), AppConfig{}, [] {}, [] {});
       },
       false},
      {"Your version is outdated",
       [&] { showError(container(), std::make_exception_ptr(outdatedFailure())); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    c.show();
    DialogCard& card = waitForCard();
    EXPECT_EQ(card.title(), c.title);
    pressEscape();
    // Escape closes the card only when it is dismissible; a card that stays open must also survive
    // a click outside and is then closed directly with card.close().
    EXPECT_EQ(card.isOpen(), !c.dismissible);
    if (card.isOpen()) {
      clickOutside();
      EXPECT_TRUE(card.isOpen());
      card.close();
    } else {
      waitUntilNoDialog();
      // A dismissible card is shown again, to check that a click outside closes it as well.
      c.show();
      DialogCard& again = waitForCard();
      clickOutside();
      EXPECT_FALSE(again.isOpen());
    }
    waitUntilNoDialog();
  }
  // No dialog here, the forced-update alert included, calls exit when it is dismissed or closed.
  EXPECT_EQ(exits_, 0);
}

}  // namespace
}  // namespace velmora
