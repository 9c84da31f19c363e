// The secret store component over its channel, against a real gnome-keyring on a private
// session bus; and, in child processes, with no secret service, no bus, or a locked keyring.
#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>

#include "tests/launcher/child_process.h"
#include "tests/support/private_secret_session.h"
#include "velmora/build_config.h"
#include "velmora/engine/engine.h"
#include "velmora/engine/runtime.h"
#include "velmora/plugins/secret_store_plugin.h"

namespace velmora::test {
namespace {

using namespace std::chrono_literals;
using engine::MethodResponse;
using engine::Value;
using Kind = MethodResponse::Kind;

// The same channel name secret_store_call uses; calls on any other channel reach nothing.
constexpr char kChannel[] = "velmora/secure_storage";

class SecretStore : public testing::Test {
 protected:
  // One keyring session serves the whole suite, so items persist from test to test; tests that
  // count items start with deleteAll.
  static void SetUpTestSuite() {
    session_ = new PrivateSecretSession(PrivateSecretSession::Keyring::kUnlocked, getenv("HOME"));
    // Before anything in this process touches the session bus: GIO keeps its first one.
    session_->becomeSessionBus();
  }
  static void TearDownTestSuite() {
    delete session_;
    session_ = nullptr;
  }

  // Each test gets a fresh messenger with the component registered on it. The local registrar
  // reference is dropped once registration is done.
  void SetUp() override {
    messenger_ = velmora_engine_messenger_new();
    VelmoraEnginePluginRegistrar* registrar =
        velmora_engine_plugin_registrar_new(messenger_, nullptr, "SecretStorePlugin");
    secret_store_plugin_register_with_registrar(registrar);
    g_object_unref(registrar);
  }
  void TearDown() override { g_object_unref(messenger_); }

  // Spins the default main context until the reply callback has run, or for at most 20 seconds.
  MethodResponse call(const std::string& method, Value args = nullptr) {
    std::optional<MethodResponse> reply;
    // Recorded so the callback can check which thread it runs on.
    GThread* caller = g_thread_self();
    engine::invokeMethod(messenger_, kChannel, method, std::move(args), [&](MethodResponse r) {
      // The component works on a thread of its own; the answer comes back to the caller's.
      EXPECT_EQ(g_thread_self(), caller) << method;
      reply = std::move(r);
    });
    gint64 deadline = g_get_monotonic_time() + 20 * G_USEC_PER_SEC;
    while (!reply && g_get_monotonic_time() < deadline) g_main_context_iteration(nullptr, TRUE);
    EXPECT_TRUE(reply.has_value()) << method << " got no reply";
    // On timeout, an error response stands in for the reply, so the caller's checks fail with "no
    // reply" rather than reading an empty optional.
    return reply.value_or(MethodResponse::error("test", "no reply"));
  }

  void expectSuccess(const MethodResponse& r, const Value& result) {
    EXPECT_EQ(r.kind, Kind::kSuccess) << r.errorCode << ": " << r.errorMessage;
    EXPECT_EQ(r.result, result);
  }

  // Stores a value as another client of the keyring would, not through the component.
  static void storeElsewhere(const std::string& key, const std::string& bytes) {
    // The table frees neither keys nor values: they point at key's buffer and at constants, all
    // alive until the store call returns.
    GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(attributes, const_cast<char*>("key"), const_cast<char*>(key.c_str()));
    // The same two attributes the component's own items carry, as
    // ValuesAreKeptByTheSecretServiceUnderOurApplication checks, so the component sees this item
    // as one of its keys.
    g_hash_table_insert(attributes, const_cast<char*>("application"),
                        const_cast<char*>(build::kPackageName));
    // The explicit length keeps embedded NULs and non-UTF-8 bytes. For example, "Bear\0er" stays 7
    // bytes, not 4.
    SecretValue* secret =
        secret_value_new(bytes.data(), static_cast<gssize>(bytes.size()), "text/plain");
    GError* error = nullptr;
    EXPECT_TRUE(secret_password_storev_binary_sync(schema(), attributes, SECRET_COLLECTION_DEFAULT,
                                                   "elsewhere", secret, nullptr, &error))
        << (error ? error->message : "");
    g_clear_error(&error);
    secret_value_unref(secret);
    g_hash_table_unref(attributes);
  }

