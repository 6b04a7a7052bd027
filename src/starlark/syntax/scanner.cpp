/*
 * Turns Starlark source into tokens, one per nextToken call, from a whole string or from pieces
 * fetched on demand. Characters pass from decode through peekRune and readRune, which fold CR and
 * CR LF into LF; readRune moves pos_ along with the byte offset rest_. Indentation is a stack of
 * columns plus a count of INDENT or OUTDENT tokens still owed. Unquote decodes string literals,
 * and strtod, ParseInt64 or GMP convert numbers. blockScanner sits on top and replaces indentation
 * by blocks closed with "end". The code relies on error() not returning.
 */
#include "starlark/syntax/scanner.h"

#include <gmp.h>
#include <utf8proc.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <unordered_map>

#include <fmt/format.h>

#include "base/format.h"
#include "base/strings.h"
#include "starlark/syntax/parse.h"

namespace starlark::syntax {

namespace {

constexpr uint32_t kRuneError = 0xFFFD;

struct Keyword {
  std::string_view word;
  Token tok;
};

// Keywords, and reserved words mapped to ILLEGAL. A constant table searched by
// length and first byte: no start-up work.
constexpr Keyword kKeywords[] = {
    {"and", Token::AND},       {"break", Token::BREAK}, {"continue", Token::CONTINUE},
    {"def", Token::DEF},       {"elif", Token::ELIF},   {"else", Token::ELSE},
    {"for", Token::FOR},       {"if", Token::IF},       {"in", Token::IN},
    {"lambda", Token::LAMBDA}, {"load", Token::LOAD},   {"not", Token::NOT},
    {"or", Token::OR},         {"pass", Token::PASS},   {"return", Token::RETURN},
    {"while", Token::WHILE},   {"as", Token::ILLEGAL},  {"class", Token::ILLEGAL},
    {"del", Token::ILLEGAL},   {"except", Token::ILLEGAL}, {"finally", Token::ILLEGAL},
    {"from", Token::ILLEGAL},  {"global", Token::ILLEGAL}, {"import", Token::ILLEGAL},
    {"is", Token::ILLEGAL},    {"nonlocal", Token::ILLEGAL}, {"raise", Token::ILLEGAL},
    {"try", Token::ILLEGAL},   {"with", Token::ILLEGAL}, {"yield", Token::ILLEGAL},
};

// Words are bucketed by first letter; most identifiers are rejected by the
// bucket mask without a comparison.
bool LookupKeyword(std::string_view w, Token* tok) {
  // The shortest table words have two letters and the longest, "continue" and "nonlocal", eight.
  // The letter range also keeps the shift below within 32 bits.
  if (w.size() < 2 || w.size() > 8 || w[0] < 'a' || w[0] > 'y') return false;
  // Bit i stands for the letter 'a' + i. The mask is built from the table at compile time, so a
  // new word needs no change here unless it breaks the length or letter limits above.
  constexpr uint32_t kFirst = [] {
    uint32_t m = 0;
    for (const Keyword& k : kKeywords) m |= 1u << (k.word[0] - 'a');
    return m;
  }();
  if ((kFirst & (1u << (w[0] - 'a'))) == 0) return false;
  for (const Keyword& k : kKeywords) {
    if (k.word[0] == w[0] && k.word.size() == w.size() && k.word == w) {
      *tok = k.tok;
      // A reserved word such as "class" also returns true, with ILLEGAL, so nextToken does not
      // report it as IDENT.
      return true;
    }
  }
  return false;
}

bool IsDigit(uint32_t c) { return c >= '0' && c <= '9'; }
// Setting bit 0x20 folds ASCII capitals to lower case, so 'F' passes as 'f'.
bool IsHex(uint32_t c) { return IsDigit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f'); }
bool IsOctal(uint32_t c) { return c >= '0' && c <= '7'; }
bool IsIdentStart(uint32_t c) { return c == '_' || base::IsLetter(c); }
bool IsIdent(uint32_t c) { return IsIdentStart(c) || IsDigit(c); }

// Parses digits in the base into a signed 64-bit value; false on overflow or a bad digit.
bool ParseInt64(std::string_view s, int base, int64_t* out) {
  if (s.empty()) return false;
  uint64_t v = 0;
  const uint64_t limit = static_cast<uint64_t>(INT64_MAX);
  for (char ch : s) {
    int d;
    if (ch >= '0' && ch <= '9') d = ch - '0';
    else if ((ch | 0x20) >= 'a' && (ch | 0x20) <= 'f') d = (ch | 0x20) - 'a' + 10;
    else return false;
    if (d >= base) return false;
    // Tests v * base + d <= limit without overflowing. In base 10 with v = 922337203685477580 and
    // d = 8 the bound is 922337203685477579, so 9223372036854775808 is refused, while the same
    // digits ending in 7 pass.
    if (v > (limit - static_cast<uint64_t>(d)) / static_cast<uint64_t>(base)) return false;
    v = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
  }
  *out = static_cast<int64_t>(v);
  return true;
}

// Converts digits in the base to decimal text; false on a bad digit. GMP does
// the conversion, as for int() of a string: its routines are subquadratic, so
// a literal of many digits costs no more to scan than to convert at run time.
bool DigitsToDecimal(std::string_view s, int base, std::string* out) {
  if (s.empty()) return false;
  // The digits are checked first because mpz_set_str would also accept white space and a minus
  // sign.
  for (char ch : s) {
    int d;
    if (ch >= '0' && ch <= '9') d = ch - '0';
    else if ((ch | 0x20) >= 'a' && (ch | 0x20) <= 'f') d = (ch | 0x20) - 'a' + 10;
    else return false;
    if (d >= base) return false;
  }
  std::string digits(s);
  mpz_t z;
  mpz_init(z);
  bool ok = mpz_set_str(z, digits.c_str(), base) == 0;
  if (ok) {
    // mpz_sizeinbase can overshoot by one digit, and the two extra bytes are room for a sign and
    // the NUL, so the text is cut back to its true length afterwards.
    out->assign(mpz_sizeinbase(z, 10) + 2, '\0');
    mpz_get_str(out->data(), 10, z);
    out->resize(std::char_traits<char>::length(out->c_str()));
  }
  mpz_clear(z);
  return ok;
}

}  // namespace

std::string QuoteRune(uint32_t r) { return base::QuoteRune(static_cast<char32_t>(r)); }

// Scans text that is complete from the start: readline_ stays empty, so running off src_ is the
// end of input.
scanner::scanner(std::string_view filename, std::string_view src, bool keepComments)
    : src_(src), keepComments_(keepComments) {
  pos_ = MakePosition(InternFilename(filename), 1, 1);
}

// Scans input that arrives in pieces. src_ starts empty, and the first look at a rune pulls in the
// first piece through eof().
scanner::scanner(std::string_view filename, std::function<base::Result<std::string>()> readline,
                 bool keepComments)
    : keepComments_(keepComments), readline_(std::move(readline)) {
  pos_ = MakePosition(InternFilename(filename), 1, 1);
}

// Appends one more piece to buf_, or returns false when no more can come. Earlier text is kept, so
// byte offsets such as rest_ and token_ stay valid.
bool scanner::readLine() {
  if (!readline_) return false;
  auto piece = readline_();
  if (!piece.ok()) error(pos_, piece.error().Message());
  // An empty piece marks the end of input. Dropping the callback makes later calls return false at
  // once instead of asking again.
  if (piece->empty()) {
    readline_ = nullptr;
    return false;
  }
  buf_ += *piece;
  // Appending may move the buffer, so src_ is set again after each piece.
  src_ = buf_;
  return true;
}

// True when nothing is left to read. The test may itself fetch input and change src_, so callers
// hold offsets across it, not views.
bool scanner::eof() {
  while (rest_ >= src_.size()) {
    if (!readLine()) return true;
  }
  return false;
}

// Decodes the rune at byte offset at, which must lie inside src_, and returns its length in bytes.
size_t scanner::decode(size_t at, uint32_t* r) const {
  unsigned char c = static_cast<unsigned char>(src_[at]);
  if (c < 0x80) {
    *r = c;
    return 1;
  }
  utf8proc_int32_t cp;
  auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(src_.data() + at),
                            static_cast<utf8proc_ssize_t>(src_.size() - at), &cp);
  // A malformed byte becomes U+FFFD with length 1, so the scanner still moves forward and resumes
  // at the next byte.
  if (n <= 0) {
    *r = kRuneError;
    return 1;
  }
  *r = static_cast<uint32_t>(cp);
  return static_cast<size_t>(n);
}

// Looks at the next rune without consuming it, showing CR as LF. End of input gives 0, but so does
// a NUL byte in the source, so eof() is what settles whether input has ended.
uint32_t scanner::peekRune() {
  if (eof()) return 0;
  uint32_t r;
  decode(rest_, &r);
  return r == '\r' ? '\n' : r;
}

// Consumes one rune and advances pos_. The caller must have ruled out end of input.
uint32_t scanner::readRune() {
  if (eof()) error(pos_, "internal scanner error: readRune at EOF");
  uint32_t r;
  size_t n = decode(rest_, &r);
  rest_ += n;
  if (r == '\r') {
    // CR LF counts as one line break. When CR is the last byte loaded, eof() fetches the next
    // piece first, so a pair split between two pieces is still joined.
    if (rest_ < src_.size() || !eof()) {
      if (src_[rest_] == '\n') rest_++;
    }
    r = '\n';
  }
  if (r == '\n') {
    pos_.Line++;
    pos_.Col = 1;
  } else {
    pos_.Col++;
  }
  return r;
}

// Marks where a token starts. raw must be emptied for endToken to fill it, and a bigInt left from
// an earlier number must not cling to the new token.
void scanner::startToken(tokenValue* val) {
  token_ = rest_;
  val->raw.clear();
  val->bigInt.clear();
  val->pos = pos_;
}

// Takes raw from the bytes read since startToken, unless raw is already set.
void scanner::endToken(tokenValue* val) {
  if (val->raw.empty()) val->raw.assign(src_.substr(token_, rest_ - token_));
}

// Works in a fixed order: indentation at a line start, owed INDENT or OUTDENT tokens, blanks,
// comments, line breaks, end of input, then ordinary tokens. Steps that yield no token jump back
// to start.
Token scanner::nextToken(tokenValue* val) {
start:
  // Saved because the flag is cleared just below, while the end-of-input branch must know whether
  // the last line was already finished.
  bool savedLineStart = lineStart_;
  bool blank = false;
  if (lineStart_) {
    lineStart_ = false;
    int col = 0;
    for (;;) {
      uint32_t c = peekRune();
      if (c == ' ') {
        col++;
      } else if (c == '\t' && !eof()) {
        col += 8 - ((pos_.Col - 1) % 8);
      } else {
        break;
      }
      readRune();
    }
    uint32_t c = peekRune();
    // Blank lines, comment-only lines and lines inside brackets leave the indentation stack alone.
    blank = eof() || c == '#' || c == '\n';
    if (!blank && depth_ == 0) {
      if (col > indentstk_.back()) {
        indentstk_.push_back(col);
        dents_++;
      } else if (col < indentstk_.back()) {
        // A deeper line opens one level, but a shallower one may close several. With the stack at
        // 0, 4, 8 and col 0, two entries are popped and dents_ becomes -2. With col 2 both are
        // popped as well, and then the check fails because 2 matches no open level.
        while (col < indentstk_.back()) {
          indentstk_.pop_back();
          dents_--;
        }
        if (col != indentstk_.back()) error(pos_, "unindent does not match any outer indentation level");
      }
    }
  }

  // Owed tokens go out one per call with empty text, before the rest of the line is scanned.
  if (dents_ != 0) {
    startToken(val);
    endToken(val);
    if (dents_ < 0) {
      dents_++;
      return Token::OUTDENT;
    }
    dents_--;
    return Token::INDENT;
  }

  uint32_t c = peekRune();
  while ((c == ' ' || c == '\t') && !eof()) {
    readRune();
    c = peekRune();
  }

  if (c == '#' && !eof()) {
    Position start = pos_;
    // An offset, not a view, since reading on may replace the buffer.
    size_t from = rest_;
    while (!eof() && peekRune() != '\n') readRune();
    // A comment alone on its line goes to lineComments_, one after code to suffixComments_. The
    // line break that ends it is left for the branch below.
    if (keepComments_) {
      Comment cm{start, std::string(src_.substr(from, rest_ - from))};
      (blank ? lineComments_ : suffixComments_).push_back(std::move(cm));
    }
    c = peekRune();
  }

  if (c == '\n' && !eof()) {
    lineStart_ = true;
    // Inside brackets a line break is plain space.
    if (depth_ > 0) {
      readRune();
      goto start;
    }
    if (blank) {
      // Without readline_ a blank line yields nothing. With it, a blank line closes the open
      // blocks: the OUTDENTs go out first, and since lineStart_ is false by then, the same line
      // break is afterwards returned as NEWLINE.
      if (!readline_) {
        readRune();
        goto start;
      }
      if (indentstk_.size() > 1) {
        // The bottom entry is not an open level: three entries mean two blocks, so dents_ becomes
        // -2.
        dents_ = 1 - static_cast<int>(indentstk_.size());
        indentstk_.resize(1);
        goto start;
      }
    }
    startToken(val);
    readRune();
    val->raw = "\n";
    return Token::NEWLINE;
  }

  if (eof()) {
    if (indentstk_.size() > 1) {
      // Input that stops inside a block without a final line break first gets a made-up NEWLINE.
      // Setting lineStart_ sends the next call into this branch, which owes the OUTDENTs; EOF_
      // follows once one entry is left.
      if (savedLineStart) {
        dents_ = 1 - static_cast<int>(indentstk_.size());
        indentstk_.resize(1);
        goto start;
      }
      lineStart_ = true;
      startToken(val);
      val->raw = "\n";
      return Token::NEWLINE;
    }
    startToken(val);
    endToken(val);
    return Token::EOF_;
  }

  // A backslash joins the next line to this one. lineStart_ stays false, so that line's leading
  // blanks are skipped, not measured.
  if (c == '\\') {
    readRune();
    if (peekRune() != '\n' || eof()) error(pos_, "stray backslash in program");
    readRune();
    goto start;
  }

  startToken(val);

  if (c == ',') {
    readRune();
    endToken(val);
    return Token::COMMA;
  }
  if (c == '"' || c == '\'') return scanString(val, static_cast<char>(c));

  if (IsIdentStart(c)) {
    // An r directly before a quote begins a raw string. startToken has already run, so the r stays
    // in raw, where Unquote looks for it.
    if (c == 'r' && rest_ + 1 < src_.size() && (src_[rest_ + 1] == '"' || src_[rest_ + 1] == '\'')) {
      char q = src_[rest_ + 1];
      readRune();
      return scanString(val, q);
    }
    while (!eof() && IsIdent(peekRune())) readRune();
    endToken(val);
    Token kw;
    // The lookup uses the whole word, so "iffy" stays an identifier.
    if (LookupKeyword(val->raw, &kw)) return kw;
    return Token::IDENT;
  }

  switch (c) {
    case '[':
    case '(':
    case '{':
      // While depth_ is above zero, line breaks and indentation yield no tokens. The three bracket
      // kinds share one count, so whether they pair up is not checked here.
      depth_++;
      readRune();
      endToken(val);
      return c == '[' ? Token::LBRACK : c == '(' ? Token::LPAREN : Token::LBRACE;
    case ']':
    case ')':
    case '}':
      if (depth_ == 0) error(pos_, "unexpected " + QuoteRune(c));
      depth_--;
      readRune();
      endToken(val);
      return c == ']' ? Token::RBRACK : c == ')' ? Token::RPAREN : Token::RBRACE;
    default:
      break;
  }

  if (IsDigit(c) || c == '.') return scanNumber(val, c);

  // Operators.
  Position at = pos_;
  // The first character is consumed before the switch, and n is the one after it. take() consumes
  // n too, while single() leaves it for the next token.
  readRune();
  uint32_t n = peekRune();
  bool nextIsEq = n == '=' && !eof();
  auto take = [&](Token t) {
    readRune();
    endToken(val);
    return t;
  };
  auto single = [&](Token t) {
    endToken(val);
    return t;
  };
  switch (c) {
    case '=': return nextIsEq ? take(Token::EQL) : single(Token::EQ);
    case '!':
      if (nextIsEq) return take(Token::NEQ);
      // Control does not run on into the '+' case, because error() does not return.
      error(at, "unexpected input character '!'");
    case '+': return nextIsEq ? take(Token::PLUS_EQ) : single(Token::PLUS);
    case '-': return nextIsEq ? take(Token::MINUS_EQ) : single(Token::MINUS);
    case '%': return nextIsEq ? take(Token::PERCENT_EQ) : single(Token::PERCENT);
    case '&': return nextIsEq ? take(Token::AMP_EQ) : single(Token::AMP);
    case '|': return nextIsEq ? take(Token::PIPE_EQ) : single(Token::PIPE);
    case '^': return nextIsEq ? take(Token::CIRCUMFLEX_EQ) : single(Token::CIRCUMFLEX);
    case '<':
    case '>':
    case '/': {
      if (nextIsEq) return take(c == '<' ? Token::LE : c == '>' ? Token::GE : Token::SLASH_EQ);
      // Handles the doubled forms: "//" gives SLASHSLASH, and "//=" reads a third character and
      // gives SLASHSLASH_EQ.
      if (n == c) {
        readRune();
        if (peekRune() == '=' && !eof()) {
          return take(c == '<' ? Token::LTLT_EQ : c == '>' ? Token::GTGT_EQ : Token::SLASHSLASH_EQ);
        }
        return single(c == '<' ? Token::LTLT : c == '>' ? Token::GTGT : Token::SLASHSLASH);
      }
      return single(c == '<' ? Token::LT : c == '>' ? Token::GT : Token::SLASH);
    }
    case '*':
      if (n == '*') return take(Token::STARSTAR);
      if (nextIsEq) return take(Token::STAR_EQ);
      return single(Token::STAR);
    case ':': return single(Token::COLON);
    case ';': return single(Token::SEMI);
    case '~': return single(Token::TILDE);
    default:
      error(at, "unexpected input character " + QuoteRune(c));
  }
}

// Finds the end of a string literal and leaves its escapes to Unquote. An r prefix has been read
// by now but still belongs to the token through token_.
Token scanner::scanString(tokenValue* val, char quote) {
  Position quotePos = pos_;
  bool triple = false;
  // The opening quote is at rest_; make sure the next two bytes are loaded.
  while (rest_ + 2 >= src_.size() && readLine()) {
  }
  // An empty string followed by something other than a third quote fails this test and takes the
  // short form.
  if (rest_ + 2 < src_.size() && src_[rest_ + 1] == quote && src_[rest_ + 2] == quote) triple = true;
  readRune();
  if (!triple) {
    for (;;) {
      if (eof()) error(val->pos, "unexpected EOF in string");
      uint32_t c = readRune();
      if (c == static_cast<uint32_t>(quote)) break;
      if (c == '\n') error(val->pos, "unexpected newline in string");
      // The rune after a backslash is skipped unseen, in raw strings too, so an escaped quote does
      // not end the string and an escaped line break is allowed.
      if (c == '\\') {
        if (eof()) error(val->pos, "unexpected EOF in string");
        readRune();
      }
    }
    endToken(val);
  } else {
    readRune();
    readRune();
    // The text is built rune by rune instead of being cut from the source, so that CR and CR LF
    // inside the literal become LF.
    std::string raw(src_.substr(token_, rest_ - token_));  // "r'''" or "'''"
    auto copyRune = [&]() {
      size_t from = rest_;
      uint32_t c = readRune();
      if (c == '\n') {
        raw += '\n';
      } else {
        raw.append(src_.substr(from, rest_ - from));
      }
      return c;
    };
    for (;;) {
      if (eof()) error(val->pos, "unexpected EOF in string");
      uint32_t c = copyRune();
      if (c == static_cast<uint32_t>(quote)) {
        // Both bytes after the quote must be loaded before they are compared. One or two quotes
        // followed by something else are content.
        while (rest_ + 1 >= src_.size() && readLine()) {
        }
        if (rest_ + 1 < src_.size() && src_[rest_] == quote && src_[rest_ + 1] == quote) {
          copyRune();
          copyRune();
          break;
        }
      } else if (c == '\\') {
        if (eof()) error(val->pos, "unexpected EOF in string");
        copyRune();
      }
    }
    val->raw = std::move(raw);
  }
  auto s = Unquote(val->raw);
  // A bad escape is reported at the opening quote, not at the escape itself.
  if (!s.ok()) error(quotePos, s.error().Message());
  val->string = std::move(*s);
  return Token::STRING;
}

// Expects c to be the next rune, still unread, and either a digit or '.'. A '.' with no digit
// after it is returned as DOT.
Token scanner::scanNumber(tokenValue* val, uint32_t c) {
  bool fraction = false, exponent = false;
  if (c == '.') {
    readRune();
    if (!IsDigit(peekRune()) || eof()) {
      endToken(val);
      return Token::DOT;
    }
    fraction = true;
  } else if (c == '0') {
    readRune();
    c = peekRune();
    if (c == 'x' || c == 'X') {
      readRune();
      if (!IsHex(peekRune()) || eof()) error(val->pos, "invalid hex literal");
      while (!eof() && IsHex(peekRune())) readRune();
    } else if (c == 'o' || c == 'O') {
      readRune();
      if (!IsOctal(peekRune()) || eof()) error(pos_, "invalid octal literal");
      while (!eof() && IsOctal(peekRune())) readRune();
    } else if (c == 'b' || c == 'B') {
      readRune();
      c = peekRune();
      if ((c != '0' && c != '1') || eof()) error(pos_, "invalid binary literal");
      while (!eof() && (peekRune() == '0' || peekRune() == '1')) readRune();
    } else {
      // The meaning of a leading zero is settled once the digits end: "010.5" is a float, "00" is
      // zero, and "010" is refused with a hint to write 0o10.
      bool octal = true, zeros = true;
      while (!eof() && IsDigit(c = peekRune())) {
        if (c != '0') zeros = false;
        if (c == '8' || c == '9') octal = false;
        readRune();
      }
      c = peekRune();
      if (c == '.' && !eof()) {
        fraction = true;
      } else if (c == 'e' || c == 'E') {
        exponent = true;
      } else if (octal && !zeros) {
        endToken(val);
        error(pos_, "obsolete form of octal literal; use 0o" + val->raw.substr(1));
      }
    }
  } else {
    while (!eof() && IsDigit(peekRune())) readRune();
    c = peekRune();
    if (c == '.' && !eof()) {
      fraction = true;
    } else if (c == 'e' || c == 'E') {
      exponent = true;
    }
  }

  if (fraction) {
    // For "1.5" this reads the dot. For ".5" the dot is already gone and this reads the first
    // digit, which was checked to be there.
    readRune();  // '.'
    while (!eof() && IsDigit(peekRune())) readRune();
    c = peekRune();
    if (c == 'e' || c == 'E') exponent = true;
  }
  if (exponent) {
    readRune();  // 'e'
    c = peekRune();
    // A digit is demanded here after a sign. A bare "1e" gets through to strtod below, which stops
    // before the e and so fails the length test.
    if ((c == '+' || c == '-') && !eof()) {
      readRune();
      if (!IsDigit(peekRune()) || eof()) error(pos_, "invalid float literal");
    }
    while (!eof() && IsDigit(peekRune())) readRune();
  }

  endToken(val);
  const std::string& s = val->raw;
  if (fraction || exponent) {
    errno = 0;
    char* end = nullptr;
    double f = std::strtod(s.c_str(), &end);
    // strtod must use up the whole text, and a value that overflows to infinity, such as 1e999, is
    // an error.
    if (end != s.c_str() + s.size() || std::isinf(f)) error(pos_, "invalid float literal");
    val->float_ = f;
    return Token::FLOAT;
  }

  bool ok;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'o' || s[1] == 'O')) {
    ok = ParseInt64(std::string_view(s).substr(2), 8, &val->int_);
  } else if (s.size() >= 2 && s[0] == '0' && (s[1] == 'b' || s[1] == 'B')) {
    ok = ParseInt64(std::string_view(s).substr(2), 2, &val->int_);
  } else {
    int base = 10;
    std::string_view digits = s;
    if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
      base = 16;
      digits.remove_prefix(2);
    } else if (s.size() >= 2 && s[0] == '0') {
      // Reached by "00", and by "08", whose 8 is not a base 8 digit and so ends in the error
      // below.
      base = 8;
      digits.remove_prefix(1);
    }
    ok = ParseInt64(digits, base, &val->int_);
    // Tried when the value does not fit: 0xFFFFFFFFFFFFFFFF puts 18446744073709551615 into bigInt
    // as decimal text and leaves int_ untouched. A bad digit fails here again.
    if (!ok) ok = DigitsToDecimal(digits, base, &val->bigInt);
  }
  if (!ok) error(val->pos, "invalid int literal");
  return Token::INT;
}

