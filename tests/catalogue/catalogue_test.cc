// The server catalogue: the current-server entry, the merge of the current server into pages,
// and the view model's paging, against the real preferences file and an in-process repository.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "appcore/data/repository/network_server_repository.h"
#include "appcore/di/app_providers.h"
#include "appcore/di/repository_providers.h"
#include "appcore/di/viewmodel_providers.h"
#include "appcore/domain/interactor/server/current_vpn_server_entry.h"
#include "appcore/domain/interactor/server/get_servers_with_current_interactor.h"
#include "appcore/domain/interactor/server/set_current_vpn_server_interactor.h"
#include "appcore/presentation/viewmodel/choose_server_view_model.h"
#include "appcore/util/json_record.h"
#include "tests/catalogue/in_process_server_repository.h"
#include "tests/support/loop_harness.h"

namespace velmora {
namespace {

using test::InProcessServerRepository;
using test::makeServer;
using test::runTask;
using testing::ElementsAre;
using testing::ElementsAreArray;

template <typename List>
std::vector<std::string> labelsOf(const List& list) {
  std::vector<std::string> out;
  for (const auto& s : list) {
    out.push_back(std::to_string(s->id) +
                  (s->ip == "10.0.0." + std::to_string(s->id) ? "" : "@" + s->ip));
  }
  return out;
}

// For a single page, the labels come from its servers vector.
std::vector<std::string> labels(const VpnServersInfo& info) {
  return labelsOf(info.servers);
}
// A catalogue is iterated directly, so its labels come in accumulated order across all appended
// pages.
std::vector<std::string> labels(const ServerCatalogue& catalogue) {
  return labelsOf(catalogue);
}

// Each call returns a new file name under HOME ("catalogue-prefs-1.json", then "-2", and so on).
// Because of this, no case sees another case's stored current-server entry.
std::string freshPrefsPath() {
  static int n = 0;
  return std::string(getenv("HOME")) + "/catalogue-prefs-" + std::to_string(++n) + ".json";
}

// ---- the current-server entry ----

TEST(CurrentServerEntry, IsTheCompactOrderedRecordAndReadsBackWhole) {
  auto prefs = std::make_shared<PreferencesStore>(freshPrefsPath());
  SetCurrentVpnServerInteractor setCurrent(prefs);
  // With id 3 the record is PREMIUM (3 % 3 == 0) and onlyAuth is false (3 is odd). downloadSpeed
  // is overridden to 10, which the entry writes as 10.0.
  VpnServer s = *makeServer(3, "", 42);
  s.downloadSpeed = 10;
  runTask(setCurrent.execute(std::make_shared<const VpnServer>(s)));

  // Reads the raw stored text, so the check below covers both the key order and the absence of
  // whitespace.
  std::optional<std::string> text = runTask(prefs->getString("current_vpn_server"));
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text,
            R"({"id":3,"country":"Country 3","ip":"10.0.0.3","ping":42,)"
            R"("iconUrl":"https://flags.example/3.png","userName":"user3","userPassword":"pass3",)"
            R"("vpnConfigUrl":"https://vpn.example/config/3.ovpn","downloadSpeed":10.0,)"
            R"("uploadSpeed":50.5,"hostName":"host3.example","onlyAuth":false,)"
            R"("hourPriceInCoins":3,"compatMode":1,"type":"PREMIUM"})");
  // Comparing through toJson checks every field at once, not just the id.
  VpnServer back = decodeCurrentVpnServer(*text);
  EXPECT_EQ(back.toJson(), s.toJson()) << "every field survives";

