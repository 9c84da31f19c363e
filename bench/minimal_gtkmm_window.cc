// Baseline for the startup probe: the least a gtkmm-3 program does to show a 1280x720 window.
#include <gtkmm.h>

int main(int argc, char** argv) {
  auto app = Gtk::Application::create(argc, argv, "com.velmora.bench.minimal_window",
                                      Gio::APPLICATION_NON_UNIQUE);
  Gtk::Window window;
  window.set_title("minimal_gtkmm_window");
  window.set_default_size(1280, 720);
  return app->run(window);
}
