// The wire records read strictly and written in their fixed key order, request building
// (URL joining, base URLs, query and form encoding), body decoding, the failure text and the
// service-message rule.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "appcore/data/network/entity/app_config.h"
#include "appcore/data/network/entity/network_server_purchase_response.h"
#include "appcore/data/network/entity/token_dto.h"
#include "appcore/data/network/entity/vpn_user_profile_dto.h"
#include "appcore/data/network/mapper/token_dto_to_user_token_mapper.h"
#include "appcore/domain/entity/server/vpn_servers_info.h"
#include "appcore/platform/http/http_failure.h"
#include "appcore/platform/http/http_url.h"
#include "appcore/util/json_record.h"

namespace velmora {
namespace {

using nlohmann::json;

// The keys are written in the same order that toJson uses, so comparing dumps checks the key order
// as well.
json tokenJson() {
  return json::parse(
      R"({"accessToken":"abc","tokenType":"Bearer","expiresIn":3600,"defaultRedirect":true})");
}

// The id also sets the last part of the ip, which is how the test tells servers apart.
// downloadSpeed is an integer here, but it is written back as 10.0.
json serverJson(int id) {
  return json{{"id", id},
              {"country", "Germany"},
              {"ip", "10.0.0." + std::to_string(id)},
              {"ping", 20},
              {"iconUrl", "https://x/flag.png"},
              {"userName", "u"},
              {"userPassword", "p"},
              {"vpnConfigUrl", "https://x/c.ovpn"},
              {"downloadSpeed", 10},
              {"uploadSpeed", 5.5},
              {"hostName", "de1"},
              {"onlyAuth", false},
              {"hourPriceInCoins", 3},
              {"compatMode", 0},
              {"type", "DEFAULT"}};
}

TEST(TokenDtoTest, ReadsWritesAndMaps) {
  TokenDto dto = TokenDto::fromJson(tokenJson());
  EXPECT_EQ(dto.accessToken, "abc");
  EXPECT_EQ(dto.tokenType, "Bearer");
  EXPECT_EQ(dto.expiresIn, 3600);
  EXPECT_TRUE(dto.defaultRedirect);
  // The dump keeps the record's declared key order rather than nlohmann::json's default
  // alphabetical order.
  EXPECT_EQ(
      dto.toJson().dump(),
      R"({"accessToken":"abc","tokenType":"Bearer","expiresIn":3600,"defaultRedirect":true})");
  UserToken token = TokenDtoToUserTokenMapper::map(dto);
  EXPECT_EQ(token, (UserToken{"abc", "Bearer", 3600, true}));
}

// Numbers with a fraction are truncated toward zero, so 3600.9 gives 3600 and -1.5 gives -1. A key
// that is missing, null or of the wrong JSON type throws JsonFormatError, including 1 for a bool,
// while extra keys are ignored.
TEST(TokenDtoTest, StrictReadingTable) {
  struct Case {
    const char* name;
    std::function<void(json&)> change;
    bool reads;
    int64_t expiresIn;
  };
  const Case cases[] = {
      {"fractional expiresIn truncates", [](json& j) { j["expiresIn"] = 3600.9; }, true, 3600},
      {"negative fraction truncates toward zero", [](json& j) { j["expiresIn"] = -1.5; }, true, -1},
      {"expiresIn as a string", [](json& j) { j["expiresIn"] = "3600"; }, false, 0},
      {"defaultRedirect missing", [](json& j) { j.erase("defaultRedirect"); }, false, 0},
      {"accessToken null", [](json& j) { j["accessToken"] = nullptr; }, false, 0},
      {"tokenType as a number", [](json& j) { j["tokenType"] = 1; }, false, 0},
      {"defaultRedirect as 1", [](json& j) { j["defaultRedirect"] = 1; }, false, 0},
      {"unlisted keys ignored", [](json& j) { j["refreshToken"] = "x"; }, true, 3600},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    json j = tokenJson();
    c.change(j);
    if (c.reads) {
      EXPECT_EQ(TokenDto::fromJson(j).expiresIn, c.expiresIn);
    } else {
      EXPECT_THROW(TokenDto::fromJson(j), JsonFormatError);
    }
  }
  // A top level that is not an object is rejected too.
  EXPECT_THROW(TokenDto::fromJson(json::array()), JsonFormatError);
}

TEST(VpnServersInfoTest, ReadsPagesStrictly) {
  json page{{"hasMorePage", true},
            {"totalCount", 25.7},
            {"onPage", 2},
            {"servers", {serverJson(1), serverJson(2)}}};
  VpnServersInfo info = VpnServersInfo::fromJson(page);
  EXPECT_TRUE(info.hasMorePage);
  // totalCount 25.7 is truncated to 25 like any other integer field. Servers are held through
  // pointers, hence the arrow.
  EXPECT_EQ(info.totalCount, 25);
  ASSERT_EQ(info.servers.size(), 2u);
  EXPECT_EQ(info.servers[1]->ip, "10.0.0.2");
  // downloadSpeed read as 10 is written as 10.0, so that field is held as a floating value.
  EXPECT_EQ(info.toJson()["servers"][0]["downloadSpeed"].dump(), "10.0");

  json empty = page;
  empty["servers"] = json::array();
  // An empty server list is a valid page.
  EXPECT_TRUE(VpnServersInfo::fromJson(empty).servers.empty());

  json oneBad = page;
  // One bad server entry rejects the whole page, so no partial page is returned.
  oneBad["servers"][1].erase("hostName");
  EXPECT_THROW(VpnServersInfo::fromJson(oneBad), JsonFormatError);
  json notObject = page;
  notObject["servers"][0] = 5;
  EXPECT_THROW(VpnServersInfo::fromJson(notObject), JsonFormatError);
  json noServers = page;
  noServers.erase("servers");
  EXPECT_THROW(VpnServersInfo::fromJson(noServers), JsonFormatError);

  // copyWith replaces only the server list and keeps totalCount and hasMorePage. The original info
  // still has both servers afterwards.
  auto copy = info.copyWith({info.servers[0]});
  EXPECT_EQ(copy.totalCount, 25);
  EXPECT_TRUE(copy.hasMorePage);
  ASSERT_EQ(copy.servers.size(), 1u);
  EXPECT_EQ(info.servers.size(), 2u);
}

TEST(VpnUserProfileDtoTest, OptionalAndRequiredKeys) {
  json full = json::parse(R"({"id":7,"role_id":2,"bonus_balance":150.9,"registration_app":"linux",
      "name":"Ann","email":"a@b.c","updated_at":"2024-01-02","created_at":"2024-01-01",
      "avatar":"https://x/a.png"})");
  auto p = VpnUserProfileDto::fromJson(full);
  EXPECT_EQ(p.id, 7);
  EXPECT_EQ(p.roleId, 2);
  // Keys are snake_case on the wire, and bonus_balance 150.9 is truncated to 150. The final check
  // is a full round trip through toJson and fromJson.
  EXPECT_EQ(p.bonusBalance, 150);
  EXPECT_EQ(p.name, "Ann");
  EXPECT_EQ(p.avatar, "https://x/a.png");
  EXPECT_EQ(VpnUserProfileDto::fromJson(p.toJson()), p);

