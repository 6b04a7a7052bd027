#include "tarn25/sts/internal/assertion.h"

#include "tarn25/sts/internal/saml/Assertion.h"
#include "tarn25/sts/internal/saml/Attribute.h"
#include "tarn25/sts/internal/saml/AttributeStatement.h"
#include "tarn25/sts/internal/saml/AttributeValue.h"
#include "tarn25/sts/internal/saml/AuthnContext.h"
#include "tarn25/sts/internal/saml/AuthnStatement.h"
#include "tarn25/sts/internal/saml/Condition.h"
#include "tarn25/sts/internal/saml/Conditions.h"
#include "tarn25/sts/internal/saml/Delegate.h"
#include "tarn25/sts/internal/saml/DelegateRestriction.h"
#include "tarn25/sts/internal/saml/InclusiveNamespaces.h"
#include "tarn25/sts/internal/saml/Issuer.h"
#include "tarn25/sts/internal/saml/KeyInfo.h"
#include "tarn25/sts/internal/saml/Method.h"
#include "tarn25/sts/internal/saml/NameID.h"
#include "tarn25/sts/internal/saml/ProxyRestriction.h"
#include "tarn25/sts/internal/saml/RenewRestriction.h"
#include "tarn25/sts/internal/saml/Reference.h"
#include "tarn25/sts/internal/saml/Signature.h"
#include "tarn25/sts/internal/saml/SignedInfo.h"
#include "tarn25/sts/internal/saml/Subject.h"
#include "tarn25/sts/internal/saml/SubjectConfirmation.h"
#include "tarn25/sts/internal/saml/SubjectConfirmationData.h"
#include "tarn25/sts/internal/saml/Transform.h"
#include "tarn25/sts/internal/saml/Transforms.h"
#include "tarn25/sts/internal/saml/X509Data.h"
#include "tarn25/sts/internal/security.h"
#include "tarn25/types/registry.h"
#include "xml/marshal.h"

