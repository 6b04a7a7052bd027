#include "zel/client/list_body.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "json/scanner.h"

namespace client {
namespace {

struct Outcome {
  std::vector<std::string> items;  // each item written back compactly
  std::string cont;
  std::string err;
};

// Feeds `body` to `r` in pieces of `piece` bytes (0: whole) and finishes it.
base::Error FeedAll(ListBodyReader& r, std::string_view body, size_t piece) {
  base::Error err;
  if (piece == 0) {
    err = r.Feed(body);
  } else {
    for (size_t i = 0; i < body.size() && !err; i += piece) err = r.Feed(body.substr(i, piece));
  }
  if (!err) err = r.Finish();
  return err;
}

// Reads `body` in pieces of `piece` bytes (0: whole); `list_kind` is the
// kind expected, if any. Items voided by a restart are dropped.
Outcome Read(std::string_view body, size_t piece, std::string_view list_kind = "") {
  Outcome out;
  ListBodyReader r([&](const json::Value& item) { out.items.push_back(item.ToString()); });
  r.OnRestart([&] { out.items.clear(); });
  if (!list_kind.empty()) r.ExpectKind(list_kind);
  base::Error err = FeedAll(r, body, piece);
  out.err = err.Message();
  out.cont = r.Continue();
  return out;
}

TEST(ListBodyReaderTest, ItemsWhateverTheSplit) {
  struct Case {
    std::string body;
    std::vector<std::string> items;
    std::string cont;
  } cases[] = {
      {R"({"kind":"MachineList","metadata":{"resourceVersion":"7"},"items":[{"a":1},{"b":[2,{"c":"]}"}]}]})",
       {R"({"a":1})", R"({"b":[2,{"c":"]}"}]})"}},
      // Brackets and quotes inside strings, escapes, nesting, scalars as items.
      {" {\"items\" : [ {\"s\":\"a\\\"}{[\\\\\"} , 3 , \"x\" , null , [ ] ] , \"kind\" : \"L\" } \n",
       {R"({"s":"a\"}{[\\"})", "3", R"("x")", "null", "[]"}},
      {R"({"metadata":{"continue":"tok/1"},"items":[]})", {}, "tok/1"},
      {R"({"items":[{"k":1}],"metadata":{"continue":"after"}})", {R"({"k":1})"}, "after"},
      // Null items, an escaped key.
      {R"({"items":null})", {}},
      {R"({"kind":"ClusterList","items":null,"metadata":{}})", {}},
      {R"({"\u0069tems":[{"a":2}]})", {R"({"a":2})"}},
  };
  for (const auto& tc : cases) {
    for (size_t piece : {0, 1, 2, 3, 7, 64}) {
      Outcome o = Read(tc.body, piece);
      EXPECT_EQ(o.err, "") << tc.body << " / " << piece;
      EXPECT_EQ(o.items, tc.items) << tc.body << " / " << piece;
      EXPECT_EQ(o.cont, tc.cont) << tc.body << " / " << piece;
    }
  }
}

TEST(ListBodyReaderTest, InvalidAnswers) {
  struct Case {
    std::string body;
    std::string err;
    size_t itemsBefore;
  } cases[] = {
      {R"([{"a":1}])", "invalid character '[' looking for beginning of the list object", 0},
      {R"({"items":[{"a":1},{"a":}]})", "invalid character '}' looking for beginning of value", 1},
      {R"({"items":[{"a":1} {"a":2}]})", "invalid character '{' after array element", 1},
      {R"({"kind":"L" "items":[]})", "invalid character '\"' after object key:value pair", 0},
      {R"({"kind" "L"})", "invalid character '\"' after object key", 0},
      {R"({kind:1})", "invalid character 'k' looking for beginning of object key string", 0},
      {R"({"kind":tru})", "invalid character '}' in literal", 0},
      {R"({"items":[1,fals]})", "invalid character ']' in literal", 1},
      {R"({"kind":1x})", "invalid character 'x' after top-level value", 0},
      {R"({"items":[]} {})", "invalid character '{' after top-level value", 0},
      {R"({"items":[{"a":1},{"a")", "unexpected end of JSON input", 1},
      {R"({"items":[{"a":1})", "unexpected end of JSON input", 1},
      {R"({"kind":"L")", "unexpected end of JSON input", 0},
      // No list at all: no items, items of another type, nothing but white space.
      {R"({})", "a list holds an array of items, this answer none", 0},
      {R"({"kind":"ClusterList","metadata":{}})", "a list holds an array of items, this answer none", 0},
      {R"({"items":{"a":1}})", "a list holds an array of items, this answer none", 0},
      {R"({"items":"none"})", "a list holds an array of items, this answer none", 0},
      {" \n", "a list holds an array of items, this answer none", 0},
      {"", "a list holds an array of items, this answer none", 0},
  };
  for (const auto& tc : cases) {
    for (size_t piece : {0, 1, 5}) {
      Outcome o = Read(tc.body, piece);
      EXPECT_EQ(o.err, tc.err) << tc.body << " / " << piece;
      EXPECT_EQ(o.items.size(), tc.itemsBefore) << tc.body << " / " << piece;
    }
  }
  // The offset counts from the start of the answer, across pieces.
  ListBodyReader r([](const json::Value&) {});
  EXPECT_FALSE(r.Feed(R"({"items":[)"));
  base::Error err = r.Feed(R"({"a":1}x)");
  ASSERT_NE(err.Find<json::SyntaxError>(), nullptr);
  EXPECT_EQ(err.Find<json::SyntaxError>()->offset, 18);
  EXPECT_EQ(r.Feed("]}").Message(), err.Message()) << "errors stick";
}

