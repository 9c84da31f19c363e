// The tunnel's name servers, end to end: the helper's start runs the real OpenVPN, whose up and
// down program (the helper's dns mode) hands what a real OpenVPN server pushed to a real
// systemd-resolved.  The lab (lab.sh) is two network namespaces made here: a server side with
// the OpenVPN server, an "ISP" dnsmasq reachable outside the tunnel and a "tunnel" dnsmasq
// reachable only through it, both answering the same names with different addresses; and a
// client side with its own mount namespace, where Debian's systemd-resolved (unpacked into the
// build tree, never installed) runs on a private system bus and /run/velmora is the lab's own.
//
// A probe looks a fresh name up through the client's resolver: the address says which server
// answered, and while the tunnel is up the ISP's query log must not name it.  Needs root; when
// the resolved packages cannot be fetched every test is skipped and says why.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "appcore/util/vpn/tunnel_run_paths.h"
#include "appcore/util/vpn/vpn_utils.h"
#include "tests/support/file_text.h"
#include "tests/tunnel_helper/process_kit.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;

const std::string kHelper = VELMORA_TUNNEL_HELPER;
const std::string kLab = VELMORA_DNS_LAB;
const std::string kCache = VELMORA_DNS_LAB_CACHE;
const std::vector<std::string> kPath = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin"};
constexpr const char* kTunnelAnswer = "192.0.2.1";
constexpr const char* kIspAnswer = "192.0.2.66";
constexpr const char* kPwned = "/tmp/PWNED";

bool exists(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

int countOf(const std::string& text, const std::string& piece) {
  int n = 0;
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
  return n;
}

// One DNS question for `name` (type A) as a UDP datagram.
std::string dnsQuery(const std::string& name) {
  std::string q = {'\x12', '\x34', '\x01', '\x00', '\x00', '\x01',
                   '\x00', '\x00', '\x00', '\x00', '\x00', '\x00'};
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find('.', start);
    if (end == std::string::npos) end = name.size();
    q.push_back(static_cast<char>(end - start));
    q += name.substr(start, end - start);
    start = end + 1;
  }
  q += std::string("\x00\x00\x01\x00\x01", 5);
  return q;
}

class TunnelDnsTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (geteuid() != 0) return;
    const auto fetched = test::runProcess({"/bin/bash", kLab, "fetch", kCache},
                                          test::SpawnOptions(kPath), kCache + "-fetch.txt");
    if (fetched.code != 0) {
      skipReason_ =
          new std::string("Debian's systemd-resolved could not be fetched: " + fetched.output);
      return;
    }
    char tmpl[] = "/tmp/velmora-dns-lab.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    work_ = new std::string(tmpl);
    chmod(work_->c_str(), 0755);
    const auto up = test::runProcess({"/bin/bash", kLab, "up", *work_, kCache + "/root"},
                                     test::SpawnOptions(kPath), *work_ + "/lab-up.txt");
    ASSERT_EQ(up.code, 0) << up.output;
    holder_ = std::stoi(test::readFile(*work_ + "/pids/holder"));
    const std::string config = normalizeOvpnText(test::readFile(*work_ + "/client.ovpn")).text;
    ASSERT_EQ(normalizeOvpnText(config).text, config);
    std::ofstream(*work_ + "/client-normal.ovpn") << config;
    chmod((*work_ + "/client-normal.ovpn").c_str(), 0600);
  }

  static void TearDownTestSuite() {
    if (work_ != nullptr) {
      test::runProcess({"/bin/bash", kLab, "down", *work_}, test::SpawnOptions(kPath),
                       *work_ + "/lab-down.txt");
      std::filesystem::remove_all(*work_);
    }
    delete work_;
    delete skipReason_;
    work_ = skipReason_ = nullptr;
  }

  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "the lab needs root (namespaces, tun devices, resolved)";
    if (skipReason_ != nullptr) GTEST_SKIP() << *skipReason_;
    ASSERT_NE(work_, nullptr);
    ASSERT_GT(holder_, 0);
    setResolvConf("nameserver 127.0.0.53\n");
  }

  void TearDown() override {
    if (tunnel_ > 0) endTunnel(SIGTERM);
  }

  // --- the client side --------------------------------------------------------------------

  static std::string inClientPath(const std::string& path) {
    return "/proc/" + std::to_string(holder_) + "/root" + path;
  }

  test::RunResult inClient(const std::vector<std::string>& args, const std::string& tag = "run") {
    std::vector<std::string> argv = {
        "/usr/bin/nsenter", "-t", std::to_string(holder_), "-m", "-n", "--"};
    argv.insert(argv.end(), args.begin(), args.end());
    return test::runProcess(argv, test::SpawnOptions(kPath), *work_ + "/" + tag + ".txt");
  }

  // The first address the client's resolver gives for `name`; empty when none.
  std::string lookUp(const std::string& name) {
    const auto r = inClient({"/usr/bin/getent", "ahostsv4", name}, "getent");
    return r.code == 0 ? r.output.substr(0, r.output.find_first_of(" \t\n")) : "";
  }

  // lookUp once some server answers: the tunnel's dnsmasq binds its address only after OpenVPN
  // has made the server's device, which a loaded machine may take a while to notice.  Whoever
  // answers first is what counts (an ISP answer ends the wait as well).
  std::string firstAnswer(const std::string& name) {
    std::string answer;
    test::eventually(
        [&] {
          answer = lookUp(name);
          return !answer.empty();
        },
        10s);
    return answer;
  }

  // A fresh name below `domain` each time: no cache anywhere has seen it.
  std::string freshName(const std::string& domain = "probe.test") {
    return "n" + std::to_string(getpid()) + "-" + std::to_string(++probes_) + "." + domain;
  }

  bool ispLogNames(const std::string& name) {
    return test::readFile(*work_ + "/isp-dns.log").find(name) != std::string::npos;
  }

  // Whether a DNS question sent straight to the ISP's server over IPv6 (not through the
  // client's resolver) is answered within 2 s: which way IPv6 leaves the client.
  bool ispAnswersOverIpv6() {
    int fds[2];
    if (pipe(fds) != 0) return false;
    const pid_t pid = fork();
    if (pid == 0) {
      close(fds[0]);
      const int ns = open(("/proc/" + std::to_string(holder_) + "/ns/net").c_str(), O_RDONLY);
      char answered = '0';
      if (ns >= 0 && setns(ns, CLONE_NEWNET) == 0) {
        const int s = socket(AF_INET6, SOCK_DGRAM, 0);
        sockaddr_in6 to{};
        to.sin6_family = AF_INET6;
        to.sin6_port = htons(53);
        inet_pton(AF_INET6, "2001:db8:53::1", &to.sin6_addr);
        const std::string q = dnsQuery("v6-" + std::to_string(getpid()) + ".probe.test");
        if (s >= 0 && sendto(s, q.data(), q.size(), 0, reinterpret_cast<sockaddr*>(&to),
                             sizeof to) == static_cast<ssize_t>(q.size())) {
          pollfd p{s, POLLIN, 0};
          char buffer[512];
          if (poll(&p, 1, 2000) == 1 && recv(s, buffer, sizeof buffer, 0) > 12) answered = '1';
        }
      }
      if (write(fds[1], &answered, 1) != 1) _exit(2);
      _exit(0);
    }
    close(fds[1]);
    char answered = '0';
    if (read(fds[0], &answered, 1) != 1) answered = '0';
    close(fds[0]);
    test::reapChild(pid);
    return answered == '1';
  }

  std::string resolvectl(const std::string& what, const std::string& dev = "tun0") {
    const auto r = inClient(
        {"/usr/bin/env", "LD_LIBRARY_PATH=" + kCache + "/root/usr/lib/x86_64-linux-gnu/systemd",
         kCache + "/root/usr/bin/resolvectl", what, dev},
        "resolvectl");
    return r.output;
  }

  // What resolved itself answers for `name`, with its search domains.
  std::string resolvectlQuery(const std::string& name) {
    return inClient({"/usr/bin/env",
                     "LD_LIBRARY_PATH=" + kCache + "/root/usr/lib/x86_64-linux-gnu/systemd",
                     kCache + "/root/usr/bin/resolvectl", "query", "-4", "--legend=no", name},
                    "resolvectl")
        .output;
  }

  std::string guardRoutes() {
    return inClient({"/usr/sbin/ip", "-6", "route", "show", "dev", "tun0"}, "routes").output;
  }

  bool tunnelLinkExists() {
    return inClient({"/usr/sbin/ip", "link", "show", "dev", "tun0"}, "link").code == 0;
  }

  void setResolvConf(const std::string& text) {
    // In place: the client sees this very file through a bind mount.
    std::ofstream(*work_ + "/resolv.conf", std::ios::trunc) << text;
  }

  std::string status() { return test::readFile(inClientPath(tunnelDnsStatusPath(0))); }

  // --- the tunnel ---------------------------------------------------------------------------

  void startServer(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& l : lines) text += l + "\n";
    std::ofstream(*work_ + "/server-extra.conf", std::ios::trunc) << text;
    const auto r =
        test::runProcess({"/bin/bash", kLab, "server", *work_, *work_ + "/server-extra.conf"},
                         test::SpawnOptions(kPath), *work_ + "/lab-server.txt");
    ASSERT_EQ(r.code, 0) << r.output << test::readFile(*work_ + "/server.log");
  }

  std::string output() const { return test::readFile(*work_ + "/client-openvpn.txt"); }

  // The helper's start as root inside the client namespaces; OpenVPN (the same process) holds
  // until released over its management socket, then connects.  Waits until it is up.
  void startTunnel(int completions = 1) {
    const std::string out = *work_ + "/client-openvpn.txt";
    unlink(out.c_str());
    test::SpawnOptions options(kPath);
    options.output = out;
    tunnel_ =
        test::spawnProcess({"/usr/bin/nsenter", "-t", std::to_string(holder_), "-m", "-n", "--",
                            kHelper, "start", "--config", *work_ + "/client-normal.ovpn"},
                           options);
    ASSERT_GT(tunnel_, 0);
    ASSERT_TRUE(test::eventually(
        [&] {
          return exists(inClientPath(tunnelManagementSocketPath(0))) &&
                 output().find("Need hold release") != std::string::npos;
        },
        20s))
        << output();
    releaseHold();
    if (completions > 0) waitForCompletions(completions);
  }

  void releaseHold() {
    const std::string socket = inClientPath(tunnelManagementSocketPath(0));
    const auto talk = test::talkToManagement(test::Account{0, 0, "root"}, socket, "hold release");
    ASSERT_TRUE(talk.connected) << socket;
    ASSERT_NE(talk.reply.find("SUCCESS"), std::string::npos) << talk.greeting << talk.reply;
  }

  void waitForCompletions(int n) {
    ASSERT_TRUE(test::eventually(
        [&] {
          return !test::stillRuns(tunnel_) ||
                 countOf(output(), "Initialization Sequence Completed") >= n;
        },
        30s))
        << output();
    ASSERT_TRUE(test::stillRuns(tunnel_)) << output();
  }

  // Signals OpenVPN and waits for its end; its exit code.
  int endTunnel(int signal) {
    kill(tunnel_, signal);
    if (!test::endsWithin(tunnel_, 30s)) kill(tunnel_, SIGKILL);
    const int code = test::reapChild(tunnel_);
    tunnel_ = -1;
    return code;
  }

  // Probes through the tunnel's servers while it is up: the tunnel's answer, and no word of the
  // name at the ISP.
  void expectLookupsThroughTunnel(const std::string& what) {
    const std::string name = freshName();
    EXPECT_EQ(firstAnswer(name), kTunnelAnswer) << what << "\n" << output();
    EXPECT_FALSE(ispLogNames(name)) << what << ": the ISP saw " << name;
  }

  static inline std::string* work_ = nullptr;
  static inline std::string* skipReason_ = nullptr;
  static inline pid_t holder_ = -1;
  pid_t tunnel_ = -1;
  static inline int probes_ = 0;  // names are never reused, not even across tests
};

