// Selection, naming, boot orders, change specs and connection states of a
// device list.
#include "tarn25/object/device_list.h"

#include <re2/re2.h>

#include <map>

#include "base/format.h"
#include "base/strings.h"
#include "tarn25/types/types/DistributedVirtualSwitchPortConnection.h"
#include "tarn25/types/types/VirtualDeviceConnectInfo.h"
#include "tarn25/types/types/VirtualDeviceDeviceBackingInfo.h"
#include "tarn25/types/types/VirtualDeviceFileBackingInfo.h"
#include "tarn25/types/types/VirtualDiskFlatVer2BackingInfo.h"
#include "tarn25/types/types/VirtualEthernetCard.h"
#include "tarn25/types/types/VirtualEthernetCardDistributedVirtualPortBackingInfo.h"
#include "tarn25/types/types/VirtualEthernetCardNetworkBackingInfo.h"
#include "tarn25/types/types/VirtualEthernetCardOpaqueNetworkBackingInfo.h"
#include "tarn25/types/types/VirtualLsiLogicSASController.h"
#include "tarn25/types/types/VirtualMachineBootOptionsBootableCdromDevice.h"
#include "tarn25/types/types/VirtualMachineBootOptionsBootableDevice.h"
#include "tarn25/types/types/VirtualMachineBootOptionsBootableDiskDevice.h"
#include "tarn25/types/types/VirtualMachineBootOptionsBootableEthernetDevice.h"
#include "tarn25/types/types/VirtualMachineBootOptionsBootableFloppyDevice.h"
#include "tarn25/types/types/VirtualPCIPassthroughAllowedDevice.h"
#include "tarn25/types/types/VirtualPCIPassthroughDynamicBackingInfo.h"
#include "tarn25/types/types/VirtualPCIPassthroughVmiopBackingInfo.h"
#include "tarn25/types/types/VirtualPrecisionClock.h"
#include "tarn25/types/types/ParaVirtualSCSIController.h"
#include "tarn25/types/types/VirtualSerialPortURIBackingInfo.h"

