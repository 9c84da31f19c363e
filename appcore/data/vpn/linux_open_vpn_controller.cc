// Starting the tunnel through the root-side helper, following it over OpenVPN's management
// socket, and stopping it.
#include "appcore/data/vpn/linux_open_vpn_controller.h"

#include <gio/gio.h>
#include <glib-unix.h>
#include <glib.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string_view>

#include "appcore/data/command/pkexec_executor.h"
#include "appcore/data/vpn/tunnel_dns_status.h"
#include "appcore/domain/exception/vpn/open_vpn_run_exceptions.h"
#include "appcore/domain/exception/vpn/pkexec_unavailable_exception.h"
#include "appcore/domain/exception/vpn/vpn_operation_not_permitted_exception.h"
#include "appcore/platform/async/gio_await.h"
#include "appcore/platform/async/spawn.h"
#include "appcore/util/log_line.h"
#include "appcore/util/vpn/tunnel_run_paths.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;
using Kind = VpnState::Kind;
using Type = ManagementMessage::Type;

// How often a start under way looks for its management socket (an elevation prompt may be
// open for a long time), and how often a stop looks for OpenVPN's end.
constexpr auto kAttachPoll = 50ms;
constexpr auto kEndPoll = 20ms;
// How long OpenVPN may take to answer a new management connection.
constexpr std::chrono::milliseconds kAttachAnswer = 3s;
// How often a tunnel found at start is asked again before it counts as one that cannot be
// reached (a tenth of a second apart: OpenVPN on a loaded machine may take seconds).
constexpr int kAdoptTries = 50;

bool contains(std::string_view text, std::string_view needle) {
  return text.find(needle) != std::string_view::npos;
}

// Unicode-aware case-insensitive test: sudo speaks the user's language, and "Операция" starts
// with a capital that ASCII lowering would miss.
bool containsFolded(const std::string& line, const char* needle) {
  gchar* a = g_utf8_casefold(line.c_str(), -1);
  gchar* b = g_utf8_casefold(needle, -1);
  bool found = strstr(a, b) != nullptr;
  g_free(a);
  g_free(b);
  return found;
}

bool isPkexec(const CommandExecutorPtr& executor) {
  return dynamic_cast<PkexecExecutor*>(executor.get()) != nullptr;
}

// The elevation (or the helper, or OpenVPN without root) was refused.
bool refusesElevation(const std::string& line) {
  return containsFolded(line, "no password was provided") ||
         containsFolded(line, "operation not permitted") ||
         containsFolded(line, "операция не позволена");
}

// OpenVPN closes a failed run with a line that names no cause; the line before it does.
bool namesNoCause(std::string_view line) {
  return contains(line, "Exiting due to fatal error") ||
         contains(line, "Use --help for more information.");
}

// The line that best tells why the process ended: the helper's own refusal, else the last line
// unless that only closes the run.  Standard output and error are separate pipes read as they
// come, so "last" is only an order within each; the helper's line is its final word either way.
struct LastLine {
  std::string last;
  std::string telling;
  std::string helper;
  void see(const std::string& line) {
    if (line.empty()) return;
    last = line;
    if (!namesNoCause(line)) telling = line;
    if (line.starts_with(kTunnelHelperLinePrefix)) helper = line;
  }
  const std::string& best() const {
    return !helper.empty() ? helper : telling.empty() ? last : telling;
  }
};

// The states OpenVPN passes through while it builds the tunnel.
bool isBuildingState(const std::string& name) {
  static constexpr std::string_view kBuilding[] = {
      "CONNECTING", "RESOLVE",   "TCP_CONNECT", "WAIT",         "AUTH",
      "GET_CONFIG", "ASSIGN_IP", "ADD_ROUTES",  "AUTH_PENDING",
  };
  for (std::string_view s : kBuilding) {
    if (name == s) return true;
  }
  return false;
}

}  // namespace

// One start of the helper: the process the executor started (pkexec, sudo or the helper,
// which becomes OpenVPN).
struct LinuxOpenVpnController::Run {
  std::shared_ptr<StartedProcess> process;
  bool viaPkexec = false;
  bool ended = false;
  // Its OpenVPN's management interface was reached at least once.
  bool attached = false;
  // How it ended, for a tunnel that ended by itself: the exit code and the telling last line.
  std::string exitSummary;
  // Times OpenVPN said on its output that its socket listens, and the wake-up of the attach
  // loop's pause, if it is pausing.
  int socketAnnounced = 0;
  std::function<void()> wakeAttach;
};

