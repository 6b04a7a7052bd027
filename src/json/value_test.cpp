/*
 * Exercises the Value tree through parsing, writing, editing, ownership and memory limits, largely
 * by comparing ToString output with expected text. Tests that need a good document get it from
 * MustParse, while those about errors call Parse and often take CheckValid's error as the
 * reference. ManyKeys builds objects large enough to carry a key index, for the duplicate-key and
 * timing tests. Documents are local to their tests, but inside the ownership tests the order of
 * moving, copying and releasing is the very thing checked.
 */
#include "json/value.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "json/scanner.h"

namespace json {
namespace {

// A failed parse is recorded and the caller carries on with a null Value, so later checks in that
// test may fail as well. The error is read only when the check fails, because gtest evaluates
// streamed operands only then.
Value MustParse(std::string_view s, const ParseOptions& opts = {}) {
  auto v = Parse(s, opts);
  EXPECT_TRUE(v.ok()) << s << ": " << v.error().Message();
  return v.ok() ? *v : Value();
}

TEST(ValueParseTest, NumbersKeepTheirText) {
  std::string in = "[12345678901234567890,9223372036854775807,-9223372036854775808,1.50,-0,1E+2,1e400]";
  Value v = MustParse(in);
  // The array comes back byte for byte, including 1.50, -0 and 1E+2, since a number is stored as
  // its text and converted on request.
  EXPECT_EQ(v.ToString(), in);
  EXPECT_EQ(v[1].ToInt64().value_or(0), INT64_MAX);
  EXPECT_EQ(v[2].ToInt64().value_or(0), INT64_MIN);
  // 12345678901234567890 lies between the int64 maximum 9223372036854775807 and the uint64 maximum
  // 18446744073709551615, so this conversion succeeds and the next one reports a range error.
  EXPECT_EQ(v[0].ToUint64().value_or(0), 12345678901234567890ull);
  EXPECT_EQ(v[0].ToInt64().error().Message(), "json: number 12345678901234567890 out of range for int64");
  EXPECT_EQ(v[3].ToInt64().error().Message(), "json: number 1.50 is not an integer");
  // An exponent does not rule out an integer: 1E+2 is 100. It is the fraction in 1.50 that is
  // refused.
  EXPECT_EQ(v[5].ToInt64().value_or(0), 100);
  EXPECT_EQ(v[3].ToDouble().value_or(0), 1.5);
  EXPECT_EQ(v[6].ToDouble().error().Message(), "json: number 1e400 out of range for float64");
  // The fallback differs from the expected 0, so a failed conversion cannot pass for a correct
  // one.
  EXPECT_EQ(v[4].ToUint64().value_or(1), 0u);
  EXPECT_FALSE(v[2].ToUint64().ok());
  // Underflow quietly gives 0, whereas overflow, as with 1e400 above, is an error.
  EXPECT_EQ(MustParse("1e-400").ToDouble().value_or(1), 0.0);
}

TEST(ValueParseTest, NumbersAsFloats) {
  ParseOptions opts;
  opts.numbers_as_float = true;
  Value v = MustParse("[1.50, 100, 1e21, 1e-7, 0.000001, 1e20, -0, 12345678901234567890]", opts);
  // Each number has passed through a double, so its spelling is lost: 1.50 becomes 1.5, and the
  // last element keeps 17 significant digits and is padded with zeros. Exponents appear from 1e21
  // up and below 0.000001.
  EXPECT_EQ(v.ToString(), "[1.5,100,1e+21,1e-7,0.000001,100000000000000000000,-0,12345678901234567000]");
  // Parser::Number remembers the first number out of range and goes on; Run returns that error
  // only once the whole text has proved well formed.
  auto bad = Parse("[1, 1e400]", opts);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().Message(), "json: cannot unmarshal number 1e400 into value of type float64");
  // A syntax error anywhere wins over a number out of range.
  EXPECT_EQ(Parse("[1e400,]", opts).error().Message(),
            "invalid character ']' looking for beginning of value");
}

TEST(ValueParseTest, ErrorsMatchTheScanner) {
  // The inputs break off or go wrong in different states of the parser: in a literal, a number, an
  // escape, after a key, after a comma and after a complete value.
  for (std::string in : {"[1,]", "{\"a\" 1}", "tx", "1e+", "", "\"a\nb\"", "0 1", "[1]]",
                         "{\"a\":1,}", "\"\\u12x4\"", "[\"a\",{\"b\":[nul]}]", "  \"abc"}) {
    auto v = Parse(in);
    ASSERT_FALSE(v.ok()) << in;
    base::Error want = CheckValid(in);
    EXPECT_EQ(v.error().Message(), want.Message()) << in;
    ASSERT_NE(v.error().Find<SyntaxError>(), nullptr) << in;
    // The same message can arise at several places in a text, so the offset is compared too.
    EXPECT_EQ(v.error().Find<SyntaxError>()->offset, want.Find<SyntaxError>()->offset) << in;
  }
}

TEST(ValueParseTest, NestingLimit) {
  // The depth check comes before a container is opened, so exactly kMaxDepth brackets pass.
  std::string ok = std::string(kMaxDepth, '[') + std::string(kMaxDepth, ']');
  Value v = MustParse(ok);
  EXPECT_EQ(v.ToString(), ok);
  // Copying and comparing must cope with the deepest tree the parser accepts, not just parsing it.
  Value copy = v;
  EXPECT_TRUE(copy == v);
  // One more bracket around the accepted text is the smallest input over the limit.
  std::string deep = "[" + ok + "]";
  EXPECT_EQ(Parse(deep).error().Message(), "invalid character '[' exceeded max depth");
}

TEST(ValueParseTest, StringDecoding) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {R"("\ud83d\ude00")", "\xf0\x9f\x98\x80"},
      {R"("\ud83d")", "\xef\xbf\xbd"},
      {R"("\ud83dx")", "\xef\xbf\xbdx"},
      {R"("\ude00\ud83d\ude00")", "\xef\xbf\xbd\xf0\x9f\x98\x80"},
      {R"("\u00e9\n\t\"\\\/\b\f\r")", "\xc3\xa9\n\t\"\\/\b\f\r"},
      {"\"a\xffz\"", "a\xef\xbf\xbdz"},
      {"\"\xed\xa0\x80\"", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
      {"\"\xc3\xa9\xe2\x82\xac\"", "\xc3\xa9\xe2\x82\xac"},
  };
  for (const Case& c : cases) {
    Value v = MustParse(c.in);
    EXPECT_EQ(v.string_value(), c.want) << c.in;
  }
}

