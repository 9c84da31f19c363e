// Starting, watching and stopping OpenVPN; locating a suitable OpenVPN executable.
#include "appcore/data/vpn/linux_open_vpn_controller.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <gio/gunixoutputstream.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <stdexcept>
#include <string_view>
#include <system_error>

#include "appcore/data/command/pkexec_executor.h"
#include "appcore/domain/exception/vpn/open_vpn_client_exceptions.h"
#include "appcore/domain/exception/vpn/vpn_operation_not_permitted_exception.h"
#include "appcore/platform/async/file_contents.h"
#include "appcore/platform/async/gio_await.h"
#include "appcore/platform/async/spawn.h"
#include "appcore/util/linux/cmd/linux_cmd_utils.h"
#include "appcore/util/linux/cmd/log_line.h"
#include "appcore/util/string_utils.h"

namespace velmora {
namespace {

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

std::string readSmallFile(const std::string& path) {
  gchar* text = nullptr;
  gsize size = 0;
  if (!g_file_get_contents(path.c_str(), &text, &size, nullptr)) return {};
  std::string s(text, size);
  g_free(text);
  return s;
}

// Removes a file of ours at `path` so it can be created anew; refuses one of another user.
void clearOwnPath(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return;
    throwErrno("cannot inspect " + path);
  }
  if (st.st_uid != geteuid()) {
    throw std::system_error(EEXIST, std::generic_category(), path + " belongs to another user");
  }
  if (unlink(path.c_str()) != 0 && errno != ENOENT) throwErrno("cannot remove " + path);
}

int createExclusive(const std::string& path, mode_t mode) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) throwErrno("cannot create " + path);
  return fd;
}

}  // namespace

// The credentials file of one OpenVPN process; removed when that process ends, unless the
// path has meanwhile been given to a newer process.
struct LinuxOpenVpnController::CredentialsFile {
  std::string path;
  dev_t dev = 0;
  ino_t ino = 0;

  static std::shared_ptr<CredentialsFile> write(const std::string& path, const std::string& text) {
    clearOwnPath(path);
    int fd = createExclusive(path, 0600);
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

std::shared_ptr<LinuxOpenVpnController> LinuxOpenVpnController::create(CommandExecutorPtr executor,
                                                                       OpenVpnPaths paths) {
  return std::shared_ptr<LinuxOpenVpnController>(
      new LinuxOpenVpnController(std::move(executor), std::move(paths)));
}

LinuxOpenVpnController::LinuxOpenVpnController(CommandExecutorPtr executor, OpenVpnPaths paths)
    : executor_(std::move(executor)), paths_(std::move(paths)), state_(VpnIdle::instance()) {}

LinuxOpenVpnController::~LinuxOpenVpnController() = default;

void LinuxOpenVpnController::_setState(VpnStatePtr state) {
  state_ = state;
  status_.add(std::move(state));
}

// ---- pid file ----------------------------------------------------------------------------

std::optional<int> LinuxOpenVpnController::_readPid() const {
  int fd = open(paths_.pidFile.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  bool trusted =
      fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_uid == 0 || st.st_uid == geteuid());
  char buf[64];
  ssize_t n = trusted ? read(fd, buf, sizeof buf) : -1;
  close(fd);
  if (n <= 0 || n == static_cast<ssize_t>(sizeof buf)) return std::nullopt;
  std::string text = trim(std::string_view(buf, static_cast<size_t>(n)));
  int pid = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), pid);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty() || pid <= 0) {
    return std::nullopt;
  }
  return pid;
}

