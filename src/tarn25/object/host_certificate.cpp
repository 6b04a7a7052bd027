// Certificate summaries (OpenSSL parses and connects) and the host's
// certificate manager.
#include "tarn25/object/host_certificate.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <ostream>

#include "base/format.h"
#include "base/strings.h"
#include "tarn25/fault/fault.h"
#include "tarn25/methods/methods.h"
#include "tarn25/mo/records/HostCertificateManager.h"
#include "tarn25/mo/records/HostSystem.h"
#include "tarn25/object/object_internal.h"
#include "tarn25/object/tabwriter.h"
#include "tarn25/soap/soap.h"
#include "tarn25/types/types/GenerateCertificateSigningRequest.h"
#include "tarn25/types/types/GenerateCertificateSigningRequestResponse.h"
#include "tarn25/types/types/GenerateCertificateSigningRequestByDn.h"
#include "tarn25/types/types/GenerateCertificateSigningRequestByDnResponse.h"
#include "tarn25/types/types/InstallServerCertificate.h"
#include "tarn25/types/types/InstallServerCertificateResponse.h"
#include "tarn25/types/types/ListCACertificateRevocationLists.h"
#include "tarn25/types/types/ListCACertificateRevocationListsResponse.h"
#include "tarn25/types/types/ListCACertificates.h"
#include "tarn25/types/types/ListCACertificatesResponse.h"
#include "tarn25/types/types/MethodNotFound.h"
#include "tarn25/types/types/Refresh.h"
#include "tarn25/types/types/RefreshResponse.h"
#include "tarn25/types/types/ReplaceCACertificatesAndCRLs.h"
#include "tarn25/types/types/ReplaceCACertificatesAndCRLsResponse.h"

