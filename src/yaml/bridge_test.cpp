// YAML and JSON values, the Kubernetes YAML-to-JSON conversion, and records.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "yaml/json.h"
#include "yaml/records.h"
#include "yaml/yaml_test.h"

namespace yaml {
namespace {

// Plain scalars are resolved before they become JSON, so yes turns into true and 0x10 into 16,
// while the quoted '007' and the date stay texts. Keys always end up as strings, with ~ becoming
// "null". In the merge case the mapping's own x: 3 wins over the merged x: 1, and z: 2 is taken
// from the anchor.
TEST(YAMLToJSON, Conversions) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"apiVersion: v1\nkind: Pod\nmetadata:\n  name: web\n  labels: {app: web}\n",
       R"({"apiVersion":"v1","kind":"Pod","metadata":{"name":"web","labels":{"app":"web"}}})"},
      {"a: yes\nb: 0x10\nc: 1.5\nd: ~\ne: '007'\nf: 2001-12-14\n",
       R"({"a":true,"b":16,"c":1.5,"d":null,"e":"007","f":"2001-12-14"})"},
      {"big: 18446744073709551615\nneg: -9223372036854775808\n",
       R"({"big":18446744073709551615,"neg":-9223372036854775808})"},
      {"1: one\ntrue: t\n~: v\n", R"({"1":"one","true":"t","null":"v"})"},
      {"base: &b {x: 1, z: 2}\nuse:\n  <<: *b\n  x: 3\n", R"({"base":{"x":1,"z":2},"use":{"x":3,"z":2}})"},
      {"", "null"},
      {"- <a&b>\n", R"(["<a&b>"])"},
  };
  for (const auto& c : cases) {
    auto r = YAMLToJSON(c.in);
    ASSERT_TRUE(r.ok()) << c.in << ": " << r.error().Message();
    EXPECT_EQ(*r, c.want) << c.in;
  }
  struct Err {
    const char* in;
    const char* want;
  } errs[] = {
      {"a: 1\nb: 2\na: 3\n", "yaml: unmarshal errors:\n  line 3: key \"a\" already set in map"},
      {"m:\n  k: 1\n  k: 2\n  j: 1\n  j: 2\n",
       "yaml: unmarshal errors:\n  line 3: key \"k\" already set in map\n  line 5: key \"j\" already set in map"},
      {"a: 1\n---\nb: 2\n", "yaml: expected a single document in the stream"},
      {"? [a]\n: 1\n", "yaml: invalid map key: a sequence cannot be a JSON object key"},
      {"a: .nan\n", "yaml: cannot convert .nan to JSON: it has no JSON form"},
      {"a: [1\n", "yaml: line 1: did not find expected ',' or ']'"},
  };
  for (const auto& e : errs) {
    auto r = YAMLToJSON(e.in);
    ASSERT_FALSE(r.ok()) << e.in;
    EXPECT_EQ(r.error().Message(), e.want) << e.in;
  }
}