namespace tarn25::sts::internal {

namespace {

struct Out {
  std::string s;
  Out& Open(std::string_view name) {
    s.append("<").append(name);
    return *this;
  }
  Out& Attr(std::string_view name, std::string_view value) {
    AppendCanonicalAttr(&s, name, value);
    return *this;
  }
  Out& End() {
    s.append(">");
    return *this;
  }
  Out& Text(std::string_view t) {
    AppendC14NText(&s, t);
    return *this;
  }
  Out& Close(std::string_view name) {
    s.append("</").append(name).append(">");
    return *this;
  }
  Out& TextElement(std::string_view name, std::string_view t) { return Open(name).End().Text(t).Close(name); }
};

void NameID(Out& o, const saml::NameID& n) {
  o.Open("saml2:NameID").Attr("Format", n.Format).End().Text(n.ID).Close("saml2:NameID");
}

void KeyInfo(Out& o, const saml::KeyInfo& k) {
  // Declared here: a key inside the assertion has no ds ancestor.
  o.Open("ds:KeyInfo").Attr("xmlns:ds", kDSNamespace).End();
  if (k.X509Data) o.s.append("<ds:X509Data>").append(k.X509Data->X509Certificate).append("</ds:X509Data>");
  o.Close("ds:KeyInfo");
}

void WriteSignature(Out& o, const saml::Signature& sig) {
  internal::Signature s{.Name = "ds:Signature"};
  s.SignedInfo.CanonicalizationMethod = {.Name = "ds:CanonicalizationMethod",
                                         .Algorithm = sig.SignedInfo.CanonicalizationMethod.Algorithm};
  s.SignedInfo.SignatureMethod = {.Name = "ds:SignatureMethod", .Algorithm = sig.SignedInfo.SignatureMethod.Algorithm};
  for (const saml::Reference& r : sig.SignedInfo.Reference) {
    internal::Reference ref{.Name = "ds:Reference", .URI = r.URI};
    ref.Transforms.Name = "ds:Transforms";
    for (const saml::Transform& t : r.Transforms.Transform) {
      internal::Transform x{.Name = "ds:Transform", .Algorithm = t.Algorithm};
      if (t.InclusiveNamespaces) {
        x.InclusiveNamespaces =
            internal::InclusiveNamespaces{.Name = "InclusiveNamespaces", .PrefixList = t.InclusiveNamespaces->PrefixList};
      }
      ref.Transforms.Transform.push_back(std::move(x));
    }
    ref.DigestMethod = {.Name = "ds:DigestMethod", .Algorithm = r.DigestMethod.Algorithm};
    ref.DigestValue = {.Name = "ds:DigestValue", .Value = r.DigestValue};
    s.SignedInfo.Reference.push_back(std::move(ref));
  }
  s.SignatureValue = {.Name = "ds:SignatureValue", .Value = sig.SignatureValue};
  s.KeyInfo.Name = "ds:KeyInfo";
  if (sig.KeyInfo.X509Data) {
    s.KeyInfo.X509Data = internal::X509Data{.Name = "ds:X509Data", .X509Certificate = sig.KeyInfo.X509Data->X509Certificate};
  }
  o.s.append(s.C14N());
}

void Subject(Out& o, const saml::Subject& s) {
  o.Open("saml2:Subject").End();
  NameID(o, s.NameID);
  const saml::SubjectConfirmation& c = s.SubjectConfirmation;
  o.Open("saml2:SubjectConfirmation").Attr("Method", c.Method).End();
  if (c.NameID) NameID(o, *c.NameID);
  const saml::SubjectConfirmationData& d = c.SubjectConfirmationData;
  o.Open("saml2:SubjectConfirmationData");
  // Declarations first, then unqualified attributes, then qualified ones.
  if (d.KeyInfo) o.Attr("xmlns:xsi", kXSINamespace);
  if (!d.NotOnOrAfter.empty()) o.Attr("NotOnOrAfter", d.NotOnOrAfter);
  if (d.KeyInfo) o.Attr("xsi:type", "saml2:KeyInfoConfirmationDataType");
  o.End();
  if (d.KeyInfo) KeyInfo(o, *d.KeyInfo);
  o.Close("saml2:SubjectConfirmationData").Close("saml2:SubjectConfirmation").Close("saml2:Subject");
}

void Conditions(Out& o, const saml::Conditions& c) {
  o.Open("saml2:Conditions").Attr("NotBefore", c.NotBefore).Attr("NotOnOrAfter", c.NotOnOrAfter).End();
  if (c.ProxyRestriction) {
    o.Open("saml2:ProxyRestriction").Attr("Count", std::to_string(c.ProxyRestriction->Count)).End();
    o.Close("saml2:ProxyRestriction");
  }
  // Declarations first, then unqualified attributes, then qualified ones.
  for (const saml::BaseCondition& x : c.Condition) {
    if (!x.has_value()) continue;
    o.Open("saml2:Condition");
    if (const auto* r = x.As<saml::RenewRestriction>()) {
      o.Attr("xmlns:xsi", kXSINamespace).Attr("Count", std::to_string(r->Count));
      o.Attr("xsi:type", "rsa:RenewRestrictionType").End();
    } else if (const auto* d = x.As<saml::DelegateRestriction>()) {
      o.Attr("xmlns:xsi", kXSINamespace).Attr("xsi:type", "del:DelegationRestrictionType").End();
      if (d->Delegate) {
        o.Open("del:Delegate").Attr("xmlns:del", d->Delegate->XMLName.Space);
        o.Attr("DelegationInstant", d->Delegate->DelegationInstant).End();
        NameID(o, d->Delegate->NameID);
        o.Close("del:Delegate");
      }
    } else if (!x->Type.empty()) {
      o.Attr("xmlns:xsi", kXSINamespace).Attr("xsi:type", x->Type).End();
    } else {
      o.End();
    }
    o.Close("saml2:Condition");
  }
  o.Close("saml2:Conditions");
}

}  // namespace

void RegisterConditionTypes() {
  tarn25::types::Add("BaseCondition", rt::TypeOf<saml::Condition>());
  tarn25::types::Add("del:DelegationRestrictionType", rt::TypeOf<saml::DelegateRestriction>());
  tarn25::types::Add("rsa:RenewRestrictionType", rt::TypeOf<saml::RenewRestriction>());
}

namespace {
// Put off like the catalogue's own names: an Add at start-up would run every
// registration put off before it, on every command.
[[maybe_unused]] const bool kRegistered = (tarn25::types::AddLater(&RegisterConditionTypes), true);
}  // namespace

base::Error Unmarshal(std::string_view data, saml::Assertion* a) {
  xml::Decoder d(data);
  d.TypeFunc = tarn25::types::TypeFunc();
  return xml::Decode(d, rt::TypeOf<saml::Assertion>(), a);
}

base::Error AssertionC14N(std::string_view token, std::string* out) {
  saml::Assertion a;
  base::Error err = Unmarshal(token, &a);
  Out o;
  o.Open("saml2:Assertion").Attr("xmlns:saml2", a.XMLName.Space).Attr("ID", a.ID);
  o.Attr("IssueInstant", a.IssueInstant).Attr("Version", a.Version).End();
  o.Open("saml2:Issuer").Attr("Format", a.Issuer.Format).End().Text(a.Issuer.Value).Close("saml2:Issuer");
  if (a.Signature) WriteSignature(o, *a.Signature);
  Subject(o, a.Subject);
  Conditions(o, a.Conditions);
  o.Open("saml2:AuthnStatement").Attr("AuthnInstant", a.AuthnStatement.AuthnInstant).End();
  o.Open("saml2:AuthnContext").End();
  o.TextElement("saml2:AuthnContextClassRef", a.AuthnStatement.AuthnContext.AuthnContextClassRef);
  o.Close("saml2:AuthnContext").Close("saml2:AuthnStatement");
  if (a.AttributeStatement) {
    o.Open("saml2:AttributeStatement").End();
    for (const saml::Attribute& at : a.AttributeStatement->Attribute) {
      o.Open("saml2:Attribute").Attr("FriendlyName", at.FriendlyName).Attr("Name", at.Name);
      o.Attr("NameFormat", at.NameFormat).End();
      for (const saml::AttributeValue& v : at.AttributeValue) {
        o.Open("saml2:AttributeValue").Attr("xmlns:xsi", kXSINamespace).Attr("xsi:type", v.Type).End();
        o.Text(v.Value).Close("saml2:AttributeValue");
      }
      o.Close("saml2:Attribute");
    }
    o.Close("saml2:AttributeStatement");
  }
  o.Close("saml2:Assertion");
  *out = std::move(o.s);
  return err;
}

}  // namespace tarn25::sts::internal
