/*
 * Exercises the scheme with a small example group that has a Widget in two versions and a list
 * kind in the first. The tests build a fresh Scheme, register through the same table functions
 * that a real group would supply, and then check lookups, clashes, conversions, decoding and field
 * labels. The last test leaves the scheme aside and reads fields of an untyped object through the
 * obj accessors.
 */
#include "kube/scheme.h"

#include <gtest/gtest.h>

#include "kube/kube_test.h"
#include "kube/object.h"

namespace kube {
namespace {

using kube_test::Widget;
using kube_test::WidgetList;
using kube_test::WidgetV2;

// A hand-written registration table of the form generated groups provide.
constexpr KnownType kV1[] = {{"Widget", rt::TypeOf<Widget>()}, {"WidgetList", rt::TypeOf<WidgetList>()}};
// v2 has no list kind, which lets the tests tell a name ending in "List" from a registered list
// kind.
constexpr KnownType kV2[] = {{"Widget", rt::TypeOf<WidgetV2>()}};

// The signature matches AddToSchemeFunc, so the function can be called directly or listed in the
// array given to AddToScheme.
base::Error AddV1(Scheme& s) { return s.AddKnownTypes("example.test", "v1", kV1); }
base::Error AddV2(Scheme& s) { return s.AddKnownTypes("example.test", "v2", kV2); }

TEST(Scheme, RegistrationsAndLookups) {
  Scheme s;
  constexpr AddToSchemeFunc funcs[] = {AddV1, AddV2};
  ASSERT_FALSE(s.AddToScheme(funcs));
  // Each kind meets its own type again, which AddKnownType accepts.
  ASSERT_FALSE(s.AddToScheme(funcs));  // registering again is harmless

  EXPECT_EQ(s.TypeFor({"example.test", "v1", "Widget"}), rt::TypeOf<Widget>());
  EXPECT_EQ(s.TypeFor({"example.test", "v2", "Widget"}), rt::TypeOf<WidgetV2>());
  EXPECT_EQ(s.TypeFor({"example.test", "v3", "Widget"}), nullptr);
  EXPECT_TRUE(s.IsListKind({"example.test", "v1", "WidgetList"}));
  EXPECT_FALSE(s.IsListKind({"example.test", "v1", "Widget"}));
  // The name ends in "List", but v2 never registered it, so the suffix alone is not enough.
  EXPECT_FALSE(s.IsListKind({"example.test", "v2", "WidgetList"}));
  // Listed in map order: group, then version, then kind. AllKnownTypes is compared element by
  // element, so the order matters here.
  std::vector<GroupVersionKind> all = {
      {"example.test", "v1", "Widget"}, {"example.test", "v1", "WidgetList"}, {"example.test", "v2", "Widget"}};
  EXPECT_EQ(s.AllKnownTypes(), all);
  EXPECT_EQ(s.KnownTypes("example.test", "v2").size(), 1u);
  EXPECT_EQ(s.KindsFor(rt::TypeOf<Widget>()), std::vector<GroupVersionKind>{all[0]});

  // The same kind with another type must fail, and the message names the registered type first and
  // the refused one second.
  base::Error clash = s.AddKnownType({"example.test", "v1", "Widget"}, rt::TypeOf<WidgetV2>());
  ASSERT_TRUE(clash);
  EXPECT_EQ(clash.Message(),
            "double registration of different types for example.test/v1, Kind=Widget: Widget and WidgetV2");
  // An empty version makes the registration incomplete, even though the type is valid.
  EXPECT_TRUE(s.AddKnownType({"example.test", "", "Widget"}, rt::TypeOf<Widget>()));
}

TEST(Scheme, ConversionsAndDecoding) {
  Scheme s;
  ASSERT_FALSE(AddV1(s));
  ASSERT_FALSE(AddV2(s));
  // The pointers are untyped, so the casts must agree with the two types named in the
  // registration; nothing in the function itself can check them.
  ASSERT_FALSE(s.AddConversionFunc(rt::TypeOf<Widget>(), rt::TypeOf<WidgetV2>(), [](const void* in, void* out) {
    const auto& a = *static_cast<const Widget*>(in);
    auto& b = *static_cast<WidgetV2*>(out);
    b.Metadata = a.Metadata;
    b.Width = a.Spec.Size;
    return base::Error();
  }));
  EXPECT_EQ(s.ConversionCount(), 1u);
  EXPECT_TRUE(s.HasConversion(rt::TypeOf<Widget>(), rt::TypeOf<WidgetV2>()));
  // Registering v1 to v2 does not imply the way back.
  EXPECT_FALSE(s.HasConversion(rt::TypeOf<WidgetV2>(), rt::TypeOf<Widget>()));

  auto obj = json::Parse(R"({"apiVersion":"example.test/v1","kind":"Widget","metadata":{"name":"w"},"spec":{"size":7}})");
  ASSERT_TRUE(obj.ok());
  Widget w;
  // The object says v1 Widget, the scheme holds Widget for that kind, and the caller asks for the
  // same type, so all three agree.
  ASSERT_FALSE(s.Decode(*obj, rt::TypeOf<Widget>(), &w));
  EXPECT_EQ(w.Metadata.Name, "w");
  EXPECT_EQ(w.Spec.Size, 7);
  WidgetV2 v2;
  ASSERT_FALSE(s.Convert(rt::TypeOf<Widget>(), &w, rt::TypeOf<WidgetV2>(), &v2));
  EXPECT_EQ(v2.Width, 7);
  EXPECT_EQ(v2.Metadata.Name, "w");

  // The reverse direction has no function, so the call fails before it touches `w`.
  base::Error none = s.Convert(rt::TypeOf<WidgetV2>(), &v2, rt::TypeOf<Widget>(), &w);
  ASSERT_TRUE(none);
  EXPECT_EQ(none.Message(), "converting WidgetV2 to Widget: no conversion function");
  EXPECT_TRUE(s.Decode(*obj, rt::TypeOf<WidgetV2>(), &v2));  // v1 object into the v2 type
  (*obj)["kind"] = "Gadget";
  // The object now carries the unregistered kind "Gadget", so decoding fails although the target
  // type is known to the scheme.
  EXPECT_TRUE(s.Decode(*obj, rt::TypeOf<Widget>(), &w));

  // DecodeAs is given the type directly and no scheme, so the object needs neither apiVersion nor
  // kind.
  auto typed = DecodeAs<WidgetList>(*json::Parse(R"({"items":[{"spec":{"size":1}},{"spec":{"size":2}}]})"));
  ASSERT_TRUE(typed.ok());
  ASSERT_EQ(typed->Items.size(), 2u);
  EXPECT_EQ(typed->Items[1].Spec.Size, 2);
  // Member names match exactly: a differently cased member is not the field.
  auto cased = DecodeAs<Widget>(*json::Parse(R"({"SPEC":{"size":5},"spec":{"Size":6}})"));
  ASSERT_TRUE(cased.ok());
  // "SPEC" is not "spec" and "Size" is not "size", so neither 5 nor 6 arrives and the field keeps
  // its zero.
  EXPECT_EQ(cased->Spec.Size, 0);
}

// Each function writes its tag into the output; the last call of each
// sequence decides which one the scheme keeps.
TEST(Scheme, HandWrittenConversionsWinOverGenerated) {
  // Returns a conversion that ignores its input and records which registration produced it, so the
  // output width identifies the surviving function.
  auto tagger = [](int tag) {
    return [tag](const void*, void* out) {
      static_cast<WidgetV2*>(out)->Width = tag;
      return base::Error();
    };
  };
  struct Step {
    bool generated;
    int tag;
  };
  struct Case {
    std::vector<Step> steps;
    int want;
  };
  // A pair of steps covers each meeting of old and new. Only generated after hand-written, {false,
  // 2} then {true, 1}, keeps the earlier tag; in the other three pairs the later one wins.
  const Case cases[] = {
      {{{true, 1}}, 1},
      {{{false, 2}}, 2},
      {{{true, 1}, {false, 2}}, 2},
      {{{false, 2}, {true, 1}}, 2},
      {{{true, 1}, {true, 3}}, 3},
      {{{false, 2}, {false, 4}}, 4},
  };
  for (const Case& c : cases) {
    Scheme s;
    for (const Step& st : c.steps) {
      base::Error err = st.generated
                            ? s.AddGeneratedConversionFunc(rt::TypeOf<Widget>(), rt::TypeOf<WidgetV2>(), tagger(st.tag))
                            : s.AddConversionFunc(rt::TypeOf<Widget>(), rt::TypeOf<WidgetV2>(), tagger(st.tag));
      // A generated function that loses to a hand-written one is still accepted without an error.
      ASSERT_FALSE(err);
    }
    Widget w;
    WidgetV2 v2;
    ASSERT_FALSE(s.Convert(rt::TypeOf<Widget>(), &w, rt::TypeOf<WidgetV2>(), &v2));
    EXPECT_EQ(v2.Width, c.want);
    // Replacing or dropping a function never adds a second entry for the pair.
    EXPECT_EQ(s.ConversionCount(), 1u);
  }
}

TEST(Scheme, FieldLabelConversionsPerKind) {
  const GroupVersionKind widget{"example.test", "v1", "Widget"};
  Scheme s;
  ASSERT_FALSE(AddV1(s));
  // Accepts one label and refuses the rest, which shows that a refusal by the function reaches the
  // caller unchanged.
  auto only_size = [](std::string_view label, std::string_view value) -> base::Result<FieldLabel> {
    if (label == "spec.size") return FieldLabel{std::string(label), std::string(value)};
    return base::Errorf("field label %q not supported for Widget", label);
  };
  ASSERT_FALSE(s.AddFieldLabelConversionFunc(widget, only_size));
  EXPECT_TRUE(s.HasFieldLabelConversion(widget));
  EXPECT_FALSE(s.HasFieldLabelConversion({"example.test", "v1", "WidgetList"}));

  auto ok = s.ConvertFieldLabel(widget, "spec.size", "7");
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(*ok, (FieldLabel{"spec.size", "7"}));
  auto refused = s.ConvertFieldLabel(widget, "spec.colour", "red");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().Message(), "field label \"spec.colour\" not supported for Widget");
  // The v2 Widget has no conversion of its own; the one for v1 is not borrowed, because the lookup
  // uses the whole group, version and kind.
  auto none = s.ConvertFieldLabel({"example.test", "v2", "Widget"}, "spec.size", "7");
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().Message(), "no field label conversion is registered for example.test/v2, Kind=Widget");