  // Built once and kept for the process; attribute names and types match those used in
  // ReadAllAndDeleteAllCoverOurItemsOnly.
  static const SecretSchema* schema() {
    static const SecretSchema* schema = secret_schema_new(
        (std::string(build::kPackageName) + ".SecureStorage").c_str(), SECRET_SCHEMA_NONE, "key",
        SECRET_SCHEMA_ATTRIBUTE_STRING, "application", SECRET_SCHEMA_ATTRIBUTE_STRING, nullptr);
    return schema;
  }

  // A fresh registration, as at the start of the application: its read-ahead sees the
  // keyring as it is now.
  void registerAgain() {
    TearDown();
    SetUp();
  }

  static inline PrivateSecretSession* session_ = nullptr;
  VelmoraEngineMessenger* messenger_ = nullptr;
};

// deleteAll first: the suite's keyring still holds items from earlier tests.
TEST_F(SecretStore, AtStartReadsGiveWhatTheKeyringHeld) {
  expectSuccess(call("deleteAll"), nullptr);
  storeElsewhere("accessToken", "token-1");
  storeElsewhere("tokenType", std::string("Bear\0er", 7));
  // Bytes that are not UTF-8 must come back as invalid_data, not as an empty or mangled string.
  storeElsewhere("expiresIn", "\xff\xfe not text");
  registerAgain();
  // The start's reads, one after the other as the token store makes them.
  expectSuccess(call("read", {{"key", "accessToken"}}), "token-1");
  expectSuccess(call("read", {{"key", "tokenType"}}), std::string("Bear\0er", 7));
  MethodResponse bad = call("read", {{"key", "expiresIn"}});
  EXPECT_EQ(bad.kind, Kind::kError);
  EXPECT_EQ(bad.errorCode, "invalid_data");
  expectSuccess(call("read", {{"key", "defaultRedirect"}}), nullptr);
  expectSuccess(call("containsKey", {{"key", "accessToken"}}), true);
  expectSuccess(call("containsKey", {{"key", "defaultRedirect"}}), false);
  // Read twice, still the same.
  expectSuccess(call("read", {{"key", "accessToken"}}), "token-1");
}

// Each round writes a different value, so a read answered from a copy kept since the start would
// fail on round 0 at the latest.
TEST_F(SecretStore, ReadsAtStartSeeChangesMadeMeanwhile) {
  expectSuccess(call("deleteAll"), nullptr);
  storeElsewhere("accessToken", "before");
  registerAgain();
  expectSuccess(call("read", {{"key", "accessToken"}}), "before");
  // Changed by another client of the keyring: never the value from before.
  for (int round = 0; round < 5; ++round) {
    std::string value = "changed elsewhere " + std::to_string(round);
    storeElsewhere("accessToken", value);
    expectSuccess(call("read", {{"key", "accessToken"}}), value);
  }
  // Changed through the component.
  storeElsewhere("passwordKey", "old");
  // Registered again so passwordKey is part of the start's read-ahead before the component itself
  // changes it.
  registerAgain();
  expectSuccess(call("read", {{"key", "passwordKey"}}), "old");
  expectSuccess(call("write", {{"key", "passwordKey"}, {"value", "new"}}), nullptr);
  expectSuccess(call("read", {{"key", "passwordKey"}}), "new");
  expectSuccess(call("delete", {{"key", "passwordKey"}}), nullptr);
  expectSuccess(call("read", {{"key", "passwordKey"}}), nullptr);
}

// The launcher starts a read-ahead before GTK and the window exist; the next registration takes
// it over, and it is no staler than one of its own.
TEST_F(SecretStore, AReadAheadStartedBeforeTheRegistrationSeesChangesMadeMeanwhile) {
  expectSuccess(call("deleteAll"), nullptr);
  storeElsewhere("accessToken", "before");
  storeElsewhere("tokenType", "Bearer");
  // The read-ahead starts here, and the change on the next line falls between it and the
  // registration that takes it over.
  secret_store_plugin_read_ahead();
  storeElsewhere("accessToken", "changed before the registration");
  registerAgain();
  expectSuccess(call("read", {{"key", "tokenType"}}), "Bearer");
  expectSuccess(call("read", {{"key", "accessToken"}}), "changed before the registration");
  expectSuccess(call("read", {{"key", "defaultRedirect"}}), nullptr);
  // Loaded by now (the reads waited for it): a later change is seen too.
  storeElsewhere("accessToken", "changed after the first reads");
  expectSuccess(call("read", {{"key", "accessToken"}}), "changed after the first reads");
}

TEST_F(SecretStore, ValuesRoundTripUnchanged) {
  // These cover shell-like punctuation, the empty string, non-ASCII keys and values, line endings,
  // an embedded NUL (12 bytes) and 64 KiB of data.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"emailKey", "user@example.com"},
      {"passwordKey", "p@ss w0rd;'\"$(rm -rf /)`\\"},
      {"empty", ""},
      {"unicode", "Привет, мир — 你好 🔐 ñ"},
      {"ключ 🔑", "a key that is not ASCII"},
      {"multiline", "line one\nline two\r\n\ttab"},
      {"embedded-nul", std::string("before\0after", 12)},
      {"long", std::string(64 * 1024, 'x')},
  };
  for (const auto& [key, value] : cases) {
    SCOPED_TRACE(key);
    expectSuccess(call("write", {{"key", key}, {"value", value}}), nullptr);
    expectSuccess(call("read", {{"key", key}}), value);
    expectSuccess(call("containsKey", {{"key", key}}), true);
  }
}

TEST_F(SecretStore, WriteOverwritesTheEarlierValue) {
  expectSuccess(call("write", {{"key", "accessToken"}, {"value", "first"}}), nullptr);
  expectSuccess(call("write", {{"key", "accessToken"}, {"value", "second"}}), nullptr);
  expectSuccess(call("read", {{"key", "accessToken"}}), "second");
  // readAll must agree with read after an overwrite, with a single entry for the key.
  MethodResponse all = call("readAll");
  ASSERT_EQ(all.kind, Kind::kSuccess);
  EXPECT_EQ(all.result["accessToken"], "second");
}

TEST_F(SecretStore, AbsentKeyReadsAsNull) {
  expectSuccess(call("read", {{"key", "never-written"}}), nullptr);
  expectSuccess(call("containsKey", {{"key", "never-written"}}), false);
  // Deleting what is not there is no error.
  expectSuccess(call("delete", {{"key", "never-written"}}), nullptr);
}

TEST_F(SecretStore, DeleteRemovesOnlyThatKey) {
  expectSuccess(call("write", {{"key", "tokenType"}, {"value", "Bearer"}}), nullptr);
  expectSuccess(call("write", {{"key", "expiresIn"}, {"value", "3600"}}), nullptr);
  expectSuccess(call("delete", {{"key", "tokenType"}}), nullptr);
  expectSuccess(call("read", {{"key", "tokenType"}}), nullptr);
  expectSuccess(call("containsKey", {{"key", "tokenType"}}), false);
  expectSuccess(call("read", {{"key", "expiresIn"}}), "3600");
}

// The foreign item shares the schema name and key but has another application attribute, so only
// that attribute tells the two apart.
TEST_F(SecretStore, ReadAllAndDeleteAllCoverOurItemsOnly) {
  // An item of another application with the same schema must be neither listed nor deleted.
  std::string schemaName = std::string(build::kPackageName) + ".SecureStorage";
  SecretSchema* schema = secret_schema_new(schemaName.c_str(), SECRET_SCHEMA_NONE, "key",
                                           SECRET_SCHEMA_ATTRIBUTE_STRING, "application",
                                           SECRET_SCHEMA_ATTRIBUTE_STRING, nullptr);
  GError* error = nullptr;
  // Stored directly with libsecret, never through the component.
  ASSERT_TRUE(secret_password_store_sync(schema, SECRET_COLLECTION_DEFAULT, "foreign", "theirs",
                                         nullptr, &error, "key", "accessToken", "application",
                                         "org.example.other", nullptr))
      << (error ? error->message : "");

  expectSuccess(call("deleteAll"), nullptr);
  // An empty store reads back as an empty object, not as null.
  expectSuccess(call("readAll"), Value::object());
  expectSuccess(call("write", {{"key", "emailKey"}, {"value", "a@b.c"}}), nullptr);
  expectSuccess(call("write", {{"key", "passwordKey"}, {"value", "секрет"}}), nullptr);
  expectSuccess(call("write", {{"key", "defaultRedirect"}, {"value", "TRUE"}}), nullptr);
  expectSuccess(
      call("readAll"),
      (Value{{"emailKey", "a@b.c"}, {"passwordKey", "секрет"}, {"defaultRedirect", "TRUE"}}));
  expectSuccess(call("deleteAll"), nullptr);
  expectSuccess(call("readAll"), Value::object());
  expectSuccess(call("read", {{"key", "emailKey"}}), nullptr);

  // Still present after two deleteAll calls, with its value untouched.
  char* foreign = secret_password_lookup_sync(schema, nullptr, &error, "key", "accessToken",
                                              "application", "org.example.other", nullptr);
  ASSERT_NE(foreign, nullptr) << (error ? error->message : "");
  EXPECT_STREQ(foreign, "theirs");
  secret_password_free(foreign);
  secret_schema_unref(schema);
}

TEST_F(SecretStore, ValuesAreKeptByTheSecretServiceUnderOurApplication) {
  expectSuccess(call("write", {{"key", "stored-where"}, {"value", "in the keyring"}}), nullptr);
  GError* error = nullptr;
  GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(attributes, const_cast<char*>("key"), const_cast<char*>("stored-where"));
  g_hash_table_insert(attributes, const_cast<char*>("application"),
                      const_cast<char*>(build::kPackageName));
  // Searches the keyring directly for the item's attributes; SECRET_SEARCH_ALL returns every
  // match, so a duplicate item would make the count 2.
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
  ASSERT_NE(service, nullptr);
  GList* items =
      secret_service_search_sync(service, nullptr, attributes, SECRET_SEARCH_ALL, nullptr, &error);
  ASSERT_EQ(g_list_length(items), 1u) << (error ? error->message : "");
  gchar* label = secret_item_get_label(SECRET_ITEM(items->data));
  // The label is the package name, a colon and a space, then the key.
  EXPECT_EQ(std::string(label), std::string(build::kPackageName) + ": stored-where");
  g_free(label);
  g_list_free_full(items, g_object_unref);
  g_object_unref(service);
  g_hash_table_unref(attributes);
}

TEST_F(SecretStore, BadArgumentsAreClearErrors) {
  struct Case {
    const char* method;
    Value args;
  };
  // The cases are: no arguments, an array instead of an object, a non-string key, a misnamed key,
  // a null key, a missing value, a non-string value, and a missing key.
  const std::vector<Case> cases = {
      {"read", nullptr},
      {"read", Value::array({"key"})},
      {"read", {{"key", 42}}},
      {"containsKey", {{"name", "emailKey"}}},
      {"delete", {{"key", nullptr}}},
      {"write", {{"key", "k"}}},
      {"write", {{"key", "k"}, {"value", 5}}},
      {"write", {{"value", "v"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.args.dump());
    MethodResponse r = call(c.method, c.args);
    EXPECT_EQ(r.kind, Kind::kError);
    EXPECT_EQ(r.errorCode, "invalid_argument");
    EXPECT_FALSE(r.errorMessage.empty());
  }
  // Nothing was written by the refused calls.
  expectSuccess(call("containsKey", {{"key", "k"}}), false);
  // A method the component does not know is notImplemented, not invalid_argument.
  EXPECT_EQ(call("format", nullptr).kind, Kind::kNotImplemented);
}

// The component in a child process whose session bus the test chooses.
std::vector<Value> runCalls(const EnvChanges& env, const Value& steps) {
  // All steps are passed as one JSON argument. The helper prints one JSON line per step.
  ChildProcess child(VELMORA_SECRET_STORE_CALL, {steps.dump()}, env);
  EXPECT_EQ(child.waitExit(60s), 0) << child.stderrText();
  std::vector<Value> replies;
  for (const auto& line : child.stdoutLines()) replies.push_back(Value::parse(line));
  // A count that does not match means the helper stopped early or printed extra lines; its stderr
  // is shown.
  EXPECT_EQ(replies.size(), steps.size()) << child.stderrText();
  return replies;
}

// Each of the six channel methods once, on one key; the tests expect the same error code from
// each.
const Value kEveryMethod = Value::array({
    Value::array({"read", {{"key", "emailKey"}}}),
    Value::array({"containsKey", {{"key", "emailKey"}}}),
    Value::array({"write", {{"key", "emailKey"}, {"value", "x"}}}),
    Value::array({"delete", {{"key", "emailKey"}}}),
    Value::array({"readAll", nullptr}),
    Value::array({"deleteAll", nullptr}),
});

// The child uses a bus with nothing on it. Each call must then report an unavailable error that
// names the missing service.
TEST(SecretStoreUnavailable, NoSecretServiceOnTheBusIsAnUnavailableError) {
  // No keyring on the bus, and nothing it could start.
  PrivateSecretSession bus(PrivateSecretSession::Keyring::kNone);
  for (const Value& reply : runCalls(sessionEnvFor(bus.address()), kEveryMethod)) {
    SCOPED_TRACE(reply.dump());
    EXPECT_EQ(reply["kind"], "error");
    EXPECT_EQ(reply["code"], "unavailable");
    EXPECT_NE(reply["message"].get<std::string>().find("org.freedesktop.secrets"),
              std::string::npos);
  }
}

TEST(SecretStoreUnavailable, NoBusIsAnUnavailableError) {
  char tmpl[] = "/tmp/velmora-nobus.XXXXXX";
  ASSERT_NE(g_mkdtemp(tmpl), nullptr);
  // The folder exists but no socket is ever created in it, so connecting to the bus fails.
  std::string dead = std::string("unix:path=") + tmpl + "/no-such-socket";
  for (const Value& reply : runCalls(sessionEnvFor(dead), kEveryMethod)) {
    SCOPED_TRACE(reply.dump());
    EXPECT_EQ(reply["kind"], "error");
    EXPECT_EQ(reply["code"], "unavailable");
    EXPECT_FALSE(reply["message"].get<std::string>().empty());
  }
  // Only the empty folder is left to remove.
  std::filesystem::remove(tmpl);
}

TEST(SecretStoreLocked, ALockedKeyringIsALockedErrorNeverAnAbsentValue) {
  // Locked by the component itself ("lockDefault"), after a value was written.
  PrivateSecretSession bus(PrivateSecretSession::Keyring::kUnlocked);
  // The write comes first so the locked collection holds an item; lockDefault is step 1, and every
  // later step must fail as locked.
  Value steps = Value::array({Value::array({"write", {{"key", "emailKey"}, {"value", "kept"}}}),
                              Value::array({"lockDefault", nullptr})});
  for (const auto& step : kEveryMethod) steps.push_back(step);
  std::vector<Value> replies = runCalls(sessionEnvFor(bus.address()), steps);
  ASSERT_EQ(replies.size(), steps.size());
  EXPECT_EQ(replies[0]["kind"], "success") << replies[0].dump();
  ASSERT_EQ(replies[1]["kind"], "success") << "could not lock: " << replies[1].dump();
  for (size_t i = 2; i < replies.size(); ++i) {
    SCOPED_TRACE(steps[i].dump() + " -> " + replies[i].dump());
    EXPECT_EQ(replies[i]["kind"], "error");
    EXPECT_EQ(replies[i]["code"], "locked");
    // The message must say "locked", so the failure reads differently from a missing value.
    EXPECT_NE(replies[i]["message"].get<std::string>().find("locked"), std::string::npos);
  }
}

TEST(SecretStoreLocked, AKeyringLockedAfterTheStartIsALockedErrorNotTheEarlierValue) {
  // Two child runs share this session's keyring. The first stores the value, and the second starts
  // with it already in the keyring.
  PrivateSecretSession bus(PrivateSecretSession::Keyring::kUnlocked);
  // One start stores the value; the next reads it, then the keyring is locked under it.
  std::vector<Value> stored = runCalls(
      sessionEnvFor(bus.address()),
      Value::array({Value::array({"write", {{"key", "accessToken"}, {"value", "kept"}}})}));
  ASSERT_EQ(stored.size(), 1u);
  ASSERT_EQ(stored[0]["kind"], "success") << stored[0].dump();
  Value read = Value::array({"read", {{"key", "accessToken"}}});
  std::vector<Value> replies =
      runCalls(sessionEnvFor(bus.address()),
               Value::array({read, Value::array({"lockDefault", nullptr}), read,
                             Value::array({"containsKey", {{"key", "accessToken"}}})}));
  ASSERT_EQ(replies.size(), 4u);
  // The first read happens before the lock, so it returns the stored value, possibly from the
  // start's read-ahead.
  EXPECT_EQ(replies[0]["result"], "kept") << replies[0].dump();
  ASSERT_EQ(replies[1]["kind"], "success") << "could not lock: " << replies[1].dump();
  // After the lock, both read and containsKey must report locked rather than answer from anything
  // read before.
  for (size_t i = 2; i < replies.size(); ++i) {
    SCOPED_TRACE(replies[i].dump());
    EXPECT_EQ(replies[i]["kind"], "error");
    EXPECT_EQ(replies[i]["code"], "locked");
  }
}

}  // namespace
}  // namespace velmora::test
