// Which OpenVPN directives a downloaded configuration may carry.  OpenVPN runs the configuration
// as root, so only ordinary client directives pass; anything that could run a program, load a
// library, read or write a file, open a control channel or change the process's identity is
// dropped.  Key material is accepted only inline, as <tag>...</tag> blocks; a CA may also come
// from root's own certificate store.
#pragma once

#include <string_view>

namespace velmora {

enum class OvpnDirectiveKind {
  kAllowed,               // an ordinary client directive; any parameters
  kAllowedWithoutParams,  // allowed bare; with a parameter it would read a file
  kDataCiphers,           // replaced by the fixed data-cipher lines of the normaliser
  kRunsProgram,           // runs a program or loads a library
  kFileAccess,            // reads or writes a file or folder named by the configuration
  kKeyFile,               // reads key material from a file; only inline blocks may carry it
  kKeyFileWithDirection,  // the same, but a key direction after the file is kept: key-direction
  kCaFile,                // reads CA certificates; kept when they are root's, below /etc/ssl/certs
  kControlOrIdentity,     // opens a control channel or changes user, root folder or process
  kProxy,                 // routes the tunnel through a proxy, which may read a password file
  kWindowsOnly,           // Windows only; OpenVPN on Linux refuses the whole configuration
  kNotClientDirective,    // anything else: not on the list of ordinary client directives
};

// How OpenVPN's own (case-sensitive) option name `name` is treated.
OvpnDirectiveKind classifyOvpnDirective(std::string_view name);

enum class OvpnInlineBlockKind {
  kKeyMaterial,  // certificates, keys and similar material, never a path: kept as it stands
  kConnection,   // a connection profile: its lines are directives, judged like any other
  kCredentials,  // a user name and password: dropped, the app gives OpenVPN its own
  kNotAllowed,   // anything else
};

// How an inline block <tag>...</tag> is treated.
OvpnInlineBlockKind classifyOvpnInlineBlock(std::string_view tag);

// Why a directive of this kind is dropped, for the warning line.
std::string_view describeDroppedOvpnDirective(OvpnDirectiveKind kind);

}  // namespace velmora