const std::vector<std::string> kPushIpv4 = {"push \"dhcp-option DNS 10.8.0.1\"",
                                            "push \"dhcp-option DOMAIN corp.test\""};

// ---------------------------------------------------------------------------------------------
// What the server pushes

struct PushCase {
  std::string name;
  std::vector<std::string> serverLines;
  bool applied;
  std::string answer;                  // of a fresh name below probe.test while connected
  std::string searchAnswer;            // of a fresh single label (search domain), "" to skip
  std::string statusServers;           // the "servers" of dns.json
  std::string statusDomains;           // its "domains"
  std::vector<std::string> saysLines;  // pieces of the helper's lines in OpenVPN's output
  bool ipv6Blocked;                    // the ISP unreachable over IPv6 while connected
};

const std::vector<PushCase>& pushCases() {
  static const std::vector<PushCase> cases = {
      {"dhcp-option IPv4 server and a search domain",
       kPushIpv4,
       true,
       kTunnelAnswer,
       kTunnelAnswer,
       "[\"10.8.0.1\"]",
       "[\"corp.test\"]",
       {"DNS of the tunnel applied to tun0 through systemd-resolved: 10.8.0.1"},
       true},
      {"an IPv6 server over an IPv6 tunnel",
       {"server-ipv6 fd00:8::/64", "push \"dhcp-option DNS6 fd00:8::1\""},
       true,
       kTunnelAnswer,
       "",
       "[\"fd00:8::1\"]",
       "[]",
       {"applied to tun0 through systemd-resolved: fd00:8::1"},
       false},
      {"IPv4 and IPv6 servers",
       {"server-ipv6 fd00:8::/64", "push \"dhcp-option DNS 10.8.0.1\"",
        "push \"dhcp-option DNS6 fd00:8::1\""},
       true,
       kTunnelAnswer,
       "",
       "[\"10.8.0.1\", \"fd00:8::1\"]",
       "[]",
       {"applied to tun0 through systemd-resolved: 10.8.0.1, fd00:8::1"},
       false},
      {"dns-style pushes",
       {"push \"dns server 1 address 10.8.0.1\"", "push \"dns search-domains corp.test\""},
       true,
       kTunnelAnswer,
       kTunnelAnswer,
       "[\"10.8.0.1\"]",
       "[\"corp.test\"]",
       {"applied to tun0 through systemd-resolved: 10.8.0.1"},
       true},
      {"hostile values",
       {"push \"dhcp-option DOMAIN x;touch${IFS}/tmp/PWNED\"",
        "push \"dhcp-option DNS 10.8.0.1:53\"",
        // OpenVPN's lines end at 256 characters: the longest name a server can push, in
        // one label far over 63 (pushed_options_test has the 300-character ones).
        "push \"dhcp-option DOMAIN " + std::string(220, 'a') + "\"",
        "push \"dhcp-option DOMAIN $(touch${IFS}/tmp/PWNED)\"",
        "push \"dhcp-option DNS 10.8.0.1\""},
       true,
       kTunnelAnswer,
       "",
       "[\"10.8.0.1\"]",
       "[]",
       {"skipped pushed option dhcp-option DOMAIN: \"x?touch??IFS??tmp?PWNED\" is not a host name",
        "skipped pushed option dhcp-option DNS: \"10.8.0.1:53\" is not an IP address",
        "skipped pushed option dhcp-option DOMAIN: \"aaaaaaaaaaaaaaaaaaaaaaaa...\" is not a host "
        "name",
        "applied to tun0 through systemd-resolved: 10.8.0.1"},
       true},
      {"no DNS pushed",
       {},
       false,
       kIspAnswer,
       "",
       "[]",
       "[]",
       {"the server pushed no name servers, so those of the system stay in use"},
       true},
  };
  return cases;
}

