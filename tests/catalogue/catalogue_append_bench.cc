// Growing the catalogue page by page: the cost of the 100th loadNextPage against the first,
// measured in the same run on the same catalogue (101 pages of 100 servers, in-process
// repository, real preferences file).  Arg 1 stores a current server, so every page also
// pays the merge; Arg 0 has none.  Counters: median microseconds of append #1 and #100 and
// their ratio (target: at most 3).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "appcore/domain/interactor/server/current_vpn_server_entry.h"
#include "appcore/presentation/viewmodel/choose_server_view_model.h"
#include "tests/catalogue/in_process_server_repository.h"
#include "tests/support/loop_harness.h"
#include "tests/support/private_home.h"

namespace velmora {
namespace {

std::shared_ptr<test::InProcessServerRepository> gRepository;
std::shared_ptr<PreferencesStore> gPrefs;

const Provider<std::shared_ptr<GetServersWithCurrentInteractor>> benchGetServersProvider(
    "benchGetServersProvider",
    [](Ref&) { return std::make_shared<GetServersWithCurrentInteractor>(gRepository, gPrefs); });
const Provider<std::shared_ptr<SetCurrentVpnServerInteractor>> benchSetCurrentProvider(
    "benchSetCurrentProvider",
    [](Ref&) { return std::make_shared<SetCurrentVpnServerInteractor>(gPrefs); });
const AsyncNotifierProvider<ChooseServerViewModel> benchCatalogueProvider(
    "benchCatalogueProvider", [] {
      return std::make_shared<ChooseServerViewModel>(benchGetServersProvider,
                                                     benchSetCurrentProvider);
    });

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void BM_FirstVsHundredthAppend(benchmark::State& state) {
  gRepository = test::InProcessServerRepository::withPages(std::vector<int>(101, 100));
  gPrefs = std::make_shared<PreferencesStore>(std::string(getenv("HOME")) + "/bench-prefs-" +
                                              std::to_string(state.range(0)) + ".json");
  if (state.range(0) == 1) {
    // Listed on page 50: every later page pays the search for it.
    test::runTask(gPrefs->setString(kCurrentVpnServerKey,
                                    encodeCurrentVpnServer(*gRepository->pages[49].servers[7])));
  }
  std::vector<double> first;
  std::vector<double> hundredth;
  using Clock = std::chrono::steady_clock;
  auto timedAppend = [](ChooseServerViewModel& vm) {
    auto start = Clock::now();
    test::runTask(vm.loadNextPage());
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
  };
  for (auto _ : state) {
    ProviderContainer container;
    Subscription sub =
        container.listen(benchCatalogueProvider, [](const AsyncValue<ServerCatalogue>&) {});
    test::runLoopUntil([&] { return container.read(benchCatalogueProvider).hasData(); });
    auto vm = container.notifier(benchCatalogueProvider);
    first.push_back(timedAppend(*vm));
    for (int i = 2; i < 100; ++i) test::runTask(vm->loadNextPage());
    double last = timedAppend(*vm);
    hundredth.push_back(last);
    state.SetIterationTime(last / 1e6);
    if (container.read(benchCatalogueProvider).requireValue().size() < 10100) {
      state.SkipWithError("the catalogue did not reach 101 pages");
      break;
    }
    sub.cancel();
  }
  state.counters["first_us"] = median(first);
  state.counters["hundredth_us"] = median(hundredth);
  state.counters["ratio"] = median(hundredth) / median(first);
  gRepository.reset();
  gPrefs.reset();
}
BENCHMARK(BM_FirstVsHundredthAppend)->Arg(0)->Arg(1)->Iterations(60)->UseManualTime();

}  // namespace
}  // namespace velmora

int main(int argc, char** argv) {
  velmora::test::PrivateHome home;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
