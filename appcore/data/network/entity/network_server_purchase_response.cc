// NetworkServerPurchaseResponse's JSON form.
#include "appcore/data/network/entity/network_server_purchase_response.h"

#include "appcore/util/json_record.h"

namespace velmora {

// orderId and status may be absent and stay unset. emailForResults and message are read as
// required keys.
NetworkServerPurchaseResponse NetworkServerPurchaseResponse::fromJson(const nlohmann::json& json) {
  JsonRecordReader r(json, "NetworkServerPurchaseResponse");
  NetworkServerPurchaseResponse p;
  p.orderId = r.optionalInt("orderId");
  p.status = r.optionalString("status");
  p.emailForResults = r.requiredBool("emailForResults");
  p.message = r.requiredString("message");
  return p;
}

// Writes the same camel-case keys fromJson reads, in this order. The two optional fields go out
// through orNull.
nlohmann::ordered_json NetworkServerPurchaseResponse::toJson() const {
  nlohmann::ordered_json j;
  j["orderId"] = orNull(orderId);
  j["status"] = orNull(status);
  j["emailForResults"] = emailForResults;
  j["message"] = message;
  return j;
}

}  // namespace velmora