TEST(ValueParseTest, ShortStringsAtEveryLength) {
  // Strings, as values and as keys, near the end of the input and with room
  // after them: plain, escaped, with a valid and an invalid UTF-8 byte.
  const std::string pad(20, ' ');
  // Parser::String can finish a string from one 16-byte load only if the closing quote is within
  // it, that is for up to 15 bytes of plain ASCII. Lengths 0 to 17 cross that border on both
  // sides; the two-byte endings cross it earlier.
  for (size_t n = 0; n <= 17; n++) {
    std::string s;
    // Distinct letters make a shifted or truncated copy show up.
    for (size_t i = 0; i < n; i++) s += static_cast<char>('a' + i);
    struct Form {
      std::string text, want;
    } forms[] = {
        {s, s},
        {s + "\\n", s + "\n"},
        {s + "\xc3\xa9", s + "\xc3\xa9"},
        {s + "\xff", s + "\xef\xbf\xbd"},
    };
    for (const Form& f : forms) {
      const std::string q = "\"" + f.text + "\"";
      // With the quote as the last byte of input, short texts leave fewer than 16 bytes to load
      // and take the general path. The padding in the next check leaves enough room.
      EXPECT_EQ(MustParse(q).string_value(), f.want) << q;
      EXPECT_EQ(MustParse("[" + q + pad + "]")[0].string_value(), f.want) << q;
      // Both spellings of the key must compare equal, so one member remains and holds the later
      // value.
      Value obj = MustParse("{" + q + ":1," + q + ":2" + pad + "}");
      EXPECT_EQ(obj.size(), 1u) << q;
      // The lookup uses the decoded key, not the text as written between the quotes.
      EXPECT_EQ(obj.GetInt64({f.want}), 2) << q;
    }
  }
  // The literal is split because a \x escape takes in all hex digits that follow, and c and d are
  // hex digits. The raw control byte lies within the first 16 bytes of the string.
  const std::string bad = "[\"ab\x01" "cd\"" + pad + "]";
  EXPECT_EQ(Parse(bad).error().Message(), CheckValid(bad).Message());
}

