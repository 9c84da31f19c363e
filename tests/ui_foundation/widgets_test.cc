// The shared widgets in a real window: the card's image choice with its spinner and devices
// symbol, the circular button's image or placeholder and its click, and the pulsing logo
// redrawing only itself.
#include <gtest/gtest.h>

#include "appcore/presentation/widget/card_widget.h"
#include "appcore/presentation/widget/circular_image_button.h"
#include "appcore/presentation/widget/pulse_image_widget.h"
#include "tests/sandbox/sandbox_suite.h"
#include "tests/support/loop_harness.h"

namespace velmora {
namespace {

class WidgetsTest : public test::SandboxSuite {
 protected:
  void SetUp() override {
    SandboxSuite::SetUp();
    char tmpl[] = "/tmp/velmora-widgets.XXXXXX";
    dir_ = g_mkdtemp(tmpl);
    ImageCacheSettings s;
    s.cacheDir = dir_;
    s.extraCaFile = sandbox_->caFile();
    images_ = ImageCache::create(s);
    window_.set_default_size(480, 320);
    window_.add(box_);
  }
  void TearDown() override {
    window_.remove();
    g_autofree gchar* quoted = g_shell_quote(dir_.c_str());
    std::string rm = std::string("rm -rf ") + quoted;
    EXPECT_EQ(system(rm.c_str()), 0);
  }
  void showAll() {
    window_.show_all();
    test::runLoopUntil([&] { return window_.get_mapped(); });
  }

  std::string dir_;
  std::shared_ptr<ImageCache> images_;
  Gtk::Window window_;
  Gtk::Box box_{Gtk::ORIENTATION_VERTICAL, 8};
};

TEST_F(WidgetsTest, CardShowsTheImageItIsGivenOrTheDevicesSymbol) {
  using State = CardWidget::ImageState;
  struct Case {
    const char* name;
    std::string image;
    State settled;
  } cases[] = {
      {"asset SVG", "assets/images/country_unknown.svg", State::image},
      {"web image", sandbox_->origin() + "/static/flags/se.png", State::image},
      {"unreachable address", "https://127.0.0.1:1/flag.png", State::fallback},
      {"missing flag", sandbox_->origin() + "/static/flags/is.png", State::fallback},
      {"missing asset", "assets/images/nothing.svg", State::fallback},
      {"path outside the assets", "/etc/hostname", State::fallback},
  };
  auto* card = Gtk::make_managed<CardWidget>(images_);
  box_.pack_start(*card, Gtk::PACK_SHRINK);
  int clicks = 0;
  card->signal_clicked().connect([&] { ++clicks; });
  showAll();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    card->update("Germany", c.image, "42 ms");
    if (isWebImage(c.image) && card->imageState() != c.settled) {
      EXPECT_EQ(card->imageState(), State::loading);
    }
    test::runLoopUntil([&] { return card->imageState() == c.settled; });
    EXPECT_EQ(card->title(), "Germany");
    EXPECT_EQ(card->trailing(), "42 ms");
  }
  EXPECT_EQ(card->get_allocated_height(), CardWidget::kHeight);
  EXPECT_EQ(std::string(card->get_accessible()->get_name()), "Germany 42 ms");
  EXPECT_EQ(atk_object_get_role(card->get_accessible()->gobj()), ATK_ROLE_PUSH_BUTTON);
  card->clicked();
  EXPECT_EQ(clicks, 1);
}

TEST_F(WidgetsTest, CardDropsALateImageOfAnEarlierServer) {
  test::ScriptedAnswer slow{
      .method = "GET", .path = "/static/flags/fi.png", .status = std::nullopt, .delayMs = 400};
  sandbox_->script(slow);
  auto* card = Gtk::make_managed<CardWidget>(images_);
  box_.pack_start(*card, Gtk::PACK_SHRINK);
  showAll();
  const std::string finnish = sandbox_->origin() + "/static/flags/fi.png";
  card->update("Finland", finnish, "10 ms");
  card->update("Unknown", "https://127.0.0.1:1/flag.png", "—");
  test::runLoopUntil([&] { return card->imageState() == CardWidget::ImageState::fallback; });
  // The Finnish flag's fetch goes on in the cache, which answers everyone who asked for it at
  // once when it arrives: a load of our own joins it and ends no sooner than the card's would.
  const size_t fetches = images_->downloadCount();
  auto late = images_->load(finnish);
  EXPECT_TRUE(test::runTask(late));
  EXPECT_EQ(images_->downloadCount(), fetches) << "ours joined the card's fetch";
  EXPECT_EQ(card->imageState(), CardWidget::ImageState::fallback);
}

TEST_F(WidgetsTest, CircularButtonShowsItsImageOrThePlaceholder) {
  using State = CircularImageButton::ImageState;
  int clicks = 0;
  auto* asset = Gtk::make_managed<CircularImageButton>(images_, "assets/images/user_circle.png", 32,
                                                       4, [&] { ++clicks; });
  auto* avatar = Gtk::make_managed<CircularImageButton>(
      images_, sandbox_->origin() + "/static/avatar.png", 48, 2);
  auto* broken =
      Gtk::make_managed<CircularImageButton>(images_, "http://127.0.0.1:1/avatar.png", 48, 0);
  auto* outside = Gtk::make_managed<CircularImageButton>(images_, "../../etc/hostname", 48, 0);
  for (auto* b : {asset, avatar, broken, outside}) box_.pack_start(*b, Gtk::PACK_SHRINK);
  showAll();
  EXPECT_EQ(asset->imageState(), State::image);
  EXPECT_EQ(outside->imageState(), State::placeholder);
  test::runLoopUntil([&] {
    return avatar->imageState() == State::image && broken->imageState() == State::placeholder;
  });
  EXPECT_EQ(asset->get_allocated_width(), 32 + 2 * 4);

  asset->clicked();
  EXPECT_EQ(clicks, 1);
  avatar->clicked();  // no action: nothing happens
  EXPECT_EQ(clicks, 1);
}

// Counts its own draws.
class DrawCounter : public Gtk::DrawingArea {
 public:
  int draws = 0;

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>&) override {
    ++draws;
    return true;
  }
};

