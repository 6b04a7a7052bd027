// The hand-written conversions: the virtual machine's machine, spec and
// status steps, the sysprep records, and every kind's ConvertTo/ConvertFrom.
#include <map>
#include <string>

#include "kelvoro/conversions.h"
#include "kelvoro/scheme.h"
#include "kelvoro/utilconversion.h"
#include "kelvoro/v1alpha2.h"
#include "kelvoro/v1alpha2_sysprep.h"
#include "kelvoro/v1alpha5.h"
#include "kelvoro/v1alpha5_sysprep.h"

namespace kelvoro::v1alpha2 {
namespace {

// The hub's key and the v1alpha2 key for the same annotation. The two VirtualMachine conversions
// rename it in opposite directions.
constexpr std::string_view kPausedAnnotation = "kelvoro.halvex.com/paused";
constexpr std::string_view kPauseReconcileAnnotation = "kelvoro.halvex.com/pause-reconcile";

// Moves an annotation's value to another key of the same map.
void RenameAnnotation(std::map<std::string, std::string>& annotations, std::string_view from, std::string_view to) {
  // Without the old key the map stays as it is, including a value already under the new key. If
  // both are present, the moved value replaces the one there.
  auto it = annotations.find(std::string(from));
  if (it == annotations.end()) return;
  // The value is taken out first because erase destroys the entry that holds it.
  std::string value = std::move(it->second);
  annotations.erase(it);
  annotations[std::string(to)] = std::move(value);
}

// spec.bootstrap.sysprep.sysprep.identification, when every step is there.
template <class VM>
auto* Identification(VM& vm) {
  using Ident = std::remove_reference_t<decltype(*vm.Spec.Bootstrap->Sysprep->Sysprep->Identification)>;
  // A typed null, since both returns must deduce the same pointer type and a bare nullptr would
  // not.
  Ident* none = nullptr;
  // The tests run from the outside in; each one dereferences what the tests before it found
  // present.
  if (!vm.Spec.Bootstrap || !vm.Spec.Bootstrap->Sysprep || !vm.Spec.Bootstrap->Sysprep->Sysprep ||
      !vm.Spec.Bootstrap->Sysprep->Sysprep->Identification) {
    return none;
  }
  return &*vm.Spec.Bootstrap->Sysprep->Sysprep->Identification;
}

}  // namespace

base::Error Convert_v1alpha5_VirtualMachineSpec_To_v1alpha2_VirtualMachineSpec(const hub::VirtualMachineSpec& in,
                                                                             VirtualMachineSpec& out, Scope* s) {
  BASE_RETURN_IF_ERROR(autoConvert_v1alpha5_VirtualMachineSpec_To_v1alpha2_VirtualMachineSpec(in, out, s));
  // The hub's image name is only a fallback: a name the generated step has already set is kept.
  if (out.ImageName.empty() && in.Image) out.ImageName = in.Image->Name;
  return {};
}

base::Error Convert_v1alpha5_VirtualMachineStatus_To_v1alpha2_VirtualMachineStatus(const hub::VirtualMachineStatus& in,
                                                                                 VirtualMachineStatus& out, Scope* s) {
  BASE_RETURN_IF_ERROR(autoConvert_v1alpha5_VirtualMachineStatus_To_v1alpha2_VirtualMachineStatus(in, out, s));
  // Drops whatever the generated step put here, so that the loop can rebuild the list without the
  // "Classic" volumes.
  out.Volumes.reset();
  if (in.Volumes) {
    for (const hub::VirtualMachineVolumeStatus& v : *in.Volumes) {
      if (v.Type.value == "Classic") continue;
      VirtualMachineVolumeStatus converted;
      BASE_RETURN_IF_ERROR(Convert_v1alpha5_VirtualMachineVolumeStatus_To_v1alpha2_VirtualMachineVolumeStatus(v, converted, s));
      // The list is created with the first volume kept, so a hub status with only "Classic"
      // volumes gives an absent list, not an empty one.
      if (!out.Volumes) out.Volumes.emplace();
      out.Volumes->push_back(std::move(converted));
    }
  }
  // The hub's NodeName is Host in this version; the opposite conversion copies it back.
  out.Host = in.NodeName;
  return {};
}

base::Error Convert_v1alpha2_VirtualMachineStatus_To_v1alpha5_VirtualMachineStatus(const VirtualMachineStatus& in,
                                                                                 hub::VirtualMachineStatus& out, Scope* s) {
  BASE_RETURN_IF_ERROR(autoConvert_v1alpha2_VirtualMachineStatus_To_v1alpha5_VirtualMachineStatus(in, out, s));
  out.NodeName = in.Host;
  return {};
}

base::Error Convert_v1alpha2_VirtualMachineVolumeStatus_To_v1alpha5_VirtualMachineVolumeStatus(
    const VirtualMachineVolumeStatus& in, hub::VirtualMachineVolumeStatus& out, Scope* s) {
  BASE_RETURN_IF_ERROR(autoConvert_v1alpha2_VirtualMachineVolumeStatus_To_v1alpha5_VirtualMachineVolumeStatus(in, out, s));
  // Only an empty type gets the default. Volumes that came down through the status conversion were
  // not "Classic", because that one skips them.
  if (out.Type.value.empty()) out.Type.value = "Managed";
  return {};
}

base::Error Convert_v1alpha5_VirtualMachine_To_v1alpha2_VirtualMachine(const hub::VirtualMachine& in,
                                                                     VirtualMachine& out, Scope* s) {
  // The generated step must run first: the edits below patch its result, and Identification(out)
  // looks into the bootstrap data it has filled.
  BASE_RETURN_IF_ERROR(autoConvert_v1alpha5_VirtualMachine_To_v1alpha2_VirtualMachine(in, out, s));
  // The spec's image reference is written to the status, where its kind has a place beside the
  // name. The opposite conversion reads both from there.
  if (in.Spec.Image) {
    auto& image = out.Status.Image.emplace();
    image.APIVersion = std::string(v1alpha5::kGroupVersion);
    image.Kind = in.Spec.Image->Kind;
    image.Name = in.Spec.Image->Name;
  }
  if (in.Spec.Network && !in.Spec.Network->DomainName.empty()) {
    // The domain name is stored only if the identification record is already there; none is
    // created for it.
    if (auto* ident = Identification(out)) ident->JoinDomain = in.Spec.Network->DomainName;
  }
  RenameAnnotation(out.ObjectMeta.Annotations, kPausedAnnotation, kPauseReconcileAnnotation);
  return {};
}

base::Error Convert_v1alpha2_VirtualMachine_To_v1alpha5_VirtualMachine(const VirtualMachine& in,
                                                                     hub::VirtualMachine& out, Scope* s) {
  BASE_RETURN_IF_ERROR(autoConvert_v1alpha2_VirtualMachine_To_v1alpha5_VirtualMachine(in, out, s));
  // The API server gives stored objects a generation above zero. With zero, the image is not
  // derived from the status or the image name.
  if (in.ObjectMeta.Generation > 0) {
    // The status reference wins when it has both kind and name. Otherwise the spec's image name is
    // used and no kind is set: a status image named "vmi-1" without a kind and ImageName "ubuntu"
    // give the name "ubuntu".
    if (in.Status.Image && !in.Status.Image->Kind.empty() && !in.Status.Image->Name.empty()) {
      auto& image = out.Spec.Image.emplace();
      image.Kind = in.Status.Image->Kind;
      image.Name = in.Status.Image->Name;
    } else if (!in.Spec.ImageName.empty()) {
      out.Spec.Image.emplace().Name = in.Spec.ImageName;
    }
  }
  // An empty join domain creates no network record and leaves a domain name set by the generated
  // step alone.
  if (const auto* ident = Identification(in); ident != nullptr && !ident->JoinDomain.empty()) {
    if (!out.Spec.Network) out.Spec.Network.emplace();
    out.Spec.Network->DomainName = ident->JoinDomain;
  }
  // Undoes the rename of the opposite conversion, on the map the generated step has filled.
  RenameAnnotation(out.ObjectMeta.Annotations, kPauseReconcileAnnotation, kPausedAnnotation);
  return {};
}

}  // namespace kelvoro::v1alpha2

