// A registrar ties one native component to the messenger (and view) it was registered with.
#include "velmora/engine/plugin_registrar.h"

// Holds a strong reference to the messenger, a weak pointer to the view and its own copy of the
// name.
struct _VelmoraEnginePluginRegistrar {
  GObject parent_instance;
  // Referenced in new and released in dispose, so the channels stay usable even after the view is
  // gone.
  VelmoraEngineMessenger* messenger;
  GtkWidget* view;  // weak
  char* name;
};

G_DEFINE_TYPE(VelmoraEnginePluginRegistrar, velmora_engine_plugin_registrar, G_TYPE_OBJECT)

static void velmora_engine_plugin_registrar_dispose(GObject* object) {
  VelmoraEnginePluginRegistrar* self = VELMORA_ENGINE_PLUGIN_REGISTRAR(object);
  // The weak pointer must be unregistered before the registrar goes, or GLib would write NULL into
  // freed memory when the view is finalized; if the view died first, GLib has already set it to
  // NULL.
  if (self->view != nullptr) {
    g_object_remove_weak_pointer(G_OBJECT(self->view), reinterpret_cast<gpointer*>(&self->view));
    self->view = nullptr;
  }
  // g_clear_object leaves NULL behind, so a repeated dispose does not unref twice.
  g_clear_object(&self->messenger);
  G_OBJECT_CLASS(velmora_engine_plugin_registrar_parent_class)->dispose(object);
}

static void velmora_engine_plugin_registrar_finalize(GObject* object) {
  g_free(VELMORA_ENGINE_PLUGIN_REGISTRAR(object)->name);
  G_OBJECT_CLASS(velmora_engine_plugin_registrar_parent_class)->finalize(object);
}

static void velmora_engine_plugin_registrar_class_init(VelmoraEnginePluginRegistrarClass* klass) {
  G_OBJECT_CLASS(klass)->dispose = velmora_engine_plugin_registrar_dispose;
  G_OBJECT_CLASS(klass)->finalize = velmora_engine_plugin_registrar_finalize;
}

static void velmora_engine_plugin_registrar_init(VelmoraEnginePluginRegistrar*) {}

VelmoraEnginePluginRegistrar* velmora_engine_plugin_registrar_new(VelmoraEngineMessenger* messenger,
                                                                  GtkWidget* view,
                                                                  const char* name) {
  // On an invalid messenger or a non-widget view, a critical is logged and NULL is returned.
  g_return_val_if_fail(VELMORA_ENGINE_IS_MESSENGER(messenger), nullptr);
  g_return_val_if_fail(view == nullptr || GTK_IS_WIDGET(view), nullptr);
  auto* self =
      VELMORA_ENGINE_PLUGIN_REGISTRAR(g_object_new(VELMORA_ENGINE_TYPE_PLUGIN_REGISTRAR, nullptr));
  self->messenger = VELMORA_ENGINE_MESSENGER(g_object_ref(messenger));
  self->view = view;
  if (view != nullptr) {
    g_object_add_weak_pointer(G_OBJECT(view), reinterpret_cast<gpointer*>(&self->view));
  }
  // A NULL name is stored as "", so get_name never returns NULL for a valid registrar.
  self->name = g_strdup(name != nullptr ? name : "");
  return self;
}

VelmoraEngineMessenger* velmora_engine_plugin_registrar_get_messenger(
    VelmoraEnginePluginRegistrar* registrar) {
  g_return_val_if_fail(VELMORA_ENGINE_IS_PLUGIN_REGISTRAR(registrar), nullptr);
  return registrar->messenger;
}

GtkWidget* velmora_engine_plugin_registrar_get_view(VelmoraEnginePluginRegistrar* registrar) {
  g_return_val_if_fail(VELMORA_ENGINE_IS_PLUGIN_REGISTRAR(registrar), nullptr);
  // NULL once the view has been finalized, because GLib clears the weak pointer then.
  return registrar->view;
}

const char* velmora_engine_plugin_registrar_get_name(VelmoraEnginePluginRegistrar* registrar) {
  g_return_val_if_fail(VELMORA_ENGINE_IS_PLUGIN_REGISTRAR(registrar), nullptr);
  return registrar->name;
}
