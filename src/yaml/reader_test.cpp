/*
 * Feeds the YAML parser from in-memory strings and from a reader that deals out its input in small
 * pieces, then compares the resulting events, error texts and offsets. The string cases pin down
 * encoding detection and decoding errors, while ChunkReader serves the cases that depend on where
 * one read ends and the next begins. EventsOf runs a parser that already has its input, whereas
 * Events takes the document text itself. The refill test uses the second as the baseline for the
 * first.
 */
#include <gtest/gtest.h>

#include <string>

#include "yaml/test_events.h"
#include "yaml/yaml_records.h"

namespace yaml {
namespace {

using testing::Events;
using testing::EventsOf;

// Hands out the input in pieces of `chunk` bytes, then fails with `error`
// when one is given.
class ChunkReader : public yamlInputReader {
 public:
  ChunkReader(std::string data, size_t chunk, std::string error = "")
      : data_(std::move(data)), chunk_(chunk), error_(std::move(error)) {}
  // Delivers the smallest of the caller's room, the chunk size and the bytes left, so pos_ never
  // passes the end and the subtraction cannot wrap. With 5 bytes of data and a chunk of 3, calls
  // with enough room give 3 bytes, then 2, then kEnd.
  Status Read(uint8_t* buf, size_t size, size_t* n, std::string* error) override {
    size_t k = std::min({size, chunk_, data_.size() - pos_});
    std::copy(data_.begin() + static_cast<ptrdiff_t>(pos_),
              data_.begin() + static_cast<ptrdiff_t>(pos_ + k), buf);
    pos_ += k;
    *n = k;
    if (pos_ == data_.size()) {
      // The failure comes from the same call that hands out the last bytes, so with non-empty data
      // the caller sees a count above zero together with kFailed.
      if (!error_.empty()) {
        *error = error_;
        return kFailed;
      }
      return k == 0 ? kEnd : kOk;
    }
    return kOk;
  }

