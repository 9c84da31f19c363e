// The process's certificate databases: every TLS connection asks the one installed (so a
// connection needs no trust list of its own).  The shared database answers with its delegate's
// verdict; the system bundle's database with the verdict of a trust list of the whole bundle.
#include <gio/gio.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "appcore/data/network/auth_api.h"
#include "appcore/platform/http/shared_trust_database.h"
#include "appcore/platform/http/system_trust_database.h"
#include "tests/sandbox/sandbox_suite.h"
#include "tests/support/file_text.h"
#include "tests/support/loop_harness.h"
#include "velmora/build_config.h"

namespace velmora {
namespace {

class SharedTrustTest : public test::SandboxSuite {
 protected:
  void SetUp() override {
    SandboxSuite::SetUp();
    installSharedTrustDatabase();
    backend_ = g_tls_backend_get_default();
    installed_ = g_tls_backend_get_default_database(backend_);
  }
  void TearDown() override {
    g_tls_backend_set_default_database(backend_, installed_);
    g_object_unref(installed_);
  }

  // Makes `database` the process's default one (the fixture puts the installed one back).
  void install(GTlsDatabase* database) {
    g_tls_backend_set_default_database(backend_, database);
    g_object_unref(database);
  }

  // Signs in with a client that has no extra CA: only the process's database can vouch for
  // the sandbox's certificate.
  void signInWithoutExtraCa() {
    HttpAuthApi api(HttpClient::create(HttpClientSettings{}), sandbox_->baseUrl());
    test::runTask(api.login(sandbox_->email(), sandbox_->password()));
  }

  // The same, refused in the handshake: the request never arrives.
  void expectSignInRefused() {
    try {
      signInWithoutExtraCa();
      ADD_FAILURE() << "the sandbox's test certificate was accepted";
    } catch (const HttpFailure& f) {
      EXPECT_EQ(f.kind(), HttpFailureKind::kBadCertificate) << f.toString();
    }
    EXPECT_TRUE(sandbox_->requests("POST", "/api/oauth/login").empty());
  }

  GTlsBackend* backend_ = nullptr;
  GTlsDatabase* installed_ = nullptr;
};

TEST_F(SharedTrustTest, ConnectionsAreVerifiedByTheSharedDatabasesDelegate) {
  // Installed over the system bundle, which does not know the sandbox's test CA.
  EXPECT_STREQ(G_OBJECT_TYPE_NAME(installed_), "VelmoraSystemTrustDatabase");
  expectSignInRefused();

  // Over a store that holds the test CA, the same client gets through: the handshake took the
  // shared database's answer.
  GError* error = nullptr;
  GTlsDatabase* sandboxCa = g_tls_file_database_new(sandbox_->caFile().c_str(), &error);
  ASSERT_NE(sandboxCa, nullptr) << error->message;
  install(sharedTrustDatabaseNew(sandboxCa));
  g_object_unref(sandboxCa);
  EXPECT_NO_THROW(signInWithoutExtraCa());
  EXPECT_EQ(sandbox_->requests("POST", "/api/oauth/login").size(), 1u);
}

// Bundles written by a test, removed with it.
class Bundles {
 public:
  Bundles() : dir_(g_dir_make_tmp("trust-test-XXXXXX", nullptr)) {}
  ~Bundles() {
    for (const std::string& path : written_) g_unlink(path.c_str());
    g_rmdir(dir_);
    g_free(dir_);
  }
  Bundles(const Bundles&) = delete;
  Bundles& operator=(const Bundles&) = delete;

  // A bundle of the PEM files `parts`, in order, at `name`; an existing one is rewritten.
  std::string write(const std::string& name, const std::vector<std::string>& parts) {
    std::string text;
    for (const std::string& part : parts) {
      std::string content = test::readFile(part);
      EXPECT_FALSE(content.empty()) << "cannot read " << part;
      text += content + "\n";
    }
    std::string path = std::string(dir_) + "/" + name;
    EXPECT_TRUE(g_file_set_contents(path.c_str(), text.c_str(), -1, nullptr));
    written_.push_back(path);
    return path;
  }

