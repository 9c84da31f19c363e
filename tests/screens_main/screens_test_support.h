// Shared by the splash and main screen tests: the app's own container over the sandbox
// service, the real keyring and a private preferences file, the root view in a real window,
// and lookups of widgets by type, text or accessible name.
#pragma once

#include <glib.h>
#include <gtest/gtest.h>
#include <gtkmm.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "appcore/data/network/auth_api.h"
#include "appcore/data/network/service_clients.h"
#include "appcore/data/network/vpn_api.h"
#include "appcore/data/vpn/linux_open_vpn_controller.h"
#include "appcore/di/app_providers.h"
#include "appcore/di/network_providers.h"
#include "appcore/di/storage_providers.h"
#include "appcore/di/tunnel_providers.h"
#include "appcore/domain/interactor/server/current_vpn_server_entry.h"
#include "appcore/platform/prefs/preferences_store.h"
#include "appcore/platform/secure_storage/secure_storage.h"
#include "appcore/velmora_app.h"
#include "tests/account/secret_channel_host.h"
#include "tests/sandbox/sandbox_fixture.h"
#include "tests/support/loop_harness.h"

namespace velmora::test {

// Every widget below root (internal children included) that is a W and passes the test.
template <typename W = Gtk::Widget>
std::vector<W*> findAll(Gtk::Widget& root, const std::function<bool(W&)>& test = {}) {
  std::vector<W*> found;
  std::function<void(GtkWidget*)> visit = [&](GtkWidget* w) {
    if (auto* typed = dynamic_cast<W*>(Glib::wrap(w)); typed && (!test || test(*typed))) {
      found.push_back(typed);
    }
    if (GTK_IS_CONTAINER(w)) {
      gtk_container_forall(
          GTK_CONTAINER(w),
          [](GtkWidget* child, gpointer data) {
            (*static_cast<std::function<void(GtkWidget*)>*>(data))(child);
          },
          &visit);
    }
  };
  visit(root.gobj());
  return found;
}

// Shown on screen: the widget and all its parents are visible and it is mapped.
inline bool onScreen(Gtk::Widget& w) {
  return w.get_mapped() && w.is_visible();
}

inline std::string accessibleName(Gtk::Widget& w) {
  const char* name = atk_object_get_name(gtk_widget_get_accessible(w.gobj()));
  return name ? name : "";
}

// The mapped button whose label or accessible name is `name`, or nullptr.
inline Gtk::Button* buttonNamed(Gtk::Widget& root, const std::string& name) {
  auto buttons = findAll<Gtk::Button>(root, [&](Gtk::Button& b) {
    return onScreen(b) && (b.get_label() == name || accessibleName(b) == name);
  });
  return buttons.empty() ? nullptr : buttons.front();
}

// True when some mapped label below root reads exactly `text`.
inline bool showsLabel(Gtk::Widget& root, const std::string& text) {
  return !findAll<Gtk::Label>(root, [&](Gtk::Label& l) {
            return onScreen(l) && l.get_text() == text;
          }).empty();
}

// The services the container talks to are the sandbox's: their addresses and CA are build
// settings, so these four providers are the only way a test program can point them at it.
inline std::vector<ProviderOverride> sandboxServices(const SandboxFixture& sandbox) {
  HttpClientSettings settings = HttpClientSettings::defaults();
  settings.extraCaFile = sandbox.caFile();
  const std::string base = sandbox.baseUrl();
  return {
      authClientProvider.overrideWith([settings](Ref& ref) {
        return makeAuthClient(ref.watch(requestLoggerProvider), settings);
      }),
      authApiProvider.overrideWith([base](Ref& ref) -> std::shared_ptr<AuthApi> {
        return std::make_shared<HttpAuthApi>(ref.watch(authClientProvider).client, base);
      }),
      vpnClientProvider.overrideWith([settings](Ref& ref) {
        return makeApiClient(ref.watch(requestLoggerProvider), ref.watch(tokenStoreProvider),
                             ref.watch(authApiProvider), ref.read(getDeviceInfoInteractorProvider),
                             settings);
      }),
      vpnApiProvider.overrideWith([base](Ref& ref) -> std::shared_ptr<VpnApi> {
        return std::make_shared<HttpVpnApi>(ref.watch(vpnClientProvider).client, base);
      }),
  };
}

// A folder of the test's own, removed at the end.
class ScratchDir {
 public:
  ScratchDir() {
    char tmpl[] = "/tmp/velmora-screens.XXXXXX";
    path_ = g_mkdtemp(tmpl);
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// The app as the launcher runs it, in a window of its size, with a hand-driven clock, the
// controller's files and the preferences in a folder of the test's own, and the real keyring
// of the test session behind the secret-store channel.
class ScreenHarness {
 public:
  explicit ScreenHarness(const SandboxFixture& sandbox, std::vector<ProviderOverride> extra = {}) {
    OpenVpnPaths paths;
    paths.pidFile = dir_.file("velmora_openvpn.pid");
    paths.managementSocket = dir_.file("management.sock");
    paths.helper = VELMORA_TEST_TUNNEL_HELPER;
    paths.exportedExecutable = dir_.file("velmora_openvpn");
    prefs = std::make_shared<PreferencesStore>(dir_.file("shared_preferences.json"));
    PreferencesStore::setInstance(prefs);
    SecureStorage::setDefaultMessenger(secrets_.messenger());
    auto overrides = sandboxServices(sandbox);
    overrides.push_back(uiClockProvider.overrideWithValue(clock));
    overrides.push_back(openVpnPathsProvider.overrideWithValue(paths));
    for (auto& o : extra) overrides.push_back(std::move(o));
    container = std::make_unique<ProviderContainer>(std::move(overrides));
  }
  ~ScreenHarness() {
    window.reset();
    container.reset();
    SecureStorage::setDefaultMessenger(nullptr);
  }
  ScreenHarness(const ScreenHarness&) = delete;
  ScreenHarness& operator=(const ScreenHarness&) = delete;

  // Opens the window with the root view, which starts at the splash screen.
  void show() {
    window = std::make_unique<Gtk::Window>();
    window->set_default_size(1280, 720);
    window->add(*Gtk::make_managed<VelmoraApp>(*container));
    window->show_all();
    runLoopUntil([&] { return window->get_mapped(); });
  }

  Router& router() { return *container->read(routerProvider); }
  WindowLayers& layers() { return *container->read(windowLayersProvider); }

  template <typename Screen>
  Screen* screen() {
    return dynamic_cast<Screen*>(router().currentPage());
  }

  void makeCurrent(const SandboxJson& server) {
    VpnServer s = VpnServer::fromJson(nlohmann::json::parse(server.dump()));
    runTask(prefs->setString(kCurrentVpnServerKey, encodeCurrentVpnServer(s)));
  }

  // Saves a signed-in token in the real keyring, as a sign-in would.
  void signIn(SandboxFixture& sandbox) {
    UserToken token;
    token.accessToken = sandbox.login();
    token.tokenType = "Bearer";
    runTask(container->read(tokenStoreProvider)->save(token));
  }

  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  std::shared_ptr<PreferencesStore> prefs;
  std::unique_ptr<ProviderContainer> container;
  std::unique_ptr<Gtk::Window> window;

 private:
  ScratchDir dir_;
  SecretChannelHost secrets_;
};

// A stand-in xdg-open first on PATH that appends each address it is given to a file: no
// browser can run here.
class RecordingBrowser {
 public:
  RecordingBrowser() : oldPath_(g_getenv("PATH") ? g_getenv("PATH") : "") {
    const std::string script = dir_.file("xdg-open");
    std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << dir_.file("opened")
                          << "'\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    setenv("PATH", (dir_.path() + ":" + oldPath_).c_str(), 1);
  }
  ~RecordingBrowser() { setenv("PATH", oldPath_.c_str(), 1); }
  RecordingBrowser(const RecordingBrowser&) = delete;
  RecordingBrowser& operator=(const RecordingBrowser&) = delete;

  std::vector<std::string> opened() const {
    std::vector<std::string> lines;
    std::ifstream in(dir_.file("opened"));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  // Runs the loop until no xdg-open that this process started is running any more: each has
  // recorded its address by then.
  void waitForOpenersToEnd() {
    // Nothing in the loop hears of a child's end unless the app waits for it: look again
    // every few milliseconds.
    guint poll = g_timeout_add(
        10, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    try {
      runLoopUntil([] { return runningOpeners() == 0; });
    } catch (...) {
      g_source_remove(poll);
      throw;
    }
    g_source_remove(poll);
  }

 private:
  // Children of this process named xdg-open that have not ended (a zombie has).
  static int runningOpeners() {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
      std::ifstream in(entry.path() / "stat");
      std::string stat;
      if (!std::getline(in, stat)) continue;
      // "pid (comm) state ppid ...": the name may hold spaces and parentheses.
      size_t open = stat.find('('), close = stat.rfind(')');
      if (open == std::string::npos || close == std::string::npos) continue;
      std::istringstream rest(stat.substr(close + 1));
      char state = 0;
      long ppid = 0;
      rest >> state >> ppid;
      if (ppid == getpid() && state != 'Z' &&
          stat.substr(open + 1, close - open - 1) == "xdg-open") {
        ++count;
      }
    }
    return count;
  }

  ScratchDir dir_;
  std::string oldPath_;
};

}  // namespace velmora::test
