// The decoder (lines, merges, aliases, errors, bounds) and the document
// parser (positions, comments, error lines).
#include <gtest/gtest.h>

#include "base/exit.h"
#include "json/value.h"
#include "yaml/decode.h"
#include "yaml/document_parser.h"
#include "yaml/encode.h"
#include "yaml/json.h"
#include "yaml/records.h"

namespace yaml {
namespace {

using meta::As;

PlainValue DecodeSlice(std::string_view text) {
  Decoder d(text);
  d.SetForceMapSlice(true);
  PlainValue v;
  base::Result<bool> r = d.Decode(&v);
  EXPECT_TRUE(r.ok()) << r.error().Message();
  return v;
}

std::string DecodeError(std::string_view text) {
  Decoder d(text);
  d.SetForceMapSlice(true);
  PlainValue v;
  for (;;) {
    base::Result<bool> r = d.Decode(&v);
    if (!r.ok()) return r.error().Message();
    if (!*r) return "<no error>";
  }
}

std::vector<int> ItemLines(const PlainValue& list) {
  std::vector<int> out;
  for (const PlainValue& e : *list.AsList()) out.push_back(e.AsArrayItem()->line);
  return out;
}

TEST(Decoder, SequenceAndMappingLines) {
  EXPECT_EQ(ItemLines(DecodeSlice("- a\n- b\n\n- c\n")), (std::vector<int>{0, 1, 3}));
  EXPECT_EQ(ItemLines(DecodeSlice("[a, b, c]")), (std::vector<int>{0, 0, 0}));
  EXPECT_EQ(ItemLines(DecodeSlice("[a,\n b\n , c]")), (std::vector<int>{0, 0, 2}));
  EXPECT_EQ(ItemLines(DecodeSlice("[[a, b], [c]]")), (std::vector<int>{0, 0}));
  PlainValue m = DecodeSlice("x: 1\n\ny:\n  z: 2\n");
  const MapSlice& ms = *m.AsMapSlice();
  EXPECT_EQ(ms[0].line, 0);
  EXPECT_EQ(ms[1].line, 2);
  EXPECT_EQ((*ms[1].value.AsMapSlice())[0].line, 3);
  // Items reached through an alias carry the anchored lines, one copy each.
  PlainValue a = DecodeSlice("base: &b\n  k: v\nuse1: *b\nuse2: *b\n");
  const MapSlice& as = *a.AsMapSlice();
  EXPECT_EQ((*as[1].value.AsMapSlice())[0].line, 1);
  EXPECT_NE(as[1].value.AsMapSlice(), as[2].value.AsMapSlice());
}

TEST(Decoder, MergeKeys) {
  PlainValue v = DecodeSlice("a: &a\n  x: 1\n  p: 2\nb:\n  <<: *a\n  z: 3\n  x: 4\n");
  const MapSlice& b = *(*v.AsMapSlice())[1].value.AsMapSlice();
  ASSERT_EQ(b.size(), 4u);
  EXPECT_EQ(b[0].key, PlainValue("x"));
  EXPECT_EQ(b[0].line, 1);
  EXPECT_EQ(b[1].key, PlainValue("p"));
  EXPECT_EQ(b[2].key, PlainValue("z"));
  EXPECT_EQ(b[3].key, PlainValue("x"));
  PlainValue s = DecodeSlice("a: &a {x: 1}\nb: &b {x: 2, y: 2}\nc:\n  <<:\n  - *a\n  - *b\n");
  const MapSlice& c = *(*s.AsMapSlice())[2].value.AsMapSlice();
  ASSERT_EQ(c.size(), 2u);
  EXPECT_EQ(c[0].value, PlainValue(1));  // earlier mapping wins
  // Generic maps: later written keys win over merged ones.
  Decoder d("a: &a {x: 1, p: 1}\nb: {<<: *a, x: 2}\n");
  PlainValue g;
  ASSERT_TRUE(d.Decode(&g).ok());
  EXPECT_EQ(FormatValue(g), "map[a:map[p:1 x:1] b:map[p:1 x:2]]");
}

// Past a dozen entries the decoders find keys through a hash index; the
// rules stay those of a search: a later key takes the earlier one's value in
// its place, keys of other kinds differ (1 and 1.0), 0.0 and -0.0 are one key,
// NaN keys never meet, and a merged sequence gives each key once, the
// earliest mapping winning.
TEST(Decoder, ManyKeysKeepTheirRules) {
  std::string keys, flow;
  for (int i = 0; i < 20; i++) {
    keys += "k" + std::to_string(i) + ": " + std::to_string(i) + "\n";
    flow += (i ? ", k" : "k") + std::to_string(i) + ": " + std::to_string(i);
  }
  std::string more = keys + "k5: again\n1: int\n1.0: float\n0.0: zero\n-0.0: minus\n.nan: a\n.nan: b\nk19: last\n";
  PlainValue g;
  ASSERT_TRUE(Unmarshal(more, &g).ok());
  const AnyMap& m = *g.AsAnyMap();
  ASSERT_EQ(m.size(), 25u);
  EXPECT_EQ(m[5].second, PlainValue("again"));
  EXPECT_EQ(m[19].second, PlainValue("last"));
  EXPECT_EQ(m[20], (std::pair<PlainValue, PlainValue>(PlainValue(1), PlainValue("int"))));
  EXPECT_EQ(m[21], (std::pair<PlainValue, PlainValue>(PlainValue(1.0), PlainValue("float"))));
  EXPECT_EQ(m[22].second, PlainValue("minus"));
  EXPECT_EQ(m[23].second, PlainValue("a"));
  EXPECT_EQ(m[24].second, PlainValue("b"));

  std::string repeated = keys + "k5: again\nk19: last\n";
  Decoder strict(repeated);  // reads the text in place
  strict.SetStrict(true);
  EXPECT_EQ(strict.Decode(&g).error().Message(),
            "yaml: unmarshal errors:\n  line 21: key \"k5\" already set in map\n  line 22: key \"k19\" already set in map");

  std::string merge = "m:\n  <<: [{" + flow + "}, {k5: dup, k20: new, k0: dup}]\n";
  PlainValue merged = DecodeSlice(merge);
  const MapSlice& slice = *(*merged.AsMapSlice())[0].value.AsMapSlice();
  ASSERT_EQ(slice.size(), 21u);
  EXPECT_EQ(slice[5].value, PlainValue(5));
  EXPECT_EQ(slice[20].key, PlainValue("k20"));
  ASSERT_TRUE(Unmarshal(merge, &g).ok());
  EXPECT_EQ(g.AsAnyMap()->at(0).second.AsAnyMap()->size(), 21u);

  auto j = DecodeJSONValue("base: &b {" + flow + "}\nm:\n  <<: *b\n  k7: w\n  k20: x\n");
  ASSERT_TRUE(j.ok()) << j.error().Message();
  const json::Value* jm = j->Find("m");
  ASSERT_NE(jm, nullptr);
  EXPECT_EQ(jm->size(), 21u);
  EXPECT_EQ(*jm->Find("k7"), json::Value("w"));
  EXPECT_EQ(*jm->Find("k8"), json::Value(8LL));
  EXPECT_EQ(jm->members().back().key(), "k20");
}

// A key "<<" that was quoted is data: every encoder writes it quoted, so that
// it reads back as itself and not as a merge; "<<" as a value stays plain.
TEST(Decoder, TextMergeKeyWrittenQuoted) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"'<<': x\n", "\"<<\": x\n"},
      {"'<<': null\n", "\"<<\": null\n"},
      {"a: {'<<': <<}\n", "a:\n  \"<<\": <<\n"},
      {"- '<<': [<<]\n", "- \"<<\":\n  - <<\n"},
      {"a: &a {x: 1}\nb: {<<: *a}\n", "a:\n  x: 1\nb:\n  x: 1\n"},
  };
  for (const auto& c : cases) {
    PlainValue v = DecodeSlice(c.in);
    base::Result<std::string> plain = Marshal(v);
    ASSERT_TRUE(plain.ok()) << c.in;
    EXPECT_EQ(*plain, c.want) << c.in;
    EXPECT_EQ(*Marshal(DecodeSlice(*plain)), *plain) << c.in;  // reads back as itself

    base::Result<json::Value> j = DecodeJSONValue(c.in);
    ASSERT_TRUE(j.ok()) << c.in;
    base::Result<std::string> from_json = EncodeJSONValue(*j);
    ASSERT_TRUE(from_json.ok()) << c.in;
    EXPECT_EQ(*from_json, c.want) << c.in;
    base::Result<json::Value> back = DecodeJSONValue(*from_json);
    ASSERT_TRUE(back.ok()) << back.error().Message();
    EXPECT_EQ(*back, *j) << c.in;

    auto set = meta::NewDocumentSetFromBytes(c.in, {.associated_name = "f.yml"});
    ASSERT_TRUE(set.ok()) << c.in;
    EXPECT_EQ(*(*set)->AsBytes(), c.want) << c.in;
  }
}

