// The main screen's live session over a real tunnel, as root: the test starts the real OpenVPN
// 2.6 client itself against the sandbox's real OpenVPN server on loopback, with a configuration
// fetched from the sandbox over real TLS and normalised as the app does, and a management
// socket of its own.  The app finds that tunnel at start (as it finds one an earlier run left)
// and shows its age and data; the test then ends, restarts and freezes OpenVPN from outside.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "appcore/di/app_providers.h"
#include "appcore/di/tunnel_providers.h"
#include "appcore/presentation/navigation/app_router.h"
#include "appcore/presentation/screen/main/main_screen.h"
#include "appcore/presentation/screen/main/main_screen_texts.h"
#include "appcore/util/vpn/vpn_utils.h"
#include "tests/screens_main/main_shots.h"
#include "tests/screens_main/screens_test_support.h"
#include "tests/support/file_text.h"
#include "tests/tunnel/openvpn_sandbox_suite.h"
#include "tests/tunnel/tunnel_test_support.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;
using test::runLoopFor;
using test::runLoopUntil;

constexpr const char* kOpenVpn = "/usr/sbin/openvpn";
constexpr const char* kTrafficPrefix = "Received ";

bool isDuration(const std::string& text) {
  return std::regex_match(text, std::regex(R"((\d+d )?\d\d:\d\d:\d\d)"));
}

bool alive(int pid) {
  return pid > 0 && kill(pid, 0) == 0;
}

class MainScreenSessionTest : public test::OpenVpnSandboxSuite {
 protected:
  void SetUp() override {
    OpenVpnSandboxSuite::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    added_ = sandbox_->addServers(
        {{{"country", "Iceland"}, {"downloadSpeed", 100.0}, {"uploadSpeed", 50.5}, {"ping", 18}}});
    test::SandboxJson record = sandbox_->server(added_[0]["id"].get<int64_t>());
    const test::HttpAnswer config = sandbox_->request(
        "GET", record["vpnConfigUrl"], {{"Authorization", "Bearer " + sandbox_->login()}});
    ASSERT_EQ(config.status, 200) << config.body;
    configText_ = config.body;
    credentials_ = record["userName"].get<std::string>() + "\n" +
                   record["userPassword"].get<std::string>() + "\n";
    paths_.managementSocket = dir_.file("management.sock");
    paths_.pidFile = dir_.file("openvpn.pid");
    paths_.dnsStatus = dir_.file("dns.json");
    paths_.exportedExecutable = dir_.file("velmora_openvpn");
  }

  void TearDown() override {
    // Whatever this test froze or started goes on or ends, by pid.
    if (frozenServer_ > 0) kill(frozenServer_, SIGCONT);
    if (app_) app_.reset();
    if (openVpn_ != nullptr) {
      const int pid = openVpnPid();
      if (alive(pid)) kill(pid, SIGCONT);
      if (alive(pid)) kill(pid, SIGTERM);
      try {
        runLoopUntil([&] { return g_subprocess_get_identifier(openVpn_) == nullptr; }, 10s);
      } catch (const test::LoopTimeout&) {
        g_subprocess_force_exit(openVpn_);
      }
      GError* error = nullptr;
      g_subprocess_wait(openVpn_, nullptr, &error);
      if (error) g_error_free(error);
      g_object_unref(openVpn_);
      openVpn_ = nullptr;
    }
    if (HasFailure()) {
      std::cout << "---- OpenVPN's log\n" << test::readFile(dir_.file("openvpn.log")) << "\n";
    }
  }

