// The field-wise conversion over a module's table of typed conversions.
#include "kube/meta/convert.h"

#include <gtest/gtest.h>

#include "json/json.h"
#include "kube/kube_test.h"

namespace kube::meta::conversion {
namespace {

using kube_test::CountText;
using kube_test::HolderV1;
using kube_test::HolderV2;
using kube_test::PartV1;
using kube_test::PartV2;

// Declared ahead because the pair table needs its address while its body needs the table.
base::Error Marked(const PartV1& in, PartV2& out, Scope* s);

// A module whose part conversion has a hand-written step, and one with none.
constinit const Pair kMarkedPairs[] = {PairOf<&Marked>("Marked", false)};
constinit const Table kMarking{kMarkedPairs};
// With no pairs at all, it sends the same part records field by field.
constinit const Table kPlain{};

// Uses Auto and not Carry for the plain fields: Carry would find this same pair in kMarking and
// call Marked again without end. The added "!" makes it visible in the output which parts came
// through the typed conversion.
base::Error Marked(const PartV1& in, PartV2& out, Scope* s) {
  BASE_RETURN_IF_ERROR(Auto(kMarking, in, out, s));
  out.Name += "!";
  return {};
}

PartV1 MakePart(const char* name, int32_t count, const char* note) {
  PartV1 p;
  p.Name = name;
  p.Count = count;
  p.Note = note;
  return p;
}

// Spare is left absent, so a case that needs it has to add it. The notes are set but appear in
// none of the expected texts.
HolderV1 Sample() {
  HolderV1 h;
  h.Part = MakePart("a", 1, "left behind");
  h.Parts.emplace().push_back(MakePart("b", 2, "x"));
  h.Tags = {"t"};
  return h;
}

std::string JSON(const HolderV2& h) {
  base::Result<std::string> text = json::Marshal(h);
  // A failed encoding returns its message, which then shows up in the comparison.
  return text.ok() ? *text : text.error().Message();
}

// The tables are asked in turn about the same record type, so what one
// answered for a type never stands for the other's answer.
TEST(FieldWiseConversion, EveryDepthThroughItsOwnTable) {
  struct Case {
    const char* name;
    const Table* table;
    void (*change)(HolderV1&);
    const char* want;
  };
  // The row order exercises the cached lookup. In a fresh process the first row stores kPlain as
  // the answer for PartV1; kMarking must then see that this is not its own and search its pairs,
  // and the third row returns to the stored answer.
  const Case cases[] = {
      {"no pair: field by field", &kPlain, [](HolderV1&) {},
       R"({"part":{"name":"a","count":1},"parts":[{"name":"b","count":2}],"spare":null,"tags":["t"]})"},
      {"pair at every depth", &kMarking, [](HolderV1& h) { h.Spare.emplace().Name = "c"; },
       R"({"part":{"name":"a!","count":1},"parts":[{"name":"b!","count":2}],"spare":{"name":"c!","count":0},)"
       R"("tags":["t"]})"},
      {"no pair again", &kPlain, [](HolderV1& h) { h.Spare.emplace().Name = "c"; },
       R"({"part":{"name":"a","count":1},"parts":[{"name":"b","count":2}],"spare":{"name":"c","count":0},)"
       R"("tags":["t"]})"},
      {"absent and empty lists kept apart", &kMarking,
[](HolderV1& h) { h.Parts.emplace(); },
       R"({"part":{"name":"a!","count":1},"parts":[],"spare":null,"tags":["t"]})"},
      {"absent list stays absent", &kPlain, [](HolderV1& h) { h.Parts.reset(); },
       R"({"part":{"name":"a","count":1},"parts":null,"spare":null,"tags":["t"]})"},
  };
  for (const Case& c : cases) {
    HolderV1 in = Sample();
    c.change(in);
    // Compared after the conversion to show that the source was left unchanged.
    const HolderV1 before = in;
    HolderV2 out;
    ASSERT_FALSE(Auto(*c.table, in, out)) << c.name;
    EXPECT_EQ(JSON(out), c.want) << c.name;
    EXPECT_EQ(in, before) << c.name;
  }
}

TEST(FieldWiseConversion, FieldsOfOtherKindsAreAnError) {
  // Count is an int32 here and a string in the target, and differing kinds are refused, not
  // formatted as text.
  PartV1 in = MakePart("a", 1, "");
  CountText out;
  base::Error err = Auto(kPlain, in, out);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "conversion: cannot convert int32 to string");
}

}  // namespace
}  // namespace kube::meta::conversion
