// One sandbox for the suite and, per test, a real provider container whose VPN service client
// talks to it (sandbox_container.h), the app's root view in a real window, and a hand-driven
// clock.
#pragma once

#include <gtest/gtest.h>
#include <gtkmm.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "appcore/domain/entity/server/vpn_server.h"
#include "appcore/domain/store/token_store.h"
#include "appcore/platform/prefs/preferences_store.h"
#include "appcore/platform/providers/provider_container.h"
#include "appcore/platform/router/router.h"
#include "appcore/platform/ui/ui_clock.h"
#include "appcore/platform/ui/window_layers.h"
#include "appcore/presentation/screen/buy_server/buy_server_screen.h"
#include "appcore/presentation/screen/choose_server/choose_server_screen.h"
#include "appcore/presentation/viewmodel/main_view_model.h"
#include "tests/sandbox/sandbox_suite.h"
#include "tests/screens_servers/sandbox_container.h"

namespace velmora::test {

class ServerScreensTest : public SandboxSuite {
 protected:
  // Extra arguments of the suite's sandbox, e.g. {"--page-size", "5"}.
  static void startSandbox(std::vector<std::string> args);
  static void SetUpTestSuite() { startSandbox({}); }

  void SetUp() override;
  void TearDown() override;

  void signIn();
  // The sandbox's record of that server.
  VpnServerPtr server(int64_t id);
  // Stores the server as current as the app does.
  void makeCurrent(int64_t id);
  std::optional<VpnServer> storedCurrent();

  ChooseServerScreen& openChooseServer();
  BuyServerScreen& openBuyServer(VpnServerPtr server);
  template <typename Screen>
  Screen* top() {
    return dynamic_cast<Screen*>(router->currentPage());
  }
  // Requests of the server list, with their queries.
  std::vector<std::string> pageQueries();
  // Pages opened in the browser so far (the stand-in xdg-open's record).
  std::vector<std::string> openedPages();
  // A visible button of that label anywhere in the window (dialogs and notices included).
  Gtk::Button* findButton(const std::string& label);
  // Scrolls the screen's list to its end once the list's height has caught up with its rows.
  void scrollToEnd(ChooseServerScreen& screen);
  // Runs the loop until cond or fails the test at the deadline.
  void waitFor(const std::function<bool()>& cond, const char* what, int ms = 15000);
  void idle(int ms);

  std::shared_ptr<ManualClock> clock;
  std::shared_ptr<MemoryTokenStore> tokens;
  std::shared_ptr<PreferencesStore> prefs;
  std::unique_ptr<ProviderContainer> container;
  std::shared_ptr<Router> router;
  std::shared_ptr<WindowLayers> layers;
  std::unique_ptr<Gtk::Window> window;
  Subscription mainSub;
};

}  // namespace velmora::test
