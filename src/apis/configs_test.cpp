/*
 * Checks the JSON form of the configuration kinds (cpi, cni, csi, cli, config, providers, rdx) and
 * the scheme tables of the whole product. The JSON tests encode hand-filled records and compare
 * the exact text or selected members, mostly to fix which absent values are left out, null or
 * empty. The scheme tests walk Schemes() through its tables, group versions and kinds. They count
 * the entries, look for repeated groups and push a small document through each registered type by
 * its run-time description. The expected totals are literals, so registering a new kind means
 * updating them here.
 */
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "apis/cli_v1alpha1.h"
#include "apis/cni_v1alpha1.h"
#include "apis/config_v1alpha1.h"
#include "apis/cpi_v1alpha1.h"
#include "apis/csi_v1alpha1.h"
#include "apis/providers_v1alpha1.h"
#include "apis/rdx_v1alpha1.h"
#include "apis/schemes.h"
#include "json/json.h"
#include "rt/scheme.h"

namespace apis {
namespace {

// A failed encoding is recorded as a test failure and gives "", so callers can use the result
// without looking at an error first.
template <class T>
std::string Encode(const T& v) {
  auto text = json::Marshal(v);
  EXPECT_TRUE(text.ok());
  return text.ok() ? *text : "";
}

TEST(CPIJSON, OptionalInline) {
  using namespace cpi::v1alpha1;
  struct Case {
    const char* name;
    std::function<void(PelloraCPIConfig&)> fill;
    const char* want;
  };
  // The spec and its pelloraCPI record are written even when nothing is set, while an unset mode
  // is left out.
  const Case cases[] = {
      {"empty spec still written", [](PelloraCPIConfig&) {},
       R"({"metadata":{"creationTimestamp":null},"spec":{"pelloraCPI":{}},"status":{}})"},
      {"mode alone", [](PelloraCPIConfig& c) { c.Spec.PelloraCPI.Mode = "paravirtual"; },
       R"({"metadata":{"creationTimestamp":null},"spec":{"pelloraCPI":{"mode":"paravirtual"}},"status":{}})"},
      {"non-paravirtual members flat, false written",
       [](PelloraCPIConfig& c) {
         // The optional record has no key of its own: its members are written directly into
         // pelloraCPI. A set false is kept, so it stays distinct from a member that was not set.
         auto& np = c.Spec.PelloraCPI.NonParavirtualConfig.emplace();
         np.Datacenter = "dc";
         np.Insecure = false;
       },
       R"({"metadata":{"creationTimestamp":null},)"
       R"("spec":{"pelloraCPI":{"datacenter":"dc","insecure":false}},"status":{}})"},
  };
  for (const Case& c : cases) {
    PelloraCPIConfig v;
    c.fill(v);
    EXPECT_EQ(Encode(v), c.want) << c.name;
    PelloraCPIConfig back;
    ASSERT_FALSE(json::Unmarshal(Encode(v), &back)) << c.name;
    EXPECT_EQ(back, v) << c.name;
  }

  // Reading a member of one mode makes that mode's record present, and only it.
  const std::tuple<const char*, bool, bool> reads[] = {
      {R"({"datacenter":"dc"})", true, false},
      {R"({"qtxVPC":{}})", false, true},
      {R"({"mode":"m"})", false, false},
  };
  // The mode is a member of PelloraCPI itself, so reading it alone creates neither record. Even an
  // empty object under "qtxVPC" is enough to create the paravirtual one.
  for (auto [text, non_pv, pv] : reads) {
    PelloraCPI p;
    ASSERT_FALSE(json::Unmarshal(text, &p)) << text;
    EXPECT_EQ(bool(p.NonParavirtualConfig), non_pv) << text;
    EXPECT_EQ(bool(p.ParavirtualConfig), pv) << text;
  }
  EXPECT_EQ(Encode(KubevipCPIConfig{}), R"({"metadata":{"creationTimestamp":null},"spec":{},"status":{}})");
}

TEST(CNIJSON, RecordsAlwaysWrittenAndNames) {
  using namespace cni::v1alpha1;
  // A default config is encoded and parsed again, so the nested records can be looked up by path
  // instead of spelling out the whole text.
  auto doc = json::Parse(Encode(MivostConfig{}));
  ASSERT_TRUE(doc.ok());
  const json::Value empty = json::Value::Object();
  for (auto path : std::vector<std::vector<std::string_view>>{
           {"status"},
           {"spec", "mivostIPFIX"},
           {"spec", "mivost", "config", "egress"},
           {"spec", "mivost", "config", "featureGates"},
           {"spec", "mivost", "windows", "config", "featureGates"},
           {"spec", "mivostQTX", "config", "proxyEndpoints"},
           {"spec", "mivostQTX", "config", "mpAdapterConf"},
           {"spec", "mivostQTX", "config", "ccpAdapterConf"},
       }) {
    const json::Value* v = &*doc;
    // Goes down one key at a time. After a missing key v stays null and Find is no longer called,
    // so the assertion below reports the path instead of the loop using a null pointer.
    for (std::string_view key : path) v = v ? v->Find(key) : nullptr;
    ASSERT_NE(v, nullptr) << path.back();
    EXPECT_EQ(*v, empty) << path.back();
  }

  // Several wire names differ from the C++ names: MultiCluster is written as "Multicluster", and
  // EgressExceptCIDRs as "exceptCIDRs" inside the egress record.
  MivostConfigDataValue d;
  d.FeatureGates.MultiCluster = false;
  d.DisableUDPTunnelOffload = true;
  d.Egress.EgressExceptCIDRs = {"10.0.0.0/8"};
  d.TransportInterfaceCIDRs.emplace_back();  // present lists are written
  auto text = Encode(d);
  // These are substring checks, so other members of the record may change without touching them.
  // The round trip below covers the record as a whole.
  for (const char* member : {R"("featureGates":{"Multicluster":false})", R"("disableUdpTunnelOffload":true)",
                             R"("exceptCIDRs":["10.0.0.0/8"])", R"("transportInterfaceCIDRs":[""])"})
    EXPECT_NE(text.find(member), std::string::npos) << member << " in " << text;
  MivostConfigDataValue back;
  ASSERT_FALSE(json::Unmarshal(text, &back));
  EXPECT_EQ(back, d);

  // Kubernetes objects are read with exact member names.
  json::DecodeOptions exact;
  exact.exact_names = true;
  MivostFeatureGates gates;
  // "MultiCluster" differs from the wire name "Multicluster" in one letter's case. With exact
  // names it is skipped without an error and the gate stays unset, while "Egress" matches and
  // shows that the object was read.
  ASSERT_FALSE(json::Unmarshal(R"({"MultiCluster":true,"Egress":true})", &gates, exact));
  EXPECT_FALSE(gates.MultiCluster.has_value());
  EXPECT_EQ(gates.Egress, true);

  CalicoConfig calico;
  // Unset Calico members must not appear at all, not even as null or zero, so the text is searched
  // for their names.
  EXPECT_EQ(Encode(calico).find("skipCNIBinaries"), std::string::npos);
  EXPECT_EQ(Encode(calico).find("vethMTU"), std::string::npos);
}

TEST(KindsJSON, NullVersusEmptyAndOrder) {
  struct Case {
    const char* name;
    // The rows encode different types, so each one supplies a function that returns text instead
    // of filling a shared record.
    std::function<std::string()> encode;
    const char* want;
  };
  const Case cases[] = {
      {"feature: type header last",
       [] {
         // The encoder follows the record's own member order, so here status comes first and kind
         // last. The spec's false flags and empty maturity are written.
         config::v1alpha1::Feature f;
         f.Kind = "Feature";
         f.ObjectMeta.Name = "x";
         return Encode(f);
       },
       R"({"status":{},"metadata":{"name":"x","creationTimestamp":null},)"
       R"("spec":{"immutable":false,"discoverable":false,"activated":false,"maturity":""},"kind":"Feature"})"},
      {"plug-in artifacts null when absent", [] { return Encode(cli::v1alpha1::CLIPluginSpec{}); },
       R"({"description":"","recommendedVersion":"","artifacts":null,"optional":false})"},
      {"plug-in artifacts grouped",
       [] {
         // Both the map and the lists in it are optional. An absent map is null, a key with an
         // absent list is null under that key, and a filled list is an array.
         cli::v1alpha1::CLIPluginSpec s;
         auto& artifacts = s.Artifacts.emplace();
         artifacts["v1"].emplace().emplace_back().URI = "u";
         // Indexing alone inserts the key with an empty optional, which gives "v2":null.
         artifacts["v2"];  // a key with an absent list
         return Encode(s);
       },
       R"({"description":"","recommendedVersion":"","artifacts":{"v1":[{"uri":"u","type":"","os":"","arch":""}],"v2":null},)"
       R"("optional":false})"},
      {"template paths null when absent", [] { return Encode(providers::v1alpha1::TemplateDefinition{}); },
       R"({"metadata":{"creationTimestamp":null},"spec":{"paths":null}})"},
      {"extension", [] { return Encode(rdx::v1alpha1::Extension{}); },
       R"({"metadata":{"creationTimestamp":null},"spec":{"version":"","name":"","objects":""}})"},
      {"storage driver: mode alone", [] { return Encode(csi::v1alpha1::PelloraCSIConfig{}); },
       R"({"metadata":{"creationTimestamp":null},"spec":{"pelloraCSI":{"mode":""}},"status":{}})"},
      {"storage driver: null credential, null permission, false flag",
       [] {
         // Two false flags behave differently here. InsecureFlag is written as false, but
         // RootSquash set to false is left out, so "b" becomes {} while the absent record under
         // "a" becomes null.
         csi::v1alpha1::PelloraCSI p;
         auto& c = p.NonParavirtualConfig.emplace();
         c.InsecureFlag = false;
         c.NetPermissions["a"];
         c.NetPermissions["b"].emplace().RootSquash = false;
         return Encode(p);
       },
       R"({"mode":"","config":{"namespace":"","clusterName":"","server":"","datacenter":"","publicNetwork":"",)"
       R"("pelloraCredentialLocalObjRef":null,"insecureFlag":false,"netPermissions":{"a":null,"b":{}}}})"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.encode(), c.want) << c.name;
}

TEST(Scheme, RecordCounts) {
  size_t records = 0;
  // The comparison adds 1 for a record type and 0 for any other entry, so the table may hold other
  // types without changing the count.
  for (size_t i = 0; i < cni::v1alpha1::kCNIV1alpha1Types.size; ++i)
    records += cni::v1alpha1::kCNIV1alpha1Types.entries[i].type->kind == rt::Kind::kStruct;
  EXPECT_EQ(records, 34u);
  // A field added to or removed from either gate record changes these figures.
  EXPECT_EQ(rt::TypeOf<cni::v1alpha1::MivostFeatureGates>()->num_fields, 26u);
  EXPECT_EQ(rt::TypeOf<cni::v1alpha1::MivostWindowsFeatureGates>()->num_fields, 3u);
}

TEST(Scheme, EveryGroupOnce) {
  std::set<std::pair<std::string_view, std::string_view>> seen;
  size_t kinds = 0;
  for (const rt::SchemeTable* t : Schemes())
    for (const rt::GroupVersionKinds& gv : *t) {
      // emplace reports false in second when the pair is already there, so a group version
      // registered twice fails, whether in one table or in two.
      EXPECT_TRUE(seen.emplace(gv.group, gv.version).second) << gv.group << "/" << gv.version;
      // A kind without a list type counts once. TemplateDefinition is such a kind and gives the
      // final 1 in the sum below.
      for (const rt::KindEntry& k : gv) kinds += k.list ? 2 : 1;
    }
  EXPECT_EQ(seen.size(), 12u);
  // 4 + 4 + 10 + 2 (run, kubernetes) + 18 (addons) + 4 + 4 + 2 (cni, cpi, csi) + 2 + 4 + 2 + 1.
  EXPECT_EQ(kinds, 57u);
}

// Every registered kind and list kind reads and writes its type header,
// metadata and items, and survives a round trip; an object's unset creation
// time is written as null.
TEST(Scheme, EveryKindRoundTrips) {
  // meta and item_meta are the exact metadata texts expected for the object and for its first
  // item; name only labels failures. The lambda works on untyped memory because the types are
  // known only through their run-time descriptions.
  auto round_trip = [](const rt::Type* type, const std::string& in, std::string_view meta,
                       std::string_view item_meta, std::string_view name) {
    // Records made by New are owned here and must be given back through Delete of the same type.
    void* a = type->New();
    void* b = type->New();
    json::DecodeOptions exact;
    exact.exact_names = true;
    EXPECT_FALSE(json::Unmarshal(in, type, a, exact)) << name;
    auto text = json::Marshal(type, a, true);
    ASSERT_TRUE(text.ok()) << name;
    EXPECT_FALSE(json::Unmarshal(*text, type, b, exact)) << name;
    // Equality also goes through the type's operations, as the static type is not available.
    EXPECT_TRUE(type->ops->equal(a, b)) << name;
    auto got = json::Parse(*text);
    auto want = json::Parse(in);
    ASSERT_TRUE(got.ok() && want.ok()) << name;
    // The header is compared with the input document, which shows that kind and apiVersion were
    // read into the record and written again, not dropped as unknown members.
    for (const char* key : {"kind", "apiVersion"}) {
      ASSERT_NE(got->Find(key), nullptr) << name << " " << key;
      EXPECT_EQ(*got->Find(key), *want->Find(key)) << name << " " << key;
    }
    ASSERT_NE(got->Find("metadata"), nullptr) << name;
    // Compared as text, so order counts: the input gives labels before resourceVersion, but the
    // output has them after creationTimestamp.
    EXPECT_EQ(got->Find("metadata")->ToString(), meta) << name;
    // Only the list documents carry "items". For single objects this block is skipped, which is
    // why they pass "" for item_meta.
    if (const json::Value* items = want->Find("items")) {
      ASSERT_NE(got->Find("items"), nullptr) << name;
      EXPECT_EQ(got->Find("items")->size(), items->size()) << name;
      EXPECT_EQ((*got->Find("items"))[0].Find("metadata")->ToString(), item_meta) << name;
    }
    type->Delete(a);
    type->Delete(b);
  };
  // Counting the round trips guards against a walk that visits nothing and so passes without
  // checking.
  size_t checked = 0;
  for (const rt::SchemeTable* t : Schemes())
    for (const rt::GroupVersionKinds& gv : *t) {
      std::string api = std::string(gv.group) + "/" + std::string(gv.version);
      for (const rt::KindEntry& k : gv) {
        round_trip(k.type,
                   R"({"kind":")" + std::string(k.kind) + R"(","apiVersion":")" + api +
                       R"(","metadata":{"name":"x","namespace":"ns","labels":{"a":"b"},"resourceVersion":"3"}})",
                   R"({"name":"x","namespace":"ns","resourceVersion":"3","creationTimestamp":null,"labels":{"a":"b"}})",
                   "", k.kind);
        ++checked;
        // Kinds registered without a list type have no second document to try.
        if (!k.list) continue;
        // The list's own metadata has no creation time, while the item inside gets
        // "creationTimestamp":null although the input did not mention it.
        round_trip(k.list,
                   R"({"kind":")" + std::string(k.list_kind) + R"(","apiVersion":")" + api +
                       R"(","metadata":{"resourceVersion":"7"},"items":[{"metadata":{"name":"x"}}]})",
                   R"({"resourceVersion":"7"})", R"({"name":"x","creationTimestamp":null})", k.list_kind);
        ++checked;
      }
    }
  // The same total as in EveryGroupOnce, so the two change together.
  EXPECT_EQ(checked, 57u);
}

