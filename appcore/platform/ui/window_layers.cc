// The modal layer (scrim, dialog cards, bottom sheets, focus and Escape) and the notice bar.
// Widgets leave the layers hidden at once and are destroyed from an idle callback, because a
// dialog usually closes from a click handler of one of its own buttons.
#include "appcore/platform/ui/window_layers.h"

#include <algorithm>
#include <cmath>
#include <coroutine>

#include "appcore/platform/ui/app_css.h"

namespace velmora {

namespace {

constexpr int kDialogMargin = 24;     // least room around a centred dialog
constexpr int kSheetMaxWidth = 640;   // a sheet is never wider than this
// In microseconds, like the frame clock's time: 180 ms.
constexpr gint64 kAppearUs = 180000;  // fade-in of a dialog, rise of a sheet
constexpr guint kNoticeSlideMs = 220;

constexpr const char* kLayersCss = R"css(
.velmora-layers .velmora-scrim { background-color: rgba(10, 4, 24, 0.62); }
.velmora-layers box.velmora-modal-card {
  background-color: #2A2040;
  background-image: linear-gradient(to bottom, #31264B, #261C3B);
  border-radius: 16px;
  padding: 24px;
  box-shadow: 0 16px 40px rgba(0, 0, 0, 0.55), 0 0 0 1px rgba(255, 255, 255, 0.07);
  color: #ffffff;
}
.velmora-layers box.velmora-modal-card.velmora-sheet {
  border-radius: 20px 20px 0 0;
  padding: 12px 24px 24px 24px;
  box-shadow: 0 0 0 1px rgba(255, 255, 255, 0.07);
}
.velmora-layers box.velmora-notice {
  background-color: #1B1430;
  border-radius: 12px;
  padding: 6px 8px 6px 20px;
  box-shadow: 0 8px 24px rgba(0, 0, 0, 0.5), 0 0 0 1px rgba(255, 255, 255, 0.06);
}
.velmora-layers .velmora-notice label { color: #ffffff; }
.velmora-layers .velmora-notice button {
  background-color: transparent;
  background-image: none;
  border-color: transparent;
}
.velmora-layers .velmora-notice button label { color: #4DE8D2; font-weight: bold; }
.velmora-layers .velmora-notice button:hover { background-color: rgba(77, 208, 225, 0.14); }
)css";

// Takes the widget out of sight now and destroys it once the current handler has returned.
void destroyLater(Gtk::Widget& widget) {
  widget.hide();
  // The extra reference keeps the GObject alive until the idle runs, even if its parent drops it
  // meanwhile. gtk_widget_destroy then tears it down and the unref releases that hold.
  GtkWidget* raw = GTK_WIDGET(g_object_ref(widget.gobj()));
  Glib::signal_idle().connect_once([raw] {
    gtk_widget_destroy(raw);
    g_object_unref(raw);
  });
}

// A weak pointer to a widget that outlives it safely.
class WidgetWatch {
 public:
  WidgetWatch() = default;
  // Registering happens through reset, so a widget watched from construction is cleared the same
  // way.
  explicit WidgetWatch(GtkWidget* w) { reset(w); }
  WidgetWatch(const WidgetWatch&) = delete;
  WidgetWatch& operator=(const WidgetWatch&) = delete;
  ~WidgetWatch() { reset(nullptr); }
  // The weak pointer moves from the old widget to the new one. GObject sets widget_ to nullptr
  // when the watched widget is finalized, so get() never returns a freed pointer.
  void reset(GtkWidget* w) {
    if (widget_)
      g_object_remove_weak_pointer(G_OBJECT(widget_), reinterpret_cast<gpointer*>(&widget_));
    widget_ = w;
    if (widget_)
      g_object_add_weak_pointer(G_OBJECT(widget_), reinterpret_cast<gpointer*>(&widget_));
  }
  GtkWidget* get() const { return widget_; }

 private:
  GtkWidget* widget_ = nullptr;
};

// The scrim over the whole layer, holding one dialog card or sheet.  It takes every click, so
// nothing under it is reachable by the pointer.
class ModalFrame : public Gtk::EventBox {
 public:
  ModalFrame(Gtk::Widget& content, const ModalOptions& options)
      : options_(options), card_(*Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL)) {
    get_style_context()->add_class("velmora-scrim");
    // These masks let the scrim receive presses anywhere on the layer, and key presses that bubble
    // up from a focused child.
    add_events(Gdk::BUTTON_PRESS_MASK | Gdk::KEY_PRESS_MASK);
    set_halign(Gtk::ALIGN_FILL);
    set_valign(Gtk::ALIGN_FILL);
    card_.get_style_context()->add_class("velmora-modal-card");
    if (isSheet()) card_.get_style_context()->add_class("velmora-sheet");
    card_.pack_start(content, Gtk::PACK_EXPAND_WIDGET);
    add(card_);
    // Out-of-range fractions are clamped; for example, 1.4 becomes 1.0, the whole layer height.
    fraction_ = std::clamp(options_.sheetHeightFraction, 0.0, 1.0);

    // The card, not the scrim, is announced to assistive tools as the dialog, named with the
    // title.
    AtkObject* accessible = gtk_widget_get_accessible(GTK_WIDGET(card_.gobj()));
    atk_object_set_role(accessible, ATK_ROLE_DIALOG);
    atk_object_set_name(accessible, options_.title.c_str());
  }

  Gtk::Box& card() { return card_; }
  bool dismissible() const { return options_.dismissible; }
  std::function<void()> onDismiss;

  // The first focusable widget of the card, or the card itself when it has none.
  void takeFocus() {
    // child_focus moves focus to the first focusable descendant and returns false when there is
    // none. Only then is the card itself made focusable, so key presses still bubble through the
    // frame.
    if (card_.child_focus(Gtk::DIR_TAB_FORWARD)) return;
    card_.set_can_focus(true);
    card_.grab_focus();
  }

  void setFraction(double fraction) {
    fraction_ = std::clamp(fraction, 0.0, 1.0);
    // Only a sheet's height depends on the fraction; a centred dialog sizes from its content.
    if (isSheet()) queue_resize();
  }
  double fraction() const { return fraction_; }

 protected:
  // The layer's size comes from the pages alone.
  void get_preferred_width_vfunc(int& minimum, int& natural) const override {
    // Reporting zero keeps an open dialog from enlarging the window. With FILL alignment the
    // overlay still hands the frame the whole area.
    minimum = natural = 0;
  }
  void get_preferred_height_vfunc(int& minimum, int& natural) const override {
    minimum = natural = 0;
  }
  void get_preferred_height_for_width_vfunc(int, int& minimum, int& natural) const override {
    minimum = natural = 0;
  }
  void get_preferred_width_for_height_vfunc(int, int& minimum, int& natural) const override {
    minimum = natural = 0;
  }

  void on_size_allocate(Gtk::Allocation& area) override {
    // Allocation is done by hand: the frame takes the whole area and places the card at cardArea
    // instead of letting EventBox stretch it.
    set_allocation(area);
    if (get_realized()) {
      // The frame's own GdkWindow has to follow the allocation once it is realized.
      get_window()->move_resize(area.get_x(), area.get_y(), area.get_width(), area.get_height());
    }
    if (card_.get_visible()) card_.size_allocate(cardArea(area.get_width(), area.get_height()));
  }

  // Each mapping restarts the appear animation from invisible. appearStart_ of 0 tells the first
  // tick to record the start time.
  void on_map() override {
    Gtk::EventBox::on_map();
    appear_ = 0;
    set_opacity(0);
    appearStart_ = 0;
    add_tick_callback(sigc::mem_fun(*this, &ModalFrame::onTick));
  }

  // Returning true in every case swallows the click, so widgets under the scrim never see it. Only
  // a single press outside the card dismisses; the extra events of a double-click do not.
  bool on_button_press_event(GdkEventButton* event) override {
    Gtk::Allocation card = card_.get_allocation();
    bool inside = event->x >= card.get_x() && event->x < card.get_x() + card.get_width() &&
                  event->y >= card.get_y() && event->y < card.get_y() + card.get_height();
    if (!inside && event->type == GDK_BUTTON_PRESS && options_.dismissible && onDismiss) {
      onDismiss();
    }
    return true;
  }

  bool on_key_press_event(GdkEventKey* event) override {
    // Escape is consumed even when the dialog cannot be dismissed, so the key stops here either
    // way.
    if (event->keyval == GDK_KEY_Escape) {
      if (options_.dismissible && onDismiss) onDismiss();
      return true;
    }
    return Gtk::EventBox::on_key_press_event(event);
  }

 private:
  bool isSheet() const { return options_.placement == ModalOptions::Placement::bottomSheet; }

  Gtk::Allocation cardArea(int width, int height) const {
    int minW = 0, natW = 0, minH = 0, natH = 0;
    if (isSheet()) {
      card_.get_preferred_width(minW, natW);
      // Sheet width is the larger of 640 and the card's minimum, capped at the layer width. A
      // minimum of 300 gives 640 on an 800-wide layer and 500 on a 500-wide one.
      int w = std::min(width, std::max(minW, kSheetMaxWidth));
      card_.get_preferred_height_for_width(w, minH, natH);
      // Take fraction 0.5 on a 600-high layer: shown is 300. The card's top sits at 600 - 300 +
      // rise, and rise shrinks from 300 to 0 as eased() goes from 0 to 1, so the sheet slides up
      // from below the edge.
      int shown = static_cast<int>(std::lround(fraction_ * height));
      // Lower than its least height the sheet slides past the bottom edge instead of squeezing.
      int h = std::max(shown, minH);
      int rise = static_cast<int>(std::lround((1 - eased()) * shown));
      return Gtk::Allocation((width - w) / 2, height - shown + rise, w, h);
    }
    card_.get_preferred_width(minW, natW);
    // Dialog width is the natural width capped at the layer less 24 on each side, but never below
    // the minimum. Natural 500 on a 400-wide layer gives 352, unless the minimum is larger.
    int w = std::max(minW, std::min(natW, width - 2 * kDialogMargin));
    card_.get_preferred_height_for_width(w, minH, natH);
    int h = std::max(minH, std::min(natH, height - 2 * kDialogMargin));
    // The card is centred. A card larger than the layer gets negative offsets and overflows evenly
    // on both sides.
    return Gtk::Allocation((width - w) / 2, (height - h) / 2, w, h);
  }

  // A cubic ease-out: at appear_ 0.5 it gives 1 - 0.125 = 0.875, so most of the motion comes
  // early.
  double eased() const { return 1 - std::pow(1 - appear_, 3); }

  bool onTick(const Glib::RefPtr<Gdk::FrameClock>& clock) {
    gint64 now = clock->get_frame_time();
    if (appearStart_ == 0) appearStart_ = now;
    // This is the fraction of 180 ms elapsed since the first tick, clamped to 1. Returning false
    // once it reaches 1 removes the tick callback.
    appear_ = std::min(1.0, static_cast<double>(now - appearStart_) / kAppearUs);
    set_opacity(eased());
    if (isSheet()) queue_allocate();
    return appear_ < 1.0;
  }

  ModalOptions options_;
  Gtk::Box& card_;  // managed: it goes with the frame's GTK object, never before it
  double fraction_ = 0.5;
  // Stays 1.0 until the frame is mapped, so cardArea places an unanimated sheet at its full rise.
  double appear_ = 1.0;
  gint64 appearStart_ = 0;
};

}  // namespace

class WindowLayers::Impl {
 public:
  class Modal;

