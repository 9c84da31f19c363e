// The engine view.  A hidden GTK 3 window draws nothing, so the content's first frame is drawn
// on an offscreen stage laid out at the window's size; only then is "first-frame" emitted and
// the content moved into the view, so the window is shown together with a drawn frame.
#include <pango/pangocairo.h>

#include <cstdio>
#include <cstdlib>
#include <exception>

#include "app_library.h"
#include "internal.h"

struct _VelmoraEngineView {
  GtkBin parent_instance;
  VelmoraEngineProject* project;
  VelmoraEngineMessenger* messenger;
  GdkRGBA background;
  GtkWidget* root;   // the application's root view (a reference of our own)
  GtkWidget* stage;  // offscreen window holding the root until the first frame
  velmora::engine::internal::AppEntry entry;
  guint start_source;
  guint handoff_source;
  gboolean started;
  gboolean first_frame_done;
  gboolean focus_wanted;
};

enum { SIGNAL_FIRST_FRAME, N_SIGNALS };
static guint view_signals[N_SIGNALS];

static void registry_iface_init(VelmoraEnginePluginRegistryInterface* iface);

G_DEFINE_TYPE_WITH_CODE(VelmoraEngineView, velmora_engine_view, GTK_TYPE_BIN,
                        G_IMPLEMENT_INTERFACE(VELMORA_ENGINE_TYPE_PLUGIN_REGISTRY,
                                              registry_iface_init))

static void remove_from_parent(GtkWidget* widget) {
  GtkWidget* parent = gtk_widget_get_parent(widget);
  if (parent != nullptr) gtk_container_remove(GTK_CONTAINER(parent), widget);
}

// The size the view will get in its window: the window's default size less its title bar.
static void stage_size(VelmoraEngineView* self, int* width, int* height) {
  *width = -1;
  *height = -1;
  GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(self));
  if (GTK_IS_WINDOW(toplevel)) {
    gtk_window_get_default_size(GTK_WINDOW(toplevel), width, height);
    GtkWidget* titlebar = gtk_window_get_titlebar(GTK_WINDOW(toplevel));
    if (titlebar != nullptr && gtk_widget_get_visible(titlebar) && *height > 0) {
      int minimum = 0;
      int natural = 0;
      gtk_widget_get_preferred_height(titlebar, &minimum, &natural);
      *height = MAX(1, *height - natural);
    }
  }
  if (*width <= 0) *width = 640;
  if (*height <= 0) *height = 480;
}

static gboolean stage_draw_background(GtkWidget*, cairo_t* cr, gpointer data) {
  auto* self = static_cast<VelmoraEngineView*>(data);
  gdk_cairo_set_source_rgba(cr, &self->background);
  cairo_paint(cr);
  return FALSE;
}

static gboolean handoff(gpointer data) {
  auto* self = static_cast<VelmoraEngineView*>(data);
  self->handoff_source = 0;
  if (self->root != nullptr) {
    remove_from_parent(self->root);
    gtk_container_add(GTK_CONTAINER(self), self->root);
  }
  gtk_widget_destroy(self->stage);
  self->stage = nullptr;
  self->first_frame_done = TRUE;
  if (self->focus_wanted && self->root != nullptr) {
    gtk_widget_child_focus(self->root, GTK_DIR_TAB_FORWARD);
  }
  g_signal_emit(self, view_signals[SIGNAL_FIRST_FRAME], 0);
  return G_SOURCE_REMOVE;
}

static void stage_drawn(GtkWidget*, cairo_t*, gpointer data) {
  auto* self = static_cast<VelmoraEngineView*>(data);
  // Moving the content must wait until the stage has finished this frame.
  if (self->handoff_source == 0 && !self->first_frame_done) {
    self->handoff_source = g_idle_add_full(G_PRIORITY_HIGH_IDLE, handoff, self, nullptr);
  }
}

static void begin_first_frame(VelmoraEngineView* self) {
  int width = 0;
  int height = 0;
  stage_size(self, &width, &height);
  self->stage = gtk_offscreen_window_new();
  gtk_widget_set_app_paintable(self->stage, TRUE);
  gtk_window_set_default_size(GTK_WINDOW(self->stage), width, height);
  g_signal_connect(self->stage, "draw", G_CALLBACK(stage_draw_background), self);
  g_signal_connect_after(self->stage, "draw", G_CALLBACK(stage_drawn), self);
  if (self->root != nullptr) gtk_container_add(GTK_CONTAINER(self->stage), self->root);
  gtk_widget_show(self->stage);
}

static gboolean start_application(gpointer data) {
  auto* self = static_cast<VelmoraEngineView*>(data);
  self->start_source = 0;
  const char* path = velmora_engine_project_get_application_library_path(self->project);
  std::string error;
  self->entry = velmora::engine::internal::loadApplicationLibrary(path, &error);
  if (self->entry == nullptr) {
    // Nothing could ever be drawn: say why and stop rather than leave a blank window.
    std::fprintf(stderr, "velmora: cannot load the application library %s: %s\n", path,
                 error.c_str());
    std::exit(1);
  }
  try {
    self->entry();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "velmora: the application library failed to start: %s\n", e.what());
    std::exit(1);
  } catch (...) {
    std::fprintf(stderr, "velmora: the application library failed to start\n");
    std::exit(1);
  }
  begin_first_frame(self);
  return G_SOURCE_REMOVE;
}