TEST(ValueParseTest, MemberOrderAndLookup) {
  Value v = MustParse(R"({"z":1,"a":{"y":true,"b":null},"m":"x"})");
  std::vector<std::string> keys;
  for (const Member& m : v.members()) keys.emplace_back(m.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"z", "a", "m"}));
  EXPECT_EQ(v.ToString(), R"({"z":1,"a":{"y":true,"b":null},"m":"x"})");
  // Sorting reaches nested objects too, as y and b change places.
  EXPECT_EQ(v.ToString({.sort_keys = true}), R"({"a":{"b":null,"y":true},"m":"x","z":1})");

  // Large objects are indexed; order still follows insertion.
  std::string big = "{";
  for (int i = 0; i < 100; i++) big += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":" + std::to_string(i);
  big += "}";
  Value b = MustParse(big);
  EXPECT_EQ(b.ToString(), big);
  for (int i = 0; i < 100; i++) ASSERT_EQ(b.GetInt64({"k" + std::to_string(i)}), i);
  // Erasing closes the gap and keeps the order, so k51 moves from position 51 to 50. The lookups
  // that follow must not use its old position.
  EXPECT_TRUE(b.Erase("k50"));
  EXPECT_FALSE(b.Contains("k50"));
  EXPECT_EQ(b.GetInt64({"k51"}), 51);
  EXPECT_EQ(b.members()[50].key(), "k51");
  // Indexing with a key that is absent appends a member.
  b["new"] = 7;
  EXPECT_EQ(b.members().back().key(), "new");
  EXPECT_EQ(b.GetInt64({"new"}), 7);
}

// `{`, head, `,"k0":0` up to `,"k<n-1>":0`, tail and `}`.
std::string ManyKeys(const std::string& head, int n, const std::string& tail) {
  // The loop puts a comma before each key, so head must hold at least one member, and a tail that
  // is not empty must bring its own leading comma.
  std::string s = "{" + head;
  for (int i = 0; i < n; i++) s += ",\"k" + std::to_string(i) + "\":0";
  return s + tail + "}";
}

TEST(ValueParseTest, DuplicateKeys) {
  const std::string k20 = ManyKeys("\"a\":1", 20, "");
  const std::string long_key = "\"a-key-longer-than-inline\"";
  // Under the last-wins policy a repeated key keeps its first position and takes the last value:
  // b, a, a, b gives b then a, both with value 2. The error for that row names a, because the
  // second a comes before the second b.
  struct Case {
    std::string in;
    // Each policy's document; the error names the first repeat in text order.
    std::string last, first, error_key;
  } cases[] = {
      {R"({"a":1,"b":2,"a":3})", R"({"a":3,"b":2})", R"({"a":1,"b":2})", R"("a")"},
      {R"({"a":1,"a":2,"a":3})", R"({"a":3})", R"({"a":1})", R"("a")"},
      {R"({"b":1,"a":1,"a":2,"b":2})", R"({"b":2,"a":2})", R"({"b":1,"a":1})", R"("a")"},
      {"{" + long_key + ":1,\"x\":2," + long_key + ":3}", "{" + long_key + ":3,\"x\":2}",
       "{" + long_key + ":1,\"x\":2}", R"("a-key-longer-than-inline")"},
      {R"({"q\"":1,"q\"":[2]})", R"({"q\"":[2]})", R"({"q\"":1})", R"("q\"")"},
      // Objects past the size that carries an index: the kept members are
      // indexed again, and the repeat may sit anywhere.
      {ManyKeys("\"a\":1", 20, ",\"a\":3"), ManyKeys("\"a\":3", 20, ""), k20, R"("a")"},
      {ManyKeys("\"a\":1", 20, ",\"k19\":5,\"a\":3"), ManyKeys("\"a\":3", 19, ",\"k19\":5"), k20, R"("k19")"},
      // Past that size as parsed, within it once the repeats go.
      {ManyKeys("\"a\":1", 15, ",\"k14\":1,\"a\":2"), ManyKeys("\"a\":2", 14, ",\"k14\":1"),
       ManyKeys("\"a\":1", 15, ""), R"("k14")"},
  };
  for (const Case& c : cases) {
    // Parsing without options must mean that the last value wins.
    Value last = MustParse(c.in);
    EXPECT_EQ(last.ToString(), c.last) << c.in;
    ParseOptions first;
    first.duplicate_keys = DuplicateKeys::kFirstWins;
    Value kept = MustParse(c.in, first);
    EXPECT_EQ(kept.ToString(), c.first) << c.in;
    // Lookups go through the rebuilt index (or none) and find every kept key.
    for (const Member& m : last.members()) {
      // A stale index after the repeats are dropped would lead to nothing or to another member, so
      // both the hit and its value are checked.
      ASSERT_NE(last.Find(m.key()), nullptr) << c.in << " " << m.key();
      EXPECT_EQ(last.Find(m.key())->ToString(), m.value.ToString()) << c.in;
    }
    ParseOptions fail;
    // Parsing continues past a repeat and keeps the first such error, so with k19 repeated before
    // a, the message names k19.
    fail.duplicate_keys = DuplicateKeys::kError;
    auto err = Parse(c.in, fail);
    ASSERT_FALSE(err.ok()) << c.in;
    EXPECT_EQ(err.error().Message(), "json: duplicate key " + c.error_key + " in object") << c.in;
  }
}

