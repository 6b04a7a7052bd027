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
// match their start tags; RawToken() does neither. NextView() hands out what
// Token() would, as views, for readers that copy only what they keep. The
// decoder never builds a tree, and it refuses documents nested deeper than
// kMaxDepth elements so that recursive consumers cannot overflow their stack.
// The first error is sticky: every later call returns it.
//
// Thread-safety: a Decoder belongs to one caller at a time.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "rt/descriptor.h"
#include "xml/io.h"
#include "xml/name_chars.h"
#include "xml/scan.h"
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
bool IsTypeAttr(const AttrView& a);

// The value of the element's type attribute, or nullptr.
const std::string* FindTypeAttr(const StartElement& s);

class Decoder {
 public:
  // Deepest element nesting Token() accepts.
  static constexpr int kMaxDepth = 1000;
  // The bounds on what one document may make the decoder hold, by default:
  // attributes of one start tag, namespace declarations included; namespace
  // declarations in scope at once, and distinct namespace URIs and prefixes
  // one document may name; bytes the translated namespaces of one start
  // tag's names may take.
  static constexpr size_t kMaxAttrs = size_t{1} << 20;
  static constexpr size_t kMaxNamespaces = size_t{1} << 20;
  static constexpr size_t kMaxTagSpaceBytes = size_t{256} << 20;

  // The reader must outlive the decoder.
  explicit Decoder(Reader* r);
  // Reads a document that is whole in memory where it lies, without copying
  // it into a buffer; `doc` must outlive the decoder.
  explicit Decoder(std::string_view doc);

  // Strict XML 1.0 checking; on after construction.
  bool Strict = true;
  // The bounds in force; tests lower them.
  size_t MaxAttrs = kMaxAttrs;
  size_t MaxNamespaces = kMaxNamespaces;
  size_t MaxTagSpaceBytes = kMaxTagSpaceBytes;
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
  // Told of each element of a polymorphic slot that is passed over because its
  // type attribute names a type TypeFunc does not know (a newer server's).
  // Absent by default: such elements are skipped silently.
  std::function<void(std::string_view element, std::string_view type)> Skipped;

  // The next token with namespace translation and nesting checks.
  // EndOfInput() between top-level items only.
  base::Result<xml::Token> Token();
  // Token() without copies: the same token as views into the decoder's
  // buffers, valid until the next read.
  base::Error NextView(TokenView* out);
  // The next token without translation or nesting checks.
  base::Result<xml::Token> RawToken();
  // Reads up to and including the end tag of the element whose start tag
  // was read last, skipping nested elements whole.
  base::Error Skip();
  // The usual content of a scalar element in one step: when the element
  // whose start tag was read last holds text only (no markup) and its end
  // tag follows, both are read and *text views the text until the next
  // read, as NextView would have handed it out. False, with nothing read,
  // otherwise; false also when the text is refused, with the error NextView
  // then returns.
  bool TakeText(std::string_view* text);
  // A child of the open element in its simplest form, seen ahead without
  // reading it: a start tag without prefix or attributes, text without
  // markup, references, carriage returns, "]" or bytes that need checking,
  // and an end tag written like the start tag, all in the buffer. A reader
  // that stores the text reads the element with TakeLeaf; one that does not
  // goes on with NextView, which hands out the same element.
  struct Leaf {
    std::string_view local;  // the element's name
    std::string_view text;   // views the buffer until the next read
    size_t size = 0;         // bytes from the start tag's "<" to the end tag's ">"
    int lines = 0;
  };
  bool PeekLeaf(Leaf* out) const;
  // Reads the element PeekLeaf saw last, as NextView and TakeText would.
  void TakeLeaf(const Leaf& leaf) { Take(leaf.size, leaf.lines); }
  // The namespace an unprefixed element name here stands for.
  std::string_view DefaultElementSpace() const;
  // The size of a document read in place; 0 for one read through a Reader.
  size_t DocumentSize() const { return r_ == nullptr ? inlen_ : 0; }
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
  // Whether a capture runs; the bytes captured so far, and those captured
  // since an earlier size.
  bool Capturing() const { return saved_ != nullptr; }
  size_t CaptureSize() const { return capture_.size(); }
  std::string_view Captured(size_t from) const { return std::string_view(capture_).substr(from); }