TEST_F(TunnelDnsTest, PushedServersAnswerAndTheIspHearsNothing) {
  unlink(kPwned);
  for (const PushCase& c : pushCases()) {
    SCOPED_TRACE(c.name);
    // Before: the ISP answers, over IPv4 and IPv6.
    EXPECT_EQ(lookUp(freshName()), kIspAnswer);
    EXPECT_TRUE(ispAnswersOverIpv6());

    startServer(c.serverLines);
    startTunnel();
    if (HasFatalFailure()) return;
    const std::string name = freshName();
    EXPECT_EQ(firstAnswer(name), c.answer) << output();
    if (c.applied) {
      EXPECT_FALSE(ispLogNames(name)) << "the ISP saw " << name;
    }
    if (!c.searchAnswer.empty()) {
      // A single label, completed with the pushed search domain by resolved (glibc leaves that
      // to the search line resolved writes into its stub file, where /etc/resolv.conf points on
      // a real system).
      const std::string label = "s" + std::to_string(getpid()) + "-" + std::to_string(++probes_);
      EXPECT_NE(resolvectlQuery(label).find(c.searchAnswer), std::string::npos)
          << resolvectl("domain");
      EXPECT_FALSE(ispLogNames(label)) << "the ISP saw " << label;
      EXPECT_NE(test::readFile(inClientPath("/run/systemd/resolve/stub-resolv.conf"))
                    .find("search corp.test"),
                std::string::npos);
    }
    const std::string json = status();
    EXPECT_NE(json.find(std::string("\"applied\": ") + (c.applied ? "true" : "false")),
              std::string::npos)
        << json;
    EXPECT_NE(json.find("\"servers\": " + c.statusServers), std::string::npos) << json;
    EXPECT_NE(json.find("\"domains\": " + c.statusDomains), std::string::npos) << json;
    EXPECT_NE(json.find(c.applied ? "\"warning\": \"\"" : "\"warning\": \"the server pushed"),
              std::string::npos)
        << json;
    struct stat st {};
    ASSERT_EQ(lstat(inClientPath(tunnelDnsStatusPath(0)).c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    for (const auto& says : c.saysLines) {
      const auto lines = linesOf(output());
      EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                              [&](const std::string& line) {
                                return line.starts_with("velmora-tunnel: ") &&
                                       line.find(says) != std::string::npos;
                              }))
          << says << "\n"
          << output();
    }
    // The helper's own lines echo no pushed value a shell or a terminal would act on.
    for (const auto& line : linesOf(output())) {
      if (!line.starts_with("velmora-tunnel: ")) continue;
      EXPECT_EQ(line.find_first_of("$;`'\x1b"), std::string::npos) << line;
      EXPECT_LE(line.size(), 160u) << line;
    }
    const bool guarded = guardRoutes().find("2000::/3") != std::string::npos;
    EXPECT_EQ(guarded, c.ipv6Blocked) << guardRoutes();
    EXPECT_EQ(ispAnswersOverIpv6(), !c.ipv6Blocked) << guardRoutes();

    EXPECT_EQ(endTunnel(SIGTERM), 0) << output();
    EXPECT_EQ(output().find("WARNING: Failed running command"), std::string::npos) << output();
    EXPECT_FALSE(exists(inClientPath(tunnelDnsStatusPath(0)))) << "dns.json stays after down";
    EXPECT_FALSE(exists(kPwned)) << "a pushed value ran a command";
  }
}