// Best of three parses of one object of n keys whose first key comes again last.
double RepeatedKeyParseSeconds(int n) {
  const std::string in = ManyKeys("\"a\":1", n, ",\"a\":2");
  double best = 1e9;
  // The minimum is the run least disturbed by other work on the machine.
  for (int rep = 0; rep < 3; rep++) {
    auto start = std::chrono::steady_clock::now();
    auto v = Parse(in);
    // The clock is read right after the parse, so the checks below are not part of the time.
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    EXPECT_TRUE(v.ok());
    // The n generated keys plus a; the repeated a adds no member.
    EXPECT_EQ(v.ok() ? v->size() : 0, static_cast<size_t>(n) + 1);
    EXPECT_EQ(v.ok() ? v->GetInt64({"a"}) : 0, 2);
  }
  return best;
}

TEST(ValueParseTest, RepeatedKeyParseGrowsLinearly) {
  // Only the ratio of the two times is judged, so the speed of the machine largely cancels out.
  double small = RepeatedKeyParseSeconds(100000), large = RepeatedKeyParseSeconds(400000);
  std::cout << "100000 keys, one repeated: " << small << " s, 400000: " << large << " s\n";
  // Four times the keys: about four times the work; comparing each key with
  // every one kept before it would take sixteen.
  EXPECT_LT(large / small, 8.0);
}

TEST(ValueWriteTest, StringEscaping) {
  struct Case {
    std::string in, html, plain;
  } cases[] = {
      {"<a&b>", R"("\u003ca\u0026b\u003e")", R"("<a&b>")"},
      {"\xe2\x80\xa8\xe2\x80\xa9", R"("\u2028\u2029")", R"("\u2028\u2029")"},
      {"\xff", R"("\ufffd")", R"("\ufffd")"},
      {"a\xc3", R"("a\ufffd")", R"("a\ufffd")"},
      {"\xef\xbf\xbd", "\"\xef\xbf\xbd\"", "\"\xef\xbf\xbd\""},
      {"\b\f\n\r\t\x01\x1f\x7f", R"("\u0008\u000c\n\r\t\u0001\u001f)" "\x7f\"",
       R"("\u0008\u000c\n\r\t\u0001\u001f)" "\x7f\""},
      {"\"\\/", R"("\"\\/")", R"("\"\\/")"},
      {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\"", "\"\xf0\x9f\x98\x80\""},
      // Terminal controls and direction marks in a name are shown escaped.
      {"prod-1\x1b[31mRED\u202e", R"("prod-1\u001b[31mRED\u202e")", R"("prod-1\u001b[31mRED\u202e")"},
      {"\u0080\u0085\u009b\u009f", R"("\u0080\u0085\u009b\u009f")", R"("\u0080\u0085\u009b\u009f")"},
      {"\u061c\u200e\u200f\u202a\u202d\u2066\u2069", R"("\u061c\u200e\u200f\u202a\u202d\u2066\u2069")",
       R"("\u061c\u200e\u200f\u202a\u202d\u2066\u2069")"},
      {"\u00a0\u200b\u2065\u206a\u0600équipe-東京", "\"\u00a0\u200b\u2065\u206a\u0600équipe-東京\"",
       "\"\u00a0\u200b\u2065\u206a\u0600équipe-東京\""},
  };
  for (const Case& c : cases) {
    std::string h, p;
    // AppendQuoted adds to its string, so each case starts with empty ones.
    AppendQuoted(h, c.in, true);
    AppendQuoted(p, c.in, false);
    EXPECT_EQ(h, c.html) << c.in;
    EXPECT_EQ(p, c.plain) << c.in;
  }
  // Keys follow the same escaping rules as values.
  Value v = Value::Object();
  v["<k>"] = "<v>";
  EXPECT_EQ(v.ToString(), R"({"\u003ck\u003e":"\u003cv\u003e"})");
  EXPECT_EQ(v.ToString({.escape_html = false}), R"({"<k>":"<v>"})");
}

