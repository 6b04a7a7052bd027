// Positions, the ordered map, the document model, conversions and printing.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "base/exit.h"
#include "json/stream.h"
#include "yaml/document.h"
#include "yaml/document_parser.h"
#include "yaml/internal/convert.h"
#include "yaml/ordered_map.h"
#include "yaml/position.h"

namespace yaml {
namespace {

using meta::As;

// The message of the misuse `f` stops on, read through a throwing exit hook.
template <class F>
std::string MisuseText(F f) {
  // With this hook a misuse throws ExitCalled instead of ending the process, so its message can be
  // read. The previous hook is put back before returning.
  base::ExitHook old = base::SetExitHook(&base::ThrowingExitHook);
  std::string why = "<no misuse>";
  try {
    f();
  } catch (const base::ExitCalled& e) {
    // A misuse is status 2 with a "panic: " prefix, whose 7 characters are cut off. Any other exit
    // comes back in angle brackets, so that it cannot pass for an expected message.
    why = e.status == 2 && e.why.starts_with("panic: ") ? e.why.substr(7) : "<exit " + e.why + ">";
  }
  base::SetExitHook(old);
  return why;
}

TEST(Position, TextForms) {
  EXPECT_EQ(MisuseText([] { filepos::NewPosition(0); }), "Lines are 1 based");
  auto p = filepos::NewPosition(1);
  EXPECT_EQ(filepos::AsIntString(p), "1");
  EXPECT_EQ(filepos::As4DigitString(p), "   1");
  // Four is the least width, not a limit: a longer number is printed in full.
  EXPECT_EQ(filepos::As4DigitString(filepos::NewPosition(12345)), "12345");
  auto u = filepos::NewUnknownPosition();
  EXPECT_EQ(u->AsCompactString(), "?");
  EXPECT_EQ(u->AsString(), "line ?");
  // Setting a file does not make the position known; the line stays "?".
  u->SetFile("a.yml");
  EXPECT_EQ(u->AsCompactString(), "a.yml:?");
  p->SetFile("b.yml");
  EXPECT_EQ(p->AsString(), "line b.yml:1");
  // A null position counts as unknown and still prints, but asking it for a line number is a
  // misuse.
  EXPECT_FALSE(filepos::IsKnown(filepos::PositionRef()));
  EXPECT_EQ(MisuseText([] { filepos::LineNum(filepos::PositionRef()); }), "Position is unknown");
  EXPECT_EQ(filepos::As4DigitString(filepos::PositionRef()), "????");
}

TEST(Position, NextToAndCopies) {
  auto at = [](int line, const char* file) {
    auto p = filepos::NewPosition(line);
    p->SetFile(file);
    return p;
  };
  // Next to means at most one line apart in either direction, the same line included, in the same
  // file and with both positions known.
  EXPECT_TRUE(filepos::IsNextTo(at(7, "f"), at(6, "f")));
  EXPECT_TRUE(filepos::IsNextTo(at(7, "f"), at(7, "f")));
  EXPECT_TRUE(filepos::IsNextTo(at(7, "f"), at(8, "f")));
  EXPECT_FALSE(filepos::IsNextTo(at(7, "f"), at(9, "f")));
  EXPECT_FALSE(filepos::IsNextTo(at(7, "f"), at(7, "g")));
  EXPECT_FALSE(filepos::IsNextTo(at(7, "f"), filepos::NewUnknownPosition()));

  auto p = at(5, "f");
  auto c = filepos::DeepCopyWithLineOffset(p, 0);
  // Offsets add up over copies: 5 with offset 0 stays 5, then 3 more gives 8, and the file comes
  // along.
  auto d = filepos::DeepCopyWithLineOffset(c, 3);
  EXPECT_EQ(filepos::LineNum(c), 5);
  EXPECT_EQ(filepos::LineNum(d), 8);
  EXPECT_EQ(d->GetFile(), "f");
  // Zero is the smallest offset accepted, and a position without a line cannot be moved at all.
  EXPECT_EQ(MisuseText([&] { filepos::DeepCopyWithLineOffset(p, -1); }), "Unexpected line offset");
  EXPECT_EQ(MisuseText([] { filepos::DeepCopyWithLineOffset(filepos::NewUnknownPosition(), 1); }),
            "Position is unknown");

  // A position for a value that came from no file: it has no line number, but its line text is
  // made from the key and value, with a string value in quotes. The copy keeps all of this.
  auto mem = filepos::NewUnknownPositionWithKeyVal(PlainValue("a"), PlainValue("x"), ":");
  auto memc = filepos::DeepCopy(mem);
  EXPECT_FALSE(filepos::IsKnown(memc));
  EXPECT_TRUE(memc->FromMemory());
  EXPECT_EQ(memc->GetLine(), "a: \"x\"");
  EXPECT_EQ(filepos::DeepCopy(filepos::PositionRef()), nullptr);
}

TEST(OrderedMap, SetGetDeleteAndKeys) {
  orderedmap::Map m;
  m.Set("b", 1);
  m.Set("a", 2);
  // Setting a key again replaces its value and leaves it in place, so b is still the first key
  // although it was set last.
  m.Set("b", 3);
  ASSERT_EQ(m.Len(), 2u);
  EXPECT_EQ(m.Keys()[0], PlainValue("b"));
  EXPECT_EQ(m.Get("b").first, PlainValue(3));
  m.Set("c", 4);
  // Delete tells whether the key was there; the remaining keys keep their order.
  EXPECT_TRUE(m.Delete("a"));
  EXPECT_FALSE(m.Delete("zz"));
  EXPECT_EQ(m.Keys(), (List{PlainValue("b"), PlainValue("c")}));

  // Kinds and widths are told apart; NaN equals nothing.
  orderedmap::Map k;
  // The number 1, the text "1" and the 64-bit 1 are three different keys.
  k.Set(1, "int");
  k.Set("1", "text");
  k.Set(PlainValue::Int64(1), "int64");
  EXPECT_EQ(k.Len(), 3u);
  double nan = std::nan("");
  // NaN does not equal itself, so each Set adds an entry (3 + 2 = 5) and no lookup finds either of
  // them.
  k.Set(nan, 1);
  k.Set(nan, 2);
  EXPECT_EQ(k.Len(), 5u);
  EXPECT_FALSE(k.Get(nan).second);

  int visited = 0;
  base::Error err = k.IterateErr([&](const PlainValue&, const PlainValue&) -> base::Error {
    // The error from the second of five entries ends the iteration and is returned as it is.
    return ++visited == 2 ? base::Error("stop") : base::Error();
  });
  EXPECT_EQ(err.Message(), "stop");
  EXPECT_EQ(visited, 2);
}

TEST(OrderedMap, Conversion) {
  auto sm = std::make_shared<StringMap>();
  (*sm)["b"] = 1;
  (*sm)["a"] = 2;
  (*sm)["c"] = 3;
  // The keys went in as b, a, c and come out sorted, so the result does not depend on the order of
  // insertion.
  PlainValue om = orderedmap::Conversion(PlainValue(sm)).FromUnorderedMaps();
  ASSERT_TRUE(om.IsOrderedMap());
  EXPECT_EQ(om.AsOrderedMap()->Keys(), (List{PlainValue("a"), PlainValue("b"), PlainValue("c")}));

  // A map with a key that is no string cannot become a string map; the conversion stops as a
  // misuse.
  auto bad = orderedmap::NewMap();
  bad->Set(1, "x");
  EXPECT_EQ(MisuseText([&] { orderedmap::Conversion(PlainValue(bad)).AsUnorderedStringMaps(); }),
            "Expected key to be string");

  auto inner = orderedmap::NewMap();
  inner->Set("k", "v");
  PlainValue list = PlainValue::NewList({PlainValue(inner)});
  PlainValue out = orderedmap::Conversion(list).AsUnorderedStringMaps();
  // The same list object comes back with its elements replaced, so whoever holds the original list
  // sees the change as well.
  EXPECT_EQ(out.AsList(), list.AsList());  // converted in place
  EXPECT_TRUE((*list.AsList())[0].kind() == Kind::kStringMap);

  // An empty map becomes an empty map of the other kind, not null, in both directions.
  PlainValue empty = orderedmap::Conversion(PlainValue(orderedmap::NewMap())).AsUnorderedStringMaps();
  EXPECT_TRUE(empty.AsStringMap()->empty());
  EXPECT_EQ(orderedmap::Conversion(empty).FromUnorderedMaps().AsOrderedMap()->Len(), 0u);
}

TEST(Document, AddAndSetValueRefusals) {
  struct Case {
    std::shared_ptr<meta::Node> node;
    PlainValue value;
    // Chooses SetValue over AddValue. An empty `want` means that the call succeeds.
    bool set;
    std::string want;
  };
  auto doc = std::make_shared<meta::Document>();
  auto item = std::make_shared<meta::MapItem>();
  // A value set beforehand, so that the check after the loop can tell whether the refused AddValue
  // touched it.
  item->value = 5;
  std::vector<Case> cases = {
      {std::make_shared<meta::Map>(), "x", false, "maps can only contain map items; this is a string"},
      {item, PlainValue(doc), false, "map items can only contain arrays, maps, or scalars; this is a document"},
      {std::make_shared<meta::MapItem>(), PlainValue(std::make_shared<meta::MapItem>()), true,
       "map items can only contain arrays, maps, or scalars; this is a map item"},
      {std::make_shared<meta::Array>(), 1, true, "cannot set value on an array"},
      {std::make_shared<meta::Map>(), 1, true, "cannot set value on a map"},
      {std::make_shared<meta::DocumentSet>(), 1, false, "document sets can only contain documents; this is a integer"},
      {std::make_shared<meta::ArrayItem>(), PlainValue(std::make_shared<meta::Array>()), false, ""},
  };
  for (auto& c : cases) {
    base::Error err = c.set ? c.node->SetValue(c.value) : c.node->AddValue(c.value);
    EXPECT_EQ(err.Message(), c.want);
  }
  EXPECT_EQ(item->value, PlainValue(5));  // a refused AddValue changes nothing
  // Null is a value a document accepts.
  EXPECT_TRUE(doc->AddValue(PlainValue()).ok());
  EXPECT_TRUE(doc->value.IsNull());
  auto mi = std::make_shared<meta::MapItem>();
  // A fresh map item still reports one value, a null, and not an empty list.
  EXPECT_EQ(mi->GetValues().size(), 1u);
  EXPECT_TRUE(mi->GetValues()[0].IsNull());
  // The names leave out widths: an 8-bit unsigned is an "integer" and a 32-bit float a "float".
  EXPECT_EQ(meta::TypeName(PlainValue::Uint8(1)), "integer");
  EXPECT_EQ(meta::TypeName(PlainValue::Float32(1)), "float");
  EXPECT_EQ(meta::TypeName(PlainValue()), "null");
}

TEST(Document, IsEmptyMetaAndDeepCopy) {
  auto doc = std::make_shared<meta::Document>();
  doc->value = PlainValue(std::make_shared<meta::Map>());
  // A node map without items makes the document empty; an ordered map without entries or an empty
  // string does not.
  EXPECT_TRUE(doc->IsEmpty());
  doc->value = PlainValue(orderedmap::NewMap());
  EXPECT_FALSE(doc->IsEmpty());
  doc->value = "";
  EXPECT_FALSE(doc->IsEmpty());

  auto m = std::make_shared<meta::Map>();
  // Reading a missing entry gives null but creates the meta map as a side effect, which the next
  // check sees.
  EXPECT_TRUE(m->GetMeta("x").IsNull());
  EXPECT_TRUE(m->HasMetaMap());
  m->SetMeta("x", 1);
  m->position = filepos::NewPosition(3);
  auto c = std::make_shared<meta::Comment>();
  c->data = "note";
  m->comments.push_back(c);
  auto item = std::make_shared<meta::MapItem>();
  item->key = "k";
  item->value = PlainValue(std::make_shared<meta::Array>());
  m->items.push_back(item);

  auto copy = m->DeepCopy();
  // The copy shares the position and the comment objects with the original but has its own comment
  // list: adding to the copy's leaves the original at one.
  EXPECT_EQ(copy->position, m->position);
  EXPECT_EQ(copy->comments[0], c);
  copy->comments.push_back(c);
  EXPECT_EQ(m->comments.size(), 1u);
  // Meta entries are not carried over to the copy.
  EXPECT_TRUE(copy->GetMeta("x").IsNull());
  // Items, and the nodes held as their values, are new objects, so changing the copy's tree does
  // not reach the original.
  EXPECT_NE(copy->items[0], item);
  EXPECT_NE(copy->items[0]->value.AsNode(), item->value.AsNode());  // nodes copied

  // Annotations set to a plain string make DeepCopy stop. The test asks only that it stops, not
  // for the message.
  m->SetAnnotations("plain text");
  EXPECT_FALSE(MisuseText([&] { m->DeepCopy(); }) == "<no misuse>");
}

TEST(Document, OverrideMapKeysAndWalk) {
  auto set = meta::NewDocumentSetFromBytes("a: 1\nb: 2\na: 3\n", {});
  ASSERT_TRUE(set.ok()) << set.error().Message();
  (*set)->OverrideMapKeys();
  auto m = As<meta::Map>((*set)->items[0]->value);
  // The repeated a leaves one item, at the place of the first and with the value of the last: a =
  // 3, then b = 2.
  ASSERT_EQ(m->items.size(), 2u);
  EXPECT_EQ(m->items[0]->key, PlainValue("a"));
  EXPECT_EQ(m->items[0]->value, PlainValue(3));
  EXPECT_EQ(m->items[1]->key, PlainValue("b"));

  int seen = 0;
  // The visitor fails on the second node; Walk returns that error and visits no further node, so
  // the count stays at 2.
  meta::VisitorFunc v([&](meta::Node&) { return ++seen == 2 ? base::Error("second") : base::Error(); });
  EXPECT_EQ(meta::Walk(**set, v).Message(), "second");
  EXPECT_EQ(seen, 2);
}

TEST(Document, Conversions) {
  auto om = orderedmap::NewMap();
  om->Set("a", PlainValue::NewList({1, 2}));
  PlainValue ast = meta::NewASTFromInterface(PlainValue(om));
  auto m = As<meta::Map>(ast);
  ASSERT_TRUE(m);
  auto arr = As<meta::Array>(m->items[0]->value);
  ASSERT_TRUE(arr);
  EXPECT_EQ(arr->items.size(), 2u);
  // Map, items and array share one position object, as equality of the pointers shows.
  EXPECT_EQ(m->position, m->items[0]->position);
  EXPECT_EQ(arr->position, arr->items[1]->position);

  auto one = orderedmap::NewMap();
  one->Set("a", 1);
  // In this variant an item's position is unknown but carries a line of text made from the item,
  // so that a message can still show something.
  auto mi = As<meta::Map>(meta::NewASTFromInterfaceWithNoPosition(PlainValue(one)))->items[0];
  EXPECT_FALSE(filepos::IsKnown(mi->position));
  EXPECT_TRUE(mi->position->FromMemory());
  EXPECT_EQ(mi->position->GetLine(), "a: 1");
  one->Set("a", "x");
  mi = As<meta::Map>(meta::NewASTFromInterfaceWithNoPosition(PlainValue(one)))->items[0];
  EXPECT_EQ(mi->position->GetLine(), "a: \"x\"");
  // An array item's line text begins with a dash in place of a key.
  auto ai = As<meta::Array>(meta::NewASTFromInterfaceWithNoPosition(PlainValue::NewList({true})))->items[0];
  EXPECT_EQ(ai->position->GetLine(), "- true");

  // Back to plain values; duplicate keys are refused.
  auto dup = meta::NewDocumentSetFromBytes("a: 1\na: 2\n", {});
  ASSERT_TRUE(dup.ok());
  // Parsing keeps both items; the repeat is noticed when the tree is turned into plain values, and
  // there it counts as a misuse.
  EXPECT_EQ(MisuseText([&] { meta::NewGoFromAST((*dup)->items[0]->value); }), "Unexpected duplicate key: a");
  // Where the duplicate comes from input, the unmarshal reports it instead.
  PlainValue out;
  EXPECT_EQ(meta::PlainUnmarshal("a: 1\na: 2\n", &out).Message(), "Unexpected duplicate key: a");
  EXPECT_EQ(MisuseText([] { (void)PlainValue().AsBool(); }), "PlainValue accessor used on a value of another kind");
  auto nested = meta::NewDocumentSetFromBytes("- a: 1\n", {});
  // The conversion goes all the way down: the document gives a list whose element is an ordered
  // map, with no nodes left.
  PlainValue plain = (*nested)->items[0]->AsInterface();
  ASSERT_TRUE(plain.IsList());
  EXPECT_TRUE((*plain.AsList())[0].IsOrderedMap());

  // An existing item's ordered-map key becomes a node map.
  auto item = std::make_shared<meta::MapItem>();
  item->key = PlainValue(one);
  // The result is not needed: the item handed in is itself changed, and its key is what the next
  // line looks at.
  meta::NewASTFromInterface(PlainValue(item));
  EXPECT_TRUE(As<meta::Map>(item->key) != nullptr);

  auto outer = orderedmap::NewMap();
  outer->Set("o", PlainValue(one));
  PlainValue low = meta::ConvertToLowYAML(PlainValue(outer));
  ASSERT_TRUE(low.IsMapSlice());
  // Nested ordered maps are converted too. Their entries know no line, so the line is 0.
  EXPECT_TRUE((*low.AsMapSlice())[0].value.IsMapSlice());
  EXPECT_EQ((*low.AsMapSlice())[0].line, 0);
  EXPECT_TRUE(meta::Document().AsInterface().IsNull());
  // An unordered map is refused as input.
  EXPECT_FALSE(MisuseText([] { meta::NewASTFromInterface(PlainValue(std::make_shared<StringMap>())); }) ==
               "<no misuse>");
}

// A list key that NewASTFromInterface took into the tree (an overlay merge
// does) is written and converted back in its plain form: the text is the one
// printed before the conversion.
TEST(Document, NodeKeysPrintInTheirPlainForm) {
  struct Case {
    std::string in;
    std::string want;
  } cases[] = {
      {"? [a, 2]\n: 4\nx: 1\n", "? - a\n  - 2\n: 4\nx: 1\n"},
      {"? {k: v}\n: 1\n? [a]\n: 2\n", "? k: v\n: 1\n? - a\n: 2\n"},
      // The keys keep their lines, so these two stay two keys.
      {"? [a]\n: 1\n? [a]\n: 2\n", "? - a\n: 1\n? - a\n: 2\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    auto set = meta::NewDocumentSetFromBytes(c.in, {});
    ASSERT_TRUE(set.ok()) << set.error().Message();
    // Has to be taken before the conversion below, which changes this same document set in place.
    auto before = (*set)->AsBytes();
    ASSERT_TRUE(before.ok()) << before.error().Message();
    EXPECT_EQ(*before, c.want);
    meta::NewASTFromInterface(PlainValue(*set));
    auto map = As<meta::Map>((*set)->items[0]->value);
    ASSERT_TRUE(map);
    // Makes sure that at least one key really became a node; otherwise the comparison that follows
    // would prove nothing.
    bool node_key = false;
    for (const auto& item : map->items) node_key = node_key || item->key.kind() == Kind::kNode;
    EXPECT_TRUE(node_key);
    auto after = (*set)->AsBytes();
    ASSERT_TRUE(after.ok()) << after.error().Message();
    EXPECT_EQ(*after, c.want);
    auto plain = internal::TryNewGoFromAST((*set)->items[0]->value);
    ASSERT_TRUE(plain.ok()) << plain.error().Message();
    // The way back leaves no node among the keys of the plain map.
    for (const auto& item : plain->AsOrderedMap()->items) EXPECT_NE(item.key.kind(), Kind::kNode);
  }
}

TEST(Document, Printing) {
  struct Case {
    std::string in;
    std::string want;
  };
  // In order: an empty document between two others disappears together with its separator; a lone
  // {} prints as nothing; comments are dropped; a text that would read as a boolean keeps its
  // quotes, 1.0 prints as 1, and a text of several lines becomes a block.
  std::vector<Case> cases = {
      {"a: 1\n---\n---\nb: [x, z]\n", "a: 1\n---\nb:\n- x\n- z\n"},
      {"{}\n", ""},
      {"a: 1 # c\n# trailing\n", "a: 1\n"},
      {"s: \"yes\"\nf: 1.0\nt: \"line1\\nline2\"\n", "s: \"yes\"\nf: 1\nt: |-\n  line1\n  line2\n"},
  };
  for (const auto& c : cases) {
    auto set = meta::NewDocumentSetFromBytes(c.in, {});
    ASSERT_TRUE(set.ok()) << set.error().Message();
    auto out = (*set)->AsBytes();
    ASSERT_TRUE(out.ok()) << out.error().Message();
    EXPECT_EQ(*out, c.want) << c.in;
    std::string streamed;
    json::StringWriter w(&streamed);
    // An error tests true when there is one, so false means that the writing succeeded. Streaming
    // must give the same text as AsBytes.
    EXPECT_FALSE((*set)->WriteYAML(&w));
    EXPECT_EQ(streamed, c.want) << c.in;
  }
  // A document that cannot be printed fails both ways alike, after the
  // documents before it.
  auto dup = meta::NewDocumentSetFromBytes("a: 1\n---\nb: 1\nb: 2\n", {});
  ASSERT_TRUE(dup.ok());
  std::string streamed;
  json::StringWriter w(&streamed);
  base::Error err = (*dup)->WriteYAML(&w);
  EXPECT_EQ(err.Message(), "marshaling document: Unexpected duplicate key: b");
  EXPECT_EQ((*dup)->AsBytes().error().Message(), err.Message());
  // Searching backwards from position 0 makes this a prefix test: part of the failing document may
  // follow in the stream, and that is allowed.
  EXPECT_EQ(streamed.rfind("a: 1\n---\n", 0), 0u) << streamed;
  // Which keys repeat is the values' equality, in a short map and a long one
  // alike: kinds never match (1, 1.0, "1"), NaN matches nothing, 0.0 matches
  // -0.0, and sequence and map keys hold their items' lines.
  const struct {
    const char* a;
    const char* b;
    const char* dup;  // the repeated key as the message shows it, or nullptr
  } keys[] = {
      {"1", "1.0", nullptr},
      {"1", "\"1\"", nullptr},
      {"7", "0x7", "7"},
      {"18446744073709551615", "18446744073709551615", "18446744073709551615"},
      {"1e3", "1000.0", "1000"},
      {"0.0", "-0.0", "-0"},
      {".nan", ".nan", nullptr},
      {".inf", ".inf", "+Inf"},
      {".inf", "-.inf", nullptr},
      {"~", "null", "<nil>"},
      {"true", "\"true\"", nullptr},
      {"[a, 1]", "[a, 1]", "[{a 1} {1 1}]"},
      {"[a, 1]", "\n  [a, 1]", nullptr},
      {"[a, 1]", "[a, 1.0]", nullptr},
      {"[a, .nan]", "[a, .nan]", nullptr},
      {"{k: 1}", "{k: 1}", "[{k 1 1}]"},
      {"{k: 1}", "\n  {k: 1}", nullptr},
  };
  std::string filler;
  // Twenty fillers bring the long map to 22 keys, past the 12 entries that KeyIndex still searches
  // in place; the short map has just 2.
  for (int i = 0; i < 20; i++) filler += "f" + std::to_string(i) + ": 0, ";
  for (const auto& k : keys) {
    for (bool long_map : {false, true}) {
      // Both keys stand in one flow mapping. A key text that begins with a line break puts the
      // second key on the next line, which is what tells two otherwise equal sequence or map keys
      // apart.
      std::string in = std::string("{") + (long_map ? filler : "") + k.a + ": x, " + k.b + ": y}\n";
      auto set = meta::NewDocumentSetFromBytes(in, {});
      ASSERT_TRUE(set.ok()) << in;
      auto out = (*set)->AsBytes();
      if (k.dup) {
        // If the call succeeds against expectation, the printed text takes part in the comparison
        // and shows up in the failure.
        EXPECT_EQ(out.ok() ? *out : out.error().Message(),
                  std::string("marshaling document: Unexpected duplicate key: ") + k.dup)
            << in;
      } else {
        // The streamed text is evaluated only when the check fails, so error() is not called on a
        // good result.
        EXPECT_TRUE(out.ok()) << in << out.error().Message();
      }
    }
  }
  // A writer that fails: its message after "yaml: write error: ", its error the cause.
  struct Closed : json::Writer {
    base::Error Write(std::string_view) override { return base::Error("write |1: broken pipe"); }
  } closed;
  // The second document of this set has a duplicate key, yet the writer's failure is what comes
  // back, since writing the first document already hits it.
  base::Error write_err = (*dup)->WriteYAML(&closed);
  EXPECT_EQ(write_err.Message(), "yaml: write error: write |1: broken pipe");
  EXPECT_EQ(write_err.Cause().Message(), "write |1: broken pipe");
  auto doc = std::make_shared<meta::Document>();
  doc->value = PlainValue(orderedmap::NewMap());
  // Printed on its own, an empty ordered map gives {}, unlike the parsed {} above, which printed
  // as nothing.
  EXPECT_EQ(*doc->AsYAMLBytes(), "{}\n");

  std::string buf;
  meta::YAMLPrinter p(&buf);
  doc->value = 1;
  ASSERT_TRUE(p.Print(*doc).ok());
  // The second document brings its own separator; none comes before the first or after the last.
  ASSERT_TRUE(p.Print(*doc).ok());
  EXPECT_EQ(buf, "1\n---\n1\n");
  // The printer writes in place: a document that fails takes back its text,
  // also what the emitter has flushed before the fault.
  auto big = meta::NewDocumentSetFromBytes("a: " + std::string(5000, 'x') + "\nb: 1\nb: 2\n", {});
  ASSERT_TRUE(big.ok());
  EXPECT_EQ((*big)->AsBytesWithPrinter(meta::NewYAMLPrinter).error().Message(), err.Message());
  EXPECT_EQ(p.Print(*(*big)->items[0]).Message(), err.Message());
  // The failed document's text is gone but its separator remains at the end of the buffer.
  EXPECT_EQ(buf, "1\n---\n1\n---\n");

  // Debug view of a document holding a: 1.
  auto set = meta::NewDocumentSetFromBytes("a: 1\n", {});
  std::string dbg = meta::Printer(nullptr).PrintStr(PlainValue((*set)->items[0]));
  std::istringstream lines(dbg);
  std::string l1, l2, l3, l4;
  std::getline(lines, l1), std::getline(lines, l2), std::getline(lines, l3), std::getline(lines, l4);
  // Just the beginnings of the first three lines are compared. The line number is padded to four
  // places, and the map and its item stand four columns further in than the document.
  EXPECT_EQ(l1.substr(0, 10), "   1: doc ");
  EXPECT_EQ(l2.substr(0, 14), "       1: map ");
  EXPECT_EQ(l3.substr(0, 18), "       1: key=a (o");
  // A plain value has no position, so its column is blank.
  EXPECT_EQ(l4, "        : 1");
}

}  // namespace
}  // namespace yaml
