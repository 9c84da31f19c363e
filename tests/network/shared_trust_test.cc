// The process's shared certificate database: every TLS connection asks it (so a connection
// needs no trust list of its own), and it answers with its delegate's verdict.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <memory>

#include "appcore/data/network/auth_api.h"
#include "appcore/platform/http/shared_trust_database.h"
#include "tests/sandbox/sandbox_suite.h"
#include "tests/support/loop_harness.h"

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

  // Signs in with a client that has no extra CA: only the process's database can vouch for
  // the sandbox's certificate.
  void signInWithoutExtraCa() {
    HttpAuthApi api(HttpClient::create(HttpClientSettings{}), sandbox_->baseUrl());
    test::runTask(api.login(sandbox_->email(), sandbox_->password()));
  }

  GTlsBackend* backend_ = nullptr;
  GTlsDatabase* installed_ = nullptr;
};

TEST_F(SharedTrustTest, ConnectionsAreVerifiedByTheSharedDatabasesDelegate) {
  // Installed over the system store, which does not know the sandbox's test CA.
  EXPECT_STREQ(G_OBJECT_TYPE_NAME(installed_), "VelmoraSharedTrustDatabase");
  try {
    signInWithoutExtraCa();
    ADD_FAILURE() << "the system store accepted the sandbox's test certificate";
  } catch (const HttpFailure& f) {
    EXPECT_EQ(f.kind(), HttpFailureKind::kBadCertificate) << f.toString();
  }
  EXPECT_TRUE(sandbox_->requests("POST", "/api/oauth/login").empty());

  // Over a store that holds the test CA, the same client gets through: the handshake took the
  // shared database's answer.
  GError* error = nullptr;
  GTlsDatabase* sandboxCa = g_tls_file_database_new(sandbox_->caFile().c_str(), &error);
  ASSERT_NE(sandboxCa, nullptr) << error->message;
  GTlsDatabase* shared = sharedTrustDatabaseNew(sandboxCa);
  g_object_unref(sandboxCa);
  g_tls_backend_set_default_database(backend_, shared);
  g_object_unref(shared);
  EXPECT_NO_THROW(signInWithoutExtraCa());
  EXPECT_EQ(sandbox_->requests("POST", "/api/oauth/login").size(), 1u);
}

}  // namespace
}  // namespace velmora
