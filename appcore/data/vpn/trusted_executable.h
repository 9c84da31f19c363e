// The checks a program passes before it is run as root: nobody but root (or, for the app's own
// copy of OpenVPN, the user) may have been able to change it.
#pragma once

#include <string>

namespace velmora {

// A program of the system (OpenVPN found on PATH, kill): its real path, links resolved, is a
// regular file owned by root and not writable by group or others, and so is every folder from
// it up to "/".  Gives that real path, which is what must be run, so that no link can be
// turned elsewhere between the check and the start.  Throws UntrustedExecutableException
// naming `path`.
std::string requireSystemExecutable(const std::string& path);

// The app's own OpenVPN (packaged beside the program, or its exported copy): a regular file,
// not a link, owned by root or by this user, not writable by others.  Throws
// UntrustedExecutableException naming `path`.
void requireOwnExecutable(const std::string& path);

}  // namespace velmora
