// A real openvpn client against the sandbox's real OpenVPN server, with a configuration
// downloaded from the sandbox and the server's credentials.  The server needs a tun device,
// so these tests need root; elsewhere they are skipped and say so.
#include <gio/gio.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "tests/sandbox/sandbox_fixture.h"

namespace velmora::test {
namespace {

using Json = SandboxJson;

// Takes the openvpn found on PATH and otherwise a fixed path. A missing program therefore surfaces
// later, when runClient fails to spawn it and puts the GLib error message into ClientRun::output.
std::string openVpnProgram() {
  gchar* found = g_find_program_in_path("openvpn");
  std::string path = found ? found : "/usr/sbin/openvpn";
  g_free(found);
  return path;
}

// Why the real OpenVPN server cannot run here, or nullptr.
const char* cannotRunServer() {
  // Callers pass the first reason found to GTEST_SKIP. On a machine without root or a tun device
  // the tests are reported as skipped with that reason instead of failing.
  if (geteuid() != 0) return "the sandbox's OpenVPN server needs root for its tun device";
  if (!g_file_test("/dev/net/tun", G_FILE_TEST_EXISTS)) return "no /dev/net/tun on this machine";
  return nullptr;
}

// Result of one runClient call. output collects every line read, each followed by a newline, so a
// failed expectation can print the client's whole log.
struct ClientRun {
  bool matched = false;  // a line containing the wanted text arrived
  bool exited = false;
  std::string output;
};

// Runs openvpn with `config` and `auth` until a line contains `wanted` (then stops it by
// its pid) or it exits, at most `timeoutMs`.  Uses a private context.
ClientRun runClient(const std::string& config, const std::string& auth, const std::string& wanted,
                    int timeoutMs) {
  // A thread-default context of its own: the line reads and the timer attached below are
  // dispatched only by the loops in this function. The push is paired with a pop on both return
  // paths.
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  const std::string program = openVpnProgram();
  const char* argv[] = {program.c_str(),    "--config",   config.c_str(),
                        "--auth-user-pass", auth.c_str(), nullptr};
  GError* error = nullptr;
  // Standard error is merged into the piped standard output, so whatever openvpn prints on either
  // stream is searched for `wanted` and kept in the output.
  GSubprocess* process =
      g_subprocess_newv(argv,
                        static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_PIPE |
                                                      G_SUBPROCESS_FLAGS_STDERR_MERGE),
                        &error);
  ClientRun run;
  // Spawn failure returns matched and exited both false, with the error text as output, so the
  // caller's EXPECT shows why.
  if (process == nullptr) {
    run.output = error->message;
    g_error_free(error);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
    return run;
  }
  GDataInputStream* lines = g_data_input_stream_new(g_subprocess_get_stdout_pipe(process));
  // Shared by the read callback and the timer through a pointer to this stack frame. This is valid
  // only because the function does not return until the read chain has reported end of stream.
  struct State {
    ClientRun* run;
    const std::string* wanted;
    GDataInputStream* lines;
    bool eof = false;
    bool timedOut = false;
  } state{&run, &wanted, lines};
  std::function<void()> readNext;
  // Captureless, so it converts to a C callback, and static, so its body can name itself to queue
  // the next read. Each line is appended and searched, then another read is queued. A null line
  // (end of stream or a read error, both ignored) sets eof and ends the chain.
  static GAsyncReadyCallback onLine = [](GObject* source, GAsyncResult* result, gpointer data) {
    auto* s = static_cast<State*>(data);
    char* line =
        g_data_input_stream_read_line_finish(G_DATA_INPUT_STREAM(source), result, nullptr, nullptr);
    if (line == nullptr) {
      s->eof = true;
      return;
    }
    s->run->output += std::string(line) + "\n";
    if (std::string(line).find(*s->wanted) != std::string::npos) s->run->matched = true;
    g_free(line);
    g_data_input_stream_read_line_async(s->lines, G_PRIORITY_DEFAULT, nullptr, onLine, s);
  };
  g_data_input_stream_read_line_async(lines, G_PRIORITY_DEFAULT, nullptr, onLine, &state);
  // The timeout only raises a flag. The wait loop sees it after the iteration that dispatched the
  // timer and then stops waiting.
  GSource* timer = g_timeout_source_new(static_cast<guint>(timeoutMs));
  g_source_set_callback(
      timer,
      [](gpointer data) -> gboolean {
        static_cast<State*>(data)->timedOut = true;
        return G_SOURCE_REMOVE;
      },
      &state, nullptr);
  g_source_attach(timer, context);
  while (!run.matched && !state.eof && !state.timedOut) g_main_context_iteration(context, TRUE);
  // Destroying the timer before returning keeps a late expiry from writing into the State after
  // this frame is gone.
  g_source_destroy(timer);
  g_source_unref(timer);
  // Stop it by its own pid and drain the pipe so the pending read completes.
  g_subprocess_send_signal(process, SIGTERM);
  while (!state.eof) g_main_context_iteration(context, TRUE);
  // Reaps the child once its output is closed. The exit status is not read, because ending by
  // SIGTERM is the normal case here.
  g_subprocess_wait(process, nullptr, nullptr);
  run.exited = true;
  g_object_unref(lines);
  g_object_unref(process);
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
  return run;
}

// Each test gets a sandbox started with --openvpn, a private temporary folder for configuration
// and credentials files, and an access token for the default account. With --openvpn, an OpenVPN
// side that cannot start makes the fixture throw, as the last test shows.
class SandboxOpenVpnTest : public testing::Test {
 protected:
  void SetUp() override {
    if (const char* why = cannotRunServer()) GTEST_SKIP() << why;
    sandbox_ = std::make_unique<SandboxFixture>(SandboxOptions{{"--openvpn"}, true});
    ASSERT_TRUE(sandbox_->openVpnEnabled());
    // g_dir_make_tmp replaces the XXXXXX with a unique name and creates the folder. A null result
    // fails the setup here.
    gchar* dir = g_dir_make_tmp("sandbox-ovpn-XXXXXX", nullptr);
    ASSERT_NE(dir, nullptr);
    dir_ = dir;
    g_free(dir);
    token_ = sandbox_->login();
  }
  // Removes the folder and every file prepare wrote into it. sandbox_ is destroyed afterwards with
  // the test object, which stops the sandbox and its server.
  void TearDown() override {
    if (!dir_.empty()) {
      const char* rm[] = {"rm", "-rf", dir_.c_str(), nullptr};
      GSubprocess* cleanup = g_subprocess_newv(rm, G_SUBPROCESS_FLAGS_NONE, nullptr);
      if (cleanup) {
        g_subprocess_wait(cleanup, nullptr, nullptr);
        g_object_unref(cleanup);
      }
    }
  }

