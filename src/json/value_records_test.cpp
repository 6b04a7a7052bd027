// Records to and from parsed documents agree with the text codec: the same
// values, the same output, the same error messages.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <string_view>

#include "json/decode.h"
#include "json/encode.h"
#include "json/json_test.h"

namespace json_test {
namespace {

// Decodes one text twice, straight from the text and through a parsed document, and takes the text
// decoder's outcome as the reference. The text itself must be valid JSON, since a failed Parse
// ends the check, but it need not fit T. opts reach the two decoders and not Parse.
template <class T>
void DecodesAlike(std::string_view text, const json::DecodeOptions& opts) {
  auto doc = json::Parse(text);
  ASSERT_TRUE(doc.ok()) << text;
  T by_text, by_value;
  base::Error want = json::Unmarshal(text, &by_text, opts);
  base::Error got = json::UnmarshalValue(*doc, &by_value, opts);
  EXPECT_EQ(got.Message(), want.Message()) << text;
  // Compared after errors too, so both decoders must leave the same partly filled record behind.
  EXPECT_TRUE(by_value == by_text) << text;
  // Equal messages say nothing of the type and field the error object carries, so those are
  // compared as well when the text decoder reported a type mismatch.
  if (const auto* te = want.Find<json::UnmarshalTypeError>()) {
    const auto* ge = got.Find<json::UnmarshalTypeError>();
    ASSERT_NE(ge, nullptr) << text;
    EXPECT_EQ(ge->type, te->type) << text;
    EXPECT_EQ(ge->field, te->field) << text;
  }
}

// Fills a T from the text, then encodes it to text and to a Value. The text encoder's result is
// the reference, both for success and for the error message.
template <class T>
void EncodesAlike(std::string_view text, const json::EncodeOptions& opts) {
  // Mismatches leave the rest decoded: a partial value is as good a subject.
  T v;
  (void)json::Unmarshal(text, &v);
  auto want = json::Marshal(v, opts);
  auto got = json::MarshalValue(v, opts);
  // Must hold before anything is dereferenced: below, an ok want is taken to mean an ok got.
  ASSERT_EQ(got.ok(), want.ok()) << text;
  if (!want.ok()) {
    EXPECT_EQ(got.error().Message(), want.error().Message()) << text;
    return;
  }
  // Same members in the same order, numbers with the same text.
  EXPECT_EQ(got->ToString({.escape_html = opts.escape_html}), *want) << text;
}

// Plain function pointers hide the record type, so rows for different types fit in one table.
struct Case {
  std::string_view text;
  void (*decode)(std::string_view, const json::DecodeOptions&);
  void (*encode)(std::string_view, const json::EncodeOptions&);
};

// Instantiates both checks for T, so a row is written once and serves the decoding and the
// encoding test.
template <class T>
constexpr Case C(std::string_view text) {
  return {text, &DecodesAlike<T>, &EncodesAlike<T>};
}

// Rows with mismatched types or numbers like 1e400 are wanted here: the parse keeps a number as
// text, so such a value gets as far as the decoders and both must treat it alike.
const Case kCases[] = {
    C<Scalars>(R"({"b":true,"i":-5,"i8":-7,"u8":200,"u64":18446744073709551615,"f32":0.1,"f64":1e300})"),
    C<Scalars>(R"({"i8":300})"),
    C<Scalars>(R"({"u8":-1,"s":"after"})"),
    C<Scalars>(R"({"f32":1e40})"),
    C<Scalars>(R"({"s":5,"b":"x","i":1.5})"),
    C<Scalars>(R"({"any":{"x":[1,2.50,"s",null,true]},"num":12.50,"raw":{"k":[null]}})"),
    C<Scalars>(R"({"bytes":"AQID","arr":[1,2,3],"fixed":[9],"list":[],"maybe":null})"),
    C<Scalars>(R"({"any":1e400,"s":"after"})"),
    C<Scalars>(R"({"any":[1,-1e400,{"x":1e999}],"s":"after"})"),
    C<Scalars>(R"({"any":1e-400})"),
    C<Scalars>(R"({"intmap":{"10":"a","-1":"b","2":"c"},"strmap":{"x":1,"<&>":2},"u8map":{"7":"x"}})"),
    C<Scalars>(R"({"u8map":{"300":"x"},"intmap":{"x":"a"}})"),
    C<Scalars>(R"({"when":"2024-01-02T03:04:05.5Z","p":7})"),
    C<Scalars>(R"({"bytes":"!!"})"),
    C<Scalars>(R"({"num":"12x"})"),
    C<Scalars>(R"([1,2])"),
    C<Plain>(R"({"B":true,"i":3,"S":"x","L":["a","b"],"M":{"k":2},"A":{"n":1}})"),
    C<Plain>(R"({"b":1,"L":{"x":1},"M":[1]})"),
    C<Folding>(R"({"KIND":"k","size":3,"ABC":4,"A_1":5,"HÉLLO":"u","NAME":"n"})"),
    C<Exact>(R"({"NAME":"x","name":"l","Name":"u"})"),
    C<Outer>(R"({"Name":"a","Depth":2})"),
    C<BothX>(R"({"X":1})"),
    C<NamedEmbed>(R"({"inner":{"Name":"n","Depth":1},"after":2})"),
    C<Tags>(R"({"a b":1,"a\"b":2,"a\\b":3,"Skip":4,"-":5,"<x>":6,"ptr":"12","hidden":7})"),
    C<Tags>(R"({"rec":"x"})"),
    C<Tags>(R"({"list":"[1]"})"),
    C<Quoted>(R"({"I":"12","B":"true","S":"\"q\"","F":"1.5","P":"null","N":"3"})"),
    C<Quoted>(R"({"I":12})"),
    C<Quoted>(R"({"I":"x"})"),
    C<Quoted>(R"({"S":"q"})"),
    C<Quoted>(R"({"P":null,"F":1e400})"),
    C<Quoted>(R"({"B":[true]})"),
    C<HookHolder>(R"({"H":{"V":1},"HP":{"hooked":2},"L":"L3","LevelMap":{"L1":"a","L2":"b"},"WordMap":{"w":1}})"),
    C<HookHolder>(R"({"L":"3"})"),
    C<HookHolder>(R"({"L":4})"),
    C<Holder>(R"({"s":{"name":"x"},"a":[1,{"b":2}]})"),
    C<Holder>(R"({"s":null,"a":"text"})"),
    C<Node>(R"({"k":[{"k":[]},{"k":[{}]},{}]})"),
    C<EmbedPtr>(R"({"Deep":1,"Top":2})"),
    C<EmbedPublicPtr>(R"({"Val":3})"),
};