  // Every write replaces the whole entry.
  runTask(setCurrent.execute(makeServer(4)));
  // After the second execute, the entry decodes to server 4, with nothing left of server 3.
  EXPECT_EQ(decodeCurrentVpnServer(*runTask(prefs->getString("current_vpn_server"))).id, 4);
}

TEST(CurrentServerEntry, WritingFailsWhenThePreferencesFileCannotBeWritten) {
  // The blocker is a regular file. Using it as a directory in the path below makes every write
  // under it fail. Any std::exception is accepted.
  std::string blocker = freshPrefsPath();
  std::ofstream(blocker) << "a file, so nothing can live below it";
  auto prefs = std::make_shared<PreferencesStore>(blocker + "/prefs.json");
  SetCurrentVpnServerInteractor setCurrent(prefs);
  EXPECT_THROW(runTask(setCurrent.execute(makeServer(1))), std::exception);
}

// ---- merging the current server into a page ----

struct MergeCase {
  // name feeds SCOPED_TRACE. current set to nullopt means no entry is stored. page is passed to
  // execute as is. expected lists labels as labelsOf builds them.
  const char* name;
  std::optional<VpnServer> current;
  int64_t page;
  std::vector<std::string> expected;
};

// Pages {3, 3, 2} hold ids 1–3, 4–6 and 7–8, with totalCount 8. The stored server heads the first
// page. It is removed from whichever page lists the same id and ip, and the ping is ignored:
// newPing (id 2, ping 999) turns page 1 into 2, 1, 3. For page 0 the repository returns an empty
// info, so only the current "5" remains.
TEST(GetServersWithCurrent, MergesTheCurrentServerByIdAndIp) {
  VpnServer listedOnPage3 = *makeServer(7);
  VpnServer unlisted = *makeServer(99);
  VpnServer newPing = *makeServer(2, "", 999);
  VpnServer otherIp = *makeServer(2, "192.168.1.2");
  VpnServer onPage2 = *makeServer(5);
  const std::vector<MergeCase> cases = {
      {"no entry, page 1 as sent", std::nullopt, 1, {"1", "2", "3"}},
      {"no entry, page 3 as sent", std::nullopt, 3, {"7", "8"}},
      {"listed on page 3 heads page 1", listedOnPage3, 1, {"7", "1", "2", "3"}},
      {"listed on page 3: page 2 untouched", listedOnPage3, 2, {"4", "5", "6"}},
      {"listed on page 3 is not repeated there", listedOnPage3, 3, {"8"}},
      {"unlisted still heads page 1", unlisted, 1, {"99", "1", "2", "3"}},
      {"unlisted: page 2 untouched", unlisted, 2, {"4", "5", "6"}},
      {"listed on page 1 appears once", newPing, 1, {"2", "1", "3"}},
      {"same id, other ip is another server", otherIp, 1, {"2@192.168.1.2", "1", "2", "3"}},
      {"page 0 counts as the first page", onPage2, 0, {"5"}},
  };
  // Each case gets its own repository and preferences file, so requests start at zero and no
  // earlier entry is stored.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto repo = InProcessServerRepository::withPages({3, 3, 2});
    auto prefs = std::make_shared<PreferencesStore>(freshPrefsPath());
    if (c.current)
      runTask(prefs->setString("current_vpn_server", encodeCurrentVpnServer(*c.current)));
    GetServersWithCurrentInteractor interactor(repo, prefs);

    VpnServersInfo info = runTask(interactor.execute(ServerListParams{c.page, ""}));
    EXPECT_THAT(labels(info), ElementsAreArray(c.expected));
    // One execute makes exactly one request, with the page number unchanged (0 included) and an
    // empty search.
    ASSERT_EQ(repo->requests.size(), 1u);
    EXPECT_EQ(repo->requests[0].page, c.page);
    EXPECT_EQ(repo->requests[0].search, "");
    // Page 0 has no sent page to compare against. For the others, onPage stays as sent even when
    // the merge changes the count. Example: page 1 with server 7 at its head holds 4 servers, yet
    // onPage remains 3.
    if (c.page >= 1) {
      const VpnServersInfo& sent = repo->pages[c.page - 1];
      EXPECT_EQ(info.hasMorePage, sent.hasMorePage);
      EXPECT_EQ(info.totalCount, 8);
      EXPECT_EQ(info.onPage, sent.onPage) << "the numbers stay as the service sent them";
    }
  }
}

