// A layered composition: each child sits at an anchor of the area (x, y from -1 at the left
// or top edge to 1 at the right or bottom edge), with the child's own point at the same
// relative position on it, and optionally takes a share of the area's width or height.
// Children are stacked in the order they were placed, the first at the bottom.
#pragma once

#include <gtkmm.h>

#include <map>
#include <optional>

namespace velmora {

struct AnchorPlace {
  double x = 0;
  double y = 0;
  // A share of the area (0..1); without one the child keeps its natural size (at most the
  // area's).  The child's margins lie inside its share.
  std::optional<double> width = {};
  std::optional<double> height = {};
};

class AnchorLayout : public Gtk::Overlay {
 public:
  AnchorLayout();

  // Adds child above the children placed before.  A decoration lets clicks fall through to
  // what lies below it.
  void place(Gtk::Widget& child, AnchorPlace place, bool decoration = false);

  // The rectangle, relative to the area, of a child whose size without a share is
  // childWidth x childHeight.  A child larger than the area overhangs it evenly at a centre
  // anchor.
  static Gdk::Rectangle layout(const AnchorPlace& place, int areaWidth, int areaHeight,
                               int childWidth, int childHeight);

 private:
  bool childPosition(Gtk::Widget* child, Gdk::Rectangle& allocation);

  Gtk::Box area_;
  std::map<const Gtk::Widget*, AnchorPlace> places_;
};

}  // namespace velmora