TEST_F(TunnelDnsTest, ResolvConfBesideTheStubIsReportedAndNothingSet) {
  setResolvConf("nameserver 198.18.0.1\n");
  startServer(kPushIpv4);
  startTunnel();
  if (HasFatalFailure()) return;
  const std::string why =
      "systemd-resolved is not in use (/etc/resolv.conf does not point at 127.0.0.53)";
  EXPECT_EQ(countOf(output(), "velmora-tunnel: DNS of the tunnel not applied: " + why), 1)
      << output();
  EXPECT_EQ(status(),
            "{\"applied\": false, \"servers\": [\"10.8.0.1\"], \"domains\": "
            "[\"corp.test\"], \"warning\": \"" +
                why + "\"}\n");
  EXPECT_EQ(resolvectl("dns").find("10.8.0.1"), std::string::npos) << resolvectl("dns");
  // Lookups go where resolv.conf says, which the tunnel could not change: the ISP.
  EXPECT_EQ(lookUp(freshName()), kIspAnswer);
  // IPv6 is kept in the tunnel all the same.
  EXPECT_FALSE(ispAnswersOverIpv6());
  EXPECT_EQ(endTunnel(SIGTERM), 0);
}

TEST_F(TunnelDnsTest, ResolvedRefusingStopsTheTunnel) {
  // The bus itself refuses root's SetLinkDNS: resolved is in use, and a call fails.
  const std::string policy = *work_ + "/bus.d/refuse-set-link-dns.conf";
  std::ofstream(policy)
      << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
         " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
         "<busconfig><policy context=\"mandatory\"><deny "
         "send_destination=\"org.freedesktop.resolve1\""
         " send_interface=\"org.freedesktop.resolve1.Manager\" send_member=\"SetLinkDNS\"/>"
         "</policy></busconfig>\n";
  auto reload = [&] {
    return test::runProcess({"/bin/bash", kLab, "reload-bus", *work_}, test::SpawnOptions(kPath),
                            *work_ + "/lab-reload.txt")
        .code;
  };
  ASSERT_EQ(reload(), 0);
  std::this_thread::sleep_for(500ms);
  startServer(kPushIpv4);
  startTunnel(0);
  if (HasFatalFailure()) return;
  // OpenVPN stops rather than run a tunnel whose lookups leave around it.
  EXPECT_TRUE(test::endsWithin(tunnel_, 30s)) << output();
  EXPECT_NE(test::reapChild(tunnel_), 0) << output();
  tunnel_ = -1;
  unlink(policy.c_str());
  EXPECT_EQ(reload(), 0);
  EXPECT_NE(output().find("velmora-tunnel: systemd-resolved refused the tunnel's name servers "
                          "(SetLinkDNS failed: "),
            std::string::npos)
      << output();
  EXPECT_NE(output().find("external program exited with error status: 72"), std::string::npos)
      << output();
  EXPECT_NE(status().find("\"applied\": false"), std::string::npos) << status();
  EXPECT_NE(status().find("\"warning\": \"systemd-resolved refused the tunnel's name servers"),
            std::string::npos)
      << status();
  EXPECT_TRUE(test::eventually([&] { return !tunnelLinkExists(); }, 10s));
}