namespace tarn25::object {

namespace {

template <class T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
using X509Ptr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using SslCtxPtr = std::unique_ptr<SSL_CTX, Deleter<SSL_CTX, SSL_CTX_free>>;
using SslPtr = std::unique_ptr<SSL, Deleter<SSL, SSL_free>>;

std::string OpenSSLError(std::string_view fallback) {
  unsigned long e = ERR_get_error();
  ERR_clear_error();
  if (e == 0) return std::string(fallback);
  char buf[256];
  ERR_error_string_n(e, buf, sizeof buf);
  return buf;
}

DistinguishedName ParseName(const X509_NAME* name) {
  DistinguishedName out;
  int n = X509_NAME_entry_count(name);
  for (int i = 0; i < n; ++i) {
    const X509_NAME_ENTRY* e = X509_NAME_get_entry(name, i);
    char oid[128];
    OBJ_obj2txt(oid, sizeof oid, X509_NAME_ENTRY_get_object(e), 1);
    unsigned char* utf8 = nullptr;
    int len = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(e));
    std::string value = len >= 0 ? std::string(reinterpret_cast<char*>(utf8), static_cast<size_t>(len)) : "";
    OPENSSL_free(utf8);
    std::string_view t = oid;
    if (t == "2.5.4.3") out.CommonName = value;
    else if (t == "2.5.4.6") out.Country.push_back(value);
    else if (t == "2.5.4.7") out.Locality.push_back(value);
    else if (t == "2.5.4.8") out.Province.push_back(value);
    else if (t == "2.5.4.10") out.Organization.push_back(value);
    else if (t == "2.5.4.11") out.OrganizationalUnit.push_back(value);
    out.Names.push_back({oid, std::move(value)});
  }
  return out;
}

base::Result<base::Time> TimeOf(const ASN1_TIME* t) {
  struct tm tm = {};
  if (t == nullptr || ASN1_TIME_to_tm(t, &tm) != 1) return base::Error("x509: malformed validity time");
  return base::Time::Date(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

std::string Joined(const std::vector<std::string>& v) { return base::Join(v, ","); }

std::string OrNotPart(const std::string& s) { return s.empty() ? "<Not Part Of Certificate>" : s; }

std::string TimeText(const std::optional<base::Time>& t) { return t ? t->String() : "<nil>"; }

// --- TLS endpoints

constexpr int kTimeoutSeconds = 30;

bool OtherHost(int code) { return code == X509_V_ERR_HOSTNAME_MISMATCH || code == X509_V_ERR_IP_ADDRESS_MISMATCH; }

struct VerifyState {
  std::vector<int> errors;  // every failure of the chain, not just the first
};

int RecordFailure(int ok, X509_STORE_CTX* sctx) {
  if (!ok) {
    auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(sctx, SSL_get_ex_data_X509_STORE_CTX_idx()));
    auto* st = ssl != nullptr ? static_cast<VerifyState*>(SSL_get_app_data(ssl)) : nullptr;
    if (st != nullptr) st->errors.push_back(X509_STORE_CTX_get_error(sctx));
  }
  return 1;
}

// Runs the whole check and refuses the handshake on any failure, so an
// unverified peer never sees a client certificate or a byte of data.
int VerifyChain(X509_STORE_CTX* sctx, void*) {
  X509_STORE_CTX_set_verify_cb(sctx, RecordFailure);
  int ok = X509_verify_cert(sctx);
  auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(sctx, SSL_get_ex_data_X509_STORE_CTX_idx()));
  auto* st = ssl != nullptr ? static_cast<VerifyState*>(SSL_get_app_data(ssl)) : nullptr;
  return ok > 0 && st != nullptr && st->errors.empty() ? 1 : 0;
}

bool IsIPLiteral(const std::string& host) {
  unsigned char buf[16];
  return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

// OpenSSL writes to the socket with write(2): a peer that has gone would
// end the process with SIGPIPE. The signal is blocked on this thread while
// the connection lives, and one it raised is taken before unblocking.
class NoSigpipe {
 public:
  NoSigpipe() {
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe, &old_);
  }
  ~NoSigpipe() {
    sigset_t pending;
    sigpending(&pending);
    if (!was_pending_ && sigismember(&pending, SIGPIPE) == 1) {
      sigset_t pipe;
      sigemptyset(&pipe);
      sigaddset(&pipe, SIGPIPE);
      timespec zero = {0, 0};
      sigtimedwait(&pipe, nullptr, &zero);
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  NoSigpipe(const NoSigpipe&) = delete;
  NoSigpipe& operator=(const NoSigpipe&) = delete;

 private:
  sigset_t old_;
  bool was_pending_ = false;
};

class Socket {
 public:
  Socket() = default;
  ~Socket() {
    if (fd >= 0) close(fd);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int fd = -1;
};

base::Error Dial(const std::string& addr, const std::string& host, const std::string& port, Socket& sock) {
  addrinfo hints = {};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  if (int rc = getaddrinfo(host.c_str(), port.c_str(), &hints, &res); rc != 0) {
    return base::Errorf("dial tcp %s: lookup %s: %s", addr, host, gai_strerror(rc));
  }
  std::string last = "no address";
  for (addrinfo* ai = res; ai != nullptr; ai = ai->ai_next) {
    int fd = socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol);
    if (fd < 0) {
      last = std::strerror(errno);
      continue;
    }
    int rc = connect(fd, ai->ai_addr, ai->ai_addrlen);
    if (rc != 0 && errno == EINPROGRESS) {
      pollfd p = {fd, POLLOUT, 0};
      rc = poll(&p, 1, kTimeoutSeconds * 1000);
      int soerr = 0;
      socklen_t len = sizeof soerr;
      if (rc == 1 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &soerr, &len) == 0 && soerr == 0) {
        rc = 0;
      } else {
        errno = rc == 0 ? ETIMEDOUT : (soerr != 0 ? soerr : errno);
        rc = -1;
      }
    }
    if (rc == 0) {
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
      timeval tv = {kTimeoutSeconds, 0};
      setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
      sock.fd = fd;
      freeaddrinfo(res);
      return base::Error();
    }
    last = std::strerror(errno);
    close(fd);
  }
  freeaddrinfo(res);
  return base::Errorf("dial tcp %s: connect: %s", addr, last);
}

base::Error LoadTrust(SSL_CTX* ctx, const http::TLSOptions& o) {
  if (!o.only_given_cas) SSL_CTX_set_default_verify_paths(ctx);
  if (!o.ca_data.empty()) {
    BioPtr bio(BIO_new_mem_buf(o.ca_data.data(), static_cast<int>(o.ca_data.size())));
    X509_STORE* store = SSL_CTX_get_cert_store(ctx);
    int added = 0;
    while (X509* c = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
      added += X509_STORE_add_cert(store, c) == 1;
      X509_free(c);
    }
    ERR_clear_error();
    if (added == 0) return base::Error("tls: the CA data holds no certificate");
  } else if (!o.ca_file.empty() && SSL_CTX_load_verify_locations(ctx, o.ca_file.c_str(), nullptr) != 1) {
    return base::Errorf("tls: reading %s: %s", o.ca_file, OpenSSLError("no certificates"));
  }
  return base::Error();
}

base::Error LoadClientCertificate(SSL_CTX* ctx, const http::TLSOptions& o) {
  if (!o.cert_data.empty()) {
    BioPtr bio(BIO_new_mem_buf(o.cert_data.data(), static_cast<int>(o.cert_data.size())));
    X509Ptr c(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
    if (!c || SSL_CTX_use_certificate(ctx, c.get()) != 1) return base::Error("tls: " + OpenSSLError("bad client certificate"));
  } else if (!o.cert_file.empty() && SSL_CTX_use_certificate_chain_file(ctx, o.cert_file.c_str()) != 1) {
    return base::Errorf("tls: reading %s: %s", o.cert_file, OpenSSLError("bad client certificate"));
  }
  if (!o.key_data.empty()) {
    BioPtr bio(BIO_new_mem_buf(o.key_data.data(), static_cast<int>(o.key_data.size())));
    std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>> k(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
    if (!k || SSL_CTX_use_PrivateKey(ctx, k.get()) != 1) return base::Error("tls: " + OpenSSLError("bad client key"));
  } else if (!o.key_file.empty() && SSL_CTX_use_PrivateKey_file(ctx, o.key_file.c_str(), SSL_FILETYPE_PEM) != 1) {
    return base::Errorf("tls: reading %s: %s", o.key_file, OpenSSLError("bad client key"));
  }
  return base::Error();
}

// One handshake with `addr` ("host:port" or "[v6]:port"); the DER bytes of
// the leaf the server presented. Nothing but the handshake is sent.
// `verify` false: no verification and none of the settings in `o`.
base::Result<std::string> Handshake(const std::string& addr, const http::TLSOptions& o, bool verify) {
  std::string host, port;
  if (!addr.empty() && addr[0] == '[') {
    size_t close_br = addr.find(']');
    host = addr.substr(1, close_br - 1);
    port = addr.substr(close_br + 2);
  } else {
    size_t colon = addr.rfind(':');
    host = addr.substr(0, colon);
    port = addr.substr(colon + 1);
  }
  SslCtxPtr ctx(SSL_CTX_new(TLS_client_method()));
  if (!ctx) return base::Error("tls: " + OpenSSLError("cannot make a context"));
  SSL_CTX_set_options(ctx.get(), SSL_OP_NO_TICKET);
  bool check = verify && !o.insecure;
  if (verify) {
    if (o.min_tls12) SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION);
    BASE_RETURN_IF_ERROR(LoadClientCertificate(ctx.get(), o));
  }
  if (check) {
    BASE_RETURN_IF_ERROR(LoadTrust(ctx.get(), o));
    SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
    SSL_CTX_set_cert_verify_callback(ctx.get(), VerifyChain, nullptr);
  } else {
    SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_NONE, nullptr);
  }
  NoSigpipe no_sigpipe;
  Socket sock;
  BASE_RETURN_IF_ERROR(Dial(addr, host, port, sock));
  SslPtr ssl(SSL_new(ctx.get()));
  if (!ssl) return base::Error("tls: " + OpenSSLError("cannot make a connection"));
  VerifyState st;
  SSL_set_app_data(ssl.get(), &st);
  SSL_set_fd(ssl.get(), sock.fd);
  std::string name = verify && !o.server_name.empty() ? o.server_name : host;
  if (!IsIPLiteral(name)) SSL_set_tlsext_host_name(ssl.get(), name.c_str());
  if (check) {
    if (IsIPLiteral(name)) {
      X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl.get()), name.c_str());
    } else {
      SSL_set1_host(ssl.get(), name.c_str());
    }
  }
  if (SSL_connect(ssl.get()) != 1) {
    std::string why = OpenSSLError("handshake failed");
    if (!st.errors.empty()) {
      bool authority = false, other_host = false;
      int invalid = 0;
      for (int code : st.errors) {
        if (http::IsUntrustedVerifyError(code)) authority = true;
        else if (OtherHost(code)) other_host = true;
        else if (invalid == 0) invalid = code;
      }
      if (invalid != 0) return base::Errorf("tls %s: x509: %s", addr, X509_verify_cert_error_string(invalid));
      if (authority) {
        return base::Error(base::Sprintf("tls %s: x509: certificate signed by unknown authority", addr))
            .WithPayload(std::make_shared<http::CertificateUntrusted>());
      }
      if (other_host) {
        return base::Error(base::Sprintf("tls %s: x509: certificate is not valid for %s", addr, name))
            .WithPayload(std::make_shared<http::CertificateUntrusted>());
      }
    }
    return base::Errorf("tls %s: %s", addr, why);
  }
  X509Ptr peer(SSL_get1_peer_certificate(ssl.get()));
  std::string der;
  if (peer) {
    int len = i2d_X509(peer.get(), nullptr);
    if (len > 0) {
      der.resize(static_cast<size_t>(len));
      auto* p = reinterpret_cast<unsigned char*>(der.data());
      i2d_X509(peer.get(), &p);
    }
  }
  SSL_shutdown(ssl.get());
  if (der.empty()) return base::Errorf("tls %s: the server presented no certificate", addr);
  return der;
}

