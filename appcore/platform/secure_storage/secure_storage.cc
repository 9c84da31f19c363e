// SecureStorage over the engine channel: every call is one round trip, answered in a later
// main-loop iteration; error replies and an absent component become SecureStorageException.
#include "appcore/platform/secure_storage/secure_storage.h"

#include <exception>
#include <utility>

#include "appcore/platform/async/gio_await.h"

namespace velmora {
namespace {

// A function-local static, so the slot exists on first use regardless of static initialisation
// order. setDefaultMessenger holds one reference on whatever it stores here.
engine::Messenger*& defaultMessenger() {
  static engine::Messenger* messenger = nullptr;  // owned reference
  return messenger;
}

// Every operation sends an object whose "key" member names the entry. write adds "value" to the
// same object.
engine::Value keyArguments(const std::string& key) {
  engine::Value arguments = engine::Value::object();
  arguments["key"] = key;
  return arguments;
}

}  // namespace

SecureStorageException::SecureStorageException(std::string operation, std::string key,
                                               std::string code, std::string reason)
    : std::runtime_error("secure storage " + operation + " of \"" + key + "\" failed (" + code +
                         "): " + reason),
      operation_(std::move(operation)),
      key_(std::move(key)),
      code_(std::move(code)) {}

// The store takes its own reference, so the caller may drop theirs. With nullptr, each call picks
// the default messenger instead.
SecureStorage::SecureStorage(engine::Messenger* messenger) : messenger_(messenger) {
  if (messenger_ != nullptr) g_object_ref(messenger_);
}

SecureStorage::~SecureStorage() {
  if (messenger_ != nullptr) g_object_unref(messenger_);
}

void SecureStorage::setDefaultMessenger(engine::Messenger* messenger) {
  engine::Messenger*& slot = defaultMessenger();
  // The new messenger is referenced before the old one is released. Setting the same messenger
  // twice therefore never drops its count to zero in between.
  if (messenger != nullptr) g_object_ref(messenger);
  if (slot != nullptr) g_object_unref(slot);
  slot = messenger;
}

Task<engine::Value> SecureStorage::call(std::string method, std::string key,
                                        engine::Value arguments) {
  // The messenger is chosen once per call: the instance's own, else the default slot. When both
  // are null, the engine overload without a messenger argument is used.
  engine::Messenger* messenger = messenger_ != nullptr ? messenger_ : defaultMessenger();
  // The coroutine suspends until the engine delivers a reply. onReply holds its own copy of
  // resolve, so the reply may arrive after this lambda has returned.
  engine::MethodResponse response =
      co_await fromCallback<engine::MethodResponse>([&](auto resolve, auto) {
        auto onReply = [resolve](engine::MethodResponse r) { resolve(std::move(r)); };
        if (messenger != nullptr) {
          engine::invokeMethod(messenger, kChannel, method, std::move(arguments), onReply);
        } else {
          engine::invokeMethod(kChannel, method, std::move(arguments), onReply);
        }
      });
  // On success the result Value goes back to read, write or deleteKey. A not-implemented reply, or
  // any other kind, becomes a SecureStorageException carrying the operation name and key but never
  // a value.
  switch (response.kind) {
    case engine::MethodResponse::Kind::kSuccess:
      co_return std::move(response.result);
    case engine::MethodResponse::Kind::kNotImplemented:
      throw SecureStorageException(method, key, "not_implemented",
                                   "no secret-store component answers the channel");
    case engine::MethodResponse::Kind::kError:
    default:
      throw SecureStorageException(method, key, response.errorCode, response.errorMessage);
  }
}

Task<std::optional<std::string>> SecureStorage::read(std::string key) {
  // Arguments are built before the co_await: GCC 12 mis-compiles braced lists of string
  // literals inside an awaited expression.
  engine::Value arguments = keyArguments(key);
  engine::Value result = co_await call("read", key, std::move(arguments));
  // A null result means the key holds nothing. That is an empty optional, not an error.
  if (result.is_null()) co_return std::nullopt;
  // Any other shape, for example a number, is reported with code "bad_reply" and the type name the
  // Value reports.
  if (!result.is_string()) {
    throw SecureStorageException(
        "read", key, "bad_reply",
        std::string("expected a string or null, got ") + result.type_name());
  }
  co_return result.get<std::string>();
}

Task<void> SecureStorage::write(std::string key, std::string value) {
  engine::Value arguments = keyArguments(key);
  // The value travels only inside the arguments. The key alone is passed to call for error texts,
  // so a failure message never contains the secret.
  arguments["value"] = std::move(value);
  // The reply's result is discarded. Only a non-success reply matters here, surfacing as the
  // exception thrown by call.
  co_await call("write", key, std::move(arguments));
}

Task<void> SecureStorage::deleteKey(std::string key) {
  engine::Value arguments = keyArguments(key);
  co_await call("delete", key, std::move(arguments));
}

}  // namespace velmora
