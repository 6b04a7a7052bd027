/*
 * Turns the WS-Security header and XML-signature records into text, joining markup by hand around
 * escaped values. Where a record has both Marshal and C14N, the two often share one text builder:
 * a Form picks the encoder's or the canonical escaping, and the caller picks the element name.
 * NewReference stores the digest of an element's canonical text; that digest goes into SignedInfo,
 * whose own canonical text is composed from its parts. Reference::C14N rewrites its transforms, so
 * the records that contain it are canonicalised through non-const calls too.
 */
#include "tarn25/sts/internal/security.h"

#include <openssl/sha.h>

#include "base/base64.h"
#include "xml/escape.h"

namespace tarn25::sts::internal {

// TAB, LF and quotes stay as they are in text, as do the bytes of multi-byte UTF-8 characters. CR
// needs a reference because an XML parser turns a literal CR into LF, which would change the
// digested bytes.
void AppendC14NText(std::string* out, std::string_view s) {
  for (char c : s) {
    switch (c) {
      case '&': out->append("&amp;"); break;
      case '<': out->append("&lt;"); break;
      case '>': out->append("&gt;"); break;
      case '\r': out->append("&#xD;"); break;
      default: out->push_back(c);
    }
  }
}

// Here > stays literal, unlike in text, and TAB and LF become references: a parser's attribute
// normalisation would otherwise read them back as blanks.
void AppendC14NAttr(std::string* out, std::string_view s) {
  for (char c : s) {
    switch (c) {
      case '&': out->append("&amp;"); break;
      case '<': out->append("&lt;"); break;
      case '"': out->append("&quot;"); break;
      case '\t': out->append("&#x9;"); break;
      case '\n': out->append("&#xA;"); break;
      case '\r': out->append("&#xD;"); break;
      default: out->push_back(c);
    }
  }
}

void AppendAttr(std::string* out, std::string_view name, std::string_view value) {
  out->append(" ").append(name).append("=\"");
  xml::AppendEscaped(out, value, true);
  out->append("\"");
}

void AppendCanonicalAttr(std::string* out, std::string_view name, std::string_view value) {
  out->append(" ").append(name).append("=\"");
  AppendC14NAttr(out, value);
  out->append("\"");
}

namespace {

// Attribute and text forms of one writer: the encoder's or the canonical one.
struct Form {
  bool canonical;
  void Attr(std::string* out, std::string_view name, std::string_view value) const {
    canonical ? AppendCanonicalAttr(out, name, value) : AppendAttr(out, name, value);
  }
  void Text(std::string* out, std::string_view s) const {
    canonical ? AppendC14NText(out, s) : xml::AppendEscaped(out, s, true);
  }
};
constexpr Form kEncoder{false};
constexpr Form kCanonical{true};

// A name given its prefix once.
std::string Prefixed(std::string_view prefix, std::string_view name) {
  // Only this exact prefix at the start counts: with ds, both Reference and ds:Reference give
  // ds:Reference, while x:Reference would give ds:x:Reference. A name shorter than the prefix is
  // fine, since substr stops at its end.
  std::string p = std::string(prefix) + ":";
  if (name.substr(0, p.size()) == p) return std::string(name);
  return p + std::string(name);
}

void TextElement(const Form& f, std::string* out, std::string_view name, std::string_view text) {
  out->append("<").append(name).append(">");
  f.Text(out, text);
  out->append("</").append(name).append(">");
}

// An empty element is written as a start and end tag, because canonical XML has no self-closed
// form.
std::string MethodText(const Form& f, std::string_view name, std::string_view algorithm) {
  std::string out = "<" + std::string(name);
  f.Attr(&out, "Algorithm", algorithm);
  out.append("></").append(name).append(">");
  return out;
}

std::string ValueText(const Form& f, std::string_view name, std::string_view value) {
  std::string out;
  TextElement(f, &out, name, value);
  return out;
}

// The element's inner markup as it was received, written unchanged.
std::string MarkupText(std::string_view name, std::string_view markup) {
  // Nothing is escaped here, so the markup must be well formed, and for a canonical result it must
  // already be in canonical form.
  return "<" + std::string(name) + ">" + std::string(markup) + "</" + std::string(name) + ">";
}

// The name argument covers the container only. Each transform and its namespaces element are
// written under the names in the record, so Reference::C14N sets those names before it gets here.
std::string TransformsText(const Form& f, const Transforms& t, std::string_view name) {
  std::string out = "<" + std::string(name) + ">";
  for (const Transform& x : t.Transform) {
    out.append("<").append(x.Name);
    f.Attr(&out, "Algorithm", x.Algorithm);
    out.append(">");
    if (x.InclusiveNamespaces) {
      const InclusiveNamespaces& in = *x.InclusiveNamespaces;
      out.append("<").append(in.Name);
      if (!in.NS.empty()) f.Attr(&out, "xmlns:ec", in.NS);
      f.Attr(&out, "PrefixList", in.PrefixList);
      out.append("></").append(in.Name).append(">");
    }
    out.append("</").append(x.Name).append(">");
  }
  out.append("</").append(name).append(">");
  return out;
}

// The X509Data element's name is passed in because the two forms can differ in it; it is read only
// when X509Data is set, so callers pass an empty one otherwise. With neither part present the
// element is just a pair of tags.
std::string KeyInfoText(const Form& f, const KeyInfo& k, std::string_view name, std::string_view x509_name) {
  std::string out = "<" + std::string(name);
  if (!k.NS.empty()) f.Attr(&out, "xmlns:ds", k.NS);
  out.append(">");
  if (k.SecurityTokenReference) {
    const SecurityTokenReference& r = *k.SecurityTokenReference;
    out.append("<wsse:SecurityTokenReference");
    if (!r.WSSE11.empty()) f.Attr(&out, "xmlns:wsse11", r.WSSE11);
    if (!r.TokenType.empty()) f.Attr(&out, "wsse11:TokenType", r.TokenType);
    out.append(">");
    if (r.Reference) {
      out.append("<wsse:Reference");
      f.Attr(&out, "URI", r.Reference->URI);
      f.Attr(&out, "ValueType", r.Reference->ValueType);
      out.append("></wsse:Reference>");
    }
    if (r.KeyIdentifier) {
      out.append("<wsse:KeyIdentifier");
      f.Attr(&out, "ValueType", r.KeyIdentifier->ValueType);
      out.append(">");
      f.Text(&out, r.KeyIdentifier->ID);
      out.append("</wsse:KeyIdentifier>");
    }
    out.append("</wsse:SecurityTokenReference>");
  }
  if (k.X509Data) out.append(MarkupText(x509_name, k.X509Data->X509Certificate));
  out.append("</").append(name).append(">");
  return out;
}

}  // namespace

std::string Timestamp::Marshal() const {
  // Declarations before attributes and fixed names make the encoder text
  // canonical as it stands, once values are escaped the canonical way.
  std::string out = "<wsu:Timestamp";
  AppendCanonicalAttr(&out, "xmlns:wsu", NS);
  AppendCanonicalAttr(&out, "wsu:Id", ID);
  out.append(">");
  TextElement(kCanonical, &out, "wsu:Created", Created);
  TextElement(kCanonical, &out, "wsu:Expires", Expires);
  out.append("</wsu:Timestamp>");
  return out;
}

std::string Timestamp::C14N() const { return Marshal(); }

// The wsse and wsu prefixes are used without a declaration here; Security::Marshal declares them
// on the enclosing element.
std::string BinarySecurityToken::Marshal() const {
  std::string out = "<wsse:BinarySecurityToken";
  AppendAttr(&out, "EncodingType", EncodingType);
  AppendAttr(&out, "ValueType", ValueType);
  AppendAttr(&out, "wsu:Id", ID);
  out.append(">");
  xml::AppendEscaped(&out, Value, true);
  out.append("</wsse:BinarySecurityToken>");
  return out;
}

std::string UsernameToken::Marshal() const {
  std::string out = "<wsse:UsernameToken>";
  TextElement(kEncoder, &out, "wsse:Username", Username);
  TextElement(kEncoder, &out, "wsse:Password", Password);
  out.append("</wsse:UsernameToken>");
  return out;
}

std::string Method::Marshal() const { return MethodText(kEncoder, Name, Algorithm); }
std::string Method::C14N() const { return MethodText(kCanonical, Prefixed("ds", Name), Algorithm); }

std::string Value::Marshal() const { return ValueText(kEncoder, Name, Value); }
std::string Value::C14N() const { return ValueText(kCanonical, Prefixed("ds", Name), Value); }

std::string Transforms::Marshal() const { return TransformsText(kEncoder, *this, Name); }
std::string Transforms::C14N() const { return TransformsText(kCanonical, *this, Prefixed("ds", Name)); }

std::string Reference::Marshal() const {
  std::string out = "<" + Name;
  AppendAttr(&out, "URI", URI);
  out.append(">").append(Transforms.Marshal()).append(DigestMethod.Marshal()).append(DigestValue.Marshal());
  out.append("</").append(Name).append(">");
  return out;
}

// Changes the stored transforms, so a later Marshal shows the new names too. A second call gives
// the same text, since Prefixed adds nothing to a name that has its prefix and the other fields
// get the same values again.
std::string Reference::C14N() {
  for (Transform& t : Transforms.Transform) {
    t.Name = "ds:Transform";
    if (t.InclusiveNamespaces) {
      t.InclusiveNamespaces->Name = Prefixed("ec", t.InclusiveNamespaces->Name);
      // The exclusive-canonicalisation algorithm identifier is also the namespace of the
      // InclusiveNamespaces element, so one value serves for both.
      t.InclusiveNamespaces->NS = t.Algorithm;
    }
  }
  std::string out = "<ds:Reference";
  AppendCanonicalAttr(&out, "URI", URI);
  out.append(">").append(Transforms.C14N()).append(DigestMethod.C14N()).append(DigestValue.C14N());
  out.append("</ds:Reference>");
  return out;
}

std::string SignedInfo::Marshal() const {
  std::string out = "<" + Name;
  if (!NS.empty()) AppendAttr(&out, "xmlns:ds", NS);
  out.append(">").append(CanonicalizationMethod.Marshal()).append(SignatureMethod.Marshal());
  for (const sts::internal::Reference& r : Reference) out.append(r.Marshal());
  out.append("</").append(Name).append(">");
  return out;
}

std::string SignedInfo::C14N() {
  std::string out = "<ds:SignedInfo";
  // Needed when SignedInfo is canonicalised on its own, where nothing above it declares ds. Inside
  // Signature::C14N the outer tag has declared it, and exclusive canonicalisation does not repeat
  // a declaration, so NS should be empty there.
  if (!NS.empty()) AppendCanonicalAttr(&out, "xmlns:ds", NS);
  out.append(">").append(CanonicalizationMethod.C14N()).append(SignatureMethod.C14N());
  for (sts::internal::Reference& r : Reference) out.append(r.C14N());
  out.append("</ds:SignedInfo>");
  return out;
}

std::string KeyInfo::Marshal() const {
  return KeyInfoText(kEncoder, *this, Name, X509Data ? X509Data->Name : "");
}

std::string KeyInfo::C14N() const {
  return KeyInfoText(kCanonical, *this, Prefixed("ds", Name), X509Data ? Prefixed("ds", X509Data->Name) : "");
}

std::string Signature::Marshal() const {
  std::string out = "<" + Name;
  AppendAttr(&out, "xmlns:ds", NS);
  AppendAttr(&out, "Id", ID);
  out.append(">").append(SignedInfo.Marshal()).append(SignatureValue.Marshal()).append(KeyInfo.Marshal());
  out.append("</").append(Name).append(">");
  return out;
}

std::string Signature::C14N() {
  std::string out = "<ds:Signature";
  // Takes the fixed namespace and not the record's NS, so the text is the same whether or not NS
  // was filled.
  AppendCanonicalAttr(&out, "xmlns:ds", kDSNamespace);
  out.append(">").append(SignedInfo.C14N()).append(SignatureValue.C14N()).append(KeyInfo.C14N());
  out.append("</ds:Signature>");
  return out;
}

std::string Security::Marshal() const {
  std::string out = "<wsse:Security";
  AppendAttr(&out, "xmlns:wsse", WSSE);
  AppendAttr(&out, "xmlns:wsu", WSU);
  out.append(">").append(Timestamp.Marshal());
  if (BinarySecurityToken) out.append(BinarySecurityToken->Marshal());
  if (UsernameToken) out.append(UsernameToken->Marshal());
  out.append(Assertion);
  if (Signature) out.append(Signature->Marshal());
  out.append("</wsse:Security>");
  return out;
}

std::string Digest(std::string_view data) {
  unsigned char sum[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), sum);
  // The digest may contain zero bytes, so its length is given explicitly: 32 bytes become 44
  // base64 characters.
  return base::StdEncoding.Encode(std::string_view(reinterpret_cast<const char*>(sum), sizeof sum));
}

// The digest is taken now, so the element must not change after its canonical text was made. The
// id comes without the hash sign: _id gives the URI #_id. It is stored unescaped and escaped when
// written.
Reference NewReference(std::string_view id, std::string_view canonical) {
  Reference r;
  r.Name = "ds:Reference";
  r.URI = "#" + std::string(id);
  r.Transforms.Name = "ds:Transforms";
  r.Transforms.Transform.push_back(Transform{.Name = "ds:Transform", .Algorithm = std::string(kExcC14N)});
  r.DigestMethod = Method{.Name = "ds:DigestMethod", .Algorithm = std::string(kSHA256Digest)};
  r.DigestValue = Value{.Name = "ds:DigestValue", .Value = Digest(canonical)};
  return r;
}

}  // namespace tarn25::sts::internal
