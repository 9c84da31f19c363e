// Screenshots of the foundation on the app's gradient, for people to look at: the artwork
// placed roughly as the main screen places it, a notice bar, a dialog, a bottom sheet and
// the splash logo.  Written to <build>/screenshots/ui_foundation/.
#include <glib/gstdio.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <utility>
#include <vector>

#include "appcore/platform/images/asset_images.h"
#include "appcore/platform/ui/window_layers.h"
#include "appcore/presentation/widget/card_widget.h"
#include "appcore/presentation/widget/circular_image_button.h"
#include "appcore/presentation/widget/pulse_image_widget.h"
#include "appcore/velmora_app.h"
#include "tests/support/loop_harness.h"
#include "tests/support/window_image.h"

namespace velmora {
namespace {

Gtk::Image& assetImage(const std::string& name, int w, int h) {
  auto* image = Gtk::make_managed<Gtk::Image>(loadAsset(name, w, h));
  return *image;
}

Gtk::Label& label(const std::string& text, const char* css = nullptr) {
  auto* l = Gtk::make_managed<Gtk::Label>(text);
  if (css) l->get_style_context()->add_class(css);
  return *l;
}

class GalleryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    VelmoraApp::installTheme();
    g_mkdir_with_parents(VELMORA_SCREENSHOT_DIR, 0755);
    ImageCacheSettings s;
    s.cacheDir.clear();
    images_ = ImageCache::create(s);
    root_.get_style_context()->add_class("velmora-root");
    root_.pack_start(layers_, Gtk::PACK_EXPAND_WIDGET);
    layers_.setContent(page_);
    window_.set_default_size(1280, 720);
    window_.add(root_);
  }
  void TearDown() override { window_.remove(); }

  // Shows the window, waits until `settled` (the animations of what is shown have ended), and
  // saves the window as drawn (test::drawnImage).
  Glib::RefPtr<Gdk::Pixbuf> shoot(const std::string& name, const std::function<bool()>& settled) {
    window_.show_all();
    test::runLoopUntil([&] { return window_.get_mapped() && settled(); });
    auto shot = test::drawnImage(window_);
    shot->save(std::string(VELMORA_SCREENSHOT_DIR) + "/" + name + ".png", "png");
    return shot;
  }

  // The notice bar has slid in.
  bool noticeShown() {
    auto revealers = findAll<Gtk::Revealer>(layers_);
    return !revealers.empty() && revealers.front()->get_child_revealed();
  }

  // The card a dialog or sheet is drawn on (around its content), and the scrim under it.
  static Gtk::Widget& cardOf(Gtk::Widget& content) { return *content.get_parent(); }
  static Gtk::Widget& scrimOf(Gtk::Widget& content) { return *content.get_parent()->get_parent(); }

  // Faded in and, for a sheet, risen to rest on the bottom edge.
  bool modalSettled(Gtk::Widget& content) {
    Gtk::Widget& card = cardOf(content);
    int x = 0, y = 0;
    card.translate_coordinates(layers_, 0, 0, x, y);
    return scrimOf(content).get_opacity() >= 1.0 && card.get_allocated_height() > 1 &&
           (!card.get_style_context()->has_class("velmora-sheet") ||
            y + card.get_allocated_height() == layers_.get_allocated_height());
  }

  // The point (x, y) of `widget` in window coordinates.
  std::pair<int, int> inWindow(Gtk::Widget& widget, int x, int y) {
    int wx = 0, wy = 0;
    widget.translate_coordinates(window_, x, y, wx, wy);
    return {wx, wy};
  }

  // Every widget of type W below root, internal children included.
  template <typename W>
  static std::vector<W*> findAll(Gtk::Widget& root) {
    std::vector<W*> found;
    if (auto* w = dynamic_cast<W*>(&root)) found.push_back(w);
    if (auto* container = dynamic_cast<Gtk::Container*>(&root)) {
      container->forall([&](Gtk::Widget& child) {
        auto more = findAll<W>(child);
        found.insert(found.end(), more.begin(), more.end());
      });
    }
    return found;
  }