// The stored record (ping 999, its own password) replaces the service's server 2 instead of adding
// to it. That is why page 1 keeps 3 entries.
TEST(GetServersWithCurrent, PageOneShowsTheStoredRecordNotTheServicesCopy) {
  auto repo = InProcessServerRepository::withPages({3});
  auto prefs = std::make_shared<PreferencesStore>(freshPrefsPath());
  VpnServer stored = *makeServer(2, "", 999);
  stored.userPassword = "stored-password";
  runTask(prefs->setString("current_vpn_server", encodeCurrentVpnServer(stored)));
  GetServersWithCurrentInteractor interactor(repo, prefs);
  VpnServersInfo info = runTask(interactor.execute(ServerListParams{1, ""}));
  ASSERT_EQ(info.servers.size(), 3u);
  EXPECT_EQ(info.servers[0]->ping, 999);
  EXPECT_EQ(info.servers[0]->userPassword, "stored-password");
  EXPECT_EQ(info.onPage, 3);
  // The rest are the service's own records, shared, not copied.
  EXPECT_EQ(info.servers[1].get(), repo->pages[0].servers[0].get());
  EXPECT_EQ(info.servers[2].get(), repo->pages[0].servers[2].get());
}

// Page 2 is [1, 4, 4] and the stored server is 4. Only the first 4 is dropped, giving 1, 4. It is
// not page 1, so nothing is prepended.
TEST(GetServersWithCurrent, OnlyTheFirstEqualEntryOfAPageIsRemoved) {
  auto repo = std::make_shared<InProcessServerRepository>();
  VpnServersInfo page;
  page.hasMorePage = false;
  page.totalCount = 3;
  page.onPage = 3;
  page.servers = {makeServer(1), makeServer(4), makeServer(4)};
  repo->pages = {page, page};
  auto prefs = std::make_shared<PreferencesStore>(freshPrefsPath());
  runTask(prefs->setString("current_vpn_server", encodeCurrentVpnServer(*makeServer(4))));
  GetServersWithCurrentInteractor interactor(repo, prefs);
  EXPECT_THAT(labels(runTask(interactor.execute(ServerListParams{2, ""}))), ElementsAre("1", "4"));
}

// Each entry must fail with JsonFormatError, and no request may be recorded. The stored entry is
// therefore decoded before the page is fetched.
TEST(GetServersWithCurrent, AnUndecodableEntryFailsBeforeAnyRequest) {
  const std::vector<std::string> entries = {
      "not json", "{}", "[]", "null", R"({"id":1})",
      // a whole record but "ping" as text
      R"({"id":3,"country":"c","ip":"i","ping":"42","iconUrl":"u","userName":"n",)"
      R"("userPassword":"p","vpnConfigUrl":"v","downloadSpeed":1,"uploadSpeed":1,)"
      R"("hostName":"h","onlyAuth":false,"hourPriceInCoins":1,"compatMode":1,"type":"DEFAULT"})"};
  for (const auto& entry : entries) {
    SCOPED_TRACE(entry);
    auto repo = InProcessServerRepository::withPages({3});
    auto prefs = std::make_shared<PreferencesStore>(freshPrefsPath());
    runTask(prefs->setString("current_vpn_server", entry));
    GetServersWithCurrentInteractor interactor(repo, prefs);
    EXPECT_THROW(runTask(interactor.execute(ServerListParams{1, ""})), JsonFormatError);
    EXPECT_TRUE(repo->requests.empty());
  }
}

TEST(GetServersWithCurrent, PageErrorsPassThroughUnchanged) {
  auto repo = InProcessServerRepository::withPages({3});
  // The injected out_of_range must surface with its own type, not wrapped. The valid stored entry
  // ensures the decode step is passed first.
  repo->failures[1] = std::make_exception_ptr(std::out_of_range("page refused"));
  auto prefs = std::make_shared<PreferencesStore>(freshPrefsPath());
  runTask(prefs->setString("current_vpn_server", encodeCurrentVpnServer(*makeServer(9))));
  GetServersWithCurrentInteractor interactor(repo, prefs);
  EXPECT_THROW(runTask(interactor.execute(ServerListParams{1, ""})), std::out_of_range);
}

