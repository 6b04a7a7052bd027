/*
 * Pins down the error and envelope text that the SOAP layer produces. Faults built by MakeFault go
 * through WrapSoapFault, and the tests read the result by message, by ToSoapFault on the error
 * itself, and by Find, which also reaches wrapped errors. The envelope test feeds WriteEnvelope a
 * table of headers and parts with NoRequest as the body and compares whole strings, so a change in
 * element order or escaping fails it.
 */
#include "tarn25/soap/soap.h"

#include <gtest/gtest.h>

#include "base/strings.h"

#include "tarn25/types/types/NotAuthenticated.h"

namespace tarn25::soap {
namespace {

// Without with_detail both Detail.Fault and Detail.Type stay empty, which is what leads
// WrapSoapFault to "unknown fault" when the text is empty too.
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
    // The payload is found either way; without a detail its typed fault is merely empty, so a
    // caller must test Fault() before using it.
    EXPECT_EQ(static_cast<bool>(typed->Fault()), c.detail) << c.want;
    if (c.detail) {
      EXPECT_NE(typed->Fault().As<types::NotAuthenticated>(), nullptr);
      EXPECT_EQ(TarnFault(*ToSoapFault(err))->type(), rt::TypeOf<types::NotAuthenticated>());
    }
  }
}

// A fault string of any size is shortened in the text; the fault keeps it whole.
TEST(SoapFault, HugeTextIsShortened) {
  // 1,048,576 x's and then TAIL make 1,048,580 bytes; the end marker shows whether the payload
  // lost its tail.
  const std::string huge = std::string(1 << 20, 'x') + "TAIL";
  Fault f = MakeFault("ServerFaultCode", huge, true);
  // A braced list is evaluated left to right, so the copying overload reads f before the moving
  // one takes its contents; swapped, the copy would be made from a moved-from fault.
  for (base::Error err : {WrapSoapFault(f), WrapSoapFault(std::move(f))}) {
    EXPECT_EQ(err.Message(), "ServerFaultCode: " + std::string(base::kShownTextBytes, 'x') + "... (" +
                                 std::to_string(huge.size() - base::kShownTextBytes) + " more bytes)");
    ASSERT_NE(ToSoapFault(err), nullptr);
    EXPECT_EQ(ToSoapFault(err)->String, huge);
    ASSERT_NE(err.Find<types::HasFault>(), nullptr);
    EXPECT_NE(err.Find<types::HasFault>()->Fault().As<types::NotAuthenticated>(), nullptr);
  }
}

// IsSoapFault and ToSoapFault look at the outermost payload alone, so wrapping with "login" hides
// the fault from both.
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
  // A string has no chain of bases reaching MethodFault, so the upcast yields null and typed stays
  // empty, while the type's name still fills in for the missing text.
  f.Detail.Fault = std::string("plain text");
  base::Error err = WrapSoapFault(f);
  EXPECT_EQ(err.Message(), "ServerFaultCode: string");
  EXPECT_FALSE(err.Find<types::HasFault>()->Fault());
}

TEST(TarnFault, TextIsTheBareTypeName) {
  types::BaseMethodFault f = types::NotAuthenticated{};
  base::Error err = WrapTarnFault(f);
  EXPECT_EQ(err.Message(), "NotAuthenticated");
  // TarnFaultError shares types::HasFault with SoapFaultError but is a separate payload type, so
  // the cast in IsSoapFault yields null.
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
  // The two values sit under the addresses of different keys, so the outer operation ID does not
  // hide the header.
  base::Context c = WithOperationID(WithHeader(bg, Header{.Action = "urn:sso/version2"}), "op-1");
  ASSERT_NE(HeaderFrom(c), nullptr);
  EXPECT_EQ(HeaderFrom(c)->Action, "urn:sso/version2");
  EXPECT_EQ(OperationID(c), "op-1");
}

// A body without a request record: an empty Body element.
class NoRequest : public HasFault {
 public:
  const soap::Fault* Fault() const override { return nullptr; }
  const Method& Describe() const override { return method_; }
  // Null makes MarshalBody return an empty string before it touches request_type, which method_
  // leaves null.
  const void* Request() const override { return nullptr; }
  void* Response() override { return nullptr; }
  soap::Fault* NewFault() override { return nullptr; }
  void Clear() override {}

 private:
  Method method_{"Ping", kTarnNamespace, "Ping", "PingResponse"};
};

TEST(Envelope, Forms) {
  const std::string open = "<Envelope xmlns=\"http://schemas.xmlsoap.org/soap/envelope/\" "
                           "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
                           "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">";
  Header h{.Cookie = "c\n1", .ID = "op<1>"};
  // The explicit length 2 covers 'c' and the control character 0x01, which XML cannot hold: the
  // call fails by default, and with replace_invalid_text the character becomes U+FFFD, the bytes
  // EF BF BD.
  Header bad{.Cookie = std::string("c\x01", 2)};
  NoRequest body;
  struct Case {
    const char* name;
    const Header* header;
    EnvelopeParts parts;
    std::string want;  // empty: an error
  } cases[] = {
      {"no header", nullptr, {}, open + "<Body></Body></Envelope>"},
      {"header values", &h, {},
       open + "<Header><vqSessionCookie>c&#xA;1</vqSessionCookie><operationID>op&lt;1&gt;</operationID></Header>"
              "<Body></Body></Envelope>"},
      {"invalid header text", &bad, {}, ""},
      {"security alone", nullptr, {.security = "<S/>"}, open + "<Header><S/></Header><Body></Body></Envelope>"},
      {"replaced text", &h, {.security = "<S/>", .replace_invalid_text = true},
       open + "<Header><vqSessionCookie>c&#xA;1</vqSessionCookie><operationID>op&lt;1&gt;</operationID><S/>"
              "</Header><Body></Body></Envelope>"},
      {"replaced invalid text", &bad, {.replace_invalid_text = true},
       open + "<Header><vqSessionCookie>c\xEF\xBF\xBD</vqSessionCookie></Header><Body></Body></Envelope>"},
      {"prefixed with a rendered body", &h,
       {.security = "<S/>", .body = "<soap:Body Id=\"b\"></soap:Body>", .prefix = "soap", .replace_invalid_text = true},
       "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Header>"
       "<vqSessionCookie>c&#xA;1</vqSessionCookie><operationID>op&lt;1&gt;</operationID><S/></soap:Header>"
       "<soap:Body Id=\"b\"></soap:Body></soap:Envelope>"},
  };
  for (const Case& c : cases) {
    base::Result<std::string> got = WriteEnvelope(Envelope{c.header, &body}, c.parts);
    if (c.want.empty()) {
      EXPECT_FALSE(got.ok()) << c.name;
      continue;
    }
    ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().Message();
    EXPECT_EQ(*got, c.want) << c.name;
  }
  base::Result<std::string> plain = MarshalEnvelope(Envelope{&h, &body});
  ASSERT_TRUE(plain.ok());
  // Index 1 is the "header values" case with default parts, so that row must keep its place in the
  // table.
  EXPECT_EQ(*plain, cases[1].want);
}

// Matching goes by the end of each message along the cause chain, so the expired certificate,
// whose message ends differently, does not count as untrusted.
TEST(Certificates, Untrusted) {
  EXPECT_TRUE(IsCertificateUntrusted(base::Wrap(base::Error("x509: certificate signed by unknown authority"), "Post")));
  EXPECT_TRUE(IsCertificateUntrusted(base::Error("the certificate is not trusted")));
  EXPECT_FALSE(IsCertificateUntrusted(base::Error("x509: certificate has expired")));
}

}  // namespace
}  // namespace tarn25::soap
