// Locating OpenVPN: the version probe over stand-in executables that print chosen version
// texts, the choice between the system's and the packaged OpenVPN with every log line, the
// checks that keep a program anyone else could change from running as root, the export out of
// an AppImage mount, and the real system OpenVPN of this machine.  Stand-ins for the system's
// OpenVPN live in a root-owned folder below /run, so those cases need root.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "appcore/data/vpn/open_vpn_locator.h"
#include "appcore/data/vpn/trusted_executable.h"
#include "appcore/domain/exception/vpn/open_vpn_client_exceptions.h"
#include "appcore/domain/exception/vpn/untrusted_executable_exception.h"
#include "appcore/util/linux/cmd/linux_cmd_utils.h"
#include "tests/support/loop_harness.h"
#include "tests/tunnel/tunnel_test_support.h"

namespace velmora {
namespace {

using test::runTask;

// A stand-in "openvpn" that prints a version text on the chosen stream and exits with 1,
// as the real one does after --version.
void writeOpenVpn(const std::string& path, const std::string& text, bool toStderr = false) {
  test::writeScript(path, "printf '%s\\n' '" + text + "'" + (toStderr ? " >&2" : "") + "; exit 1");
}

const char* k26 = "OpenVPN 2.6.14 x86_64-pc-linux-gnu [SSL (OpenSSL)] [LZO] [LZ4] [EPOLL]";
const char* k24 = "OpenVPN 2.4.12 x86_64-pc-linux-gnu [SSL (OpenSSL)] [LZO]";

class LocateTest : public testing::Test {
 protected:
  std::shared_ptr<OpenVpnLocator> controller(const std::string& programDir) {
    OpenVpnPaths paths;
    paths.pidFile = dir_.file("pid");
    paths.exportedExecutable = dir_.file("exported_openvpn");
    paths.programDir = programDir;
    return std::make_shared<OpenVpnLocator>(paths);
  }
  // A folder for stand-ins of the system's OpenVPN, which must belong to root.
  const test::TrustedDir& systemBin() {
    if (bin_.path().empty()) throw std::runtime_error("not root");
    return bin_;
  }
  // The message of the refusal `run` ends in.
  template <typename F>
  std::string refusal(F run) {
    try {
      run();
    } catch (const UntrustedExecutableException& e) {
      return e.message();
    }
    return "(accepted)";
  }
  test::TempDir dir_;
  test::TrustedDir bin_;
  test::LogRecorder log_;
};

#define REQUIRE_ROOT() \
  if (geteuid() != 0) GTEST_SKIP() << "only root can make files that belong to root or others"

TEST_F(LocateTest, VersionLineTable) {
  struct Case {
    std::string text;
    bool toStderr;
    std::optional<std::string> line;
  };
  std::vector<Case> cases = {
      {k26, false, k26},
      {k26, true, k26},
      {std::string("library versions: x\n") + k24, false, k24},
      {"  OpenVPN 3.0 indented", false, "  OpenVPN 3.0 indented"},
      {"nothing useful", false, std::nullopt},
  };
  std::string exe = dir_.file("openvpn");
  for (const auto& c : cases) {
    writeOpenVpn(exe, c.text, c.toStderr);
    log_.clear();
    EXPECT_EQ(runTask(LinuxCmdUtils::getOpenVpnVersion(exe)), c.line) << c.text;
    EXPECT_TRUE(log_.has("getOpenVpnVersion (путь: " + exe + "): exitCode = 1"));
    EXPECT_EQ(log_.has("getOpenVpnVersion error: Не удалось найти сигнатуру OpenVPN в выводе"),
              !c.line.has_value());
  }
}

TEST_F(LocateTest, AnUnrunnableFileHasNoVersion) {
  std::string exe = dir_.file("openvpn");
  test::writeFile(exe, "not a program", 0644);
  EXPECT_EQ(runTask(LinuxCmdUtils::getOpenVpnVersion(exe)), std::nullopt);
  EXPECT_TRUE(log_.hasPrefix("OpenVPN по пути '" + exe + "' недоступен или выдал ошибку: "));
}

TEST_F(LocateTest, SupportedVersionsTable) {
  struct Case {
    const char* line;
    bool supported;
  };
  for (const Case& c : {Case{k24, false}, Case{"OpenVPN 2.5.0 x", true}, Case{"OpenVPN 3.0", true},
                        Case{k26, true}, Case{"OpenVPN  2.6.1", false}, Case{"OpenVPN v2.6", false},
                        Case{"OpenVPN 2", false}, Case{"OpenVPN 2.10.1", true}}) {
    EXPECT_EQ(LinuxCmdUtils::supportsDataCiphersByVersion(c.line), c.supported) << c.line;
  }
}

TEST_F(LocateTest, TheRealSystemOpenVpnIsUsedWhenItIsNewEnough) {
  auto c = controller(dir_.file("nowhere"));
  test::ScopedPath path("/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin");
  std::string resolved = runTask(c->resolveOpenVpnExecutable());
  EXPECT_EQ(resolved, "/usr/sbin/openvpn");
  EXPECT_TRUE(
      log_.has("VPN: Найдена системная утилита openvpn по пути: /usr/sbin/openvpn. "
               "Проверяем версию..."));
  EXPECT_TRUE(log_.hasPrefix("VPN: Системный OpenVPN подходит (Версия: 2."));
}

TEST_F(LocateTest, AnOldSystemOpenVpnFallsBackToThePackagedOne) {
  REQUIRE_ROOT();
  const test::TrustedDir& bin = systemBin();
  writeOpenVpn(bin.file("openvpn"), k24);
  writeOpenVpn(dir_.file("app/openvpn"), k26);
  test::ScopedPath path(bin.path() + ":/usr/bin:/bin");
  auto c = controller(dir_.file("app"));
  EXPECT_EQ(runTask(c->resolveOpenVpnExecutable()), dir_.file("app/openvpn"));
  EXPECT_EQ(log_.lines(),
            (std::vector<std::string>{
                "VPN: Найдена системная утилита openvpn по пути: " + bin.file("openvpn") +
                    ". Проверяем версию...",
                "getOpenVpnVersion (путь: " + bin.file("openvpn") + "): exitCode = 1",
                "VPN: Системный OpenVPN устарел (2.4.12). Ищем встроенный...",
                "VPN: Используем встроенный OpenVPN: " + dir_.file("app/openvpn") +
                    ". Проверяем версию...",
                "getOpenVpnVersion (путь: " + dir_.file("app/openvpn") + "): exitCode = 1",
                "VPN: Встроенный OpenVPN успешно валидирован и готов к работе.",
            }));
}

// Connecting again reuses the OpenVPN found before while its file is still there; a search
// that is running is shared; a vanished file and a failed
// search are searched again.
TEST_F(LocateTest, TheFoundOpenVpnIsReusedWhileItsFileRemains) {
  REQUIRE_ROOT();
  const test::TrustedDir& bin = systemBin();
  writeOpenVpn(bin.file("openvpn"), k26);
  test::ScopedPath path(bin.path() + ":/usr/bin:/bin");
  auto c = controller(dir_.file("nowhere"));
  auto versionProbes = [&] {
    return std::count_if(log_.lines().begin(), log_.lines().end(), [](const std::string& l) {
      return l.rfind("getOpenVpnVersion (", 0) == 0;
    });
  };
  Task<std::string> early = c->openVpnExecutable();  // a search under way is shared
  EXPECT_EQ(runTask(c->openVpnExecutable()), bin.file("openvpn"));
  EXPECT_EQ(runTask(early), bin.file("openvpn"));
  EXPECT_EQ(versionProbes(), 1);
  EXPECT_EQ(runTask(c->openVpnExecutable()), bin.file("openvpn"));
  EXPECT_EQ(versionProbes(), 1);

  ASSERT_EQ(unlink(bin.file("openvpn").c_str()), 0);
  EXPECT_THROW(runTask(c->openVpnExecutable()), OpenVpnClientNotFoundException);
  writeOpenVpn(bin.file("openvpn"), k26);
  EXPECT_EQ(runTask(c->openVpnExecutable()), bin.file("openvpn"));
  EXPECT_EQ(versionProbes(), 2);
}

TEST_F(LocateTest, AnOldSystemOpenVpnWithoutPackagedOneIsNotFound) {
  REQUIRE_ROOT();
  const test::TrustedDir& bin = systemBin();
  writeOpenVpn(bin.file("openvpn"), k24);
  test::ScopedPath path(bin.path() + ":/usr/bin:/bin");
  auto c = controller(dir_.file("app"));
  EXPECT_THROW(runTask(c->resolveOpenVpnExecutable()), OpenVpnClientNotFoundException);
  EXPECT_TRUE(
      log_.has("VPN ERROR: Клиент OpenVPN (>= 2.5) не обнаружен ни в системе, ни внутри бандла!"));
}

TEST_F(LocateTest, PackagedOutcomesWithoutASystemOpenVpn) {
  test::ScopedPath path("/usr/bin:/bin");  // which finds no openvpn here
  auto c = controller(dir_.file("app"));

  writeOpenVpn(dir_.file("app/openvpn"), k24);
  try {
    runTask(c->resolveOpenVpnExecutable());
    ADD_FAILURE() << "an old packaged OpenVPN must be refused";
  } catch (const OpenVpnClientNeedUpdateException& e) {
    EXPECT_EQ(e.message(),
              "The version of the bundled OpenVPN client (2.4.12) is not supported (Need: 2.5+)");
  }

  writeOpenVpn(dir_.file("app/openvpn"), "no version here");
  log_.clear();
  EXPECT_THROW(runTask(c->resolveOpenVpnExecutable()), OpenVpnClientNotFoundException);
  EXPECT_FALSE(log_.hasPrefix("VPN ERROR:"));
}

TEST_F(LocateTest, WhitespaceFromWhichMeansNoSystemOpenVpn) {
  test::TempDir bin;
  test::writeScript(bin.file("which"), "printf '   \\n\\t\\n'; exit 0");
  writeOpenVpn(dir_.file("app/openvpn"), k26);
  test::ScopedPath path(bin.path() + ":/usr/bin:/bin");
  auto c = controller(dir_.file("app"));
  EXPECT_EQ(runTask(c->resolveOpenVpnExecutable()), dir_.file("app/openvpn"));
  EXPECT_FALSE(log_.hasPrefix("VPN: Найдена системная утилита"));
}

TEST_F(LocateTest, APackagedOpenVpnInsideAnAppImageMountIsExported) {
  std::string mount = dir_.file(".mount_VelmoraAbc");
  writeOpenVpn(mount + "/openvpn", k26);
  test::ScopedPath path("/usr/bin:/bin");
  auto c = controller(mount);
  std::string exported = c->paths().exportedExecutable;
  // An earlier copy of ours, here a link to a file that must survive, is replaced.
  test::writeFile(dir_.file("precious"), "keep me");
  ASSERT_EQ(symlink(dir_.file("precious").c_str(), exported.c_str()), 0);

  EXPECT_EQ(runTask(c->resolveOpenVpnExecutable()), exported);
  EXPECT_EQ(test::readFile(exported), test::readFile(mount + "/openvpn"));
  EXPECT_EQ(test::readFile(dir_.file("precious")), "keep me");
  struct stat st {};
  ASSERT_EQ(lstat(exported.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  EXPECT_TRUE(log_.has("VPN: Обнаружена среда AppImage. Копируем бинарник в " + exported +
                       " для поддержки sudo..."));
  EXPECT_TRUE(log_.has("VPN: Бинарник успешно экспортирован. Новый путь: " + exported));
}

TEST_F(LocateTest, AnExportPathHeldByAnotherUserIsLeftAloneAndTheMountIsUsed) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to create a file of another user";
  std::string mount = dir_.file(".mount_VelmoraAbc");
  writeOpenVpn(mount + "/openvpn", k26);
  test::ScopedPath path("/usr/bin:/bin");
  auto c = controller(mount);
  std::string exported = c->paths().exportedExecutable;
  ASSERT_EQ(symlink("/etc/passwd", exported.c_str()), 0);
  ASSERT_EQ(lchown(exported.c_str(), 65534, 65534), 0);

  EXPECT_EQ(runTask(c->resolveOpenVpnExecutable()), mount + "/openvpn");
  EXPECT_TRUE(log_.hasPrefix("VPN WARNING: Не удалось скопировать бинарник в /tmp ("));
  char target[64] = {};
  ASSERT_GT(readlink(exported.c_str(), target, sizeof target - 1), 0);
  EXPECT_STREQ(target, "/etc/passwd");
}

// An OpenVPN on PATH that anyone but root could change is never run (nor even probed), and
// nothing else is tried in its place: the user learns which file is wrong.
TEST_F(LocateTest, ASystemOpenVpnOthersCouldChangeIsRefused) {
  REQUIRE_ROOT();
  const test::TrustedDir& bin = systemBin();
  test::TempDir tmp;  // below /tmp, which everyone may write
  struct Case {
    const char* name;
    std::function<std::string()> make;  // gives the folder to put on PATH
    std::string reason;
  };
  std::vector<Case> cases = {
      {"in a folder everyone may write",
       [&] {
         writeOpenVpn(tmp.file("openvpn"), k26);
         return tmp.path();
       },
       "its folder /tmp is writable by group or others"},
      {"writable by its group",
       [&] {
         writeOpenVpn(bin.file("g/openvpn"), k26);
         chmod(bin.file("g/openvpn").c_str(), 0775);
         return bin.file("g");
       },
       "it is writable by group or others"},
      {"owned by another user",
       [&] {
         writeOpenVpn(bin.file("u/openvpn"), k26);
         EXPECT_EQ(chown(bin.file("u/openvpn").c_str(), 65534, 65534), 0);
         return bin.file("u");
       },
       "it is owned by user id 65534"},
      {"in a folder of another user",
       [&] {
         writeOpenVpn(bin.file("f/openvpn"), k26);
         EXPECT_EQ(chown(bin.file("f").c_str(), 65534, 65534), 0);
         return bin.file("f");
       },
       "its folder " + bin.file("f") + " is owned by user id 65534"},
      {"a link to a file in a folder everyone may write",
       [&] {
         writeOpenVpn(tmp.file("target"), k26);
         std::filesystem::create_directories(bin.file("l"));
         EXPECT_EQ(symlink(tmp.file("target").c_str(), bin.file("l/openvpn").c_str()), 0);
         return bin.file("l");
       },
       "its folder /tmp is writable by group or others"},
  };
  writeOpenVpn(dir_.file("app/openvpn"), k26);  // a fine packaged one is not used instead
  auto c = controller(dir_.file("app"));
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    std::string folder = k.make();
    if (folder != tmp.path()) chmod(folder.c_str(), 0755);  // whatever the umask made of it
    test::ScopedPath path(folder + ":/usr/bin:/bin");
    log_.clear();
    EXPECT_EQ(refusal([&] { runTask(c->resolveOpenVpnExecutable()); }),
              folder + "/openvpn is not run as root: " + k.reason);
    EXPECT_FALSE(log_.hasPrefix("getOpenVpnVersion")) << "never probed";
  }
}

// The app's own copy (packaged, or exported) runs only while it is a plain file of root or the
// user that others cannot write.
TEST_F(LocateTest, APackagedOpenVpnOthersCouldChangeIsRefused) {
  test::ScopedPath path("/usr/bin:/bin");  // no system OpenVPN
  struct Case {
    const char* name;
    std::function<void(const std::string&)> spoil;
    std::string reason;
    bool needsRoot;
  };
  std::vector<Case> cases = {
      {"writable by others", [](const std::string& f) { chmod(f.c_str(), 0757); },
       "it is writable by others", false},
      {"a link",
       [&](const std::string& f) {
         writeOpenVpn(dir_.file("elsewhere"), k26);
         unlink(f.c_str());
         EXPECT_EQ(symlink(dir_.file("elsewhere").c_str(), f.c_str()), 0);
       },
       "it is a symbolic link", false},
      {"owned by another user",
       [](const std::string& f) { EXPECT_EQ(chown(f.c_str(), 65534, 65534), 0); },
       "it is owned by user id 65534, neither root nor this user", true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    if (k.needsRoot && geteuid() != 0) continue;
    std::string packaged = dir_.file(std::string("app-") + k.name + "/openvpn");
    writeOpenVpn(packaged, k26);
    k.spoil(packaged);
    auto c = controller(dir_.file(std::string("app-") + k.name));
    EXPECT_EQ(refusal([&] { runTask(c->resolveOpenVpnExecutable()); }),
              packaged + " is not run as root: " + k.reason);
  }
}

// The exported copy sits in a folder everyone may write: it is reused only while it is still
// the user's own plain file that others cannot write, and exported again otherwise.
TEST_F(LocateTest, TheExportedCopyIsExportedAgainWhenItChanged) {
  std::string mount = dir_.file(".mount_VelmoraAbc");
  writeOpenVpn(mount + "/openvpn", k26);
  test::ScopedPath path("/usr/bin:/bin");
  auto c = controller(mount);
  std::string exported = c->paths().exportedExecutable;
  auto exports = [&] {
    return std::count(log_.lines().begin(), log_.lines().end(),
                      "VPN: Бинарник успешно экспортирован. Новый путь: " + exported);
  };
  ASSERT_EQ(runTask(c->openVpnExecutable()), exported);
  EXPECT_EQ(runTask(c->openVpnExecutable()), exported);
  EXPECT_EQ(exports(), 1) << "an unchanged copy is reused";

  ASSERT_EQ(chmod(exported.c_str(), 0777), 0);
  EXPECT_EQ(runTask(c->openVpnExecutable()), exported);
  EXPECT_EQ(exports(), 2);
  struct stat st {};
  ASSERT_EQ(lstat(exported.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);

  if (geteuid() != 0) return;
  // Another user's file in its place is left alone; the copy inside the mount is used.
  ASSERT_EQ(unlink(exported.c_str()), 0);
  test::writeFile(exported, "planted", 0755);
  ASSERT_EQ(chown(exported.c_str(), 65534, 65534), 0);
  EXPECT_EQ(runTask(c->openVpnExecutable()), mount + "/openvpn");
  EXPECT_EQ(test::readFile(exported), "planted");
}

}  // namespace
}  // namespace velmora
