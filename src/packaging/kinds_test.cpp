// JSON forms, null versus empty lists and copies of the package-management kinds.
#include <gtest/gtest.h>

#include "json/json.h"
#include "kube/meta/json_form.h"
#include "packaging/datapackaging_internal.h"
#include "packaging/datapackaging_v1alpha1.h"
#include "packaging/dorvctrl_v1alpha1.h"
#include "packaging/install_v1alpha1.h"
#include "packaging/schemes.h"
#include "packaging/status_pb.h"
#include "packaging/versions.h"

namespace packaging {
namespace {

namespace app = dorvctrl::v1alpha1;
namespace inst = install::v1alpha1;
namespace dp = datapackaging::v1alpha1;
namespace ver = versions::v1alpha1;

// Goes through json::Marshal, while the tests below that call kube::meta::FormJSON use the second
// writer; both are held to the same kind of expected text. A failed write is recorded here and
// gives an empty string, so the caller's comparison still runs and no failed result is
// dereferenced.
template <class T>
std::string Json(const T& v) {
  base::Result<std::string> s = json::Marshal(v);
  EXPECT_TRUE(s.ok());
  return s.ok() ? *s : "";
}

// The records here are left at their defaults apart from one text, so the expected strings pin
// which keys are written even when nothing was set, and that an unset list under such a key reads
// null, not [].
TEST(PackagingKinds, WrittenJson) {
  app::App a;
  dp::Package p;
  // The JSON key is spelled differently from this member. The search at the end of the test pins
  // the key's spelling, so renaming the member must leave the key alone.
  p.Spec.CapactiyRequirementsDescription = "2 CPUs";
  inst::PackageRepositorySpec repo;
  const std::pair<std::string, std::string> cases[] = {
      {Json(a.Status), R"({"observedGeneration":0,"conditions":null,"friendlyDescription":""})"},
      {Json(repo), R"({"fetch":null})"},
      {Json(p.Spec.Template), R"({"spec":null})"},
      {Json(app::AppList{}), R"({"metadata":{},"items":null})"},
  };
  for (const auto& [got, want] : cases) EXPECT_EQ(got, want);
  // Searched for, not compared whole, because a Package writes other keys as well, such as its
  // template and valuesSchema.
  EXPECT_NE(Json(p).find(R"("capacityRequirementsDescription":"2 CPUs")"), std::string::npos);
}

// Present but empty lists are written like absent ones where their key is
// left out when empty; a key written always keeps [].
TEST(PackagingKinds, JsonFormLeavesOutPresentEmptyLists) {
  // Checked apart from the table below: a PackageSpec writes releasedAt, template and valuesSchema
  // even when unset, so its text is searched for the two list keys instead of being compared with
  // {}.
  dp::PackageSpec spec;
  spec.Licenses.emplace();
  spec.IncludedSoftware.emplace();
  dp::PackageMetadataSpec meta;
  meta.Maintainers.emplace();
  meta.Categories.emplace();
  app::AppSpec as;
  as.Fetch.emplace();
  // Each emplace makes a member present and emplace_back adds one default element. The outer list
  // therefore has an element and is written, sops is present and written as {}, and only the empty
  // Paths inside it drops out. Fetch above has no element, so its key disappears altogether.
  as.Template.emplace().emplace_back().Sops.emplace().Paths.emplace();
  as.Deploy.emplace().emplace_back().Dorv.emplace().RawOptions.emplace();
  inst::PackageInstallSpec pis;
  pis.Values.emplace();
  ver::VersionSelectionSemverPrereleases pre;
  pre.Identifiers.emplace();
  app::GenericStatus st;
  st.Conditions.emplace();
  // Holds the results themselves, not their texts, so that the loop can report a writer's error
  // message before it reads the value.
  const std::pair<base::Result<std::string>, std::string> cases[] = {
      {kube::meta::FormJSON(meta), R"({})"},
      {kube::meta::FormJSON(as), R"({"template":[{"sops":{}}],"deploy":[{"dorv":{}}]})"},
      {kube::meta::FormJSON(pis), R"({})"},
      {kube::meta::FormJSON(pre), R"({})"},
      {kube::meta::FormJSON(st), R"({"observedGeneration":0,"conditions":[],"friendlyDescription":""})"},
  };
  for (const auto& [got, want] : cases) {
    ASSERT_TRUE(got.ok()) << got.error().Message();
    EXPECT_EQ(*got, want);
  }
  base::Result<std::string> text = kube::meta::FormJSON(spec);
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(text->find("licenses"), std::string::npos) << *text;
  EXPECT_EQ(text->find("includedSoftware"), std::string::npos) << *text;
  // The record itself keeps the list, present and empty; one with an
  // element is written.
  EXPECT_TRUE(spec.Licenses.has_value());
  // Appends to the list made at the top of the test: writing the record left it in place, so no
  // new emplace is needed.
  spec.Licenses->push_back("Apache-2.0");
  text = kube::meta::FormJSON(spec);
  ASSERT_TRUE(text.ok());
  EXPECT_NE(text->find(R"("licenses":["Apache-2.0"])"), std::string::npos) << *text;
}

// One row for ExpectJsonForms: name labels a failure, in is the document read, and out is the
// exact text expected back, which may hold more keys than in.
struct JsonCase {
  const char* name;
  const char* in;
  const char* out;
};

// Reads each case's input into a T, expects its JSON form and that the form
// reads back to the same record.
template <class T>
void ExpectJsonForms(std::initializer_list<JsonCase> cases) {
  // The ASSERT macros return from this function only. A failing case ends the remaining cases of
  // this call, while the calling test goes on with its next statement.
  for (const JsonCase& c : cases) {
    // A new record for each case, so that members set by an earlier document cannot show up in a
    // later one.
    T v;
    ASSERT_FALSE(json::Unmarshal(c.in, &v)) << c.name;
    base::Result<std::string> got = kube::meta::FormJSON(v);
    ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().Message();
    EXPECT_EQ(*got, c.out) << c.name;
    // The written form can spell out nulls that the input never mentioned. With
    // {"spec":{"refName":...}} as input, the form adds "releasedAt":null, and equality here shows
    // that a null key and a missing key read to the same record.
    T back;
    ASSERT_FALSE(json::Unmarshal(*got, &back)) << c.name;
    EXPECT_EQ(back, v) << c.name;
  }
}

// Times are written whatever their key's omit mark, an unset one as null.
TEST(PackagingKinds, TimesWrittenWhateverTheMark) {
  // Kept as a named array because the same rows are run against two Package types, the v1alpha1
  // one and the internal one, which must agree on their JSON.
  const JsonCase packages[] = {
      {"unset times", R"({"spec":{"refName":"mivost.example.com"}})",
       R"({"metadata":{"creationTimestamp":null},"spec":{"refName":"mivost.example.com","releasedAt":null,)"
       R"("template":{"spec":null},"valuesSchema":{"openAPIv3":null}}})"},
      {"set times",
       R"({"metadata":{"name":"mivost.example.com.1.2.3","creationTimestamp":"2026-01-02T03:04:05Z"},)"
       R"("spec":{"refName":"mivost.example.com","releasedAt":"2026-01-01T00:00:00Z"}})",
       R"({"metadata":{"name":"mivost.example.com.1.2.3","creationTimestamp":"2026-01-02T03:04:05Z"},)"
       R"("spec":{"refName":"mivost.example.com","releasedAt":"2026-01-01T00:00:00Z",)"
       R"("template":{"spec":null},"valuesSchema":{"openAPIv3":null}}})"},
  };
  for (const JsonCase& c : packages) {
    ExpectJsonForms<dp::Package>({c});
    ExpectJsonForms<datapackaging::internal::Package>({c});
  }
  // Presence works on two levels. A step missing from the input stays out of the output, as
  // template, deploy and inspect do in the second case, but a step given as {} is written with its
  // exitCode of 0 and its null times. Only fetch and deploy show a startedAt.
  ExpectJsonForms<app::AppStatus>({
      {"unset step times", R"({"fetch":{"exitCode":1},"template":{},"deploy":{"finished":true},"inspect":{}})",
       R"({"fetch":{"exitCode":1,"startedAt":null,"updatedAt":null},"template":{"exitCode":0,"updatedAt":null},)"
       R"("deploy":{"finished":true,"exitCode":0,"startedAt":null,"updatedAt":null},)"
       R"("inspect":{"exitCode":0,"updatedAt":null},)"
       R"("observedGeneration":0,"conditions":null,"friendlyDescription":""})"},
      {"set step times", R"({"fetch":{"startedAt":"2026-01-02T03:04:05Z","updatedAt":"2026-01-02T03:04:06Z"}})",
       R"({"fetch":{"exitCode":0,"startedAt":"2026-01-02T03:04:05Z","updatedAt":"2026-01-02T03:04:06Z"},)"
       R"("observedGeneration":0,"conditions":null,"friendlyDescription":""})"},
  });
}

// A sync period made without a value is the zero duration, written "0s" by
// both writers; one read from a server is written as its duration's own text;
// an absent one stays out.
TEST(PackagingKinds, DurationsWrittenAsThePlatformDoes) {
  app::AppSpec app_spec;
  // Present but holding no text, which differs from the absent period read from null further down:
  // this one is written as "0s", that one leaves no key.
  app_spec.SyncPeriod.emplace();
  inst::PackageInstallSpec install_spec;
  install_spec.SyncPeriod.emplace();
  inst::PackageRepositorySpec repo_spec;
  repo_spec.SyncPeriod.emplace();
  app::AppSpec read;
  // A bare 0 is accepted without a unit, and comes out as "0s".
  ASSERT_FALSE(json::Unmarshal(R"({"syncPeriod":"0"})", &read));
  app::AppSpec minute;
  // The text is not kept as read: 60s is the same span as one minute and is written "1m0s".
  ASSERT_FALSE(json::Unmarshal(R"({"syncPeriod":"60s"})", &minute));
  app::AppSpec unset;
  ASSERT_FALSE(json::Unmarshal(R"({"syncPeriod":null})", &unset));
  const std::pair<std::string, std::string> cases[] = {
      {Json(app_spec), R"({"syncPeriod":"0s"})"},
      {*kube::meta::FormJSON(app_spec), R"({"syncPeriod":"0s"})"},
      {Json(install_spec), R"({"syncPeriod":"0s"})"},
      {*kube::meta::FormJSON(repo_spec), R"({"syncPeriod":"0s","fetch":null})"},
      {Json(read), R"({"syncPeriod":"0s"})"},
      {Json(minute), R"({"syncPeriod":"1m0s"})"},
      {Json(unset), R"({})"},
  };
  for (const auto& [got, want] : cases) EXPECT_EQ(got, want);
}

// What is no duration or no time is refused when read, naming the member.
TEST(PackagingKinds, ValuesRefusedWhenRead) {
  // want holds only the part of the message that differs between rows; the loop puts the common
  // prefix in front of it.
  struct Case {
    const char* in;
    const char* want;
  };
  // Empty text is refused on reading, although a period emplaced in code with no text is written
  // as "0s". Days are not a known unit, so "1d" fails on its "d".
  const Case apps[] = {
      {R"({"syncPeriod":""})", R"(AppSpec.syncPeriod of type metav1.Duration: time: invalid duration "")"},
      {R"({"syncPeriod":"1d"})",
       R"(AppSpec.syncPeriod of type metav1.Duration: time: unknown unit "d" in duration "1d")"},
  };
  for (const Case& c : apps) {
    app::AppSpec v;
    EXPECT_EQ(json::Unmarshal(c.in, &v).Message(), std::string("json: cannot unmarshal into record field ") + c.want);
  }
  dp::Package p;
  // The message names the record type that holds the member, then the path from the document's
  // root, hence PackageSpec followed by spec.releasedAt. Parsing stops at the first layout
  // element, the year, so the whole input is quoted as the part that did not match.
  EXPECT_EQ(json::Unmarshal(R"({"spec":{"releasedAt":"garbage"}})", &p).Message(),
            "json: cannot unmarshal into record field PackageSpec.spec.releasedAt of type metav1.Time: "
            R"(parsing time "garbage" as "2006-01-02T15:04:05Z07:00": cannot parse "garbage" as "2006")");
}

TEST(PackagingKinds, PackageInstallStatusFromJson) {
  const char* text = R"({"apiVersion":"packaging.brisko.dev/v1alpha1","kind":"PackageInstall",
    "metadata":{"name":"mivost","namespace":"pkg-system"},
    "spec":{"packageRef":{"refName":"mivost.example.com","versionSelection":{"constraints":">=1.2"}},
            "values":[{"secretRef":{"name":"v","key":"values.yaml"}}],"noopDelete":true},
    "status":{"conditions":[{"type":"ReconcileSucceeded","status":"True"}],"version":"1.2.3",
              "usefulErrorMessage":"boom","friendlyDescription":"ok","observedGeneration":4}})";
  inst::PackageInstall pi;
  ASSERT_FALSE(json::Unmarshal(text, &pi));
  // Presence and size are asserted, not merely expected, because the next lines index into the
  // list.
  ASSERT_TRUE(pi.Status.Conditions.has_value());
  ASSERT_EQ(pi.Status.Conditions->size(), 1u);
  EXPECT_EQ((*pi.Status.Conditions)[0].Type.value, "ReconcileSucceeded");
  EXPECT_EQ((*pi.Status.Conditions)[0].Status.value, "True");
  EXPECT_EQ(pi.Status.Version, "1.2.3");
  EXPECT_EQ(pi.Status.UsefulErrorMessage, "boom");
  EXPECT_EQ(pi.Status.FriendlyDescription, "ok");
  EXPECT_EQ(pi.Status.ObservedGeneration, 4);
  EXPECT_TRUE(pi.Spec.NoopDelete);
  // Both optional levels are tested in order before the constraints are read through them.
  ASSERT_TRUE(pi.Spec.PackageRef && pi.Spec.PackageRef->VersionSelection);
  EXPECT_EQ(pi.Spec.PackageRef->VersionSelection->Constraints, ">=1.2");
  EXPECT_EQ((*pi.Spec.Values)[0].SecretRef->Key, "values.yaml");

