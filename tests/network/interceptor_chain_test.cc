// The interceptor chain's rules: the order of the sides, exactly-once completion, handlers
// completed after the interceptor's task ended, dropped handlers, and the logger's redaction.
// Requests here are settled inside the chain, except the logger's, whose answers must come
// from a server (a plain one on loopback) to pass the chain's response side.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "appcore/platform/async/gio_await.h"
#include "appcore/platform/http/http_client.h"
#include "appcore/platform/http/request_logger.h"
#include "tests/support/local_http_server.h"
#include "tests/support/loop_harness.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;

// Builds a response that the chain can settle a request with, so no server is needed. The body is
// set as a plain string, which is why the tests read it back with std::get<std::string>.
HttpResponse answer(int status, std::string text) {
  HttpResponse r;
  r.statusCode = status;
  r.body = std::move(text);
  return r;
}

// Records what passes it; optionally settles the request on one of the sides.
class Probe : public Interceptor {
 public:
  // The trace is held by reference and shared by all probes in a test. Every probe appends to the
  // same vector, so the vector's order is the order the chain called them in, and the vector must
  // outlive the client.
  Probe(std::string name, std::vector<std::string>& trace)
      : name_(std::move(name)), trace_(trace) {}
  // When set, these replace the default call to next, and the lambda must complete the handler
  // itself. requestAction sees the request after this probe's X-Seen header was added.
  std::function<void(HttpRequest&, RequestInterceptorHandler&)> requestAction;
  std::function<void(HttpFailure&, ErrorInterceptorHandler&)> errorAction;

  // The header is stamped before the action runs. A later interceptor, or this probe's own lambda,
  // can therefore check which probes the request has already passed.
  Task<void> onRequest(HttpRequest request, RequestInterceptorHandler handler) override {
    trace_.push_back(name_ + ".request");
    request.headers.set("X-Seen-" + name_, "1");
    if (requestAction) {
      requestAction(request, handler);
    } else {
      handler.next(std::move(request));
    }
    co_return;
  }
  // The response side has no hook and always forwards, so only the trace shows whether it ran.
  Task<void> onResponse(HttpResponse response, ResponseInterceptorHandler handler) override {
    trace_.push_back(name_ + ".response");
    handler.next(std::move(response));
    co_return;
  }
  Task<void> onError(HttpFailure failure, ErrorInterceptorHandler handler) override {
    trace_.push_back(name_ + ".error");
    if (errorAction) {
      errorAction(failure, handler);
    } else {
      handler.next(std::move(failure));
    }
    co_return;
  }

 private:
  std::string name_;
  std::vector<std::string>& trace_;
};

// Port 1 on loopback is never dialled in tests that settle the request inside the chain. Where the
// request does reach the network, the port refuses and gives a connection error.
HttpRequest localRequest() {
  HttpRequest r;
  r.url = "http://127.0.0.1:1/never-sent";
  return r;
}

// b resolves, so c never sees the request and nothing is sent. The trace has no response entries,
// so a request resolved on the request side also skips the response side of the interceptors
// before it.
TEST(InterceptorChainTest, ResolveOnRequestSkipsTheRestAndTheNetwork) {
  std::vector<std::string> trace;
  auto client = HttpClient::create();
  auto a = std::make_shared<Probe>("a", trace);
  auto b = std::make_shared<Probe>("b", trace);
  auto c = std::make_shared<Probe>("c", trace);
  // Checking a's header here proves that a ran before b, in the order they were added.
  b->requestAction = [](HttpRequest& req, RequestInterceptorHandler& h) {
    EXPECT_TRUE(req.headers.contains("X-Seen-a"));
    h.resolve(answer(200, "from b"));
  };
  client->addInterceptor(a);
  client->addInterceptor(b);
  client->addInterceptor(c);
  HttpResponse r = test::runTask(client->fetch(localRequest()));
  EXPECT_EQ(std::get<std::string>(r.body), "from b");
  EXPECT_EQ(trace, (std::vector<std::string>{"a.request", "b.request"}));
}

// The error side runs a then b, the same order as the request side. The failure carries the
// request as b left it, which is why X-Seen-b is present.
TEST(InterceptorChainTest, FailuresPassTheErrorSideInChainOrder) {
  std::vector<std::string> trace;
  auto client = HttpClient::create();
  auto a = std::make_shared<Probe>("a", trace);
  auto b = std::make_shared<Probe>("b", trace);
  client->addInterceptor(a);
  client->addInterceptor(b);
  // Port 1 on loopback refuses: a connection error that reaches the error side.
  try {
    test::runTask(client->fetch(localRequest()));
    FAIL() << "expected a failure";
  } catch (const HttpFailure& f) {
    EXPECT_EQ(f.kind(), HttpFailureKind::kConnectionError);
    EXPECT_FALSE(f.response());
    EXPECT_TRUE(f.request().headers.contains("X-Seen-b"));
  }
  EXPECT_EQ(trace, (std::vector<std::string>{"a.request", "b.request", "a.error", "b.error"}));
}

