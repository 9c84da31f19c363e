// The engine layer in-process: method channels on a messenger, and the view's start of the
// application library with its first frame drawn before the window may be shown.
#include "velmora/engine/engine.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>

#include "velmora/engine/runtime.h"

namespace velmora::engine {
namespace {

using namespace std::chrono_literals;

// Turns the default main loop until cond holds or the timeout passes.
bool runLoopUntil(const std::function<bool()>& cond, std::chrono::milliseconds timeout = 5s) {
  // Returns false at the deadline instead of failing. Each pass runs one non-blocking iteration,
  // then sleeps 1 ms.
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!cond()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(1000);
  }
  return true;
}

// Lets every pending source run (replies that should not come would come now).
void settleLoop() {
  // Runs for a fixed 100 ms, draining every ready source each time, so a late or duplicate reply
  // arrives before replies_ is checked.
  auto until = std::chrono::steady_clock::now() + 100ms;
  while (std::chrono::steady_clock::now() < until) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    g_usleep(2000);
  }
}

class Channels : public testing::Test {
 protected:
  // Each test gets a fresh messenger, so handlers set in one test never reach another; TearDown
  // releases it.
  void SetUp() override { messenger_ = velmora_engine_messenger_new(); }
  void TearDown() override { g_object_unref(messenger_); }

  // Calls and waits; counts every reply so that duplicates show.
  MethodResponse call(const std::string& channel, const std::string& method, Value args = nullptr) {
    std::optional<MethodResponse> reply;
    replies_ = 0;
    invokeMethod(messenger_, channel, method, std::move(args), [&](MethodResponse r) {
      ++replies_;
      reply = std::move(r);
    });
    // The reply must be delivered from the main loop, never synchronously inside invokeMethod.
    EXPECT_FALSE(reply.has_value()) << "the reply came inside invokeMethod";
    EXPECT_TRUE(runLoopUntil([&] { return reply.has_value(); }));
    // After the first reply the loop keeps turning, so that a second reply would still be counted
    // in replies_.
    settleLoop();
    // If nothing arrived, an error with code "test" is returned, which fails the caller's
    // expectations.
    return reply.value_or(MethodResponse::error("test", "no reply"));
  }

  VelmoraEngineMessenger* messenger_ = nullptr;
  int replies_ = 0;
};

TEST_F(Channels, ArgumentsReachTheHandlerAndItsResultComesBack) {
  MethodCall seen;
  setMethodCallHandler(messenger_, "test/echo", [&](const MethodCall& c, ReplyFn reply) {
    seen = c;
    reply(MethodResponse::success(Value{{"echo", c.arguments}}));
  });
  // Cyrillic text, an emoji, a number and a nested list holding null check that arguments survive
  // the encoding unchanged.
  Value args = {{"key", "ключ 🔑"}, {"n", 3}, {"list", {1, "two", nullptr}}};
  MethodResponse r = call("test/echo", "say", args);
  EXPECT_EQ(seen.method, "say");
  EXPECT_EQ(seen.arguments, args);
  ASSERT_EQ(r.kind, MethodResponse::Kind::kSuccess);
  EXPECT_EQ(r.result, (Value{{"echo", args}}));
  EXPECT_EQ(replies_, 1);
}

// A null handler means none is installed. code and messagePart are the expected error code and a
// fragment of the message; an empty fragment matches any message.
struct HandlerCase {
  const char* name;
  std::function<void(const MethodCall&, ReplyFn)> handler;
  MethodResponse::Kind kind;
  const char* code;
  const char* messagePart;
};

class HandlerOutcomes : public Channels, public testing::WithParamInterface<HandlerCase> {};

