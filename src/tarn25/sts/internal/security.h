// The WS-Security header and XML-signature records, each with its encoder
// form (Marshal: what goes on the wire) and, where it takes part in a
// signature, its exclusive-canonical form (C14N: what a digest covers).
//
//   sts::internal::Timestamp ts{.ID = id, .Created = now, .Expires = later};
//   sts::internal::Reference r = sts::internal::NewReference(ts.ID, ts.C14N());
//   std::string wire = ts.Marshal();
//
// There is no general canonicaliser: each writer produces its canonical
// text directly. Values are escaped as exclusive canonicalisation does, so
// any text (a key id, a user name) gives the bytes a server computes.
//
// Thread-safety: plain values.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarn25::sts::internal {

inline constexpr std::string_view kDSNamespace = "http://www.w3.org/2000/09/xmldsig#";
inline constexpr std::string_view kXSINamespace = "http://www.w3.org/2001/XMLSchema-instance";
inline constexpr std::string_view kExcC14N = "http://www.w3.org/2001/10/xml-exc-c14n#";
inline constexpr std::string_view kSHA256Digest = "http://www.w3.org/2001/04/xmlenc#sha256";
inline constexpr std::string_view kRSASHA256 = "http://www.w3.org/2001/04/xmldsig-more#rsa-sha256";
inline constexpr std::string_view kWSSENamespace =
    "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd";
inline constexpr std::string_view kWSUNamespace =
    "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd";
inline constexpr std::string_view kWSSE11Namespace = "http://docs.oasis-open.org/wss/oasis-wss-wssecurity-secext-1.1.xsd";
inline constexpr std::string_view kSAMLTokenType = "http://docs.oasis-open.org/wss/oasis-wss-saml-token-profile-1.1#SAMLV2.0";
inline constexpr std::string_view kSAMLID = "http://docs.oasis-open.org/wss/oasis-wss-saml-token-profile-1.1#SAMLID";
inline constexpr std::string_view kBase64Binary =
    "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-soap-message-security-1.0#Base64Binary";
inline constexpr std::string_view kX509v3 =
    "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-x509-token-profile-1.0#X509v3";

// Character data and attribute values escaped as exclusive canonicalisation
// writes them: text "&", "<", ">", CR; attributes "&", "<", '"', TAB, LF, CR.
void AppendC14NText(std::string* out, std::string_view s);
void AppendC14NAttr(std::string* out, std::string_view s);
// Both forms of `name="value"` with a leading blank: encoder and canonical.
void AppendAttr(std::string* out, std::string_view name, std::string_view value);
void AppendCanonicalAttr(std::string* out, std::string_view name, std::string_view value);

struct Timestamp {
  std::string NS{kWSUNamespace};
  std::string ID{};
  std::string Created{};
  std::string Expires{};
  std::string Marshal() const;
  std::string C14N() const;  // the same bytes as Marshal's
};

struct BinarySecurityToken {
  std::string EncodingType{kBase64Binary};
  std::string ValueType{kX509v3};
  std::string ID{};
  std::string Value{};
  std::string Marshal() const;
};

struct UsernameToken {
  std::string Username{};
  std::string Password{};
  std::string Marshal() const;
};

struct Method {
  std::string Name{};  // "ds:DigestMethod"
  std::string Algorithm{};
  std::string Marshal() const;
  std::string C14N() const;
};

struct Value {
  std::string Name{};
  std::string Value{};
  std::string Marshal() const;
  std::string C14N() const;
};

struct InclusiveNamespaces {
  std::string Name{};
  std::string NS{};  // "xmlns:ec"
  std::string PrefixList{};
};

struct Transform {
  std::string Name{};
  std::string Algorithm{};
  std::optional<sts::internal::InclusiveNamespaces> InclusiveNamespaces{};
};

struct Transforms {
  std::string Name{};
  std::vector<sts::internal::Transform> Transform{};
  std::string Marshal() const;
  std::string C14N() const;
};

struct Reference {
  std::string Name{};
  std::string URI{};
  sts::internal::Transforms Transforms{};
  Method DigestMethod{};
  Value DigestValue{};
  std::string Marshal() const;
  // Names every transform "ds:Transform" and its inclusive namespaces "ec:...".
  std::string C14N();
};

struct SignedInfo {
  std::string Name{};
  std::string NS{};  // "xmlns:ds"; empty: none
  Method CanonicalizationMethod{};
  Method SignatureMethod{};
  std::vector<sts::internal::Reference> Reference{};
  std::string Marshal() const;
  std::string C14N();
};

struct SecurityReference {
  std::string URI{};
  std::string ValueType{};
};

struct KeyIdentifier {
  std::string ValueType{};
  std::string ID{};
};

struct SecurityTokenReference {
  std::string WSSE11{};
  std::string TokenType{};
  std::optional<SecurityReference> Reference{};
  std::optional<sts::internal::KeyIdentifier> KeyIdentifier{};
};

struct X509Data {
  std::string Name{};
  // The element's inner markup as received (the certificate element with
  // its text), written unchanged.
  std::string X509Certificate{};
};

struct KeyInfo {
  std::string Name{};
  std::string NS{};  // "xmlns:ds"; empty: none
  std::optional<sts::internal::SecurityTokenReference> SecurityTokenReference{};
  std::optional<sts::internal::X509Data> X509Data{};
  std::string Marshal() const;
  std::string C14N() const;
};

struct Signature {
  std::string Name{};
  std::string NS{};
  std::string ID{};  // "Id", written also when empty
  sts::internal::SignedInfo SignedInfo{};
  Value SignatureValue{};
  sts::internal::KeyInfo KeyInfo{};
  std::string Marshal() const;
  // Without the Id.
  std::string C14N();
};

struct Security {
  std::string WSSE{kWSSENamespace};
  std::string WSU{kWSUNamespace};
  sts::internal::Timestamp Timestamp{};
  std::optional<sts::internal::BinarySecurityToken> BinarySecurityToken{};
  std::optional<sts::internal::UsernameToken> UsernameToken{};
  std::string Assertion{};  // raw
  std::optional<sts::internal::Signature> Signature{};
  std::string Marshal() const;
};

// A reference to the element `id` whose canonical text is `canonical`: one
// exclusive-canonicalisation transform and its SHA-256 digest.
Reference NewReference(std::string_view id, std::string_view canonical);

// Standard base64 of the SHA-256 digest of `data`.
std::string Digest(std::string_view data);

}  // namespace tarn25::sts::internal