  // Starts OpenVPN with the normalised configuration plus `extra` lines, and waits until it
  // says the tunnel is up.
  void startOpenVpn(const std::string& extra = "") {
    const NormalizedOvpn normalized = normalizeOvpnText(configText_ + "\n" + extra);
    test::writeFile(dir_.file("config.ovpn"), normalized.text + "\n", 0600);
    test::writeFile(dir_.file("credentials"), credentials_, 0600);
    const std::string config = dir_.file("config.ovpn"), auth = dir_.file("credentials"),
                      socket = paths_.managementSocket, pid = paths_.pidFile,
                      log = dir_.file("openvpn.log");
    const char* argv[] = {kOpenVpn,     "--config",     config.c_str(), "--auth-user-pass",
                          auth.c_str(), "--management", socket.c_str(), "unix",
                          "--writepid", pid.c_str(),    "--log",        log.c_str(),
                          nullptr};
    GError* error = nullptr;
    openVpn_ = g_subprocess_newv(argv, G_SUBPROCESS_FLAGS_NONE, &error);
    ASSERT_NE(openVpn_, nullptr) << error->message;
    // Nothing in the loop hears of a file growing: look again every 20 ms.
    const guint poll = g_timeout_add(
        20, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    try {
      runLoopUntil(
          [&] {
            return test::readFile(log).find("Initialization Sequence Completed") !=
                       std::string::npos ||
                   !alive(openVpnPid());
          },
          30s);
    } catch (...) {
      g_source_remove(poll);
      throw;
    }
    g_source_remove(poll);
    ASSERT_TRUE(alive(openVpnPid())) << test::readFile(log);
    ASSERT_TRUE(g_file_test(socket.c_str(), G_FILE_TEST_EXISTS));
  }

  int openVpnPid() const {
    const char* id = openVpn_ ? g_subprocess_get_identifier(openVpn_) : nullptr;
    return id ? std::stoi(id) : 0;
  }

  // The app, started after the tunnel, with the controller pointed at the test's OpenVPN;
  // beforeShow runs once the container is there and nothing has been shown yet.
  MainScreen& startApp(const std::function<void()>& beforeShow = {}) {
    // Later overrides replace the harness's own paths.
    app_ = std::make_unique<test::ScreenHarness>(
        *sandbox_, std::vector<ProviderOverride>{openVpnPathsProvider.overrideWithValue(paths_)});
    app_->makeCurrent(added_[0]);
    if (beforeShow) beforeShow();
    app_->show();
    runLoopUntil([&] { return app_->screen<MainScreen>() != nullptr; });
    return *app_->screen<MainScreen>();
  }

  std::shared_ptr<VpnController> controller() {
    return app_->container->read(vpnControllerProvider);
  }

  test::TempDir dir_{"velmora-session"};
  test::SandboxJson added_;
  std::string configText_;
  std::string credentials_;
  OpenVpnPaths paths_;
  GSubprocess* openVpn_ = nullptr;
  int frozenServer_ = 0;
  std::unique_ptr<test::ScreenHarness> app_;
};

TEST_F(MainScreenSessionTest, AdoptedTunnelShowsItsAgeAndDataUntilOpenVpnEnds) {
  startOpenVpn();
  MainScreen& main = startApp();
  runLoopUntil([&] { return main.stateLabel().get_text() == "CONNECTED"; }, 30s);
  runLoopUntil([&] { return main.sessionShown(); });
  EXPECT_TRUE(test::onScreen(main.shield()));
  // The advertised speeds stay as they are.
  runLoopUntil([&] { return main.serverCard().title() == "Iceland"; });
  EXPECT_EQ(main.downloadSpeed().get_text(), "\u21E9100.0Mbps");
  EXPECT_EQ(main.uploadSpeed().get_text(), "\u21E750.5Mbps");

  Gtk::Label& duration = main.sessionDurationLabel();
  Gtk::Label& traffic = main.sessionTrafficLabel();
  EXPECT_TRUE(isDuration(duration.get_text())) << duration.get_text();
  EXPECT_EQ(test::accessibleName(duration), "Connected for " + duration.get_text());
  EXPECT_TRUE(main.sessionTicking());

  // OpenVPN's handshake and pings move bytes both ways within seconds.
  runLoopUntil(
      [&] {
        auto s = controller()->session();
        return s && s->bytesIn > 0 && s->bytesOut > 0;
      },
      20s);
  runLoopUntil([&] { return traffic.get_text() != "\u2193 0 B  \u2191 0 B"; });
  const TunnelSession session = *controller()->session();
  EXPECT_EQ(traffic.get_text(),
            "\u2193 " + byteAmount(session.bytesIn) + "  \u2191 " + byteAmount(session.bytesOut))
      << "the latest figures or one second old";
  EXPECT_EQ(test::accessibleName(traffic).rfind(kTrafficPrefix, 0), 0u)
      << test::accessibleName(traffic);
  test::saveShot(*app_, "session_connected");

  // With OpenVPN frozen no figures come; the duration still advances every second.
  int events = 0;
  auto counting = controller()->sessionStream().listen([&](const TunnelSession&) { ++events; });
  ASSERT_EQ(kill(openVpnPid(), SIGSTOP), 0);
  runLoopFor(300ms);  // figures already on their way
  events = 0;
  std::vector<std::string> shown;
  runLoopUntil(
      [&] {
        if (shown.empty() || shown.back() != duration.get_text())
          shown.push_back(duration.get_text());
        return shown.size() >= 3;
      },
      5s);
  kill(openVpnPid(), SIGCONT);
  counting.cancel();
  EXPECT_EQ(events, 0) << "OpenVPN was stopped";
  EXPECT_NE(shown.front(), shown.back());
  EXPECT_EQ(test::accessibleName(duration), "Connected for " + duration.get_text());

  // Smaller windows: every figure whole, below the shield and above the state label.
  auto box = [&](Gtk::Widget& w) {
    int x = 0, y = 0;
    w.translate_coordinates(*app_->window, 0, 0, x, y);
    return Gdk::Rectangle(x, y, w.get_allocated_width(), w.get_allocated_height());
  };
  for (auto [w, h] : std::vector<std::pair<int, int>>{{800, 600}, {480, 600}}) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    app_->window->resize(w, h);
    runLoopUntil([&, w = w, h = h] {
      return app_->window->get_allocated_width() == w && app_->window->get_allocated_height() == h;
    });
    runLoopFor(100ms);  // the layers follow
    for (Gtk::Label* label : {&duration, &traffic}) {
      int minimum = 0, natural = 0;
      label->get_preferred_width(minimum, natural);
      EXPECT_GE(label->get_allocated_width(), natural) << label->get_text();
    }
    const Gdk::Rectangle session = box(main.sessionBlock()), shield = box(main.shield()),
                         state = box(main.stateLabel());
    EXPECT_GE(session.get_y(), shield.get_y() + shield.get_height());
    EXPECT_LE(session.get_y() + session.get_height(), state.get_y());
    test::saveShot(*app_, "session_connected_" + std::to_string(w) + "x" + std::to_string(h));
  }
  app_->window->resize(1280, 720);

