#include "zel/client/list_body.h"

#include <gtest/gtest.h>

#include <vector>

#include "json/scanner.h"

namespace client {
namespace {

struct Outcome {
  std::vector<std::string> items;  // each item written back compactly
  std::string cont;
  std::string err;
};

// Reads `body` in pieces of `piece` bytes (0: whole).
Outcome Read(std::string_view body, size_t piece) {
  Outcome out;
  ListBodyReader r([&](const json::Value& item) { out.items.push_back(item.ToString()); });
  base::Error err;
  if (piece == 0) {
    err = r.Feed(body);
  } else {
    for (size_t i = 0; i < body.size() && !err; i += piece) err = r.Feed(body.substr(i, piece));
  }
  if (!err) err = r.Finish();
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
      // No items, null items, items of another type, an escaped key, white space only.
      {R"({"kind":"ClusterList"})", {}},
      {R"({"items":null})", {}},
      {R"({"items":{"a":1}})", {}},
      {R"({"\u0069tems":[{"a":2}]})", {R"({"a":2})"}},
      {R"({})", {}},
      {" \n", {}},
      {"", {}},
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

}  // namespace
}  // namespace client
