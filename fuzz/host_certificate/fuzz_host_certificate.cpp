// Fuzzes a host's certificate as the host hands it out: DER bytes and PEM
// text parse or fail with one line; what parses fills a summary whose report
// and JSON form are written whole, and whose names are the certificate's;
// any text of name pairs gives a name.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string_view>

#include "fuzz/check.h"
#include "fuzz/one_line.h"
#include "tarn25/object/host_certificate.h"

namespace {

using fuzz::Check;
namespace object = tarn25::object;

void Summary(const object::HostCertificateInfo& info) {
  Check(info.Certificate.has_value());
  std::ostringstream out;
  Check(!info.Write(out));
  Check(!out.str().empty());
  json::Value doc = info.ToJSON();
  Check(doc.Contains("thumbprintSHA1") && doc.Contains("thumbprintSHA256"));
  // Filled from a certificate, the names are the certificate's own.
  object::DistinguishedName subject = info.SubjectName(), issuer = info.IssuerName();
  Check(subject.CommonName == info.Certificate->Subject.CommonName &&
        subject.Names.size() == info.Certificate->Subject.Names.size());
  Check(issuer.CommonName == info.Certificate->Issuer.CommonName);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  auto cert = object::X509Certificate::ParseDER(in);
  if (cert.ok()) {
    Check(cert->Raw == in);
    object::HostCertificateInfo info;
    info.FromCertificate(*cert);
    Check(info.Status == "unknown" && !info.ThumbprintSHA1.empty() && !info.ThumbprintSHA256.empty());
    Summary(info);
  } else {
    fuzz::CheckOneLine(cert.error(), "");
  }

  object::HostCertificateInfo pem;
  base::Error err = pem.FromPEM(in);
  if (!err) {
    Summary(pem);
  } else {
    fuzz::CheckOneLine(err, "");
  }

  object::DistinguishedName name = object::toName(in);
  Check(object::NameText(name).find("CN=") != std::string::npos);
  (void)object::TLSAddress(in);
  return 0;
}