// A resolve on a's error side turns the failure into a normal response. It stops the chain there,
// so b.error never appears in the trace.
TEST(InterceptorChainTest, ErrorSideMayResolveWithAResponse) {
  std::vector<std::string> trace;
  auto client = HttpClient::create();
  auto a = std::make_shared<Probe>("a", trace);
  auto b = std::make_shared<Probe>("b", trace);
  a->errorAction = [](HttpFailure&, ErrorInterceptorHandler& h) {
    h.resolve(answer(200, "recovered"));
  };
  client->addInterceptor(a);
  client->addInterceptor(b);
  HttpResponse r = test::runTask(client->fetch(localRequest()));
  EXPECT_EQ(std::get<std::string>(r.body), "recovered");
  EXPECT_EQ(trace, (std::vector<std::string>{"a.request", "b.request", "a.error"}));
}

// next followed by reject is a second completion of one handler. It surfaces from fetch as
// HandlerAlreadyCompleted rather than as an HttpFailure.
TEST(InterceptorChainTest, CompletingTwiceIsAProgrammingError) {
  std::vector<std::string> trace;
  auto client = HttpClient::create();
  auto a = std::make_shared<Probe>("a", trace);
  a->requestAction = [](HttpRequest& req, RequestInterceptorHandler& h) {
    h.next(req);
    h.reject(HttpFailure(HttpFailureKind::kUnknown, req, std::nullopt, "again"));
  };
  client->addInterceptor(a);
  EXPECT_THROW(test::runTask(client->fetch(localRequest())), HandlerAlreadyCompleted);
}

// Keeps its handler and completes it later, after its own task has ended.
class Deferring : public Interceptor {
 public:
  // The handler is copyable, and the copy stays tied to the same request. Resolving it later
  // through kept settles the pending fetch, and isCompleted read on the copy reflects that state.
  std::optional<RequestInterceptorHandler> kept;
  Task<void> onRequest(HttpRequest, RequestInterceptorHandler handler) override {
    kept = handler;
    co_return;
  }
};

// After 50 ms the interceptor's task has long finished, yet the fetch is still pending. This shows
// the chain waits on the handler, not on the task.
TEST(InterceptorChainTest, HandlerCompletedAfterTheTaskEnded) {
  auto client = HttpClient::create();
  auto deferring = std::make_shared<Deferring>();
  client->addInterceptor(deferring);
  auto pending = client->fetch(localRequest());
  test::runLoopFor(50ms);
  EXPECT_FALSE(pending.isDone());
  ASSERT_TRUE(deferring->kept);
  EXPECT_FALSE(deferring->kept->isCompleted());
  deferring->kept->resolve(answer(201, "late"));
  HttpResponse r = test::runTask(pending);
  EXPECT_EQ(r.statusCode, 201);
}

// Established TCP connections to 127.0.0.1:port, as the kernel lists them.
int establishedTo(int port) {
  // /proc/net/tcp writes the address as little-endian hex followed by the port in four upper-case
  // hex digits. For example, port 8080 gives "0100007F:1F90". The 16-byte buffer holds those 13
  // characters and the terminator.
  char wanted[16];
  std::snprintf(wanted, sizeof wanted, "0100007F:%04X", port);
  std::ifstream table("/proc/net/tcp");
  std::string line;
  // The first line is the column heading, so it is read and thrown away before counting.
  std::getline(table, line);  // the heading
  int count = 0;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    // The first four whitespace-separated fields are the slot, local address, remote address and
    // state. In this table, state "01" is an established connection.
    fields >> slot >> local >> remote >> state;
    // The client's side of the connection has the server as its remote end, so matching the remote
    // field counts client connections to the port.
    if (remote == wanted && state == "01") ++count;
  }
  return count;
}

// Keeps the request and its handler until the test lets it go.
class Holding : public Interceptor {
 public:
  // Both the request and the handler are kept, so the test can later pass this exact request on
  // with next.
  std::optional<HttpRequest> request;
  std::optional<RequestInterceptorHandler> handler;
  Task<void> onRequest(HttpRequest r, RequestInterceptorHandler h) override {
    request = std::move(r);
    handler = h;
    co_return;
  }
};