  // Ended from outside: the figures go with the tunnel, and so does the tick.
  ASSERT_EQ(kill(openVpnPid(), SIGTERM), 0);
  runLoopUntil([&] { return !main.sessionShown(); }, 20s);
  runLoopUntil([&] { return main.stateLabel().get_text() != "CONNECTED"; }, 20s);
  EXPECT_FALSE(main.sessionTicking());
  EXPECT_FALSE(main.shield().get_visible());
  EXPECT_FALSE(controller()->session().has_value());
}

TEST_F(MainScreenSessionTest, RestartPassesThroughReconnectingWithoutFiguresAndBack) {
  startOpenVpn();
  MainScreen& main = startApp();
  runLoopUntil([&] { return main.stateLabel().get_text() == "CONNECTED"; }, 30s);
  runLoopUntil([&] { return main.sessionShown(); });
  std::vector<std::string> labels;
  auto seen = main.stateLabel().property_label().signal_changed().connect(
      [&] { labels.push_back(main.stateLabel().get_text()); });

  // The server is frozen while OpenVPN restarts its connection: it stays reconnecting until
  // the server answers again.
  const test::SandboxJson info = sandbox_->openVpnInfo();
  ASSERT_TRUE(info["running"].get<bool>());
  frozenServer_ = info["pid"].get<int>();
  ASSERT_EQ(kill(frozenServer_, SIGSTOP), 0);
  ASSERT_EQ(kill(openVpnPid(), SIGUSR1), 0);
  runLoopUntil([&] { return main.stateLabel().get_text() == "RECONNECTING"; }, 20s);
  EXPECT_FALSE(main.sessionShown());
  EXPECT_FALSE(main.sessionTicking());
  EXPECT_FALSE(main.shield().get_visible());
  runLoopFor(1500ms);
  EXPECT_EQ(main.stateLabel().get_text(), "RECONNECTING");
  EXPECT_FALSE(main.sessionShown()) << "no figures while reconnecting";
  test::saveShot(*app_, "session_reconnecting");

  kill(std::exchange(frozenServer_, 0), SIGCONT);
  runLoopUntil([&] { return main.stateLabel().get_text() == "CONNECTED"; }, 60s);
  runLoopUntil([&] { return main.sessionShown(); });
  seen.disconnect();
  ASSERT_GE(labels.size(), 2u);
  EXPECT_EQ(labels.front(), "RECONNECTING");
  EXPECT_EQ(labels.back(), "CONNECTED");
  // A new session: its age counts from the new connection.
  EXPECT_EQ(main.sessionDurationLabel().get_text().rfind("00:00:", 0), 0u)
      << main.sessionDurationLabel().get_text();
  EXPECT_TRUE(main.sessionTicking());
}