 private:
  gchar* dir_;
  std::vector<std::string> written_;
};

GTlsCertificateFlags verify(GTlsDatabase* database, GTlsCertificate* chain,
                            GSocketConnectable* identity) {
  GError* error = nullptr;
  GTlsCertificateFlags flags =
      g_tls_database_verify_chain(database, chain, G_TLS_DATABASE_PURPOSE_AUTHENTICATE_SERVER,
                                  identity, nullptr, G_TLS_DATABASE_VERIFY_NONE, nullptr, &error);
  EXPECT_EQ(error, nullptr) << error->message;
  g_clear_error(&error);
  return flags;
}

std::string nameOf(GTlsCertificate* certificate, const char* property) {
  gchar* name = nullptr;
  g_object_get(certificate, property, &name, nullptr);
  std::string text = name != nullptr ? name : "(none)";
  g_free(name);
  return text;
}

GTlsDatabase* wholeBundle(const std::string& path) {
  GError* error = nullptr;
  GTlsDatabase* database = g_tls_file_database_new(path.c_str(), &error);
  EXPECT_NE(database, nullptr) << error->message;
  return database;
}

// Every anchor of the real system bundle, verified as a chain of its own and looked up as an
// issuer, against GIO's trust list of the whole bundle: an anchor whose name the bundle's reading
// got wrong would not be found.
TEST(SystemTrustDatabase, AnswersForEveryAnchorOfTheSystemBundleAsTheWholeBundleDoes) {
  const std::string bundle = build::kSystemCaBundle;
  GTlsDatabase* whole = wholeBundle(bundle);
  ASSERT_NE(whole, nullptr);
  GTlsDatabase* lean = systemTrustDatabaseNew(bundle);
  GList* anchors = g_tls_certificate_list_new_from_file(bundle.c_str(), nullptr);
  ASSERT_GT(g_list_length(anchors), 50u) << "a system bundle is expected at " << bundle;
  guint accepted = 0;
  for (GList* l = anchors; l != nullptr; l = l->next) {
    auto* anchor = static_cast<GTlsCertificate*>(l->data);
    const std::string subject = nameOf(anchor, "subject-name");
    GTlsCertificateFlags flags = verify(lean, anchor, nullptr);
    EXPECT_EQ(flags, verify(whole, anchor, nullptr)) << subject;
    accepted += flags == 0 ? 1 : 0;

    GTlsCertificate* issuer = g_tls_database_lookup_certificate_issuer(
        lean, anchor, nullptr, G_TLS_DATABASE_LOOKUP_NONE, nullptr, nullptr);
    ASSERT_NE(issuer, nullptr) << subject;
    EXPECT_EQ(nameOf(issuer, "subject-name"), nameOf(anchor, "issuer-name")) << subject;
    g_object_unref(issuer);
  }
  EXPECT_GT(accepted, g_list_length(anchors) / 2);
  g_list_free_full(anchors, g_object_unref);
  g_object_unref(lean);
  g_object_unref(whole);
}

// Two sandboxes make two CAs of one name, each with its own server certificate: a server of
// either, the CA itself, under each identity, against bundles with one CA, both or neither.
TEST_F(SharedTrustTest, SystemBundleDatabaseGivesTheWholeBundlesVerdictOnEveryChain) {
  test::SandboxOptions options;
  options.openVpn = false;
  test::SandboxFixture other(options);
  auto serverOf = [](const std::string& caFile) {
    return caFile.substr(0, caFile.rfind('/')) + "/server.pem";
  };
  const std::vector<std::string> files = {sandbox_->caFile(), serverOf(sandbox_->caFile()),
                                          serverOf(other.caFile())};
  std::vector<GTlsCertificate*> chains;
  for (const std::string& file : files) {
    chains.push_back(g_tls_certificate_new_from_file(file.c_str(), nullptr));
    ASSERT_NE(chains.back(), nullptr) << file;
  }
  std::vector<GSocketConnectable*> identities = {nullptr};
  for (const char* host : {"127.0.0.1", "localhost", "example.com"}) {
    identities.push_back(g_network_address_new(host, 443));
  }

  Bundles bundles;
  const std::string system = build::kSystemCaBundle;
  const std::string one = bundles.write("one.pem", {system, sandbox_->caFile()});
  for (const std::string& bundle :
       {system, one, bundles.write("both.pem", {other.caFile(), system, sandbox_->caFile()})}) {
    GTlsDatabase* whole = wholeBundle(bundle);
    ASSERT_NE(whole, nullptr);
    GTlsDatabase* lean = systemTrustDatabaseNew(bundle);
    for (size_t c = 0; c < chains.size(); ++c) {
      for (GSocketConnectable* identity : identities) {
        EXPECT_EQ(verify(lean, chains[c], identity), verify(whole, chains[c], identity))
            << files[c] << " in " << bundle << " as "
            << (identity ? g_network_address_get_hostname(G_NETWORK_ADDRESS(identity)) : "-");
      }
    }
    g_object_unref(lean);
    g_object_unref(whole);
  }

  // And the verdicts themselves, in the bundle with the first CA only.
  GTlsDatabase* lean = systemTrustDatabaseNew(one);
  EXPECT_EQ(verify(lean, chains[1], identities[1]), 0);
  EXPECT_EQ(verify(lean, chains[1], identities[2]), 0);
  EXPECT_EQ(verify(lean, chains[1], identities[3]), G_TLS_CERTIFICATE_BAD_IDENTITY);
  EXPECT_TRUE(verify(lean, chains[2], identities[1]) & G_TLS_CERTIFICATE_UNKNOWN_CA);
  g_object_unref(lean);
  GTlsDatabase* nothing = systemTrustDatabaseNew(bundles.write("empty.pem", {}));
  EXPECT_TRUE(verify(nothing, chains[1], identities[1]) & G_TLS_CERTIFICATE_UNKNOWN_CA);
  g_object_unref(nothing);

  for (GSocketConnectable* identity : identities) {
    if (identity != nullptr) g_object_unref(identity);
  }
  for (GTlsCertificate* chain : chains) g_object_unref(chain);
}

// A real handshake asks the installed database, which reads its bundle at each question: a CA
// added to the bundle is trusted from the next connection on.
TEST_F(SharedTrustTest, SystemBundleDatabaseVerifiesHandshakesWithTheBundleAsItIsNow) {
  Bundles bundles;
  const std::string path = bundles.write("bundle.pem", {build::kSystemCaBundle});
  install(systemTrustDatabaseNew(path));
  expectSignInRefused();

  bundles.write("bundle.pem", {build::kSystemCaBundle, sandbox_->caFile()});
  EXPECT_NO_THROW(signInWithoutExtraCa());
  EXPECT_EQ(sandbox_->requests("POST", "/api/oauth/login").size(), 1u);
}

}  // namespace
}  // namespace velmora
