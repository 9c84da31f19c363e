// Collapsing header geometry and drawing.
#include "appcore/presentation/screen/about/about_header.h"

#include <gdkmm/general.h>

#include <algorithm>

namespace velmora {

namespace {
double lerp(double a, double b, double t) {
  return a + (b - a) * t;
}

// The two ends of the background: the gradient's top colour when open, its bottom colour
// (darker) once collapsed.
constexpr double kOpen[3] = {0x59 / 255.0, 0x34 / 255.0, 0x8F / 255.0};
constexpr double kClosed[3] = {0x24 / 255.0, 0x10 / 255.0, 0x48 / 255.0};
}  // namespace

AboutHeaderGeometry aboutHeaderGeometry(double scrolled, double width, double nameWidth,
                                        double nameHeight) {
  using G = AboutHeaderGeometry;
  G g;
  const double range = G::kExpandedHeight - G::kBarHeight;
  g.progress = std::clamp(scrolled / range, 0.0, 1.0);
  g.height = G::kExpandedHeight - range * g.progress;
  // 0 until the row phase begins, 1 when fully collapsed.
  const double t = std::clamp((g.progress - G::kRowStart) / (1 - G::kRowStart), 0.0, 1.0);
  g.logoSize = lerp(G::kLogoExpanded, G::kLogoCollapsed, t);
  g.nameScale = lerp(1.0, G::kNameCollapsedPt / G::kNameExpandedPt, t);

  // Stacked: the block is centred in the header while it fits; once the header is lower than
  // the block, the logo keeps to the top and the name slides under the header's lower edge.
  const double stackHeight = G::kLogoExpanded + G::kGap + nameHeight;
  const double heightAtRowStart = G::kExpandedHeight - range * G::kRowStart;
  const double stackedHeight = t > 0 ? heightAtRowStart : g.height;
  const double stackTop = std::max(0.0, (stackedHeight - stackHeight) / 2);
  const double stackedLogoX = (width - G::kLogoExpanded) / 2;
  const double stackedNameX = (width - nameWidth) / 2;
  const double stackedNameY = stackTop + G::kLogoExpanded + G::kGap;

  // In a row, centred on the bar: logo, gap, name at its collapsed size.
  const double rowNameWidth = nameWidth * G::kNameCollapsedPt / G::kNameExpandedPt;
  const double rowNameHeight = nameHeight * G::kNameCollapsedPt / G::kNameExpandedPt;
  const double rowLeft = (width - (G::kLogoCollapsed + G::kRowGap + rowNameWidth)) / 2;
  const double rowLogoY = (G::kBarHeight - G::kLogoCollapsed) / 2;
  const double rowNameX = rowLeft + G::kLogoCollapsed + G::kRowGap;
  const double rowNameY = (G::kBarHeight - rowNameHeight) / 2;

  g.logoX = lerp(stackedLogoX, rowLeft, t);
  g.logoY = lerp(stackTop, rowLogoY, t);
  g.nameX = lerp(stackedNameX, rowNameX, t);
  g.nameY = lerp(stackedNameY, rowNameY, t);
  return g;
}

AboutHeader::AboutHeader(Glib::RefPtr<Gdk::Pixbuf> logo) : logo_(std::move(logo)) {
  set_size_request(-1, static_cast<int>(AboutHeaderGeometry::kExpandedHeight));
  set_valign(Gtk::ALIGN_START);
  get_accessible()->set_name("Velmora");
}

void AboutHeader::setScrolled(double scrolled) {
  // Past the end of the collapse nothing changes, so no redraw.
  double range = AboutHeaderGeometry::kExpandedHeight - AboutHeaderGeometry::kBarHeight;
  bool same = std::min(scrolled, range) == std::min(scrolled_, range);
  scrolled_ = scrolled;
  if (!same) queue_draw();
}

Glib::RefPtr<Pango::Layout> AboutHeader::nameLayout() const {
  auto layout = const_cast<AboutHeader*>(this)->create_pango_layout("Velmora");
  Pango::FontDescription font;
  font.set_weight(Pango::WEIGHT_BOLD);
  font.set_size(static_cast<int>(AboutHeaderGeometry::kNameExpandedPt * PANGO_SCALE));
  layout->set_font_description(font);
  return layout;
}

AboutHeaderGeometry AboutHeader::geometry() const {
  int w = 0, h = 0;
  nameLayout()->get_pixel_size(w, h);
  return aboutHeaderGeometry(scrolled_, get_allocated_width(), w, h);
}

bool AboutHeader::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  auto layout = nameLayout();
  int nameW = 0, nameH = 0;
  layout->get_pixel_size(nameW, nameH);
  const double width = get_allocated_width();
  const AboutHeaderGeometry g = aboutHeaderGeometry(scrolled_, width, nameW, nameH);

  cr->rectangle(0, 0, width, g.height);
  cr->clip();
  cr->set_source_rgb(lerp(kOpen[0], kClosed[0], g.progress), lerp(kOpen[1], kClosed[1], g.progress),
                     lerp(kOpen[2], kClosed[2], g.progress));
  cr->paint();

  if (logo_) {
    cr->save();
    cr->translate(g.logoX, g.logoY);
    cr->scale(g.logoSize / logo_->get_width(), g.logoSize / logo_->get_height());
    Gdk::Cairo::set_source_pixbuf(cr, logo_, 0, 0);
    cr->paint();
    cr->restore();
  }
  cr->save();
  cr->translate(g.nameX, g.nameY);
  cr->scale(g.nameScale, g.nameScale);
  cr->set_source_rgb(1, 1, 1);
  layout->show_in_cairo_context(cr);
  cr->restore();
  // A hairline under the bar once the page runs beneath it.
  if (g.progress >= 1) {
    cr->set_source_rgba(0, 0, 0, 0.35);
    cr->rectangle(0, g.height - 1, width, 1);
    cr->fill();
  }
  return true;
}

}  // namespace velmora
