// Internal operations shared by the reader, the scanner and its token readers.
#pragma once

#include <string>
#include <string_view>

#include "yaml/chars.h"
#include "yaml/yaml_records.h"

namespace yaml {

// Reader.
bool yamlParserUpdateBuffer(yamlParserT* parser, size_t length);
bool yamlParserSetReaderError(yamlParserT* parser, std::string_view problem, int64_t offset,
                              int64_t value);

// Makes at least `length` characters available (fewer only at the end of
// input, where NUL characters stand in).
inline bool cache(yamlParserT* parser, size_t length) {
  return parser->unread >= length || yamlParserUpdateBuffer(parser, length);
}

// Consuming operations: the only ones that move `mark`.
inline void skip(yamlParserT* p) {
  // index, column and unread count characters while bufferPos counts bytes: "é" moves the first
  // three by 1 and bufferPos by 2. unread is lowered unchecked, so the caller must have cached the
  // character first.
  p->mark.index++;
  p->mark.column++;
  p->unread--;
  uint8_t c = p->buffer[p->bufferPos];
  p->bufferPos += c < 0x80 ? 1 : width(c);
}

// A CRLF pair is two characters but one line. Callers cache two characters beforehand so that the
// "\n" of a pair is seen. Away from a line break nothing moves.
inline void skipLine(yamlParserT* p) {
  if (isCrlf(p->buffer, p->bufferPos)) {
    p->mark.index += 2;
    p->mark.column = 0;
    p->mark.line++;
    p->unread -= 2;
    p->bufferPos += 2;
  } else if (isBreak(p->buffer, p->bufferPos)) {
    p->mark.index++;
    p->mark.column = 0;
    p->mark.line++;
    p->unread--;
    p->bufferPos += width(p->buffer[p->bufferPos]);
  }
}

void yamlInvalidCharacterSequence();

inline void read(yamlParserT* p, std::string* s) {
  uint8_t c = p->buffer[p->bufferPos];
  if (c < 0x80) {
    s->push_back(static_cast<char>(c));
    p->bufferPos++;
  } else {
    int w = width(c);
    if (w == 0) yamlInvalidCharacterSequence();
    s->append(reinterpret_cast<const char*>(p->buffer + p->bufferPos), w);
    p->bufferPos += w;
  }
  p->mark.index++;
  p->mark.column++;
  p->unread--;
}

// Consumes a break as skipLine does and also records it. CR, LF, CRLF and U+0085 become "\n",
// while U+2028 and U+2029 keep their three bytes, so folding code can tell them apart by the first
// byte. With no break at the position it changes nothing, which the block scalar reader uses at
// the end of input.
inline void readLine(yamlParserT* p, std::string* s) {
  const uint8_t* b = p->buffer;
  size_t i = p->bufferPos;
  if (b[i] == '\r' && b[i + 1] == '\n') {
    s->push_back('\n');
    p->bufferPos += 2;
    // Counts the first half of the pair; the shared lines at the end count the second.
    p->mark.index++;
    p->unread--;
  } else if (b[i] == '\r' || b[i] == '\n') {
    s->push_back('\n');
    p->bufferPos++;
  } else if (b[i] == 0xC2 && b[i + 1] == 0x85) {
    s->push_back('\n');
    p->bufferPos += 2;
  } else if (b[i] == 0xE2 && b[i + 1] == 0x80 && (b[i + 2] == 0xA8 || b[i + 2] == 0xA9)) {
    s->append(reinterpret_cast<const char*>(b + i), 3);
    p->bufferPos += 3;
  } else {
    return;
  }
  p->mark.index++;
  p->mark.column = 0;
  p->mark.line++;
  p->unread--;
}

// Scanner error recording; both return false.
bool yamlParserSetScannerError(yamlParserT* parser, std::string_view context,
                               yamlMarkT contextMark, std::string_view problem);
bool yamlParserSetScannerTagError(yamlParserT* parser, bool directive, yamlMarkT contextMark,
                                  std::string_view problem);

// Token queue.
bool yamlParserFetchMoreTokens(yamlParserT* parser);

// Token readers.
bool yamlParserScanDirective(yamlParserT* parser, yamlTokenT* token);
bool yamlParserScanAnchor(yamlParserT* parser, yamlTokenT* token, yamlTokenTypeT typ);
bool yamlParserScanTag(yamlParserT* parser, yamlTokenT* token);
bool yamlParserScanBlockScalar(yamlParserT* parser, yamlTokenT* token, bool literal);
bool yamlParserScanFlowScalar(yamlParserT* parser, yamlTokenT* token, bool single);
bool yamlParserScanPlainScalar(yamlParserT* parser, yamlTokenT* token);

// Appends the code point as UTF-8.
inline void appendUtf8(std::string* s, uint32_t v) {
  // U+20AC takes the three-byte branch and gives E2 82 AC. Surrogates and values above 0x10FFFF
  // are not checked here; the quoted scalar reader rejects them before calling.
  if (v <= 0x7F) {
    s->push_back(static_cast<char>(v));
  } else if (v <= 0x7FF) {
    s->push_back(static_cast<char>(0xC0 | (v >> 6)));
    s->push_back(static_cast<char>(0x80 | (v & 0x3F)));
  } else if (v <= 0xFFFF) {
    s->push_back(static_cast<char>(0xE0 | (v >> 12)));
    s->push_back(static_cast<char>(0x80 | ((v >> 6) & 0x3F)));
    s->push_back(static_cast<char>(0x80 | (v & 0x3F)));
  } else {
    s->push_back(static_cast<char>(0xF0 | (v >> 18)));
    s->push_back(static_cast<char>(0x80 | ((v >> 12) & 0x3F)));
    s->push_back(static_cast<char>(0x80 | ((v >> 6) & 0x3F)));
    s->push_back(static_cast<char>(0x80 | (v & 0x3F)));
  }
}

}  // namespace yaml