TEST_P(HandlerOutcomes, AnswerExactlyOnce) {
  const HandlerCase& c = GetParam();
  if (c.handler) setMethodCallHandler(messenger_, "test/channel", c.handler);
  MethodResponse r = call("test/channel", "method", nullptr);
  EXPECT_EQ(r.kind, c.kind);
  EXPECT_EQ(r.errorCode, c.code);
  // find("") returns 0, so cases with an empty messagePart always pass this check.
  EXPECT_NE(r.errorMessage.find(c.messagePart), std::string::npos) << r.errorMessage;
  EXPECT_EQ(replies_, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Engine, HandlerOutcomes,
    testing::Values(
        HandlerCase{"NoHandler", nullptr, MethodResponse::Kind::kNotImplemented, "", ""},
        HandlerCase{"NotImplementedByHandler",
                    [](const MethodCall&, ReplyFn r) { r(MethodResponse::notImplemented()); },
                    MethodResponse::Kind::kNotImplemented, "", ""},
        HandlerCase{"Throws",
                    [](const MethodCall&, ReplyFn) { throw std::runtime_error("boom in handler"); },
                    MethodResponse::Kind::kError, "exception", "boom in handler"},
        HandlerCase{"RepliesTwice",
                    [](const MethodCall&, ReplyFn r) {
                      // Only the first reply counts; the success after it must neither replace it
                      // nor be delivered.
                      r(MethodResponse::error("first", "first reply"));
                      r(MethodResponse::success(2));
                    },
                    MethodResponse::Kind::kError, "first", "first reply"},
        HandlerCase{"ThrowsAfterReplying",
                    [](const MethodCall&, ReplyFn r) {
                      // An exception after the reply does not produce a second, error reply.
                      r(MethodResponse::success(1));
                      throw std::runtime_error("late");
                    },
                    MethodResponse::Kind::kSuccess, "", ""},
        HandlerCase{"DropsTheCall", [](const MethodCall&, ReplyFn) {}, MethodResponse::Kind::kError,
                    "no_reply", "dropped the call method"},
        HandlerCase{"RepliesLater",
                    [](const MethodCall&, ReplyFn r) {
                      // The ReplyFn is moved to the heap so it outlives the handler. The timeout
                      // calls it after 20 ms and frees it, well inside call()'s 5 s wait.
                      auto* held = new ReplyFn(std::move(r));
                      g_timeout_add(
                          20,
                          [](gpointer data) -> gboolean {
                            auto* reply = static_cast<ReplyFn*>(data);
                            (*reply)(MethodResponse::error("late", "replied after 20 ms"));
                            delete reply;
                            return G_SOURCE_REMOVE;
                          },
                          held);
                    },
                    MethodResponse::Kind::kError, "late", "after 20 ms"}),
    [](const testing::TestParamInfo<HandlerCase>& info) { return info.param.name; });

TEST_F(Channels, RemovingTheHandlerLeavesTheChannelUnanswered) {
  setMethodCallHandler(messenger_, "test/gone",
                       [](const MethodCall&, ReplyFn r) { r(MethodResponse::success(true)); });
  EXPECT_EQ(call("test/gone", "x").kind, MethodResponse::Kind::kSuccess);
  // Passing nullptr removes the handler, and the channel then answers not-implemented.
  setMethodCallHandler(messenger_, "test/gone", nullptr);
  EXPECT_EQ(call("test/gone", "x").kind, MethodResponse::Kind::kNotImplemented);
}

TEST_F(Channels, ChannelsOfOneMessengerAreNotSeenByAnother) {
  setMethodCallHandler(messenger_, "test/mine",
                       [](const MethodCall&, ReplyFn r) { r(MethodResponse::success(true)); });
  // A second messenger keeps its own channel table, so the handler for "test/mine" is not found
  // there.
  VelmoraEngineMessenger* other = velmora_engine_messenger_new();
  std::optional<MethodResponse> reply;
  invokeMethod(other, "test/mine", "x", nullptr, [&](MethodResponse r) { reply = r; });
  ASSERT_TRUE(runLoopUntil([&] { return reply.has_value(); }));
  EXPECT_EQ(reply->kind, MethodResponse::Kind::kNotImplemented);
  g_object_unref(other);
}

// The view needs the session's X display.
class View : public testing::Test {
 protected:
  // gtk_init_check is retried up to 100 times, 100 ms apart, which allows about 10 s for the
  // display to accept connections.
  static void SetUpTestSuite() {
    // Xvfb refuses connections while it resets after its last client has left.
    bool opened = gtk_init_check(nullptr, nullptr);
    for (int i = 0; !opened && i < 100; ++i) {
      g_usleep(100 * 1000);
      opened = gtk_init_check(nullptr, nullptr);
    }
    ASSERT_TRUE(opened) << "no X display";
  }
};

TEST_F(View, StartsTheApplicationAndEmitsTheFirstFrameBeforeTheWindowIsShown) {
  VelmoraEngineProject* project = velmora_engine_project_new();
  char* args[] = {const_cast<char*>("x"), const_cast<char*>("y z"), nullptr};
  velmora_engine_project_set_entrypoint_arguments(project, args);
  velmora_engine_project_set_application_library_path(project, VELMORA_PROBE_APPCORE);
  // The trailing slash is given on purpose; assetsDir() later reports the path without it.
  velmora_engine_project_set_assets_path(project, "/opt/velmora-assets/");

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
  VelmoraEngineView* view = velmora_engine_view_new(project);
  g_object_unref(project);
  GdkRGBA black = {0, 0, 0, 1};
  velmora_engine_view_set_background_color(view, &black);
  // The view is shown but the window is not, so the first frame must be produced while the
  // toplevel is still invisible.
  gtk_widget_show(GTK_WIDGET(view));
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));

  struct Seen {
    int frames = 0;
    // The starting values are the failing ones, so the checks pass only if the first-frame handler
    // actually set them.
    bool windowVisibleAtFrame = true;
    bool contentInViewAtFrame = false;
  } seen;
  // The unary + turns the captureless lambda into a plain function pointer for G_CALLBACK. data is
  // &seen.
  g_signal_connect(view, "first-frame", G_CALLBACK(+[](VelmoraEngineView* v, gpointer data) {
                     auto* s = static_cast<Seen*>(data);
                     ++s->frames;
                     GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(v));
                     s->windowVisibleAtFrame = gtk_widget_get_visible(top);
                     s->contentInViewAtFrame = gtk_bin_get_child(GTK_BIN(v)) != nullptr;
                   }),
                   &seen);
  // Realizing the view alone must not emit first-frame synchronously.
  gtk_widget_realize(GTK_WIDGET(view));
  EXPECT_EQ(seen.frames, 0) << "first-frame before anything was drawn";

  ASSERT_TRUE(runLoopUntil([&] { return seen.frames > 0; }));
  EXPECT_FALSE(seen.windowVisibleAtFrame);
  EXPECT_TRUE(seen.contentInViewAtFrame);
  EXPECT_TRUE(velmora_engine_view_get_first_frame_done(view));
  // entrypointArguments() and assetsDir() report what the project set before the application
  // library was started.
  EXPECT_EQ(entrypointArguments(), (std::vector<std::string>{"x", "y z"}));
  EXPECT_EQ(assetsDir(), "/opt/velmora-assets");

  // Showing and redrawing the window does not make another first frame.
  gtk_widget_show(window);
  gtk_widget_queue_draw(window);
  settleLoop();
  EXPECT_EQ(seen.frames, 1);
  // Once the window is shown, the view's child widget is mapped.
  EXPECT_TRUE(gtk_widget_get_mapped(gtk_bin_get_child(GTK_BIN(view))));
  gtk_widget_destroy(window);
}