  // The status's wire form is its GenericStatus's.
  base::Result<std::string> a = pb::Marshal(pi.Status);
  base::Result<std::string> b = pb::Marshal(static_cast<const app::GenericStatus&>(pi.Status));
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(*a, *b);
  // String is overloaded on the pointer's type, so the cast selects the GenericStatus version; the
  // text form must match it just as the encoded bytes do.
  EXPECT_EQ(pb::String(&pi.Status), pb::String(static_cast<const app::GenericStatus*>(&pi.Status)));
}

TEST(PackagingKinds, NullAndEmptyListsSurviveDecodeAndCopy) {
  struct Case {
    const char* json;
    bool present;
  } cases[] = {{R"({"fetch":[]})", true}, {R"({})", false}, {R"({"fetch":null})", false}};
  for (const Case& c : cases) {
    app::AppSpec s;
    ASSERT_FALSE(json::Unmarshal(c.json, &s)) << c.json;
    EXPECT_EQ(s.Fetch.has_value(), c.present) << c.json;
    app::AppSpec copy = s;
    EXPECT_EQ(copy.Fetch.has_value(), c.present) << c.json;
    // Only a present list can be looked into; for the other two cases there is no value behind
    // Fetch.
    if (c.present) {
      EXPECT_TRUE(copy.Fetch->empty());
    }
  }
  app::GenericStatus st;
  ASSERT_FALSE(json::Unmarshal(R"({"conditions":[]})", &st));
  // The [] that was read comes out as [] again, where a status whose conditions were never set
  // gives null.
  EXPECT_EQ(Json(st), R"({"observedGeneration":0,"conditions":[],"friendlyDescription":""})");
}