// The first request to an origin has its connection made while its chain still waits; nothing
// goes over it until the chain lets the request go, or at all when the chain settles it.
TEST(InterceptorChainTest, TheConnectionIsMadeWhileTheChainWaitsAndCarriesOnlyTheRequest) {
  test::LocalHttpServer server;
  server.answer(200, "{}", "application/json");
  auto client = HttpClient::create();
  auto holding = std::make_shared<Holding>();
  client->addInterceptor(holding);
  HttpRequest request;
  request.url = server.origin() + "/held";
  auto pending = client->fetch(request);
  // The wait lasts until the kernel lists an established connection to the server, up to 5 s. An
  // empty arrival list at that point shows the connection exists but no request went over it.
  test::runLoopUntil([&] { return establishedTo(server.port()) > 0; }, 5s);
  ASSERT_TRUE(holding->handler);
  EXPECT_TRUE(server.arrivals().empty());

  // Releasing the held request lets the fetch go out, after which the server records exactly one
  // arrival, for /held.
  holding->handler->next(std::move(*holding->request));
  HttpResponse r = test::runTask(pending);
  EXPECT_EQ(r.statusCode, 200);
  ASSERT_EQ(server.arrivals().size(), 1u);
  EXPECT_EQ(server.arrivals()[0].path, "/held");

  // Settled by the chain: the connection is there, the request never goes over it.
  holding->request.reset();
  // Clearing the handler makes the wait below block until the second fetch has reached the
  // interceptor.
  holding->handler.reset();
  auto settled = client->fetch(request);
  test::runLoopUntil([&] { return holding->handler.has_value(); });
  // The second fetch is settled in the chain with 204. The arrival count stays at 1, so nothing
  // was sent over the connection.
  holding->handler->resolve(answer(204, ""));
  EXPECT_EQ(test::runTask(settled).statusCode, 204);
  EXPECT_EQ(server.arrivals().size(), 1u);
}

// Deferring holds its handler copy in kept. Resetting kept ends the fetch with a kUnknown failure
// whose text says the handler was dropped, instead of leaving the fetch pending forever.
TEST(InterceptorChainTest, DroppedHandlerFailsTheRequestInsteadOfHanging) {
  auto client = HttpClient::create();
  auto deferring = std::make_shared<Deferring>();
  client->addInterceptor(deferring);
  auto pending = client->fetch(localRequest());
  test::runLoopFor(20ms);
  EXPECT_FALSE(pending.isDone());
  deferring->kept.reset();
  try {
    test::runTask(pending);
    FAIL() << "expected a failure";
  } catch (const HttpFailure& f) {
    EXPECT_EQ(f.kind(), HttpFailureKind::kUnknown);
    EXPECT_NE(f.toString().find("dropped its handler"), std::string::npos);
  }
}

class Throwing : public Interceptor {
 public:
  Task<void> onRequest(HttpRequest, RequestInterceptorHandler) override {
    // The task suspends once before throwing, so the exception leaves a task that has already been
    // resumed. It still becomes a kUnknown failure carrying the exception's message in error().
    co_await nextIteration();
    throw std::runtime_error("store exploded");
  }
};

TEST(InterceptorChainTest, AnExceptionInAnInterceptorBecomesAFailure) {
  auto client = HttpClient::create();
  client->addInterceptor(std::make_shared<Throwing>());
  try {
    test::runTask(client->fetch(localRequest()));
    FAIL() << "expected a failure";
  } catch (const HttpFailure& f) {
    EXPECT_EQ(f.kind(), HttpFailureKind::kUnknown);
    EXPECT_EQ(f.error(), "store exploded");
  }
}

TEST(InterceptorChainTest, ContentTypeDefaultsToJsonForBodies) {
  auto client = HttpClient::create();
  std::vector<std::optional<std::string>> seen;
  class Capture : public Interceptor {
   public:
    explicit Capture(std::vector<std::optional<std::string>>& s) : s_(s) {}
    // Resolving here keeps every fetch off the network. The recorded contentType is what the chain
    // passes to interceptors, so the JSON default has already been applied.
    Task<void> onRequest(HttpRequest request, RequestInterceptorHandler handler) override {
      s_.push_back(request.contentType);
      handler.resolve(answer(200, ""));
      co_return;
    }
    std::vector<std::optional<std::string>>& s_;
  };
  client->addInterceptor(std::make_shared<Capture>(seen));
  HttpRequest withBody = localRequest();
  withBody.body = "{}";
  test::runTask(client->fetch(withBody));
  test::runTask(client->fetch(localRequest()));
  HttpRequest form = localRequest();
  form.body = "a=1";
  form.contentType = "application/x-www-form-urlencoded";
  test::runTask(client->fetch(form));
  ASSERT_EQ(seen.size(), 3u);
  // A body with no type gets application/json, no body leaves the type unset, and a type given
  // explicitly is kept as is.
  EXPECT_EQ(seen[0], "application/json");
  EXPECT_EQ(seen[1], std::nullopt);
  EXPECT_EQ(seen[2], "application/x-www-form-urlencoded");
}

