// A host's TLS server certificate: a summary that fills itself from a
// parsed certificate, from PEM text or from a TLS endpoint and prints an
// aligned report, and the wrapper of the host's certificate manager.
//
//   object::HostCertificateInfo info;
//   BASE_RETURN_IF_ERROR(info.FromURL(*base::URL::Parse("https://host-01.wendrel.local"), nullptr));
//   // an untrusted endpoint: success, info.Err holds why, info.Status "unknown"
//   BASE_RETURN_IF_ERROR(info.Write(std::cout));
//
// A summary is a plain value owned by its caller; the manager is a small
// wrapper like every other.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/time.h"
#include "base/url.h"
#include "http/http.h"
#include "json/value.h"
#include "tarn25/object/host_system.h"
#include "tarn25/types/types/HostCertificateManagerCertificateInfo.h"

namespace tarn25::object {

// A distinguished name as a certificate holds it.
struct DistinguishedName {
  struct Attribute {
    std::string Type;  // dotted object identifier
    std::string Value;
  };
  std::vector<Attribute> Names;  // every attribute, in order
  std::vector<std::string> Country, Organization, OrganizationalUnit, Locality, Province;
  std::string CommonName;
};

// The object identifier of the e-mail attribute.
inline constexpr std::string_view kEmailAddressOID = "1.2.840.113549.1.9.1";

// "emailAddress=..,CN=..,OU=..,O=..,L=..,ST=..,C=.." with no blanks; the CN
// pair is always there, the others once per value.
std::string NameText(const DistinguishedName& n);

// The address FromURL dials for a URL's host part: ":443" is added unless a
// port follows the last "]" ("h" and "[::1]" get it, "h:8443" not).
std::string TLSAddress(std::string_view host);

// A parsed X.509 certificate: what the summary reads of it.
struct X509Certificate {
  std::string Raw;  // the DER bytes
  DistinguishedName Subject, Issuer;
  base::Time NotBefore, NotAfter;

  static base::Result<X509Certificate> ParseDER(std::string_view der);
};

struct HostCertificateInfo : types::HostCertificateManagerCertificateInfo {
  std::string ThumbprintSHA1;    // upper-case hex pairs joined by ":"
  std::string ThumbprintSHA256;
  base::Error Err;               // the trust failure FromURL met, if any
  std::optional<X509Certificate> Certificate;

  // Fills the summary from the certificate; a Status already set stays,
  // else it becomes "unknown". Returns *this.
  HostCertificateInfo& FromCertificate(const X509Certificate& cert);
  // The first PEM block, parsed as a certificate; "failed to pem.Decode
  // cert" when there is none.
  base::Error FromPEM(std::string_view pem);
  // Connects to the URL's host (port 443 when none is named) with the TLS
  // settings (nullptr: defaults). Trusted: Status "good". Merely untrusted:
  // the failure goes to Err and the certificate is read over a second,
  // unverified handshake that carries no request data and none of the
  // given settings; the summary then never says "good". Any other failure
  // is returned and the summary left as it was. Of the settings, the CAs,
  // server name, client certificate and TLS 1.2 floor apply; a pinned
  // thumbprint is not consulted. Dial and handshake have a 30 s limit each.
  base::Error FromURL(const base::URL& u, const http::TLSOptions* config);

  // The parsed names when filled from a certificate, else parsed from the
  // Subject and Issuer texts (anew on every call).
  DistinguishedName SubjectName() const;
  DistinguishedName IssuerName() const;

  // The aligned report; nothing is written before it is whole, and the
  // stream's state after the flush is the result.
  base::Error Write(std::ostream& out) const;
  // The catalogue members at top level, then "thumbprintSHA1",
  // "thumbprintSHA256" and "err" (the failure's text or null).
  json::Value ToJSON() const;

 private:
  std::optional<DistinguishedName> subjectName, issuerName;
};

// The name a text of key=value pairs joined by "," stands for: keys are
// matched without case ("cn", "ou", "o", "l", "st", "c", "emailaddress"),
// others and pieces without "=" are skipped; nothing is trimmed.
DistinguishedName toName(std::string_view text);

class HostCertificateManager : public Common {
 public:
  HostCertificateManager() = default;
  HostCertificateManager(std::shared_ptr<client::Client> c, ManagedObjectReference r, ManagedObjectReference host)
      : Common(c, std::move(r)), Host(std::move(c), std::move(host)) {}

  // The host the manager belongs to.
  HostSystem Host;

  // The installed certificate's "certificateInfo", with the host's SSL
  // thumbprint as ThumbprintSHA1 (left empty when that read fails).
  base::Result<HostCertificateInfo> CertificateInfo(const base::Context& ctx) const;
  base::Result<std::string> GenerateCertificateSigningRequest(const base::Context& ctx,
                                                              bool use_ip_address_as_common_name) const;
  base::Result<std::string> GenerateCertificateSigningRequestByDn(const base::Context& ctx,
                                                                  const std::string& distinguished_name) const;
  // Installs, then tells the host's services; a server without that
  // notification still succeeds.
  base::Error InstallServerCertificate(const base::Context& ctx, const std::string& cert) const;
  base::Result<std::vector<std::string>> ListCACertificateRevocationLists(const base::Context& ctx) const;
  base::Result<std::vector<std::string>> ListCACertificates(const base::Context& ctx) const;
  // "caCrl" is left out when empty.
  base::Error ReplaceCACertificatesAndCRLs(const base::Context& ctx, const std::vector<std::string>& certs,
                                           const std::vector<std::string>& crls) const;
};

inline HostCertificateManager NewHostCertificateManager(std::shared_ptr<client::Client> c, ManagedObjectReference r,
                                                        ManagedObjectReference host) {
  return HostCertificateManager(std::move(c), std::move(r), std::move(host));
}

}  // namespace tarn25::object
