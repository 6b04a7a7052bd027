#include "tarn25/lookup/lookup.h"

#include <gtest/gtest.h>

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
  SetLogger([](const std::string& l) { fprintf(stderr, "%s\n", l.c_str()); });
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].starts_with("base64.Decode(\"not base64!\"): illegal base64 data")) << lines[0];
  EXPECT_TRUE(lines[1].starts_with("x509.ParseCertificate(\"aGVsbG8=\"): ")) << lines[1];
}

}  // namespace
}  // namespace tarn25::lookup
