// The circular picture button, drawn by hand: a soft shadow whose depth follows the
// elevation, the image scaled to cover the circle and clipped to it, and a focus ring.
#include "appcore/presentation/widget/circular_image_button.h"

#include <cmath>

#include "appcore/platform/images/asset_images.h"
#include "appcore/platform/ui/app_css.h"

namespace velmora {

namespace {
// Strips the theme's button background, border, shadow, padding, minimum size and outline for the
// class added in the constructor, so only what on_draw paints is visible.
constexpr const char* kCircleCss = R"css(
button.velmora-circle-button, button.velmora-circle-button:hover,
button.velmora-circle-button:active {
  background: none;
  border: none;
  box-shadow: none;
  padding: 0;
  min-width: 0;
  min-height: 0;
  outline-color: transparent;
}
)css";
// Drawn in place of an image that cannot be had.
constexpr const char* kPlaceholder = "assets/images/user_circle.png";
}  // namespace

class CircularImageButton::Impl {
 public:
  CircularImageButton& self;
  std::shared_ptr<ImageCache> images;
  std::string image;
  int size;
  int elevation;
  ImageState state = ImageState::loading;
  Glib::RefPtr<Gdk::Pixbuf> pixbuf;  // at device pixels, any aspect ratio
  // Display scale the current pixbuf was loaded for; on_draw calls load again when the widget's
  // scale factor differs.
  int loadedScale = 0;
  // Holds the running network load; its coroutine updates state and pixbuf when it finishes.
  Task<void> fetch;

  Impl(CircularImageButton& owner) : self(owner) {}

  void load() {
    const int scale = std::max(1, self.get_scale_factor());
    loadedScale = scale;
    if (image.rfind("http", 0) == 0) {
      state = ImageState::loading;
      fetch = loadWebImage(image);
      return;
    }
    // Assets are loaded at device pixels, e.g. size 32 at scale 2 gives 64 by 64; a null result
    // falls back to the placeholder.
    pixbuf = loadAsset(image, size * scale, size * scale);
    if (pixbuf) {
      state = ImageState::image;
    } else {
      usePlaceholder();
    }
  }

  void usePlaceholder() {
    // Uses the scale of the last load; if the placeholder asset cannot be loaded either, pixbuf
    // stays null and on_draw paints a plain translucent disc.
    pixbuf = loadAsset(kPlaceholder, size * loadedScale, size * loadedScale);
    state = ImageState::placeholder;
    self.queue_draw();
  }

  Task<void> loadWebImage(std::string url) {
    try {
      Glib::RefPtr<Gdk::Pixbuf> loaded = co_await images->load(url);
      // The network image is kept at whatever size it arrives in; on_draw's cover scaling fits it
      // to the circle.
      pixbuf = loaded;
      state = ImageState::image;
      self.queue_draw();
    } catch (const std::exception& e) {
      g_print("CircularImageButton: %s\n", e.what());
      usePlaceholder();
    }
  }
};

CircularImageButton::CircularImageButton(std::shared_ptr<ImageCache> images, std::string image,
                                         int size, int elevation, std::function<void()> onClick)
    : impl_(std::make_unique<Impl>(*this)) {
  installCss(kCircleCss);
  get_style_context()->add_class("velmora-circle-button");
  set_relief(Gtk::RELIEF_NONE);
  impl_->images = std::move(images);
  impl_->image = std::move(image);
  impl_->size = size;
  // A negative elevation is treated as no shadow.
  impl_->elevation = std::max(0, elevation);
  // Room for the shadow on every side: size 32 with elevation 4 requests 40 by 40.
  set_size_request(size + 2 * impl_->elevation, size + 2 * impl_->elevation);
  set_halign(Gtk::ALIGN_CENTER);
  set_valign(Gtk::ALIGN_CENTER);
  if (onClick) signal_clicked().connect(std::move(onClick));
  impl_->load();
}

CircularImageButton::~CircularImageButton() = default;

CircularImageButton::ImageState CircularImageButton::imageState() const {
  return impl_->state;
}

bool CircularImageButton::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  auto& i = *impl_;
  // A move to a display with another scale factor reloads the image at the new resolution, which
  // restarts a network load.
  if (i.loadedScale != std::max(1, get_scale_factor())) i.load();
  const double w = get_allocated_width(), h = get_allocated_height();
  const double r = i.size / 2.0;
  // The circle sits a quarter elevation above the centre and the shadow half an elevation below
  // the circle, e.g. elevation 4 puts the circle 1 px above and the shadow 1 px below the
  // allocation's centre.
  const double cx = w / 2.0, cy = h / 2.0 - i.elevation / 4.0;

  // Shadow: stacked translucent discs, offset downwards, wider and fainter outwards.
  for (int step = i.elevation; step > 0; --step) {
    cr->begin_new_path();
    // Each disc is 0.75 px wider per step and adds 0.10 alpha, so with elevation 4 the radii are
    // r+3, r+2.25, r+1.5 and r+0.75, and the middle, under all four, is darkest.
    cr->arc(cx, cy + i.elevation / 2.0, r + step * 0.75, 0, 2 * M_PI);
    cr->set_source_rgba(0.03, 0.0, 0.1, 0.10);
    cr->fill();
  }

  // save and restore keep the circular clip and the cover transform from reaching the focus ring.
  cr->save();
  cr->begin_new_path();
  cr->arc(cx, cy, r, 0, 2 * M_PI);
  cr->clip();
  if (i.pixbuf) {
    // Cover: the shorter side fills the circle, the longer one is cropped, both centred.
    const double factor = std::max(i.size / static_cast<double>(i.pixbuf->get_width()),
                                   i.size / static_cast<double>(i.pixbuf->get_height()));
    // factor is logical pixels per pixbuf pixel: a 64 by 32 pixbuf in a 32 px circle gives
    // max(0.5, 1.0) = 1.0, so the height fills and the width is cropped; a 64 by 64 pixbuf gives
    // 0.5 and lands at 32 logical px.
    cr->translate(cx, cy);
    cr->scale(factor, factor);
    Gdk::Cairo::set_source_pixbuf(cr, i.pixbuf, -i.pixbuf->get_width() / 2.0,
                                  -i.pixbuf->get_height() / 2.0);
    cr->paint();
  } else {
    // Without a pixbuf: a fainter white disc while loading, a stronger one in any other state.
    cr->set_source_rgba(1, 1, 1, i.state == ImageState::loading ? 0.18 : 0.3);
    cr->paint();
  }
  cr->restore();

  if (has_visible_focus()) {
    cr->begin_new_path();
    // Radius r - 1 with a 2 px line puts the ring from r - 2 to r, just inside the circle's edge.
    cr->arc(cx, cy, r - 1, 0, 2 * M_PI);
    cr->set_line_width(2);
    cr->set_source_rgba(0.30, 0.91, 0.82, 1);
    cr->stroke();
  }
  // The base class drawing is not called, so only what is painted here appears; true stops further
  // draw handlers.
  return true;
}

}  // namespace velmora