  void buildMainLikePage() {
    auto& circle = assetImage("assets/images/main_circle.svg", 1024, 253);
    circle.set_valign(Gtk::ALIGN_START);
    circle.set_margin_top(110);
    page_.add_overlay(circle);
    auto& shield = assetImage("assets/images/main/shield_2.png", 180, 180);
    shield.set_valign(Gtk::ALIGN_START);
    shield.set_margin_top(150);
    page_.add_overlay(shield);

    auto* card = card_ = Gtk::make_managed<CardWidget>(images_);
    card->update("Germany", "assets/images/country_unknown.svg", "24 ms");
    card->set_valign(Gtk::ALIGN_START);
    card->set_margin_top(34);
    card->set_margin_start(16);
    card->set_margin_end(16);
    page_.add_overlay(*card);

    auto* user =
        Gtk::make_managed<CircularImageButton>(images_, "assets/images/user_circle.png", 32, 4);
    user->set_halign(Gtk::ALIGN_END);
    user->set_valign(Gtk::ALIGN_START);
    user->set_margin_top(90);
    user->set_margin_end(16);
    page_.add_overlay(*user);

    auto* block = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 12);
    block->pack_start(label("CONNECTED", "velmora-title"), Gtk::PACK_SHRINK);
    connect_ = Gtk::make_managed<CircularImageButton>(
        images_, "assets/images/main_button_connect.png", 110, 6);
    block->pack_start(*connect_, Gtk::PACK_SHRINK);
    auto* speeds = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 40);
    speeds->set_halign(Gtk::ALIGN_CENTER);
    speeds->pack_start(label("⇩100.0Mbps"), Gtk::PACK_SHRINK);
    speeds->pack_start(label("⇧50.5Mbps"), Gtk::PACK_SHRINK);
    block->pack_start(*speeds, Gtk::PACK_SHRINK);
    block->set_valign(Gtk::ALIGN_END);
    block->set_halign(Gtk::ALIGN_CENTER);
    block->set_margin_bottom(60);
    page_.add_overlay(*block);
  }

  Gtk::Box& dialogBody() {
    auto* box = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 14);
    auto* head = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 10);
    auto* icon = Gtk::make_managed<Gtk::Image>();
    icon->set_from_icon_name("dialog-error-symbolic", Gtk::ICON_SIZE_DND);
    head->pack_start(*icon, Gtk::PACK_SHRINK);
    head->pack_start(label("Error", "velmora-title"), Gtk::PACK_SHRINK);
    box->pack_start(*head, Gtk::PACK_SHRINK);
    box->pack_start(label("OpenVpn Client Not found!"), Gtk::PACK_SHRINK);
    auto* ok = Gtk::make_managed<Gtk::Button>("OK");
    ok->set_halign(Gtk::ALIGN_END);
    box->pack_start(*ok, Gtk::PACK_SHRINK);
    box->set_size_request(380, -1);
    return *box;
  }

  std::shared_ptr<ImageCache> images_;
  Gtk::Window window_;
  Gtk::Box root_{Gtk::ORIENTATION_VERTICAL};
  WindowLayers layers_{UiClock::system()};
  Gtk::Overlay page_;
  CircularImageButton* connect_ = nullptr;
  CardWidget* card_ = nullptr;
};

const guint8* pixel(const Glib::RefPtr<Gdk::Pixbuf>& shot, int x, int y) {
  EXPECT_TRUE(x >= 0 && y >= 0 && x < shot->get_width() && y < shot->get_height()) << x << "," << y;
  x = std::clamp(x, 0, shot->get_width() - 1);
  y = std::clamp(y, 0, shot->get_height() - 1);
  return shot->get_pixels() + y * shot->get_rowstride() + x * shot->get_n_channels();
}

int brightness(const Glib::RefPtr<Gdk::Pixbuf>& shot, int x, int y) {
  const guint8* p = pixel(shot, x, y);
  return p[0] + p[1] + p[2];
}

// The pixel is the colour 0xRRGGBB, give or take a little (the card's gradient, rounding).
::testing::AssertionResult looksLike(const Glib::RefPtr<Gdk::Pixbuf>& shot, std::pair<int, int> at,
                                     unsigned rgb) {
  const guint8* p = pixel(shot, at.first, at.second);
  const int want[3] = {int(rgb >> 16) & 0xff, int(rgb >> 8) & 0xff, int(rgb) & 0xff};
  for (int c = 0; c < 3; ++c) {
    if (std::abs(p[c] - want[c]) > 12) {
      return ::testing::AssertionFailure()
             << "pixel " << at.first << "," << at.second << " is " << int(p[0]) << "," << int(p[1])
             << "," << int(p[2]) << ", not near " << want[0] << "," << want[1] << "," << want[2];
    }
  }
  return ::testing::AssertionSuccess();
}

TEST_F(GalleryTest, MainArtworkWithANoticeBar) {
  buildMainLikePage();
  layers_.showNotice("Your server is not ready yet, please try again in 30 seconds or contact us",
                     "contact us", [] {});
  auto shot = shoot("main_with_notice", [&] { return noticeShown(); });
  // The connect button's face is drawn, not the gradient behind it.
  Gtk::Allocation a = connect_->get_allocation();
  int x = 0, y = 0;
  connect_->translate_coordinates(window_, a.get_width() / 2, a.get_height() / 2, x, y);
  EXPECT_GT(brightness(shot, x, y), 3 * 200) << "the power sign is white";
  // The card is a dark surface raised from the gradient, whatever sheet was installed first.
  card_->translate_coordinates(window_, card_->get_allocated_width() / 2, 4, x, y);
  EXPECT_LT(brightness(shot, x, y) + 40, brightness(shot, x, y - 20));
}