// With keep_scalar_text a scalar keeps its spelling, so 1.0 stays "1.0" and yes stays "yes"
// instead of becoming a number or a boolean.
TEST(DecodeJSONValue, ScalarsAsWritten) {
  struct Case {
    const char* in;
    // Dotted paths whose subtrees are resolved as usual despite keep_scalar_text. With
    // items.*.flag listed, flag: yes in an item gives true, while name: yes beside it stays "yes".
    // The top-level meta also stays text, because the listed pattern begins at items.
    std::vector<std::string_view> resolved;
    const char* want;
  } cases[] = {
      {"a: yes\nb: off\nc: TRUE\nd: 0x10\ne: 1.0\nf: .nan\ng: 2001-12-14\nh: '007'\ni: \"y\"\n", {},
       R"({"a":"yes","b":"off","c":"TRUE","d":"0x10","e":"1.0","f":".nan","g":"2001-12-14","h":"007","i":"y"})"},
      // Null-like scalars stay null; a quoted or tagged one is a text.
      {"a: ~\nb: null\nc:\nd: '~'\ne: !!str null\nf: !!binary aGk=\ng: !!int 12\n", {},
       R"({"a":null,"b":null,"c":null,"d":"~","e":"null","f":"hi","g":"12"})"},
      // Keys are their text as written.
      {"on: 1\ny: 2\nn: 3\n~: 4\n1.50: 5\ntrue: 6\n", {}, R"({"on":"1","y":"2","n":"3","~":"4","1.50":"5","true":"6"})"},
      {"- yes\n- [no, 3]\n- {x: on}\n", {}, R"(["yes",["no","3"],{"x":"on"}])"},
      {"base: &b {k: yes}\nuse:\n  <<: *b\n  j: no\nalias: *b\n", {},
       R"({"base":{"k":"yes"},"use":{"k":"yes","j":"no"},"alias":{"k":"yes"}})"},
      // Resolved subtrees: "*" matches keys and items; keys stay as written.
      {"items:\n- meta: {on: yes, n: 5, q: \"5\"}\n  flag: yes\n  name: yes\n- meta: [off]\nmeta: yes\n",
       {"items.*.meta", "items.*.flag"},
       R"({"items":[{"meta":{"on":true,"n":5,"q":"5"},"flag":true,"name":"yes"},{"meta":[false]}],"meta":"yes"})"},
      // An alias resolves where it is used.
      {"a: &x {k: on}\nb: *x\n", {"b"}, R"({"a":{"k":"on"},"b":{"k":true}})"},
      {"", {}, "null"},
  };
  for (const auto& c : cases) {
    auto v = DecodeJSONValue(c.in, {.duplicate_keys_error = true, .keep_scalar_text = true, .resolved_paths = c.resolved});
    ASSERT_TRUE(v.ok()) << c.in << ": " << v.error().Message();
    EXPECT_EQ(v->ToString(), c.want) << c.in;
  }
  // Keys written differently are different keys; the same text still clashes.
  EXPECT_TRUE(DecodeJSONValue("on: 1\ntrue: 2\n", {.duplicate_keys_error = true, .keep_scalar_text = true}).ok());
  EXPECT_EQ(DecodeJSONValue("on: 1\non: 2\n", {.duplicate_keys_error = true, .keep_scalar_text = true}).error().Message(),
            "yaml: unmarshal errors:\n  line 2: key \"on\" already set in map");
  // The default still resolves.
  EXPECT_EQ(DecodeJSONValue("on: yes\n")->ToString(), R"({"true":true})");
}

