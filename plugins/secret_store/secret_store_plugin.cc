// The secret store component: text values under text keys in the desktop's Secret Service,
// through libsecret's asynchronous calls only (the synchronous ones can block the UI).  The
// calls run on a thread of their own, so the service's answers are not held up while the UI
// draws a frame (the first token read of a start overlaps the first frame); each reply is
// handed back to the caller's thread.
#include "velmora/plugins/secret_store_plugin.h"

#include <libsecret/secret.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "common/channel_arguments.h"
#include "velmora/build_config.h"
#include "velmora/engine/runtime.h"

namespace {

using velmora::engine::MethodCall;
using velmora::engine::MethodResponse;
using velmora::engine::ReplyFn;
using velmora::engine::Value;

constexpr char kChannel[] = "velmora/secure_storage";
constexpr char kKeyAttribute[] = "key";
constexpr char kApplicationAttribute[] = "application";

const SecretSchema* storeSchema() {
  static const SecretSchema* schema = [] {
    std::string name = std::string(velmora::build::kPackageName) + ".SecureStorage";
    return secret_schema_new(name.c_str(), SECRET_SCHEMA_NONE, kKeyAttribute,
                             SECRET_SCHEMA_ATTRIBUTE_STRING, kApplicationAttribute,
                             SECRET_SCHEMA_ATTRIBUTE_STRING, nullptr);
  }();
  return schema;
}

// Every item of ours carries the application attribute; one key's item also carries the key.
GHashTable* attributesFor(const std::string* key) {
  GHashTable* attributes = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
  g_hash_table_insert(attributes, g_strdup(kApplicationAttribute),
                      g_strdup(velmora::build::kPackageName));
  if (key != nullptr) {
    g_hash_table_insert(attributes, g_strdup(kKeyAttribute), g_strdup(key->c_str()));
  }
  return attributes;
}

MethodResponse errorReply(const GError* error) {
  std::string code = "failed";
  if (g_error_matches(error, SECRET_ERROR, SECRET_ERROR_IS_LOCKED)) {
    code = "locked";
  } else if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
    code = "cancelled";
  } else if (error->domain == G_DBUS_ERROR || error->domain == G_IO_ERROR ||
             error->domain == G_SPAWN_ERROR) {
    // No bus, no secret service on it, or a service that does not answer as one.
    code = "unavailable";
  }
  return MethodResponse::error(
      code, error->message,
      Value{{"domain", g_quark_to_string(error->domain)}, {"code", error->code}});
}

// UTF-8 text, where (unlike for g_utf8_validate) a NUL character is text too.
bool isUtf8Text(const gchar* bytes, gsize length) {
  gsize start = 0;
  while (start < length) {
    const void* nul = memchr(bytes + start, '\0', length - start);
    gsize end =
        nul != nullptr ? static_cast<gsize>(static_cast<const gchar*>(nul) - bytes) : length;
    if (!g_utf8_validate_len(bytes + start, end - start, nullptr)) return false;
    start = end + 1;
  }
  return true;
}

struct Request {
  std::string method;
  std::string key;
  std::string value;
  ReplyFn reply;
  void (*then)(std::unique_ptr<Request>) = nullptr;

  void answer(MethodResponse response) { reply(std::move(response)); }
};

using RequestPtr = std::unique_ptr<Request>;

RequestPtr take(gpointer data) {
  return RequestPtr(static_cast<Request*>(data));
}

// A locked collection makes a lookup answer "absent" without an error, and a clear skip the
// locked items while reporting success.  So every operation first checks that the default
// collection, where our items live, is unlocked.
void onDefaultCollection(GObject*, GAsyncResult* result, gpointer data) {
  RequestPtr request = take(data);
  GError* error = nullptr;
  SecretCollection* collection = secret_collection_for_alias_finish(result, &error);
  if (error != nullptr) {
    request->answer(errorReply(error));
    g_error_free(error);
    return;
  }
  bool locked = collection != nullptr && secret_collection_get_locked(collection);
  std::string label;
  if (collection != nullptr) {
    gchar* text = secret_collection_get_label(collection);
    label = text != nullptr ? text : "";
    g_free(text);
    g_object_unref(collection);
  }
  if (locked) {
    request->answer(MethodResponse::error(
        "locked", "The keyring collection \"" + label + "\" is locked",
        Value{{"domain", "secret-error-quark"}, {"code", SECRET_ERROR_IS_LOCKED}}));
    return;
  }
  auto then = request->then;
  then(std::move(request));
}

void onService(GObject*, GAsyncResult* result, gpointer data) {
  RequestPtr request = take(data);
  GError* error = nullptr;
  SecretService* service = secret_service_get_finish(result, &error);
  if (service == nullptr) {
    request->answer(errorReply(error));
    g_clear_error(&error);
    return;
  }
  secret_collection_for_alias(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr,
                              onDefaultCollection, request.release());
  g_object_unref(service);
}

