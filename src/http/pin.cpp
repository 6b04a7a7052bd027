/*
 * Judges a server's certificate during the TLS handshake, falling back on a recorded thumbprint
 * when the chain or the name does not pass. PinCheckFor fills a PinCheck and InstallPinCheck hands
 * a context hook and its data to libcurl; OnSslContext, as that hook, sets VerifyPinned, which
 * writes its verdict into the same PinCheck. Chain errors reach VerifyPinned from
 * CollectChainError through a thread-local pointer that is set only while the chain is being
 * verified.
 */
#include "http/pin.h"

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "base/host_port.h"

namespace http {

std::string DerOf(X509* x) {
  // With a null output i2d_X509 only measures. The second call advances the pointer it is given,
  // hence the separate p.
  int n = i2d_X509(x, nullptr);
  if (n <= 0) return {};
  std::string out(static_cast<size_t>(n), '\0');
  auto* p = reinterpret_cast<unsigned char*>(out.data());
  i2d_X509(x, &p);
  return out;
}

std::string Thumbprint(std::string_view der, const EVP_MD* md) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // A failed digest gives an empty string, which cannot match in VerifyPinned, since an empty
  // recorded thumbprint is handled before the comparison.
  if (EVP_Digest(der.data(), der.size(), digest, &len, md, nullptr) != 1) return {};
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned int i = 0; i < len; ++i) {
    if (i > 0) out.push_back(':');
    // High half first: the bytes 0x0A 0xFF come out as "0A:FF".
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 15]);
  }
  return out;
}

namespace {

// Errors of one chain verification: merely untrusted, or something else.
struct ChainVerdict {
  bool untrusted = false;
  int other = 0;
};
// Thread-local, so handshakes on different threads do not mix their errors.
thread_local ChainVerdict* chain_verdict = nullptr;


// Sees every error of the chain (verification goes on), so an expired
// certificate is known even when it is also self-signed.
int CollectChainError(int ok, X509_STORE_CTX* ctx) {
  if (!ok && chain_verdict != nullptr) {
    int e = X509_STORE_CTX_get_error(ctx);
    if (http::IsUntrustedVerifyError(e)) {
      chain_verdict->untrusted = true;
    } else if (chain_verdict->other == 0) {
      // Only the first error of this sort is kept; later ones do not replace it.
      chain_verdict->other = e;
    }
  }
  return 1;
}

}  // namespace

int VerifyPinned(X509_STORE_CTX* ctx, void* arg) {
  auto* pin = static_cast<PinCheck*>(arg);
  ChainVerdict verdict;
  chain_verdict = &verdict;
  X509_STORE_CTX_set_verify_cb(ctx, CollectChainError);
  // The result says nothing here, as CollectChainError lets every error pass; the verdict is read
  // from `verdict` instead.
  X509_verify_cert(ctx);
  chain_verdict = nullptr;
  X509* leaf = X509_STORE_CTX_get0_cert(ctx);
  if (verdict.other != 0 || leaf == nullptr) {
    // A missing leaf gets a non-zero code too, so that refused() holds.
    pin->invalid = verdict.other != 0 ? verdict.other : X509_V_ERR_UNSPECIFIED;
    X509_STORE_CTX_set_error(ctx, pin->invalid);
    return 0;
  }
  bool is_ip = pin->host.find(':') != std::string::npos ||
               pin->host.find_first_not_of("0123456789.") == std::string::npos;
  bool name_ok = is_ip ? X509_check_ip_asc(leaf, pin->host.c_str(), 0) == 1
                       : X509_check_host(leaf, pin->host.data(), pin->host.size(), 0, nullptr) == 1;
  if (!verdict.untrusted && name_ok) {
    X509_STORE_CTX_set_error(ctx, X509_V_OK);
    return 1;
  }
  // Asked only once the chain or the name has failed, so a peer that passes needs no lookup.
  std::string want = pin->lookup != nullptr && *pin->lookup ? (*pin->lookup)(pin->host_port) : std::string();
  if (want.empty()) {
    pin->untrusted = true;
    pin->unknown_authority = verdict.untrusted;
    X509_STORE_CTX_set_error(ctx, X509_V_ERR_CERT_UNTRUSTED);
    return 0;
  }
  std::string der = DerOf(leaf);
  // An exact comparison: the recorded text must have Thumbprint's form, 95 characters for SHA-256
  // or 59 for SHA-1.
  if (want == Thumbprint(der, EVP_sha256()) || want == Thumbprint(der, EVP_sha1())) {
    pin->admitted_by = want;
    X509_STORE_CTX_set_error(ctx, X509_V_OK);
    return 1;
  }
  pin->mismatch = want;
  X509_STORE_CTX_set_error(ctx, X509_V_ERR_CERT_REJECTED);
  return 0;
}

CURLcode OnSslContext(CURL*, void* ssl_ctx, void* arg) {
  auto* ctx = static_cast<SSL_CTX*>(ssl_ctx);
  auto* pin = static_cast<PinCheck*>(arg);
  if (SharedStore* shared = pin->shared) {
    std::lock_guard lock(shared->mu);
    if (pin->reuse) {
      SSL_CTX_set1_cert_store(ctx, shared->store);
    } else if (shared->store == nullptr) {
      X509_STORE* loaded = SSL_CTX_get_cert_store(ctx);
      // SSL_CTX_get_cert_store lends its pointer. The extra reference is the one ~SharedStore
      // frees, so the store outlives this context.
      if (loaded != nullptr && X509_STORE_up_ref(loaded) == 1) shared->store = loaded;
    }
  }
  SSL_CTX_set_cert_verify_callback(ctx, VerifyPinned, arg);
  return CURLE_OK;
}

std::string PinHostPort(const TLSOptions& tls, const UrlParts& u) {
  return base::JoinHostPort(tls.server_name.empty() ? u.host : tls.server_name, u.port);
}

PinCheck PinCheckFor(const TLSOptions& tls, const UrlParts& u) {
  PinCheck pin;
  // Points into `tls`, which must outlive the PinCheck.
  pin.lookup = &tls.pinned_thumbprint;
  pin.host_port = PinHostPort(tls, u);
  pin.host = tls.server_name.empty() ? u.host : tls.server_name;
  // Changes only the name checked against the certificate; thumbprints are still looked up under
  // host_port.
  if (!tls.verify_host.empty()) pin.host = tls.verify_host;
  return pin;
}

// The check names the host itself, so that another host's certificate
// counts as untrusted and can be pinned; sessions are not resumed, as a
// resumed handshake would skip the check.
void InstallPinCheck(CURL* easy, curl_ssl_ctx_callback on_context, void* data) {
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 0L);
  curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, on_context);
  curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, data);
  curl_easy_setopt(easy, CURLOPT_SSL_SESSIONID_CACHE, 0L);
}

std::string ThumbprintSHA1(std::string_view der) { return Thumbprint(der, EVP_sha1()); }

std::string ThumbprintSHA256(std::string_view der) { return Thumbprint(der, EVP_sha256()); }

// The chain errors a thumbprint may overrule. Others, such as an expired certificate, make
// VerifyPinned refuse before any lookup.
bool IsUntrustedVerifyError(int e) {
  switch (e) {
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_CERT_UNTRUSTED:
      return true;
    default:
      return false;
  }
}

}  // namespace http
