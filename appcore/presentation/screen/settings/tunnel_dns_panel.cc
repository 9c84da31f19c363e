// DNS panel: follows the tunnel's state and shows the controller's view of its name lookups.
#include "appcore/presentation/screen/settings/tunnel_dns_panel.h"

#include "appcore/di/tunnel_providers.h"
#include "appcore/presentation/screen/settings/screen_css.h"
#include "appcore/presentation/screen/settings/setting_section.h"

namespace velmora {
namespace {

// Comma-separated, for example {"a", "b"} gives "a, b"; an empty list gives "", which hides the
// row.
std::string joined(const std::vector<std::string>& items) {
  std::string text;
  for (const auto& item : items) text += (text.empty() ? "" : ", ") + item;
  return text;
}

// An empty value hides the row; its text is still set.
void describeRow(Gtk::Label& label, const std::string& name, const std::string& value) {
  label.set_visible(!value.empty());
  label.set_text(name + ": " + value);
  label.get_accessible()->set_name(name + ": " + value);
}

}  // namespace

TunnelDnsPanel::TunnelDnsPanel(ProviderContainer& container)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 8), container_(container) {
  installScreensCss();
  pack_start(*makePanelHeading("Name lookups through the tunnel"), Gtk::PACK_SHRINK);
  for (Gtk::Label* label : {&summary_, &servers_, &domains_}) {
    label->set_xalign(0);
    label->set_line_wrap(true);
    // The page's show_all() must not show a row render() hid.
    label->set_no_show_all(true);
    pack_start(*label, Gtk::PACK_SHRINK);
  }
  pack_start(*Gtk::make_managed<Gtk::Separator>(Gtk::ORIENTATION_HORIZONTAL), Gtk::PACK_SHRINK);
  show_all();
  // The status value itself is ignored; each change re-reads the controller in render().
  statusWatch_ =
      container_.listen(vpnStatusProvider, [this](const AsyncValue<VpnStatePtr>&) { render(); });
  render();
}

// Cancels the subscription, so its callback cannot reach this panel after destruction.
TunnelDnsPanel::~TunnelDnsPanel() {
  statusWatch_.cancel();
}

void TunnelDnsPanel::render() {
  VpnControllerPtr controller = container_.read(vpnControllerProvider);
  // DNS is read only while connected; otherwise dns is empty and both rows hide.
  const bool up = controller->state()->is(VpnState::Kind::kConnected);
  std::optional<TunnelDns> dns = up ? controller->dns() : std::nullopt;
  auto context = summary_.get_style_context();
  // Removed first on every render, so a warning from an earlier state does not stay on the
  // summary.
  context->remove_class("velmora-warning");
  std::string summary;
  if (!up) {
    summary = "Not connected. While the VPN is connected, its name servers are shown here.";
  } else if (!dns) {
    summary = "The VPN connection said nothing about its name servers.";
  } else if (dns->applied) {
    summary = "Every name lookup goes through the VPN connection.";
  } else {
    summary = "DNS of the tunnel not applied: " + dns->warning;
    context->add_class("velmora-warning");
  }
  summary_.set_text(summary);
  // The summary is always shown, since no_show_all kept it hidden through show_all().
  summary_.show();
  summary_.get_accessible()->set_name(summary);
  // An absent dns or an empty list gives "", so the row hides.
  describeRow(servers_, "Name servers", dns ? joined(dns->servers) : "");
  describeRow(domains_, "Domains", dns ? joined(dns->domains) : "");
}

}  // namespace velmora
