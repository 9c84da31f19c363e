// What the engine's parts share among themselves and keep from their users.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "velmora/engine/engine.h"
#include "velmora/engine/runtime.h"

namespace velmora::engine::internal {

// Runs fn in a later iteration of the default main context.
void post(std::function<void()> fn);

// The handler of a channel, if any.
std::optional<MethodCallHandler> findHandler(VelmoraEngineMessenger* messenger,
                                             const std::string& channel);
void setHandler(VelmoraEngineMessenger* messenger, const std::string& channel,
                MethodCallHandler handler);

// The view that started the application library: its messenger, arguments and assets serve
// the application side of the runtime API.
void setCurrent(VelmoraEngineView* view, VelmoraEngineProject* project);
void forgetView(VelmoraEngineView* view);
void forgetMessenger(VelmoraEngineMessenger* messenger);
VelmoraEngineMessenger* currentMessenger();

// Implemented by the view.
void viewAttachRoot(VelmoraEngineView* view, GtkWidget* widget);

// "<dir of the running program>/../<relative>", lexically normalised.
std::string besideProgram(const char* relative);

}  // namespace velmora::engine::internal
