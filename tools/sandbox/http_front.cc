// Translation between libsoup messages and the Service's plain requests and answers.
#include "tools/sandbox/http_front.h"

#include <cstdio>

namespace velmora::sandbox {
namespace {

// Sets the status, appends each header (append keeps repeated names rather than replacing them)
// and copies the body into the message with SOUP_MEMORY_COPY, so the Response may be destroyed as
// soon as this returns. `answer` calls it at once for undelayed answers, and `sendDelayed` calls
// it later for delayed ones.
void writeResponse(SoupServerMessage* msg, const Response& response) {
  soup_server_message_set_status(msg, static_cast<guint>(response.status), nullptr);
  SoupMessageHeaders* headers = soup_server_message_get_response_headers(msg);
  for (const auto& [name, value] : response.headers) {
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  }
  soup_server_message_set_response(msg, response.contentType.c_str(), SOUP_MEMORY_COPY,
                                   response.body.data(), response.body.size());
}

// A delayed answer: the message stays paused until the timer fires, unless the client has
// gone away in the meantime.
struct Delayed {
  // Holds its own reference, taken in `answer` and dropped in `sendDelayed`, so the message
  // outlives the delay.
  SoupServerMessage* msg;
  Response response;
  // Set by `markGone`; read only when the timer fires.
  bool gone = false;
  gulong finishedId = 0;
  gulong disconnectedId = 0;
};

// Connected to both "finished" and "disconnected". It only raises the flag, and freeing is left to
// the timer.
void markGone(SoupServerMessage*, gpointer data) {
  static_cast<Delayed*>(data)->gone = true;
}

// Runs once, from the timeout `answer` starts. It writes and unpauses only if the client is still
// there, then in every case disconnects both handlers, drops the reference and frees the record;
// returning G_SOURCE_REMOVE stops the timer from firing again.
gboolean sendDelayed(gpointer data) {
  auto* delayed = static_cast<Delayed*>(data);
  if (!delayed->gone) {
    writeResponse(delayed->msg, delayed->response);
    soup_server_message_unpause(delayed->msg);
  }
  // The handlers are removed before the record is deleted, so a later "finished" cannot write into
  // freed memory.
  g_signal_handler_disconnect(delayed->msg, delayed->finishedId);
  g_signal_handler_disconnect(delayed->msg, delayed->disconnectedId);
  g_object_unref(delayed->msg);
  delete delayed;
  return G_SOURCE_REMOVE;
}

}  // namespace

HttpFront::HttpFront(Service& service, const std::string& certFile, const std::string& keyFile,
                     int port)
    : service_(service) {
  GError* error = nullptr;
  GTlsCertificate* cert =
      g_tls_certificate_new_from_files(certFile.c_str(), keyFile.c_str(), &error);
  // A failed load becomes an HttpError that carries GLib's message.
  if (cert == nullptr) {
    std::string why = error->message;
    g_error_free(error);
    throw HttpError("cannot load the server certificate: " + why);
  }
  server_ = soup_server_new("tls-certificate", cert, "server-header", "velmora-sandbox", nullptr);
  g_object_unref(cert);
  // A null path registers the handler for every path.
  soup_server_add_handler(server_, nullptr, &HttpFront::onRequest, this, nullptr);

  // Binds to the IPv4 loopback only, and only for HTTPS.
  GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
  GSocketAddress* address = g_inet_socket_address_new(loopback, static_cast<guint16>(port));
  gboolean ok = soup_server_listen(server_, address, SOUP_SERVER_LISTEN_HTTPS, &error);
  g_object_unref(address);
  g_object_unref(loopback);
  if (!ok) {
    std::string why = error->message;
    g_error_free(error);
    // The server is released here because a constructor that throws never reaches the destructor.
    g_clear_object(&server_);
    throw HttpError("cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + why);
  }
  // Reads the bound port back from the server's URIs, so a requested port 0 becomes the free port
  // actually chosen. With no URI, port_ stays 0.
  GSList* uris = soup_server_get_uris(server_);
  if (uris != nullptr) port_ = g_uri_get_port(static_cast<GUri*>(uris->data));
  g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
}

HttpFront::~HttpFront() {
  if (server_ != nullptr) {
    soup_server_disconnect(server_);
    g_object_unref(server_);
  }
}

// Static trampoline: `data` is the HttpFront registered in the constructor. It copies libsoup's
// message into a plain Request, namely method, path, raw query (empty when absent), decoded query
// fields, headers in order and body, and then hands it to `answer`.
void HttpFront::onRequest(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable* query,
                          gpointer data) {
  Request request;
  request.method = soup_server_message_get_method(msg);
  request.path = path;
  const char* rawQuery = g_uri_get_query(soup_server_message_get_uri(msg));
  request.query = rawQuery ? rawQuery : "";
  if (query != nullptr) {
    GHashTableIter it;
    gpointer key, value;
    g_hash_table_iter_init(&it, query);
    while (g_hash_table_iter_next(&it, &key, &value)) {
      request.queryFields[static_cast<const char*>(key)] = static_cast<const char*>(value);
    }
  }
  SoupMessageHeaders* headers = soup_server_message_get_request_headers(msg);
  SoupMessageHeadersIter it;
  const char* name;
  const char* value;
  soup_message_headers_iter_init(&it, headers);
  while (soup_message_headers_iter_next(&it, &name, &value)) {
    request.headers.emplace_back(name, value);
  }
  GBytes* body = soup_message_body_flatten(soup_server_message_get_request_body(msg));
  gsize size = 0;
  const auto* bytes = static_cast<const char*>(g_bytes_get_data(body, &size));
  // An empty body can give null data, hence the "" with size 0.
  request.body.assign(bytes ? bytes : "", size);
  g_bytes_unref(body);
  const char* type = soup_message_headers_get_content_type(headers, nullptr);
  // Only an exact urlencoded content type, compared without regard to case, fills `form`. Any
  // other type leaves it as the Request was built.
  if (type != nullptr && g_ascii_strcasecmp(type, "application/x-www-form-urlencoded") == 0) {
    std::map<std::string, std::string> fields;
    GHashTable* form = soup_form_decode(request.body.c_str());
    GHashTableIter fit;
    gpointer k, v;
    g_hash_table_iter_init(&fit, form);
    while (g_hash_table_iter_next(&fit, &k, &v)) {
      fields[static_cast<const char*>(k)] = static_cast<const char*>(v);
    }
    g_hash_table_unref(form);
    request.form = std::move(fields);
  }
  static_cast<HttpFront*>(data)->answer(msg, request);
}

void HttpFront::answer(SoupServerMessage* msg, const Request& request) {
  Response response = service_.handle(request);
  // Paths only: bodies, tokens and passwords stay in the control interface's record.
  std::fprintf(
      stderr, "velmora-sandbox: %s %s -> %d%s\n", request.method.c_str(), request.path.c_str(),
      response.status,
      response.delayMs > 0 ? (" after " + std::to_string(response.delayMs) + " ms").c_str() : "");
  // With no delay, or a negative one, the answer is written before the handler returns.
  if (response.delayMs <= 0) {
    writeResponse(msg, response);
    return;
  }
  auto* delayed = new Delayed{msg, std::move(response)};
  g_object_ref(msg);
  delayed->finishedId = g_signal_connect(msg, "finished", G_CALLBACK(markGone), delayed);
  delayed->disconnectedId = g_signal_connect(msg, "disconnected", G_CALLBACK(markGone), delayed);
  // Pausing keeps libsoup from finishing the message when the handler returns. With delayMs 400,
  // the answer goes out about 400 ms later, unless the client left first.
  soup_server_message_pause(msg);
  g_timeout_add(static_cast<guint>(delayed->response.delayMs), sendDelayed, delayed);
}

}  // namespace velmora::sandbox
