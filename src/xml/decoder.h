// The XML 1.0 tokenizer: a single-pass, streaming reader of UTF-8 documents.
//
//   xml::StringReader in(text);
//   xml::Decoder d(&in);
//   for (;;) {
//     base::Result<xml::Token> t = d.Token();
//     if (!t.ok()) {
//       if (t.error().Is(xml::EndOfInput())) break;   // the document ended
//       return t.error();                            // "XML syntax error on line 3: ..."
//     }
//     if (auto* s = std::get_if<xml::StartElement>(&*t)) ...
//   }
//
// Token() translates namespace prefixes into URIs and checks that end tags
// match their start tags; RawToken() does neither. The decoder never builds a
// tree, and it refuses documents nested deeper than kMaxDepth elements so that
// recursive consumers cannot overflow their stack. The first error is sticky:
// every later call returns it.
//
// Thread-safety: a Decoder belongs to one caller at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "rt/descriptor.h"
#include "xml/io.h"
#include "xml/token.h"

namespace xml {

// Payload of every grammar failure; the error text is
// "XML syntax error on line <Line>: <Msg>".
struct SyntaxError : base::ErrorPayload {
  std::string Msg;
  int Line = 0;
};

// A syntax error as an Error.
base::Error MakeSyntaxError(std::string msg, int line);

// The XML Schema instance namespace, home of the type attribute.
inline constexpr std::string_view kXSINamespace = "http://www.w3.org/2001/XMLSchema-instance";

// True for the attribute naming a value's concrete type: local name "type"
// in the XML Schema instance namespace, or written with an undeclared "xsi"
// prefix (servers send both).
bool IsTypeAttr(const xml::Attr& a);

// The value of the element's type attribute, or nullptr.
const std::string* FindTypeAttr(const StartElement& s);

class Decoder {
 public:
  // Deepest element nesting Token() accepts.
  static constexpr int kMaxDepth = 1000;

  // The reader must outlive the decoder.
  explicit Decoder(Reader* r);

  // Strict XML 1.0 checking; on after construction.
  bool Strict = true;
  // Element names closed automatically in non-strict mode.
  std::vector<std::string> AutoClose;
  // Extra named entities, consulted after the five built-in ones.
  const std::map<std::string, std::string, std::less<>>* Entity = nullptr;
  // Turns a reader of a declared non-UTF-8 encoding into a UTF-8 reader.
  // The returned reader replaces the input; it may keep `input` alive.
  std::function<base::Result<std::unique_ptr<Reader>>(std::string_view charset, Reader* input)>
      CharsetReader;
  // Namespace of unprefixed element names when no default is declared.
  std::string DefaultSpace;
  // Resolves a type attribute's name to a type for polymorphic slots;
  // nullptr when the name is unknown. Absent by default.
  std::function<const rt::Type*(std::string_view name)> TypeFunc;

  // The next token with namespace translation and nesting checks.
  // EndOfInput() between top-level items only.
  base::Result<xml::Token> Token();
  // The next token without translation or nesting checks.
  base::Result<xml::Token> RawToken();
  // Reads up to and including the end tag of the element whose start tag
  // was read last, skipping nested elements whole.
  base::Error Skip();
  // Input bytes consumed so far.
  int64_t InputOffset() const { return offset_; }
  // Current input line, counted from 1.
  int Line() const { return line_; }

  // Custom element-decoding hooks run between BeginHook() and EndHook():
  // inside, Token() reports EndOfInput() once the element whose start tag
  // was just read has ended, and RawToken() is refused.
  void BeginHook();
  // False when the hook left part of its element unread.
  bool EndHook();

  // Raw inner-XML capture: while on, every byte taken from the input is also
  // appended to the capture buffer.
  void StartCapture();
  // Stops capturing and returns what was captured.
  std::string StopCapture();

 private:
  enum class EntryKind { kStart, kNamespace, kEof };
  struct Entry {
    EntryKind kind;
    xml::Name name;        // kStart: the element; kNamespace: Local is the prefix
    std::string previous;  // kNamespace: the binding it replaced
    bool had_previous = false;
  };

  // Byte level.
  bool GetByte(uint8_t* b);
  bool MustGetByte(uint8_t* b);
  void UngetByte(uint8_t b);
  bool Fill();

  base::Result<xml::Token> ReadRaw();
  base::Result<xml::Token> ReadDirective();
  base::Result<xml::Token> ReadProcInst();
  base::Result<xml::Token> ReadStartTag();
  bool ReadText(int quote, bool cdata, std::string* out);
  bool ReadEntity(std::string* buf);
  bool ReadAttrValue(std::string* out);
  bool ReadNameBytes(std::string* buf);
  bool ReadName(std::string* out);
  bool ReadQName(xml::Name* out);
  void SkipSpace();

  void Fail(std::string msg);
  void Fail(base::Error err) { err_ = std::move(err); }

  void Translate(xml::Name* n, bool is_element_name) const;
  void PushNamespace(const std::string& prefix, const std::string& uri);
  base::Error PopElement(const EndElement& end);
  bool AutoCloses(const xml::Name& open) const;

  Reader* r_;
  std::vector<std::unique_ptr<Reader>> adapters_, owned_readers_;
  base::Error read_err_;
  std::vector<char> inbuf_;
  size_t inpos_ = 0, inlen_ = 0;
  bool input_done_ = false;
  int pushed_byte_ = -1;

  std::string* saved_ = nullptr;
  std::string capture_;

  std::vector<Entry> stack_;
  std::map<std::string, std::string, std::less<>> ns_;
  int depth_ = 0;
  int hook_depth_ = 0;

  bool need_close_ = false;
  xml::Name to_close_;
  bool has_next_token_ = false;
  xml::Token next_token_;

  base::Error err_;
  int line_ = 1;
  int64_t offset_ = 0;
};

}  // namespace xml
