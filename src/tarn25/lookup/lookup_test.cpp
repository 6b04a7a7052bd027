#include "tarn25/lookup/lookup.h"

#include <gtest/gtest.h>

#include "base/base64.h"
#include "base/strings.h"
#include "log/stdlog.h"
#include "tarn25/soap/client.h"
#include "tarn25/sts/testing/keys.h"
#include "tarn25/types/registry.h"
#include "xml/marshal.h"

namespace tarn25::lookup {
namespace {

TEST(LookupTypesTest, RegisteredWithTheirPrefix) {
  for (const char* name : {"LookupServiceRegistrationInfo", "LookupFaultEntryNotFoundFault", "ListRequestType",
                           "RetrieveHaBackupConfiguration", "SetLocale"}) {
    SCOPED_TRACE(name);
    const rt::Type* t = tarn25::types::Lookup(std::string("lookup:") + name);
    ASSERT_NE(t, nullptr);
  }
  EXPECT_EQ(tarn25::types::Lookup("lookup:ListResponse"), nullptr);  // responses are not registered
  EXPECT_EQ(tarn25::types::Lookup("lookup:LookupServiceRegistrationInfo"),
            rt::TypeOf<types::LookupServiceRegistrationInfo>());
}

TEST(LookupTypesTest, OptionalMembersAreLeftOut) {
  types::List bare;
  bare.This.Type = "LookupServiceRegistration";
  bare.This.Value = "ServiceRegistration";
  auto out = xml::Marshal(bare);
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(*out, "<List><_this type=\"LookupServiceRegistration\">ServiceRegistration</_this></List>");

  types::LookupServiceRegistrationFilter f;
  f.ServiceType.emplace();
  f.ServiceType->Product = "com.halvex.wendrel";
  f.ServiceType->Type = "cs.identity";
  out = xml::Marshal(f);
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(*out,
            "<LookupServiceRegistrationFilter><serviceType><product>com.halvex.wendrel</product>"
            "<type>cs.identity</type></serviceType></LookupServiceRegistrationFilter>");
}

TEST(LookupTest, ThumbprintOfBadTrustEntries) {
  std::vector<std::string> lines;
  SetLogger([&](const std::string& l) { lines.push_back(l); });
  types::LookupServiceRegistrationEndpoint e;
  EXPECT_EQ(EndpointThumbprint(e), "");
  EXPECT_TRUE(lines.empty());
  e.SslTrust.push_back("not base64!");
  EXPECT_EQ(EndpointThumbprint(e), "");
  e.SslTrust[0] = "aGVsbG8=";  // "hello": no certificate
  EXPECT_EQ(EndpointThumbprint(e), "");
  // A certificate followed by more bytes is no certificate either.
  std::string pem = sts::testing::MakeKeyPair().cert_pem;
  std::string body;
  for (std::string_view line : base::Split(pem, "\n")) {
    if (!line.empty() && !line.starts_with("-----")) body += line;
  }
  auto der = base::StdEncoding.Decode(body);
  ASSERT_TRUE(der.ok());
  std::string trailing = base::StdEncoding.Encode(*der + "xy");
  e.SslTrust[0] = trailing;
  EXPECT_EQ(EndpointThumbprint(e), "");
  e.SslTrust[0] = body;
  EXPECT_EQ(EndpointThumbprint(e), soap::ThumbprintSHA1(*der));
  SetLogger(nullptr);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_TRUE(lines[0].starts_with("base64.Decode(\"not base64!\"): illegal base64 data")) << lines[0];
  EXPECT_TRUE(lines[1].starts_with("x509.ParseCertificate(\"aGVsbG8=\"): ")) << lines[1];
  EXPECT_EQ(lines[2], "x509.ParseCertificate(\"" + trailing + "\"): trailing data after the certificate");
}

// Without a logger of its own the package writes to the process's standard
// logger, whose lines are led by the local date and time.
TEST(LookupTest, TrustLinesGoToTheStandardLogger) {
  base::FakeClock clock;
  std::vector<std::string> lines;
  logging::SetStdClockForTest(&clock);
  logging::SetStdOutputForTest([&](const std::string& l) { lines.push_back(l); });
  types::LookupServiceRegistrationEndpoint e;
  e.SslTrust = {"not base64!", "aGVsbG8="};
  EXPECT_EQ(EndpointThumbprint(e), "");
  e.SslTrust = {"aGVsbG8="};
  EXPECT_EQ(EndpointThumbprint(e), "");
  logging::SetStdOutputForTest(nullptr);
  logging::SetStdClockForTest(nullptr);
  const std::string stamp = base::FormatLocal(clock.Now(), "%Y/%m/%d %H:%M:%S ");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].starts_with(stamp + "base64.Decode(\"not base64!\"): illegal base64 data")) << lines[0];
  EXPECT_TRUE(lines[1].starts_with(stamp + "x509.ParseCertificate(\"aGVsbG8=\"): ")) << lines[1];
  for (const std::string& l : lines) EXPECT_TRUE(l.ends_with("\n") && l.find('\n') == l.size() - 1) << l;
}

}  // namespace
}  // namespace tarn25::lookup
