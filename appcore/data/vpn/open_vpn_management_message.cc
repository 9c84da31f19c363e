// Reading OpenVPN's management lines.
#include "appcore/data/vpn/open_vpn_management_message.h"

#include <charconv>
#include <vector>

namespace velmora {
namespace {

using Type = ManagementMessage::Type;

// substr clamps to the text's length, so a text shorter than the prefix simply compares unequal.
bool startsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// The whole text must be the number: "12" parses, but "12x", "" and out-of-range values fail, and
// so does "-1" for an unsigned N.
template <typename N>
bool parseNumber(std::string_view text, N& out) {
  if (text.empty()) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

// Splits at no more than maxFields-1 commas, and the last field keeps any remaining commas:
// "a,b,c,d" with 3 gives "a", "b", "c,d". Empty text gives one empty field.
std::vector<std::string_view> splitCommas(std::string_view text, size_t maxFields) {
  std::vector<std::string_view> fields;
  while (fields.size() + 1 < maxFields) {
    size_t comma = text.find(',');
    if (comma == std::string_view::npos) break;
    fields.push_back(text.substr(0, comma));
    text.remove_prefix(comma + 1);
  }
  fields.push_back(text);
  return fields;
}

// Removes leading spaces only; tabs and trailing spaces stay.
std::string_view trimSpace(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  return text;
}

ManagementMessage withText(Type type, std::string_view text) {
  ManagementMessage m;
  m.type = type;
  m.text = std::string(text);
  return m;
}

// text is what lies between the first two single quotes, so "Need 'Auth' username/password" gives
// "Auth"; with fewer than two quotes it stays empty. A body of any other form becomes the name
// whole.
ManagementMessage parsePassword(std::string_view body) {
  ManagementMessage m;
  m.type = Type::kPassword;
  // "Need 'Auth' username/password", "Verification Failed: 'Auth'".
  size_t open = body.find('\'');
  size_t close = open == std::string_view::npos ? open : body.find('\'', open + 1);
  if (close != std::string_view::npos)
    m.text = std::string(body.substr(open + 1, close - open - 1));
  if (startsWith(body, "Need ")) {
    m.name = "Need";
  } else if (startsWith(body, "Verification Failed")) {
    m.name = "Verification Failed";
  } else {
    m.name = std::string(body);
  }
  return m;
}

}  // namespace

std::optional<ManagementMessage> parseStateFields(std::string_view line) {
  // time,NAME,description,local ip,remote ip,remote port,local address,local port,local ipv6
  auto fields = splitCommas(line, 4);
  if (fields.size() < 2) return std::nullopt;
  ManagementMessage m;
  m.type = Type::kState;
  if (!parseNumber(fields[0], m.time) || fields[1].empty()) return std::nullopt;
  for (char c : fields[1]) {
    if (!(c >= 'A' && c <= 'Z') && c != '_') return std::nullopt;
  }
  m.name = std::string(fields[1]);
  if (fields.size() > 2) m.text = std::string(fields[2]);
  return m;
}

ManagementMessage parseManagementLine(std::string_view line) {
  if (startsWith(line, ">")) {
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) return withText(Type::kOther, line);
    // The kind is what lies between '>' and the first colon.
    std::string_view kind = line.substr(1, colon - 1);
    std::string_view body = line.substr(colon + 1);
    if (kind == "STATE") {
      // A STATE or BYTECOUNT body that cannot be read falls through to kOther with the whole line.
      if (auto state = parseStateFields(body)) return *state;
    } else if (kind == "BYTECOUNT") {
      auto fields = splitCommas(body, 2);
      ManagementMessage m;
      m.type = Type::kByteCount;
      if (fields.size() == 2 && parseNumber(fields[0], m.bytesIn) &&
          parseNumber(fields[1], m.bytesOut)) {
        return m;
      }
    } else if (kind == "LOG") {
      auto fields = splitCommas(body, 3);
      // The text after the second comma is kept, so commas inside the message survive; with fewer
      // fields the whole body is kept.
      return withText(Type::kLog, fields.size() == 3 ? fields[2] : body);
    } else if (kind == "PASSWORD") {
      return parsePassword(body);
    } else if (kind == "FATAL") {
      return withText(Type::kFatal, body);
    } else if (kind == "HOLD") {
      return withText(Type::kHold, body);
    } else if (kind == "INFO") {
      return withText(Type::kInfo, body);
    }
    return withText(Type::kOther, line);
  }
  // 8 and 6 are the lengths of "SUCCESS:" and "ERROR:".
  if (startsWith(line, "SUCCESS:")) return withText(Type::kSuccess, trimSpace(line.substr(8)));
  if (startsWith(line, "ERROR:")) return withText(Type::kError, trimSpace(line.substr(6)));
  if (line == "END") return withText(Type::kEnd, "");
  // Any other line, an empty one included, counts as a line of a multi-line reply.
  return withText(Type::kReplyLine, line);
}

// a"b\c becomes "a\"b\\c" with its surrounding quotes. Line breaks and NUL are refused because a
// command must fit on one line.
std::optional<std::string> quoteManagementParameter(std::string_view value) {
  std::string quoted = "\"";
  for (char c : value) {
    if (c == '\n' || c == '\r' || c == '\0') return std::nullopt;
    if (c == '\\' || c == '"') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

}  // namespace velmora
