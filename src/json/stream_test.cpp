/*
 * Checks the stream Decoder and Encoder through string-backed readers and writers. The StreamTest
 * cases run once with unlimited reads and once with tiny ones, so value boundaries fall both
 * inside the buffer and between refills. The encoder cases compare the exact bytes written and
 * count the calls that reach the writer.
 */
#include "json/stream.h"

#include <gtest/gtest.h>

#include <cmath>

#include "json/json_test.h"

namespace json_test {
namespace {

// Runs each case with the whole input in one read and with one byte a read.
class StreamTest : public ::testing::TestWithParam<size_t> {};

// The 3 ends with the input and no byte after it, so it relies on the end-of-stream step. The
// second end check shows that the state sticks.
TEST_P(StreamTest, SeveralValues) {
  json::StringReader in("1 2 3", GetParam());
  json::Decoder dec(&in);
  for (int want = 1; want <= 3; want++) {
    int32_t v = 0;
    ASSERT_FALSE(dec.Decode(&v));
    EXPECT_EQ(v, want);
  }
  int32_t v;
  EXPECT_TRUE(dec.Decode(&v).Is(json::EndOfStream()));
  EXPECT_TRUE(dec.Decode(&v).Is(json::EndOfStream()));
}

// A leading zero takes no further digit, so 01 splits into 0 and 1. The trailing spaces still
// count as a clean end.
TEST_P(StreamTest, BackToBackAndSplitValues) {
  json::StringReader in(R"({"name":"a"}{"name":"b"}[1]01  )", GetParam());
  json::Decoder dec(&in);
  Shape a, b;
  ASSERT_FALSE(dec.Decode(&a));
  ASSERT_FALSE(dec.Decode(&b));
  EXPECT_EQ(a.Name, "a");
  EXPECT_EQ(b.Name, "b");
  std::vector<int32_t> list;
  ASSERT_FALSE(dec.Decode(&list));
  EXPECT_EQ(list, (std::vector<int32_t>{1}));
  // Starts at 5 so that a decode that wrote nothing would be noticed.
  int32_t zero = 5, one = 0;
  ASSERT_FALSE(dec.Decode(&zero));
  ASSERT_FALSE(dec.Decode(&one));
  EXPECT_EQ(zero, 0);
  EXPECT_EQ(one, 1);
  EXPECT_TRUE(dec.Decode(&one).Is(json::EndOfStream()));
}

TEST_P(StreamTest, UnexpectedEndIsSticky) {
  json::StringReader in("[1,2", GetParam());
  json::Decoder dec(&in);
  std::vector<int32_t> v;
  base::Error err = dec.Decode(&v);
  EXPECT_TRUE(err.Is(json::UnexpectedEndOfStream()));
  EXPECT_EQ(err.Message(), "unexpected EOF");
  EXPECT_TRUE(dec.Decode(&v).Is(json::UnexpectedEndOfStream()));
}

TEST_P(StreamTest, SyntaxErrorOffsetCountsTheWholeStream) {
  json::StringReader in(R"(1 {"a" 1} 2)", GetParam());
  json::Decoder dec(&in);
  rt::Any v;
  ASSERT_FALSE(dec.Decode(&v));
  base::Error err = dec.Decode(&v);
  EXPECT_EQ(err.Message(), "invalid character '1' after object key");
  ASSERT_NE(err.Find<json::SyntaxError>(), nullptr);
  // Counted from the start of the stream: the first value and the space take 2 bytes, and the
  // offending 1 is the sixth byte after them.
  EXPECT_EQ(err.Find<json::SyntaxError>()->offset, 8);
  EXPECT_EQ(dec.Decode(&v).Message(), err.Message());  // sticky
}

TEST_P(StreamTest, DecodingErrorsAreNotSticky) {
  json::StringReader in(R"("x" 5 {"u8":300} 7)", GetParam());
  json::Decoder dec(&in);
  int32_t v = 0;
  EXPECT_EQ(dec.Decode(&v).Message(), "json: cannot unmarshal string into value of type int32");
  EXPECT_EQ(dec.Decode(v).Message(), "json: Unmarshal(non-pointer int32)");  // consumes the 5
  Scalars s;
  // The value's view starts right after the 5, so the 10 is one space plus the nine bytes through
  // 300; from the stream's start it would be 15.
  EXPECT_EQ(dec.Decode(&s).Find<json::UnmarshalTypeError>()->offset, 10);  // within the value
  ASSERT_FALSE(dec.Decode(&v));
  EXPECT_EQ(v, 7);
}

TEST_P(StreamTest, InputOffset) {
  json::StringReader in("1 2", GetParam());
  json::Decoder dec(&in);
  int32_t v;
  ASSERT_FALSE(dec.Decode(&v));
  // The space that ended the number was looked at but not consumed.
  EXPECT_EQ(dec.InputOffset(), 1);
  ASSERT_FALSE(dec.Decode(&v));
  EXPECT_EQ(dec.InputOffset(), 3);
}

// The text is over 23,000 bytes, far beyond one minimum read, so the buffer must grow while the
// array is still open.
TEST_P(StreamTest, LargeValueGrowsTheBuffer) {
  std::string big = "[";
  for (int i = 0; i < 5000; i++) big += std::to_string(i) + ",";
  big += "0]";
  json::StringReader in(big, GetParam() == 0 ? 0 : 7);
  json::Decoder dec(&in);
  std::vector<int32_t> v;
  ASSERT_FALSE(dec.Decode(&v));
  EXPECT_EQ(v.size(), 5001u);
  EXPECT_EQ(v[4999], 4999);
}

// 0 means no limit per read, 1 means a byte at a time.
INSTANTIATE_TEST_SUITE_P(Chunks, StreamTest, ::testing::Values(0, 1));

// Fails each write and counts the calls, which shows whether a sticky error stops the encoder
// before the writer.
class FailingWriter : public json::Writer {
 public:
  base::Error Write(std::string_view) override {
    calls++;
    return base::Error("disk full");
  }
  int calls = 0;
};

TEST(EncoderTest, WritesOneValueAndALineFeed) {
  std::string out;
  json::StringWriter w(&out);
  json::Encoder enc(&w);
  ASSERT_FALSE(enc.Encode(nullptr));
  Shape s;
  s.Name = "<b>";
  ASSERT_FALSE(enc.Encode(s));
  // The failure happens before the write and does not stick, so the 3 below still gets out.
  EXPECT_EQ(enc.Encode(std::nan("")).Message(), "json: unsupported value: NaN");  // nothing written
  ASSERT_FALSE(enc.Encode(int32_t{3}));
  EXPECT_EQ(out, "null\n{\"name\":\"\\u003cb\\u003e\"}\n3\n");
}

TEST(EncoderTest, Discriminator) {
  std::string out;
  json::StringWriter w(&out);
  json::Encoder enc(&w);
  // Set first on purpose: the next call replaces this function with the default one.
  enc.SetTypeToDiscriminatorFunc([](const rt::Type*) { return std::string("X"); });
  enc.SetDiscriminator("_typeName", "_value", json::kDiscriminatorRoot | json::kDiscriminatorAll);
  Shape s;
  s.Name = "a";
  ASSERT_FALSE(enc.Encode(s));  // SetDiscriminator restored the default names
  enc.SetTypeToDiscriminatorFunc([](const rt::Type*) { return std::string("X"); });
  ASSERT_FALSE(enc.Encode(s));
  enc.SetTypeToDiscriminatorFunc(nullptr);
  ASSERT_FALSE(enc.Encode(nullptr));
  EXPECT_EQ(out, "{\"_typeName\":\"Shape\",\"name\":\"a\"}\n{\"_typeName\":\"X\",\"name\":\"a\"}\nnull\n");
}

TEST(EncoderTest, WriteErrorsAreSticky) {
  FailingWriter w;
  json::Encoder enc(&w);
  EXPECT_EQ(enc.Encode(int32_t{1}).Message(), "disk full");
  EXPECT_EQ(enc.Encode(int32_t{2}).Message(), "disk full");
  // The second Encode returned the stored error without calling Write.
  EXPECT_EQ(w.calls, 1);
}

}  // namespace
}  // namespace json_test
