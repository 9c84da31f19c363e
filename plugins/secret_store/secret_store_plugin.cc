// The secret store component: text values under text keys in the desktop's Secret Service,
// through libsecret's asynchronous calls only (the synchronous ones can block the UI).  The
// calls run on a thread of their own, so the service's answers are not held up while the UI
// draws a frame (the first token read of a start overlaps the first frame); each reply is
// handed back to the caller's thread.
//
// A start reads several keys one after the other, each a few round trips to the service.  So
// the component reads all of its items at once (the read-ahead: at registration, or before GTK
// starts when the launcher asks for it) and answers the reads of the first seconds from it.
// Any signal of the service (an item created, changed or deleted, a collection locked) drops
// it, and so does any call of ours other than a read; after ReadAhead::kLifeSeconds it is
// dropped anyway.  Until it is loaded, calls wait for it in order.  Loading it also opens the
// encrypted session that libsecret keeps for later calls.
#include "velmora/plugins/secret_store_plugin.h"

#include <libsecret/secret.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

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

// The bytes of a secret, an embedded NUL included.
std::string bytesOf(SecretValue* secret) {
  gsize length = 0;
  const gchar* bytes = secret_value_get(secret, &length);
  return std::string(bytes, length);
}

MethodResponse notText(const std::string& key) {
  return MethodResponse::error("invalid_data",
                               "The stored value of \"" + key + "\" is not UTF-8 text");
}

// read / containsKey, given the stored bytes or nothing.
void answerLookup(Request& request, const std::optional<std::string>& value) {
  if (request.method == "containsKey") {
    request.answer(MethodResponse::success(value.has_value()));
  } else if (!value) {
    request.answer(MethodResponse::success(nullptr));
  } else if (isUtf8Text(value->data(), value->size())) {
    request.answer(MethodResponse::success(*value));
  } else {
    request.answer(notText(request.key));
  }
}

