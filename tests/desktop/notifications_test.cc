// The tunnel's desktop notifications: which changes are announced, and what a real
// notification daemon (dunst, started by the test on the session bus) receives.
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <gtkmm.h>
#include <signal.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>

#include "appcore/di/desktop_providers.h"
#include "appcore/di/tunnel_providers.h"
#include "appcore/domain/exception/vpn/open_vpn_client_exceptions.h"
#include "tests/support/loop_harness.h"

namespace velmora {
namespace {

using Kind = VpnState::Kind;

// Maps each kind to a state object: the shared instance() object for every kind except kError,
// which gets a fresh error carrying "AUTH_FAILED". The final nullptr is reached only for a value
// outside the listed enumerators.
VpnStatePtr stateOf(Kind kind) {
  switch (kind) {
    case Kind::kIdle:
      return VpnIdle::instance();
    case Kind::kConnecting:
      return VpnConnecting::instance();
    case Kind::kConnected:
      return VpnConnected::instance();
    case Kind::kReconnecting:
      return VpnReconnecting::instance();
    case Kind::kDisconnecting:
      return VpnDisconnecting::instance();
    case Kind::kDisconnected:
      return VpnDisconnected::instance();
    case Kind::kError:
      return VpnError::make("AUTH_FAILED");
  }
  return nullptr;
}

// Each case gives noticeFor a previous kind and a new state, then checks the title and body, or
// checks that no notice comes. The previous state is built with stateOf, so a kError "from" is
// always an AUTH_FAILED error.
TEST(TunnelNotificationsTest, OnlyArrivalsUserStopsAndDropsAreAnnounced) {
  struct Case {
    Kind from;
    VpnStatePtr to;
    // A null title means noticeFor must return an empty result for this transition.
    const char* title;  // nullptr: nothing to announce
    const char* body;
  };
  const std::vector<Case> cases = {
      {Kind::kConnecting, stateOf(Kind::kConnected), "Connected to Iceland", ""},
      {Kind::kError, stateOf(Kind::kConnected), "Connected to Iceland", ""},
      {Kind::kDisconnecting, stateOf(Kind::kDisconnected), "Disconnected", ""},
      {Kind::kConnected, VpnError::make("OpenVPN exited with code 1: link down"), "Connection lost",
       "OpenVPN exited with code 1: link down"},
      {Kind::kConnected,
       VpnError::make(std::nullopt, std::make_exception_ptr(std::runtime_error("tun gone"))),
       "Connection lost", "tun gone"},
      {Kind::kConnected, stateOf(Kind::kDisconnected), "Connection lost", "OpenVPN has stopped."},
      // OpenVPN gave up while it was rebuilding the tunnel.
      {Kind::kReconnecting, VpnError::make("The tunnel ended: connection-failed"),
       "Connection lost", "The tunnel ended: connection-failed"},
      {Kind::kReconnecting, stateOf(Kind::kConnected), "Connected to Iceland", ""},
      {Kind::kConnected, stateOf(Kind::kReconnecting), nullptr, nullptr},
      // The user is in the middle of it, or nothing changed for them.
      {Kind::kDisconnected, stateOf(Kind::kConnecting), nullptr, nullptr},
      {Kind::kConnected, stateOf(Kind::kDisconnecting), nullptr, nullptr},
      {Kind::kConnecting, stateOf(Kind::kDisconnected), nullptr, nullptr},
      {Kind::kConnecting, stateOf(Kind::kError), nullptr, nullptr},
      {Kind::kConnected, stateOf(Kind::kConnected), nullptr, nullptr},
  };
  for (const auto& c : cases) {
    // "Iceland" is the server name that arrival titles carry; the check after the loop shows the
    // form used when that name is empty.
    auto notice = TunnelNotifications::noticeFor(stateOf(c.from), c.to, "Iceland");
    SCOPED_TRACE(stateOf(c.from)->toString() + " -> " + c.to->toString());
    if (c.title == nullptr) {
      // The streamed title is evaluated only when the expectation fails, which is exactly when a
      // notice exists, so the dereference never sees an empty result.
      EXPECT_FALSE(notice) << notice->title;
      continue;
    }
    // ASSERT ends this test at once if the notice is missing, before the title and body are read
    // from it.
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->title, c.title);
    EXPECT_EQ(notice->body, c.body);
  }
  // With an empty server name the title is the plain word "Connected", not "Connected to " with a
  // trailing space.
  EXPECT_EQ(
      TunnelNotifications::noticeFor(stateOf(Kind::kConnecting), stateOf(Kind::kConnected), "")
          ->title,
      "Connected");
}

// TunnelNotifications takes a sink for notices and a predicate that tells whether the window is
// active. Traced: the first Connected is adopted silently, Connected to Disconnecting is silent,
// Disconnected is dropped because active is true, Connecting is silent, and Connecting to
// Connected is sent. One title results.
TEST(TunnelNotificationsTest, FirstStateIsNoNewsAndAnActiveWindowHearsNothing) {
  std::vector<std::string> sent;
  bool active = false;
  TunnelNotifications notifications([&](const DesktopNotice& n) { sent.push_back(n.title); },
                                    [&] { return active; });
  // There is no previous state yet, so even this arrival in Connected produces no notice.
  notifications.onState(stateOf(Kind::kConnected), "Peru");  // adopted at start
  notifications.onState(stateOf(Kind::kDisconnecting), "Peru");
  active = true;
  // This transition would announce "Disconnected", but the predicate now returns true, so the sink
  // is never called.
  notifications.onState(stateOf(Kind::kDisconnected), "Peru");  // the user is looking
  active = false;
  notifications.onState(stateOf(Kind::kConnecting), "Peru");
  notifications.onState(stateOf(Kind::kConnected), "Peru");
  EXPECT_EQ(sent, std::vector<std::string>{"Connected to Peru"});
}

// A notification daemon of our own on the test session's bus: dunst, with a rule that runs a
// script for every notification, which appends "summary|body" to a file.
class Dunst {
 public:
  Dunst() {
    gchar* dir = g_dir_make_tmp("velmora-dunst-XXXXXX", nullptr);
    if (dir == nullptr) ADD_FAILURE() << "cannot make a temporary folder";
    // g_dir_make_tmp returns a new string, so it is copied into dir_ and then freed. When it
    // fails, dir_ stays empty and the test is marked failed.
    dir_ = dir != nullptr ? dir : "";
    g_free(dir);
    record_ = dir_ + "/received";
    std::string script = dir_ + "/record.sh";
    // dunst passes the summary and the body as the script's second and third arguments. The record
    // path is single-quoted inside the script.
    std::ofstream(script) << "#!/bin/sh\nprintf '%s|%s\\n' \"$2\" \"$3\" >> '" << record_ << "'\n";
    // The script must be executable, or dunst cannot run it.
    g_chmod(script.c_str(), 0755);
    std::string config = dir_ + "/dunstrc";
    // summary = "*" matches every notification. With stack_duplicates off, the repeated "Connected
    // to Iceland" is shown and recorded a second time instead of being merged into the first.
    std::ofstream(config) << "[global]\n    monitor = 0\n    stack_duplicates = false\n"
                          << "[record]\n    summary = \"*\"\n"
                          << "    script = " << script << "\n";
    std::vector<std::string> argv = {"dunst", "-config", config};
    std::vector<char*> args;
    // data() gives the char* that g_spawn_async needs, so argv must stay alive until the spawn
    // call returns.
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    GError* error = nullptr;
    // SEARCH_PATH finds dunst on PATH. DO_NOT_REAP_CHILD leaves the child unreaped, so the
    // destructor can still signal it and then collect it with waitpid.
    if (!g_spawn_async(nullptr, args.data(), nullptr,
                       GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD), nullptr,
                       nullptr, &pid_, &error)) {
      ADD_FAILURE() << "cannot start dunst: " << error->message;
      g_error_free(error);
    }
  }
  ~Dunst() {
    // pid_ stays 0 when the spawn failed, so in that case no process is signalled.
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      // Without this waitpid the child would never be reaped, because glib was told not to reap
      // it.
      waitpid(pid_, nullptr, 0);
    }
    std::string cmd = "rm -rf '" + dir_ + "'";
    if (std::system(cmd.c_str()) != 0) ADD_FAILURE() << "cannot remove " << dir_;
  }
  // Waits until the daemon owns its bus name.
  bool ready() {
    // The name-appeared callback sets the flag through its user data. It also fires when the name
    // already has an owner at the moment the watch is made.
    bool owned = false;
    guint watch = g_bus_watch_name(
        G_BUS_TYPE_SESSION, "org.freedesktop.Notifications", G_BUS_NAME_WATCHER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, gpointer flag) {
          *static_cast<bool*>(flag) = true;
        },
        nullptr, &owned, nullptr);
    // The loop has to turn for the watch callback to be delivered. The watch is removed before
    // owned goes out of scope.
    test::runLoopUntil([&] { return owned; });
    g_bus_unwatch_name(watch);
    return owned;
  }
  std::vector<std::string> received() const {
    // Before the first notification the record file does not exist, so the stream reads nothing
    // and the result is empty.
    std::ifstream in(record_);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

 private:
  std::string dir_;
  std::string record_;
  GPid pid_ = 0;
};

