/*
 * Checks the accessors on hand-built records and on values decoded from JSON. The value-source
 * test runs each case through decode, count, encode and decode again, then changes a copy to see
 * that the source stays as it was. The output test uses one table of records for the keys and
 * again as input for the stored references.
 */
#include "apis/accessors.h"

#include <gtest/gtest.h>

#include "apis/run_v1alpha3.h"
#include "json/json.h"

namespace apis {
namespace {

kube::meta::Condition Cond(std::string type) {
  kube::meta::Condition c;
  c.Type = std::move(type);
  c.Status = "True";
  return c;
}

TEST(Accessors, Conditions) {
  run::v1alpha2::OrrinKubernetesCluster cluster;
  // Set beforehand so that the check after SetConditions can show the rest of the status is
  // untouched.
  cluster.Status.Phase.value = "running";
  rt::List<kube::meta::Condition> conds;
  conds.push_back(Cond("Ready"));
  // The list is passed by value, so conds keeps its content and serves again for the image below.
  SetConditions(cluster, conds);
  ASSERT_EQ(GetConditions(cluster).size(), 1u);
  EXPECT_EQ(GetConditions(cluster)[0].Type, "Ready");
  EXPECT_EQ(cluster.Status.Phase.value, "running");
  EXPECT_EQ(&GetConditions(cluster), &cluster.Status.Conditions);  // not a copy

  run::v1alpha3::OSImage image;
  SetConditions(image, conds);
  EXPECT_EQ(GetConditions(image), conds);
}

TEST(Accessors, AddonSetStatusKeepsTypeAndConditions) {
  run::v1alpha2::AddonStatus s;
  s.Type.value = "core";
  s.Conditions.push_back(Cond("Provisioned"));
  run::v1alpha2::SetStatus(s, "cni", "v1.2");
  EXPECT_EQ(s.Name, "cni");
  EXPECT_EQ(s.Version, "v1.2");
  EXPECT_EQ(s.Type.value, "core");
  EXPECT_EQ(s.Conditions.size(), 1u);
}

TEST(Accessors, CountFields) {
  using run::v1alpha3::ValuesFrom;
  EXPECT_EQ(run::v1alpha3::CountFields(nullptr), 0);
  // Decoded, then written: an inline map that is present but empty counts,
  // and is written without "inline" like an absent one.
  struct Case {
    std::string in;
    int count;
    std::string out;
  } cases[] = {
      {"{}", 0, "{}"},
      {R"({"inline":{}})", 1, "{}"},
      {R"({"inline":null})", 0, "{}"},
      {R"({"secretRef":""})", 0, "{}"},
      {R"({"inline":{"k":[1,"<"]}})", 1, R"({"inline":{"k":[1,"<"]}})"},
      {R"({"inline":{},"secretRef":"s","providerRef":{"kind":"K","name":"n"}})", 3,
       R"({"secretRef":"s","providerRef":{"apiGroup":null,"kind":"K","name":"n"}})"},
  };
  for (const Case& c : cases) {
    ValuesFrom v;
    // The call returns an error that tests true when set, so ASSERT_FALSE means the decoding
    // succeeded.
    ASSERT_FALSE(json::Unmarshal(c.in, &v)) << c.in;
    EXPECT_EQ(CountFields(&v), c.count) << c.in;
    auto text = json::Marshal(v, {.escape_html = false});
    ASSERT_TRUE(text.ok()) << c.in;
    EXPECT_EQ(*text, c.out) << c.in;
    ValuesFrom back;
    ASSERT_FALSE(json::Unmarshal(*text, &back));
    // A present but empty inline map is lost in the text, so the count drops by one after reading
    // back. The last case goes from 3 to 2, and the case with only an empty map from 1 to 0.
    EXPECT_EQ(CountFields(&back), c.count - int(v.Inline && v.Inline->empty())) << c.in;
    // A copy keeps a present empty map present, and shares nothing.
    ValuesFrom copy = v;
    EXPECT_EQ(copy.Inline.has_value(), v.Inline.has_value()) << c.in;
    // If the copy shared its map with v, the new key would show up when v is encoded again below.
    if (copy.Inline) (*copy.Inline)["added"] = rt::Any();
    EXPECT_EQ(CountFields(&copy), c.count) << c.in;
    EXPECT_EQ(*json::Marshal(v, {.escape_html = false}), c.out) << c.in;
  }
  // Inside a package, through the encoder's own options.
  run::v1alpha3::ClusterBootstrapPackage p;
  p.RefName = "cni";
  p.ValuesFrom.emplace().Inline.emplace()["a"] = std::string("<b>");
  EXPECT_EQ(*json::Marshal(p), R"({"refName":"cni","valuesFrom":{"inline":{"a":"\u003cb\u003e"}}})");
  // Clearing empties the map but leaves the optional engaged. That is why "inline" vanishes from
  // the text while CountFields still gives 1 at the end.
  p.ValuesFrom->Inline->clear();
  EXPECT_EQ(*json::Marshal(p), R"({"refName":"cni","valuesFrom":{}})");
  // Encoding to a value instead of text must leave out the empty map as well.
  EXPECT_EQ(*json::MarshalValue(p), *json::Parse(R"({"refName":"cni","valuesFrom":{}})"));
  EXPECT_EQ(CountFields(&*p.ValuesFrom), 1);
}

TEST(Accessors, OutputKeyAndRefs) {
  using namespace addons::v1alpha1;
  auto supervisor = [] {
    SupervisorNamespaceOutput s;
    s.APIVersion = "v1";
    s.Kind = "ConfigMap";
    s.Name = "a";
    return s;
  };
  auto target = [](std::string ns) {
    TargetClusterOutput t;
    t.APIVersion = "v1";
    t.Kind = "ConfigMap";
    t.Name = "a";
    t.Namespace = std::move(ns);
    return t;
  };
  struct Case {
    TemplateOutputResource out;
    const char* want;
  };
  std::vector<Case> cases(5);
  cases[0].out.SupervisorNamespaceOutput = supervisor();
  cases[0].want = "v1/ConfigMap/a";
  cases[1].out.TargetClusterOutput = target("ns");
  cases[1].want = "v1/ConfigMap/a/ns";
  // An empty namespace still leaves its slash, so a target key keeps four parts and differs from
  // the supervisor key "v1/ConfigMap/a".
  cases[2].out.TargetClusterOutput = target("");
  cases[2].want = "v1/ConfigMap/a/";
  cases[3].want = "";
  // Both outputs are set, and the expected key shows the supervisor one taking precedence.
  cases[4].out.SupervisorNamespaceOutput = supervisor();
  cases[4].out.TargetClusterOutput = target("ns");
  cases[4].want = "v1/ConfigMap/a";
  for (const Case& c : cases) EXPECT_EQ(Key(c.out), c.want);

  rt::List<TemplateOutputResource> given;
  given.push_back(cases[0].out);
  given.push_back(cases[1].out);
  // Templates are filled in so the loop below can tell that references drop them, while the keys
  // stay equal.
  given[0].Template = "t0";
  given[1].Template = "t1";
  AddonConfig cfg;
  SetOutputRef(cfg, given);
  ASSERT_EQ(cfg.Status.OutputRef.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(Key(cfg.Status.OutputRef[i]), Key(given[i]));
    EXPECT_EQ(cfg.Status.OutputRef[i].Template, "");
  }
  EXPECT_EQ(given[0].Template, "t0");
  // An empty list clears the two earlier references, which shows that the call replaces and does
  // not append.
  SetOutputRef(cfg, {});
  EXPECT_TRUE(cfg.Status.OutputRef.empty());
  auto text = json::Marshal(cfg.Status);
  ASSERT_TRUE(text.ok());
  // The empty reference list is left out of the text, whereas the unset time is written as null.
  EXPECT_EQ(*text, R"({"outputLastUpdated":null})");
}

}  // namespace
}  // namespace apis
