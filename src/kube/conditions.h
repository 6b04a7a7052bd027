// Reading and setting conditions, the status entries that Kubernetes kinds
// report (type, status, reason, message, a transition time, and in the older
// flavour a severity), on typed records and on untyped documents alike.
//
//   if (kube::conditions::IsTrue(cluster, "ControlPlaneAvailable")) ...
//   std::string why = kube::conditions::GetReason(cluster, "Available");
//   const json::Value* c = kube::conditions::FindInStatus(doc, "Ready");
//
// The typed accessors take any record whose entries have Type, Status,
// Reason and Message; an absent condition is neither true nor false and has
// empty reason and message.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "json/value.h"

namespace kube::conditions {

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

// Conditions of an object with Status.Conditions.
template <class Obj>
const auto* Get(const Obj& o, std::string_view type) {
  return Find(o.Status.Conditions, type);
}
template <class Obj>
bool IsTrue(const Obj& o, std::string_view type) {
  const auto* c = Get(o, type);
  return c != nullptr && c->Status == "True";
}
template <class Obj>
bool IsFalse(const Obj& o, std::string_view type) {
  const auto* c = Get(o, type);
  return c != nullptr && c->Status == "False";
}
template <class Obj>
std::string GetReason(const Obj& o, std::string_view type) {
  const auto* c = Get(o, type);
  return c != nullptr ? c->Reason : std::string();
}
template <class Obj>
std::string GetMessage(const Obj& o, std::string_view type) {
  const auto* c = Get(o, type);
  return c != nullptr ? c->Message : std::string();
}
// The transition time's text; empty when absent.
template <class Obj>
std::string GetLastTransitionTime(const Obj& o, std::string_view type) {
  const auto* c = Get(o, type);
  return c != nullptr ? c->LastTransitionTime.value : std::string();
}
// Older-flavour conditions only; none when the condition is absent.
template <class Obj>
std::optional<std::string> GetSeverity(const Obj& o, std::string_view type) {
  const auto* c = Get(o, type);
  if (c == nullptr) return std::nullopt;
  return c->Severity;
}
template <class Obj, class C>
void Set(Obj& o, C c) {
  SetIn(o.Status.Conditions, std::move(c));
}

// Untyped documents. The array at `path` of `doc`, or nullptr when absent or
// not an array.
const json::Value* ListAt(const json::Value& doc, std::initializer_list<std::string_view> path);
// The first entry of `list` whose "type" is `type`, or nullptr.
const json::Value* FindInList(const json::Value& list, std::string_view type);
// The first entry of status.conditions whose type is `type`, or nullptr.
const json::Value* FindInStatus(const json::Value& doc, std::string_view type);

}  // namespace kube::conditions
