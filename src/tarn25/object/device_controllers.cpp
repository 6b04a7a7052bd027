// Controllers, bus numbers, keys and unit numbers of a device list.
#include <algorithm>
#include <array>
#include <limits>

#include "base/format.h"
#include "base/random.h"
#include "tarn25/object/device_list.h"
#include "tarn25/types/types/ParaVirtualSCSIController.h"
#include "tarn25/types/types/VirtualAHCIController.h"
#include "tarn25/types/types/VirtualBusLogicController.h"
#include "tarn25/types/types/VirtualEthernetCard.h"
#include "tarn25/types/types/VirtualLsiLogicController.h"
#include "tarn25/types/types/VirtualLsiLogicSASController.h"

namespace tarn25::object {
namespace {

constexpr int32_t kUnits = 30;

// How many devices a controller of this kind takes; 0 for no limit.
size_t Capacity(const types::BaseVirtualDevice& c) {
  if (types::Get<types::VirtualSCSIController>(c) != nullptr) return 15;
  if (types::Get<types::VirtualIDEController>(c) != nullptr) return 2;
  if (types::Get<types::VirtualSATAController>(c) != nullptr) return 30;
  if (types::Get<types::VirtualNVMEController>(c) != nullptr) return 8;
  return 0;
}

template <class T>
bool IsExactly(const types::BaseVirtualDevice& d) {
  return d && d.type() == rt::TypeOf<T>();
}

// The lowest of 0 to 3 that the controllers of `kind` in the list leave free.
int32_t FreeBus(const VirtualDeviceList& list, const rt::Type* kind) {
  std::vector<int32_t> used;
  for (const Device& d : list.SelectByType(kind)) {
    int32_t bus = types::Get<types::VirtualController>(*d)->BusNumber;
    if (bus >= 0) used.push_back(bus);
  }
  std::sort(used.begin(), used.end());
  for (int32_t i = 0; i < 4; i++) {
    if (static_cast<size_t>(i) == used.size() || used[i] != i) return i;
  }
  return -1;
}

// The controller named `name` when it passes `is`, or the first with room
// of `kind`. `family` completes "is not <family>", `none` the message when
// no controller has room.
base::Result<Device> FindOf(const VirtualDeviceList& list, std::string_view name, const rt::Type* kind,
                            bool (*is)(const types::BaseVirtualDevice&), const char* family, const char* none) {
  if (name.empty()) {
    Device c = list.PickController(kind);
    if (!c) return base::Error(none);
    return c;
  }
  Device d = list.Find(name);
  if (!d) return base::Errorf("device '%s' not found", name);
  if (!is(*d)) return base::Errorf("%s is not %s", name, family);
  return d;
}

}  // namespace

Device VirtualDeviceList::PickController(const rt::Type* kind) const {
  for (const Device& d : SelectByType(kind)) {
    auto* c = types::Get<types::VirtualController>(*d);
    if (c == nullptr) continue;
    size_t cap = Capacity(*d);
    if (cap == 0 || c->Device.size() < cap) return d;
  }
  return nullptr;
}

base::Result<Device> VirtualDeviceList::FindIDEController(std::string_view name) const {
  return FindOf(*this, name, rt::TypeOf<types::VirtualIDEController>(), IsExactly<types::VirtualIDEController>,
                "an IDE controller", "no available IDE controller");
}

base::Result<Device> VirtualDeviceList::FindSCSIController(std::string_view name) const {
  return FindOf(
      *this, name, rt::TypeOf<types::VirtualSCSIController>(),
      [](const types::BaseVirtualDevice& d) { return types::Get<types::VirtualSCSIController>(d) != nullptr; },
      "an SCSI controller", "no available SCSI controller");
}

base::Result<Device> VirtualDeviceList::FindNVMEController(std::string_view name) const {
  return FindOf(*this, name, rt::TypeOf<types::VirtualNVMEController>(), IsExactly<types::VirtualNVMEController>,
                "an NVME controller", "no available NVME controller");
}

base::Result<Device> VirtualDeviceList::FindSATAController(std::string_view name) const {
  return FindOf(
      *this, name, rt::TypeOf<types::VirtualSATAController>(),
      [](const types::BaseVirtualDevice& d) {
        return IsExactly<types::VirtualSATAController>(d) || IsExactly<types::VirtualAHCIController>(d);
      },
      "a SATA or AHCI controller", "no available SATA or AHCI controller");
}

base::Result<Device> VirtualDeviceList::FindDiskController(std::string_view name) const {
  if (name == "ide") return FindIDEController("");
  if (name == "scsi" || name.empty()) return FindSCSIController("");
  if (name == "nvme") return FindNVMEController("");
  if (name == "sata") return FindSATAController("");
  Device d = Find(name);
  if (!d || types::Get<types::VirtualController>(*d) == nullptr) {
    return base::Errorf("%s is not a valid controller", name);
  }
  return d;
}

Device VirtualDeviceList::CreateIDEController() const {
  types::VirtualIDEController c;
  c.Key = NewKey();
  return NewDevice(std::move(c));
}

base::Result<Device> VirtualDeviceList::CreateSCSIController(std::string_view kind) const {
  VirtualDeviceList protos = SCSIControllerTypes();
  std::string word(kind);
  if (word.empty() || word == "scsi") word = Type(*protos[0]);
  if (word == "virtualscsi") word = "trensci";
  for (const Device& p : protos) {
    if (Type(*p) != word) continue;
    auto* c = types::Get<types::VirtualSCSIController>(*p);
    c->BusNumber = newSCSIBusNumber();
    c->Key = NewKey();
    c->ScsiCtlrUnitNumber = 7;
    return p;
  }
  return base::Errorf("unknown SCSI controller type '%s'", word);
}

Device VirtualDeviceList::CreateNVMEController() const {
  types::VirtualNVMEController c;
  c.BusNumber = newNVMEBusNumber();
  c.Key = NewKey();
  return NewDevice(std::move(c));
}

base::Result<Device> VirtualDeviceList::CreateSATAController() const {
  types::VirtualAHCIController c;
  c.BusNumber = newSATABusNumber();
  if (c.BusNumber == -1) return base::Error("no bus numbers available");
  c.Key = NewKey();
  return NewDevice(std::move(c));
}

int32_t VirtualDeviceList::NewKey() const {
  int32_t key = -200;
  for (const Device& d : devices_) {
    const types::BaseVirtualDevice& r = Record(d);
    if (r && r->Key < key) key = r->Key;
  }
  // The smallest key has nothing below it: keep it rather than wrap around.
  if (key == std::numeric_limits<int32_t>::min()) return key;
  return key - 1;
}

void VirtualDeviceList::AssignController(types::BaseVirtualDevice& device, types::BaseVirtualDevice& controller) const {
  auto* c = types::Get<types::VirtualController>(controller);
  if (!device || c == nullptr) return;
  device->ControllerKey = c->Key;
  device->UnitNumber = 0;
  int32_t reserved = types::Get<types::VirtualEthernetCard>(device) != nullptr ? 7 : 0;
  device->UnitNumber = newUnitNumber(controller, reserved);
  if (device->Key == 0) device->Key = newRandomKey();
  c->Device.push_back(device->Key);
}

int32_t VirtualDeviceList::newSCSIBusNumber() const { return FreeBus(*this, rt::TypeOf<types::VirtualSCSIController>()); }
int32_t VirtualDeviceList::newNVMEBusNumber() const { return FreeBus(*this, rt::TypeOf<types::VirtualNVMEController>()); }
int32_t VirtualDeviceList::newSATABusNumber() const { return FreeBus(*this, rt::TypeOf<types::VirtualSATAController>()); }

int32_t VirtualDeviceList::newUnitNumber(const types::BaseVirtualDevice& controller, int32_t reserved) const {
  const auto* c = types::Get<types::VirtualController>(controller);
  if (c == nullptr) return -1;
  std::array<bool, kUnits> taken{};
  // Units outside the table are nobody's: they are passed over, never stored.
  auto take = [&taken](int64_t unit) {
    if (unit >= 0 && unit < kUnits) taken[unit] = true;
  };
  for (int32_t i = 0; i < reserved && i < kUnits; i++) taken[i] = true;
  if (const auto* scsi = types::Get<types::VirtualSCSIController>(controller)) take(scsi->ScsiCtlrUnitNumber);
  for (const Device& d : devices_) {
    const types::BaseVirtualDevice& r = Record(d);
    if (r && r->ControllerKey == c->Key && r->UnitNumber) take(*r->UnitNumber);
  }
  for (int32_t i = 0; i < kUnits; i++) {
    if (!taken[i]) return i;
  }
  return -1;
}

int32_t VirtualDeviceList::newRandomKey() {
  // A non-negative 31-bit number r; the key is -r, or -1 for 0.
  auto r = static_cast<int32_t>(base::RandomIndex(size_t{1} << 31));
  return r == 0 ? -1 : -r;
}

VirtualDeviceList SCSIControllerTypes() {
  auto proto = [](auto c) {
    c.SharedBus = "noSharing";
    c.BusNumber = -1;
    return NewDevice(std::move(c));
  };
  return {proto(types::VirtualLsiLogicController()), proto(types::VirtualBusLogicController()),
          proto(types::ParaVirtualSCSIController()), proto(types::VirtualLsiLogicSASController())};
}

}  // namespace tarn25::object