// ---------------------------------------------------------------------------
// String literal decoding.

base::Result<std::string> Unquote(std::string_view quoted, bool* triplep) {
  bool raw = false;
  if (!quoted.empty() && quoted[0] == 'r') {
    raw = true;
    quoted.remove_prefix(1);
  }
  if (quoted.size() < 2) return base::Error("string literal too short");
  char q = quoted[0];
  if ((q != '"' && q != '\'') || quoted.back() != q) return base::Error("string literal has invalid quotes");
  // Six characters make the shortest triple-quoted literal, the empty one.
  bool triple = quoted.size() >= 6 && quoted[1] == q && quoted[2] == q && quoted.substr(quoted.size() - 3) == std::string(3, q);
  if (triplep) *triplep = triple;
  quoted = triple ? quoted.substr(3, quoted.size() - 6) : quoted.substr(1, quoted.size() - 2);

  bool hasCR = quoted.find('\r') != std::string_view::npos;
  bool hasBS = !raw && quoted.find('\\') != std::string_view::npos;
  // With no CR and no active backslash, the body is already the value.
  if (!hasCR && !hasBS) return std::string(quoted);

  std::string out;
  out.reserve(quoted.size());
  size_t i = 0;
  while (i < quoted.size()) {
    char c = quoted[i];
    // Folding applies to raw strings too, where a backslash is plain text and a CR after it
    // arrives here.
    if (c == '\r') {
      out += '\n';
      i += (i + 1 < quoted.size() && quoted[i + 1] == '\n') ? 2 : 1;
      continue;
    }
    if (c != '\\' || raw) {
      out += c;
      i++;
      continue;
    }
    if (i + 1 >= quoted.size()) return base::Error("truncated escape sequence \\");
    char e = quoted[i + 1];
    switch (e) {
      case '\n': i += 2; break;
      case '\r':  // a continuation line ending in CR LF or CR, as with LF
        i += (i + 2 < quoted.size() && quoted[i + 2] == '\n') ? 3 : 2;
        break;
      case 'a': out += '\a'; i += 2; break;
      case 'b': out += '\b'; i += 2; break;
      case 'f': out += '\f'; i += 2; break;
      case 'n': out += '\n'; i += 2; break;
      case 'r': out += '\r'; i += 2; break;
      case 't': out += '\t'; i += 2; break;
      case 'v': out += '\v'; i += 2; break;
      case '\\':
      case '\'':
      case '"': out += e; i += 2; break;
      case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7': {
        // Takes one to three octal digits: "\101" runs v through 1, 8 and 65, appends "A" and
        // moves i on by 4. "\400" is 256, more than a byte holds, and is refused.
        size_t n = 1;
        int v = e - '0';
        while (n < 3 && i + 1 + n < quoted.size() && quoted[i + 1 + n] >= '0' && quoted[i + 1 + n] <= '7') {
          v = v * 8 + (quoted[i + 1 + n] - '0');
          n++;
        }
        if (v > 255) return base::Error(fmt::format("invalid escape sequence \\{:03o}", v));
        out += static_cast<char>(v);
        i += 1 + n;
        break;
      }
      case 'x': {
        // Four characters are needed: the backslash, the x and two digits. "\x41" gives 4 * 16 + 1
        // = 65. The result is a single byte, so "\xff" appends byte 255, not the UTF-8 form of
        // U+00FF.
        if (quoted.size() - i < 4) return base::Error("truncated escape sequence " + std::string(quoted.substr(i)));
        char h1 = quoted[i + 2], h2 = quoted[i + 3];
        if (!IsHex(static_cast<unsigned char>(h1)) || !IsHex(static_cast<unsigned char>(h2))) {
          return base::Error("invalid escape sequence " + std::string(quoted.substr(i, 4)));
        }
        auto hv = [](char h) { return h <= '9' ? h - '0' : (h | 0x20) - 'a' + 10; };
        out += static_cast<char>(hv(h1) * 16 + hv(h2));
        i += 4;
        break;
      }
      default:
        // An unknown escape keeps its backslash, so "\d" stays two characters.
        out += '\\';
        out += e;
        i += 2;
        break;
    }
  }
  return out;
}

