#include "xml/decoder.h"

#include <algorithm>
#include <cstring>

#include "base/format.h"
#include "xml/name_chars.h"
#include "xml/utf8.h"

namespace xml {
namespace {

constexpr size_t kBufferSize = 64 * 1024;

bool IsSpace(uint8_t b) { return b == ' ' || b == '\t' || b == '\n' || b == '\r'; }

bool IsNameByte(uint8_t b) {
  return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '_' ||
         b == ':' || b == '.' || b == '-';
}

bool IsUnquotedValueByte(uint8_t b) {
  return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '_' ||
         b == ':' || b == '-';
}

bool EqualFold(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
           return lower(x) == lower(y);
         });
}

std::string_view BuiltinEntity(std::string_view name) {
  if (name == "lt") return "<";
  if (name == "gt") return ">";
  if (name == "amp") return "&";
  if (name == "apos") return "'";
  if (name == "quot") return "\"";
  return {};
}

// The value of the pseudo-attribute `param` in an XML declaration's content.
std::string PseudoAttr(std::string_view param, std::string_view s) {
  std::string key = std::string(param) + "=";
  size_t i = s.find(key);
  if (i == std::string_view::npos) return "";
  std::string_view v = s.substr(i + key.size());
  if (v.empty() || (v[0] != '\'' && v[0] != '"')) return "";
  size_t end = v.find(v[0], 1);
  if (end == std::string_view::npos) return "";
  return std::string(v.substr(1, end - 1));
}

// Hands a charset reader what the decoder buffered, then the rest of the input.
class RestReader : public Reader {
 public:
  RestReader(std::string buffered, Reader* rest) : buffered_(std::move(buffered)), rest_(rest) {}
  size_t Read(char* buf, size_t n, base::Error* err) override {
    if (pos_ < buffered_.size()) {
      size_t take = std::min(n, buffered_.size() - pos_);
      std::memcpy(buf, buffered_.data() + pos_, take);
      pos_ += take;
      return take;
    }
    return rest_ ? rest_->Read(buf, n, err) : (*err = EndOfInput(), 0);
  }

 private:
  std::string buffered_;
  size_t pos_ = 0;
  Reader* rest_;
};

}  // namespace

base::Error MakeSyntaxError(std::string msg, int line) {
  auto p = std::make_shared<SyntaxError>();
  p->Msg = msg;
  p->Line = line;
  return base::Error(base::Sprintf("XML syntax error on line %d: %s", line, msg)).WithPayload(p);
}

Decoder::Decoder(Reader* r) : r_(r), inbuf_(kBufferSize) {}

void Decoder::Fail(std::string msg) { err_ = MakeSyntaxError(std::move(msg), line_); }

bool Decoder::Fill() {
  if (input_done_) {
    if (!err_) err_ = read_err_;
    return false;
  }
  for (int tries = 0; tries < 100; ++tries) {
    base::Error e;
    size_t n = r_->Read(inbuf_.data(), inbuf_.size(), &e);
    if (e) {
      input_done_ = true;
      read_err_ = e;
    }
    if (n > 0) {
      inpos_ = 0;
      inlen_ = n;
      return true;
    }
    if (e) {
      err_ = e;
      return false;
    }
  }
  err_ = base::Error("xml: reader returned no data");
  return false;
}

bool Decoder::GetByte(uint8_t* b) {
  if (err_) return false;
  if (pushed_byte_ >= 0) {
    *b = static_cast<uint8_t>(pushed_byte_);
    pushed_byte_ = -1;
  } else {
    if (inpos_ == inlen_ && !Fill()) return false;
    *b = static_cast<uint8_t>(inbuf_[inpos_++]);
    if (saved_ != nullptr) saved_->push_back(static_cast<char>(*b));
  }
  if (*b == '\n') ++line_;
  ++offset_;
  return true;
}

bool Decoder::MustGetByte(uint8_t* b) {
  if (GetByte(b)) return true;
  if (err_.Is(EndOfInput())) Fail("unexpected EOF");
  return false;
}