bool LinuxOpenVpnController::_isOpenVpnAlive(int pid) {
  std::string dir = "/proc/" + std::to_string(pid);
  if (!g_file_test(dir.c_str(), G_FILE_TEST_IS_DIR)) return false;
  // "pid (comm) S ...": an ended but unreaped process is no tunnel.
  std::string stat = readSmallFile(dir + "/stat");
  size_t close = stat.rfind(')');
  if (close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] == 'Z') {
    return false;
  }
  std::string comm = trim(readSmallFile(dir + "/comm"));
  if (contains(comm, "openvpn")) return true;
  gchar* exe = g_file_read_link((dir + "/exe").c_str(), nullptr);
  bool isOpenVpn = false;
  if (exe) {
    gchar* base = g_path_get_basename(exe);
    isOpenVpn = contains(base, "openvpn");
    g_free(base);
    g_free(exe);
  }
  return isOpenVpn;
}

void LinuxOpenVpnController::_cleanupPidIfDead() {
  auto pid = _readPid();
  if (pid && !_isOpenVpnAlive(*pid)) unlink(paths_.pidFile.c_str());
}

// ---- connect ------------------------------------------------------------------------------

Task<void> LinuxOpenVpnController::connect(VpnServerPtr server, std::string configPath) {
  auto self = shared_from_this();
  if (state_->is(VpnState::Kind::kConnecting) || state_->is(VpnState::Kind::kConnected)) {
    co_return;
  }
  std::shared_ptr<CredentialsFile> credentials;
  bool started = false;
  try {
    std::string path = co_await openVpnExecutable();
    logLine("_resolvedOpenVpnPath: " + path);
    _setState(VpnConnecting::instance());
    _cleanupPidIfDead();
    outSub_.cancel();
    errSub_.cancel();

    std::vector<std::string> args{"--config", configPath};
    if (server && (!server->userName.empty() || !server->userPassword.empty())) {
      credentials = CredentialsFile::write(configPath + "_auth.txt",
                                           server->userName + "\n" + server->userPassword);
      args.insert(args.end(), {"--auth-user-pass", credentials->path});
    }
    args.insert(args.end(), {"--writepid", paths_.pidFile});

    CommandExecutorPtr executor = executor_;
    bool viaPkexec = dynamic_cast<PkexecExecutor*>(executor.get()) != nullptr;
    auto process = co_await executor->start(path, args);
    started = true;
    process_ = process;

    // The last line the process printed, for the message of a failed start.
    auto lastLine = std::make_shared<std::string>();
    std::weak_ptr<LinuxOpenVpnController> weak = self;
    outSub_ = process->listenStdout([weak, lastLine](const std::string& line) {
      auto me = weak.lock();
      if (!me) return;
      if (!line.empty()) *lastLine = line;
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
    errSub_ = process->listenStderr([weak, lastLine](const std::string& line) {
      auto me = weak.lock();
      if (!me) return;
      if (!line.empty()) *lastLine = line;
      logLine("VPN ERR: " + line);
      if (contains(line, "AUTH_FAILED")) me->_setState(VpnError::make("AUTH_FAILED"));
      if (containsFolded(line, "no password was provided")) {
        logLine("line.toLowerCase().contains(\"no password was provided\")");
        me->_setState(
            VpnError::make(line, std::make_exception_ptr(VpnConnectNotPermittedException())));
      }
    });
    std::weak_ptr<StartedProcess> weakProcess = process;
    process->onExit([weak, weakProcess, credentials, viaPkexec, lastLine](int code) {
      logLine("VPN exited: " + std::to_string(code));
      if (credentials) credentials->remove();
      auto me = weak.lock();
      if (!me) return;
      me->onOpenVpnExit(weakProcess.lock(), viaPkexec, code, *lastLine);
    });
  } catch (const std::logic_error&) {
    throw;
  } catch (const std::exception&) {
    if (credentials && !started) credentials->remove();
    _setState(VpnError::make(std::nullopt, std::current_exception()));
  }
}

void LinuxOpenVpnController::onOpenVpnExit(const std::shared_ptr<StartedProcess>& process,
                                           bool viaPkexec, int code, const std::string& lastLine) {
  _cleanupPidIfDead();
  // Only the process of the latest connect decides about a connect in progress.
  if (!state_->is(VpnState::Kind::kConnecting) || !process || process != process_) return;
  if (code == 0 || (viaPkexec && code == PkexecExecutor::kDismissedExitCode)) {
    _setState(VpnDisconnected::instance());
    return;
  }
  std::string message = "OpenVPN exited with code " + std::to_string(code);
  if (!lastLine.empty()) message += ": " + lastLine;
  _setState(VpnError::make(message));
}

// ---- disconnect ---------------------------------------------------------------------------

Task<void> LinuxOpenVpnController::disconnect() {
  auto self = shared_from_this();
  if (state_->is(VpnState::Kind::kDisconnected) || state_->is(VpnState::Kind::kIdle)) co_return;
  try {
    outSub_.cancel();
    errSub_.cancel();
    _setState(VpnDisconnecting::instance());
    auto pid = _readPid();
    if (pid && !_isOpenVpnAlive(*pid)) pid.reset();
    if (!pid) {
      _setState(VpnDisconnected::instance());
      co_return;
    }
    std::vector<std::string> killArgs{"-SIGTERM", std::to_string(*pid)};
    auto process = co_await executor_->start("kill", killArgs);
    std::weak_ptr<LinuxOpenVpnController> weak = self;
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
    process->onExit([weak](int code) {
      logLine("VPN stopped with code: " + std::to_string(code));
      auto me = weak.lock();
      if (!me || code != 0) return;
      me->_cleanupPidIfDead();
      me->_setState(VpnDisconnected::instance());
    });
  } catch (const std::logic_error&) {
    throw;
  } catch (const std::exception&) {
    _setState(VpnError::make(std::nullopt, std::current_exception()));
  }
}

// ---- status -------------------------------------------------------------------------------

Task<void> LinuxOpenVpnController::syncStatus() {
  auto pid = _readPid();
  if (!pid) {
    _setState(VpnDisconnected::instance());
    co_return;
  }
  if (_isOpenVpnAlive(*pid)) {
    _setState(VpnConnected::instance());
    co_return;
  }
  unlink(paths_.pidFile.c_str());
  _setState(VpnDisconnected::instance());
}

Task<void> LinuxOpenVpnController::dispose() {
  outSub_.cancel();
  errSub_.cancel();
  killOutSub_.cancel();
  killErrSub_.cancel();
  status_.close();
  co_return;
}

// ---- locating OpenVPN ---------------------------------------------------------------------

std::string LinuxOpenVpnController::packagedDir() const {
  if (!paths_.programDir.empty()) return paths_.programDir;
  gchar* exe = g_file_read_link("/proc/self/exe", nullptr);
  if (!exe) return {};
  gchar* dir = g_path_get_dirname(exe);
  std::string result = dir;
  g_free(dir);
  g_free(exe);
  return result;
}

void LinuxOpenVpnController::prepare() {
  spawn(
      [](std::shared_ptr<LinuxOpenVpnController> self) -> Task<void> {
        try {
          [[maybe_unused]] std::string path = co_await self->openVpnExecutable();
        } catch (const std::exception&) {
          // connect resolves again and reports it.
        }
      }(shared_from_this()),
      "LinuxOpenVpnController prepare");
}

Task<std::string> LinuxOpenVpnController::openVpnExecutable() {
  auto lock = co_await resolving_.lock();
  if (!_resolvedOpenVpnPath.empty() &&
      g_file_test(_resolvedOpenVpnPath.c_str(), G_FILE_TEST_IS_EXECUTABLE)) {
    co_return _resolvedOpenVpnPath;
  }
  _resolvedOpenVpnPath.clear();
  std::string path = co_await _resolveOpenVpnExecutable();
  _resolvedOpenVpnPath = path;
  co_return path;
}

Task<std::string> LinuxOpenVpnController::_resolveOpenVpnExecutable() {
  std::optional<std::string> systemPath;
  try {
    std::vector<std::string> argv{"which", "openvpn"};
    CommandOutput which = co_await LinuxCmdUtils::run(argv);
    std::string path = trim(which.stdoutText);
    if (which.exitCode == 0 && !path.empty()) systemPath = path;
  } catch (const std::exception&) {
    // No "which": treated as no system OpenVPN.
  }

  if (systemPath) {
    logLine("VPN: Найдена системная утилита openvpn по пути: " + *systemPath +
            ". Проверяем версию...");
    auto version = co_await LinuxCmdUtils::getOpenVpnVersion(*systemPath);
    if (version && !version->empty()) {
      std::string shortVersion = getShortOpenVpnVersion(*version).value_or("null");
      if (LinuxCmdUtils::supportsDataCiphersByVersion(*version)) {
        logLine("VPN: Системный OpenVPN подходит (Версия: " + shortVersion + "). Используем его.");
        co_return *systemPath;
      }
      logLine("VPN: Системный OpenVPN устарел (" + shortVersion + "). Ищем встроенный...");
    }
  }

  std::string packaged = packagedDir() + "/" + "openvpn";
  if (!g_file_test(packaged.c_str(), G_FILE_TEST_EXISTS)) {
    logLine("VPN ERROR: Клиент OpenVPN (>= 2.5) не обнаружен ни в системе, ни внутри бандла!");
    throw OpenVpnClientNotFoundException();
  }
  logLine("VPN: Используем встроенный OpenVPN: " + packaged + ". Проверяем версию...");
  auto version = co_await LinuxCmdUtils::getOpenVpnVersion(packaged);
  if (!version || version->empty()) throw OpenVpnClientNotFoundException();
  if (!LinuxCmdUtils::supportsDataCiphersByVersion(*version)) {
    throw OpenVpnClientNeedUpdateException(getShortOpenVpnVersion(*version).value_or("null"));
  }
  logLine("VPN: Встроенный OpenVPN успешно валидирован и готов к работе.");
  if (!contains(packaged, ".mount_")) co_return packaged;
  std::string exported = co_await exportExecutable(packaged);
  co_return exported;
}

Task<std::string> LinuxOpenVpnController::exportExecutable(std::string source) {
  const std::string target = paths_.exportedExecutable;
  logLine("VPN: Обнаружена среда AppImage. Копируем бинарник в " + target +
          " для поддержки sudo...");
  std::string failure;
  try {
    clearOwnPath(target);
    using ObjectPtr = std::unique_ptr<void, decltype(&g_object_unref)>;
    ObjectPtr out(g_unix_output_stream_new(createExclusive(target, 0700), TRUE), g_object_unref);
    ObjectPtr file(g_file_new_for_path(source.c_str()), g_object_unref);
    try {
      auto readResult = co_await gioCall([&](GCancellable* c, GAsyncReadyCallback cb, gpointer ud) {
        g_file_read_async(G_FILE(file.get()), G_PRIORITY_DEFAULT, c, cb, ud);
      });
      GError* error = nullptr;
      ObjectPtr in(g_file_read_finish(G_FILE(file.get()), readResult.get(), &error),
                   g_object_unref);
      throwIfError(error);
      co_await spliceStream(G_OUTPUT_STREAM(out.get()), G_INPUT_STREAM(in.get()));
    } catch (const std::exception&) {
      out.reset();
      unlink(target.c_str());
      throw;
    }
    std::vector<std::string> chmod{"chmod", "755", target};
    co_await LinuxCmdUtils::run(chmod);
    logLine("VPN: Бинарник успешно экспортирован. Новый путь: " + target);
    co_return target;
  } catch (const std::exception& e) {
    failure = e.what();
  }
  logLine("VPN WARNING: Не удалось скопировать бинарник в /tmp (" + failure +
          "). Пробуем оригинальный путь.");
  co_return source;
}

}  // namespace velmora
