// Conversions between the v1alpha2 records and their hub (v1alpha5)
// counterparts: one typed function per shared record and direction, the
// kinds' ConvertTo / ConvertFrom, and the sysprep conversions.
//
//   v1alpha2::VirtualMachine spoke;
//   v1alpha5::VirtualMachine hub;
//   base::Error err = v1alpha2::ConvertFrom(spoke, hub);  // spoke keeps the hub in an annotation
//   err = v1alpha2::ConvertTo(spoke, hub);                 // restores it; the annotation is gone
//
// A conversion shares no storage with its source and changes it only by
// taking the conversion annotation off a spoke it restored from.
#pragma once

#include "base/error.h"
#include "kube/meta/convert.h"
#include "kube/scheme.h"
#include "kelvoro/v1alpha2_fwd.h"
#include "kelvoro/v1alpha2_sysprep_fwd.h"
#include "kelvoro/v1alpha5_fwd.h"
#include "kelvoro/v1alpha5_sysprep_fwd.h"

// The records both versions have, in ascending byte order of the name, with
// which directions are hand-written: M neither, D hub to v1alpha2, H both.
#define KELVORO_SHARED_RECORDS(X) \
  X(AffinitySpec, M) \
  X(ClusterVirtualMachineImage, M) \
  X(ClusterVirtualMachineImageList, M) \
  X(DynamicDirectPathIODevice, M) \
  X(GroupMember, M) \
  X(GuestHeartbeatAction, M) \
  X(GuestInfoAction, M) \
  X(InstanceStorage, M) \
  X(InstanceStorageVolume, M) \
  X(InstanceVolumeClaimVolumeSource, M) \
  X(LoadBalancerIngress, M) \
  X(LoadBalancerStatus, M) \
  X(NetworkDeviceStatus, M) \
  X(NetworkStatus, M) \
  X(OVFProperty, M) \
  X(PelloraClusterModuleStatus, M) \
  X(PersistentVolumeClaimVolumeSource, D) \
  X(ResourcePoolSpec, M) \
  X(ResourcePoolStatus, M) \
  X(TCPSocketAction, M) \
  X(VGPUDevice, M) \
  X(VMAffinitySpec, M) \
  X(VMAffinityTerm, M) \
  X(VMAntiAffinitySpec, M) \
  X(VirtualDevices, M) \
  X(VirtualMachine, H) \
  X(VirtualMachineAdvancedSpec, M) \
  X(VirtualMachineBootstrapCloudInitSpec, D) \
  X(VirtualMachineBootstrapLinuxPrepSpec, D) \
  X(VirtualMachineBootstrapLumboxConfigSpec, M) \
  X(VirtualMachineBootstrapSpec, M) \
  X(VirtualMachineBootstrapSysprepSpec, D) \
  X(VirtualMachineClass, M) \
  X(VirtualMachineClassHardware, M) \
  X(VirtualMachineClassList, M) \
  X(VirtualMachineClassPolicies, M) \
  X(VirtualMachineClassResources, M) \
  X(VirtualMachineClassSpec, M) \
  X(VirtualMachineClassStatus, M) \
  X(VirtualMachineCryptoSpec, M) \
  X(VirtualMachineGroup, M) \
  X(VirtualMachineGroupBootOrderGroup, M) \
  X(VirtualMachineGroupList, M) \
  X(VirtualMachineGroupMemberStatus, M) \
  X(VirtualMachineGroupPlacementDatastoreStatus, M) \
  X(VirtualMachineGroupSpec, M) \
  X(VirtualMachineGroupStatus, M) \
  X(VirtualMachineImage, M) \
  X(VirtualMachineImageList, M) \
  X(VirtualMachineImageOSInfo, M) \
  X(VirtualMachineImageProductInfo, M) \
  X(VirtualMachineImageSpec, M) \
  X(VirtualMachineImageStatus, D) \
  X(VirtualMachineList, M) \
  X(VirtualMachineNetworkConfigDHCPOptionsStatus, M) \
  X(VirtualMachineNetworkConfigDHCPStatus, M) \
  X(VirtualMachineNetworkConfigDNSStatus, D) \
  X(VirtualMachineNetworkConfigInterfaceIPStatus, M) \
  X(VirtualMachineNetworkConfigInterfaceStatus, M) \
  X(VirtualMachineNetworkConfigStatus, M) \
  X(VirtualMachineNetworkDHCPOptionsStatus, M) \
  X(VirtualMachineNetworkDHCPStatus, M) \
  X(VirtualMachineNetworkDNSStatus, M) \
  X(VirtualMachineNetworkIPRouteGatewayStatus, M) \
  X(VirtualMachineNetworkIPRouteStatus, M) \
  X(VirtualMachineNetworkIPStackStatus, M) \
  X(VirtualMachineNetworkInterfaceIPAddrStatus, M) \
  X(VirtualMachineNetworkInterfaceIPStatus, M) \
  X(VirtualMachineNetworkInterfaceSpec, M) \
  X(VirtualMachineNetworkInterfaceStatus, M) \
  X(VirtualMachineNetworkRouteSpec, M) \
  X(VirtualMachineNetworkRouteStatus, M) \
  X(VirtualMachineNetworkSpec, D) \
  X(VirtualMachineNetworkStatus, M) \
  X(VirtualMachinePlacementStatus, M) \
  X(VirtualMachinePublishRequest, M) \
  X(VirtualMachinePublishRequestList, M) \
  X(VirtualMachinePublishRequestSource, M) \
  X(VirtualMachinePublishRequestSpec, D) \
  X(VirtualMachinePublishRequestStatus, M) \
  X(VirtualMachinePublishRequestTarget, M) \
  X(VirtualMachinePublishRequestTargetItem, M) \
  X(VirtualMachinePublishRequestTargetLocation, M) \
  X(VirtualMachineReadinessProbeSpec, M) \
  X(VirtualMachineReservedSpec, M) \
  X(VirtualMachineResourceSpec, M) \
  X(VirtualMachineService, M) \
  X(VirtualMachineServiceList, M) \
  X(VirtualMachineServicePort, M) \
  X(VirtualMachineServiceSpec, M) \
  X(VirtualMachineServiceStatus, M) \
  X(VirtualMachineSetResourcePolicy, M) \
  X(VirtualMachineSetResourcePolicyList, M) \
  X(VirtualMachineSetResourcePolicySpec, M) \
  X(VirtualMachineSetResourcePolicyStatus, M) \
  X(VirtualMachineSpec, D) \
  X(VirtualMachineStatus, H) \
  X(VirtualMachineTemplate, M) \
  X(VirtualMachineVolume, M) \
  X(VirtualMachineVolumeSource, M) \
  X(VirtualMachineVolumeStatus, H) \
  X(VirtualMachineWebConsoleRequest, M) \
  X(VirtualMachineWebConsoleRequestList, M) \
  X(VirtualMachineWebConsoleRequestSpec, M) \
  X(VirtualMachineWebConsoleRequestStatus, M)

