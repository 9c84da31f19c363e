// Starting, watching and stopping OpenVPN.
#include "appcore/data/vpn/linux_open_vpn_controller.h"

#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string_view>
#include <system_error>

#include "appcore/data/command/pkexec_executor.h"
#include "appcore/data/vpn/own_file.h"
#include "appcore/data/vpn/trusted_executable.h"
#include "appcore/domain/exception/vpn/open_vpn_client_exceptions.h"
#include "appcore/domain/exception/vpn/open_vpn_run_exceptions.h"
#include "appcore/domain/exception/vpn/pkexec_unavailable_exception.h"
#include "appcore/domain/exception/vpn/vpn_operation_not_permitted_exception.h"
#include "appcore/platform/async/gio_await.h"
#include "appcore/platform/async/spawn.h"
#include "appcore/util/log_line.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;

// How often a stop looks for the pid of a start under way (an elevation prompt may be open for
// a long time) and for the end of a signalled OpenVPN.
constexpr auto kPidPoll = 50ms;
constexpr auto kEndPoll = 20ms;

bool contains(std::string_view text, std::string_view needle) {
  return text.find(needle) != std::string_view::npos;
}

// Unicode-aware case-insensitive test: sudo and kill speak the user's language, and
// "Операция" starts with a capital that ASCII lowering would miss.
bool containsFolded(const std::string& line, const char* needle) {
  gchar* a = g_utf8_casefold(line.c_str(), -1);
  gchar* b = g_utf8_casefold(needle, -1);
  bool found = strstr(a, b) != nullptr;
  g_free(a);
  g_free(b);
  return found;
}

[[noreturn]] void throwErrno(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

bool isPkexec(const CommandExecutorPtr& executor) {
  return dynamic_cast<PkexecExecutor*>(executor.get()) != nullptr;
}

// OpenVPN closes a failed run with a line that names no cause; the line before it does.
bool namesNoCause(std::string_view line) {
  return contains(line, "Exiting due to fatal error") ||
         contains(line, "Use --help for more information.");
}

// The line that best tells why OpenVPN ended: its last one, unless that only closes the run.
struct LastLine {
  std::string last;
  std::string telling;
  void see(const std::string& line) {
    if (line.empty()) return;
    last = line;
    if (!namesNoCause(line)) telling = line;
  }
  const std::string& best() const { return telling.empty() ? last : telling; }
};

}  // namespace

// The credentials file of one OpenVPN process; removed when that process ends, unless the
// path has meanwhile been given to a newer process.
struct LinuxOpenVpnController::CredentialsFile {
  std::string path;
  dev_t dev = 0;
  ino_t ino = 0;

  static std::shared_ptr<CredentialsFile> write(const std::string& path, const std::string& text) {
    removeOwnFile(path);
    int fd = createOwnFile(path, 0600);
    auto file = std::make_shared<CredentialsFile>();
    file->path = path;
    struct stat st {};
    if (fstat(fd, &st) != 0 || fchmod(fd, 0600) != 0) {
      int saved = errno;
      close(fd);
      unlink(path.c_str());
      errno = saved;
      throwErrno("cannot protect " + path);
    }
    file->dev = st.st_dev;
    file->ino = st.st_ino;
    size_t done = 0;
    while (done < text.size()) {
      ssize_t n = ::write(fd, text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        int saved = errno;
        close(fd);
        unlink(path.c_str());
        errno = saved;
        throwErrno("cannot write " + path);
      }
      done += static_cast<size_t>(n);
    }
    if (close(fd) != 0) {
      int saved = errno;
      unlink(path.c_str());
      errno = saved;
      throwErrno("cannot write " + path);
    }
    return file;
  }

  void remove() const {
    struct stat st {};
    if (lstat(path.c_str(), &st) == 0 && st.st_dev == dev && st.st_ino == ino) {
      unlink(path.c_str());
    }
  }
};

// One start of OpenVPN: the process the executor started (pkexec, sudo or OpenVPN itself).
struct LinuxOpenVpnController::Run {
  std::shared_ptr<StartedProcess> process;
  bool viaPkexec = false;
  bool ended = false;
};

std::shared_ptr<LinuxOpenVpnController> LinuxOpenVpnController::create(
    CommandExecutorPtr executor, OpenVpnPaths paths, std::chrono::milliseconds stopBound) {
  return std::shared_ptr<LinuxOpenVpnController>(
      new LinuxOpenVpnController(std::move(executor), std::move(paths), stopBound));
}

LinuxOpenVpnController::LinuxOpenVpnController(CommandExecutorPtr executor, OpenVpnPaths paths,
                                               std::chrono::milliseconds stopBound)
    : executor_(std::move(executor)),
      locator_(paths),
      pidFile_(paths.pidFile),
      stopBound_(stopBound),
      state_(VpnIdle::instance()) {}

LinuxOpenVpnController::~LinuxOpenVpnController() = default;

void LinuxOpenVpnController::_setState(VpnStatePtr state) {
  state_ = state;
  status_.add(std::move(state));
}

