// The questions a GTlsDatabase of ours answers itself, set on its class in one place.
#pragma once

#include <gio/gio.h>

namespace velmora {

struct TlsDatabaseFunctions {
  decltype(GTlsDatabaseClass::verify_chain) verifyChain;
  decltype(GTlsDatabaseClass::create_certificate_handle) createHandle;
  decltype(GTlsDatabaseClass::lookup_certificate_for_handle) lookupForHandle;
  decltype(GTlsDatabaseClass::lookup_certificate_issuer) lookupIssuer;
  decltype(GTlsDatabaseClass::lookup_certificates_issued_by) lookupIssuedBy;
};

// The asynchronous forms stay GTlsDatabase's own: they run these in a worker thread.
inline void setTlsDatabaseFunctions(GTlsDatabaseClass* database, const TlsDatabaseFunctions& f) {
  database->verify_chain = f.verifyChain;
  database->create_certificate_handle = f.createHandle;
  database->lookup_certificate_for_handle = f.lookupForHandle;
  database->lookup_certificate_issuer = f.lookupIssuer;
  database->lookup_certificates_issued_by = f.lookupIssuedBy;
}

}  // namespace velmora