namespace kelvoro::conversion {

using ::kube::meta::conversion::Pair;
using ::kube::meta::conversion::Scope;

// Every pair the field-wise conversion may meet: the scheme's 210, in
// registration order, then the sysprep conversions that nothing registers.
std::span<const Pair> Pairs();
extern const ::kube::meta::conversion::Table kTable;

template <class In, class Out>
base::Error Carry(const In& in, Out& out, Scope* scope = nullptr) {
  return ::kube::meta::conversion::Carry(kTable, in, out, scope);
}

template <class In, class Out>
base::Error Auto(const In& in, Out& out, Scope* scope) {
  return ::kube::meta::conversion::Auto(kTable, in, out, scope);
}

}  // namespace kelvoro::conversion

namespace kelvoro::v1alpha2 {

namespace hub = ::kelvoro::v1alpha5;
using conversion::Scope;

#define KELVORO_DECLARE_CONVERSIONS_(R, F)                                                          \
  base::Error Convert_v1alpha2_##R##_To_v1alpha5_##R(const R& in, hub::R& out, Scope* s = nullptr);     \
  base::Error Convert_v1alpha5_##R##_To_v1alpha2_##R(const hub::R& in, R& out, Scope* s = nullptr);     \
  base::Error autoConvert_v1alpha2_##R##_To_v1alpha5_##R(const R& in, hub::R& out, Scope* s = nullptr); \
  base::Error autoConvert_v1alpha5_##R##_To_v1alpha2_##R(const hub::R& in, R& out, Scope* s = nullptr);
KELVORO_SHARED_RECORDS(KELVORO_DECLARE_CONVERSIONS_)
#undef KELVORO_DECLARE_CONVERSIONS_

// The kinds and list kinds: into the given hub record, and from it. The
// virtual machine and the publish request keep hub-only data in the spoke's
// conversion annotation: ConvertFrom writes it, ConvertTo restores from it
// and takes it off the spoke (the hub never carries it), so a second
// ConvertTo restores nothing.
base::Error ConvertTo(VirtualMachine& src, hub::VirtualMachine& dst);
base::Error ConvertFrom(VirtualMachine& dst, const hub::VirtualMachine& src);
base::Error ConvertTo(VirtualMachinePublishRequest& src, hub::VirtualMachinePublishRequest& dst);
base::Error ConvertFrom(VirtualMachinePublishRequest& dst, const hub::VirtualMachinePublishRequest& src);
#define KELVORO_KINDS_(X)                                                                         \
  X(VirtualMachineList) X(VirtualMachineClass) X(VirtualMachineClassList)                         \
  X(VirtualMachineGroup) X(VirtualMachineGroupList) X(VirtualMachineImage)                         \
  X(VirtualMachineImageList) X(ClusterVirtualMachineImage) X(ClusterVirtualMachineImageList)       \
  X(VirtualMachinePublishRequestList) X(VirtualMachineService)                                     \
  X(VirtualMachineServiceList) X(VirtualMachineSetResourcePolicy)                                  \
  X(VirtualMachineSetResourcePolicyList) X(VirtualMachineWebConsoleRequest)                        \
  X(VirtualMachineWebConsoleRequestList)
#define KELVORO_DECLARE_HUB_CONVERSIONS_(K)  \
  base::Error ConvertTo(const K& src, hub::K& dst); \
  base::Error ConvertFrom(K& dst, const hub::K& src);
KELVORO_KINDS_(KELVORO_DECLARE_HUB_CONVERSIONS_)
#undef KELVORO_DECLARE_HUB_CONVERSIONS_

}  // namespace kelvoro::v1alpha2

