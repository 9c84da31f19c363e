// AppTopBar: the back arrow shows only while the router can pop, decided each time the bar is
// mapped (a screen built for go() has nothing under it, one built for push() has).
#include "appcore/presentation/widget/app_top_bar.h"

namespace velmora {

AppTopBar::AppTopBar(Router& router, const std::string& title) : router_(router), title_(title) {
  title_.get_style_context()->add_class("velmora-title");
  title_.set_halign(Gtk::ALIGN_CENTER);
  title_.set_valign(Gtk::ALIGN_CENTER);
  add(title_);
  back_.set_image_from_icon_name("go-previous-symbolic", Gtk::ICON_SIZE_BUTTON);
  back_.set_relief(Gtk::RELIEF_NONE);
  back_.set_tooltip_text("Back");
  back_.get_accessible()->set_name("Back");
  back_.set_halign(Gtk::ALIGN_START);
  back_.set_valign(Gtk::ALIGN_CENTER);
  back_.set_margin_start(8);
  back_.set_no_show_all(true);
  back_.signal_clicked().connect([this] {
    if (router_.canPop()) router_.pop();
  });
  add_overlay(back_);
  set_size_request(-1, 56);
  get_style_context()->add_class("velmora-appbar");
  signal_map().connect([this] { back_.set_visible(router_.canPop()); });
}

}  // namespace velmora