namespace {

// OpenVPN's line once its management socket accepts connections, and the one after it.
bool announcesManagementSocket(std::string_view line) {
  return contains(line, "MANAGEMENT: unix domain socket listening on") ||
         contains(line, "Need hold release from management interface");
}

// Calls `resolve(value)` from the main loop after `delay`.
void resolveLater(std::function<void(bool)> resolve, bool value, std::chrono::milliseconds delay) {
  struct Call {
    std::function<void(bool)> resolve;
    bool value;
  };
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()),
      [](gpointer data) -> gboolean {
        auto* call = static_cast<Call*>(data);
        call->resolve(call->value);
        return G_SOURCE_REMOVE;
      },
      new Call{std::move(resolve), value}, [](gpointer data) { delete static_cast<Call*>(data); });
}

// Resumes after `pause`, or in the next main-loop iteration once `wake` is called: `wake` is set
// for the time of the pause.
CallbackAwaiter<bool> pauseUnlessWoken(std::function<void()>& wake,
                                       std::chrono::milliseconds pause) {
  return fromCallback<bool>([&wake, pause](std::function<void(bool)> resolve, auto) {
    wake = [resolve] { resolveLater(resolve, true, 0ms); };
    resolveLater(std::move(resolve), false, pause);
  });
}

}  // namespace

// One management connection and the OpenVPN behind it.
struct LinuxOpenVpnController::Attachment {
  std::shared_ptr<OpenVpnManagementClient> client;
  int pid = 0;
  bool adopted = false;  // a tunnel left by an earlier run
  bool closed = false;
};

std::shared_ptr<LinuxOpenVpnController> LinuxOpenVpnController::create(
    CommandExecutorPtr executor, OpenVpnPaths paths, std::chrono::milliseconds stopBound) {
  auto controller = std::shared_ptr<LinuxOpenVpnController>(
      new LinuxOpenVpnController(std::move(executor), std::move(paths), stopBound));
  if (GNetworkMonitor* monitor = g_network_monitor_get_default()) {
    controller->networkAvailable_ = g_network_monitor_get_network_available(monitor);
    auto* weak = new std::weak_ptr<LinuxOpenVpnController>(controller);
    controller->networkSignal_ = g_signal_connect_data(
        monitor, "network-changed",
        G_CALLBACK(+[](GNetworkMonitor*, gboolean available, gpointer data) {
          if (auto me = static_cast<std::weak_ptr<LinuxOpenVpnController>*>(data)->lock()) {
            me->onNetworkAvailable(available);
          }
        }),
        weak,
        [](gpointer data, GClosure*) {
          delete static_cast<std::weak_ptr<LinuxOpenVpnController>*>(data);
        },
        G_CONNECT_DEFAULT);
  }
  return controller;
}

LinuxOpenVpnController::LinuxOpenVpnController(CommandExecutorPtr executor, OpenVpnPaths paths,
                                               std::chrono::milliseconds stopBound)
    : executor_(std::move(executor)),
      paths_(paths),
      locator_(paths),
      pidFile_(paths.pidFile),
      stopBound_(stopBound),
      state_(VpnIdle::instance()) {}

LinuxOpenVpnController::~LinuxOpenVpnController() {
  if (networkSettle_ != 0) g_source_remove(networkSettle_);
  _unwatchUnreachable();
  if (networkSignal_ != 0) {
    g_signal_handler_disconnect(g_network_monitor_get_default(), networkSignal_);
  }
  if (attachment_) attachment_->client->close();
}

void LinuxOpenVpnController::_setState(VpnStatePtr state) {
  state_ = state;
  status_.add(std::move(state));
}

std::optional<int> LinuxOpenVpnController::openVpnPid() const {
  if (_attached()) return attachment_->pid;
  return std::nullopt;
}

std::string LinuxOpenVpnController::_helperPath() const {
  if (!paths_.helper.empty()) return paths_.helper;
  const std::string dir = locator_.packagedDir();
  return dir.empty() ? "velmora-tunnel" : dir + "/../libexec/velmora-tunnel";
}

bool LinuxOpenVpnController::_attached() const {
  return attachment_ && !attachment_->closed;
}

bool LinuxOpenVpnController::_startRuns() const {
  // The exit is reported once the pipes are drained too, which may come a little later.
  return run_ && !run_->ended && OpenVpnPidFile::isRunning(run_->process->pid());
}

bool LinuxOpenVpnController::_tunnelRuns() const {
  return _attached() || _startRuns() || pidFile_.liveOpenVpnPid().has_value();
}

void LinuxOpenVpnController::_setAuthFailed() {
  // OpenVPN says it on its output and on its management socket: one failure, one error.
  const VpnError* error = asVpnError(state_);
  if (error && error->message() == std::optional<std::string>("AUTH_FAILED")) return;
  _setState(VpnError::make("AUTH_FAILED"));
}