  // Downloads the server's configuration (with the appended text) and writes the credentials
  // file as the client's controller would; gives the two paths.
  std::pair<std::string, std::string> prepare(const Json& server, const std::string& password,
                                              const std::string& appended = "") {
    HttpAnswer config =
        sandbox_->request("GET", server["vpnConfigUrl"], {{"Authorization", "Bearer " + token_}});
    EXPECT_EQ(config.status, 200) << config.body;
    // Both files are named after the server id, so the cases of one test, which use different ids,
    // each get their own pair.
    const std::string id = std::to_string(server["id"].get<int>());
    const std::string configPath = dir_ + "/" + id + ".ovpn";
    const std::string authPath = dir_ + "/" + id + ".ovpn_auth.txt";
    const std::string text = config.body + appended;
    // User name on the first line and the password on the second, with no final newline; the
    // verify-mode test accepts that form too. The file is created with mode 0600.
    const std::string auth = server["userName"].get<std::string>() + "\n" + password;
    EXPECT_TRUE(g_file_set_contents(configPath.c_str(), text.c_str(), -1, nullptr));
    EXPECT_TRUE(g_file_set_contents_full(authPath.c_str(), auth.c_str(), -1,
                                         G_FILE_SET_CONTENTS_NONE, 0600, nullptr));
    return {configPath, authPath};
  }