TEST(ValueWriteTest, FloatFormatting) {
  // bits says for which precision the text must be exact. 0.1f widened to double is about
  // 0.10000000149, yet with 32 it is written as 0.1, the shortest text that identifies the float.
  struct Case {
    double v;
    int bits;
    std::string want;
  } cases[] = {
      {1e-7, 64, "1e-7"},      {1e21, 64, "1e+21"},    {1e20, 64, "100000000000000000000"},
      {0.000001, 64, "0.000001"}, {-0.0, 64, "-0"},   {100, 64, "100"},
      {0.5, 64, "0.5"},        {0.1f, 32, "0.1"},      {1.5e-7, 64, "1.5e-7"},
      {123456789e300, 64, "1.23456789e+308"},         {1e-6f, 32, "0.000001"},
  };
  for (const Case& c : cases) {
    std::string out;
    AppendFloat(out, c.v, c.bits);
    EXPECT_EQ(out, c.want);
  }
}

TEST(ValueWriteTest, IndentedMatchesIndent) {
  std::string in = R"({"a":[1,{"b":[]},{}],"c":"x","d":{"e":[true]}})";
  Value v = MustParse(in);
  // Indent works on the text and is the reference for the tree writer. The last pair has a prefix
  // but an empty indent, which must still be treated as Indent treats it.
  for (auto [prefix, indent] : {std::pair{"", "  "}, std::pair{"> ", "\t"}, std::pair{"#", ""}}) {
    std::string want;
    // Indent returns an error that tests false on success; want is valid only then.
    ASSERT_FALSE(Indent(want, in, prefix, indent));
    EXPECT_EQ(v.ToString({.prefix = prefix, .indent = indent}), want);
  }
  // The default prefix is an empty view without a pointer.
  std::string want;
  ASSERT_FALSE(Indent(want, in, "", "  "));
  EXPECT_EQ(v.ToString({.indent = "  "}), want);
}

TEST(ValueTest, BuildCopyAndCompare) {
  Value v;
  // Indexing a null Value turns it into an object, and missing steps are created on the way.
  // push_back likewise makes an array out of a null.
  v["metadata"]["name"] = "web";
  v["spec"]["replicas"] = 3;
  v["spec"]["ports"].push_back(80);
  v["spec"]["ports"].push_back(443);
  EXPECT_EQ(v.ToString(), R"({"metadata":{"name":"web"},"spec":{"replicas":3,"ports":[80,443]}})");
  Value copy = v;
  // A copy is independent: changing a nested member of it leaves the original at 3.
  copy["spec"]["replicas"] = 5;
  EXPECT_EQ(v.GetInt64({"spec", "replicas"}), 3);
  EXPECT_FALSE(copy == v);
  // Equality ignores the order of members and the spelling of numbers, so 1.0 equals 1.
  EXPECT_TRUE(MustParse(R"({"b":[1.0,"x"],"a":null})") == MustParse(R"({"a":null,"b":[1,"x"]})"));
  // As doubles both would be 9007199254740992, which is 2 to the 53rd, so comparing integers by
  // way of double would wrongly call them equal.
  EXPECT_FALSE(MustParse("9007199254740993") == MustParse("9007199254740992"));
  EXPECT_FALSE(MustParse(R"({"a":1})") == MustParse(R"({"b":1})"));

  EXPECT_EQ(v.GetString({"metadata", "name"}), "web");
  // A missing member and one of another type give the same empty result.
  EXPECT_EQ(v.GetString({"metadata", "missing"}), std::nullopt);
  EXPECT_EQ(v.GetBool({"metadata", "name"}), std::nullopt);
  // A false result is success here, as SetPath returns an error. The absent labels object is
  // created along the way.
  EXPECT_FALSE(v.SetPath({"metadata", "labels", "app"}, "web"));
  EXPECT_EQ(v.GetString({"metadata", "labels", "app"}), "web");
  // The path cannot go through a string, and the message names the place that blocks it rather
  // than the full path asked for.
  EXPECT_EQ(v.SetPath({"metadata", "name", "x"}, 1).Message(),
            "json: value at metadata.name is string, not an object");
  EXPECT_TRUE(v.ErasePath({"metadata", "labels", "app"}));
  EXPECT_FALSE(v.ErasePath({"metadata", "labels", "app"}));
  // The source lies inside the tree being replaced, so its content has to survive the release of
  // the old one.
  v = v["spec"];  // assigning a part of itself
  EXPECT_EQ(v.ToString(), R"({"replicas":3,"ports":[80,443]})");
  std::string long_text(100, 'x');
  Value s = long_text;
  Value t = std::move(s);
  EXPECT_EQ(t.string_value(), long_text);
  // JSON numbers allow no leading zero.
  EXPECT_EQ(Value::Number("01").error().Message(), "json: invalid number literal 01");
  EXPECT_EQ(Value::Number("-1.5e3")->ToString(), "-1.5e3");
  EXPECT_EQ(Value(uint64_t{18446744073709551615ull}).ToString(), "18446744073709551615");
  EXPECT_EQ(Value(2.5).ToString(), "2.5");
}


