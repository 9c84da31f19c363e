// Starts the server as a child process, follows its log on our standard error and stops it
// by its own pid.
#include "tools/sandbox/openvpn_server.h"

#include <glib/gstdio.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdio>

namespace velmora::sandbox {
namespace {

// The server's merged output is searched for this text. Its first appearance sets ready_, which
// ends the wait in start().
constexpr const char* kReadyLine = "Initialization Sequence Completed";

// The two paths go unescaped into one double-quoted auth-user-pass-verify command that OpenVPN
// splits into words, so whitespace, quotes and backslashes are refused. An empty path is refused
// as well.
bool plainPath(const std::string& path) {
  for (char c : path) {
    if (g_ascii_isspace(c) || c == '"' || c == '\'' || c == '\\') return false;
  }
  return !path.empty();
}

}  // namespace

OpenVpnServer::OpenVpnServer(OpenVpnSettings settings) : settings_(std::move(settings)) {
  const auto pid = static_cast<unsigned>(getpid());
  device_ = "vsb" + std::to_string(pid % 10000000);
  subnet_ = "10.77." + std::to_string(pid % 256) + ".0";
}

OpenVpnServer::~OpenVpnServer() {
  // stop() comes first, so both pending callbacks have finished before the stream, process and
  // cancellable they use are released. g_clear_object accepts the null pointers of a server that
  // was never started.
  stop();
  g_clear_object(&output_);
  g_clear_object(&process_);
  g_clear_object(&cancellable_);
}

// Binds port 0 on IPv4 loopback, reads the port the kernel chose, then closes the socket. error is
// shared by the bind and the address lookup, so whichever failed supplies the message in text.
int OpenVpnServer::freeUdpPort() {
  GError* error = nullptr;
  GSocket* socket =
      g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_DATAGRAM, G_SOCKET_PROTOCOL_UDP, &error);
  if (socket == nullptr) {
    std::string text = error->message;
    g_error_free(error);
    throw OpenVpnError("cannot make a UDP socket: " + text);
  }
  GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
  GSocketAddress* any = g_inet_socket_address_new(loopback, 0);
  int port = 0;
  if (g_socket_bind(socket, any, FALSE, &error)) {
    GSocketAddress* bound = g_socket_get_local_address(socket, &error);
    if (bound) {
      port = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound));
      g_object_unref(bound);
    }
  }
  std::string text = error ? error->message : "";
  g_clear_error(&error);
  g_object_unref(any);
  g_object_unref(loopback);
  g_socket_close(socket, nullptr);
  g_object_unref(socket);
  // Port 0 means that either the bind or the address lookup failed.
  if (port == 0) throw OpenVpnError("cannot find a free UDP port: " + text);
  return port;
}

