// The launcher as the user starts it, under the test session's Xvfb: its window, the first
// frame, the arguments, the native components, two starts, and the failures at start.
#include <X11/Xatom.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

#include "tests/launcher/child_process.h"
#include "tests/launcher/x_display.h"

namespace velmora::test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

const std::string kAppBundle = VELMORA_APP_BUNDLE_DIR;
const std::string kProbeBundle = VELMORA_PROBE_BUNDLE_DIR;
const std::string kNoAppBundle = VELMORA_NOAPP_BUNDLE_DIR;
const std::string kRegisterBlocker = VELMORA_REGISTER_BLOCKER;

std::string launcherIn(const std::string& bundle) {
  return bundle + "/bin/velmora_multiplatform";
}

// The single visible top-level window of a launcher process, once it is there.
Window waitForWindow(const XDisplay& x, ChildProcess& run) {
  std::vector<Window> windows;
  waitUntil(
      [&] {
        windows = x.visibleWindowsOf(run.pid());
        return !windows.empty();
      },
      15s);
  EXPECT_EQ(windows.size(), 1u) << "stderr:\n" << run.stderrText();
  return windows.empty() ? 0 : windows.front();
}

// Under ASan the whole application makes more than 2048 GLib quarks in some runs, and GLib
// leaves its first quark array behind on purpose: the test programs' marker for that array is
// preloaded into the bundle's program (it must then come before the sanitizer runtime).
EnvChanges appEnv() {
#ifdef VELMORA_LSAN_GLIB_PRELOAD
  const char* asan = getenv("ASAN_OPTIONS");
  return {{"LD_PRELOAD", VELMORA_LSAN_GLIB_PRELOAD},
          {"ASAN_OPTIONS", std::string(asan != nullptr ? asan : "") + ":verify_asan_link_order=0"}};
#else
  return {};
#endif
}

TEST(Launcher, ShowsTheApplicationRootViewGradientInA1280x720Window) {
  ASSERT_TRUE(std::filesystem::exists(kAppBundle + "/lib/libappcore.so"));
  XDisplay x;
  ChildProcess run(launcherIn(kAppBundle), {}, appEnv());
  Window window = waitForWindow(x, run);
  ASSERT_NE(window, 0u);
  EXPECT_EQ(x.title(window), "velmora_multiplatform");
  EXPECT_EQ(x.size(window), std::make_pair(1280, 720));

  // The root view paints a vertical gradient from #59348F at the top to #241048 at the bottom.
  unsigned long top = 0;
  unsigned long bottom = 0;
  bool painted = waitUntil(
      [&] {
        top = x.pixel(window, 640, 2);
        bottom = x.pixel(window, 640, 717);
        return colorNear(top, 0x59348F, 6) && colorNear(bottom, 0x241048, 6);
      },
      10s);
  EXPECT_TRUE(painted) << std::hex << "top 0x" << top << " bottom 0x" << bottom;
  x.requestClose(window);
  EXPECT_EQ(run.waitExit(10s), 0) << run.stderrText();
}

TEST(Launcher, HandsTheArgumentsToTheEntryPointAndShowsTheWindowWithTheFirstFrame) {
  XDisplay x;
  ChildProcess run(launcherIn(kProbeBundle), {"a", "b"});
  auto args = run.waitForLine("ARGS ", 15s);
  ASSERT_TRUE(args) << run.stderrText();
  EXPECT_EQ(json::parse(*args), json::array({"a", "b"}));
  auto assets = run.waitForLine("ASSETS ", 1s);
  ASSERT_TRUE(assets);
  EXPECT_EQ(json::parse(*assets), kProbeBundle + "/share/velmora");

  auto shown = run.waitForLine("SHOWN ", 15s);
  ASSERT_TRUE(shown) << run.stderrText();
  json facts = json::parse(*shown);
  EXPECT_GE(facts["drawsBefore"].get<int>(), 1) << "the window was mapped before any draw";
  EXPECT_EQ(facts["title"], "velmora_multiplatform");
  // No window manager runs under the test session's Xvfb: an X11 screen whose window manager
  // is not GNOME Shell gets a plain title, no header bar.
  EXPECT_EQ(facts["headerBar"], false);

  // The first draw happened offscreen, while the window was still hidden, at the view's size.
  auto firstDraw = run.waitForLine("DRAW ", 1s);
  ASSERT_TRUE(firstDraw);
  json draw = json::parse(*firstDraw);
  EXPECT_EQ(draw["count"], 1);
  EXPECT_EQ(draw["windowVisible"], false);
  EXPECT_EQ(draw["toplevel"], "GtkOffscreenWindow");
  EXPECT_EQ(draw["width"], 1280);
  EXPECT_EQ(draw["height"], 720);

  Window window = waitForWindow(x, run);
  ASSERT_NE(window, 0u);
  EXPECT_EQ(x.title(window), "velmora_multiplatform");
  EXPECT_EQ(x.size(window), std::make_pair(1280, 720));
  EXPECT_TRUE(waitUntil([&] { return colorNear(x.pixel(window, 10, 10), 0x2A9D8F, 2); }, 10s));

  // Closing the window ends the program with the status of a good start.
  x.requestClose(window);
  EXPECT_EQ(run.waitExit(10s), 0) << run.stderrText();
}

