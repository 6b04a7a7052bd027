// Tokens of an XML 1.0 document, shared by the tokenizer and the writer.
//
// Tokens own their bytes: a token returned by the Decoder stays valid after
// the next read, so Copy() is an ordinary copy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace xml {

// The namespace URI the prefix "xml" stands for.
inline constexpr std::string_view kXMLNamespace = "http://www.w3.org/XML/1998/namespace";

// A qualified name. After namespace translation Space holds the namespace
// URI; a prefix that no declaration binds stays in Space as written.
struct Name {
  std::string Space;
  std::string Local;
  friend bool operator==(const Name&, const Name&) = default;
};

struct Attr {
  xml::Name Name;
  std::string Value;
  friend bool operator==(const Attr&, const Attr&) = default;
};

struct EndElement {
  xml::Name Name;
  friend bool operator==(const EndElement&, const EndElement&) = default;
};

// A start tag, or the start of an empty-element tag. Attr keeps document order.
struct StartElement {
  xml::Name Name;
  std::vector<xml::Attr> Attr;

  StartElement Copy() const { return *this; }
  // The end tag that closes this element.
  EndElement End() const { return EndElement{Name}; }
  friend bool operator==(const StartElement&, const StartElement&) = default;
};

// Character data after entity replacement and line-end normalisation;
// CDATA sections arrive as CharData too.
struct CharData {
  std::string Data;
  CharData Copy() const { return *this; }
  friend bool operator==(const CharData&, const CharData&) = default;
};

// The text between "<!--" and "-->".
struct Comment {
  std::string Data;
  Comment Copy() const { return *this; }
  friend bool operator==(const Comment&, const Comment&) = default;
};

// A processing instruction: target and the content after the white space
// that follows it, up to "?>".
struct ProcInst {
  std::string Target;
  std::string Inst;
  ProcInst Copy() const { return *this; }
  friend bool operator==(const ProcInst&, const ProcInst&) = default;
};

// The text between "<!" and ">" of any other markup declaration.
struct Directive {
  std::string Data;
  Directive Copy() const { return *this; }
  friend bool operator==(const Directive&, const Directive&) = default;
};

using Token = std::variant<StartElement, EndElement, CharData, Comment, ProcInst, Directive>;

// Borrowed forms of the tokens, for readers that take what they need without
// copying: the views stay valid until the decoder reads again.
struct NameView {
  std::string_view Space;
  std::string_view Local;
  xml::Name Own() const { return xml::Name{std::string(Space), std::string(Local)}; }
};

struct AttrView {
  NameView Name;
  std::string_view Value;
  xml::Attr Own() const { return xml::Attr{Name.Own(), std::string(Value)}; }
};

struct TokenView {
  enum class Kind : uint8_t { kStart, kEnd, kCharData, kComment, kProcInst, kDirective };
  Kind kind = Kind::kCharData;
  NameView name;               // start and end tags; a processing instruction's target in Local
  const AttrView* attr = nullptr;  // start tags, document order
  size_t num_attr = 0;
  std::string_view data;       // text, comment, directive, processing instruction content

  xml::StartElement OwnStart() const;
  xml::Token Own() const;
};

}  // namespace xml
