/*
 * Tests how one cluster's content is stored in an annotation of another object and taken out
 * again. Marshal writes the source without its metadata into the target's annotation; Unmarshal
 * reads it into a given record, removes the annotation on success and reports whether it was
 * there. The cases cover replacing, absent, broken and partial data.
 */
#include "apis/conversion.h"

#include <gtest/gtest.h>

#include "apis/run_v1alpha2.h"

namespace apis::conversion {
namespace {

using run::v1alpha2::OrrinKubernetesCluster;

TEST(ConversionData, MarshalKeepsOtherAnnotationsAndDropsMetadata) {
  OrrinKubernetesCluster src;
  src.Kind = "OrrinKubernetesCluster";
  src.ObjectMeta.Name = "left-out";
  src.Spec.Distribution.Version = "v1";
  OrrinKubernetesCluster dst;
  ASSERT_FALSE(kData.Marshal(src, dst));
  // The name "left-out" and the metadata key as a whole are missing, while kind stays. Version is
  // written under "fullVersion".
  const std::string want =
      R"({"kind":"OrrinKubernetesCluster","spec":{"topology":{"controlPlane":{"vmClass":"","storageClass":"",)"
      R"("okr":{}},"nodePools":null},"distribution":{"fullVersion":"v1","version":""}},"status":{}})";
  EXPECT_EQ(dst.ObjectMeta.Annotations.at(std::string(kDataAnnotation)), want);

  // A second Marshal must replace the old text and leave the other key alone, so the map still has
  // two entries.
  dst.ObjectMeta.Annotations = {{"keep", "me"}, {std::string(kDataAnnotation), "old"}};
  ASSERT_FALSE(kData.Marshal(src, dst));
  EXPECT_EQ(dst.ObjectMeta.Annotations.size(), 2u);
  EXPECT_EQ(dst.ObjectMeta.Annotations["keep"], "me");
  EXPECT_EQ(dst.ObjectMeta.Annotations[std::string(kDataAnnotation)], want);
}

TEST(ConversionData, Unmarshal) {
  struct Case {
    const char* name;
    std::optional<std::string> annotation;
    bool restored;
    bool fails;
  };
  // Absent data is no error: Unmarshal succeeds and gives false. Broken JSON is an error, and the
  // unknown member in the last row is ignored.
  const Case cases[] = {
      {"absent", std::nullopt, false, false},
      {"invalid JSON", std::string("{"), false, true},
      {"restores and merges", std::string(R"({"spec":{"distribution":{"fullVersion":"v9"}},"unknown":1})"), true, false},
  };
  for (const Case& c : cases) {
    OrrinKubernetesCluster obj;
    obj.ObjectMeta.Annotations["other"] = "x";
    if (c.annotation) obj.ObjectMeta.Annotations[std::string(kDataAnnotation)] = *c.annotation;
    OrrinKubernetesCluster dst;
    // Set beforehand and not named in the stored JSON, so it shows that decoding merges into dst
    // instead of resetting it.
    dst.Spec.Distribution.VersionHint = "hint";
    auto got = kData.Unmarshal(obj, dst);
    EXPECT_EQ(!got.ok(), c.fails) << c.name;
    if (got.ok()) {
      EXPECT_EQ(*got, c.restored) << c.name;
    }
    // The annotation goes only when it was restored.
    EXPECT_EQ(obj.ObjectMeta.Annotations.count(std::string(kDataAnnotation)) == 1, c.annotation && !c.restored)
        << c.name;
    EXPECT_EQ(obj.ObjectMeta.Annotations["other"], "x") << c.name;
    EXPECT_EQ(dst.Spec.Distribution.VersionHint, "hint") << c.name;
    EXPECT_EQ(dst.Spec.Distribution.Version, c.restored ? "v9" : "") << c.name;
  }
}

TEST(ConversionData, RoundTrip) {
  OrrinKubernetesCluster src;
  src.Spec.Topology.ControlPlane.Replicas = 3;
  src.Status.Phase.value = "Running";
  OrrinKubernetesCluster carrier;
  ASSERT_FALSE(kData.Marshal(src, carrier));
  OrrinKubernetesCluster back;
  auto got = kData.Unmarshal(carrier, back);
  ASSERT_TRUE(got.ok() && *got);
  // Equal although metadata is not carried, because src has none set.
  EXPECT_EQ(back, src);
  EXPECT_TRUE(carrier.ObjectMeta.Annotations.empty());
}

}  // namespace
}  // namespace apis::conversion
