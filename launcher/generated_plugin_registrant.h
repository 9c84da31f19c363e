// Registers the native components with the engine, in their fixed order.
#pragma once

#include "velmora/engine/engine.h"

void register_native_components(VelmoraEnginePluginRegistry* registry);

// Lets the components that read ahead start before GTK and the window do (after the
// application's registration).
void start_native_components(void);