// OpenVPN's management side for one connection, played by the test: the sandbox's client runs
// on "dev null" with "route-noexec", and real OpenVPN there reports no tunnel that came up with
// errors.  It answers each command as OpenVPN 2.6 does and reports the state it is given.
class ManagementStandIn {
 public:
  ManagementStandIn(const std::string& path, std::string state) : state_(std::move(state)) {
    listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(listener_, 1);
    thread_ = std::thread([this] { serve(); });
  }
  ~ManagementStandIn() {
    shutdown(listener_, SHUT_RDWR);
    if (const int c = connection_.load(); c >= 0) shutdown(c, SHUT_RDWR);
    thread_.join();
    close(listener_);
  }
  // The commands the app sent, one per line.
  std::vector<std::string> commands() {
    std::lock_guard<std::mutex> hold(lock_);
    return commands_;
  }

 private:
  void serve() {
    const int c = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) return;
    connection_ = c;
    send(c, ">INFO:OpenVPN Management Interface Version 5 -- type 'help' for more info\n");
    std::string pending;
    char buffer[512];
    for (ssize_t n; (n = read(c, buffer, sizeof buffer)) > 0;) {
      pending.append(buffer, n);
      for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
        const std::string line = pending.substr(0, end);
        pending.erase(0, end + 1);
        {
          std::lock_guard<std::mutex> hold(lock_);
          commands_.push_back(line);
        }
        if (line == "pid") {
          send(c, "SUCCESS: pid=" + std::to_string(getpid()) + "\n");
        } else if (line == "state") {
          send(c, state_ + "\nEND\n");
        } else {
          send(c, "SUCCESS: " + line + "\n");
        }
      }
    }
    connection_ = -1;
    close(c);
  }
  static void send(int c, const std::string& text) {
    [[maybe_unused]] ssize_t n = write(c, text.data(), text.size());
  }

  std::string state_;
  int listener_ = -1;
  std::atomic<int> connection_{-1};
  std::thread thread_;
  std::mutex lock_;
  std::vector<std::string> commands_;
};

TEST_F(MainScreenSessionTest, TunnelUpWithErrorsIsToldInTheNoticeBar) {
  const std::string up = std::to_string(time(nullptr) - 75);
  ManagementStandIn openVpn(paths_.managementSocket,
                            up + ",CONNECTED,ERROR,10.77.42.2,127.0.0.1,1194,,");
  std::vector<std::string> notices;
  Subscription heard;
  // The notices are heard from before the app looks for the tunnel, so that none is missed.
  MainScreen& main = startApp([&] {
    heard = controller()->noticeStream().listen(
        [&](const std::string& text) { notices.push_back(text); });
  });
  runLoopUntil([&] { return main.stateLabel().get_text() == "CONNECTED"; }, 20s);
  runLoopUntil([&] { return !notices.empty(); }, 10s);
  heard.cancel();
  EXPECT_EQ(notices.size(), 1u);
  EXPECT_EQ(app_->layers().noticeText(), notices.front());
  // The bar slides in.
  runLoopUntil([&] { return test::showsLabel(*app_->window, notices.front()); });
  // The tunnel's age comes from OpenVPN's own clock.
  runLoopUntil([&] { return main.sessionShown(); });
  EXPECT_EQ(main.sessionDurationLabel().get_text().rfind("00:01:", 0), 0u)
      << main.sessionDurationLabel().get_text();
  const std::vector<std::string> sent = openVpn.commands();
  EXPECT_NE(std::find(sent.begin(), sent.end(), "state"), sent.end());
  // The picture once the bar has slid in and the splash has given way.
  runLoopUntil([&] {
    return test::findAll<Gtk::Revealer>(
               *app_->window,
               [](Gtk::Revealer& r) { return r.get_reveal_child() != r.get_child_revealed(); })
               .empty() &&
           test::findAll<Gtk::Stack>(*app_->window, [](Gtk::Stack& s) {
             return s.get_transition_running();
           }).empty();
  });
  test::saveShot(*app_, "session_notice");
  app_.reset();  // the app lets go of the socket before the stand-in ends
}