void OpenVpnServer::start(int timeoutMs) {
  // These paths are checked before anything is written or started, so a refusal leaves no files
  // behind.
  if (!plainPath(settings_.verifyProgram) || !plainPath(settings_.credentialsFile)) {
    throw OpenVpnError(
        "the verify program and credentials paths must not contain spaces, "
        "quotes or backslashes: " +
        settings_.verifyProgram);
  }
  const std::string tmpDir = settings_.stateDir + "/openvpn-tmp";
  // OpenVPN's own temporary files go here, owner-only. A creation failure is not checked here.
  g_mkdir_with_parents(tmpDir.c_str(), 0700);
  const std::string conf = settings_.stateDir + "/openvpn-server.conf";
  std::string text;
  text += "dev " + device_ + "\ndev-type tun\ndisable-dco\n";
  text += "ifconfig-noexec\nroute-noexec\ntopology subnet\n";
  text += "proto udp4\nlocal 127.0.0.1\nport " + std::to_string(settings_.port) + "\n";
  text += "server " + subnet_ + " 255.255.255.0\n";
  // The TLS paths are double-quoted, so unlike the verify line they may contain spaces.
  text += "ca \"" + settings_.ca + "\"\ncert \"" + settings_.cert + "\"\nkey \"" + settings_.key +
          "\"\n";
  // There is no DH file and no client certificate. Clients authenticate by user name and password
  // alone, and that user name becomes the common name.
  text += "dh none\nverify-client-cert none\nusername-as-common-name\n";
  text += "script-security 2\n";
  // OpenVPN appends the via-file path as the last argument, which gives the verify mode its four
  // arguments.
  text += "auth-user-pass-verify \"" + settings_.verifyProgram + " --verify-credentials " +
          settings_.credentialsFile + "\" via-file\n";
  // Clients hear of a restart or a stop at once instead of after their ping timeout.
  text += "explicit-exit-notify 1\n";
  // keepalive 10 60 sends a ping every 10 seconds and restarts a peer after 60 seconds of silence.
  text += "tmp-dir \"" + tmpDir + "\"\nkeepalive 10 60\nverb 3\n";
  GError* error = nullptr;
  // The configuration is written before spawning. A failure here throws while nothing has been
  // started.
  if (!g_file_set_contents_full(conf.c_str(), text.c_str(), -1, G_FILE_SET_CONTENTS_CONSISTENT,
                                0600, &error)) {
    std::string why = error->message;
    g_error_free(error);
    throw OpenVpnError("cannot write " + conf + ": " + why);
  }

  const char* argv[] = {settings_.binary.c_str(), "--config", conf.c_str(), nullptr};
  // Standard error is merged into the standard output pipe, so one reader sees the whole log in
  // order.
  GSubprocessLauncher* launcher = g_subprocess_launcher_new(static_cast<GSubprocessFlags>(
      G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_MERGE));
  // Should the sandbox be killed outright, the server must not outlive it.
  g_subprocess_launcher_set_child_setup(
      launcher, [](gpointer) { prctl(PR_SET_PDEATHSIG, SIGTERM); }, nullptr, nullptr);
  // The child_setup above runs in the child before exec, so PR_SET_PDEATHSIG applies to the
  // openvpn process itself.
  process_ = g_subprocess_launcher_spawnv(launcher, argv, &error);
  g_object_unref(launcher);
  if (process_ == nullptr) {
    std::string why = error->message;
    g_error_free(error);
    throw OpenVpnError("cannot start " + settings_.binary + ": " + why);
  }
  const char* id = g_subprocess_get_identifier(process_);
  // pid_ is the identifier string, or empty once the process has gone. info() parses it.
  pid_ = id ? id : "";
  cancellable_ = g_cancellable_new();
  output_ = g_data_input_stream_new(g_subprocess_get_stdout_pipe(process_));
  // NEWLINE_TYPE_ANY ends a line at LF, CR or CRLF.
  g_data_input_stream_set_newline_type(output_, G_DATA_STREAM_NEWLINE_TYPE_ANY);
  // Both asynchronous operations receive this as their data. stop() must therefore drain them
  // before the object goes away, which the destructor guarantees.
  g_subprocess_wait_async(process_, cancellable_, &OpenVpnServer::onExit, this);
  readNextLine();

  // Either ends the wait: ready, or gone before it got there.
  turnUntil([this] { return ready_ || exited_; }, timeoutMs);
  // Whether the wait timed out or the process exited first, stop() runs before the throw, so no
  // process or callback outlives the failure.
  if (!ready_) {
    const bool exited = exited_;
    stop();
    throw OpenVpnError(exited ? "openvpn exited with status " + std::to_string(exitStatus_) +
                                    " before it was ready (its log is above)"
                              : "openvpn was not ready in time (its log is above)");
  }
}

// Blocks in g_main_context_iteration on the default context, so every other source on it, such as
// signals or the HTTP front, also runs meanwhile. The timer writes to a bool on this stack frame.
bool OpenVpnServer::turnUntil(const std::function<bool()>& done, int timeoutMs) {
  bool timedOut = false;
  guint timer = g_timeout_add(
      static_cast<guint>(timeoutMs),
      [](gpointer data) -> gboolean {
        *static_cast<bool*>(data) = true;
        return G_SOURCE_REMOVE;
      },
      &timedOut);
  while (!done() && !timedOut) g_main_context_iteration(nullptr, TRUE);
  // A timer that fired has already removed itself through G_SOURCE_REMOVE, so only a still-pending
  // one is removed here. Otherwise it would later write to a dead stack frame.
  if (!timedOut) g_source_remove(timer);
  // done() is evaluated again, so a condition that became true at the same moment as the timeout
  // still counts as success.
  return done();
}

