// Which servers the HTTP client trusts, seen through real handshakes against openssl s_server on
// loopback: the certificates and the stapled OCSP answers are made here with the openssl
// command.  The client trusts the test's root CA as sandbox and test builds trust theirs (the
// extra CA beside the system bundle), so every verdict is the one GIO's own database gives
// inside the TLS session.
#include <gio/gio.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "appcore/platform/http/http_client.h"
#include "tests/support/file_text.h"
#include "tests/support/loop_harness.h"

namespace velmora {
namespace {

// The test's certificates, made once for the whole suite.
class Pki {
 public:
  Pki() : dir_(std::string(g_get_home_dir()) + "/trust-pki") {
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    // Extensions of each kind of certificate, by section.
    write("ext.cnf",
          "[ca]\nbasicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign\n"
          "[leaf]\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n"
          "subjectAltName=DNS:localhost,IP:127.0.0.1\n"
          "[wrong_name]\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n"
          "subjectAltName=DNS:elsewhere.velmora.test\n"
          "[must_staple]\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n"
          "subjectAltName=DNS:localhost,IP:127.0.0.1\ntlsfeature=status_request\n");
    root("root");
    root("stranger");  // a CA nobody trusts
    issue("intermediate", "root", "ca", "1000", 1);
    issue("via_intermediate", "intermediate", "leaf", "1001", 1);
    issue("expired", "root", "leaf", "1002", -1);
    issue("wrong_name", "root", "wrong_name", "1003", 1);
    issue("unknown_ca", "stranger", "leaf", "1004", 1);
    issue("must_staple", "root", "must_staple", "1005", 1);
    // The root answers for its own certificates: one answer that says "good" and one that
    // says "revoked", both about the must-staple certificate.
    openssl({"ocsp", "-issuer", path("root.pem"), "-cert", path("must_staple.pem"), "-no_nonce",
             "-reqout", path("request.der")});
    write("good.idx", "V\t301231000000Z\t\t1005\tunknown\t/CN=localhost\n");
    write("revoked.idx", "R\t301231000000Z\t250101000000Z\t1005\tunknown\t/CN=localhost\n");
    for (const char* status : {"good", "revoked"}) {
      openssl({"ocsp", "-index", path(std::string(status) + ".idx"), "-rsigner", path("root.pem"),
               "-rkey", path("root.key"), "-CA", path("root.pem"), "-reqin", path("request.der"),
               "-respout", path(std::string(status) + ".der"), "-ndays", "1"});
    }
  }

  std::string path(const std::string& name) const { return dir_ + "/" + name; }

 private:
  void write(const std::string& name, const std::string& text) {
    ASSERT_TRUE(g_file_set_contents(path(name).c_str(), text.c_str(), -1, nullptr)) << name;
  }

  void openssl(std::vector<std::string> args) {
    args.insert(args.begin(), "openssl");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    gchar* err = nullptr;
    gint status = 0;
    GError* error = nullptr;
    bool ran = g_spawn_sync(dir_.c_str(), argv.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr,
                            nullptr, nullptr, &err, &status, &error);
    ASSERT_TRUE(ran) << error->message;
    EXPECT_TRUE(g_spawn_check_wait_status(status, nullptr)) << args[1] << ": " << err;
    g_free(err);
  }

  void root(const std::string& name) {
    openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
             "-keyout", path(name + ".key"), "-out", path(name + ".pem"), "-subj",
             "/CN=Velmora test " + name, "-days", "2", "-addext",
             "basicConstraints=critical,CA:TRUE", "-addext",
             "keyUsage=critical,keyCertSign,cRLSign"});
  }

  // A certificate for `name` signed by `issuer`, valid for `days` from now (a negative count
  // makes one that has expired).
  void issue(const std::string& name, const std::string& issuer, const std::string& section,
             const std::string& serial, int days) {
    const std::string subject = section == "ca" ? "/CN=Velmora test " + name : "/CN=localhost";
    openssl({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
             path(name + ".key"), "-out", path(name + ".csr"), "-subj", subject});
    openssl({"x509", "-req", "-in", path(name + ".csr"), "-CA", path(issuer + ".pem"), "-CAkey",
             path(issuer + ".key"), "-set_serial", "0x" + serial, "-days", std::to_string(days),
             "-extfile", path("ext.cnf"), "-extensions", section, "-out", path(name + ".pem")});
  }

  std::string dir_;
};

