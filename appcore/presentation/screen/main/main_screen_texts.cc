#include "appcore/presentation/screen/main/main_screen_texts.h"

#include <charconv>
#include <cmath>

#include "appcore/domain/exception/server/no_free_server_exception.h"
#include "appcore/platform/http/http_failure.h"
#include "appcore/util/json_record.h"

namespace velmora {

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
  if (!std::isfinite(mbps)) return std::isnan(mbps) ? "NaN" : (mbps > 0 ? "Infinity" : "-Infinity");
  // Fixed notation: the plain shortest form would write 100000 as "1e+05".
  char buffer[400];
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
