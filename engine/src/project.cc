// The engine project: entry-point arguments and the locations of the application library and
// assets, which default to the bundle layout around the program (bin/, lib/, share/velmora/).
#include "internal.h"

// All three fields are owned; arguments is always a NULL-terminated vector, never NULL itself.
struct _VelmoraEngineProject {
  GObject parent_instance;
  char** arguments;
  char* library_path;
  char* assets_path;
};

G_DEFINE_TYPE(VelmoraEngineProject, velmora_engine_project, G_TYPE_OBJECT)

static void velmora_engine_project_finalize(GObject* object) {
  VelmoraEngineProject* self = VELMORA_ENGINE_PROJECT(object);
  g_strfreev(self->arguments);
  g_free(self->library_path);
  g_free(self->assets_path);
  G_OBJECT_CLASS(velmora_engine_project_parent_class)->finalize(object);
}

static void velmora_engine_project_class_init(VelmoraEngineProjectClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = velmora_engine_project_finalize;
}

static void velmora_engine_project_init(VelmoraEngineProject* self) {
  // A vector holding just the terminator, so the getter never returns NULL and callers can walk it
  // without a check.
  self->arguments = g_new0(char*, 1);
  // Computed when the project is constructed: a program at /opt/app/bin/prog gives
  // /opt/app/lib/libappcore.so.
  self->library_path =
      g_strdup(velmora::engine::internal::besideProgram("lib/libappcore.so").c_str());
  // Canonicalisation leaves no trailing slash, matching what the setter produces.
  self->assets_path = g_strdup(velmora::engine::internal::besideProgram("share/velmora").c_str());
}

VelmoraEngineProject* velmora_engine_project_new(void) {
  return VELMORA_ENGINE_PROJECT(g_object_new(VELMORA_ENGINE_TYPE_PROJECT, nullptr));
}

void velmora_engine_project_set_entrypoint_arguments(VelmoraEngineProject* project, char** argv) {
  g_return_if_fail(VELMORA_ENGINE_IS_PROJECT(project));
  g_strfreev(project->arguments);
  // A deep copy, so the caller keeps ownership of argv; NULL becomes an empty vector to keep the
  // non-NULL rule.
  project->arguments = argv != nullptr ? g_strdupv(argv) : g_new0(char*, 1);
}

char** velmora_engine_project_get_entrypoint_arguments(VelmoraEngineProject* project) {
  g_return_val_if_fail(VELMORA_ENGINE_IS_PROJECT(project), nullptr);
  return project->arguments;
}

void velmora_engine_project_set_application_library_path(VelmoraEngineProject* project,
                                                         const char* path) {
  g_return_if_fail(VELMORA_ENGINE_IS_PROJECT(project));
  // A NULL path is rejected with a critical, and the earlier path stays.
  g_return_if_fail(path != nullptr);
  g_free(project->library_path);
  project->library_path = g_strdup(path);
}

const char* velmora_engine_project_get_application_library_path(VelmoraEngineProject* project) {
  g_return_val_if_fail(VELMORA_ENGINE_IS_PROJECT(project), nullptr);
  return project->library_path;
}

void velmora_engine_project_set_assets_path(VelmoraEngineProject* project, const char* path) {
  g_return_if_fail(VELMORA_ENGINE_IS_PROJECT(project));
  g_return_if_fail(path != nullptr);
  g_free(project->assets_path);
  // Trailing slashes are dropped but one character is kept: "/data/" becomes "/data" and "///"
  // becomes "/", so the root stays a valid path.
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  project->assets_path = g_strdup(trimmed.c_str());
}

const char* velmora_engine_project_get_assets_path(VelmoraEngineProject* project) {
  g_return_val_if_fail(VELMORA_ENGINE_IS_PROJECT(project), nullptr);
  // The returned string belongs to the project and stays valid until the next set or finalize.
  return project->assets_path;
}
