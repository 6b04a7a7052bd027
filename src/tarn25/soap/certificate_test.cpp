#include "tarn25/soap/certificate.h"

#include <gtest/gtest.h>
#include <openssl/err.h>

#include "base/base64.h"
#include "base/strings.h"
#include "tarn25/sts/testing/keys.h"

namespace tarn25::soap {
namespace {

std::string DerOf(const std::string& pem) {
  std::string body;
  for (std::string_view line : base::Split(pem, "\n")) {
    if (!line.empty() && !line.starts_with("-----")) body += line;
  }
  return *base::StdEncoding.Decode(body);
}

TEST(ParseCertificate, OneWholeCertificateOnly) {
  const std::string der = DerOf(sts::testing::MakeKeyPair().cert_pem);
  struct Case {
    const char* name;
    std::string der;
    const char* error;  // nullptr: parsed; "": any reason of the parser
  } cases[] = {
      {"a certificate", der, nullptr},
      {"a byte after it", der + "x", "trailing data after the certificate"},
      {"a second certificate after it", der + der, "trailing data after the certificate"},
      {"no certificate", "hello", ""},
      {"cut short", der.substr(0, der.size() - 1), ""},
      {"nothing", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    base::Result<X509Ptr> got = ParseCertificate(c.der);
    // Nothing is left on the thread's error queue for a later call to find.
    EXPECT_EQ(ERR_peek_error(), 0u);
    if (c.error == nullptr) {
      ASSERT_TRUE(got.ok()) << got.error().Message();
      EXPECT_NE(X509_get_subject_name(got->get()), nullptr);
      continue;
    }
    ASSERT_FALSE(got.ok());
    if (*c.error != '\0') {
      EXPECT_EQ(got.error().Message(), c.error);
    } else {
      EXPECT_FALSE(got.error().Message().empty());
      EXPECT_NE(got.error().Message(), "trailing data after the certificate");
    }
  }
}

}  // namespace
}  // namespace tarn25::soap