  json partial = full;
  partial.erase("name");
  partial["updated_at"] = nullptr;
  // A missing key and an explicit null both give an empty optional. toJson writes such fields back
  // as null rather than leaving them out.
  auto q = VpnUserProfileDto::fromJson(partial);
  EXPECT_FALSE(q.name);
  EXPECT_FALSE(q.updatedAt);
  EXPECT_EQ(q.toJson().dump().find(R"("name":null)") != std::string::npos, true);

  json noAvatar = full;
  noAvatar.erase("avatar");
  // avatar is required even though name and updated_at are not, and an id given as a string is
  // rejected.
  EXPECT_THROW(VpnUserProfileDto::fromJson(noAvatar), JsonFormatError);
  json badId = full;
  badId["id"] = "7";
  EXPECT_THROW(VpnUserProfileDto::fromJson(badId), JsonFormatError);
}

TEST(PurchaseAndConfigTest, RequiredKeys) {
  // orderId and status may be absent and are written back as null. emailForResults and message are
  // required, so the second parse fails for lacking message.
  auto purchase = NetworkServerPurchaseResponse::fromJson(
      json::parse(R"({"emailForResults":false,"message":"Done"})"));
  EXPECT_FALSE(purchase.orderId);
  EXPECT_FALSE(purchase.status);
  EXPECT_EQ(purchase.message, "Done");
  EXPECT_EQ(purchase.toJson().dump(),
            R"({"orderId":null,"status":null,"emailForResults":false,"message":"Done"})");
  EXPECT_THROW(NetworkServerPurchaseResponse::fromJson(
                   json::parse(R"({"orderId":1,"emailForResults":true})")),
               JsonFormatError);

  json config = json::parse(R"({"current_version":"1.2","current_version_code":"12",
      "current_version_url":"https://x/dl","type":"soft"})");
  auto c = AppConfig::fromJson(config);
  EXPECT_EQ(c.currentVersionCode, "12");
  // show_update_dialog may be absent and then reads as false. current_version_code must be a
  // string, so the number 12 is rejected.
  EXPECT_FALSE(c.showUpdateDialog);
  config["show_update_dialog"] = true;
  EXPECT_EQ(AppConfig::fromJson(config).showUpdateDialog, true);
  config["current_version_code"] = 12;
  EXPECT_THROW(AppConfig::fromJson(config), JsonFormatError);
}