bool TrustFailure(const base::Error& err) {
  return err.Find<http::CertificateUntrusted>() != nullptr || soap::IsCertificateUntrusted(err);
}

}  // namespace

std::string NameText(const DistinguishedName& n) {
  std::vector<std::string> pairs;
  for (const auto& a : n.Names) {
    if (a.Type == kEmailAddressOID) pairs.push_back("emailAddress=" + a.Value);
  }
  pairs.push_back("CN=" + n.CommonName);
  for (const auto& v : n.OrganizationalUnit) pairs.push_back("OU=" + v);
  for (const auto& v : n.Organization) pairs.push_back("O=" + v);
  for (const auto& v : n.Locality) pairs.push_back("L=" + v);
  for (const auto& v : n.Province) pairs.push_back("ST=" + v);
  for (const auto& v : n.Country) pairs.push_back("C=" + v);
  return base::Join(pairs, ",");
}

DistinguishedName toName(std::string_view text) {
  DistinguishedName n;
  for (std::string_view piece : base::Split(text, ",")) {
    size_t eq = piece.find('=');
    if (eq == std::string_view::npos) continue;
    std::string key = base::ToLowerASCII(piece.substr(0, eq));
    std::string value(piece.substr(eq + 1));
    if (key == "cn") n.CommonName = value;
    else if (key == "ou") n.OrganizationalUnit.push_back(value);
    else if (key == "o") n.Organization.push_back(value);
    else if (key == "l") n.Locality.push_back(value);
    else if (key == "st") n.Province.push_back(value);
    else if (key == "c") n.Country.push_back(value);
    else if (key == "emailaddress") n.Names.push_back({std::string(kEmailAddressOID), value});
  }
  return n;
}

