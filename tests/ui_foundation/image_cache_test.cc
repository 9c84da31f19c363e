// The image cache against the sandbox over real HTTPS: one download for concurrent loads,
// memory and disk reuse counted by the sandbox's request record, and every refusal as an
// exception (oversized body or picture, no image, HTTP and TLS failures, non-web addresses).
#include "appcore/platform/images/image_cache.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "appcore/platform/images/image_decoder.h"
#include "tests/sandbox/sandbox_suite.h"
#include "tests/support/local_http_server.h"
#include "tests/support/loop_harness.h"
#include "velmora/build_config.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using Pixbuf = Glib::RefPtr<Gdk::Pixbuf>;

class ImageCacheTest : public test::SandboxSuite {
 protected:
  void SetUp() override {
    SandboxSuite::SetUp();
    char tmpl[] = "/tmp/velmora-images.XXXXXX";
    dir_ = g_mkdtemp(tmpl);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  ImageCacheSettings settings(bool trustSandbox = true) const {
    ImageCacheSettings s;
    s.cacheDir = dir_ + "/images";
    if (trustSandbox) s.extraCaFile = sandbox_->caFile();
    return s;
  }
  std::string url(const std::string& path) const { return sandbox_->origin() + path; }
  size_t requestsFor(const std::string& path) { return sandbox_->requests("GET", path).size(); }

  // True once the disk cache's index (written shortly after downloads settle) lists path.
  bool indexLists(const std::string& path) const {
    gchar* data = nullptr;
    gsize size = 0;
    std::string index = dir_ + "/images/soup.cache2";
    if (!g_file_get_contents(index.c_str(), &data, &size, nullptr)) return false;
    bool found = std::string(data, size).find(path) != std::string::npos;
    g_free(data);
    return found;
  }

  std::string dir_;
};

TEST_F(ImageCacheTest, ConcurrentLoadsShareOneDownloadAndARepeatComesFromMemory) {
  auto cache = ImageCache::create(settings());
  const std::string flag = url("/static/flags/de.png");
  auto first = cache->load(flag);
  auto second = cache->load(flag);
  auto third = cache->load(flag);
  Pixbuf a = test::runTask(first);
  Pixbuf b = test::runTask(second);
  Pixbuf c = test::runTask(third);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->get_width(), 60);
  EXPECT_EQ(a->get_height(), 40);
  EXPECT_EQ(a, b);
  EXPECT_EQ(a, c);
  EXPECT_EQ(requestsFor("/static/flags/de.png"), 1u);
  EXPECT_EQ(cache->downloadCount(), 1u);

  // From memory: answered at once, nothing sent.
  auto again = cache->load(flag);
  ASSERT_TRUE(again.isDone());
  EXPECT_EQ(again.result(), a);
  EXPECT_EQ(requestsFor("/static/flags/de.png"), 1u);
  EXPECT_EQ(cache->downloadCount(), 1u);

  // A caller that stops waiting does not spoil the fetch for the others.
  const std::string other = url("/static/flags/fr.png");
  { auto dropped = cache->load(other); }
  auto kept = cache->load(other);
  EXPECT_EQ(test::runTask(kept)->get_width(), 60);
  EXPECT_EQ(requestsFor("/static/flags/fr.png"), 1u);
}

TEST_F(ImageCacheTest, ANewCacheReusesTheDiskCache) {
  const std::string flag = url("/static/flags/nl.png");
  {
    auto cache = ImageCache::create(settings());
    ASSERT_TRUE(test::runTask(cache->load(flag)));
    test::runLoopUntil([&] { return indexLists("/static/flags/nl.png"); });
  }
  auto fresh = ImageCache::create(settings());
  Pixbuf image = test::runTask(fresh->load(flag));
  ASSERT_TRUE(image);
  EXPECT_EQ(image->get_width(), 60);
  EXPECT_EQ(fresh->downloadCount(), 1u);
  EXPECT_EQ(requestsFor("/static/flags/nl.png"), 1u);
}

TEST_F(ImageCacheTest, MemoryKeepsTheMostRecentlyUsedWithinItsBound) {
  // Room for two decoded 60 x 40 flags (RGB rows padded to 180 bytes) but not three.
  ImageCacheSettings s = settings();
  s.memoryBytes = 2 * 180 * 40;
  auto cache = ImageCache::create(s);
  auto load = [&](const char* code) {
    return test::runTask(cache->load(url("/static/flags/" + std::string(code) + ".png")));
  };
  load("it");
  load("at");
  load("it");  // "it" is now the more recent
  EXPECT_EQ(cache->downloadCount(), 2u);
  load("be");  // pushes out "at"
  EXPECT_EQ(cache->downloadCount(), 3u);
  load("it");
  load("be");
  EXPECT_EQ(cache->downloadCount(), 3u);
  load("at");
  EXPECT_EQ(cache->downloadCount(), 4u);
}