TEST(Decoder, Errors) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"a: &x [*x]", "yaml: anchor 'x' value contains itself"},
      {"a: *x\nb: &x 1", "yaml: unknown anchor 'x' referenced"},
      {"a: &x 1\n---\nb: *x", "yaml: unknown anchor 'x' referenced"},
      {"a: {<<: 1}", "yaml: map merge requires map or sequence of maps as the value"},
      {"s: &s [1]\na: {<<: *s}", "yaml: map merge requires map or sequence of maps as the value"},
      // Scanner errors count lines from 1, parser errors from 0.
      {"a: 1\n b: 2\n", "yaml: line 2: mapping values are not allowed in this context"},
      {"a: [1, 2\n", "yaml: line 1: did not find expected ',' or ']'"},
      {"a: \"unterminated\n", "yaml: line 2: found unexpected end of stream"},
      {"%YAML 1.2\n--- a\n", "yaml: found incompatible YAML document"},
  };
  for (const auto& c : cases) EXPECT_EQ(DecodeError(c.in), c.want) << c.in;
  // A block sequence of alias mappings is a valid merge value.
  EXPECT_EQ(DecodeError("a: &a {x: 1}\nb: &b {y: 2}\nc:\n  <<:\n    - *a\n    - *b\n"), "<no error>");
}