TEST(JSONToYAML, Conversions) {
  auto y = JSONToYAML(R"({"kind":"Pod","spec":{"containers":[{"name":"a","ports":[80,443]}],"on":"yes","n":12345678901234567890}})");
  ASSERT_TRUE(y.ok()) << y.error().Message();
  // The keys on and n and the value yes are quoted because they would otherwise read back as
  // booleans. The integer is larger than a signed 64-bit value can hold, yet it is written with
  // its digits intact.
  EXPECT_EQ(*y,
            "kind: Pod\nspec:\n  containers:\n  - name: a\n    ports:\n    - 80\n    - 443\n  \"on\": \"yes\"\n"
            "  \"n\": 12345678901234567890\n");
  // Reading the YAML back with resolution on shows that the quoting was sufficient: "yes" must
  // return as a string and 80 as a number.
  auto back = DecodeJSONValue(*y);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, *json::Parse(R"({"kind":"Pod","spec":{"containers":[{"name":"a","ports":[80,443]}],"on":"yes","n":12345678901234567890}})"));
  auto sorted = JSONToYAML(R"({"b":1,"a":2})", {.indent = 4, .sort_keys = true});
  EXPECT_EQ(*sorted, "a: 2\nb: 1\n");
  // The indent of 4 applies to nested mappings, but a sequence under a key starts in that key's
  // own column, so "- 1" lines up with b.
  auto nested = JSONToYAML(R"({"a":{"b":[1]}})", {.indent = 4});
  EXPECT_EQ(*nested, "a:\n    b:\n    - 1\n");
  // Compact items: a sequence item's mapping starts after its "- ", nested levels step on from there.
  const char* items = R"([{"m":"a","l":{"k":"v"},"c":[{"t":"x","s":1},[2]]},[3]])";
  // Without the compact option the dash is padded to the full indent, so m starts in column 4, and
  // l's child k in column 8.
  auto wide = JSONToYAML(items, {.indent = 4});
  EXPECT_EQ(*wide, "-   m: a\n    l:\n        k: v\n    c:\n    -   t: x\n        s: 1\n    -   - 2\n-   - 3\n");
  // In compact form an item's mapping starts in column 2, right after "- ", and k moves to column
  // 6, which is 2 plus the indent of 4. A sequence directly inside a sequence keeps the wide
  // padding, as "-   - 2" shows.
  auto compact = JSONToYAML(items, {.indent = 4, .compact_sequence_items = true});
  EXPECT_EQ(*compact, "- m: a\n  l:\n      k: v\n  c:\n  - t: x\n    s: 1\n  -   - 2\n-   - 3\n");
  auto back_compact = DecodeJSONValue(*compact);
  ASSERT_TRUE(back_compact.ok());
  EXPECT_EQ(*back_compact, *json::Parse(items));
  EXPECT_FALSE(JSONToYAML("{").ok());

  // The final "---" opens a third document with no content. It decodes to null and is then written
  // as an explicit null, so the document count survives the round trip.
  auto docs = DecodeJSONValues("a: 1\n---\n- x\n---\n");
  ASSERT_TRUE(docs.ok());
  ASSERT_EQ(docs->size(), 3u);
  EXPECT_TRUE((*docs)[2].is_null());
  auto stream = EncodeJSONValues(*docs);
  EXPECT_EQ(*stream, "a: 1\n---\n- x\n---\nnull\n");
}

TEST(JSONToYAML, NumbersReadBackAsTheSameNumber) {
  // A float whose shortest text is integral but beyond 2^53 must not come
  // back as a different, exact integer; integers written so stay exact.
  json::Value v = json::Value::Array();
  // Doubles near 1.1e19 lie 2048 apart, so shortest digits padded with zeros can name an integer
  // the double does not equal. That value lies between 2^63 and 2^64, and -9.9e18 lies below
  // -2^63, which covers both sides of the 64-bit integer ranges.
  for (double d : {1.1111111111111111e19, -9.9e18, 3.0, 1e21, 0.5}) v.push_back(json::Value(d));
  for (const char* text : {"12345678901234567890", "-12345678901234567", "11111111111111110000"}) v.push_back(*json::Parse(text));
  auto y = EncodeJSONValue(v);
  ASSERT_TRUE(y.ok());
  auto back = DecodeJSONValue(*y);
  ASSERT_TRUE(back.ok()) << *y;
  ASSERT_EQ(back->size(), v.size());
  // Compares element by element so that a failure shows the number's own text along with the whole
  // YAML output.
  for (size_t i = 0; i < v.size(); i++) EXPECT_EQ((*back)[i], v[i]) << v[i].number_text() << " as\n" << *y;
}

// An empty payload type used as a marker: finding it in the returned error proves that the
// writer's error was kept as the cause, beyond its text being copied.
struct DeviceFull : base::ErrorPayload {};

// Keeps what it is given; fails at the given write.
class FailingWriter : public json::Writer {
 public:
  // failAt counts writes from zero. A value of -1 never equals the counter, so such a writer
  // accepts everything and only counts.
  explicit FailingWriter(int failAt) : failAt_(failAt) {}
  base::Error Write(std::string_view data) override {
    // The counter moves on even for the failing call, while text gains nothing from it, so text
    // holds exactly what was accepted before the failure.
    if (writes_++ == failAt_) {
      return base::Error("write /dev/full: no space left on device").WithPayload(std::make_shared<DeviceFull>());
    }
    text += data;
    return {};
  }
  int writes() const { return writes_; }
  std::string text;

