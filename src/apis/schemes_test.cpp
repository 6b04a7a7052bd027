/*
 * Checks what registration puts into a scheme and how release objects convert between versions.
 * The first test runs each AddToScheme on a scheme of its own and compares the result with a
 * hand-written list, then checks one shared scheme that took them all. The second registers the
 * conversions of both spokes and sends a release up to the v1alpha3 hub, then down to the other
 * spoke. A base::Error tests true when it holds a failure, hence ASSERT_FALSE around calls that
 * must succeed.
 */
#include "apis/schemes.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "apis/run_v1alpha1.h"
#include "apis/run_v1alpha2.h"
#include "apis/run_v1alpha3.h"
#include "kube/meta/v1.h"

namespace apis {
namespace {

// The seven kinds expected in each group version beside its own. They are added to a case's list
// before comparing, so run v1alpha1 must hold 4 + 7 = 11 kinds.
const std::vector<std::string> kStandard = {"WatchEvent",    "ListOptions",  "GetOptions",   "CreateOptions",
                                            "UpdateOptions", "PatchOptions", "DeleteOptions"};

// Keeps the order KnownTypes yields. The test compares this with a sorted list, so it also
// requires KnownTypes to return kinds in byte order.
std::vector<std::string> KindsOf(const kube::Scheme& s, std::string_view group, std::string_view version) {
  std::vector<std::string> out;
  for (const kube::GroupVersionKind& g : s.KnownTypes(group, version)) out.push_back(g.kind);
  return out;
}

TEST(AddToScheme, RegistersEachGroupVersionsKindsAndTheStandardKinds) {
  struct Case {
    kube::AddToSchemeFunc add;
    std::string group, version;
    std::vector<std::string> kinds;
  };
  // The kinds may stand in a readable order here because they are sorted before use. The
  // comparison is exact, so providers, listed with TemplateDefinition alone, would fail if a list
  // kind were registered for it too.
  const Case cases[] = {
      {run::v1alpha1::AddToScheme, "run.orrin.halvex.com", "v1alpha1",
       {"Capability", "CapabilityList", "OrrinKubernetesRelease", "OrrinKubernetesReleaseList"}},
      {run::v1alpha2::AddToScheme, "run.orrin.halvex.com", "v1alpha2",
       {"OrrinKubernetesCluster", "OrrinKubernetesClusterList", "OrrinKubernetesRelease",
        "OrrinKubernetesReleaseList"}},
      {run::v1alpha3::AddToScheme, "run.orrin.halvex.com", "v1alpha3",
       {"ClusterBootstrap", "ClusterBootstrapList", "ClusterBootstrapTemplate", "ClusterBootstrapTemplateList",
        "DorvControllerConfig", "DorvControllerConfigList", "OSImage", "OSImageList", "OrrinKubernetesRelease",
        "OrrinKubernetesReleaseList"}},
      {kubernetes::v1alpha1::AddToScheme, "kubernetes.halvex.com", "v1alpha1",
       {"KubernetesRelease", "KubernetesReleaseList"}},
      {addons::v1alpha1::AddToScheme, "addons.kubernetes.halvex.com", "v1alpha1",
       {"Addon", "AddonList", "AddonConfig", "AddonConfigList", "AddonConfigDefinition", "AddonConfigDefinitionList",
        "AddonInstall", "AddonInstallList", "AddonRelease", "AddonReleaseList", "AddonRepository",
        "AddonRepositoryList", "AddonRepositoryInstall", "AddonRepositoryInstallList", "ClusterAddon",
        "ClusterAddonList", "ServiceAccountExport", "ServiceAccountExportList"}},
      {cni::v1alpha1::AddToScheme, "cni.orrin.halvex.com", "v1alpha1",
       {"MivostConfig", "MivostConfigList", "CalicoConfig", "CalicoConfigList"}},
      {cpi::v1alpha1::AddToScheme, "cpi.orrin.halvex.com", "v1alpha1",
       {"KubevipCPIConfig", "KubevipCPIConfigList", "PelloraCPIConfig", "PelloraCPIConfigList"}},
      {csi::v1alpha1::AddToScheme, "csi.orrin.halvex.com", "v1alpha1", {"PelloraCSIConfig", "PelloraCSIConfigList"}},
      {cli::v1alpha1::AddToScheme, "cli.orrin.halvex.com", "v1alpha1", {"CLIPlugin", "CLIPluginList"}},
      {config::v1alpha1::AddToScheme, "config.orrin.halvex.com", "v1alpha1",
       {"Feature", "FeatureList", "FeatureGate", "FeatureGateList"}},
      {rdx::v1alpha1::AddToScheme, "clusters.rdx.cloud.halvex.com", "v1alpha1", {"Extension", "ExtensionList"}},
      {providers::v1alpha1::AddToScheme, "providers.orrin.halvex.com", "v1alpha1", {"TemplateDefinition"}},
  };
  // Fails when a group version joins the tables without a case here. It compares counts, not
  // identities.
  ASSERT_EQ(std::size(cases), AddToSchemeFuncs().size());
  // Takes all the functions at once, to show that the group versions live side by side without
  // displacing one another's kinds.
  kube::Scheme shared;
  ASSERT_FALSE(shared.AddToScheme(AddToSchemeFuncs()));
  size_t total = 0;
  for (const Case& c : cases) {
    // Adds the group version to failure messages from this pass, which would otherwise look alike
    // for the twelve cases.
    SCOPED_TRACE(c.group + "/" + c.version);
    kube::Scheme s;
    ASSERT_FALSE(c.add(s));
    std::vector<std::string> want = c.kinds;
    want.insert(want.end(), kStandard.begin(), kStandard.end());
    // Byte order puts upper case before lower case, so "CLIPlugin" comes before "CreateOptions".
    std::sort(want.begin(), want.end());
    EXPECT_EQ(KindsOf(s, c.group, c.version), want);
    EXPECT_EQ(s.AllKnownTypes().size(), want.size());  // nothing under another group version
    // Registering kinds must not bring conversions along; those come from RegisterConversions
    // alone.
    EXPECT_EQ(s.ConversionCount(), 0u);
    EXPECT_EQ(KindsOf(shared, c.group, c.version), want);
    for (const std::string& k : c.kinds) {
      // The assertion stops the test on a null type, before its name is read below.
      const rt::Type* t = s.TypeFor({c.group, c.version, k});
      ASSERT_NE(t, nullptr) << k;
      EXPECT_EQ(t->name, k);
      // A kind must be marked as a list exactly when its name ends in "List": true for
      // "AddonList", false for "Addon".
      EXPECT_EQ(s.IsListKind({c.group, c.version, k}), k.ends_with("List"));
    }
    // The standard kinds map to the shared API machinery type under each group version, not to a
    // copy per group.
    EXPECT_EQ(s.TypeFor({c.group, c.version, "DeleteOptions"}), rt::TypeOf<kube::meta::DeleteOptions>());
    total += want.size();
    ASSERT_FALSE(c.add(s));  // a second run is harmless
  }
  // The cases add up to 57 own kinds plus 12 times 7 standard ones, 141 in all. A kind registered
  // under a group version not listed above would push the shared scheme past that sum.
  EXPECT_EQ(shared.AllKnownTypes().size(), total);
  EXPECT_EQ(shared.ConversionCount(), 0u);
}

// AddToScheme is not called here, so the test also shows that conversions can be registered and
// used without the kinds.
TEST(RegisterConversions, ConvertsReleasesThroughTheScheme) {
  namespace a1 = run::v1alpha1;
  namespace a2 = run::v1alpha2;
  namespace hub = run::v1alpha3;
  kube::Scheme s;
  ASSERT_FALSE(a1::RegisterConversions(s));
  // Four types (release, list, status and spec) times two directions make 8. The second spoke must
  // add 8 more without replacing these, giving 16.
  EXPECT_EQ(s.ConversionCount(), 8u);
  ASSERT_FALSE(a2::RegisterConversions(s));
  EXPECT_EQ(s.ConversionCount(), 16u);
  struct Pair {
    const rt::Type* from;
    const rt::Type* to;
  };
  // The first eight rows cover v1alpha1 in full; the last two sample v1alpha2, one in each
  // direction.
  const Pair pairs[] = {
      {rt::TypeOf<a1::OrrinKubernetesRelease>(), rt::TypeOf<hub::OrrinKubernetesRelease>()},
      {rt::TypeOf<hub::OrrinKubernetesRelease>(), rt::TypeOf<a1::OrrinKubernetesRelease>()},
      {rt::TypeOf<a1::OrrinKubernetesReleaseList>(), rt::TypeOf<hub::OrrinKubernetesReleaseList>()},
      {rt::TypeOf<hub::OrrinKubernetesReleaseList>(), rt::TypeOf<a1::OrrinKubernetesReleaseList>()},
      {rt::TypeOf<a1::OrrinKubernetesReleaseStatus>(), rt::TypeOf<hub::OrrinKubernetesReleaseStatus>()},
      {rt::TypeOf<hub::OrrinKubernetesReleaseStatus>(), rt::TypeOf<a1::OrrinKubernetesReleaseStatus>()},
      {rt::TypeOf<a1::OrrinKubernetesReleaseSpec>(), rt::TypeOf<hub::OrrinKubernetesReleaseSpec>()},
      {rt::TypeOf<hub::OrrinKubernetesReleaseSpec>(), rt::TypeOf<a1::OrrinKubernetesReleaseSpec>()},
      {rt::TypeOf<a2::OrrinKubernetesRelease>(), rt::TypeOf<hub::OrrinKubernetesRelease>()},
      {rt::TypeOf<hub::OrrinKubernetesReleaseList>(), rt::TypeOf<a2::OrrinKubernetesReleaseList>()},
  };
  for (const Pair& p : pairs) EXPECT_TRUE(s.HasConversion(p.from, p.to)) << p.from->name;
  // The spokes have no direct conversion between them, so going from one to the other takes two
  // steps through the hub, as done below.
  EXPECT_FALSE(s.HasConversion(rt::TypeOf<a1::OrrinKubernetesRelease>(), rt::TypeOf<a2::OrrinKubernetesRelease>()));

  // Up from v1alpha1 and down to v1alpha2, both through the registered functions.
  a1::OrrinKubernetesRelease spoke;
  spoke.ObjectMeta.Name = "r";
  spoke.ObjectMeta.Annotations["keep"] = "me";
  spoke.Spec.Version = "1.30.1";
  spoke.Spec.KubernetesVersion = "1.30.1";
  spoke.Spec.Repository = "reg";
  hub::OrrinKubernetesRelease h;
  // The pair of types picks the registered function, so each type must match the object behind the
  // pointer next to it.
  ASSERT_FALSE(s.Convert(rt::TypeOf<a1::OrrinKubernetesRelease>(), &spoke, rt::TypeOf<hub::OrrinKubernetesRelease>(), &h));
  EXPECT_EQ(h.ObjectMeta.Name, "r");
  EXPECT_EQ(h.ObjectMeta.Annotations.at("keep"), "me");
  // Going up adds the missing "v" in both version fields and moves the flat KubernetesVersion and
  // Repository into the nested Kubernetes struct.
  EXPECT_EQ(h.Spec.Version, "v1.30.1");
  EXPECT_EQ(h.Spec.Kubernetes.Version, "v1.30.1");
  EXPECT_EQ(h.Spec.Kubernetes.ImageRepository, "reg");
  a2::OrrinKubernetesRelease down;
  ASSERT_FALSE(s.Convert(rt::TypeOf<hub::OrrinKubernetesRelease>(), &h, rt::TypeOf<a2::OrrinKubernetesRelease>(), &down));
  // Going down flattens the fields again but keeps the "v", so "1.30.1" set in v1alpha1 arrives in
  // v1alpha2 as "v1.30.1".
  EXPECT_EQ(down.Spec.KubernetesVersion, "v1.30.1");
  EXPECT_EQ(down.Spec.Repository, "reg");
  EXPECT_EQ(down.Spec.Version, "v1.30.1");

  // Lists convert item by item without touching the conversion-data annotation.
  a1::OrrinKubernetesReleaseList list;
  // Items starts out unset, so emplace() has to create the vector before anything can be pushed.
  list.Items.emplace().push_back(spoke);
  hub::OrrinKubernetesReleaseList hubList;
  ASSERT_FALSE(s.Convert(rt::TypeOf<a1::OrrinKubernetesReleaseList>(), &list,
                         rt::TypeOf<hub::OrrinKubernetesReleaseList>(), &hubList));
  // Tests presence before size, and stops the test here so that the indexing below cannot read a
  // missing item.
  ASSERT_TRUE(hubList.Items && hubList.Items->size() == 1);
  EXPECT_EQ((*hubList.Items)[0].Spec.Kubernetes.ImageRepository, "reg");
  // The one annotation is "keep" from the source; an added conversion-data entry would make the
  // count 2.
  EXPECT_EQ((*hubList.Items)[0].ObjectMeta.Annotations.size(), 1u);
}

}  // namespace
}  // namespace apis