std::string JSONDecodeError(std::string_view text) {
  base::Result<std::vector<json::Value>> r = DecodeJSONValues(text);
  return r.ok() ? "<no error>" : r.error().Message();
}

std::string DocumentError(std::string_view text) {
  auto r = meta::NewDocumentSetFromBytes(text, {});
  return r.ok() ? "<no error>" : r.error().Message();
}

// Generic maps, not map slices.
std::string MapDecodeError(std::string_view text) {
  Decoder d(text);
  PlainValue v;
  for (;;) {
    base::Result<bool> r = d.Decode(&v);
    if (!r.ok()) return r.error().Message();
    if (!*r) return "<no error>";
  }
}

// Mappings of mappings of texts, through the record decoder.
std::string RecordError(std::string_view text) {
  std::map<std::string, std::map<std::string, std::string>> out;
  base::Error err = DecodeRecord(text, &out);
  return err ? err.Message() : "<no error>";
}

// The plain, JSON and document decoders keep to the same bounds.
TEST(Decoder, HostileInputIsBounded) {
  std::string laughs = "a: &a [x, x, x, x, x, x, x, x, x, x]\n";
  char prev = 'a';
  for (char c = 'b'; c <= 'j'; c++, prev++) {
    laughs += std::string(1, c) + ": &" + c + " [";
    for (int i = 0; i < 10; i++) laughs += std::string(i ? ", *" : "*") + prev;
    laughs += "]\n";
  }
  // Alias chains that nest deeper than the limit fail too.
  std::string chain = "a0: &a0 [[[[[[[[[[x]]]]]]]]]]\n";
  for (int i = 1; i < 200; i++) {
    chain += "a" + std::to_string(i) + ": &a" + std::to_string(i) + " [[[[[[*a" + std::to_string(i - 1) + "]]]]]]\n";
  }
  const std::pair<std::string, std::string> cases[] = {
      {std::string(5000, '['), "exceeded max depth"},
      {laughs, "yaml: document contains excessive aliasing"},
      {chain, "yaml: exceeded max depth of 1000"},
      {"a: &x [*x]", "yaml: anchor 'x' value contains itself"},
      {"a: &x {b: [*x]}", "yaml: anchor 'x' value contains itself"},
  };
  for (auto decode : {DecodeError, MapDecodeError, JSONDecodeError, DocumentError}) {
    for (const auto& [in, want] : cases) {
      std::string got = decode(in);
      EXPECT_NE(got.find(want), std::string::npos) << got << " for " << in.substr(0, 40);
    }
  }
}

