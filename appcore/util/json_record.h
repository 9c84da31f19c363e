// Strict reading and writing of the service's JSON records: a required key must be present
// with the stated JSON type; absent, null or mistyped makes the whole record fail with a
// JsonFormatError.  Optional keys may be absent or null.  Integers accept any JSON number,
// truncated toward zero; reals accept any JSON number.  Unlisted keys are ignored.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace velmora {

// A malformed record (not a failure of the HTTP exchange itself).
class JsonFormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class JsonRecordReader {
 public:
  // Fails unless json is an object.
  JsonRecordReader(const nlohmann::json& json, std::string_view record);

  int64_t requiredInt(std::string_view key) const;
  double requiredReal(std::string_view key) const;
  const std::string& requiredString(std::string_view key) const;
  bool requiredBool(std::string_view key) const;
  const nlohmann::json& requiredObject(std::string_view key) const;
  const nlohmann::json& requiredArray(std::string_view key) const;

  std::optional<int64_t> optionalInt(std::string_view key) const;
  std::optional<double> optionalReal(std::string_view key) const;
  std::optional<std::string> optionalString(std::string_view key) const;
  std::optional<bool> optionalBool(std::string_view key) const;

 private:
  // The value under key, or nullptr when absent or null.
  const nlohmann::json* find(std::string_view key) const;
  const nlohmann::json& require(std::string_view key, nlohmann::json::value_t type,
                                const char* typeName) const;
  [[noreturn]] void fail(std::string_view key, const std::string& what) const;
  int64_t toInt(std::string_view key, const nlohmann::json& v) const;

  const nlohmann::json& json_;
  std::string record_;
};

// Writes an optional field: the value, or null when it holds nothing.
template <typename T>
nlohmann::ordered_json orNull(const std::optional<T>& v) {
  return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
}

}  // namespace velmora
