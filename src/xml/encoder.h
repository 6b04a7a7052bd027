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
  // Appends straight to *out, which must outlive the encoder: Flush has
  // nothing to hand over and only reports success.
  explicit Encoder(std::string* out) : out_(out), flushed_(out->size()) {}

  // Indents every start tag and comment on a new line: `prefix`, then
  // `indent` once per open element.
  void Indent(std::string_view prefix, std::string_view indent);

  // Writes one token; a start element stays open until its end element.
  base::Error EncodeToken(const xml::Token& t);
  // EncodeToken of a start element, an end element and character data,
  // given as views.
  base::Error EncodeStart(NameView name, const AttrView* attr, size_t num_attr);
  base::Error EncodeEnd(NameView name);
  base::Error EncodeText(std::string_view text);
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
  // The prefix for an attribute namespace, declaring it in the open start tag when new.
  std::string_view AttrPrefix(std::string_view url);
  // True when a binding other than the last one declares `prefix`.
  bool PrefixInUse(std::string_view prefix) const;
  void WriteIndent(int depth_delta);
  void Write(std::string_view s) { out_->append(s); }

  // A prefix declared for attributes; an empty prefix opens an element's scope.
  struct Binding {
    std::string prefix, url;
  };
  // An open element; an empty Local marks a hook's start.
  struct Tag {
    std::string space, local;
  };
  // Entries past the count keep their storage for the next push.
  template <class T>
  struct Stack {
    std::vector<T> items;
    size_t n = 0;
    T& push() {
      if (n == items.size()) items.emplace_back();
      return items[n++];
    }
  };

  Writer* w_ = nullptr;
  std::string buf_;
  std::string* out_ = &buf_;  // buf_, or the caller's string
  size_t flushed_ = 0;        // out_'s size when it last held nothing unflushed
  base::Error write_err_;
  int seq_ = 0;
  std::string indent_, prefix_;
  int depth_ = 0;
  bool indented_in_ = false, put_newline_ = false;
  Stack<Binding> bindings_;  // innermost last
  std::string derived_url_, derived_prefix_;  // the namespace whose prefix AttrPrefix derived last, and that prefix
  Stack<Tag> tags_;
  std::vector<AttrView> attr_views_;  // a start token's attributes as views
};

}  // namespace xml
