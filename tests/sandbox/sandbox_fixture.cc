// The fixture runs all its I/O on a private GMainContext, so its blocking helpers may be
// called from inside a test's own main loop without dispatching that loop's sources.
#include "tests/sandbox/sandbox_fixture.h"

#include <signal.h>
#include <sys/prctl.h>

#include <algorithm>
#include <functional>
#include <stdexcept>

namespace velmora::test {
namespace {

using Json = SandboxJson;

// Start allows 30 s for the READY line; stop allows 10 s after SIGTERM before forcing the exit.
constexpr int kStartTimeoutMs = 30000;
constexpr int kStopTimeoutMs = 10000;

// Makes the private context the thread default for the scope's lifetime, so async calls started
// inside it dispatch on that context; copying is deleted so each push gets exactly one pop.
class ContextScope {
 public:
  explicit ContextScope(GMainContext* context) : context_(context) {
    g_main_context_push_thread_default(context_);
  }
  ~ContextScope() { g_main_context_pop_thread_default(context_); }
  ContextScope(const ContextScope&) = delete;
  ContextScope& operator=(const ContextScope&) = delete;

 private:
  GMainContext* context_;
};

// Turns `context` until `done` holds; false when the time ran out first.
bool turnUntil(GMainContext* context, const std::function<bool()>& done, int timeoutMs) {
  bool timedOut = false;
  GSource* timer = g_timeout_source_new(static_cast<guint>(timeoutMs));
  g_source_set_callback(
      timer,
      [](gpointer flag) -> gboolean {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      &timedOut, nullptr);
  g_source_attach(timer, context);
  while (!done() && !timedOut) g_main_context_iteration(context, TRUE);
  g_source_destroy(timer);
  g_source_unref(timer);
  return done();
}

// Frees the error and returns its message, or "unknown error" when none was set.
std::string takeError(GError* error) {
  std::string text = error ? error->message : "unknown error";
  g_clear_error(&error);
  return text;
}

}  // namespace

// Compares names case-insensitively in ASCII and returns the first matching header.
std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  const std::string wanted(name);
  for (const auto& [key, value] : headers) {
    if (g_ascii_strcasecmp(key.c_str(), wanted.c_str()) == 0) return value;
  }
  return std::nullopt;
}

// The program path is fixed at build time by VELMORA_SANDBOX_PROGRAM.
std::string SandboxFixture::programPath() {
  return VELMORA_SANDBOX_PROGRAM;
}

// Spawns the sandbox with only stdout piped, reads its startup lines up to READY, then loads the
// control key and the CA it named and opens an HTTPS session that trusts that CA.
SandboxFixture::SandboxFixture(SandboxOptions options) {
  context_ = g_main_context_new();
  std::vector<std::string> argv = {programPath(), "--port", "0"};
  if (!options.openVpn) argv.push_back("--no-openvpn");
  argv.insert(argv.end(), options.args.begin(), options.args.end());
  std::vector<const char*> args;
  for (const std::string& a : argv) args.push_back(a.c_str());
  // spawnv needs a null-terminated array; the pointers stay valid because argv lives until the
  // constructor ends.
  args.push_back(nullptr);

  GSubprocessLauncher* launcher = g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_STDOUT_PIPE);
  // A crashed test must not leave a sandbox (and its OpenVPN server) behind.
  g_subprocess_launcher_set_child_setup(
      launcher, [](gpointer) { prctl(PR_SET_PDEATHSIG, SIGTERM); }, nullptr, nullptr);
  GError* error = nullptr;
  process_ = g_subprocess_launcher_spawnv(launcher, args.data(), &error);
  g_object_unref(launcher);
  if (process_ == nullptr) {
    g_main_context_unref(context_);
    throw std::runtime_error("cannot start " + programPath() + ": " + takeError(error));
  }
  const char* id = g_subprocess_get_identifier(process_);
  // The identifier is the child's pid as text, or null once the child has exited, which leaves
  // pid_ at 0.
  pid_ = id ? std::stoi(id) : 0;
  stdout_ = g_data_input_stream_new(g_subprocess_get_stdout_pipe(process_));
  try {
    waitForReady();
    gchar* key = nullptr;
    std::string keyFile;
    for (const std::string& line : startupLines_) {
      // 17 is the length of "CONTROL-KEY-FILE "; if several lines match, the last one wins.
      if (line.rfind("CONTROL-KEY-FILE ", 0) == 0) keyFile = line.substr(17);
    }
    if (!g_file_get_contents(keyFile.c_str(), &key, nullptr, &error)) {
      throw std::runtime_error("cannot read the control key: " + takeError(error));
    }
    controlKey_ = key;
    g_free(key);
    // The session is created while the private context is thread default, so its blocking sends in
    // send() run on that context.
    ContextScope scope(context_);
    GTlsDatabase* database = g_tls_file_database_new(caFile_.c_str(), &error);
    if (database == nullptr) {
      throw std::runtime_error("cannot load the sandbox CA: " + takeError(error));
    }
    session_ = soup_session_new_with_options("tls-database", database, "timeout", 30, nullptr);
    g_object_unref(database);
  } catch (...) {
    stop();
    g_clear_object(&stdout_);
    g_clear_object(&process_);
    g_main_context_unref(context_);
    throw;
  }
}

