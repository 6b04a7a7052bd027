#include "tarn25/ssoadmin/ssoadmin.h"

#include <gtest/gtest.h>

#include "tarn25/types/registry.h"
#include "tarn25/types/types/InvalidLogin.h"
#include "xml/marshal.h"

namespace tarn25::ssoadmin {
namespace {

TEST(SsoAdminTest, ParseID) {
  Client c;
  c.Domain = "corp.test";
  struct Case {
    const char* in;
    const char* name;
    const char* domain;
  } cases[] = {
      {"alice", "alice", "corp.test"},     {"alice@example.test", "alice", "example.test"},
      {"a@b@c", "a", "b@c"},               {"alice@", "alice", ""},
      {"@example.test", "", "example.test"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.in);
    t::PrincipalId id = c.ParseID(k.in);
    EXPECT_EQ(id.Name, k.name);
    EXPECT_EQ(id.Domain, k.domain);
  }
}

TEST(SsoAdminTest, Registrations) {
  EXPECT_EQ(tarn25::types::Lookup("sso:AdminPersonUser"), rt::TypeOf<t::AdminPersonUser>());
  EXPECT_EQ(tarn25::types::Lookup("sso:FindPersonUserRequestType"), rt::TypeOf<t::FindPersonUserRequestType>());
  EXPECT_EQ(tarn25::types::Lookup("sso:FindPersonUser"), rt::TypeOf<t::FindPersonUser>());
  EXPECT_EQ(tarn25::types::Lookup("sso:FindPersonUserResponse"), nullptr);
  EXPECT_EQ(tarn25::types::Lookup("sso:IdentitySources"), nullptr);
  EXPECT_EQ(tarn25::types::Lookup("SsoFaultInvalidCredentials"), rt::TypeOf<tarn25::types::InvalidLogin>());
}

TEST(SsoAdminTest, RequestForms) {
  t::CreateLocalPersonUser create;
  create.This.Type = "SsoAdminPrincipalManagementService";
  create.This.Value = "principalManagementService";
  create.UserName = "u";
  auto out = xml::Marshal(create);
  ASSERT_TRUE(out.ok());
  EXPECT_NE(out->find("<userDetails></userDetails><password></password>"), std::string::npos) << *out;

  t::AddUsersToLocalGroup add;
  for (const char* n : {"a", "b", "c"}) {
    t::PrincipalId id;
    id.Name = n;
    id.Domain = "d";
    add.UserIds.push_back(id);
  }
  add.GroupName = "g";
  out = xml::Marshal(add);
  ASSERT_TRUE(out.ok());
  EXPECT_NE(out->find("<userIds><name>a</name><domain>d</domain></userIds><userIds><name>b</name>"),
            std::string::npos)
      << *out;
  EXPECT_NE(out->find("</userIds><groupName>g</groupName>"), std::string::npos);

  t::UpdateLdapAuthnType upd;
  upd.DomainName = "ad";
  upd.AuthenticationType = "password";
  out = xml::Marshal(upd);
  ASSERT_TRUE(out.ok());
  EXPECT_NE(out->find("<name>ad</name><authnType>password</authnType>"), std::string::npos) << *out;

  t::Login login;
  login.This.Type = "SsoSessionManager";
  login.This.Value = "ssoSessionManager";
  methods::LoginBody body;
  body.Req = &login;
  EXPECT_EQ(body.C14N(), "<Login><_this type=\"SsoSessionManager\">ssoSessionManager</_this></Login>");
}

}  // namespace
}  // namespace tarn25::ssoadmin