static void velmora_engine_view_realize(GtkWidget* widget) {
  GTK_WIDGET_CLASS(velmora_engine_view_parent_class)->realize(widget);
  VelmoraEngineView* self = VELMORA_ENGINE_VIEW(widget);
  if (self->started) return;
  self->started = TRUE;
  // The first frame needs fonts.  Creating the font map starts fontconfig's set-up on Pango's
  // own thread, so it runs while the application library links instead of after it.
  pango_cairo_font_map_get_default();
  velmora::engine::internal::setCurrent(self, self->project);
  // The library is linked and its entry run from the loop, after the launcher has registered
  // the native components: what they set up on threads of their own overlaps the linking.
  self->start_source = g_idle_add_full(G_PRIORITY_HIGH, start_application, self, nullptr);
}

static gboolean velmora_engine_view_draw(GtkWidget* widget, cairo_t* cr) {
  VelmoraEngineView* self = VELMORA_ENGINE_VIEW(widget);
  gdk_cairo_set_source_rgba(cr, &self->background);
  cairo_paint(cr);
  return GTK_WIDGET_CLASS(velmora_engine_view_parent_class)->draw(widget, cr);
}

static void velmora_engine_view_grab_focus(GtkWidget* widget) {
  VelmoraEngineView* self = VELMORA_ENGINE_VIEW(widget);
  // The view itself takes no keys: the focus belongs in the application's content.
  if (self->first_frame_done && self->root != nullptr) {
    gtk_widget_child_focus(self->root, GTK_DIR_TAB_FORWARD);
  } else {
    self->focus_wanted = TRUE;
  }
}

static void velmora_engine_view_dispose(GObject* object) {
  VelmoraEngineView* self = VELMORA_ENGINE_VIEW(object);
  velmora::engine::internal::forgetView(self);
  if (self->start_source != 0) {
    g_source_remove(self->start_source);
    self->start_source = 0;
  }
  if (self->handoff_source != 0) {
    g_source_remove(self->handoff_source);
    self->handoff_source = 0;
  }
  if (self->stage != nullptr) {
    gtk_widget_destroy(self->stage);
    self->stage = nullptr;
  }
  g_clear_object(&self->root);
  g_clear_object(&self->project);
  g_clear_object(&self->messenger);
  G_OBJECT_CLASS(velmora_engine_view_parent_class)->dispose(object);
}

static VelmoraEnginePluginRegistrar* get_registrar_for_plugin(VelmoraEnginePluginRegistry* registry,
                                                              const char* name) {
  VelmoraEngineView* self = VELMORA_ENGINE_VIEW(registry);
  return velmora_engine_plugin_registrar_new(self->messenger, GTK_WIDGET(self), name);
}

static void registry_iface_init(VelmoraEnginePluginRegistryInterface* iface) {
  iface->get_registrar_for_plugin = get_registrar_for_plugin;
}

static void velmora_engine_view_class_init(VelmoraEngineViewClass* klass) {
  G_OBJECT_CLASS(klass)->dispose = velmora_engine_view_dispose;
  GtkWidgetClass* widget_class = GTK_WIDGET_CLASS(klass);
  widget_class->realize = velmora_engine_view_realize;
  widget_class->draw = velmora_engine_view_draw;
  widget_class->grab_focus = velmora_engine_view_grab_focus;
  view_signals[SIGNAL_FIRST_FRAME] =
      g_signal_new("first-frame", G_TYPE_FROM_CLASS(klass), G_SIGNAL_RUN_LAST, 0, nullptr, nullptr,
                   nullptr, G_TYPE_NONE, 0);
}

static void velmora_engine_view_init(VelmoraEngineView* self) {
  self->messenger = velmora_engine_messenger_new();
  self->background = GdkRGBA{0.0, 0.0, 0.0, 1.0};
}

VelmoraEngineView* velmora_engine_view_new(VelmoraEngineProject* project) {
  g_return_val_if_fail(VELMORA_ENGINE_IS_PROJECT(project), nullptr);
  auto* self = VELMORA_ENGINE_VIEW(g_object_new(VELMORA_ENGINE_TYPE_VIEW, nullptr));
  self->project = VELMORA_ENGINE_PROJECT(g_object_ref(project));
  return self;
}

void velmora_engine_view_set_background_color(VelmoraEngineView* view, const GdkRGBA* color) {
  g_return_if_fail(VELMORA_ENGINE_IS_VIEW(view));
  g_return_if_fail(color != nullptr);
  view->background = *color;
  gtk_widget_queue_draw(GTK_WIDGET(view));
}

VelmoraEngineMessenger* velmora_engine_view_get_messenger(VelmoraEngineView* view) {
  g_return_val_if_fail(VELMORA_ENGINE_IS_VIEW(view), nullptr);
  return view->messenger;
}

VelmoraEngineProject* velmora_engine_view_get_project(VelmoraEngineView* view) {
  g_return_val_if_fail(VELMORA_ENGINE_IS_VIEW(view), nullptr);
  return view->project;
}

gboolean velmora_engine_view_get_first_frame_done(VelmoraEngineView* view) {
  g_return_val_if_fail(VELMORA_ENGINE_IS_VIEW(view), FALSE);
  return view->first_frame_done;
}

namespace velmora::engine::internal {

void viewAttachRoot(VelmoraEngineView* self, GtkWidget* widget) {
  if (self->root == widget) return;
  g_object_ref_sink(widget);
  if (self->root != nullptr) {
    remove_from_parent(self->root);
    g_object_unref(self->root);
  }
  self->root = widget;
  remove_from_parent(widget);
  gtk_widget_show(widget);
  if (self->first_frame_done) {
    gtk_container_add(GTK_CONTAINER(self), widget);
  } else if (self->stage != nullptr) {
    gtk_container_add(GTK_CONTAINER(self->stage), widget);
  }
  // Otherwise the stage takes it when the first frame begins.
}

}  // namespace velmora::engine::internal
