// Reading and setting the conditions of the platform's kinds, in both
// flavours: the current Kubernetes-style conditions (status.conditions) and
// the older ones with a severity (status.deprecated.v1beta1.conditions).
//
//   if (capi::conditions::IsTrue(cluster, "ControlPlaneAvailable")) ...
//   std::string why = capi::conditions::GetReason(cluster, "Available");
//   capi::conditions::v1beta1::Set(cluster, ready);
//
// The generic accessors live in kube/conditions.h; this header adds the
// older flavour's place in the platform's kinds. An absent condition is
// neither true nor false and has empty reason and message.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "kube/conditions.h"
#include "kube/meta/v1.h"
#include "rt/list.h"

namespace capi::conditions {

using Condition = kube::meta::MetaCondition;
using V1Beta1Condition = kube::meta::Condition;

// The generic accessors, typed to the platform's condition records.
using kube::conditions::Find;
using kube::conditions::GetLastTransitionTime;
using kube::conditions::GetMessage;
using kube::conditions::GetReason;
using kube::conditions::IsFalse;
using kube::conditions::IsTrue;
using kube::conditions::SetIn;

// Current-flavour conditions of an object with Status.Conditions.
template <class Obj>
const Condition* Get(const Obj& o, std::string_view type) {
  return kube::conditions::Get(o, type);
}
template <class Obj>
void Set(Obj& o, Condition c) {
  kube::conditions::Set(o, std::move(c));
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
