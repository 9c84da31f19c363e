// Handing over to OpenVPN: the helper's process becomes OpenVPN's, so that the program that
// started the helper sees OpenVPN's output and exit code.
#pragma once

#include <string>
#include <vector>

#include "helper/invoker.h"

namespace velmora::tunnel {

// OpenVPN's arguments after its own path, in this order: the root-owned copy, the pid file, the
// management socket that only `user` may talk to, the password queries and hold over it, the
// helper itself (`helper`, an absolute path) as up and down program for the tunnel's name
// servers, and a bare --auth-user-pass when asked for (the credentials then come over the
// socket).  Only these command-line options run a program: the copy holds no script directive.
std::vector<std::string> openVpnArguments(const Invoker& user, bool authUserPass,
                                          const std::string& helper);

// The command line of the helper as OpenVPN's up and down program for `uid`'s tunnel.
std::string dnsCommandFor(const std::string& helper, uid_t uid);

// Makes the process fit to become OpenVPN and execs it with `arguments` and `environment`;
// comes back (with errno set) only when execve failed.
void execOpenVpn(const std::string& program, const std::vector<std::string>& arguments,
                 const std::vector<std::string>& environment);

// Every descriptor above standard error closed: none that the caller handed down reaches root's
// programs.
void closeInheritedDescriptors();

}  // namespace velmora::tunnel