// ---------------------------------------------------------------------------------------------
// The dns mode outside OpenVPN

struct Refusal {
  std::string name;
  std::vector<std::string> args;  // after the helper's path
  std::vector<std::string> env;
  bool asNobody;
  int code;
  std::string says;
};

TEST_F(TunnelDnsTest, DnsModeRefusesWhatOpenVpnWouldNotHandIt) {
  startServer(kPushIpv4);
  startTunnel();
  if (HasFatalFailure()) return;
  const std::vector<std::string> up = {"script_type=up", "dev=tun0",
                                       "foreign_option_1=dhcp-option DNS 192.0.2.53"};
  const std::vector<Refusal> rows = {
      {"not root", {"dns", "0"}, up, true, kTunnelHelperNotRoot, "dns runs as root only"},
      {"no script_type",
       {"dns", "0"},
       {"dev=tun0", "foreign_option_1=dhcp-option DNS 192.0.2.53"},
       false,
       kTunnelHelperUsage,
       "script_type is not set"},
      {"another script_type",
       {"dns", "0"},
       {"script_type=route-up;id", "dev=tun0", "foreign_option_1=dhcp-option DNS 192.0.2.53"},
       false,
       kTunnelHelperUsage,
       "script_type is \"route-up?id\""},
      {"no user id", {"dns"}, up, false, kTunnelHelperUsage, "dns needs the user id"},
      {"a user id with a sign", {"dns", "+0"}, up, false, kTunnelHelperBadInvoker, "not a plain"},
      {"a user id of nobody's account",
       {"dns", "424242"},
       up,
       false,
       kTunnelHelperBadInvoker,
       "names no account"},
      {"too many arguments",
       {"dns", "0", "1", "2", "3", "4", "5", "6", "7", "8", "9"},
       up,
       false,
       kTunnelHelperUsage,
       "OpenVPN's arguments only"},
      {"no such device",
       {"dns", "0"},
       {"script_type=up", "dev=tun9", "foreign_option_1=dhcp-option DNS 192.0.2.53"},
       false,
       kTunnelHelperDnsFailed,
       "no network device \"tun9\""},
      {"a device name too long",
       {"dns", "0"},
       {"script_type=up", "dev=" + std::string(40, 't')},
       false,
       kTunnelHelperUsage,
       "dev does not name a network device"},
  };
  const std::string before = status();
  for (const Refusal& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<std::string> args = {"/usr/bin/env", "-i"};
    args.insert(args.end(), row.env.begin(), row.env.end());
    if (row.asNobody) args.insert(args.begin(), {"/usr/sbin/runuser", "-u", "nobody", "--"});
    args.push_back(kHelper);
    args.insert(args.end(), row.args.begin(), row.args.end());
    const auto r = inClient(args, "refusal");
    EXPECT_EQ(r.code, row.code) << r.output;
    const auto lines = linesOf(r.output);
    ASSERT_EQ(lines.size(), 1u) << r.output;
    EXPECT_TRUE(lines[0].starts_with("velmora-tunnel: ")) << lines[0];
    EXPECT_NE(lines[0].find(row.says), std::string::npos) << lines[0];
  }
  // Nothing changed: resolved still has the tunnel's server only, the status is OpenVPN's own.
  EXPECT_EQ(resolvectl("dns").find("192.0.2.53"), std::string::npos) << resolvectl("dns");
  EXPECT_NE(resolvectl("dns").find("10.8.0.1"), std::string::npos) << resolvectl("dns");
  EXPECT_EQ(status(), before);
  expectLookupsThroughTunnel("after the refusals");
  EXPECT_EQ(endTunnel(SIGTERM), 0);
}