// A member given twice counts as its last, as in a document: items of an
// earlier "items" are withdrawn, and do not count towards the item limit.
TEST(ListBodyReaderTest, RepeatedItemsTheLastCounts) {
  struct Case {
    std::string body;
    std::vector<std::string> items;
    std::string err;
  } cases[] = {
      {R"({"items":[{}],"items":[]})", {}},
      {R"({"items":[{"a":1}],"items":[{"b":2}]})", {R"({"b":2})"}},
      {R"({"items":[{"a":1}],"items":null})", {}},
      {R"({"items":null,"items":[1]})", {"1"}},
      {R"({"items":[],"items":[1]})", {"1"}},
      {R"({"items":[1],"kind":"X","items":[2],"metadata":{},"items":[3,4]})", {"3", "4"}},
      {R"({"items":[1,2],"items":[3,4]})", {"3", "4"}},  // within the limit of 2 items
      {R"({"items":[1],"items":{}})", {"1"}, "a list holds an array of items, this answer none"},
      {R"({"items":[1],"items":[1,2,3]})", {"1", "2"}, "the list holds more than 2 items"},
  };
  for (const Case& c : cases) {
    for (size_t piece : {0, 1, 3}) {
      std::vector<std::string> items;
      ListBodyReader r([&](const json::Value& item) { items.push_back(item.ToString()); }, 2);
      r.OnRestart([&] { items.clear(); });
      base::Error err = FeedAll(r, c.body, piece);
      EXPECT_EQ(err.Message(), c.err) << c.body << " / " << piece;
      EXPECT_EQ(items, c.items) << c.body << " / " << piece;
    }
  }
  // A reader that cannot withdraw what it handed over refuses such an
  // answer; one whose earlier items were empty needs nothing withdrawn.
  for (auto [body, err] : {std::pair{R"({"items":[1],"items":[]})", "the list holds \"items\" twice"},
                           std::pair{R"({"items":[],"items":null,"items":[1]})", ""}}) {
    ListBodyReader r([](const json::Value&) {});
    base::Error e = r.Feed(body);
    if (!e) e = r.Finish();
    EXPECT_EQ(e.Message(), err) << body;
  }
  // On a later page only that page's items are withdrawn.
  std::vector<std::string> items;
  size_t page_start = 0;
  ListBodyReader r([&](const json::Value& item) { items.push_back(item.ToString()); });
  r.OnRestart([&] { items.resize(page_start); });
  ASSERT_FALSE(r.Feed(R"({"items":[0],"metadata":{"continue":"a"}})"));
  ASSERT_FALSE(r.Finish());
  r.NextPage();
  page_start = items.size();
  ASSERT_FALSE(r.Feed(R"({"items":[1],"items":[2]})"));
  ASSERT_FALSE(r.Finish());
  EXPECT_EQ(items, (std::vector<std::string>{"0", "2"}));
}

