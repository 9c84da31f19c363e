// Provider container semantics on the real loop: lazy builds, watch rebuild order,
// invalidation, listeners, auto-dispose, dispose hooks and errors of every kind.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "appcore/platform/async/gio_await.h"
#include "appcore/platform/providers/providers.h"
#include "tests/support/loop_harness.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;

// Shared log of build and dispose events that the tests compare in exact order; SetUp empties it
// before each test.
std::vector<std::string> trace;

struct Service {
  explicit Service(int v) : version(v) {}
  int version;
};

// Counts config builds, but failingProvider also increments it, so the error test reads it as the
// number of failing build attempts.
int configBuilds = 0;
const StateProvider<int> configProvider("configProvider", [](Ref&) {
  ++configBuilds;
  trace.push_back("build config");
  return 1;
});

int serviceBuilds = 0;
// Version is config * 100 + build number: config 1 on the first build gives 101, and config 2 on
// the second build gives 202.
const Provider<std::shared_ptr<Service>> serviceProvider("serviceProvider", [](Ref& ref) {
  int config = ref.watch(configProvider);
  int n = ++serviceBuilds;
  trace.push_back("build service " + std::to_string(n));
  // The hook captures n so the trace names which build was disposed.
  ref.onDispose([n] { trace.push_back("dispose service " + std::to_string(n)); });
  return std::make_shared<Service>(config * 100 + n);
});

const Provider<std::string> labelProvider("labelProvider", [](Ref& ref) {
  auto service = ref.watch(serviceProvider);
  trace.push_back("build label");
  ref.onDispose([] { trace.push_back("dispose label"); });
  return "v" + std::to_string(service->version);
});

// Increments configBuilds rather than a counter of its own, so each failed attempt is visible as
// one more build.
const Provider<int> failingProvider("failingProvider", [](Ref&) -> int {
  ++configBuilds;
  throw std::runtime_error("no back-end");
});

class ContainerTest : public testing::Test {
 protected:
  // The providers and counters live at namespace scope and outlive each test, so they are reset
  // here; the CounterNotifier counters are reset inside the tests that use them.
  void SetUp() override {
    trace.clear();
    configBuilds = 0;
    serviceBuilds = 0;
  }
};

TEST_F(ContainerTest, BuildsLazilyAndOnceThenCaches) {
  ProviderContainer container;
  EXPECT_FALSE(container.exists(serviceProvider));
  EXPECT_EQ(serviceBuilds, 0);
  auto a = container.read(serviceProvider);
  auto b = container.read(serviceProvider);
  EXPECT_EQ(a, b);
  EXPECT_EQ(serviceBuilds, 1);
  EXPECT_EQ(configBuilds, 1);
}

// The first read builds config, service 1 and label, giving "v101"; after the set, the rebuild
// gives 2 * 100 + 2 = 202, so "v202".
TEST_F(ContainerTest, WatchersRebuildWithTheOldValueDisposedFirst) {
  ProviderContainer container;
  EXPECT_EQ(container.read(labelProvider), "v101");
  trace.clear();
  configProvider.set(container, 2);
  // Nobody listens: watchers are disposed at once and rebuilt lazily at the next read.
  EXPECT_EQ(trace, (std::vector<std::string>{"dispose service 1", "dispose label"}));
  EXPECT_EQ(container.read(labelProvider), "v202");
  EXPECT_EQ(trace, (std::vector<std::string>{"dispose service 1", "dispose label",
                                             "build service 2", "build label"}));
}

