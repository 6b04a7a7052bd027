/*
 * Checks the typed accessors on a minimal record and the untyped lookups on parsed JSON text. The
 * typed test runs in sequence, each Set building on the list the previous one left.
 */
#include "kube/conditions.h"

#include <gtest/gtest.h>

#include <vector>

#include "json/value.h"

namespace kube::conditions {
namespace {

struct Time {
  std::string value;
};
// Field order matters, because the tests fill this by position.
struct Cond {
  std::string Type, Status, Reason, Message, Severity;
  Time LastTransitionTime;
};
struct Obj {
  struct {
    std::vector<Cond> Conditions;
  } Status;
};

TEST(Conditions, Typed) {
  Obj o;
  o.Status.Conditions = {{"Ready", "False", "Boom", "it broke", "Error", {"t1"}}, {"Ready", "True", "", "", "", {}}};
  EXPECT_TRUE(IsFalse(o, "Ready"));  // the first of a type counts
  EXPECT_FALSE(IsTrue(o, "Ready"));
  EXPECT_EQ(GetReason(o, "Ready"), "Boom");
  EXPECT_EQ(GetMessage(o, "Ready"), "it broke");
  EXPECT_EQ(GetSeverity(o, "Ready"), "Error");
  EXPECT_FALSE(IsTrue(o, "Absent") || IsFalse(o, "Absent"));
  EXPECT_EQ(GetSeverity(o, "Absent"), std::nullopt);
  EXPECT_EQ(GetLastTransitionTime(o, "Absent"), "");

  // An unchanged status keeps the old transition time; a new type is appended.
  Set(o, Cond{"Ready", "False", "Again", "", "", {}});
  // The status stayed False and the new entry carried no time, so SetIn copied t1 across before
  // replacing the first Ready entry.
  EXPECT_EQ(GetLastTransitionTime(o, "Ready"), "t1");
  EXPECT_EQ(GetReason(o, "Ready"), "Again");
  Set(o, Cond{"Ready", "True", "", "", "", {}});
  // False to True is a change, so the empty time passed in is stored and t1 is dropped.
  EXPECT_EQ(GetLastTransitionTime(o, "Ready"), "");
  Set(o, Cond{"Synced", "True", "", "", "", {}});
  EXPECT_TRUE(IsTrue(o, "Synced"));
}

TEST(Conditions, Untyped) {
  struct Case {
    const char* doc;
    const char* type;
    const char* want_status;  // nullptr: not found
  };
  // In the third row, 7 and "x" yield no type, so the scan goes on to the entry with status
  // Unknown. In the fourth, an object stands where the array belongs, so ListAt gives nullptr.
  const Case cases[] = {
      {R"({"status":{"conditions":[{"type":"A","status":"True"},{"type":"B","status":"False"}]}})", "B", "False"},
      {R"({"status":{"conditions":[{"type":"A","status":"True"},{"type":"A","status":"False"}]}})", "A", "True"},
      {R"({"status":{"conditions":[7,"x",{"type":"A","status":"Unknown"}]}})", "A", "Unknown"},
      {R"({"status":{"conditions":{"type":"A"}}})", "A", nullptr},
      {R"({"status":{}})", "A", nullptr},
      {R"({"status":{"conditions":[{"type":"A"}]}})", "B", nullptr},
  };
  for (const Case& c : cases) {
    auto doc = json::Parse(c.doc);
    // Stops the test here, since the next step dereferences the result.
    ASSERT_TRUE(doc.ok()) << c.doc;
    const json::Value* got = FindInStatus(*doc, c.type);
    if (c.want_status == nullptr) {
      EXPECT_EQ(got, nullptr) << c.doc;
    } else {
      ASSERT_NE(got, nullptr) << c.doc;
      EXPECT_EQ(got->GetString({"status"}).value_or(""), c.want_status) << c.doc;
    }
  }
  auto doc = json::Parse(R"({"status":{"v1beta2":{"conditions":[]},"other":1}})");
  ASSERT_TRUE(doc.ok());
  // An empty array still counts as found; only a missing or non-array value gives nullptr.
  EXPECT_NE(ListAt(*doc, {"status", "v1beta2", "conditions"}), nullptr);
  EXPECT_EQ(ListAt(*doc, {"status", "other"}), nullptr);
}

}  // namespace
}  // namespace kube::conditions