// The cache follows redirects itself: one within https is followed, and the one that leaves
// for plain http is held to the same rule as a plain-http address given at the start.
TEST_F(ImageCacheTest, ImagesComeOverHttpsOnlyRedirectsIncluded) {
  auto png = Gdk::Pixbuf::create(Gdk::COLORSPACE_RGB, false, 8, 6, 4);
  png->fill(0x336699ff);
  gchar* data = nullptr;
  gsize size = 0;
  ASSERT_TRUE(gdk_pixbuf_save_to_buffer(png->gobj(), &data, &size, "png", nullptr, nullptr));
  test::LocalHttpServer plain;
  plain.answer(200, std::string(data, size), "image/png");
  g_free(data);
  auto redirect = [](const std::string& from, const std::string& to) {
    test::ScriptedAnswer hop;
    hop.method = "GET";
    hop.path = from;
    hop.status = 302;
    hop.body = nullptr;
    hop.headers = {{"Location", to}};
    return hop;
  };

  sandbox_->script(redirect("/static/moved.png", "/static/flags/de.png"));
  auto cache = ImageCache::create(settings());
  Pixbuf moved = test::runTask(cache->load(url("/static/moved.png")));
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->get_width(), 60);
  EXPECT_EQ(requestsFor("/static/flags/de.png"), 1u);

  sandbox_->script(redirect("/static/away.png", plain.origin() + "/away.png"));
  for (const std::string& address : {plain.origin() + "/flag.png", url("/static/away.png")}) {
    SCOPED_TRACE(address);
    auto fresh = ImageCache::create(settings());
    try {
      Pixbuf image = test::runTask(fresh->load(address));
      EXPECT_TRUE(build::kAllowHttp) << "an image came over plain http";
      EXPECT_EQ(image->get_width(), 6);
    } catch (const ImageLoadError& e) {
      EXPECT_FALSE(build::kAllowHttp) << e.what();
      EXPECT_NE(std::string(e.what()).find("https only"), std::string::npos) << e.what();
    }
  }
  EXPECT_EQ(plain.arrivals().size(), build::kAllowHttp ? 2u : 0u);
  EXPECT_EQ(isFetchableImage("http://127.0.0.1/a.png"), build::kAllowHttp);
  EXPECT_TRUE(isFetchableImage("HTTPS://127.0.0.1/a.png"));
}

struct Refusal {
  const char* name;
  std::string target;  // a path on the sandbox, or a whole text when it has no leading "/"
  std::optional<test::ScriptedAnswer> answer;
  const char* because;  // part of the error's message
  bool trustSandbox = true;
};

TEST_F(ImageCacheTest, RefusalsAreExceptionsToTheCaller) {
  std::string svgTooWide =
      R"(<svg xmlns="http://www.w3.org/2000/svg" width="2000" height="10"><rect width="2000" )"
      R"(height="10" fill="red"/></svg>)";
  auto scripted = [](const char* path, std::string body, const char* type) {
    return test::ScriptedAnswer{.method = "GET", .path = path, .body = body, .contentType = type};
  };
  const Refusal cases[] = {
      {"body over 2 MB", "/static/big.png",
       scripted("/static/big.png", std::string((2u << 20) + 1, 'A'), "image/png"), "larger than"},
      {"picture over 1024 px", "/static/wide.svg",
       scripted("/static/wide.svg", svgTooWide, "image/svg+xml"), "2000 x 10 pixels"},
      {"no image", "/static/text.png", scripted("/static/text.png", "hello", "image/png"),
       "no image"},
      {"HTTP 404", "/static/flags/is.png", std::nullopt, "HTTP 404"},
      {"untrusted certificate", "/static/flags/de.png", std::nullopt, "Cannot fetch",
       /*trustSandbox=*/false},
      {"nothing listening", "https://127.0.0.1:1/a.png", std::nullopt, "Cannot fetch"},
      {"file address", "file:///etc/hostname", std::nullopt, "Not an http"},
      {"ftp address", "ftp://127.0.0.1/a.png", std::nullopt, "Not an http"},
      {"asset path", "assets/images/user_circle.png", std::nullopt, "Not an http"},
      {"empty text", "", std::nullopt, "Not an http"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sandbox_->clearRequests();
    if (c.answer) sandbox_->script(*c.answer);
    auto cache = ImageCache::create(settings(c.trustSandbox));
    std::string address = c.target.rfind("/", 0) == 0 ? url(c.target) : c.target;
    try {
      test::runTask(cache->load(address));
      ADD_FAILURE() << "loaded";
    } catch (const ImageLoadError& e) {
      EXPECT_NE(std::string(e.what()).find(c.because), std::string::npos) << e.what();
    }
    if (!isWebImage(address)) {
      EXPECT_EQ(cache->downloadCount(), 0u);
    }
  }
}

// The size is judged from the header, before the bulk of the data is decoded.
TEST(ImageDecoderTest, RefusesAnOversizedPictureFromItsHeader) {
  auto big = Gdk::Pixbuf::create(Gdk::COLORSPACE_RGB, false, 8, 3000, 3000);
  big->fill(0x336699ff);
  gchar* data = nullptr;
  gsize size = 0;
  ASSERT_TRUE(gdk_pixbuf_save_to_buffer(big->gobj(), &data, &size, "png", nullptr, nullptr));
  std::string png(data, size);
  g_free(data);

  // The first few kilobytes hold the header; the refusal comes while most bytes are unread.
  ASSERT_GT(png.size(), 8u * 4096);
  ImageDecoder decoder(1024);
  EXPECT_THROW(decoder.write(png.data(), 4096), ImageLoadError);

  auto fits = Gdk::Pixbuf::create(Gdk::COLORSPACE_RGB, true, 8, 1024, 1024);
  fits->fill(0x11223344);
  ASSERT_TRUE(gdk_pixbuf_save_to_buffer(fits->gobj(), &data, &size, "png", nullptr, nullptr));
  ImageDecoder accepting(1024);
  accepting.write(data, size);
  g_free(data);
  auto image = accepting.finish();
  EXPECT_EQ(image->get_width(), 1024);
  EXPECT_EQ(image->get_height(), 1024);
}

}  // namespace
}  // namespace velmora