// ---------------------------------------------------------------------------
// End-delimited block scanner.

Token blockScanner::nextToken(tokenValue* val) {
  // The result is recorded for later calls, built INDENT and OUTDENT tokens included. lastPos_ is
  // where buildIndent and buildOutdent place their tokens.
  Token t = nextTokenInner(val);
  prev2_ = prev1_;
  prev1_ = t;
  lastPos_ = val->pos;
  return t;
}

// Drops the next token from the scanner if it has this kind, and otherwise queues it so that
// nothing is lost.
void blockScanner::swallowNextToken(Token kind) {
  tokenValue v;
  Token t = scanner_->nextToken(&v);
  if (t != kind) putBackToken(std::move(v), t, false);
}

Token blockScanner::buildIndent(tokenValue* val) {
  // The opening position is kept so that end of input can point at the innermost block left open.
  indentStack_.push_back(lastPos_);
  val->raw.clear();
  val->pos = lastPos_;
  return Token::INDENT;
}

Token blockScanner::buildOutdent(tokenValue* val) {
  // An empty stack means an "end", elif or block else with no block to close.
  if (indentStack_.empty()) scanner_->error(scanner_->getPos(), "unexpected end");
  indentStack_.pop_back();
  val->raw.clear();
  val->pos = lastPos_;
  return Token::OUTDENT;
}