// An X server of the test's own, whose root window names a window manager the way EWMH window
// managers do (_NET_SUPPORTING_WM_CHECK), without running one.
class XServerWithWmName {
 public:
  explicit XServerWithWmName(const std::string& wmName) {
    int n = 150;
    while (std::filesystem::exists("/tmp/.X" + std::to_string(n) + "-lock") ||
           std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(n))) {
      ++n;
    }
    display_ = ":" + std::to_string(n);
    xvfb_ = std::make_unique<ChildProcess>(
        "/usr/bin/Xvfb", std::vector<std::string>{display_, "-screen", "0", "1280x800x24",
                                                  "-nolisten", "tcp", "-extension", "GLX"});
    waitUntil([&] { return (x_ = XOpenDisplay(display_.c_str())) != nullptr; }, 10s);
    if (x_ == nullptr) throw std::runtime_error("Xvfb did not start: " + xvfb_->stderrText());
    Window root = DefaultRootWindow(x_);
    Window check = XCreateSimpleWindow(x_, root, 0, 0, 1, 1, 0, 0, 0);
    Atom checkAtom = XInternAtom(x_, "_NET_SUPPORTING_WM_CHECK", False);
    Atom nameAtom = XInternAtom(x_, "_NET_WM_NAME", False);
    Atom utf8 = XInternAtom(x_, "UTF8_STRING", False);
    XChangeProperty(x_, check, nameAtom, utf8, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(wmName.data()),
                    static_cast<int>(wmName.size()));
    XChangeProperty(x_, check, checkAtom, XA_WINDOW, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&check), 1);
    XChangeProperty(x_, root, checkAtom, XA_WINDOW, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&check), 1);
    XSync(x_, False);
  }
  ~XServerWithWmName() {
    if (x_ != nullptr) XCloseDisplay(x_);
  }
  const std::string& display() const { return display_; }

 private:
  std::string display_;
  std::unique_ptr<ChildProcess> xvfb_;
  Display* x_ = nullptr;
};

struct TitleBarCase {
  const char* wmName;
  bool headerBar;
};

class LauncherTitleBar : public testing::TestWithParam<TitleBarCase> {};

TEST_P(LauncherTitleBar, HeaderBarOnlyUnderGnomeShellOnX11) {
  XServerWithWmName server(GetParam().wmName);
  ChildProcess run(launcherIn(kProbeBundle), {}, {{"DISPLAY", server.display()}});
  auto shown = run.waitForLine("SHOWN ", 15s);
  ASSERT_TRUE(shown) << run.stderrText();
  json facts = json::parse(*shown);
  EXPECT_EQ(facts["headerBar"], GetParam().headerBar);
  EXPECT_EQ(facts["title"], "velmora_multiplatform");
}

INSTANTIATE_TEST_SUITE_P(Launcher, LauncherTitleBar,
                         testing::Values(TitleBarCase{"GNOME Shell", true},
                                         TitleBarCase{"Openbox", false}),
                         [](const testing::TestParamInfo<TitleBarCase>& info) {
                           return info.param.headerBar ? "GnomeShell" : "OtherWindowManager";
                         });

