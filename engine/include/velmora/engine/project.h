// The engine project: where the application library and its assets are, and the arguments
// handed to the application's entry point.
#pragma once

#include <glib-object.h>

G_BEGIN_DECLS

#define VELMORA_ENGINE_TYPE_PROJECT (velmora_engine_project_get_type())
G_DECLARE_FINAL_TYPE(VelmoraEngineProject, velmora_engine_project, VELMORA_ENGINE, PROJECT, GObject)

// A project with the default locations: "<dir of the program>/../lib/libappcore.so" and
// "<dir of the program>/../share/velmora".
VelmoraEngineProject* velmora_engine_project_new(void);

// Copies the NULL-terminated vector (NULL clears the arguments).
void velmora_engine_project_set_entrypoint_arguments(VelmoraEngineProject* project, char** argv);
// Transfer none; never NULL (an empty vector when unset).
char** velmora_engine_project_get_entrypoint_arguments(VelmoraEngineProject* project);

void velmora_engine_project_set_application_library_path(VelmoraEngineProject* project,
                                                         const char* path);
const char* velmora_engine_project_get_application_library_path(VelmoraEngineProject* project);

void velmora_engine_project_set_assets_path(VelmoraEngineProject* project, const char* path);
// Without a trailing slash.
const char* velmora_engine_project_get_assets_path(VelmoraEngineProject* project);

G_END_DECLS