 private:
  int failAt_;
  int writes_ = 0;
};

TEST(JSONToYAML, StreamedToAWriter) {
  // Several documents, one longer than the emitter's buffer.
  json::Value big = json::Value::Object();
  // The lines run from 9 bytes for "key0: []" to 12 for "key1999: []", newline included, which
  // adds up to 22890 bytes for this document.
  for (int i = 0; i < 2000; i++) big.Set("key" + std::to_string(i), json::Value::Array());
  std::vector<json::Value> docs = {*json::Parse(R"({"a":[1,"yes",null]})"), big, json::Value()};
  auto whole = EncodeJSONValues(docs);
  ASSERT_TRUE(whole.ok());
  std::string streamed;
  json::StringWriter w(&streamed);
  // An Error converts to true when it holds a failure, so ASSERT_FALSE here demands success.
  ASSERT_FALSE(EncodeJSONValuesTo(&w, docs));
  // Comparing inside EXPECT_TRUE keeps a mismatch from printing both long texts.
  EXPECT_TRUE(streamed == *whole);
  EXPECT_EQ(whole->rfind("a:\n- 1\n- \"yes\"\n- null\n---\nkey0: []\nkey1: []\n", 0), 0u);

  // A failure at any write, the "---" lines between documents included,
  // ends the stream after what was written, naming the writer's error and
  // keeping it as the cause.
  FailingWriter counting(-1);
  // This pass learns how many writes a full run makes. The loop below relies on the same documents
  // producing the same writes each time, so that every index up to the count is reached.
  ASSERT_FALSE(EncodeJSONValuesTo(&counting, docs));
  ASSERT_GT(counting.writes(), 3);
  for (int at = 0; at < counting.writes(); at++) {
    FailingWriter failing(at);
    base::Error err = EncodeJSONValuesTo(&failing, docs);
    EXPECT_EQ(err.Message(), "yaml: write error: write /dev/full: no space left on device") << at;
    EXPECT_NE(err.Find<DeviceFull>(), nullptr) << at;
    // rfind with position 0 can match only at the start, so this is a prefix test: the accepted
    // text must be the beginning of the complete stream.
    EXPECT_TRUE(whole->rfind(failing.text, 0) == 0) << at;
  }
}

