// The screen of "/about": the collapsing header over one always-scrollable page with the
// description, the link tiles, the social media tiles and the version.
#pragma once

#include <gtkmm.h>

#include <string>

#include "appcore/platform/async/broadcast_stream.h"
#include "appcore/platform/providers/provider_container.h"
#include "appcore/platform/router/router.h"
#include "appcore/presentation/screen/about/about_header.h"

namespace velmora {

// "Version " and the version; "1.0.0" stands in while it is unknown or unreadable.
std::string aboutVersionLine(const std::string* version);

class AboutScreen : public Gtk::Overlay {
 public:
  AboutScreen(ProviderContainer& container, Router& router);

  Gtk::ScrolledWindow& scroller() { return scroller_; }
  AboutHeader& header() { return header_; }
  std::string versionText() const { return version_.get_text(); }

 private:
  class Column;

  Gtk::ScrolledWindow scroller_;
  AboutHeader header_;
  Gtk::Label version_;
  Subscription versionSubscription_;
};

}  // namespace velmora
