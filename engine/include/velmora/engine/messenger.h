// The messenger: the named method channels of one engine view.  Handlers are installed with
// velmora::engine::setMethodCallHandler (runtime.h).
#pragma once

#include <glib-object.h>

G_BEGIN_DECLS

#define VELMORA_ENGINE_TYPE_MESSENGER (velmora_engine_messenger_get_type())
G_DECLARE_FINAL_TYPE(VelmoraEngineMessenger, velmora_engine_messenger, VELMORA_ENGINE, MESSENGER,
                     GObject)

// A messenger of its own; views create theirs.  Useful to host native components without a view.
VelmoraEngineMessenger* velmora_engine_messenger_new(void);

G_END_DECLS
