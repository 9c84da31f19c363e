// VpnServer's strict JSON form, round trip, equality and hash.
#include "appcore/domain/entity/server/vpn_server.h"

#include <gtest/gtest.h>

#include <string>
#include <unordered_set>

#include "appcore/util/json_record.h"

namespace velmora {
namespace {

using nlohmann::json;

// A complete record that fromJson accepts. unknownKey is included to show that keys outside the
// record are ignored. Each case edits its own copy.
json validServer() {
  return json::parse(R"({
    "id": 12, "country": "Netherlands", "ip": "185.10.0.12", "ping": 41,
    "iconUrl": "https://cdn.velmora.test/flags/nl.png", "userName": "vpn12",
    "userPassword": "p@ss", "vpnConfigUrl": "https://vpn.velmora.test/api/v1/config/12.ovpn",
    "downloadSpeed": 95.5, "uploadSpeed": 40, "hostName": "nl-1.velmora.test",
    "onlyAuth": false, "hourPriceInCoins": 3, "compatMode": 0, "type": "DEFAULT",
    "unknownKey": [1, 2]
  })");
}

// edit changes the valid JSON, ok says whether fromJson must succeed, and check runs only when it
// does.
struct ReadCase {
  const char* name;
  std::function<void(json&)> edit;
  bool ok;
  std::function<void(const VpnServer&)> check;
};

TEST(VpnServerTest, ReadsByTheStrictRules) {
  const ReadCase cases[] = {
      {"valid, unknown keys ignored", [](json&) {}, true,
       [](const VpnServer& s) {
         EXPECT_EQ(s.id, 12);
         EXPECT_EQ(s.country, "Netherlands");
         EXPECT_DOUBLE_EQ(s.uploadSpeed, 40.0);
         EXPECT_EQ(s.type, VpnServerType::kDefault);
         // The server is free here because type is DEFAULT and onlyAuth is false; either PREMIUM
         // or onlyAuth = true makes it not free.
         EXPECT_TRUE(s.isFree());
       }},
      {"PREMIUM is premium", [](json& j) { j["type"] = "PREMIUM"; }, true,
       [](const VpnServer& s) {
         EXPECT_EQ(s.type, VpnServerType::kPremium);
         EXPECT_FALSE(s.isFree());
       }},
      {"lower-case premium reads as default", [](json& j) { j["type"] = "premium"; }, true,
       [](const VpnServer& s) { EXPECT_EQ(s.type, VpnServerType::kDefault); }},
      {"onlyAuth makes it not free", [](json& j) { j["onlyAuth"] = true; }, true,
       [](const VpnServer& s) { EXPECT_FALSE(s.isFree()); }},
      {"integer given as real is truncated toward zero",
       [](json& j) {
         // Truncation toward zero: 41.9 becomes 41 and -3.7 becomes -3, not the floor value -4.
         j["ping"] = 41.9;
         j["id"] = -3.7;
       },
       true,
       [](const VpnServer& s) {
         EXPECT_EQ(s.ping, 41);
         EXPECT_EQ(s.id, -3);
       }},
      {"missing hostName", [](json& j) { j.erase("hostName"); }, false, nullptr},
      {"ping as a string", [](json& j) { j["ping"] = "41"; }, false, nullptr},
      {"null required key", [](json& j) { j["ip"] = nullptr; }, false, nullptr},
      {"type missing", [](json& j) { j.erase("type"); }, false, nullptr},
      {"type not a text", [](json& j) { j["type"] = 1; }, false, nullptr},
      {"onlyAuth as 0", [](json& j) { j["onlyAuth"] = 0; }, false, nullptr},
      {"speed as a string", [](json& j) { j["downloadSpeed"] = "10"; }, false, nullptr},
      {"id beyond the integer range", [](json& j) { j["id"] = 1e300; }, false, nullptr},
      {"not an object", [](json& j) { j = json::array({1}); }, false, nullptr},
  };
  // Each case starts from a fresh copy, so the edits never accumulate from one case to the next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    json j = validServer();
    c.edit(j);
    if (c.ok) {
      VpnServer s = VpnServer::fromJson(j);
      c.check(s);
    } else {
      // Every rejection, whether a missing key, a wrong type or the wrong shape, must surface as
      // JsonFormatError.
      EXPECT_THROW(VpnServer::fromJson(j), JsonFormatError);
    }
  }
}

TEST(VpnServerTest, WritesFifteenKeysInOrderAndReadsBackEveryField) {
  json j = validServer();
  // Integer 10 on input tests that speeds are written back as reals.
  j["downloadSpeed"] = 10;
  j["type"] = "PREMIUM";
  VpnServer s = VpnServer::fromJson(j);
  auto out = s.toJson();
  std::vector<std::string> keys;
  for (auto& [k, v] : out.items()) keys.push_back(k);
  // The expected order is the record's field order, not alphabetical order.
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "country", "ip", "ping", "iconUrl", "userName",
                                            "userPassword", "vpnConfigUrl", "downloadSpeed",
                                            "uploadSpeed", "hostName", "onlyAuth",
                                            "hourPriceInCoins", "compatMode", "type"}));
  std::string text = out.dump();
  // An integral speed is still written with a fraction: 10 becomes 10.0, and uploadSpeed 40
  // becomes 40.0.
  EXPECT_NE(text.find("\"downloadSpeed\":10.0"), std::string::npos) << text;
  EXPECT_NE(text.find("\"uploadSpeed\":40.0"), std::string::npos) << text;
  EXPECT_NE(text.find("\"type\":\"PREMIUM\""), std::string::npos) << text;

  VpnServer back = VpnServer::fromJson(json::parse(text));
  EXPECT_EQ(back, s);
  // Reading the written text and writing it again gives byte-identical output.
  EXPECT_EQ(back.toJson().dump(), text);
}

TEST(VpnServerTest, EqualityAndHashUseIdAndIpOnly) {
  VpnServer a = VpnServer::fromJson(validServer());
  VpnServer sameOther = a;
  sameOther.country = "Elsewhere";
  sameOther.ping = 999;
  VpnServer otherIp = a;
  otherIp.ip = "185.10.0.13";
  VpnServer otherId = a;
  otherId.id = 13;
  EXPECT_EQ(a, sameOther);
  EXPECT_NE(a, otherIp);
  EXPECT_NE(a, otherId);
  // The hash must agree with equality, so servers that differ only outside id and ip hash the
  // same.
  EXPECT_EQ(std::hash<VpnServer>{}(a), std::hash<VpnServer>{}(sameOther));
  std::unordered_set<VpnServer> set{a, sameOther, otherIp, otherId};
  // Four servers are inserted, but a and sameOther are equal, so the set holds 3.
  EXPECT_EQ(set.size(), 3u);
}

}  // namespace
}  // namespace velmora
