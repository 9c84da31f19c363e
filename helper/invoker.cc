// The invoking account from pkexec's or sudo's variables (see invoker.h).
#include "helper/invoker.h"

#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <limits>
#include <vector>

#include "appcore/util/vpn/tunnel_run_paths.h"
#include "helper/helper_error.h"

namespace velmora::tunnel {
namespace {

// Every refusal in this file ends the helper with kTunnelHelperBadInvoker.
[[noreturn]] void refuse(const std::string& why) {
  throw HelperError(kTunnelHelperBadInvoker, why);
}

}  // namespace

// The value is shown in messages cut to 32 characters plus "...". The checks run in order: empty,
// a non-digit, a leading zero ("0" alone passes), then range. The range test runs after each
// digit, so the 64-bit accumulator never overflows, and the largest uid_t value is itself refused;
// with a 32-bit uid_t, 4294967294 passes and 4294967295 fails.
uid_t parseUid(const char* variable, const std::string& value) {
  const std::string shown = std::string(variable) + " (" +
                            (value.size() <= 32 ? value : value.substr(0, 32) + "...") + ")";
  if (value.empty()) refuse(shown + " is empty");
  for (char c : value) {
    if (c < '0' || c > '9') refuse(shown + " is not a plain decimal number");
  }
  if (value.size() > 1 && value.front() == '0') refuse(shown + " has a leading zero");
  uint64_t number = 0;
  for (char c : value) {
    number = number * 10 + static_cast<uint64_t>(c - '0');
    if (number >= std::numeric_limits<uid_t>::max()) refuse(shown + " is out of range");
  }
  return static_cast<uid_t>(number);
}

// The buffer starts at sysconf's suggested size, or 16384 bytes when none is given, and doubles on
// ERANGE up to 1 MiB. Any other error, a missing entry, or an empty name gives nothing.
std::optional<Invoker> lookUpAccount(uid_t uid) {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  for (;;) {
    struct passwd entry {};
    struct passwd* found = nullptr;
    const int rc = getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found);
    if (rc == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (rc != 0 || found == nullptr || found->pw_name == nullptr || found->pw_name[0] == '\0') {
      return std::nullopt;
    }
    return Invoker{found->pw_uid, found->pw_gid, found->pw_name};
  }
}

// When neither PKEXEC_UID nor SUDO_UID is set, uid 0 is looked up, so running directly as root
// gives root's own account.
Invoker invokerFromEnvironment(const EnvLookup& lookup) {
  const auto pkexecUid = lookup("PKEXEC_UID");
  const auto sudoUid = lookup("SUDO_UID");
  if (pkexecUid && sudoUid) {
    refuse("both PKEXEC_UID and SUDO_UID are set; run through pkexec or sudo, not both");
  }
  if (!sudoUid && (lookup("SUDO_USER") || lookup("SUDO_COMMAND"))) {
    refuse("SUDO_USER or SUDO_COMMAND is set but SUDO_UID is not; sudo sets all of them");
  }
  const char* variable = pkexecUid ? "PKEXEC_UID" : "SUDO_UID";
  const std::optional<std::string>& value = pkexecUid ? pkexecUid : sudoUid;
  const uid_t uid = value ? parseUid(variable, *value) : 0;
  auto account = lookUpAccount(uid);
  if (!account) {
    refuse(value ? std::string(variable) + " " + std::to_string(uid) + " names no account"
                 : "root has no account entry");
  }
  return *account;
}

// Adapts getenv to EnvLookup, giving nothing for an unset variable.
Invoker invokerFromEnvironment() {
  return invokerFromEnvironment([](const char* name) -> std::optional<std::string> {
    const char* value = getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  });
}

}  // namespace velmora::tunnel