TEST(Records, DecodeWithRangeChecks) {
  yaml_test::Spec s;
  // The input also has a Skipped key, so the value set here must survive decoding to show that the
  // key is not stored in the field.
  s.Skipped = "kept";
  // Includes values at the top of their ranges, 65535 for a uint16 and 18446744073709551615 for a
  // uint64, an integer for the floating-point ratio, and an unknown key whose nested content must
  // be passed over.
  base::Error err = DecodeRecord(
      "name: web\nlabels: {app: x}\nreplicas: 3\nports:\n- port: 80\n  small: 7\n- port: 443\n  count: 65535\n  ratio: 1\n"
      "on: true\nunknown: {deep: [1]}\nbig: 18446744073709551615\nSkipped: no\nblob: !!binary aGk=\n",
      &s);
  ASSERT_TRUE(err.ok()) << err.Message();
  EXPECT_EQ(s.Name, "web");
  EXPECT_EQ(s.Labels.at("app"), "x");
  EXPECT_EQ(s.Replicas, 3);
  ASSERT_EQ(s.Ports.size(), 2u);
  EXPECT_EQ(s.Ports[0].Number, 80);
  EXPECT_EQ(s.Ports[0].Small, 7);
  EXPECT_EQ(s.Ports[1].Count, 65535);
  EXPECT_EQ(s.Ports[1].Ratio, 1.0);
  EXPECT_TRUE(s.Enabled);
  EXPECT_EQ(s.Big, 18446744073709551615ull);
  EXPECT_EQ(s.Skipped, "kept");
  EXPECT_EQ(std::string(s.Blob.begin(), s.Blob.end()), "hi");

  // Each input breaks one field: 2147483648 is one past the int32 maximum, 300 exceeds the int8
  // maximum of 127, and -1 has no unsigned form. Long scalars are shortened in the message, so
  // maybe-not-a-bool appears as its first seven characters and dots.
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"ports:\n- port: 2147483648\n", "line 2: cannot unmarshal !!int `2147483648` into int32"},
      {"ports:\n- small: 300\n", "line 2: cannot unmarshal !!int `300` into int8"},
      {"ports:\n- count: -1\n", "line 2: cannot unmarshal !!int `-1` into uint16"},
      {"ports:\n- port: eighty\n", "line 2: cannot unmarshal !!str `eighty` into int32"},
      {"ports: {a: 1}\n", "line 1: cannot unmarshal !!map into []yaml_test.Port"},
      {"on: maybe-not-a-bool\n", "line 1: cannot unmarshal !!str `maybe-n...` into bool"},
  };
  for (const auto& c : cases) {
    yaml_test::Spec t;
    base::Error e = DecodeRecord(c.in, &t);
    ASSERT_FALSE(e.ok()) << c.in;
    // The payload lists the bare error lines, without the "yaml: unmarshal errors:" heading that
    // Message() puts before them.
    const auto* te = e.Find<TypeErrorPayload>();
    ASSERT_NE(te, nullptr) << e.Message();
    ASSERT_EQ(te->errors.size(), 1u) << e.Message();
    EXPECT_EQ(te->errors[0], c.want);
  }
  // Type errors are collected; the rest of the document is still decoded.
  yaml_test::Spec t;
  // The bad small is followed by a good port in the same item and by a later top-level key, so
  // both levels must carry on after the error.
  base::Error e = DecodeRecord("ports:\n- small: 300\n  port: 8\nname: after\n", &t);
  EXPECT_EQ(e.Message(), "yaml: unmarshal errors:\n  line 2: cannot unmarshal !!int `300` into int8");
  EXPECT_EQ(t.Name, "after");
  EXPECT_EQ(t.Ports[0].Number, 8);
}

TEST(Records, EncodeRoundTrip) {
  yaml_test::Spec s;
  s.Name = "web";
  // Labels are given with b first but come out sorted by key, and their values are quoted so that
  // "1" reads back as a string.
  s.Labels = {{"b", "2"}, {"a", "1"}};
  s.Ports = {{}, {}};
  s.Ports[0].Number = 80;
  s.Ports[1].Number = 443;
  s.Ports[1].Ratio = 0.5;
  s.Enabled = true;
  auto text = EncodeRecord(s);
  ASSERT_TRUE(text.ok()) << text.error().Message();
  // Fields left at zero, such as replicas and the first port's ratio, are absent from the text.
  // The final comparison still holds because decoding leaves them at their defaults.
  EXPECT_EQ(*text, "name: web\nlabels:\n  a: \"1\"\n  b: \"2\"\nports:\n- port: 80\n- port: 443\n  ratio: 0.5\n\"on\": true\n");
  yaml_test::Spec back;
  ASSERT_TRUE(DecodeRecord(*text, &back).ok());
  EXPECT_EQ(back, s);
}

