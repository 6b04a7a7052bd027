/*
 * Checks what each AddToScheme leaves in a fresh scheme, which field labels Package accepts, and
 * how packages convert between v1alpha1 and the internal version. Expected kinds, error texts and
 * the conversion count are written out literally, so a change to the registrations must be matched
 * here. The conversion tests run both the direct functions and the scheme's own dispatch.
 */
#include "packaging/schemes.h"

#include <gtest/gtest.h>

#include "packaging/datapackaging_conversion.h"
#include "packaging/datapackaging_v1alpha1.h"
#include "packaging/dorvctrl_v1alpha1.h"
#include "packaging/install_v1alpha1.h"

namespace packaging {
namespace {

// Keeps the order in which the scheme lists its kinds; the callers compare whole vectors, so that
// order matters.
std::vector<std::string> KindNames(const kube::Scheme& s, std::string_view group, std::string_view version) {
  std::vector<std::string> out;
  for (const auto& gvk : s.KnownTypes(group, version)) out.push_back(gvk.kind);
  return out;
}

TEST(PackagingScheme, EachGroupVersionRegistersExactlyItsKinds) {
  // Expected in every v1alpha1 group version on top of its own kinds. The internal version gets
  // none of them.
  const std::vector<std::string> standard = {"CreateOptions", "DeleteOptions", "GetOptions", "ListOptions",
                                             "PatchOptions",  "UpdateOptions", "WatchEvent"};
  struct Case {
    kube::AddToSchemeFunc add;
    std::string group, version;
    std::vector<std::string> kinds;  // besides the standard ones
  } cases[] = {
      {dorvctrl::v1alpha1::AddToScheme, "dorvctrl.m3lt.io", "v1alpha1", {"App", "AppList", "Status"}},
      {install::v1alpha1::AddToScheme, "packaging.brisko.dev", "v1alpha1",
       {"PackageInstall", "PackageInstallList", "PackageRepository", "PackageRepositoryList", "Status"}},
      {datapackaging::v1alpha1::AddToScheme, "data.packaging.brisko.dev", "v1alpha1",
       {"Package", "PackageList", "PackageMetadata", "PackageMetadataList"}},
  };
  for (const Case& c : cases) {
    kube::Scheme s;
    // An Error tests true when it holds a failure, so ASSERT_FALSE means that the registration
    // succeeded.
    ASSERT_FALSE(c.add(s)) << c.group;
    std::vector<std::string> want = c.kinds;
    want.insert(want.end(), standard.begin(), standard.end());
    // The scheme's list is compared in sorted order, so the merged one is sorted too. For dorvctrl
    // that is 3 own kinds plus 7 standard ones, 10 in all, with Status falling between
    // PatchOptions and UpdateOptions.
    std::sort(want.begin(), want.end());
    EXPECT_EQ(KindNames(s, c.group, c.version), want) << c.group;
    // Equal totals show that nothing was registered under some other group or version, which the
    // filtered list above would not reveal.
    EXPECT_EQ(s.AllKnownTypes().size(), want.size()) << c.group;
  }
  kube::Scheme s;
  ASSERT_FALSE(dorvctrl::v1alpha1::AddToScheme(s));
  EXPECT_EQ(s.TypeFor({"dorvctrl.m3lt.io", "v1alpha1", "App"}), rt::TypeOf<dorvctrl::v1alpha1::App>());
}

TEST(PackagingScheme, InternalVersionAndConversions) {
  kube::Scheme s;
  ASSERT_FALSE(datapackaging::internal::AddToScheme(s));
  EXPECT_EQ(KindNames(s, "data.packaging.brisko.dev", "__internal"),
            (std::vector<std::string>{"Package", "PackageList", "PackageMetadata", "PackageMetadataList"}));
  kube::Scheme served;
  ASSERT_FALSE(datapackaging::v1alpha1::AddToScheme(served));
  // The total covers everything the v1alpha1 registration adds, so adding or dropping a conversion
  // means updating this number.
  EXPECT_EQ(served.ConversionCount(), 22u);
}

TEST(PackagingScheme, PackageFieldLabels) {
  struct Case {
    std::string label, value;
    std::string error;  // empty: accepted unchanged
  } cases[] = {
      {"spec.refName", "", ""},
      {"metadata.name", "x", ""},
      {"metadata.namespace", "ns", ""},
      {"spec.version", "1", "field label \"spec.version\" not supported for Package"},
      {"Spec.RefName", "a", "field label \"Spec.RefName\" not supported for Package"},
      {"metadata.labels", "a=b", "field label \"metadata.labels\" not supported for Package"},
      {"spec.\"x\"\n", "", "field label \"spec.\\\"x\\\"\\n\" not supported for Package"},
      {"", "a", "field label \"\" not supported for Package"},
  };
  // The served version's registration gives Package, and only Package, the conversion.
  kube::Scheme s;
  ASSERT_FALSE(datapackaging::v1alpha1::AddToScheme(s));
  const kube::GroupVersionKind package{"data.packaging.brisko.dev", "v1alpha1", "Package"};
  EXPECT_TRUE(s.HasFieldLabelConversion(package));
  // The label function belongs to one exact kind: neither the metadata kind nor the list of
  // packages picks it up.
  EXPECT_FALSE(s.HasFieldLabelConversion({"data.packaging.brisko.dev", "v1alpha1", "PackageMetadata"}));
  EXPECT_FALSE(s.HasFieldLabelConversion({"data.packaging.brisko.dev", "v1alpha1", "PackageList"}));
  for (const Case& c : cases) {
    // Each case runs twice, once through the function itself and once through the scheme, so that
    // a lookup reaching a different function or altering the result would show.
    for (const auto& r : {datapackaging::v1alpha1::PackageFieldLabelConversion(c.label, c.value),
                          s.ConvertFieldLabel(package, c.label, c.value)}) {
      if (c.error.empty()) {
        ASSERT_TRUE(r.ok()) << c.label;
        EXPECT_EQ(r->label, c.label);
        EXPECT_EQ(r->value, c.value);
      } else {
        ASSERT_FALSE(r.ok()) << c.label;
        // The whole text is compared, including the quoting of odd labels: a quote and a newline
        // come out escaped, and an empty label appears as "".
        EXPECT_EQ(r.error().Message(), c.error);
      }
    }
  }
}

}  // namespace
}  // namespace packaging