void onLookup(GObject*, GAsyncResult* result, gpointer data) {
  RequestPtr request = take(data);
  GError* error = nullptr;
  SecretValue* secret = secret_password_lookup_binary_finish(result, &error);
  if (error != nullptr) {
    request->answer(errorReply(error));
    g_error_free(error);
    return;
  }
  std::optional<std::string> value;
  if (secret != nullptr) {
    value = bytesOf(secret);
    secret_value_unref(secret);
  }
  answerLookup(*request, value);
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
    std::string value = bytesOf(secret);
    if (isUtf8Text(value.data(), value.size())) {
      item->all->entries[item->key] = std::move(value);
    } else if (!item->all->failure) {
      item->all->failure = notText(item->key);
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

// The read-ahead of one registration.  Lives on the component's thread: every member is
// used there only.
class ReadAhead : public std::enable_shared_from_this<ReadAhead> {
 public:
  // How long after loading the read-ahead answers reads: the start of the application.
  static constexpr guint kLifeSeconds = 10;

  // Reads all of our items; calls dispatched meanwhile wait for the outcome.
  void load() { secret_service_get(SECRET_SERVICE_OPEN_SESSION, nullptr, onService, hold()); }

  // Runs one call: from the read-ahead when it can answer, otherwise against the service.
  void dispatch(RequestPtr request, void (*operation)(RequestPtr)) {
    if (state_ == State::kLoading) {
      waiting_.emplace_back(std::move(request), operation);
      return;
    }
    if (state_ == State::kReady) {
      if (operation == lookup) {
        auto found = values_.find(request->key);
        answerLookup(*request,
                     found != values_.end() ? std::optional(found->second) : std::nullopt);
        return;
      }
      drop();  // a write or delete makes it stale; and readAll asks the service
    }
    whenUnlocked(std::move(request), operation);
  }

 private:
  enum class State { kLoading, kReady, kOff };

  gpointer hold() { return new std::shared_ptr<ReadAhead>(shared_from_this()); }
  static std::shared_ptr<ReadAhead> take(gpointer data) {
    std::unique_ptr<std::shared_ptr<ReadAhead>> held(
        static_cast<std::shared_ptr<ReadAhead>*>(data));
    return *held;
  }

  static void onService(GObject*, GAsyncResult* result, gpointer data) {
    auto self = take(data);
    SecretService* service = secret_service_get_finish(result, nullptr);
    if (service == nullptr) return self->finish(false);  // the calls report why
    self->watch(g_dbus_proxy_get_connection(G_DBUS_PROXY(service)));
    // The lock check and the search go out together; the outcome waits for both.
    self->pending_ = 2;
    secret_collection_for_alias(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr,
                                onDefaultCollection, self->hold());
    GHashTable* attributes = attributesFor(nullptr);
    secret_password_searchv(
        storeSchema(), attributes,
        static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS), nullptr,
        onSearch, self->hold());
    g_hash_table_unref(attributes);
    g_object_unref(service);
  }

  // One of the two answers is in; ready is false when it rules the read-ahead out.
  void settle(bool ready) {
    usable_ = usable_ && ready;
    if (--pending_ == 0) finish(usable_);
  }

  // Any signal of the Secret Service may change what a read gives, so each one drops the
  // read-ahead (also one under way).
  void watch(GDBusConnection* connection) {
    connection_ = G_DBUS_CONNECTION(g_object_ref(connection));
    watch_ = g_dbus_connection_signal_subscribe(
        connection_, "org.freedesktop.secrets", nullptr, nullptr, nullptr, nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
           gpointer data) {
          auto* self = static_cast<std::shared_ptr<ReadAhead>*>(data)->get();
          if (self->state_ == State::kReady) {
            self->drop();
          } else {
            self->usable_ = false;  // still loading: the picture may already be stale
          }
        },
        hold(), [](gpointer data) { delete static_cast<std::shared_ptr<ReadAhead>*>(data); });
  }

  static void onDefaultCollection(GObject*, GAsyncResult* result, gpointer data) {
    auto self = take(data);
    SecretCollection* collection = secret_collection_for_alias_finish(result, nullptr);
    bool unlocked = collection != nullptr && !secret_collection_get_locked(collection);
    if (collection != nullptr) g_object_unref(collection);
    // Locked, or no default collection: the calls take their usual way and report it.
    self->settle(unlocked);
  }

  static void onSearch(GObject*, GAsyncResult* result, gpointer data) {
    auto self = take(data);
    GError* error = nullptr;
    GList* found = secret_password_search_finish(result, &error);
    bool complete = error == nullptr;
    g_clear_error(&error);
    // Only a plain picture is taken: every item unlocked with its secret, one item per key.
    for (GList* l = found; l != nullptr && complete; l = l->next) {
      if (!SECRET_IS_ITEM(l->data) || secret_item_get_locked(SECRET_ITEM(l->data))) {
        complete = false;
        break;
      }
      SecretValue* secret = secret_item_get_secret(SECRET_ITEM(l->data));
      GHashTable* attributes = secret_retrievable_get_attributes(SECRET_RETRIEVABLE(l->data));
      auto* key = static_cast<const char*>(g_hash_table_lookup(attributes, kKeyAttribute));
      if (secret == nullptr || key == nullptr || self->values_.count(key) != 0) {
        complete = false;
      } else {
        self->values_.emplace(key, bytesOf(secret));
      }
      if (secret != nullptr) secret_value_unref(secret);
      g_hash_table_unref(attributes);
    }
    g_list_free_full(found, g_object_unref);
    self->settle(complete);
  }

  void finish(bool ready) {
    if (ready) {
      state_ = State::kReady;
      GSource* life = g_timeout_source_new_seconds(kLifeSeconds);
      g_source_set_callback(
          life,
          [](gpointer data) -> gboolean {
            static_cast<std::shared_ptr<ReadAhead>*>(data)->get()->drop();
            return G_SOURCE_REMOVE;
          },
          hold(), [](gpointer data) { delete static_cast<std::shared_ptr<ReadAhead>*>(data); });
      g_source_attach(life, secretContext());
      g_source_unref(life);
    } else {
      drop();
    }
    auto waiting = std::move(waiting_);
    for (auto& [request, operation] : waiting) dispatch(std::move(request), operation);
  }

  void drop() {
    state_ = State::kOff;
    for (auto& [key, value] : values_) std::fill(value.begin(), value.end(), '\0');
    values_.clear();
    if (watch_ != 0) {
      g_dbus_connection_signal_unsubscribe(connection_, watch_);
      watch_ = 0;
    }
    g_clear_object(&connection_);
  }

  State state_ = State::kLoading;
  int pending_ = 0;
  bool usable_ = true;
  std::map<std::string, std::string> values_;
  std::vector<std::pair<RequestPtr, void (*)(RequestPtr)>> waiting_;
  GDBusConnection* connection_ = nullptr;
  guint watch_ = 0;
};

void handleCall(const std::shared_ptr<ReadAhead>& ahead, const MethodCall& call, ReplyFn reply) {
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
  invokeIn(secretContext(),
           [ahead, moved, operation] { ahead->dispatch(RequestPtr(moved), operation); });
}

// Started by secret_store_plugin_read_ahead and not yet taken by a registration.  Used on the
// thread that starts and registers the components only.
std::shared_ptr<ReadAhead>& earlyReadAhead() {
  static std::shared_ptr<ReadAhead> ahead;
  return ahead;
}

std::shared_ptr<ReadAhead> startReadAhead() {
  auto ahead = std::make_shared<ReadAhead>();
  invokeIn(secretContext(), [ahead] { ahead->load(); });
  return ahead;
}

}  // namespace

void secret_store_plugin_read_ahead(void) {
  static bool started = false;
  if (std::exchange(started, true)) return;
  earlyReadAhead() = startReadAhead();
}

void secret_store_plugin_register_with_registrar(VelmoraEnginePluginRegistrar* registrar) {
  g_return_if_fail(VELMORA_ENGINE_IS_PLUGIN_REGISTRAR(registrar));
  // Loaded on the component's thread while the toolkit starts (when read ahead) or while the
  // application library is being linked.
  std::shared_ptr<ReadAhead> ahead = std::exchange(earlyReadAhead(), nullptr);
  if (!ahead) ahead = startReadAhead();
  velmora::engine::setMethodCallHandler(velmora_engine_plugin_registrar_get_messenger(registrar),
                                        kChannel, [ahead](const MethodCall& call, ReplyFn reply) {
                                          handleCall(ahead, call, std::move(reply));
                                        });
}