TEST(RequestLoggerTest, RedactionTable) {
  // Only the value of a password key is masked.
  EXPECT_EQ(RequestLogger::redactForm("email=a%40b.c&password=s3cret"),
            "email=a%40b.c&password=***");
  // The key is matched after percent-decoding, so an encoded name is still masked and other pairs
  // are untouched.
  EXPECT_EQ(RequestLogger::redactForm("pass%77ord=x&hours=3"), "pass%77ord=***&hours=3");
  EXPECT_EQ(RequestLogger::redactForm("hours=3"), "hours=3");
  // Header names are matched without regard to case, and other headers keep their value.
  EXPECT_EQ(RequestLogger::redactHeader("authorization", "Bearer t"), "***");
  EXPECT_EQ(RequestLogger::redactHeader("X-APP-CODE", "v"), "v");
  // Masking reaches nested objects and arrays, and it replaces any type of value, including the
  // number 1. The dump is alphabetical because a default nlohmann::json object keeps its keys
  // sorted.
  auto redacted = RequestLogger::redactJson(nlohmann::json::parse(
      R"({"accessToken":"t","servers":[{"userPassword":"p","userName":"u"}],"n":{"accessToken":1}})"));
  EXPECT_EQ(
      redacted.dump(),
      R"({"accessToken":"***","n":{"accessToken":"***"},"servers":[{"userName":"u","userPassword":"***"}]})");
}

TEST(RequestLoggerTest, WritesToStdoutWithoutSecretsAndOnlyWhenEnabled) {
  // The answers come from a real server on loopback, so they pass the logger's response side
  // (a success) and its error side (a failure with a body) as any service answer does.
  test::LocalHttpServer server;
  // Each run uses a fresh client and server answer. A 200 comes back as a response, while a 500
  // comes back as an HttpFailure whose response still holds the body.
  auto run = [&](bool enabled, int status) {
    server.answer(status, R"({"accessToken":"tok-SECRET","tokenType":"Bearer"})",
                  "application/json");
    auto client = HttpClient::create();
    client->addInterceptor(std::make_shared<RequestLogger>(enabled));
    HttpRequest request;
    request.url = server.origin() + "/oauth/login";
    request.method = "POST";
    request.headers.set("Authorization", "Bearer hdr-SECRET");
    request.body = "email=a%40b.c&password=pw-SECRET";
    request.contentType = "application/x-www-form-urlencoded";
    testing::internal::CaptureStdout();
    HttpBody body;
    try {
      body = test::runTask(client->fetch(request)).body;
    } catch (const HttpFailure& f) {
      if (f.response()) body = f.response()->body;
    } catch (...) {
      testing::internal::GetCapturedStdout();
      throw;
    }
    std::string out = testing::internal::GetCapturedStdout();
    // Only the log is redacted: the caller gets the answer as it came.
    EXPECT_EQ(std::get<nlohmann::json>(body).at("accessToken"), "tok-SECRET");
    return out;
  };
  for (int status : {200, 500}) {
    SCOPED_TRACE(status);
    std::string out = run(true, status);
    EXPECT_NE(out.find("*** Request ***"), std::string::npos) << out;
    EXPECT_NE(out.find("email=a%40b.c&password=***"), std::string::npos) << out;
    EXPECT_NE(out.find("Authorization: ***"), std::string::npos) << out;
    EXPECT_NE(out.find(status == 200 ? "*** Response ***" : "*** HttpFailure ***"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find(R"({"accessToken":"***","tokenType":"Bearer"})"), std::string::npos) << out;
    // None of the three secrets in the request header, form or answer may reach the log in any
    // form.
    EXPECT_EQ(out.find("SECRET"), std::string::npos) << out;
    EXPECT_EQ(run(false, status), "");
  }
  // Two statuses, each run enabled and disabled, make four requests in total.
  EXPECT_EQ(server.arrivals().size(), 4u);
}

}  // namespace
}  // namespace velmora