void LinuxOpenVpnController::_clearSession() {
  session_.reset();
  dns_.reset();
}

void LinuxOpenVpnController::_takeDnsStatus() {
  dns_ = readTunnelDnsStatus(paths_.dnsStatus);
  if (!dns_ || dns_->applied || dns_->warning.empty() || dns_->servers.empty() || dnsTold_) return;
  dnsTold_ = true;
  logLine("VPN WARNING: DNS of the tunnel not applied: " + dns_->warning);
  notices_.add("DNS of the tunnel not applied: " + dns_->warning);
}

// ---- connect ------------------------------------------------------------------------------

Task<void> LinuxOpenVpnController::connect(VpnServerPtr server, std::string configPath) {
  auto self = shared_from_this();
  auto busy = [this] {
    return state_->is(Kind::kConnecting) || state_->is(Kind::kConnected) ||
           state_->is(Kind::kReconnecting);
  };
  if (busy()) co_return;
  auto lock = co_await lifecycle_.lock();
  if (busy()) co_return;
  if (_tunnelRuns()) {
    // A tunnel of ours is still there (a stop that failed, an error while it ran): it goes
    // first, and nothing starts unless it went.
    outSub_.cancel();
    errSub_.cancel();
    _setState(VpnDisconnecting::instance());
    co_await _stop();
    if (!state_->is(Kind::kDisconnected)) co_return;
  }
  co_await _start(std::move(server), std::move(configPath));
}

Task<void> LinuxOpenVpnController::_start(VpnServerPtr server, std::string configPath) {
  auto self = shared_from_this();
  try {
    // The helper finds OpenVPN again as root; this search gives the user's messages (none
    // installed, too old) before anything is elevated.
    std::string openVpn = co_await locator_.openVpnExecutable();
    logLine("_resolvedOpenVpnPath: " + openVpn);
    const auto deadline = std::chrono::steady_clock::now() + stopBound_;
    while (run_ && !run_->ended && std::chrono::steady_clock::now() < deadline) {
      co_await sleepFor(kEndPoll);
    }
    _setState(VpnConnecting::instance());
    outSub_.cancel();
    errSub_.cancel();
    stopAsked_ = false;
    wasUp_ = false;
    dnsTold_ = false;
    reason_.clear();
    lastErrorLog_.clear();
    _clearSession();

    userName_ = server ? server->userName : "";
    userPassword_ = server ? server->userPassword : "";
    std::vector<std::string> args{"start", "--config", configPath};
    if (!userName_.empty() || !userPassword_.empty()) args.push_back("--auth-user-pass");

    CommandExecutorPtr executor = executor_;
    auto run = std::make_shared<Run>();
    run->viaPkexec = isPkexec(executor);
    run->process = co_await executor->start(_helperPath(), args);
    run_ = run;

    auto lastLine = std::make_shared<LastLine>();
    std::weak_ptr<LinuxOpenVpnController> weak = self;
    std::weak_ptr<Run> weakRun = run;
    outSub_ = run->process->listenStdout([weak, weakRun, lastLine](const std::string& line) {
      auto me = weak.lock();
      auto r = weakRun.lock();
      if (!me || !r) return;
      lastLine->see(line);
      // Once the management interface is attached, OpenVPN's log comes through it.
      if (!r->attached) logLine("VPN: " + line);
      if (!r->attached && announcesManagementSocket(line)) {
        ++r->socketAnnounced;
        if (r->wakeAttach) r->wakeAttach();
      }
      if (contains(line, "Operation not permitted")) {
        me->_setState(
            VpnError::make(line, std::make_exception_ptr(VpnConnectNotPermittedException())));
      }
      if (contains(line, "AUTH_FAILED")) me->_setAuthFailed();
    });
    errSub_ = run->process->listenStderr([weak, lastLine](const std::string& line) {
      auto me = weak.lock();
      if (!me) return;
      lastLine->see(line);
      logLine("VPN ERR: " + line);
      if (contains(line, "AUTH_FAILED")) me->_setAuthFailed();
      if (containsFolded(line, "no password was provided")) {
        logLine("line.toLowerCase().contains(\"no password was provided\")");
        me->_setState(
            VpnError::make(line, std::make_exception_ptr(VpnConnectNotPermittedException())));
      }
    });
    run->process->onExit([weak, weakRun, lastLine](int code) {
      logLine("VPN exited: " + std::to_string(code));
      auto ended = weakRun.lock();
      if (ended) ended->ended = true;
      auto me = weak.lock();
      if (me && me->wakeEnd_) me->wakeEnd_();
      if (me && ended) me->_onProcessExit(ended, code, lastLine->best());
    });
    spawn(_attachToStart(run), "LinuxOpenVpnController attach");
  } catch (const std::logic_error&) {
    throw;
  } catch (const std::exception&) {
    _setState(VpnError::make(std::nullopt, std::current_exception()));
  }
}