namespace tarn25::object {
namespace {

using Bootable = types::BaseVirtualMachineBootOptionsBootableDevice;
using BootMaker = Bootable (*)(const types::VirtualDevice&);

// Makes the bootable-device record of one device, by type word.
const std::map<std::string, BootMaker, std::less<>>& bootDeviceMakers() {
  static const auto* makers = new std::map<std::string, BootMaker, std::less<>>{
      {"-", [](const types::VirtualDevice&) { return Bootable(types::VirtualMachineBootOptionsBootableDevice()); }},
      {"cdrom",
       [](const types::VirtualDevice&) { return Bootable(types::VirtualMachineBootOptionsBootableCdromDevice()); }},
      {"disk",
       [](const types::VirtualDevice& d) {
         types::VirtualMachineBootOptionsBootableDiskDevice b;
         b.DeviceKey = d.Key;
         return Bootable(std::move(b));
       }},
      {"ethernet",
       [](const types::VirtualDevice& d) {
         types::VirtualMachineBootOptionsBootableEthernetDevice b;
         b.DeviceKey = d.Key;
         return Bootable(std::move(b));
       }},
      {"floppy",
       [](const types::VirtualDevice&) { return Bootable(types::VirtualMachineBootOptionsBootableFloppyDevice()); }},
  };
  return *makers;
}

const RE2& deviceTypePattern() {
  static const RE2* re = new RE2(R"((?:Virtual)?(?:Machine)?(\w+?)(?:Card|EthernetCard|Device|Controller)?$)");
  return *re;
}

template <class T>
bool Is(const types::BaseVirtualDevice& d) {
  return d && d.type() == rt::TypeOf<T>();
}

template <class B>
const types::VirtualDevice* BaseOf(const B& d) {
  return d ? d.get() : nullptr;
}

// The backing's type when it holds one.
const rt::Type* BackingType(const types::VirtualDevice* d) {
  return d != nullptr && d->Backing ? d->Backing.type() : nullptr;
}

// Whether `have` (of the same type as `want`) matches it.
bool SameBacking(const types::BaseVirtualDeviceBackingInfo& have, const types::BaseVirtualDeviceBackingInfo& want) {
  if (auto* w = want.As<types::VirtualEthernetCardNetworkBackingInfo>()) {
    return have.As<types::VirtualEthernetCardNetworkBackingInfo>()->DeviceName == w->DeviceName;
  }
  if (auto* w = want.As<types::VirtualEthernetCardDistributedVirtualPortBackingInfo>()) {
    auto* h = have.As<types::VirtualEthernetCardDistributedVirtualPortBackingInfo>();
    return h->Port.SwitchUuid == w->Port.SwitchUuid && h->Port.PortgroupKey == w->Port.PortgroupKey;
  }
  if (auto* w = want.As<types::VirtualEthernetCardOpaqueNetworkBackingInfo>()) {
    return have.As<types::VirtualEthernetCardOpaqueNetworkBackingInfo>()->OpaqueNetworkId == w->OpaqueNetworkId;
  }
  if (auto* w = want.As<types::VirtualDiskFlatVer2BackingInfo>()) {
    auto* h = have.As<types::VirtualDiskFlatVer2BackingInfo>();
    if (h->Parent && w->Parent) return h->Parent->FileName == w->Parent->FileName;
    return h->FileName == w->FileName;
  }
  if (auto* w = want.As<types::VirtualSerialPortURIBackingInfo>()) {
    return have.As<types::VirtualSerialPortURIBackingInfo>()->ServiceURI == w->ServiceURI;
  }
  if (auto* w = want.As<types::VirtualPCIPassthroughVmiopBackingInfo>()) {
    return have.As<types::VirtualPCIPassthroughVmiopBackingInfo>()->Vgpu == w->Vgpu;
  }
  if (auto* w = want.As<types::VirtualPCIPassthroughDynamicBackingInfo>()) {
    auto* h = have.As<types::VirtualPCIPassthroughDynamicBackingInfo>();
    if (!w->CustomLabel.empty() && w->CustomLabel != h->CustomLabel) return false;
    if (w->AllowedDevice.size() == 0) return true;
    for (const auto& a : h->AllowedDevice) {
      for (const auto& b : w->AllowedDevice) {
        if (a.VendorId == b.VendorId && a.DeviceId == b.DeviceId) return true;
      }
    }
    return false;
  }
  if (auto* w = types::Get<types::VirtualDeviceFileBackingInfo>(want)) {
    return types::Get<types::VirtualDeviceFileBackingInfo>(have)->FileName == w->FileName;
  }
  return false;
}

}  // namespace

std::string VirtualDeviceList::DeviceWord(std::string_view type_name) {
  std::string word;
  if (!RE2::PartialMatch(type_name, deviceTypePattern(), &word)) return "device";
  return base::ToLowerASCII(word);
}

Device NewDevice(types::BaseVirtualDevice d) { return std::make_shared<types::BaseVirtualDevice>(std::move(d)); }

types::VirtualDeviceConfigSpecFileOperation diskFileOperation(
    const types::VirtualDeviceConfigSpecOperation& op, const types::VirtualDeviceConfigSpecFileOperation& fallback,
    const types::BaseVirtualDevice& device) {
  const auto* disk = device.As<types::VirtualDisk>();
  if (disk == nullptr) return {};
  if (op.value != "add" || disk->CapacityInKB != 0 || disk->CapacityInBytes != 0) return fallback;
  // A child disk is a new file on top of its parent; anything else added
  // without a capacity is an existing file.
  const auto* flat = disk->Backing.As<types::VirtualDiskFlatVer2BackingInfo>();
  if (flat != nullptr && flat->Parent) return fallback;
  return {};
}

VirtualDeviceList VirtualDeviceList::Of(std::vector<types::BaseVirtualDevice> devices) {
  VirtualDeviceList out;
  out.devices_.reserve(devices.size());
  for (auto& d : devices) out.devices_.push_back(NewDevice(std::move(d)));
  return out;
}

std::vector<types::BaseVirtualDevice> VirtualDeviceList::Records() const {
  std::vector<types::BaseVirtualDevice> out;
  out.reserve(devices_.size());
  for (const Device& d : devices_) out.push_back(Record(d));
  return out;
}

const types::BaseVirtualDevice& VirtualDeviceList::Record(const Device& d) {
  static const types::BaseVirtualDevice kNone;
  return d ? *d : kNone;
}

VirtualDeviceList VirtualDeviceList::SelectByType(const rt::Type* kind) const {
  if (kind == nullptr) return {};
  return Select([kind](const types::BaseVirtualDevice& d) {
    return d && rt::Upcast(d.type(), d.value(), kind) != nullptr;
  });
}

VirtualDeviceList VirtualDeviceList::SelectByBackingInfo(const types::BaseVirtualDeviceBackingInfo& backing) const {
  if (!backing) return {};
  return Select([&backing](const types::BaseVirtualDevice& d) {
    return BackingType(BaseOf(d)) == backing.type() && SameBacking(d->Backing, backing);
  });
}

VirtualDeviceList VirtualDeviceList::SelectByBackingInfo(const rt::Type* kind) const {
  if (kind == nullptr) return {};
  return Select([kind](const types::BaseVirtualDevice& d) { return BackingType(BaseOf(d)) == kind; });
}

Device VirtualDeviceList::Find(std::string_view name) const {
  for (const Device& d : devices_) {
    if (d && Name(*d) == name) return d;
  }
  return nullptr;
}

Device VirtualDeviceList::FindByKey(int32_t key) const {
  for (const Device& d : devices_) {
    if (d && *d && (*d)->Key == key) return d;
  }
  return nullptr;
}

std::string VirtualDeviceList::TypeName(const types::BaseVirtualDevice& d) {
  return d ? std::string(d.type()->name) : std::string();
}

std::string VirtualDeviceList::Type(const types::BaseVirtualDevice& d) {
  if (types::Get<types::VirtualEthernetCard>(d) != nullptr) return "ethernet";
  if (Is<types::ParaVirtualSCSIController>(d)) return "trensci";
  if (Is<types::VirtualLsiLogicSASController>(d)) return "lsilogic-sas";
  if (Is<types::VirtualPrecisionClock>(d)) return "clock";
  return DeviceWord(TypeName(d));
}

std::string VirtualDeviceList::Name(const types::BaseVirtualDevice& d) {
  const std::string word = Type(d);
  const types::VirtualDevice* v = BaseOf(d);
  if (v == nullptr) return word + "-0";
  // 64-bit arithmetic: a unit number far from the usual ones must not wrap.
  const int64_t unit = v->UnitNumber.value_or(0);
  std::string key;
  if (word == "disk") {
    key = base::Sprintf("%d-%d", v->ControllerKey, unit);
  } else if (word == "ethernet") {
    key = unit >= 36 && unit <= 45 ? base::Sprintf("sriov-%d", 45 - unit) : base::Sprintf("%d", unit - 7);
  } else {
    key = base::Sprintf("%d", v->Key);
  }
  return base::Sprintf("%s-%s", word, key);
}

std::string VirtualDeviceList::PrimaryMacAddress() const {
  Device d = Find("ethernet-0");
  if (!d) return "";
  const auto* card = types::Get<types::VirtualEthernetCard>(*d);
  return card != nullptr ? card->MacAddress : "";
}

std::vector<Bootable> VirtualDeviceList::BootOrder(const std::vector<std::string>& order) const {
  const auto& makers = bootDeviceMakers();
  std::vector<Bootable> out;
  for (const std::string& entry : order) {
    if (auto m = makers.find(entry); m != makers.end()) {
      if (entry == "-") {
        out.push_back(m->second(types::VirtualDevice()));
        continue;
      }
      for (const Device& d : devices_) {
        const types::BaseVirtualDevice& rec = Record(d);
        if (rec && Type(rec) == entry) out.push_back(m->second(*rec));
      }
      continue;
    }
    Device d = Find(entry);
    if (!d || !*d) continue;
    if (auto m = makers.find(Type(*d)); m != makers.end()) out.push_back(m->second(**d));
  }
  return out;
}

VirtualDeviceList VirtualDeviceList::SelectBootOrder(const std::vector<Bootable>& order) const {
  const auto& makers = bootDeviceMakers();
  VirtualDeviceList out;
  for (const Bootable& want : order) {
    for (const Device& d : devices_) {
      const types::BaseVirtualDevice& rec = Record(d);
      if (!rec) continue;
      auto m = makers.find(Type(rec));
      if (m != makers.end() && m->second(*rec) == want) out.devices_.push_back(d);
    }
  }
  return out;
}

namespace {

base::Error SetConnected(types::BaseVirtualDevice& d, bool on) {
  if (!d || !d->Connectable) return base::Errorf("%s is not connectable", VirtualDeviceList::Name(d));
  d->Connectable->Connected = on;
  d->Connectable->StartConnected = on;
  return {};
}

}  // namespace

base::Error VirtualDeviceList::Connect(types::BaseVirtualDevice& d) { return SetConnected(d, true); }
base::Error VirtualDeviceList::Disconnect(types::BaseVirtualDevice& d) { return SetConnected(d, false); }

base::Result<std::vector<types::BaseVirtualDeviceConfigSpec>> VirtualDeviceList::ConfigSpec(
    const types::VirtualDeviceConfigSpecOperation& op) const {
  types::VirtualDeviceConfigSpecFileOperation file;
  if (op.value == "add") {
    file = "create";
  } else if (op.value == "edit") {
    file = "replace";
  } else if (op.value == "remove") {
    file = "destroy";
  } else {
    return base::Errorf("unknown device operation %q", op.value);
  }
  std::vector<types::BaseVirtualDeviceConfigSpec> out;
  out.reserve(devices_.size());
  for (const Device& d : devices_) {
    types::VirtualDeviceConfigSpec spec;
    spec.Operation = op;
    spec.Device = Record(d);
    spec.FileOperation = diskFileOperation(op, file, spec.Device);
    out.emplace_back(std::move(spec));
  }
  return out;
}

}  // namespace tarn25::object