TEST_F(ContainerTest, InvalidateWhileListenedRebuildsAtOnceAndNotifies) {
  ProviderContainer container;
  std::vector<std::string> heard;
  // Listening builds labelProvider and everything it watches, but the callback fires only on later
  // changes.
  auto sub = container.listen(labelProvider, [&](const std::string& v) { heard.push_back(v); });
  EXPECT_TRUE(heard.empty()) << "listen does not replay the current value";
  trace.clear();
  // Because label is listened, service and label are rebuilt during this call: 1 * 100 + 2 = 102
  // gives "v102", heard exactly once.
  container.invalidate(serviceProvider);
  EXPECT_EQ(trace, (std::vector<std::string>{"dispose service 1", "dispose label",
                                             "build service 2", "build label"}));
  EXPECT_EQ(heard, std::vector<std::string>{"v102"});
  EXPECT_EQ(configBuilds, 1) << "the watched config is not rebuilt by its watcher's invalidation";

  // After cancel nothing listens, so the invalidation disposes label without rebuilding it and the
  // listener hears nothing more.
  sub.cancel();
  container.invalidate(serviceProvider);
  EXPECT_FALSE(container.exists(labelProvider));
  EXPECT_EQ(heard.size(), 1u);
}

// A thrown build is cached: the second read rethrows without a new attempt (one build), and only
// invalidate lets the next read try again (two builds).
TEST_F(ContainerTest, PlainBuildErrorIsRethrownToEveryReaderUntilInvalidated) {
  ProviderContainer container;
  EXPECT_THROW(container.read(failingProvider), std::runtime_error);
  EXPECT_THROW(container.read(failingProvider), std::runtime_error);
  EXPECT_EQ(configBuilds, 1);
  container.invalidate(failingProvider);
  EXPECT_THROW(container.read(failingProvider), std::runtime_error);
  EXPECT_EQ(configBuilds, 2);
}

TEST_F(ContainerTest, DisposeHooksRunWhenTheContainerEnds) {
  {
    ProviderContainer container;
    container.read(labelProvider);
    trace.clear();
  }
  // On container teardown the watcher is disposed before what it watches, the reverse of the
  // invalidation order traced above.
  EXPECT_EQ(trace, (std::vector<std::string>{"dispose label", "dispose service 1"}));
}

// ---- async kinds ----

const FutureProvider<int> slowNumberProvider("slowNumberProvider", [](Ref& ref) -> Task<int> {
  // Watching config means a config change restarts this build; a negative config makes it fail
  // after the 5 ms wait.
  int base = ref.watch(configProvider);
  co_await sleepFor(5ms);
  if (base < 0) throw std::runtime_error("negative");
  co_return base * 10;
});

TEST_F(ContainerTest, FutureProviderGoesFromLoadingToDataOrError) {
  ProviderContainer container;
  std::vector<AsyncValue<int>> heard;
  auto sub =
      container.listen(slowNumberProvider, [&](const AsyncValue<int>& v) { heard.push_back(v); });
  // The build is still suspended in sleepFor, so the first read sees loading.
  EXPECT_TRUE(container.read(slowNumberProvider).isLoading());
  test::runLoopUntil([&] { return heard.size() == 1; });
  // Config 1 times 10.
  EXPECT_EQ(heard[0].requireValue(), 10);

  // Config -1 makes the rebuild throw; the wait for at least three notifications leaves room for
  // the reload state and the error after the first data.
  configProvider.set(container, -1);
  // Rebuilt at once because it is listened: loading, keeping the previous data.
  auto reloading = container.read(slowNumberProvider);
  EXPECT_TRUE(reloading.isLoading());
  ASSERT_TRUE(reloading.hasValue());
  EXPECT_EQ(*reloading.valueOrNull(), 10);
  test::runLoopUntil([&] { return heard.size() >= 3; });
  EXPECT_TRUE(heard.back().hasError());
  EXPECT_THROW(heard.back().requireValue(), std::runtime_error);
}

// The first build (config 1) is still waiting when the set starts a second; running the loop 20 ms
// past the first data lets the stale build finish, yet the value stays 3 * 10 = 30.
TEST_F(ContainerTest, ResultOfAnInvalidatedBuildIsDropped) {
  ProviderContainer container;
  auto sub = container.listen(slowNumberProvider, [](const AsyncValue<int>&) {});
  configProvider.set(container, 3);  // restarts the build while the first one is pending
  test::runLoopUntil([&] { return container.read(slowNumberProvider).hasData(); });
  test::runLoopFor(20ms);
  EXPECT_EQ(container.read(slowNumberProvider).requireValue(), 30);
}