  std::unique_ptr<SandboxFixture> sandbox_;
  std::string dir_;
  std::string token_;
};

TEST_F(SandboxOpenVpnTest, ClientConnectsWithTheDownloadedConfigurationAndCredentials) {
  // 1: no cipher line; 2: a cipher line; 3: remote-cert-tls; 10: a data-ciphers line.
  // The last case carries the lines the client's normalisation appends.
  const std::string normalised =
      "data-ciphers AES-128-CBC:AES-256-GCM:AES-128-GCM:CHACHA20-POLY1305\n"
      "data-ciphers-fallback AES-128-CBC\nremote-cert-tls server\n";
  struct Case {
    int id;
    std::string appended;
  } cases[] = {{1, ""}, {2, ""}, {3, ""}, {10, ""}, {8, normalised}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    const Json server = sandbox_->server(c.id);
    auto [config, auth] = prepare(server, server["userPassword"], c.appended);
    // Success means openvpn printed "Initialization Sequence Completed" within 15 seconds. The
    // client is then stopped by SIGTERM.
    ClientRun run = runClient(config, auth, "Initialization Sequence Completed", 15000);
    EXPECT_TRUE(run.matched) << run.output;
  }
}

TEST_F(SandboxOpenVpnTest, WrongPasswordEndsInAuthFailed) {
  const Json server = sandbox_->server(2);
  auto [config, auth] = prepare(server, "not-the-password");
  // The wrong password must end in AUTH_FAILED without the tunnel ever having come up.
  ClientRun run = runClient(config, auth, "AUTH_FAILED", 15000);
  EXPECT_TRUE(run.matched) << run.output;
  EXPECT_EQ(run.output.find("Initialization Sequence Completed"), std::string::npos);
}

TEST_F(SandboxOpenVpnTest, AddedServersCredentialsReachTheServer) {
  // A partial record with only a country. The sandbox fills in the rest, including credentials,
  // and the OpenVPN server must accept credentials of a server added while it runs.
  Json added = sandbox_->addServers(Json::array({{{"country", "Portugal"}}}));
  ASSERT_EQ(added.size(), 1u);
  auto [config, auth] = prepare(added[0], added[0]["userPassword"]);
  EXPECT_TRUE(runClient(config, auth, "Initialization Sequence Completed", 15000).matched);
}

TEST_F(SandboxOpenVpnTest, StoppingTheSandboxStopsItsServer) {
  // openVpnInfo gives the server's pid and tun device name. They are checked under /proc and /sys
  // before and after stop(), to show that stopping the sandbox ends both.
  Json info = sandbox_->openVpnInfo();
  ASSERT_EQ(info["running"], true);
  EXPECT_EQ(info["port"], sandbox_->openVpnPort());
  const std::string proc = "/proc/" + std::to_string(info["pid"].get<int>());
  const std::string device = "/sys/class/net/" + info["device"].get<std::string>();
  EXPECT_TRUE(g_file_test(proc.c_str(), G_FILE_TEST_EXISTS));
  EXPECT_TRUE(g_file_test(device.c_str(), G_FILE_TEST_EXISTS));
  EXPECT_EQ(sandbox_->stop(), 0);
  EXPECT_FALSE(g_file_test(proc.c_str(), G_FILE_TEST_EXISTS));
  EXPECT_FALSE(g_file_test(device.c_str(), G_FILE_TEST_EXISTS));
}

TEST(SandboxOpenVpnStartTest, AFailingServerIsFatalOnlyWhenAskedFor) {
  if (const char* why = cannotRunServer()) GTEST_SKIP() << why;
  const std::string missing = "/nonexistent/openvpn";
  // By default the REST side still comes up and says why the OpenVPN side is off.
  SandboxFixture fallback(SandboxOptions{{"--openvpn-bin", missing}, true});
  EXPECT_FALSE(fallback.openVpnEnabled());
  bool saysWhy = false;
  for (const std::string& line : fallback.startupLines()) {
    // rfind with position 0 only matches at the start, so this is a prefix test on each startup
    // line.
    saysWhy |= line.rfind("OPENVPN off (could not start: ", 0) == 0;
  }
  EXPECT_TRUE(saysWhy);
  EXPECT_EQ(fallback.openVpnInfo()["running"], false);
  EXPECT_EQ(fallback.request("GET", "/api/v1/settings").status, 200);

  // The same missing binary with --openvpn is fatal: the sandbox never reaches READY and the
  // constructor throws.
  EXPECT_THROW(SandboxFixture(SandboxOptions{{"--openvpn", "--openvpn-bin", missing}, true}),
               std::runtime_error);
}

}  // namespace
}  // namespace velmora::test
