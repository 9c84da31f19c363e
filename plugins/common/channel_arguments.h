// Reading the arguments of a channel call: a missing or mistyped argument is a clear error.
#pragma once

#include <optional>
#include <string>

#include "velmora/engine/runtime.h"

namespace velmora::plugins {

// The string argument `name` of a call whose arguments are a map; on failure *error holds the
// "invalid_argument" reply to give.
std::optional<std::string> stringArgument(const velmora::engine::MethodCall& call, const char* name,
                                          velmora::engine::MethodResponse* error);

}  // namespace velmora::plugins