TEST(PackagingKinds, CopiesShareNothing) {
  app::App a;
  // A reference into the list's only element, valid as long as that list does not grow.
  auto& f = a.Spec.Fetch.emplace().emplace_back();
  f.Git.emplace().SecretRef.emplace().Name = "s";
  f.Inline.emplace().Paths.emplace()["a"] = "1";
  a.Spec.Template.emplace().emplace_back().Kustomize.emplace();
  const app::App before = a;
  app::App copy = a;
  (*copy.Spec.Fetch)[0].Git->SecretRef->Name = "changed";
  (*(*copy.Spec.Fetch)[0].Inline->Paths)["b"] = "2";
  copy.Status.Conditions.emplace().emplace_back();
  EXPECT_EQ(a, before);
  // Kustomize was emplaced with nothing in it, so its presence is all the information it carries,
  // and the copy has to keep that.
  EXPECT_TRUE((*copy.Spec.Template)[0].Kustomize);

  ver::VersionSelectionSemverPrereleases pr;
  pr.Identifiers.emplace();
  ver::VersionSelectionSemverPrereleases prc = pr;
  EXPECT_TRUE(prc.Identifiers.has_value());
  // The source list was present and empty; after the copy grows, the source must still be empty.
  prc.Identifiers->push_back("x");
  EXPECT_TRUE(pr.Identifiers->empty());
}