TEST_F(WidgetsTest, PulseRedrawsOnlyItself) {
  auto* pulse = Gtk::make_managed<PulseImageWidget>("assets/images/splash_logo.png", 200, 200);
  auto* other = Gtk::make_managed<DrawCounter>();
  other->set_size_request(100, 40);
  box_.pack_start(*other, Gtk::PACK_SHRINK);
  box_.pack_start(*pulse, Gtk::PACK_EXPAND_WIDGET);
  // Offscreen, so that only the widgets' own invalidations cause draws: on the shared display
  // another test program's window mapping over ours would redraw everything.
  window_.remove();
  Gtk::OffscreenWindow stage;
  stage.set_default_size(480, 320);
  stage.add(box_);
  int pulseDraws = 0;
  pulse->signal_draw().connect(
      [&](const Cairo::RefPtr<Cairo::Context>&) {
        ++pulseDraws;
        return false;
      },
      false);
  stage.show_all();
  test::runLoopUntil([&] { return pulse->hasImage() && other->draws > 0 && pulseDraws > 0; });
  // One whole frame more, so that no draw of the start is still due.
  int drawn = pulseDraws, otherDrawn = other->draws;
  stage.queue_draw();
  test::runLoopUntil([&] { return pulseDraws > drawn && other->draws > otherDrawn; });
  const int before = other->draws;
  for (double scale : {0.9, 0.95, 1.0, 1.05, 1.1}) {
    SCOPED_TRACE(scale);
    drawn = pulseDraws;
    pulse->setScale(scale);
    // The frame that draws the logo at its new scale; the other widget would be in it.
    test::runLoopUntil([&] { return pulseDraws > drawn; });
    EXPECT_EQ(other->draws, before);
  }
  EXPECT_DOUBLE_EQ(pulse->scale(), 1.1);
  stage.remove();
  window_.add(box_);  // where TearDown takes it from
}

}  // namespace
}  // namespace velmora
