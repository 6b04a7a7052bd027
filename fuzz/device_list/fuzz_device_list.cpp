// Fuzz target for the device-list operations: the input spells a list of
// devices of many kinds with arbitrary keys, controllers, unit numbers,
// attached-device lists and backings; every operation runs on it without
// crashing, and the allocations keep their promises (units inside the
// table and free, keys below the list's, bus numbers 0 to 3 or -1).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "fuzz/check.h"
#include "tarn25/object/device_list.h"
#include "tarn25/types/types/ParaVirtualSCSIController.h"
#include "tarn25/types/types/VirtualAHCIController.h"
#include "tarn25/types/types/VirtualBusLogicController.h"
#include "tarn25/types/types/VirtualCdromIsoBackingInfo.h"
#include "tarn25/types/types/VirtualDeviceConnectInfo.h"
#include "tarn25/types/types/VirtualDiskFlatVer2BackingInfo.h"
#include "tarn25/types/types/VirtualE1000.h"
#include "tarn25/types/types/VirtualEthernetCardDistributedVirtualPortBackingInfo.h"
#include "tarn25/types/types/VirtualEthernetCardNetworkBackingInfo.h"
#include "tarn25/types/types/VirtualEthernetCardOpaqueNetworkBackingInfo.h"
#include "tarn25/types/types/VirtualKeyboard.h"
#include "tarn25/types/types/VirtualLsiLogicController.h"
#include "tarn25/types/types/VirtualLsiLogicSASController.h"
#include "tarn25/types/types/VirtualPCIController.h"
#include "tarn25/types/types/VirtualPCIPassthroughAllowedDevice.h"
#include "tarn25/types/types/VirtualPCIPassthroughDynamicBackingInfo.h"
#include "tarn25/types/types/VirtualPrecisionClock.h"
#include "tarn25/types/types/VirtualQuarnet3.h"
#include "tarn25/types/types/VirtualSIOController.h"
#include "tarn25/types/types/VirtualSerialPortURIBackingInfo.h"
#include "tarn25/types/types/VirtualSriovEthernetCard.h"

namespace {

using tarn25::object::Device;
using tarn25::object::NewDevice;
using tarn25::object::VirtualDeviceList;
namespace types = tarn25::types;

using fuzz::Check;

// Turns the fuzz bytes into a stream of choices, read front to back. The order in which callers
// read fixes what each byte means, so moving one read changes the list that an existing input
// spells.
class Input {
 public:
  Input(const uint8_t* data, size_t size) : p_(data), end_(data + size) {}
  bool done() const { return p_ == end_; }
  // Past the end this gives 0 and stays there, so a device cut short by the end of the input is
  // still completed, and counts such as Byte() % 40 come out as 0.
  uint8_t Byte() { return p_ < end_ ? *p_++ : 0; }
  // Mostly small values, now and then any 32-bit one.
  int32_t Int() {
    // A byte below 0xf0 gives -8 to 231: 0 reads as -8 and 8 as 0. Keys and controller keys
    // therefore often coincide, which links devices to each other. From 0xf0 on, the next four
    // bytes form the value, highest first.
    uint8_t b = Byte();
    if (b < 0xf0) return static_cast<int32_t>(b) - 8;
    uint32_t v = 0;
    for (int i = 0; i < 4; i++) v = v << 8 | Byte();
    int32_t out;
    // Copies the bits, so 0x80000000 becomes the lowest int32_t without an out-of-range
    // conversion.
    std::memcpy(&out, &v, sizeof out);
    return out;
  }
  std::string Text() {
    static const char* const kWords[] = {"",          "[ds1] vm/a.dovik", "[ds1]", "net", "scsi", "ide", "sata",
                                         "nvme",      "lsilogic",         "trensci", "virtualscsi", "lsilogic-sas",
                                         "e1000",     "quarnet3",         "sriov", "[ds2] x/y", "disk", "ethernet",
                                         "cdrom",     "floppy",           "-",     "bogus"};
    // The table has 22 words and the remainder wraps round it, so byte 25 picks the same word as
    // byte 3, "net".
    return kWords[Byte() % (sizeof kWords / sizeof kWords[0])];
  }

