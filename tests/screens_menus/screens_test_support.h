// Helpers of the screen tests: a real window with the app's root view on a container whose
// router holds the screens under test, widget lookups by accessible name and text, key
// presses as the keyboard sends them, and a recording stand-in for the browser opener.
#pragma once

#include <gtest/gtest.h>
#include <gtkmm.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "appcore/di/app_providers.h"
#include "appcore/platform/prefs/preferences_store.h"
#include "appcore/presentation/navigation/app_router.h"
#include "appcore/presentation/screen/about/about_screen.h"
#include "appcore/presentation/screen/settings/settings_screen.h"
#include "appcore/velmora_app.h"
#include "tests/support/loop_harness.h"
#include "tests/support/synthetic_keys.h"
#include "tests/tunnel/tunnel_test_support.h"

namespace velmora::test {

// Every widget below root (root included) for which pred holds, in tree order.
template <typename W = Gtk::Widget, typename Pred>
std::vector<W*> findAll(Gtk::Widget* root, Pred pred) {
  std::vector<W*> out;
  if (root == nullptr) return out;
  if (auto* w = dynamic_cast<W*>(root); w && pred(*w)) out.push_back(w);
  if (auto* c = dynamic_cast<Gtk::Container*>(root)) {
    // forall also reaches internal children (a list row's header, an overlay's layers).
    std::vector<Gtk::Widget*> children;
    c->forall([&](Gtk::Widget& child) { children.push_back(&child); });
    for (auto* child : children) {
      auto more = findAll<W>(child, pred);
      out.insert(out.end(), more.begin(), more.end());
    }
  }
  return out;
}

inline std::string accessibleName(Gtk::Widget& w) {
  return w.get_accessible() ? std::string(w.get_accessible()->get_name()) : std::string();
}

// The one visible widget under root with this accessible name, or nullptr.  A widget inside
// another match (a button's image takes its tooltip as name) does not count.
template <typename W = Gtk::Widget>
W* findNamed(Gtk::Widget* root, const std::string& name) {
  auto found = findAll<W>(root, [&](W& w) { return w.is_visible() && accessibleName(w) == name; });
  std::erase_if(found, [&](W* w) {
    return std::any_of(found.begin(), found.end(),
                       [&](W* other) { return other != w && w->is_ancestor(*other); });
  });
  return found.size() == 1 ? found[0] : nullptr;
}

inline Gtk::Label* findLabel(Gtk::Widget* root, const std::string& text) {
  auto found =
      findAll<Gtk::Label>(root, [&](Gtk::Label& l) { return l.get_text() == std::string(text); });
  return found.empty() ? nullptr : found[0];
}

// The browser: a stand-in xdg-open first on PATH that appends its argument to a file, because
// no real site (or browser) is reachable here.  openBrowser runs xdg-open by name, as in the
// app, so the address is the one the app hands over.
class RecordedOpener {
 public:
  RecordedOpener() : path_(dir_.path() + ":" + (g_getenv("PATH") ? g_getenv("PATH") : "")) {
    writeScript(dir_.file("xdg-open"), "printf '%s\\n' \"$1\" >> '" + record() + "'");
  }
  std::string record() const { return dir_.file("opened"); }
  std::vector<std::string> opened() const {
    std::vector<std::string> lines;
    std::string text = readFile(record());
    size_t start = 0;
    for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
      lines.push_back(text.substr(start, nl - start));
    }
    return lines;
  }
  // Waits until `count` addresses have been opened and gives the last one.
  std::string waitForOpened(size_t count = 1) {
    runLoopUntil([&] { return opened().size() >= count; });
    return opened().back();
  }

 private:
  TempDir dir_{"velmora-opener"};
  ScopedPath path_;
};

// A 1280 x 720 window with the app's root view.  The router holds "/main" (an empty page with
// a button to come back to) and the real "/settings" and "/about" screens; it starts at
// "/main".
class ScreenWindow {
 public:
  explicit ScreenWindow(std::vector<ProviderOverride> overrides = {}, int width = 1280,
                        int height = 720)
      : container_(withRouter(std::move(overrides))) {
    window_.set_default_size(width, height);
    window_.add(*Gtk::make_managed<VelmoraApp>(container_));
    window_.show_all();
    runLoopUntil([&] {
      return window_.get_mapped() && window_.get_allocated_height() == height &&
             router().currentPage() != nullptr && router().currentPage()->get_mapped();
    });
  }
  ~ScreenWindow() { window_.hide(); }

  ProviderContainer& container() { return container_; }
  Gtk::Window& window() { return window_; }
  Router& router() { return *container_.read(routerProvider); }
  WindowLayers& layers() { return *container_.read(windowLayersProvider); }
  // Runs the loop until the window has drawn a frame asked for now: the frame lays out and
  // draws everything that changed before it.
  void settle() {
    GdkFrameClock* clock = gtk_widget_get_frame_clock(GTK_WIDGET(window_.gobj()));
    ASSERT_NE(clock, nullptr) << "the window is not realized";
    bool painted = false;
    gulong handler = g_signal_connect(
        clock, "after-paint",
        G_CALLBACK(+[](GdkFrameClock*, gpointer flag) { *static_cast<bool*>(flag) = true; }),
        &painted);
    window_.queue_draw();
    try {
      runLoopUntil([&] { return painted; });
    } catch (...) {
      g_signal_handler_disconnect(clock, handler);
      throw;
    }
    g_signal_handler_disconnect(clock, handler);
  }

 private:
  static std::vector<ProviderOverride> withRouter(std::vector<ProviderOverride> overrides) {
    overrides.push_back(routerProvider.overrideWith([](Ref& ref) {
      ProviderContainer& c = ref.container();
      std::map<std::string, Router::PageBuilder> table = {
          {routes::kMain,
           [](Router&, const Router::Extra&) {
             auto page = std::make_unique<Gtk::Box>();
             page->pack_start(*Gtk::make_managed<Gtk::Button>("Menu"), Gtk::PACK_SHRINK);
             page->show_all();
             return page;
           }},
          {routes::kSettings,
           [&c](Router& r, const Router::Extra&) {
             return std::make_unique<SettingsScreen>(c, r);
           }},
          {routes::kAbout,
           [&c](Router& r, const Router::Extra&) { return std::make_unique<AboutScreen>(c, r); }},
      };
      return std::make_shared<Router>(std::move(table), routes::kMain);
    }));
    return overrides;
  }

  ProviderContainer container_;
  Gtk::Window window_;
};

// A preferences file of the test's own for the settings notifier.
class TestPreferences {
 public:
  explicit TestPreferences(const std::string& file)
      : store_(std::make_shared<PreferencesStore>(file)) {
    PreferencesStore::setInstance(store_);
  }
  PreferencesStore& store() { return *store_; }

 private:
  std::shared_ptr<PreferencesStore> store_;
};

}  // namespace velmora::test
