/*
 * Checks the byte sequence against a real encoder and decoder, in each direction and as a round
 * trip. The helpers return error text as a plain string, so a table row can compare the outcome
 * directly. Expected output and decoder input come from the same element builder, which ties both
 * directions to one textual form.
 */
#include "xml/byte_slice.h"

#include <gtest/gtest.h>

#include <string>

namespace xml {
namespace {

// The attribute is there to be dropped: the exact comparisons in the marshal test fail if it
// reaches the output.
const StartElement kMember{{"urn:tarn25", "digestValue"}, {{{"", "ignored"}, "1"}}};

std::string Marshal(const ByteSlice& b) {
  std::string out;
  StringWriter w(&out);
  Encoder e(&w);
  // The root element gives an empty sequence a visible result, <r></r>.
  EXPECT_TRUE(e.EncodeToken(StartElement{{"", "r"}, {}}).ok());
  base::Error err = b.MarshalXML(e, kMember);
  EXPECT_TRUE(e.EncodeToken(EndElement{{"", "r"}}).ok());
  EXPECT_TRUE(e.Flush().ok());
  return err ? err.Message() : out;
}

// Decodes every member element below the root the way the record decoder
// calls the hook: once per element, inside a hook scope, into one sequence.
std::string Unmarshal(const std::string& doc, ByteSlice* out) {
  StringReader r(doc);
  Decoder d(&r);
  for (;;) {
    auto t = d.Token();
    // An empty string stands for success, reached when the whole document has been read.
    if (!t.ok()) return t.error().Is(EndOfInput()) ? "" : t.error().Message();
    auto* s = std::get_if<StartElement>(&*t);
    if (s == nullptr || s->Name.Local != "digestValue") continue;
    d.BeginHook();
    base::Error err = out->UnmarshalXML(d, *s);
    // EndHook may return false only when the hook itself reported an error.
    EXPECT_TRUE(d.EndHook() || err);
    if (err) return err.Message();
  }
}

std::string Elements(std::initializer_list<const char*> texts) {
  std::string doc = "<r>";
  for (const char* t : texts) doc += std::string("<digestValue xmlns=\"urn:tarn25\">") + t + "</digestValue>";
  return doc + "</r>";
}

TEST(ByteSlice, Marshal) {
  EXPECT_EQ(Marshal({0, 127, 128, 255}), Elements({"0", "127", "-128", "-1"}));
  EXPECT_EQ(Marshal({1, 200}), Elements({"1", "-56"}));
  EXPECT_EQ(Marshal({}), "<r></r>");
}

TEST(ByteSlice, RoundTrip) {
  ByteSlice all;
  // Covers both halves of the range: 200 travels as -56 and must return as 200.
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<uint8_t>(i));
  ByteSlice back;
  EXPECT_EQ(Unmarshal(Marshal(all), &back), "");
  EXPECT_EQ(back, all);
}

TEST(ByteSlice, Unmarshal) {
  struct Case {
    std::string doc;
    ByteSlice want;
    std::string err;
  } cases[] = {
      {Elements({"0", "127", "-128", "-1"}), {0, 127, 128, 255}, ""},
      {Elements({"-129", "255", "-32768"}), {127, 255, 0}, ""},
      {Elements({"1", "256"}), {1}, "parsing \"digestValue\": uint8 overflow"},
      {Elements({" 5 "}), {}, "parsing \" 5 \": invalid syntax"},
      {Elements({"x"}), {}, "parsing \"x\": invalid syntax"},
      {Elements({"40000"}), {}, "parsing \"40000\": value out of range"},
      {Elements({""}), {}, ""},
      {"<r><digestValue/><digestValue>1<!-- c -->2</digestValue></r>", {1, 2}, ""},
      {"<r><digestValue>1<b>2</b>3</digestValue></r>", {1, 2, 3}, ""},
      {"<r><digestValue>1</b></digestValue></r>", {1},
       "XML syntax error on line 1: element <digestValue> closed by </b>"},
  };
  for (const Case& c : cases) {
    ByteSlice got;
    EXPECT_EQ(Unmarshal(c.doc, &got), c.err) << c.doc;
    // Compared after failures too, since bytes appended before the error stay: "1" then "256"
    // leaves {1}.
    EXPECT_EQ(got, c.want) << c.doc;
  }
}

}  // namespace
}  // namespace xml
