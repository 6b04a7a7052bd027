// Certificate summaries (OpenSSL parses, the HTTP client connects) and
// the host's certificate manager.
#include "tarn25/object/host_certificate.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>
#include <ostream>

#include "base/format.h"
#include "base/host_port.h"
#include "base/strings.h"
#include "tarn25/fault/fault.h"
#include "tarn25/methods/methods.h"
#include "tarn25/mo/records/HostCertificateManager.h"
#include "tarn25/mo/records/HostSystem.h"
#include "tarn25/object/object_internal.h"
#include "tarn25/object/tabwriter.h"
#include "tarn25/soap/client.h"
#include "tarn25/soap/certificate.h"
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
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;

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
  base::Result<soap::X509Ptr> parsed = soap::ParseCertificate(der);
  if (!parsed.ok()) return base::Wrap(parsed.error(), "x509");
  const soap::X509Ptr& x = *parsed;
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
  ThumbprintSHA1 = soap::ThumbprintSHA1(cert.Raw);
  ThumbprintSHA256 = soap::ThumbprintSHA256(cert.Raw);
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

std::string TLSAddress(std::string_view host) { return base::WithDefaultPort(host, "443"); }

base::Error HostCertificateInfo::FromURL(const base::URL& u, const http::TLSOptions* config) {
  std::string addr = TLSAddress(u.host);
  // No pinned thumbprint is consulted, and only server_name renames the host.
  http::TLSOptions tls = config != nullptr ? *config : http::TLSOptions{};
  tls.pinned_thumbprint = nullptr;
  tls.verify_host.clear();
  const base::Context ctx = base::Context::Background();
  auto chain = http::PeerCertificates(ctx, addr, tls);
  bool trusted = chain.ok();
  if (!trusted) {
    if (!TrustFailure(chain.error())) return chain.error();
    base::Error trust = chain.error();
    chain = http::PeerCertificates(ctx, addr, http::TLSOptions{.insecure = true});
    if (!chain.ok()) return chain.error();
    Err = trust;
  }
  BASE_ASSIGN_OR_RETURN(X509Certificate cert, X509Certificate::ParseDER(chain->front()));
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
  req.UseIpAddressAsCommonName = use_ip_address_as_common_name;
  return ReturnedOrEmpty(*this, ctx, req);
}

base::Result<std::string> HostCertificateManager::GenerateCertificateSigningRequestByDn(
    const base::Context& ctx, const std::string& distinguished_name) const {
  types::GenerateCertificateSigningRequestByDn req;
  req.DistinguishedName = distinguished_name;
  return ReturnedOrEmpty(*this, ctx, req);
}

base::Error HostCertificateManager::InstallServerCertificate(const base::Context& ctx, const std::string& cert) const {
  types::InstallServerCertificate req;
  req.Cert = cert;
  BASE_RETURN_IF_ERROR(Send(*this, ctx, req));
  types::Refresh notify;
  notify.This = r_;
  base::Error err = Status(methods::Call<NotifyAffectedServicesBody>(ctx, *c_, notify));
  if (err && fault::Is<types::MethodNotFound>(err)) return base::Error();
  return err;
}

base::Result<std::vector<std::string>> HostCertificateManager::ListCACertificateRevocationLists(
    const base::Context& ctx) const {
  return ReturnedOrEmpty(*this, ctx, types::ListCACertificateRevocationLists());
}

base::Result<std::vector<std::string>> HostCertificateManager::ListCACertificates(const base::Context& ctx) const {
  return ReturnedOrEmpty(*this, ctx, types::ListCACertificates());
}

base::Error HostCertificateManager::ReplaceCACertificatesAndCRLs(const base::Context& ctx,
                                                                 const std::vector<std::string>& certs,
                                                                 const std::vector<std::string>& crls) const {
  types::ReplaceCACertificatesAndCRLs req;
  req.CaCert = certs;
  req.CaCrl = crls;
  return Send(*this, ctx, req);
}

}  // namespace tarn25::object
