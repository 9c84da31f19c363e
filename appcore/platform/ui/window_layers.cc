// Modal layer and notice bar.  (First cut: the layers exist and work; the scrim, focus
// handling and animation come next.)
#include "appcore/platform/ui/window_layers.h"

#include <coroutine>

namespace velmora {

namespace {
class Modal : public ModalHandle {
 public:
  Modal(Gtk::Overlay& overlay, Gtk::Widget& content) : overlay_(overlay), content_(content) {}
  void close() override {
    if (!open_) return;
    open_ = false;
    static_cast<Gtk::Container&>(overlay_).remove(content_);
    auto waiters = std::move(waiters_);
    for (auto h : waiters) h.resume();
  }
  bool isOpen() const override { return open_; }
  Task<void> closed() override {
    struct Awaiter {
      Modal* self;
      bool await_ready() const noexcept { return !self->open_; }
      void await_suspend(std::coroutine_handle<> h) { self->waiters_.push_back(h); }
      void await_resume() const noexcept {}
    };
    co_await Awaiter{this};
  }
  Gtk::Widget& content() override { return content_; }

 private:
  Gtk::Overlay& overlay_;
  Gtk::Widget& content_;
  bool open_ = true;
  std::vector<std::coroutine_handle<>> waiters_;
};
}  // namespace

class WindowLayers::Impl {
 public:
  std::shared_ptr<UiClock> clock;
  std::vector<std::weak_ptr<ModalHandle>> modals;
  Gtk::Label notice;
};

WindowLayers::WindowLayers(std::shared_ptr<UiClock> clock) : impl_(std::make_unique<Impl>()) {
  impl_->clock = std::move(clock);
  impl_->notice.set_valign(Gtk::ALIGN_END);
  add_overlay(impl_->notice);
}

WindowLayers::~WindowLayers() = default;

void WindowLayers::setContent(Gtk::Widget& content) {
  add(content);
}

std::shared_ptr<ModalHandle> WindowLayers::showModal(Gtk::Widget& content, ModalOptions) {
  add_overlay(content);
  content.show_all();
  auto handle = std::make_shared<Modal>(*this, content);
  impl_->modals.push_back(handle);
  return handle;
}

size_t WindowLayers::modalCount() const {
  size_t n = 0;
  for (auto& m : impl_->modals)
    if (auto h = m.lock(); h && h->isOpen()) ++n;
  return n;
}

void WindowLayers::showNotice(const std::string& message, const std::string&, std::function<void()>,
                              std::chrono::milliseconds hideAfter) {
  impl_->notice.set_text(message);
  impl_->notice.show();
  impl_->clock->runAfter(hideAfter, [this] { impl_->notice.set_text(""); });
}

std::string WindowLayers::noticeText() const {
  return impl_->notice.get_text();
}

}  // namespace velmora