// A list of another kind than the one asked for, or an item of another kind
// than the list's, fails at the list's end naming both, the list's kind
// first; a list or item that names no kind is taken. Items of another kind
// are not handed over, and those of an "items" given again count no more.
TEST(ListBodyReaderTest, KindsOfTheListAndItsItems) {
  struct Case {
    std::string body;
    std::string err;
    size_t items;  // handed over
  } cases[] = {
      {R"({"kind":"ClusterList","items":[{"kind":"Cluster"},{"metadata":{}}]})", "", 2},
      {R"({"items":[{}],"kind":""})", "", 1},
      {R"({"kind":5,"items":[1,"x",[],{"kind":7}]})", "", 4},
      {R"({"kind":"SecretList","kind":"ClusterList","items":[]})", "", 0},
      {R"({"kind":"SecretList","apiVersion":"v1","metadata":{},)"
       R"("items":[{"kind":"Secret","apiVersion":"v1","metadata":{"name":"s1","namespace":"kube-system"}}]})",
       R"(want kind "ClusterList", got kind "SecretList")", 0},
      {R"({"kind":"SecretList","items":[{"metadata":{"name":"s1"}}]})",
       R"(want kind "ClusterList", got kind "SecretList")", 1},
      {R"({"items":[],"kind":"SecretList"})", R"(want kind "ClusterList", got kind "SecretList")", 0},
      {R"({"kind":"ClusterList","kind":"List","items":[]})", R"(want kind "ClusterList", got kind "List")", 0},
      {R"({"items":[{"kind":"Cluster"},{"kind":"Machine"},{"kind":"Secret"},{}]})",
       R"(item 2 of the list: want kind "Cluster", got kind "Machine")", 2},
      {R"({"items":[{"kind":"Cluster","kind":"Secret"}]})", R"(item 1 of the list: want kind "Cluster", got kind "Secret")", 0},
      {R"({"items":[{"kind":"Secret"}],"items":[{"kind":"Cluster"}]})", "", 1},
      {R"({"items":[{"kind":"Cluster"}],"items":[{},{"kind":"Secret"}]})",
       R"(item 2 of the list: want kind "Cluster", got kind "Secret")", 1},
  };
  for (const Case& c : cases) {
    for (size_t piece : {0, 1, 4}) {
      Outcome o = Read(c.body, piece, "ClusterList");
      EXPECT_EQ(o.err, c.err) << c.body << " / " << piece;
      EXPECT_EQ(o.items.size(), c.items) << c.body << " / " << piece;
    }
    // Without a kind to expect, every one is taken.
    EXPECT_EQ(Read(c.body, 0).err, "") << c.body;
  }
  // Each page names its own kind.
  ListBodyReader r([](const json::Value&) {});
  r.ExpectKind("ClusterList");
  ASSERT_FALSE(r.Feed(R"({"kind":"ClusterList","items":[],"metadata":{"continue":"a"}})"));
  ASSERT_FALSE(r.Finish());
  r.NextPage();
  ASSERT_FALSE(r.Feed(R"({"kind":"MachineList","items":[]})"));
  EXPECT_EQ(r.Finish().Message(), R"(want kind "ClusterList", got kind "MachineList")");
}

// A value of many pieces is scanned once, not once per piece: 8 MiB in 4 KiB
// pieces takes a fraction of a second, where a scan of the whole text per
// piece takes many.
TEST(ListBodyReaderTest, LongValuesInSmallPieces) {
  const std::string longText(8 << 20, 'a');
  struct Case {
    std::string name, body;
    size_t items;
  } cases[] = {
      {"a name", R"({"items":[{"metadata":{"name":")" + longText + R"("}}]})", 1},
      {"nested", R"({"items":[{"a":[[{"b":")" + longText + R"(\"x"}]]}]})", 1},
      {"a member", R"({"metadata":{"annotations":{"a":")" + longText + R"("}},"items":[]})", 0},
      {"a key", R"({")" + longText + R"(":1,"items":[1]})", 1},
      {"a literal", R"({"items":[1)" + std::string(8 << 20, '0') + R"(]})", 1},
  };
  for (const auto& tc : cases) {
    auto start = std::chrono::steady_clock::now();
    size_t items = 0;
    ListBodyReader r([&](const json::Value&) { ++items; });
    base::Error err;
    for (size_t i = 0; i < tc.body.size() && !err; i += 4096) err = r.Feed(std::string_view(tc.body).substr(i, 4096));
    if (!err) err = r.Finish();
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(err.Message(), "") << tc.name;
    EXPECT_EQ(items, tc.items) << tc.name;
    EXPECT_LT(took, std::chrono::seconds(2)) << tc.name;
  }
}

