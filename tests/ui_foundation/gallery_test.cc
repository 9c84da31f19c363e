// Screenshots of the foundation on the app's gradient, for people to look at: the artwork
// placed roughly as the main screen places it, a notice bar, a dialog, a bottom sheet and
// the splash logo.  Written to <build>/screenshots/ui_foundation/.
#include <glib/gstdio.h>
#include <gtest/gtest.h>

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

using namespace std::chrono_literals;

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

  // Shows the window, lets animations end, and saves it as drawn (test::drawnImage).
  Glib::RefPtr<Gdk::Pixbuf> shoot(const std::string& name) {
    window_.show_all();
    test::runLoopUntil([&] { return window_.get_mapped(); });
    test::runLoopFor(400ms);
    auto shot = test::drawnImage(window_);
    shot->save(std::string(VELMORA_SCREENSHOT_DIR) + "/" + name + ".png", "png");
    return shot;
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

int brightness(const Glib::RefPtr<Gdk::Pixbuf>& shot, int x, int y) {
  const guint8* p = shot->get_pixels() + y * shot->get_rowstride() + x * shot->get_n_channels();
  return p[0] + p[1] + p[2];
}

TEST_F(GalleryTest, MainArtworkWithANoticeBar) {
  buildMainLikePage();
  layers_.showNotice("Your server is not ready yet, please try again in 30 seconds or contact us",
                     "contact us", [] {});
  auto shot = shoot("main_with_notice");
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
  layers_.showModal(dialogBody(), {"Error", true});
  shoot("dialog");
  auto* sheet = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 8);
  sheet->pack_start(label("Menu", "velmora-title"), Gtk::PACK_SHRINK);
  for (const char* entry : {"News", "Speed test", "Settings", "About"}) {
    sheet->pack_start(*Gtk::make_managed<Gtk::Button>(entry), Gtk::PACK_SHRINK);
  }
  layers_.showModal(*sheet, {"Menu", true, ModalOptions::Placement::bottomSheet, 0.45});
  shoot("sheet");
}

TEST_F(GalleryTest, SplashLogo) {
  auto* box = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
  auto* logo = Gtk::make_managed<PulseImageWidget>("assets/images/splash_logo.png", 200, 200);
  logo->setScale(1.1);
  box->pack_start(*logo, Gtk::PACK_EXPAND_WIDGET);
  page_.add(*box);
  shoot("splash");
  EXPECT_TRUE(logo->hasImage());
}

}  // namespace
}  // namespace velmora
