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
// element ends. In text (character data, CDATA sections, attribute values
// and namespaces) a byte that is not UTF-8 or a character outside the XML
// 1.0 Char production is written as U+FFFD; in markup written as it stands
// (comments, processing instructions, directives, inner XML) it fails the
// call, as do names that are not XML names and nesting deeper than
// kMaxDepth elements.
//
// Thread-safety: an Encoder belongs to one caller at a time.
#pragma once

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "xml/decoder.h"
#include "xml/io.h"
#include "xml/short_copy.h"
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
  // nothing to hand over and only reports success. *out holds the output
  // once Flush returns or the encoder is gone.
  explicit Encoder(std::string* out) : out_(out), len_(out->size()), flushed_(len_) {}
  Encoder(const Encoder&) = delete;
  Encoder& operator=(const Encoder&) = delete;
  ~Encoder() {
    if (out_->size() > len_) out_->resize(len_);
  }

  // Indents every start tag and comment on a new line: `prefix`, then
  // `indent` once per open element.
  void Indent(std::string_view prefix, std::string_view indent);

  // Writes one token; a start element stays open until its end element.
  base::Error EncodeToken(const xml::Token& t);
  // EncodeToken of a start element, an end element and character data,
  // given as views. Character data keeps its line feeds unless asked to
  // escape them, as the record printer does for element content.
  base::Error EncodeStart(NameView name, const AttrView* attr, size_t num_attr);
  base::Error EncodeEnd(NameView name);
  base::Error EncodeText(std::string_view text, bool escape_newline = false);
  // Writes markup unchanged (a record's inner XML); it must be text XML can hold.
  base::Error EncodeRaw(std::string_view markup);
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
  // The prefix for an attribute namespace, declaring it in the open start
  // tag when new.
  std::string_view AttrPrefix(std::string_view url);
  // True when a binding other than the last one declares `prefix`.
  bool PrefixInUse(std::string_view prefix) const;
  // The start tag's checks in their order, for the error of a start tag that failed.
  static base::Error CheckStart(NameView name, const AttrView* attr, size_t num_attr);
  void WriteIndent(int depth_delta);

  // Output runs ahead in *out_: while encoding its size stays ahead of the
  // len_ bytes written, and Flush cuts it back to them.
  [[gnu::always_inline]] char* Room(size_t n) {
    if (out_->size() - len_ < n) Grow(n);
    return out_->data() + len_;
  }
  void Grow(size_t n);
  [[gnu::always_inline]] void Put(char c) {
    *Room(1) = c;
    ++len_;
  }
  [[gnu::always_inline]] void Write(std::string_view s) {
    Copy(Room(s.size()), s.data(), s.size());
    len_ += s.size();
  }
  [[gnu::always_inline]] static void Copy(char* p, const char* s, size_t n) { CopyShort(p, s, n); }
  // Writes s escaped, what XML cannot hold as U+FFFD.
  void WriteEscaped(std::string_view s, bool escape_newline);

  // A prefix declared for attributes; an empty prefix opens an element's scope.
  struct Binding {
    std::string prefix, url;
  };
  // An open element; an empty Local marks a hook's start.
  struct Tag {
    std::string space;
    std::string_view local() const { return is_long ? std::string_view(long_local) : std::string_view(short_local, short_len); }
    void SetLocal(std::string_view s) {
      is_long = s.size() > sizeof short_local;
      if (is_long) {
        long_local.assign(s);
      } else {
        Copy(short_local, s.data(), s.size());
        short_len = static_cast<uint8_t>(s.size());
      }
    }
    // Local names are mostly short: they are kept in line.
    char short_local[32];
    uint8_t short_len = 0;
    bool is_long = false;
    std::string long_local;
  };
  // Names that passed IsXMLName lately, by length and their ends: most
  // documents use a few names over and over.
  struct KnownName {
    uint8_t len = 0;
    char bytes[31];
  };
  KnownName known_names_[64];
  bool IsKnownXMLName(std::string_view s);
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
  size_t len_ = 0;            // bytes of *out_ written
  size_t flushed_ = 0;        // len_ when the output last held nothing unflushed
  base::Error write_err_;
  int seq_ = 0;
  std::string indent_, prefix_;
  int depth_ = 0;
  bool indenting_ = false, indented_in_ = false, put_newline_ = false;
  Stack<Binding> bindings_;  // innermost last
  // The namespace whose prefix AttrPrefix derived last, that prefix, and
  // its declaration as written (empty when the namespace cannot be written).
  std::string derived_url_, derived_prefix_, derived_decl_;
  Stack<Tag> tags_;
  std::vector<AttrView> attr_views_;  // a start token's attributes as views
};

}  // namespace xml
