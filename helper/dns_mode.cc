// OpenVPN's up and down program (see dns_mode.h).
#include "helper/dns_mode.h"

#include <net/if.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <sstream>

#include "appcore/util/vpn/tunnel_run_paths.h"
#include "helper/helper_error.h"
#include "helper/invoker.h"
#include "helper/ipv6_guard.h"
#include "helper/pushed_options.h"
#include "helper/resolved_link.h"
#include "helper/run_dir.h"

namespace velmora::tunnel {
namespace {

// OpenVPN appends at most device, MTU, link MTU, local address, netmask or remote, and
// "init"/"restart".
constexpr size_t kMaxOpenVpnArguments = 8;
// foreign_option_N are read up to the first missing N, and no further than this.
constexpr int kMaxForeignOptions = 256;
// findResolved reads at most this many bytes of /etc/resolv.conf, so a longer file is judged on
// its first 65536 bytes only.
constexpr size_t kMaxResolvConfBytes = 64 * 1024;

// Holds what takeEnvironment keeps before it clears the environment, so everything later reads
// from here rather than from getenv.
struct ScriptEnvironment {
  std::string scriptType;
  std::string dev;
  bool serverGaveIpv6 = false;
  std::vector<std::string> foreignOptions;
  bool tooManyForeignOptions = false;
};

// An unset variable gives nothing, while a variable set to the empty string gives an empty string;
// the foreign_option_N loop relies on that difference.
std::optional<std::string> variable(const std::string& name) {
  const char* value = getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// The four kinds of variables this mode uses; the rest of the environment is then cleared, so
// that no library reads anything of it either.
ScriptEnvironment takeEnvironment() {
  ScriptEnvironment env;
  env.scriptType = variable("script_type").value_or("");
  env.dev = variable("dev").value_or("");
  // A variable that is set but empty counts as no IPv6 from the server, just like an unset one.
  env.serverGaveIpv6 = !variable("ifconfig_ipv6_local").value_or("").empty();
  // Stops at the first unset index: with foreign_option_1 and _2 set and _3 unset, two options are
  // kept, and _4 is never read even if it is set; an empty value is kept as an option.
  for (int n = 1; n <= kMaxForeignOptions; ++n) {
    auto option = variable("foreign_option_" + std::to_string(n));
    if (!option) break;
    env.foreignOptions.push_back(std::move(*option));
  }
  // Only index kMaxForeignOptions + 1 (257) is looked at, so the flag is set whenever that one
  // variable exists.
  env.tooManyForeignOptions =
      variable("foreign_option_" + std::to_string(kMaxForeignOptions + 1)).has_value();
  // Must come after every read above, because any getenv after this point finds nothing.
  clearenv();
  return env;
}

std::string jsonString(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char escaped[8];
          snprintf(escaped, sizeof escaped, "\\u%04x", c);
          out += escaped;
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  return out + "\"";
}

// {"a", "b"} gives ["a", "b"], and an empty vector gives [].
std::string jsonList(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + jsonString(items[i]);
  return out + "]";
}

// Why resolved is not the resolver to use; empty when it is (then `link` is set).
std::string findResolved(std::optional<ResolvedLink>* link) {
  std::ifstream file("/etc/resolv.conf", std::ios::binary);
  if (!file) return "systemd-resolved is not in use (there is no /etc/resolv.conf)";
  // The string is sized to the cap before reading and then shrunk to gcount, the number of bytes
  // actually read, so a short file leaves no trailing NULs.
  std::string text(kMaxResolvConfBytes, '\0');
  file.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<size_t>(file.gcount()));
  const std::string bypass = whyResolvConfBypassesStub(text);
  if (!bypass.empty()) return "systemd-resolved is not in use (" + bypass + ")";
  std::string why;
  *link = ResolvedLink::connect(&why);
  if (!*link) return "systemd-resolved is not in use (" + why + ")";
  return "";
}

// Opens the user's existing run folder without taking its lock; when there is none, it says so
// once, and write and remove then do nothing.
class StatusFile {
 public:
  explicit StatusFile(uid_t uid) : dir_(RunDir::openExistingUnlocked(uid)) {
    if (!dir_) printLine("no run folder " + tunnelRunDir(uid) + "; the DNS status is not written");
  }
  void write(bool applied, const PushedDns& pushed, const std::string& warning) const {
    if (!dir_) return;
    std::vector<std::string> servers;
    for (const auto& s : pushed.servers) servers.push_back(s.text);
    dir_->writeDnsStatus(dnsStatusJson(applied, servers, pushed.domains, warning));
  }
  void remove() const {
    if (dir_) dir_->removeDnsStatus();
  }

