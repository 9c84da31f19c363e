// The anchored layer container: where a child lands for each anchor, with and without a share
// of the area, in a real window.
#include "appcore/presentation/widget/anchor_layout.h"

#include <gtest/gtest.h>

#include "tests/support/loop_harness.h"

namespace velmora {
namespace {

TEST(AnchorLayoutTest, ChildPointAtTheAnchorsRelativePositionSitsOnTheAnchor) {
  // Each case places a child in an 800 x 600 area; its left edge is (area − size) × (x + 1) / 2,
  // rounded, so x = −0.7 with a 100-wide child gives 700 × 0.15 = 105.
  struct Case {
    AnchorPlace place;
    int childW, childH;
    Gdk::Rectangle want;
    const char* what;
  } cases[] = {
      {{0, 0}, 100, 50, {350, 275, 100, 50}, "centre"},
      {{-1, -1}, 100, 50, {0, 0, 100, 50}, "top left corner"},
      {{1, 1}, 100, 50, {700, 550, 100, 50}, "bottom right corner"},
      {{-0.7, 0.3}, 100, 50, {105, 358, 100, 50}, "download label"},
      {{0, -0.374, 0.8, 0.351}, 0, 0, {80, 122, 640, 211}, "share of the area"},
      {{0, -0.8378, 1.0, {}}, 10, 50, {0, 45, 800, 50}, "full width, own height"},
      {{0, 0}, 900, 50, {-50, 275, 900, 50}, "wider than the area overhangs evenly"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // With a share, the size scales the area instead: 0.351 × 600 = 210.6 rounds to 211, then y =
    // 389 × 0.313 ≈ 122.
    Gdk::Rectangle got = AnchorLayout::layout(c.place, 800, 600, c.childW, c.childH);
    EXPECT_EQ(got.get_x(), c.want.get_x());
    EXPECT_EQ(got.get_y(), c.want.get_y());
    EXPECT_EQ(got.get_width(), c.want.get_width());
    EXPECT_EQ(got.get_height(), c.want.get_height());
  }
}

// Same placement through a real allocation, where the share's height is 0.351 × 544 ≈ 191 and its
// top (544 − 191) × 0.313 ≈ 110.
TEST(AnchorLayoutTest, ChildrenAreAllocatedAtTheirAnchorsInAWindow) {
  Gtk::Window window;
  window.set_default_size(800, 600);
  Gtk::Box page(Gtk::ORIENTATION_VERTICAL);
  Gtk::Box bar;
  bar.set_size_request(-1, 56);
  AnchorLayout layers;
  Gtk::DrawingArea share, corner;
  corner.set_size_request(40, 20);
  Gtk::Button card("card");
  card.set_size_request(-1, 50);
  card.set_margin_start(16);
  card.set_margin_end(16);
  layers.place(share, {0, -0.374, 0.8, 0.351}, true);
  layers.place(corner, {1, 1});
  layers.place(card, {0, -0.8378, 1.0, {}});
  page.pack_start(bar, Gtk::PACK_SHRINK);
  page.pack_start(layers, Gtk::PACK_EXPAND_WIDGET);
  window.add(page);
  window.show_all();
  // Allocation comes after show_all, so the checks wait until the corner holds its 40 pixels and
  // the layer fills the 544 left under the bar.
  test::runLoopUntil(
      [&] { return corner.get_allocated_width() == 40 && layers.get_allocated_height() == 544; });
  auto at = [&](Gtk::Widget& w) {
    int x = 0, y = 0;
    // Measured relative to the layer container, so the bar above does not shift the positions.
    w.translate_coordinates(layers, 0, 0, x, y);
    return Gdk::Rectangle(x, y, w.get_allocated_width(), w.get_allocated_height());
  };
  // The area below the 56-pixel bar is 800 x 544.
  Gdk::Rectangle s = at(share), k = at(corner), c = at(card);
  EXPECT_EQ(s.get_width(), 640);
  EXPECT_EQ(s.get_height(), 191);
  EXPECT_EQ(s.get_x(), 80);
  EXPECT_EQ(s.get_y(), 110);
  // The corner at {1, 1} sits flush bottom right: 800 − 40 and 544 − 20.
  EXPECT_EQ(k.get_x(), 760);
  EXPECT_EQ(k.get_y(), 524);
  // The margins lie inside the card's share: 16 pixels each side.
  EXPECT_EQ(c.get_x(), 16);
  EXPECT_EQ(c.get_width(), 768);
  EXPECT_EQ(c.get_height(), 50);
}

}  // namespace
}  // namespace velmora