void whenUnlocked(RequestPtr request, void (*then)(RequestPtr)) {
  request->then = then;
  secret_service_get(SECRET_SERVICE_NONE, nullptr, onService, request.release());
}

// read / containsKey
void onLookup(GObject*, GAsyncResult* result, gpointer data) {
  RequestPtr request = take(data);
  GError* error = nullptr;
  SecretValue* secret = secret_password_lookup_binary_finish(result, &error);
  if (error != nullptr) {
    request->answer(errorReply(error));
    g_error_free(error);
    return;
  }
  if (request->method == "containsKey") {
    request->answer(MethodResponse::success(secret != nullptr));
  } else if (secret == nullptr) {
    request->answer(MethodResponse::success(nullptr));
  } else {
    gsize length = 0;
    const gchar* bytes = secret_value_get(secret, &length);
    if (isUtf8Text(bytes, length)) {
      request->answer(MethodResponse::success(std::string(bytes, length)));
    } else {
      request->answer(MethodResponse::error(
          "invalid_data", "The stored value of \"" + request->key + "\" is not UTF-8 text"));
    }
  }
  if (secret != nullptr) secret_value_unref(secret);
}

void lookup(RequestPtr request) {
  GHashTable* attributes = attributesFor(&request->key);
  secret_password_lookupv(storeSchema(), attributes, nullptr, onLookup, request.release());
  g_hash_table_unref(attributes);
}

// write
void onStore(GObject*, GAsyncResult* result, gpointer data) {
  RequestPtr request = take(data);
  GError* error = nullptr;
  if (!secret_password_store_finish(result, &error)) {
    request->answer(errorReply(error));
    g_clear_error(&error);
    return;
  }
  request->answer(MethodResponse::success(nullptr));
}

void store(RequestPtr request) {
  GHashTable* attributes = attributesFor(&request->key);
  std::string label = std::string(velmora::build::kPackageName) + ": " + request->key;
  // Binary form: the value keeps every byte, an embedded NUL included.
  SecretValue* secret = secret_value_new(request->value.data(),
                                         static_cast<gssize>(request->value.size()), "text/plain");
  secret_password_storev_binary(storeSchema(), attributes, SECRET_COLLECTION_DEFAULT, label.c_str(),
                                secret, nullptr, onStore, request.release());
  secret_value_unref(secret);
  g_hash_table_unref(attributes);
}

// delete / deleteAll
void onClear(GObject*, GAsyncResult* result, gpointer data) {
  RequestPtr request = take(data);
  GError* error = nullptr;
  secret_password_clear_finish(result, &error);  // FALSE without error: nothing was stored
  if (error != nullptr) {
    request->answer(errorReply(error));
    g_error_free(error);
    return;
  }
  request->answer(MethodResponse::success(nullptr));
}

void clearOne(RequestPtr request) {
  GHashTable* attributes = attributesFor(&request->key);
  secret_password_clearv(storeSchema(), attributes, nullptr, onClear, request.release());
  g_hash_table_unref(attributes);
}

void clearAll(RequestPtr request) {
  GHashTable* attributes = attributesFor(nullptr);
  secret_password_clearv(storeSchema(), attributes, nullptr, onClear, request.release());
  g_hash_table_unref(attributes);
}

// readAll: search our items, then fetch every secret; the answer waits for all of them.
struct ReadAll {
  RequestPtr request;
  Value entries = Value::object();
  int pending = 0;
  std::optional<MethodResponse> failure;

  void finishOne() {
    if (--pending > 0) return;
    request->answer(failure ? std::move(*failure) : MethodResponse::success(std::move(entries)));
  }
};

struct ItemRead {
  std::shared_ptr<ReadAll> all;
  std::string key;
};

void onRetrieved(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<ItemRead> item(static_cast<ItemRead*>(data));
  GError* error = nullptr;
  SecretValue* secret =
      secret_retrievable_retrieve_secret_finish(SECRET_RETRIEVABLE(source), result, &error);
  if (error != nullptr) {
    if (!item->all->failure) item->all->failure = errorReply(error);
    g_error_free(error);
  } else if (secret != nullptr) {
    gsize length = 0;
    const gchar* bytes = secret_value_get(secret, &length);
    if (isUtf8Text(bytes, length)) {
      item->all->entries[item->key] = std::string(bytes, length);
    } else if (!item->all->failure) {
      item->all->failure = MethodResponse::error(
          "invalid_data", "The stored value of \"" + item->key + "\" is not UTF-8 text");
    }
  }
  if (secret != nullptr) secret_value_unref(secret);
  item->all->finishOne();
}