 private:
  std::string data_;
  size_t chunk_;
  std::string error_;
  size_t pos_ = 0;
};

TEST(ReaderTest, EncodingsAndByteOrderMarks) {
  // Inputs with embedded zero bytes are built with an explicit length, since a plain literal would
  // stop at the first zero. The byte order mark stands in a literal of its own before "a" because
  // the hex escape would otherwise take that letter as one more digit.
  struct Case {
    std::string input;
    yamlEncodingT encoding;
    std::string events;
  } cases[] = {
      {"", yamlUTF8Encoding, "+STR|-STR"},
      {"a", yamlUTF8Encoding, "+STR|+DOC|=VAL :a|-DOC|-STR"},
      {"\xEF\xBB\xBF" "a", yamlUTF8Encoding, "+STR|+DOC|=VAL :a|-DOC|-STR"},
      {std::string("\xFF\xFE" "a\0\n\0", 6), yamlUTF16LEEncoding, "+STR|+DOC|=VAL :a|-DOC|-STR"},
      {std::string("\xFE\xFF\0a", 4), yamlUTF16BEEncoding, "+STR|+DOC|=VAL :a|-DOC|-STR"},
      // U+00E9 and U+1F600 (a surrogate pair) in UTF-16LE.
      {std::string("\xFF\xFE\xE9\x00\x3D\xD8\x00\xDE", 8), yamlUTF16LEEncoding,
       "+STR|+DOC|=VAL :\xC3\xA9\xF0\x9F\x98\x80|-DOC|-STR"},
      {std::string("\xFE\xFF\x00\xE9\xD8\x3D\xDE\x00", 8), yamlUTF16BEEncoding,
       "+STR|+DOC|=VAL :\xC3\xA9\xF0\x9F\x98\x80|-DOC|-STR"},
      {"a\tb\r\nc\xC2\x85", yamlUTF8Encoding, "+STR|+DOC|=VAL :a\\tb c|-DOC|-STR"},
  };
  for (const Case& c : cases) {
    yamlParserT p;
    yamlParserSetInputString(&p, c.input);
    EXPECT_EQ(EventsOf(&p), c.events) << c.input;
    EXPECT_EQ(p.encoding, c.encoding) << c.input;
  }
}

TEST(ReaderTest, ByteOrderMarkIsCountedInOffsetNotInMarks) {
  yamlParserT p;
  yamlParserSetInputString(&p, "\xEF\xBB\xBF" "ab");
  yamlTokenT t;
  ASSERT_TRUE(yamlParserScan(&p, &t));  // stream start
  ASSERT_TRUE(yamlParserScan(&p, &t));
  EXPECT_EQ(t.typ, yamlScalarToken);
  // The mark's three bytes and the two letters make an offset of 5, while the token's index starts
  // at 0 as if the mark were not there.
  EXPECT_EQ(t.startMark.index, 0);
  EXPECT_EQ(p.offset, 5);
}

TEST(ReaderTest, DecodingErrors) {
  struct Case {
    std::string input;
    std::string problem;
    // Counts raw input bytes, byte order mark included. In FF FE 3D D8 61 00 the high surrogate
    // D83D sits at offset 2, and the unit that fails to be a low surrogate is 0x61 at offset 4.
    // The value is -1 where the case has no single value to name.
    int64_t offset;
    int64_t value;
  } cases[] = {
      {std::string("a\0", 2), "control characters are not allowed", 1, 0},
      {std::string("a\0b\0", 4), "control characters are not allowed", 1, 0},  // UTF-16 w/o BOM
      {"ab\x7F", "control characters are not allowed", 2, 0x7F},
      {"\xC2\x80", "control characters are not allowed", 0, 0x80},
      {"\xC0\x80", "invalid length of a UTF-8 sequence", 0, -1},
      {"a\xED\xA0\x80", "invalid Unicode character", 1, 0xD800},
      {"\xF4\x90\x80\x80", "invalid Unicode character", 0, 0x110000},
      {"\xFF", "invalid leading UTF-8 octet", 0, 0xFF},
      {"ab\xE2\x82", "incomplete UTF-8 octet sequence", 2, -1},
      {"\xE2\x28\xA1", "invalid trailing UTF-8 octet", 1, 0x28},
      {std::string("\xFF\xFE" "a", 3), "incomplete UTF-16 character", 2, -1},
      {std::string("\xFF\xFE\x00\xDC", 4), "unexpected low surrogate area", 2, 0xDC00},
      {std::string("\xFF\xFE\x3D\xD8", 4), "incomplete UTF-16 surrogate pair", 2, -1},
      {std::string("\xFF\xFE\x3D\xD8\x61\x00", 6), "expected low surrogate area", 4, 0x61},
      {std::string("\xFE\xFF\x00\x01", 4), "control characters are not allowed", 2, 1},
  };
  for (const Case& c : cases) {
    yamlParserT p;
    yamlParserSetInputString(&p, c.input);
    std::string events = EventsOf(&p);
    EXPECT_EQ(p.error, yamlReaderError) << events;
    EXPECT_EQ(p.problem, c.problem) << testing::Events(c.input);
    EXPECT_EQ(p.problemOffset, c.offset) << c.problem;
    EXPECT_EQ(p.problemValue, c.value) << c.problem;
    // No input here has a line break before its fault, so the mark stays on the first line, which
    // is counted as 0.
    EXPECT_EQ(p.problemMark.line, 0);
    // The error stays final: further calls give empty events.
    yamlEventT e;
    EXPECT_TRUE(yamlParserParse(&p, &e));
    EXPECT_EQ(e.typ, yamlNoEvent);
  }
}

TEST(ReaderTest, InputErrorCarriesTheStreamsText) {
  // The chunk is larger than the 5 bytes of data, so one read with enough room returns them all
  // and fails at once.
  ChunkReader r("a: b\n", 100, "disk on fire");
  yamlParserT p;
  yamlParserSetInputReader(&p, &r);
  EventsOf(&p);
  EXPECT_EQ(p.error, yamlReaderError);
  EXPECT_EQ(p.problem, "input error: disk on fire");
  EXPECT_EQ(p.problemValue, -1);
}

// Builds a document whose multi-byte characters straddle the raw (512) and
// decoded (1536) buffer boundaries at every phase.
std::string LongDocument(size_t shift) {
  // The leading comment pushes everything after it along by `shift` bytes; a shift of 0 just
  // leaves an empty first line.
  std::string s(shift, '#');
  s += "\n";
  for (int i = 0; i < 300; i++) {
    s += "k" + std::to_string(i) + ": \"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80 x\"  # \xE2\x80\xA8\n";
    s += "l" + std::to_string(i) + ": |\n  \xE6\x97\xA5\xE6\x9C\xAC\n";
  }
  return s;
}

TEST(ReaderTest, RefillBoundariesGiveTheSameEvents) {
  for (size_t shift = 0; shift < 8; shift++) {
    std::string doc = LongDocument(shift);
    std::string whole = Events(doc);
    // Two parses that fail alike would also compare equal, so the baseline must first be shown to
    // be free of errors.
    ASSERT_EQ(whole.find("ERR"), std::string::npos) << whole.substr(0, 200);
    // One byte at a time splits each multi-byte character, and 511 to 513 lie just around the raw
    // buffer size.
    for (size_t chunk : {1, 3, 511, 512, 513}) {
      ChunkReader r(doc, chunk);
      yamlParserT p;
      yamlParserSetInputReader(&p, &r);
      EXPECT_EQ(EventsOf(&p), whole) << "shift " << shift << " chunk " << chunk;
    }
  }
  // A UTF-16 document read one byte at a time.
  std::string utf16 = "\xFF\xFE";
  // These characters are ASCII, so a zero byte after each one completes its little-endian UTF-16
  // unit.
  for (char c : std::string("key: [a, b]\n")) {
    utf16 += c;
    utf16 += '\0';
  }
  ChunkReader r(utf16, 1);
  yamlParserT p;
  yamlParserSetInputReader(&p, &r);
  EXPECT_EQ(EventsOf(&p),
            "+STR|+DOC|+MAP|=VAL :key|+SEQ []|=VAL :a|=VAL :b|-SEQ|-MAP|-DOC|-STR");
}

TEST(ReaderTest, SplitSequenceAtEndOfInputIsIncomplete) {
  // The input is longer than the raw buffer, so the cut sequence arrives after a refill. E2
  // announces three bytes but the input ends after two, and the offset reported is that of E2,
  // right behind the 600 letters.
  std::string doc(600, 'a');
  doc += "\xE2\x82";
  ChunkReader r(doc, 7);
  yamlParserT p;
  yamlParserSetInputReader(&p, &r);
  EventsOf(&p);
  EXPECT_EQ(p.problem, "incomplete UTF-8 octet sequence");
  EXPECT_EQ(p.problemOffset, 600);
}

}  // namespace
}  // namespace yaml
