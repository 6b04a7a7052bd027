// The certificate fetch: one handshake, no request (http::PeerCertificates).
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <optional>

#include "base/format.h"
#include "base/host_port.h"
#include "base/sigpipe.h"
#include "http/address.h"
#include "http/failures.h"
#include "http/http.h"
#include "http/pin.h"
#include "http/transfer.h"

namespace http {

namespace {

// One handshake-only connection's state, read by its verification hook.
struct PeerRead {
  bool verify = false;
  PinCheck pin;
  std::vector<std::string> chain{};  // as presented, leaf first
};

// Runs on every handshake, verified or not: the chain is kept, then checked
// when asked.
int RecordAndVerify(X509_STORE_CTX* ctx, void* arg) {
  auto* read = static_cast<PeerRead*>(arg);
  read->chain.clear();
  if (const auto* presented = X509_STORE_CTX_get0_untrusted(ctx)) {
    const auto* stack = reinterpret_cast<const OPENSSL_STACK*>(presented);
    for (int i = 0; i < OPENSSL_sk_num(stack); ++i) {
      read->chain.push_back(DerOf(static_cast<X509*>(OPENSSL_sk_value(stack, i))));
    }
  } else if (X509* leaf = X509_STORE_CTX_get0_cert(ctx)) {
    read->chain.push_back(DerOf(leaf));
  }
  return read->verify ? VerifyPinned(ctx, &read->pin) : 1;
}

CURLcode OnPeerReadContext(CURL*, void* ssl_ctx, void* arg) {
  SSL_CTX_set_cert_verify_callback(static_cast<SSL_CTX*>(ssl_ctx), RecordAndVerify, arg);
  return CURLE_OK;
}

// The handle's host lists.
struct Lists {
  curl_slist* resolve = nullptr;
  curl_slist* connect = nullptr;
  ~Lists() {
    curl_slist_free_all(resolve);
    curl_slist_free_all(connect);
  }
};

// A connection to `url` that ends with the handshake, through no proxy: to
// the addresses `dial_to` lists when given, and to the URL's own server
// under a server name.
void SetHandshakeOnly(CURL* easy, const std::string& url, char* errbuf, const std::string& dial_to,
                      const std::optional<Renamed>& renamed, Lists& lists) {
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_CONNECT_ONLY, 1L);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(easy, CURLOPT_PROXY, "");
  if (!dial_to.empty()) {
    lists.resolve = curl_slist_append(lists.resolve, dial_to.c_str());
    curl_easy_setopt(easy, CURLOPT_RESOLVE, lists.resolve);
  }
  if (renamed) {
    lists.connect = curl_slist_append(lists.connect, renamed->connect_to.c_str());
    curl_easy_setopt(easy, CURLOPT_CONNECT_TO, lists.connect);
  }
}

}  // namespace

base::Result<std::vector<std::string>> PeerCertificates(const base::Context& ctx, std::string_view host_port,
                                                        const TLSOptions& given, PhaseLimits limits) {
  InitCurl();
  std::string addr(host_port);
  base::HostPort hp = base::SplitHostPort(addr);
  TLSOptions tls = given;
  BASE_RETURN_IF_ERROR(ReadFiles(tls));
  std::string dial_to;  // empty: an address already
  if (!base::IsIPLiteral(hp.host)) {
    BASE_ASSIGN_OR_RETURN(dial_to, Resolve(addr, hp.host, hp.port));
  }
  if (base::Error e = ctx.Err()) return base::Wrap(e, "dial tcp " + addr);

  // The name spoken (SNI) and checked, as a request's; the connection still goes to the host.
  UrlParts u{.scheme = "https", .userinfo = "", .host = hp.host, .port = hp.port, .rest = "/"};
  std::optional<Renamed> renamed = RenameServer(u, tls.server_name);
  // All outlive the handle that points at them.
  Lists lists;
  char errbuf[CURL_ERROR_SIZE] = {0};
  PeerRead read{.verify = !tls.insecure, .pin = PinCheckFor(tls, u)};
  // OpenSSL may write to a socket the peer has closed, up to the closing alert.
  base::SigpipeGuard sigpipe_guard;
  Client::Handle h;  // its end closes the connection
  CURL* easy = h.easy;
  SetHandshakeOnly(easy, renamed ? renamed->url : "https://" + base::JoinHostPort(hp.host, hp.port) + "/", errbuf,
                   dial_to, renamed, lists);
  SetTLS(easy, tls);
  InstallPinCheck(easy, OnPeerReadContext, &read);
  SetConnection(easy, ClientOptions{}, false);
  // The handshake ends the transfer: no stall limit follows.
  Watch watch(addr, Or(limits.connect, kConnectTimeout), Or(limits.handshake, kHandshakeTimeout), std::nullopt);
  watch.Install(easy);

  LoopEnd end = Perform(h.multi, easy, ctx, watch);
  bool connected = watch.Connected(easy);
  if (end.ctx_err) return base::Wrap(end.ctx_err, (connected ? "tls " : "dial tcp ") + addr);
  if (!end.limit_passed.empty()) return base::Error(end.limit_passed);
  if (end.code != CURLE_OK) {
    long os_errno = 0;
    curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &os_errno);
    return HandshakeOnlyFailure(addr, end.code, connected, os_errno, errbuf, tls, read.pin);
  }
  if (read.chain.empty() || read.chain.front().empty()) {
    return base::Errorf("tls %s: the server presented no certificate", addr);
  }
  return std::move(read.chain);
}

}  // namespace http
