// The messenger keeps the channel handlers of one view.
#include <map>

#include "internal.h"

// GObject allocates instances without running C++ constructors, so the map is held by pointer:
// created in init and deleted in finalize.
struct _VelmoraEngineMessenger {
  GObject parent_instance;
  std::map<std::string, velmora::engine::MethodCallHandler>* handlers;
};

G_DEFINE_TYPE(VelmoraEngineMessenger, velmora_engine_messenger, G_TYPE_OBJECT)

static void velmora_engine_messenger_finalize(GObject* object) {
  VelmoraEngineMessenger* self = VELMORA_ENGINE_MESSENGER(object);
  // Clears the runtime's current messenger first, so the application side cannot later reach a
  // freed object.
  velmora::engine::internal::forgetMessenger(self);
  delete self->handlers;
  G_OBJECT_CLASS(velmora_engine_messenger_parent_class)->finalize(object);
}

static void velmora_engine_messenger_class_init(VelmoraEngineMessengerClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = velmora_engine_messenger_finalize;
}

static void velmora_engine_messenger_init(VelmoraEngineMessenger* self) {
  self->handlers = new std::map<std::string, velmora::engine::MethodCallHandler>();
}

VelmoraEngineMessenger* velmora_engine_messenger_new(void) {
  return VELMORA_ENGINE_MESSENGER(g_object_new(VELMORA_ENGINE_TYPE_MESSENGER, nullptr));
}

namespace velmora::engine::internal {

// Returns a copy of the handler, so a handler that replaces or removes its own channel while
// running does not destroy the function being executed; a NULL messenger finds nothing, which
// dispatch answers with kNotImplemented.
std::optional<MethodCallHandler> findHandler(VelmoraEngineMessenger* messenger,
                                             const std::string& channel) {
  if (messenger == nullptr) return std::nullopt;
  auto it = messenger->handlers->find(channel);
  if (it == messenger->handlers->end()) return std::nullopt;
  return it->second;
}

void setHandler(VelmoraEngineMessenger* messenger, const std::string& channel,
                MethodCallHandler handler) {
  g_return_if_fail(VELMORA_ENGINE_IS_MESSENGER(messenger));
  // A non-empty handler replaces any earlier one for the same channel name; an empty one erases
  // the channel, and erasing a missing name does nothing.
  if (handler) {
    (*messenger->handlers)[channel] = std::move(handler);
  } else {
    messenger->handlers->erase(channel);
  }
}

}  // namespace velmora::engine::internal
