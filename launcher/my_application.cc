// The launcher's application object: registers (never unique), opens the window, starts the
// engine with the command-line arguments and shows the window with the first drawn frame.
#include "my_application.h"

#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

#include "generated_plugin_registrant.h"
#include "velmora/build_config.h"
#include "velmora/engine/engine.h"

struct _MyApplication {
  GtkApplication parent_instance;
  char** entrypoint_arguments;
};

G_DEFINE_TYPE(MyApplication, my_application, GTK_TYPE_APPLICATION)

// The window appears only once the engine has drawn the first frame of its content.
static void first_frame_cb(MyApplication* self, VelmoraEngineView* view) {
  (void)self;
  gtk_widget_show(gtk_widget_get_toplevel(GTK_WIDGET(view)));
}

static void my_application_activate(GApplication* application) {
  MyApplication* self = MY_APPLICATION(application);
  GtkWindow* window = GTK_WINDOW(gtk_application_window_new(GTK_APPLICATION(application)));

  // A header bar fits GNOME Shell and Wayland; other X11 window managers draw their own title
  // bar, where a header bar would look foreign.
  gboolean use_header_bar = TRUE;
#ifdef GDK_WINDOWING_X11
  GdkScreen* screen = gtk_window_get_screen(window);
  if (GDK_IS_X11_SCREEN(screen)) {
    const gchar* wm_name = gdk_x11_screen_get_window_manager_name(screen);
    if (g_strcmp0(wm_name, "GNOME Shell") != 0) use_header_bar = FALSE;
  }
#endif
  if (use_header_bar) {
    GtkHeaderBar* header_bar = GTK_HEADER_BAR(gtk_header_bar_new());
    gtk_widget_show(GTK_WIDGET(header_bar));
    gtk_header_bar_set_title(header_bar, "velmora_multiplatform");
    gtk_header_bar_set_show_close_button(header_bar, TRUE);
    gtk_window_set_titlebar(window, GTK_WIDGET(header_bar));
  } else {
    gtk_window_set_title(window, "velmora_multiplatform");
  }

  gtk_window_set_default_size(window, 1280, 720);

  g_autoptr(VelmoraEngineProject) project = velmora_engine_project_new();
  velmora_engine_project_set_entrypoint_arguments(project, self->entrypoint_arguments);

  VelmoraEngineView* view = velmora_engine_view_new(project);
  GdkRGBA background_color;
  gdk_rgba_parse(&background_color, "#000000");
  velmora_engine_view_set_background_color(view, &background_color);
  gtk_widget_show(GTK_WIDGET(view));
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));

  g_signal_connect_swapped(view, "first-frame", G_CALLBACK(first_frame_cb), self);
  gtk_widget_realize(GTK_WIDGET(view));

  register_native_components(VELMORA_ENGINE_PLUGIN_REGISTRY(view));

  gtk_widget_grab_focus(GTK_WIDGET(view));
}

static gboolean my_application_local_command_line(GApplication* application, gchar*** arguments,
                                                  int* exit_status) {
  MyApplication* self = MY_APPLICATION(application);
  // The program name is not an argument of the application (and may be missing altogether
  // when the program was exec'd with an empty argument vector).
  self->entrypoint_arguments = g_strdupv((*arguments)[0] != nullptr ? *arguments + 1 : *arguments);

  g_autoptr(GError) error = nullptr;
  if (!g_application_register(application, nullptr, &error)) {
    g_warning("Failed to register: %s", error->message);
    *exit_status = 1;
    return TRUE;
  }

  g_application_activate(application);
  *exit_status = 0;

  return TRUE;
}

static void my_application_startup(GApplication* application) {
  // Before GTK starts, so that the keyring's handshake overlaps GTK's start-up rather than the
  // splash; and after the registration, which has made the session bus connection, and with it
  // GIO's D-Bus types, on this thread.  Started any earlier, the component's thread initialised
  // libsecret's classes while this one registered the D-Bus connection's type, and GLib's type
  // system deadlocked the two.
  start_native_components();
  G_APPLICATION_CLASS(my_application_parent_class)->startup(application);
}

static void my_application_shutdown(GApplication* application) {
  G_APPLICATION_CLASS(my_application_parent_class)->shutdown(application);
}

static void my_application_dispose(GObject* object) {
  MyApplication* self = MY_APPLICATION(object);
  g_clear_pointer(&self->entrypoint_arguments, g_strfreev);
  G_OBJECT_CLASS(my_application_parent_class)->dispose(object);
}

static void my_application_class_init(MyApplicationClass* klass) {
  G_APPLICATION_CLASS(klass)->activate = my_application_activate;
  G_APPLICATION_CLASS(klass)->local_command_line = my_application_local_command_line;
  G_APPLICATION_CLASS(klass)->startup = my_application_startup;
  G_APPLICATION_CLASS(klass)->shutdown = my_application_shutdown;
  G_OBJECT_CLASS(klass)->dispose = my_application_dispose;
}

static void my_application_init(MyApplication* self) {
  (void)self;
}

MyApplication* my_application_new() {
  g_set_prgname(velmora::build::kAppId);
  return MY_APPLICATION(g_object_new(my_application_get_type(), "application-id",
                                     velmora::build::kAppId, "flags", G_APPLICATION_NON_UNIQUE,
                                     nullptr));
}
