// A stand-in application library for the launcher tests: it reports what the engine gave it
// (arguments, channels, the order of first draw and window map) as lines on standard output,
// and shows a plain teal view.  The real application library is tested on its own.
#include <gtk/gtk.h>

#include <cstdio>
#include <string>

#include "velmora/engine/runtime.h"

namespace {

using velmora::engine::MethodResponse;
using velmora::engine::Value;

// This count covers every draw of the view since the library started. onWindowMapped reports it,
// so a value of at least 1 there means a frame was drawn before the window was mapped.
int drawCount = 0;

// stdout is redirected to a file by the tests, so each line is flushed at once for the test to
// read it while this process runs.
void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

// This is null when there is no default GtkApplication or it has no window yet; otherwise it is
// the first window in the application's list.
GtkWindow* applicationWindow() {
  GApplication* app = g_application_get_default();
  if (app == nullptr || !GTK_IS_APPLICATION(app)) return nullptr;
  GList* windows = gtk_application_get_windows(GTK_APPLICATION(app));
  return windows != nullptr ? GTK_WINDOW(windows->data) : nullptr;
}

// The report comes before painting. Returning FALSE lets further draw handlers run.
gboolean onDraw(GtkWidget* widget, cairo_t* cr, gpointer) {
  ++drawCount;
  GtkWindow* window = applicationWindow();
  Value facts = {{"count", drawCount},
                 {"toplevel", G_OBJECT_TYPE_NAME(gtk_widget_get_toplevel(widget))},
                 {"windowVisible", window != nullptr && gtk_widget_get_visible(GTK_WIDGET(window))},
                 {"width", gtk_widget_get_allocated_width(widget)},
                 {"height", gtk_widget_get_allocated_height(widget)}};
  say("DRAW " + facts.dump());
  // Cairo takes channels from 0 to 1, so each byte of the teal 0x2A9D8F that the test samples is
  // divided by 255.
  cairo_set_source_rgb(cr, 0x2A / 255.0, 0x9D / 255.0, 0x8F / 255.0);
  cairo_paint(cr);
  return FALSE;
}

// The title is read from the header bar when one is set and from the window otherwise, so both
// layouts report the title the user sees.
gboolean onWindowMapped(GtkWidget* window, GdkEvent*, gpointer) {
  GtkWidget* titlebar = gtk_window_get_titlebar(GTK_WINDOW(window));
  const char* title = GTK_IS_HEADER_BAR(titlebar)
                          ? gtk_header_bar_get_title(GTK_HEADER_BAR(titlebar))
                          : gtk_window_get_title(GTK_WINDOW(window));
  Value facts = {{"drawsBefore", drawCount},
                 {"headerBar", static_cast<bool>(GTK_IS_HEADER_BAR(titlebar))},
                 {"title", title != nullptr ? title : ""}};
  say("SHOWN " + facts.dump());
  return FALSE;
}

void onRealized(GtkWidget* widget, gpointer) {
  // Called once the probe's view is inside the application window.
  GtkWidget* toplevel = gtk_widget_get_toplevel(widget);
  // The "probe" data marks a window that is already hooked, so map-event is connected once even if
  // the view is realized again. The first realize, inside the offscreen window, fails the
  // application-window check.
  if (GTK_IS_APPLICATION_WINDOW(toplevel) &&
      g_object_get_data(G_OBJECT(toplevel), "probe") == nullptr) {
    g_object_set_data(G_OBJECT(toplevel), "probe", GINT_TO_POINTER(1));
    g_signal_connect(toplevel, "map-event", G_CALLBACK(onWindowMapped), nullptr);
  }
}

void callChannel(const std::string& channel, const std::string& method, Value args) {
  // The reply can arrive after this function returns, so the lambda captures channel and method by
  // value. kind is reported as an int for the test to compare.
  velmora::engine::invokeMethod(channel, method, std::move(args),
                                [channel, method](MethodResponse r) {
                                  Value facts = {{"channel", channel},
                                                 {"method", method},
                                                 {"kind", static_cast<int>(r.kind)},
                                                 {"result", r.result},
                                                 {"code", r.errorCode}};
                                  say("REPLY " + facts.dump());
                                });
}

}  // namespace

// extern "C" and default visibility keep this entry point exported under its plain name. ARGS and
// ASSETS are printed before the view exists. The fifth call targets a channel with no handler, to
// draw a not-implemented reply.
extern "C" __attribute__((visibility("default"))) void velmora_appcore_main(void) {
  say("ARGS " + Value(velmora::engine::entrypointArguments()).dump());
  say("ASSETS " + Value(velmora::engine::assetsDir()).dump());
  GtkWidget* area = gtk_drawing_area_new();
  g_signal_connect(area, "draw", G_CALLBACK(onDraw), nullptr);
  g_signal_connect(area, "realize", G_CALLBACK(onRealized), nullptr);
  velmora::engine::attachRootWidget(area);
  callChannel("velmora/window_control", "getTitle", nullptr);
  callChannel("velmora/screen_info", "getPrimaryDisplay", nullptr);
  callChannel("velmora/url_launcher", "canLaunch", {{"url", "https://www.velmora.test/"}});
  callChannel("velmora/secure_storage", "containsKey", {{"key", "launcher-probe-never-written"}});
  callChannel("velmora/no_such_channel", "anything", nullptr);
}
