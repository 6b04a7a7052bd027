#include <gtest/gtest.h>

#include "apis/conversion.h"
#include "apis/kubernetes_v1alpha1.h"
#include "apis/run_spoke_conversion.h"
#include "json/json.h"

namespace apis::run {
namespace {

using Hub = v1alpha3::OrrinKubernetesRelease;
const std::string kData(conversion::kDataAnnotation);

template <class ContainerImage = v1alpha1::ContainerImage>
ContainerImage Image(std::string repo, std::string name, std::string tag) {
  ContainerImage i;
  i.Repository = std::move(repo);
  i.Name = std::move(name);
  i.Tag = std::move(tag);
  return i;
}

v1alpha3::ContainerImageInfo Info(std::string repo, std::string tag) {
  v1alpha3::ContainerImageInfo i;
  i.ImageRepository = std::move(repo);
  i.ImageTag = std::move(tag);
  return i;
}

kube::meta::LocalObjectReference Local(std::string name) {
  kube::meta::LocalObjectReference r;
  r.Name = std::move(name);
  return r;
}

// Both spokes convert by the same rules.
template <class T>
class ReleaseConversion : public ::testing::Test {};
using Spokes = ::testing::Types<v1alpha1::OrrinKubernetesRelease, v1alpha2::OrrinKubernetesRelease>;
TYPED_TEST_SUITE(ReleaseConversion, Spokes);

TYPED_TEST(ReleaseConversion, SpokeToHubSpec) {
  using Spoke = TypeParam;
  using ContainerImage = std::decay_t<decltype(Spoke().Spec.Images[0])>;
  Spoke s;
  s.Spec.Version = "1.30.1";
  s.Spec.KubernetesVersion = "1.30.1";
  s.Spec.Repository = "reg";
  s.Spec.NodeImageRef.emplace().Name = "os-1";
  s.Spec.Images.push_back(Image<ContainerImage>("r1", "etcd", "t1"));
  s.Spec.Images.push_back(Image<ContainerImage>("r2", "coredns", "t2"));
  s.Spec.Images.push_back(Image<ContainerImage>("r3", "other", "t3"));
  s.Spec.Images.push_back(Image<ContainerImage>("r4", "etcd", "t4"));
  s.ObjectMeta.Annotations["keep"] = "me";
  Hub h;
  ASSERT_FALSE(ConvertTo(s, h));
  EXPECT_EQ(h.Spec.Version, "v1.30.1");
  EXPECT_EQ(h.Spec.Kubernetes.Version, "v1.30.1");
  EXPECT_EQ(h.Spec.Kubernetes.ImageRepository, "reg");
  ASSERT_TRUE(h.Spec.Kubernetes.Etcd);
  EXPECT_EQ(*h.Spec.Kubernetes.Etcd, Info("r4", "t4"));
  ASSERT_TRUE(h.Spec.Kubernetes.CoreDNS);
  EXPECT_EQ(*h.Spec.Kubernetes.CoreDNS, Info("r2", "t2"));
  EXPECT_FALSE(h.Spec.Kubernetes.Pause);
  EXPECT_FALSE(h.Spec.Kubernetes.KubeVIP);
  ASSERT_EQ(h.Spec.OSImages.size(), 1u);
  EXPECT_EQ(h.Spec.OSImages[0].Name, "os-1");
  // The hub carries the spoke's content without metadata; other annotations are copied.
  EXPECT_EQ(h.ObjectMeta.Annotations["keep"], "me");
  auto doc = json::Parse(h.ObjectMeta.Annotations[kData]);
  ASSERT_TRUE(doc.ok());
  EXPECT_EQ(doc->Find("metadata"), nullptr);
  EXPECT_EQ(doc->GetString({"spec", "version"}), "1.30.1");
  EXPECT_EQ(doc->Find({"spec", "images"})->size(), 4u);

  // Back again: the spoke's own texts come back from the annotation.
  Spoke back;
  ASSERT_FALSE(ConvertFrom(back, h));
  EXPECT_EQ(back.Spec, s.Spec);
  EXPECT_EQ(h.ObjectMeta.Annotations.count(kData), 0u);
  EXPECT_EQ(back.ObjectMeta.Annotations["keep"], "me");
  EXPECT_EQ(back.ObjectMeta.Annotations.count(kData), 1u);
}

TYPED_TEST(ReleaseConversion, EmptyKubernetesVersionBecomesV) {
  using Spoke = TypeParam;
  Spoke s;
  Hub h;
  ASSERT_FALSE(ConvertTo(s, h));
  EXPECT_EQ(h.Spec.Kubernetes.Version, "v");
  EXPECT_EQ(h.Spec.Version, "v");
}

TYPED_TEST(ReleaseConversion, HubToSpokeAndBack) {
  using Spoke = TypeParam;
  Hub h;
  h.Spec.Version = "v1.30.1";
  h.Spec.Kubernetes.Version = "v1.30.1";
  h.Spec.Kubernetes.ImageRepository = "reg";
  h.Spec.Kubernetes.Etcd = Info("e", "1");
  h.Spec.Kubernetes.Pause = Info("p", "2");
  h.Spec.Kubernetes.CoreDNS = Info("c", "3");
  h.Spec.Kubernetes.KubeVIP = Info("k", "4");
  h.Spec.OSImages.push_back(Local("os-a"));
  h.Spec.OSImages.push_back(Local("os-b"));
  h.Spec.BootstrapPackages.push_back(Local("pkg"));
  const Hub original = h;

  Spoke s;
  ASSERT_FALSE(ConvertFrom(s, h));
  EXPECT_EQ(s.Spec.Version, "v1.30.1");
  EXPECT_EQ(s.Spec.KubernetesVersion, "v1.30.1");
  EXPECT_EQ(s.Spec.Repository, "reg");
  ASSERT_TRUE(s.Spec.NodeImageRef);
  EXPECT_EQ(s.Spec.NodeImageRef->Name, "os-a");
  std::vector<std::string> names;
  for (const auto& i : s.Spec.Images) names.push_back(String(i));
  EXPECT_EQ(names, (std::vector<std::string>{"e/etcd:1", "c/coredns:3", "p/pause:2", "k/kube-vip:4"}));

  // Through the hub again: the second OS image and the packages come back.
  Hub again;
  ASSERT_FALSE(ConvertTo(s, again));
  EXPECT_EQ(again.Spec, original.Spec);
  EXPECT_EQ(s.ObjectMeta.Annotations.count(kData), 0u);
}

TYPED_TEST(ReleaseConversion, ConvertToFailsOnInvalidAnnotation) {
  using Spoke = TypeParam;
  Spoke s;
  s.ObjectMeta.Annotations[kData] = "{not json";
  Hub h;
  EXPECT_TRUE(ConvertTo(s, h));
  EXPECT_EQ(s.ObjectMeta.Annotations.count(kData), 1u);  // kept on failure
}

TYPED_TEST(ReleaseConversion, HubWithoutOSImagesHasNoNodeImage) {
  using Spoke = TypeParam;
  Hub h;
  Spoke s;
  ASSERT_FALSE(ConvertFrom(s, h));
  EXPECT_FALSE(s.Spec.NodeImageRef);
  EXPECT_TRUE(s.Spec.Images.empty());
}

TYPED_TEST(ReleaseConversion, RestoreRules) {
  using Spoke = TypeParam;
  struct Case {
    const char* name;
    std::string annotation;
    bool fails;
    std::vector<std::string> images;  // String() of each image after ConvertFrom
  };
  const Case cases[] = {
      {"invalid JSON fails", "{", true, {}},
      {"stored release without images keeps the hub's", R"({"spec":{"version":"1.0.0","repository":"old"}})", false,
       {"hubrepo/etcd:1"}},
      {"stored images win", R"({"spec":{"version":"1.0.0","images":[{"name":"pause","tag":"9"}]}})", false,
       {"pause:9"}},
      {"stored empty images win", R"({"spec":{"version":"1.0.0","images":[]}})", false, {}},
      {"stored empty images under a case-folded name win", R"({"spec":{"version":"1.0.0","Images":[]}})", false, {}},
      {"stored null images keep the hub's", R"({"spec":{"version":"1.0.0","images":null}})", false,
       {"hubrepo/etcd:1"}},
  };
  for (const Case& c : cases) {
    Hub h;
    h.Spec.Kubernetes.ImageRepository = "hubrepo";
    h.Spec.Kubernetes.Etcd = Info("hubrepo", "1");
    h.ObjectMeta.Annotations[kData] = c.annotation;
    Spoke s;
    base::Error err = ConvertFrom(s, h);
    EXPECT_EQ(bool(err), c.fails) << c.name;
    if (c.fails) {
      EXPECT_EQ(h.ObjectMeta.Annotations.count(kData), 1u) << c.name;
      continue;
    }
    EXPECT_EQ(s.Spec.Version, "1.0.0") << c.name;
    EXPECT_EQ(s.Spec.Repository, "hubrepo") << c.name;  // never restored
    std::vector<std::string> names;
    for (const auto& i : s.Spec.Images) names.push_back(String(i));
    EXPECT_EQ(names, c.images) << c.name;
  }
}

TEST(ReleaseListConversion, CarriesNoAnnotations) {
  v1alpha1::OrrinKubernetesReleaseList list;
  list.ListMeta.ResourceVersion = "7";
  list.ListMeta.RemainingItemCount = 2;
  v1alpha1::OrrinKubernetesRelease item;
  item.Spec.Version = "1.2.3";
  list.Items.emplace().push_back(item);
  v1alpha3::OrrinKubernetesReleaseList hub;
  ASSERT_FALSE(v1alpha1::ConvertTo(list, hub));
  EXPECT_EQ(hub.ListMeta.ResourceVersion, "7");
  EXPECT_EQ(hub.ListMeta.RemainingItemCount, 2);
  ASSERT_TRUE(hub.Items && hub.Items->size() == 1);
  EXPECT_EQ((*hub.Items)[0].Spec.Version, "v1.2.3");
  EXPECT_TRUE((*hub.Items)[0].ObjectMeta.Annotations.empty());

  v1alpha1::OrrinKubernetesReleaseList back;
  ASSERT_FALSE(v1alpha1::ConvertFrom(back, v1alpha3::OrrinKubernetesReleaseList{}));
  EXPECT_FALSE(back.Items.has_value());
}

TEST(ImageString, Forms) {
  EXPECT_EQ(v1alpha1::String(Image("registry/path", "etcd", "v3.5")), "registry/path/etcd:v3.5");
  EXPECT_EQ(v1alpha1::String(Image("", "etcd", "")), "etcd");
}

template <class T>
std::string Encode(const T& v) {
  auto text = json::Marshal(v);
  EXPECT_TRUE(text.ok());
  return text.ok() ? *text : "";
}

TEST(HubJSON, Golden) {
  Hub h;
  EXPECT_EQ(Encode(h), R"({"metadata":{"creationTimestamp":null},)"
                       R"("spec":{"version":"","kubernetes":{"version":"","etcd":null,"coredns":null}},)"
                       R"("status":{}})");
  h.Spec.Kubernetes.Pause = Info("", "");
  EXPECT_EQ(Encode(h), R"({"metadata":{"creationTimestamp":null},)"
                       R"("spec":{"version":"","kubernetes":{"version":"","etcd":null,"pause":{},)"
                       R"("coredns":null}},"status":{}})");
  v1alpha3::OSImage img;
  EXPECT_EQ(Encode(img), R"({"metadata":{"creationTimestamp":null},)"
                         R"("spec":{"kubernetesVersion":"","os":{"type":"","name":"","version":"",)"
                         R"("arch":""},"image":{"type":"","ref":null}},"status":{}})");
  img.Spec.Image.Ref.emplace();
  EXPECT_NE(Encode(img).find(R"("ref":{})"), std::string::npos);
  EXPECT_EQ(Encode(v1alpha3::OSImageList{}), R"({"metadata":{},"items":null})");
}

TEST(HubJSON, FreeFormRefCopiesAreIndependent) {
  v1alpha3::OSImage a;
  ASSERT_FALSE(json::Unmarshal(R"({"spec":{"image":{"type":"t","ref":{"x":{"y":[1,{"z":"w"}]}}}}})", &a));
  v1alpha3::OSImage b = a;
  EXPECT_EQ(Encode(b), Encode(a));
  ASSERT_TRUE(b.Spec.Image.Ref);
  std::string before = Encode(a);
  (*b.Spec.Image.Ref)["x"] = rt::Any();
  EXPECT_EQ(Encode(a), before);
  EXPECT_NE(Encode(b), before);
}

TEST(BootstrapJSON, NullVersusEmpty) {
  v1alpha3::ClusterBootstrap cb;
  EXPECT_EQ(Encode(cb), R"({"metadata":{"creationTimestamp":null},"spec":null,"status":{}})");
  cb.Spec.emplace();
  EXPECT_EQ(Encode(cb), R"({"metadata":{"creationTimestamp":null},"spec":{},"status":{}})");
  cb.Spec->AdditionalPackages.emplace_back();
  cb.Spec->AdditionalPackages.emplace_back().emplace().RefName = "p";
  EXPECT_EQ(Encode(cb), R"({"metadata":{"creationTimestamp":null},)"
                        R"("spec":{"additionalPackages":[null,{"refName":"p"}]},"status":{}})");
  v1alpha3::DorvControllerConfig cfg;
  cfg.Spec.DorvController.Deployment.Tolerations.emplace_back();
  cfg.Spec.DorvController.Deployment.Tolerations.emplace_back().emplace()["key"] = "k";
  EXPECT_EQ(Encode(cfg), R"({"metadata":{"creationTimestamp":null},)"
                         R"("spec":{"deployment":{},"dorvController":{"deployment":)"
                         R"({"tolerations":[null,{"key":"k"}]},"config":{}}},"status":{}})");
  v1alpha3::DorvControllerConfig back;
  ASSERT_FALSE(json::Unmarshal(Encode(cfg), &back));
  EXPECT_EQ(back, cfg);
}

TEST(Scheme, ReleaseGroups) {
  struct Case {
    const rt::SchemeTable* table;
    const char* group;
    const char* version;
    std::vector<std::string> kinds;
  };
  const Case cases[] = {
      {&v1alpha1::kRunV1alpha1Scheme, "run.orrin.halvex.com", "v1alpha1",
       {"Capability", "CapabilityList", "OrrinKubernetesRelease", "OrrinKubernetesReleaseList"}},
      {&v1alpha2::kRunV1alpha2Scheme, "run.orrin.halvex.com", "v1alpha2",
       {"OrrinKubernetesCluster", "OrrinKubernetesClusterList", "OrrinKubernetesRelease", "OrrinKubernetesReleaseList"}},
      {&v1alpha3::kRunV1alpha3Scheme, "run.orrin.halvex.com", "v1alpha3",
       {"ClusterBootstrap", "ClusterBootstrapList", "ClusterBootstrapTemplate", "ClusterBootstrapTemplateList",
        "DorvControllerConfig", "DorvControllerConfigList", "OSImage", "OSImageList", "OrrinKubernetesRelease",
        "OrrinKubernetesReleaseList"}},
      {&kubernetes::v1alpha1::kKubernetesV1alpha1Scheme, "kubernetes.halvex.com", "v1alpha1",
       {"KubernetesRelease", "KubernetesReleaseList"}},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(c.table->size, 1u) << c.version;
    const rt::GroupVersionKinds* gv = c.table->Find(c.group, c.version);
    ASSERT_NE(gv, nullptr) << c.version;
    std::vector<std::string> kinds;
    for (const rt::KindEntry& k : *gv) {
      kinds.emplace_back(k.kind);
      if (k.list) kinds.emplace_back(k.list_kind);
    }
    EXPECT_EQ(kinds, c.kinds) << c.version;
  }
}

}  // namespace
}  // namespace apis::run
