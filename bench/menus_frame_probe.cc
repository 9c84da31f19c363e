// Frame-time probe of the menu sheet and the about screen: the frame clock's work per frame
// (from its update phase to the end of painting) for the frames drawn while the sheet opens and
// while the about screen opens, and while the about page scrolls through its whole collapse
// (one step a frame), against the same window redrawing its plain main page in the same run.  With
// --shots DIR it also saves a picture of each state.  Run it on an X display
// (scripts/with-test-session bench/... works).
#include <gtkmm.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "appcore/di/app_providers.h"
#include "appcore/platform/prefs/preferences_store.h"
#include "appcore/presentation/navigation/app_router.h"
#include "appcore/presentation/screen/about/about_screen.h"
#include "appcore/presentation/screen/main/main_menu.h"
#include "appcore/presentation/screen/settings/settings_screen.h"
#include "appcore/velmora_app.h"

using namespace velmora;

namespace {

// Frame work times in ms, between the clock's "update" and "after-paint" signals.
class FrameRecorder {
 public:
  explicit FrameRecorder(Gtk::Window& window) {
    GdkFrameClock* clock = gdk_window_get_frame_clock(window.get_window()->gobj());
    g_signal_connect(clock, "update", G_CALLBACK(+[](GdkFrameClock*, FrameRecorder* self) {
                       self->start_ = g_get_monotonic_time();
                     }),
                     this);
    g_signal_connect(clock, "after-paint", G_CALLBACK(+[](GdkFrameClock*, FrameRecorder* self) {
                       if (self->on_ && self->start_ > 0)
                         self->frames_.push_back((g_get_monotonic_time() - self->start_) / 1000.0);
                     }),
                     this);
  }
  void begin() {
    frames_.clear();
    on_ = true;
  }
  std::vector<double> end() {
    on_ = false;
    return frames_;
  }

 private:
  gint64 start_ = 0;
  bool on_ = false;
  std::vector<double> frames_;
};

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void pump(int ms) {
  bool done = false;
  Glib::signal_timeout().connect_once([&] { done = true; }, ms);
  while (!done) g_main_context_iteration(nullptr, TRUE);
}

void shot(Gtk::Window& window, const std::string& dir, const std::string& name) {
  if (dir.empty()) return;
  pump(200);
  auto pb = Gdk::Pixbuf::create(window.get_window(), 0, 0, window.get_allocated_width(),
                                window.get_allocated_height());
  pb->save(dir + "/" + name + ".png", "png");
}

// Redraws `widget` on every frame for `frames` frames.
void redrawFrames(Gtk::Widget& widget, int frames, std::function<void(int)> step = {}) {
  int n = 0;
  bool done = false;
  widget.add_tick_callback([&](const Glib::RefPtr<Gdk::FrameClock>&) {
    if (step) step(n);
    widget.queue_draw();
    if (++n >= frames) {
      done = true;
      return false;
    }
    return true;
  });
  while (!done) g_main_context_iteration(nullptr, TRUE);
}

Gtk::ListBoxRow* firstRow(Gtk::Widget* widget) {
  if (auto* row = dynamic_cast<Gtk::ListBoxRow*>(widget)) return row;
  if (auto* container = dynamic_cast<Gtk::Container*>(widget)) {
    for (auto* child : container->get_children())
      if (auto* row = firstRow(child)) return row;
  }
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  std::string shots;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::string(argv[i]) == "--shots") shots = argv[i + 1];
  auto app = Gtk::Application::create("com.velmora.menus_frame_probe", Gio::APPLICATION_NON_UNIQUE);
  app->register_application();
  std::string prefsDir = Glib::get_tmp_dir() + "/velmora-frame-probe";
  std::filesystem::create_directories(prefsDir);
  PreferencesStore::setInstance(std::make_shared<PreferencesStore>(prefsDir + "/prefs.json"));

  ProviderContainer container({routerProvider.overrideWith([](Ref& ref) {
    ProviderContainer& c = ref.container();
    std::map<std::string, Router::PageBuilder> table = {
        {routes::kMain,
         [](Router&, const Router::Extra&) {
           auto page = std::make_unique<Gtk::Box>();
           page->show_all();
           return page;
         }},
        {routes::kSettings,
         [&c](Router& r, const Router::Extra&) { return std::make_unique<SettingsScreen>(c, r); }},
        {routes::kAbout,
         [&c](Router& r, const Router::Extra&) { return std::make_unique<AboutScreen>(c, r); }},
    };
    return std::make_shared<Router>(std::move(table), routes::kMain);
  })});
  Gtk::Window window;
  window.set_default_size(1280, 720);
  auto* root = Gtk::make_managed<VelmoraApp>(container);
  window.add(*root);
  window.show_all();
  pump(500);
  FrameRecorder recorder(window);
  auto router = container.read(routerProvider);

  recorder.begin();
  redrawFrames(*root, 60);
  double baseline = median(recorder.end());

  recorder.begin();
  auto sheet = showMenuSheet(container, mainMenuItems(container));
  pump(400);  // the frames the opening draws by itself (the layer's rise)
  auto sheetFrames = recorder.end();
  shot(window, shots, "menu_sheet");
  sheet->close();

  router->push(routes::kSettings);
  shot(window, shots, "settings");
  if (auto* row = firstRow(router->currentPage())) row->activate();
  pump(300);
  shot(window, shots, "settings_detail");
  router->pop();
  router->pop();

  recorder.begin();
  router->push(routes::kAbout);
  pump(400);  // the page stack's cross-fade
  auto aboutFrames = recorder.end();
  auto* about = dynamic_cast<AboutScreen*>(router->currentPage());
  shot(window, shots, "about_top");

  recorder.begin();
  auto adjustment = about->scroller().get_vadjustment();
  redrawFrames(*about, 60, [&](int n) { adjustment->set_value(n * 4.0); });
  auto scrollFrames = recorder.end();
  shot(window, shots, "about_collapsed");

  std::printf("baseline (plain main page redrawn): median %.2f ms\n", baseline);
  for (auto [name, frames] : {std::pair{"open the menu sheet", sheetFrames},
                              std::pair{"open the about screen", aboutFrames},
                              std::pair{"scroll the about page", scrollFrames}}) {
    double m = median(frames);
    double worst = frames.empty() ? 0 : *std::max_element(frames.begin(), frames.end());
    std::printf("%-24s frames %3zu  median %.2f ms  max %.2f ms  ratio to baseline %.2f  %s\n",
                name, frames.size(), m, worst, baseline > 0 ? m / baseline : 0,
                m <= 16.7 ? "within 16.7 ms" : "OVER 16.7 ms");
  }
  return 0;
}