TEST(ValueTest, ReserveKeepsMembersAndLookups) {
  // Growing past the size that carries a member index, in both orders.
  for (size_t before : {size_t{3}, size_t{20}}) {
    Value v = Value::Object();
    for (size_t i = 0; i < before; i++) v.Set("k" + std::to_string(i), static_cast<int64_t>(i));
    // With 3 members the object passes the index size only after this call; with 20 it is already
    // past it, and the existing lookups must survive the new room.
    v.reserve(64);
    for (size_t i = before; i < 40; i++) v.Set("k" + std::to_string(i), static_cast<int64_t>(i));
    v.Set("k1", 100);  // replaces, does not append
    ASSERT_EQ(v.members().size(), 40u);
    for (size_t i = 0; i < 40; i++) {
      const Value* m = v.Find("k" + std::to_string(i));
      ASSERT_NE(m, nullptr) << i;
      EXPECT_EQ(*m->ToInt64(), i == 1 ? 100 : static_cast<int64_t>(i));
    }
    EXPECT_EQ(v.members()[0].key(), "k0");
  }
}

TEST(ValueTest, PartsOutliveTheirDocument) {
  // Parsed documents keep their nodes together; a part taken out of one,
  // by copy or by move, must stay valid after the document is gone.
  std::string long_name(40, 'n');
  std::string in = R"({"items":[{"name":")" + long_name + R"(","n":12345678901234567890}],"spec":{"a":1}})";
  // Declared outside the block so that they are still alive after the document inside it is
  // destroyed.
  Value moved, copied, spec;
  {
    Value doc = MustParse(in);
    doc["spec"]["added"] = std::string(30, 'x');  // a heap part inside the document
    for (int i = 0; i < 40; i++) doc["spec"]["k" + std::to_string(i)] = i;  // grows and indexes
    // A moved-out part leaves a null in its place, which the check on items below relies on.
    moved = std::move(doc["items"]);
    // The copy has to come before the move on the next line, which empties the member.
    copied = doc["spec"];
    spec = std::move(doc["spec"]);
    Value holder = Value::Object();
    holder["doc"] = std::move(doc);  // the whole document changes owner
    Value again = std::move(holder["doc"]);
    EXPECT_TRUE(again.Find("items")->is_null());
    // Swapping whole members exchanges keys as well as values, so spec comes first afterwards.
    std::swap(again.members()[0], again.members()[1]);
    EXPECT_EQ(again.members()[0].key(), "spec");
  }
  EXPECT_EQ(moved[0].GetString({"name"}), long_name);
  EXPECT_EQ(moved[0].Find("n")->number_text(), "12345678901234567890");
  EXPECT_TRUE(copied == spec);
  EXPECT_EQ(spec.GetInt64({"k39"}), 39);
  EXPECT_EQ(spec.GetString({"added"}), std::string(30, 'x'));
  // A long string on its own has no container that could own the arena, so Run copies it out
  // before the arena goes.
  auto lone = Parse("\"" + long_name + "\"");
  ASSERT_TRUE(lone.ok());
  Value s = *lone;
  EXPECT_EQ(s.string_value(), long_name);
}

