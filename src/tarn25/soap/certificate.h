// DER certificates as OpenSSL reads them, for the transport's trust files
// and the wrappers that show or pin a server's certificate.
//
//   BASE_ASSIGN_OR_RETURN(soap::X509Ptr cert, soap::ParseCertificate(der));
//   X509_get_subject_name(cert.get());
#pragma once

#include <openssl/x509.h>

#include <memory>
#include <string_view>

#include "base/result.h"

namespace tarn25::soap {

struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;

// `der` as exactly one certificate. The error is the parser's reason
// ("malformed certificate" when it gives none), or "trailing data after the
// certificate" when bytes follow it: a thumbprint of the whole would match
// no certificate a server presents.
base::Result<X509Ptr> ParseCertificate(std::string_view der);

}  // namespace tarn25::soap
