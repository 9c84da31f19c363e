// Window management: the title and visibility of the window that holds the view.
#include "velmora/plugins/window_control_plugin.h"

#include <memory>

#include "common/channel_arguments.h"
#include "common/view_ref.h"
#include "velmora/engine/runtime.h"

namespace {

using velmora::engine::MethodCall;
using velmora::engine::MethodResponse;
using velmora::engine::ReplyFn;

// Climbs from the view to its top-level widget and returns it only if that widget is a GtkWindow.
// A null view, or a view not yet placed in a window, gives null, and handleCall answers that with
// the "unavailable" error.
GtkWindow* windowOf(GtkWidget* view) {
  if (view == nullptr) return nullptr;
  GtkWidget* toplevel = gtk_widget_get_toplevel(view);
  return GTK_IS_WINDOW(toplevel) ? GTK_WINDOW(toplevel) : nullptr;
}

void handleCall(GtkWidget* view, const MethodCall& call, const ReplyFn& reply) {
  // Unknown methods get a not-implemented answer before the window is looked up, so they get that
  // answer even when the view has no window.
  if (call.method != "getTitle" && call.method != "setTitle" && call.method != "isVisible") {
    reply(MethodResponse::notImplemented());
    return;
  }
  GtkWindow* window = windowOf(view);
  if (window == nullptr) {
    reply(MethodResponse::error("unavailable", "The view is not in a window"));
    return;
  }
  if (call.method == "isVisible") {
    reply(MethodResponse::success(static_cast<bool>(gtk_widget_get_visible(GTK_WIDGET(window)))));
    return;
  }
  // The title is the header bar's when there is one, else the window's.
  GtkWidget* titlebar = gtk_window_get_titlebar(window);
  // The header bar is used only when the window's titlebar is a GtkHeaderBar. With no titlebar, or
  // a titlebar of another widget type, header stays null and the window's own title is used.
  GtkHeaderBar* header = GTK_IS_HEADER_BAR(titlebar) ? GTK_HEADER_BAR(titlebar) : nullptr;
  if (call.method == "getTitle") {
    const char* title =
        header != nullptr ? gtk_header_bar_get_title(header) : gtk_window_get_title(window);
    // A title that was never set comes back as null and is sent as "", so getTitle always replies
    // with a string.
    reply(MethodResponse::success(title != nullptr ? title : ""));
    return;
  }
  // When stringArgument yields nothing, it has written the error response into invalid, and that
  // response becomes the reply.
  MethodResponse invalid;
  auto title = velmora::plugins::stringArgument(call, "title", &invalid);
  if (!title) {
    reply(std::move(invalid));
    return;
  }
  if (header != nullptr) {
    gtk_header_bar_set_title(header, title->c_str());
  } else {
    gtk_window_set_title(window, title->c_str());
  }
  // setTitle answers success with a null value once the title is set.
  reply(MethodResponse::success(nullptr));
}

}  // namespace

void window_control_plugin_register_with_registrar(VelmoraEnginePluginRegistrar* registrar) {
  g_return_if_fail(VELMORA_ENGINE_IS_PLUGIN_REGISTRAR(registrar));
  velmora::plugins::ViewRef view(velmora_engine_plugin_registrar_get_view(registrar));
  velmora::engine::setMethodCallHandler(velmora_engine_plugin_registrar_get_messenger(registrar),
                                        "velmora/window_control",
                                        [view](const MethodCall& call, ReplyFn reply) {
                                          // The ViewRef is locked again on each call, and the
                                          // resulting pointer is passed on. A null pointer ends in
                                          // the "unavailable" reply through windowOf.
                                          handleCall(view.lock().get(), call, reply);
                                        });
}