namespace kelvoro::v1alpha2::sysprep::conversion::v1alpha2 {

base::Error Convert_sysprep_Sysprep_To_sysprep_Sysprep(const ::kelvoro::v1alpha2::sysprep::Sysprep& in,
                                                       ::kelvoro::v1alpha5::sysprep::Sysprep& out,
                                                       ::kelvoro::conversion::Scope* s) {
  using ::kelvoro::conversion::Carry;
  // GUIRunOnce is a plain value here and optional in the hub, so equality with a default record
  // stands for absence. A default record therefore leaves the hub's field unset.
  if (!(in.GUIRunOnce == ::kelvoro::v1alpha2::sysprep::GUIRunOnce())) {
    out.GUIRunOnce.emplace().Commands = in.GUIRunOnce.Commands;
  }
  BASE_RETURN_IF_ERROR(Carry(in.GUIUnattended, out.GUIUnattended, s));
  BASE_RETURN_IF_ERROR(Carry(in.LicenseFilePrintData, out.LicenseFilePrintData, s));
  // Here UserData is the optional side and the hub holds a plain value, so an absent one leaves
  // the hub's value as it was.
  if (in.UserData) BASE_RETURN_IF_ERROR(Carry(*in.UserData, out.UserData, s));
  if (in.Identification) BASE_RETURN_IF_ERROR(Carry(in.Identification, out.Identification, s));
  return {};
}

}  // namespace kelvoro::v1alpha2::sysprep::conversion::v1alpha2

namespace kelvoro::v1alpha2::sysprep::conversion::v1alpha5 {

base::Error Convert_sysprep_Sysprep_To_sysprep_Sysprep(const ::kelvoro::v1alpha5::sysprep::Sysprep& in,
                                                       ::kelvoro::v1alpha2::sysprep::Sysprep& out,
                                                       ::kelvoro::conversion::Scope* s) {
  using ::kelvoro::conversion::Carry;
  // When the hub has no record, the plain value on this side keeps what it held, which is the
  // default in a new object.
  if (in.GUIRunOnce) out.GUIRunOnce.Commands = in.GUIRunOnce->Commands;
  BASE_RETURN_IF_ERROR(Carry(in.GUIUnattended, out.GUIUnattended, s));
  BASE_RETURN_IF_ERROR(Carry(in.LicenseFilePrintData, out.LicenseFilePrintData, s));
  // The hub's value is always there, so the optional is created unconditionally and is present
  // after every successful conversion.
  BASE_RETURN_IF_ERROR(Carry(in.UserData, out.UserData.emplace(), s));
  if (in.Identification) BASE_RETURN_IF_ERROR(Carry(in.Identification, out.Identification, s));
  return {};
}

}  // namespace kelvoro::v1alpha2::sysprep::conversion::v1alpha5