TEST(ValueRecordsTest, DecodingADocumentMatchesDecodingItsText) {
  for (const Case& c : kCases) c.decode(c.text, {});
  // Changes the decoders only. The document still holds number text, so 1e400 is met in
  // UnmarshalValue and not refused by the parse.
  json::DecodeOptions as_float{.numbers_as_float = true};
  for (const Case& c : kCases) c.decode(c.text, as_float);
  // Runs under this option alone and is never encoded, hence outside the table.
  DecodesAlike<Plain>(R"({"A":[1,1e400,{"x":2}]})", as_float);
}

TEST(ValueRecordsTest, EncodingIntoADocumentMatchesEncodingToText) {
  for (const Case& c : kCases) c.encode(c.text, {});
  // EncodesAlike hands the same flag to ToString, because the Value is turned into text only
  // there. Rows with < or & in a key depend on it.
  for (const Case& c : kCases) c.encode(c.text, {.escape_html = false});
}

TEST(ValueRecordsTest, EncodingErrorsAndDiscriminators) {
  // Starts from a record built in C++, which can hold states that no JSON text produces. ToString
  // runs with its defaults, so opts given here should leave escape_html alone. A failed ASSERT
  // leaves this lambda only, and the test goes on.
  auto same = [](const auto& v, const json::EncodeOptions& opts) {
    auto want = json::Marshal(v, opts);
    auto got = json::MarshalValue(v, opts);
    ASSERT_EQ(got.ok(), want.ok());
    if (want.ok()) EXPECT_EQ(got->ToString(), *want);
    else EXPECT_EQ(got.error().Message(), want.error().Message());
  };
  Scalars nan;
  // JSON has no literal for NaN, so no row of the table could put one in a record.
  nan.F64 = std::nan("");
  same(nan, {});
  for (const char* mode : {"error", "bad", "ok"}) {
    Failing f;
    f.Mode = mode;
    same(f, {});
  }
  HookHolder negative;
  negative.LevelMap[Level{-1}] = "x";
  same(negative, {});

  Holder h;
  Circle& c = h.S.Emplace<Circle>();
  c.Name = "c";
  c.Radius = 2;
  h.A = int32_t{5};
  // The same record goes through three times, with only the discriminator mode changed between the
  // calls.
  json::EncodeOptions disc{.discriminator_type_field = "_typeName", .discriminator_value_field = "_value"};
  same(h, disc);
  disc.discriminator_mode = json::kDiscriminatorRoot;
  same(h, disc);
  disc.discriminator_mode = json::kDiscriminatorAll;
  same(h, disc);
}

TEST(ValueRecordsTest, InvalidTargets) {
  json::Value doc = json::Value::Object();
  // Without a target type the message has no type to name; the typed null pointer below does name
  // its type.
  base::Error none = json::UnmarshalValue(doc, nullptr, nullptr);
  EXPECT_EQ(none.Message(), "json: Unmarshal(nil)");
  base::Error null_ptr = json::UnmarshalValue(doc, static_cast<Plain*>(nullptr));
  EXPECT_EQ(null_ptr.Message(), "json: Unmarshal(nil *json_test.Plain)");
  // A null root is an error for decoding only. Encoding one succeeds and gives JSON null.
  auto null_root = json::MarshalValue(static_cast<const Plain*>(nullptr));
  ASSERT_TRUE(null_root.ok());
  EXPECT_TRUE(null_root->is_null());
}

}  // namespace
}  // namespace json_test
