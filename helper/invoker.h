// Who asked for the tunnel: the account that pkexec or sudo ran the helper for.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>

namespace velmora::tunnel {

struct Invoker {
  uid_t uid = 0;
  gid_t gid = 0;  // the account's primary group
  std::string name;
};

// `value` as a user id: a plain decimal number (digits only, no sign, no white space, no leading
// zero) within uid_t and not (uid_t)-1, which the system reserves for "no change".  Refuses
// (kTunnelHelperBadInvoker) anything else, naming `what` and a short prefix of the value.
uid_t parseUid(const char* what, const std::string& value);

// Looks a variable up; nothing when it is not set.
using EnvLookup = std::function<std::optional<std::string>(const char*)>;

// The invoking account: PKEXEC_UID (pkexec) or SUDO_UID (sudo); root itself when neither is set.
// Refuses (kTunnelHelperBadInvoker) both set, SUDO_UID missing where SUDO_USER or SUDO_COMMAND
// says sudo ran it, a value that is not a plain decimal number, and a number that names no
// account.
Invoker invokerFromEnvironment(const EnvLookup& lookup);

// The same over the process's own environment.
Invoker invokerFromEnvironment();

// The account's name, primary group and supplementary groups as the system knows them; nothing
// when `uid` names no account.
std::optional<Invoker> lookUpAccount(uid_t uid);

}  // namespace velmora::tunnel
