// Menu sheet: the grid of cards, the drag and scroll handling, and its place in the modal
// layer.
#include "appcore/presentation/dialog/menu_sheet.h"

#include <gtkmm.h>

#include <algorithm>
#include <cmath>

#include "appcore/di/app_providers.h"
#include "appcore/presentation/screen/settings/screen_css.h"

namespace velmora {

MenuSheetExtent::Drag MenuSheetExtent::afterDrag(double from, double dy, int granted) {
  if (granted <= 0) return {from, false};
  double reached = from - dy / granted;
  return {std::clamp(reached, kMin, kMax), reached < kMin};
}

MenuGridLayout menuGridLayout(int width) {
  MenuGridLayout g;
  width = std::max(width, 0);
  // The fewest columns whose cells are at most kMaxCell wide: n * kMaxCell + (n - 1) *
  // kSpacing >= width.
  g.columns = std::max(1, static_cast<int>(std::ceil(static_cast<double>(width + g.kSpacing) /
                                                     (g.kMaxCell + g.kSpacing))));
  g.cellWidth = static_cast<double>(width - (g.columns - 1) * g.kSpacing) / g.columns;
  g.cellWidth = std::max(g.cellWidth, 0.0);
  g.cellHeight = g.cellWidth / g.kAspect;
  return g;
}

namespace {

// Places its children in reading order on menuGridLayout's cells.
class MenuGrid : public Gtk::Container {
 public:
  MenuGrid() { set_has_window(false); }
  ~MenuGrid() override {
    for (auto* child : std::vector<Gtk::Widget*>(children_)) child->unparent();
  }
  void append(Gtk::Widget& child) {
    children_.push_back(&child);
    child.set_parent(*this);
  }

 protected:
  GType child_type_vfunc() const override { return Gtk::Widget::get_type(); }
  void on_add(Gtk::Widget* child) override { append(*child); }
  void on_remove(Gtk::Widget* child) override {
    auto it = std::find(children_.begin(), children_.end(), child);
    if (it == children_.end()) return;
    children_.erase(it);
    child->unparent();
    queue_resize();
  }
  void forall_vfunc(gboolean, GtkCallback callback, gpointer data) override {
    for (auto* child : std::vector<Gtk::Widget*>(children_)) callback(child->gobj(), data);
  }
  Gtk::SizeRequestMode get_request_mode_vfunc() const override {
    return Gtk::SIZE_REQUEST_HEIGHT_FOR_WIDTH;
  }
  void get_preferred_width_vfunc(int& minimum, int& natural) const override {
    // One narrow column at least; naturally a full row of the widest cells.
    minimum = 96;
    int n = static_cast<int>(children_.size());
    natural = n * MenuGridLayout::kMaxCell + std::max(0, n - 1) * MenuGridLayout::kSpacing;
  }
  void get_preferred_width_for_height_vfunc(int, int& minimum, int& natural) const override {
    get_preferred_width_vfunc(minimum, natural);
  }
  void get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const override {
    MenuGridLayout g = menuGridLayout(width);
    int rows = (static_cast<int>(children_.size()) + g.columns - 1) / g.columns;
    minimum = natural = static_cast<int>(std::ceil(rows * g.cellHeight)) +
                        std::max(0, rows - 1) * MenuGridLayout::kSpacing;
  }
  void get_preferred_height_vfunc(int& minimum, int& natural) const override {
    int minWidth = 0, natWidth = 0;
    get_preferred_width_vfunc(minWidth, natWidth);
    get_preferred_height_for_width_vfunc(natWidth, minimum, natural);
  }
  void on_size_allocate(Gtk::Allocation& allocation) override {
    set_allocation(allocation);
    MenuGridLayout g = menuGridLayout(allocation.get_width());
    // Cell edges are rounded, not cell sizes, so the gaps stay 10 px and the row is filled.
    auto edge = [](double at) { return static_cast<int>(std::lround(at)); };
    for (size_t i = 0; i < children_.size(); ++i) {
      double x = (static_cast<int>(i) % g.columns) * (g.cellWidth + MenuGridLayout::kSpacing);
      double y = (static_cast<int>(i) / g.columns) * (g.cellHeight + MenuGridLayout::kSpacing);
      Gtk::Allocation cell(allocation.get_x() + edge(x), allocation.get_y() + edge(y),
                           edge(x + g.cellWidth) - edge(x), edge(y + g.cellHeight) - edge(y));
      children_[i]->size_allocate(cell);
    }
  }

