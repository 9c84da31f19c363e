// Anchored placement on a Gtk::Overlay: the overlay stacks and draws the children and routes
// input; this class only decides each child's rectangle.
#include "appcore/presentation/widget/anchor_layout.h"

#include <algorithm>
#include <cmath>

namespace velmora {

AnchorLayout::AnchorLayout() {
  area_.set_hexpand(true);
  area_.set_vexpand(true);
  add(area_);
  signal_get_child_position().connect(sigc::mem_fun(*this, &AnchorLayout::childPosition), false);
}

void AnchorLayout::place(Gtk::Widget& child, AnchorPlace place, bool decoration) {
  places_[&child] = place;
  add_overlay(child);
  if (decoration) set_overlay_pass_through(child, true);
}

Gdk::Rectangle AnchorLayout::layout(const AnchorPlace& place, int areaWidth, int areaHeight,
                                    int childWidth, int childHeight) {
  const int w = place.width ? static_cast<int>(std::lround(*place.width * areaWidth)) : childWidth;
  const int h =
      place.height ? static_cast<int>(std::lround(*place.height * areaHeight)) : childHeight;
  const int x = static_cast<int>(std::lround((place.x + 1) / 2 * (areaWidth - w)));
  const int y = static_cast<int>(std::lround((place.y + 1) / 2 * (areaHeight - h)));
  return Gdk::Rectangle(x, y, w, h);
}

bool AnchorLayout::childPosition(Gtk::Widget* child, Gdk::Rectangle& allocation) {
  auto it = places_.find(child);
  if (it == places_.end()) return false;
  const AnchorPlace& place = it->second;
  const Gtk::Allocation area = area_.get_allocation();
  const int areaWidth = area.get_width(), areaHeight = area.get_height();
  // A share never goes below what the child needs, so GTK never allocates less than that.
  int minimum = 0, natural = 0;
  child->get_preferred_width(minimum, natural);
  int width = place.width ? static_cast<int>(std::lround(*place.width * areaWidth))
                          : std::min(natural, areaWidth);
  width = std::max(width, minimum);
  child->get_preferred_height_for_width(width, minimum, natural);
  int height = place.height ? static_cast<int>(std::lround(*place.height * areaHeight)) : natural;
  height = std::max(height, minimum);
  AnchorPlace sized = place;
  sized.width.reset();
  sized.height.reset();
  // Relative to the overlay, which the area fills.
  allocation = layout(sized, areaWidth, areaHeight, width, height);
  return true;
}

}  // namespace velmora
