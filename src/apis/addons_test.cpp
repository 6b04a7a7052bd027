/*
 * Pins the JSON form of the addon kinds and the table that registers them. A row fills a default
 * record; Check encodes it, compares the text byte for byte, decodes that text and compares the
 * records, so one row covers both directions. The rows dwell on absent against empty: a member may
 * vanish, be written as null, or appear as an empty object or string. Free-form values are
 * compared as parsed documents instead, and the registered kinds are compared in table order.
 */
#include <gtest/gtest.h>

#include <functional>

#include "apis/addons_v1alpha1.h"
#include "json/json.h"
#include "rt/scheme.h"

namespace apis::addons::v1alpha1 {
namespace {

// Each case fills a fresh record and names the JSON it must encode to; the
// JSON must decode back to an equal record.
template <class T>
struct Case {
  const char* name;
  std::function<void(T&)> fill;
  // Compared as text, so member order and spacing count as well as values.
  const char* want;
};

// An ASSERT here returns from Check alone: a failed row skips the rest of its own table, and the
// calling test goes on with its next Check.
template <class T>
void Check(const std::vector<Case<T>>& cases) {
  for (const Case<T>& c : cases) {
    T v;
    c.fill(v);
    auto text = json::Marshal(v);
    ASSERT_TRUE(text.ok()) << c.name;
    EXPECT_EQ(*text, c.want) << c.name;
    T back;
    // Unmarshal returns an error that tests true on failure, so ASSERT_FALSE means the text was
    // accepted.
    ASSERT_FALSE(json::Unmarshal(*text, &back)) << c.name;
    EXPECT_EQ(back, v) << c.name;
  }
}

TEST(AddonJSON, Catalogue) {
  Check<Addon>({
      {"empty spec left out", [](Addon&) {}, R"({"metadata":{"creationTimestamp":null}})"},
      {"description", [](Addon& a) { a.Spec.Description = "d"; }, R"({"metadata":{"creationTimestamp":null},)"
                                                                  R"("spec":{"description":"d"}})"},
  });
  // Once one optional member makes the spec non-empty, its plain strings are written even when
  // empty. Namespace is dropped when unset but written when set to "", so presence decides, not
  // content.
  Check<AddonRelease>({
      {"one member set", [](AddonRelease& r) { r.Spec.Package.emplace(); },
       R"({"metadata":{"creationTimestamp":null},)"
       R"("spec":{"addonRef":{"name":""},"version":"","package":{"refName":"","version":""}}})"},
      {"present empty namespace", [](AddonRelease& r) { r.Spec.AddonRef.Namespace = ""; },
       R"({"metadata":{"creationTimestamp":null},"spec":{"addonRef":{"name":"","namespace":""},"version":""}})"},
  });
  Check<AddonRepository>({
      {"status always written", [](AddonRepository&) {},
       R"({"metadata":{"creationTimestamp":null},)"
       R"("spec":{"targetRepositoryName":"","version":"","fetch":{"bunzelBundle":{"imageURL":""}}},)"
       R"("status":{}})"},
  });
  Check<AddonList>({
      {"absent items", [](AddonList&) {}, R"({"metadata":{},"items":null})"},
  });
}

TEST(AddonJSON, Installation) {
  // Setting only the addon's name brings the whole spec out, and with it "clusters":null.
  Check<AddonInstall>({
      {"empty spec left out, status written", [](AddonInstall&) {}, R"({"metadata":{"creationTimestamp":null},)"
                                                                    R"("status":{}})"},
      {"clusters null when absent", [](AddonInstall& i) { i.Spec.AddonRef.Name = "a"; },
       R"({"metadata":{"creationTimestamp":null},"spec":{"addonRef":{"name":"a"},"clusters":null},"status":{}})"},
      {"available release flat",
       [](AddonInstall& i) {
         // Name and namespace land beside observedGeneration in one object, with no nested
         // reference around them.
         AvailableAddonRelease r;
         r.Name = "n";
         r.Namespace = "ns";
         r.ObservedGeneration = 2;
         i.Status.AvailableAddonReleases.push_back(r);
       },
       R"({"metadata":{"creationTimestamp":null},)"
       R"("status":{"availableAddonReleases":[{"name":"n","namespace":"ns","observedGeneration":2}]}})"},
  });
  Check<ServiceAccountExport>({
      {"empty spec left out", [](ServiceAccountExport&) {}, R"({"metadata":{"creationTimestamp":null}})"},
      {"cluster name, empty target", [](ServiceAccountExport& e) { e.Spec.ClusterName = "c"; },
       R"({"metadata":{"creationTimestamp":null},"spec":{"clusterName":"c","serviceAccountTargetRef":{}}})"},
  });
}

TEST(AddonJSON, Configuration) {
  // Unlike Addon, an AddonConfig with nothing set still writes its spec, as {}.
  Check<AddonConfig>({
      {"status holds a null time", [](AddonConfig&) {},
       R"({"metadata":{"creationTimestamp":null},"spec":{},"status":{"outputLastUpdated":null}})"},
  });
  Check<AddonConfigDefinition>({
      {"outputs null, schema present", [](AddonConfigDefinition&) {},
       R"({"metadata":{"creationTimestamp":null},"spec":{"schema":{},"templateOutputResources":null}})"},
  });
  Check<AccessPolicy>({{"order 0 written", [](AccessPolicy&) {}, R"({"order":0})"}});
  // Free-form values come back as equal documents.
  for (const char* values : {R"({"a":[1,"x",{"b":null}]})", R"([1,2])", R"("t")", R"(12345678901234567890)"}) {
    // The inputs cover an object, an array, a string and 12345678901234567890, which is above the
    // signed 64-bit maximum of 9223372036854775807.
    AddonConfig c;
    ASSERT_FALSE(json::Unmarshal(std::string(R"({"spec":{"values":)") + values + "}}", &c)) << values;
    // Only the spec is encoded, so the expected document has "values" at its top level, without
    // the "spec" wrapper of the input.
    auto text = json::Marshal(c.Spec);
    ASSERT_TRUE(text.ok());
    auto got = json::Parse(*text);
    auto want = json::Parse(std::string(R"({"values":)") + values + "}");
    ASSERT_TRUE(got.ok() && want.ok());
    EXPECT_EQ(*got, *want) << values;
  }
}

TEST(Scheme, AddonGroup) {
  ASSERT_EQ(kAddonsV1alpha1Scheme.size, 1u);
  const rt::GroupVersionKinds* gv = kAddonsV1alpha1Scheme.Find("addons.kubernetes.halvex.com", "v1alpha1");
  ASSERT_NE(gv, nullptr);
  std::vector<std::string> kinds;
  for (const rt::KindEntry& k : *gv) {
    // Each entry adds its kind and then its list kind, so the 18 expected names stand for nine
    // entries, and moving an entry in the table fails the comparison.
    kinds.emplace_back(k.kind);
    kinds.emplace_back(k.list_kind);
  }
  EXPECT_EQ(kinds, (std::vector<std::string>{
                       "Addon", "AddonList", "AddonConfig", "AddonConfigList", "AddonConfigDefinition",
                       "AddonConfigDefinitionList", "AddonInstall", "AddonInstallList", "AddonRelease",
                       "AddonReleaseList", "AddonRepository", "AddonRepositoryList", "AddonRepositoryInstall",
                       "AddonRepositoryInstallList", "ClusterAddon", "ClusterAddonList", "ServiceAccountExport",
                       "ServiceAccountExportList"}));
}

}  // namespace
}  // namespace apis::addons::v1alpha1