Task<void> LinuxOpenVpnController::_attachToStart(std::shared_ptr<Run> run) {
  auto self = shared_from_this();
  // OpenVPN's output says when its socket listens (the executors pass it on), which wakes this
  // loop.  The pauses cover an output that does not come through: often at first, then every
  // kAttachPoll while a prompt may be open.
  auto pause = 2ms;
  while (!run->ended && run == run_ && !_attached()) {
    const int announced = run->socketAnnounced;
    try {
      auto client = co_await OpenVpnManagementClient::connect(paths_.managementSocket);
      if (run->ended || run != run_) {
        client->close();
        co_return;
      }
      if (co_await _attach(client, run)) co_return;
    } catch (const std::exception&) {
      // Not there yet: the prompt is open, or OpenVPN has not made its socket.
    }
    // Announced while this try was under way: try again at once.
    if (run->socketAnnounced != announced) continue;
    // A named awaiter: GCC 12 mishandles temporaries with lambdas inside a co_await expression.
    auto paused = pauseUnlessWoken(run->wakeAttach, pause);
    co_await paused;
    run->wakeAttach = nullptr;
    pause = std::min<std::chrono::milliseconds>(pause * 2, kAttachPoll);
  }
}

Task<bool> LinuxOpenVpnController::_attach(std::shared_ptr<OpenVpnManagementClient> client,
                                           std::shared_ptr<Run> run) {
  auto self = shared_from_this();
  auto attachment = std::make_shared<Attachment>();
  attachment->client = client;
  attachment->adopted = run == nullptr;
  std::weak_ptr<LinuxOpenVpnController> weak = self;
  std::weak_ptr<Attachment> weakAttachment = attachment;
  client->start(
      [weak, weakAttachment](const ManagementMessage& m) {
        auto me = weak.lock();
        auto a = weakAttachment.lock();
        if (me && a && a == me->attachment_) me->_onMessage(a, m);
      },
      [weak, weakAttachment] {
        auto me = weak.lock();
        auto a = weakAttachment.lock();
        if (!a) return;
        a->closed = true;
        if (me && a == me->attachment_) me->_onManagementClosed(a);
      });
  // OpenVPN serves one management client at a time: while another holds it (a second window
  // of the app), a connection may sit unanswered.  It is given up after a while.
  std::weak_ptr<OpenVpnManagementClient> weakClient = client;
  auto answered = std::make_shared<bool>(false);
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(kAttachAnswer.count()),
      [](gpointer data) -> gboolean {
        auto* held =
            static_cast<std::pair<std::weak_ptr<OpenVpnManagementClient>, std::shared_ptr<bool>>*>(
                data);
        if (auto c = held->first.lock(); c && !*held->second) c->close();
        return G_SOURCE_REMOVE;
      },
      new std::pair<std::weak_ptr<OpenVpnManagementClient>, std::shared_ptr<bool>>(weakClient,
                                                                                   answered),
      [](gpointer data) {
        delete static_cast<
            std::pair<std::weak_ptr<OpenVpnManagementClient>, std::shared_ptr<bool>>*>(data);
      });
  try {
    // Whose socket it is: an earlier tunnel's socket may still be there while the helper stops
    // it, so the OpenVPN must be the started process itself (pkexec and the helper exec it)
    // or its child (sudo forks).
    auto pidReply = co_await client->command("pid");
    *answered = true;
    int pid = 0;
    const std::string first = pidReply.empty() ? "" : pidReply.front();
    std::string_view text = first;
    if (text.rfind("pid=", 0) == 0) text.remove_prefix(4);
    std::from_chars(text.data(), text.data() + text.size(), pid);
    if (pid <= 0) throw ManagementCommandError("no pid in the reply");
    if (run) {
      const int started = run->process->pid();
      if (pid != started && OpenVpnPidFile::parentOf(pid) != started) {
        client->close();
        co_return false;
      }
      run->attached = true;
    }
    attachment->pid = pid;
    attachment_ = attachment;
    // A tunnel left by an earlier run was up before, whatever it is doing now.
    if (!run) wasUp_ = true;
    logLine("VPN: management interface of OpenVPN " + std::to_string(pid) + " attached");
    co_await client->command("state on");
    co_await client->command("bytecount 1");
    co_await client->command("log on");
    // The helper starts OpenVPN on hold so that nothing it says is missed; later restarts
    // must not wait for a client.  A start the user has already stopped is not let go.
    co_await client->command("hold off");
    if (!stopAsked_) co_await client->command("hold release");
    auto current = co_await client->command("state", true);
    if (!current.empty()) {
      if (auto state = parseStateFields(current.back())) _onState(*state);
    }
    co_return true;
  } catch (const ManagementConnectionClosed&) {
    // It ended meanwhile; the closed handler or the process's exit says what follows.
    co_return attachment_ == attachment;
  } catch (const ManagementCommandError& e) {
    logLine("VPN ERR: management interface: " + std::string(e.what()));
    if (attachment_ != attachment) client->close();
    co_return attachment_ == attachment;
  }
}