// Merges are bounded alike in every decoder: each merged mapping is a level
// and what an alias brings counts against the aliasing budget.
TEST(Decoder, HostileMergesAreBounded) {
  // Ten mappings of ten keys, each merging ten aliases of the one before.
  std::string bomb = "a: &a {k0: x, k1: x, k2: x, k3: x, k4: x, k5: x, k6: x, k7: x, k8: x, k9: x}\n";
  for (char c = 'b'; c <= 'j'; c++) {
    bomb += std::string(1, c) + ": &" + c + " {<<: [";
    for (int i = 0; i < 10; i++) bomb += std::string(i ? ", *" : "*") + static_cast<char>(c - 1);
    bomb += "]}\n";
  }
  // Each link merges the one before through five nested merges.
  std::string deep = "m0: &m0 {x: y}\n";
  for (int i = 1; i < 200; i++) {
    deep += "m" + std::to_string(i) + ": &m" + std::to_string(i) + " {<<: {<<: {<<: {<<: {<<: *m" +
            std::to_string(i - 1) + "}}}}}\n";
  }
  const std::pair<std::string, std::string> cases[] = {
      {bomb, "yaml: document contains excessive aliasing"},
      {deep, "yaml: exceeded max depth of 1000"},
      {"a: &x {<<: *x}", "yaml: anchor 'x' value contains itself"},
      {"a: &x {<<: [{c: d}, *x]}", "yaml: anchor 'x' value contains itself"},
  };
  for (auto decode : {DecodeError, MapDecodeError, JSONDecodeError, DocumentError, RecordError}) {
    for (const auto& [in, want] : cases) EXPECT_EQ(decode(in), want) << in.substr(0, 40);
  }
  // Below the bounds, every decoder merges.
  for (auto decode : {DecodeError, MapDecodeError, JSONDecodeError, DocumentError, RecordError}) {
    EXPECT_EQ(decode(deep.substr(0, deep.find("m100:"))), "<no error>");
  }
}

TEST(Decoder, EntryPoint) {
  Decoder empty("");
  PlainValue v;
  auto r = empty.Decode(&v);
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(*r);
  Decoder d("---\na: 1 # one\n\n--- # two\nb: 2\n");
  ASSERT_TRUE(*d.Decode(&v));
  EXPECT_EQ(d.DocumentStartLine(), 0);
  ASSERT_EQ(d.Comments().size(), 1u);
  EXPECT_EQ(d.Comments()[0].data, " one");
  ASSERT_TRUE(*d.Decode(&v));
  EXPECT_EQ(d.DocumentStartLine(), 3);
  ASSERT_EQ(d.Comments().size(), 1u);
  EXPECT_EQ(d.Comments()[0].data, " two");
  EXPECT_EQ(d.Comments()[0].line, 3);
  Decoder bad("a: [");
  EXPECT_FALSE(bad.Decode(&v).ok());
  base::ExitHook old = base::SetExitHook(&base::ThrowingExitHook);
  EXPECT_THROW(bad.DocumentStartLine(), base::ExitCalled);
  base::SetExitHook(old);
}

std::shared_ptr<meta::DocumentSet> Parse(std::string_view text, meta::DocSetOpts opts = {.associated_name = "f.yml"}) {
  auto set = meta::NewDocumentSetFromBytes(text, opts);
  EXPECT_TRUE(set.ok()) << set.error().Message();
  return set.ok() ? *set : nullptr;
}

std::string CommentsOf(const meta::Node& n) {
  std::string out;
  for (const auto& c : n.comments) out += "[" + c->data + "@" + filepos::AsIntString(c->position) + "]";
  return out;
}

TEST(DocumentParser, Positions) {
  auto set = Parse("a: 1\n");
  const auto& doc = set->items[0];
  EXPECT_EQ(doc->position->AsCompactString(), "f.yml:1");
  EXPECT_EQ(doc->position->GetLine(), "");
  auto m = As<meta::Map>(doc->value);
  EXPECT_EQ(m->position, doc->position);
  EXPECT_EQ(m->items[0]->position->AsCompactString(), "f.yml:1");
  EXPECT_EQ(m->items[0]->position->GetLine(), "a: 1");

  set = Parse("---\nb: 2\n");
  EXPECT_EQ(filepos::LineNum(set->items[0]->position), 1);
  EXPECT_EQ(set->items[0]->position->GetLine(), "---");
  EXPECT_EQ(filepos::LineNum(As<meta::Map>(set->items[0]->value)->items[0]->position), 2);

  set = Parse("  \n---\nc: 3\n");
  EXPECT_EQ(filepos::LineNum(As<meta::Map>(set->items[0]->value)->items[0]->position), 3);
  set = Parse("---");  // no blank after the dashes: prefixed, so two empty documents
  EXPECT_EQ(set->items.size(), 2u);
  EXPECT_EQ(*set->AsSourceBytes(), "---");
}