TEST(Records, FieldKeysAndInlineMap) {
  yaml_test::Names n;
  // An entry present beforehand must remain, since decoding adds to the inline map instead of
  // replacing it.
  n.Rest["kept"] = "from before";
  // Keys match by exact case, so abc fills Abc while ABC goes to the inline map. A top-level name
  // is not taken as the embedded record's field, which is reached only through meta.
  base::Error err = DecodeRecord(
      "abc: a\nhttpport: 8080\ns: short\nlabel: l\nfirst: f\nsecond: s\nflowed: [1, 2]\nmeta: {name: m}\n"
      "lbl: json-name\nk: json-key\nABC: upper\nname: not-promoted\n",
      &n);
  ASSERT_TRUE(err.ok()) << err.Message();
  EXPECT_EQ(n.Abc, "a");
  EXPECT_EQ(n.HTTPPort, 8080);
  EXPECT_EQ(n.Short, "short");
  EXPECT_EQ(n.Label, "l");
  EXPECT_EQ(n.First, "f");
  EXPECT_EQ(n.Second, "s");
  EXPECT_EQ(n.Flowed, (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(n.Name, "m");  // the embedded record's field
  // Keys no field takes, the JSON names among them, land in the inline map.
  EXPECT_EQ(n.Rest, (std::map<std::string, std::string>{{"kept", "from before"},
                                                          {"lbl", "json-name"},
                                                          {"k", "json-key"},
                                                          {"ABC", "upper"},
                                                          {"name", "not-promoted"}}));

  yaml_test::Names out;
  out.Abc = "a";
  out.HTTPPort = 80;
  out.Label = "l";
  out.Second = "s";
  out.Flowed = {1, 2};
  out.Name = "m";
  // Inline keys are written after the fields, with digit runs compared as numbers: a2 precedes a10
  // because 2 < 10, where plain string order would put a10 first.
  out.Rest = {{"z", "zz"}, {"a10", "x"}, {"a2", "w"}};
  auto text = EncodeRecord(out);
  ASSERT_TRUE(text.ok()) << text.error().Message();
  // Short and First are both empty, but only first is written, as an empty string. Flowed uses the
  // bracketed form on one line.
  EXPECT_EQ(*text,
            "abc: a\nhttpport: 80\nlabel: l\nfirst: \"\"\nsecond: s\nflowed: [1, 2]\nmeta:\n  name: m\n"
            "a2: w\na10: x\nz: zz\n");
  yaml_test::Names back;
  ASSERT_TRUE(DecodeRecord(*text, &back).ok());
  EXPECT_EQ(back, out);

  // The field Abc already writes the key abc, so the same key in the map makes encoding fail
  // instead of producing a duplicate.
  out.Rest["abc"] = "again";
  EXPECT_EQ(EncodeRecord(out).error().Message(),
            "yaml: Can't have key \"abc\" in inlined map; conflicts with struct field");
}

// The message of a record type whose field table cannot be built; encoding
// and decoding meet it alike.
template <class T>
std::string TableError() {
  T r;
  std::string decoded = DecodeRecord("x: 1\n", &r).Message();
  std::string encoded = EncodeRecord(r).error().Message();
  // If the two messages differ, both are returned in one string, which then fails the comparison
  // in the caller and shows each side.
  return decoded == encoded ? decoded : decoded + " / encoded: " + encoded;
}

TEST(Records, BadTables) {
  struct Case {
    // Each instantiation of TableError is an ordinary function with the same signature, which lets
    // different record types share one table of cases.
    std::string (*error)();
    const char* want;
  } cases[] = {
      {TableError<yaml_test::BadFlag>,
       "yaml: Unsupported flag \"bogus\" in tag \"f,omitempty,bogus\" of type yaml_test.BadFlag"},
      {TableError<yaml_test::BareBadFlag>,
       "yaml: Unsupported flag \"bogus\" in tag \"f,bogus\" of type yaml_test.BareBadFlag"},
      {TableError<yaml_test::DupKey>, "yaml: Duplicated key 'k' in struct yaml_test.DupKey"},
      {TableError<yaml_test::CaseClash>, "yaml: Duplicated key 'abc' in struct yaml_test.CaseClash"},
      {TableError<yaml_test::InlineClash>, "yaml: Duplicated key 'name' in struct yaml_test.InlineClash"},
      {TableError<yaml_test::TwoInlineMaps>, "yaml: Multiple ,inline maps in struct yaml_test.TwoInlineMaps"},
      {TableError<yaml_test::IntKeyInlineMap>,
       "yaml: Option ,inline needs a map with string keys in struct yaml_test.IntKeyInlineMap"},
      {TableError<yaml_test::InlineText>, "yaml: Option ,inline needs a struct value field"},
      {TableError<yaml_test::InlinePointer>, "yaml: Option ,inline needs a struct value field"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.error(), c.want);
}

}  // namespace
}  // namespace yaml
