// The one cache of network images: libsoup's HTTP cache on disk, a bounded memory cache of
// decoded images, one download per address in flight, and limits on bytes and pixels.
#pragma once

#include <gdkmm/pixbuf.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "appcore/platform/async/task.h"

namespace velmora {

struct ImageCacheSettings {
  std::string cacheDir;              // libsoup's disk cache lives here
  uint64_t diskBytes = 64ull << 20;  // bound of the disk cache
  size_t memoryBytes = 32u << 20;    // bound of the decoded images kept in memory
  size_t maxBodyBytes = 2u << 20;    // a larger body is refused
  int maxSide = 1024;                // an image wider or higher is refused
  std::string extraCaFile;           // trusted besides the system store (as the services)
  // A stored image is used without asking the server again for this long after it went
  // stale: flags and avatars hardly change, and many servers send no freshness at all.
  std::chrono::seconds maxStale{7 * 24 * 3600};

  // $XDG_CACHE_HOME/<package>/images and the services' extra CA.
  static ImageCacheSettings defaults();
};

// Why an image could not be had; the message says it for a log line.
class ImageLoadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// True for a text that names a network image: "http://" or "https://" at its start.
bool isWebImage(const std::string& text);
// True for an address the cache fetches: https, or http too in a build for local testing
// (build setting VELMORA_ALLOW_HTTP).  Redirects are held to the same rule.
bool isFetchableImage(const std::string& url);

class ImageCache {
 public:
  virtual ~ImageCache() = default;
  static std::shared_ptr<ImageCache> create(
      ImageCacheSettings settings = ImageCacheSettings::defaults());

  // The decoded image at an https address (see isFetchableImage).  Fails with ImageLoadError,
  // before anything is sent, for any other text or a plain-http address; and for a
  // transport or HTTP failure, an oversized body or image, or data that is no image.  A load
  // in flight keeps the cache alive.
  virtual Task<Glib::RefPtr<Gdk::Pixbuf>> load(std::string url) = 0;
  // Fetches handed to the HTTP layer so far (its disk cache may answer them); loads answered
  // from memory or joined to a fetch in flight are not counted.
  virtual size_t downloadCount() const = 0;
};

}  // namespace velmora
