// VpnUserProfileDto's JSON form.
#include "appcore/data/network/entity/vpn_user_profile_dto.h"

#include "appcore/util/json_record.h"

namespace velmora {

// id, role_id, bonus_balance, email, created_at and avatar are required. registration_app, name
// and updated_at may be missing and stay unset.
VpnUserProfileDto VpnUserProfileDto::fromJson(const nlohmann::json& json) {
  JsonRecordReader r(json, "VpnUserProfileDto");
  VpnUserProfileDto p;
  p.id = r.requiredInt("id");
  p.roleId = r.requiredInt("role_id");
  p.bonusBalance = r.requiredInt("bonus_balance");
  p.registrationApp = r.optionalString("registration_app");
  p.name = r.optionalString("name");
  p.email = r.requiredString("email");
  p.updatedAt = r.optionalString("updated_at");
  p.createdAt = r.requiredString("created_at");
  p.avatar = r.requiredString("avatar");
  return p;
}

// Key order follows this listing because ordered_json keeps insertion order. Optional fields are
// written through orNull.
nlohmann::ordered_json VpnUserProfileDto::toJson() const {
  nlohmann::ordered_json j;
  j["id"] = id;
  j["role_id"] = roleId;
  j["bonus_balance"] = bonusBalance;
  j["registration_app"] = orNull(registrationApp);
  j["name"] = orNull(name);
  j["email"] = email;
  j["updated_at"] = orNull(updatedAt);
  j["created_at"] = createdAt;
  j["avatar"] = avatar;
  return j;
}

}  // namespace velmora
