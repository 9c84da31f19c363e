// The account and dialog tests' fixture: a real provider container whose services talk to the
// sandbox over real HTTPS and whose stores use this program's own keyring, the window's layers
// in a real window under Xvfb, and a recorder of the addresses handed to the browser.
//
// Overridden in the container, and why: the clock (the notices' 5 seconds come from a
// ManualClock); the two service addresses and the trusted CA (the build's are the real
// service's, the sandbox has its own port and test CA); the request logger's sink (the tests
// read what it writes); the app's exit (the test must observe it, not end with it); and the
// test's own preferences file and tunnel file locations.
#pragma once

#include <gtest/gtest.h>
#include <gtkmm.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "appcore/data/network/service_clients.h"
#include "appcore/data/store/secure_credentials_store.h"
#include "appcore/data/store/secure_storage_token_store.h"
#include "appcore/di/account_providers.h"
#include "appcore/di/app_providers.h"
#include "appcore/di/network_providers.h"
#include "appcore/di/storage_providers.h"
#include "appcore/di/tunnel_providers.h"
#include "appcore/platform/prefs/preferences_store.h"
#include "appcore/presentation/dialog/dialog_card.h"
#include "appcore/util/log_line.h"
#include "appcore/util/string_utils.h"
#include "appcore/velmora_app.h"
#include "tests/account_ui/widget_lookup.h"
#include "tests/sandbox/sandbox_suite.h"
#include "tests/support/loop_harness.h"
#include "tests/support/modal_clicks.h"
#include "tests/support/synthetic_keys.h"
#include "tests/support/window_image.h"
#include "tests/tunnel/tunnel_test_support.h"

namespace velmora::test {

using namespace std::chrono_literals;

struct DialogTestOptions {
  // Where the authentication service is reached (default: the sandbox).
  std::string authBaseUrl;
  std::chrono::seconds connectTimeout{15};
};

class DialogTest : public SandboxSuite {
 protected:
  using Options = DialogTestOptions;

  void SetUp() override {
    SandboxSuite::SetUp();
    // The browser: a stand-in first on PATH that records each address it is given.
    writeScript(dir_.file("bin/xdg-open"), "printf '%s\\n' \"$1\" >> '" + browserLog() + "'");
    path_.emplace(dir_.file("bin") + ":" + (g_getenv("PATH") ? g_getenv("PATH") : ""));
    paths_.pidFile = dir_.file("velmora_openvpn.pid");
    paths_.managementSocket = dir_.file("management.sock");
    paths_.helper = VELMORA_TEST_TUNNEL_HELPER;
    paths_.exportedExecutable = dir_.file("velmora_openvpn");
    prefs_ = std::make_shared<PreferencesStore>(dir_.file("prefs.json"));
    previousSink_ = setLogSink([this](std::string_view line) { log_.emplace_back(line); });
    wipeKeyring();
  }

  void TearDown() override {
    closeWindow();
    container_.reset();
    setLogSink(previousSink_);
    path_.reset();
  }

  // A fresh container (and window); any earlier one is dropped first.
  ProviderContainer& start(Options options = {}) {
    closeWindow();
    container_.reset();
    HttpClientSettings settings;
    settings.extraCaFile = sandbox_->caFile();
    settings.connectTimeout = options.connectTimeout;
    std::string authUrl = options.authBaseUrl.empty() ? sandbox_->baseUrl() : options.authBaseUrl;
    std::string vpnUrl = sandbox_->baseUrl();
    auto logger = std::make_shared<RequestLogger>(
        true, [this](std::string_view line) { log_.emplace_back(line); });
    container_ = std::make_unique<ProviderContainer>(std::vector<ProviderOverride>{
        uiClockProvider.overrideWithValue(clock_),
        requestLoggerProvider.overrideWithValue(logger),
        authClientProvider.overrideWith([settings](Ref& ref) {
          return makeAuthClient(ref.watch(requestLoggerProvider), settings);
        }),
        authApiProvider.overrideWith([authUrl](Ref& ref) -> std::shared_ptr<AuthApi> {
          return std::make_shared<HttpAuthApi>(ref.watch(authClientProvider).client, authUrl);
        }),
        vpnClientProvider.overrideWith([settings](Ref& ref) {
          return makeApiClient(ref.watch(requestLoggerProvider), ref.watch(tokenStoreProvider),
                               ref.watch(authApiProvider),
                               ref.read(getDeviceInfoInteractorProvider), settings);
        }),
        vpnApiProvider.overrideWith([vpnUrl](Ref& ref) -> std::shared_ptr<VpnApi> {
          return std::make_shared<HttpVpnApi>(ref.watch(vpnClientProvider).client, vpnUrl);
        }),
        exitAppProvider.overrideWithValue([this] { ++exits_; }),
        sharedPrefsProvider.overrideWithValue(prefs_),
        openVpnPathsProvider.overrideWithValue(paths_),
    });
    openWindow();
    return *container_;
  }