void LinuxOpenVpnController::_onMessage(const std::shared_ptr<Attachment>& attachment,
                                        const ManagementMessage& m) {
  switch (m.type) {
    case Type::kState:
      _onState(m);
      break;
    case Type::kByteCount:
      if (session_ && !stopAsked_) {
        session_->bytesIn = m.bytesIn;
        session_->bytesOut = m.bytesOut;
        sessions_.add(*session_);
      }
      break;
    case Type::kLog:
      logLine("VPN: " + m.text);
      if (m.text.rfind("ERROR:", 0) == 0) lastErrorLog_ = m.text;
      break;
    case Type::kPassword:
      _onPasswordQuery(attachment, m);
      break;
    case Type::kFatal:
      logLine("VPN ERR: " + m.text);
      reason_ = m.text;
      break;
    case Type::kHold:
      spawn(attachment->client->command("hold release"), "hold release");
      break;
    default:
      break;
  }
}

void LinuxOpenVpnController::_onState(const ManagementMessage& m) {
  // Once a stop is asked for, the tunnel is on its way down whatever OpenVPN still reports.
  if (stopAsked_) {
    _clearSession();
    return;
  }
  if (m.name == "CONNECTED") {
    wasUp_ = true;
    if (!session_) {
      session_ = TunnelSession{std::chrono::system_clock::from_time_t(m.time), 0, 0};
      sessions_.add(*session_);
    }
    if (!state_->is(Kind::kConnected)) {
      _takeDnsStatus();
      _setState(VpnConnected::instance());
    }
    // "ERROR" (a step of the set-up failed) or "ROUTE_ERROR" (a route could not be added).
    if (m.text.find("ERROR") != std::string::npos) {
      notices_.add(lastErrorLog_.empty()
                       ? "The VPN connection is up, but OpenVPN reported errors while setting "
                         "it up."
                       : "The VPN connection is up with errors: " + lastErrorLog_);
    }
    return;
  }
  if (m.name == "RECONNECTING") {
    reason_ = m.text;
    _clearSession();
    // A first attempt that failed (a TLS error, no answer) is still the start: connecting.
    if (!wasUp_) return;
    if (!state_->is(Kind::kReconnecting)) _setState(VpnReconnecting::instance());
    return;
  }
  if (m.name == "EXITING") {
    if (!m.text.empty()) reason_ = m.text;
    _clearSession();
    // A failure already published (AUTH_FAILED) stays what the user sees.
    if (!state_->is(Kind::kError) && !state_->is(Kind::kDisconnecting)) {
      _setState(VpnDisconnecting::instance());
    }
    return;
  }
  if (isBuildingState(m.name)) {
    // A tunnel that was up (one left by an earlier run was) is being built again.
    if (state_->is(Kind::kReconnecting)) return;
    if (wasUp_) {
      _clearSession();
      _setState(VpnReconnecting::instance());
      return;
    }
    if (!state_->is(Kind::kConnecting) && !state_->is(Kind::kError) &&
        !state_->is(Kind::kDisconnecting)) {
      _setState(VpnConnecting::instance());
    }
  }
}

void LinuxOpenVpnController::_onPasswordQuery(const std::shared_ptr<Attachment>& attachment,
                                              const ManagementMessage& m) {
  if (m.name == "Verification Failed") {
    logLine("VPN ERR: AUTH_FAILED");
    _setAuthFailed();
    return;
  }
  if (m.name != "Need") return;
  if (m.text == "Auth" && (!userName_.empty() || !userPassword_.empty())) {
    auto user = quoteManagementParameter(userName_);
    auto password = quoteManagementParameter(userPassword_);
    if (user && password) {
      logLine("VPN: OpenVPN asks for the server's credentials; answered");
      spawn(attachment->client->command("username \"Auth\" " + *user), "management username");
      spawn(attachment->client->command("password \"Auth\" " + *password), "management password");
      return;
    }
  }
  const std::string what =
      m.text == "Auth" ? "the server's user name and password" : "a password ('" + m.text + "')";
  logLine("VPN ERR: OpenVPN asks for " + what + ", which this app cannot give");
  _setState(VpnError::make("OpenVPN asks for " + what + ", which the app does not have",
                           std::make_exception_ptr(OpenVpnStartFailedException(
                               "The configuration needs " + what + "."))));
}

