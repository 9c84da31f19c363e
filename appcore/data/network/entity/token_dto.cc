// TokenDto's JSON form.
#include "appcore/data/network/entity/token_dto.h"

#include "appcore/util/json_record.h"

namespace velmora {

// The same reader serves the sign-in and the refresh answers of HttpAuthApi.
TokenDto TokenDto::fromJson(const nlohmann::json& json) {
  JsonRecordReader r(json, "TokenDto");
  TokenDto t;
  t.accessToken = r.requiredString("accessToken");
  t.tokenType = r.requiredString("tokenType");
  t.expiresIn = r.requiredInt("expiresIn");
  t.defaultRedirect = r.requiredBool("defaultRedirect");
  return t;
}

// ordered_json keeps insertion order, so the four keys come out in the order fromJson reads them.
nlohmann::ordered_json TokenDto::toJson() const {
  nlohmann::ordered_json j;
  j["accessToken"] = accessToken;
  j["tokenType"] = tokenType;
  j["expiresIn"] = expiresIn;
  j["defaultRedirect"] = defaultRedirect;
  return j;
}

}  // namespace velmora