 private:
  std::vector<Gtk::Widget*> children_;
};

Gtk::Button* menuCard(const MenuItem& item) {
  auto* card = Gtk::make_managed<Gtk::Button>();
  card->get_style_context()->add_class("velmora-menu-card");
  card->get_accessible()->set_name(item.label);
  auto* box = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 10);
  box->set_valign(Gtk::ALIGN_CENTER);
  box->set_halign(Gtk::ALIGN_CENTER);
  auto* icon = Gtk::make_managed<Gtk::Image>();
  icon->set_from_icon_name(item.icon, Gtk::ICON_SIZE_DIALOG);
  icon->set_pixel_size(40);
  auto* label = Gtk::make_managed<Gtk::Label>(item.label);
  label->set_ellipsize(Pango::ELLIPSIZE_END);
  box->pack_start(*icon, Gtk::PACK_SHRINK);
  box->pack_start(*label, Gtk::PACK_SHRINK);
  card->add(*box);
  return card;
}

// The sheet's content.  The modal layer places it at the bottom edge, at most 640 px wide, and
// gives it its extent of the height granted to it.
class MenuSheet : public Gtk::EventBox {
 public:
  MenuSheet(Gtk::Widget& window, std::vector<MenuItem> items)
      : window_(window), items_(std::move(items)) {
    installScreensCss();
    get_style_context()->add_class("velmora-menu-sheet");
    set_visible_window(false);
    add_events(Gdk::SCROLL_MASK | Gdk::SMOOTH_SCROLL_MASK | Gdk::BUTTON_PRESS_MASK |
               Gdk::BUTTON_RELEASE_MASK | Gdk::POINTER_MOTION_MASK);

    auto* handle = Gtk::make_managed<Gtk::Box>();
    handle->get_style_context()->add_class("velmora-sheet-handle");
    handle->set_halign(Gtk::ALIGN_CENTER);
    handle->set_margin_top(0);
    auto* title = Gtk::make_managed<Gtk::Label>("Menu");
    title->get_style_context()->add_class("velmora-sheet-title");
    title->set_margin_top(12);
    title->set_margin_bottom(16);
    for (size_t i = 0; i < items_.size(); ++i) {
      auto* card = menuCard(items_[i]);
      card->signal_clicked().connect([this, i] { activate(i); });
      grid_.append(*card);
    }
    grid_.set_margin_bottom(8);
    scroller_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
    scroller_.set_propagate_natural_height(false);
    scroller_.set_min_content_height(0);
    scroller_.add(grid_);
    column_.pack_start(*handle, Gtk::PACK_SHRINK);
    column_.pack_start(*title, Gtk::PACK_SHRINK);
    column_.pack_start(scroller_, Gtk::PACK_EXPAND_WIDGET);
    add(column_);

    drag_ = Gtk::GestureDrag::create(*this);
    drag_->set_propagation_phase(Gtk::PHASE_CAPTURE);
    drag_->signal_drag_begin().connect([this](double, double) {
      dragFrom_ = extent_;
      dragging_ = false;
    });
    drag_->signal_drag_update().connect([this](double, double dy) { onDrag(dy, false); });
    drag_->signal_drag_end().connect([this](double, double dy) { onDrag(dy, true); });
    scroller_.signal_scroll_event().connect([this](GdkEventScroll* e) { return onScroll(e); },
                                            false);
    signal_scroll_event().connect([this](GdkEventScroll* e) { return onScroll(e); }, false);
    signal_map().connect([this] {
      auto* top = dynamic_cast<Gtk::Window*>(get_toplevel());
      Gtk::Widget* focus = top ? top->get_focus() : nullptr;
      if (focus == nullptr || !focus->is_ancestor(*this)) grid_.child_focus(Gtk::DIR_TAB_FORWARD);
    });
    show_all();
  }

