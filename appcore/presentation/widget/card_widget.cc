// The current-server card.  (First cut: texts only.)
#include "appcore/presentation/widget/card_widget.h"

namespace velmora {

class CardWidget::Impl {
 public:
  std::shared_ptr<ImageCache> images;
  Gtk::Box row{Gtk::ORIENTATION_HORIZONTAL, 8};
  Gtk::Label title;
  Gtk::Label trailing;
};

CardWidget::CardWidget(std::shared_ptr<ImageCache> images) : impl_(std::make_unique<Impl>()) {
  impl_->images = std::move(images);
  impl_->row.pack_start(impl_->title, Gtk::PACK_SHRINK);
  impl_->row.pack_end(impl_->trailing, Gtk::PACK_SHRINK);
  add(impl_->row);
}

CardWidget::~CardWidget() = default;

void CardWidget::update(const std::string& title, const std::string&, const std::string& trailing) {
  impl_->title.set_text(title);
  impl_->trailing.set_text(trailing);
}

std::string CardWidget::title() const {
  return impl_->title.get_text();
}
std::string CardWidget::trailing() const {
  return impl_->trailing.get_text();
}

}  // namespace velmora
