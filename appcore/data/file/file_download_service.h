// Downloads configuration files into the user's documents folder, below
// "velmora/cache/vpn/", through the VPN service's HTTP client (bearer token and headers).
#pragma once

#include <memory>
#include <string>

#include "appcore/platform/async/task.h"
#include "appcore/platform/http/http_client.h"

namespace velmora {

class FileDownloadService {
 public:
  explicit FileDownloadService(std::shared_ptr<HttpClient> client) : client_(std::move(client)) {}

  // Downloads url to "<documents>/velmora/cache/vpn/<fileName>", replacing an earlier file of
  // that name, and yields the path.  Fails with the HttpFailure of the request (no file is
  // left then), or when the documents folder is unknown.  fileName must be a plain name.
  Task<std::string> downloadAnyFile(std::string fileName, std::string url);

  // The documents folder as "xdg-user-dir DOCUMENTS" reports it.  The answer is kept for the
  // rest of the run, as GLib keeps the special folders: the lookup starts a shell each time.
  static Task<std::string> documentsDirectory();
  // Looks the documents folder up in the background, so that a download finds it known.
  static void prepare();

 private:
  std::shared_ptr<HttpClient> client_;
};

}  // namespace velmora