 private:
  enum class EntryKind { kStart, kNamespace, kEof };
  struct Entry {
    EntryKind kind = EntryKind::kStart;
    std::string_view space;  // kStart: the element's translated namespace; interned
    std::string raw;         // kStart: the element's name as written, unless it lies in a document read in place
    const char* in_doc = nullptr;  // where the name lies in the document, or nullptr: in raw
    size_t in_doc_size = 0;
    size_t colon = std::string::npos;
    [[gnu::always_inline]] std::string_view Raw() const {
      return in_doc != nullptr ? std::string_view(in_doc, in_doc_size) : raw;
    }
    [[gnu::always_inline]] std::string_view Prefix() const {
      return colon == std::string::npos ? std::string_view() : std::string_view(Raw().data(), colon);
    }
    [[gnu::always_inline]] std::string_view Local() const {
      std::string_view n = Raw();
      return colon == std::string::npos ? n : std::string_view(n.data() + colon + 1, n.size() - colon - 1);
    }
  };
  // The open elements; a popped entry keeps its storage for the next push.
  class Stack {
   public:
    bool empty() const { return n_ == 0; }
    size_t size() const { return n_; }
    Entry& back() { return items_[n_ - 1]; }
    const Entry& back() const { return items_[n_ - 1]; }
    const Entry& operator[](size_t i) const { return items_[i]; }
    Entry& push(EntryKind kind) {
      if (n_ == items_.size()) items_.emplace_back();
      Entry& e = items_[n_++];
      e.kind = kind;
      return e;
    }
    void pop_back() { --n_; }
    // A new entry at position i.
    void insert(size_t i, EntryKind kind) {
      push(kind);
      std::rotate(items_.begin() + static_cast<std::ptrdiff_t>(i), items_.begin() + static_cast<std::ptrdiff_t>(n_ - 1),
                  items_.begin() + static_cast<std::ptrdiff_t>(n_));
    }

