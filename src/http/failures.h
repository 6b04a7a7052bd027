// The words of the client's failures that libcurl and the TLS library
// report in their own terms: how a request is named, a server that speaks
// only old TLS, a head line libcurl will not hold, and a refused or failed
// handshake.
//
//   std::string what = MethodWord("GET") + " \"" + url + "\"";   // "Get \"https://...\""
//   if (TooOldProtocol(text)) why = kTooOldProtocol;
//
// Thread-safety: pure functions.
#pragma once

#include <curl/curl.h>

#include <string>
#include <string_view>

#include "base/error.h"
#include "http/http.h"
#include "http/pin.h"

namespace http {

// "GET" -> "Get", as transport errors name the method.
std::string MethodWord(std::string_view m);

// The TLS library's words when the server takes no version of the client's,
// all of them 1.2 or later: it alerts, or it answers with an older one.
inline constexpr std::string_view kTooOldProtocol = "the server offers no TLS version of 1.2 or later";
bool TooOldProtocol(std::string_view tls_text);

// libcurl's code for a line of the head longer than CURL_MAX_HTTP_HEADER,
// which it refuses to hold.
bool LineTooLong(CURLcode code);

// Who asked for a handshake that the pinning check refused: a request names
// the chain's fault as the TLS layer does ("tls: certificate signed by
// unknown authority"), a handshake alone as the certificate check does
// ("x509: certificate is not valid for NAME").
enum class Asker { kRequest, kHandshake };

// "<who>: <why>" for a refused handshake (pin.refused()), with the payload
// of its kind: ThumbprintMismatch, CertificateUntrusted.
base::Error PinRefusal(const PinCheck& pin, std::string_view who, Asker asker);

// The words of a failed handshake-only connection to `addr` (PeerCertificates)
// whose transfer ended with `code`: "dial tcp ADDR: ..." until TCP is
// connected, "tls ADDR: ..." after, and "tls: ..." for a fault of the TLS
// settings themselves.
base::Error HandshakeOnlyFailure(std::string_view addr, CURLcode code, bool connected, long os_errno,
                                 const char* errbuf, const TLSOptions& tls, const PinCheck& pin);

}  // namespace http
