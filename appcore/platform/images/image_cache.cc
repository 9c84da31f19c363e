// Network image cache: a libsoup session with SoupCache on disk, a memory LRU of decoded
// images by their decoded bytes, and one fetch per address in flight that every caller of
// that address joins.
#include "appcore/platform/images/image_cache.h"

#include <libsoup/soup.h>

#include <list>
#include <map>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "appcore/platform/async/gio_await.h"
#include "appcore/platform/http/extra_ca_trust.h"
#include "appcore/platform/http/http_client.h"
#include "appcore/platform/http/http_url.h"
#include "appcore/platform/http/network_warm_up.h"
#include "appcore/platform/images/image_decoder.h"
#include "velmora/build_config.h"

namespace velmora {

using Pixbuf = Glib::RefPtr<Gdk::Pixbuf>;

// The disk cache goes under the user's cache folder, in a folder named after the package; the
// extra CA file is the HTTP client's default, so images trust the same extra CA as the service
// calls.
ImageCacheSettings ImageCacheSettings::defaults() {
  ImageCacheSettings s;
  s.cacheDir = std::string(g_get_user_cache_dir()) + "/" + build::kPackageName + "/images";
  s.extraCaFile = HttpClientSettings::defaults().extraCaFile;
  return s;
}

bool isWebImage(const std::string& text) {
  return text.rfind("http://", 0) == 0 || text.rfind("https://", 0) == 0;
}

// Goes by the parsed scheme rather than the prefix; plain http passes only when the build allows
// it.
bool isFetchableImage(const std::string& url) {
  std::string scheme = urlScheme(url);
  return scheme == "https" || (scheme == "http" && build::kAllowHttp);
}

namespace {

constexpr gsize kReadChunk = 64 * 1024;
constexpr guint kConnectTimeoutS = 15;
constexpr guint kDumpDelayS = 1;

using GObjectPtr = std::unique_ptr<void, decltype(&g_object_unref)>;
// Unrefs the object when the holder goes out of scope, including when a throw leaves the scope.
GObjectPtr own(gpointer object) {
  return GObjectPtr(object, g_object_unref);
}

// Redirects are followed here, not by libsoup, so that each hop's address is checked.
constexpr int kMaxRedirects = 5;

// Needs to be owned by a shared_ptr: load() takes shared_from_this() and the dump timer takes
// weak_from_this(), which is why create() builds it with make_shared.
class SoupImageCache : public ImageCache, public std::enable_shared_from_this<SoupImageCache> {
 public:
  // The disk cache exists only when cacheDir is set. Its size is clamped because
  // soup_cache_set_max_size takes a guint, so 8 GiB becomes G_MAXUINT. The stored index is loaded
  // before the cache is attached to the session.
  explicit SoupImageCache(ImageCacheSettings settings) : settings_(std::move(settings)) {
    warmUpNetwork();
    session_ = soup_session_new_with_options("timeout", kConnectTimeoutS, nullptr);
    if (!settings_.cacheDir.empty()) {
      disk_ = soup_cache_new(settings_.cacheDir.c_str(), SOUP_CACHE_SINGLE_USER);
      soup_cache_set_max_size(
          disk_, static_cast<guint>(std::min<uint64_t>(settings_.diskBytes, G_MAXUINT)));
      soup_cache_load(disk_);
      soup_session_add_feature(session_, SOUP_SESSION_FEATURE(disk_));
    }
  }

  // Removing a pending timer frees its weak_ptr. Clearing flights_ destroys the runner tasks
  // before the session they use is aborted, and the index is dumped one last time.
  ~SoupImageCache() override {
    if (dumpSource_ != 0) g_source_remove(dumpSource_);
    flights_.clear();  // cancels what is still in flight
    soup_session_abort(session_);
    if (disk_) {
      soup_cache_dump(disk_);
      g_object_unref(disk_);
    }
    g_object_unref(session_);
  }

  // `self` keeps the cache alive until this load ends. Refusals throw before any lookup or
  // request, and a memory hit skips the flight. operator[] inserts an empty slot, so only the
  // first caller for an address creates a flight and counts a download. Every caller, the first
  // included, waits as a joined waiter.
  Task<Pixbuf> load(std::string url) override {
    auto self = shared_from_this();
    if (!isWebImage(url)) throw ImageLoadError("Not an http or https address: " + url);
    if (!isFetchableImage(url)) throw ImageLoadError(_notHttps(url));
    if (auto hit = _fromMemory(url)) co_return hit;

    std::shared_ptr<Flight> flight = flights_[url];
    if (!flight) {
      flight = std::make_shared<Flight>();
      flights_[url] = flight;
      ++downloads_;
      flight->runner = _fly(url);
    }
    auto joined = fromCallback<Pixbuf>([flight](auto resolve, auto reject) {
      flight->waiters.push_back({std::move(resolve), std::move(reject)});
    });
    Pixbuf image = co_await joined;
    co_return image;
  }

  size_t downloadCount() const override { return downloads_; }

