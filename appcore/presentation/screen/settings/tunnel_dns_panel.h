// The "DNS" panel: what the connected tunnel does with name lookups (its name servers and
// domains, or why they are not in use), so that a user can see that it holds.
#pragma once

#include <gtkmm.h>

#include "appcore/platform/async/broadcast_stream.h"
#include "appcore/platform/providers/provider_container.h"

namespace velmora {

class TunnelDnsPanel : public Gtk::Box {
 public:
  explicit TunnelDnsPanel(ProviderContainer& container);
  ~TunnelDnsPanel() override;

  const Gtk::Label& summary() const { return summary_; }
  const Gtk::Label& servers() const { return servers_; }
  const Gtk::Label& domains() const { return domains_; }

 private:
  void render();

  ProviderContainer& container_;
  Gtk::Label summary_;
  Gtk::Label servers_;
  Gtk::Label domains_;
  Subscription statusWatch_;
};

}  // namespace velmora
