// One stylesheet for these screens, so each style rule is written once.
#include "appcore/presentation/screen/settings/screen_css.h"

#include "appcore/platform/ui/app_css.h"

namespace velmora {

namespace {
// A raw string, so the CSS needs no escaping. Its class names must match the add_class calls of
// these screens (velmora-back, velmora-radio-row, velmora-error, velmora-warning, velmora-card,
// velmora-heading and others). Type selectors such as radiobutton, list, row and popover are GTK3
// CSS node names. The second selector of pairs like ".velmora-dim, .velmora-root
// label.velmora-dim" matches the same labels inside a velmora-root element with higher
// specificity.
constexpr const char* kCss = R"css(
.velmora-page-bar { min-height: 56px; padding: 0 8px; }
.velmora-page-bar .velmora-page-title { font-size: 20px; font-weight: 600; }
button.velmora-back { min-width: 40px; min-height: 40px; padding: 0; border-radius: 20px; }

.velmora-sheet-handle {
  min-width: 36px; min-height: 4px; border-radius: 2px;
  background-color: rgba(255, 255, 255, 0.40);
}
.velmora-sheet-title { font-size: 18px; font-weight: 600; }
button.velmora-menu-card {
  background-color: rgba(255, 255, 255, 0.08);
  border: 1px solid rgba(255, 255, 255, 0.10);
  border-radius: 16px;
  padding: 8px;
}
button.velmora-menu-card:hover { background-color: rgba(255, 255, 255, 0.16); }
button.velmora-menu-card:focus { border-color: #90CAF9; }
button.velmora-menu-card image { color: #ffffff; }
button.velmora-menu-card label { font-size: 15px; font-weight: 500; }

popover.velmora-profile-popover { padding: 6px; border-radius: 12px; }
button.velmora-popover-entry { padding: 8px 12px; border-radius: 8px; }
.velmora-warning, .velmora-warning label, .velmora-warning image { color: #FFA24C; }

.velmora-card, list.velmora-card {
  background-color: rgba(255, 255, 255, 0.08);
  border: 1px solid rgba(255, 255, 255, 0.08);
  border-radius: 16px;
}
list.velmora-card row { padding: 12px 16px; border-radius: 16px; }
list.velmora-card row:hover { background-color: rgba(255, 255, 255, 0.06); }
list.velmora-card row:focus { background-color: rgba(144, 202, 249, 0.16); }
list.velmora-card separator { margin: 0 16px; }
.velmora-card image, .velmora-page-bar image, .velmora-profile-popover image { color: #ffffff; }
.velmora-tile-title { font-size: 15px; font-weight: 600; }
.velmora-tile-subtitle { font-size: 13px; color: rgba(255, 255, 255, 0.65); }
.velmora-dim, .velmora-root label.velmora-dim { color: rgba(255, 255, 255, 0.65); }
.velmora-section-label, .velmora-root label.velmora-section-label {
  font-size: 12px; font-weight: 700; letter-spacing: 1px; color: rgba(255, 255, 255, 0.65);
}
.velmora-heading { font-size: 16px; font-weight: 600; }
.velmora-error, .velmora-root label.velmora-error { color: #FF8A80; }
radiobutton.velmora-radio-row { padding: 10px 8px; border-radius: 10px; }
radiobutton.velmora-radio-row:hover { background-color: rgba(255, 255, 255, 0.06); }
radiobutton.velmora-radio-row label { font-size: 15px; margin-left: 8px; }
)css";
}  // namespace

// Widget constructors call this before they add their style classes, so the rules are present
// whichever of these screens is built first.
void installScreensCss() {
  installCss(kCss);
}

}  // namespace velmora