// ---- the accumulated catalogue ----

VpnServersInfo pageOf(std::vector<int64_t> ids, bool hasMorePage) {
  // totalCount is fixed at 100, and onPage is the number of ids given.
  VpnServersInfo page;
  for (int64_t id : ids) page.servers.push_back(makeServer(id));
  page.hasMorePage = hasMorePage;
  page.totalCount = 100;
  page.onPage = static_cast<int64_t>(ids.size());
  return page;
}

// appended returns a new catalogue and leaves its source unchanged. onPage and hasMorePage come
// from the page appended last: three has 2 and false, while one keeps true.
TEST(ServerCatalogue, CopiesKeepTheirServersWhileNewerOnesGrow) {
  ServerCatalogue one(pageOf({1, 2}, true));
  ServerCatalogue two = one.appended(pageOf({3}, true));
  ServerCatalogue three = two.appended(pageOf({4, 5}, false));
  EXPECT_THAT(labels(one), ElementsAre("1", "2"));
  EXPECT_THAT(labels(two), ElementsAre("1", "2", "3"));
  EXPECT_THAT(labels(three), ElementsAre("1", "2", "3", "4", "5"));
  EXPECT_EQ(three.onPage, 2);
  EXPECT_FALSE(three.hasMorePage);
  EXPECT_TRUE(one.hasMorePage);
  // The first element of one and of three share an address, so the grown catalogues reuse one
  // buffer.
  EXPECT_EQ(&*three.begin(), &*one.begin()) << "one buffer, shared";

  // Growing an older copy branches off without touching the newer ones.
  ServerCatalogue branch = one.appended(pageOf({9}, false));
  EXPECT_THAT(labels(branch), ElementsAre("1", "2", "9"));
  EXPECT_THAT(labels(three), ElementsAre("1", "2", "3", "4", "5"));
  EXPECT_EQ(branch[0].get(), one[0].get()) << "records are shared, never copied";
  // two holds 3 servers, so index 3 is past its end and at throws.
  EXPECT_THROW(two.at(3), std::out_of_range);

  // Flattening keeps the accumulated order and the totalCount of the pages (100).
  VpnServersInfo flat = three.toServersInfo();
  EXPECT_THAT(labels(flat), ElementsAre("1", "2", "3", "4", "5"));
  EXPECT_EQ(flat.totalCount, 100);
  EXPECT_TRUE(ServerCatalogue().empty());
  EXPECT_EQ(ServerCatalogue().begin(), ServerCatalogue().end());
}

// ---- the view model ----

// The view model reads its use cases through these providers, built over the test's own
// repository and preferences file.
std::shared_ptr<InProcessServerRepository> gRepository;
// The provider lambdas below read these globals when they first build. SetUp must therefore assign
// them before any container reads a provider.
std::shared_ptr<PreferencesStore> gPrefs;

const Provider<std::shared_ptr<GetServersWithCurrentInteractor>> testGetServersProvider(
    "testGetServersProvider",
    [](Ref&) { return std::make_shared<GetServersWithCurrentInteractor>(gRepository, gPrefs); });
const Provider<std::shared_ptr<SetCurrentVpnServerInteractor>> testSetCurrentProvider(
    "testSetCurrentProvider",
    [](Ref&) { return std::make_shared<SetCurrentVpnServerInteractor>(gPrefs); });
// The view model is built from the two use-case providers above. It reads them through its
// container, so a container invalidation rebuilds them over the current globals.
const AsyncNotifierProvider<ChooseServerViewModel> testCatalogueProvider(
    "testCatalogueProvider", [] {
      return std::make_shared<ChooseServerViewModel>(testGetServersProvider,
                                                     testSetCurrentProvider);
    });

