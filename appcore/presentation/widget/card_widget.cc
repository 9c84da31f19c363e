// The current-server card.  A network image is fetched by a task the card owns: a new image
// or the card's end drops it, so a late answer never lands on the wrong card.
#include "appcore/presentation/widget/card_widget.h"

#include "appcore/platform/images/asset_images.h"
#include "appcore/platform/ui/app_css.h"

namespace velmora {

namespace {
constexpr const char* kCardCss = R"css(
button.velmora-card {
  min-height: 48px; /* and the border: 50 px in all */
  padding: 0 16px;
  border-radius: 12px;
  border: 1px solid rgba(255, 255, 255, 0.07);
  background-image: linear-gradient(to bottom, #36285A, #2B1F49);
  box-shadow: 0 4px 14px rgba(8, 2, 24, 0.45);
}
button.velmora-card:hover { background-image: linear-gradient(to bottom, #403066, #322454); }
button.velmora-card:active { background-image: linear-gradient(to bottom, #2B1F49, #2B1F49); }
button.velmora-card label.velmora-card-title { font-weight: 600; color: #ffffff; }
button.velmora-card label.velmora-card-trailing { color: #4DE8D2; font-weight: 600; }
button.velmora-card image.velmora-card-fallback { color: rgba(255, 255, 255, 0.75); }
)css";

// The pixbuf drawn at its device pixels on a display with the given scale.
void showPixbuf(Gtk::Image& target, const Glib::RefPtr<Gdk::Pixbuf>& pixbuf, int scale) {
  // A pixbuf of kIconSize × scale device pixels becomes a surface of kIconSize logical pixels, so
  // it stays sharp on a scaled display; the image keeps its own reference, so ours is released at
  // once.
  cairo_surface_t* surface = gdk_cairo_surface_create_from_pixbuf(pixbuf->gobj(), scale, nullptr);
  gtk_image_set_from_surface(target.gobj(), surface);
  cairo_surface_destroy(surface);
}
}  // namespace

// Holds every child widget and the image bookkeeping, so the header shows only the button.
class CardWidget::Impl {
 public:
  std::shared_ptr<ImageCache> images;
  Gtk::Box row{Gtk::ORIENTATION_HORIZONTAL, 12};
  Gtk::Stack slot;
  Gtk::Image picture;
  Gtk::Spinner spinner;
  Gtk::Label title;
  Gtk::Label trailing;
  // The source last passed to update, compared there to skip reloading the same image.
  std::string image;
  ImageState state = ImageState::none;
  // The running network load; update replaces it with each new source.
  Task<void> fetch;

  // The fallback class comes off first, or its tint would stay on a real picture.
  void showImage(const Glib::RefPtr<Gdk::Pixbuf>& pixbuf, int scale) {
    picture.get_style_context()->remove_class("velmora-card-fallback");
    showPixbuf(picture, pixbuf, scale);
    spinner.stop();
    slot.set_visible_child(picture);
    state = ImageState::image;
  }

  void showFallback() {
    picture.get_style_context()->add_class("velmora-card-fallback");
    picture.set_from_icon_name("computer-symbolic", Gtk::ICON_SIZE_LARGE_TOOLBAR);
    picture.set_pixel_size(kIconSize);
    spinner.stop();
    slot.set_visible_child(picture);
    state = ImageState::fallback;
  }

  // url and scale are taken by value because the coroutine runs on after update returns and the
  // caller's string may be gone; any std::exception from the cache ends in the fallback icon.
  Task<void> loadWebImage(std::string url, int scale) {
    try {
      Glib::RefPtr<Gdk::Pixbuf> loaded = co_await images->load(url);
      showImage(fitted(loaded, scale), scale);
    } catch (const std::exception& e) {
      g_print("CardWidget: %s\n", e.what());
      showFallback();
    }
  }

  // The picture scaled to fit the icon box, keeping its aspect ratio.
  static Glib::RefPtr<Gdk::Pixbuf> fitted(const Glib::RefPtr<Gdk::Pixbuf>& pixbuf, int scale) {
    // Fits a box 1.5 icons wide and one icon high, the slot's shape: at scale 2 the box is 72 × 48
    // device pixels, and a 200 × 100 picture gets factor min(0.36, 0.48) = 0.36, so 72 × 36.
    const double box = kIconSize * scale;
    double factor = std::min(box * 1.5 / pixbuf->get_width(), box / pixbuf->get_height());
    // At least one pixel each way, so a very thin picture still scales.
    int w = std::max(1, static_cast<int>(pixbuf->get_width() * factor + 0.5));
    int h = std::max(1, static_cast<int>(pixbuf->get_height() * factor + 0.5));
    return pixbuf->scale_simple(w, h, Gdk::INTERP_BILINEAR);
  }
};

CardWidget::CardWidget(std::shared_ptr<ImageCache> images) : impl_(std::make_unique<Impl>()) {
  installCss(kCardCss);
  impl_->images = std::move(images);
  get_style_context()->add_class("velmora-card");
  set_size_request(-1, kHeight);
  auto& i = *impl_;
  // The slot is 36 × 24 logical pixels, wide enough for a fitted picture; the spinner gets 16 × 16
  // inside it.
  i.slot.set_size_request(kIconSize * 3 / 2, kIconSize);
  i.slot.add(i.picture);
  i.slot.add(i.spinner);
  i.spinner.set_size_request(kIconSize * 2 / 3, kIconSize * 2 / 3);
  i.spinner.set_halign(Gtk::ALIGN_CENTER);
  i.spinner.set_valign(Gtk::ALIGN_CENTER);
  i.title.get_style_context()->add_class("velmora-card-title");
  i.title.set_ellipsize(Pango::ELLIPSIZE_END);
  i.title.set_xalign(0);
  i.trailing.get_style_context()->add_class("velmora-card-trailing");
  i.row.pack_start(i.slot, Gtk::PACK_SHRINK);
  i.row.pack_start(i.title, Gtk::PACK_EXPAND_WIDGET);
  i.row.pack_end(i.trailing, Gtk::PACK_SHRINK);
  add(i.row);
  // Only the row and its children are shown.
  i.row.show_all();
}

CardWidget::~CardWidget() = default;

void CardWidget::update(const std::string& title, const std::string& image,
                        const std::string& trailing) {
  auto& i = *impl_;
  i.title.set_text(title);
  i.trailing.set_text(trailing);
  // Screen readers hear the title and the trailing text together, or the title alone.
  get_accessible()->set_name(trailing.empty() ? title : title + " " + trailing);
  // The state is none only before the first image, so the first call always loads, even a repeated
  // empty source.
  if (image == i.image && i.state != ImageState::none) return;
  i.image = image;
  // Clamped to 1 so the pixel sizes computed from it never reach zero.
  const int scale = std::max(1, get_scale_factor());
  if (isWebImage(image)) {
    i.state = ImageState::loading;
    i.slot.set_visible_child(i.spinner);
    i.spinner.start();
    i.fetch = i.loadWebImage(image, scale);
    return;
  }
  // An asset also replaces a pending web load, so that load cannot overwrite it later.
  i.fetch = {};
  // Anything else is an SVG among the assets, drawn at the icon's size.
  if (auto pixbuf = loadAsset(image, kIconSize * scale, kIconSize * scale)) {
    i.showImage(pixbuf, scale);
  } else {
    i.showFallback();
  }
}

std::string CardWidget::title() const {
  return impl_->title.get_text();
}
std::string CardWidget::trailing() const {
  return impl_->trailing.get_text();
}
CardWidget::ImageState CardWidget::imageState() const {
  return impl_->state;
}

}  // namespace velmora
