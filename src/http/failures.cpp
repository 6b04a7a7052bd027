#include "http/failures.h"

#include <openssl/x509.h>

#include <cctype>

#include "base/format.h"

namespace http {

std::string MethodWord(std::string_view m) {
  std::string s(m);
  for (size_t i = 1; i < s.size(); ++i) s[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[i])));
  return s;
}

bool TooOldProtocol(std::string_view tls_text) {
  return tls_text.find("alert protocol version") != std::string_view::npos ||
         tls_text.find("unsupported protocol") != std::string_view::npos;
}

bool LineTooLong(CURLcode code) {
#if LIBCURL_VERSION_NUM >= 0x080600
  if (code == CURLE_TOO_LARGE) return true;
#endif
  return code == CURLE_OUT_OF_MEMORY;
}

std::string PinFailure(const PinCheck& pin) {
  if (pin.invalid != 0) return base::Sprintf("tls: %s", X509_verify_cert_error_string(pin.invalid));
  if (!pin.mismatch.empty()) return base::Sprintf("host %q thumbprint does not match %q", pin.host_port, pin.mismatch);
  if (pin.unknown_authority) return "tls: certificate signed by unknown authority";
  return base::Sprintf("tls: certificate of another host than %q, so the certificate is not trusted", pin.host);
}

std::string HandshakeFailure(CURLcode code, const char* errbuf, const TLSOptions& tls) {
  std::string_view text = errbuf[0] ? errbuf : curl_easy_strerror(code);
  if (code == CURLE_SSL_CACERT_BADFILE && !tls.ca_data.empty()) return "the CA data holds no certificate";
  // A socket that failed under the handshake leaves the TLS library no text.
  bool socket_failed = text.starts_with("Send failure:") || text.starts_with("Recv failure:") ||
                       text.starts_with("OpenSSL SSL_connect:");
  if (socket_failed) return "handshake failed";
  if (TooOldProtocol(text)) return std::string(kTooOldProtocol);
  if (text.starts_with("OpenSSL/")) {
    size_t colon = text.find(": ");
    if (colon != std::string_view::npos) text.remove_prefix(colon + 2);
  }
  return std::string(text);
}

}  // namespace http