// ---------------------------------------------------------------------------------------------
// How a tunnel ends or restarts

TEST_F(TunnelDnsTest, DownGivesTheLinkBackToResolved) {
  startServer(kPushIpv4);
  startTunnel();
  if (HasFatalFailure()) return;
  EXPECT_NE(resolvectl("dns").find("10.8.0.1"), std::string::npos) << resolvectl("dns");
  EXPECT_NE(resolvectl("domain").find("corp.test"), std::string::npos) << resolvectl("domain");
  expectLookupsThroughTunnel("connected");
  // The down program as OpenVPN runs it, while the device still exists (as --down-pre has it).
  const auto down = inClient({"/usr/bin/env", "script_type=down", "dev=tun0", kHelper, "dns", "0",
                              "tun0", "1500", "0", "10.8.0.2", "255.255.255.0", "init"},
                             "down");
  EXPECT_EQ(down.code, 0) << down.output;
  EXPECT_EQ(down.output, "");
  ASSERT_TRUE(tunnelLinkExists());
  const std::string dns = resolvectl("dns");
  EXPECT_EQ(dns.find("10.8.0.1"), std::string::npos) << dns;
  EXPECT_EQ(resolvectl("domain").find("corp.test"), std::string::npos) << resolvectl("domain");
  EXPECT_FALSE(exists(inClientPath(tunnelDnsStatusPath(0))));

  // SIGTERM: OpenVPN runs the down program itself and ends cleanly.
  EXPECT_EQ(endTunnel(SIGTERM), 0);
  EXPECT_NE(output().find(kHelper + " dns 0 tun0"), std::string::npos) << output();
  EXPECT_EQ(output().find("WARNING: Failed running command"), std::string::npos) << output();
  EXPECT_EQ(lookUp(freshName()), kIspAnswer);
}