void onSearch(GObject*, GAsyncResult* result, gpointer data) {
  RequestPtr request = take(data);
  GError* error = nullptr;
  GList* found = secret_password_search_finish(result, &error);
  if (error != nullptr) {
    request->answer(errorReply(error));
    g_error_free(error);
    return;
  }
  auto all = std::make_shared<ReadAll>();
  all->request = std::move(request);
  all->pending = 1;  // released below, so an empty search answers too
  for (GList* l = found; l != nullptr; l = l->next) {
    auto* retrievable = SECRET_RETRIEVABLE(l->data);
    GHashTable* attributes = secret_retrievable_get_attributes(retrievable);
    const char* key = static_cast<const char*>(g_hash_table_lookup(attributes, kKeyAttribute));
    if (key != nullptr) {
      ++all->pending;
      secret_retrievable_retrieve_secret(retrievable, nullptr, onRetrieved, new ItemRead{all, key});
    }
    g_hash_table_unref(attributes);
  }
  g_list_free_full(found, g_object_unref);
  all->finishOne();
}

void readAll(RequestPtr request) {
  GHashTable* attributes = attributesFor(nullptr);
  secret_password_searchv(storeSchema(), attributes, SECRET_SEARCH_ALL, nullptr, onSearch,
                          request.release());
  g_hash_table_unref(attributes);
}

// The context every libsecret call of the component runs in, turned by a thread that lives as
// long as the process.
GMainContext* secretContext() {
  static GMainContext* context = [] {
    GMainContext* created = g_main_context_new();
    GThread* thread = g_thread_new(
        "secret-store",
        [](gpointer data) -> gpointer {
          auto* own = static_cast<GMainContext*>(data);
          g_main_context_push_thread_default(own);
          for (;;) g_main_context_iteration(own, TRUE);
          return nullptr;
        },
        created);
    g_thread_unref(thread);
    return created;
  }();
  return context;
}

// Runs the function once in the context, taking ownership of it.
void invokeIn(GMainContext* context, std::function<void()> function) {
  g_main_context_invoke_full(
      context, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(function)),
      [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

void handleCall(const MethodCall& call, ReplyFn reply) {
  auto request = std::make_unique<Request>();
  request->method = call.method;
  request->reply = std::move(reply);

  void (*operation)(RequestPtr) = nullptr;
  bool needsKey = true;
  if (call.method == "read" || call.method == "containsKey") {
    operation = lookup;
  } else if (call.method == "write") {
    operation = store;
  } else if (call.method == "delete") {
    operation = clearOne;
  } else if (call.method == "readAll") {
    operation = readAll;
    needsKey = false;
  } else if (call.method == "deleteAll") {
    operation = clearAll;
    needsKey = false;
  } else {
    request->answer(MethodResponse::notImplemented());
    return;
  }

  MethodResponse invalid;
  if (needsKey) {
    auto key = velmora::plugins::stringArgument(call, "key", &invalid);
    if (!key) {
      request->answer(std::move(invalid));
      return;
    }
    request->key = std::move(*key);
  }
  if (call.method == "write") {
    auto value = velmora::plugins::stringArgument(call, "value", &invalid);
    if (!value) {
      request->answer(std::move(invalid));
      return;
    }
    request->value = std::move(*value);
  }
  // The answer goes back to the thread that asked, whichever thread produces it.
  GMainContext* caller = g_main_context_ref_thread_default();
  // The engine's reply is moved along, never copied, so that it is only ever destroyed on the
  // caller's thread.
  request->reply = [caller, answer = std::move(request->reply)](MethodResponse response) mutable {
    invokeIn(caller,
             [caller, answer = std::move(answer), response = std::move(response)]() mutable {
               answer(std::move(response));
               g_main_context_unref(caller);
             });
  };
  Request* moved = request.release();
  invokeIn(secretContext(), [moved, operation] { whenUnlocked(RequestPtr(moved), operation); });
}

// Connects to the Secret Service and opens the encrypted session ahead of the first call, on
// the component's thread, while the application library is still being linked.  libsecret
// keeps that service object, session included, for every later call (until the service
// leaves the bus).
void connectAhead() {
  invokeIn(secretContext(), [] {
    secret_service_get(
        SECRET_SERVICE_OPEN_SESSION, nullptr,
        [](GObject*, GAsyncResult* result, gpointer) {
          GError* error = nullptr;
          SecretService* service = secret_service_get_finish(result, &error);
          // No service now: the first call reports it.
          g_clear_error(&error);
          if (service != nullptr) g_object_unref(service);
        },
        nullptr);
  });
}

}  // namespace

void secret_store_plugin_register_with_registrar(VelmoraEnginePluginRegistrar* registrar) {
  g_return_if_fail(VELMORA_ENGINE_IS_PLUGIN_REGISTRAR(registrar));
  velmora::engine::setMethodCallHandler(velmora_engine_plugin_registrar_get_messenger(registrar),
                                        kChannel, handleCall);
  connectAhead();
}
