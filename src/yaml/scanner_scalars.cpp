// Token readers: directives, anchors and aliases, tags, and the block, quoted
// and plain scalars.

#include "yaml/scanner_internal.h"

namespace yaml {

namespace {

inline const uint8_t* buf(yamlParserT* p) { return p->buffer; }
// "---" or "..." followed by a blank, a break or the end (at column 0).
inline bool isDocumentIndicator(const uint8_t* b, size_t i) {
  return ((b[i] == '-' && b[i + 1] == '-' && b[i + 2] == '-') ||
          (b[i] == '.' && b[i + 1] == '.' && b[i + 2] == '.')) &&
         isBlankz(b, i + 3);
}
// The characters that end a plain scalar in the flow context.
inline bool endsFlowPlain(uint8_t c) {
  return c == ',' || c == '?' || c == '[' || c == ']' || c == '{' || c == '}';
}
// `k` is a byte offset, which equals a character offset as long as the characters skipped over are
// ASCII.
inline uint8_t at(yamlParserT* p, size_t k = 0) { return p->buffer[p->bufferPos + k]; }

// Leaves one character cached on success, so callers can test at(p) straight away.
bool skipBlanks(yamlParserT* p) {
  if (!cache(p, 1)) return false;
  while (isBlank(buf(p), p->bufferPos)) {
    skip(p);
    if (!cache(p, 1)) return false;
  }
  return true;
}

bool yamlParserScanDirectiveName(yamlParserT* p, yamlMarkT start, std::string* name) {
  if (!cache(p, 1)) return false;
  while (isAlpha(buf(p), p->bufferPos)) {
    read(p, name);
    if (!cache(p, 1)) return false;
  }
  if (name->empty()) {
    return yamlParserSetScannerError(p, "while scanning a directive", start,
                                     "could not find expected directive name");
  }
  // The name has to end at a blank, a break or the end, so a known name with other characters
  // attached is refused and not cut short.
  if (!isBlankz(buf(p), p->bufferPos)) {
    return yamlParserSetScannerError(p, "while scanning a directive", start,
                                     "found unexpected non-alphabetical character");
  }
  return true;
}

// Two digits at most keep the value at 99 or below, which fits int8_t. "12" is built as 1 * 10 +
// 2; a third digit fails before it is added.
bool yamlParserScanVersionDirectiveNumber(yamlParserT* p, yamlMarkT start, int8_t* number) {
  if (!cache(p, 1)) return false;
  int value = 0;
  int length = 0;
  while (isDigit(buf(p), p->bufferPos)) {
    if (++length > 2) {
      return yamlParserSetScannerError(p, "while scanning a %YAML directive", start,
                                       "found extremely long version number");
    }
    value = value * 10 + asDigit(buf(p), p->bufferPos);
    skip(p);
    if (!cache(p, 1)) return false;
  }
  if (length == 0) {
    return yamlParserSetScannerError(p, "while scanning a %YAML directive", start,
                                     "did not find expected version number");
  }
  *number = static_cast<int8_t>(value);
  return true;
}

bool yamlParserScanVersionDirectiveValue(yamlParserT* p, yamlMarkT start, int8_t* major,
                                         int8_t* minor) {
  if (!skipBlanks(p)) return false;
  if (!yamlParserScanVersionDirectiveNumber(p, start, major)) return false;
  if (at(p) != '.') {
    return yamlParserSetScannerError(p, "while scanning a %YAML directive", start,
                                     "did not find expected digit or '.' character");
  }
  skip(p);
  return yamlParserScanVersionDirectiveNumber(p, start, minor);
}

// Reads "!", "!!" or "!name!". In a tag the closing "!" may be missing: for "!foo" the handle
// comes back as "!foo", and yamlParserScanTag treats it as the start of the suffix. A %TAG
// directive needs the closed form or a bare "!".
bool yamlParserScanTagHandle(yamlParserT* p, bool directive, yamlMarkT start,
                             std::string* handle) {
  if (!cache(p, 1)) return false;
  if (at(p) != '!') {
    return yamlParserSetScannerTagError(p, directive, start, "did not find expected '!'");
  }
  read(p, handle);
  if (!cache(p, 1)) return false;
  while (isAlpha(buf(p), p->bufferPos)) {
    read(p, handle);
    if (!cache(p, 1)) return false;
  }
  if (at(p) == '!') {
    read(p, handle);
  } else if (directive && *handle != "!") {
    return yamlParserSetScannerTagError(p, directive, start, "did not find expected '!'");
  }
  return true;
}

// Decodes one whole UTF-8 character. `w` holds 1024 until the first octet sets the length, then
// counts down: "%C3%A9" sets it to 2, and it reaches 0 after the second octet. A sequence cut
// short fails, because another "%" is demanded.
bool yamlParserScanURIEscapes(yamlParserT* p, bool directive, yamlMarkT start, std::string* s) {
  int w = 1024;
  while (w > 0) {
    if (!cache(p, 3)) return false;
    const uint8_t* b = buf(p);
    size_t i = p->bufferPos;
    if (!(b[i] == '%' && isHex(b, i + 1) && isHex(b, i + 2))) {
      return yamlParserSetScannerTagError(p, directive, start, "did not find URI escaped octet");
    }
    uint8_t octet = static_cast<uint8_t>((asHex(b, i + 1) << 4) + asHex(b, i + 2));
    if (w == 1024) {
      w = width(octet);
      if (w == 0) {
        return yamlParserSetScannerTagError(p, directive, start,
                                            "found an incorrect leading UTF-8 octet");
      }
    } else if ((octet & 0xC0) != 0x80) {
      return yamlParserSetScannerTagError(p, directive, start,
                                          "found an incorrect trailing UTF-8 octet");
    }
    s->push_back(static_cast<char>(octet));
    skip(p);
    skip(p);
    skip(p);
    w--;
  }
  return true;
}

bool isURIChar(uint8_t c) {
  switch (c) {
    case ';': case '/': case '?': case ':': case '@': case '&': case '=': case '+': case '$':
    case ',': case '.': case '!': case '~': case '*': case '\'': case '(': case ')': case '[':
    case ']': case '%':
      return true;
    default:
      return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
             c == '_' || c == '-';
  }
}

// `head` is text the handle scan has already consumed. Its leading "!" is dropped, so "!foo"
// contributes "foo". A non-empty head also makes an empty result acceptable, which the lone "!"
// tag needs.
bool yamlParserScanTagURI(yamlParserT* p, bool directive, std::string_view head,
                          yamlMarkT start, std::string* uri) {
  if (head.size() > 1) uri->append(head.substr(1));
  if (!cache(p, 1)) return false;
  while (isURIChar(at(p))) {
    if (at(p) == '%') {
      if (!yamlParserScanURIEscapes(p, directive, start, uri)) return false;
    } else {
      read(p, uri);
    }
    if (!cache(p, 1)) return false;
  }
  if (uri->empty() && head.empty()) {
    return yamlParserSetScannerTagError(p, directive, start, "did not find expected tag URI");
  }
  return true;
}

bool yamlParserScanTagDirectiveValue(yamlParserT* p, yamlMarkT start, std::string* handle,
                                     std::string* prefix) {
  if (!skipBlanks(p)) return false;
  if (!yamlParserScanTagHandle(p, true, start, handle)) return false;
  if (!cache(p, 1)) return false;
  if (!isBlank(buf(p), p->bufferPos)) {
    return yamlParserSetScannerError(p, "while scanning a %TAG directive", start,
                                     "did not find expected whitespace");
  }
  if (!skipBlanks(p)) return false;
  if (!yamlParserScanTagURI(p, true, "", start, prefix)) return false;
  if (!cache(p, 1)) return false;
  if (!isBlankz(buf(p), p->bufferPos)) {
    return yamlParserSetScannerError(p, "while scanning a %TAG directive", start,
                                     "did not find expected whitespace or line break");
  }
  return true;
}

// `*detecting` is true until the content indentation is known; at the top
// level (block indentation -1) it may be detected as 0.
bool yamlParserScanBlockScalarBreaks(yamlParserT* p, int* indent, bool* detecting,
                                     std::string* breaks, yamlMarkT start, yamlMarkT* end) {
  int maxIndent = 0;
  *end = p->mark;
  for (;;) {
    if (!cache(p, 1)) return false;
    const int lineColumn = p->mark.column;
    // During detection this takes the whole run of spaces. Afterwards it stops at the known
    // indentation, so extra spaces stay in the line as content.
    while ((*detecting || p->mark.column < *indent) && at(p) == ' ') {
      skip(p);
      if (!cache(p, 1)) return false;
    }
    if (p->mark.column > maxIndent) maxIndent = p->mark.column;
    // While the indentation is still being detected, a tab past the least
    // possible indentation is content, not indentation.
    const int least = p->indent + 1 > 1 ? p->indent + 1 : 1;
    if ((*detecting || p->mark.column < *indent) && at(p) == '\t' &&
        !(*detecting && p->mark.column >= least)) {
      return yamlParserSetScannerError(p, "while scanning a block scalar", start,
                                       "found a tab character where an indentation space is expected");
    }
    if (!isBreak(buf(p), p->bufferPos)) {
      // A last line of only spaces counts as an empty line.
      if (isZ(buf(p), p->bufferPos) && p->mark.column > lineColumn) breaks->push_back('\n');
      break;
    }
    if (!cache(p, 2)) return false;
    readLine(p, breaks);
    *end = p->mark;
  }
  // The widest column seen becomes the indentation, but at least one more than the enclosing
  // block's. Inside a block at column 0, a first line with 4 spaces gives 4.
  if (*detecting) {
    *detecting = false;
    *indent = maxIndent;
    if (*indent < p->indent + 1) *indent = p->indent + 1;
  }
  return true;
}

// Joins the text before the next run of a multi-line flow or plain scalar.
void joinBreaks(std::string* value, std::string* leadingBreak, std::string* trailingBreaks) {
  // One break between "a" and "b" gives "a b". With an empty line between them the first break is
  // dropped and trailingBreaks supplies one "\n". A U+2028 or U+2029, or the empty leadingBreak
  // after an escaped break, takes the other branch and adds no space.
  if (!leadingBreak->empty() && (*leadingBreak)[0] == '\n') {
    if (trailingBreaks->empty()) {
      value->push_back(' ');
    } else {
      value->append(*trailingBreaks);
    }
  } else {
    value->append(*leadingBreak);
    value->append(*trailingBreaks);
  }
  leadingBreak->clear();
  trailingBreaks->clear();
}

}  // namespace

bool yamlParserScanDirective(yamlParserT* p, yamlTokenT* token) {
  yamlMarkT start = p->mark;
  skip(p);
  std::string name;
  if (!yamlParserScanDirectiveName(p, start, &name)) return false;
  if (name == "YAML") {
    int8_t major = 0, minor = 0;
    if (!yamlParserScanVersionDirectiveValue(p, start, &major, &minor)) return false;
    token->typ = yamlVersionDirectiveToken;
    token->major = major;
    token->minor = minor;
  } else if (name == "TAG") {
    std::string handle, prefix;
    if (!yamlParserScanTagDirectiveValue(p, start, &handle, &prefix)) return false;
    token->typ = yamlTagDirectiveToken;
    token->value = std::move(handle);
    token->prefix = std::move(prefix);
  } else {
    return yamlParserSetScannerError(p, "while scanning a directive", start,
                                     "found unknown directive name");
  }
  // The marks are set before the trailing blanks and comment are consumed, so the token spans the
  // directive alone.
  token->startMark = start;
  token->endMark = p->mark;

  int64_t before = p->mark.index;
  if (!skipBlanks(p)) return false;
  // A "#" starts a comment when at least one blank came before it; comparing the index with
  // `before` detects that. Without a blank, the check below refuses the line.
  if (at(p) == '#' && p->mark.index != before) {
    while (!isBreakz(buf(p), p->bufferPos)) {
      skip(p);
      if (!cache(p, 1)) return false;
    }
  }
  if (!isBreakz(buf(p), p->bufferPos)) {
    return yamlParserSetScannerError(p, "while scanning a directive", start,
                                     "did not find expected comment or line break");
  }
  if (isBreak(buf(p), p->bufferPos)) {
    if (!cache(p, 2)) return false;
    skipLine(p);
  }
  return true;
}

// The name is appended to token->value, so the token must arrive with an empty value.
bool yamlParserScanAnchor(yamlParserT* p, yamlTokenT* token, yamlTokenTypeT typ) {
  yamlMarkT start = p->mark;
  skip(p);
  if (!cache(p, 1)) return false;
  while (isAlpha(buf(p), p->bufferPos)) {
    read(p, &token->value);
    if (!cache(p, 1)) return false;
  }
  uint8_t c = at(p);
  // An empty name is refused, and so is one that runs into an unlisted character. The listed
  // indicators let an alias end directly before a "]" or "," in a flow collection.
  if (token->value.empty() ||
      !(isBlankz(buf(p), p->bufferPos) || c == '?' || c == ':' || c == ',' || c == ']' ||
        c == '}' || c == '%' || c == '@' || c == '`')) {
    return yamlParserSetScannerError(
        p, typ == yamlAnchorToken ? "while scanning an anchor" : "while scanning an alias", start,
        "did not find expected alphabetic or numeric character");
  }
  token->typ = typ;
  token->startMark = start;
  token->endMark = p->mark;
  return true;
}

// Splits a tag into handle and suffix: "!<x>" gives an empty handle and "x", "!!str" gives "!!"
// and "str", "!foo" gives "!" and "foo", and a lone "!" gives an empty handle and "!".
bool yamlParserScanTag(yamlParserT* p, yamlTokenT* token) {
  yamlMarkT start = p->mark;
  std::string handle, suffix;
  if (!cache(p, 2)) return false;
  if (at(p, 1) == '<') {
    skip(p);
    skip(p);
    if (!yamlParserScanTagURI(p, false, "", start, &suffix)) return false;
    if (at(p) != '>') {
      return yamlParserSetScannerError(p, "while scanning a tag", start,
                                       "did not find the expected '>'");
    }
    skip(p);
  } else {
    if (!yamlParserScanTagHandle(p, false, start, &handle)) return false;
    // A handle closed by a second "!" needs text after it: with an empty head, the URI reader
    // rejects "!e!" on its own.
    if (handle.size() > 1 && handle[0] == '!' && handle.back() == '!') {
      if (!yamlParserScanTagURI(p, false, "", start, &suffix)) return false;
    } else {
      if (!yamlParserScanTagURI(p, false, handle, start, &suffix)) return false;
      handle = "!";
      if (suffix.empty()) {
        handle.clear();
        suffix = "!";
      }
    }
  }
  if (!cache(p, 1)) return false;
  if (!isBlankz(buf(p), p->bufferPos)) {
    return yamlParserSetScannerError(p, "while scanning a tag", start,
                                     "did not find expected whitespace or line break");
  }
  token->typ = yamlTagToken;
  token->startMark = start;
  token->endMark = p->mark;
  token->value = std::move(handle);
  token->suffix = std::move(suffix);
  return true;
}

// Reads the header, settles the indentation, then adds one content line per pass. The break after
// a line is held back until the next line or the end of the scalar decides whether it is kept,
// folded or dropped.
bool yamlParserScanBlockScalar(yamlParserT* p, yamlTokenT* token, bool literal) {
  yamlMarkT start = p->mark;
  skip(p);
  if (!cache(p, 1)) return false;
  int chomping = 0;
  int increment = 0;
  // The chomping sign and the indentation digit may come in either order, so "|-2" and "|2-" mean
  // the same.
  if (at(p) == '+' || at(p) == '-') {
    chomping = at(p) == '+' ? 1 : -1;
    skip(p);
    if (!cache(p, 1)) return false;
    if (isDigit(buf(p), p->bufferPos)) {
      if (at(p) == '0') {
        return yamlParserSetScannerError(p, "while scanning a block scalar", start,
                                         "found an indentation indicator equal to 0");
      }
      increment = asDigit(buf(p), p->bufferPos);
      skip(p);
    }
  } else if (isDigit(buf(p), p->bufferPos)) {
    if (at(p) == '0') {
      return yamlParserSetScannerError(p, "while scanning a block scalar", start,
                                       "found an indentation indicator equal to 0");
    }
    increment = asDigit(buf(p), p->bufferPos);
    skip(p);
    if (!cache(p, 1)) return false;
    if (at(p) == '+' || at(p) == '-') {
      chomping = at(p) == '+' ? 1 : -1;
      skip(p);
    }
  }
  int64_t before = p->mark.index;
  if (!skipBlanks(p)) return false;
  if (at(p) == '#' && p->mark.index != before) {
    while (!isBreakz(buf(p), p->bufferPos)) {
      skip(p);
      if (!cache(p, 1)) return false;
    }
  }
  if (!isBreakz(buf(p), p->bufferPos)) {
    return yamlParserSetScannerError(p, "while scanning a block scalar", start,
                                     "did not find expected comment or line break");
  }
  if (isBreak(buf(p), p->bufferPos)) {
    if (!cache(p, 2)) return false;
    skipLine(p);
  }
  yamlMarkT end = p->mark;

  int indent = 0;
  // The digit is relative to the enclosing block: "|2" inside a block at column 2 gives 4. At the
  // top level p->indent is -1, and adding it would come out one short, so the digit stands alone.
  if (increment != 0) indent = p->indent >= 0 ? p->indent + increment : increment;

  // These buffers belong to the parser and are shared by the scalar readers, so each reader clears
  // them before use.
  std::string& leadingBreak = p->scratchLeadingBreak;
  std::string& trailingBreaks = p->scratchTrailingBreaks;
  leadingBreak.clear();
  trailingBreaks.clear();
  std::string& value = token->value;

  // A digit of 0 was refused above, so an indent of 0 here means that none was given.
  bool detecting = indent == 0;
  if (!yamlParserScanBlockScalarBreaks(p, &indent, &detecting, &trailingBreaks, start, &end)) {
    return false;
  }
  if (!cache(p, 4)) return false;

  // Both flags tell whether a line starts with a blank beyond the indentation: leadingBlank for
  // the previous line, trailingBlank for the current one.
  bool leadingBlank = false;
  bool trailingBlank = false;
  // A line that does not reach the indentation ends the scalar. With indentation 0 no line can
  // fall short, so a document marker has to end it instead.
  while (p->mark.column == indent && !isZ(buf(p), p->bufferPos) &&
         !(indent == 0 && isDocumentIndicator(buf(p), p->bufferPos))) {
    trailingBlank = isBlank(buf(p), p->bufferPos);
    // Folds a break between two lines that both start with non-blank text. "a" and "b" on adjacent
    // lines give "a b"; with an empty line between them they give "a", "\n", "b". If either line
    // starts with a blank, the break is kept as it is.
    if (!literal && !leadingBreak.empty() && leadingBreak[0] == '\n' && !leadingBlank &&
        !trailingBlank) {
      if (trailingBreaks.empty()) value.push_back(' ');
      leadingBreak.clear();
    } else {
      value.append(leadingBreak);
      leadingBreak.clear();
    }
    value.append(trailingBreaks);
    trailingBreaks.clear();
    leadingBlank = isBlank(buf(p), p->bufferPos);
    bool onlyBlanks = true;
    while (!isBreakz(buf(p), p->bufferPos)) {
      if (!isBlank(buf(p), p->bufferPos)) onlyBlanks = false;
      read(p, &value);
      if (!cache(p, 1)) return false;
    }
    if (!cache(p, 2)) return false;
    if (onlyBlanks && isZ(buf(p), p->bufferPos)) {
      leadingBreak.push_back('\n');  // a last line of only blanks ends as if broken
    } else {
      // At the end of input there is no break to read and leadingBreak stays empty, so text that
      // stops there gains no final "\n".
      readLine(p, &leadingBreak);
    }
    if (!yamlParserScanBlockScalarBreaks(p, &indent, &detecting, &trailingBreaks, start, &end)) {
      return false;
    }
    if (!cache(p, 4)) return false;
  }
  // leadingBreak is the break after the last content line, trailingBreaks the empty lines behind
  // it. For "a" followed by two breaks, "-" gives "a", no sign gives "a\n" and "+" gives "a\n\n".
  if (chomping != -1) value.append(leadingBreak);
  if (chomping == 1) value.append(trailingBreaks);

  token->typ = yamlScalarToken;
  token->startMark = start;
  // `end` is the position after the last break consumed. The current mark may already stand inside
  // the indentation of whatever follows.
  token->endMark = end;
  token->style = literal ? yamlLiteralScalarStyle : yamlFoldedScalarStyle;
  return true;
}

// Alternates between a run of text and a run of blanks and breaks until the closing quote. A blank
// run is settled once it is complete: kept if it stays on one line, folded by joinBreaks if it
// crosses a break.
bool yamlParserScanFlowScalar(yamlParserT* p, yamlTokenT* token, bool single) {
  yamlMarkT start = p->mark;
  skip(p);
  std::string& leadingBreak = p->scratchLeadingBreak;
  std::string& trailingBreaks = p->scratchTrailingBreaks;
  std::string& whitespaces = p->scratchWhitespaces;
  leadingBreak.clear();
  trailingBreaks.clear();
  whitespaces.clear();
  std::string& value = token->value;
  const uint8_t quote = single ? '\'' : '"';

  for (;;) {
    if (!cache(p, 4)) return false;
    const uint8_t* b = buf(p);
    size_t i = p->bufferPos;
    if (p->mark.column == 0 &&
        ((b[i] == '-' && b[i + 1] == '-' && b[i + 2] == '-') ||
         (b[i] == '.' && b[i + 1] == '.' && b[i + 2] == '.')) &&
        isBlankz(b, i + 3)) {
      return yamlParserSetScannerError(p, "while scanning a quoted scalar", start,
                                       "found unexpected document indicator");
    }
    // Must be tested on each pass: the end of input stops the inner loops without consuming
    // anything, so the outer loop would not finish.
    if (isZ(b, i)) {
      return yamlParserSetScannerError(p, "while scanning a quoted scalar", start,
                                       "found unexpected end of stream");
    }
    bool leadingBlanks = false;
    while (!isBlankz(buf(p), p->bufferPos)) {
      b = buf(p);
      i = p->bufferPos;
      uint8_t c = b[i];
      // Tested before the closing quote, or the first half of a doubled quote would end the
      // scalar.
      if (single && c == '\'' && b[i + 1] == '\'') {
        value.push_back('\'');
        skip(p);
        skip(p);
      } else if (c == quote) {
        break;
      } else if (!single && c == '\\' && isBreak(b, i + 1)) {
        // Three characters are the backslash and a possible CRLF pair. The break is skipped
        // without being recorded and leadingBlanks is set, so the next line's indentation is
        // skipped and nothing is inserted: "a\" followed by "  b" gives "ab".
        if (!cache(p, 3)) return false;
        skip(p);
        skipLine(p);
        leadingBlanks = true;
        break;
      } else if (!single && c == '\\') {
        int codeLength = 0;
        switch (b[i + 1]) {
          case '0': value.push_back('\0'); break;
          case 'a': value.push_back('\x07'); break;
          case 'b': value.push_back('\x08'); break;
          case 't':
          case '\t': value.push_back('\x09'); break;
          case 'n': value.push_back('\x0A'); break;
          case 'v': value.push_back('\x0B'); break;
          case 'f': value.push_back('\x0C'); break;
          case 'r': value.push_back('\x0D'); break;
          case 'e': value.push_back('\x1B'); break;
          case ' ': value.push_back(' '); break;
          case '"': value.push_back('"'); break;
          case '\'': value.push_back('\''); break;
          case '\\': value.push_back('\\'); break;
          case 'N': value.append("\xC2\x85"); break;
          case '_': value.append("\xC2\xA0"); break;
          case 'L': value.append("\xE2\x80\xA8"); break;
          case 'P': value.append("\xE2\x80\xA9"); break;
          case 'x': codeLength = 2; break;
          case 'u': codeLength = 4; break;
          case 'U': codeLength = 8; break;
          default:
            return yamlParserSetScannerError(p, "while parsing a quoted scalar", start,
                                             "found unknown escape character");
        }
        skip(p);
        skip(p);
        if (codeLength > 0) {
          if (!cache(p, static_cast<size_t>(codeLength))) return false;
          uint32_t v = 0;
          for (int k = 0; k < codeLength; k++) {
            if (!isHex(buf(p), p->bufferPos + k)) {
              return yamlParserSetScannerError(p, "while parsing a quoted scalar", start,
                                               "did not find expected hexdecimal number");
            }
            v = (v << 4) + static_cast<uint32_t>(asHex(buf(p), p->bufferPos + k));
          }
          // Surrogates are not characters and Unicode ends at 0x10FFFF, so neither may reach
          // appendUtf8, which would encode them unchecked.
          if ((v >= 0xD800 && v <= 0xDFFF) || v > 0x10FFFF) {
            return yamlParserSetScannerError(p, "while parsing a quoted scalar", start,
                                             "found invalid Unicode character escape code");
          }
          appendUtf8(&value, v);
          for (int k = 0; k < codeLength; k++) skip(p);
        }
      } else {
        read(p, &value);
      }
      if (!cache(p, 2)) return false;
    }
    if (!cache(p, 1)) return false;
    if (at(p) == quote) break;
    if (!cache(p, 1)) return false;
    while (isBlank(buf(p), p->bufferPos) || isBreak(buf(p), p->bufferPos)) {
      if (isBlank(buf(p), p->bufferPos)) {
        if (!leadingBlanks) {
          read(p, &whitespaces);
        } else {
          skip(p);
        }
      } else {
        if (!cache(p, 2)) return false;
        // Blanks in front of a line break are dropped. The first break goes to leadingBreak and
        // later ones to trailingBreaks, the split that joinBreaks expects.
        if (!leadingBlanks) {
          whitespaces.clear();
          readLine(p, &leadingBreak);
          leadingBlanks = true;
        } else {
          readLine(p, &trailingBreaks);
        }
      }
      if (!cache(p, 1)) return false;
    }
    if (leadingBlanks) {
      joinBreaks(&value, &leadingBreak, &trailingBreaks);
    } else {
      value.append(whitespaces);
      whitespaces.clear();
    }
  }
  skip(p);
  token->typ = yamlScalarToken;
  token->startMark = start;
  token->endMark = p->mark;
  token->style = single ? yamlSingleQuotedScalarStyle : yamlDoubleQuotedScalarStyle;
  return true;
}

// Blanks and breaks are held back until more content follows, so trailing ones are consumed but
// stay out of the value. `end` likewise stays behind the last content character.
bool yamlParserScanPlainScalar(yamlParserT* p, yamlTokenT* token) {
  yamlMarkT start = p->mark;
  yamlMarkT end = p->mark;
  // The least column for a continuation line in the block context. Inside a mapping at column 0
  // this is 1, so text at column 1 continues the value and text at column 0 ends it.
  const int indent = p->indent + 1;
  std::string& leadingBreak = p->scratchLeadingBreak;
  std::string& trailingBreaks = p->scratchTrailingBreaks;
  std::string& whitespaces = p->scratchWhitespaces;
  leadingBreak.clear();
  trailingBreaks.clear();
  whitespaces.clear();
  std::string& value = token->value;
  bool leadingBlanks = false;
  const bool flow = p->flowLevel > 0;

  for (;;) {
    if (!cache(p, 4)) return false;
    const uint8_t* b = buf(p);
    size_t i = p->bufferPos;
    if (p->mark.column == 0 &&
        ((b[i] == '-' && b[i + 1] == '-' && b[i + 2] == '-') ||
         (b[i] == '.' && b[i + 1] == '.' && b[i + 2] == '.')) &&
        isBlankz(b, i + 3)) {
      break;
    }
    // Reached at the start of the scalar, where the dispatch has ruled out "#", or after blanks
    // and breaks. So "a #b" ends after "a", while "a#b" is one scalar.
    if (b[i] == '#') break;
    while (!isBlankz(buf(p), p->bufferPos)) {
      // Fetched again on each pass, because the cache call at the end of the loop may refill the
      // buffer.
      b = buf(p);
      i = p->bufferPos;
      uint8_t c = b[i];
      // A ":" followed by text belongs to the scalar, so "a:b" is read whole, in flow collections
      // too.
      if ((c == ':' && isBlankz(b, i + 1)) || (flow && endsFlowPlain(c))) break;
      if (leadingBlanks || !whitespaces.empty()) {
        if (leadingBlanks) {
          joinBreaks(&value, &leadingBreak, &trailingBreaks);
          leadingBlanks = false;
        } else {
          value.append(whitespaces);
          whitespaces.clear();
        }
      }
      // Runs of ordinary ASCII characters are copied as a block; the last
      // two decoded characters are left to the general path so that the
      // look-ahead of the stop test stays inside the decoded buffer.
      size_t n = 0;
      // The test guards against unsigned wrap-around: 5 unread characters give a limit of 3, and 2
      // or fewer give 0.
      size_t limit = p->unread > 2 ? p->unread - 2 : 0;
      while (n < limit) {
        uint8_t d = b[i + n];
        // A ":" stops the block copy so that the test above can look at the character after it.
        // Non-ASCII bytes stop it because the counters below assume one byte per character.
        if (d <= 0x20 || d >= 0x7F || d == ':' || (flow && endsFlowPlain(d))) break;
        n++;
      }
      if (n > 0) {
        value.append(reinterpret_cast<const char*>(b + i), n);
        // Does for n characters what read does for one; the position, unread count and mark have
        // to move together.
        p->bufferPos += n;
        p->unread -= n;
        p->mark.index += static_cast<int64_t>(n);
        p->mark.column += static_cast<int>(n);
      } else {
        // Takes one character when the block copy took none, so each pass moves forward.
        read(p, &value);
      }
      end = p->mark;
      if (!cache(p, 2)) return false;
    }
    // Here the run ended at a ":", a flow indicator or the end of input, and nothing can continue
    // the scalar.
    if (!(isBlank(buf(p), p->bufferPos) || isBreak(buf(p), p->bufferPos))) break;
    if (!cache(p, 1)) return false;
    while (isBlank(buf(p), p->bufferPos) || isBreak(buf(p), p->bufferPos)) {
      if (isBlank(buf(p), p->bufferPos)) {
        // A tab in the indentation of a continuation line.
        if (leadingBlanks && p->mark.column < indent && isTab(buf(p), p->bufferPos)) {
          return yamlParserSetScannerError(p, "while scanning a plain scalar", start,
                                           "found a tab character that violates indentation");
        }
        if (!leadingBlanks) {
          read(p, &whitespaces);
        } else {
          skip(p);
        }
      } else {
        if (!cache(p, 2)) return false;
        if (!leadingBlanks) {
          whitespaces.clear();
          readLine(p, &leadingBreak);
          leadingBlanks = true;
        } else {
          readLine(p, &trailingBreaks);
        }
      }
      if (!cache(p, 1)) return false;
    }
    // Flow collections are bounded by brackets, so the column of a continuation line does not
    // matter there.
    if (!flow && p->mark.column < indent) break;
  }
  token->typ = yamlScalarToken;
  token->startMark = start;
  token->endMark = end;
  token->style = yamlPlainScalarStyle;
  // Still set when the scan passed a line break and found no more content. The scanner will not
  // see that break again, so the permission to start a key on the new line is given here.
  if (leadingBlanks) p->simpleKeyAllowed = true;
  return true;
}

}  // namespace yaml