Token blockScanner::nextTokenInner(tokenValue* val) {
  for (;;) {
    // Tested before a token is taken, so INDENT goes out ahead of what is queued or unread.
    if (matchesNewBlock()) return buildIndent(val);
    Token tok;
    bool marked = false;
    if (!nextTokens_.empty()) {
      blockScannerToken& front = nextTokens_.front();
      *val = std::move(front.val);
      tok = front.tok;
      // The mark says that the OUTDENT for this elif or else has already gone out, so the token
      // itself is returned this time.
      marked = front.alreadyOutdented;
      nextTokens_.pop_front();
    } else {
      tok = scanner_->nextToken(val);
    }
    switch (tok) {
      case Token::EOF_:
        if (!indentStack_.empty()) {
          scanner_->error(indentStack_.back(),
                          "mismatched set of block openings (if/else/elif/for/def) and closing (end)");
        }
        return tok;
      case Token::INDENT:
      case Token::OUTDENT:
        // Blocks are closed by "end", so the scanner's own indentation tokens are dropped.
        continue;
      case Token::IDENT:
        // "end" is not in the keyword table and arrives as IDENT. A NEWLINE straight after it is
        // swallowed with it.
        if (val->raw == "end") {
          swallowNextToken(Token::NEWLINE);
          return buildOutdent(val);
        }
        return tok;
      case Token::ELIF:
        // An elif closes the block before it. It is queued with the mark while OUTDENT is
        // returned, and the next call takes it from the queue.
        if (!marked) {
          putBackToken(std::move(*val), tok, true);
          return buildOutdent(val);
        }
        return tok;
      case Token::ELSE:
        if (!marked) {
          tokenValue next;
          // One token of lookahead tells a block else, followed by a colon, from the else in "a if
          // b else c", which must not close a block.
          Token nt = scanner_->nextToken(&next);
          if (nt == Token::COLON) {
            putBackToken(std::move(*val), tok, true);
            putBackToken(std::move(next), nt, false);
            return buildOutdent(val);
          }
          putBackToken(std::move(next), nt, false);
        }
        return tok;
      case Token::PASS:
        scanner_->error(scanner_->getPos(), "use of reserved keyword 'pass' is not allowed");
      default:
        return tok;
    }
  }
}

}  // namespace starlark::syntax
