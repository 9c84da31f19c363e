// How a tunnel failure is presented: every row of the decision table, the error dialog's
// details box, the purchase route of 402, the forced-update alert, and the notice bar with
// "contact us" and its 5-second timers on a hand-driven clock.
#include "appcore/presentation/dialog/error_presentation.h"

#include <gtest/gtest.h>

#include "appcore/domain/exception/vpn/open_vpn_client_exceptions.h"
#include "appcore/domain/exception/vpn/open_vpn_run_exceptions.h"
#include "appcore/domain/exception/vpn/pkexec_unavailable_exception.h"
#include "appcore/platform/http/http_failure.h"
#include "appcore/presentation/navigation/app_router.h"
#include "tests/account_ui/dialog_test_fixture.h"
#include "velmora/build_config.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;
using test::DialogTest;
using test::findAll;
using test::findButton;
using test::labelTexts;
using test::runLoopUntil;
using test::runTask;

// The one request every failure in this file is attached to, so that a row comparing against a
// failure's toString builds that failure from the same request and the two texts match.
HttpRequest configRequest() {
  HttpRequest request;
  request.method = "GET";
  request.url = "https://vpn.velmora.test/api/v1/config/1.ovpn";
  return request;
}

// A failure as the VPN service client gives it for an answer with that status.  The body
// carries a "message" on purpose: the presentation must not read it.
HttpFailure withStatus(int status) {
  // The status message differs per status ("Status 418", "Status 500"), so the 500 and 418 rows,
  // whose dialog shows the failure's toString, each get a text of their own rather than the body's
  // "message".
  HttpResponse response;
  response.statusCode = status;
  response.statusMessage = "Status " + std::to_string(status);
  response.body = nlohmann::json{{"message", "from the body"}};
  return HttpFailure::badResponse(configRequest(), response);
}

// A connection error has no response at all (std::nullopt), unlike withStatus; the "no response"
// row expects its toString in the dialog, just as for a status the table does not know.
HttpFailure withoutResponse() {
  return HttpFailure(HttpFailureKind::kConnectionError, configRequest(), std::nullopt,
                     "Connection refused", "Could not connect: Connection refused");
}

// Wraps any value as the exception_ptr that showError takes, so one table can hold domain
// exceptions, HTTP failures and a std::runtime_error side by side.
template <typename E>
std::exception_ptr ptr(E error) {
  return std::make_exception_ptr(std::move(error));
}

class ErrorPresentationTest : public DialogTest {
 protected:
  // The details box's text, or nothing when the dialog has none.
  static std::optional<std::string> detailsOf(DialogCard& card) {
    // The details box is found by its style class, and its text is that of the first label inside
    // the first such box; a card with no such box gives std::nullopt, which the rows without
    // details expect.
    for (auto* box : findAll<Gtk::ScrolledWindow>(card, [](Gtk::ScrolledWindow& w) {
           return w.get_style_context()->has_class("velmora-dialog-details");
         })) {
      for (auto* label : findAll<Gtk::Label>(*box)) return label->get_text();
    }
    return std::nullopt;
  }
  // Every button on the card, in the order findAll yields them; the sign-in row's two leading
  // empty strings are buttons that have no label text.
  static std::vector<std::string> buttonsOf(DialogCard& card) {
    std::vector<std::string> labels;
    for (auto* b : findAll<Gtk::Button>(card)) labels.push_back(b->get_label());
    return labels;
  }
  std::string noticeText() { return layers().noticeText(); }
};

