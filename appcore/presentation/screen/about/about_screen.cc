// About screen layout and links.
#include "appcore/presentation/screen/about/about_screen.h"

#include <algorithm>

#include "appcore/di/about_providers.h"
#include "appcore/platform/async/spawn.h"
#include "appcore/platform/images/asset_images.h"
#include "appcore/presentation/screen/about/about_links.h"
#include "appcore/presentation/screen/settings/page_top_bar.h"
#include "appcore/presentation/screen/settings/screen_css.h"
#include "appcore/util/navigation_utils.h"

namespace velmora {

namespace {
// The column's natural width; on a wider window it stays this wide and centred.
constexpr int kColumnWidth = 720;
constexpr const char* kDescription =
    "High-speed and secure OpenVPN cross-platform client designed to protect your privacy and "
    "bypass censorship.";

// Returns the horizontal Box as a plain Widget; tile casts it back to add the chevron.
Gtk::Widget* iconAndText(const std::string& icon, Gtk::Widget& text) {
  auto* box = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 16);
  auto* image = Gtk::make_managed<Gtk::Image>();
  image->set_from_icon_name(icon, Gtk::ICON_SIZE_LARGE_TOOLBAR);
  image->set_valign(Gtk::ALIGN_CENTER);
  box->pack_start(*image, Gtk::PACK_SHRINK);
  box->pack_start(text, Gtk::PACK_EXPAND_WIDGET);
  return box;
}

Gtk::Label* styledLabel(const std::string& text, const char* styleClass) {
  auto* label = Gtk::make_managed<Gtk::Label>(text);
  label->set_xalign(0);
  label->get_style_context()->add_class(styleClass);
  return label;
}

// The row's accessible name is the link's title, since the row itself has no text of its own.
Gtk::ListBoxRow* tile(const AboutLink& link) {
  auto* row = Gtk::make_managed<Gtk::ListBoxRow>();
  row->get_accessible()->set_name(link.title);
  auto* texts = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 2);
  texts->pack_start(*styledLabel(link.title, "velmora-tile-title"), Gtk::PACK_SHRINK);
  texts->pack_start(*styledLabel(link.subtitle, "velmora-tile-subtitle"), Gtk::PACK_SHRINK);
  auto* line = iconAndText(link.icon, *texts);
  auto* chevron = Gtk::make_managed<Gtk::Image>();
  chevron->set_from_icon_name("go-next-symbolic", Gtk::ICON_SIZE_BUTTON);
  // Valid only because iconAndText always returns a Gtk::Box.
  static_cast<Gtk::Box*>(line)->pack_end(*chevron, Gtk::PACK_SHRINK);
  row->add(*line);
  return row;
}

// A card of tiles separated by thin dividers; a tile opens its address in the browser.
Gtk::ListBox* tileCard(std::vector<AboutLink> links) {
  auto* list = Gtk::make_managed<Gtk::ListBox>();
  list->set_selection_mode(Gtk::SELECTION_NONE);
  list->set_activate_on_single_click(true);
  list->get_style_context()->add_class("velmora-card");
  // Rows are appended in the order of links, so a row's index is its link's position, which the
  // activation handler relies on.
  for (const auto& link : links) list->append(*tile(link));
  // A separator goes above every row but the first. The get_header check keeps an existing
  // separator when headers are refreshed.
  list->set_header_func([](Gtk::ListBoxRow* row, Gtk::ListBoxRow* before) {
    if (before != nullptr && row->get_header() == nullptr) {
      row->set_header(*Gtk::make_managed<Gtk::Separator>(Gtk::ORIENTATION_HORIZONTAL));
    }
  });
  // links is copied into the handler, so the addresses live as long as the connection. The call to
  // at throws if an index has no link.
  list->signal_row_activated().connect([links](Gtk::ListBoxRow* row) {
    spawn(NavigationUtils::openBrowser(links.at(static_cast<size_t>(row->get_index())).url),
          "AboutScreen.openBrowser");
  });
  return list;
}

Gtk::Widget* descriptionCard() {
  auto* card = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 10);
  card->get_style_context()->add_class("velmora-card");
  auto* body = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 10);
  body->set_margin_start(16);
  body->set_margin_end(16);
  body->set_margin_top(16);
  body->set_margin_bottom(16);
  body->pack_start(
      *iconAndText("x-office-document-symbolic", *styledLabel("Description", "velmora-heading")),
      Gtk::PACK_SHRINK);
  auto* text = styledLabel(kDescription, "velmora-dim");
  text->set_line_wrap(true);
  // Wraps the description at about 60 characters instead of letting it widen the card.
  text->set_max_width_chars(60);
  body->pack_start(*text, Gtk::PACK_SHRINK);
  card->pack_start(*body, Gtk::PACK_SHRINK);
  return card;
}
}  // namespace

// Null or empty gives "Version 1.0.0". For example, "2.3" gives "Version 2.3".
std::string aboutVersionLine(const std::string* version) {
  return "Version " + (version != nullptr && !version->empty() ? *version : std::string("1.0.0"));
}

