/*
 * Checks the gzip code by its exact bytes as well as by round trips. One set of samples is
 * compressed whole, in pieces and by Python, and the results must be identical. The other tests
 * cover a stream cut at a flush point and ended there, the errors a writer reports, and damaged
 * input to Gunzip. The comparisons with python3 and gzip run only where those programs are found.
 */
#include "base/gzip.h"

#include <gtest/gtest.h>

#include <vector>

#include "base/base64.h"
#include "base/process.h"

namespace base {
namespace {

// Bytes that barely compress: more than one 256 KiB piece of output.
std::string Noise(size_t n) {
  std::string s(n, '\0');
  // The start value must not be zero, because shifts and XORs of zero stay zero. Being fixed, it
  // yields the same bytes on each run.
  uint32_t x = 2463534242u;
  for (char& c : s) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  return s;
}

struct Sample {
  const char* name;
  std::string data;
};

// The noise is 716800 bytes, more than two 256 KiB buffers, so its output reaches the sink in
// several pieces.
std::vector<Sample> Samples() {
  return {
      {"empty", ""},
      {"token", "<saml2:Assertion ID=\"_wendrel\">wendrel.local</saml2:Assertion>"},
      {"repetitive", std::string(3 << 20, 'x')},
      {"noise", Noise(700 * 1024)},
  };
}

// `piece` must be above zero or the loop never advances. Empty data means no Write at all, so
// Close alone produces the stream. `largest` is only raised, so the caller sets it to 0 first.
std::string Streamed(const std::string& data, int level, size_t piece, size_t* largest = nullptr) {
  std::string out;
  GzipWriter w(
      [&](std::string_view chunk) {
        if (largest != nullptr) *largest = std::max(*largest, chunk.size());
        out.append(chunk);
        return Error();
      },
      level);
  for (size_t at = 0; at < data.size(); at += piece) EXPECT_FALSE(w.Write(std::string_view(data).substr(at, piece)));
  EXPECT_FALSE(w.Close());
  EXPECT_FALSE(w.Close());  // a second close adds nothing
  return out;
}

TEST(Gzip, RoundTripsAtOnceAndInPieces) {
  for (const Sample& s : Samples()) {
    for (int level : {kGzipDefaultCompression, kGzipBestCompression}) {
      SCOPED_TRACE(std::string(s.name) + " level " + std::to_string(level));
      Result<std::string> z = Gzip(s.data, level);
      ASSERT_TRUE(z.ok());
      ASSERT_GE(z->size(), 18u);
      // Magic bytes, method 8, no flags and a zero time make the first eight; then comes 2 for the
      // best level or 0 for the default, and 3 for Unix. The explicit length 8 keeps the zero
      // bytes in the string.
      EXPECT_EQ(z->substr(0, 10), std::string("\x1f\x8b\x08\0\0\0\0\0", 8) +
                                      (level == kGzipBestCompression ? '\x02' : '\0') + '\x03');
      Result<std::string> back = Gunzip(*z);
      ASSERT_TRUE(back.ok()) << back.error().Message();
      EXPECT_TRUE(*back == s.data);
      // The stream does not depend on how the input was cut.
      size_t largest = 0;
      EXPECT_TRUE(Streamed(s.data, level, 100000, &largest) == *z);
      EXPECT_LE(largest, size_t{256 * 1024});
    }
  }
}

// CPython's zlib, asked for a gzip wrapper, writes the very same bytes.
TEST(Gzip, MatchesCPython) {
  if (!LookPath("python3").ok()) GTEST_SKIP() << "no python3";
  // 31 is 15 window bits plus 16 for the gzip wrapper. The script prints one base64 line per
  // level, -1 before 9, which is the order `want` is built in.
  const std::string py =
      "import base64, sys, zlib\n"
      "data = sys.stdin.buffer.read()\n"
      "for level in (-1, 9):\n"
      "  c = zlib.compressobj(level, zlib.DEFLATED, 31)\n"
      "  print(base64.b64encode(c.compress(data) + c.flush()).decode())\n";
  for (const Sample& s : Samples()) {
    SCOPED_TRACE(s.name);
    auto r = base::Run({.program = "python3", .args = {"-c", py}, .input = s.data});
    ASSERT_TRUE(r.ok());
    ASSERT_EQ(r->exit_code, 0) << r->err;
    std::string want = StdEncoding.Encode(*Gzip(s.data)) + "\n" +
                       StdEncoding.Encode(*Gzip(s.data, kGzipBestCompression)) + "\n";
    EXPECT_TRUE(r->out == want);
  }
}

// A stream cut at a flush point and ended there holds the data before the
// cut and the end, whatever followed; gzip itself agrees.
TEST(Gzip, CutAtAFlushAndEnded) {
  std::string file;
  GzipWriter w([&](std::string_view chunk) {
    file.append(chunk);
    return Error();
  });
  const std::string kept = Noise(300000) + "node-1.tar.gz";
  ASSERT_FALSE(w.Write(kept));
  Result<GzipWriter::Mark> mark = w.Flush();
  ASSERT_TRUE(mark.ok());
  EXPECT_EQ(mark->size, kept.size());
  // Taken straight after Flush, so that the file size and the mark describe the same point.
  const size_t cut = file.size();
  // Enough noise that zlib must pass some on; a short write could stay in its own buffers and
  // leave nothing to cut.
  ASSERT_FALSE(w.Write(Noise(400000)));  // what a signal cuts off
  ASSERT_GT(file.size(), cut);
  file.resize(cut);
  Result<std::string> end = GzipEndAt(*mark, std::string(1024, '\0'));
  ASSERT_TRUE(end.ok());
  file += *end;
  Result<std::string> back = Gunzip(file);
  ASSERT_TRUE(back.ok()) << back.error().Message();
  EXPECT_TRUE(*back == kept + std::string(1024, '\0'));
  if (LookPath("gzip").ok()) {
    auto r = base::Run({.program = "gzip", .args = {"-dc"}, .input = file});
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->exit_code, 0) << r->err;
    EXPECT_TRUE(r->out == *back);
  }
  // Cut before anything was written: the header and the end alone.
  std::string empty;
  GzipWriter e([&](std::string_view chunk) {
    empty.append(chunk);
    return Error();
  });
  Result<GzipWriter::Mark> start = e.Flush();
  ASSERT_TRUE(start.ok());
  empty += *GzipEndAt(*start, "tail");
  EXPECT_EQ(*Gunzip(empty), "tail");
}

TEST(Gzip, WriterErrors) {
  int writes = 0;
  GzipWriter w([&](std::string_view) {
    writes++;
    return Error("write: no space left on device");
  });
  // The header goes out with the first write.
  EXPECT_EQ(w.Write("wendrel.local").Message(), "write: no space left on device");
  // Checked before Close, which calls the sink again because the failed write left the stream
  // open.
  EXPECT_EQ(writes, 1);
  EXPECT_EQ(w.Close().Message(), "write: no space left on device");

  GzipWriter done([](std::string_view) { return Error(); });
  ASSERT_FALSE(done.Close());
  EXPECT_EQ(done.Write("late").Message(), "gzip: write after close");

  // zlib takes levels -1 to 9, so setup fails here; the constructor cannot return that, and the
  // later calls do.
  GzipWriter bad([](std::string_view) { return Error(); }, 42);
  EXPECT_TRUE(bad.Write("x").Is(GzipInitFailed()));
  EXPECT_TRUE(bad.Close().Is(GzipInitFailed()));
  EXPECT_TRUE(Gzip("x", 42).error().Is(GzipInitFailed()));
  EXPECT_EQ(GzipInitFailed().Message(), "gzip: compressor not initialised");
}

TEST(Gunzip, RefusesDamagedStreams) {
  const std::string z = *Gzip("wendrel.local wendrel.local wendrel.local");
  std::string flipped = z;
  // Index 12 lies past the ten header bytes, so the compressed data is hit.
  flipped[12] = static_cast<char>(flipped[12] ^ 0x40);
  std::string bad_crc = z;
  // The last eight bytes are the CRC and the length, four each, so this changes the third byte of
  // the CRC.
  bad_crc[z.size() - 6] = static_cast<char>(bad_crc[z.size() - 6] ^ 1);
  struct Case {
    const char* name;
    std::string in;
    const char* want;
  } cases[] = {
      {"empty", "", "gunzip: unexpected end of stream"},
      {"cut", z.substr(0, z.size() - 3), "gunzip: unexpected end of stream"},
      {"not gzip", "plain text", "gunzip: invalid gzip stream"},
      {"damaged", flipped, "gunzip: invalid gzip stream"},
      {"wrong checksum", bad_crc, "gunzip: invalid gzip stream"},
      {"trailing bytes", z + "x", "gunzip: data after the end of the stream"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<std::string> r = Gunzip(c.in);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().Message(), c.want);
  }
}

}  // namespace
}  // namespace base
