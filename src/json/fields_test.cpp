/*
 * Checks how the codec turns a runtime type descriptor into a member list: which fields survive
 * when embedded records clash, how tag text is split and validated, and how keys are matched
 * without regard to case. The tests look up descriptors through json::CachedTypeFields, which
 * returns the same list for a descriptor on every call. One test races that first lookup on a
 * descriptor of its own and then frees the list.
 */
#include "json/fields.h"

#include <gtest/gtest.h>

#include <thread>

#include "json/json_test.h"

namespace json_test {

namespace {

// Keeps the order of the list, so the comparisons below check the order of members as well as
// which ones were kept.
std::vector<std::string> Names(const rt::Type* t) {
  std::vector<std::string> out;
  for (const auto& f : json::CachedTypeFields(t).list) out.push_back(f.name);
  return out;
}

TEST(FieldsTest, SelectionAndDominance) {
  using V = std::vector<std::string>;
  EXPECT_EQ(Names(&kOuterType), (V{"Depth", "Name"}));     // shallower Name wins
  EXPECT_EQ(Names(&kBothXType), (V{}));                    // equal depth, both untagged
  EXPECT_EQ(Names(&kOneTaggedType), (V{"X"}));             // the tagged one wins
  EXPECT_EQ(Names(&kTwiceBothType), (V{"Own"}));           // same record twice at one depth
  EXPECT_EQ(Names(&kNamedEmbedType), (V{"inner", "after"}));
  EXPECT_EQ(Names(&kTagsType), (V{"a b", "Quote", "Slash", "-", "<x>", "ptr", "rec", "list"}));
  EXPECT_EQ(Names(&kEmbedPtrType), (V{"Deep", "Top"}));

  // The surviving X is located by a path of positions: field 1 of the record, then field 0 inside
  // it.
  const auto& one = json::CachedTypeFields(&kOneTaggedType).list[0];
  EXPECT_EQ(one.index, (std::vector<int>{1, 0}));
  EXPECT_TRUE(one.tag);
  // The cache returns the same list every time.
  EXPECT_EQ(&json::CachedTypeFields(&kTagsType), &json::CachedTypeFields(&kTagsType));
}

TEST(FieldsTest, ConcurrentFirstUseStoresOneList) {
  // A fresh descriptor with the fields of Outer, so that its cache is empty.
  rt::Type fresh{.kind = rt::Kind::kStruct,
                 .size = kOuterType.size,
                 .align = kOuterType.align,
                 .name = "Fresh",
                 .ops = kOuterType.ops,
                 .fields = kOuterType.fields,
                 .num_fields = kOuterType.num_fields};
  // Sized up front so that each thread writes an element of its own and needs no lock.
  std::vector<const json::StructFields*> seen(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < seen.size(); i++) {
    // i is captured by value because the loop goes on changing it while the threads run.
    threads.emplace_back([&, i] { seen[i] = &json::CachedTypeFields(&fresh); });
  }
  for (auto& t : threads) t.join();
  for (const auto* s : seen) EXPECT_EQ(s, seen[0]);
  EXPECT_EQ(Names(&fresh), Names(&kOuterType));
  delete seen[0];  // the cache of a stack descriptor dies with it
}

TEST(FieldsTest, TagOptionsAndNames) {
  const auto& list = json::CachedTypeFields(&kTagsType).list;
  // An unknown name records a failure and falls back to the first entry, so the remaining checks
  // still run; this needs a non-empty list.
  auto find = [&](std::string_view n) -> const json::FieldInfo& {
    for (const auto& f : list) {
      if (f.name == n) return f;
    }
    ADD_FAILURE() << n;
    return list[0];
  };
  EXPECT_TRUE(find("Quote").omit_empty);  // the name was invalid, the options still count
  EXPECT_FALSE(find("Quote").tag);
  EXPECT_TRUE(find("ptr").quoted);        // pointer to an integer
  EXPECT_FALSE(find("rec").quoted);
  EXPECT_FALSE(find("list").quoted);
  EXPECT_EQ(find("ptr").typ, &rt::kInt64Type);
  EXPECT_EQ(find("<x>").name_non_esc, "\"<x>\":");
  EXPECT_EQ(find("<x>").name_esc_html, "\"\\u003cx\\u003e\":");

  EXPECT_EQ(json::ParseTag("a,omitempty,string").first, "a");
  EXPECT_EQ(json::ParseTag("a,omitempty,string").second, "omitempty,string");
  EXPECT_EQ(json::ParseTag("a").second, "");
  EXPECT_TRUE(json::TagOptionsContain("omitempty,string", "string"));
  // Options are compared as whole items between commas, so string is not found inside strings.
  EXPECT_FALSE(json::TagOptionsContain("omitempty,strings", "string"));
  EXPECT_FALSE(json::TagOptionsContain("", "string"));
  EXPECT_TRUE(json::IsValidTag("a b!#$%&()*+-./:;<=>?@[]^_{|}~"));
  EXPECT_TRUE(json::IsValidTag("héllo1"));
  EXPECT_FALSE(json::IsValidTag(""));
  EXPECT_FALSE(json::IsValidTag("a\"b"));
  EXPECT_FALSE(json::IsValidTag("a\\b"));
  EXPECT_FALSE(json::IsValidTag("a,b"));
}

TEST(FieldsTest, FoldMatchers) {
  // U+212A and U+017F fold to ASCII k and s, so a key may match a name of a different byte length.
  struct Case {
    std::string_view name, key;
    bool match;
  } cases[] = {
      {"Kind", "\xE2\x84\xAAind", true},  // Kelvin sign for K
      {"kind", "\xE2\x84\xAAIND", true},
      {"Size", "\xC5\xBFIZE", true},      // long s for S
      {"Kind", "kind", true},
      {"Kind", "Kin", false},
      {"Kind", "Kinds", false},
      {"Abc", "aBC", true},
      {"Abc", "aBd", false},
      {"a_1", "A_1", true},
      {"a_1", "a-1", false},
      {"héllo", "HÉLLO", true},
      {"héllo", "hello", false},
      {"Name", "NAME", true},
      {"Name", "N\xE2\x84\xAAme", false},
  };
  for (const auto& c : cases) {
    json::FoldFn f = json::FoldFunc(c.name);
    EXPECT_EQ(f(c.name, c.key), c.match) << c.name << " vs " << c.key;
  }
}

}  // namespace
}  // namespace json_test