TEST(Scheme, ConfigGroups) {
  struct Case {
    const rt::SchemeTable* table;
    const char* group;
    std::vector<std::string> kinds;
  };
  // Kinds are listed in table order, each followed by its list kind. TemplateDefinition stands
  // alone, as it has no list.
  const Case cases[] = {
      {&cpi::v1alpha1::kCPIV1alpha1Scheme, "cpi.orrin.halvex.com",
       {"KubevipCPIConfig", "KubevipCPIConfigList", "PelloraCPIConfig", "PelloraCPIConfigList"}},
      {&cli::v1alpha1::kCLIV1alpha1Scheme, "cli.orrin.halvex.com", {"CLIPlugin", "CLIPluginList"}},
      {&config::v1alpha1::kConfigV1alpha1Scheme, "config.orrin.halvex.com",
       {"Feature", "FeatureList", "FeatureGate", "FeatureGateList"}},
      {&rdx::v1alpha1::kRdxV1alpha1Scheme, "clusters.rdx.cloud.halvex.com", {"Extension", "ExtensionList"}},
      {&providers::v1alpha1::kProvidersV1alpha1Scheme, "providers.orrin.halvex.com", {"TemplateDefinition"}},
      {&csi::v1alpha1::kCSIV1alpha1Scheme, "csi.orrin.halvex.com", {"PelloraCSIConfig", "PelloraCSIConfigList"}},
      {&cni::v1alpha1::kCNIV1alpha1Scheme, "cni.orrin.halvex.com",
       {"CalicoConfig", "CalicoConfigList", "MivostConfig", "MivostConfigList"}},
  };
  for (const Case& c : cases) {
    // Each of these tables holds exactly one group version, so the lookup below covers the entire
    // table.
    ASSERT_EQ(c.table->size, 1u) << c.group;
    const rt::GroupVersionKinds* gv = c.table->Find(c.group, "v1alpha1");
    ASSERT_NE(gv, nullptr) << c.group;
    std::vector<std::string> kinds;
    for (const rt::KindEntry& k : *gv) {
      kinds.emplace_back(k.kind);
      // list_kind is read only when a list type is registered; otherwise the expected names would
      // need an extra entry.
      if (k.list) kinds.emplace_back(k.list_kind);
    }
    EXPECT_EQ(kinds, c.kinds) << c.group;
  }
}

}  // namespace
}  // namespace apis
