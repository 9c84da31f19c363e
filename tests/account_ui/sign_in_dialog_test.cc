// The sign-in dialog against the sandbox's authentication service and this program's keyring:
// what it shows, which input reaches the service, how each refusal is worded, what a success
// changes, and that no secret reaches a log.
#include <gtest/gtest.h>

#include "appcore/presentation/dialog/auth_dialog.h"
#include "tests/account_ui/dialog_test_fixture.h"
#include "tests/support/full_backlog_listener.h"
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

// Helpers drive the dialog through its widgets as a user would: fields are found by accessible
// name, buttons by label or accessible name, and error messages are the visible labels carrying
// the velmora-dialog-error style class.
class SignInDialogTest : public DialogTest {
 protected:
  // Shows the dialog on the shared container, then waits for its card and returns that card, which
  // each test then drives.
  DialogCard& open() {
    showAuthDialog(container());
    return waitForCard();
  }
  // Throws instead of returning null, so a missing field fails the test with the field's name
  // rather than dereferencing a null pointer.
  Gtk::Entry& field(DialogCard& card, const std::string& name) {
    Gtk::Entry* entry = findEntry(card, name);
    if (entry == nullptr) throw std::runtime_error("no field " + name);
    return *entry;
  }
  // set_text replaces whatever the fields held, so repeated calls on the same card start each
  // attempt from the new texts.
  void signIn(DialogCard& card, const std::string& email, const std::string& password) {
    field(card, "Email").set_text(email);
    field(card, "Password").set_text(password);
    click(card, "Sign in");
  }
  std::vector<std::string> errors(DialogCard& card) {
    return labelTexts(card, "velmora-dialog-error");
  }
  // The message a failed sign-in ends with (the dialog stays open).
  std::string waitForError(DialogCard& card) {
    // Waits until at least one error label is visible; the first label in widget-walk order is the
    // one returned.
    runLoopUntil([&] { return !errors(card).empty(); });
    EXPECT_TRUE(card.isOpen());
    return errors(card).front();
  }
  // Counts every matching request the sandbox has recorded so far, so callers compare against a
  // count taken earlier.
  size_t loginRequests() { return sandbox_->requests("POST", "/api/oauth/login").size(); }
  size_t profileRequests() { return sandbox_->requests("GET", "/api/v1/profile").size(); }
};

TEST_F(SignInDialogTest, ShowsTheFieldsHiddenPasswordAndNoMessage) {
  start();
  DialogCard& card = open();
  EXPECT_EQ(card.title(), "Sign in");
  Gtk::Entry& password = field(card, "Password");
  EXPECT_FALSE(password.get_visibility());
  // The password is masked with the bullet character U+2022.
  EXPECT_EQ(password.get_invisible_char(), U'\u2022');
  EXPECT_EQ(field(card, "Email").get_input_purpose(), Gtk::INPUT_PURPOSE_EMAIL);
  EXPECT_TRUE(errors(card).empty());
  Gtk::Button* signInButton = findButton(card, "Sign in");
  ASSERT_NE(signInButton, nullptr);
  EXPECT_TRUE(signInButton->is_sensitive());
  ASSERT_NE(findButton(card, "Sign up"), nullptr);
  ASSERT_NE(findButton(card, "Forgot password?"), nullptr);
  // Text is entered before the screenshot so the masked password shows as bullets.
  password.set_text("hunter22");
  screenshot("sign_in");

  // The eye shows the password and names what it will do next.
  click(card, "Show password");
  EXPECT_TRUE(password.get_visibility());
  // Once the password is shown, the toggle is named "Hide password", so a lookup for the old name
  // finds nothing.
  EXPECT_EQ(findButton(card, "Show password"), nullptr);
  click(card, "Hide password");
  EXPECT_FALSE(password.get_visibility());
  EXPECT_NE(findButton(card, "Show password"), nullptr);
}

TEST_F(SignInDialogTest, TooShortInputIsRefusedWithoutAskingTheService) {
  start();
  DialogCard& card = open();
  struct Case {
    std::string email, password, message;
  };
  // Validation stops at the first failure, and the address is checked before the password; the
  // last case counts characters, not UTF-8 bytes (the euro signs take 9 bytes).
  const Case cases[] = {
      {"a@b", "long enough", "Email too short"},
      {"abc", "xyz", "Email too short"},  // both short: the address is checked first
      {"a@bc", "abc", "Password too short"},
      {"a\u00e9b", "\u20ac\u20ac\u20ac", "Email too short"},  // three characters however many bytes
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.email + " / " + c.password);
    signIn(card, c.email, c.password);
    EXPECT_EQ(waitForError(card), c.message);
    EXPECT_EQ(field(card, "Email").get_text(), c.email);  // the fields keep their texts
    EXPECT_EQ(field(card, "Password").get_text(), c.password);
  }
  // No request across all four cases shows that validation refuses the input before any call to
  // the service.
  EXPECT_EQ(sandbox_->requests().size(), 0u);
  screenshot("sign_in_error");
}

