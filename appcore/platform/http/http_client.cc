// HttpClient over libsoup 3: chain running, redirects, TLS trust, the connect-only time-out
// and streaming downloads.
#include "appcore/platform/http/http_client.h"

#include <fcntl.h>
#include <gio/gunixoutputstream.h>
#include <glib/gstdio.h>

#include <filesystem>
#include <utility>

#include "appcore/platform/async/file_contents.h"
#include "appcore/platform/async/gio_await.h"
#include "appcore/platform/http/extra_ca_trust.h"
#include "appcore/platform/http/http_url.h"
#include "appcore/platform/http/network_warm_up.h"
#include "velmora/build_config.h"

namespace velmora {

// Only the extra CA file comes from the build configuration; every other setting keeps its
// default.
HttpClientSettings HttpClientSettings::defaults() {
  HttpClientSettings s;
  s.extraCaFile = build::kExtraCaFile;
  return s;
}

// Moves the content type out of the headers into request.contentType, so _sendOnce sets it exactly
// once. An explicit contentType wins over the header, and a body with neither gets JSON. Example:
// header "Content-Type: text/plain" with contentType unset gives contentType "text/plain" and no
// such header.
Task<void> ContentTypeInterceptor::onRequest(HttpRequest request,
                                             RequestInterceptorHandler handler) {
  if (!request.contentType) {
    if (auto header = request.headers.get("Content-Type")) {
      request.contentType = *header;
    } else if (request.body) {
      request.contentType = "application/json";
    }
  }
  // Removed even when contentType was already set, so a header that disagrees with it is dropped.
  request.headers.remove("Content-Type");
  handler.next(std::move(request));
  co_return;
}

namespace {

using GObjectPtr = std::unique_ptr<void, decltype(&g_object_unref)>;

// Takes over an existing reference; it adds none.
GObjectPtr own(gpointer object) {
  return GObjectPtr(object, g_object_unref);
}

// What a message needs from its signal handlers; freed with the message.
struct MessageHooks {
  GSocket* socket = nullptr;
  ~MessageHooks() {
    if (socket) g_object_unref(socket);
  }
};

// The session's time-out bounds connecting and every read.  Keep it for connecting (TCP and
// TLS), then lift it from the socket once the connection is complete, so a slow answer is
// never cut off.
void onNetworkEvent(SoupMessage*, GSocketClientEvent event, GIOStream* connection, gpointer data) {
  auto* hooks = static_cast<MessageHooks*>(data);
  // A later CONNECTED event, such as a retry on another address, replaces the socket held, so the
  // time-out is lifted on the socket actually used.
  if (event == G_SOCKET_CLIENT_CONNECTED && G_IS_SOCKET_CONNECTION(connection)) {
    if (hooks->socket) g_object_unref(hooks->socket);
    hooks->socket =
        G_SOCKET(g_object_ref(g_socket_connection_get_socket(G_SOCKET_CONNECTION(connection))));
  } else if (event == G_SOCKET_CLIENT_COMPLETE && hooks->socket) {
    // A time-out of 0 means no time-out; COMPLETE comes after the TLS handshake, so connecting
    // stays bounded.
    g_socket_set_timeout(hooks->socket, 0);
  }
}

// Every message this client hands to libsoup, sent or only connecting, gets these.  A
// certificate the session's database refuses stays refused: nothing here accepts it after.
void attachHooks(SoupMessage* msg) {
  // The hooks belong to the message's data and are deleted when it is finalized, so the raw
  // pointer the signal handler gets lives as long as the message.
  auto* hooks = new MessageHooks;
  g_object_set_data_full(G_OBJECT(msg), "velmora-hooks", hooks,
                         [](gpointer p) { delete static_cast<MessageHooks*>(p); });
  g_signal_connect(msg, "network-event", G_CALLBACK(onNetworkEvent), hooks);
}

// The specific codes are tested before the domain-wide rule, because their domains would otherwise
// make them kConnectionError. Example: a resolver failure becomes kConnectionError carrying the
// GError text, and with connectTimeout 10 a G_IO_ERROR_TIMED_OUT reads "within 10 s".
HttpFailure transportFailure(const HttpRequest& request, const GErrorException& e,
                             std::chrono::seconds connectTimeout) {
  auto fail = [&](HttpFailureKind kind, std::string message) {
    // Each failure carries no response and keeps the GError text as its last argument.
    return HttpFailure(kind, request, std::nullopt, std::move(message), e.what());
  };
  if (e.matches(G_IO_ERROR, G_IO_ERROR_TIMED_OUT)) {
    return fail(HttpFailureKind::kConnectionTimeout, "The connection could not be made within " +
                                                         std::to_string(connectTimeout.count()) +
                                                         " s (the connect time-out).");
  }
  if (e.matches(G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
    return fail(HttpFailureKind::kCancelled, "The request was cancelled.");
  }
  if (e.matches(G_TLS_ERROR, G_TLS_ERROR_BAD_CERTIFICATE)) {
    return fail(HttpFailureKind::kBadCertificate, "The service's certificate is not trusted.");
  }
  if (e.domain() == G_IO_ERROR || e.domain() == G_RESOLVER_ERROR || e.domain() == G_TLS_ERROR) {
    return fail(HttpFailureKind::kConnectionError, e.what());
  }
  return fail(HttpFailureKind::kUnknown, e.what());
}

// A CR or LF in a name or value would start another header line, so such headers are refused
// before sending.
bool hasLineBreak(const std::string& s) {
  return s.find_first_of("\r\n") != std::string::npos;
}

// The only request headers that go on to another origin after a redirect: generic ones that
// say nothing about who asks.  Credentials and the client's identification stay behind.
bool keptAcrossOrigins(std::string_view name) {
  // Case-insensitive, so "accept" is kept too; the copy to std::string gives strcasecmp the
  // terminating NUL a string_view lacks.
  for (const char* kept : {"Accept", "Accept-Encoding", "Accept-Language", "User-Agent"}) {
    if (g_ascii_strcasecmp(std::string(name).c_str(), kept) == 0) return true;
  }
  return false;
}

std::string uriOrigin(const std::string& url) {
  GUri* uri = g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (uri == nullptr) return url;
  std::string origin = std::string(g_uri_get_scheme(uri)) + "://" +
                       (g_uri_get_host(uri) ? g_uri_get_host(uri) : "") + ":" +
                       std::to_string(g_uri_get_port(uri));
  g_uri_unref(uri);
  return origin;
}

// The URI is the one this single exchange used (redirects are not followed inside libsoup), which
// _transport needs to resolve a relative Location.
HttpResponse readResponseHead(SoupMessage* msg) {
  HttpResponse response;
  response.statusCode = static_cast<int>(soup_message_get_status(msg));
  const char* reason = soup_message_get_reason_phrase(msg);
  response.statusMessage = reason ? reason : "";
  soup_message_headers_foreach(
      soup_message_get_response_headers(msg),
      [](const char* name, const char* value, gpointer data) {
        static_cast<HttpHeaders*>(data)->add(name, value);
      },
      &response.headers);
  char* url = g_uri_to_string(soup_message_get_uri(msg));
  response.url = url;
  g_free(url);
  return response;
}

// Reads a whole stream into memory.
Task<std::string> readAll(GInputStream* in) {
  // The memory stream grows as needed; the bytes are copied into the string before its reference
  // is dropped at the end of the scope.
  auto memory = own(g_memory_output_stream_new_resizable());
  auto* out = G_OUTPUT_STREAM(memory.get());
  co_await spliceStream(out, in);
  auto* ms = G_MEMORY_OUTPUT_STREAM(memory.get());
  co_return std::string(static_cast<const char*>(g_memory_output_stream_get_data(ms)),
                        g_memory_output_stream_get_data_size(ms));
}

// Streams into a temporary file beside path and renames it over path when complete.
Task<void> streamToFile(GInputStream* in, const std::string& path) {
  // An empty parent means a bare file name, created in the current folder; the temporary file sits
  // beside the target, so the rename stays within one file system.
  std::string dir = std::filesystem::path(path).parent_path().string();
  if (!dir.empty() && g_mkdir_with_parents(dir.c_str(), 0755) != 0) {
    throw std::runtime_error("Cannot create the folder " + dir + ": " + g_strerror(errno));
  }
  std::string tmp = path + ".part-XXXXXX";
  // g_mkstemp_full writes the real name over the XXXXXX in tmp, so tmp names the created file from
  // here on.
  int fd = g_mkstemp_full(tmp.data(), O_WRONLY | O_CLOEXEC, 0600);
  if (fd < 0) throw std::runtime_error("Cannot create " + tmp + ": " + g_strerror(errno));
  // Removes the partial file on every way out that does not reach keep = true: a failed splice, a
  // failed rename, or the frame destroyed while it waits.
  struct RemoveUnlessKept {
    std::string path;
    bool keep = false;
    ~RemoveUnlessKept() {
      if (!keep) g_unlink(path.c_str());
    }
  } guard{tmp};
  // The stream owns the descriptor; spliceStream closes it, so every byte is written before the
  // rename.
  auto file = own(g_unix_output_stream_new(fd, TRUE));
  auto* out = G_OUTPUT_STREAM(file.get());
  co_await spliceStream(out, in);
  if (g_rename(tmp.c_str(), path.c_str()) != 0) {
    throw std::runtime_error("Cannot replace " + path + ": " + g_strerror(errno));
  }
  guard.keep = true;
}

// An HttpFailure passes through with its kind; any other exception becomes kUnknown with its
// what() as message and details.
HttpFailure asFailure(std::exception_ptr error, const HttpRequest& request) {
  try {
    std::rethrow_exception(error);
  } catch (const HttpFailure& f) {
    return f;
  } catch (const std::exception& e) {
    return HttpFailure(HttpFailureKind::kUnknown, request, std::nullopt, e.what(), e.what());
  } catch (...) {
    return HttpFailure(HttpFailureKind::kUnknown, request, std::nullopt, "unknown error");
  }
}

// Runs one interceptor step: starts the interceptor, then waits for its handler's outcome,
// which may arrive long after the interceptor's own task has ended.
template <typename Item, typename Start>
Task<detail::Outcome<Item>> runStep(HttpRequest request, Start start) {
  // The interceptor's task lives only in this scope, so it is finished and destroyed before the
  // slot is awaited. An exception from it becomes a Reject, except HandlerAlreadyCompleted, which
  // leaves fetch.
  std::shared_ptr<detail::HandlerSlot<Item>> slot;
  std::exception_ptr error;
  {
    Task<void> step = start(InterceptorHandler<Item>::create(request, slot));
    try {
      co_await step;
    } catch (const HandlerAlreadyCompleted&) {
      throw;
    } catch (...) {
      error = std::current_exception();
    }
  }
  // After an exception the slot is never awaited: the step is already settled.
  if (error) {
    co_return detail::Outcome<Item>{
        typename detail::Outcome<Item>::Reject{asFailure(error, request)}};
  }
  // A named awaiter: GCC 12 destroys a braced temporary awaited inside co_return twice.
  detail::SlotAwaiter<Item> outcome{slot};
  // Waits for the handler's next, resolve or reject, which can land long after the interceptor's
  // task ended.
  auto settled = co_await outcome;
  co_return settled;
}

}  // namespace

// fetch calls shared_from_this, which needs the client held by a shared_ptr; create makes sure it
// is.
std::shared_ptr<HttpClient> HttpClient::create(HttpClientSettings settings) {
  return std::shared_ptr<HttpClient>(new HttpClient(std::move(settings)));
}

HttpClient::HttpClient(HttpClientSettings settings) : settings_(std::move(settings)) {
  warmUpNetwork();
  // The session's time-out (connectTimeout in seconds) bounds connecting and reading; the message
  // hooks lift it once a connection is complete.
  session_ = soup_session_new_with_options(
      "timeout", static_cast<guint>(settings_.connectTimeout.count()), nullptr);
  // First in the chain, so every later interceptor sees the normalized content type.
  interceptors_.push_back(std::make_shared<ContentTypeInterceptor>());
}

HttpClient::~HttpClient() {
  // Pending messages are cancelled before the session reference is dropped.
  soup_session_abort(session_);
  g_object_unref(session_);
}

void HttpClient::addInterceptor(std::shared_ptr<Interceptor> interceptor) {
  interceptors_.push_back(std::move(interceptor));
}

// Goes through fetch, so interceptors and redirects apply; a successful download's response has no
// body, since the bytes went to path.
Task<HttpResponse> HttpClient::download(std::string url, std::string path) {
  HttpRequest request;
  request.method = "GET";
  request.url = std::move(url);
  request.downloadPath = std::move(path);
  HttpResponse response = co_await fetch(std::move(request));
  co_return response;
}

// The extra CA of a test build is read again for every request: a stand-in service restarted
// meanwhile has a new one.  Its database is made once per CA content (extra_ca_trust).
void HttpClient::trustExtraCa() {
  // With no extra CA file this runs until it succeeds once (useExtraCaTrust returns true at once);
  // with one it runs on every call, so a changed CA is picked up.
  if (!trustSet_ || !settings_.extraCaFile.empty()) {
    trustSet_ = useExtraCaTrust(session_, settings_.extraCaFile);
  }
}

void HttpClient::preconnect(const std::string& url) {
  // One preconnect per origin for the life of the client; a duplicate insert returns false. The
  // origin is recorded even when the message cannot be made.
  if (!preconnected_.insert(uriOrigin(url)).second) return;
  // HEAD only names the target for the connection; the message is never sent.
  SoupMessage* msg = soup_message_new("HEAD", url.c_str());
  if (msg == nullptr) return;  // the request itself reports the bad address
  trustExtraCa();
  attachHooks(msg);
  // Nothing is sent; a connection that fails is the request's to report.
  soup_session_preconnect_async(
      session_, msg, G_PRIORITY_DEFAULT, nullptr,
      [](GObject* session, GAsyncResult* result, gpointer) {
        // The outcome is dropped with no error kept; the real request meets and reports any
        // failure.
        soup_session_preconnect_finish(SOUP_SESSION(session), result, nullptr);
      },
      nullptr);
  g_object_unref(msg);
}

Task<HttpResponse> HttpClient::fetch(HttpRequest request) {
  // An in-flight request keeps its client (and the chain) alive.
  auto self = shared_from_this();
  preconnect(request.url);
  // A copy, so an interceptor added while this request waits neither joins it nor disturbs the
  // iteration.
  auto chain = interceptors_;
  using Req = detail::Outcome<HttpRequest>;
  using Res = detail::Outcome<HttpResponse>;
  using Err = detail::Outcome<HttpFailure>;

  std::optional<HttpResponse> response;
  std::optional<HttpFailure> failure;
  bool final = false;

  for (auto& link : chain) {
    // Each interceptor gets the request as the previous one passed it on; Resolve or Reject ends
    // the request phase.
    auto outcome = co_await runStep<HttpRequest>(request, [&](RequestInterceptorHandler h) {
      return link->onRequest(request, std::move(h));
    });
    if (auto* next = std::get_if<Req::Next>(&outcome.value)) {
      request = std::move(next->item);
      continue;
    }
    if (auto* resolved = std::get_if<Req::Resolve>(&outcome.value)) {
      response = std::move(resolved->response);
    } else {
      failure = std::move(std::get<Req::Reject>(outcome.value).failure);
    }
    final = true;
    break;
  }

  if (!final) {
    try {
      HttpResponse answer = co_await _transport(request);
      // Only 2xx counts as success: a 304, or a redirect left over after maxRedirects, becomes a
      // bad-response failure.
      if (answer.statusCode >= 200 && answer.statusCode < 300) {
        response = std::move(answer);
      } else {
        failure = HttpFailure::badResponse(request, std::move(answer));
      }
    } catch (...) {
      failure = asFailure(std::current_exception(), request);
    }
  }

  // When the request phase was final, neither the response chain nor the error chain runs, even
  // for a Resolve.
  if (!final && response) {
    for (auto& link : chain) {
      auto outcome = co_await runStep<HttpResponse>(request, [&](ResponseInterceptorHandler h) {
        return link->onResponse(*response, std::move(h));
      });
      if (auto* next = std::get_if<Res::Next>(&outcome.value)) {
        response = std::move(next->item);
        continue;
      }
      if (auto* resolved = std::get_if<Res::Resolve>(&outcome.value)) {
        response = std::move(resolved->response);
      } else {
        response.reset();
        failure = std::move(std::get<Res::Reject>(outcome.value).failure);
      }
      break;
    }
  } else if (!final && failure) {
    for (auto& link : chain) {
      auto outcome = co_await runStep<HttpFailure>(request, [&](ErrorInterceptorHandler h) {
        return link->onError(*failure, std::move(h));
      });
      if (auto* next = std::get_if<Err::Next>(&outcome.value)) {
        failure = std::move(next->item);
        continue;
      }
      // Resolving in the error chain turns the failure into a response; a Reject in the response
      // chain does the reverse.
      if (auto* resolved = std::get_if<Err::Resolve>(&outcome.value)) {
        failure.reset();
        response = std::move(resolved->response);
      } else {
        failure = std::move(std::get<Err::Reject>(outcome.value).failure);
      }
      break;
    }
  }

  // Every path above leaves exactly one of failure and response set.
  if (failure) throw *failure;
  co_return std::move(*response);
}

Task<HttpResponse> HttpClient::_transport(HttpRequest request) {
  // hop changes from redirect to redirect; request stays the caller's original for failure
  // reports.
  HttpRequest hop = request;
  for (int redirects = 0;; ++redirects) {
    HttpResponse answer = co_await _sendOnce(request, hop);
    int s = answer.statusCode;
    bool redirect = s == 301 || s == 302 || s == 303 || s == 307 || s == 308;
    auto location = answer.headers.get("Location");
    // With maxRedirects 3, the fourth redirect arrives with redirects == 3 and is returned as is.
    // A redirect with no Location is returned too.
    if (!redirect || !location || redirects >= settings_.maxRedirects) co_return answer;

    char* next =
        g_uri_resolve_relative(answer.url.c_str(), location->c_str(), G_URI_FLAGS_NONE, nullptr);
    if (next == nullptr) co_return answer;
    std::string nextUrl(next);
    g_free(next);
    // 303 always, and 301 or 302 after a POST, switch to GET and drop the body and its type; HEAD
    // stays HEAD, and 307 and 308 keep the method and body.
    if (s == 303 || ((s == 301 || s == 302) && hop.method == "POST")) {
      if (hop.method != "HEAD") hop.method = "GET";
      hop.body.reset();
      hop.contentType.reset();
    }
    // Checked per hop, so http, then https, then http is refused at the second step; the failure
    // carries the redirect response.
    if (urlScheme(hop.url) == "https" && urlScheme(nextUrl) != "https") {
      throw HttpFailure(HttpFailureKind::kBadResponse, request, std::move(answer),
                        "Refused to follow a redirect from " + hop.url + " to " + nextUrl +
                            ": it leaves https for an unprotected connection.");
    }
    // Credentials and identification are meant for the origin they were given to, not for
    // wherever it points.
    if (uriOrigin(nextUrl) != uriOrigin(hop.url)) {
      // Headers stripped here stay stripped for every later hop, even one back to the first
      // origin.
      HttpHeaders kept;
      for (const auto& [name, value] : hop.headers.entries()) {
        if (keptAcrossOrigins(name)) kept.add(name, value);
      }
      hop.headers = std::move(kept);
    }
    hop.url = std::move(nextUrl);
  }
}

// One exchange with no redirects followed; failures are reported against original, not the current
// hop.
Task<HttpResponse> HttpClient::_sendOnce(const HttpRequest& original, const HttpRequest& hop) {
  auto invalid = [&](const std::string& why) {
    return HttpFailure(HttpFailureKind::kUnknown, original, std::nullopt, why);
  };
  // A downloaded file (a configuration that OpenVPN will run) must not be replaced on the way:
  // a download is refused before anything is sent unless it goes over https.
  if (hop.downloadPath && urlScheme(hop.url) != "https") {
    throw invalid("Refused to download " + hop.url +
                  " over plain http: files are downloaded over https only.");
  }
  SoupMessage* raw = soup_message_new(hop.method.c_str(), hop.url.c_str());
  if (raw == nullptr) throw invalid("Invalid request URL: " + hop.url);
  auto msg = own(raw);
  // libsoup hands 3xx answers back unfollowed, so _transport's own redirect rules apply.
  soup_message_add_flags(raw, SOUP_MESSAGE_NO_REDIRECT);

  SoupMessageHeaders* headers = soup_message_get_request_headers(raw);
  for (const auto& [name, value] : hop.headers.entries()) {
    if (name.empty() || hasLineBreak(name) || hasLineBreak(value)) {
      throw invalid("Invalid request header: " + name);
    }
    // Replace, so when a name appears twice in hop.headers only the last value is sent.
    soup_message_headers_replace(headers, name.c_str(), value.c_str());
  }
  if (hop.body) {
    GBytes* bytes = g_bytes_new(hop.body->data(), hop.body->size());
    // The body is copied into the GBytes; the Content-Type header is set only when there is no
    // body.
    soup_message_set_request_body_from_bytes(
        raw, hop.contentType ? hop.contentType->c_str() : nullptr, bytes);
    g_bytes_unref(bytes);
  } else if (hop.contentType) {
    soup_message_headers_replace(headers, "Content-Type", hop.contentType->c_str());
  }

  // The trust database must be in place before the session's first connection, so it comes before
  // sending.
  trustExtraCa();
  attachHooks(raw);

  try {
    // If this task is dropped while waiting, the awaiter cancels the send.
    auto result = co_await gioCall([&](GCancellable* c, GAsyncReadyCallback cb, gpointer ud) {
      soup_session_send_async(session_, raw, G_PRIORITY_DEFAULT, c, cb, ud);
    });
    GError* error = nullptr;
    GInputStream* in = soup_session_send_finish(session_, result.get(), &error);
    throwIfError(error);
    auto stream = own(in);
    HttpResponse response = readResponseHead(raw);
    bool success = response.statusCode >= 200 && response.statusCode < 300;
    // Only successful downloads go to the file; an error answer is read into memory, so the
    // failure carries the service's body.
    if (success && hop.downloadPath) {
      co_await streamToFile(in, *hop.downloadPath);
      co_return response;
    }
    std::string bytes = co_await readAll(in);
    auto type = response.headers.get("Content-Type").value_or("");
    response.body = decodeHttpBody(std::move(bytes), type, hop.responseType);
    co_return response;
  } catch (const GErrorException& e) {
    throw transportFailure(original, e, settings_.connectTimeout);
  }
}

}  // namespace velmora
