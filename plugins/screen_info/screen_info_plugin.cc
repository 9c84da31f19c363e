// Screen information: the geometry and scale of the monitor that shows the view (or the
// primary one).
#include "velmora/plugins/screen_info_plugin.h"

#include <memory>

#include "common/view_ref.h"
#include "velmora/engine/runtime.h"

namespace {

using velmora::engine::MethodCall;
using velmora::engine::MethodResponse;
using velmora::engine::ReplyFn;
using velmora::engine::Value;

// `view` is null once the view is gone, and the reply then describes the primary monitor instead.
void handleCall(GtkWidget* view, const MethodCall& call, const ReplyFn& reply) {
  if (call.method != "getPrimaryDisplay") {
    reply(MethodResponse::notImplemented());
    return;
  }
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* monitor = nullptr;
  if (display != nullptr) {
    // A view that is not yet realized has no GdkWindow, so this also falls back to the primary
    // monitor.
    GdkWindow* window = view != nullptr ? gtk_widget_get_window(view) : nullptr;
    monitor = window != nullptr ? gdk_display_get_monitor_at_window(display, window)
                                : gdk_display_get_primary_monitor(display);
    // A display may report no primary monitor, so the first listed one is used; only a display
    // with zero monitors reaches the error below.
    if (monitor == nullptr && gdk_display_get_n_monitors(display) > 0) {
      monitor = gdk_display_get_monitor(display, 0);
    }
  }
  // This is also reached when there is no default display at all.
  if (monitor == nullptr) {
    reply(MethodResponse::error("unavailable", "No monitor is known to the display"));
    return;
  }
  GdkRectangle geometry;
  gdk_monitor_get_geometry(monitor, &geometry);
  // GDK gives the geometry in application pixels, so a 3840-pixel-wide monitor at scale 2 reports
  // a width of 1920 and a scaleFactor of 2.
  reply(MethodResponse::success(Value{{"x", geometry.x},
                                      {"y", geometry.y},
                                      {"width", geometry.width},
                                      {"height", geometry.height},
                                      {"scaleFactor", gdk_monitor_get_scale_factor(monitor)}}));
}

}  // namespace

void screen_info_plugin_register_with_registrar(VelmoraEnginePluginRegistrar* registrar) {
  g_return_if_fail(VELMORA_ENGINE_IS_PLUGIN_REGISTRAR(registrar));
  // The handler keeps only a weak reference, so the registration does not keep the view alive.
  velmora::plugins::ViewRef view(velmora_engine_plugin_registrar_get_view(registrar));
  velmora::engine::setMethodCallHandler(velmora_engine_plugin_registrar_get_messenger(registrar),
                                        "velmora/screen_info",
                                        [view](const MethodCall& call, ReplyFn reply) {
                                          // The strong reference from lock() lasts only for this
                                          // statement, which covers the synchronous handleCall.
                                          handleCall(view.lock().get(), call, reply);
                                        });
}
