// The shared field-less states and the text forms.
#include "appcore/domain/vpn/vpn_state.h"

namespace velmora {
namespace {
// Adds no fields; it exists because VpnState's constructor is protected, so the shared plain
// states can be built here.
class PlainState : public VpnState {
 public:
  explicit PlainState(Kind k) : VpnState(k) {}
};
// Builds one const state of the given kind; each instance() below calls it once and keeps the
// result.
VpnStatePtr shared(VpnState::Kind k) {
  return std::make_shared<const PlainState>(k);
}
}  // namespace

VpnStatePtr VpnIdle::instance() {
  // Built on the first call only; every later call returns the same pointer.
  static const VpnStatePtr s = shared(VpnState::Kind::kIdle);
  return s;
}
VpnStatePtr VpnConnecting::instance() {
  static const VpnStatePtr s = shared(VpnState::Kind::kConnecting);
  return s;
}
VpnStatePtr VpnConnected::instance() {
  static const VpnStatePtr s = shared(VpnState::Kind::kConnected);
  return s;
}
VpnStatePtr VpnReconnecting::instance() {
  static const VpnStatePtr s = shared(VpnState::Kind::kReconnecting);
  return s;
}
VpnStatePtr VpnDisconnecting::instance() {
  static const VpnStatePtr s = shared(VpnState::Kind::kDisconnecting);
  return s;
}
VpnStatePtr VpnDisconnected::instance() {
  static const VpnStatePtr s = shared(VpnState::Kind::kDisconnected);
  return s;
}

// VpnError overrides this with its fields; the final return is reached only for a kind value
// outside the enumerators.
std::string VpnState::toString() const {
  switch (kind_) {
    case Kind::kIdle:
      return "VpnIdle";
    case Kind::kConnecting:
      return "VpnConnecting";
    case Kind::kConnected:
      return "VpnConnected";
    case Kind::kReconnecting:
      return "VpnReconnecting";
    case Kind::kDisconnecting:
      return "VpnDisconnecting";
    case Kind::kDisconnected:
      return "VpnDisconnected";
    case Kind::kError:
      return "VpnError";
  }
  return "VpnState";
}

// Rethrows to reach the stored exception: a std::exception gives what(), anything else a fixed
// text, and a null pointer gives "null".
std::string describeError(std::exception_ptr error) {
  if (!error) return "null";
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

// A message "timeout" with no exception gives "VpnError(message: timeout, error: null)".
std::string VpnError::toString() const {
  return "VpnError(message: " + message_.value_or("null") + ", error: " + describeError(error_) +
         ")";
}

}  // namespace velmora
