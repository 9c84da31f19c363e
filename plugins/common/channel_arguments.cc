// Argument checks shared by the native components.
#include "common/channel_arguments.h"

namespace velmora::plugins {

// Returns the value only when the arguments are a map and `name` maps to a string; otherwise it
// writes one error reply through `error`, which must therefore be non-null, and returns nothing.
std::optional<std::string> stringArgument(const velmora::engine::MethodCall& call, const char* name,
                                          velmora::engine::MethodResponse* error) {
  const auto& args = call.arguments;
  if (!args.is_object()) {
    *error = velmora::engine::MethodResponse::error("invalid_argument",
                                                    call.method + ": the arguments must be a map");
    return std::nullopt;
  }
  auto it = args.find(name);
  // A key that is present but holds a number, null or nested value fails the same way as a missing
  // key.
  if (it == args.end() || !it->is_string()) {
    *error = velmora::engine::MethodResponse::error(
        "invalid_argument", call.method + ": \"" + name + "\" must be a string");
    return std::nullopt;
  }
  return it->get<std::string>();
}

}  // namespace velmora::plugins