TEST(PackagingKinds, VersionSelectionDescriptionAndIdentifiers) {
  ver::VersionSelection none, empty, pre, no_ids, lt;
  empty.Semver.emplace();
  pre.Semver.emplace().Prereleases.emplace();
  // An identifiers list that is present but empty is described exactly like one that is absent, so
  // this record and pre give the same text.
  no_ids.Semver.emplace().Prereleases.emplace().Identifiers.emplace();
  lt.Semver.emplace().Constraints = ">=1.0.0 <2.0.0 & x";
  const std::pair<std::string, std::string> cases[] = {
      {ver::Description(none), "{}"},
      {ver::Description(empty), R"({"semver":{}})"},
      {ver::Description(pre), R"({"semver":{"prereleases":{}}})"},
      {ver::Description(no_ids), R"({"semver":{"prereleases":{}}})"},
      {ver::Description(lt), R"({"semver":{"constraints":">=1.0.0 <2.0.0 & x"}})"},
  };
  for (const auto& [got, want] : cases) EXPECT_EQ(got, want);
  ver::VersionSelectionSemverPrereleases p;
  EXPECT_TRUE(ver::IdentifiersAsMap(p).empty());
  // "rc" is given twice to show that duplicates collapse: three entries become the two-element set
  // of beta and rc.
  p.Identifiers = std::vector<std::string>{"rc", "beta", "rc"};
  EXPECT_EQ(ver::IdentifiersAsMap(p), (std::set<std::string>{"beta", "rc"}));
}

TEST(PackagingKinds, SchemeDecodesRegisteredKinds) {
  kube::Scheme s;
  // Registration comes first, since the Decode below relies on the scheme knowing the kind.
  ASSERT_FALSE(install::v1alpha1::AddToScheme(s));
  auto v = json::Parse(R"({"apiVersion":"packaging.brisko.dev/v1alpha1","kind":"PackageInstall",
                                  "status":{"conditions":[{"type":"ReconcileFailed","status":"True"}]}})");
  ASSERT_TRUE(v.ok());
  inst::PackageInstall pi;
  // The type argument and the pointer have to name the same record, here PackageInstall.
  ASSERT_FALSE(s.Decode(*v, rt::TypeOf<inst::PackageInstall>(), &pi));
  EXPECT_EQ((*pi.Status.Conditions)[0].Type.value, "ReconcileFailed");
}

}  // namespace
}  // namespace packaging
