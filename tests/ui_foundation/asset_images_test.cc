// Asset names reach only files inside the assets folder; SVGs are drawn at the size asked
// for (from their raster twin while it is large enough) and the @2x rendering is taken when
// it is nearer; every image the screens name is in the bundle and loads.
#include "appcore/platform/images/asset_images.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace velmora {
namespace {

namespace fs = std::filesystem;

constexpr const char* kSvg =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10"><rect width="10" )"
    R"(height="10" fill="#00ff00"/></svg>)";

void writeFile(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

void writePng(const fs::path& path, int side, guint32 rgba) {
  auto pixbuf = Gdk::Pixbuf::create(Gdk::COLORSPACE_RGB, true, 8, side, side);
  pixbuf->fill(rgba);
  pixbuf->save(path.string(), "png");
}

guint8 redAt(const Glib::RefPtr<Gdk::Pixbuf>& pixbuf) {
  return pixbuf->get_pixels()[0];
}

class AssetImagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/velmora-assets.XXXXXX";
    base_ = g_mkdtemp(tmpl);
    root_ = base_ + "/share/velmora";
    writeFile(root_ + "/assets/images/globe.svg", kSvg);
    writePng(root_ + "/assets/images/face.png", 32, 0x200000ff);
    writePng(root_ + "/assets/images/face@2x.png", 64, 0xe00000ff);
    // A green SVG with red raster twins (16 px and @2x 32 px), and one whose twin leads out.
    writeFile(root_ + "/assets/images/flag.svg", kSvg);
    writePng(root_ + "/assets/images/flag.png", 16, 0x200000ff);
    writePng(root_ + "/assets/images/flag@2x.png", 32, 0xe00000ff);
    writeFile(root_ + "/assets/images/outside.svg", kSvg);
    writePng(base_ + "/outside.png", 64, 0xe00000ff);
    fs::create_symlink(base_ + "/outside.png", root_ + "/assets/images/outside.png");
    fs::create_directories(root_ + "/assets/images/folder.svg");
    writeFile(base_ + "/secret.svg", kSvg);
    fs::create_symlink(base_ + "/secret.svg", root_ + "/assets/images/link.svg");
  }
  void TearDown() override { fs::remove_all(base_); }

  std::string base_;
  std::string root_;
};

TEST_F(AssetImagesTest, NamesReachOnlyFilesInsideTheFolder) {
  struct Case {
    std::string name;
    bool found;
  } cases[] = {
      {"assets/images/globe.svg", true},
      {"assets/images/face.png", true},
      {"", false},
      {"/etc/hostname", false},
      {"../secret.svg", false},
      {"assets/../../../secret.svg", false},
      {"assets/images/../images/globe.svg", false},
      {"assets/images/..", false},
      {"assets/images/missing.svg", false},
      {"assets/images/folder.svg", false},
      {"assets/images/link.svg", false},
      {std::string("assets/images/globe.svg\0.png", 28), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto path = resolveAsset(c.name, root_);
    EXPECT_EQ(path.has_value(), c.found);
    if (path) {
      EXPECT_EQ(*path, root_ + "/" + c.name);
    }
    EXPECT_EQ(static_cast<bool>(loadAsset(c.name, 16, 16, root_)), c.found);
  }
}

TEST_F(AssetImagesTest, SvgIsDrawnAtTheSizeAskedForAndTheNearerRasterIsTaken) {
  auto svg = loadAsset("assets/images/globe.svg", 48, 48, root_);
  ASSERT_TRUE(svg);
  EXPECT_EQ(svg->get_width(), 48);
  EXPECT_EQ(svg->get_height(), 48);

  struct Case {
    int side;
    guint8 red;  // 0x20: the 1x file, 0xe0: the @2x one
  } cases[] = {{32, 0x20}, {40, 0x20}, {56, 0xe0}, {64, 0xe0}, {128, 0xe0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.side);
    auto face = loadAsset("assets/images/face.png", c.side, c.side, root_);
    ASSERT_TRUE(face);
    EXPECT_EQ(face->get_width(), c.side);
    EXPECT_EQ(redAt(face), c.red);
  }
}

TEST_F(AssetImagesTest, SvgIsScaledFromItsRasterTwinOnlyWhileTheTwinIsLargeEnough) {
  struct Case {
    const char* name;
    int width, height;
    guint8 red;  // 0x20: the twin, 0xe0: its @2x rendering, 0x00: the green SVG
    int side;    // of the image drawn
  } cases[] = {
      {"assets/images/flag.svg", 16, 16, 0x20, 16},
      {"assets/images/flag.svg", 12, 12, 0x20, 12},
      {"assets/images/flag.svg", 30, 30, 0xe0, 30},
      {"assets/images/flag.svg", 32, 32, 0xe0, 32},
      // Drawn into a wide box the image is only as large as the box is high.
      {"assets/images/flag.svg", 200, 32, 0xe0, 32},
      {"assets/images/flag.svg", 0, 32, 0xe0, 32},
      {"assets/images/flag.svg", 33, 33, 0x00, 33},
      {"assets/images/flag.svg", 200, 40, 0x00, 40},
      {"assets/images/flag.svg", 0, 0, 0x00, 10},
      {"assets/images/outside.svg", 16, 16, 0x00, 16},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.width) + "x" +
                 std::to_string(c.height));
    auto image = loadAsset(c.name, c.width, c.height, root_);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->get_height(), c.side);
    EXPECT_EQ(redAt(image), c.red);
  }
}

TEST(BundleAssetsTest, EveryNamedImageIsInTheBundleAndLoads) {
  struct Case {
    const char* name;
    int side;
  } cases[] = {
      {"assets/images/splash_logo.png", 200},    {"assets/images/main_circle.svg", 300},
      {"assets/images/main/shield_2.png", 200},  {"assets/images/main_button_connect.png", 110},
      {"assets/images/country_unknown.svg", 24}, {"assets/images/user_circle.png", 32},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(resolveAsset(c.name).has_value());
    auto image = loadAsset(c.name, c.side, c.side);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->get_width(), c.side);
    EXPECT_TRUE(image->get_has_alpha());
  }
  std::string twice = *resolveAsset("assets/images/splash_logo.png");
  twice.replace(twice.size() - 4, 4, "@2x.png");
  EXPECT_TRUE(fs::exists(twice));
  // The vector images have their raster twins (drawn from them at small sizes).
  for (const char* twin : {"assets/images/main_circle.png", "assets/images/country_unknown.png"}) {
    SCOPED_TRACE(twin);
    EXPECT_TRUE(resolveAsset(twin).has_value());
  }
}

}  // namespace
}  // namespace velmora
