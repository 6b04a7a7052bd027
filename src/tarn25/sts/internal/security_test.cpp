/*
 * Checks the writers of the security header against exact strings, with no outside tool. Records
 * are built with awkward values or with names lacking their prefix, then written in one or both
 * forms and compared whole or searched for a telling fragment. The last test goes through the
 * assertion decoder as well, from token text to typed condition records and on to the canonical
 * form.
 */
#include "tarn25/sts/internal/security.h"

#include <gtest/gtest.h>

#include "tarn25/sts/internal/assertion.h"
#include "tarn25/sts/internal/saml/Assertion.h"
#include "tarn25/sts/internal/saml/Condition.h"
#include "tarn25/sts/internal/saml/Conditions.h"
#include "tarn25/sts/internal/saml/Delegate.h"
#include "tarn25/sts/internal/saml/DelegateRestriction.h"
#include "tarn25/sts/internal/saml/RenewRestriction.h"

namespace tarn25::sts::internal {
namespace {

TEST(SecurityTest, CanonicalEscaping) {
  std::string text, attr;
  // One input holds every character that either escaper treats specially, so the two results show
  // where they differ: >, the double quote, TAB and LF.
  AppendC14NText(&text, "a&b<c>d\"e\tf\ng\r");
  AppendC14NAttr(&attr, "a&b<c>d\"e\tf\ng\r");
  EXPECT_EQ(text, "a&amp;b&lt;c&gt;d\"e\tf\ng&#xD;");
  EXPECT_EQ(attr, "a&amp;b&lt;c>d&quot;e&#x9;f&#xA;g&#xD;");
}

TEST(SecurityTest, ReferenceAndSignedInfo) {
  Reference r = NewReference("_id", "<x></x>");
  EXPECT_EQ(r.URI, "#_id");
  // SignedInfo and CanonicalizationMethod lack their prefix here and SignatureMethod has it; the
  // canonical form must come out prefixed exactly once either way.
  SignedInfo si{.Name = "SignedInfo",
                .CanonicalizationMethod = {.Name = "CanonicalizationMethod", .Algorithm = std::string(kExcC14N)},
                .SignatureMethod = {.Name = "ds:SignatureMethod", .Algorithm = std::string(kRSASHA256)},
                .Reference = {r}};
  std::string want = "<ds:SignedInfo><ds:CanonicalizationMethod Algorithm=\"http://www.w3.org/2001/10/xml-exc-c14n#\">"
                     "</ds:CanonicalizationMethod><ds:SignatureMethod Algorithm=\"http://www.w3.org/2001/04/"
                     "xmldsig-more#rsa-sha256\"></ds:SignatureMethod><ds:Reference URI=\"#_id\"><ds:Transforms>"
                     "<ds:Transform Algorithm=\"http://www.w3.org/2001/10/xml-exc-c14n#\"></ds:Transform>"
                     "</ds:Transforms><ds:DigestMethod Algorithm=\"http://www.w3.org/2001/04/xmlenc#sha256\">"
                     "</ds:DigestMethod><ds:DigestValue>" +
                     Digest("<x></x>") + "</ds:DigestValue></ds:Reference></ds:SignedInfo>";
  EXPECT_EQ(si.C14N(), want);
  // With NS set, the declaration appears on the start tag. The next line is the second C14N call
  // on the same record, so it also shows that the first left it usable.
  si.NS = std::string(kDSNamespace);
  EXPECT_TRUE(si.C14N().starts_with("<ds:SignedInfo xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\"><ds:Canon"));
}

TEST(SecurityTest, InclusiveNamespacesGetPrefixOnce) {
  for (std::string name : {"InclusiveNamespaces", "ec:InclusiveNamespaces"}) {
    Reference r = NewReference("_a", "");
    // NS is left unset, because C14N fills it from the transform's algorithm.
    r.Transforms.Transform[0].InclusiveNamespaces = InclusiveNamespaces{.Name = name, .PrefixList = "saml2"};
    std::string c = r.C14N();
    EXPECT_NE(c.find("<ec:InclusiveNamespaces xmlns:ec=\"http://www.w3.org/2001/10/xml-exc-c14n#\" "
                     "PrefixList=\"saml2\"></ec:InclusiveNamespaces>"),
              std::string::npos)
        << c;
  }
}

TEST(SecurityTest, SignatureCanonicalLeavesOutId) {
  Signature s{.Name = "ds:Signature", .NS = std::string(kDSNamespace), .ID = "_key"};
  s.SignedInfo.Name = "ds:SignedInfo";
  s.SignatureValue = {.Name = "SignatureValue", .Value = "c2ln"};
  // The certificate field is inner markup copied unchanged, so this bare text appears directly
  // inside ds:X509Data.
  s.KeyInfo = {.Name = "KeyInfo", .X509Data = X509Data{.Name = "X509Data", .X509Certificate = "Y2VydA=="}};
  EXPECT_NE(s.Marshal().find("Id=\"_key\""), std::string::npos);
  std::string c = s.C14N();
  EXPECT_EQ(c.find("Id="), std::string::npos);
  EXPECT_NE(c.find("<ds:SignatureValue>c2ln</ds:SignatureValue><ds:KeyInfo><ds:X509Data>Y2VydA==</ds:X509Data>"
                   "</ds:KeyInfo></ds:Signature>"),
            std::string::npos)
      << c;
}

// Text that a server's token carries (a signature or digest value, an
// assertion ID) is escaped in both forms, never written as markup.
TEST(SecurityTest, ValuesAndKeyIdentifiersAreEscaped) {
  const std::string v = "a<b>&c\r";
  Value val{.Name = "DigestValue", .Value = v};
  EXPECT_EQ(val.C14N(), "<ds:DigestValue>a&lt;b&gt;&amp;c&#xD;</ds:DigestValue>");
  KeyInfo k{.Name = "KeyInfo", .SecurityTokenReference = SecurityTokenReference{.KeyIdentifier = KeyIdentifier{.ID = v}}};
  // The two quotes and > are the end of the empty ValueType attribute, so the match begins right
  // where the identifier's text starts.
  EXPECT_NE(k.C14N().find("\"\">a&lt;b&gt;&amp;c&#xD;</wsse:KeyIdentifier>"), std::string::npos) << k.C14N();
  for (const std::string& wire : {val.Marshal(), k.Marshal()}) {
    SCOPED_TRACE(wire);
    EXPECT_EQ(wire.find("a<b"), std::string::npos);
    // The match stops before the CR, whose encoder spelling is not checked here.
    EXPECT_NE(wire.find(">a&lt;b&gt;&amp;c"), std::string::npos);
  }
}

TEST(SecurityTest, TimestampEscapesItsValues) {
  // The > in the ID stays literal because it sits in an attribute.
  Timestamp t{.ID = "_a\"<&>", .Created = "1<2", .Expires = "x&y"};
  EXPECT_EQ(t.C14N(), "<wsu:Timestamp xmlns:wsu=\"" + std::string(kWSUNamespace) +
                          "\" wsu:Id=\"_a&quot;&lt;&amp;>\"><wsu:Created>1&lt;2</wsu:Created><wsu:Expires>x&amp;y"
                          "</wsu:Expires></wsu:Timestamp>");
}

TEST(SecurityTest, UsernameTokenEscapesForTheWire) {
  UsernameToken u{.Username = "a<b>&\"c", .Password = "p&"};
  std::string m = u.Marshal();
  EXPECT_EQ(m.find("a<b"), std::string::npos);
  EXPECT_NE(m.find("<wsse:Password>p&amp;</wsse:Password>"), std::string::npos);
}

TEST(SecurityTest, ConditionsDecodeByTheirType) {
  // Of the four conditions, two name registered types, one has no xsi:type and decodes as a plain
  // Condition, and one names an unknown type.
  const std::string token =
      "<saml2:Assertion xmlns:saml2='urn:oasis:names:tc:SAML:2.0:assertion' "
      "xmlns:xsi='http://www.w3.org/2001/XMLSchema-instance' ID='_a'><saml2:Conditions NotBefore='b' NotOnOrAfter='e'>"
      "<saml2:Condition xmlns:rsa='urn:rsa' Count='3' xsi:type='rsa:RenewRestrictionType'/>"
      "<saml2:Condition xsi:type='del:DelegationRestrictionType'><del:Delegate xmlns:del='urn:N' "
      "DelegationInstant='t'><saml2:NameID Format='f'>who</saml2:NameID></del:Delegate></saml2:Condition>"
      "<saml2:Condition/><saml2:Condition xsi:type='other:Unknown'/></saml2:Conditions></saml2:Assertion>";
  saml::Assertion a;
  ASSERT_FALSE(Unmarshal(token, &a));
  const auto& conds = a.Conditions.Condition;
  // An unknown type leaves its slot empty, and the canonical form passes it over.
  ASSERT_EQ(conds.size(), 4u);
  EXPECT_FALSE(conds[3].has_value());
  const auto* renew = conds[0].As<saml::RenewRestriction>();
  ASSERT_NE(renew, nullptr);
  EXPECT_EQ(renew->Count, 3);
  const auto* del = conds[1].As<saml::DelegateRestriction>();
  ASSERT_NE(del, nullptr);
  ASSERT_TRUE(del->Delegate);
  // The decoded name holds the namespace URI, not the del prefix.
  EXPECT_EQ(del->Delegate->XMLName.Space, "urn:N");
  EXPECT_NE(conds[2].As<saml::Condition>(), nullptr);

  std::string c14n;
  ASSERT_FALSE(AssertionC14N(token, &c14n));
  // xmlns:rsa is gone, because exclusive canonicalisation does not count a prefix that occurs only
  // inside an attribute value such as xsi:type. The xsi declaration moves from the root to each
  // element that uses it, and the third condition stays as an empty pair of tags.
  EXPECT_NE(c14n.find("<saml2:Condition xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" Count=\"3\" "
                      "xsi:type=\"rsa:RenewRestrictionType\"></saml2:Condition><saml2:Condition "
                      "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xsi:type=\"del:DelegationRestrictionType\">"
                      "<del:Delegate xmlns:del=\"urn:N\" DelegationInstant=\"t\"><saml2:NameID Format=\"f\">who"
                      "</saml2:NameID></del:Delegate></saml2:Condition><saml2:Condition></saml2:Condition>"
                      "</saml2:Conditions>"),
            std::string::npos)
      << c14n;
}

}  // namespace
}  // namespace tarn25::sts::internal