TEST_F(SignInDialogTest, RefusalsShowTheServiceMessageOrLoginFailed) {
  start();
  DialogCard& card = open();
  struct Case {
    const char* name;
    std::optional<test::ScriptedAnswer> answer;  // none: the sandbox's own refusal
    std::string message;
  };
  // Builds a scripted reply for the login endpoint; only the status, body and content type vary
  // between cases.
  auto answer = [](int status, test::SandboxJson body, std::string type) {
    test::ScriptedAnswer a;
    a.method = "POST";
    a.path = "/api/oauth/login";
    a.status = status;
    a.body = std::move(body);
    a.contentType = std::move(type);
    return a;
  };
  // A text body or a JSON object whose "message" is a string is shown as it stands; a number as
  // the message, a missing message or a JSON array all fall back to "Login failed".
  const Case cases[] = {
      {"wrong password", std::nullopt, "Wrong e-mail or password."},
      {"text body", answer(401, "Account locked: try again tomorrow.", "text/plain"),
       "Account locked: try again tomorrow."},
      {"message not a text", answer(500, {{"message", 42}}, "application/json"), "Login failed"},
      {"no message", answer(422, {{"error", "x"}}, "application/json"), "Login failed"},
      {"JSON list", answer(400, test::SandboxJson::array({"message"}), "application/json"),
       "Login failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.answer) sandbox_->script(*c.answer);
    // Counting first makes the wait require a new login request; otherwise the previous case's
    // error label would end the wait at once.
    size_t before = loginRequests();
    // The wrong password makes the unscripted first case get the sandbox's own refusal.
    signIn(card, sandbox_->email(), "not-the-password");
    runLoopUntil([&] { return loginRequests() > before && !errors(card).empty(); });
    EXPECT_EQ(waitForError(card), c.message);
  }
}

TEST_F(SignInDialogTest, ConnectTimeOutSaysLoginFailed) {
  test::FullBacklogListener unreachable;
  Options options;
  // The auth base URL points at the local listener's port instead of the sandbox; the one-second
  // connect timeout is expected to end the attempt, and that failure is worded as the generic
  // message.
  options.authBaseUrl = "https://127.0.0.1:" + std::to_string(unreachable.port()) + "/api";
  options.connectTimeout = 1s;  // the shipped 15 s, shortened so the test stays quick
  start(options);
  DialogCard& card = open();
  signIn(card, sandbox_->email(), sandbox_->password());
  EXPECT_EQ(waitForError(card), "Login failed");
}

TEST_F(SignInDialogTest, SuccessKeepsTheAccountClosesAndReloadsTheProfile) {
  start();
  // The main screen keeps the profile under watch; signed out, it failed with 401.
  Subscription watching = container().listen(profileProvider, [](auto&&) {});
  // Waiting for the signed-out 401 first means profilesBefore already counts that fetch, so a
  // later increase can only come from a reload after sign-in.
  runLoopUntil([&] { return container().read(profileProvider).hasError(); });
  size_t profilesBefore = profileRequests();

  DialogCard& card = open();
  // The answer comes late, so the waiting button can be seen.
  test::ScriptedAnswer slow;
  slow.method = "POST";
  slow.path = "/api/oauth/login";
  // No status is set, and the test still expects the sign-in to succeed; the 1500 ms delay is what
  // leaves time to see the disabled button and its spinner.
  slow.status = std::nullopt;
  slow.delayMs = 1500;
  sandbox_->script(slow);
  signIn(card, sandbox_->email(), sandbox_->password());
  Gtk::Button* button = findButton(card, "Sign in");
  // The button is checked right after the click, while the answer is still pending.
  EXPECT_FALSE(button->is_sensitive());
  // The label gives way to a spinner until the answer is in.
  runLoopUntil([&] {
    return !test::findAll<Gtk::Spinner>(*button, [](Gtk::Spinner& s) {
              return s.get_mapped();
            }).empty();
  });
  screenshot("sign_in_loading");

  // Success closes the dialog without further input.
  waitUntilNoDialog();
  runLoopUntil([&] { return container().read(profileProvider).hasData(); });
  EXPECT_GT(profileRequests(), profilesBefore);
  auto profile = container().read(profileProvider).requireValue();
  ASSERT_TRUE(profile);
  EXPECT_EQ(profile->email, sandbox_->email());

  // A successful sign-in stores a non-empty access token and keeps the entered credentials in the
  // keyring.
  auto token = runTask(container().read(tokenStoreProvider)->get());
  ASSERT_TRUE(token);
  EXPECT_FALSE(token->accessToken.empty());
  auto saved = runTask(container().read(credentialsStoreProvider)->get());
  EXPECT_EQ(saved, UserCredentials(sandbox_->email(), sandbox_->password()));
}

TEST_F(SignInDialogTest, ReopeningShowsTheAddressReadAtTheFirstOpeningAndNoPassword) {
  // The credentials are saved in the keyring before start, so any address shown in the dialog has
  // to come from storage.
  runTask(SecureCredentialsStore(std::make_shared<SecureStorage>())
              .save(UserCredentials("earlier@velmora.test", "earlier-pass")));
  start();
  showAuthDialog(container());
  DialogCard& first = waitForCard();
  // Filled in a task queued behind the opening, not during it.
  runLoopUntil([&] { return field(first, "Email").get_text() == "earlier@velmora.test"; });
  EXPECT_EQ(field(first, "Password").get_text(), "");
  // Signs in with a different account; the second opening below still expects the earlier address,
  // so the prefill is the one read at the first opening, not the credentials just saved.
  signIn(first, test::SandboxFixture::kSecondEmail, test::SandboxFixture::kSecondPassword);
  waitUntilNoDialog();

  DialogCard& second = open();
  runLoopUntil([&] { return field(second, "Email").get_text() == "earlier@velmora.test"; });
  EXPECT_EQ(field(second, "Password").get_text(), "");
  // The view model's success is old news to the new dialog: it shows nothing and stays open.
  EXPECT_TRUE(errors(second).empty());
  EXPECT_TRUE(second.isOpen());
}

TEST_F(SignInDialogTest, AnEarlierFailureIsNotShownAgain) {
  start();
  DialogCard& first = open();
  // "abc" is three characters, so the address check refuses it before the password is looked at.
  signIn(first, "abc", "abcd");
  EXPECT_EQ(waitForError(first), "Email too short");
  first.close();
  waitUntilNoDialog();
  DialogCard& second = open();
  // Nothing was saved, so the second card's address stays empty; no error and an enabled button
  // show the first card's failure was not carried over.
  runLoopUntil([&] { return field(second, "Email").get_text().empty(); });
  EXPECT_TRUE(errors(second).empty());
  EXPECT_TRUE(findButton(second, "Sign in")->is_sensitive());
}

TEST_F(SignInDialogTest, SignUpAndForgotPasswordOpenTheAuthenticationSite) {
  start();
  // Both links lead to the root page of the authentication host taken from the build
  // configuration.
  const std::string site = std::string("https://") + build::kAuthHost + "/";
  for (const char* link : {"Sign up", "Forgot password?"}) {
    SCOPED_TRACE(link);
    DialogCard& card = open();
    size_t before = opened().size();
    click(card, link);
    // The click closes the dialog before the page is opened.
    EXPECT_TRUE(openCards().empty());
    // Waits for exactly one more opened page than before the click; the newest one is compared.
    auto pages = waitForOpened(before + 1);
    EXPECT_EQ(pages.back(), site);
  }
}

TEST_F(SignInDialogTest, NeitherPasswordNorTokenReachesALog) {
  start();
  DialogCard& card = open();
  // A failed attempt comes first so the failure path's handling of the wrong password is also
  // checked.
  signIn(card, sandbox_->email(), "wrong-pass-123");
  waitForError(card);
  signIn(card, sandbox_->email(), sandbox_->password());
  waitUntilNoDialog();
  auto token = runTask(container().read(tokenStoreProvider)->get());
  ASSERT_TRUE(token && !token->accessToken.empty());
  // This guard stops the test from passing without checking anything when nothing was logged.
  ASSERT_TRUE(logMentions("/oauth/login")) << "the request logger wrote nothing to check";
  EXPECT_FALSE(logMentions("wrong-pass-123"));
  EXPECT_FALSE(logMentions(sandbox_->password()));
  EXPECT_FALSE(logMentions(token->accessToken));
}

}  // namespace
}  // namespace velmora