TEST_F(GalleryTest, DialogAndSheetOverTheScrim) {
  buildMainLikePage();
  auto page = shoot("main", [] { return true; });
  // The white power sign: the brightest thing the scrim has to dim.
  auto sign = inWindow(*connect_, connect_->get_allocated_width() / 2,
                       connect_->get_allocated_height() / 2);
  ASSERT_GT(brightness(page, sign.first, sign.second), 3 * 200);

  Gtk::Box& dialog = dialogBody();
  layers_.showModal(dialog, {"Error", true});
  auto shot = shoot("dialog", [&] { return modalSettled(dialog); });
  // The scrim (rgba(10, 4, 24, 0.62)) over the whole page: dimmed, yet seen through.
  const int lit = brightness(page, sign.first, sign.second);
  const int dimmed = brightness(shot, sign.first, sign.second);
  EXPECT_LT(dimmed, lit / 2) << "the page under a dialog is dimmed";
  EXPECT_GT(dimmed, lit / 5) << "the scrim lets the page show through";
  // The dialog's card is drawn on it, opaque: the top of its gradient along its upper edge.
  Gtk::Widget& card = cardOf(dialog);
  EXPECT_NEAR(card.get_allocated_width(), 380 + 2 * 24, 1);
  auto cardTop = inWindow(card, card.get_allocated_width() / 2, 4);
  EXPECT_TRUE(looksLike(shot, cardTop, 0x31264B));
  EXPECT_TRUE(looksLike(shot, inWindow(card, 4, card.get_allocated_height() / 2), 0x2C2243))
      << "the card's left edge, half way down";

  auto* sheet = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 8);
  sheet->pack_start(label("Menu", "velmora-title"), Gtk::PACK_SHRINK);
  for (const char* entry : {"News", "Speed test", "Settings", "About"}) {
    sheet->pack_start(*Gtk::make_managed<Gtk::Button>(entry), Gtk::PACK_SHRINK);
  }
  layers_.showModal(*sheet, {"Menu", true, ModalOptions::Placement::bottomSheet, 0.45});
  auto sheetShot = shoot("sheet", [&] { return modalSettled(*sheet); });
  // The sheet rests on the bottom edge at 45 % of the height, at most 640 wide, centred.
  Gtk::Widget& sheetCard = cardOf(*sheet);
  EXPECT_NEAR(sheetCard.get_allocated_height(), 0.45 * layers_.get_allocated_height(), 1);
  EXPECT_EQ(sheetCard.get_allocated_width(), 640);
  auto sheetBottom = inWindow(sheetCard, sheetCard.get_allocated_width() / 2,
                              sheetCard.get_allocated_height() - 4);
  EXPECT_TRUE(looksLike(sheetShot, sheetBottom, 0x261C3B)) << "the bottom of the sheet's gradient";
  EXPECT_EQ(sheetBottom.second, window_.get_allocated_height() - 4);
  // Its own scrim lies over the dialog below it as well.
  EXPECT_LT(brightness(sheetShot, cardTop.first, cardTop.second),
            brightness(shot, cardTop.first, cardTop.second) * 3 / 4)
      << "the dialog under the sheet is dimmed";
}

TEST_F(GalleryTest, SplashLogo) {
  auto* box = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
  auto* logo = Gtk::make_managed<PulseImageWidget>("assets/images/splash_logo.png", 200, 200);
  logo->setScale(1.1);
  box->pack_start(*logo, Gtk::PACK_EXPAND_WIDGET);
  page_.add(*box);
  auto shot = shoot("splash", [&] { return logo->hasImage(); });
  // The logo is drawn in the middle of the window: within its box, a good share of the pixels
  // stand out from the gradient as it is at the left edge on the same row.
  const int side = 200;
  auto corner = inWindow(*logo, (logo->get_allocated_width() - side) / 2,
                         (logo->get_allocated_height() - side) / 2);
  int standOut = 0;
  for (int y = corner.second; y < corner.second + side; ++y) {
    for (int x = corner.first; x < corner.first + side; ++x) {
      if (std::abs(brightness(shot, x, y) - brightness(shot, 4, y)) > 60) ++standOut;
    }
  }
  EXPECT_GT(standOut, side * side / 5) << "of " << side * side << " pixels";
}

}  // namespace
}  // namespace velmora