// What the tunnel's up step did with the pushed name servers: a failure is told once in the
// notice bar, and Settings > DNS shows the servers and why they are not in use, or that they
// are.  The status file is written here as the helper's up step writes it (that step runs
// only when the helper starts OpenVPN; tunnel_dns_test runs it for real).
TEST_F(MainScreenSessionTest, TheTunnelsDnsIsToldOnceAndShownUnderSettings) {
  struct Case {
    const char* name;
    std::string file;
    std::optional<std::string> notice;
    std::string summary;
  };
  const std::string notInUse =
      "systemd-resolved is not in use (/etc/resolv.conf does not point at 127.0.0.53)";
  // The up step's file: one line of JSON.
  auto status = [](bool applied, const std::string& warning) {
    return std::string("{\"applied\": ") + (applied ? "true" : "false") +
           ", \"servers\": [\"10.77.0.1\", \"fd00::1\"], \"domains\": [\"corp.test\"], " +
           "\"warning\": \"" + warning + "\"}\n";
  };
  const Case cases[] = {
      {"not applied", status(false, notInUse), "DNS of the tunnel not applied: " + notInUse,
       "DNS of the tunnel not applied: " + notInUse},
      {"applied", status(true, ""), std::nullopt,
       "Every name lookup goes through the VPN connection."},
  };
  startOpenVpn();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::writeFile(paths_.dnsStatus, c.file, 0644);
    std::vector<std::string> notices;
    Subscription heard;
    MainScreen& main = startApp([&] {
      heard = controller()->noticeStream().listen(
          [&](const std::string& text) { notices.push_back(text); });
    });
    runLoopUntil([&] { return main.stateLabel().get_text() == "CONNECTED"; }, 30s);
    runLoopFor(300ms);  // a notice would have come with the state
    if (c.notice) {
      ASSERT_EQ(notices, std::vector<std::string>{*c.notice});
      runLoopUntil([&] { return test::showsLabel(*app_->window, *c.notice); });
      test::saveShot(*app_, "dns_not_applied_notice");
    } else {
      EXPECT_TRUE(notices.empty()) << notices.front();
    }

    app_->container->read(routerProvider)->push(routes::kSettings);
    Gtk::ListBoxRow* row = nullptr;
    runLoopUntil([&] {
      auto rows = test::findAll<Gtk::ListBoxRow>(*app_->window, [](Gtk::ListBoxRow& r) {
        return test::onScreen(r) && test::accessibleName(r) == "DNS";
      });
      row = rows.empty() ? nullptr : rows.front();
      return row != nullptr;
    });
    row->activate();
    runLoopUntil([&] { return test::showsLabel(*app_->window, c.summary); });
    EXPECT_TRUE(test::showsLabel(*app_->window, "Name servers: 10.77.0.1, fd00::1"));
    EXPECT_TRUE(test::showsLabel(*app_->window, "Domains: corp.test"));
    runLoopFor(500ms);  // the page has slid in
    test::saveShot(*app_, std::string("dns_settings_") + (c.notice ? "not_applied" : "applied"));
    heard.cancel();
    app_.reset();
  }
}

}  // namespace
}  // namespace velmora
