// Method channels and the application side's view of the engine.  Everything runs on the main
// loop; calls and replies always travel through a later loop iteration, so a caller never sees
// its reply inside its own call.
#include "velmora/engine/runtime.h"

#include <exception>
#include <memory>
#include <utility>

#include "internal.h"

namespace velmora::engine {

MethodResponse MethodResponse::success(Value result) {
  MethodResponse r;
  r.kind = Kind::kSuccess;
  r.result = std::move(result);
  return r;
}

MethodResponse MethodResponse::error(std::string code, std::string message, Value details) {
  MethodResponse r;
  r.kind = Kind::kError;
  r.errorCode = std::move(code);
  r.errorMessage = std::move(message);
  r.errorDetails = std::move(details);
  return r;
}

MethodResponse MethodResponse::notImplemented() {
  MethodResponse r;
  r.kind = Kind::kNotImplemented;
  return r;
}

namespace internal {
namespace {

// What setCurrent last recorded: view and messenger are cleared by forgetView and forgetMessenger,
// while arguments and assets are copies that outlive the project.
struct Current {
  VelmoraEngineView* view = nullptr;            // weak
  VelmoraEngineMessenger* messenger = nullptr;  // weak
  std::vector<std::string> arguments;
  std::string assets;
};

Current& current() {
  // Leaked on purpose, so tasks or late callers running during static destruction still find valid
  // state.
  static Current* state = new Current();  // never destroyed: used up to the process's end
  return *state;
}

// Runs one posted task; exceptions are caught and logged so that none unwinds through GLib's C
// frames, and G_SOURCE_REMOVE makes each task run once before deletePosted frees it.
gboolean runPosted(gpointer data) {
  auto* fn = static_cast<std::function<void()>*>(data);
  try {
    (*fn)();
  } catch (const std::exception& e) {
    g_critical("velmora engine: uncaught exception in a main-loop task: %s", e.what());
  } catch (...) {
    g_critical("velmora engine: uncaught non-standard exception in a main-loop task");
  }
  return G_SOURCE_REMOVE;
}

void deletePosted(gpointer data) {
  delete static_cast<std::function<void()>*>(data);
}

// One call's reply: delivered at most once, and an error if the handler drops it.
class PendingReply {
 public:
  PendingReply(std::string channel, std::string method, ReplyFn onReply)
      : channel_(std::move(channel)), method_(std::move(method)), onReply_(std::move(onReply)) {}
  // The object is shared by dispatch and every copy of the handler's reply function, so this runs
  // when the last copy is gone; a call never answered gets "no_reply" through the usual posted
  // path.
  ~PendingReply() {
    if (!done_) {
      deliver(MethodResponse::error(
          "no_reply",
          "the handler of " + channel_ + " dropped the call " + method_ + " without replying"));
    }
  }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  bool done() const { return done_; }

  void deliver(MethodResponse response) {
    if (done_) {
      g_warning("velmora engine: second reply to %s on channel %s ignored", method_.c_str(),
                channel_.c_str());
      return;
    }
    done_ = true;
    // Without a callback the reply is only marked done.
    if (!onReply_) return;
    // Posted rather than called, so onReply never runs inside the handler, dispatch or
    // invokeMethod.
    post([fn = std::move(onReply_), response = std::move(response)]() { fn(response); });
  }