TEST(ValueTest, ParsedContainersGrowAndShrink) {
  // Parsed containers are sized exactly (large objects and the root carry
  // an index or the arena); each must grow, shrink and leave the document.
  std::string big;
  for (int i = 0; i < 20; i++) big += std::string(i ? "," : "") + "\"m" + std::to_string(i) + "\":" + std::to_string(i);
  Value doc = MustParse(R"({"a":[1,2],"big":{)" + big + R"(},"small":{"x":1}})");
  doc["a"].push_back("three");
  doc["a"].push_back(Value::Object());
  // Dropping m0 to m4 takes the object from 20 members to 15, and m19 must be found at its new
  // position. The ten added below bring it to 25.
  for (int i = 0; i < 5; i++) EXPECT_TRUE(doc["big"].Erase("m" + std::to_string(i)));
  EXPECT_EQ(doc["big"].size(), 15u);
  EXPECT_EQ(doc.GetInt64({"big", "m19"}), 19);
  for (int i = 0; i < 10; i++) doc["big"]["n" + std::to_string(i)] = i;
  doc["small"]["y"] = std::string(20, 'y');
  doc["root-grows"] = true;
  EXPECT_EQ(doc.ToString(), R"({"a":[1,2,"three",{}],"big":{"m5":5,"m6":6,"m7":7,"m8":8,"m9":9,"m10":10,"m11":11,)"
                            R"("m12":12,"m13":13,"m14":14,"m15":15,"m16":16,"m17":17,"m18":18,"m19":19,"n0":0,)"
                            R"("n1":1,"n2":2,"n3":3,"n4":4,"n5":5,"n6":6,"n7":7,"n8":8,"n9":9},)"
                            R"("small":{"x":1,"y":"yyyyyyyyyyyyyyyyyyyy"},"root-grows":true})");
  EXPECT_EQ(doc.GetInt64({"big", "n9"}), 9);
  // One part leaves by move and the other by copy; both are read only after the document has been
  // replaced by a null.
  Value a = std::move(doc["a"]);
  Value big_copy = *doc.Find("big");
  doc = Value();
  EXPECT_EQ(a.ToString(), R"([1,2,"three",{}])");
  EXPECT_EQ(big_copy.GetInt64({"n3"}), 3);
  // A root array that grows keeps owning its document's memory.
  Value arr = MustParse(R"([{"k":"a string longer than inline"}])");
  // Each push_back may move the elements to new storage, yet the string inside element 0 must stay
  // readable.
  for (int i = 0; i < 10; i++) arr.push_back(i);
  EXPECT_EQ(arr[0].GetString({"k"}), "a string longer than inline");
  EXPECT_EQ(arr.size(), 11u);
}

TEST(ValueTest, LargeDocumentsOneAfterAnother) {
  // Documents that outgrow the heap chunks take mapped ones, and a freed
  // document leaves its chunks for the next: no two live documents share one.
  auto make = [](char c) {
    // The 20-character strings are too long for the parser's 16-byte load, so they take the
    // general path.
    std::string s = "[";
    for (int i = 0; i < 100000; i++) s += std::string(i ? "," : "") + "{\"k\":\"" + std::string(20, c) + "\"}";
    return s + "]";
  };
  // A different letter for each document makes memory shared by mistake visible in the output.
  const std::string a_text = make('a'), b_text = make('b'), c_text = make('c');
  auto a = std::make_unique<Value>(MustParse(a_text));
  Value b = MustParse(b_text);
  EXPECT_EQ(a->ToString(), a_text);
  // Released while b is alive: c and d may then reuse the memory of a, and b must not change.
  a.reset();
  Value c = MustParse(c_text);
  Value d = MustParse(a_text);
  EXPECT_EQ(b.ToString(), b_text);
  EXPECT_EQ(c.ToString(), c_text);
  EXPECT_EQ(d.ToString(), a_text);
}