  // Only this Impl owns alive_. Modals and notice callbacks hold weak copies, which expire when
  // the WindowLayers destructor resets it.
  Impl(WindowLayers& self, std::shared_ptr<UiClock> clock)
      : self_(self), clock_(std::move(clock)), alive_(std::make_shared<bool>(true)) {}

  WindowLayers& self_;
  std::shared_ptr<UiClock> clock_;
  std::shared_ptr<bool> alive_;
  std::vector<std::shared_ptr<Modal>> modals_;  // open ones, bottom to top

  Gtk::Box noticeSlot_{Gtk::ORIENTATION_VERTICAL};
  Gtk::Revealer* notice_ = nullptr;  // the current bar; closing bars are no longer current
  std::string noticeText_;

  // Null until the layers sit inside a real toplevel window. Focus bookkeeping is skipped then.
  Gtk::Window* window() {
    auto* top = self_.get_toplevel();
    return top && top->get_is_toplevel() ? dynamic_cast<Gtk::Window*>(top) : nullptr;
  }
  ModalFrame* topFrame();
  void closed(Modal& modal, bool focusWasInside, GtkWidget* previousFocus);

  // Bars already sliding out are children of the slot too, so each one is hidden at once, not only
  // the current bar.
  void removeNoticesNow() {
    for (auto* child : noticeSlot_.get_children()) destroyLater(*child);
    notice_ = nullptr;
    noticeText_.clear();
  }