class CatalogueViewModelTest : public testing::Test {
 protected:
  void SetUp() override {
    // Every test starts from pages {3, 3, 2} (ids 1–8, total 8) and an empty preferences file.
    gRepository = InProcessServerRepository::withPages({3, 3, 2});
    gPrefs = std::make_shared<PreferencesStore>(freshPrefsPath());
  }
  void TearDown() override {
    // The subscription is cancelled while its container still exists. The container is destroyed
    // before the globals are cleared.
    subscription.cancel();
    container.reset();
    gRepository.reset();
    gPrefs.reset();
  }

  // Watches the catalogue as the screen does and waits for its first page.
  void open() {
    // Listening with an empty callback keeps the provider watched, as an open screen would.
    subscription =
        container->listen(testCatalogueProvider, [](const AsyncValue<ServerCatalogue>&) {});
    settle();
  }
  void settle() {
    // Spins the loop until the catalogue has left its loading state, whether it ended with data or
    // with an error.
    test::runLoopUntil([&] { return !state().isLoading(); });
  }
  // Reads afresh on each call, so every check sees the latest state.
  AsyncValue<ServerCatalogue> state() { return container->read(testCatalogueProvider); }
  std::shared_ptr<ChooseServerViewModel> viewModel() {
    return container->notifier(testCatalogueProvider);
  }
  // Page numbers in request order, taken from the repository's request log.
  std::vector<int64_t> requestedPages() const {
    std::vector<int64_t> pages;
    for (const auto& r : gRepository->requests) pages.push_back(r.page);
    return pages;
  }

  // Held in a unique_ptr, so TearDown can destroy it explicitly.
  std::unique_ptr<ProviderContainer> container = std::make_unique<ProviderContainer>();
  Subscription subscription;
};

// After open, page 1 is loaded and currentPage is 1. Each loadNextPage requests currentPage + 1
// and appends it. Page 3 arrives with hasMorePage false and onPage 2.
TEST_F(CatalogueViewModelTest, PagesAccumulateInOrderUntilTheLastOne) {
  open();
  EXPECT_THAT(labels(state().requireValue()), ElementsAre("1", "2", "3"));
  EXPECT_EQ(viewModel()->currentPage(), 1);

  runTask(viewModel()->loadNextPage());
  EXPECT_THAT(labels(state().requireValue()), ElementsAre("1", "2", "3", "4", "5", "6"));
  EXPECT_EQ(viewModel()->currentPage(), 2);
  runTask(viewModel()->loadNextPage());
  ServerCatalogue all = state().requireValue();
  EXPECT_THAT(labels(all), ElementsAre("1", "2", "3", "4", "5", "6", "7", "8"));
  EXPECT_FALSE(all.hasMorePage);
  EXPECT_EQ(all.onPage, 2) << "the numbers of the page loaded last";
  EXPECT_EQ(all.totalCount, 8);
  EXPECT_EQ(viewModel()->currentPage(), 3);
  // The list holds the repository's own records.
  EXPECT_EQ(all[0].get(), gRepository->pages[0].servers[0].get());
  EXPECT_EQ(all[7].get(), gRepository->pages[2].servers[1].get());

  // hasMorePage false: no further request, however often the screen asks.
  for (int i = 0; i < 3; ++i) runTask(viewModel()->loadNextPage());
  EXPECT_THAT(requestedPages(), ElementsAre(1, 2, 3));
  for (const auto& r : gRepository->requests) EXPECT_EQ(r.search, "");
}

// Server 7 is on page 3. It heads page 1, and page 3 contributes only 8, so the catalogue holds 8
// entries.
TEST_F(CatalogueViewModelTest, TheCurrentServerHeadsPageOneAndIsNotRepeatedLater) {
  runTask(gPrefs->setString("current_vpn_server", encodeCurrentVpnServer(*makeServer(7))));
  open();
  runTask(viewModel()->loadNextPage());
  runTask(viewModel()->loadNextPage());
  EXPECT_THAT(labels(state().requireValue()), ElementsAre("7", "1", "2", "3", "4", "5", "6", "8"));
}

