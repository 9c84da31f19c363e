// The engine's C API for the launcher: project, view, plugin registry and registrars.
#pragma once

#include "velmora/engine/messenger.h"
#include "velmora/engine/plugin_registrar.h"
#include "velmora/engine/plugin_registry.h"
#include "velmora/engine/project.h"
#include "velmora/engine/view.h"
