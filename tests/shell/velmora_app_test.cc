// The root view: the gradient shows through a transparent page, and starting builds no
// service object.
#include "appcore/velmora_app.h"

#include <gtest/gtest.h>

#include "appcore/di/app_providers.h"
#include "tests/support/loop_harness.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;

struct Rgb {
  int r, g, b;
};

Rgb pixelAt(const Glib::RefPtr<Gdk::Pixbuf>& pb, int x, int y) {
  const guint8* p = pb->get_pixels() + y * pb->get_rowstride() + x * pb->get_n_channels();
  return {p[0], p[1], p[2]};
}

void expectNear(Rgb got, Rgb want, const char* where) {
  EXPECT_NEAR(got.r, want.r, 8) << where;
  EXPECT_NEAR(got.g, want.g, 8) << where;
  EXPECT_NEAR(got.b, want.b, 8) << where;
}

TEST(VelmoraAppTest, GradientRunsFromTopToBottomBehindThePages) {
  ProviderContainer container;
  Gtk::OffscreenWindow window;
  window.set_default_size(1280, 720);
  auto* app = Gtk::make_managed<VelmoraApp>(container);
  window.add(*app);
  // Read back once the window, the root view within it, has drawn a whole frame at its size.
  bool drawn = false;
  window.signal_draw().connect(
      [&](const Cairo::RefPtr<Cairo::Context>&) {
        drawn = window.get_allocated_height() == 720;
        return false;
      },
      true);
  window.show_all();
  test::runLoopUntil([&] { return drawn; });
  Glib::RefPtr<Gdk::Pixbuf> shot = window.get_pixbuf();
  ASSERT_TRUE(shot);
  expectNear(pixelAt(shot, 5, 1), {0x59, 0x34, 0x8F}, "top");
  expectNear(pixelAt(shot, 5, 718), {0x24, 0x10, 0x48}, "bottom");
  Rgb middle = pixelAt(shot, 5, 360);
  EXPECT_LT(middle.r, 0x59);
  EXPECT_GT(middle.r, 0x24);
  EXPECT_EQ(Glib::get_application_name(), "Velmora");
}

GdkRGBA styleColor(Gtk::Widget& widget, const char* property) {
  GdkRGBA* color = nullptr;
  GtkStyleContext* context = widget.get_style_context()->gobj();
  gtk_style_context_get(context, gtk_style_context_get_state(context), property, &color, nullptr);
  GdkRGBA copy = *color;
  gdk_rgba_free(color);
  return copy;
}

// Luminance of c painted over a surface of luminance `under`.
double luminance(const GdkRGBA& c, double under) {
  double own = 0.2126 * c.red + 0.7152 * c.green + 0.0722 * c.blue;
  return own * c.alpha + under * (1 - c.alpha);
}

// The theme is the app's own: stock widgets and other windows (dialogs) are dark with white
// text whatever the desktop theme is, and nothing switches GTK to another theme.
TEST(VelmoraAppTest, StockWidgetsAndDialogsGetTheDarkTheme) {
  ProviderContainer container;
  VelmoraApp app(container);
  Gtk::Window dialog;
  Gtk::Entry entry;
  Gtk::Button button("Connect");
  struct Case {
    const char* name;
    Gtk::Widget* widget;
  } cases[] = {{"dialog", &dialog}, {"entry", &entry}, {"button", &button}};
  // Translucent surfaces are judged over the dialog's own surface.
  const double surface = luminance(styleColor(dialog, "background-color"), 1.0);
  for (const Case& c : cases) {
    EXPECT_LT(luminance(styleColor(*c.widget, "background-color"), surface), 0.3) << c.name;
    EXPECT_GT(luminance(styleColor(*c.widget, "color"), surface), 0.95) << c.name;
  }
  EXPECT_FALSE(Gtk::Settings::get_default()->property_gtk_application_prefer_dark_theme());
}

TEST(VelmoraAppTest, StartingBuildsNoServiceObject) {
  ProviderContainer container;
  VelmoraApp app(container);
  EXPECT_TRUE(container.exists(routerProvider));
  EXPECT_FALSE(container.exists(sharedPrefsProvider));
}

}  // namespace
}  // namespace velmora