// Each row checks four things: the first logged line, the notice text, and, when a title is given,
// the dialog's title, message, details and buttons.
TEST_F(ErrorPresentationTest, EveryRowOfTheDecisionTable) {
  struct Row {
    const char* name;
    std::exception_ptr error;
    std::optional<std::string> stateMessage;
    std::string logged;  // after "showError: "
    // What is shown: a dialog (title, message, details), a notice, or nothing.
    std::string title, message;
    std::optional<std::string> details;
    std::vector<std::string> buttons;
    std::string notice;
  };
  const std::string install = "Please install OpenVpn 2.5+";
  const std::string outdated = "Your version is not supported. Please update to the latest version";
  OpenVpnClientNeedUpdateException old("2.4.9");
  // An empty title means no dialog is expected (403 and 404 show only a notice). A nullptr error
  // carries only the state message, and is logged as "null".
  const Row rows[] = {
      {"OpenVPN missing",
       ptr(OpenVpnClientNotFoundException()),
       {},
       "Instance of 'OpenVpnClientNotFoundException'",
       "Error",
       "OpenVpn Client Not found!",
       install,
       {"OK"},
       ""},
      {"OpenVPN too old",
       ptr(old),
       {},
       "Instance of 'OpenVpnClientNeedUpdateException'",
       "Error",
       old.message(),
       install,
       {"OK"},
       ""},
      {"400",
       ptr(withStatus(400)),
       {},
       withStatus(400).toString(),
       "Error",
       outdated + ".",
       std::nullopt,
       {"OK"},
       ""},
      // The refresh failed, or there was no session: the sign-in dialog says so.
      {"401",
       ptr(withStatus(401)),
       {},
       withStatus(401).toString(),
       "Sign in",
       "Please sign in to connect.",
       std::nullopt,
       {"", "", "Sign up", "Forgot password?"},
       ""},
      {"403",
       ptr(withStatus(403)),
       {},
       withStatus(403).toString(),
       "",
       "",
       std::nullopt,
       {},
       "Your server is not ready yet, please try again in 30 seconds or contact us"},
      {"404",
       ptr(withStatus(404)),
       {},
       withStatus(404).toString(),
       "",
       "",
       std::nullopt,
       {},
       "Server not found"},
      {"463",
       ptr(withStatus(463)),
       {},
       withStatus(463).toString(),
       "Your version is outdated",
       "To use the app, please update.",
       std::nullopt,
       {"Exit", "Update"},
       ""},
      {"500",
       ptr(withStatus(500)),
       {},
       withStatus(500).toString(),
       "Error",
       withStatus(500).toString(),
       std::nullopt,
       {"OK"},
       ""},
      {"418",
       ptr(withStatus(418)),
       {},
       withStatus(418).toString(),
       "Error",
       withStatus(418).toString(),
       std::nullopt,
       {"OK"},
       ""},
      {"no response",
       ptr(withoutResponse()),
       {},
       withoutResponse().toString(),
       "Error",
       withoutResponse().toString(),
       std::nullopt,
       {"OK"},
       ""},
      {"anything else",
       ptr(std::runtime_error("disk full")),
       {},
       "disk full",
       "Error",
       "disk full",
       std::nullopt,
       {"OK"},
       ""},
      {"OpenVPN refused the account",
       nullptr,
       "AUTH_FAILED",
       "null",
       "Error",
       "The VPN server refused the user name or password.",
       "AUTH_FAILED",
       {"OK"},
       ""},
      // Nothing but OpenVPN's AUTH_FAILED blames the account.
      {"a failure without an exception",
       nullptr,
       "OpenVPN exited with code 1: TLS Error: TLS handshake failed",
       "null",
       "Error",
       "The VPN connection failed.",
       "OpenVPN exited with code 1: TLS Error: TLS handshake failed",
       {"OK"},
       ""},
      {"OpenVPN could not start the tunnel",
       ptr(OpenVpnStartFailedException("TLS Error: TLS handshake failed")),
       "OpenVPN exited with code 1: TLS Error: TLS handshake failed",
       "Instance of 'OpenVpnStartFailedException'",
       "Error",
       "The VPN connection could not be started.",
       "TLS Error: TLS handshake failed",
       {"OK"},
       ""},
      {"OpenVPN outlasted its stop",
       ptr(OpenVpnStopTimedOutException("OpenVPN (pid 42) still runs 10000 ms after it was told "
                                        "to stop")),
       {},
       "Instance of 'OpenVpnStopTimedOutException'",
       "Error",
       "The VPN connection did not stop in time.",
       "OpenVPN (pid 42) still runs 10000 ms after it was told to stop",
       {"OK"},
       ""},
      {"the tunnel ended by itself",
       ptr(OpenVpnExitedException("SIGTERM[hard,] received, process exiting")),
       {},
       "Instance of 'OpenVpnExitedException'",
       "Error",
       "The VPN connection ended unexpectedly.",
       "SIGTERM[hard,] received, process exiting",
       {"OK"},
       ""},
      // A domain failure shows the message written for the user, not its class name.
      {"a domain failure",
       ptr(PkexecUnavailableException()),
       {},
       "Instance of 'PkexecUnavailableException'",
       "Error",
       PkexecUnavailableException().message(),
       std::nullopt,
       {"OK"},
       ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // start() drops the previous container and window, so every row begins with no dialog, no
    // notice and the router at depth 0.
    start();
    // Cleared after start, so log_.front() is the showError line and not a line written while the
    // container and window came up.
    log_.clear();
    showError(container(), row.error, row.stateMessage);
    EXPECT_EQ(log_.front(), "showError: " + row.logged);
    EXPECT_EQ(noticeText(), row.notice);
    // A row without a title expects a notice or nothing, so no card may be open and the card
    // checks are skipped.
    if (row.title.empty()) {
      EXPECT_TRUE(openCards().empty());
      continue;
    }
    // waitForCard runs the loop until exactly one card is mapped and laid out, and fails the row
    // otherwise.
    DialogCard& card = waitForCard();
    EXPECT_EQ(card.title(), row.title);
    EXPECT_EQ(labelTexts(card, "velmora-dialog-message"), std::vector<std::string>{row.message});
    EXPECT_EQ(detailsOf(card), row.details);
    EXPECT_EQ(buttonsOf(card), row.buttons);
    // Only 402 navigates.
    EXPECT_EQ(container().read(routerProvider)->depth(), 0u);
  }
}

TEST_F(ErrorPresentationTest, ErrorDialogDetailsStayOnOneMonospacedLineThatScrolls) {
  start();
  std::string details(400, 'x');
  // The prefix is exactly 26 characters, so the string stays 400 long: far wider than the
  // 960-pixel window, which forces the label either to wrap or to scroll.
  details.replace(0, 26, "openvpn: --config missing ");
  showErrorDialog(container(), "Something went wrong while starting the tunnel.", details);
  DialogCard& card = waitForCard();
  ASSERT_EQ(detailsOf(card), details);
  auto boxes = findAll<Gtk::ScrolledWindow>(card, [](Gtk::ScrolledWindow& w) {
    return w.get_style_context()->has_class("velmora-dialog-details");
  });
  ASSERT_EQ(boxes.size(), 1u);
  Gtk::Label* line = findAll<Gtk::Label>(*boxes.front()).front();
  EXPECT_FALSE(line->get_line_wrap());
  EXPECT_TRUE(line->get_single_line_mode());
  EXPECT_EQ(line->get_style_context()->get_font().get_family(), "monospace");
  // Longer than the box: the box scrolls sideways instead of growing past the window.
  auto scroll = boxes.front()->get_hadjustment();
  // The page size stays 0 until the box has been allocated, so the loop waits for layout before
  // the content is compared with what is visible.
  runLoopUntil([&] { return scroll->get_page_size() > 0; });
  // An upper bound above the page size means the line extends past the visible part, so the box
  // scrolls instead of widening.
  EXPECT_GT(scroll->get_upper(), scroll->get_page_size());
  // 960 is the default width the fixture gives its window; the card stays narrower than that
  // despite the 400-character line.
  EXPECT_LT(card.get_allocated_width(), 960);
  screenshot("error_dialog");

  click(card, "OK");
  waitUntilNoDialog();
}

TEST_F(ErrorPresentationTest, Status402OpensThePurchaseScreenForTheCurrentServer) {
  start();
  // The subscription keeps mainViewModelProvider watched while the loop runs until the view model
  // has data.
  Subscription watching = container().listen(mainViewModelProvider, [](auto&&) {});
  runLoopUntil([&] { return container().read(mainViewModelProvider).hasData(); });
  // The current server from the view model, whose country the purchase page must show.
  VpnServerPtr server = container().read(mainViewModelProvider).requireValue().server;
  ASSERT_TRUE(server);

  showError(container(), ptr(withStatus(402)));
  auto router = container().read(routerProvider);
  EXPECT_EQ(router->currentLocation(), routes::kBuyServer);
  ASSERT_NE(router->currentPage(), nullptr);
  EXPECT_TRUE(test::containsLabel(*router->currentPage(), server->country));
  EXPECT_TRUE(openCards().empty());
  EXPECT_EQ(noticeText(), "");
}

TEST_F(ErrorPresentationTest, Status402WithoutACurrentServerShowsNothing) {
  test::ScriptedAnswer down;
  down.method = "POST";
  down.path = "/api/v1/servers";
  down.status = 500;
  // The sandbox answers POST /api/v1/servers with 500 for five requests, and the test then waits
  // until the main view model holds an error, so there is no current server.
  down.times = 5;
  sandbox_->script(down);
  start();
  Subscription watching = container().listen(mainViewModelProvider, [](auto&&) {});
  runLoopUntil([&] { return container().read(mainViewModelProvider).hasError(); });

  // With no server to buy, 402 neither navigates nor shows a dialog or notice; only the log line
  // records it.
  showError(container(), ptr(withStatus(402)));
  EXPECT_EQ(container().read(routerProvider)->depth(), 0u);
  EXPECT_TRUE(openCards().empty());
  EXPECT_EQ(noticeText(), "");
  EXPECT_TRUE(logMentions("showError: no current server to buy"));
}

TEST_F(ErrorPresentationTest, ForcedUpdateStaysUntilExit) {
  start();
  showError(container(), ptr(withStatus(463)));
  DialogCard& alert = waitForCard();
  Gtk::Button* update = findButton(alert, "Update");
  ASSERT_NE(update, nullptr);
  EXPECT_TRUE(update->get_style_context()->has_class("suggested-action"));
  screenshot("forced_update");

  click(alert, "Update");
  EXPECT_EQ(waitForOpened(1).back(), build::kVpnSiteUrl);
  EXPECT_TRUE(alert.isOpen());
  EXPECT_EQ(exits_, 0);

  // Only Exit calls the exit provider, which the fixture counts in exits_.
  click(alert, "Exit");
  EXPECT_EQ(exits_, 1);
  waitUntilNoDialog();
}

TEST_F(ErrorPresentationTest, ContactUsOpensTheContactPageAndClosesTheNotice) {
  start();
  showError(container(), ptr(withStatus(404)));
  ASSERT_EQ(noticeText(), "Server not found");
  // The last Revealer under the layers is taken to be the notice bar; the screenshot waits until
  // it has fully revealed its child.
  runLoopUntil([&] {
    auto bars = findAll<Gtk::Revealer>(layers());
    return !bars.empty() && bars.back()->get_child_revealed();
  });
  screenshot("notice");
  click(layers(), "contact us");
  // The contact page is the maker site's address with "/contacts" appended; following the link
  // also closes the notice.
  EXPECT_EQ(waitForOpened(1).back(), std::string(build::kMakerSiteUrl) + "/contacts");
  runLoopUntil([&] { return noticeText().empty(); });
}

TEST_F(ErrorPresentationTest, NoticeClosesAfterFiveSeconds) {
  start();
  showError(container(), ptr(withStatus(404)));
  // On the hand-driven clock, 4999 ms leaves the notice shown, and 1 ms more reaches the 5
  // seconds; the close itself happens on the loop, which is why the test waits with runLoopUntil.
  clock_->advance(4999ms);
  EXPECT_EQ(noticeText(), "Server not found");
  clock_->advance(1ms);
  runLoopUntil([&] { return noticeText().empty(); });
}

TEST_F(ErrorPresentationTest, ASecondNoticeIsClosedByTheFirstOnesTimer) {
  start();
  const std::string notReady =
      "Your server is not ready yet, please try again in 30 seconds or contact us";
  showError(container(), ptr(withStatus(403)));
  EXPECT_EQ(noticeText(), notReady);
  // The second notice does not restart the timer: 3000 + 1999 ms after the first it is still
  // shown, and at 5000 ms it closes, although it has been up for only 2000 ms.
  clock_->advance(3000ms);
  showError(container(), ptr(withStatus(404)));
  EXPECT_EQ(noticeText(), "Server not found");  // replaced at once
  clock_->advance(1999ms);
  EXPECT_EQ(noticeText(), "Server not found");
  clock_->advance(1ms);  // five seconds after the first
  runLoopUntil([&] { return noticeText().empty(); });
}

}  // namespace
}  // namespace velmora