TEST_F(View, HandsOutRegistrarsOnItsOwnMessenger) {
  VelmoraEngineProject* project = velmora_engine_project_new();
  VelmoraEngineView* view = velmora_engine_view_new(project);
  // ref_sink takes the floating reference, so the view stays alive after gtk_widget_destroy until
  // the unref below.
  g_object_ref_sink(view);
  g_object_unref(project);
  VelmoraEnginePluginRegistrar* registrar = velmora_engine_plugin_registry_get_registrar_for_plugin(
      VELMORA_ENGINE_PLUGIN_REGISTRY(view), "SomePlugin");
  ASSERT_NE(registrar, nullptr);
  EXPECT_EQ(velmora_engine_plugin_registrar_get_messenger(registrar),
            velmora_engine_view_get_messenger(view));
  EXPECT_EQ(velmora_engine_plugin_registrar_get_view(registrar), GTK_WIDGET(view));
  EXPECT_STREQ(velmora_engine_plugin_registrar_get_name(registrar), "SomePlugin");
  gtk_widget_destroy(GTK_WIDGET(view));
  g_object_unref(view);
  // The registrar outlives the view without dangling.
  EXPECT_EQ(velmora_engine_plugin_registrar_get_view(registrar), nullptr);
  // The test releases its reference to the registrar only after checking that the registrar's view
  // is now null.
  g_object_unref(registrar);
}

// The defaults come from /proc/self/exe. For /x/bin/test, the directory is /x/bin and its parent
// is /x, giving /x/lib/libappcore.so and /x/share/velmora.
TEST(Project, DefaultsToTheBundleAroundTheProgram) {
  VelmoraEngineProject* project = velmora_engine_project_new();
  g_autofree char* exe = g_file_read_link("/proc/self/exe", nullptr);
  g_autofree char* dir = g_path_get_dirname(exe);
  g_autofree char* parent = g_path_get_dirname(dir);
  EXPECT_EQ(std::string(velmora_engine_project_get_application_library_path(project)),
            std::string(parent) + "/lib/libappcore.so");
  EXPECT_EQ(std::string(velmora_engine_project_get_assets_path(project)),
            std::string(parent) + "/share/velmora");
  // By default the argument array is empty; its first element is already the null terminator.
  EXPECT_EQ(velmora_engine_project_get_entrypoint_arguments(project)[0], nullptr);
  g_object_unref(project);
}

}  // namespace
}  // namespace velmora::engine