 private:
  std::string channel_;
  std::string method_;
  ReplyFn onReply_;
  bool done_ = false;
};

// A handler that keeps its reply function for later keeps pending alive; one that throws before
// replying gets "exception", and one that throws after replying only produces a warning.
void dispatch(VelmoraEngineMessenger* messenger, const std::string& channel, MethodCall call,
              ReplyFn onReply) {
  auto pending = std::make_shared<PendingReply>(channel, call.method, std::move(onReply));
  std::optional<MethodCallHandler> handler = findHandler(messenger, channel);
  if (!handler) {
    pending->deliver(MethodResponse::notImplemented());
    return;
  }
  ReplyFn reply = [pending](MethodResponse response) { pending->deliver(std::move(response)); };
  std::string failure;
  try {
    (*handler)(call, std::move(reply));
    return;
  } catch (const std::exception& e) {
    failure = e.what();
  } catch (...) {
    failure = "unknown exception";
  }
  // After a throw, done tells whether the handler had already replied.
  if (pending->done()) {
    g_warning("velmora engine: the handler of %s threw after replying to %s: %s", channel.c_str(),
              call.method.c_str(), failure.c_str());
  } else {
    pending->deliver(MethodResponse::error("exception", failure));
  }
}

}  // namespace

// The task runs at default priority on the default context; the heap copy is owned by the source,
// and deletePosted frees it even if the source is removed before running.
void post(std::function<void()> fn) {
  g_idle_add_full(G_PRIORITY_DEFAULT, runPosted, new std::function<void()>(std::move(fn)),
                  deletePosted);
}

void setCurrent(VelmoraEngineView* view, VelmoraEngineProject* project) {
  Current& c = current();
  c.view = view;
  // Not referenced: forgetMessenger clears it when that messenger is finalized.
  c.messenger = velmora_engine_view_get_messenger(view);
  c.arguments.clear();
  for (char** arg = velmora_engine_project_get_entrypoint_arguments(project); *arg != nullptr;
       ++arg) {
    c.arguments.emplace_back(*arg);
  }
  c.assets = velmora_engine_project_get_assets_path(project);
}

void forgetView(VelmoraEngineView* view) {
  // Only a matching view is cleared, so disposing some other view leaves the current one in place.
  if (current().view == view) current().view = nullptr;
}

void forgetMessenger(VelmoraEngineMessenger* messenger) {
  if (current().messenger == messenger) current().messenger = nullptr;
}

VelmoraEngineMessenger* currentMessenger() {
  return current().messenger;
}

}  // namespace internal

void setMethodCallHandler(Messenger* messenger, const std::string& channel,
                          MethodCallHandler handler) {
  internal::setHandler(messenger, channel, std::move(handler));
}

void invokeMethod(Messenger* messenger, const std::string& channel, const std::string& method,
                  Value arguments, ReplyFn onReply) {
  // The messenger is held until dispatch, so a view closed meanwhile cannot leave it dangling.
  if (messenger != nullptr) g_object_ref(messenger);
  // Dispatch happens in a later iteration; a NULL messenger finds no handler and answers
  // kNotImplemented.
  internal::post([messenger, channel, call = MethodCall{method, std::move(arguments)},
                  onReply = std::move(onReply)]() mutable {
    internal::dispatch(messenger, channel, std::move(call), std::move(onReply));
    // Released only after dispatch, so the handler lookup never sees a freed messenger.
    if (messenger != nullptr) g_object_unref(messenger);
  });
}

void invokeMethod(const std::string& channel, const std::string& method, Value arguments,
                  ReplyFn onReply) {
  // The current messenger is read now, so a view that becomes current later does not receive this
  // call.
  invokeMethod(internal::currentMessenger(), channel, method, std::move(arguments),
               std::move(onReply));
}

const std::vector<std::string>& entrypointArguments() {
  // Empty until setCurrent runs; the reference stays valid for the whole process because Current
  // is never destroyed.
  return internal::current().arguments;
}

void attachRootWidget(GtkWidget* widget) {
  g_return_if_fail(GTK_IS_WIDGET(widget));
  VelmoraEngineView* view = internal::current().view;
  // NULL before any view has been realized, or after the current view has been disposed.
  if (view == nullptr) {
    g_critical("velmora engine: attachRootWidget called without an engine view");
    return;
  }
  internal::viewAttachRoot(view, widget);
}

std::string assetsDir() {
  // Empty before setCurrent runs, so the default bundle location is computed; the project setter
  // never stores "".
  if (internal::current().assets.empty()) return internal::besideProgram("share/velmora");
  return internal::current().assets;
}

}  // namespace velmora::engine