namespace packaging::datapackaging {
namespace {

TEST(PackageConversion, RoundTripKeepsFieldsAndNeverTouchesTheSource) {
  v1alpha1::Package p;
  p.Kind = "Package";
  p.APIVersion = "data.packaging.brisko.dev/v1alpha1";
  p.ObjectMeta.Name = "pkg.example.com.1.0.0";
  p.ObjectMeta.Labels = {{"a", "b"}};
  p.Spec.RefName = "pkg.example.com";
  // An empty list and an absent one are different values, and the conversion has to keep them
  // apart. DorvControllerVersionSelection is left unset to cover the absent case.
  p.Spec.Licenses.emplace();  // present and empty
  v1alpha1::IncludedSoftware sw;
  sw.DisplayName = "x";
  p.Spec.IncludedSoftware.emplace().push_back(sw);
  p.Spec.KubernetesVersionSelection.emplace().Constraints = ">=1.20";
  p.Spec.Template.Spec.emplace().ServiceAccountName = "sa";
  // A full copy taken before any conversion, against which the source is compared at the end.
  const v1alpha1::Package before = p;

  internal::Package mid;
  ASSERT_FALSE(Convert_v1alpha1_Package_To_datapackaging_Package(p, mid));
  EXPECT_TRUE(mid.Kind.empty());  // the type header is not converted
  EXPECT_EQ(mid.ObjectMeta.Labels, p.ObjectMeta.Labels);
  ASSERT_TRUE(mid.Spec.Licenses.has_value());
  EXPECT_TRUE(mid.Spec.Licenses->empty());
  EXPECT_FALSE(mid.Spec.DorvControllerVersionSelection);
  // Changing the converted record would also change p if the two shared the list's storage; the
  // comparison with the earlier copy further down would then fail.
  mid.Spec.IncludedSoftware->front().DisplayName = "changed";

  v1alpha1::Package back;
  // The conversion leaves the type header alone, so it is copied by hand; otherwise the final
  // equality would fail on Kind and APIVersion.
  back.Kind = p.Kind;
  back.APIVersion = p.APIVersion;
  ASSERT_FALSE(Convert_datapackaging_Package_To_v1alpha1_Package(mid, back));
  EXPECT_EQ(p, before);
  // Undoes the deliberate change carried over from mid, so that any remaining difference comes
  // from the conversions.
  back.Spec.IncludedSoftware->front().DisplayName = "x";
  EXPECT_EQ(back, p);
}

TEST(PackageConversion, SchemeConvertsListsBothWays) {
  kube::Scheme s;
  ASSERT_FALSE(v1alpha1::AddToScheme(s));
  v1alpha1::PackageList list;
  list.Items.emplace().resize(3);
  // The three items get the names "a", "b" and "c", so finding "c" at index 2 afterwards shows
  // that order and contents survived.
  for (size_t i = 0; i < 3; ++i) (*list.Items)[i].Spec.RefName = std::string(1, char('a' + i));
  internal::PackageList out;
  ASSERT_FALSE(s.Convert(rt::TypeOf<v1alpha1::PackageList>(), &list, rt::TypeOf<internal::PackageList>(), &out));
  ASSERT_TRUE(out.Items.has_value());
  ASSERT_EQ(out.Items->size(), 3u);
  EXPECT_EQ((*out.Items)[2].Spec.RefName, "c");
  v1alpha1::PackageList none;
  const internal::PackageList empty;
  // The opposite direction, with a list whose Items is absent: it must stay absent and not turn
  // into an empty list.
  ASSERT_FALSE(s.Convert(rt::TypeOf<internal::PackageList>(), &empty, rt::TypeOf<v1alpha1::PackageList>(), &none));
  EXPECT_FALSE(none.Items.has_value());
}

}  // namespace
}  // namespace packaging::datapackaging