  // A second registration for the kind replaces the first.
  ASSERT_FALSE(s.AddFieldLabelConversionFunc(widget, [](std::string_view label, std::string_view) {
    return base::Result<FieldLabel>(FieldLabel{std::string(label), "x"});
  }));
  // "spec.colour" was refused above, so getting "x" proves that the second function took over.
  EXPECT_EQ(s.ConvertFieldLabel(widget, "spec.colour", "red")->value, "x");

  base::Error incomplete = s.AddFieldLabelConversionFunc({"example.test", "v1", ""}, only_size);
  ASSERT_TRUE(incomplete);
  EXPECT_EQ(incomplete.Message(), "incomplete field label conversion registration for example.test/v1, Kind=");
  // A null function is refused as incomplete, like an empty kind.
  EXPECT_TRUE(s.AddFieldLabelConversionFunc(widget, nullptr));
}

TEST(ObjectAccessors, ReadTheirFieldsOrEmpty) {
  auto doc = json::Parse(R"({"apiVersion":"cluster.x-k8s.io/v1beta1","kind":"Cluster",
    "metadata":{"name":"wc","namespace":"ns","uid":"u-1","resourceVersion":"42","generation":3,
                "labels":{"a":"1"},"annotations":{"example.test/seen":"yes"},"finalizers":["f1","f2"],
                "x-unknown":{"deep":[1,{"k":true}]}},
    "spec":{"topology":{"version":"v1.30.1"}},
    "status":{"conditions":[{"type":"Ready","status":"True"},{"type":"Other","status":"False"}]}})");
  ASSERT_TRUE(doc.ok());
  json::Value o = *doc;
  struct Case {
    std::string_view got, want;
  };
  // Absent labels, annotations and the deletion timestamp read as empty text, not as errors.
  // Conditions are found by type, so "Other" yields its own status and not that of "Ready".
  const Case cases[] = {
      {obj::APIVersion(o), "cluster.x-k8s.io/v1beta1"}, {obj::Kind(o), "Cluster"}, {obj::Name(o), "wc"},
      {obj::Namespace(o), "ns"}, {obj::UID(o), "u-1"}, {obj::ResourceVersion(o), "42"}, {obj::Label(o, "a"), "1"},
      {obj::Label(o, "b"), ""}, {obj::Annotation(o, "example.test/seen"), "yes"}, {obj::Annotation(o, "x"), ""},
      {obj::DeletionTimestamp(o), ""},
      {obj::Condition(o, "Other")->GetString({"status"}).value_or(""), "False"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
  EXPECT_EQ(obj::Generation(o), 3);
  EXPECT_EQ(obj::Finalizers(o), (std::vector<std::string_view>{"f1", "f2"}));
  // A condition that is absent gives a null pointer, so callers must test it before reading from
  // it.
  EXPECT_EQ(obj::Condition(o, "Missing"), nullptr);
}

}  // namespace
}  // namespace kube