bool LinuxOpenVpnController::_startRuns() const {
  // The exit is reported once the pipes are drained too, which may come a little later.
  return run_ && !run_->ended && OpenVpnPidFile::isRunning(run_->process->pid());
}

bool LinuxOpenVpnController::_ownOpenVpnRuns() const {
  return _startRuns() || pidFile_.liveOpenVpnPid().has_value();
}

// ---- connect ------------------------------------------------------------------------------

Task<void> LinuxOpenVpnController::connect(VpnServerPtr server, std::string configPath) {
  auto self = shared_from_this();
  auto busy = [this] {
    return state_->is(VpnState::Kind::kConnecting) || state_->is(VpnState::Kind::kConnected);
  };
  if (busy()) co_return;
  auto lock = co_await lifecycle_.lock();
  if (busy()) co_return;
  if (_ownOpenVpnRuns()) {
    // A start or tunnel of ours is still there (a stop that failed, an error while it ran):
    // it goes first, and nothing starts unless it went.
    outSub_.cancel();
    errSub_.cancel();
    _setState(VpnDisconnecting::instance());
    co_await _stop();
    if (!state_->is(VpnState::Kind::kDisconnected)) co_return;
  }
  co_await _start(std::move(server), std::move(configPath));
}

Task<void> LinuxOpenVpnController::_start(VpnServerPtr server, std::string configPath) {
  auto self = shared_from_this();
  std::shared_ptr<CredentialsFile> credentials;
  bool started = false;
  try {
    std::string path = co_await locator_.openVpnExecutable();
    // The previous process has ended, but its exit, which removes its credentials file, is
    // reported once its pipes are drained: that must come before this start writes the file
    // anew, possibly under the same inode.
    const auto deadline = std::chrono::steady_clock::now() + stopBound_;
    while (run_ && !run_->ended && std::chrono::steady_clock::now() < deadline) {
      co_await sleepFor(kEndPoll);
    }
    logLine("_resolvedOpenVpnPath: " + path);
    _setState(VpnConnecting::instance());
    pidFile_.removeIfDead();
    outSub_.cancel();
    errSub_.cancel();

    std::vector<std::string> args{"--config", configPath};
    if (server && (!server->userName.empty() || !server->userPassword.empty())) {
      credentials = CredentialsFile::write(configPath + "_auth.txt",
                                           server->userName + "\n" + server->userPassword);
      args.insert(args.end(), {"--auth-user-pass", credentials->path});
    }
    args.insert(args.end(), {"--writepid", pidFile_.path()});

    CommandExecutorPtr executor = executor_;
    auto run = std::make_shared<Run>();
    run->viaPkexec = isPkexec(executor);
    run->process = co_await executor->start(path, args);
    started = true;
    run_ = run;

    // The last line the process printed, for the message of a failed start.
    auto lastLine = std::make_shared<LastLine>();
    std::weak_ptr<LinuxOpenVpnController> weak = self;
    outSub_ = run->process->listenStdout([weak, lastLine](const std::string& line) {
      auto me = weak.lock();
      if (!me) return;
      lastLine->see(line);
      logLine("VPN: " + line);
      if (contains(line, "Initialization Sequence Completed")) {
        me->_setState(VpnConnected::instance());
      }
      if (contains(line, "Operation not permitted")) {
        me->_setState(
            VpnError::make(line, std::make_exception_ptr(VpnConnectNotPermittedException())));
      }
      // OpenVPN 2.6 reports a refused login on standard output.
      if (contains(line, "AUTH_FAILED")) me->_setState(VpnError::make("AUTH_FAILED"));
    });
    errSub_ = run->process->listenStderr([weak, lastLine](const std::string& line) {
      auto me = weak.lock();
      if (!me) return;
      lastLine->see(line);
      logLine("VPN ERR: " + line);
      if (contains(line, "AUTH_FAILED")) me->_setState(VpnError::make("AUTH_FAILED"));
      if (containsFolded(line, "no password was provided")) {
        logLine("line.toLowerCase().contains(\"no password was provided\")");
        me->_setState(
            VpnError::make(line, std::make_exception_ptr(VpnConnectNotPermittedException())));
      }
    });
    std::weak_ptr<Run> weakRun = run;
    run->process->onExit([weak, weakRun, credentials, lastLine](int code) {
      logLine("VPN exited: " + std::to_string(code));
      if (credentials) credentials->remove();
      auto ended = weakRun.lock();
      if (ended) ended->ended = true;
      auto me = weak.lock();
      if (me && ended) me->_onOpenVpnExit(ended, code, lastLine->best());
    });
  } catch (const std::logic_error&) {
    throw;
  } catch (const std::exception&) {
    if (credentials && !started) credentials->remove();
    _setState(VpnError::make(std::nullopt, std::current_exception()));
  }
}