  ProviderContainer& container() { return *container_; }
  WindowLayers& layers() { return *container_->read(windowLayersProvider); }

  // The dialogs open now, oldest first.
  std::vector<DialogCard*> openCards() {
    return findAll<DialogCard>(layers(), [](DialogCard& c) { return c.isOpen(); });
  }
  // The one open dialog; fails the test when there is not exactly one.
  DialogCard& onlyCard() {
    auto cards = openCards();
    if (cards.size() != 1) {
      throw std::runtime_error("expected one open dialog, found " + std::to_string(cards.size()));
    }
    return *cards.front();
  }
  DialogCard& waitForCard() {
    // Mapped and laid out: a card is mapped before the frame clock first allocates it.
    runLoopUntil([&] {
      auto cards = openCards();
      return cards.size() == 1 && cards.front()->get_mapped() &&
             cards.front()->get_allocated_width() > 1;
    });
    return onlyCard();
  }
  void waitUntilNoDialog() {
    runLoopUntil([&] { return openCards().empty() && layers().modalCount() == 0; });
  }

  void click(Gtk::Widget& root, const std::string& name) {
    Gtk::Button* button = findButton(root, name);
    if (button == nullptr) throw std::runtime_error("no button \"" + name + "\"");
    if (!button->is_sensitive()) throw std::runtime_error("button \"" + name + "\" is disabled");
    button->clicked();
  }

  // Addresses the browser stand-in was given, in order.
  std::vector<std::string> opened() {
    std::string text = readFile(browserLog());
    std::vector<std::string> lines;
    for (auto line : splitLines(text)) lines.emplace_back(line);
    return lines;
  }
  std::vector<std::string> waitForOpened(size_t count) {
    runLoopUntil([&] { return opened().size() >= count; });
    return opened();
  }

  // Saves the window under tests/account_ui/shots/ in the build tree, once the dialogs have
  // faded in.
  void screenshot(const std::string& name) { saveSettledImage(*window_, VELMORA_SHOTS_DIR, name); }

  // Escape, as the keyboard gives it to the window (to the focused widget, then its parents).
  void pressEscape() { test::pressKey(*window_, GDK_KEY_Escape); }

  // A click on the scrim of the top dialog, away from its card.
  void clickOutside() { test::clickOutsideTopDialog(layers()); }

  bool logMentions(const std::string& text) const {
    for (const auto& line : log_) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }

  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
  std::vector<std::string> log_;
  int exits_ = 0;

 private:
  std::string browserLog() const { return dir_.file("browser.log"); }

  void openWindow() {
    VelmoraApp::installTheme();
    window_ = std::make_unique<Gtk::Window>();
    window_->set_default_size(960, 640);
    root_ = std::make_unique<Gtk::Box>();
    root_->get_style_context()->add_class("velmora-root");
    page_ = std::make_unique<Gtk::Box>();
    layers().setContent(*page_);
    root_->pack_start(layers(), Gtk::PACK_EXPAND_WIDGET);
    window_->add(*root_);
    window_->show_all();
    runLoopUntil([&] { return window_->get_mapped(); });
  }

  void closeWindow() {
    if (!window_) return;
    window_->remove();
    if (container_) root_->remove(layers());
    window_.reset();
    root_.reset();
    page_.reset();
  }

  // Each test starts signed out with nothing saved.
  void wipeKeyring() {
    auto storage = std::make_shared<SecureStorage>();
    for (const char* key :
         {"emailKey", "passwordKey", "accessToken", "tokenType", "expiresIn", "defaultRedirect"}) {
      runTask(storage->deleteKey(key));
    }
  }

  TempDir dir_{"velmora-account-ui"};
  OpenVpnPaths paths_;
  std::shared_ptr<PreferencesStore> prefs_;
  std::optional<ScopedPath> path_;
  LogSink previousSink_;
  std::unique_ptr<ProviderContainer> container_;
  std::unique_ptr<Gtk::Window> window_;
  std::unique_ptr<Gtk::Box> root_;
  std::unique_ptr<Gtk::Box> page_;
};

}  // namespace velmora::test
