// One link's name servers in systemd-resolved, set over the system bus (org.freedesktop.resolve1)
// and only for that link: resolved forgets them by itself when the link goes away, so nothing
// outlives the tunnel's device.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "helper/pushed_options.h"

typedef struct _GDBusConnection GDBusConnection;
typedef struct _GVariant GVariant;

namespace velmora::tunnel {

// The system bus socket, named outright: the helper reads no bus address from its environment.
inline constexpr const char* kSystemBusAddress = "unix:path=/run/dbus/system_bus_socket";

// Why the text of /etc/resolv.conf does not send every lookup to resolved's stub (127.0.0.53);
// empty when it does: at least one nameserver line, and every one of them names the stub.
std::string whyResolvConfBypassesStub(const std::string& text);

class ResolvedLink {
 public:
  // A connection to the system bus on which resolved answers; nothing (and `why` says why) when
  // there is no bus or resolved does not answer on it.
  static std::optional<ResolvedLink> connect(std::string* why);

  ResolvedLink(ResolvedLink&& other) noexcept : bus_(other.bus_) { other.bus_ = nullptr; }
  ResolvedLink& operator=(ResolvedLink&& other) noexcept {
    std::swap(bus_, other.bus_);
    return *this;
  }
  ResolvedLink(const ResolvedLink&) = delete;
  ~ResolvedLink();

  // Every lookup through the link: the pushed search domains and the routing domain ".", the
  // link as default route, DNS over TLS off (the servers are inside the tunnel), the pushed
  // servers, then resolved's caches flushed.  Empty when all went through; else what resolved
  // said to the call that failed.
  std::string apply(int ifindex, const PushedDns& pushed);

  // The link's settings back to resolved's own.  Empty when done, else why not.
  std::string revert(int ifindex);

 private:
  explicit ResolvedLink(GDBusConnection* bus) : bus_(bus) {}
  std::string call(const char* method, GVariant* arguments);

  GDBusConnection* bus_;
};

}  // namespace velmora::tunnel
