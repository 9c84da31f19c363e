// A page-stack router over a Gtk::Stack: named locations, go (replace the whole stack),
// push (with an extra value) and back.  A location without a route shows a plain error page
// whose only action goes to the initial location.
#pragma once

#include <gtkmm.h>

#include <any>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace velmora {

class Router {
 public:
  using Extra = std::any;
  // Builds a page for its location; the extra value is the one given to push or go.
  using PageBuilder = std::function<std::unique_ptr<Gtk::Widget>(Router&, const Extra&)>;

  Router(std::map<std::string, PageBuilder> routes, std::string initialLocation);
  ~Router();
  Router(const Router&) = delete;
  Router& operator=(const Router&) = delete;

  // The widget showing the top page; the first page is built on first access.
  Gtk::Widget& widget();

  void go(const std::string& location, Extra extra = {});
  void push(const std::string& location, Extra extra = {});
  // Puts a page built by its caller on top, without a location of its own (a detail page
  // opened from another page); back returns as after push.  currentLocation() is empty while
  // it is on top.
  void pushPage(std::unique_ptr<Gtk::Widget> page);
  bool canPop() const { return pages_.size() > 1; }
  void pop();

  std::string currentLocation() const { return pages_.empty() ? "" : pages_.back().location; }
  size_t depth() const { return pages_.size(); }
  const std::string& initialLocation() const { return initial_; }
  // The current top page (for tests and the screens' own lookups).
  Gtk::Widget* currentPage() const { return pages_.empty() ? nullptr : pages_.back().page.get(); }

  // Hears every navigation, after the new page is shown.
  sigc::signal<void, const std::string&>& signalNavigated() { return navigated_; }

 private:
  struct Page {
    std::string location;
    std::unique_ptr<Gtk::Widget> page;
  };
  std::unique_ptr<Gtk::Widget> build(const std::string& location, const Extra& extra);
  std::unique_ptr<Gtk::Widget> errorPage(const std::string& location);
  void pushOnTop(const std::string& location, std::unique_ptr<Gtk::Widget> page);
  void showTop();
  void retire(Page page);

  std::map<std::string, PageBuilder> routes_;
  std::string initial_;
  Gtk::Stack stack_;
  std::vector<Page> pages_;
  std::vector<Page> retired_;
  sigc::connection retireIdle_;
  sigc::signal<void, const std::string&> navigated_;
};

}  // namespace velmora
