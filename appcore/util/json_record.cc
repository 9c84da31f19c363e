// Strict JSON record reading (see json_record.h).
#include "appcore/util/json_record.h"

#include <cmath>
#include <limits>

namespace velmora {

using nlohmann::json;

JsonRecordReader::JsonRecordReader(const json& j, std::string_view record)
    : json_(j), record_(record) {
  // record_ names the record at the start of every error message this reader throws.
  if (!json_.is_object()) {
    throw JsonFormatError(record_ + ": expected a JSON object, got " + json_.type_name());
  }
}

const json* JsonRecordReader::find(std::string_view key) const {
  auto it = json_.find(key);
  // A JSON null counts as absent, so required keys reject it and optional keys return nothing.
  if (it == json_.end() || it->is_null()) return nullptr;
  return &*it;
}

void JsonRecordReader::fail(std::string_view key, const std::string& what) const {
  throw JsonFormatError(record_ + ": key \"" + std::string(key) + "\" " + what);
}

const json& JsonRecordReader::require(std::string_view key, json::value_t type,
                                      const char* typeName) const {
  const json* v = find(key);
  if (v == nullptr) fail(key, "is missing or null");
  // number_float stands for any number: integer, unsigned and floating values all pass, while
  // every other type must match exactly.
  bool ok = type == json::value_t::number_float ? v->is_number() : v->type() == type;
  if (!ok) fail(key, std::string("must be ") + typeName + ", got " + v->type_name());
  return *v;
}

int64_t JsonRecordReader::toInt(std::string_view key, const json& v) const {
  // Signed integers pass unchanged; unsigned ones above the int64_t maximum fail rather than wrap.
  if (v.is_number_integer()) return v.get<int64_t>();
  if (v.is_number_unsigned()) {
    auto u = v.get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      fail(key, "is out of the integer range");
    }
    return static_cast<int64_t>(u);
  }
  // Floating values are truncated toward zero: 3.9 gives 3 and -3.9 gives -3, while 1e19 fails the
  // range check.
  double d = std::trunc(v.get<double>());
  // 2^63 is exactly representable; anything at or beyond it does not fit.
  if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0)) {
    // The negated test also sends NaN here, as both comparisons with it are false.
    fail(key, "is out of the integer range");
  }
  return static_cast<int64_t>(d);
}

int64_t JsonRecordReader::requiredInt(std::string_view key) const {
  // Integers are requested as any number, so toInt decides how a non-integer number is converted.
  return toInt(key, require(key, json::value_t::number_float, "a number"));
}
double JsonRecordReader::requiredReal(std::string_view key) const {
  return require(key, json::value_t::number_float, "a number").get<double>();
}
const std::string& JsonRecordReader::requiredString(std::string_view key) const {
  return require(key, json::value_t::string, "a string").get_ref<const std::string&>();
}
bool JsonRecordReader::requiredBool(std::string_view key) const {
  return require(key, json::value_t::boolean, "a boolean").get<bool>();
}
const json& JsonRecordReader::requiredObject(std::string_view key) const {
  return require(key, json::value_t::object, "an object");
}
const json& JsonRecordReader::requiredArray(std::string_view key) const {
  return require(key, json::value_t::array, "an array");
}

std::optional<int64_t> JsonRecordReader::optionalInt(std::string_view key) const {
  // Only absence or null yields nothing; a present value of the wrong type still fails as for a
  // required key.
  if (find(key) == nullptr) return std::nullopt;
  return requiredInt(key);
}
std::optional<double> JsonRecordReader::optionalReal(std::string_view key) const {
  if (find(key) == nullptr) return std::nullopt;
  return requiredReal(key);
}
std::optional<std::string> JsonRecordReader::optionalString(std::string_view key) const {
  if (find(key) == nullptr) return std::nullopt;
  // Copies the string, since the optional cannot hold a reference into the JSON.
  return requiredString(key);
}
std::optional<bool> JsonRecordReader::optionalBool(std::string_view key) const {
  if (find(key) == nullptr) return std::nullopt;
  return requiredBool(key);
}

}  // namespace velmora