   private:
    std::vector<Entry> items_;
    size_t n_ = 0;
  };
  // A prefix binding; bindings_ is scoped like the elements that declare them.
  // Each binding remembers the one of its prefix it hides, so that lookups
  // and restores take one step however many bindings are in scope.
  static constexpr size_t kNoBinding = SIZE_MAX;
  struct Binding {
    std::string prefix;
    const std::string* uri;  // interned: views of it outlive the binding
    size_t hidden;           // the binding of the same prefix in force before, or kNoBinding
    size_t* innermost;       // the prefix's entry in innermost_; nullptr for the default namespace
  };
  struct PrefixHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
  };
  // Bytes of a tag, where they lie in the input buffer or, once the buffer
  // is to be refilled, copied out.
  struct Piece {
    std::string text;
    const char* borrowed = nullptr;  // `size` bytes in the buffer; else text
    size_t size = 0;
    std::string_view View() const { return borrowed != nullptr ? std::string_view(borrowed, size) : text; }
    void Borrow(const char* p, size_t n) {
      borrowed = p;
      size = n;
    }
    void Keep() {
      if (borrowed != nullptr) text.assign(borrowed, size);
      borrowed = nullptr;
    }
  };
  // A name as written, split at its first colon.
  struct RawName : Piece {
    size_t colon = std::string::npos;
    std::string_view Name() const { return View(); }
    // The colon lies inside the name: the parts are cut without substr's range check.
    std::string_view Prefix() const {
      return colon == std::string::npos ? std::string_view() : std::string_view(Name().data(), colon);
    }
    std::string_view Local() const {
      std::string_view n = Name();
      return colon == std::string::npos ? n : std::string_view(n.data() + colon + 1, n.size() - colon - 1);
    }
  };
  struct RawAttr {
    RawName name;
    Piece value;
  };

  // Byte level.
  bool GetByte(uint8_t* b);
  bool GetByteSlow(uint8_t* b);
  bool MustGetByteSlow(uint8_t* b);
  bool MustGetByte(uint8_t* b);
  void UngetByte(uint8_t b);
  bool Fill();
  void Take(size_t n, int lines);

  // Raw tokens land in the scratch members below; false on error (in err_).
  bool ReadRaw();
  bool ReadDirective();
  bool ReadProcInst();
  bool ReadStartTag();
  bool ReadEndTag();
  enum class TagStep { kNone, kAttr, kEnd };
  TagStep TagRest();
  void CloseEmpty();
  bool ReadText(int quote, bool cdata, std::string* out);
  bool ReadCharData();
  bool CheckText(std::string_view s);
  bool ReadEntity(std::string* buf);
  bool ReadAttrValue(Piece* out);
  void KeepTag();  // copies out what the tag being read borrows
  bool ReadNameBytes(std::string* buf);
  bool ReadName(std::string* out);
  bool ReadQName(RawName* out);
  void SkipSpace();
  void SkipSpaceSlow();
  // The raw token as views, names as written.
  void RawView(TokenView* out);

  void Fail(std::string msg);
  void Fail(base::Error err) { err_ = std::move(err); }

  std::string_view Translate(std::string_view space, std::string_view local, bool is_element_name) const;
  // The namespace of a start tag's element name, stable while it is open.
  std::string_view ElementSpace(std::string_view written, std::string_view local);
  // Opens the element whose start tag was just read.
  void PushOpen(std::string_view space, std::string_view written, size_t colon, bool in_buffer);
  // The next token of the usual strict document, read straight from the
  // buffer into *out when the whole token lies there and needs nothing the
  // general path does; false, with nothing read, otherwise.
  bool FastView(TokenView* out);
  bool FastStart(TokenView* out);
  bool FastText(TokenView* out);
  base::Error NextViewSlow(TokenView* out);
  // Hands out the open element's end tag and closes it.
  void CloseOpen(TokenView* out);
  // False, with the error in err_, past kMaxNamespaces.
  bool PushNamespace(std::string_view prefix, std::string_view uri);
  // nullptr, with the error in err_, past kMaxNamespaces distinct names.
  const std::string* Intern(std::string_view s);
  bool CheckTagSpaces(size_t bytes, std::string_view local);
  void TooManyAttrs(std::string_view local);
  base::Error PopElement(std::string_view space, std::string_view local);
  void PopOpen();  // the open element and its namespace declarations
  // TakeText for text with references, carriage returns or bytes to check
  // between p and the end tag at q; `refs_only` when its only stops are
  // references and no byte needs checking.
  bool TakeRefText(const char* p, const char* q, int lines, bool refs_only, size_t n, std::string_view* text);
  void PopNamespaces();
  bool AutoCloses(std::string_view open) const;

  Reader* r_;
  std::vector<std::unique_ptr<Reader>> adapters_, owned_readers_;
  base::Error read_err_;
  std::vector<char> inbuf_;
  const char* buf_ = nullptr;  // the bytes being read: inbuf_, or a document read in place
  size_t inpos_ = 0, inlen_ = 0;
  bool input_done_ = false;
  int pushed_byte_ = -1;
  bool served_pushed_ = false;  // the byte taken last came from pushed_byte_

  std::string* saved_ = nullptr;
  std::string capture_;

  Stack stack_;
  std::vector<Binding> bindings_;
  // Every prefix bound so far, with the index of its binding in force (kNoBinding: none).
  std::unordered_map<std::string, size_t, PrefixHash, std::equal_to<>> innermost_;
  std::set<std::string, std::less<>> interned_;  // every URI bound so far, and unbound prefixes
  const std::string* default_uri_ = nullptr;  // the innermost binding of the empty prefix, if any
  size_t default_binding_ = kNoBinding;
  // The attribute prefix translated last and its namespace; empty once the bindings change.
  std::string last_prefix_;
  std::string_view last_space_;
  int depth_ = 0;
  int hook_depth_ = 0;

  // The raw token read last.
  TokenView::Kind raw_kind_ = TokenView::Kind::kCharData;
  RawName tag_;                // start and end tags
  std::vector<RawAttr> attrs_;  // the first num_attrs_ are the start tag's
  size_t num_attrs_ = 0;
  bool in_tag_ = false;        // tag_ and attrs_ may borrow from the buffer
  std::string text_;           // text, comment, directive, instruction content
  std::string_view text_view_;  // character data: in text_ or in the input buffer
  std::string target_;         // instruction target
  bool raw_close_ = false;     // the raw token is the pending close in close_space_, close_local_
  bool end_is_open_ = false;   // the raw end tag was read as the open element's name
  std::vector<AttrView> attr_views_;
  std::string end_space_, end_local_;  // an end tag's name once its element is popped

  bool need_close_ = false;
  std::string close_space_, close_local_;
  bool has_next_token_ = false;  // the raw token is held back for the next read

  base::Error err_;
  int line_ = 1;
  int64_t offset_ = 0;
};