// Closes the controller when the provider is disposed; a 2 ms timer then delivers the first event
// through a raw pointer to the controller.
const StreamProvider<std::string> eventsProvider("eventsProvider", [](Ref& ref) {
  auto controller = std::make_shared<BroadcastController<std::string>>();
  ref.onDispose([controller] { controller->close(); });
  g_timeout_add(
      2,
      [](gpointer data) -> gboolean {
        static_cast<BroadcastController<std::string>*>(data)->add("first");
        return G_SOURCE_REMOVE;
      },
      controller.get());
  // Keep the controller alive with the value.
  ref.onDispose([controller] {});
  return controller->stream();
});

TEST_F(ContainerTest, StreamProviderIsLoadingUntilTheFirstEvent) {
  ProviderContainer container;
  auto sub = container.listen(eventsProvider, [](const AsyncValue<std::string>&) {});
  EXPECT_TRUE(container.read(eventsProvider).isLoading());
  test::runLoopUntil([&] { return container.read(eventsProvider).hasData(); });
  EXPECT_EQ(container.read(eventsProvider).requireValue(), "first");
}

// build counts itself, registers a disposal counter, yields one loop iteration and starts at 0, so
// its state is loading until the loop turns.
class CounterNotifier : public AsyncNotifier<int> {
 public:
  static int builds;
  static int disposals;
  Task<int> build() override {
    ++builds;
    ref().onDispose([] { ++disposals; });
    co_await nextIteration();
    co_return 0;
  }
  // Reads the current value (requireValue throws unless data is present), runs the step under
  // guard so a result becomes data and an exception becomes error, then publishes that outcome.
  Task<void> increment(bool fail) {
    int current = state().requireValue();
    std::function<Task<int>()> step = [current, fail]() -> Task<int> {
      co_await nextIteration();
      if (fail) throw std::runtime_error("refused");
      co_return current + 1;
    };
    AsyncValue<int> outcome = co_await guard(std::move(step));
    setState(std::move(outcome));
  }
};
int CounterNotifier::builds = 0;
int CounterNotifier::disposals = 0;

// One notifier class behind two kinds: this one keeps its state, while the auto-dispose one drops
// it once unlistened.
const AsyncNotifierProvider<CounterNotifier> counterProvider("counterProvider");
const AutoDisposeAsyncNotifierProvider<CounterNotifier> screenCounterProvider(
    "screenCounterProvider");

TEST_F(ContainerTest, NotifierBuildsThenGuardTurnsActionsIntoDataOrError) {
  CounterNotifier::builds = 0;
  ProviderContainer container;
  auto sub = container.listen(counterProvider, [](const AsyncValue<int>&) {});
  test::runLoopUntil([&] { return container.read(counterProvider).hasData(); });
  // increment(false) turns 0 into 1; increment(true) turns the state into an error; neither action
  // rebuilds, so builds stays 1.
  test::runTask(container.notifier(counterProvider)->increment(false));
  EXPECT_EQ(container.read(counterProvider).requireValue(), 1);
  test::runTask(container.notifier(counterProvider)->increment(true));
  EXPECT_TRUE(container.read(counterProvider).hasError());
  EXPECT_EQ(CounterNotifier::builds, 1);
}