// stop() runs first, while the process and the context it waits on still exist.
SandboxFixture::~SandboxFixture() {
  stop();
  g_clear_object(&session_);
  g_clear_object(&stdout_);
  g_clear_object(&process_);
  g_main_context_unref(context_);
}

// Each line is read asynchronously against what is left of the 30 s deadline; lines are kept in
// startupLines_, and PORT, CA and OPENVPN values are parsed out until READY.
void SandboxFixture::waitForReady() {
  ContextScope scope(context_);
  const int64_t deadline = g_get_monotonic_time() + int64_t{kStartTimeoutMs} * 1000;
  while (true) {
    struct Read {
      bool done = false;
      // The callback writes into this stack object, so no path may leave the loop body while the
      // read is still pending.
      char* line = nullptr;
    } read;
    g_data_input_stream_read_line_async(
        stdout_, G_PRIORITY_DEFAULT, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          auto* r = static_cast<Read*>(data);
          r->line = g_data_input_stream_read_line_finish(G_DATA_INPUT_STREAM(source), result,
                                                         nullptr, nullptr);
          r->done = true;
        },
        &read);
    // Milliseconds left until the deadline; clamped to at least 1 below so a late iteration still
    // gets a positive timeout.
    const int left = static_cast<int>((deadline - g_get_monotonic_time()) / 1000);
    if (!turnUntil(
            context_, [&read] { return read.done; }, std::max(left, 1))) {
      // The read stays pending; stop() ends the process, which completes it.
      stop();
      turnUntil(
          context_, [&read] { return read.done; }, 1000);
      g_free(read.line);
      throw std::runtime_error("velmora-sandbox did not print READY in time");
    }
    // With no error out-parameter, a null line means end of stream or a failed read: the child
    // closed stdout before READY.
    if (read.line == nullptr) {
      throw std::runtime_error("velmora-sandbox ended before READY (see its standard error)");
    }
    std::string line = read.line;
    g_free(read.line);
    startupLines_.push_back(line);
    if (line.rfind("PORT ", 0) == 0) port_ = std::stoi(line.substr(5));
    if (line.rfind("CA ", 0) == 0) caFile_ = line.substr(3);
    if (line.rfind("OPENVPN 127.0.0.1 ", 0) == 0) openVpnPort_ = std::stoi(line.substr(18));
    if (line == "READY") break;
  }
  // READY alone is not enough: a port and an absolute CA path are required before the constructor
  // can use them.
  if (port_ == 0 || caFile_.empty() || !g_path_is_absolute(caFile_.c_str())) {
    throw std::runtime_error("velmora-sandbox printed READY without PORT and an absolute CA");
  }
}

