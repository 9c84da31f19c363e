// One row of the server list.  The list realises only the rows in view: this renderer draws
// whichever row the list asks for (flag, marker, country, address, ping or spinner), so ten
// thousand servers cost ten thousand list entries, not ten thousand widgets.
#pragma once

#include <gtkmm.h>

#include <functional>
#include <string>

#include "appcore/domain/entity/server/vpn_server.h"

namespace velmora {

class VpnServerTile : public Gtk::CellRendererText {
 public:
  static constexpr int kHeight = 64;
  static constexpr int kFlagWidth = 36;
  static constexpr int kFlagHeight = 24;

  enum class Marker { none, key, premium };
  enum class FlagState { loading, ready, failed };

  // What one row shows.  A row without a server is the list's end row.
  struct Row {
    VpnServerPtr server;
    bool selecting = false;   // this row's server is being selected: a spinner, not the ping
    bool endSpinner = false;  // the end row while further pages exist
    FlagState flagState = FlagState::loading;
    Glib::RefPtr<Gdk::Pixbuf> flag;  // at kFlagWidth x kFlagHeight times the scale factor
  };
  using RowSource = std::function<Row(int index)>;

  // rows gives the row at a list index (-1 is the end row); spinnerAngle the spinners' phase.
  VpnServerTile(RowSource rows, std::function<double()> spinnerAngle);

  // Called by the list before it draws or describes a row.  The row's accessible name is its
  // country, address and ping (or that it is being selected).
  void showRow(int index);

  static Marker markerOf(const VpnServer& server);
  static std::string pingText(const VpnServer& server);
  static std::string accessibleText(const Row& row);

 protected:
  void render_vfunc(const Cairo::RefPtr<Cairo::Context>& cr, Gtk::Widget& widget,
                    const Gdk::Rectangle& background, const Gdk::Rectangle& cell,
                    Gtk::CellRendererState flags) override;
  void get_preferred_width_vfunc(Gtk::Widget& widget, int& minimum, int& natural) const override;
  void get_preferred_height_vfunc(Gtk::Widget& widget, int& minimum, int& natural) const override;
  void get_preferred_height_for_width_vfunc(Gtk::Widget& widget, int width, int& minimum,
                                            int& natural) const override;
  void get_preferred_width_for_height_vfunc(Gtk::Widget& widget, int height, int& minimum,
                                            int& natural) const override;

 private:
  void drawSpinner(const Cairo::RefPtr<Cairo::Context>& cr, double cx, double cy) const;
  Glib::RefPtr<Gdk::Pixbuf> markerIcon(Gtk::Widget& widget, Marker marker);

  RowSource rows_;
  std::function<double()> spinnerAngle_;
  int index_ = -1;
  int iconScale_ = 0;
  Glib::RefPtr<Gdk::Pixbuf> keyIcon_;
  Glib::RefPtr<Gdk::Pixbuf> premiumIcon_;
};

}  // namespace velmora
