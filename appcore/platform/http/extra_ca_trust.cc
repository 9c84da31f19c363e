// The combined bundle of the system's CAs and the extra CA, and GIO's file database over it.
#include "appcore/platform/http/extra_ca_trust.h"

#include <glib/gstdio.h>

#include <map>
#include <mutex>

#include "velmora/build_config.h"

namespace velmora {
namespace {

std::string readText(const char* path) {
  gchar* contents = nullptr;
  gsize length = 0;
  if (!g_file_get_contents(path, &contents, &length, nullptr)) return {};
  std::string text(contents, length);
  g_free(contents);
  return text;
}

// Writes `bundle` (replacing atomically) to a private file named after its content, so a file
// another instance still reads is only ever replaced by the same bytes.  Empty on failure.
std::string storeBundle(const std::string& bundle) {
  std::string dir = std::string(g_get_user_runtime_dir()) + "/" + build::kPackageName;
  if (g_mkdir_with_parents(dir.c_str(), 0700) != 0) return {};
  gchar* digest = g_compute_checksum_for_string(G_CHECKSUM_SHA256, bundle.data(), bundle.size());
  std::string path = dir + "/trust-" + digest + ".pem";
  g_free(digest);
  if (!g_file_set_contents_full(path.c_str(), bundle.data(), static_cast<gssize>(bundle.size()),
                                G_FILE_SET_CONTENTS_CONSISTENT, 0600, nullptr)) {
    return {};
  }
  return path;
}

GTlsDatabase* makeDatabase(const std::string& extraCaFile, const std::string& extraCa) {
  std::string bundle = readText(build::kSystemCaBundle);
  if (bundle.empty()) {
    g_print("HttpClient: the system CA bundle %s is unreadable; only the extra CA is trusted\n",
            build::kSystemCaBundle);
  }
  if (!bundle.empty() && bundle.back() != '\n') bundle += '\n';
  bundle += extraCa;
  std::string path = storeBundle(bundle);
  if (path.empty()) {
    g_print("HttpClient: cannot write the trusted CA bundle for %s\n", extraCaFile.c_str());
    return nullptr;
  }
  GError* error = nullptr;
  GTlsDatabase* database = g_tls_file_database_new(path.c_str(), &error);
  if (database == nullptr) {
    g_print("HttpClient: cannot load the extra CA %s: %s\n", extraCaFile.c_str(), error->message);
    g_error_free(error);
  }
  return database;
}

}  // namespace

GTlsDatabase* extraCaTrustDatabase(const std::string& extraCaFile) {
  std::string extraCa = readText(extraCaFile.c_str());
  if (extraCa.find("-----BEGIN CERTIFICATE-----") == std::string::npos) {
    g_print("HttpClient: the extra CA %s is unreadable or holds no certificate\n",
            extraCaFile.c_str());
    return nullptr;
  }
  // Kept for the life of the process: every client and image session of the run shares them.
  static std::mutex mutex;
  static std::map<std::string, GTlsDatabase*> databases;
  std::lock_guard lock(mutex);
  GTlsDatabase*& database = databases[extraCa];
  if (database == nullptr) database = makeDatabase(extraCaFile, extraCa);
  return database != nullptr ? G_TLS_DATABASE(g_object_ref(database)) : nullptr;
}

bool useExtraCaTrust(SoupSession* session, const std::string& extraCaFile) {
  if (extraCaFile.empty()) return true;
  GTlsDatabase* database = extraCaTrustDatabase(extraCaFile);
  if (database == nullptr) return false;
  soup_session_set_tls_database(session, database);
  g_object_unref(database);
  return true;
}

}  // namespace velmora