// The entry points called once per element are defined here, so that
// readers inline them.

[[gnu::always_inline]] inline void Decoder::Take(size_t n, int lines) {
  if (saved_ != nullptr) saved_->append(buf_ + inpos_, n);
  inpos_ += n;
  offset_ += static_cast<int64_t>(n);
  line_ += lines;
}

[[gnu::always_inline]] inline void Decoder::PopOpen() {
  stack_.pop_back();
  --depth_;
  if (!stack_.empty() && stack_.back().kind == EntryKind::kNamespace) PopNamespaces();
}

[[gnu::always_inline]] inline bool Decoder::TakeText(std::string_view* text) {
  if (!Strict || err_ || need_close_ || has_next_token_ || pushed_byte_ >= 0 || stack_.empty() ||
      stack_.back().kind != EntryKind::kStart) {
    return false;
  }
  const Entry& open = stack_.back();
  const char* p = buf_ + inpos_;
  const char* end = buf_ + inlen_;
  int lines = 0;
  bool check = false;
  const char* q = scan::ScanText(p, end, -1, &lines, &check);
  bool plain = !check, refs_only = true;
  // References, carriage returns and "]" are passed over to find the end.
  while (q < end && *q != '<') {
    plain = false;
    refs_only &= *q == '&';
    q = scan::ScanText(q + 1, end, -1, &lines, &check);
  }
  std::string_view raw = open.Raw();
  size_t n = raw.size();
  if (q == end || static_cast<size_t>(end - q) < n + 3 || q[1] != '/' || q[2 + n] != '>' ||
      !SameName(std::string_view(q + 2, n), raw)) {
    return false;
  }
  if (!plain) return TakeRefText(p, q, lines, refs_only && !check, n, text);
  *text = std::string_view(p, static_cast<size_t>(q - p));
  Take(static_cast<size_t>(q - p) + n + 3, lines);
  PopOpen();
  return true;
}

[[gnu::always_inline]] inline bool Decoder::PeekLeaf(Leaf* out) const {
  if (!Strict || err_ || need_close_ || has_next_token_ || pushed_byte_ >= 0 || depth_ >= kMaxDepth ||
      stack_.empty() || stack_.back().kind != EntryKind::kStart) {
    return false;
  }
  const char* p = buf_ + inpos_;
  const char* end = buf_ + inlen_;
  if (end - p < 2 || p[0] != '<' || !scan::IsNameStartASCII(static_cast<uint8_t>(p[1]))) return false;
  uint8_t seen = 0;
  const char* q = scan::NameEnd(p + 1, end, &seen);
  // A prefix needs translating; an unprefixed "xmlns" element stays in no namespace.
  if (q == end || *q != '>' || (seen & (scan::kNeedsCheck | scan::kColon)) != 0) return false;
  std::string_view local(p + 1, static_cast<size_t>(q - p - 1));
  if (SameName(local, "xmlns")) return false;
  const char* text = q + 1;
  int lines = 0;
  bool check = false;
  const char* r = scan::ScanText(text, end, -1, &lines, &check);
  size_t n = local.size();
  if (check || r == end || *r != '<' || static_cast<size_t>(end - r) < n + 3 || r[1] != '/' || r[2 + n] != '>' ||
      !SameName(std::string_view(r + 2, n), local)) {
    return false;
  }
  out->local = local;
  out->text = std::string_view(text, static_cast<size_t>(r - text));
  out->size = static_cast<size_t>(r + n + 3 - p);
  out->lines = lines;
  return true;
}

}  // namespace xml
