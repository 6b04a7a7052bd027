// The reader: raw bytes to decoded, checked UTF-8 characters.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/exit.h"
#include "base/utf8.h"
#include "yaml/scanner_internal.h"

namespace yaml {

namespace {

[[noreturn]] void programmingError(const char* message) {
  base::Panic(std::string("yaml: ") + message);
}

// Gives out the input in pieces of at most `size` bytes. The end is reported by a later call that
// copies nothing, not together with the last bytes.
yamlInputReader::Status stringReadHandler(yamlParserT* p, uint8_t* buf, size_t size, size_t* n,
                                          std::string*) {
  size_t left = p->input.size() - p->inputPos;
  if (left == 0) {
    *n = 0;
    return yamlInputReader::kEnd;
  }
  size_t k = left < size ? left : size;
  std::memcpy(buf, p->input.data() + p->inputPos, k);
  p->inputPos += k;
  *n = k;
  return yamlInputReader::kOk;
}

yamlInputReader::Status yamlReaderReadHandler(yamlParserT* p, uint8_t* buf, size_t size,
                                              size_t* n, std::string* error) {
  return p->inputReader->Read(buf, size, n, error);
}

// Tells which code points YAML lets into a stream. Tab, line feed, carriage return and 0x85 are
// the accepted control characters; surrogates, 0xFFFE and 0xFFFF fall between the ranges.
bool isAllowed(uint32_t v) {
  return v == 0x09 || v == 0x0A || v == 0x0D || (v >= 0x20 && v <= 0x7E) || v == 0x85 ||
         (v >= 0xA0 && v <= 0xD7FF) || (v >= 0xE000 && v <= 0xFFFD) ||
         (v >= 0x10000 && v <= 0x10FFFF);
}

}  // namespace

void yamlInvalidCharacterSequence() { programmingError("invalid character sequence"); }

yamlParserT::yamlParserT() {
  std::memset(buffer, 0, sizeof buffer);
  std::memset(rawBuffer, 0, sizeof rawBuffer);
  tokens.reserve(16);
}

bool yamlParserInitialize(yamlParserT* parser) {
  *parser = yamlParserT();
  return true;
}

// The handler doubles as the mark that a source is set, so a second call panics until the parser
// is initialized again.
void yamlParserSetInputString(yamlParserT* parser, std::string_view input) {
  if (parser->readHandler != nullptr) programmingError("must set the input source only once");
  parser->readHandler = stringReadHandler;
  parser->input = input;
  parser->inputPos = 0;
}

void yamlParserSetInputReader(yamlParserT* parser, yamlInputReader* reader) {
  if (parser->readHandler != nullptr) programmingError("must set the input source only once");
  parser->readHandler = yamlReaderReadHandler;
  parser->inputReader = reader;
}

// The result is always false, so a caller can record the error and return or store the failure in
// one statement.
bool yamlParserSetReaderError(yamlParserT* parser, std::string_view problem, int64_t offset,
                              int64_t value) {
  parser->error = yamlReaderError;
  parser->problem.assign(problem);
  parser->problemOffset = offset;
  parser->problemValue = value;
  return false;
}

// Moves the bytes not yet decoded to the front and makes one read into the space behind them. The
// kept bytes may be the first part of a character whose rest is still to come. Does nothing when
// the buffer is full from its start or the input has ended.
static bool yamlParserUpdateRawBuffer(yamlParserT* p) {
  if ((p->rawBufferPos == 0 && p->rawBufferLen == kInputRawBufferSize) || p->eof) return true;
  if (p->rawBufferPos > 0) {
    size_t keep = p->rawBufferLen - p->rawBufferPos;
    if (keep > 0) std::memmove(p->rawBuffer, p->rawBuffer + p->rawBufferPos, keep);
    p->rawBufferLen = keep;
    p->rawBufferPos = 0;
  }
  size_t n = 0;
  std::string err;
  yamlInputReader::Status st =
      p->readHandler(p, p->rawBuffer + p->rawBufferLen, kInputRawBufferSize - p->rawBufferLen,
                     &n, &err);
  // A reader may report more than it was offered; the clamp keeps the length inside the buffer.
  if (n > kInputRawBufferSize - p->rawBufferLen) n = kInputRawBufferSize - p->rawBufferLen;
  // Counted before the status is looked at, so bytes delivered together with the end of input are
  // kept.
  p->rawBufferLen += n;
  if (st == yamlInputReader::kEnd) {
    p->eof = true;
  } else if (st == yamlInputReader::kFailed) {
    return yamlParserSetReaderError(p, "input error: " + err, p->offset, -1);
  }
  return true;
}

static bool yamlParserDetermineEncoding(yamlParserT* p) {
  // The longest byte order mark has three bytes and a read may bring fewer, so this reads on until
  // three are there or the input ends.
  while (!p->eof && p->rawBufferLen - p->rawBufferPos < 3) {
    if (!yamlParserUpdateRawBuffer(p)) return false;
  }
  const uint8_t* r = p->rawBuffer + p->rawBufferPos;
  size_t avail = p->rawBufferLen - p->rawBufferPos;
  if (avail >= 2 && r[0] == 0xFF && r[1] == 0xFE) {
    p->encoding = yamlUTF16LEEncoding;
    p->rawBufferPos += 2;
    // The mark is skipped but still counts in the offset, so error offsets refer to the raw input.
    p->offset += 2;
  } else if (avail >= 2 && r[0] == 0xFE && r[1] == 0xFF) {
    p->encoding = yamlUTF16BEEncoding;
    p->rawBufferPos += 2;
    p->offset += 2;
  } else if (avail >= 3 && r[0] == 0xEF && r[1] == 0xBB && r[2] == 0xBF) {
    p->encoding = yamlUTF8Encoding;
    p->rawBufferPos += 3;
    p->offset += 3;
  } else {
    // Without a mark the input is taken as UTF-8.
    p->encoding = yamlUTF8Encoding;
  }
  return true;
}

// Decodes every complete character of the raw buffer into the decoded
// buffer. Returns false after recording a reader error.
static bool decodeRaw(yamlParserT* p) {
  // Works on local copies of the parser's counters. Errors leave the loops by break, not return,
  // so that the write-back at the end runs in each case.
  const uint8_t* raw = p->rawBuffer;
  size_t rp = p->rawBufferPos;
  const size_t rl = p->rawBufferLen;
  uint8_t* out = p->buffer;
  size_t ol = p->bufferLen;
  size_t unread = p->unread;
  int64_t offset = p->offset;
  bool ok = true;

  if (p->encoding == yamlUTF8Encoding) {
    // Four free bytes are required because that is the longest UTF-8 character.
    while (rp < rl && ol + 4 <= kInputBufferSize) {
      // Runs of printable ASCII (the bulk of most documents) are copied
      // eight bytes at a time.
      while (rp + 8 <= rl && ol + 8 <= kInputBufferSize) {
        uint64_t x;
        std::memcpy(&x, raw + rp, 8);
        constexpr uint64_t kOnes = 0x0101010101010101ULL;
        constexpr uint64_t kHigh = 0x8080808080808080ULL;
        uint64_t del = x ^ (0x7F * kOnes);
        // Tests eight bytes at once: a high bit remains if a byte is 0x80 or more, below 0x20, or
        // 0x7F. For a line feed, 0x0A - 0x20 wraps to 0xEA, whose high bit is set; for 'A', 0x41 -
        // 0x20 is 0x21, so it passes. Tabs and line breaks thus go to the single-byte path below,
        // which accepts them.
        if (((x | ((x - 0x20 * kOnes) & ~x) | ((del - kOnes) & ~del)) & kHigh) != 0) break;
        std::memcpy(out + ol, raw + rp, 8);
        ol += 8;
        rp += 8;
        offset += 8;
        unread += 8;
      }
      // The fast loop may have used up the input or the output space, so both limits are tested
      // again before a byte is read.
      if (rp >= rl || ol + 4 > kInputBufferSize) break;
      uint8_t c = raw[rp];
      if (c < 0x80) {
        if (c < 0x20 && c != 0x09 && c != 0x0A && c != 0x0D) {
          ok = yamlParserSetReaderError(p, "control characters are not allowed", offset, c);
          break;
        }
        if (c == 0x7F) {
          ok = yamlParserSetReaderError(p, "control characters are not allowed", offset, c);
          break;
        }
        out[ol++] = c;
        rp++;
        offset++;
        unread++;
        continue;
      }
      int w = width(c);
      if (w == 0) {
        ok = yamlParserSetReaderError(p, "invalid leading UTF-8 octet", offset, c);
        break;
      }
      // A character cut off by the end of the raw buffer stays there for the next read. It is an
      // error only when no more input can come.
      if (static_cast<size_t>(w) > rl - rp) {
        if (p->eof) ok = yamlParserSetReaderError(p, "incomplete UTF-8 octet sequence", offset, -1);
        break;
      }
      // Keeps the payload bits of the leading byte; each trailing byte then adds six. For 0xC3
      // 0xA9 this gives 3, then 3 * 64 + 0x29 = 0xE9.
      uint32_t v = w == 2 ? (c & 0x1F) : w == 3 ? (c & 0x0F) : (c & 0x07);
      bool bad = false;
      for (int k = 1; k < w; k++) {
        uint8_t t = raw[rp + k];
        if ((t & 0xC0) != 0x80) {
          // The offset is that of the bad trailing byte, not of the character's start.
          ok = yamlParserSetReaderError(p, "invalid trailing UTF-8 octet", offset + k, t);
          bad = true;
          break;
        }
        v = (v << 6) | (t & 0x3F);
      }
      if (bad) break;
      // Rejects characters written with more bytes than they need: 0xE0 0x80 0x80 would decode to
      // 0 in three bytes.
      if ((w == 2 && v < 0x80) || (w == 3 && v < 0x800) || (w == 4 && v < 0x10000)) {
        ok = yamlParserSetReaderError(p, "invalid length of a UTF-8 sequence", offset, -1);
        break;
      }
      if ((v >= 0xD800 && v <= 0xDFFF) || v > 0x10FFFF) {
        ok = yamlParserSetReaderError(p, "invalid Unicode character", offset, v);
        break;
      }
      if (!isAllowed(v)) {
        ok = yamlParserSetReaderError(p, "control characters are not allowed", offset, v);
        break;
      }
      std::memcpy(out + ol, raw + rp, w);
      ol += w;
      rp += w;
      offset += w;
      // unread counts characters, while bufferLen counts bytes, so a four-byte character adds one
      // here.
      unread++;
    }
  } else if (p->encoding == yamlUTF16LEEncoding || p->encoding == yamlUTF16BEEncoding) {
    const bool le = p->encoding == yamlUTF16LEEncoding;
    while (rp < rl && ol + 4 <= kInputBufferSize) {
      if (rl - rp < 2) {
        if (p->eof) ok = yamlParserSetReaderError(p, "incomplete UTF-16 character", offset, -1);
        break;
      }
      uint32_t v = le ? (raw[rp] | (raw[rp + 1] << 8)) : ((raw[rp] << 8) | raw[rp + 1]);
      int w = 2;
      // A low surrogate is valid only as the second half of a pair, which is read together with
      // the first half below.
      if ((v & 0xFC00) == 0xDC00) {
        ok = yamlParserSetReaderError(p, "unexpected low surrogate area", offset, v);
        break;
      }
      if ((v & 0xFC00) == 0xD800) {
        if (rl - rp < 4) {
          if (p->eof) {
            ok = yamlParserSetReaderError(p, "incomplete UTF-16 surrogate pair", offset, -1);
          }
          break;
        }
        uint32_t v2 =
            le ? (raw[rp + 2] | (raw[rp + 3] << 8)) : ((raw[rp + 2] << 8) | raw[rp + 3]);
        if ((v2 & 0xFC00) != 0xDC00) {
          ok = yamlParserSetReaderError(p, "expected low surrogate area", offset + 2, v2);
          break;
        }
        // Each half carries ten bits: 0xD83D 0xDE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
        v = 0x10000 + ((v & 0x3FF) << 10) + (v2 & 0x3FF);
        w = 4;
      }
      if (!isAllowed(v)) {
        ok = yamlParserSetReaderError(p, "control characters are not allowed", offset, v);
        break;
      }
      rp += w;
      offset += w;
      // The decoded buffer holds UTF-8 whatever the input encoding. One unit becomes at most three
      // bytes and a pair becomes four, so the space required by the loop is enough.
      ol += static_cast<size_t>(base::EncodeRune(reinterpret_cast<char*>(out + ol), v));
      unread++;
    }
  } else {
    programmingError("impossible");
  }
  // After an error these stand at the start of the bad character, and the good characters before
  // it remain counted as decoded.
  p->rawBufferPos = rp;
  p->bufferLen = ol;
  p->unread = unread;
  p->offset = offset;
  return ok;
}

// Makes at least `length` decoded characters available, or as many as the input has plus a closing
// NUL. Returns false on a reader error, and also at once if the parser already has an error of any
// kind.
bool yamlParserUpdateBuffer(yamlParserT* p, size_t length) {
  if (p->readHandler == nullptr) programmingError("read handler must be set");
  if (p->error != yamlNoError) return false;
  if (p->unread >= length) return true;
  // The encoding is settled before the first decode, since decodeRaw panics on an encoding it does
  // not know.
  if (p->encoding == yamlAnyEncoding) {
    if (!yamlParserDetermineEncoding(p)) return false;
  }
  // Compact: unread bytes to the front.
  if (p->bufferPos > 0) {
    size_t keep = p->bufferLen - p->bufferPos;
    if (keep > 0) std::memmove(p->buffer, p->buffer + p->bufferPos, keep);
    p->bufferLen = keep;
    p->bufferPos = 0;
  }
  bool first = true;
  while (p->unread < length) {
    // The first pass decodes bytes left in the raw buffer, if there are any, before reading more.
    // Later passes read each time, because what was left did not suffice; it may be just part of a
    // character.
    if (!first || p->rawBufferPos == p->rawBufferLen) {
      if (!yamlParserUpdateRawBuffer(p)) return false;
    }
    first = false;
    if (!decodeRaw(p)) return false;
    // At the end of input one NUL is added and counted as a character, and the loop stops even if
    // fewer than `length` are available. The call still succeeds, so callers recognize the end by
    // the NUL.
    if (p->eof && p->rawBufferPos == p->rawBufferLen) {
      p->buffer[p->bufferLen++] = 0;
      p->unread++;
      break;
    }
  }
  // Slack NUL bytes so that look-ahead past the final NUL stays in bounds.
  std::memset(p->buffer + p->bufferLen, 0, 8);
  return true;
}

}  // namespace yaml
