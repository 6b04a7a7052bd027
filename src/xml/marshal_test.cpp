/*
 * Checks the XML codec from the caller's side: records from xml_test are encoded and compared with
 * exact text, documents are decoded and compared with records built by hand, and failures are
 * compared by message. Many tests are tables whose rows fill a record through a lambda, so one
 * loop can encode it, read it back and compare. Several decoding tests run the same document again
 * in small pieces, since the result must not depend on where the decoder's buffer ends. Lookup
 * plays the type registry and reaches the decoder through DecodeWithTypes; plain Unmarshal has no
 * parameter for one, so it suits documents that name no registered type.
 */
#include "xml/marshal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <string>

#include "rt/time_type.h"
#include "xml/testing/xmllint.h"
#include "xml/xml_test.h"

namespace xml {
namespace {

using xml_test::FlagOption;
using xml_test::Holder;
using xml_test::Moref;
using xml_test::OptionValue;

using xml_testing::XmllintAccepts;

// The test registry: generated names, an interface name standing for its base record.
const rt::Type* Lookup(std::string_view name) {
  // The name is tried as written first, and only a miss has the prefix taken off, so a registered
  // name that itself begins with the prefix would win.
  const rt::Type* t = xml_test::kTypes.Find(name);
  // The prefix is seven characters long, so "tarn25:Moref" is looked up again as "Moref". Changing
  // the prefix means changing the 7 as well.
  if (t == nullptr && name.starts_with("tarn25:")) t = xml_test::kTypes.Find(name.substr(7));
  // An interface cannot be built as a value, so its elem, the record behind it, is returned
  // instead. A name found nowhere leaves t null, which makes the decoder skip the element.
  if (t != nullptr && t->kind == rt::Kind::kInterface) t = t->elem;
  return t;
}

// chunk: bytes the reader hands over at a time (0: all at once).
base::Error DecodeWithTypes(std::string_view doc, const rt::Type* t, void* v, size_t chunk = 0) {
  // The decoder keeps reading from this reader while Decode runs, so both live in this frame.
  // TypeFunc has to be set before Decode, because names are resolved as the elements are met.
  StringReader in(doc, chunk);
  Decoder d(&in);
  d.TypeFunc = Lookup;
  return Decode(d, t, v);
}

// The declaration the encoder is expected to write, with the prefix spelled out. The tests also
// paste it into input documents, so the decoder is fed the same form the encoder produces.
const std::string kXsiDecl = "xmlns:XMLSchema-instance=\"" + std::string(kXSINamespace) + "\"";
// Declaration and type attribute together, as expected on the outermost element that needs the
// prefix. Elements nested inside it carry the type attribute alone.
std::string Xsi(const std::string& type) { return kXsiDecl + " XMLSchema-instance:type=\"" + type + "\""; }

// kEmpty below is built from kOpen. Objects at namespace scope in one source file are initialized
// from top to bottom, so this order must stay.
const std::string kOpen = "<Holder xmlns=\"urn:tarn25\">";
const std::string kEmpty = kOpen + "<name></name></Holder>";

// Each row is encoded and compared byte for byte, then read back and compared as a record. The
// exact text pins field order, prefixes and escapes, which a round trip alone would not notice.
TEST(Marshal, Holder) {
  struct Case {
    std::string name;
    std::function<void(Holder&)> set;
    std::string want;
    // False for rows whose output does not lead back to the same record: a list held by a dynamic
    // value becomes several separate elements, and replaced characters are lost.
    bool round_trip = true;
  } cases[] = {
      {"zero: only fields without omitempty", [](Holder&) {}, kEmpty},
      {"attribute and escaping",
       [](Holder& h) {
         h.Id = "a\"b";
         h.Name = "x<y&z";
       },
       "<Holder xmlns=\"urn:tarn25\" id=\"a&#34;b\"><name>x&lt;y&amp;z</name></Holder>"},
      {"scalars", [](Holder& h) {
         // The values sit near the edges of their types. 4000000000 is above the largest signed
         // 32-bit number, so writing it as signed would give -294967296, and -128 is the lowest
         // 8-bit value. Flag is set to false and still written, so here leaving out depends on
         // being unset, not on being false.
         h.Count = -3;
         h.Flag = false;
         h.U32 = 4000000000u;
         h.I8 = -128;
       },
       kOpen + "<name></name><count>-3</count><flag>false</flag><u32>4000000000</u32><i8>-128</i8></Holder>"},
      {"floats", [](Holder& h) {
         // 1000000 comes out with an exponent. 0.1f widened to double is 0.10000000149011612, so
         // the expected 0.1 shows that the digits are chosen for the narrower type.
         h.Ratio = 1000000;
         h.Small = 0.1f;
       },
       kOpen + "<name></name><ratio>1e+06</ratio><small>0.1</small></Holder>"},
      {"list without wrapper", [](Holder& h) { h.Tags = {"a", "b"}; },
       kOpen + "<name></name><tag>a</tag><tag>b</tag></Holder>"},
      {"reference record: own type attribute and chardata",
       [](Holder& h) {
         // Ref is empty until emplace creates the record. Its Type goes out as a plain attribute
         // and its Value as the element's text, with no xsi:type, since the slot has a fixed type.
         Moref& m = h.Ref.emplace();
         m.Type = "VirtualMachine";
         m.Value = "vm-1";
       },
       kOpen + "<name></name><ref type=\"VirtualMachine\">vm-1</ref></Holder>"},
      {"polymorphic member writes the subtype's name",
       [](Holder& h) {
         // Opt can hold different option types, so the element must name the one it holds. The
         // value element inside is typed too, but repeats no declaration, as the prefix declared
         // on opt is still in scope there.
         FlagOption f;
         f.Key = "k";
         f.Extra = 2;
         f.Value = rt::Any(std::string("s"));
         h.Opt = f;
       },
       kOpen + "<name></name><opt " + Xsi("FlagOption") + "><key>k</key><value XMLSchema-instance:type=\"xsd:string\">"
               "s</value><extra>2</extra></opt></Holder>"},
      {"any members name primitives; siblings redeclare the prefix",
       [](Holder& h) {
         // A prefix declaration ends with the element that carries it, so the second opts has to
         // declare it again. The two integer widths check that int32_t is named xsd:int and
         // int64_t xsd:long.
         OptionValue a;
         a.Value = rt::Any(int32_t{42});
         OptionValue b;
         b.Value = rt::Any(int64_t{7});
         h.Opts.push_back(a);
         h.Opts.push_back(b);
       },
       kOpen + "<name></name><opts " + Xsi("OptionValue") + "><key></key><value XMLSchema-instance:type=\"xsd:int\">"
               "42</value></opts><opts " + Xsi("OptionValue") +
           "><key></key><value XMLSchema-instance:type=\"xsd:long\">7</value></opts></Holder>"},
      {"any holding a list writes one typed element per item",
       [](Holder& h) { h.Val = rt::Any(std::vector<std::string>{"p", "q"}); },
       kOpen + "<name></name><val " + Xsi("xsd:string") + ">p</val><val " + Xsi("xsd:string") + ">q</val></Holder>", false},
      {"bytes as text", [](Holder& h) { h.Raw = {'h', 'i'}; }, kOpen + "<name></name><raw>hi</raw></Holder>"},
      {"line feeds in element text, chardata and bytes are escaped",
       [](Holder& h) {
         // An XML reader turns a bare carriage return into a line feed, and a line feed inside an
         // attribute into a blank. Written as character references they survive, which the round
         // trip of this row depends on.
         h.Name = "a\nb\r";
         h.Tags = {"\n"};
         Moref& m = h.Ref.emplace();
         m.Type = "T\n";
         m.Value = "vm\n1";
         h.Raw = {'x', '\n'};
       },
       kOpen + "<name>a&#xA;b&#xD;</name><tag>&#xA;</tag><ref type=\"T&#xA;\">vm&#xA;1</ref><raw>x&#xA;</raw></Holder>"},
      {"what XML cannot hold is written as U+FFFD, in text, attributes and bytes",
       [](Holder& h) {
         h.Id = "\x02";
         h.Name = "a\x01";
         // "\xC3" is the first byte of a two-byte sequence with nothing after it. "\xEF\xBF\xBE"
         // is well-formed UTF-8 for U+FFFE, which XML does not allow, so its three bytes become
         // one replacement character.
         h.Tags = {"\xC3", "\xEF\xBF\xBE"};
         // Bytes are written as text, so they follow the text rules: 0xff can begin no UTF-8
         // sequence and 0x01 is a control character. Each gives one U+FFFD, and b is kept.
         h.Raw = {0xff, 0x01, 'b'};
       },
       "<Holder xmlns=\"urn:tarn25\" id=\"\uFFFD\"><name>a\uFFFD</name><tag>\uFFFD</tag><tag>\uFFFD</tag>"
       "<raw>\uFFFD\uFFFDb</raw></Holder>",
       false},
  };
  for (const Case& c : cases) {
    Holder h;
    c.set(h);
    auto got = Marshal(h);
    ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().Message();
    EXPECT_EQ(*got, c.want) << c.name;
    // A second opinion on well-formedness, run for rows that are not read back as well.
    EXPECT_TRUE(XmllintAccepts(*got)) << c.name << ": " << *got;
    if (!c.round_trip) continue;
    Holder back;
    // The registry is needed here, because names such as FlagOption are not schema names and their
    // elements would be skipped without it.
    base::Error err = DecodeWithTypes(*got, rt::TypeOf<Holder>(), &back);
    ASSERT_FALSE(err) << c.name << ": " << err.Message();
    EXPECT_TRUE(back == h) << c.name << ": read back differs";
  }
}

TEST(Marshal, FloatText) {
  struct Case {
    double v;
    std::string want;
  } cases[] = {{123456, "123456"}, {0.0001, "0.0001"}, {0.00001, "1e-05"}, {1.5e300, "1.5e+300"},
               {-2.5, "-2.5"},     {std::nan(""), "NaN"}, {std::numeric_limits<double>::infinity(), "+Inf"}};
  for (const Case& c : cases) {
    Holder h;
    h.Ratio = c.v;
    auto got = Marshal(h);
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(*got, kOpen + "<name></name><ratio>" + c.want + "</ratio></Holder>") << c.want;
  }
}

TEST(Marshal, Errors) {
  // A success is returned as "ok: " and the document, so a case that wrongly encodes fails the
  // search below and shows what was written.
  auto marshal_err = [](const rt::Type* t, const void* v) {
    auto r = Marshal(t, v);
    return r.ok() ? std::string("ok: ") + *r : r.error().Message();
  };
  // These records stay in the test's scope because the table holds bare pointers to them. The
  // dynamic value here holds a map, for which no schema name exists, so the failure comes from the
  // value and not from Holder itself.
  Holder bad_type;
  bad_type.Val = rt::Any(std::map<std::string, int32_t>{{"a", 1}});
  xml_test::Noted dashes;
  dashes.Note = "a--b";
  // The last three records are left as built. Their errors come from the record's type and tags,
  // so no member value is needed to provoke them.
  xml_test::Map m;
  xml_test::BadCharData bc;
  xml_test::Clash clash;
  struct Case {
    std::string name;
    const rt::Type* t;
    const void* v;
    std::string want_part;
  } cases[] = {
      {"no schema name", rt::TypeOf<Holder>(), &bad_type, "don't know what to do for type: map[string]int32"},
      {"comment with dashes", rt::TypeOf<xml_test::Noted>(), &dashes, "xml: comments must not contain \"--\""},
      {"map member", rt::TypeOf<xml_test::Map>(), &m, "xml: unsupported type: map[string]int32"},
      {"invalid tag", rt::TypeOf<xml_test::BadCharData>(), &bc,
       "xml: invalid tag in field X of type xml_test.BadCharData: \"name,chardata\""},
      {"conflict", rt::TypeOf<xml_test::Clash>(), &clash,
       "xml_test.Clash field \"X\" with tag \"x\" conflicts with field \"X\" with tag \"x\""},
  };
  for (const Case& c : cases) {
    // Only a part of the message is looked for, since text may stand around it. The encode is run
    // a second time just to print its result when the search fails.
    EXPECT_NE(marshal_err(c.t, c.v).find(c.want_part), std::string::npos)
        << c.name << ": " << marshal_err(c.t, c.v);
  }
}

TEST(Marshal, TagErrors) {
  struct Case {
    const rt::Type* t;
    std::string want;
  } cases[] = {
      {rt::TypeOf<xml_test::BadChain>(), "xml: a>b chain not valid with attr flag"},
      {rt::TypeOf<xml_test::BadTrailing>(), "xml: trailing '>' in field X of type xml_test.BadTrailing"},
      {rt::TypeOf<xml_test::BadNamespace>(),
       "xml: namespace without name in field X of type xml_test.BadNamespace: \"urn:x ,attr\""},
      {rt::TypeOf<xml_test::BadOmit>(),
       "xml: invalid tag in field X of type xml_test.BadOmit: \",omitempty,chardata\""},
  };
  for (const Case& c : cases) {
    // The model is asked for directly, without a value or a document: bad tags are refused while
    // the fields of the type are worked out. That is why encoding such a record fails whatever it
    // holds.
    auto ti = GetTypeInfo(c.t);
    ASSERT_FALSE(ti.ok()) << c.want;
    EXPECT_EQ(ti.error().Message(), c.want);
  }
  auto outer = GetTypeInfo(rt::TypeOf<xml_test::Outer>());
  ASSERT_TRUE(outer.ok());
  // The assertion also guards the two index reads that follow.
  ASSERT_EQ((*outer)->fields.size(), 2u);  // the outer name wins over the embedded one
  EXPECT_EQ((*outer)->fields[0].name, "depth");
  // idx is the path from the record down to the field. Length 1 means the field belongs to Outer
  // itself, where one reached through an embedded record would have a longer path.
  EXPECT_EQ((*outer)->fields[1].idx.size(), 1u);
}

// Each row gives a document and a function that builds the record expected from it. Anything the
// function leaves alone must still be unset after decoding, which is how skipped elements are
// checked.
TEST(Unmarshal, Cases) {
  struct Case {
    std::string name;
    std::string doc;
    std::function<void(Holder&)> want;
  } cases[] = {
      {"namespace prefix on the root, unknown children and attributes skipped",
       "<?xml version=\"1.0\"?><!-- c --><t:Holder xmlns:t=\"urn:tarn25\" other=\"1\"><t:name>n</t:name>"
       "<skip><name>deep</name></skip>\n  <count> 7 </count></t:Holder>",
       [](Holder& h) {
         // The name inside skip must not replace this one: an unknown element is passed over with
         // everything in it. The blanks around 7 are dropped before the number is parsed.
         h.Name = "n";
         h.Count = 7;
       }},
      {"unsigned from minus one, booleans, empty bytes present",
       "<Holder xmlns='urn:tarn25'><u32>-1</u32><flag>True</flag><raw/></Holder>",
       [](Holder& h) {
         // -1 is accepted for an unsigned field and wraps to the highest 32-bit value, 4294967295.
         h.U32 = 0xffffffffu;
         h.Flag = true;
       }},
      {"xsi:type with a declared prefix; managed reference keeps its own type",
       "<Holder xmlns='urn:tarn25' xmlns:x='http://www.w3.org/2001/XMLSchema-instance'>"
       "<ref type='Folder' x:type='Moref'>group-1</ref><val x:type='xsd:int'>42</val>"
       "<opt x:type='FlagOption'><extra>5</extra><key>k</key></opt></Holder>",
       [](Holder& h) {
         // Two attributes called type stand on this element. The plain one fills the record's own
         // member, and the one in the schema-instance namespace only names the type, so Folder
         // must win over Moref here.
         h.Ref.emplace().Type = "Folder";
         h.Ref->Value = "group-1";
         h.Val = rt::Any(int32_t{42});
         FlagOption f;
         f.Extra = 5;
         // The document gives extra before key, so children are matched by name and need not
         // follow field order.
         f.Key = "k";
         h.Opt = f;
       }},
      {"undeclared xsi prefix; registry prefix; default type of an interface slot",
       "<Holder xmlns='urn:tarn25'><val xsi:type='tarn25:Moref' type='T'>v</val>"
       "<opts><key>plain</key></opts><opts xsi:type='Nope'/><opts xsi:type='FlagOption'/></Holder>",
       [](Holder& h) {
         // The xsi prefix is never declared in this document, yet the attribute still counts.
         // Lookup then takes off the registry prefix to find Moref.
         Moref m;
         m.Type = "T";
         m.Value = "v";
         h.Val = rt::Any(m);
         // Without a type attribute the slot falls back on the record its interface stands for, so
         // this entry is a plain OptionValue.
         OptionValue plain;
         plain.Key = "plain";
         h.Opts.push_back(plain);
         h.Opts.emplace_back();  // unknown type: an empty entry
         h.Opts.push_back(FlagOption());
       }},
      {"references, line ends and brackets in scalar text and a reference's text",
       "<Holder xmlns='urn:tarn25'><name>a&lt;b&#x41;\r\nc]d</name><ref type='T'>x&amp;y</ref></Holder>",
       [](Holder& h) {
         // &#x41; is the letter A, and the pair \r\n arrives as a single line feed, as XML asks of
         // a reader. The lone bracket is ordinary text.
         h.Name = "a<bA\nc]d";
         h.Ref.emplace().Type = "T";
         h.Ref->Value = "x&y";
       }},
      {"children skip optional fields, go back and repeat",
       "<Holder xmlns='urn:tarn25'><count>3</count><ratio>0.5</ratio><name>n</name><u32>9</u32><raw>r</raw>"
       "<tag>a</tag><name>m</name><i8>2</i8><tag>b</tag></Holder>",
       [](Holder& h) {
         // A single-valued field met twice keeps the later value, so name ends as m. The list
         // collects its items although other elements stand between them.
         h.Count = 3;
         h.Ratio = 0.5;
         h.Name = "m";
         h.U32 = 9;
         h.Raw = {'r'};
         h.Tags = {"a", "b"};
         h.I8 = 2;
       }},
      {"text keeps blanks; other prefixes skipped",
       "<Holder xmlns='urn:tarn25'><name> a </name><val xsi:type='xs:string'>skipped</val></Holder>",
       [](Holder& h) { h.Name = " a "; }},
  };
  for (const Case& c : cases) {
    Holder want;
    c.want(want);
    if (c.name.starts_with("unsigned")) want.Raw = {};
    // Read in small pieces, tokens straddle refills of the decoder's buffer.
    for (size_t chunk : {0, 1, 3, 5, 8}) {
      Holder got;
      base::Error err = DecodeWithTypes(c.doc, rt::TypeOf<Holder>(), &got, chunk);
      ASSERT_FALSE(err) << c.name << ": " << err.Message();
      // On a mismatch the record is encoded again for the message, with "?" when even that fails.
      EXPECT_TRUE(got == want) << c.name << " (chunk " << chunk << "): got " << Marshal(got).value_or("?");
    }
  }
}

// Whole messages are compared, so wording and line numbers are fixed. The root's name and
// namespace are checked before any child is read, and a malformed number is quoted with its
// blanks, as in "-1 ".
TEST(Unmarshal, Errors) {
  struct Case {
    std::string doc;
    std::string want;
  } cases[] = {
      {"<Other xmlns='urn:tarn25'/>", "expected element type <Holder> but have <Other>"},
      {"<Holder/>", "expected element <Holder> in name space urn:tarn25 but have no name space"},
      {"<Holder xmlns='urn:b'/>", "expected element <Holder> in name space urn:tarn25 but have urn:b"},
      {"<Holder xmlns='urn:tarn25'><count>1 2</count></Holder>", "strconv.ParseInt: parsing \"1 2\": invalid syntax"},
      {"<Holder xmlns='urn:tarn25'><i8>300</i8></Holder>", "strconv.ParseInt: parsing \"300\": value out of range"},
      {"<Holder xmlns='urn:tarn25'><u32>-1 </u32></Holder>", "strconv.ParseInt: parsing \"-1 \": invalid syntax"},
      {"<Holder xmlns='urn:tarn25'><flag>yes</flag></Holder>", "strconv.ParseBool: parsing \"yes\": invalid syntax"},
      {"<Holder xmlns='urn:tarn25'><opt xsi:type='Moref'/></Holder>",
       "xml: type xml_test.Moref named by xsi:type \"Moref\" cannot be held by xml_test.BaseOptionValue"},
      {"<Holder xmlns='urn:tarn25'><name>a</nam></Holder>", "XML syntax error on line 1: element <name> closed by </nam>"},
      // Text refused inside a scalar element, at the line it ends on.
      {"<Holder xmlns='urn:tarn25'><name>a&bogus;b</name></Holder>",
       "XML syntax error on line 1: invalid character entity &bogus;"},
      {"<Holder xmlns='urn:tarn25'><name>a&#1;</name></Holder>", "XML syntax error on line 1: illegal character code U+0001"},
      {"<Holder xmlns='urn:tarn25'><name>\nx]]>y</name></Holder>",
       "XML syntax error on line 2: unescaped ]]> not in CDATA section"},
      {"<Holder xmlns='urn:tarn25'><name>\n\x01</name></Holder>", "XML syntax error on line 2: illegal character code U+0001"},
      {"", "EOF"},
  };
  // The same message is required at each chunk size. An error position must come from the document
  // and not from how much of it the buffer held when the problem was met.
  for (const Case& c : cases) {
    for (size_t chunk : {0, 1, 3, 5, 8}) {
      Holder h;
      base::Error err = DecodeWithTypes(c.doc, rt::TypeOf<Holder>(), &h, chunk);
      // The message of a successful result is empty, so a document that wrongly decodes fails here
      // too.
      EXPECT_EQ(err.Message(), c.want) << c.doc << " (chunk " << chunk << ")";
    }
  }
  Holder h;
  // This document would also be refused for its missing namespace. Getting the pointer message
  // shows that the target is checked first.
  EXPECT_EQ(Unmarshal("<Holder/>", rt::TypeOf<Holder>(), nullptr).Message(), "non-pointer passed to Unmarshal");
  xml_test::Map m;
  // A map member is refused on reading as on writing, though the decoder words it differently.
  EXPECT_EQ(Unmarshal("<Map><m>1</m></Map>", &m).Message(), "unknown type map[string]int32");
}

// An element of a list that fails to read is taken off again, the ones
// before it stay: in a record list and in a list of interface values.
TEST(Unmarshal, FailedListElementIsRemoved) {
  xml_test::Paired p;
  // The second q has no comma, so the pair hook fails after the list has already grown for it.
  // Only the finished pair may be left behind.
  EXPECT_EQ(Unmarshal("<Paired><q>3,4</q><q>5</q></Paired>", &p).Message(), "pair: no comma");
  ASSERT_EQ(p.Q.size(), 1u);
  EXPECT_EQ(p.Q[0].A, 3);
  EXPECT_EQ(p.Q[0].B, 4);
  // The record is used again, and a failed decode does not clear what it had read, so the
  // surviving pair is removed by hand. The next case then fails on the very first element and must
  // leave the list empty.
  p.Q.clear();
  EXPECT_EQ(Unmarshal("<Paired><q>x</q></Paired>", &p).Message(), "pair: no comma");
  EXPECT_TRUE(p.Q.empty());

  Holder h;
  // The failing entry is a FlagOption, whose extra is not a number. Its name needs the registry;
  // with Unmarshal the entry would be skipped instead of failing.
  base::Error err = DecodeWithTypes(
      "<Holder xmlns='urn:tarn25'><opts><key>a</key></opts>"
      "<opts xsi:type='FlagOption'><key>b</key><extra>x</extra></opts></Holder>",
      rt::TypeOf<Holder>(), &h);
  EXPECT_EQ(err.Message(), "strconv.ParseInt: parsing \"x\": invalid syntax");
  ASSERT_EQ(h.Opts.size(), 1u);
  // As gives a null pointer when another type is held, so the type is asserted before the member
  // is read.
  const auto* first = h.Opts[0].As<xml_test::OptionValue>();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->Key, "a");
}

// Lists of one type met again and again in a document, of lengths that
// rise and fall, each read whole and alone.
TEST(Unmarshal, ListsOfOneTypeAcrossADocument) {
  // A row gives the list length at each nesting level, with pairs on even levels and strings on
  // odd ones. In the first row level 0 holds 3 pairs, level 1 one string, level 3 no string and
  // level 4 200 pairs. Sharp rises and falls would expose items left over from, or lost to, an
  // earlier list.
  const std::vector<std::vector<int>> cases = {
      {3, 1, 1, 0, 200, 2, 2, 5}, {1, 1, 1, 1, 5, 5}, {0, 4, 4, 3, 3, 0}, {150, 150, 150, 150, 1, 1},
  };
  for (const std::vector<int>& lengths : cases) {
    // A chain of nodes holding, in turn, a list of pairs and a list of
    // strings. A pair's B is its level: a B of 99 has the hook stop short.
    std::string doc;
    for (size_t level = 0; level < lengths.size(); level++) {
      // Only the outermost node declares the prefix; the nested ones inherit it. The nodes stay
      // open in this loop, so each level lies inside the one before.
      doc += level == 0 ? "<n " + kXsiDecl + ">" : "<n>";
      if (level % 2 == 0) {
        doc += "<v XMLSchema-instance:type='Paired'><p>0,0</p>";
        // Each pair holds its index and its level, so an item that strayed from another list shows
        // up in B. Long lists do reach an index of 99, but that goes into A; the levels stay below
        // 8.
        for (int i = 0; i < lengths[level]; i++) doc += "<q>" + std::to_string(i) + "," + std::to_string(level) + "</q>";
      } else {
        doc += "<v XMLSchema-instance:type='Wrapped'><list>";
        // The text joins level and index, as in "3.2" for the third item on level 3, so an item
        // from another list cannot pass for the right one.
        for (int i = 0; i < lengths[level]; i++) doc += "<item>" + std::to_string(level) + "." + std::to_string(i) + "</item>";
        doc += "</list>";
      }
      doc += "</v>";
    }
    // The nodes are closed together only now, which turns the sequence into a chain instead of
    // siblings.
    for (size_t level = 0; level < lengths.size(); level++) doc += "</n>";
    xml_test::Node top;
    // Comparing the message with an empty string, and not just testing for an error, prints the
    // reason when decoding fails.
    ASSERT_EQ(DecodeWithTypes(doc, rt::TypeOf<xml_test::Node>(), &top).Message(), "") << doc;
    const xml_test::Node* n = &top;
    // The step moves to the child before level rises. After the innermost node n becomes null and
    // the loop ends on the level count; a chain that is too short is caught by the first assertion
    // in the body.
    for (size_t level = 0; level < lengths.size(); n = n->Child ? &*n->Child : nullptr, level++) {
      ASSERT_NE(n, nullptr) << level;
      size_t want = lengths[level];
      if (level % 2 == 0) {
        const auto* paired = n->Value.As<xml_test::Paired>();
        ASSERT_NE(paired, nullptr) << level;
        ASSERT_EQ(paired->Q.size(), want) << level;
        for (size_t i = 0; i < want; i++) {
          EXPECT_EQ(paired->Q[i].A, static_cast<int>(i));
          EXPECT_EQ(paired->Q[i].B, static_cast<int>(level));
        }
      } else {
        const auto* wrapped = n->Value.As<xml_test::Wrapped>();
        ASSERT_NE(wrapped, nullptr) << level;
        ASSERT_EQ(wrapped->Items.size(), want) << level;
        for (size_t i = 0; i < want; i++) EXPECT_EQ(wrapped->Items[i], std::to_string(level) + "." + std::to_string(i));
      }
    }
  }
}

// Lists of plain records: their elements, the element a failure leaves
// out, and the depth limit, which counts a list and its record as two levels.
TEST(Unmarshal, ListsOfRecords) {
  xml_test::Tree t;
  ASSERT_EQ(Unmarshal("<t><key>r</key><sub><key>a</key></sub><sub><key>b</key><sub><key>c</key></sub></sub></t>", &t)
                .Message(),
            "");
  EXPECT_EQ(t.Key, "r");
  ASSERT_EQ(t.Sub.size(), 2u);
  EXPECT_EQ(t.Sub[0].Key, "a");
  EXPECT_TRUE(t.Sub[0].Sub.empty());
  EXPECT_EQ(t.Sub[1].Key, "b");
  ASSERT_EQ(t.Sub[1].Sub.size(), 1u);
  EXPECT_EQ(t.Sub[1].Sub[0].Key, "c");

  // The second sub reads its key and then meets the wrong end tag. It was complete apart from its
  // end, yet it is still taken off the list.
  xml_test::Tree failed;
  EXPECT_EQ(Unmarshal("<t><sub><key>a</key></sub><sub><key>b</key></t>", &failed).Message(),
            "XML syntax error on line 1: element <sub> closed by </t>");
  ASSERT_EQ(failed.Sub.size(), 1u);
  EXPECT_EQ(failed.Sub[0].Key, "a");

  // The root, then two levels per nested list element.
  struct DepthCase {
    int lists;
    std::string error;
  } depths[] = {{499, ""}, {500, "xml: element nested too deeply"}, {501, "xml: element nested too deeply"}};
  // Counting one level for the root and two for each nested element, 499 elements make 1 + 2 * 499
  // = 999 levels and 500 make 1001. The limit lies between them, so the rows stand right at the
  // edge.
  for (const DepthCase& c : depths) {
    std::string doc = "<t>";
    for (int i = 0; i < c.lists; i++) doc += "<sub><key>" + std::to_string(i) + "</key>";
    for (int i = 0; i < c.lists; i++) doc += "</sub>";
    doc += "</t>";
    xml_test::Tree deep;
    EXPECT_EQ(Unmarshal(doc, &deep).Message(), c.error) << c.lists;
    // After a failure there is no full chain to walk.
    if (!c.error.empty()) continue;
    // The walk uses a pointer and a loop, and checks the size before going down, so a missing
    // level ends the test and not in a read past the list.
    const xml_test::Tree* at = &deep;
    for (int i = 0; i < c.lists; i++) {
      ASSERT_EQ(at->Sub.size(), 1u) << i;
      at = &at->Sub[0];
      EXPECT_EQ(at->Key, std::to_string(i));
    }
  }
}

TEST(Unmarshal, DepthLimit) {
  std::string doc;
  // The tags are never closed. The depth error must therefore come while reading down, before the
  // decoder can notice that the input ends too early.
  for (int i = 0; i < 1200; i++) doc += "<n>";
  xml_test::Node n;
  base::Error err = Unmarshal(doc, &n);
  ASSERT_TRUE(err);
  EXPECT_NE(err.Message().find("deep"), std::string::npos) << err.Message();
  // A value nested past the limit does not encode either.
  xml_test::Node root;
  xml_test::Node* cur = &root;
  // emplace returns the new child, so the chain grows by one node each time without a recursive
  // helper.
  for (int i = 0; i < 1100; i++) cur = &cur->Child.emplace();
  auto out = Marshal(root);
  ASSERT_FALSE(out.ok());
  EXPECT_NE(out.error().Message().find("deep"), std::string::npos) << out.error().Message();
}

// A document read where it lies and the same read a byte at a time: the
// first reads a child "<name>text</name>" straight into its field, the
// second through tokens. Records and errors are the same.
template <class T>
void ExpectSameBothWays(const std::string& doc, const std::string& default_space = "") {
  // Two separate records, so nothing left by one read can hide a difference in the other.
  T whole, bytewise;
  // This decoder works on the string itself, so doc has to outlive it. The second one below gets a
  // reader that hands over one byte at a time. The other settings must match, or the comparison
  // would mean nothing.
  Decoder d(doc);
  d.TypeFunc = Lookup;
  d.DefaultSpace = default_space;
  base::Error err = Decode(d, rt::TypeOf<T>(), &whole);
  StringReader in(doc, 1);
  Decoder b(&in);
  b.TypeFunc = Lookup;
  b.DefaultSpace = default_space;
  base::Error bytewise_err = Decode(b, rt::TypeOf<T>(), &bytewise);
  EXPECT_EQ(err.Message(), bytewise_err.Message()) << doc;
  // The records are compared after a failed decode as well: whatever was filled in before the
  // error must be the same both ways.
  EXPECT_TRUE(whole == bytewise) << doc << ": " << Marshal(whole).value_or("?") << " beside "
                                 << Marshal(bytewise).value_or("?");
}

TEST(Unmarshal, LeafChildren) {
  // The documents mix children simple enough for the direct way with ones that are not, such as
  // references, attributes, prefixes, blanks inside tags and bad values. Moving from one way to
  // the other in the middle of a record is part of what is checked.
  const std::string holder_docs[] = {
      kOpen + "<name>n</name><tag>a</tag><tag></tag><tag>b</tag><flag>1</flag><count>-7</count></Holder>",
      kOpen + "<at>2024-01-02T03:04:05Z</at><raw>bytes</raw><ratio>0.5</ratio><u32>4</u32><i8>-3</i8></Holder>",
      kOpen + "<name>a\nb</name><tag>x\n</tag>\n<name>c</nam></Holder>",  // the error's line counts both
      kOpen + "<count>x</count></Holder>",
      kOpen + "<at>yesterday</at></Holder>",
      kOpen + "<flag>maybe</flag></Holder>",
      kOpen + "<i8>300</i8></Holder>",
      kOpen + "<name>a&amp;b</name><name>\r</name><name>]</name><name>\xc3\xa9</name><name>\x01</name></Holder>",
      kOpen + "<name >a</name><t:name xmlns:t='urn:tarn25'>b</t:name><name>c</name ><name>d</Holder>",
      "<t:Holder xmlns:t='urn:tarn25'><name>in no namespace</name></t:Holder>",
      // Leaves after the last field that takes one, out of field order.
      kOpen + "<raw>r</raw><name>n</name><tag>a</tag><raw>s</raw><count>2</count><raw>t</raw><raw/></Holder>",
  };
  for (const std::string& doc : holder_docs) ExpectSameBothWays<Holder>(doc);
  Holder lines;
  // Index 2 is the document with the wrong end tag, so rows added before it would shift this. Its
  // line feeds lie in the name, in the tag's text and between two children: 1 + 3 = 4, the line
  // reported.
  EXPECT_EQ(Unmarshal(holder_docs[2], &lines).Message(), "XML syntax error on line 4: element <name> closed by </nam>");

  // The namespace in force picks the field.
  struct SpaceCase {
    // x and y are the values expected in two fields that share the element name body and differ in
    // namespace. A declaration on w holds for w alone, so the body after it is back in urn:x; in
    // urn:z neither field takes it.
    std::string doc, default_space, x, y;
  } spaced[] = {
      {"<S xmlns='urn:y'><count>1</count><body>b</body></S>", "", "", "b"},
      {"<S xmlns='urn:x'><w xmlns='urn:y'/><body>b</body></S>", "", "b", ""},
      {"<S xmlns='urn:z'><body>b</body></S>", "", "", ""},
      {"<S><body>b</body></S>", "urn:y", "", "b"},
      {"<S xmlns:p='urn:x'><body>b</body><p:body>c</p:body></S>", "urn:y", "c", "b"},
  };
  for (const SpaceCase& c : spaced) {
    ExpectSameBothWays<xml_test::Spaced>(c.doc, c.default_space);
    xml_test::Spaced got;
    // Decoded once more against fixed values, since both ways could agree on a wrong answer. A
    // Decoder is built by hand because DefaultSpace cannot be passed to Unmarshal.
    Decoder d(c.doc);
    d.DefaultSpace = c.default_space;
    ASSERT_FALSE(Decode(d, rt::TypeOf<xml_test::Spaced>(), &got)) << c.doc;
    EXPECT_EQ(got.X, c.x) << c.doc;
    EXPECT_EQ(got.Y, c.y) << c.doc;
  }

  // A leaf at the deepest level the reader allows, and one past it.
  for (int depth : {499, 500}) {
    std::string doc;
    for (int i = 0; i < depth; i++) doc += "<n>";
    doc += "<m>true</m>";
    for (int i = 0; i < depth; i++) doc += "</n>";
    // Past the limit both ways have to give the same error, so the direct way must count levels
    // just as the token way does.
    ExpectSameBothWays<xml_test::Node>(doc);
    xml_test::Node n;
    EXPECT_EQ(Unmarshal(doc, &n).Message(), depth == 500 ? "xml: element nested too deeply" : "") << depth;
  }
  // The same for a scalar held by a dynamic field.
  for (int depth : {499, 500, 501}) {
    std::string doc = "<n xmlns:xsi='http://www.w3.org/2001/XMLSchema-instance'>";
    // The count starts at 1 because the root, which carries the declaration, is already open. The
    // closing loop starts at 0 to close the root as well.
    for (int i = 1; i < depth; i++) doc += "<n>";
    doc += "<v xsi:type='xsd:int'>7</v>";
    for (int i = 0; i < depth; i++) doc += "</n>";
    xml_test::Node n;
    // The schema type is resolved without a registry, so Unmarshal is enough here.
    EXPECT_EQ(Unmarshal(doc, &n).Message(), depth >= 500 ? "xml: element nested too deeply" : "") << depth;
  }
}

TEST(Wrapper, BothWays) {
  struct Case {
    std::string name;
    std::vector<std::string> items, attrs;
    std::string after;
    std::string want;
  } cases[] = {
      {"items inside one wrapper, one-item attribute list", {"1", "2"}, {"x"}, "z",
       "<Wrapped a=\"x\"><list><item>1</item><item>2</item></list><after>z</after></Wrapped>"},
      {"an attribute list of two would repeat the attribute", {}, {"x", "y"}, "",
       "xml: attribute a repeated in <Wrapped>"},
      {"the wrapper of an empty list is still written", {}, {}, "", "<Wrapped><list></list></Wrapped>"},
  };
  for (const Case& c : cases) {
    xml_test::Wrapped w;
    w.Items = c.items;
    w.Attr = c.attrs;
    w.After = c.after;
    auto got = Marshal(w);
    // want holds either the document or the error message, and one comparison serves both kinds of
    // row.
    EXPECT_EQ(got.ok() ? *got : got.error().Message(), c.want) << c.name;
    if (got.ok()) {
      EXPECT_TRUE(XmllintAccepts(*got)) << *got;
    }
  }
  xml_test::Wrapped w;
  // Two list wrappers in a row feed the same field, so the second adds to the items and does not
  // start afresh. The unknown x inside the wrapper is skipped, and the attribute becomes a list of
  // one.
  ASSERT_FALSE(Unmarshal("<Wrapped a='p'><list><item>1</item></list><list><x/><item>2</item></list></Wrapped>", &w));
  EXPECT_EQ(w.Items, (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(w.Attr, (std::vector<std::string>{"p"}));
}

TEST(Hooks, Element) {
  xml_test::Paired p;
  p.P.A = 1;
  p.P.B = -2;
  // The first new pair keeps its zeros and must still be written as 0,0, because list items are
  // not left out for being zero.
  p.Q.resize(2);
  p.Q[1].A = 3;
  auto doc = Marshal(p);
  ASSERT_TRUE(doc.ok()) << doc.error().Message();
  EXPECT_EQ(*doc, "<Paired><p>1,-2</p><q>0,0</q><q>3,0</q></Paired>");
  EXPECT_TRUE(XmllintAccepts(*doc));
  xml_test::Paired back;
  base::Error err = Unmarshal(*doc, &back);
  ASSERT_FALSE(err) << err.Message();
  EXPECT_TRUE(back == p);

  xml_test::Paired unclosed;
  // An A of 99 has the test hook leave its element open. The encoder checks the hook's work and
  // names the type and the element, so bad output does not get through.
  unclosed.P.A = 99;
  auto bad = Marshal(unclosed);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().Message(), "xml: xml_test.Pair.MarshalXML wrote invalid XML: <p> not closed");
  xml_test::Paired partial;
  // A B of 99 has the read hook stop before x. Going on from there would read the rest of this
  // element as if it belonged to the parent, so it is an error.
  EXPECT_EQ(Unmarshal("<Paired><p>1,99<x/></p></Paired>", &partial).Message(),
            "xml: xml_test.Pair.UnmarshalXML did not consume entire <p> element");
  EXPECT_EQ(Unmarshal("<Paired><p><x/></p></Paired>", &partial).Message(), "pair: no text");
  EXPECT_EQ(Unmarshal("<Paired><p>1,x</p></Paired>", &partial).Message(), "pair: want A,B, have 1,x");
  // 99999999999 is above 2147483647, the largest 32-bit int. The overflow is reported in the same
  // words as text that is no number.
  EXPECT_EQ(Unmarshal("<Paired><p>99999999999,1</p></Paired>", &partial).Message(),
            "pair: want A,B, have 99999999999,1");
}

TEST(NameAndAttr, BothWays) {
  using xml_test::Named;
  struct Case {
    std::string name;
    std::function<void(Named&)> set;
    std::string want;  // empty: the encode fails
    // Counted apart from what was put into Rest, because reading adds the namespace declarations.
    // The row with x and y therefore expects 3: x, the declaration of the prefix for urn:p, and y;
    // id goes to its own field.
    size_t rest = 0;   // attributes read back into Rest (namespace declarations count)
  } cases[] = {
      {"held name gives the element name", [](Named& n) { n.XMLName = {"urn:a", "Thing"}; },
       "<Thing xmlns=\"urn:a\"></Thing>", 1},
      {"empty held name falls back on the type name", [](Named&) {}, "<Named></Named>"},
      {"whole attributes appended with their own names",
       [](Named& n) {
         n.Id = "7";
         n.Rest = {Attr{{"", "x"}, "1"}, Attr{{"urn:p", "y"}, "2"}};
       },
       "<Named id=\"7\" x=\"1\" xmlns:_=\"urn:p\" _:y=\"2\"></Named>", 3},
      {"attribute hook", [](Named& n) { n.Level.value = 3; }, "<Named level=\"L3\"></Named>"},
      {"name field as a child", [](Named& n) { n.Who = Name{"", "w"}; }, "<Named><who></who></Named>"},
      {"a captured default namespace is not written: the element name gives it",
       [](Named& n) {
         // The element's name already puts it in urn:a. Writing the captured declaration of urn:b
         // too would give the start tag two default namespaces, so only the one from the name goes
         // out.
         n.XMLName = {"urn:a", "Thing"};
         n.Rest = {Attr{{"", "xmlns"}, "urn:b"}};
       },
       "<Thing xmlns=\"urn:a\"></Thing>", 1},
      {"namespace declarations among whole attributes are not written",
       [](Named& n) { n.Rest = {Attr{{"xmlns", "p"}, "urn:p"}, Attr{{"", "xmlns"}, "urn:q"}, Attr{{"", "k"}, "v"}}; },
       "<Named k=\"v\"></Named>", 1},
      {"a held name that is no XML name fails", [](Named& n) { n.XMLName = {"p", ".a"}; }, ""},
      {"a whole attribute whose name is no XML name fails", [](Named& n) { n.Rest = {Attr{{"", "1x"}, "v"}}; }, ""},
      {"repeated attribute from a whole attribute fails",
       [](Named& n) {
         n.Id = "7";
         // The id field and this attribute would both be written as id, and an element may not
         // carry the same attribute twice.
         n.Rest = {Attr{{"", "id"}, "8"}};
       },
       ""},
  };
  for (const Case& c : cases) {
    // Adds the row's name to any failure below, including those whose own message says nothing of
    // the row.
    SCOPED_TRACE(c.name);
    Named n;
    c.set(n);
    auto doc = Marshal(n);
    if (c.want.empty()) {
      EXPECT_FALSE(doc.ok());
      continue;
    }
    ASSERT_TRUE(doc.ok()) << doc.error().Message();
    EXPECT_EQ(*doc, c.want);
    EXPECT_TRUE(XmllintAccepts(*doc));
    Named back;
    base::Error err = Unmarshal(*doc, &back);
    ASSERT_FALSE(err) << err.Message();
    // The members are compared one by one because back differs from n by design: its element name
    // is always filled in, and Rest may have gained declarations or lost ones that are not
    // written.
    EXPECT_EQ(back.Id, n.Id);
    EXPECT_EQ(back.Level.value, n.Level.value);
    // The decoder gives the element's own name, and every attribute no other field takes.
    EXPECT_EQ(back.XMLName.Local, n.XMLName.Local.empty() ? "Named" : n.XMLName.Local);
    EXPECT_EQ(back.Rest.size(), c.rest);
    EXPECT_EQ(back.Who.has_value(), n.Who.has_value());
  }

  // The prefix any is resolved, so the held name carries the namespace urn:q and not the prefix.
  // The level attribute goes to its own field, which leaves the declaration and k for Rest.
  Named got;
  base::Error err = Unmarshal("<any:Thing xmlns:any=\"urn:q\" level=\"L4\" k=\"v\"><who>text</who></any:Thing>", &got);
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(got.XMLName, (Name{"urn:q", "Thing"}));
  EXPECT_EQ(got.Level.value, 4);
  ASSERT_EQ(got.Rest.size(), 2u);  // the namespace declaration is an attribute too
  EXPECT_EQ(got.Rest[1], (Attr{{"", "k"}, "v"}));
  ASSERT_TRUE(got.Who.has_value());
  // A field holding a name takes only the child's name; the text inside it is dropped.
  EXPECT_EQ(*got.Who, (Name{"", "who"}));
  // A value the hook cannot read is an error, never an exception.
  for (const char* bad : {"3", "Lx", "L", "L99999999999", "L4x"}) {
    // The inputs are, in turn, a missing L, no digit after it, nothing after it, a number too
    // large for the field and trailing text. Each must be refused whole and quoted as it stood.
    EXPECT_EQ(Unmarshal(std::string("<Named level=\"") + bad + "\"/>", &got).Message(),
              std::string("level: want L<n>, have ") + bad);
  }

  // A type attribute the record read gives way to the one its typeattr field writes, so reading and
  // writing again gives the same document.
  Holder h;
  ASSERT_FALSE(DecodeWithTypes(kOpen + "<name>n</name><val xsi:type=\"Named\" p:k=\"v\">x</val></Holder>",
                               rt::TypeOf<Holder>(), &h));
  auto first = Marshal(h);
  ASSERT_TRUE(first.ok()) << first.error().Message();
  // The prefix p was never declared, so the decoder keeps it as the namespace itself, and writing
  // then declares p for "p". The text x is gone, as Named has no field for it, so this output and
  // not the input is what must stay the same from here on.
  EXPECT_EQ(*first, kOpen + "<name>n</name><val xmlns=\"urn:tarn25\" " + Xsi("Named") +
                        " xmlns:p=\"p\" p:k=\"v\"></val></Holder>");
  Holder again;
  ASSERT_FALSE(DecodeWithTypes(*first, rt::TypeOf<Holder>(), &again));
  auto second = Marshal(again);
  ASSERT_TRUE(second.ok()) << second.error().Message();
  // One pass may tidy the document, but a second must change nothing. Otherwise attributes or
  // declarations would pile up each time a record is read and written.
  EXPECT_EQ(*second, *first);

  // A template's default namespace declaration beside its namespaced name: once when equal, else an error.
  for (std::string ns : {"urn:a", "urn:b"}) {
    std::string out;
    StringWriter w(&out);
    Encoder e(&w);
    // The declaration is given as an ordinary attribute next to a name that already has a
    // namespace. With urn:a both say the same and are written once; with urn:b they contradict
    // each other and the encode has to fail.
    StartElement start{{"urn:a", "T"}, {Attr{{"", "xmlns"}, ns}}};
    xml_test::Moref m;
    base::Error err = EncodeElement(e, rt::TypeOf<xml_test::Moref>(), &m, &start);
    if (ns == "urn:a") {
      EXPECT_FALSE(err) << err.Message();
      // EncodeElement flushes before it returns, so out is complete here although the encoder is
      // still alive.
      EXPECT_EQ(out, "<T xmlns=\"urn:a\" type=\"\"></T>");
    } else {
      EXPECT_EQ(err.Message(), "xml: attribute xmlns repeated in <T>");
    }
  }

  // The record's name is set by its tag, so another local name is refused. The namespace is left
  // open, and the one found in the document is kept in the held name.
  xml_test::Fixed f;
  EXPECT_EQ(Unmarshal("<Other xmlns=\"urn:x\"/>", &f).Message(), "expected element type <Fixed> but have <Other>");
  ASSERT_FALSE(Unmarshal("<Fixed xmlns=\"urn:x\"><body>b</body></Fixed>", &f));
  EXPECT_EQ(f.XMLName, (Name{"urn:x", "Fixed"}));
  EXPECT_EQ(f.Body, "b");
}

// A field of any element takes the children no other field takes, in order;
// an element-name field behind a pointer is created for the name.
TEST(Unmarshal, AnyElementField) {
  xml_test::Open o;
  ASSERT_FALSE(Unmarshal("<Open><a type='T'>v</a><name>n</name><b/></Open>", &o));
  ASSERT_TRUE(o.XMLName.has_value());
  EXPECT_EQ(*o.XMLName, (Name{"", "Open"}));
  // This child stands between the two that Rest collects and must not appear there: fields with a
  // name of their own come first.
  EXPECT_EQ(o.Name, "n");
  ASSERT_EQ(o.Rest.size(), 2u);
  EXPECT_EQ(o.Rest[0].Type, "T");
  EXPECT_EQ(o.Rest[0].Value, "v");
  EXPECT_EQ(o.Rest[1].Value, "");
}

// An unset byte string is written empty unless the field omits it, and a start
// element without a name is refused.
TEST(Marshal, UnsetBytesAndNamelessStart) {
  xml_test::MaybeBytes b;
  // Both members are unset. Only data is written, because opt is the one that may be left out.
  EXPECT_EQ(Marshal(b).value_or("?"), "<MaybeBytes><data></data></MaybeBytes>");
  b.Data = std::vector<uint8_t>{'a', 'b'};
  // Set but empty is different from unset: opt now holds zero bytes and is written as an empty
  // element.
  b.Opt = std::vector<uint8_t>{};
  EXPECT_EQ(Marshal(b).value_or("?"), "<MaybeBytes><data>ab</data><opt></opt></MaybeBytes>");
  std::string out;
  StringWriter w(&out);
  Encoder e(&w);
  StartElement start{{"urn:a", ""}, {}};
  EXPECT_EQ(EncodeElement(e, rt::TypeOf<xml_test::MaybeBytes>(), &b, &start).Message(),
            "xml: EncodeElement of StartElement with missing name");
  // The refusal comes before any part of the element has reached the output.
  EXPECT_EQ(out, "");
}

TEST(Unmarshal, UnknownTypeIsSkippedAndReported) {
  std::vector<std::string> skipped;
  const std::string doc = kOpen + "<name>n</name><val " + Xsi("NewerType") + ">x</val></Holder>";
  StringReader in(doc);
  Decoder d(&in);
  d.TypeFunc = Lookup;
  // The listener receives views that own no text, so it makes strings of them before keeping them.
  // It has to be attached before Decode, since it is called while the document is read.
  d.Skipped = [&](std::string_view element, std::string_view type) {
    skipped.push_back(std::string(element) + " " + std::string(type));
  };
  Holder h;
  base::Error err = Decode(d, rt::TypeOf<Holder>(), &h);
  // A type nobody knows is not an error. The rest of the record is read as usual and only this
  // slot stays empty.
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(h.Name, "n");
  EXPECT_FALSE(h.Val.has_value());
  EXPECT_EQ(skipped, std::vector<std::string>{"val NewerType"});
  // Without a listener the element is skipped all the same.
  Holder quiet;
  ASSERT_FALSE(DecodeWithTypes(kOpen + "<val " + Xsi("NewerType") + ">x</val></Holder>", rt::TypeOf<Holder>(), &quiet));
  EXPECT_FALSE(quiet.Val.has_value());
}

TEST(Unmarshal, Time) {
  Holder h;
  // dateTime is a schema name, so it resolves without a registry. The two times differ in form,
  // one with a fraction and one without, and both are expected back as they were.
  ASSERT_FALSE(Unmarshal("<Holder xmlns='urn:tarn25'><val xsi:type='xsd:dateTime'>2024-01-02T03:04:05.5Z</val>"
                         "<at>2024-01-02T03:04:05Z</at></Holder>",
                         &h));
  ASSERT_TRUE(h.At.has_value());
  // Types are compared by address, as a type is described by one shared descriptor.
  ASSERT_EQ(h.Val.type(), &rt::kTimeType);
  auto doc = Marshal(h);
  ASSERT_TRUE(doc.ok());
  EXPECT_EQ(*doc, kOpen + "<name></name><val " + Xsi("xsd:dateTime") +
                      ">2024-01-02T03:04:05.5Z</val><at>2024-01-02T03:04:05Z</at></Holder>");
  Holder bad;
  EXPECT_TRUE(Unmarshal("<Holder xmlns='urn:tarn25'><at>yesterday</at></Holder>", &bad));
}

TEST(Marshal, CommentAndCDATA) {
  struct Case {
    std::string note, body, raw;
    std::string want;
    std::string raw_back;  // what the CDATA reads back as, when not `raw`
  } cases[] = {
      {"n", "b", "a<]]>b", "<Noted><!--n--><body>b</body><![CDATA[a<]]]]><![CDATA[>b]]></Noted>"},
      {"ends-", "", "", "<Noted><!--ends- --><body></body></Noted>"},
      {"", "", "\x01x", "<Noted><body></body><![CDATA[\uFFFDx]]></Noted>", "\uFFFDx"},
      // A comment is markup written as it stands: what XML cannot hold fails it.
      {"\x01", "", "", "xml: comment: "},
  };
  // The sequence ]]> would end a CDATA section early, so it is split: the first section holds
  // "a<]]" and the second ">b", which read back as one text. A comment that ends in a dash gets a
  // blank, because XML allows no dash right before the closing mark.
  for (const Case& c : cases) {
    xml_test::Noted n;
    n.Note = c.note;
    n.Body = c.body;
    n.Raw = c.raw;
    auto got = Marshal(n);
    if (!got.ok()) {
      // A row that fails without meaning to ends up here as well, and its message cannot begin
      // with the document it expected.
      EXPECT_TRUE(got.error().Message().starts_with(c.want)) << got.error().Message();
      continue;
    }
    EXPECT_EQ(*got, c.want);
    EXPECT_TRUE(XmllintAccepts(*got)) << *got;
    xml_test::Noted back;
    ASSERT_FALSE(Unmarshal(*got, &back));
    // Body and raw are compared but not the note, since a note that ends in a dash comes back with
    // the added blank.
    EXPECT_EQ(back.Raw, c.raw_back.empty() ? c.raw : c.raw_back);
    EXPECT_EQ(back.Body, c.body);
  }
}

TEST(Marshal, InnerXML) {
  struct Case {
    // Each row encodes a record of a different type, so it holds a function that does the encoding
    // and not the record.
    std::function<base::Result<std::string>()> marshal;
    std::string want;  // an error's beginning when it starts with "xml: "
  } cases[] = {
      {[] {
         xml_test::Fault f;
         f.Code = "c";
         // Inner XML is copied as it stands: the single quotes, the reference and the comment come
         // out unchanged, where ordinary text would have been escaped.
         f.Detail.Raw = "<a x='1'>t&amp;</a><!--k-->\n<b/>";
         return Marshal(f);
       },
       "<Fault><code>c</code><detail><a x='1'>t&amp;</a><!--k-->\n<b/></detail></Fault>"},
      {[] {
         xml_test::Captured c;
         c.Raw = "<x/>";
         c.Code = "c";
         return Marshal(c);
       },
       "<Captured><x/><code>c</code></Captured>"},
      {[] { return Marshal(xml_test::Fault{}); }, "<Fault><code></code><detail></detail></Fault>"},
      {[] {
         xml_test::InnerBytes b;
         b.Raw = std::vector<uint8_t>{'<', 'y', '/', '>'};
         return Marshal(b);
       },
       "<InnerBytes><y/></InnerBytes>"},
      {[] { return Marshal(xml_test::InnerBytes{}); }, "<InnerBytes></InnerBytes>"},
      {[] {
         xml_test::InnerCount n;
         n.N = 5;
         return Marshal(n);
       },
       "<InnerCount><N>5</N></InnerCount>"},
      {[] {
         xml_test::Fault f;
         // 0xff is not valid UTF-8. In text it would be replaced by U+FFFD, but inner XML is not
         // altered on its way out, so here it is an error.
         f.Detail.Raw = "<a>\xff</a>";
         return Marshal(f);
       },
       "xml: inner XML: "},
  };
  for (const Case& c : cases) {
    auto got = c.marshal();
    if (c.want.starts_with("xml: ")) {
      ASSERT_FALSE(got.ok()) << c.want;
      EXPECT_TRUE(got.error().Message().starts_with(c.want)) << got.error().Message();
      continue;
    }
    ASSERT_TRUE(got.ok()) << c.want << ": " << got.error().Message();
    EXPECT_EQ(*got, c.want);
    EXPECT_TRUE(XmllintAccepts(*got)) << *got;
  }
  // What a reply's inner XML held goes back out unchanged.
  xml_test::Fault f;
  // The document uses the very forms the encoder writes for the record around the detail, so that
  // the whole text can be compared and not just the captured part.
  const std::string doc = "<Fault><code>c</code><detail><a x=\"1\">t&amp;<b/></a>\n</detail></Fault>";
  ASSERT_FALSE(Unmarshal(doc, &f));
  EXPECT_EQ(*Marshal(f), doc);
}

TEST(Marshal, IndentPutsCommentsOnTheirOwnLines) {
  xml_test::Noted n;
  n.Note = "n";
  n.Body = "b";
  std::string out;
  {
    // The encoder writes into out, which is compared only after this block has ended the encoder's
    // life.
    Encoder e(&out);
    e.Indent("", "  ");
    ASSERT_FALSE(EncodeElement(e, rt::TypeOf<xml_test::Noted>(), &n, nullptr));
  }
  EXPECT_EQ(out, "<Noted>\n  <!--n-->\n  <body>b</body>\n</Noted>");
  EXPECT_TRUE(XmllintAccepts(out)) << out;
}

TEST(Unmarshal, InnerXML) {
  struct Case {
    std::string doc, want;
  } cases[] = {
      {"<Fault><code>c</code><detail><a x='1'>t&amp;</a><!--k--><b/></detail></Fault>",
       "<a x='1'>t&amp;</a><!--k--><b/>"},
      {"<Fault><detail></detail></Fault>", ""},
      {"<Fault><detail>text<n><detail>inner</detail></n></detail ></Fault>",
       "text<n><detail>inner</detail></n>"},
  };
  // The last row has a detail inside the detail. The capture must run to the matching end tag and
  // not to the first one of that name, and the end tag itself is left out, even when it is written
  // with a blank.
  for (const Case& c : cases) {
    xml_test::Fault f;
    base::Error err = Unmarshal(c.doc, &f);
    ASSERT_FALSE(err) << err.Message();
    EXPECT_EQ(f.Detail.Raw, c.want) << c.doc;
  }
  // A child read into a field is captured too, text and end tag included.
  xml_test::Captured got;
  ASSERT_FALSE(Unmarshal("<Captured><code>c</code>tail<x/></Captured>", &got));
  EXPECT_EQ(got.Code, "c");
  // The text and the x, which no field takes, are captured all the same, and so is the child that
  // also filled Code.
  EXPECT_EQ(got.Raw, "<code>c</code>tail<x/>");
}

// A record that captures its inner XML inside one that captures its own gets
// its own content too, whatever way its element is read.
TEST(Unmarshal, InnerXMLInsideACapture) {
  struct Case {
    std::string doc;
    std::vector<std::string> children;  // the inner XML of each child, in order
  } cases[] = {
      {"<Capturing><child><code>1</code>x<b/></child><tail/></Capturing>", {"<code>1</code>x<b/>"}},
      {"<Capturing><child>text only</child><child/><child></child></Capturing>", {"text only", "", ""}},
      {"<Capturing>\n <child><code>a&amp;b</code><child>n</child></child>\n</Capturing>",
       {"<code>a&amp;b</code><child>n</child>"}},
      {"<Capturing><child >&lt;t&gt;</child ><x><child>skipped</child></x><child><!--c--></child></Capturing>",
       {"&lt;t&gt;", "<!--c-->"}},
  };
  for (const Case& c : cases) {
    // The outer record must capture everything between the root's start and end tags. That is cut
    // from the document itself: after the first '>' and up to the last "</". This works because
    // the root tags in the table have no attributes.
    std::string inner = c.doc.substr(c.doc.find('>') + 1);
    inner.resize(inner.rfind("</"));
    for (size_t chunk : {size_t{0}, size_t{1}}) {
      xml_test::Capturing got;
      // Piece size 0 goes through Unmarshal, which reads the text in place, and size 1 through a
      // reader. A nested capture has to come out the same both ways.
      base::Error err = chunk == 0 ? Unmarshal(c.doc, &got) : DecodeWithTypes(c.doc, rt::TypeOf<xml_test::Capturing>(), &got, chunk);
      ASSERT_FALSE(err) << c.doc << ": " << err.Message();
      EXPECT_EQ(got.Raw, inner) << c.doc;
      std::vector<std::string> children;
      for (const xml_test::CapturedChild& child : got.Child) children.push_back(child.Raw);
      // A child inside another child belongs to that one's text and makes no entry of its own, and
      // one inside the unknown x is skipped, though the outer capture still contains it.
      EXPECT_EQ(children, c.children) << c.doc << " in pieces of " << chunk;
    }
  }
}

TEST(Unmarshal, TypeAttrField) {
  xml_test::Typed t;
  // The plain type attribute and the xsi one compete for a single field, and the xsi one is
  // expected to stay.
  ASSERT_FALSE(Unmarshal("<T type='plain' xsi:type='named'>x</T>", &t));
  EXPECT_EQ(t.Type, "named");
  EXPECT_EQ(t.Text, "x");
}

TEST(SchemaNames, BothWays) {
  struct Case {
    const rt::Type* t;
    std::string name;
    // Not every name leads back. Both kIntType and kInt64Type are written as xsd:long, which can
    // stand for only one of them, and Moref is a declared name that only a registry can resolve.
    bool decodes;  // stringToType(name) gives t back
  } cases[] = {
      {&rt::kBoolType, "xsd:boolean", true},     {&rt::kInt8Type, "xsd:byte", true},
      {&rt::kInt16Type, "xsd:short", true},      {&rt::kInt32Type, "xsd:int", true},
      {&rt::kInt64Type, "xsd:long", true},       {&rt::kIntType, "xsd:long", false},
      {&rt::kUint8Type, "xsd:unsignedByte", true}, {&rt::kUint16Type, "xsd:unsignedShort", true},
      {&rt::kUint32Type, "xsd:unsignedInt", true}, {&rt::kUint64Type, "xsd:unsignedLong", true},
      {&rt::kUintType, "xsd:unsignedLong", false}, {&rt::kFloat32Type, "xsd:float", true},
      {&rt::kFloat64Type, "xsd:double", true},   {&rt::kStringType, "xsd:string", true},
      {&rt::kTimeType, "xsd:dateTime", true},    {&rt::kBytesType, "xsd:base64Binary", true},
      {rt::TypeOf<Moref>(), "Moref", false},
  };
  for (const Case& c : cases) {
    auto got = typeToString(c.t);
    ASSERT_TRUE(got.ok()) << c.name;
    EXPECT_EQ(*got, c.name);
    // Tests both directions: where decodes is false, the name must give another type or none.
    EXPECT_EQ(stringToType(c.name) == c.t, c.decodes) << c.name;
  }
  // The match is exact, so a missing prefix or a different one for the same schema finds nothing.
  for (const char* miss : {"int", "xs:int", "AnyType", ""}) EXPECT_EQ(stringToType(miss), nullptr) << miss;
  // A list has no schema name of its own. This is why a dynamic value holding one is written as a
  // typed element per item.
  auto bad = typeToString(rt::TypeOf<std::vector<std::string>>());
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().Message(), "don't know what to do for type: []string");
}

}  // namespace
}  // namespace xml