void Decoder::UngetByte(uint8_t b) {
  if (b == '\n') --line_;
  pushed_byte_ = b;
  --offset_;
}

void Decoder::SkipSpace() {
  uint8_t b;
  while (GetByte(&b)) {
    if (!IsSpace(b)) {
      UngetByte(b);
      return;
    }
  }
}

void Decoder::StartCapture() {
  capture_.clear();
  saved_ = &capture_;
}

std::string Decoder::StopCapture() {
  saved_ = nullptr;
  return std::move(capture_);
}

bool Decoder::ReadNameBytes(std::string* buf) {
  uint8_t b;
  if (!MustGetByte(&b)) return false;
  if (b < 0x80 && !IsNameByte(b)) {
    UngetByte(b);
    return false;
  }
  buf->push_back(static_cast<char>(b));
  for (;;) {
    if (!MustGetByte(&b)) return false;
    if (b < 0x80 && !IsNameByte(b)) {
      UngetByte(b);
      return true;
    }
    buf->push_back(static_cast<char>(b));
  }
}

bool Decoder::ReadName(std::string* out) {
  out->clear();
  if (!ReadNameBytes(out)) return false;
  if (!IsXMLName(*out)) {
    Fail("invalid XML name: " + *out);
    return false;
  }
  return true;
}

bool Decoder::ReadQName(xml::Name* out) {
  std::string s;
  if (!ReadName(&s)) return false;
  size_t colon = s.find(':');
  if (colon == std::string::npos) {
    out->Space.clear();
    out->Local = std::move(s);
  } else {
    out->Space = s.substr(0, colon);
    out->Local = s.substr(colon + 1);
  }
  return true;
}

