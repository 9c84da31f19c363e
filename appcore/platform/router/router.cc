// Router page stack handling and its error page.
#include "appcore/platform/router/router.h"

namespace velmora {

// The route map is moved in and only read afterwards. A location missing from it is answered by
// errorPage, not by an exception.
Router::Router(std::map<std::string, PageBuilder> routes, std::string initialLocation)
    : routes_(std::move(routes)), initial_(std::move(initialLocation)) {
  // A 150 ms crossfade runs between pages. hexpand and vexpand let the stack fill whatever
  // container holds widget().
  stack_.set_transition_type(Gtk::STACK_TRANSITION_TYPE_CROSSFADE);
  stack_.set_transition_duration(150);
  stack_.set_hexpand(true);
  stack_.set_vexpand(true);
}

// The idle is disconnected first so it cannot run on a destroyed router. Every page widget, live
// or retired, is then taken out of the stack. pages_ and retired_ are destroyed before stack_, so
// their unique_ptrs delete widgets that no longer have a parent.
Router::~Router() {
  retireIdle_.disconnect();
  for (auto& p : pages_) stack_.remove(*p.page);
  for (auto& p : retired_) stack_.remove(*p.page);
}

// A page may be left from inside one of its own signal handlers (a button that navigates),
// so it is destroyed only in a later main-loop iteration.
void Router::retire(Page page) {
  retired_.push_back(std::move(page));
  // Only one idle is connected at a time. Pages retired before it runs join the same batch, and
  // returning false disconnects it after one run.
  if (retireIdle_.connected()) return;
  retireIdle_ = Glib::signal_idle().connect([this] {
    for (auto& p : retired_) stack_.remove(*p.page);
    retired_.clear();
    return false;
  });
}

Gtk::Widget& Router::widget() {
  // The initial page is built lazily, on first access. Once go has run, pages_ never becomes empty
  // again: go always leaves one page and pop keeps at least one.
  if (pages_.empty()) go(initial_);
  return stack_;
}

std::unique_ptr<Gtk::Widget> Router::build(const std::string& location, const Extra& extra) {
  auto it = routes_.find(location);
  // An unknown location still yields a page, so go and push always have something to show.
  if (it == routes_.end()) return errorPage(location);
  return it->second(*this, extra);
}

std::unique_ptr<Gtk::Widget> Router::errorPage(const std::string& location) {
  auto box = std::make_unique<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 16);
  box->set_valign(Gtk::ALIGN_CENTER);
  box->set_halign(Gtk::ALIGN_CENTER);
  box->get_style_context()->add_class("router-error-page");
  auto* label = Gtk::make_managed<Gtk::Label>("Page not found: " + location);
  auto* home = Gtk::make_managed<Gtk::Button>("Go to the start page");
  // The handler captures this. Its page is owned by this router's pages_ or retired_, so the page
  // cannot outlast the router.
  home->signal_clicked().connect([this] { go(initial_); });
  box->pack_start(*label, Gtk::PACK_SHRINK);
  box->pack_start(*home, Gtk::PACK_SHRINK);
  box->show_all();
  return box;
}

void Router::go(const std::string& location, Extra extra) {
  // The new page is built before the stack is touched, so a builder that reads currentLocation()
  // or depth() still sees the old stack.
  auto page = build(location, extra);
  auto old = std::move(pages_);
  pages_.clear();
  pages_.push_back({location, std::move(page)});
  showTop();
  // Old pages are retired only after the new one is visible, so the stack never shows an empty
  // frame. They may still be running the handler that called go.
  for (auto& p : old) retire(std::move(p));
  navigated_.emit(location);
}

void Router::push(const std::string& location, Extra extra) {
  pushOnTop(location, build(location, extra));
}

void Router::pushPage(std::unique_ptr<Gtk::Widget> page) {
  pushOnTop("", std::move(page));
}

void Router::pushOnTop(const std::string& location, std::unique_ptr<Gtk::Widget> page) {
  pages_.push_back({location, std::move(page)});
  showTop();
  navigated_.emit(location);
}

void Router::pop() {
  if (!canPop()) return;
  Page top = std::move(pages_.back());
  pages_.pop_back();
  showTop();
  retire(std::move(top));
  // pages_.back() exists here because canPop required at least two entries before one was removed.
  navigated_.emit(pages_.back().location);
}

void Router::showTop() {
  Gtk::Widget& top = *pages_.back().page;
  // A page shown again after pop is already a child of the stack, so it is added only the first
  // time it reaches the top.
  if (top.get_parent() == nullptr) stack_.add(top);
  top.show();
  stack_.set_visible_child(top);
}

}  // namespace velmora
