// An asset drawn as large as fits its allocation, keeping its proportions, centred.  It is
// read on the first draw and rendered at the size shown (SVGs by librsvg at that size), so a
// hidden layer costs nothing at start-up.
#pragma once

#include <gtkmm.h>

#include <string>

namespace velmora {

class AssetPicture : public Gtk::DrawingArea {
 public:
  explicit AssetPicture(std::string asset);
  const std::string& asset() const { return asset_; }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  std::string asset_;
  Glib::RefPtr<Gdk::Pixbuf> image_;
  int renderedWidth_ = 0;
  int renderedHeight_ = 0;
};

}  // namespace velmora