TEST_F(TunnelDnsTest, KilledOpenVpnLeavesNothingBehind) {
  startServer(kPushIpv4);
  startTunnel();
  if (HasFatalFailure()) return;
  expectLookupsThroughTunnel("connected");
  EXPECT_FALSE(ispAnswersOverIpv6());
  endTunnel(SIGKILL);
  // No down program ran; the device went, and resolved's settings and the IPv6 routes with it.
  EXPECT_TRUE(test::eventually([&] { return !tunnelLinkExists(); }, 10s));
  EXPECT_TRUE(test::eventually([&] { return lookUp(freshName()) == kIspAnswer; }, 10s));
  EXPECT_TRUE(ispAnswersOverIpv6());
}

TEST_F(TunnelDnsTest, RestartAppliesTheSettingsToTheNewLink) {
  startServer(kPushIpv4);
  startTunnel();
  if (HasFatalFailure()) return;
  const std::string before =
      inClient({"/bin/cat", "/sys/class/net/tun0/ifindex"}, "ifindex").output;
  expectLookupsThroughTunnel("before the restart");
  kill(tunnel_, SIGUSR1);
  // OpenVPN holds again after a restart, as on its start.
  ASSERT_TRUE(test::eventually([&] { return countOf(output(), "Need hold release") >= 2; }, 20s))
      << output();
  releaseHold();
  waitForCompletions(2);
  if (HasFatalFailure()) return;
  const std::string after = inClient({"/bin/cat", "/sys/class/net/tun0/ifindex"}, "ifindex").output;
  EXPECT_NE(before, after) << "OpenVPN kept its device; the restart proves nothing";
  EXPECT_NE(resolvectl("dns").find("10.8.0.1"), std::string::npos) << resolvectl("dns");
  expectLookupsThroughTunnel("after the restart");
  EXPECT_FALSE(ispAnswersOverIpv6()) << guardRoutes();
  EXPECT_EQ(endTunnel(SIGTERM), 0);
}

TEST_F(TunnelDnsTest, ResolvedRestartedMidTunnelKeepsTheLink) {
  startServer(kPushIpv4);
  startTunnel();
  if (HasFatalFailure()) return;
  expectLookupsThroughTunnel("before resolved restarts");
  const pid_t before = std::stoi(test::readFile(*work_ + "/pids/resolved"));
  const auto r = test::runProcess({"/bin/bash", kLab, "resolved", *work_, kCache + "/root"},
                                  test::SpawnOptions(kPath), *work_ + "/lab-resolved.txt");
  ASSERT_EQ(r.code, 0) << r.output;
  const pid_t after = std::stoi(test::readFile(*work_ + "/pids/resolved"));
  EXPECT_NE(after, before);
  EXPECT_FALSE(exists("/proc/" + std::to_string(before))) << "the first resolved still runs";
  EXPECT_EQ(std::filesystem::read_symlink("/proc/" + std::to_string(after) + "/exe"),
            kCache + "/root/lib/systemd/systemd-resolved");
  EXPECT_NE(resolvectl("dns").find("10.8.0.1"), std::string::npos) << resolvectl("dns");
  expectLookupsThroughTunnel("after resolved restarted");
  EXPECT_EQ(endTunnel(SIGTERM), 0);
}

}  // namespace
}  // namespace velmora
