// Compact, Indent and HTMLEscape: rewrites of JSON text driven by the scanner.
#include <memory>

#include "json/scanner.h"

namespace json {

namespace {

constexpr char kHex[] = "0123456789abcdef";

// A scanner from the per-thread pool, given back on scope exit.
class PooledScanner {
 public:
  PooledScanner() : s_(Take()) {}
  ~PooledScanner() { Give(s_); }
  Scanner* operator->() { return s_; }

 private:
  static thread_local Scanner* free_;
  // Empties the slot while the scanner is in use, so a second PooledScanner alive on the same
  // thread allocates its own. The byte count restarts at zero because callers raise it before each
  // Next.
  static Scanner* Take() {
    Scanner* s = free_;
    free_ = nullptr;
    if (!s) s = new Scanner();
    s->Reset();
    s->bytes = 0;
    return s;
  }
  // The slot holds one scanner per thread. With two in use, the first one returned is parked and
  // the second finds the slot full and is deleted.
  static void Give(Scanner* s) {
    if (free_) {
      delete s;
      return;
    }
    s->Reset();
    s->ShrinkIfLarge();
    free_ = s;
  }
  Scanner* s_;
};
thread_local Scanner* PooledScanner::free_ = nullptr;

void Newline(std::string& dst, std::string_view prefix, std::string_view indent, int depth) {
  dst += '\n';
  dst += prefix;
  for (int i = 0; i < depth; i++) dst += indent;
}

}  // namespace

// Appends to dst, copying src in runs: start is the first byte not yet written, and a run is
// flushed when a byte is dropped or replaced. For "[1, 2]" the space at 3 flushes "[1," and moves
// start to 4; the tail "2]" follows after the loop. On failure dst gets its old length back. src
// must not view dst, whose buffer may move as it grows.
base::Error Compact(std::string& dst, std::string_view src, bool escape_html) {
  const size_t orig = dst.size();
  PooledScanner scan;
  size_t start = 0;
  const size_t n = src.size();
  for (size_t i = 0; i < n; i++) {
    const uint8_t c = static_cast<uint8_t>(src[i]);
    if (escape_html && (c == '<' || c == '>' || c == '&')) {
      dst.append(src.substr(start, i - start));
      dst += "\\u00";
      dst += kHex[c >> 4];
      dst += kHex[c & 0xF];
      start = i + 1;
    }
    // U+2028 and U+2029 are E2 80 A8 and E2 80 A9; clearing the low bit matches both.
    if (escape_html && c == 0xE2 && i + 2 < n && static_cast<uint8_t>(src[i + 1]) == 0x80 &&
        (static_cast<uint8_t>(src[i + 2]) & ~1) == 0xA8) {
      dst.append(src.substr(start, i - start));
      dst += "\\u202";
      dst += kHex[src[i + 2] & 0xF];
      start = i + 3;
    }
    scan->bytes++;
    Step v = scan->Next(c);
    // Relies on the order of Step: kSkipSpace and the values after it mark bytes that are not
    // copied. The tests on start keep it from moving back when an escape has already put it past
    // i.
    if (v >= Step::kSkipSpace) {
      if (v == Step::kError) break;
      if (start < i) dst.append(src.substr(start, i - start));
      if (start < i + 1) start = i + 1;
    }
  }
  // Catches both a loop stopped by an error and text that ends too early, such as an unclosed
  // array. The error is copied out before the scanner is reset and returned to the pool.
  if (scan->Eof() == Step::kError) {
    base::Error err = scan->err();
    dst.resize(orig);
    return err;
  }
  if (start < n) dst.append(src.substr(start));
  return base::Error();
}

base::Error Indent(std::string& dst, std::string_view src, std::string_view prefix,
                   std::string_view indent) {
  // Indented output grows with the square of the depth; a document that fails
  // (too deep, or broken near its end) is rejected by a linear pass first.
  if (base::Error err = CheckValid(src)) return err;
  const size_t orig = dst.size();
  PooledScanner scan;
  bool need_indent = false;
  int depth = 0;
  for (char ch : src) {
    scan->bytes++;
    Step v = scan->Next(ch);
    if (v == Step::kSkipSpace) continue;
    if (v == Step::kError) break;
    // The first byte of a member opens the pending level. With a two-space indent, {"a":[]} puts
    // "a": [] on a line at depth 1, and the closing brace returns to depth 0.
    if (need_indent && v != Step::kEndObject && v != Step::kEndArray) {
      need_indent = false;
      depth++;
      Newline(dst, prefix, indent, depth);
    }
    // Bytes inside a string or number are copied here, so a comma or brace within a string never
    // reaches the switch.
    if (v == Step::kContinue) {
      dst += ch;
      continue;
    }
    switch (ch) {
      case '{':
      case '[':
        // The line break waits for the first member so that empty values stay {} and [].
        need_indent = true;
        dst += ch;
        break;
      case ',':
        dst += ch;
        Newline(dst, prefix, indent, depth);
        break;
      case ':':
        dst += ch;
        dst += ' ';
        break;
      case '}':
      case ']':
        // Still pending means the container was empty: depth was not raised for it, so it must not
        // be lowered.
        if (need_indent) {
          need_indent = false;
        } else {
          depth--;
          Newline(dst, prefix, indent, depth);
        }
        dst += ch;
        break;
      default:
        dst += ch;
    }
  }
  if (scan->Eof() == Step::kError) {
    base::Error err = scan->err();
    dst.resize(orig);
    return err;
  }
  return base::Error();
}

// Works without the scanner, so it neither validates nor drops white space. In valid JSON these
// characters occur only inside strings, where the escapes stand for the same text.
void HTMLEscape(std::string& dst, std::string_view src) {
  size_t start = 0;
  const size_t n = src.size();
  for (size_t i = 0; i < n; i++) {
    const uint8_t c = static_cast<uint8_t>(src[i]);
    if (c == '<' || c == '>' || c == '&') {
      dst.append(src.substr(start, i - start));
      dst += "\\u00";
      dst += kHex[c >> 4];
      dst += kHex[c & 0xF];
      start = i + 1;
    }
    if (c == 0xE2 && i + 2 < n && static_cast<uint8_t>(src[i + 1]) == 0x80 &&
        (static_cast<uint8_t>(src[i + 2]) & ~1) == 0xA8) {
      dst.append(src.substr(start, i - start));
      dst += "\\u202";
      dst += kHex[src[i + 2] & 0xF];
      start = i + 3;
    }
  }
  dst.append(src.substr(start));
}

}  // namespace json
