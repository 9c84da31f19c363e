// A page of 1,000 servers: the client's body decoding plus strict reading into records,
// against a bare nlohmann parse of the same bytes (the baseline).  Target: at most 2x.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>
#include <string>

#include "appcore/domain/entity/server/vpn_servers_info.h"
#include "appcore/platform/http/http_types.h"

namespace {

std::string pageBytes() {
  nlohmann::json servers = nlohmann::json::array();
  for (int i = 0; i < 1000; ++i) {
    servers.push_back(
        {{"id", i},
         {"country", "Country " + std::to_string(i % 60)},
         {"ip", "10.1." + std::to_string(i / 250) + "." + std::to_string(i % 250)},
         {"ping", 20 + i % 80},
         {"iconUrl", "https://vpn.velmora.test/static/flags/de.png"},
         {"userName", "user" + std::to_string(i)},
         {"userPassword", "pass-" + std::to_string(i * 7919)},
         {"vpnConfigUrl", "https://vpn.velmora.test/api/v1/config/" + std::to_string(i) + ".ovpn"},
         {"downloadSpeed", 100.5 + i},
         {"uploadSpeed", 50.25 + i},
         {"hostName", "node" + std::to_string(i) + ".velmora.test"},
         {"onlyAuth", i % 3 == 0},
         {"hourPriceInCoins", i % 10},
         {"compatMode", i % 2},
         {"type", i % 5 == 0 ? "PREMIUM" : "DEFAULT"}});
  }
  // The page reports 5,000 servers in total while carrying only the 1,000 built above, as onPage
  // says.
  nlohmann::json page{
      {"hasMorePage", true}, {"totalCount", 5000}, {"onPage", 1000}, {"servers", servers}};
  return page.dump();
}

// Built once on the first call and then shared, so both benchmarks parse identical bytes and only
// the first iteration to call it pays for building them.
const std::string& bytes() {
  static const std::string b = pageBytes();
  return b;
}

void BM_BareParse(benchmark::State& state) {
  for (auto _ : state) {
    // The baseline is a bare parse, with no body decoding and no reading into records.
    auto json = nlohmann::json::parse(bytes());
    // DoNotOptimize keeps the optimiser from discarding the unused result.
    benchmark::DoNotOptimize(json);
  }
}
// Reported in milliseconds, as the other benchmark is, so the two rows compare directly.
BENCHMARK(BM_BareParse)->Unit(benchmark::kMillisecond);

void BM_DecodeAndReadRecords(benchmark::State& state) {
  for (auto _ : state) {
    auto body = velmora::decodeHttpBody(bytes(), "application/json", velmora::ResponseType::kJson);
    // decodeHttpBody returns a variant, and std::get throws std::bad_variant_access if the body
    // was not decoded as JSON.
    auto info = velmora::VpnServersInfo::fromJson(std::get<nlohmann::json>(body));
    benchmark::DoNotOptimize(info);
  }
}
BENCHMARK(BM_DecodeAndReadRecords)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
