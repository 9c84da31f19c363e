// Drawing of a server row with Cairo and Pango, at the list's scale factor.
#include "appcore/presentation/screen/choose_server/vpn_server_tile.h"

#include <cmath>
#include <numbers>
#include <utility>

namespace velmora {
namespace {

constexpr int kPadding = 16;
constexpr int kGap = 14;
constexpr int kTrailingWidth = 72;
constexpr int kMarkerSize = 16;
constexpr double kSpinnerRadius = 9;

// Adds a closed sub-path for a w by h box whose corners are arcs of radius r, going clockwise from
// the top-right corner; r should be at most half of w and of h so the arcs stay inside the box.
void roundedRectangle(const Cairo::RefPtr<Cairo::Context>& cr, double x, double y, double w,
                      double h, double r) {
  const double pi = std::numbers::pi;
  // A new sub-path keeps the first arc from being joined by a line to the current point.
  cr->begin_new_sub_path();
  cr->arc(x + w - r, y + r, r, -pi / 2, 0);
  cr->arc(x + w - r, y + h - r, r, 0, pi / 2);
  cr->arc(x + r, y + h - r, r, pi / 2, pi);
  cr->arc(x + r, y + r, r, pi, 3 * pi / 2);
  cr->close_path();
}

// Builds a single-line layout in the widget's font at an absolute pixel size, cut with an ellipsis
// past width pixels; widths below 1 are raised to 1 so the limit stays positive in a very narrow
// cell.
Glib::RefPtr<Pango::Layout> textLayout(Gtk::Widget& widget, const std::string& text, int pixels,
                                       Pango::Weight weight, int width) {
  auto layout = widget.create_pango_layout(text);
  Pango::FontDescription font = widget.get_style_context()->get_font();
  font.set_absolute_size(pixels * PANGO_SCALE);
  font.set_weight(weight);
  layout->set_font_description(font);
  layout->set_ellipsize(Pango::ELLIPSIZE_END);
  layout->set_width(std::max(width, 1) * PANGO_SCALE);
  layout->set_single_paragraph_mode(true);
  return layout;
}

}  // namespace

VpnServerTile::VpnServerTile(RowSource rows, std::function<double()> spinnerAngle)
    : Glib::ObjectBase(typeid(VpnServerTile)),
      rows_(std::move(rows)),
      spinnerAngle_(std::move(spinnerAngle)) {}

// The order decides ties: a server that is both sign-in only and priced shows the key marker, not
// premium.
VpnServerTile::Marker VpnServerTile::markerOf(const VpnServer& server) {
  if (server.onlyAuth) return Marker::key;
  if (server.hourPriceInCoins > 0) return Marker::premium;
  return Marker::none;
}

std::string VpnServerTile::pingText(const VpnServer& server) {
  return std::to_string(server.ping) + " ms";
}

std::string VpnServerTile::accessibleText(const Row& row) {
  if (!row.server) return row.endSpinner ? "Loading more servers" : "";
  const VpnServer& s = *row.server;
  std::string text = s.country + ", " + s.ip + ", " + (row.selecting ? "selecting" : pingText(s));
  switch (markerOf(s)) {
    case Marker::key:
      text += ", sign-in only";
      break;
    case Marker::premium:
      text += ", premium";
      break;
    case Marker::none:
      break;
  }
  return text;
}

// render_vfunc draws the row of the index stored here, so the list must call this before drawing
// each row.
void VpnServerTile::showRow(int index) {
  index_ = index;
  property_text() = accessibleText(rows_(index));
}

// Both icons are loaded again only when the scale factor changes; the first call always loads
// them, because iconScale_ starts at 0. An icon that cannot be found or loaded becomes an empty
// pixbuf, so render_vfunc draws no marker.
Glib::RefPtr<Gdk::Pixbuf> VpnServerTile::markerIcon(Gtk::Widget& widget, Marker marker) {
  const int scale = widget.get_scale_factor();
  if (scale != iconScale_) {
    iconScale_ = scale;
    auto theme = Gtk::IconTheme::get_default();
    auto load = [&](const char* name, const Gdk::RGBA& colour) -> Glib::RefPtr<Gdk::Pixbuf> {
      // FORCE_SIZE asks for kMarkerSize times the scale factor in device pixels, for example 32 at
      // scale 2.
      auto info = theme->lookup_icon(name, kMarkerSize, scale, Gtk::ICON_LOOKUP_FORCE_SIZE);
      if (!info) return {};
      bool symbolic = false;
      try {
        return info.load_symbolic(colour, Gdk::RGBA(), Gdk::RGBA(), Gdk::RGBA(), symbolic);
      } catch (const Glib::Error&) {
        return {};
      }
    };
    keyIcon_ = load("dialog-password-symbolic", Gdk::RGBA("#90CAF9"));
    premiumIcon_ = load("starred-symbolic", Gdk::RGBA("#FFC107"));
  }
  if (marker == Marker::key) return keyIcon_;
  if (marker == Marker::premium) return premiumIcon_;
  return {};
}

// Draws a faint full ring with a bright arc of 1.4 pi over it, starting at spinnerAngle_'s phase;
// with no angle function the phase stays 0 and the arc does not turn.
void VpnServerTile::drawSpinner(const Cairo::RefPtr<Cairo::Context>& cr, double cx,
                                double cy) const {
  const double start = spinnerAngle_ ? spinnerAngle_() : 0;
  cr->save();
  cr->set_line_width(2.5);
  cr->set_line_cap(Cairo::LINE_CAP_ROUND);
  cr->set_source_rgba(1, 1, 1, 0.18);
  cr->arc(cx, cy, kSpinnerRadius, 0, 2 * std::numbers::pi);
  cr->stroke();
  cr->set_source_rgb(1, 1, 1);
  cr->arc(cx, cy, kSpinnerRadius, start, start + 1.4 * std::numbers::pi);
  cr->stroke();
  cr->restore();
}

void VpnServerTile::render_vfunc(const Cairo::RefPtr<Cairo::Context>& cr, Gtk::Widget& widget,
                                 const Gdk::Rectangle&, const Gdk::Rectangle& cell,
                                 Gtk::CellRendererState) {
  // The row is asked for afresh on every draw, so a new flag or selection state shows on the next
  // redraw.
  const Row row = rows_(index_);
  const double cy = cell.get_y() + cell.get_height() / 2.0;
  if (!row.server) {
    if (row.endSpinner) drawSpinner(cr, cell.get_x() + cell.get_width() / 2.0, cy);
    return;
  }
  const VpnServer& server = *row.server;
  double x = cell.get_x() + kPadding;

  // Flag, or the grey box when it cannot be loaded.
  cr->save();
  // The same path is the clip for a loaded flag and the filled area for the placeholder.
  roundedRectangle(cr, x, cy - kFlagHeight / 2.0, kFlagWidth, kFlagHeight, 4);
  if (row.flagState == FlagState::ready && row.flag) {
    cr->clip();
    // The flag is kFlagWidth times the scale factor wide: at scale 2 it is 72 pixels, giving a
    // factor of 2, so it is painted at half size into 36 logical pixels.
    const double scale = static_cast<double>(row.flag->get_width()) / kFlagWidth;
    cr->translate(x, cy - kFlagHeight / 2.0);
    cr->scale(1 / scale, 1 / scale);
    Gdk::Cairo::set_source_pixbuf(cr, row.flag, 0, 0);
    cr->paint();
  } else if (row.flagState == FlagState::failed) {
    cr->set_source_rgb(0.62, 0.62, 0.62);
    cr->fill();
  } else {
    cr->set_source_rgba(1, 1, 1, 0.10);
    cr->fill();
  }
  cr->restore();
  x += kFlagWidth + kGap;

  const double right = cell.get_x() + cell.get_width() - kPadding;
  // For a 560-wide cell at x 0: right is 544, x is 16 + 36 + 14 = 66, and textWidth is 544 - 72 -
  // 14 - 66 = 392.
  const int textWidth = static_cast<int>(right - kTrailingWidth - kGap - x);

  // First line: the marker and the country.
  double countryX = x;
  if (auto icon = markerIcon(widget, markerOf(server))) {
    cr->save();
    const double scale = static_cast<double>(icon->get_width()) / kMarkerSize;
    // The icon's top sits 19 above the row's centre, so the 16-high icon stays within the first
    // line.
    cr->translate(x, cy - 19);
    cr->scale(1 / scale, 1 / scale);
    Gdk::Cairo::set_source_pixbuf(cr, icon, 0, 0);
    cr->paint();
    cr->restore();
    // The country moves right by the icon and a 6-pixel gap, and its width shrinks by the same
    // amount.
    countryX += kMarkerSize + 6;
  }
  auto country = textLayout(widget, server.country, 16, Pango::WEIGHT_SEMIBOLD,
                            textWidth - static_cast<int>(countryX - x));
  int w = 0, h = 0;
  country->get_pixel_size(w, h);
  cr->set_source_rgb(1, 1, 1);
  // The country's bottom sits 2 pixels above the centre line, and the address starts 3 pixels
  // below it.
  cr->move_to(countryX, cy - 2 - h);
  country->show_in_cairo_context(cr);

  // Second line: the address, smaller and dimmed.
  auto ip = textLayout(widget, server.ip, 13, Pango::WEIGHT_NORMAL, textWidth);
  cr->set_source_rgba(1, 1, 1, 0.62);
  cr->move_to(x, cy + 3);
  ip->show_in_cairo_context(cr);

  // The ping, or the spinner while this row's server is being selected.
  if (row.selecting) {
    // Centred so that the spinner's right edge ends 2 pixels inside the right padding.
    drawSpinner(cr, right - kSpinnerRadius - 2, cy);
  } else {
    auto ping = textLayout(widget, pingText(server), 15, Pango::WEIGHT_NORMAL, kTrailingWidth);
    // Right alignment inside the kTrailingWidth box makes the ping end at the right padding.
    ping->set_alignment(Pango::ALIGN_RIGHT);
    ping->get_pixel_size(w, h);
    cr->set_source_rgb(0.51, 0.87, 0.62);
    cr->move_to(right - kTrailingWidth, cy - h / 2.0);
    ping->show_in_cairo_context(cr);
  }

  // A hairline between rows.
  cr->set_source_rgba(1, 1, 1, 0.07);
  // A one-pixel line along the cell's bottom edge, inset by kPadding on both sides.
  cr->rectangle(cell.get_x() + kPadding, cell.get_y() + cell.get_height() - 1,
                cell.get_width() - 2 * kPadding, 1);
  cr->fill();
}

void VpnServerTile::get_preferred_width_vfunc(Gtk::Widget&, int& minimum, int& natural) const {
  minimum = 280;
  natural = 560;
}

// The height is the same for every row and every width, so no content can change a row's height.
void VpnServerTile::get_preferred_height_vfunc(Gtk::Widget&, int& minimum, int& natural) const {
  minimum = natural = kHeight;
}

void VpnServerTile::get_preferred_height_for_width_vfunc(Gtk::Widget&, int, int& minimum,
                                                         int& natural) const {
  minimum = natural = kHeight;
}

void VpnServerTile::get_preferred_width_for_height_vfunc(Gtk::Widget& widget, int, int& minimum,
                                                         int& natural) const {
  get_preferred_width_vfunc(widget, minimum, natural);
}

}  // namespace velmora
