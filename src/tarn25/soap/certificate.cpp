#include "tarn25/soap/certificate.h"

#include <openssl/err.h>

#include <string>

namespace tarn25::soap {

base::Result<X509Ptr> ParseCertificate(std::string_view der) {
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
  // The reason is taken off the thread's queue, so no later call reports it.
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (!cert) {
    if (code == 0) return base::Error("malformed certificate");
    char buf[256];
    ERR_error_string_n(code, buf, sizeof buf);
    return base::Error(std::string(buf));
  }
  if (p != reinterpret_cast<const unsigned char*>(der.data()) + der.size()) {
    return base::Error("trailing data after the certificate");
  }
  return cert;
}

}  // namespace tarn25::soap
