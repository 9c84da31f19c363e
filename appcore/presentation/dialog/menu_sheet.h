// The menu sheet: a modal sheet rising from the window's bottom edge with a handle bar, the
// title "Menu" and a grid of cards, one per entry.  It opens at 60 % of the height granted to
// it and can be dragged between 30 % and 95 % of it; a click outside, Escape, or a downward
// drag past the lower limit closes it, and so does a click on a card, which also starts the
// card's action.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "appcore/platform/providers/provider_container.h"
#include "appcore/platform/ui/window_layers.h"

namespace velmora {

struct MenuItem {
  std::string label;
  std::string icon;  // freedesktop icon name
  std::function<void()> action;
};

// How far the sheet reaches, as a share of the height granted to it.
struct MenuSheetExtent {
  static constexpr double kMin = 0.30;
  static constexpr double kInitial = 0.60;
  static constexpr double kMax = 0.95;

  // The height a modal bottom sheet may take in a window of this height: 9/16 of it, the
  // usual maximum of the platform's bottom sheets, so it never covers the whole window.
  static constexpr double kGrantedShare = 9.0 / 16;
  static int grantedHeight(int windowHeight) {
    return static_cast<int>(windowHeight * kGrantedShare);
  }

  struct Drag {
    double extent;  // where the sheet stays, within kMin..kMax
    bool close;     // dragged down past kMin
  };
  // The outcome of dragging from `from` by dy px (positive: downwards) of `granted` px.
  static Drag afterDrag(double from, double dy, int granted);
};

// The grid's layout in a given width: as many columns as fit with each cell at most 200 px
// wide and 10 px between cells; each cell 1.5 times as wide as high.
struct MenuGridLayout {
  static constexpr int kMaxCell = 200;
  static constexpr int kSpacing = 10;
  static constexpr double kAspect = 1.5;
  int columns = 1;
  double cellWidth = 0;
  double cellHeight = 0;
};
MenuGridLayout menuGridLayout(int width);

// Opens the sheet in the window's modal layer.
std::shared_ptr<ModalHandle> showMenuSheet(ProviderContainer& container,
                                           std::vector<MenuItem> items);

}  // namespace velmora
