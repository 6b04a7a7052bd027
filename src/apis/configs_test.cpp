#include <gtest/gtest.h>

#include <functional>

#include "apis/cpi_v1alpha1.h"
#include "json/json.h"
#include "rt/scheme.h"

namespace apis {
namespace {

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
  const Case cases[] = {
      {"empty spec still written", [](PelloraCPIConfig&) {},
       R"({"metadata":{},"spec":{"pelloraCPI":{}},"status":{}})"},
      {"mode alone", [](PelloraCPIConfig& c) { c.Spec.PelloraCPI.Mode = "paravirtual"; },
       R"({"metadata":{},"spec":{"pelloraCPI":{"mode":"paravirtual"}},"status":{}})"},
      {"non-paravirtual members flat, false written",
       [](PelloraCPIConfig& c) {
         auto& np = c.Spec.PelloraCPI.NonParavirtualConfig.emplace();
         np.Datacenter = "dc";
         np.Insecure = false;
       },
       R"({"metadata":{},"spec":{"pelloraCPI":{"datacenter":"dc","insecure":false}},"status":{}})"},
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
  for (auto [text, non_pv, pv] : reads) {
    PelloraCPI p;
    ASSERT_FALSE(json::Unmarshal(text, &p)) << text;
    EXPECT_EQ(bool(p.NonParavirtualConfig), non_pv) << text;
    EXPECT_EQ(bool(p.ParavirtualConfig), pv) << text;
  }
  EXPECT_EQ(Encode(KubevipCPIConfig{}), R"({"metadata":{},"spec":{},"status":{}})");
}

TEST(Scheme, ConfigGroups) {
  struct Case {
    const rt::SchemeTable* table;
    const char* group;
    std::vector<std::string> kinds;
  };
  const Case cases[] = {
      {&cpi::v1alpha1::kCPIV1alpha1Scheme, "cpi.orrin.halvex.com",
       {"KubevipCPIConfig", "KubevipCPIConfigList", "PelloraCPIConfig", "PelloraCPIConfigList"}},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(c.table->size, 1u) << c.group;
    const rt::GroupVersionKinds* gv = c.table->Find(c.group, "v1alpha1");
    ASSERT_NE(gv, nullptr) << c.group;
    std::vector<std::string> kinds;
    for (const rt::KindEntry& k : *gv) {
      kinds.emplace_back(k.kind);
      kinds.emplace_back(k.list_kind);
    }
    EXPECT_EQ(kinds, c.kinds) << c.group;
  }
}

}  // namespace
}  // namespace apis