// A document's memory, not its text's size, meets the limit: tiny values
// take many times their text, one long string about its own size.
TEST(ValueParseTest, DocumentMemoryLimit) {
  // This is the 4194304 in the expected message.
  constexpr size_t kLimit = size_t{4} << 20;
  auto repeat = [](std::string_view unit, size_t n) {
    std::string s;
    for (size_t i = 0; i < n; i++) s += std::string(i ? "," : "") + std::string(unit);
    return s;
  };
  std::string members;
  for (int i = 0; i < 150000; i++) members += std::string(i ? "," : "") + "\"k" + std::to_string(i) + "\":0";
  // 300000 zeros are about 600 KB of text, but the work stack doubles from 64 slots up to 524288,
  // and at 16 bytes or more a slot that is at least 8 MB. The single string of 1572864 bytes fits,
  // while 5000 strings of 1000 bytes exceed the limit by their characters alone.
  struct Case {
    std::string name, text;
    bool fits;
  } cases[] = {
      {"zeros", "[" + repeat("0", 300000) + "]", false},
      {"fewer zeros", "[" + repeat("0", 20000) + "]", true},
      {"zeros inside an object", R"({"a":{"b":[)" + repeat("0", 200000) + "]}}", false},
      {"tiny members", "{" + members + "}", false},
      {"tiny items", "[" + repeat("{}", 300000) + "]", false},
      {"one long string", "[\"" + std::string(3 << 19, 'x') + "\"]", true},
      {"long strings", "[" + repeat("\"" + std::string(1000, 'x') + "\"", 5000) + "]", false},
  };
  for (const Case& c : cases) {
    auto v = Parse(c.text, {.max_document_bytes = kLimit});
    if (c.fits) {
      ASSERT_TRUE(v.ok()) << c.name << ": " << v.error().Message();
      EXPECT_EQ(v->ToString(), c.text) << c.name;
      continue;
    }
    ASSERT_FALSE(v.ok()) << c.name;
    EXPECT_EQ(v.error().Message(), "json: the document takes more than 4194304 bytes") << c.name;
    // The same text parses without a limit, so the refusal above came from the limit and not from
    // the text.
    EXPECT_TRUE(Parse(c.text).ok()) << c.name << ": without a limit";
  }
  // A syntax error is told as such, under a limit or not.
  EXPECT_NE(Parse("[0,0,", {.max_document_bytes = kLimit}).error().Find<SyntaxError>(), nullptr);
  // Documents parsed under one limit share it: the pages of one list.
  const std::string page = "[" + repeat("0", 20000) + "]";
  // Each successful parse adds its memory here, and the next one gets only what is left of the
  // limit.
  size_t used = 0;
  int parsed = 0;
  // Ends at the first refusal. A page needs a stack of 32768 slots, at least 524288 bytes, so no
  // more than 8 pages can fit; the bound of 1000 only keeps a limit that never applies from
  // looping on.
  for (; parsed < 1000; parsed++) {
    auto v = Parse(page, {.max_document_bytes = kLimit, .document_bytes = &used});
    if (!v.ok()) {
      EXPECT_EQ(v.error().Message(), "json: the document takes more than 4194304 bytes");
      break;
    }
  }
  EXPECT_GT(parsed, 3);
  EXPECT_LT(parsed, 1000);
  EXPECT_LE(used, kLimit);
  // With nothing left, even an empty array is refused before its text is looked at.
  size_t spent = kLimit;
  EXPECT_FALSE(Parse("[]", {.max_document_bytes = kLimit, .document_bytes = &spent}).ok()) << "the limit is spent";
  // Once built, a document grows as any other.
  Value grown = MustParse(page, {.max_document_bytes = kLimit});
  // Run clears the arena's budget once the document is built, so these additions are not counted
  // against the limit.
  for (int i = 0; i < 300000; i++) grown.push_back(i);
  EXPECT_EQ(grown.size(), 320000u);
}

TEST(ValueParseTest, FloatsMatchTheLibraryParser) {
  // The exact short path and the general one must both give the nearest double.
  uint64_t seed = 12345;
  // A fixed starting value gives the same numbers on every run. The state must not be zero, since
  // shifts and exclusive ors would keep it there.
  auto next = [&seed] {
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    return seed;
  };
  for (int i = 0; i < 20000; i++) {
    // Up to 17 digits, so many values exceed 2 to the 53rd and cannot be held exactly in a double.
    std::string text = std::to_string(next() % 100000000000000000ull);
    // Positions 0 and size are drawn too and leave the number without a point.
    int point = static_cast<int>(next() % (text.size() + 1));
    if (point > 0 && point < static_cast<int>(text.size())) text.insert(static_cast<size_t>(point), ".");
    // About a third of the numbers get an exponent, from -30 to 29.
    if (next() % 3 == 0) text += "e" + std::to_string(static_cast<int>(next() % 60) - 30);
    if (next() % 2) text = "-" + text;
    if (!Value::Number(text).ok()) continue;  // leading zeros
    double want = std::strtod(text.c_str(), nullptr);
    EXPECT_EQ(Value::Number(text)->ToDouble().value_or(-1), want) << text;
    // And the written form reads back as the same double.
    std::string written;
    AppendFloat(written, want);
    EXPECT_EQ(std::strtod(written.c_str(), nullptr), want) << text << " -> " << written;
  }
  // Whole values below 1e21 are written as digits only. The last one is beyond exact integer
  // range, but its text must still read back as the same double.
  for (double d : {123456789012345.0, -42.0, 1e15, 123456789012345678.0}) {
    std::string written;
    AppendFloat(written, d);
    EXPECT_EQ(std::strtod(written.c_str(), nullptr), d) << written;
    EXPECT_EQ(written.find_first_of(".e"), std::string::npos) << written;
  }
}

}  // namespace
}  // namespace json
