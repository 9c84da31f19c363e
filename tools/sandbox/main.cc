// velmora-sandbox: a local stand-in for the authentication and VPN services over HTTPS, with
// a real OpenVPN server behind its configurations when run as root.  See README.md.
#include <gio/gio.h>
#include <glib-unix.h>
#include <glib/gstdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "tools/sandbox/http_front.h"
#include "tools/sandbox/openvpn_server.h"
#include "tools/sandbox/pki.h"
#include "tools/sandbox/service.h"

namespace sb = velmora::sandbox;

namespace {

// Reads the whole file through GLib. Any failure, such as a missing or unreadable file, gives no
// value and no message. The GLib buffer is copied into a std::string and freed at once.
std::optional<std::string> readFile(const std::string& path) {
  gchar* contents = nullptr;
  gsize length = 0;
  if (!g_file_get_contents(path.c_str(), &contents, &length, nullptr)) return std::nullopt;
  std::string text(contents, length);
  g_free(contents);
  return text;
}

// OpenVPN's auth-user-pass-verify hook: `<this> --verify-credentials <list> <via-file>`.
// The via-file holds the user name and the password on two lines; exit 0 accepts.
int verifyCredentials(int argc, char** argv) {
  // The argument count must be exactly four: program, flag, list and via-file. Status 2 keeps a
  // usage error apart from the refusals below, which all return 1.
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s --verify-credentials <credentials.json> <via-file>\n", argv[0]);
    return 2;
  }
  auto list = readFile(argv[2]);
  auto given = readFile(argv[3]);
  // An unreadable list or via-file refuses the user without printing anything.
  if (!list || !given) return 1;
  std::istringstream lines(*given);
  std::string user, password;
  // Each getline stops at a newline. A via-file with a single line leaves the password empty,
  // which then matches only an entry whose password is empty or absent.
  std::getline(lines, user);
  std::getline(lines, password);
  // The third argument turns off exceptions. Malformed JSON becomes a discarded value, which is
  // not an array, so every user is refused.
  auto credentials = sb::Json::parse(*list, nullptr, false);
  if (!credentials.is_array()) return 1;
  // value() supplies an empty string for a missing or non-string field, so such entries compare as
  // empty. The first entry that matches both fields accepts.
  for (const auto& entry : credentials) {
    if (entry.is_object() && entry.value("userName", std::string()) == user &&
        entry.value("userPassword", std::string()) == password) {
      return 0;
    }
  }
  // The refusal is reported on standard error, which reaches the OpenVPN log that the server side
  // copies to the sandbox's own standard error.
  std::fprintf(stderr, "velmora-sandbox: refused VPN user \"%s\"\n", user.c_str());
  return 1;
}

// g_file_new_for_commandline_arg resolves a relative path against the current directory. When the
// GFile has no local path, the input comes back unchanged.
std::string absolute(const std::string& path) {
  GFile* file = g_file_new_for_commandline_arg(path.c_str());
  gchar* abs = g_file_get_path(file);
  std::string out = abs ? abs : path;
  g_free(abs);
  g_object_unref(file);
  return out;
}

// G_FILE_SET_CONTENTS_CONSISTENT writes a temporary file and renames it over the target. A reader
// such as the verify mode therefore sees the old list or the new one, never half of one, and the
// file is created 0600. Callers decide whether a false result is fatal: the control key is, the
// credentials list is not.
bool writePrivate(const std::string& path, const std::string& text) {
  GError* error = nullptr;
  if (!g_file_set_contents_full(path.c_str(), text.c_str(), static_cast<gssize>(text.size()),
                                G_FILE_SET_CONTENTS_CONSISTENT, 0600, &error)) {
    std::fprintf(stderr, "velmora-sandbox: cannot write %s: %s\n", path.c_str(), error->message);
    g_error_free(error);
    return false;
  }
  return true;
}

// Deletes depth first. Real folders are entered recursively. Everything else, including a symlink
// to a folder, is unlinked without being followed. Errors are ignored, so the final rmdir simply
// fails if anything remained.
void removeTree(const std::string& path) {
  GDir* dir = g_dir_open(path.c_str(), 0, nullptr);
  if (dir != nullptr) {
    while (const char* name = g_dir_read_name(dir)) {
      std::string child = path + "/" + name;
      if (g_file_test(child.c_str(), G_FILE_TEST_IS_DIR) &&
          !g_file_test(child.c_str(), G_FILE_TEST_IS_SYMLINK)) {
        removeTree(child);
      } else {
        g_unlink(child.c_str());
      }
    }
    g_dir_close(dir);
  }
  g_rmdir(path.c_str());
}