// The page-2 failure replaces the catalogue with an error state. currentPage stays 1 and the
// loading flag is cleared.
TEST_F(CatalogueViewModelTest, AFailedFurtherPageShowsTheErrorAndAReloadStartsOver) {
  open();
  gRepository->failures[2] = std::make_exception_ptr(std::runtime_error("page 2 refused"));
  runTask(viewModel()->loadNextPage());
  EXPECT_TRUE(state().hasError());
  EXPECT_THROW(state().requireValue(), std::runtime_error);
  EXPECT_EQ(viewModel()->currentPage(), 1);
  EXPECT_FALSE(viewModel()->isLoadingPage());
  // In the error state there is no catalogue to extend.
  runTask(viewModel()->loadNextPage());
  EXPECT_THAT(requestedPages(), ElementsAre(1, 2));

  // A reload (after a selection or a purchase) starts again from page 1.
  auto before = viewModel();
  // Invalidating builds a new view model, starting at page 1. The page-2 failure was consumed by
  // its first request (the repository erases it), so page 2 now succeeds.
  container->invalidate(testCatalogueProvider);
  settle();
  EXPECT_NE(viewModel(), before);
  EXPECT_THAT(labels(state().requireValue()), ElementsAre("1", "2", "3"));
  EXPECT_EQ(viewModel()->currentPage(), 1);
  runTask(viewModel()->loadNextPage());
  EXPECT_THAT(requestedPages(), ElementsAre(1, 2, 1, 2));
  EXPECT_EQ(viewModel()->currentPage(), 2);
}

TEST_F(CatalogueViewModelTest, AFailedFirstPageIsTheErrorStateAndNothingExtendsIt) {
  // The first page fails, so the error state exists before any data. The later loadNextPage makes
  // no request.
  gRepository->failures[1] = std::make_exception_ptr(std::runtime_error("service down"));
  open();
  EXPECT_TRUE(state().hasError());
  runTask(viewModel()->loadNextPage());
  EXPECT_THAT(requestedPages(), ElementsAre(1));
}

TEST_F(CatalogueViewModelTest, AnUndecodableCurrentEntryIsTheErrorState) {
  // A truncated entry. Its JsonFormatError reaches the screen through requireValue.
  runTask(gPrefs->setString("current_vpn_server", "{\"id\":"));
  open();
  EXPECT_TRUE(state().hasError());
  EXPECT_THROW(state().requireValue(), JsonFormatError);
}

// hold keeps the page-2 request waiting. The second loadNextPage finds a page already loading and
// completes without a request.
TEST_F(CatalogueViewModelTest, OnlyOneFurtherPageIsInFlight) {
  open();
  gRepository->hold = true;
  Task<void> first = viewModel()->loadNextPage();
  Task<void> second = viewModel()->loadNextPage();
  EXPECT_TRUE(second.isDone()) << "the second call returns at once";
  EXPECT_TRUE(viewModel()->isLoadingPage());
  // Ten milliseconds of loop time show the held request still pending.
  test::runLoopFor(std::chrono::milliseconds(10));
  EXPECT_FALSE(first.isDone());
  gRepository->hold = false;
  runTask(first);
  EXPECT_THAT(requestedPages(), ElementsAre(1, 2));
  EXPECT_THAT(labels(state().requireValue()), ElementsAre("1", "2", "3", "4", "5", "6"));
  EXPECT_FALSE(viewModel()->isLoadingPage());
}

TEST_F(CatalogueViewModelTest, NothingLoadsFurtherWhileTheFirstPageLoads) {
  // The first page is held, so the catalogue is still loading when loadNextPage is called. That
  // call makes no request, and only page 1 is ever asked for.
  gRepository->hold = true;
  subscription =
      container->listen(testCatalogueProvider, [](const AsyncValue<ServerCatalogue>&) {});
  runTask(viewModel()->loadNextPage());
  gRepository->hold = false;
  settle();
  EXPECT_THAT(requestedPages(), ElementsAre(1));
  EXPECT_EQ(viewModel()->currentPage(), 1);
}

