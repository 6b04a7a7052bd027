#include "kelvoro/scheme.h"

#include <string>

#include "apis/schemes.h"
#include "kelvoro/v1alpha2_fwd.h"
#include "kelvoro/v1alpha5_fwd.h"

namespace kelvoro {
namespace {

template <class T>
constexpr KindPrototype P(std::string_view kind) {
  return {kind, rt::TypeOf<T>()};
}

base::Error AddList(kube::Scheme& scheme, std::string_view version, std::span<const KindPrototype> kinds) {
  for (const KindPrototype& k : kinds) {
    BASE_RETURN_IF_ERROR(scheme.AddKnownType({std::string(kGroup), std::string(version), std::string(k.kind)}, k.type));
  }
  return apis::AddStandardKinds(scheme, kGroup, version);
}

}  // namespace

namespace v1alpha2 {
namespace {
// Each kind step appends the kind, then its list kind.
constinit const KindPrototype kKinds[] = {
    P<VirtualMachine>("VirtualMachine"),
    P<VirtualMachineList>("VirtualMachineList"),
    P<VirtualMachineClass>("VirtualMachineClass"),
    P<VirtualMachineClassList>("VirtualMachineClassList"),
    P<VirtualMachineGroup>("VirtualMachineGroup"),
    P<VirtualMachineGroupList>("VirtualMachineGroupList"),
    P<VirtualMachineImage>("VirtualMachineImage"),
    P<VirtualMachineImageList>("VirtualMachineImageList"),
    P<ClusterVirtualMachineImage>("ClusterVirtualMachineImage"),
    P<ClusterVirtualMachineImageList>("ClusterVirtualMachineImageList"),
    P<VirtualMachinePublishRequest>("VirtualMachinePublishRequest"),
    P<VirtualMachinePublishRequestList>("VirtualMachinePublishRequestList"),
    P<VirtualMachineService>("VirtualMachineService"),
    P<VirtualMachineServiceList>("VirtualMachineServiceList"),
    P<VirtualMachineSetResourcePolicy>("VirtualMachineSetResourcePolicy"),
    P<VirtualMachineSetResourcePolicyList>("VirtualMachineSetResourcePolicyList"),
    P<VirtualMachineWebConsoleRequest>("VirtualMachineWebConsoleRequest"),
    P<VirtualMachineWebConsoleRequestList>("VirtualMachineWebConsoleRequestList"),
};
}  // namespace

std::span<const KindPrototype> Kinds() { return kKinds; }

base::Error addKnownTypes(kube::Scheme& scheme) { return AddList(scheme, kVersion, kKinds); }

base::Error AddToScheme(kube::Scheme& scheme) {
  BASE_RETURN_IF_ERROR(addKnownTypes(scheme));
  return RegisterConversions(scheme);
}
}  // namespace v1alpha2

namespace v1alpha5 {
namespace {
constinit const KindPrototype kKinds[] = {
    P<VirtualMachine>("VirtualMachine"),
    P<VirtualMachineList>("VirtualMachineList"),
    P<VirtualMachineClass>("VirtualMachineClass"),
    P<VirtualMachineClassList>("VirtualMachineClassList"),
    P<VirtualMachineClassInstance>("VirtualMachineClassInstance"),
    P<VirtualMachineClassInstanceList>("VirtualMachineClassInstanceList"),
    P<VirtualMachineGroupPublishRequest>("VirtualMachineGroupPublishRequest"),
    P<VirtualMachineGroupPublishRequestList>("VirtualMachineGroupPublishRequestList"),
    P<VirtualMachineGroup>("VirtualMachineGroup"),
    P<VirtualMachineGroupList>("VirtualMachineGroupList"),
    P<VirtualMachineImage>("VirtualMachineImage"),
    P<VirtualMachineImageList>("VirtualMachineImageList"),
    P<ClusterVirtualMachineImage>("ClusterVirtualMachineImage"),
    P<ClusterVirtualMachineImageList>("ClusterVirtualMachineImageList"),
    P<VirtualMachineImageCache>("VirtualMachineImageCache"),
    P<VirtualMachineImageCacheList>("VirtualMachineImageCacheList"),
    P<VirtualMachinePublishRequest>("VirtualMachinePublishRequest"),
    P<VirtualMachinePublishRequestList>("VirtualMachinePublishRequestList"),
    P<VirtualMachineReplicaSet>("VirtualMachineReplicaSet"),
    P<VirtualMachineReplicaSetList>("VirtualMachineReplicaSetList"),
    P<VirtualMachineService>("VirtualMachineService"),
    P<VirtualMachineServiceList>("VirtualMachineServiceList"),
    P<VirtualMachineSetResourcePolicy>("VirtualMachineSetResourcePolicy"),
    P<VirtualMachineSetResourcePolicyList>("VirtualMachineSetResourcePolicyList"),
    P<VirtualMachineSnapshot>("VirtualMachineSnapshot"),
    P<VirtualMachineSnapshotList>("VirtualMachineSnapshotList"),
    P<VirtualMachineWebConsoleRequest>("VirtualMachineWebConsoleRequest"),
    P<VirtualMachineWebConsoleRequestList>("VirtualMachineWebConsoleRequestList"),
};
}  // namespace

std::span<const KindPrototype> Kinds() { return kKinds; }

base::Error addKnownTypes(kube::Scheme& scheme) { return AddList(scheme, kVersion, kKinds); }

base::Error AddToScheme(kube::Scheme& scheme) { return addKnownTypes(scheme); }
}  // namespace v1alpha5

}  // namespace kelvoro