void LinuxOpenVpnController::_onManagementClosed(const std::shared_ptr<Attachment>& attachment) {
  logLine("VPN: management interface of OpenVPN " + std::to_string(attachment->pid) + " closed");
  if (wakeEnd_) wakeEnd_();
  _clearSession();
  // A stop under way waits for this itself.
  if (stopAsked_) return;
  // A process of ours reports its exit code next, which says more.
  if (!attachment->adopted && run_ && !run_->ended) return;
  _publishEnded(!attachment->adopted && run_ ? run_->exitSummary : "");
}

void LinuxOpenVpnController::_publishEnded(const std::string& fallbackReason) {
  // A failure already published (AUTH_FAILED, a refused elevation) stays what the user sees.
  if (state_->is(Kind::kError)) return;
  std::string why = !reason_.empty() ? reason_ : fallbackReason;
  if (why.empty()) why = "OpenVPN stopped";
  if (!wasUp_) {
    // It gave up before the tunnel was ever up: the start failed, which is not the account's
    // fault (only AUTH_FAILED says that).
    _setState(VpnError::make("The tunnel could not be started: " + why,
                             std::make_exception_ptr(OpenVpnStartFailedException(why))));
    return;
  }
  std::string message = "The tunnel ended: " + why;
  _setState(VpnError::make(message, std::make_exception_ptr(OpenVpnExitedException(why))));
}

void LinuxOpenVpnController::_onProcessExit(const std::shared_ptr<Run>& run, int code,
                                            const std::string& lastLine) {
  if (run != run_ || stopAsked_) return;
  if (run->attached) {
    // OpenVPN ran and ended without being asked to.  What it said last on its socket may not
    // have been read yet: then the socket's end decides.
    run->exitSummary = "OpenVPN exited with code " + std::to_string(code);
    if (!lastLine.empty()) run->exitSummary += ": " + lastLine;
    if (_attached() && !attachment_->adopted) return;
    _publishEnded(run->exitSummary);
    return;
  }
  // It never got as far as its management interface: elevation, the helper or OpenVPN's
  // start failed.  Only a start in progress is decided here.
  if (!state_->is(Kind::kConnecting)) return;
  if (code == 0 || (run->viaPkexec && code == PkexecExecutor::kDismissedExitCode)) {
    _setState(VpnDisconnected::instance());
    return;
  }
  if (run->viaPkexec && code == PkexecExecutor::kNoAuthorityExitCode) {
    _setState(VpnError::make(std::nullopt, std::make_exception_ptr(PkexecUnavailableException())));
    return;
  }
  std::string message = "OpenVPN exited with code " + std::to_string(code);
  if (!lastLine.empty()) message += ": " + lastLine;
  const std::string details = !reason_.empty() ? reason_ : lastLine.empty() ? message : lastLine;
  _setState(VpnError::make(message, std::make_exception_ptr(OpenVpnStartFailedException(details))));
}

// ---- disconnect ---------------------------------------------------------------------------

Task<void> LinuxOpenVpnController::disconnect() {
  auto self = shared_from_this();
  auto idle = [this] { return state_->is(Kind::kDisconnected) || state_->is(Kind::kIdle); };
  if (idle()) co_return;
  // A start being set up or an earlier stop finishes first.
  auto lock = co_await lifecycle_.lock();
  if (idle()) co_return;
  outSub_.cancel();
  errSub_.cancel();
  _setState(VpnDisconnecting::instance());
  stopping_ = _stopHolding(std::move(lock));
}

Task<void> LinuxOpenVpnController::_stopHolding(AsyncMutex::Lock lock) {
  // `lock` lives in this frame: the next start or stop waits until this one has ended.
  [[maybe_unused]] AsyncMutex::Lock held = std::move(lock);
  co_await _stop();
}

Task<void> LinuxOpenVpnController::_stop() {
  auto self = shared_from_this();
  try {
    stopAsked_ = true;
    // A start under way (a prompt still open) is stopped once its OpenVPN answers.
    while (!_attached() && _startRuns()) co_await sleepFor(kAttachPoll);
    if (_attached()) {
      std::shared_ptr<Attachment> attachment = attachment_;
      logLine("VPN: stopping OpenVPN " + std::to_string(attachment->pid));
      try {
        co_await attachment->client->command("signal SIGTERM");
      } catch (const std::exception&) {
        // Already on its way out.
      }
      if (!co_await _awaitEnd(attachment->pid)) {
        std::string message = "OpenVPN (pid " + std::to_string(attachment->pid) + ") still runs " +
                              std::to_string(stopBound_.count()) + " ms after it was told to stop";
        _setState(VpnError::make(message,
                                 std::make_exception_ptr(OpenVpnStopTimedOutException(message))));
        co_return;
      }
      _setState(VpnDisconnected::instance());
      co_return;
    }
    std::optional<int> pid = pidFile_.liveOpenVpnPid();
    if (!pid) pid = _legacyTunnelPid();
    if (pid) {
      co_await _stopUnreachable(*pid);
      co_return;
    }
    _setState(VpnDisconnected::instance());
  } catch (const std::logic_error&) {
    throw;
  } catch (const std::exception&) {
    _setState(VpnError::make(std::nullopt, std::current_exception()));
  }
}