// build yields an idle tunnel, a loaded server list and a selected server whose country is
// Iceland, which is the name the expected titles carry.
class FixedMainViewModel : public MainViewModel {
 public:
  Task<MainScreenState> build() override {
    auto server = std::make_shared<VpnServer>();
    server->country = "Iceland";
    co_return MainScreenState{VpnIdle::instance(), ServerStatus::loaded, server};
  }
};

TEST(TunnelNotificationsTest, TheDesktopsNotificationServiceReceivesEachAnnouncement) {
  // A daemon on the session bus needs both an X display and a session bus address. Without them
  // the test is skipped instead of failing.
  if (g_getenv("DISPLAY") == nullptr || g_getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) {
    GTEST_SKIP() << "needs the test session (X display and session bus)";
  }
  Dunst dunst;
  // The daemon must own org.freedesktop.Notifications before any state is pushed, so that the
  // first announcement has a receiver.
  ASSERT_TRUE(dunst.ready());
  auto app =
      Gtk::Application::create("com.velmora.notifications_test", Gio::APPLICATION_NON_UNIQUE);
  ASSERT_TRUE(app->register_application());
  // The application is the process's default GApplication only for this test; the last line resets
  // it.
  g_application_set_default(G_APPLICATION(app->gobj()));

  // states replaces the VPN status stream, so each add() below is the next state the notifications
  // see.
  BroadcastController<VpnStatePtr> states;
  ProviderContainer container({
      vpnStatusProvider.overrideWith([&](Ref&) { return states.stream(); }),
      mainViewModelProvider.overrideWith([] { return std::make_shared<FixedMainViewModel>(); }),
  });
  // The listener keeps the main view model alive. The loop is then turned until build() has
  // delivered data, and only after that is the notifications provider created by reading it.
  auto main = container.listen(mainViewModelProvider, [](const auto&) {});
  test::runLoopUntil([&] { return container.read(mainViewModelProvider).hasData(); });
  container.read(tunnelNotificationsProvider);

  // The daemon writes its record from a script of its own, one process per notification: a
  // state is sent once the record of the one before has arrived, so that the order shows.
  guint tick = g_timeout_add(
      20, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  struct Step {
    VpnStatePtr state;
    const char* announced;  // nullptr: nothing
  };
  // The first Disconnected is the notifications' first state, so it is silent. An empty body shows
  // as a trailing bar, for example "Connected to Iceland|". Connected to Disconnecting is silent,
  // while Disconnecting to Disconnected is announced.
  const std::vector<Step> steps = {
      {stateOf(Kind::kDisconnected), nullptr},
      {stateOf(Kind::kConnecting), nullptr},
      {stateOf(Kind::kConnected), "Connected to Iceland|"},
      {stateOf(Kind::kDisconnecting), nullptr},
      {stateOf(Kind::kDisconnected), "Disconnected|"},
      {stateOf(Kind::kConnecting), nullptr},
      {stateOf(Kind::kConnected), "Connected to Iceland|"},
      {VpnError::make("OpenVPN exited with code 1"), "Connection lost|OpenVPN exited with code 1"},
  };
  std::vector<std::string> expected;
  for (const Step& step : steps) {
    states.add(step.state);
    // One short turn of the loop lets the pushed state reach the notifications before the record
    // is polled.
    test::runLoopFor(std::chrono::milliseconds(1));
    if (step.announced == nullptr) continue;
    expected.push_back(step.announced);
    try {
      // Waits until the record holds one line for each announcement expected so far.
      test::runLoopUntil([&] { return dunst.received().size() >= expected.size(); });
    } catch (const test::LoopTimeout&) {
      break;  // the comparison below shows what did arrive
    }
  }
  test::runLoopFor(std::chrono::milliseconds(100));  // nothing more arrives
  // The 20 ms timeout only returns CONTINUE; it keeps a source firing while the record file is
  // polled, and is removed here.
  g_source_remove(tick);
  EXPECT_EQ(dunst.received(), expected);
  // The default application is cleared before app is released at the end of the test.
  g_application_set_default(nullptr);
}

}  // namespace
}  // namespace velmora
