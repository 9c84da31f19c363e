// AppConfig's JSON form.
#include "appcore/data/network/entity/app_config.h"

#include "appcore/util/json_record.h"

namespace velmora {

// The four string keys are required. A missing "show_update_dialog" leaves showUpdateDialog unset
// instead of failing.
AppConfig AppConfig::fromJson(const nlohmann::json& json) {
  JsonRecordReader r(json, "AppConfig");
  AppConfig c;
  c.currentVersion = r.requiredString("current_version");
  c.currentVersionCode = r.requiredString("current_version_code");
  c.currentVersionUrl = r.requiredString("current_version_url");
  c.type = r.requiredString("type");
  c.showUpdateDialog = r.optionalBool("show_update_dialog");
  return c;
}

// ordered_json keeps insertion order, so keys come out as listed. The keys are the same snake-case
// names fromJson reads.
nlohmann::ordered_json AppConfig::toJson() const {
  nlohmann::ordered_json j;
  j["current_version"] = currentVersion;
  j["current_version_code"] = currentVersionCode;
  j["current_version_url"] = currentVersionUrl;
  j["type"] = type;
  // The key is written even when the flag is unset; orNull supplies its value.
  j["show_update_dialog"] = orNull(showUpdateDialog);
  return j;
}

}  // namespace velmora
