#include "tarn25/soap/soap.h"

#include <gtest/gtest.h>

#include "tarn25/types/types/NotAuthenticated.h"

namespace tarn25::soap {
namespace {

Fault MakeFault(std::string code, std::string text, bool with_detail) {
  Fault f;
  f.Code = std::move(code);
  f.String = std::move(text);
  if (with_detail) {
    types::NotAuthenticated na;
    na.PrivilegeId = "System.View";
    f.Detail.Fault = na;
  }
  return f;
}

TEST(SoapFault, TextAndTypedDetail) {
  struct Case {
    std::string code, text;
    bool detail;
    std::string want;
  } cases[] = {
      {"ServerFaultCode", "", true, "ServerFaultCode: NotAuthenticated"},
      {"ServerFaultCode", "session is gone", true, "ServerFaultCode: session is gone"},
      {"ClientFaultCode", "", false, "ClientFaultCode: unknown fault"},
  };
  for (const Case& c : cases) {
    base::Error err = WrapSoapFault(MakeFault(c.code, c.text, c.detail));
    EXPECT_EQ(err.Message(), c.want);
    EXPECT_TRUE(IsSoapFault(err));
    ASSERT_NE(ToSoapFault(err), nullptr);
    EXPECT_EQ(ToSoapFault(err)->Code, c.code);
    const auto* typed = err.Find<types::HasFault>();
    ASSERT_NE(typed, nullptr);
    EXPECT_EQ(static_cast<bool>(typed->Fault()), c.detail) << c.want;
    if (c.detail) {
      EXPECT_NE(typed->Fault().As<types::NotAuthenticated>(), nullptr);
      EXPECT_EQ(TarnFault(*ToSoapFault(err))->type(), rt::TypeOf<types::NotAuthenticated>());
    }
  }
}

TEST(SoapFault, OnlyTheErrorItselfIsASoapFault) {
  base::Error err = base::Wrap(WrapSoapFault(MakeFault("ServerFaultCode", "", true)), "login");
  EXPECT_FALSE(IsSoapFault(err));
  EXPECT_EQ(ToSoapFault(err), nullptr);
  // Fault matching still reaches the typed fault through the chain.
  EXPECT_NE(err.Find<types::HasFault>(), nullptr);
  EXPECT_FALSE(IsSoapFault(base::Error("ServerFaultCode: x")));
}

TEST(SoapFault, DetailThatIsNoTypedFault) {
  Fault f = MakeFault("ServerFaultCode", "", false);
  f.Detail.Fault = std::string("plain text");
  base::Error err = WrapSoapFault(f);
  EXPECT_EQ(err.Message(), "ServerFaultCode: string");
  EXPECT_FALSE(err.Find<types::HasFault>()->Fault());
}

TEST(TarnFault, TextIsTheBareTypeName) {
  types::BaseMethodFault f = types::NotAuthenticated{};
  base::Error err = WrapTarnFault(f);
  EXPECT_EQ(err.Message(), "NotAuthenticated");
  EXPECT_FALSE(IsSoapFault(err));
  EXPECT_NE(err.Find<types::HasFault>()->Fault().As<types::NotAuthenticated>(), nullptr);
}

TEST(StatusError, TextAndTemporary) {
  base::Error e503 = NewStatusError("POST", "/sdk", 503, "503 Service Unavailable");
  EXPECT_EQ(e503.Message(), "POST \"/sdk\": 503 Service Unavailable");
  EXPECT_FALSE(e503.Find<StatusError>()->Temporary());
  EXPECT_TRUE(NewStatusError("POST", "/sdk", 502, "502 Bad Gateway").Find<StatusError>()->Temporary());
}

TEST(Context, HeaderAndOperationID) {
  base::Context bg = base::Context::Background();
  EXPECT_EQ(HeaderFrom(bg), nullptr);
  EXPECT_EQ(OperationID(bg), "");
  base::Context c = WithOperationID(WithHeader(bg, Header{.Action = "urn:sso/version2"}), "op-1");
  ASSERT_NE(HeaderFrom(c), nullptr);
  EXPECT_EQ(HeaderFrom(c)->Action, "urn:sso/version2");
  EXPECT_EQ(OperationID(c), "op-1");
}

TEST(Certificates, Untrusted) {
  EXPECT_TRUE(IsCertificateUntrusted(base::Wrap(base::Error("x509: certificate signed by unknown authority"), "Post")));
  EXPECT_TRUE(IsCertificateUntrusted(base::Error("the certificate is not trusted")));
  EXPECT_FALSE(IsCertificateUntrusted(base::Error("x509: certificate has expired")));
}

}  // namespace
}  // namespace tarn25::soap
