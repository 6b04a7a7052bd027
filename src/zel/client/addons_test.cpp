// The addon operations' pure steps: the default-values document, selectors,
// verifiers, values validation and the private store of saved values.
#include "zel/client/addons.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

#include "base/file.h"
#include "json/decode.h"
#include "zel/client/testing/test_env.h"

namespace client {
namespace {

TEST(AddonDefaultValuesTest, Documents) {
  struct Case {
    const char* schema;
    const char* want;
  } cases[] = {
      {"{type: object, required: [r], properties: {a: {type: string, default: x}, "
       "o: {type: object, properties: {b: {type: integer, default: 1}}}, r: {type: string}}}",
       "# a: x\n# o:\n#   b: 1\n# r:\n"},
      {"{type: object, properties: {a: {type: string}}}", "# {}\n"},
      {"{type: object}", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    auto doc = DefaultValues(c.schema);
    ASSERT_TRUE(doc.ok()) << c.schema << ": " << doc.error().Message();
    EXPECT_EQ(*doc, c.want) << c.schema;
  }
  auto notStructural = DefaultValues("{properties: {a: {default: 1}}}");
  ASSERT_FALSE(notStructural.ok());
  EXPECT_EQ(notStructural.error().Message(),
            "[type: Required value: must not be empty for specified root, "
            "properties.a.type: Required value: must not be empty for specified fields and items]");
  EXPECT_EQ(removeEmptyMaps("a: {}\nb:\n  c: {}\n"), "a:\nb:\n  c:\n");
  EXPECT_EQ(commentDefaultValues("a: 1\nb: 2\n"), "# a: 1\n# b: 2\n");
}

TEST(AddonValidationTest, AgainstSchema) {
  auto schema = json::Parse(R"({"type":"object","required":["name"],"properties":{"name":{"type":"string"}}})");
  ASSERT_TRUE(schema.ok());
  EXPECT_EQ(ValidateAgainstSchema(std::nullopt, nullptr).Message(), "schema is nil or incomplete");
  // No values are an empty object, so required members are reported.
  EXPECT_EQ(ValidateAgainstSchema(std::nullopt, &*schema).Message(), "validation failed: name: Required value");
  EXPECT_FALSE(ValidateAgainstSchema(*json::Parse(R"({"name":"web"})"), &*schema));
  auto bad = json::Parse(R"({"properties":{"a":{"pattern":"("}}})");
  EXPECT_EQ(ValidateAgainstSchema(std::nullopt, &*bad).Message().substr(0, 33), "failed to create schema validator");
}

addons::AddonInstall Install(const char* spec) {
  addons::AddonInstall ai;
  auto v = json::Parse(spec);
  EXPECT_TRUE(v.ok());
  EXPECT_FALSE(json::UnmarshalValue(*v, &ai.Spec));
  return ai;
}

TEST(AddonSelectorsTest, OnlyOneClusterByItsNameLabel) {
  struct Case {
    const char* spec;
    const char* want;
  } cases[] = {
      {R"({"clusters":[{"selector":{"matchLabels":{"cluster.x-k8s.io/cluster-name":"wc","extra":"x"}}}]})", ""},
      {R"({"clusters":[]})", "0 cluster selectors in the AddonInstall"},
      {R"({})", "0 cluster selectors in the AddonInstall"},
      {R"({"clusters":[{"selector":{"matchLabels":{"cluster.x-k8s.io/cluster-name":"wc"}}},{}]})",
       "2 cluster selectors in the AddonInstall"},
      {R"({"clusters":[{"selector":{"matchExpressions":[{"key":"cluster.x-k8s.io/cluster-name","operator":"Exists"}]}}]})",
       "the cluster selector cannot identify the unique cluster wc"},
      {R"({"clusters":[{"selector":{"matchLabels":{"cluster.x-k8s.io/cluster-name":"other"}}}]})",
       "the cluster selector cannot identify the unique cluster wc"},
      {R"({"clusters":[{"namespaceSelector":{}}]})", "the cluster selector cannot identify the unique cluster wc"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CheckAddonInstallSelectors(Install(c.spec).Spec.Clusters, "wc").Message(), c.want) << c.spec;
  }
  // The configuration name: the ClusterAddon's first, then the install's template.
  addons::AddonInstall ai = Install(R"({"addonConfigNameTemplate":"from-template"})");
  addons::ClusterAddon ca;
  EXPECT_EQ(GetAddonConfigName(ai, ca), "from-template");
  ca.Status.AddonConfigName = "from-status";
  EXPECT_EQ(GetAddonConfigName(ai, ca), "from-status");
  EXPECT_EQ(GetAddonConfigName(addons::AddonInstall(), addons::ClusterAddon()), "");
}

TEST(AddonVerifiersTest, FirstConditionOfTheTypeDecides) {
  addons::ClusterAddon ca;
  ca.ObjectMeta.Name = "wc-a1";
  EXPECT_EQ(VerifyClusterAddonReady(ca).Message(), "waiting for ClusterAddon 'wc-a1' to be ready");
  kube::meta::MetaCondition other, notReady, ready;
  other.Type = "Synced";
  other.Status = "True";
  notReady.Type = "Ready";
  notReady.Status = "Unknown";
  notReady.Message = "pending";
  ready.Type = "Ready";
  ready.Status = "True";
  ca.Status.Conditions.push_back(other);
  ca.Status.Conditions.push_back(notReady);
  ca.Status.Conditions.push_back(ready);
  EXPECT_EQ(VerifyClusterAddonReady(ca).Message(), "failed to deploy ClusterAddon: wc-a1, reason: pending");
  EXPECT_EQ(ParseConditions(ca.Status.Conditions, "Ready"), "Unknown");
  EXPECT_EQ(ParseConditions(ca.Status.Conditions, "Missing"), "NotReady");
  addons::AddonConfig ac;
  EXPECT_EQ(VerifyAddonInstallReconciled(ac).Message(), "invalid type: AddonConfig during VerifyAddonInstallReconciled");
  addons::Addon addon;
  addon.ObjectMeta.Labels["addons.kubernetes.halvex.com/internal"] = "True";
  EXPECT_EQ(InternalValue(&addon), "false");
  addon.ObjectMeta.Labels["addons.kubernetes.halvex.com/internal"] = "true";
  EXPECT_EQ(InternalValue(&addon), "true");
  EXPECT_EQ(InternalValue(nullptr), "false");
}

TEST(AddonSavedValuesTest, PrivateFolderAndFile) {
  testing::TempDir dir;
  testing::ScopedEnv tmp("TMPDIR", dir.path);
  auto none = SaveResource("p-n-config", std::nullopt);
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(*none, "");
  auto path = SaveResource("p-n-config", *json::Parse(R"({"password":"s3cret"})"));
  ASSERT_TRUE(path.ok()) << path.error().Message();
  EXPECT_EQ(base::ReadFile(*path).value_or(""), R"({"password":"s3cret"})");
  struct stat file {}, folder {};
  ASSERT_EQ(stat(path->c_str(), &file), 0);
  ASSERT_EQ(stat(base::Dir(*path).c_str(), &folder), 0);
  EXPECT_EQ(file.st_mode & 0777, 0600u);
  EXPECT_EQ(folder.st_mode & 0777, 0700u);
  EXPECT_EQ(base::Dir(base::Dir(*path)), dir.path);
  EXPECT_EQ(base::Dir(*path).find("p-n-config"), dir.path.size() + 1);
  // A name from the server never leads out of the folder nor holds a control.
  const std::string inner = base::JoinPath(dir.path, "tmp");
  ASSERT_FALSE(base::Mkdir(inner, 0700));
  testing::ScopedEnv innerTmp("TMPDIR", inner);
  for (std::string pattern : {"../x-n-config", "p\x1b[31m/\xe2\x80\xae-config"}) {
    auto odd = SaveResource(pattern, *json::Parse("{}"));
    ASSERT_TRUE(odd.ok()) << odd.error().Message();
    EXPECT_EQ(base::Dir(base::Dir(*odd)), inner) << pattern;
    std::string names = odd->substr(inner.size());
    EXPECT_TRUE(std::all_of(names.begin(), names.end(), [](char c) { return c > ' ' && c < '\x7f'; })) << names;
    EXPECT_EQ(std::count(names.begin(), names.end(), '/'), 2) << names;
  }

  auto empty = BytesToApiextensionsJSON("");
  ASSERT_TRUE(empty.ok());
  EXPECT_FALSE(empty->has_value());
  auto yaml = BytesToApiextensionsJSON("a: 1\nb: [x]\n");
  ASSERT_TRUE(yaml.ok());
  EXPECT_EQ((*yaml)->ToString(), R"({"a":1,"b":["x"]})");
  auto repeated = BytesToApiextensionsJSON("a: 1\na: 2\n");
  ASSERT_TRUE(repeated.ok());
  EXPECT_EQ((*repeated)->ToString(), R"({"a":2})");
  EXPECT_EQ(BytesToApiextensionsJSON("a: [").error().Message().substr(0, 26), "failed to convert to JSON:");
}

}  // namespace
}  // namespace client
