// The system bundle's database: anchors are read from the bundle at each question.
#include "appcore/platform/http/system_trust_database.h"

#include <gnutls/gnutls.h>
#include <gnutls/x509.h>
#include <libtasn1.h>

#include <climits>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string_view>
#include <vector>

namespace velmora {
namespace {

using Bytes = std::span<const unsigned char>;

// One DER element at the start of `der`: its whole encoding and its contents.
struct Element {
  unsigned char tag;
  Bytes whole;
  Bytes contents;
};

std::optional<Element> readElement(Bytes der) {
  // Multi-byte tags never occur in the fields read here.
  if (der.size() < 2 || der.size() > INT_MAX || (der[0] & 0x1f) == 0x1f) return std::nullopt;
  int lengthSize = 0;
  long length = asn1_get_length_der(der.data() + 1, static_cast<int>(der.size() - 1), &lengthSize);
  if (length < 0) return std::nullopt;  // indefinite, cut short or too long
  size_t header = 1 + static_cast<size_t>(lengthSize);
  if (header + static_cast<size_t>(length) > der.size()) return std::nullopt;
  return Element{der[0], der.first(header + length), der.subspan(header, length)};
}

// The raw issuer and subject names of a DER certificate: the bytes GnuTLS compares when it
// looks for a certificate's issuer among its anchors.
struct Names {
  std::string issuer;
  std::string subject;
};

std::optional<Names> namesOf(Bytes der) {
  constexpr unsigned char kSequence = 0x30, kInteger = 0x02, kVersion = 0xa0;
  auto certificate = readElement(der);
  if (!certificate || certificate->tag != kSequence) return std::nullopt;
  auto tbs = readElement(certificate->contents);
  if (!tbs || tbs->tag != kSequence) return std::nullopt;
  Bytes rest = tbs->contents;
  auto next = [&rest](unsigned char tag) -> std::optional<Element> {
    auto element = readElement(rest);
    if (!element || element->tag != tag) return std::nullopt;
    rest = rest.subspan(element->whole.size());
    return element;
  };
  auto text = [](const Element& e) {
    return std::string(reinterpret_cast<const char*>(e.whole.data()), e.whole.size());
  };
  if (!rest.empty() && rest[0] == kVersion && !next(kVersion)) return std::nullopt;
  if (!next(kInteger) || !next(kSequence)) return std::nullopt;  // serial, signature algorithm
  auto issuer = next(kSequence);
  if (!issuer || !next(kSequence)) return std::nullopt;  // validity
  auto subject = next(kSequence);
  if (!subject) return std::nullopt;
  return Names{text(*issuer), text(*subject)};
}

std::optional<Names> namesOf(const std::string& der) {
  return namesOf(Bytes(reinterpret_cast<const unsigned char*>(der.data()), der.size()));
}

// Calls `visit` with each certificate of the PEM bundle at `path`, in DER, and its names, until
// `visit` returns false.  Blocks that do not decode are passed over, as GnuTLS passes them.
void forEachAnchor(const char* path,
                   const std::function<bool(const gnutls_datum_t&, const Names&)>& visit) {
  GMappedFile* file = g_mapped_file_new(path, FALSE, nullptr);
  if (file == nullptr) return;
  std::string_view text(g_mapped_file_get_contents(file), g_mapped_file_get_length(file));
  constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----";
  constexpr std::string_view kEnd = "-----END CERTIFICATE-----";
  bool more = true;
  for (size_t at = text.find(kBegin); more && at != std::string_view::npos;
       at = text.find(kBegin, at)) {
    size_t end = text.find(kEnd, at);
    if (end == std::string_view::npos) break;
    end += kEnd.size();
    gnutls_datum_t pem{reinterpret_cast<unsigned char*>(const_cast<char*>(text.data() + at)),
                       static_cast<unsigned>(end - at)};
    gnutls_datum_t der{};
    if (gnutls_pem_base64_decode2("CERTIFICATE", &pem, &der) == 0) {
      if (auto names = namesOf(Bytes(der.data, der.size))) more = visit(der, *names);
      gnutls_free(der.data);
    }
    at = end;
  }
  g_mapped_file_unref(file);
}

struct CrtDeleter {
  void operator()(gnutls_x509_crt_t crt) const { gnutls_x509_crt_deinit(crt); }
};
using Crt = std::unique_ptr<std::remove_pointer_t<gnutls_x509_crt_t>, CrtDeleter>;

Crt importDer(const gnutls_datum_t& der) {
  gnutls_x509_crt_t crt = nullptr;
  if (gnutls_x509_crt_init(&crt) < 0) return nullptr;
  Crt owned(crt);
  if (gnutls_x509_crt_import(crt, &der, GNUTLS_X509_FMT_DER) < 0) return nullptr;
  return owned;
}

std::string derOf(GTlsCertificate* certificate) {
  GByteArray* bytes = nullptr;
  g_object_get(certificate, "certificate", &bytes, nullptr);
  if (bytes == nullptr) return {};
  std::string der(reinterpret_cast<const char*>(bytes->data), bytes->len);
  g_byte_array_unref(bytes);
  return der;
}

gnutls_datum_t datumOf(const std::string& der) {
  return {reinterpret_cast<unsigned char*>(const_cast<char*>(der.data())),
          static_cast<unsigned>(der.size())};
}

GTlsCertificate* certificateFromDer(const gnutls_datum_t& der) {
  GByteArray* bytes = g_byte_array_new();
  g_byte_array_append(bytes, der.data, der.size);
  auto* certificate = static_cast<GTlsCertificate*>(
      g_initable_new(g_tls_backend_get_certificate_type(g_tls_backend_get_default()), nullptr,
                     nullptr, "certificate", bytes, nullptr));
  g_byte_array_unref(bytes);
  return certificate;
}

// GnuTLS's verdict in GIO's terms.  GNUTLS_CERT_INVALID comes with every other reason, so it
// counts only alone; a reason GIO has no flag for is a generic error.
GTlsCertificateFlags flagsOf(unsigned status) {
  static constexpr struct {
    unsigned gnutls;
    GTlsCertificateFlags gio;
  } kReasons[] = {
      {GNUTLS_CERT_SIGNER_NOT_FOUND | GNUTLS_CERT_SIGNER_NOT_CA, G_TLS_CERTIFICATE_UNKNOWN_CA},
      {GNUTLS_CERT_NOT_ACTIVATED, G_TLS_CERTIFICATE_NOT_ACTIVATED},
      {GNUTLS_CERT_EXPIRED, G_TLS_CERTIFICATE_EXPIRED},
      {GNUTLS_CERT_REVOKED, G_TLS_CERTIFICATE_REVOKED},
      {GNUTLS_CERT_INSECURE_ALGORITHM, G_TLS_CERTIFICATE_INSECURE},
      {GNUTLS_CERT_UNEXPECTED_OWNER, G_TLS_CERTIFICATE_BAD_IDENTITY},
  };
  if (status != GNUTLS_CERT_INVALID) status &= ~GNUTLS_CERT_INVALID;
  unsigned flags = 0;
  for (const auto& reason : kReasons) {
    if (status & reason.gnutls) flags |= reason.gio;
    status &= ~reason.gnutls;
  }
  if (status != 0) flags |= G_TLS_CERTIFICATE_GENERIC_ERROR;
  return static_cast<GTlsCertificateFlags>(flags);
}

// GnuTLS's own bound on a chain's length; it also stops a chain whose issuers loop.
constexpr size_t kMaxChain = 16;

struct VelmoraSystemTrustDatabase {
  GTlsDatabase parent_instance;
  gchar* bundle;
};

struct VelmoraSystemTrustDatabaseClass {
  GTlsDatabaseClass parent_class;
};

GType velmora_system_trust_database_get_type();
G_DEFINE_TYPE(VelmoraSystemTrustDatabase, velmora_system_trust_database, G_TYPE_TLS_DATABASE)

const char* bundleOf(GTlsDatabase* self) {
  return reinterpret_cast<VelmoraSystemTrustDatabase*>(self)->bundle;
}

GTlsCertificateFlags verifyChain(GTlsDatabase* self, GTlsCertificate* chain, const gchar*,
                                 GSocketConnectable* identity, GTlsInteraction*,
                                 GTlsDatabaseVerifyFlags, GCancellable* cancellable,
                                 GError** error) {
  if (g_cancellable_set_error_if_cancelled(cancellable, error)) {
    return G_TLS_CERTIFICATE_GENERIC_ERROR;
  }
  std::vector<Crt> owned;
  std::vector<gnutls_x509_crt_t> crts;
  std::set<std::string> wanted;  // the names an anchor of this chain can have
  for (GTlsCertificate* c = chain; c != nullptr; c = g_tls_certificate_get_issuer(c)) {
    std::string der = derOf(c);
    Crt crt = importDer(datumOf(der));
    auto names = namesOf(der);
    if (!crt || !names || crts.size() == kMaxChain) return G_TLS_CERTIFICATE_GENERIC_ERROR;
    wanted.insert(names->issuer);
    wanted.insert(names->subject);
    crts.push_back(crt.get());
    owned.push_back(std::move(crt));
  }

  gnutls_x509_trust_list_t anchors = nullptr;
  if (gnutls_x509_trust_list_init(&anchors, 0) < 0) return G_TLS_CERTIFICATE_GENERIC_ERROR;
  forEachAnchor(bundleOf(self), [&](const gnutls_datum_t& der, const Names& names) {
    if (!wanted.contains(names.subject)) return true;
    if (Crt anchor = importDer(der)) {
      gnutls_x509_crt_t raw = anchor.get();
      // The list owns what it adds.
      if (gnutls_x509_trust_list_add_cas(anchors, &raw, 1, 0) == 1) anchor.release();
    }
    return true;
  });
  unsigned status = 0;
  int rc =
      gnutls_x509_trust_list_verify_crt(anchors, crts.data(), crts.size(), 0, &status, nullptr);
  gnutls_x509_trust_list_deinit(anchors, 1);
  if (rc != 0) return G_TLS_CERTIFICATE_GENERIC_ERROR;

  unsigned flags = flagsOf(status);
  // Without a CA, the certificate's own check is the identity check alone.
  if (identity != nullptr) flags |= g_tls_certificate_verify(chain, identity, nullptr);
  return static_cast<GTlsCertificateFlags>(flags);
}

// The anchors whose `names` field (issuer or subject) equals `name`, as certificates; `first`
// stops at the first.
GList* anchorsNamed(GTlsDatabase* self, std::string Names::*field, const std::string& name,
                    bool first) {
  GList* found = nullptr;
  forEachAnchor(bundleOf(self), [&](const gnutls_datum_t& der, const Names& names) {
    if (names.*field != name) return true;
    if (GTlsCertificate* certificate = certificateFromDer(der)) {
      found = g_list_prepend(found, certificate);
    }
    return !(first && found != nullptr);
  });
  return g_list_reverse(found);
}

GTlsCertificate* lookupIssuer(GTlsDatabase* self, GTlsCertificate* certificate, GTlsInteraction*,
                              GTlsDatabaseLookupFlags flags, GCancellable* cancellable,
                              GError** error) {
  if (g_cancellable_set_error_if_cancelled(cancellable, error)) return nullptr;
  if (flags & G_TLS_DATABASE_LOOKUP_KEYPAIR) return nullptr;  // no private keys here
  auto names = namesOf(derOf(certificate));
  if (!names) return nullptr;
  GList* found = anchorsNamed(self, &Names::subject, names->issuer, true);
  auto* issuer = found != nullptr ? static_cast<GTlsCertificate*>(found->data) : nullptr;
  g_list_free(found);
  return issuer;
}

GList* lookupIssuedBy(GTlsDatabase* self, GByteArray* issuer, GTlsInteraction*,
                      GTlsDatabaseLookupFlags flags, GCancellable* cancellable, GError** error) {
  if (g_cancellable_set_error_if_cancelled(cancellable, error)) return nullptr;
  if (flags & G_TLS_DATABASE_LOOKUP_KEYPAIR) return nullptr;
  return anchorsNamed(self, &Names::issuer,
                      std::string(reinterpret_cast<const char*>(issuer->data), issuer->len), false);
}

// Handles name certificates of a store that keeps them; this one keeps none.
gchar* createHandle(GTlsDatabase*, GTlsCertificate*) {
  return nullptr;
}

GTlsCertificate* lookupForHandle(GTlsDatabase*, const gchar*, GTlsInteraction*,
                                 GTlsDatabaseLookupFlags, GCancellable*, GError**) {
  return nullptr;
}

void velmora_system_trust_database_finalize(GObject* object) {
  g_free(reinterpret_cast<VelmoraSystemTrustDatabase*>(object)->bundle);
  G_OBJECT_CLASS(velmora_system_trust_database_parent_class)->finalize(object);
}

void velmora_system_trust_database_class_init(VelmoraSystemTrustDatabaseClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = velmora_system_trust_database_finalize;
  GTlsDatabaseClass* database = G_TLS_DATABASE_CLASS(klass);
  // The asynchronous forms stay GTlsDatabase's own: they run these in a worker thread.
  database->verify_chain = verifyChain;
  database->create_certificate_handle = createHandle;
  database->lookup_certificate_for_handle = lookupForHandle;
  database->lookup_certificate_issuer = lookupIssuer;
  database->lookup_certificates_issued_by = lookupIssuedBy;
}

void velmora_system_trust_database_init(VelmoraSystemTrustDatabase* self) {
  self->bundle = nullptr;
}

}  // namespace

GTlsDatabase* systemTrustDatabaseNew(const std::string& bundlePath) {
  auto* self = static_cast<VelmoraSystemTrustDatabase*>(
      g_object_new(velmora_system_trust_database_get_type(), nullptr));
  self->bundle = g_strdup(bundlePath.c_str());
  return G_TLS_DATABASE(self);
}

}  // namespace velmora
