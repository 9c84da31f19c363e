// Handing over to OpenVPN (see openvpn_exec.h).
#include "helper/openvpn_exec.h"

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "appcore/util/vpn/tunnel_run_paths.h"

namespace velmora::tunnel {

std::string dnsCommandFor(const std::string& helper, uid_t uid) {
  return helper + " dns " + std::to_string(uid);
}

std::vector<std::string> openVpnArguments(const Invoker& user, bool authUserPass,
                                          const std::string& helper) {
  const std::string dns = dnsCommandFor(helper, user.uid);
  std::vector<std::string> args = {
      "--config", tunnelConfigPath(user.uid), "--writepid", tunnelPidPath(user.uid), "--management",
      tunnelManagementSocketPath(user.uid), "unix", "--management-client-user", user.name,
      "--management-query-passwords", "--management-hold",
      // Level 2: OpenVPN may run programs other than its own
      // commands, which it needs for the helper's dns mode.
      "--script-security", "2", "--up", dns, "--up-restart", "--down", dns, "--down-pre"};
  if (authUserPass) args.push_back("--auth-user-pass");
  return args;
}

void closeInheritedDescriptors() {
  if (syscall(SYS_close_range, 3U, ~0U, 0U) == 0) return;
  // Kernels before 5.9: one by one, from the list of open ones.
  DIR* fds = opendir("/proc/self/fd");
  if (fds == nullptr) {
    for (int fd = 3; fd < 65536; ++fd) close(fd);
    return;
  }
  std::vector<int> open;
  while (const dirent* entry = readdir(fds)) {
    char* end = nullptr;
    const long fd = strtol(entry->d_name, &end, 10);
    if (end != entry->d_name && *end == '\0' && fd > 2 && fd != dirfd(fds)) {
      open.push_back(static_cast<int>(fd));
    }
  }
  closedir(fds);
  for (int fd : open) close(fd);
}

void execOpenVpn(const std::string& program, const std::vector<std::string>& arguments,
                 const std::vector<std::string>& environment) {
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  // Ignored signals and the blocked mask survive execve: whatever the caller set (sudo, pkexec,
  // the app's process launcher) must not keep OpenVPN from ending on SIGTERM.
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig != SIGKILL && sig != SIGSTOP) signal(sig, SIG_DFL);
  }
  closeInheritedDescriptors();
  // The socket's mode needs no umask: OpenVPN clears the umask itself while it binds the
  // management socket (it is 0777 whatever the umask), and it is --management-client-user that
  // keeps every other account out, by the peer's credentials.  022 only makes OpenVPN's pid file
  // 0644, so that the user, who may pass through the 0711 folder, can read which process is its
  // tunnel; nothing else OpenVPN writes here.
  umask(022);
  execve(program.c_str(), argv.data(), envp.data());
}

}  // namespace velmora::tunnel