// A tunnel of this user whose management interface does not answer: only the helper, elevated,
// can stop it.
Task<void> LinuxOpenVpnController::_stopUnreachable(int pid) {
  CommandExecutorPtr executor = executor_;
  logLine("VPN: OpenVPN " + std::to_string(pid) + " does not answer; stopping it as root");
  std::vector<std::string> args{"stop"};
  auto process = co_await executor->start(_helperPath(), args);
  std::weak_ptr<LinuxOpenVpnController> weak = weak_from_this();
  auto refused = [weak](const std::string& line) {
    auto me = weak.lock();
    if (!me || !refusesElevation(line)) return;
    logLine("VPN ERR: !!!!");
    me->_setState(
        VpnError::make(line, std::make_exception_ptr(VpnDisconnectNotPermittedException())));
  };
  stopOutSub_ = process->listenStdout([refused](const std::string& line) {
    logLine("VPN: " + line);
    refused(line);
  });
  stopErrSub_ = process->listenStderr([refused](const std::string& line) {
    logLine("VPN ERR: " + line);
    refused(line);
  });
  int code = co_await process->exitCode();
  logLine("VPN stopped with code: " + std::to_string(code));
  if (code != 0) {
    if (isPkexec(executor) && code == PkexecExecutor::kNoAuthorityExitCode) {
      _setState(
          VpnError::make(std::nullopt, std::make_exception_ptr(PkexecUnavailableException())));
    }
    co_return;
  }
  if (!co_await _awaitEnd(pid)) {
    std::string message = "OpenVPN (pid " + std::to_string(pid) + ") still runs " +
                          std::to_string(stopBound_.count()) + " ms after it was told to stop";
    _setState(
        VpnError::make(message, std::make_exception_ptr(OpenVpnStopTimedOutException(message))));
    co_return;
  }
  _setState(VpnDisconnected::instance());
}

Task<bool> LinuxOpenVpnController::_awaitEnd(std::optional<int> pid) {
  const auto deadline = std::chrono::steady_clock::now() + stopBound_;
  auto alive = [&] {
    if (_attached()) return true;
    if (pid && OpenVpnPidFile::isRunning(*pid)) return true;
    return _startRuns();
  };
  // The socket's end and the started process's exit wake the wait; another process's end is
  // only seen by looking.
  while (alive()) {
    if (std::chrono::steady_clock::now() >= deadline) co_return false;
    auto paused = pauseUnlessWoken(wakeEnd_, kEndPoll);
    co_await paused;
    wakeEnd_ = nullptr;
  }
  co_return true;
}

// ---- status -------------------------------------------------------------------------------

Task<void> LinuxOpenVpnController::syncStatus() {
  auto self = shared_from_this();
  auto lock = co_await lifecycle_.lock();
  if (_attached()) co_return;
  // An OpenVPN that is just starting has its pid file and socket a moment before it listens:
  // while its pid file names it, it is asked again for a short while.
  for (int attempt = 0;; ++attempt) {
    try {
      auto client = co_await OpenVpnManagementClient::connect(paths_.managementSocket);
      const auto asked = std::chrono::steady_clock::now();
      const bool attached = co_await _attach(client, nullptr);
      if (attached) {
        // A tunnel that is there but has not said where it stands is still being built.
        if (state_->is(Kind::kIdle) || state_->is(Kind::kDisconnected)) {
          _setState(VpnReconnecting::instance());
        }
        co_return;
      }
      // Left unanswered: another window follows it.  A connection that ended at once is tried
      // again.
      if (std::chrono::steady_clock::now() - asked >= kAttachAnswer / 2) break;
    } catch (const std::exception&) {
      // No tunnel answers: none runs, one is starting, or one that cannot be reached.
    }
    if (attempt >= kAdoptTries || !pidFile_.liveOpenVpnPid()) break;
    co_await sleepFor(kAttachPoll * 2);
  }
  std::optional<int> pid = pidFile_.liveOpenVpnPid();
  if (!pid) pid = _legacyTunnelPid();
  if (pid) {
    // OpenVPN runs but its management interface does not answer (one of an older version); a
    // stop goes through the helper, and its end is still seen.
    wasUp_ = true;
    _setState(VpnConnected::instance());
    _watchUnreachable(*pid);
    co_return;
  }
  _setState(VpnDisconnected::instance());
}

