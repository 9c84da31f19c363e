// The engine's C++ API for the application library and the native components: named method
// channels with JSON-like values, the entry-point arguments, the root widget and the assets.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "velmora/engine/messenger.h"

namespace velmora::engine {

using Value = nlohmann::json;
using Messenger = VelmoraEngineMessenger;

struct MethodResponse {
  enum class Kind { kSuccess, kError, kNotImplemented };
  Kind kind = Kind::kSuccess;
  Value result;
  std::string errorCode;
  std::string errorMessage;
  Value errorDetails;

  static MethodResponse success(Value result = nullptr);
  static MethodResponse error(std::string code, std::string message, Value details = nullptr);
  static MethodResponse notImplemented();
  bool ok() const { return kind == Kind::kSuccess; }
};

struct MethodCall {
  std::string method;
  Value arguments;
};

using ReplyFn = std::function<void(MethodResponse)>;
using MethodCallHandler = std::function<void(const MethodCall&, ReplyFn)>;

// Native side.  The handler replies exactly once, now or later; a second reply is ignored (and
// logged), a call dropped without a reply is answered with the error "no_reply", and a handler
// that throws answers the error "exception" with the exception's text.  An empty handler
// removes the channel.
void setMethodCallHandler(Messenger* messenger, const std::string& channel,
                          MethodCallHandler handler);

// Application side: calls a channel of the current messenger (the one of the view that started
// the application library).  The call is dispatched, and onReply runs, in later main-loop
// iterations, never inside invokeMethod.  A channel without a handler (or no messenger at all)
// answers kNotImplemented.
void invokeMethod(const std::string& channel, const std::string& method, Value arguments,
                  ReplyFn onReply);
// The same on a given messenger.
void invokeMethod(Messenger* messenger, const std::string& channel, const std::string& method,
                  Value arguments, ReplyFn onReply);

// The arguments the launcher gave to the project (without the program name).
const std::vector<std::string>& entrypointArguments();

// Puts the application's root view into the engine view (replacing an earlier one).  The view
// keeps a reference; the widget is shown.
void attachRootWidget(GtkWidget* widget);

// The assets folder, without a trailing slash ("<dir of the program>/../share/velmora" unless
// the project says otherwise).
std::string assetsDir();

}  // namespace velmora::engine
