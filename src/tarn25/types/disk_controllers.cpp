#include "tarn25/types/disk_controllers.h"

#include "tarn25/types/model.h"

#include <array>
#include <map>
#include <vector>

namespace tarn25::types {
namespace {

enum Family { kSCSI, kSATA, kNVMe };

// The controller kinds in the order a free slot is searched for.
struct ControllerKind {
  const rt::Type* type;
  Family family;
  int limit;  // disks per controller
};
const std::array<ControllerKind, 8>& Kinds() {
  static const std::array<ControllerKind, 8> kinds = {{
      {rt::TypeOf<ParaVirtualSCSIController>(), kSCSI, 16},
      {rt::TypeOf<VirtualBusLogicController>(), kSCSI, 16},
      {rt::TypeOf<VirtualLsiLogicController>(), kSCSI, 16},
      {rt::TypeOf<VirtualLsiLogicSASController>(), kSCSI, 16},
      {rt::TypeOf<VirtualSCSIController>(), kSCSI, 16},
      {rt::TypeOf<VirtualSATAController>(), kSATA, 30},
      {rt::TypeOf<VirtualAHCIController>(), kSATA, 30},
      {rt::TypeOf<VirtualNVMEController>(), kNVMe, 15},
  }};
  return kinds;
}

int KindIndex(const rt::Type* t) {
  for (size_t i = 0; i < Kinds().size(); i++) {
    if (Kinds()[i].type == t) return static_cast<int>(i);
  }
  return -1;
}

// Buses 0 to 2 of one family.
struct BusNumbers {
  bool taken[3] = {false, false, false};
  void Set(int32_t bus) {
    if (bus >= 0 && bus < 3) taken[bus] = true;
  }
  int32_t Free() const {
    for (int32_t i = 0; i < 3; i++) {
      if (!taken[i]) return i;
    }
    return 3;
  }
};

struct Controllers {
  std::map<int32_t, int> kind_by_key;  // every disk controller seen
  std::map<int32_t, int> attached;     // disks counted per controller key
  std::array<std::vector<int32_t>, 8> keys;
  std::array<BusNumbers, 3> buses;

  void Add(int kind, const VirtualController& c) {
    kind_by_key[c.Key] = kind;
    keys[kind].push_back(c.Key);
    buses[Kinds()[kind].family].Set(c.BusNumber);
  }
  void Attach(int32_t key) { attached[key]++; }
  bool Exists(int32_t key) const { return kind_by_key.count(key) != 0; }
  void ValidateAttachments() {
    std::erase_if(attached, [&](const auto& e) { return !Exists(e.first); });
  }
  size_t Count(Family f) const {
    size_t n = 0;
    for (size_t i = 0; i < keys.size(); i++) {
      if (Kinds()[i].family == f) n += keys[i].size();
    }
    return n;
  }
  // A controller whose count is below its limit minus one.
  bool Find(int32_t* key) {
    for (size_t i = 0; i < keys.size(); i++) {
      for (int32_t k : keys[i]) {
        if (attached[k] < Kinds()[i].limit - 1) {
          *key = k;
          return true;
        }
      }
    }
    return false;
  }
};

void AppendAdd(VirtualMachineConfigSpec* spec, BaseVirtualDevice device) {
  VirtualDeviceConfigSpec change;
  change.Operation = "add";
  change.Device = std::move(device);
  spec->DeviceChange.emplace_back(std::move(change));
}

base::Error Create(VirtualMachineConfigSpec* spec, int32_t pci_key, int32_t key, Controllers* c) {
  BaseVirtualDevice dev;
  int kind;
  if (c->Count(kSCSI) < 4) {
    auto& s = dev.Emplace<ParaVirtualSCSIController>();
    s.Key = key;
    s.ControllerKey = pci_key;
    s.BusNumber = c->buses[kSCSI].Free();
    s.HotAddRemove = true;
    s.SharedBus = "noSharing";
    kind = 0;
  } else if (c->Count(kSATA) < 4) {
    auto& s = dev.Emplace<VirtualAHCIController>();
    s.Key = key;
    s.ControllerKey = pci_key;
    s.BusNumber = c->buses[kSATA].Free();
    kind = 6;
  } else if (c->Count(kNVMe) < 4) {
    auto& s = dev.Emplace<VirtualNVMEController>();
    s.Key = key;
    s.ControllerKey = pci_key;
    s.BusNumber = c->buses[kNVMe].Free();
    s.SharedBus = "noSharing";
    kind = 7;
  } else {
    return base::Error("no controllers available");
  }
  c->Add(kind, *Get<VirtualController>(dev));
  AppendAdd(spec, std::move(dev));
  return {};
}

}  // namespace

base::Error EnsureDisksHaveControllers(VirtualMachineConfigSpec* spec, std::span<const BaseVirtualDevice> existing) {
  if (spec == nullptr) return base::Error("configSpec is nil");
  Controllers c;
  std::vector<VirtualDisk*> disks;
  const VirtualDevice* pci = nullptr;
  int32_t smallest = 0;
  for (BaseVirtualDeviceConfigSpec& change : spec->DeviceChange) {
    if (!change || change->Operation.value == "remove" || !change->Device) continue;
    BaseVirtualDevice& dev = change->Device;
    if (dev.As<VirtualPCIController>() != nullptr) {
      pci = dev.get();
    } else if (int kind = KindIndex(dev.type()); kind >= 0) {
      c.Add(kind, *Get<VirtualController>(dev));
    } else if (VirtualDisk* disk = dev.As<VirtualDisk>()) {
      disks.push_back(disk);
      if (disk->ControllerKey != 0) c.Attach(disk->ControllerKey);
    }
    smallest = std::min(smallest, dev->Key);
  }
  if (disks.empty()) return {};

  for (const BaseVirtualDevice& dev : existing) {
    if (!dev) continue;
    if (dev.As<VirtualPCIController>() != nullptr) {
      pci = dev.get();
    } else if (int kind = KindIndex(dev.type()); kind >= 0) {
      c.Add(kind, *Get<VirtualController>(dev));
    } else if (const VirtualDisk* disk = dev.As<VirtualDisk>()) {
      c.Attach(disk->ControllerKey);
    }
  }

  int32_t next = smallest - 1;
  int32_t pci_key;
  if (pci == nullptr) {
    BaseVirtualDevice p;
    p.Emplace<VirtualPCIController>().Key = next;
    AppendAdd(spec, std::move(p));
    pci_key = next--;
  } else {
    pci_key = pci->Key;
  }
  c.ValidateAttachments();

  for (VirtualDisk* disk : disks) {
    if (c.Exists(disk->ControllerKey)) continue;
    int32_t key;
    if (!c.Find(&key)) {
      BASE_RETURN_IF_ERROR(Create(spec, pci_key, next, &c));
      key = next--;
    }
    disk->ControllerKey = key;
    c.Attach(key);
  }
  return {};
}

}  // namespace tarn25::types
