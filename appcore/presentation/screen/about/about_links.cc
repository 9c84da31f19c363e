// Link addresses from the build settings, with the fixed paths and queries.
#include "appcore/presentation/screen/about/about_links.h"

#include <glib.h>

#include "appcore/presentation/screen/main/main_menu.h"
#include "velmora/build_config.h"

namespace velmora {

namespace {
// The maker's address as people write it: its host, without scheme or path.
std::string shownAddress(const std::string& url) {
  GUri* uri = g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (uri == nullptr || g_uri_get_host(uri) == nullptr) {
    if (uri != nullptr) g_uri_unref(uri);
    return url;
  }
  std::string host = g_uri_get_host(uri);
  g_uri_unref(uri);
  return host;
}
}  // namespace

std::vector<AboutLink> aboutFirstCardLinks() {
  return {
      {"avatar-default-symbolic", "Developer", "Tandrel (Kelvo)",
       sitePage(build::kMakerSiteUrl, "/?utm_source=linux_app")},
      {"web-browser-symbolic", "Official Website", shownAddress(build::kMakerSiteUrl),
       sitePage(build::kVpnSiteUrl, "/?utm_source=linux_app")},
      {"security-high-symbolic", "Privacy Policy", "Read our policy",
       sitePage(build::kVpnSiteUrl, "/privacy-policy")},
  };
}

std::vector<AboutLink> aboutSocialLinks() {
  return {
      {"media-playback-start-symbolic", "YouTube", "Watch news", build::kYoutubeUrl},
      {"system-users-symbolic", "Reddit", "Join community", build::kRedditUrl},
      {"chat-message-new-symbolic", "Telegram", "Follow us", build::kTelegramUrl},
  };
}

}  // namespace velmora
