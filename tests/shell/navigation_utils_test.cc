// openBrowser with a stand-in xdg-open on PATH (the real one would start a browser): the
// text reaches it unchanged as one argument, no shell; a missing opener is only logged; a
// text that is not a URI fails.
#include "appcore/util/navigation_utils.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "appcore/platform/async/gio_await.h"
#include "tests/support/loop_harness.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

class PathGuard {
 public:
  explicit PathGuard(const std::string& path) : old_(getenv("PATH") ? getenv("PATH") : "") {
    setenv("PATH", path.c_str(), 1);
  }
  ~PathGuard() { setenv("PATH", old_.c_str(), 1); }

 private:
  std::string old_;
};

TEST(NavigationUtilsTest, HandsTheUnchangedUrlToXdgOpen) {
  fs::path bin = fs::path(g_get_home_dir()) / "bin-open";
  fs::create_directories(bin);
  fs::path record = bin / "args";
  {
    std::ofstream script(bin / "xdg-open");
    script << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << record.string()
           << "'\nexit 3\n";
  }
  chmod((bin / "xdg-open").c_str(), 0755);
  PathGuard path(bin.string() + ":/usr/bin:/bin");
  const std::string url = "https://news.velmora.test/a?b=1&c=$(touch /tmp/x);d";
  test::runTask(NavigationUtils::openBrowser(url));  // exit code 3 is ignored
  std::ifstream in(record);
  std::stringstream ss;
  ss << in.rdbuf();
  EXPECT_EQ(ss.str(), url + "\n");
}

TEST(NavigationUtilsTest, MissingOpenerIsLoggedAndCompletes) {
  fs::path empty = fs::path(g_get_home_dir()) / "bin-empty";
  fs::create_directories(empty);
  PathGuard path(empty.string());
  testing::internal::CaptureStdout();
  EXPECT_NO_THROW(test::runTask(NavigationUtils::openBrowser("https://www.velmora.test")));
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.rfind("Ошибка при открытии браузера: ", 0), 0u) << out;
}

TEST(NavigationUtilsTest, TextThatIsNotAUriFailsWithTheParseErrorAndLogsNothing) {
  for (const char* bad : {"", "not a uri", "http://[broken", "--help"}) {
    SCOPED_TRACE(bad);
    testing::internal::CaptureStdout();
    EXPECT_THROW(test::runTask(NavigationUtils::openBrowser(bad)), GErrorException);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  }
}

}  // namespace
}  // namespace velmora
