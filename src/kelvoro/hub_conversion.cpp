// ConvertTo and ConvertFrom of the v1alpha2 kinds and list kinds.
#include <map>
#include <string>

#include "kelvoro/conversions.h"
#include "kelvoro/utilconversion.h"
#include "kelvoro/v1alpha2.h"
#include "kelvoro/v1alpha5.h"

namespace kelvoro::v1alpha2 {
namespace {

using utilconversion::kDataAnnotation;

// Erasing a key that is not there does nothing, so this needs no check first.
void DropData(kube::meta::ObjectMeta& meta) { meta.Annotations.erase(std::string(kDataAnnotation)); }

// The hub-only data the recorded hub object gives back, in this order.
void Restore(hub::VirtualMachine& dst, hub::VirtualMachine& rec) {
  hub::VirtualMachineSpec& d = dst.Spec;
  hub::VirtualMachineSpec& r = rec.Spec;
  // Replaces the image the typed conversion derived from the spoke, even when the recorded one is
  // absent. `rec` is moved from here and below, so it can be restored from only once.
  d.Image = std::move(r.Image);
  d.ImageName = r.ImageName;
  d.InstanceUUID = r.InstanceUUID;
  d.BiosUUID = r.BiosUUID;
  // A recorded instance ID is worth creating the bootstrap and cloud-init records for, so it
  // returns even if the spoke lost them.
  if (r.Bootstrap && r.Bootstrap->CloudInit && !r.Bootstrap->CloudInit->InstanceID.empty()) {
    if (!d.Bootstrap) d.Bootstrap.emplace();
    if (!d.Bootstrap->CloudInit) d.Bootstrap->CloudInit.emplace();
    d.Bootstrap->CloudInit->InstanceID = r.Bootstrap->CloudInit->InstanceID;
  }
  // Runs after the step above, which may have created the cloud-init record this one requires. If
  // either flag was recorded both are copied, so an unset one clears the target's.
  if (r.Bootstrap && r.Bootstrap->CloudInit &&
      (r.Bootstrap->CloudInit->WaitOnNetwork4 || r.Bootstrap->CloudInit->WaitOnNetwork6) && d.Bootstrap &&
      d.Bootstrap->CloudInit) {
    d.Bootstrap->CloudInit->WaitOnNetwork4 = r.Bootstrap->CloudInit->WaitOnNetwork4;
    d.Bootstrap->CloudInit->WaitOnNetwork6 = r.Bootstrap->CloudInit->WaitOnNetwork6;
  }
  // Restores only into a record the spoke still has: a LinuxPrep removed there is not brought
  // back. Sysprep below follows the same rule.
  if (r.Bootstrap && r.Bootstrap->LinuxPrep && d.Bootstrap && d.Bootstrap->LinuxPrep) {
    auto& dl = *d.Bootstrap->LinuxPrep;
    auto& rl = *r.Bootstrap->LinuxPrep;
    dl.ExpirePasswordAfterNextLogin = rl.ExpirePasswordAfterNextLogin;
    dl.Password = std::move(rl.Password);
    dl.ScriptText = std::move(rl.ScriptText);
    dl.CustomizeAtNextPowerOn = rl.CustomizeAtNextPowerOn;
  }
  if (r.Bootstrap && r.Bootstrap->Sysprep && d.Bootstrap && d.Bootstrap->Sysprep) {
    auto& ds = *d.Bootstrap->Sysprep;
    auto& rs = *r.Bootstrap->Sysprep;
    if (ds.Sysprep && rs.Sysprep) {
      ds.Sysprep->ExpirePasswordAfterNextLogin = rs.Sysprep->ExpirePasswordAfterNextLogin;
      ds.Sysprep->ScriptText = std::move(rs.Sysprep->ScriptText);
    }
    // Needs only the outer records, so it is set even when one side has no inner Sysprep.
    ds.CustomizeAtNextPowerOn = rs.CustomizeAtNextPowerOn;
  }
  // The spoke can carry the domain name as its join domain, so a value that came up from there
  // wins: "ad" stays over a recorded "corp", while an empty one takes "corp".
  bool dst_domain_empty = !d.Network || d.Network->DomainName.empty();
  if (dst_domain_empty && r.Network && !r.Network->DomainName.empty()) {
    if (!d.Network) d.Network.emplace();
    d.Network->DomainName = r.Network->DomainName;
  }
  d.GuestID = r.GuestID;
  d.PromoteDisksMode = r.PromoteDisksMode;
  d.BootOptions = std::move(r.BootOptions);
  d.Affinity = std::move(r.Affinity);
  if (d.Volumes && r.Volumes) {
    // The keys are views into the recorded names, so the recorded volumes must not change while
    // the map is in use. For duplicate names the last volume wins.
    std::map<std::string_view, const hub::VirtualMachineVolume*> recorded;
    for (const hub::VirtualMachineVolume& v : *r.Volumes) recorded[v.Name] = &v;
    for (hub::VirtualMachineVolume& v : *d.Volumes) {
      auto it = recorded.find(v.Name);
      // Volumes renamed or added on the spoke, and those without a claim on either side, keep what
      // the typed conversion gave.
      if (it == recorded.end() || !v.PersistentVolumeClaim || !it->second->PersistentVolumeClaim) continue;
      auto& dc = *v.PersistentVolumeClaim;
      const auto& rc = *it->second->PersistentVolumeClaim;
      dc.ApplicationType = rc.ApplicationType;
      dc.ControllerBusNumber = rc.ControllerBusNumber;
      dc.ControllerType = rc.ControllerType;
      dc.DiskMode = rc.DiskMode;
      dc.SharingMode = rc.SharingMode;
      dc.UnitNumber = rc.UnitNumber;
    }
  }
  d.Hardware = r.Hardware;
  d.Policies = r.Policies;
  // The whole status is the recorded one, so status changes made on the spoke since then are
  // dropped.
  dst.Status = std::move(rec.Status);
}

}  // namespace

base::Error ConvertFrom(VirtualMachine& dst, const hub::VirtualMachine& src) {
  BASE_RETURN_IF_ERROR(Convert_v1alpha5_VirtualMachine_To_v1alpha2_VirtualMachine(src, dst, nullptr));
  // Comes after the typed conversion, which fills the spoke's metadata, so that the annotation is
  // added to the final set.
  return utilconversion::kData.Marshal(src, dst);
}

// The spoke is not const because reading the record takes the annotation off it. On a bad record
// the error is returned with `dst` already converted but nothing restored.
base::Error ConvertTo(VirtualMachine& src, hub::VirtualMachine& dst) {
  BASE_RETURN_IF_ERROR(Convert_v1alpha2_VirtualMachine_To_v1alpha5_VirtualMachine(src, dst, nullptr));
  hub::VirtualMachine recorded;
  auto restored = utilconversion::kData.Unmarshal(src, recorded);
  if (!restored.ok()) return restored.error();
  if (!*restored) return {};
  // The typed conversion copied the annotation to the hub before it was taken off the spoke, so
  // the hub's copy has to go separately.
  DropData(dst.ObjectMeta);
  Restore(dst, recorded);
  return {};
}

base::Error ConvertFrom(VirtualMachinePublishRequest& dst, const hub::VirtualMachinePublishRequest& src) {
  BASE_RETURN_IF_ERROR(Convert_v1alpha5_VirtualMachinePublishRequest_To_v1alpha2_VirtualMachinePublishRequest(src, dst));
  return utilconversion::kData.Marshal(src, dst);
}

base::Error ConvertTo(VirtualMachinePublishRequest& src, hub::VirtualMachinePublishRequest& dst) {
  BASE_RETURN_IF_ERROR(Convert_v1alpha2_VirtualMachinePublishRequest_To_v1alpha5_VirtualMachinePublishRequest(src, dst));
  hub::VirtualMachinePublishRequest recorded;
  auto restored = utilconversion::kData.Unmarshal(src, recorded);
  if (!restored.ok()) return restored.error();
  if (!*restored) return {};
  DropData(dst.ObjectMeta);
  // The rest of the record is ignored, so later spoke edits to other fields stand. Without a
  // record this line is not reached and `dst` keeps its own limit.
  dst.Spec.BackoffLimit = recorded.Spec.BackoffLimit;
  return {};
}

// Every other kind, and every list kind, converts by its typed function
// alone; list items are never annotated.
#define KELVORO_PLAIN_(K)                                                                 \
  base::Error ConvertTo(const K& src, hub::K& dst) {                                     \
    return Convert_v1alpha2_##K##_To_v1alpha5_##K(src, dst);                             \
  }                                                                                      \
  base::Error ConvertFrom(K& dst, const hub::K& src) { return Convert_v1alpha5_##K##_To_v1alpha2_##K(src, dst); }
// The machine and publish request lists belong here although their single kinds do not: hub-only
// fields of their items are lost on the way down.
KELVORO_PLAIN_(VirtualMachineList)
KELVORO_PLAIN_(VirtualMachineClass)
KELVORO_PLAIN_(VirtualMachineClassList)
KELVORO_PLAIN_(VirtualMachineGroup)
KELVORO_PLAIN_(VirtualMachineGroupList)
KELVORO_PLAIN_(VirtualMachineImage)
KELVORO_PLAIN_(VirtualMachineImageList)
KELVORO_PLAIN_(ClusterVirtualMachineImage)
KELVORO_PLAIN_(ClusterVirtualMachineImageList)
KELVORO_PLAIN_(VirtualMachinePublishRequestList)
KELVORO_PLAIN_(VirtualMachineService)
KELVORO_PLAIN_(VirtualMachineServiceList)
KELVORO_PLAIN_(VirtualMachineSetResourcePolicy)
KELVORO_PLAIN_(VirtualMachineSetResourcePolicyList)
KELVORO_PLAIN_(VirtualMachineWebConsoleRequest)
KELVORO_PLAIN_(VirtualMachineWebConsoleRequestList)

}  // namespace kelvoro::v1alpha2