TEST(RequestBuildingTest, UrlJoiningTable) {
  struct Case {
    std::string base, path;
    QueryParameters query;
    std::string expected;
  };
  // A trailing slash on the base and a doubled slash in the path both collapse to one slash. Query
  // parameters join a path's existing query with &, a space becomes +, an empty value still writes
  // key=, and an absolute path replaces the base.
  const Case cases[] = {
      {"https://h/api", "/v1/profile", {}, "https://h/api/v1/profile"},
      {"https://h/api/", "/v1/profile", {}, "https://h/api/v1/profile"},
      {"https://h:8443/api",
       "/v1/servers",
       {{"page", "1"}, {"search", ""}},
       "https://h:8443/api/v1/servers?page=1&search="},
      {"https://h/api", "/x?a=1", {{"b", "c d"}}, "https://h/api/x?a=1&b=c+d"},
      {"https://h/api", "https://other/x", {}, "https://other/x"},
      {"https://h/api", "/v1//servers", {}, "https://h/api/v1/servers"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(joinRequestUrl(c.base, c.path, c.query), c.expected) << c.base << " + " << c.path;
  }
}

TEST(RequestBuildingTest, BaseUrlCombination) {
  // The first value wins when it is an absolute URL. An empty or whitespace-only first value
  // yields the second, and a relative first value is appended to the second with a single slash.
  EXPECT_EQ(combineBaseUrls("https://a/api", ""), "https://a/api");
  EXPECT_EQ(combineBaseUrls("  ", "https://c/api"), "https://c/api");
  EXPECT_EQ(combineBaseUrls("", "https://c/api"), "https://c/api");
  EXPECT_EQ(combineBaseUrls("v2", "https://c/api/"), "https://c/api/v2");
  EXPECT_EQ(combineBaseUrls("https://a/api", "https://c/api"), "https://a/api");
}

TEST(RequestBuildingTest, FormAndQueryEncoding) {
  // Form values percent-encode +, &, @, = and %, and a space becomes +.
  EXPECT_EQ(encodeForm({{"email", "a+b&c@d.e"}, {"password", "p w=1%"}}),
            "email=a%2Bb%26c%40d.e&password=p+w%3D1%25");
  // Unreserved characters stay as they are. Non-ASCII text is encoded by its UTF-8 bytes, and / is
  // encoded.
  EXPECT_EQ(encodeQueryComponent("Zz09-_.~"), "Zz09-_.~");
  EXPECT_EQ(encodeQueryComponent("é/"), "%C3%A9%2F");
  EXPECT_EQ(encodeForm({{"hours", "3"}}), "hours=3");
}

TEST(BodyDecodingTest, ByContentType) {
  // JSON is decoded when the type is application/json, including one with parameters, or ends in
  // +json, and the caller asks for kJson. Any other type, or a kPlain request, keeps the raw text.
  auto body = decodeHttpBody(R"({"a":1})", "application/json; charset=utf-8", ResponseType::kJson);
  ASSERT_TRUE(std::holds_alternative<json>(body));
  EXPECT_TRUE(std::get<json>(body).is_object());
  body = decodeHttpBody("[1,2]", "application/problem+json", ResponseType::kJson);
  ASSERT_TRUE(std::holds_alternative<json>(body));
  EXPECT_TRUE(std::get<json>(body).is_array());
  body = decodeHttpBody(R"({"a":1})", "text/plain", ResponseType::kJson);
  EXPECT_EQ(std::get<std::string>(body), R"({"a":1})");
  body = decodeHttpBody(R"({"a":1})", "application/json", ResponseType::kPlain);
  EXPECT_EQ(std::get<std::string>(body), R"({"a":1})");
  // Text that fails to parse falls back to the raw string instead of throwing, and an empty body
  // decodes to monostate.
  body = decodeHttpBody("{broken", "application/json", ResponseType::kJson);
  EXPECT_EQ(std::get<std::string>(body), "{broken");
  body = decodeHttpBody("", "application/json", ResponseType::kJson);
  EXPECT_TRUE(std::holds_alternative<std::monostate>(body));
}

// Wraps a response with the given body and status into a bad-response failure, the form a rejected
// status reaches callers in.
HttpFailure failureWithBody(HttpBody body, int status = 500) {
  HttpRequest request;
  request.url = "https://h/api/x";
  HttpResponse response;
  response.statusCode = status;
  response.body = std::move(body);
  return HttpFailure::badResponse(request, response);
}

TEST(HttpFailureTest, TextForm) {
  auto failure = failureWithBody(std::monostate{}, 500);
  EXPECT_EQ(failure.kind(), HttpFailureKind::kBadResponse);
  EXPECT_EQ(failure.statusCode(), 500);
  std::string text = failure.toString();
  // The status class is put into words: 5xx is a server error, 4xx a client error, 3xx a
  // redirection, and 700 is non-standard. No Error line is added when there is no error text.
  EXPECT_TRUE(text.starts_with("HttpFailure [bad response]: ")) << text;
  EXPECT_NE(text.find("500"), std::string::npos);
  EXPECT_NE(text.find("server error"), std::string::npos);
  EXPECT_EQ(text.find("\nError: "), std::string::npos);
  EXPECT_NE(failureWithBody(std::monostate{}, 404).toString().find("client error"),
            std::string::npos);
  EXPECT_NE(failureWithBody(std::monostate{}, 302).toString().find("redirection"),
            std::string::npos);
  EXPECT_NE(failureWithBody(std::monostate{}, 700).toString().find("non-standard"),
            std::string::npos);

  HttpFailure timeout(HttpFailureKind::kConnectionTimeout, HttpRequest{}, std::nullopt,
                      "took too long", "Socket I/O timed out");
  // With both a message and an error text, the form is the kind words, the message, then a
  // separate Error line.
  EXPECT_EQ(timeout.toString(),
            "HttpFailure [connection timeout]: took too long\nError: Socket I/O timed out");
  EXPECT_FALSE(timeout.statusCode());

  const std::pair<HttpFailureKind, const char*> words[] = {
      {HttpFailureKind::kConnectionTimeout, "connection timeout"},
      {HttpFailureKind::kSendTimeout, "send timeout"},
      {HttpFailureKind::kReceiveTimeout, "receive timeout"},
      {HttpFailureKind::kBadCertificate, "bad certificate"},
      {HttpFailureKind::kBadResponse, "bad response"},
      {HttpFailureKind::kCancelled, "request cancelled"},
      {HttpFailureKind::kConnectionError, "connection error"},
      {HttpFailureKind::kUnknown, "unknown"}};
  for (auto [kind, text] : words) EXPECT_STREQ(httpFailureKindWords(kind), text);
}

TEST(HttpFailureTest, ServiceMessageRuleTable) {
  struct Case {
    const char* name;
    std::exception_ptr error;
    std::string expected;
  };
  const std::string fb = "fallback";
  // Only a string message in a JSON object, or a plain-text body, replaces the fallback. Other
  // JSON, an empty body, a failure with no response, any other exception and a null pointer all
  // give the fallback.
  const Case cases[] = {
      {"JSON message", std::make_exception_ptr(failureWithBody(json{{"message", "x"}})), "x"},
      {"message not a text", std::make_exception_ptr(failureWithBody(json{{"message", 5}})), fb},
      {"no message key", std::make_exception_ptr(failureWithBody(json{{"error", "x"}})), fb},
      {"JSON array", std::make_exception_ptr(failureWithBody(json::array({"x"}))), fb},
      {"text body", std::make_exception_ptr(failureWithBody(std::string("Bad gateway"))),
       "Bad gateway"},
      {"empty body", std::make_exception_ptr(failureWithBody(std::monostate{})), fb},
      {"no response",
       std::make_exception_ptr(
           HttpFailure(HttpFailureKind::kConnectionTimeout, HttpRequest{}, std::nullopt, "slow")),
       fb},
      {"not an HttpFailure", std::make_exception_ptr(std::runtime_error("boom")), fb},
      {"nothing at all", nullptr, fb},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(serviceMessageOf(c.error, fb), c.expected) << c.name;
  }
  // The status comes from the failure's response, and anything without a response, including a
  // non-HttpFailure exception, gives 0.
  EXPECT_EQ(httpStatusOf(std::make_exception_ptr(failureWithBody(std::monostate{}, 402))), 402);
  EXPECT_EQ(httpStatusOf(std::make_exception_ptr(std::runtime_error("x"))), 0);
  EXPECT_EQ(httpStatusOf(std::make_exception_ptr(
                HttpFailure(HttpFailureKind::kConnectionError, HttpRequest{}, std::nullopt, "x"))),
            0);
}

}  // namespace
}  // namespace velmora
