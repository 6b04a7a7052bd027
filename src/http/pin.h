// Thumbprint pinning (TLSOptions::pinned_thumbprint), checked inside the
// handshake by a verification hook of our own:
//
//   PinCheck pin = PinCheckFor(tls, url_parts);   // lives as long as the connection
//   InstallPinCheck(easy, OnSslContext, &pin);
//   ... the transfer ...
//   if (failed && pin.refused()) return PinRefusal(...);  // http/failures.h
//
// A chain that verifies and names the host passes. One that is merely
// untrusted, or names another host, passes only when the leaf's SHA-256 or
// SHA-1 thumbprint equals the one recorded for "host:port"; every other
// verification error refuses. libcurl's own host check is off, since ours
// names the host, and sessions are not resumed, since a resumed handshake
// would skip the hook.
//
// Thread-safety: a PinCheck belongs to one handshake at a time; a
// SharedStore is shared by a client's handles under its mutex.
#pragma once

#include <curl/curl.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "http/address.h"
#include "http/http.h"

namespace http {

// The DER bytes of a certificate; empty when it cannot be written.
std::string DerOf(X509* x);

// The digest of `der` as upper-case hex pairs joined by ":".
std::string Thumbprint(std::string_view der, const EVP_MD* md);

// The trusted certificates of a client's first pinned handshake. Loading a
// system bundle costs tens of milliseconds, and a client's TLS options do not
// change, so its later handshakes verify against the same store.
struct SharedStore {
  ~SharedStore() {
    if (store != nullptr) X509_STORE_free(store);
  }
  bool Has() {
    std::lock_guard lock(mu);
    return store != nullptr;
  }
  std::mutex mu;
  X509_STORE* store = nullptr;
};

// One handshake's pinning check (ClientOptions::tls.pinned_thumbprint).
struct PinCheck {
  const std::function<std::string(std::string_view)>* lookup = nullptr;
  std::string host;       // as the certificate names it: no brackets
  std::string host_port;  // as thumbprints are recorded: "host:port", IPv6 in brackets
  // Why the handshake was refused; all unset when it was not.
  int invalid = 0;                 // an X.509 error other than an untrusted chain
  bool untrusted = false;          // untrusted chain or another host's name, and no thumbprint
  bool unknown_authority = false;  // with `untrusted`: the chain itself, not only the name
  std::string mismatch;            // the recorded thumbprint the leaf does not match
  bool refused() const { return invalid != 0 || untrusted || !mismatch.empty(); }
  SharedStore* shared = nullptr;
  bool reuse = false;  // the handle loads no certificates: the shared store stands in
  std::string admitted_by;  // the recorded thumbprint that let the peer in
};

// The verification hook: `arg` is the PinCheck, which learns its verdict.
int VerifyPinned(X509_STORE_CTX* ctx, void* arg);

// A client's context hook: the shared store, then VerifyPinned on the
// PinCheck `arg`.
CURLcode OnSslContext(CURL*, void* ssl_ctx, void* arg);

// The key thumbprints are recorded under for a request to `u`: "host:port"
// (IPv6 in brackets), the host being the configured server name when there
// is one.
std::string PinHostPort(const TLSOptions& tls, const UrlParts& u);

// The pinning check of a connection to `u` under `tls`.
PinCheck PinCheckFor(const TLSOptions& tls, const UrlParts& u);

// Puts `on_context` with `data` on the handle in place of libcurl's host
// check, and turns session resumption off.
void InstallPinCheck(CURL* easy, curl_ssl_ctx_callback on_context, void* data);

}  // namespace http
