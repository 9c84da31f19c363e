// The about screen's link table: each tile's icon, title, secondary text and address.
#pragma once

#include <string>
#include <vector>

namespace velmora {

struct AboutLink {
  std::string icon;  // freedesktop icon name
  std::string title;
  std::string subtitle;
  std::string url;
};

// "Developer", "Official Website", "Privacy Policy".
std::vector<AboutLink> aboutFirstCardLinks();
// "YouTube", "Reddit", "Telegram".
std::vector<AboutLink> aboutSocialLinks();

}  // namespace velmora
