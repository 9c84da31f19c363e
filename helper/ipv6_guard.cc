// Global IPv6 routed into the tunnel's device over rtnetlink (see ipv6_guard.h).
#include "helper/ipv6_guard.h"

#include <arpa/inet.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "helper/helper_error.h"

namespace velmora::tunnel {
namespace {

struct GuardRoute {
  const char* prefix;
  unsigned char length;
};

constexpr GuardRoute kGuardRoutes[] = {{"2000::", 3}, {"64:ff9b::", 96}};
// Ahead of the kernel's (256) and the usual (1024) metrics of a route with the same prefix.
constexpr uint32_t kGuardMetric = 1;

class RouteSocket {
 public:
  RouteSocket() : fd_(socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE)) {
    if (fd_ < 0) return;
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    if (bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
      close(fd_);
      fd_ = -1;
    }
  }
  ~RouteSocket() {
    if (fd_ >= 0) close(fd_);
  }
  RouteSocket(const RouteSocket&) = delete;
  RouteSocket& operator=(const RouteSocket&) = delete;

  bool ok() const { return fd_ >= 0; }

  // Sends one RTM_NEWROUTE or RTM_DELROUTE for `route` on the link and waits for the kernel's
  // answer: 0, or the errno it gave.
  int change(uint16_t type, uint16_t flags, const GuardRoute& route, int ifindex) {
    struct {
      nlmsghdr header;
      rtmsg route;
      char attributes[64];
    } request{};
    request.header.nlmsg_type = type;
    request.header.nlmsg_flags = static_cast<uint16_t>(NLM_F_REQUEST | NLM_F_ACK | flags);
    request.header.nlmsg_seq = ++sequence_;
    request.header.nlmsg_len = NLMSG_LENGTH(sizeof(rtmsg));
    request.route.rtm_family = AF_INET6;
    request.route.rtm_dst_len = route.length;
    request.route.rtm_table = RT_TABLE_MAIN;
    request.route.rtm_protocol = RTPROT_STATIC;
    request.route.rtm_scope = RT_SCOPE_UNIVERSE;
    request.route.rtm_type = RTN_UNICAST;
    in6_addr destination{};
    inet_pton(AF_INET6, route.prefix, &destination);
    const uint32_t oif = static_cast<uint32_t>(ifindex);
    // The whole request is handed over, so that the attributes' bound is the request's size.
    auto* message = reinterpret_cast<char*>(&request);
    addAttribute(message, sizeof request, RTA_DST, &destination, sizeof destination);
    addAttribute(message, sizeof request, RTA_OIF, &oif, sizeof oif);
    addAttribute(message, sizeof request, RTA_PRIORITY, &kGuardMetric, sizeof kGuardMetric);

    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    ssize_t sent;
    do {
      sent = sendto(fd_, &request, request.header.nlmsg_len, 0,
                    reinterpret_cast<sockaddr*>(&kernel), sizeof kernel);
    } while (sent < 0 && errno == EINTR);
    if (sent < 0) return errno;
    return awaitAnswer(request.header.nlmsg_seq);
  }

 private:
  // Appends one attribute to the netlink message that starts at `message`.
  static void addAttribute(char* message, size_t capacity, uint16_t type, const void* data,
                           size_t size) {
    auto* header = reinterpret_cast<nlmsghdr*>(message);
    const size_t at = NLMSG_ALIGN(header->nlmsg_len);
    if (at + RTA_SPACE(size) > capacity) return;
    auto* attribute = reinterpret_cast<rtattr*>(message + at);
    attribute->rta_type = type;
    attribute->rta_len = static_cast<unsigned short>(RTA_LENGTH(size));
    std::memcpy(RTA_DATA(attribute), data, size);
    header->nlmsg_len = static_cast<uint32_t>(at + RTA_SPACE(size));
  }

  int awaitAnswer(uint32_t sequence) {
    alignas(nlmsghdr) char buffer[8192];
    for (;;) {
      const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return errno;
      if (n == 0) return EPROTO;
      int left = static_cast<int>(n);
      for (auto* h = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(h, left);
           h = NLMSG_NEXT(h, left)) {
        if (h->nlmsg_seq != sequence || h->nlmsg_type != NLMSG_ERROR) continue;
        if (h->nlmsg_len < NLMSG_LENGTH(sizeof(nlmsgerr))) return EPROTO;
        return -static_cast<const nlmsgerr*>(NLMSG_DATA(h))->error;
      }
    }
  }

  int fd_;
  uint32_t sequence_ = 0;
};

std::string shown(const GuardRoute& route) {
  return std::string(route.prefix) + "/" + std::to_string(route.length);
}

}  // namespace

std::string addIpv6Guard(int ifindex) {
  RouteSocket routes;
  if (!routes.ok()) return "no rtnetlink socket (" + errnoText(errno) + ")";
  for (const GuardRoute& route : kGuardRoutes) {
    // A route of an earlier up on the same device is replaced; another device's route with the
    // same prefix and metric is refused by the kernel (EEXIST) and reported.
    const int gone = routes.change(RTM_DELROUTE, 0, route, ifindex);
    if (gone != 0 && gone != ESRCH)
      return "cannot replace the route " + shown(route) + " (" + errnoText(gone) + ")";
    const int err = routes.change(RTM_NEWROUTE, NLM_F_CREATE | NLM_F_EXCL, route, ifindex);
    if (err != 0)
      return "cannot route " + shown(route) + " into the tunnel (" + errnoText(err) + ")";
  }
  return "";
}

std::string removeIpv6Guard(int ifindex) {
  RouteSocket routes;
  if (!routes.ok()) return "no rtnetlink socket (" + errnoText(errno) + ")";
  for (const GuardRoute& route : kGuardRoutes) {
    const int err = routes.change(RTM_DELROUTE, 0, route, ifindex);
    if (err != 0 && err != ESRCH)
      return "cannot remove the route " + shown(route) + " (" + errnoText(err) + ")";
  }
  return "";
}

}  // namespace velmora::tunnel