void OpenVpnServer::readNextLine() {
  // Each completed line schedules the next read from onLine, so there is one read pending until
  // the end of the pipe.
  g_data_input_stream_read_line_async(output_, G_PRIORITY_DEFAULT, cancellable_,
                                      &OpenVpnServer::onLine, this);
}

void OpenVpnServer::onLine(GObject* source, GAsyncResult* result, gpointer data) {
  auto* self = static_cast<OpenVpnServer*>(data);
  GError* error = nullptr;
  gsize length = 0;
  char* line =
      g_data_input_stream_read_line_finish(G_DATA_INPUT_STREAM(source), result, &length, &error);
  // A null line means end of the pipe, a read error or a cancelled read. eof_ records it, and the
  // read chain stops, so no further callback touches self.
  if (line == nullptr) {
    g_clear_error(&error);
    self->eof_ = true;
    return;
  }
  std::fprintf(stderr, "openvpn-server: %s\n", line);
  // The search is bounded by the line's length. ready_ is never cleared once it is set.
  if (g_strstr_len(line, static_cast<gssize>(length), kReadyLine)) self->ready_ = true;
  g_free(line);
  self->readNextLine();
}

void OpenVpnServer::onExit(GObject* source, GAsyncResult* result, gpointer data) {
  auto* self = static_cast<OpenVpnServer*>(data);
  GError* error = nullptr;
  // A cancelled wait leaves exited_ false. stop() then goes on sending signals and waiting until
  // the process is gone.
  if (!g_subprocess_wait_finish(G_SUBPROCESS(source), result, &error)) {
    // Only a cancelled wait fails; the process is then waited for in stop().
    g_clear_error(&error);
    return;
  }
  self->exited_ = true;
  GSubprocess* process = G_SUBPROCESS(source);
  // A death by signal is reported as 128 plus the signal number, so SIGKILL (9) gives 137.
  self->exitStatus_ = g_subprocess_get_if_exited(process)
                          ? g_subprocess_get_exit_status(process)
                          : 128 + g_subprocess_get_term_sig(process);
  std::fprintf(stderr, "velmora-sandbox: openvpn server exited (%d)\n", self->exitStatus_);
}

void OpenVpnServer::stop() {
  // A server that was never spawned has nothing to stop. This makes stop() safe to call from both
  // start() and the destructor.
  if (process_ == nullptr) return;
  if (!exited_) {
    // The first step is SIGTERM with 5 seconds' grace. Then g_subprocess_force_exit sends SIGKILL
    // and waits up to 5 more seconds.
    g_subprocess_send_signal(process_, SIGTERM);
    if (!turnUntil([this] { return exited_; }, 5000)) {
      g_subprocess_force_exit(process_);
      turnUntil([this] { return exited_; }, 5000);
    }
  }
  // Let the reader see the end of the pipe so no callback outlives this object.
  turnUntil([this] { return eof_; }, 1000);
  // When the pipe has not reached its end within a second, the pending read is cancelled, and its
  // callback then sets eof_.
  if (!eof_) {
    g_cancellable_cancel(cancellable_);
    turnUntil([this] { return eof_; }, 1000);
  }
}

nlohmann::ordered_json OpenVpnServer::info() const {
  // running is true only for a spawned server that reported ready and has not exited. pid is 0
  // when no identifier is known.
  return {{"running", process_ != nullptr && ready_ && !exited_},
          {"pid", pid_.empty() ? 0 : std::stoi(pid_)},
          {"port", settings_.port},
          {"device", device_}};
}

}  // namespace velmora::sandbox