 private:
  const uint8_t* p_;
  const uint8_t* end_;
};

// The backing is drawn without regard to the device's kind, so a disk may carry a network backing.
// Remainders 1 and 2 share the disk file backing, and 0 leaves the slot empty.
types::BaseVirtualDeviceBackingInfo Backing(Input& in) {
  switch (in.Byte() % 9) {
    case 0: return {};
    case 1:
    case 2: {
      types::VirtualDiskFlatVer2BackingInfo b;
      b.FileName = in.Text();
      // A parent gets no parent of its own here, so a chain is at most two files long.
      if (in.Byte() & 1) b.Parent.emplace().FileName = in.Text();
      return b;
    }
    case 3: {
      types::VirtualEthernetCardNetworkBackingInfo b;
      b.DeviceName = in.Text();
      return b;
    }
    case 4: {
      types::VirtualEthernetCardDistributedVirtualPortBackingInfo b;
      b.Port.SwitchUuid = in.Text();
      b.Port.PortgroupKey = in.Text();
      return b;
    }
    case 5: {
      types::VirtualEthernetCardOpaqueNetworkBackingInfo b;
      b.OpaqueNetworkId = in.Text();
      return b;
    }
    case 6: {
      types::VirtualSerialPortURIBackingInfo b;
      b.ServiceURI = in.Text();
      return b;
    }
    case 7: {
      types::VirtualPCIPassthroughDynamicBackingInfo b;
      b.CustomLabel = in.Text();
      for (int n = in.Byte() % 3; n > 0; n--) {
        auto& a = b.AllowedDevice.emplace_back();
        a.VendorId = in.Int();
        a.DeviceId = in.Int();
      }
      return b;
    }
    default: {
      types::VirtualCdromIsoBackingInfo b;
      b.FileName = in.Text();
      return b;
    }
  }
}

// Remainder 19 gives a slot without a device, so callers must test the result before using its
// fields.
types::BaseVirtualDevice Kind(uint8_t k) {
  switch (k % 20) {
    case 0: return types::VirtualDisk();
    case 1: return types::VirtualCdrom();
    case 2: return types::VirtualFloppy();
    case 3: return types::VirtualSerialPort();
    case 4: return types::VirtualIDEController();
    case 5: return types::VirtualLsiLogicController();
    case 6: return types::ParaVirtualSCSIController();
    case 7: return types::VirtualLsiLogicSASController();
    case 8: return types::VirtualBusLogicController();
    case 9: return types::VirtualNVMEController();
    case 10: return types::VirtualSATAController();
    case 11: return types::VirtualAHCIController();
    case 12: return types::VirtualSIOController();
    case 13: return types::VirtualPCIController();
    case 14: return types::VirtualE1000();
    case 15: return types::VirtualQuarnet3();
    case 16: return types::VirtualSriovEthernetCard();
    case 17: return types::VirtualPrecisionClock();
    case 18: return types::VirtualKeyboard();
    default: return {};  // an empty slot
  }
}

// Gives one of three things: a null Device, a Device around an empty slot, or a filled one. That
// is why later loops test both d and *d before reading a field.
Device MakeDevice(Input& in) {
  uint8_t k = in.Byte();
  // Tested before Kind, where 255 % 20 = 15 would make a network card.
  if (k == 0xff) return nullptr;
  types::BaseVirtualDevice d = Kind(k);
  // An empty slot has no fields to set, so it returns here having used only its kind byte.
  if (!d) return NewDevice(std::move(d));
  d->Key = in.Int();
  d->ControllerKey = in.Int();
  if (in.Byte() & 1) d->UnitNumber = in.Int();
  d->Backing = Backing(in);
  if (in.Byte() & 1) d->Connectable.emplace().Connected = true;
  if (auto* c = types::Get<types::VirtualController>(d)) {
    c->BusNumber = in.Int();
    // Up to 39 attached keys, which need not belong to devices on the list.
    for (int n = in.Byte() % 40; n > 0; n--) c->Device.push_back(in.Int());
  }
  if (auto* s = types::Get<types::VirtualSCSIController>(d)) s->ScsiCtlrUnitNumber = in.Int();
  if (auto* disk = d.As<types::VirtualDisk>()) disk->CapacityInKB = in.Int();
  return NewDevice(std::move(d));
}

// Checks one allocation: the unit is -1 or 0 to 29, and a real unit is at least reserved and
// unused on that controller. With reserved 7 and a device already on unit 7, a result of 7 fails
// and 8 passes.
void CheckUnit(const VirtualDeviceList& list, const types::BaseVirtualDevice& controller, int32_t reserved) {
  int32_t u = list.newUnitNumber(controller, reserved);
  Check(u >= -1 && u < 30);
  const auto* c = types::Get<types::VirtualController>(controller);
  // With -1 there is no unit to compare, and without a controller there is no key to find its
  // devices by.
  if (u < 0 || c == nullptr) return;
  Check(u >= reserved);
  for (const Device& d : list) {
    if (d && *d && (*d)->ControllerKey == c->Key && (*d)->UnitNumber) Check(*(*d)->UnitNumber != u);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in(data, size);
  VirtualDeviceList list;
  // When the input ends before 48 devices are read, every later choice reads zeros: no boot words,
  // the "add" operation and a reserved unit of -8.
  for (int n = 0; n < 48 && !in.done(); n++) list.push_back(MakeDevice(in));

  // Selection and naming, on at most eight devices spread over the list:
  // each lookup walks the whole list naming every device, so one per device
  // made an input's time grow with the square of its length.
  for (size_t i = 0, step = list.size() / 8 + 1; i < list.size(); i += step) {
    // The step of size / 8 + 1 keeps the visits to eight or fewer: 48 devices give step 7 and
    // indexes 0, 7, up to 42.
    const Device& d = list[i];
    if (!d) continue;
    std::string name = VirtualDeviceList::Name(*d);
    Device found = list.Find(name);
    // Compares names, not devices, because equal devices share a name and Find may return another
    // one.
    Check(found && VirtualDeviceList::Name(*found) == name);
    (void)list.SelectByBackingInfo(*d ? (*d)->Backing : types::BaseVirtualDeviceBackingInfo());
  }
  for (const rt::Type* kind : {rt::TypeOf<types::VirtualController>(), rt::TypeOf<types::VirtualSCSIController>(),
                               rt::TypeOf<types::VirtualEthernetCard>(), rt::TypeOf<types::VirtualDisk>()}) {
    VirtualDeviceList sel = list.SelectByType(kind);
    Check(sel.size() <= list.size());
    (void)list.SelectByBackingInfo(kind);
  }
  (void)list.PrimaryMacAddress();
  std::vector<std::string> words;
  for (int n = in.Byte() % 6; n > 0; n--) words.push_back(in.Text());
  // Adds a name taken from the list itself, so the boot order is also asked for a device that is
  // there.
  if (!list.empty() && list[0]) words.push_back(VirtualDeviceList::Name(*list[0]));
  auto order = list.BootOrder(words);
  (void)list.SelectBootOrder(order);
  // One operation per input: each spec copies every device.
  static const char* const kOps[] = {"add", "edit", "remove", "other"};
  auto specs = list.ConfigSpec(kOps[in.Byte() % 4]);
  // Null and empty entries count too: a successful result has one spec for each list entry.
  if (specs.ok()) Check(specs->size() == list.size());

  // Controllers, keys and unit numbers.
  int32_t key = list.NewKey();
  for (const Device& d : list) {
    // No int32_t lies below the minimum, so a device holding that key is left out of the
    // comparison.
    if (d && *d && (*d)->Key != std::numeric_limits<int32_t>::min()) Check(key < (*d)->Key);
  }
  Check(key <= -201 || key == std::numeric_limits<int32_t>::min());
  for (int32_t bus : {list.newSCSIBusNumber(), list.newNVMEBusNumber(), list.newSATABusNumber()}) {
    Check(bus >= -1 && bus <= 3);
  }
  // One value serves the whole list. It may exceed the table: with 40, a controller passes only if
  // its result is -1.
  int32_t reserved = in.Int();
  for (const Device& d : list) {
    if (d) CheckUnit(list, *d, reserved);
  }
  for (const char* family : {"ide", "scsi", "nvme", "sata", "", "bogus"}) (void)list.FindDiskController(family);
  (void)list.FindIDEController(in.Text());
  (void)list.FindSATAController(in.Text());
  auto scsi = list.CreateSCSIController(in.Text());
  if (scsi.ok()) {
    int32_t bus = types::Get<types::VirtualController>(**scsi)->BusNumber;
    Check(bus >= -1 && bus <= 3);
  }
  (void)list.CreateSATAController();
  (void)list.CreateNVMEController();
  Device ide = list.CreateIDEController();

  // New devices on the list's controllers, attached without being added.
  // At most six controllers: each new device walks the growing list.
  VirtualDeviceList grown = list;
  int controllers = 0;
  // Walks list while the new disks go into grown, so the sequence being iterated never changes.
  for (const Device& d : list) {
    // The counter comes last in the condition, so only controllers use up the limit of six.
    if (!d || !types::Get<types::VirtualController>(*d) || ++controllers > 6) continue;
    Device disk = grown.CreateDisk(*d, types::ManagedObjectReference(), in.Text());
    Check(!(*disk)->UnitNumber || (*(*disk)->UnitNumber >= -1 && *(*disk)->UnitNumber < 30));
    // The disk joins grown and is seen by the next allocations; the card below is never added.
    grown.push_back(disk);
    auto card = grown.CreateEthernetCard(in.Text(), types::BaseVirtualDeviceBackingInfo());
    if (card.ok()) {
      grown.AssignController(**card, *d);
      int32_t u = *(**card)->UnitNumber;
      // A card's range is narrower than a disk's: unit 3 would pass the disk check above but fails
      // here.
      Check(u == -1 || (u >= 7 && u < 30));
    }
  }
  grown.push_back(ide);
  Device cdrom = grown.CreateCdrom(*ide);
  (void)grown.CreateFloppy();
  auto port = grown.CreateSerialPort();
  if (port.ok()) grown.ConnectSerialPort(*(*port)->As<types::VirtualSerialPort>(), in.Text(), in.Byte() & 1, in.Text());
  // Inserting comes first, so the eject works on a drive whose image was just set.
  grown.InsertIso(*cdrom->As<types::VirtualCdrom>(), in.Text());
  grown.EjectIso(*cdrom->As<types::VirtualCdrom>());
  for (size_t i = 0, step = grown.size() / 8 + 1; i < grown.size(); i += step) {
    const Device& d = grown[i];
    if (!d) continue;
    if (const auto* disk = d->As<types::VirtualDisk>()) (void)grown.ChildDisk(*disk);
    (void)VirtualDeviceList::Connect(*d);
    (void)VirtualDeviceList::Disconnect(*d);
  }
  return 0;
}
