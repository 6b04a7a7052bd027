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

// A request's words for a refused handshake.
std::string PinFailure(const PinCheck& pin);

// The words of a failed handshake that the verification hook did not
// refuse: the TLS library's own text, which libcurl prefixes with the
// library's name and version.
std::string HandshakeFailure(CURLcode code, const char* errbuf, const TLSOptions& tls);

}  // namespace http