  void closeCurrentNotice() {
    // Exchanging notice_ first makes a second close of the same bar a no-op.
    Gtk::Revealer* bar = std::exchange(notice_, nullptr);
    noticeText_.clear();
    if (bar == nullptr) return;
    bar->set_reveal_child(false);
    // A bar that is shown and mapped slides down and is destroyed once the revealer reports its
    // child hidden. Otherwise it is destroyed at once rather than waiting for child-revealed to
    // change.
    if (!bar->get_child_revealed() || !bar->get_mapped()) {
      destroyLater(*bar);
      return;
    }
    bar->property_child_revealed().signal_changed().connect([bar] {
      if (!bar->get_child_revealed()) destroyLater(*bar);
    });
  }
};

// The handle returned by showModal. It can outlive the layers, so it reaches Impl only while its
// weak alive_ has not expired.
class WindowLayers::Impl::Modal : public ModalHandle, public std::enable_shared_from_this<Modal> {
 public:
  Modal(Impl& layers, ModalFrame& frame, Gtk::Widget& content)
      : layers_(&layers), alive_(layers.alive_), frame_(&frame), content_(content) {}

  void close() override {
    // open_ is cleared first, so a second close from onDismiss or from a resumed waiter returns at
    // once.
    if (!open_) return;
    open_ = false;
    // keep holds this object while closed() erases it from modals_, which may have held the only
    // other reference.
    auto keep = shared_from_this();
    if (!alive_.expired()) {
      Gtk::Window* window = layers_->window();
      Gtk::Widget* focus = window ? window->get_focus() : nullptr;
      // Focus is handed back only if it was inside the dialog or nowhere. If it sat elsewhere, it
      // is left where it is.
      bool focusWasInside = focus == nullptr || focus->is_ancestor(*frame_);
      destroyLater(*frame_);
      layers_->closed(*this, focusWasInside, previousFocus_.get());
    }
    frame_ = nullptr;
    // Waiters are moved out before any is resumed. A resumed coroutine that awaits closed() again
    // then finds open_ false and never suspends into the list being walked.
    auto waiters = std::move(waiters_);
    for (auto h : waiters) h.resume();
  }
  bool isOpen() const override { return open_; }
  Task<void> closed() override {
    struct Awaiter {
      std::shared_ptr<Modal> self;
      // Ready at once for a modal already closed, so awaiting after close never suspends.
      bool await_ready() const noexcept { return !self->open_; }
      // The awaiter's shared_ptr keeps the Modal alive for as long as the coroutine waits on it.
      void await_suspend(std::coroutine_handle<> h) { self->waiters_.push_back(h); }
      void await_resume() const noexcept {}
    };
    // A named awaiter: GCC 12 destroys a braced temporary awaited in place twice.
    Awaiter untilClosed{shared_from_this()};
    co_await untilClosed;
  }
  Gtk::Widget& content() override { return content_; }
  void setHeightFraction(double fraction) override {
    fraction_ = std::clamp(fraction, 0.0, 1.0);
    if (frame_) frame_->setFraction(fraction_);
  }
  // While open, the frame holds the live value. After close, this returns the last value passed to
  // setHeightFraction, or 0.5 if it was never set.
  double heightFraction() const override { return frame_ ? frame_->fraction() : fraction_; }

