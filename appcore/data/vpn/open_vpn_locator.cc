// The choice between the system's and the packaged OpenVPN, and the AppImage export.
#include "appcore/data/vpn/open_vpn_locator.h"

#include <gio/gio.h>
#include <gio/gunixoutputstream.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <vector>

#include "appcore/data/vpn/own_file.h"
#include "appcore/data/vpn/trusted_executable.h"
#include "appcore/domain/exception/vpn/open_vpn_client_exceptions.h"
#include "appcore/platform/async/file_contents.h"
#include "appcore/platform/async/gio_await.h"
#include "appcore/util/linux/cmd/linux_cmd_utils.h"
#include "appcore/util/log_line.h"
#include "appcore/util/string_utils.h"

namespace velmora {

// Holds resolving_ for the whole call, so a caller that arrives during a search waits for it and
// then finds resolvedPath_ already set, reusing it while it still passes its check.
Task<std::string> OpenVpnLocator::openVpnExecutable() {
  auto lock = co_await resolving_.lock();
  if (!resolvedPath_.empty() && _stillTrusted()) co_return resolvedPath_;
  // Cleared before searching so that a search that throws leaves no earlier path behind;
  // resolveOpenVpnExecutable stores the new path itself only when it succeeds.
  resolvedPath_.clear();
  std::string path = co_await resolveOpenVpnExecutable();
  co_return path;
}

// Any exception from the checks counts as no longer runnable instead of escaping, so
// openVpnExecutable just searches again.
bool OpenVpnLocator::_stillTrusted() const {
  try {
    // The check must give back exactly the stored path; any other returned path also counts as a
    // failure.
    if (resolvedIsSystem_) return requireSystemExecutable(resolvedPath_) == resolvedPath_;
    requireOwnExecutable(resolvedPath_);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// The system OpenVPN found on PATH is used only when `which` exits 0 with non-empty output and its
// version supports data ciphers. Otherwise the packaged copy is used, and it must exist, pass
// requireOwnExecutable and support data ciphers, or the search throws.
Task<std::string> OpenVpnLocator::resolveOpenVpnExecutable() {
  std::optional<std::string> systemPath;
  try {
    std::vector<std::string> argv{"which", "openvpn"};
    CommandOutput which = co_await LinuxCmdUtils::run(argv);
    std::string path = trim(which.stdoutText);
    if (which.exitCode == 0 && !path.empty()) systemPath = path;
  } catch (const std::exception&) {
    // No "which": treated as no system OpenVPN.
  }

  // A system program that fails requireSystemExecutable throws here and ends the search; it does
  // not fall back to the packaged copy.
  if (systemPath) {
    logLine("VPN: Найдена системная утилита openvpn по пути: " + *systemPath +
            ". Проверяем версию...");
    // Whatever PATH holds is run as root only if nobody but root can change it.
    std::string checked = requireSystemExecutable(*systemPath);
    auto version = co_await LinuxCmdUtils::getOpenVpnVersion(checked);
    // A version that cannot be read, or reads empty, skips the system program without a message
    // and goes on to the packaged copy.
    if (version && !version->empty()) {
      std::string shortVersion = getShortOpenVpnVersion(*version).value_or("null");
      if (LinuxCmdUtils::supportsDataCiphersByVersion(*version)) {
        logLine("VPN: Системный OpenVPN подходит (Версия: " + shortVersion + "). Используем его.");
        resolvedPath_ = checked;
        resolvedIsSystem_ = true;
        co_return checked;
      }
      logLine("VPN: Системный OpenVPN устарел (" + shortVersion + "). Ищем встроенный...");
    }
  }

  // With packagedDir() empty, because the program folder is unknown, this becomes "/openvpn".
  std::string packaged = packagedDir() + "/" + "openvpn";
  if (!g_file_test(packaged.c_str(), G_FILE_TEST_EXISTS)) {
    logLine("VPN ERROR: Клиент OpenVPN (>= 2.5) не обнаружен ни в системе, ни внутри бандла!");
    throw OpenVpnClientNotFoundException();
  }
  requireOwnExecutable(packaged);
  logLine("VPN: Используем встроенный OpenVPN: " + packaged + ". Проверяем версию...");
  auto version = co_await LinuxCmdUtils::getOpenVpnVersion(packaged);
  if (!version || version->empty()) throw OpenVpnClientNotFoundException();
  if (!LinuxCmdUtils::supportsDataCiphersByVersion(*version)) {
    throw OpenVpnClientNeedUpdateException(getShortOpenVpnVersion(*version).value_or("null"));
  }
  logLine("VPN: Встроенный OpenVPN успешно валидирован и готов к работе.");
  std::string chosen = packaged;
  // ".mount_" in the path marks a program run from a mounted AppImage, and only then is a copy
  // exported; if the export fails, chosen comes back as the original path.
  if (packaged.find(".mount_") != std::string::npos) {
    chosen = co_await _exportExecutable(packaged);
  }
  // The copy may have changed while it was exported or probed.
  requireOwnExecutable(chosen);
  resolvedPath_ = chosen;
  resolvedIsSystem_ = false;
  co_return chosen;
}

// A set programDir wins; otherwise this is the folder of /proc/self/exe's target, so
// "/opt/app/bin/prog" gives "/opt/app/bin".
std::string OpenVpnLocator::packagedDir() const {
  if (!paths_.programDir.empty()) return paths_.programDir;
  gchar* exe = g_file_read_link("/proc/self/exe", nullptr);
  if (!exe) return {};
  gchar* dir = g_path_get_dirname(exe);
  std::string result = dir;
  g_free(dir);
  g_free(exe);
  return result;
}

// Always yields a path: the target when every step succeeds, or `source` with the failure logged
// when any step throws.
Task<std::string> OpenVpnLocator::_exportExecutable(std::string source) {
  const std::string target = paths_.exportedExecutable;
  logLine("VPN: Обнаружена среда AppImage. Копируем бинарник в " + target +
          " для поддержки sudo...");
  std::string failure;
  try {
    // An earlier copy is removed first, so the copy is written into a new file.
    removeOwnFile(target);
    using ObjectPtr = std::unique_ptr<void, decltype(&g_object_unref)>;
    // With TRUE the stream closes the descriptor it is given. Mode 0700 keeps the file closed to
    // other users while it is still incomplete.
    ObjectPtr out(g_unix_output_stream_new(createOwnFile(target, 0700), TRUE), g_object_unref);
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
    // The file is opened to all users only after the whole copy is written.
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
