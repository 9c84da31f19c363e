// URL launcher: opens a URI with the desktop's default handler for its scheme.
#include "velmora/plugins/url_launcher_plugin.h"

#include <gio/gio.h>

#include <memory>

#include "common/channel_arguments.h"
#include "velmora/engine/runtime.h"

namespace {

using velmora::engine::MethodCall;
using velmora::engine::MethodResponse;
using velmora::engine::ReplyFn;

// This is true only when the URI has a scheme and some application is the default for that scheme;
// it does not check the rest of the URI.
bool hasHandler(const std::string& uri) {
  g_autofree char* scheme = g_uri_parse_scheme(uri.c_str());
  if (scheme == nullptr) return false;
  g_autoptr(GAppInfo) app = g_app_info_get_default_for_uri_scheme(scheme);
  return app != nullptr;
}

// This callback takes ownership of the reply allocated in handleCall, so the reply is freed on
// both the success path and the failure path.
void onLaunched(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<ReplyFn> reply(static_cast<ReplyFn*>(data));
  g_autoptr(GError) error = nullptr;
  if (!g_app_info_launch_default_for_uri_finish(result, &error)) {
    (*reply)(MethodResponse::error("launch_failed", error->message));
    return;
  }
  (*reply)(MethodResponse::success(true));
}

// Both methods share the argument and URI checks, so an invalid URI makes canLaunch reply with an
// error rather than false.
void handleCall(const MethodCall& call, ReplyFn reply) {
  if (call.method != "canLaunch" && call.method != "launch") {
    reply(MethodResponse::notImplemented());
    return;
  }
  MethodResponse invalid;
  auto url = velmora::plugins::stringArgument(call, "url", &invalid);
  if (!url) {
    reply(std::move(invalid));
    return;
  }
  if (!g_uri_is_valid(url->c_str(), G_URI_FLAGS_NONE, nullptr)) {
    reply(MethodResponse::error("invalid_argument", "Not a valid URI: " + *url));
    return;
  }
  if (call.method == "canLaunch") {
    reply(MethodResponse::success(hasHandler(*url)));
    return;
  }
  // The reply goes onto the heap as user data; launch answers true only after GIO reports that the
  // launch itself succeeded.
  g_app_info_launch_default_for_uri_async(url->c_str(), nullptr, nullptr, onLaunched,
                                          new ReplyFn(std::move(reply)));
}

}  // namespace

void url_launcher_plugin_register_with_registrar(VelmoraEnginePluginRegistrar* registrar) {
  g_return_if_fail(VELMORA_ENGINE_IS_PLUGIN_REGISTRAR(registrar));
  velmora::engine::setMethodCallHandler(velmora_engine_plugin_registrar_get_messenger(registrar),
                                        "velmora/url_launcher", handleCall);
}