// Returns the cached status on later calls, or -1 when there is no process; otherwise sends
// SIGTERM and waits up to 10 s on the private context.
int SandboxFixture::stop() {
  if (exitStatus_ || process_ == nullptr) return exitStatus_.value_or(-1);
  ContextScope scope(context_);
  g_subprocess_send_signal(process_, SIGTERM);
  bool done = false;
  GCancellable* cancellable = g_cancellable_new();
  g_subprocess_wait_async(
      process_, cancellable,
      [](GObject*, GAsyncResult*, gpointer flag) { *static_cast<bool*>(flag) = true; }, &done);
  if (!turnUntil(
          context_, [&done] { return done; }, kStopTimeoutMs)) {
    // Cancelling completes the async wait, and the short turn lets its callback write the stack
    // flag before the forced exit and the blocking wait.
    g_cancellable_cancel(cancellable);
    turnUntil(
        context_, [&done] { return done; }, 1000);
    g_subprocess_force_exit(process_);
    g_subprocess_wait(process_, nullptr, nullptr);
  }
  g_object_unref(cancellable);
  // A normal exit gives its exit code; a signal gives 128 plus its number, so SIGTERM (15) gives
  // 143.
  exitStatus_ = g_subprocess_get_if_exited(process_) ? g_subprocess_get_exit_status(process_)
                                                     : 128 + g_subprocess_get_term_sig(process_);
  return *exitStatus_;
}

// Uses the port the sandbox printed on its PORT line.
std::string SandboxFixture::origin() const {
  return "https://127.0.0.1:" + std::to_string(port_);
}

// Sends one request synchronously on the private context; only transport failures throw, while any
// HTTP status is returned in the answer.
HttpAnswer SandboxFixture::send(const std::string& method, const std::string& url,
                                const std::vector<std::pair<std::string, std::string>>& headers,
                                const std::string& body, const std::string& contentType) {
  ContextScope scope(context_);
  SoupMessage* msg = soup_message_new(method.c_str(), url.c_str());
  if (msg == nullptr) throw std::runtime_error("bad URL " + url);
  SoupMessageHeaders* requestHeaders = soup_message_get_request_headers(msg);
  for (const auto& [name, value] : headers) {
    soup_message_headers_append(requestHeaders, name.c_str(), value.c_str());
  }
  // A body is attached only when there is content or a content type, so a plain GET carries none.
  if (!body.empty() || !contentType.empty()) {
    GBytes* bytes = g_bytes_new(body.data(), body.size());
    soup_message_set_request_body_from_bytes(
        msg, contentType.empty() ? nullptr : contentType.c_str(), bytes);
    g_bytes_unref(bytes);
  }
  GError* error = nullptr;
  GBytes* response = soup_session_send_and_read(session_, msg, nullptr, &error);
  if (response == nullptr) {
    g_object_unref(msg);
    throw std::runtime_error(method + " " + url + " failed: " + takeError(error));
  }
  HttpAnswer answer;
  answer.status = static_cast<int>(soup_message_get_status(msg));
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(response, &size));
  // Guards against a null data pointer for an empty body.
  answer.body.assign(data ? data : "", size);
  g_bytes_unref(response);
  SoupMessageHeaders* responseHeaders = soup_message_get_response_headers(msg);
  const char* type = soup_message_headers_get_content_type(responseHeaders, nullptr);
  answer.contentType = type ? type : "";
  SoupMessageHeadersIter it;
  const char* name;
  const char* value;
  soup_message_headers_iter_init(&it, responseHeaders);
  while (soup_message_headers_iter_next(&it, &name, &value)) answer.headers[name] = value;
  g_object_unref(msg);
  return answer;
}

HttpAnswer SandboxFixture::request(const std::string& method, const std::string& target,
                                   const std::vector<std::pair<std::string, std::string>>& headers,
                                   const std::string& body, const std::string& contentType) {
  // Absolute http or https URLs pass unchanged; anything else is taken as a path on the sandbox
  // origin.
  const bool absolute = target.rfind("https://", 0) == 0 || target.rfind("http://", 0) == 0;
  return send(method, absolute ? target : origin() + target, headers, body, contentType);
}

HttpAnswer SandboxFixture::control(const std::string& method, const std::string& path,
                                   const Json& body) {
  // Every control call carries the key read at start; a null JSON body means no body and no
  // content type.
  return send(method, origin() + "/__control" + path, {{"X-Sandbox-Key", controlKey_}},
              body.is_null() ? std::string() : body.dump(),
              body.is_null() ? std::string() : std::string("application/json"));
}