// The page's column: at most kColumnWidth wide, centred, and always higher than the viewport
// by the header's collapse, so the page scrolls (and the header collapses) even when its
// content would fit.
class AboutScreen::Column : public Gtk::Box {
 public:
  explicit Column(Gtk::ScrolledWindow& scroller)
      : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 12), scroller_(scroller) {
    set_halign(Gtk::ALIGN_CENTER);
    // Each new viewport height triggers a resize, so stretch uses the current height. An unchanged
    // height returns early, so the resize this causes cannot start another one.
    scroller_.signal_size_allocate().connect([this](Gtk::Allocation& a) {
      if (a.get_height() == viewportHeight_) return;
      viewportHeight_ = a.get_height();
      queue_resize();
    });
  }

 protected:
  void get_preferred_width_vfunc(int& minimum, int& natural) const override {
    Gtk::Box::get_preferred_width_vfunc(minimum, natural);
    // Keeps Box's minimum but asks for at least 720 px as natural width.
    natural = std::max(minimum, kColumnWidth);
  }
  void get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const override {
    Gtk::Box::get_preferred_height_for_width_vfunc(width, minimum, natural);
    stretch(minimum, natural);
  }
  void get_preferred_height_vfunc(int& minimum, int& natural) const override {
    Gtk::Box::get_preferred_height_vfunc(minimum, natural);
    stretch(minimum, natural);
  }

 private:
  void stretch(int& minimum, int& natural) const {
    const int collapse =
        static_cast<int>(AboutHeaderGeometry::kExpandedHeight - AboutHeaderGeometry::kBarHeight);
    // For example, the collapse is 220 − 56 = 164. A 600 px viewport gives at least 765 px, so the
    // page scrolls 165 px, one more than the collapse, and the header can reach full collapse.
    const int least = viewportHeight_ + collapse + 1;
    minimum = std::max(minimum, least);
    natural = std::max(natural, least);
  }

  Gtk::ScrolledWindow& scroller_;
  int viewportHeight_ = 0;
};

// The logo is loaded at 160×160 and scaled to between 80 and 35 px when the header draws.
AboutScreen::AboutScreen(ProviderContainer& container, Router& router)
    : header_(loadAsset("assets/images/splash_logo.png", 160, 160)) {
  installScreensCss();
  auto* column = Gtk::make_managed<Column>(scroller_);
  column->set_margin_start(16);
  column->set_margin_end(16);
  column->set_margin_bottom(24);
  // The room the open header takes above the first card.
  auto* headerRoom = Gtk::make_managed<Gtk::Box>();
  // Matches the open header's height, so the first card starts just below the header drawn over
  // it.
  headerRoom->set_size_request(-1, static_cast<int>(AboutHeaderGeometry::kExpandedHeight));
  column->pack_start(*headerRoom, Gtk::PACK_SHRINK);
  column->pack_start(*descriptionCard(), Gtk::PACK_SHRINK);
  column->pack_start(*tileCard(aboutFirstCardLinks()), Gtk::PACK_SHRINK);
  auto* social = styledLabel("SOCIAL MEDIA", "velmora-section-label");
  social->set_margin_top(8);
  social->set_margin_start(4);
  column->pack_start(*social, Gtk::PACK_SHRINK);
  column->pack_start(*tileCard(aboutSocialLinks()), Gtk::PACK_SHRINK);
  version_.get_style_context()->add_class("velmora-dim");
  version_.set_margin_top(8);
  column->pack_start(version_, Gtk::PACK_SHRINK);

  // Never scrolls sideways; only the vertical scroll drives the header.
  scroller_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  scroller_.add(*column);
  // The vertical offset is the header's scrolled value. setScrolled skips redraws once past the
  // collapse.
  scroller_.get_vadjustment()->signal_value_changed().connect(
      [this] { header_.setScrolled(scroller_.get_vadjustment()->get_value()); });
  add(scroller_);
  add_overlay(header_);
  // The header is drawn over the scroller but lets input through to the page beneath.
  set_overlay_pass_through(header_, true);
  auto* back = makeBackButton(router);
  back->set_halign(Gtk::ALIGN_START);
  back->set_valign(Gtk::ALIGN_START);
  back->set_margin_start(8);
  back->set_margin_top(8);
  // Added after the header, so the back button lies above it and takes clicks.
  add_overlay(*back);

  // Asked each time the screen is built; the provider keeps the answer for the run.
  auto showVersion = [this](const AsyncValue<std::string>& v) {
    // Loading or an error shows the fallback version.
    version_.set_text(aboutVersionLine(v.hasData() ? v.valueOrNull() : nullptr));
  };
  // Kept as a member so later values keep reaching the label while the screen exists.
  versionSubscription_ = container.listen(packageVersionProvider, showVersion);
  // Shows the value the provider holds now, instead of waiting for a change to reach the listener.
  showVersion(container.read(packageVersionProvider));
  goBackOnKeys(*this, router, *back);
  // Makes every child created above visible in one call.
  show_all();
}

}  // namespace velmora