  // The sheet keeps its handle while it is open: whoever opened it may let go of it.
  void setHandle(std::shared_ptr<ModalHandle> handle) { handle_ = std::move(handle); }
  double extent() const { return extent_; }
  int granted() const { return MenuSheetExtent::grantedHeight(window_.get_allocated_height()); }
  // The layer sizes the sheet by a share of its own height.
  static double layerFraction(double extent) { return extent * MenuSheetExtent::kGrantedShare; }

 private:
  // Closes first: the action may open a page or another dialog, and closing takes this sheet
  // (and the clicked card) down, so nothing of it is touched afterwards.
  void activate(size_t index) {
    auto action = items_[index].action;
    auto handle = handle_;
    if (handle) handle->close();
    if (action) action();
  }

  void setExtent(double extent, double opacity) {
    set_opacity(opacity);
    if (extent == extent_) return;
    extent_ = extent;
    if (handle_) handle_->setHeightFraction(layerFraction(extent_));
  }

  void onDrag(double dy, bool ended) {
    // Small moves stay clicks on the cards.
    if (!dragging_ && std::abs(dy) < 8) return;
    if (!dragging_) {
      dragging_ = true;
      drag_->set_state(Gtk::EVENT_SEQUENCE_CLAIMED);
    }
    auto outcome = MenuSheetExtent::afterDrag(dragFrom_, dy, granted());
    if (ended && outcome.close) {
      if (auto handle = handle_) handle->close();
      return;
    }
    // Below the lower limit the sheet fades to show that letting go closes it.
    double reached = granted() > 0 ? dragFrom_ - dy / granted() : extent_;
    double opacity = outcome.close ? std::max(0.35, reached / MenuSheetExtent::kMin) : 1.0;
    setExtent(outcome.extent, ended ? 1.0 : opacity);
  }

  // The wheel moves the sheet before the grid: down raises the sheet to its upper limit, then
  // scrolls the grid; up scrolls the grid back to its top, then lowers the sheet to its lower
  // limit (it never closes by the wheel).
  bool onScroll(GdkEventScroll* event) {
    double dy = 0;
    if (event->direction == GDK_SCROLL_SMOOTH) {
      dy = event->delta_y * 40;
    } else if (event->direction == GDK_SCROLL_DOWN) {
      dy = 40;
    } else if (event->direction == GDK_SCROLL_UP) {
      dy = -40;
    }
    if (dy == 0 || granted() <= 0) return false;
    auto adjustment = scroller_.get_vadjustment();
    if (dy > 0 && extent_ >= MenuSheetExtent::kMax) return false;
    if (dy < 0 && adjustment->get_value() > adjustment->get_lower()) return false;
    setExtent(std::clamp(extent_ + dy / granted(), MenuSheetExtent::kMin, MenuSheetExtent::kMax),
              1.0);
    return true;
  }

  Gtk::Widget& window_;
  std::vector<MenuItem> items_;
  std::shared_ptr<ModalHandle> handle_;
  Gtk::Box column_{Gtk::ORIENTATION_VERTICAL};
  Gtk::ScrolledWindow scroller_;
  MenuGrid grid_;
  Glib::RefPtr<Gtk::GestureDrag> drag_;
  double extent_ = MenuSheetExtent::kInitial;
  double dragFrom_ = MenuSheetExtent::kInitial;
  bool dragging_ = false;
};

}  // namespace

std::shared_ptr<ModalHandle> showMenuSheet(ProviderContainer& container,
                                           std::vector<MenuItem> items) {
  auto layers = container.read(windowLayersProvider);
  auto* sheet = Gtk::make_managed<MenuSheet>(*layers, std::move(items));
  auto handle =
      layers->showModal(*sheet, ModalOptions{"Menu", true, ModalOptions::Placement::bottomSheet,
                                             MenuSheet::layerFraction(sheet->extent())});
  sheet->setHandle(handle);
  return handle;
}

}  // namespace velmora