Json SandboxFixture::controlOk(const std::string& method, const std::string& path,
                               const Json& body) {
  HttpAnswer answer = control(method, path, body);
  // Any status other than 200 throws with the sandbox's own answer text.
  if (answer.status != 200) {
    throw std::runtime_error("control " + path + " answered " + std::to_string(answer.status) +
                             ": " + answer.body);
  }
  return answer.json();
}

void SandboxFixture::script(const ScriptedAnswer& a) {
  Json call = {{"method", a.method},   {"path", a.path},   {"contentType", a.contentType},
               {"delayMs", a.delayMs}, {"times", a.times}, {"headers", a.headers}};
  // An unset status is sent as JSON null; body and query are sent only when given.
  call["status"] = a.status ? Json(*a.status) : Json(nullptr);
  if (!a.body.is_null()) call["body"] = a.body;
  if (!a.query.empty()) call["query"] = a.query;
  controlOk("POST", "/script", call);
}

std::vector<RecordedRequest> SandboxFixture::requests() {
  std::vector<RecordedRequest> out;
  const Json record = controlOk("GET", "/requests");
  // at() throws if the record lacks a field, so a malformed record fails the call instead of
  // yielding a partial request.
  for (const Json& r : record.at("requests")) {
    RecordedRequest request;
    request.method = r.at("method");
    request.path = r.at("path");
    request.query = r.at("query");
    request.body = r.at("body");
    request.timeMs = r.at("time");
    for (const Json& h : r.at("headers")) request.headers.emplace_back(h.at("name"), h.at("value"));
    out.push_back(std::move(request));
  }
  return out;
}

std::vector<RecordedRequest> SandboxFixture::requests(std::string_view method,
                                                      std::string_view path) {
  std::vector<RecordedRequest> all = requests();
  // Keeps only requests whose method and path both match exactly.
  std::erase_if(all,
                [&](const RecordedRequest& r) { return r.method != method || r.path != path; });
  return all;
}

void SandboxFixture::clearRequests() {
  controlOk("POST", "/requests/clear");
}
void SandboxFixture::reset() {
  controlOk("POST", "/reset");
}
void SandboxFixture::expireTokens() {
  controlOk("POST", "/tokens/expire");
}
void SandboxFixture::setTokenTtl(int64_t seconds) {
  controlOk("POST", "/token-ttl", {{"seconds", seconds}});
}
void SandboxFixture::setBalance(const std::string& email, int64_t balance) {
  controlOk("POST", "/accounts/balance", {{"email", email}, {"balance", balance}});
}
void SandboxFixture::setBoughtServers(const std::string& email,
                                      const std::vector<int64_t>& serverIds) {
  controlOk("POST", "/accounts/bought", {{"email", email}, {"serverIds", serverIds}});
}
Json SandboxFixture::servers() {
  return controlOk("GET", "/servers").at("servers");
}
Json SandboxFixture::server(int64_t id) {
  // Linear search over the current server list; throws when no server has that id.
  for (const Json& s : servers()) {
    if (s.at("id") == id) return s;
  }
  throw std::runtime_error("no server " + std::to_string(id));
}
Json SandboxFixture::addServers(const Json& partialRecords) {
  return controlOk("POST", "/servers", {{"servers", partialRecords}}).at("servers");
}
void SandboxFixture::setSettings(const Json& settings) {
  controlOk("POST", "/settings", settings);
}
Json SandboxFixture::openVpnInfo() {
  return controlOk("GET", "/openvpn");
}

std::string SandboxFixture::login(const std::string& email, const std::string& password) {
  // Signs in with a form-encoded body and returns the accessToken field; any status other than 200
  // throws.
  gchar* form = soup_form_encode("email", email.c_str(), "password", password.c_str(), nullptr);
  std::string body = form;
  g_free(form);
  HttpAnswer answer =
      request("POST", "/api/oauth/login", {}, body, "application/x-www-form-urlencoded");
  if (answer.status != 200) {
    throw std::runtime_error("sign-in answered " + std::to_string(answer.status) + ": " +
                             answer.body);
  }
  return answer.json().at("accessToken");
}

}  // namespace velmora::test
