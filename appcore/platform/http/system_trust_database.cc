// The system bundle's database: anchors are read from the bundle at each question.
#include "appcore/platform/http/system_trust_database.h"

#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string_view>

#include "appcore/platform/http/tls_database_functions.h"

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
  if (der.size() < 2 || (der[0] & 0x1f) == 0x1f) return std::nullopt;
  size_t length = der[1];
  size_t header = 2;
  if (length & 0x80) {
    // The long form; four bytes of length are far more than a certificate needs.  An
    // indefinite length (no bytes) is not DER.
    const size_t count = length & 0x7f;
    if (count == 0 || count > 4 || der.size() < header + count) return std::nullopt;
    length = 0;
    for (size_t i = 0; i < count; ++i) length = (length << 8) | der[header + i];
    header += count;
  }
  if (length > der.size() - header) return std::nullopt;
  return Element{der[0], der.first(header + length), der.subspan(header, length)};
}

// The raw issuer and subject names of a DER certificate.  Only used to pick the anchors to try:
// a name read wrongly leaves an anchor out, and GIO verifies the chain against the anchor.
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
// `visit` returns false.  Blocks that do not decode are passed over.
void forEachAnchor(const char* path,
                   const std::function<bool(const std::string&, const Names&)>& visit) {
  // Read, not mapped: a bundle rewritten in place while mapped would end the process.
  gchar* contents = nullptr;
  gsize length = 0;
  if (!g_file_get_contents(path, &contents, &length, nullptr)) return;
  std::string_view text(contents, length);
  constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----";
  constexpr std::string_view kEnd = "-----END CERTIFICATE-----";
  bool more = true;
  for (size_t at = text.find(kBegin); more && at != std::string_view::npos;
       at = text.find(kBegin, at)) {
    const size_t body = at + kBegin.size();
    const size_t end = text.find(kEnd, body);
    if (end == std::string_view::npos) break;
    // Base64 decoding passes over the line breaks.
    std::string base64(text.substr(body, end - body));
    gsize size = 0;
    guchar* bytes = g_base64_decode(base64.c_str(), &size);
    std::string der = bytes != nullptr ? std::string(reinterpret_cast<char*>(bytes), size) : "";
    g_free(bytes);
    if (auto names = namesOf(der)) more = visit(der, *names);
    at = end + kEnd.size();
  }
  g_free(contents);
}

std::string derOf(GTlsCertificate* certificate) {
  GByteArray* bytes = nullptr;
  g_object_get(certificate, "certificate", &bytes, nullptr);
  if (bytes == nullptr) return {};
  std::string der(reinterpret_cast<const char*>(bytes->data), bytes->len);
  g_byte_array_unref(bytes);
  return der;
}

GTlsCertificate* certificateFromDer(const std::string& der) {
  GByteArray* bytes = g_byte_array_new();
  g_byte_array_append(bytes, reinterpret_cast<const guint8*>(der.data()), der.size());
  auto* certificate = static_cast<GTlsCertificate*>(
      g_initable_new(g_tls_backend_get_certificate_type(g_tls_backend_get_default()), nullptr,
                     nullptr, "certificate", bytes, nullptr));
  g_byte_array_unref(bytes);
  return certificate;
}

// GnuTLS's bound on a chain's length; it also stops a chain whose issuers loop.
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
  std::set<std::string> wanted;  // the names an anchor of this chain can have
  size_t length = 0;
  for (GTlsCertificate* c = chain; c != nullptr; c = g_tls_certificate_get_issuer(c)) {
    auto names = namesOf(derOf(c));
    if (!names || ++length > kMaxChain) return G_TLS_CERTIFICATE_GENERIC_ERROR;
    wanted.insert(names->issuer);
    wanted.insert(names->subject);
  }
  // Each anchor that may close the chain, in the bundle's order, until one vouches for all of
  // it; GIO verifies the chain against each (signatures, validity, the identity).
  std::optional<unsigned> verdict;
  forEachAnchor(bundleOf(self), [&](const std::string& der, const Names& names) {
    if (!wanted.contains(names.subject)) return true;
    GTlsCertificate* anchor = certificateFromDer(der);
    if (anchor == nullptr) return true;
    unsigned flags = g_tls_certificate_verify(chain, identity, anchor);
    g_object_unref(anchor);
    // The answer is an anchor's that signed the chain, whatever else failed (its identity, a
    // date), over one's that did not.
    const bool signs = !(flags & G_TLS_CERTIFICATE_UNKNOWN_CA);
    if (!verdict || flags == 0 || (signs && (*verdict & G_TLS_CERTIFICATE_UNKNOWN_CA))) {
      verdict = flags;
    }
    return flags != 0;
  });
  // No anchor at all: without a CA, the certificate's own check is the identity check alone.
  if (!verdict) {
    verdict = G_TLS_CERTIFICATE_UNKNOWN_CA |
              (identity != nullptr ? g_tls_certificate_verify(chain, identity, nullptr) : 0);
  }
  return static_cast<GTlsCertificateFlags>(*verdict);
}

// The anchors whose `names` field (issuer or subject) equals `name`, as certificates; `first`
// stops at the first.
GList* anchorsNamed(GTlsDatabase* self, std::string Names::*field, const std::string& name,
                    bool first) {
  GList* found = nullptr;
  forEachAnchor(bundleOf(self), [&](const std::string& der, const Names& names) {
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
  setTlsDatabaseFunctions(G_TLS_DATABASE_CLASS(klass), {verifyChain, createHandle, lookupForHandle,
                                                        lookupIssuer, lookupIssuedBy});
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