// After the screen's subscription is cancelled and the loop has run, the provider still exists in
// the container. Reopening finds the 6 servers already loaded and makes no third request.
TEST_F(CatalogueViewModelTest, TheCatalogueOutlivesItsScreen) {
  open();
  runTask(viewModel()->loadNextPage());
  subscription.cancel();  // the screen closes
  test::runLoopFor(std::chrono::milliseconds(10));
  EXPECT_TRUE(container->exists(testCatalogueProvider));
  open();
  EXPECT_EQ(state().requireValue().size(), 6u) << "same list, no new request";
  EXPECT_THAT(requestedPages(), ElementsAre(1, 2));
}

// A successful save returns true and stores server 2. After a reload, 2 heads page 1 and is
// dropped from its place there: 2, 1, 3.
TEST_F(CatalogueViewModelTest, SaveServerAsCurrentStoresItOrYieldsFalse) {
  open();
  VpnServerPtr chosen = state().requireValue()[1];
  EXPECT_TRUE(runTask(viewModel()->saveServerAsCurrent(chosen)));
  EXPECT_EQ(decodeCurrentVpnServer(*runTask(gPrefs->getString("current_vpn_server"))).id, 2);
  container->invalidate(testCatalogueProvider);
  settle();
  EXPECT_THAT(labels(state().requireValue()), ElementsAre("2", "1", "3"));

  // A preferences file that cannot be written: false, and the catalogue is untouched.
  std::string blocker = freshPrefsPath();
  std::ofstream(blocker) << "a file, so nothing can live below it";
  // The set-current provider has already built over the old store. Invalidating it makes its next
  // build read the new, unwritable gPrefs.
  gPrefs = std::make_shared<PreferencesStore>(blocker + "/prefs.json");
  container->invalidate(testSetCurrentProvider);
  // A failed write yields false instead of throwing, and the catalogue state keeps its data.
  EXPECT_FALSE(runTask(viewModel()->saveServerAsCurrent(makeServer(5))));
  EXPECT_TRUE(state().hasData());
  EXPECT_THAT(labels(state().requireValue()), ElementsAre("2", "1", "3"));
}

// Both references are released: the test's via reset, and the container's via invalidate. This
// happens while page 2 is held. When the held result arrives, the new view model still shows page
// 1 alone, with currentPage 1.
TEST_F(CatalogueViewModelTest, ALateResultOfADroppedViewModelReachesNobody) {
  open();
  gRepository->hold = true;
  auto old = viewModel();
  Task<void> pending = old->loadNextPage();
  old.reset();
  container->invalidate(testCatalogueProvider);  // drops the view model while its page loads
  gRepository->hold = false;
  runTask(pending);
  settle();
  EXPECT_THAT(labels(state().requireValue()), ElementsAre("1", "2", "3"));
  EXPECT_EQ(viewModel()->currentPage(), 1);
}

// The app's own providers build the network repository and the use cases over the container's
// preferences store (building makes no request).
TEST(CatalogueProviders, BuildTheAppsObjects) {
  {
    // The container's preferences provider is overridden with this file. Reading the app's
    // providers builds the real objects without requesting a page.
    auto prefs = std::make_shared<PreferencesStore>(freshPrefsPath());
    ProviderContainer container({sharedPrefsProvider.overrideWithValue(prefs)});
    auto repository = container.read(serverRepositoryProvider);
    EXPECT_NE(std::dynamic_pointer_cast<NetworkServerRepository>(repository), nullptr);
    EXPECT_NE(container.read(getServersWithCurrentInteractorProvider), nullptr);
    EXPECT_NE(container.read(setCurrentVpnServerInteractorProvider), nullptr);
    // The view model provider has not been read, so it does not yet exist. It is not
    // auto-disposed, which is what lets the catalogue outlive its screen.
    EXPECT_FALSE(container.exists(chooseServerViewModelProvider)) << "built only when used";
    EXPECT_FALSE(chooseServerViewModelProvider.autoDispose());
  }
}

}  // namespace
}  // namespace velmora
