// Condition accessors over objects with the older-flavour conditions (type,
// status, severity, reason, message), such as OrrinKubernetesCluster, and the
// rewrite of a release version into the name of its release object.
//
//   if (clusterclient::IsFalse(okc, "Ready") && clusterclient::GetSeverity(okc, "Ready") == "Error") ...
//   clusterclient::GetKRNameFromKRVersion("v1.30.1+build.1");  // "v1.30.1---build.1"
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "apis/metav1.h"

namespace clusterclient {

// Every kind with Status.Conditions of older-flavour conditions is a Getter.
template <class Kind>
  requires requires(const Kind& k) { k.Status.Conditions; }
const auto& GetConditions(const Kind& obj) {
  return obj.Status.Conditions;
}

// A copy of the first condition of `type`, or none.
template <class G>
std::optional<apis::metav1::Condition> Get(const G& getter, std::string_view type) {
  for (const apis::metav1::Condition& c : GetConditions(getter)) {
    if (c.Type == type) return c;
  }
  return std::nullopt;
}
template <class G>
bool IsTrue(const G& getter, std::string_view type) {
  auto c = Get(getter, type);
  return c.has_value() && c->Status == "True";
}
template <class G>
bool IsFalse(const G& getter, std::string_view type) {
  auto c = Get(getter, type);
  return c.has_value() && c->Status == "False";
}
template <class G>
std::string GetReason(const G& getter, std::string_view type) {
  auto c = Get(getter, type);
  return c.has_value() ? c->Reason : std::string();
}
template <class G>
std::string GetMessage(const G& getter, std::string_view type) {
  auto c = Get(getter, type);
  return c.has_value() ? c->Message : std::string();
}
template <class G>
std::optional<std::string> GetSeverity(const G& getter, std::string_view type) {
  auto c = Get(getter, type);
  if (!c.has_value()) return std::nullopt;
  return c->Severity;
}

// "v1.30.1+build.1" gives "v1.30.1---build.1"; a version without exactly
// one "+" is returned unchanged.
std::string GetKRNameFromKRVersion(std::string_view version);

}  // namespace clusterclient
