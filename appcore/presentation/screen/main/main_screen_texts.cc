/*
 * Turns tunnel states, speeds, session times, byte counts and load failures into the main screen's
 * English texts. Each function reads only its arguments and returns a new string. Floating-point
 * figures go through std::to_chars, which ignores the locale; whole numbers go through
 * std::to_string or integer printf formats.
 */
#include "appcore/presentation/screen/main/main_screen_texts.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cinttypes>
#include <cmath>
#include <cstdio>

#include "appcore/domain/exception/server/no_free_server_exception.h"
#include "appcore/platform/http/http_failure.h"
#include "appcore/util/json_record.h"

namespace velmora {

// The disconnected state reads "CONNECT". The trailing return covers a kind value outside the
// listed enumerators.
std::string tunnelStateLabel(const VpnState& state) {
  switch (state.kind()) {
    case VpnState::Kind::kIdle:
      return "IDLE";
    case VpnState::Kind::kConnecting:
      return "CONNECTING";
    case VpnState::Kind::kConnected:
      return "CONNECTED";
    case VpnState::Kind::kReconnecting:
      return "RECONNECTING";
    case VpnState::Kind::kDisconnecting:
      return "DISCONNECTING";
    case VpnState::Kind::kDisconnected:
      return "CONNECT";
    case VpnState::Kind::kError:
      return "ERROR";
  }
  return "ERROR";
}

std::string speedFigure(double mbps) {
  // Non-finite values are spelled out, so to_chars only ever formats finite numbers.
  if (!std::isfinite(mbps)) return std::isnan(mbps) ? "NaN" : (mbps > 0 ? "Infinity" : "-Infinity");
  // Fixed notation: the plain shortest form would write 100000 as "1e+05".
  char buffer[400];
  // 400 characters hold the fixed form of any finite double, which has at most 309 integer digits.
  // If the conversion fails, the text is empty and becomes ".0". Example: 100 gives "100", then
  // "100.0".
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, mbps, std::chars_format::fixed);
  std::string text(buffer, ec == std::errc() ? end : buffer);
  if (text.find('.') == std::string::npos) text += ".0";
  return text;
}

std::string downloadLabel(double mbps) {
  return "\u21E9" + speedFigure(mbps) + "Mbps";
}

std::string uploadLabel(double mbps) {
  return "\u21E7" + speedFigure(mbps) + "Mbps";
}

std::string sessionDuration(std::chrono::seconds elapsed) {
  // Example: 93784 s is 1 day, 2 h, 3 min and 4 s, which reads "1d 02:03:04".
  const int64_t total = std::max<int64_t>(elapsed.count(), 0);
  const int64_t days = total / 86400;
  const int hours = static_cast<int>(total / 3600 % 24);
  const int minutes = static_cast<int>(total / 60 % 60);
  const int seconds = static_cast<int>(total % 60);
  char buffer[48];
  if (days > 0) {
    std::snprintf(buffer, sizeof buffer, "%" PRId64 "d %02d:%02d:%02d", days, hours, minutes,
                  seconds);
  } else {
    std::snprintf(buffer, sizeof buffer, "%02d:%02d:%02d", hours, minutes, seconds);
  }
  return buffer;
}

std::string sessionDurationDescription(std::chrono::seconds elapsed) {
  return "Connected for " + sessionDuration(elapsed);
}

std::string byteAmount(uint64_t bytes) {
  // Example: 1536 bytes is 1.5, giving "1.5 KB". 1048524 bytes is 1023.95 KB, which rounds to
  // 1024, so it becomes 0.99995 MB and reads "1.0 MB".
  if (bytes < 1024) return std::to_string(bytes) + " B";
  static constexpr std::array<const char*, 6> kUnits = {"KB", "MB", "GB", "TB", "PB", "EB"};
  double value = static_cast<double>(bytes) / 1024;
  size_t unit = 0;
  // Tenths below 100 of a unit, whole units above; the rounded figure decides the unit, so
  // that 1023.97 KB reads "1.0 MB" rather than "1024 KB".
  while (unit + 1 < kUnits.size() && std::round(value) >= 1024) {
    value /= 1024;
    ++unit;
  }
  // Not printf: its decimal point follows the user's locale, and these texts are English.
  char buffer[32];
  // Example: 99.96 times 10 rounds to 1000, which is not below 1000, so precision 0 gives "100".
  const int precision = std::round(value * 10) < 1000 ? 1 : 0;
  auto [end, ec] =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, precision);
  return std::string(buffer, ec == std::errc() ? end : buffer) + " " + kUnits[unit];
}

std::string sessionTraffic(uint64_t received, uint64_t sent) {
  return "\u2193 " + byteAmount(received) + "  \u2191 " + byteAmount(sent);
}

std::string sessionTrafficDescription(uint64_t received, uint64_t sent) {
  return "Received " + byteAmount(received) + ", sent " + byteAmount(sent);
}

// A null pointer skips the rethrow and gives the generic text; any failure type not caught by name
// gives the same text.
std::string noServerReason(std::exception_ptr failure) {
  try {
    if (failure) std::rethrow_exception(failure);
  } catch (const HttpFailure&) {
    return "The server list could not be loaded.";
  } catch (const NoFreeServerException& e) {
    return e.message();
  } catch (const JsonFormatError&) {
    return "The saved server could not be read.";
  } catch (...) {
  }
  return "No server could be chosen.";
}

}  // namespace velmora
