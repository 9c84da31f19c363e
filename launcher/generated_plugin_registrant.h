// Registers the native components with the engine, in their fixed order.
#pragma once

#include "velmora/engine/engine.h"

void register_native_components(VelmoraEnginePluginRegistry* registry);
