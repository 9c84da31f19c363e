// servers_list_probe: the choose-server list over a catalogue of 10,000 servers (sandbox
// --servers 10000, pages of 100), against the same rows in a plain Gtk::ListBox in the same
// run.  Measures, for both: the widget time of a page's append (the screen's own handling plus
// the frame that follows, network excluded), the 100th page against the first; the RSS growth
// from the first page to all rows; the work of each frame while scrolling through every row.
// For the screen also the flag downloads against the distinct flag addresses.
//
//   scripts/with-test-session build/bench/bench/servers_list_probe
#include <gtkmm.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "appcore/di/app_providers.h"
#include "appcore/di/viewmodel_providers.h"
#include "appcore/platform/ui/ui_clock.h"
#include "appcore/presentation/navigation/app_router.h"
#include "appcore/presentation/screen/choose_server/choose_server_screen.h"
#include "appcore/velmora_app.h"
#include "tests/sandbox/sandbox_fixture.h"
#include "tests/screens_servers/sandbox_container.h"
#include "tests/support/loop_harness.h"
#include "tests/support/private_home.h"

namespace {

using namespace velmora;
using namespace std::chrono_literals;

constexpr size_t kServers = 10000;
constexpr size_t kPage = 100;

double nowMs() {
  return static_cast<double>(g_get_monotonic_time()) / 1000.0;
}

double rssMb() {
  std::ifstream statm("/proc/self/statm");
  long size = 0, resident = 0;
  statm >> size >> resident;
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / 1048576.0;
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size() - 1)))];
}

// The work of each painted frame of one window: before-paint to after-paint.
class FrameTimer {
 public:
  explicit FrameTimer(Gtk::Window& window) : window_(window) {
    GdkFrameClock* clock = gdk_window_get_frame_clock(window.get_window()->gobj());
    g_signal_connect(clock, "before-paint",
                     G_CALLBACK(+[](GdkFrameClock*, FrameTimer* self) { self->start_ = nowMs(); }),
                     this);
    g_signal_connect(clock, "after-paint", G_CALLBACK(+[](GdkFrameClock*, FrameTimer* self) {
                       self->frames.push_back(nowMs() - self->start_);
                     }),
                     this);
  }
  // Runs the loop until one more frame has been painted; gives its work.  A settling frame
  // is asked for by redrawing the window; a measured one comes from the change under test.
  double nextFrame(bool settle = false) {
    if (settle) window_.queue_draw();
    const size_t had = frames.size();
    test::runLoopUntil([&] { return frames.size() > had; }, 10s);
    return frames.back();
  }
  std::vector<double> frames;

 private:
  Gtk::Window& window_;
  double start_ = 0;
};

struct Figures {
  double firstPage = 0;
  double lastPage = 0;
  double rssGrowth = 0;
  double frameMedian = 0;
  double frameP95 = 0;
};

// Scrolls the adjustment one page per frame from the top to the end.
void scrollThrough(Gtk::Window& window, FrameTimer& timer, Glib::RefPtr<Gtk::Adjustment> adj,
                   Figures& figures) {
  adj->set_value(0);
  timer.nextFrame(true);
  timer.frames.clear();
  bool done = false;
  auto tick = window.add_tick_callback([&](const Glib::RefPtr<Gdk::FrameClock>&) {
    const double end = adj->get_upper() - adj->get_page_size();
    if (adj->get_value() >= end) {
      done = true;
      return false;
    }
    adj->set_value(std::min(end, adj->get_value() + adj->get_page_size()));
    return true;
  });
  test::runLoopUntil([&] { return done; }, 600s);
  figures.frameMedian = percentile(timer.frames, 0.5);
  figures.frameP95 = percentile(timer.frames, 0.95);
  (void)tick;
}

void report(const char* who, const Figures& f) {
  std::printf("%-9s page 1 append %.2f ms, page 100 append %.2f ms (ratio %.2f)\n", who,
              f.firstPage, f.lastPage, f.lastPage / f.firstPage);
  std::printf("%-9s RSS growth, first page -> %zu rows: %.1f MB\n", who, kServers, f.rssGrowth);
  std::printf("%-9s scrolling frames: median %.2f ms, p95 %.2f ms\n", who, f.frameMedian,
              f.frameP95);
}

// The screen over the sandbox: pages arrive over HTTPS; each append's widget time is the
// screen's own handling of the new state (between a listener before it and one after it)
// plus the frame that follows.
Figures measureScreen(ProviderContainer& container, Gtk::Window& window, FrameTimer& timer,
                      std::vector<VpnServerPtr>& servers, size_t& downloads, size_t& flags) {
  Figures figures;
  double before = 0, handled = 0;
  auto early = container.listen(chooseServerViewModelProvider,
                                [&](const AsyncValue<ServerCatalogue>&) { before = nowMs(); });
  auto router = container.read(routerProvider);
  router->push(routes::kChooseServer);
  auto* screen = dynamic_cast<ChooseServerScreen*>(router->currentPage());
  auto late = container.listen(chooseServerViewModelProvider,
                               [&](const AsyncValue<ServerCatalogue>&) { handled = nowMs(); });
  test::runLoopUntil([&] { return screen->rowCount() == kPage; }, 60s);
  figures.firstPage = handled - before + timer.nextFrame();
  timer.nextFrame(true);
  const double rssFirst = rssMb();
  auto adj = screen->scroller().get_vadjustment();
  while (screen->rowCount() < kServers) {
    const size_t rows = screen->rowCount();
    test::runLoopUntil([&] {
      return adj->get_upper() >= static_cast<double>((rows + 1) * VpnServerTile::kHeight);
    });
    adj->set_value(adj->get_upper() - adj->get_page_size());
    test::runLoopUntil([&] { return screen->rowCount() > rows; }, 60s);
    const double page = handled - before + timer.nextFrame();
    if (screen->rowCount() == kServers) figures.lastPage = page;
  }
  timer.nextFrame(true);
  figures.rssGrowth = rssMb() - rssFirst;
  scrollThrough(window, timer, adj, figures);
  test::runLoopFor(500ms);  // the last flags arrive
  std::set<std::string> addresses;
  for (size_t i = 0; i < screen->rowCount(); ++i) {
    servers.push_back(screen->rowAt(static_cast<int>(i)).server);
    addresses.insert(servers.back()->iconUrl);
  }
  flags = addresses.size();
  downloads = container.read(imageCacheProvider)->downloadCount();
  early.cancel();
  late.cancel();
  router->pop();
  return figures;
}

