// The streaming XML writer: tokens in, well-formed XML 1.0 out.
//
//   std::string out;
//   xml::StringWriter w(&out);
//   xml::Encoder e(&w);
//   xml::StartElement s{{"urn:tarn25", "RetrieveServiceContent"}, {}};
//   s.Attr.push_back(xml::TypeAttr("xsd:string"));
//   e.EncodeToken(s);                    // <RetrieveServiceContent xmlns="urn:tarn25" ...>
//   e.EncodeToken(xml::CharData{"a<b"});
//   e.EncodeToken(s.End());
//   e.Flush();
//
// An element with a namespace declares it as the default namespace; an
// attribute with a namespace gets a prefix derived from the namespace,
// declared in the start tag that first needs it and forgotten when that
// element ends. Text that XML cannot hold (bytes that are not UTF-8,
// characters outside the XML 1.0 Char production) fails the call instead of
// being written, and so does nesting deeper than kMaxDepth elements.
//
// Thread-safety: an Encoder belongs to one caller at a time.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "xml/decoder.h"
#include "xml/io.h"
#include "xml/token.h"

namespace xml {

// The attribute naming a value's concrete type, xsi:type="<type_name>".
Attr TypeAttr(std::string_view type_name);

class Encoder {
 public:
  // Deepest element nesting the encoder writes.
  static constexpr int kMaxDepth = 1000;

  // The writer must outlive the encoder.
  explicit Encoder(Writer* w) : w_(w) {}

  // Indents every start tag and comment on a new line: `prefix`, then
  // `indent` once per open element.
  void Indent(std::string_view prefix, std::string_view indent);

  // Writes one token; a start element stays open until its end element.
  base::Error EncodeToken(const xml::Token& t);
  // Writes text as a CDATA section (split around any "]]>"); nothing for empty text.
  base::Error EncodeCDATA(std::string_view text);
  // Hands buffered output to the writer; returns the first write error.
  base::Error Flush();

  // Custom element hooks write between BeginHook and EndHook: inside, an end
  // tag may close only elements the hook opened. EndHook fails when the hook
  // left one of its elements open; `hook` names the hook's type in the message.
  void BeginHook();
  base::Error EndHook(std::string_view hook);

 private:
  base::Error WriteStart(const StartElement& s);
  base::Error WriteEnd(const xml::Name& n);
  // The prefix for an attribute namespace, declaring it in the open start tag when new.
  std::string AttrPrefix(const std::string& url);
  void WriteIndent(int depth_delta);
  void Write(std::string_view s) { buf_.append(s); }

  Writer* w_;
  std::string buf_;
  base::Error write_err_;
  int seq_ = 0;
  std::string indent_, prefix_;
  int depth_ = 0;
  bool indented_in_ = false, put_newline_ = false;
  std::map<std::string, std::string, std::less<>> attr_ns_;      // prefix -> URI
  std::map<std::string, std::string, std::less<>> attr_prefix_;  // URI -> prefix
  std::vector<std::string> prefixes_;  // "" opens each element's scope
  std::vector<xml::Name> tags_;        // an empty Local marks a hook's start
};

}  // namespace xml
