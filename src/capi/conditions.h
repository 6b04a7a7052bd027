// Reading and setting the conditions of the platform's kinds, in both
// flavours: the current Kubernetes-style conditions (status.conditions) and
// the older ones with a severity (status.deprecated.v1beta1.conditions).
//
//   if (capi::conditions::IsTrue(cluster, "ControlPlaneAvailable")) ...
//   std::string why = capi::conditions::GetReason(cluster, "Available");
//   capi::conditions::v1beta1::Set(cluster, ready);
//
// An absent condition is neither true nor false and has empty reason and
// message.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "apis/metav1.h"
#include "rt/list.h"

namespace capi::conditions {

using Condition = apis::metav1::MetaCondition;
using V1Beta1Condition = apis::metav1::Condition;

// The first condition of `type` in a list, or nullptr.
template <class List>
auto* Find(List& list, std::string_view type) {
  for (auto& c : list) {
    if (c.Type == type) return &c;
  }
  return static_cast<decltype(&*list.begin())>(nullptr);
}

// Adds or replaces the condition of c.Type; an unchanged status keeps the
// old transition time.
template <class List, class C>
void SetIn(List& list, C c) {
  for (auto& old : list) {
    if (old.Type != c.Type) continue;
    if (old.Status == c.Status && c.LastTransitionTime.value.empty()) c.LastTransitionTime = old.LastTransitionTime;
    old = std::move(c);
    return;
  }
  list.push_back(std::move(c));
}

// Current-flavour conditions of an object with Status.Conditions.
template <class Obj>
const Condition* Get(const Obj& o, std::string_view type) {
  return Find(o.Status.Conditions, type);
}
template <class Obj>
bool IsTrue(const Obj& o, std::string_view type) {
  const Condition* c = Get(o, type);
  return c != nullptr && c->Status == "True";
}
template <class Obj>
bool IsFalse(const Obj& o, std::string_view type) {
  const Condition* c = Get(o, type);
  return c != nullptr && c->Status == "False";
}
template <class Obj>
std::string GetReason(const Obj& o, std::string_view type) {
  const Condition* c = Get(o, type);
  return c != nullptr ? c->Reason : std::string();
}
template <class Obj>
std::string GetMessage(const Obj& o, std::string_view type) {
  const Condition* c = Get(o, type);
  return c != nullptr ? c->Message : std::string();
}
// The transition time's text; empty when absent.
template <class Obj>
std::string GetLastTransitionTime(const Obj& o, std::string_view type) {
  const Condition* c = Get(o, type);
  return c != nullptr ? c->LastTransitionTime.value : std::string();
}
template <class Obj>
void Set(Obj& o, Condition c) {
  SetIn(o.Status.Conditions, std::move(c));
}

namespace v1beta1 {

// The older-flavour list of an object that keeps it under
// Status.Deprecated.V1Beta1; nullptr when absent.
template <class Obj>
const rt::List<V1Beta1Condition>* List(const Obj& o) {
  if (!o.Status.Deprecated.has_value() || !o.Status.Deprecated->V1Beta1.has_value()) return nullptr;
  return &o.Status.Deprecated->V1Beta1->Conditions;
}
template <class Obj>
const V1Beta1Condition* Get(const Obj& o, std::string_view type) {
  const rt::List<V1Beta1Condition>* l = List(o);
  return l == nullptr ? nullptr : Find(*l, type);
}
template <class Obj>
bool IsTrue(const Obj& o, std::string_view type) {
  const V1Beta1Condition* c = Get(o, type);
  return c != nullptr && c->Status == "True";
}
template <class Obj>
bool IsFalse(const Obj& o, std::string_view type) {
  const V1Beta1Condition* c = Get(o, type);
  return c != nullptr && c->Status == "False";
}
template <class Obj>
void Set(Obj& o, V1Beta1Condition c) {
  if (!o.Status.Deprecated.has_value()) o.Status.Deprecated.emplace();
  if (!o.Status.Deprecated->V1Beta1.has_value()) o.Status.Deprecated->V1Beta1.emplace();
  SetIn(o.Status.Deprecated->V1Beta1->Conditions, std::move(c));
}

}  // namespace v1beta1
}  // namespace capi::conditions