std::optional<int> LinuxOpenVpnController::_legacyTunnelPid() const {
  auto pid = OpenVpnPidFile(paths_.legacyPidFile).liveOpenVpnPid();
  if (!pid) return std::nullopt;
  // Believed only when that OpenVPN says it writes this very file.
  gchar* text = nullptr;
  gsize size = 0;
  if (!g_file_get_contents(("/proc/" + std::to_string(*pid) + "/cmdline").c_str(), &text, &size,
                           nullptr)) {
    return std::nullopt;
  }
  const std::string cmdline(text, size);
  g_free(text);
  const std::string written = std::string("--writepid") + '\0' + paths_.legacyPidFile + '\0';
  if (cmdline.find(written) == std::string::npos) return std::nullopt;
  return pid;
}

void LinuxOpenVpnController::_watchUnreachable(int pid) {
  _unwatchUnreachable();
  const int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) return;
  struct Watch {
    std::weak_ptr<LinuxOpenVpnController> controller;
    int fd;
    int pid;
  };
  auto* watch = new Watch{weak_from_this(), fd, pid};
  unreachableWatch_ = g_unix_fd_add_full(
      G_PRIORITY_DEFAULT, fd, G_IO_IN,
      [](gint, GIOCondition, gpointer data) -> gboolean {
        auto* w = static_cast<Watch*>(data);
        if (auto me = w->controller.lock()) {
          me->unreachableWatch_ = 0;
          if (me->wakeEnd_) me->wakeEnd_();
          if (!me->stopAsked_) {
            me->_publishEnded("OpenVPN (pid " + std::to_string(w->pid) + ") has ended");
          }
        }
        return G_SOURCE_REMOVE;
      },
      watch,
      [](gpointer data) {
        auto* w = static_cast<Watch*>(data);
        close(w->fd);
        delete w;
      });
}

void LinuxOpenVpnController::_unwatchUnreachable() {
  if (unreachableWatch_ != 0) g_source_remove(std::exchange(unreachableWatch_, 0));
}

// ---- network changes ----------------------------------------------------------------------

void LinuxOpenVpnController::onNetworkAvailable(bool available) {
  const bool cameBack = available && !networkAvailable_;
  networkAvailable_ = available;
  if (!cameBack) return;
  if (networkSettle_ != 0) g_source_remove(networkSettle_);
  auto* weak = new std::weak_ptr<LinuxOpenVpnController>(weak_from_this());
  networkSettle_ = g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(kNetworkSettle.count()),
      [](gpointer data) -> gboolean {
        if (auto me = static_cast<std::weak_ptr<LinuxOpenVpnController>*>(data)->lock()) {
          me->networkSettle_ = 0;
          me->_sendReconnect();
        }
        return G_SOURCE_REMOVE;
      },
      weak,
      [](gpointer data) { delete static_cast<std::weak_ptr<LinuxOpenVpnController>*>(data); });
}

void LinuxOpenVpnController::_sendReconnect() {
  if (!attachment_ || attachment_->closed) return;
  if (!state_->is(Kind::kConnected) && !state_->is(Kind::kReconnecting)) return;
  logLine("VPN: the network is back; OpenVPN reconnects now");
  spawn(attachment_->client->command("signal SIGUSR1"), "management SIGUSR1");
}

Task<void> LinuxOpenVpnController::dispose() {
  outSub_.cancel();
  errSub_.cancel();
  stopOutSub_.cancel();
  stopErrSub_.cancel();
  stopping_ = Task<void>();
  if (networkSettle_ != 0) {
    g_source_remove(networkSettle_);
    networkSettle_ = 0;
  }
  _unwatchUnreachable();
  // Ending the app leaves the tunnel running; only our connection to it ends.
  if (auto attachment = std::exchange(attachment_, nullptr)) attachment->client->close();
  status_.close();
  sessions_.close();
  notices_.close();
  co_return;
}

void LinuxOpenVpnController::prepare() {
  spawn(
      [](std::shared_ptr<LinuxOpenVpnController> self) -> Task<void> {
        try {
          [[maybe_unused]] std::string path = co_await self->locator_.openVpnExecutable();
        } catch (const std::exception&) {
          // connect resolves again and reports it.
        }
      }(shared_from_this()),
      "LinuxOpenVpnController prepare");
}

}  // namespace velmora
