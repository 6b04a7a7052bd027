/*
 * Turns libcurl's result codes and error text, and the verdict of the pinning check, into the
 * client's error messages. HandshakeOnlyFailure picks the cause in a fixed order: timeout, failed
 * connect, refused pin, faulty TLS settings, then whatever text is left. It passes a refusal to
 * PinRefusal and takes the library's words from HandshakeFailure. Request transfers call
 * PinRefusal, TooOldProtocol and LineTooLong directly. No state is kept between calls.
 */
#include "http/failures.h"

#include <openssl/x509.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "base/format.h"
#include "base/strings.h"

namespace http {

// The first byte stays as given, so "DELETE" becomes "Delete" but "get" stays "get".
std::string MethodWord(std::string_view m) {
  // substr(1) throws std::out_of_range on an empty view.
  if (m.empty()) return std::string();
  return std::string(m.substr(0, 1)).append(base::ToLowerASCII(m.substr(1)));
}

bool TooOldProtocol(std::string_view tls_text) {
  return tls_text.find("alert protocol version") != std::string_view::npos ||
         tls_text.find("unsupported protocol") != std::string_view::npos;
}

bool LineTooLong(CURLcode code) {
#if LIBCURL_VERSION_NUM >= 0x080600
  if (code == CURLE_TOO_LARGE) return true;
#endif
  // This code also stands for a real shortage of memory, so Transfer::Outcome asks only while a
  // head is still being read.
  return code == CURLE_OUT_OF_MEMORY;
}

base::Error PinRefusal(const PinCheck& pin, std::string_view who, Asker asker) {
  bool request = asker == Asker::kRequest;
  std::string why;
  // The first fault found words the message: a chain error hides a mismatch, and a mismatch hides
  // an unknown authority.
  if (pin.invalid != 0) {
    why = base::Sprintf("%s: %s", request ? "tls" : "x509", X509_verify_cert_error_string(pin.invalid));
  } else if (!pin.mismatch.empty()) {
    why = base::Sprintf("host %q thumbprint does not match %q", pin.host_port, pin.mismatch);
  } else if (pin.unknown_authority) {
    why = request ? "tls: certificate signed by unknown authority" : "x509: certificate signed by unknown authority";
  } else if (request) {
    why = base::Sprintf("tls: certificate of another host than %q, so the certificate is not trusted", pin.host);
  } else {
    why = "x509: certificate is not valid for " + pin.host;
  }
  base::Error err(base::Sprintf("%s: %s", who, why));
  // Payloads follow the pin's fields, not the message chosen: with both invalid and mismatch set,
  // the text is the chain error, yet ThumbprintMismatch is still attached.
  if (!pin.mismatch.empty()) err = err.WithPayload(std::make_shared<ThumbprintMismatch>());
  if (pin.untrusted) err = err.WithPayload(std::make_shared<CertificateUntrusted>());
  return err;
}

namespace {

// The words of a failed handshake that the verification hook did not
// refuse: the TLS library's own text, which libcurl prefixes with the
// library's name and version.
std::string HandshakeFailure(CURLcode code, const char* errbuf, const TLSOptions& tls) {
  std::string_view text = errbuf[0] ? errbuf : curl_easy_strerror(code);
  if (code == CURLE_SSL_CACERT_BADFILE && !tls.ca_data.empty()) return "the CA data holds no certificate";
  // A socket that failed under the handshake leaves the TLS library no text.
  bool socket_failed = text.starts_with("Send failure:") || text.starts_with("Recv failure:") ||
                       text.starts_with("OpenSSL SSL_connect:");
  if (socket_failed) return "handshake failed";
  if (TooOldProtocol(text)) return std::string(kTooOldProtocol);
  if (text.starts_with("OpenSSL/")) {
    // Cuts through the first ": " only, so "OpenSSL/X: a: b" becomes "a: b"; without a separator
    // the text stays whole.
    size_t colon = text.find(": ");
    if (colon != std::string_view::npos) text.remove_prefix(colon + 2);
  }
  return std::string(text);
}

}  // namespace

base::Error HandshakeOnlyFailure(std::string_view addr, CURLcode code, bool connected, long os_errno,
                                 const char* errbuf, const TLSOptions& tls, const PinCheck& pin) {
  if (code == CURLE_OPERATION_TIMEDOUT) {
    if (!connected) return base::Errorf("dial tcp %s: connect: %s", addr, std::strerror(ETIMEDOUT));
    return base::Errorf("tls %s: handshake failed", addr);
  }
  if (code == CURLE_COULDNT_CONNECT) {
    // Without a system error number, libcurl's own text explains the failed connect.
    std::string why = os_errno != 0 ? std::strerror(static_cast<int>(os_errno)) : HandshakeFailure(code, errbuf, tls);
    return base::Errorf("dial tcp %s: connect: %s", addr, why);
  }
  // Comes before the generic texts so that the message names the check's reason.
  if (pin.refused()) return PinRefusal(pin, "tls " + std::string(addr), Asker::kHandshake);
  // Failures of the settings themselves name no address.
  bool settings = code == CURLE_SSL_CACERT_BADFILE || code == CURLE_SSL_CERTPROBLEM;
  if (settings) return base::Error("tls: " + HandshakeFailure(code, errbuf, tls));
  return base::Errorf("tls %s: %s", addr, HandshakeFailure(code, errbuf, tls));
}

}  // namespace http