// openssl s_server on a free loopback port, answering every GET with its status page, until
// the test ends.
class TlsServer {
 public:
  explicit TlsServer(std::vector<std::string> args) {
    std::vector<std::string> all = {"openssl", "s_server", "-accept", "127.0.0.1:0", "-www"};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<const char*> argv;
    for (const std::string& a : all) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    GError* error = nullptr;
    process_ = g_subprocess_newv(argv.data(),
                                 static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_PIPE |
                                                               G_SUBPROCESS_FLAGS_STDERR_MERGE),
                                 &error);
    if (process_ == nullptr) {
      ADD_FAILURE() << "cannot start openssl s_server: " << error->message;
      g_error_free(error);
      return;
    }
    // It says "ACCEPT 127.0.0.1:PORT" once it listens, or ends with its reason.
    GDataInputStream* out = g_data_input_stream_new(g_subprocess_get_stdout_pipe(process_));
    std::string said;
    while (gchar* line = g_data_input_stream_read_line(out, nullptr, nullptr, nullptr)) {
      std::string text = line;
      g_free(line);
      said += text + "\n";
      if (text.rfind("ACCEPT 127.0.0.1:", 0) == 0) {
        port_ = std::stoi(text.substr(text.rfind(':') + 1));
        break;
      }
    }
    g_object_unref(out);
    if (port_ == 0) ADD_FAILURE() << "openssl s_server did not start:\n" << said;
  }
  ~TlsServer() {
    if (process_ == nullptr) return;
    g_subprocess_force_exit(process_);
    g_subprocess_wait(process_, nullptr, nullptr);
    g_object_unref(process_);
  }
  TlsServer(const TlsServer&) = delete;
  TlsServer& operator=(const TlsServer&) = delete;

  std::string url() const { return "https://localhost:" + std::to_string(port_) + "/"; }

 private:
  GSubprocess* process_ = nullptr;
  int port_ = 0;
};

class TrustHandshakeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { pki_ = new Pki; }
  static void TearDownTestSuite() {
    delete pki_;
    pki_ = nullptr;
  }

  // Starts a server with `name`'s certificate and key and the further s_server arguments.
  static std::vector<std::string> serving(const std::string& name,
                                          std::vector<std::string> more = {}) {
    std::vector<std::string> args = {"-cert", pki_->path(name + ".pem"), "-key",
                                     pki_->path(name + ".key")};
    args.insert(args.end(), more.begin(), more.end());
    return args;
  }

  static HttpClientSettings trustingRoot() {
    HttpClientSettings settings;
    settings.extraCaFile = pki_->path("root.pem");
    return settings;
  }

  static Pki* pki_;
};

Pki* TrustHandshakeTest::pki_ = nullptr;

TEST_F(TrustHandshakeTest, ServersAreAcceptedOrRefusedInTheHandshake) {
  struct Case {
    const char* name;
    std::vector<std::string> server;
    bool accepted;
  };
  const Case cases[] = {
      {"chain through an intermediate",
       serving("via_intermediate", {"-cert_chain", pki_->path("intermediate.pem")}), true},
      {"expired certificate", serving("expired"), false},
      {"certificate for another name", serving("wrong_name"), false},
      {"certificate of an unknown CA", serving("unknown_ca"), false},
      {"must-staple certificate with its good answer stapled",
       serving("must_staple", {"-status_file", pki_->path("good.der")}), true},
      {"must-staple certificate without a staple", serving("must_staple"), false},
      {"stapled answer that says revoked",
       serving("must_staple", {"-status_file", pki_->path("revoked.der")}), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TlsServer server(c.server);
    auto client = HttpClient::create(trustingRoot());
    HttpRequest request;
    request.url = server.url();
    try {
      HttpResponse response = test::runTask(client->fetch(request), std::chrono::seconds(30));
      EXPECT_TRUE(c.accepted) << "accepted with status " << response.statusCode;
      EXPECT_EQ(response.statusCode, 200);
    } catch (const HttpFailure& f) {
      EXPECT_FALSE(c.accepted) << f.toString();
      EXPECT_EQ(f.kind(), HttpFailureKind::kBadCertificate) << f.toString();
      EXPECT_FALSE(f.response());
    }
  }
}

// Without an extra CA the client keeps GIO's default database: the test root is no CA of the
// system's, so even its valid chain is refused.
TEST_F(TrustHandshakeTest, WithoutTheExtraCaTheTestRootIsNotTrusted) {
  TlsServer server(serving("via_intermediate", {"-cert_chain", pki_->path("intermediate.pem")}));
  auto client = HttpClient::create(HttpClientSettings{});
  HttpRequest request;
  request.url = server.url();
  try {
    test::runTask(client->fetch(request), std::chrono::seconds(30));
    ADD_FAILURE() << "a chain of the test root was accepted without the extra CA";
  } catch (const HttpFailure& f) {
    EXPECT_EQ(f.kind(), HttpFailureKind::kBadCertificate) << f.toString();
  }
}

}  // namespace
}  // namespace velmora