TEST(DocumentParser, NestedPositionsAndLifetimes) {
  // Line texts view the kept source; nested collections share their item's
  // position; lines asked for out of order (an alias) still find their text.
  std::string text = "a:\r\n  - x: &m {k: v}\n  - y\nb: *m\n";
  auto set = Parse(text);
  EXPECT_EQ(*set->AsSourceBytes(), text);
  auto top = As<meta::Map>(set->items[0]->value);
  auto arr = As<meta::Array>(top->items[0]->value);
  EXPECT_EQ(arr->position, top->items[0]->position);
  EXPECT_EQ(top->items[0]->position->GetLine(), "a:\r");
  EXPECT_EQ(arr->items[1]->position->GetLine(), "  - y");
  auto inner = As<meta::Map>(As<meta::Map>(arr->items[0]->value)->items[0]->value);
  EXPECT_EQ(inner->position, As<meta::Map>(arr->items[0]->value)->items[0]->position);
  auto alias = As<meta::Map>(top->items[1]->value);
  EXPECT_EQ(alias->position, top->items[1]->position);
  EXPECT_EQ(alias->items[0]->position->GetLine(), "  - x: &m {k: v}");

  // Nodes and positions outlive the set they came from.
  std::shared_ptr<meta::MapItem> kept = alias->items[0];
  filepos::PositionRef pos = kept->position;
  set.reset();
  top.reset(), arr.reset(), inner.reset(), alias.reset();
  EXPECT_EQ(kept->key, PlainValue("k"));
  EXPECT_EQ(pos->AsCompactString(), "f.yml:2");
  pos->SetFile("g.yml");
  EXPECT_EQ(pos->GetLine(), "  - x: &m {k: v}");
  EXPECT_EQ(kept->position->AsString(), "line g.yml:2");

  // A comment's position holds the comment's own text as its line text.
  set = Parse("a: 1 # note #2\n#\n");
  ASSERT_EQ(set->all_comments.size(), 2u);
  EXPECT_EQ(set->all_comments[0]->position->GetLine(), " note #2");
  EXPECT_EQ(set->all_comments[0]->position->AsCompactString(), "f.yml:1");
  EXPECT_EQ(set->all_comments[1]->position->GetLine(), "");
  set = Parse("a: 1 # crlf\r\nb: 2 #\xc3\xa9\r\n");
  ASSERT_EQ(set->all_comments.size(), 2u);
  EXPECT_EQ(set->all_comments[0]->position->GetLine(), " crlf");
  EXPECT_EQ(set->all_comments[1]->position->GetLine(), "\xc3\xa9");

  // Large inputs allocate their nodes in blocks; items still outlive the set.
  std::string big;
  for (int i = 0; i < 5000; i++) big += "- k" + std::to_string(i) + ": [a, {b: c}]\n";
  set = Parse(big);
  auto last = As<meta::Array>(set->items[0]->value)->items.back();
  set.reset();
  auto m = As<meta::Map>(last->value);
  EXPECT_EQ(m->items[0]->key, PlainValue("k4999"));
  EXPECT_EQ(m->items[0]->position->GetLine(), "- k4999: [a, {b: c}]");
  EXPECT_EQ(filepos::LineNum(As<meta::Array>(m->items[0]->value)->position), 5000);
}

