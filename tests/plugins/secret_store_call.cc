// Test helper: hosts the secret store component on a messenger of its own and makes the calls
// given as a JSON list of [method, arguments] on its channel, one after the other, printing
// each reply as a JSON line.  The step ["lockDefault", null] locks the keyring's default
// collection (as the desktop does on idle) instead of calling the channel.  The tests run it
// with a session bus of their choosing, which a process can only pick before its first use.
#include <glib.h>
#include <libsecret/secret.h>

#include <cstdio>
#include <optional>

#include "velmora/engine/engine.h"
#include "velmora/engine/runtime.h"
#include "velmora/plugins/secret_store_plugin.h"

using velmora::engine::MethodResponse;
using velmora::engine::Value;

namespace {

Value describe(const MethodResponse& r) {
  static const char* kinds[] = {"success", "error", "notImplemented"};
  return {{"kind", kinds[static_cast<int>(r.kind)]},
          {"result", r.result},
          {"code", r.errorCode},
          {"message", r.errorMessage}};
}

Value lockDefaultCollection() {
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
  SecretCollection* collection =
      service != nullptr ? secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT,
                                                            SECRET_COLLECTION_NONE, nullptr, &error)
                         : nullptr;
  bool locked = false;
  if (collection != nullptr) {
    GList* objects = g_list_append(nullptr, collection);
    locked = secret_service_lock_sync(service, objects, nullptr, nullptr, &error) > 0;
    g_list_free(objects);
    g_object_unref(collection);
  }
  Value out = {{"kind", locked ? "success" : "error"},
               {"message", error != nullptr ? error->message : ""}};
  g_clear_error(&error);
  if (service != nullptr) g_object_unref(service);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: secret_store_call '[[method, args], ...]'\n");
    return 2;
  }
  Value steps = Value::parse(argv[1]);
  VelmoraEngineMessenger* messenger = velmora_engine_messenger_new();
  VelmoraEnginePluginRegistrar* registrar =
      velmora_engine_plugin_registrar_new(messenger, nullptr, "SecretStorePlugin");
  secret_store_plugin_register_with_registrar(registrar);

  for (const auto& step : steps) {
    const std::string method = step.at(0).get<std::string>();
    Value out;
    if (method == "lockDefault") {
      out = lockDefaultCollection();
    } else {
      std::optional<MethodResponse> reply;
      velmora::engine::invokeMethod(messenger, "velmora/secure_storage", method, step.at(1),
                                    [&](MethodResponse r) { reply = std::move(r); });
      gint64 deadline = g_get_monotonic_time() + 20 * G_USEC_PER_SEC;
      while (!reply && g_get_monotonic_time() < deadline) g_main_context_iteration(nullptr, TRUE);
      out = reply ? describe(*reply) : Value{{"kind", "timeout"}};
    }
    std::printf("%s\n", out.dump().c_str());
    std::fflush(stdout);
  }
  g_object_unref(registrar);
  g_object_unref(messenger);
  return 0;
}