// The naive list: one ListBox row of real widgets per server, appended a page at a time.
Figures measureListBox(Gtk::Window& window, FrameTimer& timer,
                       const std::vector<VpnServerPtr>& servers) {
  Figures figures;
  Gtk::ScrolledWindow scroller;
  Gtk::ListBox list;
  scroller.add(list);
  window.remove();
  window.add(scroller);
  window.show_all();
  auto flag = Gdk::Pixbuf::create(Gdk::COLORSPACE_RGB, false, 8, 36, 24);
  flag->fill(0x9e9e9eff);
  double rssFirst = 0;
  for (size_t first = 0; first < servers.size(); first += kPage) {
    const double start = nowMs();
    for (size_t i = first; i < std::min(servers.size(), first + kPage); ++i) {
      const VpnServer& s = *servers[i];
      auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 14);
      row->set_margin_start(16);
      row->set_margin_end(16);
      row->set_size_request(-1, 64);
      row->pack_start(*Gtk::make_managed<Gtk::Image>(flag), Gtk::PACK_SHRINK);
      auto* text = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 2);
      text->set_valign(Gtk::ALIGN_CENTER);
      text->pack_start(*Gtk::make_managed<Gtk::Label>(s.country, Gtk::ALIGN_START),
                       Gtk::PACK_SHRINK);
      text->pack_start(*Gtk::make_managed<Gtk::Label>(s.ip, Gtk::ALIGN_START), Gtk::PACK_SHRINK);
      row->pack_start(*text, Gtk::PACK_EXPAND_WIDGET);
      row->pack_end(*Gtk::make_managed<Gtk::Label>(std::to_string(s.ping) + " ms"),
                    Gtk::PACK_SHRINK);
      row->show_all();
      list.append(*row);
    }
    const double page = nowMs() - start + timer.nextFrame();
    if (first == 0) {
      figures.firstPage = page;
      timer.nextFrame(true);
      rssFirst = rssMb();
    }
    if (first + kPage >= servers.size()) figures.lastPage = page;
  }
  timer.nextFrame(true);
  figures.rssGrowth = rssMb() - rssFirst;
  scrollThrough(window, timer, scroller.get_vadjustment(), figures);
  window.remove();
  return figures;
}

}  // namespace

int main(int argc, char** argv) {
  velmora::test::PrivateHome home;
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "servers_list_probe needs an X display (scripts/with-test-session)\n");
    return 1;
  }
  Gtk::Main::init_gtkmm_internals();
  test::SandboxFixture sandbox(
      test::SandboxOptions{{"--servers", std::to_string(kServers), "--page-size", "100"}, false});
  auto prefs = std::make_shared<PreferencesStore>(home.path() + "/prefs.json");
  auto container = test::makeSandboxContainer(sandbox, UiClock::system(),
                                              std::make_shared<test::MemoryTokenStore>(), prefs);
  Gtk::Window window;
  window.set_default_size(1280, 720);
  auto* app = Gtk::make_managed<VelmoraApp>(*container);
  window.add(*app);
  window.show_all();
  test::runLoopUntil([&] { return window.get_mapped(); });
  FrameTimer timer(window);

  std::vector<VpnServerPtr> servers;
  size_t downloads = 0, flags = 0;
  Figures ours = measureScreen(*container, window, timer, servers, downloads, flags);
  Figures naive = measureListBox(window, timer, servers);

  report("screen", ours);
  report("ListBox", naive);
  std::printf("flag downloads %zu, distinct flag addresses %zu\n", downloads, flags);
  auto check = [](bool ok) { return ok ? "met" : "MISSED"; };
  std::printf("page 100 / page 1 append: %.2f (target <= 3: %s)\n", ours.lastPage / ours.firstPage,
              check(ours.lastPage <= 3 * ours.firstPage));
  std::printf("RSS growth: %.1f MB (target <= 25 MB: %s)\n", ours.rssGrowth,
              check(ours.rssGrowth <= 25));
  std::printf("flag downloads = distinct addresses: %s\n", check(downloads == flags));
  std::printf("scroll frame median %.2f ms (<= 16.7: %s), p95 %.2f ms (<= 33: %s)\n",
              ours.frameMedian, check(ours.frameMedian <= 16.7), ours.frameP95,
              check(ours.frameP95 <= 33));
  std::printf("screen / ListBox: page 100 append time %.3f, RSS growth %.3f, median frame %.3f\n",
              ours.lastPage / naive.lastPage, ours.rssGrowth / naive.rssGrowth,
              ours.frameMedian / naive.frameMedian);
  return 0;
}
