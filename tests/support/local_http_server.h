// A plain-HTTP server on 127.0.0.1 inside the test program, served by the test's own main loop:
// it answers every request with one configured answer and records what arrived.  For tests that
// need an answer to pass a client's whole chain, or a place a request must never reach.
#pragma once

#include <libsoup/soup.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace velmora::test {

class LocalHttpServer {
 public:
  struct Arrival {
    std::string method;
    std::string path;
  };

  LocalHttpServer() : server_(soup_server_new(nullptr, nullptr)) {
    soup_server_add_handler(server_, nullptr, &LocalHttpServer::handle, this, nullptr);
    GError* error = nullptr;
    if (!soup_server_listen_local(server_, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &error)) {
      std::string text = error->message;
      g_error_free(error);
      g_object_unref(server_);
      throw std::runtime_error("cannot listen on loopback: " + text);
    }
    GSList* uris = soup_server_get_uris(server_);
    port_ = g_uri_get_port(static_cast<GUri*>(uris->data));
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
  }
  ~LocalHttpServer() {
    soup_server_disconnect(server_);
    g_object_unref(server_);
  }
  LocalHttpServer(const LocalHttpServer&) = delete;
  LocalHttpServer& operator=(const LocalHttpServer&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:PORT"
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  const std::vector<Arrival>& arrivals() const { return arrivals_; }

  // The answer to every request from now on.
  void answer(int status, std::string body, std::string contentType) {
    status_ = status;
    body_ = std::move(body);
    contentType_ = std::move(contentType);
  }

 private:
  static void handle(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*,
                     gpointer data) {
    auto* self = static_cast<LocalHttpServer*>(data);
    self->arrivals_.push_back({soup_server_message_get_method(msg), path});
    soup_server_message_set_status(msg, static_cast<guint>(self->status_), nullptr);
    soup_server_message_set_response(msg, self->contentType_.c_str(), SOUP_MEMORY_COPY,
                                     self->body_.data(), self->body_.size());
  }

  SoupServer* server_;
  int port_ = 0;
  int status_ = 200;
  std::string body_;
  std::string contentType_ = "text/plain";
  std::vector<Arrival> arrivals_;
};

}  // namespace velmora::test