TEST(Launcher, RegistersTheFourNativeComponentsOnTheirChannels) {
  ChildProcess run(launcherIn(kProbeBundle), {});
  std::map<std::string, json> replies;
  waitUntil(
      [&] {
        for (const auto& line : run.stdoutLines()) {
          if (line.rfind("REPLY ", 0) == 0) {
            json reply = json::parse(line.substr(6));
            replies[reply["channel"].get<std::string>()] = reply;
          }
        }
        return replies.size() == 5;
      },
      15s);
  ASSERT_EQ(replies.size(), 5u) << run.stderrText();
  constexpr int kSuccess = 0;
  constexpr int kNotImplemented = 2;
  EXPECT_EQ(replies["velmora/window_control"]["kind"], kSuccess);
  EXPECT_EQ(replies["velmora/window_control"]["result"], "velmora_multiplatform");
  EXPECT_EQ(replies["velmora/screen_info"]["kind"], kSuccess);
  EXPECT_EQ(replies["velmora/screen_info"]["result"]["width"], 1280);
  EXPECT_EQ(replies["velmora/screen_info"]["result"]["height"], 800);
  EXPECT_EQ(replies["velmora/url_launcher"]["kind"], kSuccess);
  EXPECT_TRUE(replies["velmora/url_launcher"]["result"].is_boolean());
  EXPECT_EQ(replies["velmora/secure_storage"]["kind"], kSuccess)
      << replies["velmora/secure_storage"].dump();
  EXPECT_EQ(replies["velmora/secure_storage"]["result"], false);
  EXPECT_EQ(replies["velmora/no_such_channel"]["kind"], kNotImplemented);
}

TEST(Launcher, TwoStartsRunAsTwoIndependentProcessesWithTheirOwnWindows) {
  XDisplay x;
  ChildProcess first(launcherIn(kProbeBundle), {});
  ChildProcess second(launcherIn(kProbeBundle), {});
  Window firstWindow = waitForWindow(x, first);
  Window secondWindow = waitForWindow(x, second);
  ASSERT_NE(firstWindow, 0u);
  ASSERT_NE(secondWindow, 0u);
  EXPECT_NE(firstWindow, secondWindow);
  EXPECT_NE(first.pid(), second.pid());

  x.requestClose(firstWindow);
  EXPECT_EQ(first.waitExit(10s), 0) << first.stderrText();
  // The second instance did not hand over to, or leave with, the first one.
  EXPECT_TRUE(second.running());
  EXPECT_EQ(x.visibleWindowsOf(second.pid()), std::vector<Window>{secondWindow});
  x.requestClose(secondWindow);
  EXPECT_EQ(second.waitExit(10s), 0) << second.stderrText();
}

TEST(Launcher, FailedRegistrationWarnsAndExitsWithStatus1WithoutAWindow) {
  // register_blocker (see its source) takes the application's D-Bus object path first, which
  // makes GLib's own registration of the application fail.
  EnvChanges env = {{"LD_PRELOAD", kRegisterBlocker}};
  // Under ASan the preloaded library would come before the sanitizer runtime.
  if (const char* asan = getenv("ASAN_OPTIONS")) {
    env["ASAN_OPTIONS"] = std::string(asan) + ":verify_asan_link_order=0";
  } else {
    env["ASAN_OPTIONS"] = "verify_asan_link_order=0";
  }
  ChildProcess run(launcherIn(kProbeBundle), {"a"}, env);
  EXPECT_EQ(run.waitExit(15s), 1);
  std::string err = run.stderrText();
  EXPECT_NE(err.find("Failed to register: "), std::string::npos) << err;
  EXPECT_NE(err.find("org.gtk.Application"), std::string::npos) << err;
  // The application library never started: no window was ever built for it.
  for (const auto& line : run.stdoutLines()) EXPECT_EQ(line.rfind("ARGS ", 0), std::string::npos);
}

TEST(Launcher, MissingApplicationLibraryIsAClearErrorNotABlankWindow) {
  ASSERT_FALSE(std::filesystem::exists(kNoAppBundle + "/lib/libappcore.so"));
  ChildProcess run(launcherIn(kNoAppBundle), {});
  EXPECT_EQ(run.waitExit(15s), 1);
  std::string err = run.stderrText();
  EXPECT_NE(err.find("cannot load the application library"), std::string::npos) << err;
  EXPECT_NE(err.find("libappcore.so"), std::string::npos) << err;
}

}  // namespace
}  // namespace velmora::test