 private:
  std::optional<RunDir> dir_;
};

// The IPv6 guard is set before the no-servers and no-resolver returns, so IPv6 is kept in the
// tunnel even when DNS is not applied. Every outcome writes the status file first; only a guard
// failure or a refusal from resolved throws, which makes OpenVPN stop.
int up(uid_t uid, const ScriptEnvironment& env, int ifindex) {
  const StatusFile status(uid);
  PushedDns pushed = parsePushedDns(env.foreignOptions);
  for (const std::string& warning : pushed.warnings) printLine(warning);
  if (env.tooManyForeignOptions) {
    printLine("more than " + std::to_string(kMaxForeignOptions) +
              " pushed options; the rest are skipped");
  }

  // The IPv6 guard comes first and does not depend on the resolver.
  const std::string guard = env.serverGaveIpv6 ? removeIpv6Guard(ifindex) : addIpv6Guard(ifindex);
  if (!guard.empty()) {
    const std::string why = "IPv6 outside the tunnel cannot be blocked: " + guard;
    status.write(false, pushed, why);
    throw HelperError(kTunnelHelperDnsFailed, why);
  }

  if (pushed.servers.empty()) {
    const std::string why = "the server pushed no name servers, so those of the system stay in use";
    printLine(why);
    status.write(false, pushed, why);
    return 0;
  }
  std::optional<ResolvedLink> link;
  const std::string notInUse = findResolved(&link);
  if (!notInUse.empty()) {
    printLine("DNS of the tunnel not applied: " + notInUse);
    status.write(false, pushed, notInUse);
    return 0;
  }
  // On failure, revert is called so that resolved takes the link back to its own settings before
  // the error is raised.
  const std::string failed = link->apply(ifindex, pushed);
  if (!failed.empty()) {
    link->revert(ifindex);
    const std::string why = "systemd-resolved refused the tunnel's name servers (" + failed + ")";
    status.write(false, pushed, why);
    throw HelperError(kTunnelHelperDnsFailed, why);
  }
  std::string servers;
  for (const auto& s : pushed.servers) servers += (servers.empty() ? "" : ", ") + s.text;
  printLine("DNS of the tunnel applied to " + env.dev + " through systemd-resolved: " + servers);
  status.write(true, pushed, "");
  return 0;
}

// Removes the status file before anything else, so the app never sees a stale status after down,
// even when the revert below fails.
int down(uid_t uid, int ifindex) {
  const StatusFile status(uid);
  status.remove();
  if (ifindex == 0) return 0;  // the device is gone, and resolved's settings for it with it
  std::optional<ResolvedLink> link;
  // When resolved is not the resolver in use, up applied nothing, so there is nothing to give
  // back.
  if (!findResolved(&link).empty()) return 0;
  const std::string failed = link->revert(ifindex);
  if (!failed.empty()) {
    throw HelperError(kTunnelHelperDnsFailed,
                      "cannot give the tunnel's link back to systemd-resolved (" + failed + ")");
  }
  return 0;
}

}  // namespace

// Writes one line such as {"applied": false, "servers": [], "domains": [], "warning": "…"}
// followed by a newline.
std::string dnsStatusJson(bool applied, const std::vector<std::string>& servers,
                          const std::vector<std::string>& domains, const std::string& warning) {
  return std::string("{\"applied\": ") + (applied ? "true" : "false") +
         ", \"servers\": " + jsonList(servers) + ", \"domains\": " + jsonList(domains) +
         ", \"warning\": " + jsonString(warning) + "}\n";
}

// The environment is taken and cleared before any argument is checked, so even a refused run
// leaves no variables behind. Arguments may number up to nine: the uid plus eight from OpenVPN.
int runDnsMode(const std::vector<std::string>& args) {
  const ScriptEnvironment env = takeEnvironment();
  if (args.empty()) throw HelperError(kTunnelHelperUsage, "dns needs the user id");
  if (args.size() > 1 + kMaxOpenVpnArguments) {
    throw HelperError(kTunnelHelperUsage, "dns takes the user id and OpenVPN's arguments only");
  }
  if (getuid() != 0 || geteuid() != 0) {
    throw HelperError(kTunnelHelperNotRoot,
                      "dns runs as root only, as OpenVPN's up and down program; real uid " +
                          std::to_string(getuid()) + ", effective uid " +
                          std::to_string(geteuid()));
  }
  const uid_t uid = parseUid("the user id", args[0]);
  if (!lookUpAccount(uid)) {
    throw HelperError(kTunnelHelperBadInvoker,
                      "the user id " + std::to_string(uid) + " names no account");
  }
  if (env.scriptType != "up" && env.scriptType != "down") {
    throw HelperError(kTunnelHelperUsage,
                      "dns runs only as OpenVPN's up or down program (script_type is " +
                          (env.scriptType.empty() ? std::string("not set")
                                                  : "\"" + sanitizedPrefix(env.scriptType) + "\"") +
                          ")");
  }
  // IF_NAMESIZE counts the terminating NUL, so the longest name accepted is IF_NAMESIZE - 1
  // characters.
  if (env.dev.empty() || env.dev.size() >= IF_NAMESIZE) {
    throw HelperError(kTunnelHelperUsage, "dev does not name a network device");
  }
  // OpenVPN's "dev null" makes no network device: nothing goes through the tunnel, so there is
  // neither a link to give name servers to nor traffic that could go around it.
  if (env.dev == "null") {
    const StatusFile status(uid);
    if (env.scriptType == "down") {
      status.remove();
      return 0;
    }
    const std::string why = "the tunnel has no network device (dev null)";
    printLine("DNS of the tunnel not applied: " + why);
    status.write(false, parsePushedDns(env.foreignOptions), why);
    return 0;
  }
  // if_nametoindex gives 0 when no device has that name.
  const int ifindex = static_cast<int>(if_nametoindex(env.dev.c_str()));
  // Down is dispatched before the index check, because a device that has already gone is normal on
  // down but an error on up.
  if (env.scriptType == "down") return down(uid, ifindex);
  if (ifindex == 0) {
    throw HelperError(kTunnelHelperDnsFailed,
                      "no network device \"" + sanitizedPrefix(env.dev) + "\" for the tunnel");
  }
  return up(uid, env, ifindex);
}

}  // namespace velmora::tunnel
