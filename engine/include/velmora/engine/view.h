// The engine view: the widget that hosts the application's root view.  Once realized it loads
// the application library and runs its entry point; it emits "first-frame" once, after the
// content has been drawn for the first time, so that the window can be shown with it.
#pragma once

#include <gtk/gtk.h>

#include "velmora/engine/messenger.h"
#include "velmora/engine/project.h"

G_BEGIN_DECLS

#define VELMORA_ENGINE_TYPE_VIEW (velmora_engine_view_get_type())
G_DECLARE_FINAL_TYPE(VelmoraEngineView, velmora_engine_view, VELMORA_ENGINE, VIEW, GtkBin)

// Signal "first-frame": void handler(VelmoraEngineView* view, gpointer user_data).

VelmoraEngineView* velmora_engine_view_new(VelmoraEngineProject* project);

// The colour painted behind the content (and alone, before the content exists).
void velmora_engine_view_set_background_color(VelmoraEngineView* view, const GdkRGBA* color);

// Transfer none.  The channels of this view.
VelmoraEngineMessenger* velmora_engine_view_get_messenger(VelmoraEngineView* view);

// Transfer none.
VelmoraEngineProject* velmora_engine_view_get_project(VelmoraEngineView* view);

// TRUE once "first-frame" has been emitted.
gboolean velmora_engine_view_get_first_frame_done(VelmoraEngineView* view);

G_END_DECLS
