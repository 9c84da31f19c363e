// The about screen's collapsing header: 220 px at the top of the page, down to a 56 px bar
// as the page scrolls.  Logo and name stay centred, logo above name, until 85 % of the
// collapse; over the rest they move into one row on the bar, the logo shrinking from 80 to
// 35 px and the name's type getting smaller, while the background darkens.
#pragma once

#include <gtkmm.h>

namespace velmora {

struct AboutHeaderGeometry {
  static constexpr double kExpandedHeight = 220;
  static constexpr double kBarHeight = 56;  // a top bar, with no system inset on a desktop
  static constexpr double kRowStart = 0.85;
  static constexpr double kLogoExpanded = 80;
  static constexpr double kLogoCollapsed = 35;
  static constexpr double kNameExpandedPt = 26;
  static constexpr double kNameCollapsedPt = 21;
  static constexpr double kGap = 8;      // between logo and name, stacked
  static constexpr double kRowGap = 12;  // between logo and name, in a row

  double progress = 0;  // scrolled-away height / (220 - 56), clamped to 0..1
  double height = 0;    // the header's height now
  double logoSize = 0;
  double logoX = 0, logoY = 0;
  double nameScale = 1;  // of the name's expanded type size
  double nameX = 0, nameY = 0;
};

// The header's layout for a page scrolled by `scrolled` px, in a header `width` px wide,
// the name measuring nameWidth x nameHeight at its expanded size.
AboutHeaderGeometry aboutHeaderGeometry(double scrolled, double width, double nameWidth,
                                        double nameHeight);

// Draws the header for a scroll offset; it never takes input (the back button lies above it).
class AboutHeader : public Gtk::DrawingArea {
 public:
  explicit AboutHeader(Glib::RefPtr<Gdk::Pixbuf> logo);
  void setScrolled(double scrolled);
  double scrolled() const { return scrolled_; }
  AboutHeaderGeometry geometry() const;

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  Glib::RefPtr<Pango::Layout> nameLayout() const;

  Glib::RefPtr<Gdk::Pixbuf> logo_;
  double scrolled_ = 0;
};

}  // namespace velmora