// Sysprep records, spoke to hub (the spoke's join domain stays behind).
namespace kelvoro::v1alpha2::sysprep::conversion::v1alpha2 {
base::Error Convert_sysprep_Sysprep_To_sysprep_Sysprep(const ::kelvoro::v1alpha2::sysprep::Sysprep& in,
                                                       ::kelvoro::v1alpha5::sysprep::Sysprep& out,
                                                       ::kelvoro::conversion::Scope* s = nullptr);
}
// Sysprep records, hub to spoke (the hub-only fields stay behind).
namespace kelvoro::v1alpha2::sysprep::conversion::v1alpha5 {
base::Error Convert_sysprep_Sysprep_To_sysprep_Sysprep(const ::kelvoro::v1alpha5::sysprep::Sysprep& in,
                                                       ::kelvoro::v1alpha2::sysprep::Sysprep& out,
                                                       ::kelvoro::conversion::Scope* s = nullptr);
}

namespace kelvoro::v1alpha2 {

// Where RegisterConversions enters the conversion functions: a scheme, or
// anything answering the scheme's two operations.
class ConversionRegistry {
 public:
  virtual ~ConversionRegistry() = default;
  virtual base::Error AddGeneratedConversionFunc(const rt::Type* from, const rt::Type* to,
                                                 kube::Scheme::ConversionFunc f) = 0;
  virtual base::Error AddConversionFunc(const rt::Type* from, const rt::Type* to, kube::Scheme::ConversionFunc f) = 0;
};

// The 210 registrations in order: for each shared record, by name, the
// field-wise directions (v1alpha2 to hub first), then the 15 hand-written
// ones by function name. The first refusal ends it and is returned.
base::Error RegisterConversions(ConversionRegistry& registry);
inline constexpr size_t kRegisteredConversions = 210;

}  // namespace kelvoro::v1alpha2
