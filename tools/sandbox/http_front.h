// The HTTPS side of the sandbox: a SoupServer on 127.0.0.1 that hands every request to the
// Service and writes its answer back, after the scripted delay if there is one.
#pragma once

#include <libsoup/soup.h>

#include <string>

#include "tools/sandbox/service.h"

namespace velmora::sandbox {

struct HttpError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class HttpFront {
 public:
  // Listens at once; `port` 0 takes a free one.  Throws HttpError.
  HttpFront(Service& service, const std::string& certFile, const std::string& keyFile, int port);
  ~HttpFront();
  HttpFront(const HttpFront&) = delete;
  HttpFront& operator=(const HttpFront&) = delete;

  int port() const { return port_; }

 private:
  static void onRequest(SoupServer* server, SoupServerMessage* msg, const char* path,
                        GHashTable* query, gpointer self);
  void answer(SoupServerMessage* msg, const Request& request);

  Service& service_;
  SoupServer* server_ = nullptr;
  int port_ = 0;
};

}  // namespace velmora::sandbox
