// The tunnel's states.  The states without fields are single shared instances; VpnError
// carries a message, the failure, or both.
#pragma once

#include <exception>
#include <memory>
#include <optional>
#include <string>

namespace velmora {

class VpnState {
 public:
  enum class Kind {
    kIdle,
    kConnecting,
    kConnected,
    kReconnecting,
    kDisconnecting,
    kDisconnected,
    kError
  };
  virtual ~VpnState() = default;
  Kind kind() const { return kind_; }
  bool is(Kind k) const { return kind_ == k; }
  // "VpnIdle", "VpnConnecting", ..., "VpnError(message: ..., error: ...)".
  virtual std::string toString() const;

 protected:
  explicit VpnState(Kind kind) : kind_(kind) {}

 private:
  Kind kind_;
};

using VpnStatePtr = std::shared_ptr<const VpnState>;

struct VpnIdle {
  static VpnStatePtr instance();
};
struct VpnConnecting {
  static VpnStatePtr instance();
};
struct VpnConnected {
  static VpnStatePtr instance();
};
// OpenVPN lost the tunnel and is building it again (a restarted server, a network change, a
// ping timeout); it holds until OpenVPN says CONNECTED again.
struct VpnReconnecting {
  static VpnStatePtr instance();
};
struct VpnDisconnecting {
  static VpnStatePtr instance();
};
struct VpnDisconnected {
  static VpnStatePtr instance();
};

class VpnError : public VpnState {
 public:
  VpnError(std::optional<std::string> message, std::exception_ptr error)
      : VpnState(Kind::kError), message_(std::move(message)), error_(error) {}
  static VpnStatePtr make(std::optional<std::string> message, std::exception_ptr error = nullptr) {
    return std::make_shared<const VpnError>(std::move(message), error);
  }

  const std::optional<std::string>& message() const { return message_; }
  std::exception_ptr error() const { return error_; }
  // True when the error is an exception of type E (or derived from it).
  template <typename E>
  bool errorIs() const {
    if (!error_) return false;
    try {
      std::rethrow_exception(error_);
    } catch (const E&) {
      return true;
    } catch (...) {
      return false;
    }
  }
  std::string toString() const override;

 private:
  std::optional<std::string> message_;
  std::exception_ptr error_;
};

// The VpnError inside a state, or nullptr.
inline const VpnError* asVpnError(const VpnStatePtr& state) {
  return state && state->is(VpnState::Kind::kError) ? static_cast<const VpnError*>(state.get())
                                                    : nullptr;
}

// The text form of a failure: what() of an exception, or a generic text.
std::string describeError(std::exception_ptr error);

}  // namespace velmora
