// The update notice.  A click outside does not close it; "Update" leaves it open so the user
// can still go on with "Continue".
#include "appcore/presentation/dialog/update_dialog.h"

#include <glib.h>

#include "appcore/presentation/dialog/dialog_card.h"
#include "appcore/util/log_line.h"
#include "velmora/build_config.h"

namespace velmora {

bool isWebAddress(const std::string& url) {
  GUri* uri = g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (uri == nullptr) return false;
  std::string scheme = g_uri_get_scheme(uri);
  const char* host = g_uri_get_host(uri);
  bool web = (scheme == "https" || (scheme == "http" && build::kAllowHttp)) && host != nullptr &&
             *host != '\0';
  g_uri_unref(uri);
  return web;
}

void showUpdateDialog(ProviderContainer& container, const AppConfig& config,
                      std::function<void()> onContinue, std::function<void()> onUpdate) {
  auto* card =
      Gtk::make_managed<DialogCard>("An update is available", "software-update-available-symbolic",
                                    DialogCard::ButtonLayout::spread);
  card->set_size_request(400, -1);
  card->addText(
      "A new version of the app has been released. We recommend updating for stable operation "
      "and new features.");
  card->addText("Version: " + config.currentVersionCode, "velmora-dialog-caption");

  card->addButton("Continue", DialogCard::ButtonStyle::plain, true, std::move(onContinue));
  // The address comes from the service: only a web page is handed to the browser.
  bool openable = isWebAddress(config.currentVersionUrl);
  auto& update = card->addButton("Update", DialogCard::ButtonStyle::emphasised, false,
                                 openable ? std::move(onUpdate) : std::function<void()>());
  if (!openable) {
    logLine("showUpdateDialog: the update address is not a web address");
    update.set_sensitive(false);
    update.set_tooltip_text("The update address is not a web page");
  }
  card->present(container, false);
}

}  // namespace velmora
