// Inputs that once cost time growing with the square of their size: each
// entry point must take about four times as long at 4N as at N. The bound is
// loose (linear gives 4, quadratic 16) since the suite runs under sanitizers
// on a busy machine; the best of a few runs is compared.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <iostream>
#include <map>
#include <string>

#include "yaml/decode.h"
#include "yaml/document.h"
#include "yaml/document_parser.h"
#include "yaml/json.h"
#include "yaml/ordered_map.h"
#include "yaml/records.h"
#include "yaml/testing/growth_inputs.h"

namespace yaml {
namespace {

using namespace yaml::growth;

using Input = std::string (*)(int);
using Entry = std::function<bool(const std::string&)>;

// Like the other entry functions, returns true only when the work succeeded, so that an early
// failure cannot pass for a fast run. BestSeconds checks the answer.
bool GenericMap(const std::string& text) {
  PlainValue v;
  return Unmarshal(text, &v).ok() && v.IsUnorderedMap();
}

bool PlainDocument(const std::string& text) {
  Decoder d(text);
  PlainValue v;
  auto r = d.Decode(&v);
  // The result must hold no error and the flag inside it must be true as well; only then is v
  // looked at.
  return r.ok() && *r && v.IsString();
}

// Strict mode adds the duplicate key checks to the work of GenericMap, which is the part this
// entry is there to time.
bool StrictGenericMap(const std::string& text) {
  Decoder d(text);
  d.SetStrict(true);
  PlainValue v;
  auto r = d.Decode(&v);
  return r.ok() && *r;
}

bool MapSlices(const std::string& text) {
  Decoder d(text);
  d.SetForceMapSlice(true);
  PlainValue v;
  auto r = d.Decode(&v);
  return r.ok() && *r && v.IsMapSlice();
}

bool DocumentModel(const std::string& text) { return meta::NewDocumentSetFromBytes(text, {}).ok(); }

bool JSONValue(const std::string& text) { return DecodeJSONValue(text).ok(); }

// Decodes straight into nested standard maps, so the input has to be a mapping of mappings with
// text values.
bool TypedMaps(const std::string& text) {
  std::map<std::string, std::map<std::string, std::string>> out;
  return DecodeRecord(text, &out).ok();
}

bool OverriddenKeys(const std::string& text) {
  auto set = meta::NewDocumentSetFromBytes(text, {});
  if (!set.ok()) return false;
  (*set)->OverrideMapKeys();
  auto m = meta::As<meta::Map>((*set)->items[0]->value);
  // When the root has exactly two entries, the check moves to the mapping under the second;
  // otherwise it stays on the root. As may yield null here, which the return below tests before
  // using m.
  if (m && m->items.size() == 2) m = meta::As<meta::Map>(m->items[1]->value);  // merge then override: "m"
  return m && !m->items.empty();
}

bool DocumentToPlain(const std::string& text) {
  auto set = meta::NewDocumentSetFromBytes(text, {});
  return set.ok() && (*set)->items[0]->AsInterface().IsOrderedMap();
}

// Decodes to a map slice, copies its items into an ordered map and converts that. All three steps
// are timed, so each has to stay linear for the case to hold.
bool OrderedMapToPlain(const std::string& text) {
  Decoder d(text);
  d.SetForceMapSlice(true);
  PlainValue v;
  auto r = d.Decode(&v);
  if (!r.ok() || !*r || !v.IsMapSlice()) return false;
  auto om = orderedmap::NewMap();
  for (const MapItem& it : *v.AsMapSlice()) om->items.push_back({it.key, it.value});
  PlainValue out = meta::NewGoFromAST(PlainValue(om));
  // Equal lengths show that the conversion dropped or joined no key.
  return out.IsOrderedMap() && out.AsOrderedMap()->Len() == om->Len();
}

// Parsing and printing are timed together; the text only has to be non-empty, its content is not
// compared.
bool PrintedDocument(const std::string& text) {
  auto set = meta::NewDocumentSetFromBytes(text, {});
  if (!set.ok()) return false;
  auto out = (*set)->AsBytes();
  return out.ok() && !out->empty();
}

// Takes the minimum and not the mean, since other load on the machine can only make a run longer.
double BestSeconds(const Entry& entry, const std::string& text) {
  double best = 1e9;
  for (int run = 0; run < 3; run++) {
    auto t0 = std::chrono::steady_clock::now();
    bool ok = entry(text);
    // Read before the expectation below, so the check does not count towards the time.
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_TRUE(ok);
    best = std::min(best, s);
  }
  return best;
}

// Each row pairs an input generator with one entry point, so a failure names both the shape and
// the decoder. With n at 2500 the larger input has a size of 10000.
TEST(Growth, DecodersAreLinearInKeysMergesAndDirectives) {
  struct Case {
    const char* what;
    Input input;
    Entry entry;
    int n;
  } cases[] = {
      {"flat map, generic map", FlatMap, GenericMap, 2500},
      {"flat map, generic map with duplicate checks", FlatMap, StrictGenericMap, 2500},
      {"integer keys alike in their low bits, generic map", SpacedIntegerKeys, GenericMap, 2500},
      {"integer keys alike in their low bits, JSON value", SpacedIntegerKeys, JSONValue, 2500},
      {"merged sequence, generic map", MergeSequence, GenericMap, 2500},
      {"merged sequence, map slices", MergeSequence, MapSlices, 2500},
      {"merged sequence, document model", MergeSequence, DocumentModel, 2500},
      {"merged sequence, JSON value", MergeSequence, JSONValue, 2500},
      {"merged sequence, typed maps", MergeSequence, TypedMaps, 2500},
      {"merge then override, generic map", MergeThenOverride, GenericMap, 2500},
      {"merge then override, JSON value", MergeThenOverride, JSONValue, 2500},
      {"merge then override, typed maps", MergeThenOverride, TypedMaps, 2500},
      {"%TAG directives, plain value", TagDirectives, PlainDocument, 2500},
      {"%TAG directives, document model", TagDirectives, DocumentModel, 2500},
      {"flat map, document keys overridden", FlatMap, OverriddenKeys, 2500},
      {"merge then override, document keys overridden", MergeThenOverride, OverriddenKeys, 2500},
      {"integer keys, document to plain value", SpacedIntegerKeys, DocumentToPlain, 2500},
      {"flat map, ordered map to plain value", FlatMap, OrderedMapToPlain, 2500},
      {"integer keys, ordered map to plain value", SpacedIntegerKeys, OrderedMapToPlain, 2500},
      {"flat map, document printed", FlatMap, PrintedDocument, 2500},
      {"integer keys, document printed", SpacedIntegerKeys, PrintedDocument, 2500},
      {"float keys, document printed", FloatKeys, PrintedDocument, 2500},
      {"sequence keys, document printed", SequenceKeys, PrintedDocument, 2500},
  };
  for (const Case& c : cases) {
    // The text is built as an argument, before BestSeconds starts its clock, and serves all three
    // runs.
    double small = BestSeconds(c.entry, c.input(c.n));
    double large = BestSeconds(c.entry, c.input(4 * c.n));
    std::cout << c.what << ": N=" << c.n << " " << small << " s, 4N " << large << " s\n";
    // The factor 8 lies between linear and quadratic growth: from 0.01 s, linear work reaches
    // about 0.04 s and passes under 0.08 s, quadratic work reaches about 0.16 s and fails. EXPECT
    // lets the remaining rows run after a failure.
    EXPECT_LT(large, 8 * small) << c.what << ": " << small << " s at N=" << c.n << ", " << large << " s at 4N";
  }
}

}  // namespace
}  // namespace yaml