TEST(DocumentParser, Comments) {
  auto set = Parse("# head\na: 1 # tail\n# above b\nb:\n- x: 1 # on x\n# before last\n---\nc: 3\n# end\n");
  ASSERT_EQ(set->items.size(), 3u);
  auto m = As<meta::Map>(set->items[0]->value);
  EXPECT_EQ(CommentsOf(*m->items[0]), "[ head@1][ tail@2]");
  EXPECT_EQ(CommentsOf(*m->items[1]), "[ above b@3]");
  auto arr = As<meta::Array>(m->items[1]->value);
  auto inner = As<meta::Map>(arr->items[0]->value);
  EXPECT_EQ(CommentsOf(*inner->items[0]), "[ on x@5]");
  EXPECT_EQ(CommentsOf(*set->items[1]), "[ before last@6]");
  EXPECT_TRUE(set->items[2]->injected);
  EXPECT_EQ(CommentsOf(*set->items[2]), "[ end@9]");
  EXPECT_EQ(set->all_comments.size(), 6u);
  EXPECT_EQ(*set->AsBytes(), "a: 1\nb:\n- x: 1\n---\nc: 3\n");

  // A comment above "- a: 1" goes to the array item, one at its end to the map item.
  set = Parse("list:\n# above\n- a: 1 # end\n");
  auto item = As<meta::Array>(As<meta::Map>(set->items[0]->value)->items[0]->value)->items[0];
  EXPECT_EQ(CommentsOf(*item), "[ above@2]");
  EXPECT_EQ(CommentsOf(*As<meta::Map>(item->value)->items[0]), "[ end@3]");

  // Large documents one after another: the second reuses the first's memory
  // and sees none of its nodes, tags or comments.
  std::string two;
  for (int i = 0; i < 3000; i++) {
    two += "k" + std::to_string(i) + ": !!str " + std::to_string(i) + " # c" + std::to_string(i) + "\n";
  }
  two += "---\nlast: [x, !!int \"7\"] # done\n";
  set = Parse(two);
  ASSERT_EQ(set->items.size(), 2u);
  auto big = As<meta::Map>(set->items[0]->value);
  ASSERT_EQ(big->items.size(), 3000u);
  EXPECT_EQ(big->items[2999]->value, PlainValue("2999"));
  EXPECT_EQ(CommentsOf(*big->items[2999]), "[ c2999@3000]");
  auto flow = As<meta::Array>(As<meta::Map>(set->items[1]->value)->items[0]->value);
  ASSERT_EQ(flow->items.size(), 2u);
  EXPECT_EQ(flow->items[1]->value, PlainValue::Int(7));
  EXPECT_EQ(flow->items[1]->position->GetLine(), "last: [x, !!int \"7\"] # done");
  EXPECT_EQ(CommentsOf(*flow->items[1]), "[ done@3002]");
  EXPECT_EQ(set->all_comments.size(), 3001u);

  set = Parse("a: 1 # x\n# y\n", {.without_comments = true});
  EXPECT_TRUE(set->all_comments.empty());
  EXPECT_EQ(set->items.size(), 1u);
  EXPECT_TRUE(set->items[0]->comments.empty());
}

TEST(DocumentParser, ErrorsAndPlainUnmarshal) {
  auto r = meta::NewDocumentSetFromBytes("a: 1\nb: 2\n  c: 3\n", {});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Message(), "yaml: line 3: mapping values are not allowed in this context");
  r = meta::NewDocumentSetFromBytes("---\na: 1\nb: 2\n  c: 3\n", {});
  EXPECT_EQ(r.error().Message(), "yaml: line 4: mapping values are not allowed in this context");
  r = meta::NewDocumentSetFromBytes("a: yes\n", {.strict = true});
  EXPECT_EQ(r.error().Message(), "yaml: Strict parsing: Found 'yes' ambigious (could be !!str or !!bool)");

  PlainValue v = 5;
  EXPECT_TRUE(meta::PlainUnmarshal("", &v).ok());
  EXPECT_TRUE(v.IsNull());
  EXPECT_EQ(meta::PlainUnmarshal("a: 1\n---\nb: 2\n", &v).Message(), "Expected to find exactly one YAML document");
  ASSERT_TRUE(meta::PlainUnmarshal("a: [1, x]\n", &v).ok());
  EXPECT_EQ(FormatGoValue(v),
            "&orderedmap.Map{items:[]orderedmap.MapItem{orderedmap.MapItem{Key:\"a\", Value:[]interface {}{1, "
            "\"x\"}}}}");
  EXPECT_EQ(meta::PlainUnmarshal("a: 1\na: 2\n", &v).Message(), "Unexpected duplicate key: a");
}

}  // namespace
}  // namespace yaml