// Gives the running executable's path, used as OpenVPN's verify program. It is empty when the link
// cannot be read, and start() then refuses it as not a plain path.
std::string selfPath() {
  gchar* link = g_file_read_link("/proc/self/exe", nullptr);
  std::string out = link ? link : "";
  g_free(link);
  return out;
}

// Searches PATH first, then /usr/sbin. An empty result means not found, and main turns that into
// an OpenVpnError.
std::string findOpenVpn() {
  gchar* found = g_find_program_in_path("openvpn");
  std::string out = found ? found : "";
  g_free(found);
  if (out.empty() && g_file_test("/usr/sbin/openvpn", G_FILE_TEST_IS_EXECUTABLE)) {
    out = "/usr/sbin/openvpn";
  }
  return out;
}

// Shared by both signal sources and main. requested keeps the fact that a stop came, because a
// g_main_loop_quit issued before g_main_loop_run does not stop a later run.
struct Stopper {
  GMainLoop* loop = nullptr;
  bool requested = false;
};

// Returns G_SOURCE_CONTINUE, so the source stays installed and every later SIGTERM or SIGINT is
// also handled here instead of taking its default action.
gboolean requestStop(gpointer data) {
  auto* stopper = static_cast<Stopper*>(data);
  stopper->requested = true;
  g_main_loop_quit(stopper->loop);
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
  // The verify mode is dispatched before option parsing. OpenVPN runs this same binary with that
  // flag, and its extra positional arguments would otherwise be rejected as unexpected.
  if (argc >= 2 && std::strcmp(argv[1], "--verify-credentials") == 0) {
    return verifyCredentials(argc, argv);
  }

  // These are the defaults the options overwrite. Port 0 lets the listener pick a free port, and 0
  // generated servers selects the fixed catalogue.
  gint port = 0;
  gint tokenTtl = 3600;
  gint pageSize = 10;
  gint64 generatedServers = 0;
  gchar* stateDirArg = nullptr;
  gchar* caArg = nullptr;
  gchar* certArg = nullptr;
  gchar* keyArg = nullptr;
  gchar* openVpnBinArg = nullptr;
  gboolean openVpnOn = FALSE;
  gboolean openVpnOff = FALSE;
  const GOptionEntry entries[] = {
      {"port", 0, 0, G_OPTION_ARG_INT, &port, "HTTPS port on 127.0.0.1 (0: a free one)", "N"},
      {"state-dir", 0, 0, G_OPTION_ARG_FILENAME, &stateDirArg,
       "Folder for generated files (default: a new temporary folder, removed on exit)", "DIR"},
      {"ca", 0, 0, G_OPTION_ARG_FILENAME, &caArg, "CA certificate (with --cert and --key)", "FILE"},
      {"cert", 0, 0, G_OPTION_ARG_FILENAME, &certArg, "Server certificate", "FILE"},
      {"key", 0, 0, G_OPTION_ARG_FILENAME, &keyArg, "Server private key", "FILE"},
      {"token-ttl", 0, 0, G_OPTION_ARG_INT, &tokenTtl, "Access token lifetime in seconds", "S"},
      {"page-size", 0, 0, G_OPTION_ARG_INT, &pageSize, "Servers per page", "N"},
      {"servers", 0, 0, G_OPTION_ARG_INT64, &generatedServers,
       "A generated catalogue of N servers instead of the fixed 24", "N"},
      {"openvpn", 0, 0, G_OPTION_ARG_NONE, &openVpnOn,
       "Require the OpenVPN server (default: on when run as root)", nullptr},
      {"no-openvpn", 0, 0, G_OPTION_ARG_NONE, &openVpnOff, "Do not start the OpenVPN server",
       nullptr},
      {"openvpn-bin", 0, 0, G_OPTION_ARG_FILENAME, &openVpnBinArg, "The openvpn executable",
       "FILE"},
      {nullptr, 0, 0, G_OPTION_ARG_NONE, nullptr, nullptr, nullptr}};
  // The entry table above ends with an all-null entry, as GOption requires.
  GOptionContext* context = g_option_context_new("- local stand-in for the Velmora services");
  g_option_context_add_main_entries(context, entries, nullptr);
  GError* error = nullptr;
  // Parsing removes every recognised option from argv, so anything left after the program name is
  // unexpected (checked below).
  bool parsed = g_option_context_parse(context, &argc, &argv, &error);
  g_option_context_free(context);
  // Moves a GLib-allocated option string into a std::string and frees it. This runs before the
  // parse result is checked, so the early returns leak nothing.
  auto take = [](gchar*& s) {
    std::string out = s ? s : "";
    g_free(s);
    s = nullptr;
    return out;
  };
  std::string stateDir = take(stateDirArg), ca = take(caArg), cert = take(certArg),
              key = take(keyArg), openVpnBin = take(openVpnBinArg);
  if (!parsed) {
    std::fprintf(stderr, "velmora-sandbox: %s\n", error->message);
    g_error_free(error);
    return 2;
  }
  if (argc > 1) {
    std::fprintf(stderr, "velmora-sandbox: unexpected argument %s\n", argv[1]);
    return 2;
  }
  // Naming any of the three TLS files means supplying all three. With none of them, generatePki
  // makes a fresh set in the state folder.
  const bool ownTls = !ca.empty() || !cert.empty() || !key.empty();
  if (ownTls && (ca.empty() || cert.empty() || key.empty())) {
    std::fprintf(stderr, "velmora-sandbox: --ca, --cert and --key go together\n");
    return 2;
  }
  // The generated addresses stay inside 198.18.0.0/15.
  constexpr gint64 kMaxServers = 131000;
  // Port 0 stays valid. The page size must be at least 1 because servers() divides by it. Giving
  // --openvpn and --no-openvpn together is refused.
  if (port < 0 || port > 65535 || tokenTtl < 0 || pageSize < 1 || generatedServers < 0 ||
      generatedServers > kMaxServers || (openVpnOn && openVpnOff)) {
    std::fprintf(stderr,
                 "velmora-sandbox: bad --port, --token-ttl, --page-size, --servers or "
                 "--openvpn/--no-openvpn\n");
    return 2;
  }
  const bool root = geteuid() == 0;
  if (openVpnOn && !root) {
    std::fprintf(stderr, "velmora-sandbox: --openvpn needs root (a tun device)\n");
    return 2;
  }
  // OpenVPN runs whenever the process is root, unless --no-openvpn is given. --openvpn only makes
  // a start failure fatal (see the catch below).
  const bool withOpenVpn = !openVpnOff && root;

  // Private keys must never be readable by others, not even for an instant after creation.
  umask(077);
  // ownStateDir marks a temporary folder that is removed on exit; a folder given with --state-dir
  // is kept. madeStateDir starts true because a successful g_dir_make_tmp always yields a new
  // folder.
  bool ownStateDir = stateDir.empty();
  bool madeStateDir = true;
  if (ownStateDir) {
    // GLib creates the folder owner-only; the chmod below widens it.
    gchar* made = g_dir_make_tmp("velmora-sandbox-XXXXXX", &error);
    if (made == nullptr) {
      std::fprintf(stderr, "velmora-sandbox: %s\n", error->message);
      g_error_free(error);
      return 1;
    }
    stateDir = made;
    g_free(made);
  } else {
    stateDir = absolute(stateDir);
    // Existence is tested before creating, so only a folder that this run made gets its mode
    // changed.
    madeStateDir = !g_file_test(stateDir.c_str(), G_FILE_TEST_EXISTS);
    // g_mkdir_with_parents also succeeds on an existing folder. The second test refuses a path
    // that exists but is not a folder.
    if (g_mkdir_with_parents(stateDir.c_str(), 0755) != 0 ||
        !g_file_test(stateDir.c_str(), G_FILE_TEST_IS_DIR)) {
      std::fprintf(stderr, "velmora-sandbox: cannot create %s\n", stateDir.c_str());
      return 2;
    }
  }
  // The CA must be readable by a client running as another user; a folder that existed
  // before keeps the mode its owner gave it.
  if (madeStateDir) g_chmod(stateDir.c_str(), 0755);

  // Signals are taken from here on, so a stop during start-up still ends OpenVPN.
  static Stopper stopper;  // static: the signal sources refer to it until exit
  // The loop runs on the default main context, the same one that OpenVpnServer::turnUntil
  // iterates. Signals are therefore dispatched during OpenVPN's start-up waits too.
  stopper.loop = g_main_loop_new(nullptr, FALSE);
  g_unix_signal_add(SIGTERM, requestStop, &stopper);
  g_unix_signal_add(SIGINT, requestStop, &stopper);

  // Exit status of the process. It becomes 1 when any exception leaves the start-up or the run.
  int status = 0;
  {
    // Declared so that they end in reverse: OpenVPN first, then the listener, then the state.
    std::unique_ptr<sb::Service> service;
    std::unique_ptr<sb::HttpFront> front;
    std::unique_ptr<sb::OpenVpnServer> openVpn;
    try {
      // Files the user supplies are made absolute. Generated ones already carry the state folder's
      // path, which is absolute in both branches above.
      sb::TlsFiles tls = ownTls ? sb::TlsFiles{absolute(ca), absolute(cert), absolute(key)}
                                : sb::generatePki(stateDir);
      // The CA's PEM text is embedded in every .ovpn configuration the service hands out.
      auto caPem = readFile(tls.ca);
      if (!caPem) throw sb::PkiError("cannot read " + tls.ca);

      // Makes 24 random bytes, written as 48 hex digits. Clients learn the key only from the 0600
      // file whose path is printed below.
      const std::string controlKey = sb::randomHex(24);
      const std::string controlKeyFile = stateDir + "/control.key";
      if (!writePrivate(controlKeyFile, controlKey)) throw sb::PkiError("no control key file");

      // Without OpenVPN, the configurations still name a port, the fixed 1194.
      const int openVpnPort = withOpenVpn ? sb::OpenVpnServer::freeUdpPort() : 1194;
      sb::ServiceOptions options;
      options.caPem = *caPem;
      options.openVpnPort = openVpnPort;
      options.tokenTtlSeconds = tokenTtl;
      options.pageSize = pageSize;
      options.generatedServers = generatedServers;
      options.controlKey = controlKey;
      // Monotonic microseconds drive token and purchase expiry; wall-clock milliseconds stamp
      // recorded requests. Service reads time only through these two functions.
      options.monotonicUs = [] { return g_get_monotonic_time(); };
      options.wallMs = [] { return g_get_real_time() / 1000; };
      service = std::make_unique<sb::Service>(options);
      front = std::make_unique<sb::HttpFront>(*service, tls.cert, tls.key, port);
      // The public base is known only after the listener is bound, since port 0 picks a port.
      // Icon, configuration and avatar URLs are built from it.
      service->setPublicBase("https://127.0.0.1:" + std::to_string(front->port()));

      const std::string credentialsFile = stateDir + "/vpn-credentials.json";
      // A failed write is printed but does not end the run.
      auto writeCredentials = [&service, credentialsFile] {
        writePrivate(credentialsFile, service->serverCredentials().dump());
      };
      // Writes the list once now, so OpenVPN's verify hook has it before the server starts. The
      // listener rewrites it after every /reset and every server added through the control calls.
      writeCredentials();
      service->setCredentialsListener(writeCredentials);

      // The lines printed on standard output follow a fixed pattern that a parent process can
      // parse. Flushing makes each group visible at once when stdout is a pipe.
      std::printf("PORT %d\n", front->port());
      std::printf("CA %s\n", tls.ca.c_str());
      std::printf("CONTROL-KEY-FILE %s\n", controlKeyFile.c_str());
      std::fflush(stdout);

      std::string openVpnOffReason =
          openVpnOff ? "--no-openvpn" : "not root: a server needs a tun device";
      if (withOpenVpn) {
        try {
          sb::OpenVpnSettings settings;
          // An explicit --openvpn-bin is taken as given; otherwise findOpenVpn searches.
          settings.binary = openVpnBin.empty() ? findOpenVpn() : openVpnBin;
          if (settings.binary.empty()) throw sb::OpenVpnError("openvpn not found");
          settings.stateDir = stateDir;
          settings.ca = tls.ca;
          settings.cert = tls.cert;
          settings.key = tls.key;
          settings.verifyProgram = selfPath();
          settings.credentialsFile = credentialsFile;
          settings.port = openVpnPort;
          openVpn = std::make_unique<sb::OpenVpnServer>(settings);
          // Waits up to 15 seconds for the ready line. While waiting, the default context also
          // serves HTTP requests and signals.
          openVpn->start(15000);
        } catch (const sb::OpenVpnError& e) {
          // Asked for explicitly, a failure ends the run; by default the REST side goes on.
          if (openVpnOn) throw;
          // Destroying the object runs stop(), so any half-started process is ended before the run
          // goes on without OpenVPN.
          openVpn.reset();
          openVpnOffReason = std::string("could not start: ") + e.what();
        }
      }
      // A signal during the OpenVPN wait set requested while the loop was not running. The throw
      // lands in the catch below with status 1, and unwinding stops OpenVPN.
      if (stopper.requested) throw sb::OpenVpnError("stopped during start-up");
      if (openVpn) {
        sb::OpenVpnServer* server = openVpn.get();
        // The control call /__control/openvpn reports the server's live state through this
        // function.
        service->setOpenVpnInfo([server] { return server->info(); });
        std::printf("OPENVPN 127.0.0.1 %d udp4\n", openVpnPort);
      } else {
        std::printf("OPENVPN off (%s)\n", openVpnOffReason.c_str());
      }
      std::printf("READY\n");
      std::fflush(stdout);

      // The run is skipped when a stop already came, because that quit happened before the loop
      // ran and would not end it.
      if (!stopper.requested) g_main_loop_run(stopper.loop);
      std::fprintf(stderr, "velmora-sandbox: stopping\n");
    } catch (const std::exception& e) {
      std::fprintf(stderr, "velmora-sandbox: %s\n", e.what());
      status = 1;
    }
  }
  // The signal handlers stay to the very end: a second signal during clean-up or exit must
  // neither kill the process half-way nor turn a clean stop into a failure.
  if (ownStateDir) removeTree(stateDir);
  return status;
}