bool Decoder::ReadEntity(std::string* buf) {
  size_t before = buf->size();
  buf->push_back('&');
  uint8_t b;
  if (!MustGetByte(&b)) return false;
  std::string text;
  bool have_text = false;
  if (b == '#') {
    buf->push_back('#');
    if (!MustGetByte(&b)) return false;
    int base = 10;
    if (b == 'x') {
      base = 16;
      buf->push_back('x');
      if (!MustGetByte(&b)) return false;
    }
    size_t start = buf->size();
    auto digit = [&](uint8_t c) {
      return (c >= '0' && c <= '9') ||
             (base == 16 && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')));
    };
    while (digit(b)) {
      buf->push_back(static_cast<char>(b));
      if (!MustGetByte(&b)) return false;
    }
    if (b != ';') {
      UngetByte(b);
    } else {
      std::string digits = buf->substr(start);
      buf->push_back(';');
      uint64_t n = 0;
      bool fits = !digits.empty();
      for (char c : digits) {
        int d = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
        n = n * base + d;
        if (n > 0x10FFFF) {
          fits = false;
          break;
        }
      }
      if (fits) {
        char32_t c = static_cast<char32_t>(n);
        if (c >= 0xD800 && c <= 0xDFFF) c = 0xFFFD;
        AppendRune(&text, c);
        have_text = true;
      }
    }
  } else {
    UngetByte(b);
    if (!ReadNameBytes(buf) && err_) return false;
    if (!MustGetByte(&b)) return false;
    if (b != ';') {
      UngetByte(b);
    } else {
      std::string name = buf->substr(before + 1);
      buf->push_back(';');
      if (IsXMLName(name)) {
        if (std::string_view v = BuiltinEntity(name); !v.empty()) {
          text = v;
          have_text = true;
        } else if (Entity != nullptr) {
          if (auto it = Entity->find(name); it != Entity->end()) {
            text = it->second;
            have_text = true;
          }
        }
      }
    }
  }
  if (have_text) {
    buf->resize(before);
    buf->append(text);
    return true;
  }
  if (!Strict) return true;
  std::string ent = buf->substr(before);
  if (ent.back() != ';') ent += " (no semicolon)";
  Fail("invalid character entity " + ent);
  return false;
}

bool Decoder::ReadText(int quote, bool cdata, std::string* out) {
  out->clear();
  uint8_t b0 = 0, b1 = 0;
  size_t trunc = 0;
  for (;;) {
    // Runs of ordinary bytes go over in one piece, straight from the buffer.
    if (pushed_byte_ < 0 && b1 != ']' && b1 != '\r' && inpos_ < inlen_) {
      const char* p = inbuf_.data() + inpos_;
      const char* end = inbuf_.data() + inlen_;
      const char* q = p;
      int lines = 0;
      for (; q < end; ++q) {
        char c = *q;
        if (c == '<' || c == '&' || c == ']' || c == '\r' || c == quote) break;
        lines += c == '\n';
      }
      if (q > p) {
        size_t n = static_cast<size_t>(q - p);
        out->append(p, n);
        if (saved_ != nullptr) saved_->append(p, n);
        inpos_ += n;
        offset_ += static_cast<int64_t>(n);
        line_ += lines;
        b0 = b1 = static_cast<uint8_t>(q[-1]);
      }
    }
    uint8_t b;
    if (!GetByte(&b)) {
      if (cdata) {
        if (err_.Is(EndOfInput())) Fail("unexpected EOF in CDATA section");
        return false;
      }
      if (!err_.Is(EndOfInput())) return false;
      break;
    }
    if (b0 == ']' && b1 == ']' && b == '>') {
      if (cdata) {
        trunc = 2;
        break;
      }
      Fail("unescaped ]]> not in CDATA section");
      return false;
    }
    if (b == '<' && !cdata) {
      if (quote >= 0) {
        Fail("unescaped < inside quoted string");
        return false;
      }
      UngetByte(b);
      break;
    }
    if (quote >= 0 && b == quote) break;
    if (b == '&' && !cdata) {
      if (!ReadEntity(out)) return false;
      b0 = b1 = 0;
      continue;
    }
    if (b == '\r') {
      out->push_back('\n');
    } else if (b1 == '\r' && b == '\n') {
      // The carriage return already stands for this line end.
    } else {
      out->push_back(static_cast<char>(b));
    }
    b0 = b1;
    b1 = b;
  }
  out->resize(out->size() - trunc);
  for (size_t i = 0; i < out->size();) {
    unsigned char u = static_cast<unsigned char>((*out)[i]);
    if (u >= 0x20 && u < 0x80) {
      ++i;
      continue;
    }
    char32_t c;
    size_t n = DecodeRune(*out, i, &c);
    if (n == 0) {
      Fail("invalid UTF-8");
      return false;
    }
    if (!IsXMLChar(c)) {
      Fail(base::Sprintf("illegal character code %U", static_cast<uint32_t>(c)));
      return false;
    }
    i += n;
  }
  return true;
}

bool Decoder::ReadAttrValue(std::string* out) {
  uint8_t b;
  if (!MustGetByte(&b)) return false;
  if (b == '"' || b == '\'') return ReadText(b, false, out);
  if (Strict) {
    Fail("unquoted or missing attribute value in element");
    return false;
  }
  UngetByte(b);
  out->clear();
  for (;;) {
    if (!MustGetByte(&b)) return false;
    if (!IsUnquotedValueByte(b)) {
      UngetByte(b);
      return true;
    }
    out->push_back(static_cast<char>(b));
  }
}

base::Result<xml::Token> Decoder::RawToken() {
  if (hook_depth_ > 0) return base::Error("xml: cannot use RawToken from UnmarshalXML method");
  return ReadRaw();
}

base::Result<xml::Token> Decoder::ReadRaw() {
  if (err_) return err_;
  if (need_close_) {
    need_close_ = false;
    return xml::Token(EndElement{to_close_});
  }
  uint8_t b;
  if (!GetByte(&b)) return err_;
  if (b != '<') {
    UngetByte(b);
    CharData text;
    if (!ReadText(-1, false, &text.Data)) return err_;
    return xml::Token(std::move(text));
  }
  if (!MustGetByte(&b)) return err_;
  switch (b) {
    case '/': {
      EndElement end;
      if (!ReadQName(&end.Name)) {
        if (!err_) Fail("expected element name after </");
        return err_;
      }
      SkipSpace();
      if (!MustGetByte(&b)) return err_;
      if (b != '>') {
        Fail("invalid characters between </" + end.Name.Local + " and >");
        return err_;
      }
      return xml::Token(std::move(end));
    }
    case '?':
      return ReadProcInst();
    case '!':
      return ReadDirective();
    default:
      UngetByte(b);
      return ReadStartTag();
  }
}

base::Result<xml::Token> Decoder::ReadProcInst() {
  ProcInst pi;
  if (!ReadName(&pi.Target)) {
    if (!err_) Fail("expected target name after <?");
    return err_;
  }
  SkipSpace();
  uint8_t b, b0 = 0;
  for (;;) {
    if (!MustGetByte(&b)) return err_;
    pi.Inst.push_back(static_cast<char>(b));
    if (b0 == '?' && b == '>') break;
    b0 = b;
  }
  pi.Inst.resize(pi.Inst.size() - 2);
  if (pi.Target != "xml") return xml::Token(std::move(pi));

  std::string version = PseudoAttr("version", pi.Inst);
  if (!version.empty() && version != "1.0") {
    err_ = base::Error(
        base::Sprintf("xml: unsupported version %q; only version 1.0 is supported", version));
    return err_;
  }
  std::string enc = PseudoAttr("encoding", pi.Inst);
  if (enc.empty() || EqualFold(enc, "utf-8")) return xml::Token(std::move(pi));
  if (!CharsetReader) {
    err_ = base::Error(
        base::Sprintf("xml: encoding %q declared but Decoder.CharsetReader is nil", enc));
    return err_;
  }
  // The charset reader takes over from the next unread byte.
  std::string rest(inbuf_.data() + inpos_, inlen_ - inpos_);
  auto adapter = std::make_unique<RestReader>(std::move(rest), input_done_ ? nullptr : r_);
  auto next = CharsetReader(enc, adapter.get());
  if (!next.ok()) {
    err_ = base::Error(base::Sprintf("xml: opening charset %q: %v", enc, next.error()));
    return err_;
  }
  if (*next == nullptr) {
    err_ = base::Error("CharsetReader returned a nil Reader for charset " + enc);
    return err_;
  }
  adapters_.push_back(std::move(adapter));
  owned_readers_.push_back(std::move(*next));
  r_ = owned_readers_.back().get();
  inpos_ = inlen_ = 0;
  input_done_ = false;
  read_err_ = {};
  return xml::Token(std::move(pi));
}

base::Result<xml::Token> Decoder::ReadDirective() {
  uint8_t b;
  if (!MustGetByte(&b)) return err_;
  if (b == '-') {
    if (!MustGetByte(&b)) return err_;
    if (b != '-') {
      Fail("invalid sequence <!- not part of <!--");
      return err_;
    }
    Comment c;
    uint8_t b0 = 0, b1 = 0;
    for (;;) {
      if (!MustGetByte(&b)) return err_;
      c.Data.push_back(static_cast<char>(b));
      if (b0 == '-' && b1 == '-') {
        if (b != '>') {
          Fail("invalid sequence \"--\" not allowed in comments");
          return err_;
        }
        break;
      }
      b0 = b1;
      b1 = b;
    }
    c.Data.resize(c.Data.size() - 3);
    return xml::Token(std::move(c));
  }
  if (b == '[') {
    static constexpr std::string_view kCData = "CDATA[";
    for (char want : kCData) {
      if (!MustGetByte(&b)) return err_;
      if (b != static_cast<uint8_t>(want)) {
        Fail("invalid <![ sequence");
        return err_;
      }
    }
    CharData text;
    if (!ReadText(-1, true, &text.Data)) return err_;
    return xml::Token(std::move(text));
  }

  Directive dir;
  dir.Data.push_back(static_cast<char>(b));
  uint8_t quote = 0;
  int depth = 0;
  bool have_byte = false;  // b holds a byte still to be handled
  for (;;) {
    if (!have_byte) {
      if (!MustGetByte(&b)) return err_;
      if (quote == 0 && b == '>' && depth == 0) break;
    }
    have_byte = false;
    dir.Data.push_back(static_cast<char>(b));
    if (b == quote) {
      quote = 0;
    } else if (quote != 0) {
      // Inside quotes nothing is special.
    } else if (b == '\'' || b == '"') {
      quote = b;
    } else if (b == '>') {
      --depth;
    } else if (b == '<') {
      static constexpr std::string_view kOpen = "!--";
      size_t matched = 0;
      for (; matched < kOpen.size(); ++matched) {
        if (!MustGetByte(&b)) return err_;
        if (b != static_cast<uint8_t>(kOpen[matched])) break;
      }
      if (matched < kOpen.size()) {
        dir.Data.append(kOpen.substr(0, matched));
        ++depth;
        have_byte = true;
        if (quote == 0 && b == '>' && depth == 0) break;
        continue;
      }
      dir.Data.pop_back();  // the '<' that opened the comment
      uint8_t c0 = 0, c1 = 0;
      for (;;) {
        if (!MustGetByte(&b)) return err_;
        if (c0 == '-' && c1 == '-' && b == '>') break;
        c0 = c1;
        c1 = b;
      }
    }
  }
  return xml::Token(std::move(dir));
}

base::Result<xml::Token> Decoder::ReadStartTag() {
  StartElement start;
  if (!ReadQName(&start.Name)) {
    if (!err_) Fail("expected element name after <");
    return err_;
  }
  uint8_t b;
  for (;;) {
    SkipSpace();
    if (!MustGetByte(&b)) return err_;
    if (b == '/') {
      if (!MustGetByte(&b)) return err_;
      if (b != '>') {
        Fail("expected /> in element");
        return err_;
      }
      need_close_ = true;
      to_close_ = start.Name;
      break;
    }
    if (b == '>') break;
    UngetByte(b);
    xml::Attr a;
    if (!ReadQName(&a.Name)) {
      if (!err_) Fail("expected attribute name in element");
      return err_;
    }
    SkipSpace();
    if (!MustGetByte(&b)) return err_;
    if (b != '=') {
      if (Strict) {
        Fail("attribute name without = in element");
        return err_;
      }
      UngetByte(b);
      a.Value = a.Name.Local;
    } else {
      SkipSpace();
      if (!ReadAttrValue(&a.Value)) return err_;
    }
    start.Attr.push_back(std::move(a));
  }
  return xml::Token(std::move(start));
}

void Decoder::Translate(xml::Name* n, bool is_element_name) const {
  if (n->Space == "xmlns") return;
  if (n->Space.empty() && !is_element_name) return;
  if (n->Space == "xml") {
    n->Space = kXMLNamespace;
    return;
  }
  if (n->Space.empty() && n->Local == "xmlns") return;
  if (auto it = ns_.find(n->Space); it != ns_.end()) {
    n->Space = it->second;
  } else if (n->Space.empty()) {
    n->Space = DefaultSpace;
  }
}

void Decoder::PushNamespace(const std::string& prefix, const std::string& uri) {
  Entry e{EntryKind::kNamespace, {"", prefix}, "", false};
  if (auto it = ns_.find(prefix); it != ns_.end()) {
    e.previous = it->second;
    e.had_previous = true;
  }
  stack_.push_back(std::move(e));
  ns_[prefix] = uri;
}

bool Decoder::AutoCloses(const xml::Name& open) const {
  for (const std::string& s : AutoClose) {
    if (EqualFold(s, open.Local)) return true;
  }
  return false;
}

base::Error Decoder::PopElement(const EndElement& end) {
  const xml::Name& name = end.Name;
  if (stack_.empty() || stack_.back().kind != EntryKind::kStart) {
    Fail("unexpected end element </" + name.Local + ">");
    return err_;
  }
  const xml::Name& open = stack_.back().name;
  if (open.Local != name.Local) {
    Fail("element <" + open.Local + "> closed by </" + name.Local + ">");
    return err_;
  }
  if (open.Space != name.Space) {
    Fail("element <" + open.Local + "> in space " + open.Space + "closed by </" + name.Local +
         "> in space " + name.Space);
    return err_;
  }
  stack_.pop_back();
  --depth_;
  while (!stack_.empty() && stack_.back().kind == EntryKind::kNamespace) {
    Entry& e = stack_.back();
    if (e.had_previous) {
      ns_[e.name.Local] = e.previous;
    } else {
      ns_.erase(e.name.Local);
    }
    stack_.pop_back();
  }
  return {};
}

base::Result<xml::Token> Decoder::Token() {
  if (!stack_.empty() && stack_.back().kind == EntryKind::kEof) return EndOfInput();
  xml::Token t;
  if (has_next_token_) {
    t = std::move(next_token_);
    has_next_token_ = false;
  } else {
    auto raw = ReadRaw();
    if (!raw.ok()) {
      if (raw.error().Is(EndOfInput()) && !stack_.empty() &&
          stack_.back().kind != EntryKind::kEof) {
        Fail("unexpected EOF");
        return err_;
      }
      return raw.error();
    }
    t = std::move(*raw);
    if (!Strict && !stack_.empty() && stack_.back().kind == EntryKind::kStart &&
        AutoCloses(stack_.back().name)) {
      auto* end = std::get_if<EndElement>(&t);
      if (end == nullptr || end->Name.Local != stack_.back().name.Local) {
        next_token_ = std::move(t);
        has_next_token_ = true;
        t = EndElement{stack_.back().name};
      }
    }
  }

  if (auto* start = std::get_if<StartElement>(&t)) {
    if (depth_ >= kMaxDepth) {
      Fail(base::Sprintf("elements nested deeper than %d", kMaxDepth));
      return err_;
    }
    for (const xml::Attr& a : start->Attr) {
      if (a.Name.Space == "xmlns") PushNamespace(a.Name.Local, a.Value);
      if (a.Name.Space.empty() && a.Name.Local == "xmlns") PushNamespace("", a.Value);
    }
    Translate(&start->Name, true);
    for (xml::Attr& a : start->Attr) Translate(&a.Name, false);
    stack_.push_back(Entry{EntryKind::kStart, start->Name, "", false});
    ++depth_;
  } else if (auto* end = std::get_if<EndElement>(&t)) {
    Translate(&end->Name, true);
    if (!Strict && !stack_.empty() && stack_.back().kind == EntryKind::kStart &&
        stack_.back().name.Local != end->Name.Local) {
      // Close the open element and match the written end tag against the next one.
      need_close_ = true;
      to_close_ = end->Name;
      end->Name = stack_.back().name;
    }
    if (base::Error e = PopElement(*end)) return e;
  }
  return t;
}

bool IsTypeAttr(const xml::Attr& a) {
  return a.Name.Local == "type" && (a.Name.Space == kXSINamespace || a.Name.Space == "xsi");
}

const std::string* FindTypeAttr(const StartElement& s) {
  for (const xml::Attr& a : s.Attr) {
    if (IsTypeAttr(a)) return &a.Value;
  }
  return nullptr;
}

base::Error Decoder::Skip() {
  for (int depth = 0;;) {
    auto t = Token();
    if (!t.ok()) return t.error();
    if (std::holds_alternative<StartElement>(*t)) {
      ++depth;
    } else if (std::holds_alternative<EndElement>(*t)) {
      if (depth == 0) return {};
      --depth;
    }
  }
}

void Decoder::BeginHook() {
  ++hook_depth_;
  // The marker goes below the element just started and its namespace
  // entries, so it surfaces once that element's end tag is read.
  size_t i = stack_.size();
  while (i > 0 && stack_[i - 1].kind != EntryKind::kStart) --i;
  if (i > 0) --i;
  while (i > 0 && stack_[i - 1].kind == EntryKind::kNamespace) --i;
  stack_.insert(stack_.begin() + static_cast<std::ptrdiff_t>(i), Entry{EntryKind::kEof, {}, "", false});
}

bool Decoder::EndHook() {
  if (hook_depth_ > 0) --hook_depth_;
  if (stack_.empty() || stack_.back().kind != EntryKind::kEof) return false;
  stack_.pop_back();
  return true;
}

}  // namespace xml
