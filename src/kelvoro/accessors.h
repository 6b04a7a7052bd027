// Accessors of the VM-service kinds, the same for both versions.
//
//   std::string key = kelvoro::NamespacedName(vm);          // "ns/name"
//   kelvoro::SetConditions(vm, {});                          // status.conditions
//   kelvoro::AddLocation(cache, "dc-1", "ds-1", "profile-1");
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "kelvoro/v1alpha2.h"
#include "kelvoro/v1alpha5.h"
#include "kube/meta/v1.h"
#include "rt/list.h"

namespace kelvoro {

using Conditions = std::optional<rt::List<kube::meta::MetaCondition>>;

// Namespace, "/", name ("/name" without a namespace).
template <class Object>
std::string NamespacedName(const Object& o) {
  return o.ObjectMeta.Namespace + "/" + o.ObjectMeta.Name;
}

// The conditions of a kind's status, or of a record that holds its own.
template <class T>
Conditions& GetConditions(T& o) {
  if constexpr (requires { o.Status.Conditions; }) {
    return o.Status.Conditions;
  } else {
    return o.Conditions;
  }
}
template <class T>
void SetConditions(T& o, Conditions conditions) {
  GetConditions(o) = std::move(conditions);
}

// Group members: virtual machines and groups.
template <class VM>
  requires requires(VM v) { v.Status.Volumes; }
std::string_view GetMemberKind(const VM&) {
  return "VirtualMachine";
}
template <class Group>
  requires requires(Group g) { g.Spec.BootOrder; }
std::string_view GetMemberKind(const Group&) {
  return "VirtualMachineGroup";
}
template <class T>
const std::string& GetGroupName(const T& o) {
  return o.Spec.GroupName;
}
template <class T>
void SetGroupName(T& o, std::string name) {
  o.Spec.GroupName = std::move(name);
}
// A virtual machine reports its observed power state; a group has none.
template <class T>
auto GetPowerState(const T& o) {
  if constexpr (requires { o.Status.PowerState; }) {
    return o.Status.PowerState;
  } else {
    return decltype(o.Spec.PowerState)();
  }
}
// Asks for a power state (the spec's, not the observed one).
template <class T, class State>
void SetPowerState(T& o, State state) {
  o.Spec.PowerState = std::move(state);
}

// Sets an annotation of a hub virtual machine.
void SetAnnotation(v1alpha5::VirtualMachine& vm, std::string_view key, std::string_view value);

// Adds a location to the cache's spec unless an equal one is there.
void AddLocation(v1alpha5::VirtualMachineImageCache& cache, std::string_view datacenter, std::string_view datastore,
                 std::string_view profile);

// The records that mark the conversion hub of their kind.
template <class T>
inline constexpr bool kIsHub =
    std::is_same_v<T, v1alpha5::VirtualMachine> || std::is_same_v<T, v1alpha5::VirtualMachineList> ||
    std::is_same_v<T, v1alpha5::VirtualMachineClass> || std::is_same_v<T, v1alpha5::VirtualMachineClassList> ||
    std::is_same_v<T, v1alpha5::VirtualMachineGroup> || std::is_same_v<T, v1alpha5::VirtualMachineGroupList> ||
    std::is_same_v<T, v1alpha5::VirtualMachineImage> || std::is_same_v<T, v1alpha5::VirtualMachineImageList> ||
    std::is_same_v<T, v1alpha5::ClusterVirtualMachineImage> ||
    std::is_same_v<T, v1alpha5::ClusterVirtualMachineImageList> ||
    std::is_same_v<T, v1alpha5::VirtualMachineImageCache> ||
    std::is_same_v<T, v1alpha5::VirtualMachineImageCacheList> ||
    std::is_same_v<T, v1alpha5::VirtualMachinePublishRequest> ||
    std::is_same_v<T, v1alpha5::VirtualMachinePublishRequestList> ||
    std::is_same_v<T, v1alpha5::VirtualMachineReplicaSet> ||
    std::is_same_v<T, v1alpha5::VirtualMachineReplicaSetList> ||
    std::is_same_v<T, v1alpha5::VirtualMachineService> || std::is_same_v<T, v1alpha5::VirtualMachineServiceList> ||
    std::is_same_v<T, v1alpha5::VirtualMachineSetResourcePolicy> ||
    std::is_same_v<T, v1alpha5::VirtualMachineSetResourcePolicyList> ||
    std::is_same_v<T, v1alpha5::VirtualMachineWebConsoleRequest> ||
    std::is_same_v<T, v1alpha5::VirtualMachineWebConsoleRequestList>;

}  // namespace kelvoro
