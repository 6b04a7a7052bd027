/*
 * Parses XML as a pull decoder: each NextView or Token call yields one start tag, end tag, text
 * run, comment, processing instruction or directive. Bytes come from a refillable buffer or
 * straight from a document held by the caller. ReadRaw splits the input into tokens as written;
 * NextViewSlow then resolves prefixes, matches end tags and keeps stack_, which holds the open
 * elements and their namespace entries. FastView does the same in one pass for common input, and
 * when it declines it has either taken no input or set an error. A failure stays in err_ and stops
 * further reading.
 */
#include "xml/decoder.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "base/format.h"
#include "xml/name_chars.h"
#include "xml/scan.h"
#include "xml/utf8.h"

namespace xml {
namespace {

using namespace scan;  // NOLINT: the tokenizer's own byte scanners

constexpr size_t kBufferSize = 64 * 1024;

constexpr bool IsSpace(uint8_t b) { return b == ' ' || b == '\t' || b == '\n' || b == '\r'; }

bool IsNameRunByte(uint8_t b) { return (kByteClass[b] & kNameRun) != 0; }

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

// An empty result means "not one of the five", which works because none of the five replacements
// is empty.
std::string_view BuiltinEntity(std::string_view name) {
  if (name == "lt") return "<";
  if (name == "gt") return ">";
  if (name == "amp") return "&";
  if (name == "apos") return "'";
  if (name == "quot") return "\"";
  return {};
}

// Text whose only references are to the five built-in entities, with those
// replaced into *out; false when another reference is met. Such text reads
// as the general path reads it, which then finds nothing to refuse.
bool ReplaceBuiltinRefs(const char* p, const char* end, std::string* out) {
  struct Ref {
    std::string_view text;
    char c;
  };
  static constexpr Ref kRefs[] = {{"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
  out->clear();
  for (;;) {
    const char* amp = static_cast<const char*>(std::memchr(p, '&', static_cast<size_t>(end - p)));
    if (amp == nullptr) break;
    out->append(p, static_cast<size_t>(amp - p));
    // The length is compared before the bytes, so a reference cut off at the end, such as "&am",
    // is not compared past the range.
    size_t left = static_cast<size_t>(end - amp);
    const Ref* ref = std::find_if(std::begin(kRefs), std::end(kRefs), [&](const Ref& r) {
      return left >= r.text.size() && std::memcmp(amp, r.text.data(), r.text.size()) == 0;
    });
    // *out holds a partial result at this point. TakeRefText then calls ReadText on the same
    // string, which clears it and starts over.
    if (ref == std::end(kRefs)) return false;
    out->push_back(ref->c);
    p = amp + ref->text.size();
  }
  out->append(p, static_cast<size_t>(end - p));
  return true;
}

// The value of the pseudo-attribute `param` in an XML declaration's content.
std::string PseudoAttr(std::string_view param, std::string_view s) {
  // For encoding in `version="1.0" encoding='x'` the key is `encoding=`, v starts at the quote,
  // and the text up to the next quote of the same kind is returned: x. A missing key, a value
  // without quotes and an unclosed value all give an empty string, so callers can't tell them
  // apart.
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
  // The buffered bytes are owned here; rest is only borrowed and may be null when the input has
  // already ended.
  RestReader(std::string buffered, Reader* rest) : buffered_(std::move(buffered)), rest_(rest) {}
  size_t Read(char* buf, size_t n, base::Error* err) override {
    // One call serves one source only, so a read may return less than n at the point where the
    // buffered bytes run out.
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

// The line and message travel twice: formatted into the error text, and as a SyntaxError payload
// for callers that want them separately.
base::Error MakeSyntaxError(std::string msg, int line) {
  auto p = std::make_shared<SyntaxError>();
  p->Msg = msg;
  p->Line = line;
  return base::Error(base::Sprintf("XML syntax error on line %d: %s", line, msg)).WithPayload(p);
}

Decoder::Decoder(Reader* r) : r_(r), inbuf_(kBufferSize), buf_(inbuf_.data()) {}

// The document is not copied: buf_ points into the caller's memory, which must outlive the decoder
// and the views it hands out. With input_done_ set from the start, Fill reports the end of input
// without touching the null r_.
Decoder::Decoder(std::string_view doc) : r_(nullptr), buf_(doc.data()), inlen_(doc.size()) {
  input_done_ = true;
  read_err_ = EndOfInput();
}

// The error takes the line number as it stands now, so a byte given back before this call no
// longer counts toward it.
void Decoder::Fail(std::string msg) { err_ = MakeSyntaxError(std::move(msg), line_); }

void Decoder::KeepTag() {
  tag_.Keep();
  // The bound includes index num_attrs_ because ReadStartTag counts an attribute only once it is
  // complete, and a refill can come between its name and its value. The second test covers the
  // moment before that entry exists.
  for (size_t i = 0; i <= num_attrs_ && i < attrs_.size(); i++) {
    attrs_[i].name.Keep();
    attrs_[i].value.Keep();
  }
}

bool Decoder::Fill() {
  // The refill below overwrites the bytes that a half-read tag still borrows, so its names and
  // values must be kept first.
  if (in_tag_) KeepTag();
  if (input_done_) {
    if (!err_) err_ = read_err_;
    return false;
  }
  // A reader may return no bytes and no error. After 100 such reads in a row the decoder gives up
  // instead of looping forever.
  for (int tries = 0; tries < 100; ++tries) {
    base::Error e;
    if (inbuf_.empty()) inbuf_.resize(kBufferSize);  // a document read in place that names a charset
    buf_ = inbuf_.data();
    size_t n = r_->Read(inbuf_.data(), inbuf_.size(), &e);
    // A reader may deliver data together with an error. The data is served first, and the error
    // waits in read_err_ until the next Fill.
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

// The common case of GetByte: a byte in the buffer and nothing pending.
#define XML_FAST_BYTE(b)                                                   \
  if (pushed_byte_ < 0 && inpos_ < inlen_ && saved_ == nullptr && !err_) { \
    *(b) = static_cast<uint8_t>(buf_[inpos_++]);                         \
    line_ += *(b) == '\n';                                                 \
    ++offset_;                                                             \
    return true;                                                           \
  }

// The inline path needs a buffered byte, no pushed-back byte, no running capture and no error.
// Everything else, including the refill, goes through GetByteSlow.
[[gnu::always_inline]] inline bool Decoder::GetByte(uint8_t* b) {
  XML_FAST_BYTE(b)
  return GetByteSlow(b);
}

bool Decoder::GetByteSlow(uint8_t* b) {
  if (err_) return false;
  // UngetByte reads this flag: a byte that came from pushed_byte_ has no place of its own just
  // before inpos_, so it must go back to pushed_byte_.
  served_pushed_ = pushed_byte_ >= 0;
  if (pushed_byte_ >= 0) {
    *b = static_cast<uint8_t>(pushed_byte_);
    pushed_byte_ = -1;
  } else {
    if (inpos_ == inlen_ && !Fill()) return false;
    *b = static_cast<uint8_t>(buf_[inpos_++]);
    // Only bytes fresh from the buffer are captured. A pushed-back byte was captured when first
    // read and UngetByte left it in the capture, so adding it again would double it.
    if (saved_ != nullptr) saved_->push_back(static_cast<char>(*b));
  }
  if (*b == '\n') ++line_;
  ++offset_;
  return true;
}

[[gnu::always_inline]] inline bool Decoder::MustGetByte(uint8_t* b) {
  XML_FAST_BYTE(b)
  return MustGetByteSlow(b);
}

bool Decoder::MustGetByteSlow(uint8_t* b) {
  if (GetByteSlow(b)) return true;
  // Used inside a construct, where the end of the input is a syntax error. Other read errors pass
  // through unchanged.
  if (err_.Is(EndOfInput())) Fail("unexpected EOF");
  return false;
}

// Undoes the line and offset counting of the last GetByte, so b must be the byte just read. There
// is one pushed_byte_ slot, hence no second byte can be given back through it.
[[gnu::always_inline]] inline void Decoder::UngetByte(uint8_t b) {
  if (b == '\n') --line_;
  --offset_;
  // A byte just taken from the buffer goes back into it, so the scanning
  // loops keep working on the buffer.
  if (inpos_ > 0 && !served_pushed_) {
    --inpos_;
    if (saved_ != nullptr && !saved_->empty()) saved_->pop_back();
    return;
  }
  pushed_byte_ = b;
}

[[gnu::always_inline]] inline void Decoder::SkipSpace() {
  if (pushed_byte_ < 0 && inpos_ < inlen_ && !IsSpace(static_cast<uint8_t>(buf_[inpos_]))) return;
  // The usual one space before an attribute is taken here.
  if (pushed_byte_ < 0 && inlen_ - inpos_ >= 2 && buf_[inpos_] == ' ' &&
      !IsSpace(static_cast<uint8_t>(buf_[inpos_ + 1])) && !err_) {
    Take(1, 0);
    return;
  }
  SkipSpaceSlow();
}

void Decoder::SkipSpaceSlow() {
  for (;;) {
    if (pushed_byte_ < 0 && !err_) {
      const char* p = buf_ + inpos_;
      const char* end = buf_ + inlen_;
      const char* q = p;
      int lines = 0;
      for (; q < end && IsSpace(static_cast<uint8_t>(*q)); ++q) lines += *q == '\n';
      // When the run stops at a non-space byte the work is done. When it stops at the buffer's
      // end, the GetByte below refills the buffer and the loop goes on with the new bytes.
      Take(static_cast<size_t>(q - p), lines);
      if (q < end) return;
    }
    uint8_t b;
    // A read error is not reported here. It stays in err_, and the caller's next read fails on it.
    if (!GetByte(&b)) return;
    if (!IsSpace(b)) {
      UngetByte(b);
      return;
    }
  }
}

// While saved_ is set, the inline byte path, FastView, TagRest and the in-place reading of
// attribute values all stand aside, so that bytes pass through GetByteSlow, which records them.
void Decoder::StartCapture() {
  capture_.clear();
  saved_ = &capture_;
}

std::string Decoder::StopCapture() {
  saved_ = nullptr;
  return std::move(capture_);
}

// Appends to what buf already holds, such as the "&" that ReadEntity put there, so success is
// judged by growth. False has two meanings: no name byte was found, or the read failed; only the
// latter sets err_.
bool Decoder::ReadNameBytes(std::string* buf) {
  size_t before = buf->size();
  for (;;) {
    // Runs of name bytes go over in one piece, straight from the buffer.
    if (pushed_byte_ < 0 && !err_ && inpos_ < inlen_) {
      const char* p = buf_ + inpos_;
      const char* end = buf_ + inlen_;
      const char* q = p;
      while (q < end && IsNameRunByte(static_cast<uint8_t>(*q))) ++q;
      buf->append(p, static_cast<size_t>(q - p));
      Take(static_cast<size_t>(q - p), 0);
      // A run that reaches the buffer's end may go on after a refill, so only a run stopped by
      // another byte is known to be complete.
      if (q < end) return buf->size() > before;
    }
    uint8_t b;
    if (!MustGetByte(&b)) return false;
    if (!IsNameRunByte(b)) {
      UngetByte(b);
      return buf->size() > before;
    }
    buf->push_back(static_cast<char>(b));
  }
}

// An ASCII run of name bytes is a name when its first byte may start one.
bool IsValidName(std::string_view s) {
  // Needs a non-empty name, because s[0] is read. ReadName calls it only after ReadNameBytes has
  // found at least one byte.
  bool ascii = true;
  for (char c : s) ascii &= static_cast<uint8_t>(c) < 0x80;
  return ascii ? IsNameStartASCII(static_cast<uint8_t>(s[0])) : IsXMLName(s);
}

bool Decoder::ReadName(std::string* out) {
  out->clear();
  // When no name is found err_ stays unset, which lets ReadQName's callers and ReadProcInst say
  // what was expected at that place.
  if (!ReadNameBytes(out)) return false;
  if (!IsValidName(*out)) {
    Fail("invalid XML name: " + *out);
    return false;
  }
  return true;
}

bool Decoder::ReadQName(RawName* out) {
  // A name that ends inside the buffer is split and checked in the one scan.
  if (pushed_byte_ < 0 && !err_ && inpos_ < inlen_) {
    const char* p = buf_ + inpos_;
    const char* end = buf_ + inlen_;
    uint8_t seen = 0;
    const char* q = NameEnd(p, end, &seen);
    // A name touching the buffer's end may be incomplete, and one with bytes that need checking
    // must go through IsValidName. Both fall to ReadName below, which starts again at the same
    // byte since nothing was taken.
    if (q < end && q > p && (seen & kNeedsCheck) == 0 && IsNameStartASCII(static_cast<uint8_t>(*p))) {
      size_t n = static_cast<size_t>(q - p);
      std::string_view name(p, n);
      // Inside a tag the name can stay in the buffer because Fill calls KeepTag before overwriting
      // it. Outside a tag nothing would rescue it, so it is copied.
      if (in_tag_) {
        out->Borrow(p, n);
      } else {
        out->borrowed = nullptr;
        out->text.assign(name);
      }
      // For "a:b" colon is 1; npos marks a name without a prefix.
      out->colon = (seen & kColon) == 0 ? std::string::npos : name.find(':');
      Take(n, 0);
      return true;
    }
  }
  out->borrowed = nullptr;
  if (!ReadName(&out->text)) return false;
  out->colon = out->text.find(':');
  return true;
}

// Called after '&' has been taken. The reference is first collected in buf as written; once it
// resolves, buf is cut back to its old length and the replacement is added. If it doesn't resolve,
// the written text stays for lenient reading or goes into the error message.
bool Decoder::ReadEntity(std::string* buf) {
  size_t before = buf->size();
  buf->push_back('&');
  uint8_t b;
  if (!MustGetByte(&b)) return false;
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
      uint64_t n = 0;
      // A reference without digits, "&#;" or "&#x;", is refused here, since n would otherwise read
      // as a valid zero.
      bool fits = buf->size() > start;
      for (size_t i = start; i < buf->size(); i++) {
        char c = (*buf)[i];
        // Setting bit 0x20 turns upper case into lower: 'F' becomes 'f', and 'f' - 'a' + 10 is 15.
        // So "&#x41;" gives 4 * 16 + 1 = 65, the letter A.
        int d = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
        n = n * base + d;
        // Stopping at the first value beyond the last code point also keeps n from overflowing,
        // however many digits follow.
        if (n > 0x10FFFF) {
          fits = false;
          break;
        }
      }
      if (fits) {
        char32_t c = static_cast<char32_t>(n);
        // Surrogates are not characters of their own and have no valid UTF-8 form, so they become
        // the replacement character.
        if (c >= 0xD800 && c <= 0xDFFF) c = 0xFFFD;
        buf->resize(before);
        base::AppendRune(*buf, c);
        return true;
      }
      buf->push_back(';');
    }
  } else {
    UngetByte(b);
    // No name after '&', as in "& b", is not yet an error: lenient mode keeps the text as written.
    // Only a failed read ends the call here.
    if (!ReadNameBytes(buf) && err_) return false;
    if (!MustGetByte(&b)) return false;
    if (b != ';') {
      UngetByte(b);
    } else {
      std::string_view name(buf->data() + before + 1, buf->size() - before - 1);
      if (IsXMLName(name)) {
        std::string_view text = BuiltinEntity(name);
        // A separate flag is needed because an entry in Entity may map to empty text, which still
        // counts as found. The built-in names are looked up first, so Entity can't redefine them.
        bool found = !text.empty();
        if (!found && Entity != nullptr) {
          if (auto it = Entity->find(name); it != Entity->end()) {
            text = it->second;
            found = true;
          }
        }
        if (found) {
          buf->resize(before);
          // The replacement goes in as plain text and is not parsed again, so a '<' or '&' in it
          // starts no tag or reference.
          buf->append(text);
          return true;
        }
      }
      buf->push_back(';');
    }
  }
  if (!Strict) return true;
  std::string ent = buf->substr(before);
  if (ent.back() != ';') ent += " (no semicolon)";
  Fail("invalid character entity " + ent);
  return false;
}

// Serves three cases: character data (quote is -1), a quoted value (quote is the closing byte) and
// CDATA. b0 and b1 are the last two bytes read, which is how "]]>" and line ends are recognised
// across separate reads.
bool Decoder::ReadText(int quote, bool cdata, std::string* out) {
  out->clear();
  uint8_t b0 = 0, b1 = 0;
  size_t trunc = 0;
  bool check = false;  // something beyond plain characters went in
  for (;;) {
    // Runs of ordinary bytes go over in one piece, straight from the buffer.
    if (pushed_byte_ < 0 && b1 != ']' && b1 != '\r' && inpos_ < inlen_) {
      // After ']' or '\r' the next byte is read on its own, so that "]]>" is noticed and the '\n'
      // of a "\r\n" pair is dropped.
      const char* p = buf_ + inpos_;
      const char* end = buf_ + inlen_;
      int lines = 0;
      const char* q = ScanText(p, end, quote, &lines, &check);
      if (q > p) {
        size_t n = static_cast<size_t>(q - p);
        out->append(p, n);
        Take(n, lines);
        b0 = b1 = static_cast<uint8_t>(q[-1]);
      }
      // The usual ends, without taking the byte and giving it back.
      if (q < end && !cdata) {
        // The '<' is left unread because it begins the next token, while a closing quote belongs
        // to the value and is taken.
        if (quote < 0 && *q == '<') break;
        if (quote >= 0 && static_cast<uint8_t>(*q) == quote) {
          Take(1, 0);
          break;
        }
      }
    }
    uint8_t b;
    if (!GetByte(&b)) {
      if (cdata) {
        if (err_.Is(EndOfInput())) Fail("unexpected EOF in CDATA section");
        return false;
      }
      // Character data may end with the input. For a quoted value err_ remains set, so the next
      // MustGetByte in ReadStartTag reports the unexpected end.
      if (!err_.Is(EndOfInput())) return false;
      break;
    }
    if (b0 == ']' && b1 == ']' && b == '>') {
      if (cdata) {
        // Both brackets are already in out and the '>' is not, so two bytes are cut at the end.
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
      // Text from a reference must not complete a "]]>" with the bytes around it: "]]&gt;" is
      // legal because the history starts afresh here.
      b0 = b1 = 0;
      check = true;
      continue;
    }
    check |= (kByteClass[b] & kNeedsCheck) != 0;
    // Line ends come out as a single '\n': for "a\r\nb" the '\r' adds '\n' and the '\n' after it
    // adds nothing, giving "a\nb". A '\r' alone also becomes '\n'.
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
  // CheckText walks the whole text again, so it runs only when a reference or a byte that needs
  // checking went in.
  return !check || CheckText(*out);
}

bool Decoder::CheckText(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    unsigned char u = static_cast<unsigned char>(s[i]);
    if (u >= 0x20 && u < 0x80) {
      ++i;
      continue;
    }
    char32_t c;
    size_t n = DecodeRune(s, i, &c);
    // A length of zero signals a malformed sequence. It must be caught here, as adding it to i
    // would never advance the loop.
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

// text_view_ ends up pointing either into the input buffer or at text_. In both cases later
// reading may overwrite it, so it must be used or copied before the next token.
bool Decoder::ReadCharData() {
  // Text that ends inside the buffer and needs no rewriting is handed out
  // where it lies.
  if (pushed_byte_ < 0 && !err_) {
    const char* p = buf_ + inpos_;
    const char* end = buf_ + inlen_;
    int lines = 0;
    bool check = false;
    const char* q = ScanText(p, end, -1, &lines, &check);
    // Without a '<' in the buffer the text may continue after a refill, and a stop at another byte
    // means something to rewrite. Nothing has been taken yet, so ReadText starts from the same
    // place.
    if (q < end && *q == '<') {
      size_t n = static_cast<size_t>(q - p);
      text_view_ = std::string_view(p, n);
      Take(n, lines);
      return !check || CheckText(text_view_);
    }
  }
  if (!ReadText(-1, false, &text_)) return false;
  text_view_ = text_;
  return true;
}

bool Decoder::ReadAttrValue(Piece* out) {
  out->borrowed = nullptr;
  uint8_t b;
  if (!MustGetByte(&b)) return false;
  if (b == '"' || b == '\'') {
    // A value that needs no rewriting and ends inside the buffer stays there.
    if (pushed_byte_ < 0 && saved_ == nullptr && !err_) {
      const char* p = buf_ + inpos_;
      const char* end = buf_ + inlen_;
      int lines = 0;
      bool check = false;
      const char* q = ScanText(p, end, b, &lines, &check);
      if (q < end && static_cast<uint8_t>(*q) == b) {
        size_t n = static_cast<size_t>(q - p);
        out->Borrow(p, n);
        // One more than the value's length, to take the closing quote as well.
        Take(n + 1, lines);
        return !check || CheckText(out->View());
      }
    }
    return ReadText(b, false, &out->text);
  }
  if (Strict) {
    Fail("unquoted or missing attribute value in element");
    return false;
  }
  // Lenient mode only. The value ends before the first byte that can't belong to it, so `<a x=>`
  // gives x an empty value and leaves the '>' for ReadStartTag.
  UngetByte(b);
  out->text.clear();
  for (;;) {
    if (!MustGetByte(&b)) return false;
    if (!IsUnquotedValueByte(b)) {
      UngetByte(b);
      return true;
    }
    out->text.push_back(static_cast<char>(b));
  }
}

xml::StartElement TokenView::OwnStart() const {
  StartElement s{name.Own(), {}};
  s.Attr.reserve(num_attr);
  for (size_t i = 0; i < num_attr; i++) s.Attr.push_back(attr[i].Own());
  return s;
}

// Copies what the view points at into a token that stays valid when the decoder moves on. A
// processing instruction carries its target in name.Local.
xml::Token TokenView::Own() const {
  switch (kind) {
    case Kind::kStart: return OwnStart();
    case Kind::kEnd: return EndElement{name.Own()};
    case Kind::kCharData: return CharData{std::string(data)};
    case Kind::kComment: return Comment{std::string(data)};
    case Kind::kProcInst: return ProcInst{std::string(name.Local), std::string(data)};
    case Kind::kDirective: return Directive{std::string(data)};
  }
  return CharData{};
}

namespace {

// A token without attributes.
[[gnu::always_inline]] inline void SetView(TokenView* out, TokenView::Kind kind, NameView name,
                                           std::string_view data) {
  out->kind = kind;
  out->name = name;
  out->attr = nullptr;
  out->num_attr = 0;
  out->data = data;
}

// Whether an attribute named space:local as written declares a namespace;
// *bound is the prefix it binds: "xmlns:p" binds p, "xmlns" the default.
[[gnu::always_inline]] inline bool Declares(std::string_view space, std::string_view local, std::string_view* bound) {
  if (SameName(space, "xmlns")) {
    *bound = local;
    return true;
  }
  *bound = {};
  return space.empty() && SameName(local, "xmlns");
}

}  // namespace

// Gives the token as written: prefixes are not yet resolved. The views point into the decoder's
// buffer and strings, so they last only until more is read.
void Decoder::RawView(TokenView* out) {
  SetView(out, raw_kind_, {}, {});
  switch (raw_kind_) {
    case TokenView::Kind::kStart:
      out->name = {tag_.Prefix(), tag_.Local()};
      // The views beyond num_attrs_ stay for the next tag: resizing down and up costs a call per tag.
      if (attr_views_.size() < num_attrs_) attr_views_.resize(num_attrs_);
      for (size_t i = 0; i < num_attrs_; i++) {
        attr_views_[i] = {{attrs_[i].name.Prefix(), attrs_[i].name.Local()}, attrs_[i].value.View()};
      }
      out->attr = attr_views_.data();
      out->num_attr = num_attrs_;
      break;
    case TokenView::Kind::kEnd:
      // The end of `<a/>` has no tag of its own in the input; its name comes from the copies
      // CloseEmpty made.
      out->name = raw_close_ ? NameView{close_space_, close_local_} : NameView{tag_.Prefix(), tag_.Local()};
      break;
    case TokenView::Kind::kProcInst:
      out->name.Local = target_;
      out->data = text_;
      break;
    case TokenView::Kind::kCharData:
      out->data = text_view_;
      break;
    default:
      out->data = text_;
  }
}

// Skips prefix resolution and the matching of end tags, and leaves stack_ untouched. That is why
// it is refused inside a hook, whose end is found through a marker on that stack.
base::Result<xml::Token> Decoder::RawToken() {
  if (hook_depth_ > 0) return base::Error("xml: cannot use RawToken from UnmarshalXML method");
  if (!ReadRaw()) return err_;
  TokenView v;
  RawView(&v);
  return v.Own();
}

bool Decoder::ReadRaw() {
  if (err_) return false;
  // The second half of `<a/>`, or an end tag set aside by lenient closing, is handed out before
  // any further byte is read.
  if (need_close_) {
    need_close_ = false;
    raw_kind_ = TokenView::Kind::kEnd;
    raw_close_ = true;
    return true;
  }
  raw_close_ = false;
  // The previous tag is finished, so a refill from here on needn't preserve what it borrowed.
  in_tag_ = false;
  end_is_open_ = false;
  uint8_t b;
  // Two bytes in the buffer decide most tokens without taking and giving back.
  if (pushed_byte_ < 0 && inlen_ - inpos_ >= 2) {
    const char* p = buf_ + inpos_;
    if (p[0] != '<') {
      raw_kind_ = TokenView::Kind::kCharData;
      return ReadCharData();
    }
    if (p[1] != '/' && p[1] != '?' && p[1] != '!') {
      Take(1, 0);
      return ReadStartTag();
    }
    if (p[1] == '/') {
      Take(2, 0);
      return ReadEndTag();
    }
  }
  // Input ending here lies between tokens and isn't a syntax error by itself. NextViewSlow turns
  // it into one when elements are still open.
  if (!GetByte(&b)) return false;
  if (b != '<') {
    UngetByte(b);
    raw_kind_ = TokenView::Kind::kCharData;
    return ReadCharData();
  }
  if (!MustGetByte(&b)) return false;
  switch (b) {
    case '/':
      return ReadEndTag();
    case '?':
      return ReadProcInst();
    case '!':
      return ReadDirective();
    default:
      UngetByte(b);
      return ReadStartTag();
  }
}

// After "</".
bool Decoder::ReadEndTag() {
  raw_kind_ = TokenView::Kind::kEnd;
  in_tag_ = true;
  // The usual end tag repeats the open element's name, checked when its
  // start tag was read: it is compared in place.
  if (!stack_.empty() && stack_.back().kind == EntryKind::kStart && pushed_byte_ < 0) {
    const Entry& open = stack_.back();
    std::string_view raw = open.Raw();
    size_t n = raw.size();
    const char* p = buf_ + inpos_;
    // The length test comes first so that p[n] lies in the buffer. With "a:b" open, n is 3, p[3]
    // must be '>', and four bytes are taken.
    if (inlen_ - inpos_ > n && p[n] == '>' && SameName(std::string_view(p, n), raw)) {
      tag_.Borrow(p, n);
      tag_.colon = open.colon;
      Take(n + 1, 0);
      // Tells NextViewSlow that the names have already been compared, so it can close the element
      // at once.
      end_is_open_ = true;
      return true;
    }
  }
  if (!ReadQName(&tag_)) {
    if (!err_) Fail("expected element name after </");
    return false;
  }
  SkipSpace();
  uint8_t b;
  if (!MustGetByte(&b)) return false;
  if (b != '>') {
    Fail("invalid characters between </" + std::string(tag_.Local()) + " and >");
    return false;
  }
  return true;
}

bool Decoder::ReadProcInst() {
  raw_kind_ = TokenView::Kind::kProcInst;
  if (!ReadName(&target_)) {
    if (!err_) Fail("expected target name after <?");
    return false;
  }
  SkipSpace();
  text_.clear();
  uint8_t b, b0 = 0;
  for (;;) {
    if (!MustGetByte(&b)) return false;
    text_.push_back(static_cast<char>(b));
    if (b0 == '?' && b == '>') break;
    b0 = b;
  }
  // Drops the closing "?>", which the loop collected along with the content.
  text_.resize(text_.size() - 2);
  if (target_ != "xml") return true;

  std::string version = PseudoAttr("version", text_);
  if (!version.empty() && version != "1.0") {
    err_ = base::Error(
        base::Sprintf("xml: unsupported version %q; only version 1.0 is supported", version));
    return false;
  }
  std::string enc = PseudoAttr("encoding", text_);
  // Without an encoding, or with UTF-8 in either letter case, the bytes go on being read as they
  // are.
  if (enc.empty() || EqualFold(enc, "utf-8")) return true;
  if (!CharsetReader) {
    err_ = base::Error(
        base::Sprintf("xml: encoding %q declared but Decoder.CharsetReader is nil", enc));
    return false;
  }
  // The charset reader takes over from the next unread byte.
  std::string rest(buf_ + inpos_, inlen_ - inpos_);
  // The unread bytes were copied into rest because later refills reuse the buffer. If the input is
  // done, the old reader is passed as null so that it isn't read again past its end.
  auto adapter = std::make_unique<RestReader>(std::move(rest), input_done_ ? nullptr : r_);
  auto next = CharsetReader(enc, adapter.get());
  if (!next.ok()) {
    err_ = base::Error(base::Sprintf("xml: opening charset %q: %v", enc, next.error()));
    return false;
  }
  if (*next == nullptr) {
    err_ = base::Error("CharsetReader returned a nil Reader for charset " + enc);
    return false;
  }
  // The charset reader got a bare pointer to the adapter and may read through it for the rest of
  // the document, so the decoder keeps both alive.
  adapters_.push_back(std::move(adapter));
  owned_readers_.push_back(std::move(*next));
  r_ = owned_readers_.back().get();
  // Emptying the buffer makes the next read go to the new reader. The old end state is cleared
  // too, or Fill would stop without asking it.
  inpos_ = inlen_ = 0;
  input_done_ = false;
  read_err_ = {};
  return true;
}

bool Decoder::ReadDirective() {
  uint8_t b;
  if (!MustGetByte(&b)) return false;
  text_.clear();
  if (b == '-') {
    if (!MustGetByte(&b)) return false;
    if (b != '-') {
      Fail("invalid sequence <!- not part of <!--");
      return false;
    }
    raw_kind_ = TokenView::Kind::kComment;
    uint8_t b0 = 0, b1 = 0;
    for (;;) {
      if (!MustGetByte(&b)) return false;
      text_.push_back(static_cast<char>(b));
      // Two dashes inside a comment must be followed by '>', so "a--b" is refused at the 'b'.
      if (b0 == '-' && b1 == '-') {
        if (b != '>') {
          Fail("invalid sequence \"--\" not allowed in comments");
          return false;
        }
        break;
      }
      b0 = b1;
      b1 = b;
    }
    // Removes the "-->" that was collected with the comment's text.
    text_.resize(text_.size() - 3);
    return true;
  }
  if (b == '[') {
    static constexpr std::string_view kCData = "CDATA[";
    for (char want : kCData) {
      if (!MustGetByte(&b)) return false;
      if (b != static_cast<uint8_t>(want)) {
        Fail("invalid <![ sequence");
        return false;
      }
    }
    raw_kind_ = TokenView::Kind::kCharData;
    if (!ReadText(-1, true, &text_)) return false;
    text_view_ = text_;
    return true;
  }

  // A directive ends at the first '>' outside quotes and outside nested angle brackets. In
  // `<!DOCTYPE a [<!ENTITY b "c>">]>` the quoted '>' is ignored, the next one brings depth from 1
  // back to 0, and the last one ends the directive and is not stored.
  raw_kind_ = TokenView::Kind::kDirective;
  text_.push_back(static_cast<char>(b));
  uint8_t quote = 0;
  int depth = 0;
  bool have_byte = false;  // b holds a byte still to be handled
  for (;;) {
    if (!have_byte) {
      if (!MustGetByte(&b)) return false;
      if (quote == 0 && b == '>' && depth == 0) break;
    }
    have_byte = false;
    text_.push_back(static_cast<char>(b));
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
        if (!MustGetByte(&b)) return false;
        if (b != static_cast<uint8_t>(kOpen[matched])) break;
      }
      if (matched < kOpen.size()) {
        // The '<' opened no comment. The bytes that matched so far belong to the text, and the one
        // that didn't is still in b: for "<!E" the '!' is added and 'E' is handled on the next
        // pass.
        text_.append(kOpen.substr(0, matched));
        ++depth;
        have_byte = true;
        if (quote == 0 && b == '>' && depth == 0) break;
        continue;
      }
      // Comments inside a directive are left out of its text, and quotes or brackets within them
      // don't count.
      text_.pop_back();  // the '<' that opened the comment
      uint8_t c0 = 0, c1 = 0;
      for (;;) {
        if (!MustGetByte(&b)) return false;
        if (c0 == '-' && c1 == '-' && b == '>') break;
        c0 = c1;
        c1 = b;
      }
    }
  }
  return true;
}

bool Decoder::ReadStartTag() {
  raw_kind_ = TokenView::Kind::kStart;
  num_attrs_ = 0;
  in_tag_ = true;
  if (!ReadQName(&tag_)) {
    if (!err_) Fail("expected element name after <");
    return false;
  }
  uint8_t b;
  for (;;) {
    // TagRest takes one attribute or the tag's end per step. On kNone it has taken nothing, so the
    // byte-wise code below reads the same bytes with all checks and reports any error.
    if (TagStep step = TagRest(); step != TagStep::kNone) {
      if (step == TagStep::kEnd) return true;
      continue;
    }
    SkipSpace();
    if (!MustGetByte(&b)) return false;
    if (b == '/') {
      if (!MustGetByte(&b)) return false;
      if (b != '>') {
        Fail("expected /> in element");
        return false;
      }
      CloseEmpty();
      return true;
    }
    if (b == '>') return true;
    UngetByte(b);
    // Tested before the name is read, so exactly MaxAttrs attributes are accepted and the next one
    // is refused.
    if (num_attrs_ == MaxAttrs) {
      TooManyAttrs(tag_.Local());
      return false;
    }
    if (num_attrs_ == attrs_.size()) attrs_.emplace_back();
    RawAttr& a = attrs_[num_attrs_];
    // Entries are reused from tag to tag. A leftover pointer from an earlier tag must be dropped
    // before a refill, since KeepTag also visits this unfinished entry.
    a.name.borrowed = a.value.borrowed = nullptr;
    if (!ReadQName(&a.name)) {
      if (!err_) Fail("expected attribute name in element");
      return false;
    }
    SkipSpace();
    if (!MustGetByte(&b)) return false;
    if (b != '=') {
      if (Strict) {
        Fail("attribute name without = in element");
        return false;
      }
      UngetByte(b);
      // Lenient mode takes the name as the value, so `<a checked>` reads like `<a
      // checked="checked">`.
      a.value.text.assign(a.name.Local());
    } else {
      SkipSpace();
      if (!ReadAttrValue(&a.value)) return false;
    }
    ++num_attrs_;
  }
}

// The end tag is handed out by the next ReadRaw, so the names are copied now instead of relying on
// tag_ to still hold them.
void Decoder::CloseEmpty() {
  need_close_ = true;
  close_space_.assign(tag_.Prefix());
  close_local_.assign(tag_.Local());
}

// The usual rest of a start tag lying in the buffer, one step of it: the
// tag's end, or one attribute ` name="value"` whose value needs no
// rewriting or checking. Anything else is left to the byte-wise reading.
Decoder::TagStep Decoder::TagRest() {
  if (pushed_byte_ >= 0 || saved_ != nullptr || err_ || inlen_ - inpos_ < 2) return TagStep::kNone;
  const char* p = buf_ + inpos_;
  const char* end = buf_ + inlen_;
  if (p[0] == '>' || (p[0] == '/' && p[1] == '>')) {
    bool empty = p[0] == '/';
    Take(empty ? 2 : 1, 0);
    if (empty) CloseEmpty();
    return TagStep::kEnd;
  }
  if (p[0] != ' ' || !IsNameStartASCII(static_cast<uint8_t>(p[1]))) return TagStep::kNone;
  const char* name = p + 1;
  uint8_t seen = 0;
  const char* q = NameEnd(name, end, &seen);
  if (end - q < 2 || (seen & kNeedsCheck) != 0 || q[0] != '=' || (q[1] != '"' && q[1] != '\'')) {
    return TagStep::kNone;
  }
  const char* value = q + 2;
  int lines = 0;
  bool check = false;
  const char* r = ScanText(value, end, q[1], &lines, &check);
  // Nothing has been taken up to here. Too many attributes also yields kNone, because ReadStartTag
  // is the place that reports it.
  if (r == end || *r != q[1] || check || num_attrs_ == MaxAttrs) return TagStep::kNone;
  if (num_attrs_ == attrs_.size()) attrs_.emplace_back();
  RawAttr& a = attrs_[num_attrs_++];
  size_t n = static_cast<size_t>(q - name);
  a.name.Borrow(name, n);
  a.name.colon = (seen & kColon) == 0 ? std::string::npos : std::string_view(name, n).find(':');
  a.value.Borrow(value, static_cast<size_t>(r - value));
  // Covers everything from the space to the closing quote: ` a="1"` has r at 5, so 6 bytes are
  // taken.
  Take(static_cast<size_t>(r + 1 - p), lines);
  return TagStep::kAttr;
}

inline std::string_view Decoder::Translate(std::string_view space, std::string_view local,
                                           bool is_element_name) const {
  if (space.empty()) {
    // The default namespace applies to element names only, so an attribute without a prefix stays
    // in none.
    if (!is_element_name || local == "xmlns") return space;
    return DefaultElementSpace();
  }
  if (space == "xmlns") return space;
  if (space == "xml") return kXMLNamespace;
  // A few bindings are looked through faster than a prefix is hashed.
  if (bindings_.size() <= 4) {
    for (auto it = bindings_.rbegin(); it != bindings_.rend(); ++it) {
      if (SameName(it->prefix, space)) return *it->uri;
    }
    // An unbound prefix is returned unchanged, as the same view. Callers compare data() with what
    // they passed in to detect this.
    return space;
  }
  // innermost_ holds, per prefix, the index of its latest binding. A prefix whose bindings have
  // all ended stays in the map with kNoBinding.
  if (auto it = innermost_.find(space); it != innermost_.end() && it->second != kNoBinding) {
    return *bindings_[it->second].uri;
  }
  return space;
}

// Gives equal strings one stored copy, which bindings and open elements can point at. Prefixes in
// innermost_ count toward the same limit, and a string already stored is found before the limit is
// tested. Null means the limit was hit and err_ is set.
const std::string* Decoder::Intern(std::string_view s) {
  auto it = interned_.find(s);
  if (it != interned_.end()) return &*it;
  if (interned_.size() + innermost_.size() >= MaxNamespaces) {
    Fail(base::Sprintf("the document names more than %d namespaces", MaxNamespaces));
    return nullptr;
  }
  return &*interned_.emplace(s).first;
}

bool Decoder::PushNamespace(std::string_view prefix, std::string_view uri) {
  if (bindings_.size() >= MaxNamespaces) {
    Fail(base::Sprintf("more than %d namespace declarations in scope", MaxNamespaces));
    return false;
  }
  const std::string* interned = Intern(uri);
  if (interned == nullptr) return false;
  size_t* innermost = nullptr;
  if (!prefix.empty()) {
    auto it = innermost_.find(prefix);
    if (it == innermost_.end()) {
      if (interned_.size() + innermost_.size() >= MaxNamespaces) {
        Fail(base::Sprintf("the document names more than %d namespaces", MaxNamespaces));
        return false;
      }
      it = innermost_.emplace(std::string(prefix), kNoBinding).first;
    }
    innermost = &it->second;  // stays put while the map grows
  }
  // The new binding may change what the remembered prefix means, so FastStart must look it up
  // again.
  last_prefix_.clear();
  // The limits were all tested above, so stack_ and bindings_ grow together and PopNamespaces can
  // pop one for one.
  stack_.push(EntryKind::kNamespace);
  size_t index = bindings_.size();
  if (innermost != nullptr) {
    // The binding remembers the index it hides. If p is bound at 0 and again at 1, the second
    // stores 0, and popping it makes 0 the current one again.
    bindings_.push_back(Binding{std::string(prefix), interned, *innermost, innermost});
    *innermost = index;
  } else {
    bindings_.push_back(Binding{std::string(), interned, default_binding_, nullptr});
    default_binding_ = index;
    default_uri_ = interned;
  }
  return true;
}

bool Decoder::CheckTagSpaces(size_t bytes, std::string_view local) {
  // Counts a namespace once per name that uses it: a URI of 1,000 bytes on an element and three
  // attributes adds up to 4,000.
  if (bytes <= MaxTagSpaceBytes) return true;
  Fail(base::Sprintf("the namespaces of <%s> and its attributes take more than %d bytes", std::string(local),
                     MaxTagSpaceBytes));
  return false;
}

void Decoder::TooManyAttrs(std::string_view local) {
  Fail(base::Sprintf("element <%s> has more than %d attributes", std::string(local), MaxAttrs));
}

bool Decoder::AutoCloses(std::string_view open) const {
  for (const std::string& s : AutoClose) {
    if (EqualFold(s, open)) return true;
  }
  return false;
}

base::Error Decoder::PopElement(std::string_view space, std::string_view local) {
  // An end tag is refused when nothing is open, and also when the marker from BeginHook is on top:
  // a hook can't close elements outside its own.
  if (stack_.empty() || stack_.back().kind != EntryKind::kStart) {
    Fail("unexpected end element </" + std::string(local) + ">");
    return err_;
  }
  const Entry& open = stack_.back();
  if (open.Local() != local) {
    Fail("element <" + std::string(open.Local()) + "> closed by </" + std::string(local) + ">");
    return err_;
  }
  // Interned namespaces share storage, so comparing pointers usually settles it; the bytes are
  // compared only when the pointers differ.
  bool same_space = (open.space.data() == space.data() && open.space.size() == space.size()) || open.space == space;
  if (!same_space) {
    Fail("element <" + std::string(open.Local()) + "> in space " + std::string(open.space) + "closed by </" +
         std::string(local) +
         "> in space " + std::string(space));
    return err_;
  }
  PopOpen();
  return {};
}

void Decoder::PopNamespaces() {
  last_prefix_.clear();
  // An element's declarations are pushed just before it, so once its entry is gone they are on top
  // of the stack. Each step restores the binding that was hidden.
  while (!stack_.empty() && stack_.back().kind == EntryKind::kNamespace) {
    stack_.pop_back();
    const Binding& b = bindings_.back();
    if (b.innermost != nullptr) {
      *b.innermost = b.hidden;
    } else {
      default_binding_ = b.hidden;
      default_uri_ = b.hidden == kNoBinding ? nullptr : bindings_[b.hidden].uri;
    }
    bindings_.pop_back();
  }
}

base::Result<xml::Token> Decoder::Token() {
  TokenView v;
  if (base::Error e = NextView(&v)) return e;
  return v.Own();
}

std::string_view Decoder::ElementSpace(std::string_view written, std::string_view local) {
  std::string_view space = Translate(written, local, true);
  // The open element keeps its namespace as a view, so one that is still
  // the written prefix gets stable storage.
  if (!written.empty() && space.data() == written.data()) {
    const std::string* kept = Intern(written);
    space = kept != nullptr ? std::string_view(*kept) : std::string_view();  // no data: err_ says why
  }
  return space;
}

// The stack reuses entries, so in_doc is set in both branches: a pointer left from an earlier
// element would otherwise stand for this one's name.
inline void Decoder::PushOpen(std::string_view space, std::string_view written, size_t colon, bool in_buffer) {
  Entry& e = stack_.push(EntryKind::kStart);
  e.space = space;
  // A name in a document read in place stays where it lies for as long as the decoder reads.
  if (r_ == nullptr && in_buffer) {
    e.in_doc = written.data();
    e.in_doc_size = written.size();
  } else {
    e.in_doc = nullptr;
    e.raw.clear();
    e.raw.append(written);
  }
  e.colon = colon;
  ++depth_;
}

[[gnu::always_inline]] inline void Decoder::CloseOpen(TokenView* out) {
  const Entry& open = stack_.back();
  SetView(out, TokenView::Kind::kEnd, {open.space, open.Local()}, {});  // a popped entry keeps its storage until the next push
  PopOpen();
}

// A start tag whose name and attributes `name="value"`, one space apart,
// need no checking or rewriting; what it declares is bound as the general
// path binds it.
bool Decoder::FastStart(TokenView* out) {
  // Nothing is taken until the whole tag has been accepted, so an early false lets the general
  // path read it again from the '<'. A false after the Take below means err_ is set.
  const char* p = buf_ + inpos_;
  const char* end = buf_ + inlen_;
  const char* name = p + 1;
  uint8_t seen = 0;
  const char* q = NameEnd(name, end, &seen);
  if (q == end || (seen & kNeedsCheck) != 0) return false;
  std::string_view written(name, static_cast<size_t>(q - name));
  size_t colon = (seen & kColon) == 0 ? std::string::npos : written.find(':');
  size_t n = 0;
  int lines = 0;
  bool declares = false, empty = false;
  for (;;) {
    if (end - q < 2) return false;
    if (q[0] == '>') {
      ++q;
      break;
    }
    if (q[0] == '/' && q[1] == '>') {
      q += 2;
      empty = true;
      break;
    }
    if (q[0] != ' ' || !IsNameStartASCII(static_cast<uint8_t>(q[1]))) return false;
    const char* an = q + 1;
    uint8_t aseen = 0;
    const char* ae = NameEnd(an, end, &aseen);
    if (end - ae < 2 || (aseen & kNeedsCheck) != 0 || ae[0] != '=' || (ae[1] != '"' && ae[1] != '\'')) return false;
    const char* value = ae + 2;
    bool check = false;
    const char* r = ScanText(value, end, ae[1], &lines, &check);
    if (r == end || *r != ae[1] || check) return false;
    if (n == MaxAttrs) return false;  // the general path refuses the tag
    if (n == attr_views_.size()) attr_views_.emplace_back();
    AttrView& a = attr_views_[n++];
    std::string_view aname(an, static_cast<size_t>(ae - an));
    if ((aseen & kColon) == 0) {
      a.Name = {{}, aname};
    } else {
      // Prefixes are short: a byte loop beats the library call.
      size_t c = 0;
      while (an[c] != ':') ++c;
      a.Name = {std::string_view(an, c), std::string_view(an + c + 1, aname.size() - c - 1)};
    }
    std::string_view bound;
    // Declarations are only noted here. Binding them now would leave them in force if a later part
    // of the tag sends it to the general path, which would bind them again.
    declares |= Declares(a.Name.Space, a.Name.Local, &bound);
    a.Value = std::string_view(value, static_cast<size_t>(r - value));
    q = r + 1;
  }
  Take(static_cast<size_t>(q - p), lines);
  if (declares) {
    // Binding comes before any name is resolved because a declaration covers its own tag, as p
    // does in `<p:a xmlns:p="u">`.
    for (size_t i = 0; i < n; i++) {
      const AttrView& a = attr_views_[i];
      std::string_view bound;
      // Past a bound the error is set: the general path returns it.
      if (Declares(a.Name.Space, a.Name.Local, &bound) && !PushNamespace(bound, a.Value)) return false;
    }
  }
  std::string_view prefix, local = written;
  if (colon != std::string::npos) {
    prefix = std::string_view(name, colon);
    local = std::string_view(name + colon + 1, written.size() - colon - 1);
  }
  // An unprefixed name is in the default namespace, unless it is "xmlns".
  std::string_view space;
  if (!prefix.empty()) {
    space = ElementSpace(prefix, local);
    if (space.data() == nullptr) return false;
  } else if (!SameName(local, "xmlns")) {
    space = DefaultElementSpace();
  }
  size_t spaces = space.size();
  for (size_t i = 0; i < n; i++) {
    AttrView& a = attr_views_[i];
    if (a.Name.Space.empty()) continue;
    // Documents repeat one prefix; its namespace is kept until the bindings change.
    if (SameName(a.Name.Space, last_prefix_)) {
      a.Name.Space = last_space_;
      spaces += last_space_.size();
      continue;
    }
    std::string_view written = a.Name.Space;
    a.Name.Space = Translate(written, a.Name.Local, false);
    spaces += a.Name.Space.size();
    // What stays the written prefix views the buffer, which moves on.
    if (a.Name.Space.data() != written.data()) {
      last_prefix_.assign(written);
      last_space_ = a.Name.Space;
    }
  }
  if (spaces > MaxTagSpaceBytes) [[unlikely]] return CheckTagSpaces(spaces, local);
  if (empty) {
    need_close_ = true;
    close_space_.assign(prefix);
    close_local_.assign(local);
  }
  raw_kind_ = TokenView::Kind::kStart;
  out->kind = TokenView::Kind::kStart;
  out->name = {space, local};
  out->attr = attr_views_.data();
  out->num_attr = n;
  out->data = {};
  PushOpen(space, written, colon, true);
  return true;
}

// Text between tags is rare in a reply beside the tags themselves: kept
// apart, it leaves the registers of the tag path alone.
[[gnu::noinline]] bool Decoder::FastText(TokenView* out) {
  const char* p = buf_ + inpos_;
  const char* end = buf_ + inlen_;
  int lines = 0;
  bool check = false;
  const char* q = ScanText(p, end, -1, &lines, &check);
  // Text that runs to the buffer's end or holds something to check or rewrite is left untouched
  // for ReadCharData.
  if (q == end || *q != '<' || check) return false;
  size_t n = static_cast<size_t>(q - p);
  Take(n, lines);
  raw_kind_ = TokenView::Kind::kCharData;
  SetView(out, TokenView::Kind::kCharData, {}, std::string_view(p, n));
  return true;
}

[[gnu::always_inline]] inline bool Decoder::FastView(TokenView* out) {
  if (inlen_ - inpos_ < 2) return false;
  in_tag_ = false;
  const char* p = buf_ + inpos_;
  const char* end = buf_ + inlen_;
  if (p[0] != '<') return FastText(out);
  if (p[1] == '/') {
    if (stack_.empty() || stack_.back().kind != EntryKind::kStart) return false;
    const Entry& open = stack_.back();
    std::string_view raw = open.Raw();
    size_t n = raw.size();
    // For "</a>" n is 1, so the buffer must hold more than 3 bytes, p[3] must be '>' and 4 bytes
    // are taken.
    if (static_cast<size_t>(end - p) <= n + 2 || p[n + 2] != '>' || !SameName(std::string_view(p + 2, n), raw)) {
      return false;
    }
    Take(n + 3, 0);
    raw_kind_ = TokenView::Kind::kEnd;
    CloseOpen(out);
    return true;
  }
  // Comments, processing instructions, unusual names and elements at the depth limit go to the
  // slow path, which reads or refuses them.
  if (!IsNameStartASCII(static_cast<uint8_t>(p[1])) || depth_ >= kMaxDepth) return false;
  return FastStart(out);
}

// The fast path applies only in strict mode with nothing pending: no pushed-back byte, capture,
// owed end tag, held token or error, and no hook marker on top. The view handed out is overwritten
// by later calls.
base::Error Decoder::NextView(TokenView* out) {
  if (Strict && pushed_byte_ < 0 && saved_ == nullptr && !need_close_ && !has_next_token_ && !err_ &&
      (stack_.empty() || stack_.back().kind != EntryKind::kEof) && FastView(out)) {
    return {};
  }
  return NextViewSlow(out);
}

base::Error Decoder::NextViewSlow(TokenView* out) {
  // The marker BeginHook placed has surfaced: the hook's element is closed, and the hook sees this
  // as the end of input until EndHook removes the marker.
  if (!stack_.empty() && stack_.back().kind == EntryKind::kEof) return EndOfInput();
  bool synthesized = false;  // an end tag for an element closed automatically
  // The raw token read before an automatic close is still in the decoder's fields, so it is used
  // now without reading again.
  if (has_next_token_) {
    has_next_token_ = false;
  } else {
    if (!ReadRaw()) {
      if (err_.Is(EndOfInput()) && !stack_.empty() && stack_.back().kind != EntryKind::kEof) {
        Fail("unexpected EOF");
      }
      return err_;
    }
    if (!Strict && !stack_.empty() && stack_.back().kind == EntryKind::kStart &&
        AutoCloses(stack_.back().Local())) {
      bool closes_it = false;
      if (raw_kind_ == TokenView::Kind::kEnd) {
        TokenView raw;
        RawView(&raw);
        closes_it = raw.name.Local == stack_.back().Local();
      }
      // With "br" in AutoClose, `<br><p>` first yields an end for br while the `<p>` just read is
      // held for the next call. A written `</br>` closes the element itself.
      if (!closes_it) {
        has_next_token_ = true;
        synthesized = true;
      }
    }
  }

  if (!synthesized && raw_kind_ == TokenView::Kind::kStart) {
    if (depth_ >= kMaxDepth) {
      Fail(base::Sprintf("elements nested deeper than %d", kMaxDepth));
      return err_;
    }
    for (size_t i = 0; i < num_attrs_; i++) {
      const RawAttr& a = attrs_[i];
      std::string_view bound;
      if (Declares(a.name.Prefix(), a.name.Local(), &bound) && !PushNamespace(bound, a.value.View())) return err_;
    }
    RawView(out);
    // Names are worked on in locals: reading back what was just stored in
    // *out in other widths stalls the processor.
    std::string_view space = ElementSpace(tag_.Prefix(), tag_.Local());
    // Checked through err_ because an empty namespace is a valid result and doesn't signal
    // failure.
    if (err_) return err_;
    out->name.Space = space;
    size_t spaces = space.size();
    for (size_t i = 0; i < num_attrs_; i++) {
      AttrView& a = attr_views_[i];
      a.Name.Space = Translate(a.Name.Space, a.Name.Local, false);
      spaces += a.Name.Space.size();
    }
    if (!CheckTagSpaces(spaces, tag_.Local())) return err_;
    PushOpen(space, tag_.Name(), tag_.colon, tag_.borrowed != nullptr);
    return {};
  }
  if (synthesized || raw_kind_ == TokenView::Kind::kEnd) {
    NameView name = raw_close_ ? NameView{close_space_, close_local_} : NameView{tag_.Prefix(), tag_.Local()};
    // An end tag written like its start tag names the same element: the
    // namespace declarations in force are the ones its start tag saw.
    if (Strict && !synthesized && !stack_.empty() && stack_.back().kind == EntryKind::kStart) {
      const Entry& open = stack_.back();
      if (end_is_open_ || (SameName(name.Local, open.Local()) && SameName(name.Space, open.Prefix()))) {
        CloseOpen(out);
        return {};
      }
    }
    if (synthesized) {
      end_space_ = stack_.back().space;
      end_local_ = stack_.back().Local();
      name = {end_space_, end_local_};
    }
    name.Space = Translate(name.Space, name.Local, true);
    if (!Strict && !stack_.empty() && stack_.back().kind == EntryKind::kStart &&
        stack_.back().Local() != name.Local) {
      // Close the open element and match the written end tag against the next one.
      std::string space(name.Space), local(name.Local);
      // In `<a><b></a>` the end tag meets b: the end of b is returned now and `</a>` is tried
      // against a on the next call. An end tag that matches nothing closes elements one by one
      // until PopElement refuses it. The names were copied first because name may already view
      // close_space_ and close_local_.
      need_close_ = true;
      close_space_ = std::move(space);
      close_local_ = std::move(local);
      end_space_ = stack_.back().space;
      end_local_ = stack_.back().Local();
      name = {end_space_, end_local_};
    }
    if (base::Error e = PopElement(name.Space, name.Local)) return e;
    SetView(out, TokenView::Kind::kEnd, name, {});
    return {};
  }
  RawView(out);
  return {};
}

bool IsTypeAttr(const xml::Attr& a) {
  // The bare "xsi" is accepted too, because Translate leaves a prefix that was not declared as it
  // was written.
  return a.Name.Local == "type" && (a.Name.Space == kXSINamespace || a.Name.Space == "xsi");
}

bool IsTypeAttr(const AttrView& a) {
  return a.Name.Local == "type" && (a.Name.Space == kXSINamespace || a.Name.Space == "xsi");
}

// The result points into s, so it holds only as long as s and its attributes stay unchanged. Null
// means there is no such attribute.
const std::string* FindTypeAttr(const StartElement& s) {
  for (const xml::Attr& a : s.Attr) {
    if (IsTypeAttr(a)) return &a.Value;
  }
  return nullptr;
}

base::Error Decoder::Skip() {
  TokenView t;
  // Call it after a start tag was read; it reads through the matching end tag. Inside
  // `<a><b/></a>` the start of b raises depth to 1, its end lowers it to 0, and the end of a, met
  // at 0, finishes.
  for (int depth = 0;;) {
    if (base::Error e = NextView(&t)) return e;
    if (t.kind == TokenView::Kind::kStart) {
      ++depth;
    } else if (t.kind == TokenView::Kind::kEnd) {
      if (depth == 0) return {};
      --depth;
    }
  }
}

bool Decoder::TakeRefText(const char* p, const char* q, int lines, bool refs_only, size_t n, std::string_view* text) {
  // With the flag cleared, UngetByte steps back in the buffer, which leaves ReadText positioned
  // right before the end tag.
  served_pushed_ = false;  // every byte ahead is in the buffer
  // Text with other references or stops is read as character data is, which
  // replaces references, ends lines and reports what it refuses; it stops
  // before the end tag.
  if (refs_only && ReplaceBuiltinRefs(p, q, &text_)) {
    Take(static_cast<size_t>(q - p), lines);
  } else if (!ReadText(-1, false, &text_)) {
    return false;
  }
  *text = text_;
  // Takes "</", the n bytes of the name and '>'. The caller must already have matched that end
  // tag, as it is not compared here.
  Take(n + 3, 0);
  PopOpen();
  return true;
}

std::string_view Decoder::DefaultElementSpace() const {
  // A declared `xmlns=""` gives a non-null pointer to an empty string, so it overrides
  // DefaultSpace; null means no declaration is in force.
  return default_uri_ != nullptr ? std::string_view(*default_uri_) : std::string_view(DefaultSpace);
}

void Decoder::BeginHook() {
  ++hook_depth_;
  // The marker goes below the element just started and its namespace
  // entries, so it surfaces once that element's end tag is read.
  size_t i = stack_.size();
  while (i > 0 && stack_[i - 1].kind != EntryKind::kStart) --i;
  // With the stack a, namespace, b, the first loop stops at 3, this step goes to 2 and the next
  // loop to 1. The marker lands between a and b's namespace entry, and surfaces when both are
  // popped.
  if (i > 0) --i;
  while (i > 0 && stack_[i - 1].kind == EntryKind::kNamespace) --i;
  stack_.insert(i, EntryKind::kEof);
}

bool Decoder::EndHook() {
  if (hook_depth_ > 0) --hook_depth_;
  // False means the marker is not on top, as when the hook returned before reading its element to
  // the end.
  if (stack_.empty() || stack_.back().kind != EntryKind::kEof) return false;
  stack_.pop_back();
  return true;
}

}  // namespace xml