base::Result<X509Certificate> X509Certificate::ParseDER(std::string_view der) {
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  X509Ptr x(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
  if (!x) return base::Error("x509: " + OpenSSLError("malformed certificate"));
  if (p != reinterpret_cast<const unsigned char*>(der.data()) + der.size()) return base::Error("x509: trailing data");
  X509Certificate c;
  c.Raw = std::string(der);
  c.Subject = ParseName(X509_get_subject_name(x.get()));
  c.Issuer = ParseName(X509_get_issuer_name(x.get()));
  BASE_ASSIGN_OR_RETURN(c.NotBefore, TimeOf(X509_get0_notBefore(x.get())));
  BASE_ASSIGN_OR_RETURN(c.NotAfter, TimeOf(X509_get0_notAfter(x.get())));
  return c;
}

HostCertificateInfo& HostCertificateInfo::FromCertificate(const X509Certificate& cert) {
  Certificate = cert;
  subjectName = cert.Subject;
  issuerName = cert.Issuer;
  Issuer = NameText(cert.Issuer);
  NotBefore = cert.NotBefore;
  NotAfter = cert.NotAfter;
  Subject = NameText(cert.Subject);
  ThumbprintSHA1 = http::ThumbprintSHA1(cert.Raw);
  ThumbprintSHA256 = http::ThumbprintSHA256(cert.Raw);
  if (Status.empty()) Status = "unknown";
  return *this;
}

base::Error HostCertificateInfo::FromPEM(std::string_view pem) {
  BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  char* name = nullptr;
  char* header = nullptr;
  unsigned char* data = nullptr;
  long len = 0;
  int ok = PEM_read_bio(bio.get(), &name, &header, &data, &len);
  ERR_clear_error();
  std::string der = ok == 1 ? std::string(reinterpret_cast<char*>(data), static_cast<size_t>(len)) : "";
  OPENSSL_free(name);
  OPENSSL_free(header);
  OPENSSL_free(data);
  if (ok != 1) return base::Error("failed to pem.Decode cert");
  BASE_ASSIGN_OR_RETURN(X509Certificate cert, X509Certificate::ParseDER(der));
  FromCertificate(cert);
  return base::Error();
}

std::string TLSAddress(std::string_view host) {
  std::string addr(host);
  size_t colon = addr.rfind(':');
  size_t bracket = addr.rfind(']');
  if (colon == std::string::npos || (bracket != std::string::npos && colon < bracket)) addr += ":443";
  return addr;
}

base::Error HostCertificateInfo::FromURL(const base::URL& u, const http::TLSOptions* config) {
  std::string addr = TLSAddress(u.host);
  const http::TLSOptions defaults;
  auto der = Handshake(addr, config != nullptr ? *config : defaults, true);
  bool trusted = der.ok();
  if (!trusted) {
    if (!TrustFailure(der.error())) return der.error();
    base::Error trust = der.error();
    der = Handshake(addr, defaults, false);
    if (!der.ok()) return der.error();
    Err = trust;
  }
  BASE_ASSIGN_OR_RETURN(X509Certificate cert, X509Certificate::ParseDER(*der));
  if (trusted) Status = "good";
  FromCertificate(cert);
  // A certificate read without verification is never reported as trusted,
  // whatever an earlier fill left in the summary.
  if (!trusted && Status == "good") Status = "unknown";
  return base::Error();
}

DistinguishedName HostCertificateInfo::SubjectName() const { return subjectName ? *subjectName : toName(Subject); }
DistinguishedName HostCertificateInfo::IssuerName() const { return issuerName ? *issuerName : toName(Issuer); }

base::Error HostCertificateInfo::Write(std::ostream& out) const {
  std::string text;
  text += base::Sprintf("Certificate Status:\t%s\n", Err ? "ERROR " + Err.Message() : Status);
  auto block = [&](const DistinguishedName& n) {
    text += base::Sprintf("  Common Name (CN):\t%s\n", OrNotPart(n.CommonName));
    text += base::Sprintf("  Organization (O):\t%s\n", OrNotPart(Joined(n.Organization)));
    text += base::Sprintf("  Organizational Unit (OU):\t%s\n", OrNotPart(Joined(n.OrganizationalUnit)));
  };
  text += "Issued To:\t\n";
  block(SubjectName());
  text += "Issued By:\t\n";
  block(IssuerName());
  text += "Validity Period:\t\n";
  text += base::Sprintf("  Issued On:\t%s\n", TimeText(NotBefore));
  text += base::Sprintf("  Expires On:\t%s\n", TimeText(NotAfter));
  if (!ThumbprintSHA1.empty()) {
    text += "Thumbprints:\t\n";
    if (!ThumbprintSHA256.empty()) text += base::Sprintf("  SHA-256 Thumbprint:\t%s\n", ThumbprintSHA256);
    text += base::Sprintf("  SHA-1 Thumbprint:\t%s\n", ThumbprintSHA1);
  }
  out << AlignColumns(text, {.min_width = 2, .padding = 2, .pad_char = ' '});
  out.flush();
  if (!out) return base::Error("write: the output stream failed");
  return base::Error();
}

json::Value HostCertificateInfo::ToJSON() const {
  json::Value v = json::Value::Object();
  if (!Kind.empty()) v.Set("kind", Kind);
  if (!Issuer.empty()) v.Set("issuer", Issuer);
  if (NotBefore) v.Set("notBefore", NotBefore->FormatRFC3339Nano());
  if (NotAfter) v.Set("notAfter", NotAfter->FormatRFC3339Nano());
  if (!Subject.empty()) v.Set("subject", Subject);
  v.Set("status", Status);
  v.Set("thumbprintSHA1", ThumbprintSHA1);
  v.Set("thumbprintSHA256", ThumbprintSHA256);
  v.Set("err", Err ? json::Value(Err.Message()) : json::Value());
  return v;
}

// --- the certificate manager

namespace {

// The notification has no request record of its own: it travels in the
// refresh request's shape under its own element names.
constinit const soap::Method kNotifyAffectedServicesMethod = {
    "NotifyAffectedServices", soap::kTarnNamespace, "NotifyAffectedServices", "NotifyAffectedServicesResponse",
    rt::TypeOf<types::Refresh>(), rt::TypeOf<types::RefreshResponse>()};
class NotifyAffectedServicesBody final
    : public methods::BodyOf<types::Refresh, types::RefreshResponse, kNotifyAffectedServicesMethod> {};

}  // namespace

base::Result<HostCertificateInfo> HostCertificateManager::CertificateInfo(const base::Context& ctx) const {
  mo::HostCertificateManager m;
  BASE_RETURN_IF_ERROR(Properties(ctx, r_, {"certificateInfo"}, &m));
  HostCertificateInfo info;
  static_cast<types::HostCertificateManagerCertificateInfo&>(info) = m.CertificateInfo;
  mo::HostSystem h;
  if (!Properties(ctx, Host.Reference(), {"summary.config.sslThumbprint"}, &h)) {
    info.ThumbprintSHA1 = h.Summary.Config.SslThumbprint;
  }
  return info;
}

base::Result<std::string> HostCertificateManager::GenerateCertificateSigningRequest(
    const base::Context& ctx, bool use_ip_address_as_common_name) const {
  types::GenerateCertificateSigningRequest req;
  req.This = r_;
  req.UseIpAddressAsCommonName = use_ip_address_as_common_name;
  BASE_ASSIGN_OR_RETURN(auto res, methods::GenerateCertificateSigningRequest(ctx, *c_, req));
  return res ? res->Returnval : std::string();
}

base::Result<std::string> HostCertificateManager::GenerateCertificateSigningRequestByDn(
    const base::Context& ctx, const std::string& distinguished_name) const {
  types::GenerateCertificateSigningRequestByDn req;
  req.This = r_;
  req.DistinguishedName = distinguished_name;
  BASE_ASSIGN_OR_RETURN(auto res, methods::GenerateCertificateSigningRequestByDn(ctx, *c_, req));
  return res ? res->Returnval : std::string();
}

base::Error HostCertificateManager::InstallServerCertificate(const base::Context& ctx, const std::string& cert) const {
  types::InstallServerCertificate req;
  req.This = r_;
  req.Cert = cert;
  BASE_RETURN_IF_ERROR(Status(methods::InstallServerCertificate(ctx, *c_, req)));
  types::Refresh notify;
  notify.This = r_;
  base::Error err = Status(methods::Call<NotifyAffectedServicesBody>(ctx, *c_, notify));
  if (err && fault::Is<types::MethodNotFound>(err)) return base::Error();
  return err;
}

base::Result<std::vector<std::string>> HostCertificateManager::ListCACertificateRevocationLists(
    const base::Context& ctx) const {
  types::ListCACertificateRevocationLists req;
  req.This = r_;
  BASE_ASSIGN_OR_RETURN(auto res, methods::ListCACertificateRevocationLists(ctx, *c_, req));
  return res ? res->Returnval : std::vector<std::string>();
}

base::Result<std::vector<std::string>> HostCertificateManager::ListCACertificates(const base::Context& ctx) const {
  types::ListCACertificates req;
  req.This = r_;
  BASE_ASSIGN_OR_RETURN(auto res, methods::ListCACertificates(ctx, *c_, req));
  return res ? res->Returnval : std::vector<std::string>();
}

base::Error HostCertificateManager::ReplaceCACertificatesAndCRLs(const base::Context& ctx,
                                                                 const std::vector<std::string>& certs,
                                                                 const std::vector<std::string>& crls) const {
  types::ReplaceCACertificatesAndCRLs req;
  req.This = r_;
  req.CaCert = certs;
  req.CaCrl = crls;
  return Status(methods::ReplaceCACertificatesAndCRLs(ctx, *c_, req));
}

}  // namespace tarn25::object