// An answer may hold as many items as the reader takes, not one more,
// however small they are: what a caller keeps per item stays bounded.
TEST(ListBodyReaderTest, ItemsUpToTheLimit) {
  struct Case {
    const char* body;
    int64_t items;
    const char* err;
  } cases[] = {
      {R"({"items":[0,1,2]})", 3, ""},
      {R"({"items":[0,1,2,3]})", 3, "the list holds more than 3 items"},
      {R"({"items":[{},{},{},{}],"metadata":{}})", 3, "the list holds more than 3 items"},
  };
  for (const Case& c : cases) {
    int64_t seen = 0;
    ListBodyReader r([&](const json::Value&) { ++seen; }, 3);
    base::Error err = r.Feed(c.body);
    if (!err) err = r.Finish();
    EXPECT_EQ(err.Message(), c.err) << c.body;
    EXPECT_EQ(seen, c.items) << c.body;
  }
}

// No value the reader holds may be longer than one object may be, however
// it arrives; the limit is on each value, not on the answer.
TEST(ListBodyReaderTest, ValuesUpToTheLimit) {
  struct Case {
    std::string body;
    int64_t items;
    std::string err;
  } cases[] = {
      {R"({"items":[{"a":"0123456"},[0,0,0,0,0,0,0],{"b":1}]})", 3, ""},
      {R"({"items":[{"a":1},{"a":"0123456789a"}]})", 1, "item 2 of the list holds more than 16 bytes"},
      {R"({"items":[0,[0,0,0,0,0,0,0,0,0]]})", 1, "item 2 of the list holds more than 16 bytes"},
      {R"({"items":[12345678901234567]})", 0, "item 1 of the list holds more than 16 bytes"},
      {R"({"metadata":{"continue":"0123456789"},"items":[]})", 0,
       "the list's member \"metadata\" holds more than 16 bytes"},
      {R"({"status":[0,0,0,0,0,0,0,0,0],"items":[]})", 0, "the list's member \"status\" holds more than 16 bytes"},
      {R"({"0123456789abcdef":1,"items":[]})", 0, "a key of the list holds more than 16 bytes"},
  };
  for (const Case& c : cases) {
    for (size_t piece : {0, 1, 4}) {
      int64_t seen = 0;
      ListBodyReader r([&](const json::Value&) { ++seen; }, kMaxListItems, 16);
      base::Error err = FeedAll(r, c.body, piece);
      EXPECT_EQ(err.Message(), c.err) << c.body << " / " << piece;
      EXPECT_EQ(seen, c.items) << c.body << " / " << piece;
    }
  }
}

// The pages of one list are read by one reader: the item limit holds for
// them all together, and each page is a list of its own.
TEST(ListBodyReaderTest, PagesOfOneList) {
  struct Case {
    std::vector<std::string> pages;
    int64_t items;
    std::string err;
  } cases[] = {
      {{R"({"items":[0,1],"metadata":{"continue":"a"}})", R"({"items":[2],"metadata":{}})"}, 3, ""},
      {{R"({"items":[0,1],"metadata":{"continue":"a"}})", R"({"items":[2,3]})"}, 3, "the list holds more than 3 items"},
      {{R"({"items":[0],"metadata":{"continue":"a"}})", R"({"items":[1],"metadata":{"continue":"b"}})",
        R"({"items":[2,3]})"},
       3, "the list holds more than 3 items"},
      {{R"({"items":[0],"metadata":{"continue":"a"}})", R"({"kind":"List"})"}, 1,
       "a list holds an array of items, this answer none"},
  };
  for (const Case& c : cases) {
    int64_t seen = 0;
    ListBodyReader r([&](const json::Value&) { ++seen; }, 3);
    base::Error err;
    std::vector<std::string> tokens;
    for (size_t i = 0; i < c.pages.size() && !err; ++i) {
      if (i > 0) r.NextPage();
      err = r.Feed(c.pages[i]);
      if (!err) err = r.Finish();
      tokens.push_back(r.Continue());
    }
    EXPECT_EQ(err.Message(), c.err) << c.pages.back();
    EXPECT_EQ(seen, c.items) << c.pages.back();
    if (!err) {
      EXPECT_EQ(tokens, (std::vector<std::string>{"a", ""}));
    }
  }
}

}  // namespace
}  // namespace client