void LinuxOpenVpnController::_onOpenVpnExit(const std::shared_ptr<Run>& run, int code,
                                            const std::string& lastLine) {
  pidFile_.removeIfDead();
  if (run != run_) return;
  std::string message = "OpenVPN exited with code " + std::to_string(code);
  if (!lastLine.empty()) message += ": " + lastLine;
  // What the user is shown beside the plain words: OpenVPN's own last word, or the exit code.
  const std::string details = lastLine.empty() ? message : lastLine;
  // A tunnel that ends without being asked to is gone: saying "connected" would be a lie.
  if (state_->is(VpnState::Kind::kConnected)) {
    _setState(VpnError::make(message, std::make_exception_ptr(OpenVpnExitedException(details))));
    return;
  }
  // Only the process of the latest connect decides about a connect in progress.
  if (!state_->is(VpnState::Kind::kConnecting)) return;
  if (code == 0 || (run->viaPkexec && code == PkexecExecutor::kDismissedExitCode)) {
    _setState(VpnDisconnected::instance());
    return;
  }
  if (run->viaPkexec && code == PkexecExecutor::kNoAuthorityExitCode) {
    _setState(VpnError::make(std::nullopt, std::make_exception_ptr(PkexecUnavailableException())));
    return;
  }
  // Any other failed start (TLS, tun device, options, an unreachable server) is not the
  // account's fault: only OpenVPN's AUTH_FAILED says that.
  _setState(VpnError::make(message, std::make_exception_ptr(OpenVpnStartFailedException(details))));
}

// ---- disconnect ---------------------------------------------------------------------------

Task<void> LinuxOpenVpnController::disconnect() {
  auto self = shared_from_this();
  auto idle = [this] {
    return state_->is(VpnState::Kind::kDisconnected) || state_->is(VpnState::Kind::kIdle);
  };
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
  try {
    auto pid = co_await _awaitOpenVpnPid();
    if (!pid) {
      _setState(VpnDisconnected::instance());
      co_return;
    }
    CommandExecutorPtr executor = executor_;
    std::vector<std::string> killArgs{"-SIGTERM", std::to_string(*pid)};
    auto process = co_await executor->start(killExecutable(), killArgs);
    std::weak_ptr<LinuxOpenVpnController> weak = weak_from_this();
    killOutSub_ = process->listenStdout([weak](const std::string& line) {
      auto me = weak.lock();
      if (!me) return;
      logLine("VPN: " + line);
      if (contains(line, "Operation not permitted")) {
        me->_setState(
            VpnError::make(line, std::make_exception_ptr(VpnDisconnectNotPermittedException())));
      }
    });
    killErrSub_ = process->listenStderr([weak](const std::string& line) {
      auto me = weak.lock();
      if (!me) return;
      logLine("VPN ERR: " + line);
      // An unprivileged kill says "Operation not permitted" on standard error.
      if (containsFolded(line, "no password was provided") ||
          containsFolded(line, "операция не позволена") ||
          containsFolded(line, "operation not permitted")) {
        logLine("VPN ERR: !!!!");
        me->_setState(
            VpnError::make(line, std::make_exception_ptr(VpnDisconnectNotPermittedException())));
      }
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
    if (!co_await _awaitEnd(*pid)) {
      std::string message = "OpenVPN (pid " + std::to_string(*pid) + ") still runs " +
                            std::to_string(stopBound_.count()) + " ms after it was told to stop";
      _setState(
          VpnError::make(message, std::make_exception_ptr(OpenVpnStopTimedOutException(message))));
      co_return;
    }
    pidFile_.removeIfDead();
    _setState(VpnDisconnected::instance());
  } catch (const std::logic_error&) {
    throw;
  } catch (const std::exception&) {
    _setState(VpnError::make(std::nullopt, std::current_exception()));
  }
}

Task<std::optional<int>> LinuxOpenVpnController::_awaitOpenVpnPid() {
  for (;;) {
    if (auto pid = pidFile_.liveOpenVpnPid()) co_return pid;
    // A start under way writes its pid file once it is authorised and running.
    if (!_startRuns()) co_return std::nullopt;
    co_await sleepFor(kPidPoll);
  }
}

Task<bool> LinuxOpenVpnController::_awaitEnd(int pid) {
  const auto deadline = std::chrono::steady_clock::now() + stopBound_;
  while (OpenVpnPidFile::isOpenVpnAlive(pid)) {
    if (std::chrono::steady_clock::now() >= deadline) co_return false;
    co_await sleepFor(kEndPoll);
  }
  co_return true;
}

// ---- status -------------------------------------------------------------------------------

Task<void> LinuxOpenVpnController::syncStatus() {
  auto pid = pidFile_.readPid();
  if (!pid) {
    _setState(VpnDisconnected::instance());
    co_return;
  }
  if (OpenVpnPidFile::isOpenVpnAlive(*pid)) {
    _setState(VpnConnected::instance());
    co_return;
  }
  unlink(pidFile_.path().c_str());
  _setState(VpnDisconnected::instance());
}

Task<void> LinuxOpenVpnController::dispose() {
  outSub_.cancel();
  errSub_.cancel();
  killOutSub_.cancel();
  killErrSub_.cancel();
  stopping_ = Task<void>();
  status_.close();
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