TEST_F(ContainerTest, InvalidatedNotifierDisposesBeforeANewBuild) {
  CounterNotifier::builds = 0;
  CounterNotifier::disposals = 0;
  ProviderContainer container;
  std::vector<int> disposalsSeenAtBuild;
  auto sub = container.listen(counterProvider, [](const AsyncValue<int>&) {});
  auto first = container.notifier(counterProvider);
  // While listened, invalidation disposes the old notifier and builds a new one within this call,
  // giving disposals 1 and builds 2.
  container.invalidate(counterProvider);
  EXPECT_EQ(CounterNotifier::disposals, 1);
  EXPECT_EQ(CounterNotifier::builds, 2);
  EXPECT_NE(container.notifier(counterProvider), first) << "a rebuild makes a new notifier";
  EXPECT_FALSE(first->mounted());
  first->setState(AsyncValue<int>::data(99));  // late write from the old notifier: ignored
  test::runLoopUntil([&] { return container.read(counterProvider).hasData(); });
  // The fresh build's 0 wins over the 99 written by the unmounted notifier.
  EXPECT_EQ(container.read(counterProvider).requireValue(), 0);
}

TEST_F(ContainerTest, AutoDisposeDropsTheValueOnceNothingListens) {
  CounterNotifier::builds = 0;
  CounterNotifier::disposals = 0;
  ProviderContainer container;
  {
    auto sub = container.listen(screenCounterProvider, [](const AsyncValue<int>&) {});
    test::runLoopUntil([&] { return container.read(screenCounterProvider).hasData(); });
    test::runTask(container.notifier(screenCounterProvider)->increment(false));
    // Turning the loop while still listened shows the value is kept as long as a listener exists.
    test::runLoopFor(5ms);
    EXPECT_TRUE(container.exists(screenCounterProvider));
  }
  // Disposal after the listener goes away happens on the loop, hence the wait rather than an
  // immediate check.
  test::runLoopUntil([&] { return CounterNotifier::disposals == 1; });
  EXPECT_FALSE(container.exists(screenCounterProvider));
  auto sub = container.listen(screenCounterProvider, [](const AsyncValue<int>&) {});
  test::runLoopUntil([&] { return container.read(screenCounterProvider).hasData(); });
  EXPECT_EQ(container.read(screenCounterProvider).requireValue(), 0) << "fresh build";
  EXPECT_EQ(CounterNotifier::builds, 2);
}

// Produces 42 at once with no dispose hook and no build count, so the overridden container's
// counter state is its own.
class FixedNotifier : public CounterNotifier {
 public:
  Task<int> build() override { co_return 42; }
};

// configProvider overridden to 7 gives a service version of 7 * 1000 = 7000 and, after the set to
// 8, 8000; the plain container still runs the originals and gets 101.
TEST_F(ContainerTest, OverridesReplaceOneContainersBuildsAndKeepTheKindsBehaviour) {
  serviceBuilds = 0;
  ProviderContainer plain;
  ProviderContainer overridden({
      configProvider.overrideWith([](Ref&) { return 7; }),
      serviceProvider.overrideWith([](Ref& ref) {
        // The stand-in still watches like the original: a config change rebuilds it.
        return std::make_shared<Service>(ref.watch(configProvider) * 1000);
      }),
      screenCounterProvider.overrideWith([] { return std::make_shared<FixedNotifier>(); }),
  });
  EXPECT_EQ(overridden.read(serviceProvider)->version, 7000);
  EXPECT_EQ(serviceBuilds, 0) << "the original build never runs where it is overridden";
  configProvider.set(overridden, 8);
  EXPECT_EQ(overridden.read(serviceProvider)->version, 8000);
  EXPECT_EQ(plain.read(serviceProvider)->version, 101) << "other containers are untouched";

  {
    auto sub = overridden.listen(screenCounterProvider, [](const AsyncValue<int>&) {});
    test::runLoopUntil([&] { return overridden.read(screenCounterProvider).hasData(); });
    EXPECT_EQ(overridden.read(screenCounterProvider).requireValue(), 42);
  }
  // The auto-dispose behaviour survives the override: the value goes away once the listener scope
  // ends.
  test::runLoopUntil([&] { return !overridden.exists(screenCounterProvider); });
  // An override whose build is null is refused when the container is constructed.
  EXPECT_THROW(ProviderContainer({ProviderOverride{&configProvider, nullptr}}),
               std::invalid_argument);
}

}  // namespace
}  // namespace velmora