  ModalFrame* frame() { return frame_; }
  void rememberFocus(GtkWidget* widget) { previousFocus_.reset(widget); }
  // The layers went away first: nothing to remove any more.
  void detach() {
    open_ = false;
    frame_ = nullptr;
  }

 private:
  Impl* layers_;
  std::weak_ptr<bool> alive_;
  ModalFrame* frame_;
  Gtk::Widget& content_;
  bool open_ = true;
  double fraction_ = 0.5;
  WidgetWatch previousFocus_;
  std::vector<std::coroutine_handle<>> waiters_;
};

ModalFrame* WindowLayers::Impl::topFrame() {
  return modals_.empty() ? nullptr : modals_.back()->frame();
}

void WindowLayers::Impl::closed(Modal& modal, bool focusWasInside, GtkWidget* previousFocus) {
  // Removes the modal by identity. This may drop the list's reference, which close() covers with
  // its own keep.
  std::erase_if(modals_, [&](auto& m) { return m.get() == &modal; });
  if (!focusWasInside) return;
  Gtk::Window* win = window();
  // The earlier focus is reused only if it still exists (the WidgetWatch cleared it otherwise), is
  // visible and sensitive, and lies in this window. Otherwise focus moves to the next dialog down,
  // if any.
  bool previousUsable = previousFocus && gtk_widget_is_visible(previousFocus) &&
                        gtk_widget_is_sensitive(previousFocus) && win &&
                        gtk_widget_get_toplevel(previousFocus) == GTK_WIDGET(win->gobj());
  if (previousUsable) {
    gtk_widget_grab_focus(previousFocus);
  } else if (auto* top = topFrame()) {
    top->takeFocus();
  }
}

WindowLayers::WindowLayers(std::shared_ptr<UiClock> clock)
    : impl_(std::make_unique<Impl>(*this, std::move(clock))) {
  // The notice slot is a permanent overlay child at the bottom centre, 24 px from the edges. It is
  // added before any modal, so dialog scrims are drawn over notices.
  installCss(kLayersCss);
  get_style_context()->add_class("velmora-layers");
  auto& slot = impl_->noticeSlot_;
  slot.get_style_context()->add_class("velmora-notice-slot");
  slot.set_halign(Gtk::ALIGN_CENTER);
  slot.set_valign(Gtk::ALIGN_END);
  slot.set_margin_bottom(24);
  slot.set_margin_start(24);
  slot.set_margin_end(24);
  add_overlay(slot);
  slot.show();
}

WindowLayers::~WindowLayers() {
  *impl_->alive_ = false;
  impl_->alive_.reset();
  // Handles still held by callers are marked closed, so they never touch the frame.
  for (auto& m : impl_->modals_) m->detach();
}

void WindowLayers::setContent(Gtk::Widget& content) {
  // The page content becomes the overlay's main child; modals and notices are overlays drawn above
  // it.
  add(content);
}

std::shared_ptr<ModalHandle> WindowLayers::showModal(Gtk::Widget& content, ModalOptions options) {
  // The frame is managed and is owned by the overlay once added; the Modal only points at it.
  auto* frame = Gtk::make_managed<ModalFrame>(content, options);
  auto modal = std::make_shared<Impl::Modal>(*impl_, *frame, content);
  Gtk::Window* window = impl_->window();
  // The focused widget is recorded before the frame takes focus, so closing can hand focus back.
  if (window && window->get_focus()) modal->rememberFocus(GTK_WIDGET(window->get_focus()->gobj()));
  std::weak_ptr<Impl::Modal> weak = modal;
  // A weak pointer, so the frame's callback does not keep the handle alive. Once every shared_ptr
  // to it is gone, a click on the scrim does nothing.
  frame->onDismiss = [weak] {
    if (auto m = weak.lock()) m->close();
  };
  add_overlay(*frame);
  // Pass-through is turned off so the scrim receives pointer input instead of letting it fall to
  // the content.
  set_overlay_pass_through(*frame, false);
  frame->show_all();
  impl_->modals_.push_back(modal);
  frame->takeFocus();
  return modal;
}

size_t WindowLayers::modalCount() const {
  return impl_->modals_.size();
}

bool WindowLayers::on_focus(Gtk::DirectionType direction) {
  // While a dialog is open, Tab cycles inside the top one only.
  if (auto* top = impl_->topFrame()) return top->child_focus(direction);
  // Without a dialog, the overlay's usual focus chain applies.
  return Gtk::Overlay::on_focus(direction);
}

void WindowLayers::showNotice(const std::string& message, const std::string& actionLabel,
                              std::function<void()> action, std::chrono::milliseconds hideAfter) {
  // Only one notice is shown. The previous bar and any bar still sliding out are hidden at once,
  // without animating.
  impl_->removeNoticesNow();

  auto* bar = Gtk::make_managed<Gtk::Revealer>();
  bar->set_transition_type(Gtk::REVEALER_TRANSITION_TYPE_SLIDE_UP);
  bar->set_transition_duration(kNoticeSlideMs);
  auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 12);
  row->get_style_context()->add_class("velmora-notice");
  auto* label = Gtk::make_managed<Gtk::Label>(message);
  label->set_line_wrap(true);
  // Wrapping at 64 characters keeps a long message from stretching the bar across the window.
  label->set_max_width_chars(64);
  label->set_xalign(0);
  row->pack_start(*label, Gtk::PACK_EXPAND_WIDGET);
  if (!actionLabel.empty()) {
    auto* button = Gtk::make_managed<Gtk::Button>(actionLabel);
    button->set_valign(Gtk::ALIGN_CENTER);
    Impl* impl = impl_.get();
    std::weak_ptr<bool> alive = impl_->alive_;
    // The handler captures raw Impl and bar pointers, guarded by alive. It closes the bar only
    // while it is still current, because a newer notice may have replaced it while this one slid
    // away. The action runs in either case.
    button->signal_clicked().connect([impl, alive, bar, action = std::move(action)] {
      if (alive.expired()) return;
      if (impl->notice_ == bar) impl->closeCurrentNotice();
      if (action) action();
    });
    row->pack_end(*button, Gtk::PACK_SHRINK);
  }
  bar->add(*row);
  impl_->noticeSlot_.pack_start(*bar, Gtk::PACK_SHRINK);
  bar->show_all();
  // Revealing after show_all lets the slide-up transition start from hidden.
  bar->set_reveal_child(true);
  impl_->notice_ = bar;
  impl_->noticeText_ = message;

  std::weak_ptr<bool> alive = impl_->alive_;
  Impl* impl = impl_.get();
  // The timer closes whichever bar is current when it fires. The alive check skips it once the
  // layers are gone.
  impl_->clock_->runAfter(hideAfter, [alive, impl] {
    if (!alive.expired()) impl->closeCurrentNotice();
  });
}

std::string WindowLayers::noticeText() const {
  // Empty once the current bar starts closing, even while it is still sliding out.
  return impl_->noticeText_;
}

}  // namespace velmora