 private:
  // `runner` owns the _fly task that serves this flight; `waiters` are answered in the order they
  // joined.
  struct Flight {
    struct Waiter {
      CallbackAwaiter<Pixbuf>::Resolve resolve;
      CallbackAwaiter<Pixbuf>::Reject reject;
    };
    std::vector<Waiter> waiters;
    Task<void> runner;
  };
  // `age` points at this address in ages_, so a hit moves it to the front without searching.
  struct Entry {
    Pixbuf image;
    size_t bytes;
    std::list<std::string>::iterator age;
  };

  // Fetches and decodes once, keeps the image, then answers everyone who joined meanwhile.
  Task<void> _fly(std::string url) {
    // Never finish inside load()'s own call: the flight is registered first.
    co_await nextIteration();
    // On success the image is kept in memory and a dump is scheduled. Any throw, from _keep too,
    // is caught and becomes the rejection that every waiter gets.
    Pixbuf image;
    std::exception_ptr error;
    try {
      image = co_await _fetch(url);
      _keep(url, image);
      _scheduleDump();
    } catch (...) {
      error = std::current_exception();
    }
    // Removing the flight before anyone is answered means a waiter that loads the same address
    // again starts a fresh flight. If the entry is already gone, nobody is answered.
    auto node = flights_.extract(url);
    if (node.empty()) co_return;
    std::shared_ptr<Flight> flight = std::move(node.mapped());
    // This frame's own task: dropped when the body ends, it frees the frame at its end.
    Task<void> self = std::move(flight->runner);
    auto waiters = std::move(flight->waiters);
    flight.reset();
    // A resumed caller may drop the cache itself: nothing of it is used from here on.
    for (auto& w : waiters) {
      if (error) {
        w.reject(error);
      } else {
        w.resolve(image);
      }
    }
  }

  static std::string _notHttps(const std::string& url) {
    return "Refused to fetch the image at " + url + ": images are fetched over https only.";
  }

  // The extra CA trust is installed on the first fetch. Hops 0 to 4 pass &next; at hop 5 nothing
  // is passed, so a sixth 3xx fails as an HTTP status error. Each hop's target must pass
  // isFetchableImage, so https cannot redirect to http unless the build allows http.
  Task<Pixbuf> _fetch(std::string url) {
    if (!trustSet_) trustSet_ = useExtraCaTrust(session_, settings_.extraCaFile);
    for (int hops = 0;; ++hops) {
      SoupMessage* raw = soup_message_new("GET", url.c_str());
      if (raw == nullptr) throw ImageLoadError("Invalid image address: " + url);
      auto msg = own(raw);
      // libsoup hands back the 3xx response itself, so the loop can check the target.
      soup_message_add_flags(raw, SOUP_MESSAGE_NO_REDIRECT);
      // With the default of 7 days this is "max-stale=604800". Replacing the header keeps it from
      // being repeated.
      std::string maxStale = "max-stale=" + std::to_string(settings_.maxStale.count());
      soup_message_headers_replace(soup_message_get_request_headers(raw), "Cache-Control",
                                   maxStale.c_str());
      std::optional<std::string> next;
      Pixbuf image = co_await _fetchOnce(raw, url, hops < kMaxRedirects ? &next : nullptr);
      if (!next) co_return image;
      if (!isFetchableImage(*next)) throw ImageLoadError(_notHttps(*next));
      url = std::move(*next);
    }
  }

  // Sends one request; a redirect that may be followed leaves its target in `redirect`.
  Task<Pixbuf> _fetchOnce(SoupMessage* raw, const std::string& url,
                          std::optional<std::string>* redirect) {
    // Transport and read failures become an ImageLoadError that names the address; decoder errors
    // pass through unchanged.
    try {
      auto sent = co_await gioCall([&](GCancellable* c, GAsyncReadyCallback cb, gpointer ud) {
        soup_session_send_async(session_, raw, G_PRIORITY_DEFAULT, c, cb, ud);
      });
      GError* error = nullptr;
      GInputStream* in = soup_session_send_finish(session_, sent.get(), &error);
      throwIfError(error);
      auto stream = own(in);
      guint status = soup_message_get_status(raw);
      const char* location =
          soup_message_headers_get_one(soup_message_get_response_headers(raw), "Location");
      // A 3xx without a Location header, or one that may not be followed, falls through to the
      // status check and fails. A relative Location is resolved against the current address.
      if (redirect != nullptr && SOUP_STATUS_IS_REDIRECTION(status) && location != nullptr) {
        char* target = g_uri_resolve_relative(url.c_str(), location, G_URI_FLAGS_NONE, nullptr);
        if (target == nullptr) throw ImageLoadError("Invalid redirect from " + url);
        *redirect = target;
        g_free(target);
        co_return Pixbuf();
      }
      // Only a 2xx response is decoded.
      if (status < 200 || status >= 300) {
        throw ImageLoadError("HTTP " + std::to_string(status) + " for " + url);
      }
      SoupMessageHeaders* headers = soup_message_get_response_headers(raw);
      // A declared Content-Length is checked before reading. Bodies without one are counted chunk
      // by chunk below. With the default of 2 MiB, exactly 2097152 bytes pass and one byte more
      // fails.
      if (soup_message_headers_get_encoding(headers) == SOUP_ENCODING_CONTENT_LENGTH &&
          static_cast<uint64_t>(soup_message_headers_get_content_length(headers)) >
              settings_.maxBodyBytes) {
        throw ImageLoadError(_tooLong(url));
      }
      ImageDecoder decoder(settings_.maxSide);
      size_t total = 0;
      for (;;) {
        auto read = co_await gioCall([&](GCancellable* c, GAsyncReadyCallback cb, gpointer ud) {
          g_input_stream_read_bytes_async(in, kReadChunk, G_PRIORITY_DEFAULT, c, cb, ud);
        });
        GBytes* chunk = g_input_stream_read_bytes_finish(in, read.get(), &error);
        throwIfError(error);
        std::unique_ptr<GBytes, decltype(&g_bytes_unref)> owned(chunk, g_bytes_unref);
        gsize size = 0;
        const void* data = g_bytes_get_data(chunk, &size);
        // An empty chunk marks the end of the stream.
        if (size == 0) break;
        total += size;
        if (total > settings_.maxBodyBytes) throw ImageLoadError(_tooLong(url));
        decoder.write(data, size);
      }
      Pixbuf image = decoder.finish();
      co_return image;
    } catch (const GErrorException& e) {
      throw ImageLoadError(std::string("Cannot fetch ") + url + ": " + e.what());
    }
  }

  std::string _tooLong(const std::string& url) const {
    return "The image at " + url + " is larger than " + std::to_string(settings_.maxBodyBytes) +
           " bytes.";
  }

  Pixbuf _fromMemory(const std::string& url) {
    auto it = memory_.find(url);
    if (it == memory_.end()) return {};
    ages_.splice(ages_.begin(), ages_, it->second.age);
    return it->second.image;
  }

  // The size counts rowstride times height, so 1024 x 1024 RGBA takes 4 MiB. An image larger than
  // the whole budget is not kept. An older entry for the same address is dropped first, then the
  // least recently used entries are evicted from the back until the new one fits.
  void _keep(const std::string& url, const Pixbuf& image) {
    size_t bytes = static_cast<size_t>(image->get_rowstride()) * image->get_height();
    if (bytes > settings_.memoryBytes) return;
    if (auto old = memory_.find(url); old != memory_.end()) {
      memoryBytes_ -= old->second.bytes;
      ages_.erase(old->second.age);
      memory_.erase(old);
    }
    while (memoryBytes_ + bytes > settings_.memoryBytes && !ages_.empty()) {
      auto oldest = memory_.find(ages_.back());
      memoryBytes_ -= oldest->second.bytes;
      memory_.erase(oldest);
      ages_.pop_back();
    }
    ages_.push_front(url);
    memory_[url] = Entry{image, bytes, ages_.begin()};
    memoryBytes_ += bytes;
  }

  // The disk cache's index is written shortly after downloads settle (and when the cache
  // goes), so a later run finds what this one fetched even if it does not end cleanly.
  void _scheduleDump() {
    // At most one dump is pending, and none without a disk cache. The weak_ptr is on the heap
    // because the timer can outlive the cache; the destroy notify frees it whether the timer fired
    // or was removed. The timer clears dumpSource_ so later downloads can schedule another dump.
    if (!disk_ || dumpSource_ != 0) return;
    auto* weak = new std::weak_ptr<SoupImageCache>(weak_from_this());
    dumpSource_ = g_timeout_add_seconds_full(
        G_PRIORITY_LOW, kDumpDelayS,
        [](gpointer data) -> gboolean {
          if (auto self = static_cast<std::weak_ptr<SoupImageCache>*>(data)->lock()) {
            self->dumpSource_ = 0;
            soup_cache_dump(self->disk_);
          }
          return G_SOURCE_REMOVE;
        },
        weak, [](gpointer data) { delete static_cast<std::weak_ptr<SoupImageCache>*>(data); });
  }

  ImageCacheSettings settings_;
  SoupSession* session_ = nullptr;
  SoupCache* disk_ = nullptr;
  bool trustSet_ = false;  // the extra CA's database is the session's
  guint dumpSource_ = 0;
  size_t downloads_ = 0;
  // An address has an entry from its first load until its _fly extracts it.
  std::map<std::string, std::shared_ptr<Flight>> flights_;
  std::unordered_map<std::string, Entry> memory_;
  std::list<std::string> ages_;  // most recently used first
  // The sum of the `bytes` of every entry in memory_, kept at most settings_.memoryBytes by _keep.
  size_t memoryBytes_ = 0;
};

}  // namespace

std::shared_ptr<ImageCache> ImageCache::create(ImageCacheSettings settings) {
  return std::make_shared<SoupImageCache>(std::move(settings));
}

}  // namespace velmora
