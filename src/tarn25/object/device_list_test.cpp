/*
 * Checks the device list on hand-built device records, without a server. Small builders make
 * records with chosen keys, controllers, units and backings, and Machine() joins them into one
 * virtual machine whose numbers many expectations are derived from. Expected results are mostly
 * given as device names, because a name carries type, controller and unit or key in one string.
 * Lists share their records, so an edit through one handle shows in later lookups and the order of
 * statements inside a test matters. Creating or assigning a device does not add it to the list;
 * where a test needs the next unit, key or bus to move on, it calls push_back itself.
 */
#include "tarn25/object/device_list.h"

#include <gtest/gtest.h>

#include "base/format.h"

#include <limits>
#include <set>

#include "tarn25/types/types/ParaVirtualSCSIController.h"
#include "tarn25/types/types/VirtualAHCIController.h"
#include "tarn25/types/types/VirtualBusLogicController.h"
#include "tarn25/types/types/VirtualCdromAtapiBackingInfo.h"
#include "tarn25/types/types/VirtualCdromIsoBackingInfo.h"
#include "tarn25/types/types/VirtualDeviceConnectInfo.h"
#include "tarn25/types/types/VirtualDiskFlatVer2BackingInfo.h"
#include "tarn25/types/types/VirtualE1000.h"
#include "tarn25/types/types/VirtualE1000e.h"
#include "tarn25/types/types/VirtualEthernetCardDistributedVirtualPortBackingInfo.h"
#include "tarn25/types/types/VirtualEthernetCardNetworkBackingInfo.h"
#include "tarn25/types/types/VirtualFloppyDeviceBackingInfo.h"
#include "tarn25/types/types/VirtualFloppyImageBackingInfo.h"
#include "tarn25/types/types/VirtualKeyboard.h"
#include "tarn25/types/types/VirtualLsiLogicController.h"
#include "tarn25/types/types/VirtualLsiLogicSASController.h"
#include "tarn25/types/types/VirtualMachineBootOptionsBootableCdromDevice.h"
#include "tarn25/types/types/VirtualMachineBootOptionsBootableDevice.h"
#include "tarn25/types/types/VirtualMachineBootOptionsBootableDiskDevice.h"
#include "tarn25/types/types/VirtualMachineBootOptionsBootableEthernetDevice.h"
#include "tarn25/types/types/VirtualMachineBootOptionsBootableFloppyDevice.h"
#include "tarn25/types/types/VirtualMachineVideoCard.h"
#include "tarn25/types/types/VirtualNVMEController.h"
#include "tarn25/types/types/VirtualPCIController.h"
#include "tarn25/types/types/VirtualPCIPassthroughAllowedDevice.h"
#include "tarn25/types/types/VirtualPCIPassthroughDynamicBackingInfo.h"
#include "tarn25/types/types/VirtualPCNet32.h"
#include "tarn25/types/types/VirtualPointingDevice.h"
#include "tarn25/types/types/VirtualPrecisionClock.h"
#include "tarn25/types/types/VirtualQuarnet3.h"
#include "tarn25/types/types/VirtualQuarnet3Vrdma.h"
#include "tarn25/types/types/VirtualSIOController.h"
#include "tarn25/types/types/VirtualSerialPortFileBackingInfo.h"
#include "tarn25/types/types/VirtualSerialPortURIBackingInfo.h"
#include "tarn25/types/types/VirtualSriovEthernetCard.h"

namespace tarn25::object {
namespace {

using types::Get;

// Sets the key, controller key and unit and leaves the rest at T's defaults, so the device has no
// Connectable record and no backing. Tests that need either one add it afterwards through the
// handle.
template <class T>
Device Dev(int32_t key, int32_t controller = 0, std::optional<int32_t> unit = std::nullopt) {
  T d;
  d.Key = key;
  d.ControllerKey = controller;
  d.UnitNumber = unit;
  return NewDevice(std::move(d));
}

// `attached` fills the controller's own list of device keys. PickController judges room by the
// length of that list, while unit numbers are searched among the devices of the VirtualDeviceList,
// so a test has to set up whichever of the two it depends on.
template <class T>
Device Ctl(int32_t key, int32_t bus, std::vector<int32_t> attached = {}) {
  T c;
  c.Key = key;
  c.BusNumber = bus;
  c.Device = std::move(attached);
  // The member exists only on SCSI types, so the assignment must be dropped at compile time for
  // other controllers. With 7 here, the unit search skips unit 7 as the controller's own.
  if constexpr (std::is_base_of_v<types::VirtualSCSIController, T>) c.ScsiCtlrUnitNumber = 7;
  return NewDevice(std::move(c));
}

types::VirtualDiskFlatVer2BackingInfo Flat(std::string file, std::string parent = "") {
  types::VirtualDiskFlatVer2BackingInfo b;
  b.FileName = std::move(file);
  // Parent stays unset for an empty name instead of becoming a parent with an empty file name. A
  // parent that is merely present already changes the file operation of an added disk and the way
  // backings are matched.
  if (!parent.empty()) b.Parent.emplace().FileName = std::move(parent);
  return b;
}

// Leaving `kb` at 0 means a disk without capacity: an "add" then attaches an existing file unless
// the backing has a parent.
Device Disk(int32_t key, int32_t controller, std::optional<int32_t> unit, types::VirtualDiskFlatVer2BackingInfo b,
            int64_t kb = 0) {
  types::VirtualDisk d;
  d.Key = key;
  d.ControllerKey = controller;
  d.UnitNumber = unit;
  d.CapacityInKB = kb;
  d.Backing = std::move(b);
  return NewDevice(std::move(d));
}

// Controller 100 is the PCI controller of Machine(). The unit decides the card's name: 7 gives
// "ethernet-0", 8 gives "ethernet-1".
template <class T>
Device Card(int32_t key, std::optional<int32_t> unit, std::string network, std::string mac = "") {
  T c;
  c.Key = key;
  c.ControllerKey = 100;
  c.UnitNumber = unit;
  c.MacAddress = std::move(mac);
  types::VirtualEthernetCardNetworkBackingInfo b;
  b.DeviceName = std::move(network);
  c.Backing = std::move(b);
  return NewDevice(std::move(c));
}

// A machine as a server lists it.
VirtualDeviceList Machine() {
  // Built ahead of the list because it needs a Connectable record, which Dev leaves out.
  // AllowGuestControl is set so that ConnectAndDisconnect can see that the flag survives both
  // calls.
  Device cdrom = Dev<types::VirtualCdrom>(3000, 200, 0);
  Get<types::VirtualDevice>(*cdrom)->Connectable.emplace().AllowGuestControl = true;
  // The attached keys of the controllers have to agree with the controller keys and units of the
  // devices below, for example 1000 lists 2000 and 2001, which sit on its units 0 and 1. The
  // keyboard and the pointing device name controller 300, which is not in the list. Expected
  // selections follow this order, and tests count on the free places left here: one on ide-200,
  // unit 2 on the disk controller, unit 2 on the SIO controller.
  return {
      Ctl<types::VirtualIDEController>(200, 0, {3000}),
      Ctl<types::VirtualIDEController>(201, 1),
      Ctl<types::VirtualPCIController>(100, 0, {500, 4000, 4001}),
      Ctl<types::VirtualSIOController>(400, 0, {9000, 8000}),
      Dev<types::VirtualKeyboard>(600, 300, 0),
      Dev<types::VirtualPointingDevice>(700, 300, 1),
      Dev<types::VirtualMachineVideoCard>(500, 100, 0),
      Ctl<types::VirtualLsiLogicController>(1000, 0, {2000, 2001}),
      Disk(2000, 1000, 0, Flat("[ds1] vm/vm.dovik"), 1 << 20),
      Disk(2001, 1000, 1, Flat("[ds1] vm/vm-000001.dovik", "[ds1] base/base.dovik")),
      cdrom,
      Card<types::VirtualE1000>(4000, 7, "VM Network", "02:00:00:00:00:01"),
      Card<types::VirtualQuarnet3>(4001, 8, "Management", "02:00:00:00:00:02"),
      Dev<types::VirtualSerialPort>(9000, 400, 0),
      Dev<types::VirtualFloppy>(8000, 400, 1),
  };
}

// Every handle is dereferenced, so the list must not hold a null one.
std::vector<std::string> Names(const VirtualDeviceList& l) {
  std::vector<std::string> out;
  for (const Device& d : l) out.push_back(VirtualDeviceList::Name(*d));
  return out;
}

using Strings = std::vector<std::string>;

// A lookup's device name, or its error.
struct Outcome {
  // Holds either a handle or an error. A success is expected to carry a device, since Got()
  // dereferences twice: once for the result, once for the handle.
  base::Result<Device> got;
  const char* want;
  std::string Got() const { return got.ok() ? VirtualDeviceList::Name(**got) : got.error().Message(); }
};

// Compares type name, type word and full name for one device of each kind, including the words
// that do not follow from the type name by plain shortening, such as "trensci".
TEST(DeviceListTest, TypeWordsAndNames) {
  // A disk without a unit is named as if it were on unit 0, so "disk-1000-0" alone does not prove
  // that a unit is set. Devices other than disks and network cards end in their key. An empty
  // record still gets a usable name, "device-0".
  struct Case {
    Device dev;
    const char* type_name;
    const char* word;
    const char* name;
  } cases[] = {
      {Disk(2000, 1000, 3, Flat("")), "VirtualDisk", "disk", "disk-1000-3"},
      {Disk(2001, 1000, std::nullopt, Flat("")), "VirtualDisk", "disk", "disk-1000-0"},
      {Dev<types::VirtualCdrom>(3000), "VirtualCdrom", "cdrom", "cdrom-3000"},
      {Dev<types::VirtualFloppy>(8000), "VirtualFloppy", "floppy", "floppy-8000"},
      {Dev<types::VirtualSerialPort>(9000), "VirtualSerialPort", "serialport", "serialport-9000"},
      {Dev<types::VirtualIDEController>(200), "VirtualIDEController", "ide", "ide-200"},
      {Dev<types::VirtualLsiLogicController>(1000), "VirtualLsiLogicController", "lsilogic", "lsilogic-1000"},
      {Dev<types::VirtualBusLogicController>(1001), "VirtualBusLogicController", "buslogic", "buslogic-1001"},
      {Dev<types::ParaVirtualSCSIController>(1002), "ParaVirtualSCSIController", "trensci", "trensci-1002"},
      {Dev<types::VirtualLsiLogicSASController>(1003), "VirtualLsiLogicSASController", "lsilogic-sas",
       "lsilogic-sas-1003"},
      {Dev<types::VirtualNVMEController>(31000), "VirtualNVMEController", "nvme", "nvme-31000"},
      {Dev<types::VirtualSATAController>(15000), "VirtualSATAController", "sata", "sata-15000"},
      {Dev<types::VirtualAHCIController>(15001), "VirtualAHCIController", "ahci", "ahci-15001"},
      {Dev<types::VirtualSIOController>(400), "VirtualSIOController", "sio", "sio-400"},
      {Dev<types::VirtualMachineVideoCard>(500), "VirtualMachineVideoCard", "video", "video-500"},
      {Dev<types::VirtualPointingDevice>(700), "VirtualPointingDevice", "pointing", "pointing-700"},
      {Dev<types::VirtualPrecisionClock>(19000), "VirtualPrecisionClock", "clock", "clock-19000"},
      {Dev<types::VirtualE1000>(4000, 100, 7), "VirtualE1000", "ethernet", "ethernet-0"},
      {Dev<types::VirtualSriovEthernetCard>(4002, 100, 45), "VirtualSriovEthernetCard", "ethernet",
       "ethernet-sriov-0"},
      {NewDevice(types::BaseVirtualDevice()), "", "device", "device-0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type_name);
    EXPECT_EQ(VirtualDeviceList::TypeName(*c.dev), c.type_name);
    EXPECT_EQ(VirtualDeviceList::Type(*c.dev), c.word);
    EXPECT_EQ(VirtualDeviceList::Name(*c.dev), c.name);
  }
  // The device word alone names the adapter kinds.
  struct Word {
    // Type() gives "ethernet" for network cards, so the adapter kinds can be told apart only
    // through DeviceWord. These are also the words CreateEthernetCard accepts.
    const char* type_name;
    const char* word;
  } words[] = {{"VirtualE1000", "e1000"},     {"VirtualE1000e", "e1000e"},
               {"VirtualQuarnet3", "quarnet3"}, {"VirtualQuarnet3Vrdma", "quarnet3vrdma"},
               {"VirtualPCNet32", "pcnet32"},   {"VirtualSriovEthernetCard", "sriov"}};
  for (const Word& w : words) EXPECT_EQ(VirtualDeviceList::DeviceWord(w.type_name), w.word) << w.type_name;
}

// Units 36 to 45 count down from 45, other units count up from 7: 36 gives 45 - 36 = 9 with the
// sriov prefix, 46 gives 46 - 7 = 39 without it. A missing unit counts as 0 and gives -7, hence
// the double dash. The smallest 32-bit unit minus 7 is -2147483655, which does not fit in 32 bits,
// so the subtraction needs a wider type.
TEST(DeviceListTest, NetworkCardNamesByUnit) {
  struct Case {
    std::optional<int32_t> unit;
    const char* name;
  } cases[] = {{7, "ethernet-0"},        {8, "ethernet-1"},         {35, "ethernet-28"},
               {36, "ethernet-sriov-9"}, {45, "ethernet-sriov-0"},  {46, "ethernet-39"},
               {std::nullopt, "ethernet--7"}, {std::numeric_limits<int32_t>::min(), "ethernet--2147483655"}};
  // The card is an E1000e throughout, so it is the unit and not the card's type that selects the
  // sriov form.
  for (const Case& c : cases) {
    EXPECT_EQ(VirtualDeviceList::Name(*Card<types::VirtualE1000e>(1, c.unit, "n")), c.name);
  }
}

TEST(DeviceListTest, FindAndPrimaryMacAddress) {
  VirtualDeviceList m = Machine();
  // Both lookups return the same shared handle, so comparing the handles compares identity, not
  // equal contents.
  EXPECT_EQ(m.Find("disk-1000-1"), m.FindByKey(2001));
  EXPECT_EQ(m.Find("ethernet-1"), m.FindByKey(4001));
  // Nothing sits on unit 9; a failed lookup is a null handle, not an error.
  EXPECT_FALSE(m.Find("disk-1000-9"));
  EXPECT_FALSE(m.FindByKey(1));
  EXPECT_EQ(m.PrimaryMacAddress(), "02:00:00:00:00:01");
  // Only the card on unit 7 counts, whatever comes first.
  VirtualDeviceList other{Card<types::VirtualE1000>(1, 8, "a", "aa"), Card<types::VirtualE1000>(2, 7, "b", "bb"),
                          Card<types::VirtualE1000>(3, 7, "c", "cc")};
  // Two cards on unit 7 share the name "ethernet-0", and the first of them in list order decides,
  // so the answer is "bb" and not "cc".
  EXPECT_EQ(other.PrimaryMacAddress(), "bb");
  EXPECT_EQ(VirtualDeviceList{Card<types::VirtualE1000>(1, 8, "a", "aa")}.PrimaryMacAddress(), "");
  // A null handle is no device, even where an empty record's name matches.
  Device empty = NewDevice(types::BaseVirtualDevice());
  VirtualDeviceList holes{nullptr, empty};
  EXPECT_EQ(holes.Find("device-0"), empty);
  // The empty record shows a 0 in its name, yet a lookup of key 0 returns neither it nor the null
  // handle.
  EXPECT_FALSE(holes.FindByKey(0));
}

TEST(DeviceListTest, EmptyList) {
  VirtualDeviceList e;
  EXPECT_TRUE(e.SelectByType<types::VirtualDevice>().empty());
  EXPECT_TRUE(e.SelectByBackingInfo(rt::TypeOf<types::VirtualDiskFlatVer2BackingInfo>()).empty());
  EXPECT_FALSE(e.Find("disk-0-0"));
  EXPECT_FALSE(e.FindByKey(0));
  EXPECT_EQ(e.PrimaryMacAddress(), "");
  // "-" produces a record without needing a device, which is why an empty list still yields one
  // entry.
  auto order = e.BootOrder({"-"});
  ASSERT_EQ(order.size(), 1u);
  // Compares the exact type: the record must be the plain base kind and not one of the cdrom,
  // disk, ethernet or floppy kinds derived from it.
  EXPECT_EQ(order[0].type(), rt::TypeOf<types::VirtualMachineBootOptionsBootableDevice>());
  auto specs = e.ConfigSpec("add");
  // No devices means no changes, reported as a success with an empty vector.
  ASSERT_TRUE(specs.ok());
  EXPECT_TRUE(specs->empty());
}

TEST(DeviceListTest, SelectByType) {
  VirtualDeviceList m = Machine();
  // A kind also selects the types extending it: VirtualController finds five controllers of four
  // different types, while VirtualQuarnet3 finds one of the two cards. Names come in list order,
  // and a null kind selects nothing.
  struct Case {
    const rt::Type* kind;
    Strings names;
  } cases[] = {
      {rt::TypeOf<types::VirtualController>(), {"ide-200", "ide-201", "pci-100", "sio-400", "lsilogic-1000"}},
      {rt::TypeOf<types::VirtualSCSIController>(), {"lsilogic-1000"}},
      {rt::TypeOf<types::VirtualEthernetCard>(), {"ethernet-0", "ethernet-1"}},
      {rt::TypeOf<types::VirtualQuarnet3>(), {"ethernet-1"}},
      {rt::TypeOf<types::VirtualDisk>(), {"disk-1000-0", "disk-1000-1"}},
      {nullptr, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(Names(m.SelectByType(c.kind)), c.names);
  VirtualDeviceList sata{Ctl<types::VirtualSATAController>(1, 0), Ctl<types::VirtualAHCIController>(2, 1)};
  // The AHCI controller extends the SATA one, so asking for SATA returns both.
  EXPECT_EQ(sata.SelectByType<types::VirtualSATAController>().size(), 2u);
  // A selection shares the records.
  VirtualDeviceList disks = m.SelectByType<types::VirtualDisk>();
  (*disks[0])->Key = 2100;
  // The key was changed through the selection. If Select copied the records, the full list would
  // still hold 2000 and this lookup would fail.
  EXPECT_TRUE(m.FindByKey(2100));
}

TEST(DeviceListTest, SelectByBackingInfo) {
  VirtualDeviceList m = Machine();
  // Wraps the concrete backing in the polymorphic holder that SelectByBackingInfo takes.
  auto network = [](std::string name) {
    types::VirtualEthernetCardNetworkBackingInfo b;
    b.DeviceName = std::move(name);
    return types::BaseVirtualDeviceBackingInfo(std::move(b));
  };
  types::VirtualEthernetCardDistributedVirtualPortBackingInfo port;
  port.Port.SwitchUuid = "sw";
  port.Port.PortgroupKey = "pg-1";
  Device dv1 = Dev<types::VirtualE1000>(4100, 100, 9);
  (*dv1)->Backing = port;
  Device dv2 = Dev<types::VirtualE1000>(4101, 100, 10);
  // The first card already holds its own copy with "pg-1", so this affects the second card only.
  // `port` keeps "pg-2" and serves as the search value of the "distributed port" case, which
  // therefore finds just the card on unit 10, named "ethernet-3" (10 - 7).
  port.Port.PortgroupKey = "pg-2";
  (*dv2)->Backing = port;
  m.push_back(dv1);
  m.push_back(dv2);
  types::VirtualPCIPassthroughDynamicBackingInfo dyn;
  dyn.CustomLabel = "gpu";
  dyn.AllowedDevice.emplace_back().VendorId = 0x10de;
  dyn.AllowedDevice[0].DeviceId = 7;
  // On unit 11, so the passthrough cases below expect it as "ethernet-4".
  Device pci = Dev<types::VirtualE1000>(4200, 100, 11);  // the kind does not matter, the backing does
  (*pci)->Backing = dyn;
  m.push_back(pci);
  // The serial port gets a file backing of its own type, for the case that matches other file
  // backings by file name.
  types::VirtualSerialPortFileBackingInfo serial_file;
  serial_file.FileName = "[ds1] log";
  (*m.FindByKey(9000))->Backing = serial_file;

  // Builds a search value from a label and pairs of vendor and device id. One pair in common with
  // the device is enough, and an empty label or an empty list of pairs leaves that part
  // unrestricted.
  auto want_dyn = [](std::string label, std::vector<std::pair<int32_t, int32_t>> ids) {
    types::VirtualPCIPassthroughDynamicBackingInfo b;
    b.CustomLabel = std::move(label);
    for (auto [v, d] : ids) {
      auto& a = b.AllowedDevice.emplace_back();
      a.VendorId = v;
      a.DeviceId = d;
    }
    return types::BaseVirtualDeviceBackingInfo(std::move(b));
  };
  types::VirtualDeviceFileBackingInfo plain_file;  // the base type itself matches no subtype
  // The same file name as the first disk's backing, so only the difference in type can keep the
  // two from matching.
  plain_file.FileName = "[ds1] vm/vm.dovik";
  types::VirtualSerialPortFileBackingInfo serial_want;
  serial_want.FileName = "[ds1] log";
  // For flat disks, the parents alone are compared when both sides have one; otherwise the disks'
  // own file names are. Searching "vm.dovik" with parent "base.dovik" thus finds two disks: the
  // first has no parent and matches by its own name, the second matches by its parent although its
  // own name differs.
  struct Case {
    const char* what;
    types::BaseVirtualDeviceBackingInfo backing;
    Strings names;
  } cases[] = {
      {"network by name", network("Management"), {"ethernet-1"}},
      {"network by other name", network("none"), {}},
      {"distributed port", port, {"ethernet-3"}},
      {"flat disk by own name", Flat("[ds1] vm/vm.dovik"), {"disk-1000-0"}},
      {"both with parents: the parents decide", Flat("other", "[ds1] base/base.dovik"), {"disk-1000-1"}},
      {"both with parents, other parent", Flat("[ds1] vm/vm-000001.dovik", "[x] y"), {}},
      {"device with a parent, want without", Flat("[ds1] vm/vm-000001.dovik"), {"disk-1000-1"}},
      {"want with a parent, device without", Flat("[ds1] vm/vm.dovik", "[ds1] base/base.dovik"),
       {"disk-1000-0", "disk-1000-1"}},
      {"dynamic passthrough, label and ids", want_dyn("gpu", {{1, 1}, {0x10de, 7}}), {"ethernet-4"}},
      {"dynamic passthrough, any label", want_dyn("", {{0x10de, 7}}), {"ethernet-4"}},
      {"dynamic passthrough, no ids", want_dyn("gpu", {}), {"ethernet-4"}},
      {"dynamic passthrough, other label", want_dyn("cpu", {}), {}},
      {"dynamic passthrough, other ids", want_dyn("gpu", {{0x10de, 8}}), {}},
      {"other file backing by file name", serial_want, {"serialport-9000"}},
      {"base file type matches no subtype", plain_file, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(Names(m.SelectByBackingInfo(c.backing)), c.names) << c.what;
  // A kind alone takes every backing of exactly that type.
  EXPECT_EQ(Names(m.SelectByBackingInfo(rt::TypeOf<types::VirtualEthernetCardNetworkBackingInfo>())),
            (Strings{"ethernet-0", "ethernet-1"}));
  // The type test is exact: the common base of the backings selects nothing, although the backings
  // in the list derive from it.
  EXPECT_EQ(Names(m.SelectByBackingInfo(rt::TypeOf<types::VirtualDeviceBackingInfo>())), Strings{});
}

TEST(DeviceListTest, BootOrder) {
  VirtualDeviceList m = Machine();
  m.push_back(Disk(2002, 1000, 2, Flat("[ds1] vm/third.dovik")));
  // Seven words happen to give seven records: one for "floppy", three for "disk" as there are now
  // three disks, one for "ethernet-1", none for the serial port and the unknown word, one for
  // "cdrom" and one for "-".
  auto order = m.BootOrder({"floppy", "disk", "ethernet-1", "serialport-9000", "unknown", "cdrom", "-"});
  ASSERT_EQ(order.size(), 7u);
  EXPECT_TRUE(order[0].As<types::VirtualMachineBootOptionsBootableFloppyDevice>());
  std::vector<int32_t> disk_keys;
  // Positions 1 to 3 are the records that the single word "disk" expanded into, in list order.
  for (size_t i = 1; i <= 3; i++) {
    auto* d = order[i].As<types::VirtualMachineBootOptionsBootableDiskDevice>();
    ASSERT_TRUE(d);
    disk_keys.push_back(d->DeviceKey);
  }
  EXPECT_EQ(disk_keys, (std::vector<int32_t>{2000, 2001, 2002}));
  auto* eth = order[4].As<types::VirtualMachineBootOptionsBootableEthernetDevice>();
  ASSERT_TRUE(eth);
  EXPECT_EQ(eth->DeviceKey, 4001);
  EXPECT_TRUE(order[5].As<types::VirtualMachineBootOptionsBootableCdromDevice>());
  EXPECT_EQ(order[6].type(), rt::TypeOf<types::VirtualMachineBootOptionsBootableDevice>());

  // The records give the devices back; a floppy or CD-ROM record selects every one.
  m.push_back(Dev<types::VirtualFloppy>(8001, 400, 2));
  // `order` was made before the second floppy was added, yet its floppy record selects both. Disk
  // and network records carry a key and give back one device each here, and the "-" record adds
  // none.
  EXPECT_EQ(Names(m.SelectBootOrder(order)), (Strings{"floppy-8000", "floppy-8001", "disk-1000-0", "disk-1000-1",
                                                     "disk-1000-2", "ethernet-1", "cdrom-3000"}));
  // A device that exists but is of no bootable kind is passed over just like a name that is not
  // found.
  EXPECT_TRUE(m.BootOrder({"serialport-9000", "nothing-1"}).empty());
}

TEST(DeviceListTest, ConnectAndDisconnect) {
  VirtualDeviceList m = Machine();
  Device cdrom = m.FindByKey(3000);
  // An Error tests true when it holds a failure, so ASSERT_FALSE means that the call succeeded.
  ASSERT_FALSE(VirtualDeviceList::Connect(*cdrom));
  // A reference into the record itself. The checks after Disconnect read the new values through
  // it, which works because both calls change the Connectable record in place rather than replace
  // it.
  const auto& c = *(*cdrom)->Connectable;
  EXPECT_TRUE(c.Connected && c.StartConnected && c.AllowGuestControl);
  ASSERT_FALSE(VirtualDeviceList::Disconnect(*cdrom));
  EXPECT_FALSE(c.Connected || c.StartConnected);
  EXPECT_TRUE(c.AllowGuestControl);
  base::Error err = VirtualDeviceList::Connect(*m.FindByKey(9000));
  EXPECT_EQ(err.Message(), "serialport-9000 is not connectable");
  // The refused call must not leave a new Connectable record behind.
  EXPECT_FALSE((*m.FindByKey(9000))->Connectable);
}

// Crosses the three operations with five devices that differ in what decides the file operation:
// capacity, a parent, or not being a disk.
TEST(DeviceListTest, ConfigSpecFileOperations) {
  Device new_disk = Disk(-1, 1000, 3, Flat("[ds1] new.dovik"), 1024);
  Device existing = Disk(-2, 1000, 4, Flat("[ds1] old.dovik"));
  // Has no capacity, but the parent makes it a child disk, so adding it still creates a file.
  Device child = Disk(-3, 1000, 5, Flat("[ds1]", "[ds1] old.dovik"));
  types::VirtualDisk bytes;
  // Sets only the byte count and leaves CapacityInKB alone: either of the two counts as capacity.
  bytes.CapacityInBytes = 1;
  Device by_bytes = NewDevice(bytes);
  Device card = Card<types::VirtualE1000>(-4, 7, "VM Network");
  VirtualDeviceList l{new_disk, existing, child, by_bytes, card};
  struct Case {
    const char* op;
    // One entry per device, in the order of `l`. The second disk shows the special case: with
    // neither capacity nor parent its "add" has no file operation, while "edit" and "remove" still
    // have one. The network card never has one.
    Strings files;
  } cases[] = {
      {"add", {"create", "", "create", "create", ""}},
      {"edit", {"replace", "replace", "replace", "replace", ""}},
      {"remove", {"destroy", "destroy", "destroy", "destroy", ""}},
  };
  for (const Case& c : cases) {
    auto specs = l.ConfigSpec(c.op);
    ASSERT_TRUE(specs.ok());
    Strings files;
    for (const auto& s : *specs) {
      EXPECT_EQ(s->Operation.value, c.op);
      EXPECT_TRUE(s->Profile.empty());
      files.push_back(s->FileOperation.value);
    }
    EXPECT_EQ(files, c.files) << c.op;
    // Index 4 is the network card; the change carries a copy equal to the whole record.
    EXPECT_EQ((*specs)[4]->Device, *card);
  }
  EXPECT_FALSE(l.ConfigSpec("move").ok());
}

TEST(DeviceListTest, PickControllerByRoom) {
  // Makes the keys 1 to n. No devices with these keys exist in the lists, because only the number
  // of attached keys counts towards room.
  auto keys = [](int n) {
    std::vector<int32_t> k(n);
    for (int i = 0; i < n; i++) k[i] = i + 1;
    return k;
  };
  // `full` sits exactly at the limit of its family and `open` one below it: 2 for IDE, 15 for
  // SCSI, 30 for SATA, 8 for NVME. Each pair therefore fails if its limit is off by one in either
  // direction. The SIO pair shows a family without such a limit.
  struct Case {
    Device full, open;
  } cases[] = {
      {Ctl<types::VirtualIDEController>(1, 0, keys(2)), Ctl<types::VirtualIDEController>(2, 1, keys(1))},
      {Ctl<types::ParaVirtualSCSIController>(1, 0, keys(15)), Ctl<types::VirtualBusLogicController>(2, 1, keys(14))},
      {Ctl<types::VirtualSATAController>(1, 0, keys(30)), Ctl<types::VirtualAHCIController>(2, 1, keys(29))},
      {Ctl<types::VirtualNVMEController>(1, 0, keys(8)), Ctl<types::VirtualNVMEController>(2, 1, keys(7))},
      {Ctl<types::VirtualSIOController>(1, 0, keys(100)), Ctl<types::VirtualSIOController>(2, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(VirtualDeviceList::TypeName(*c.full));
    const rt::Type* kind = c.full->type();
    // The SCSI pair mixes two kinds, so it has to be searched by their common base. Searching for
    // the paravirtual type itself would never reach the BusLogic controller.
    if (kind == rt::TypeOf<types::ParaVirtualSCSIController>()) kind = rt::TypeOf<types::VirtualSCSIController>();
    bool limitless = kind == rt::TypeOf<types::VirtualSIOController>();
    VirtualDeviceList both{c.full, c.open}, alone{c.full};
    // `full` comes first in the list, so getting `open` shows that a controller without room is
    // skipped. Without a limit the first one wins even with 100 attached devices.
    EXPECT_EQ(both.PickController(kind), limitless ? c.full : c.open);
    EXPECT_EQ(alone.PickController(kind), limitless ? c.full : Device());
  }
}

TEST(DeviceListTest, FindControllers) {
  VirtualDeviceList m = Machine();
  // Machine() has no NVME or SATA controller, so these two give the family lookups something to
  // find.
  m.push_back(Ctl<types::VirtualNVMEController>(31000, 0));
  m.push_back(Ctl<types::VirtualAHCIController>(15000, 0));
  // An empty name takes the first of the family with room, while a given name must exist and
  // belong to the family. FindDiskController is looser: it accepts a controller of another family
  // by name, such as "sio-400", and gives one message both for a missing name and for a device
  // that is no controller. Family words are matched with their case, so "SCSI" is looked up as a
  // device name and fails.
  Outcome cases[] = {
      {m.FindIDEController(""), "ide-200"},  // one device of two: room left
      {m.FindIDEController("ide-201"), "ide-201"},
      {m.FindIDEController("nothing"), "device 'nothing' not found"},
      {m.FindIDEController("sio-400"), "sio-400 is not an IDE controller"},
      {m.FindSCSIController(""), "lsilogic-1000"},
      {m.FindSCSIController("ide-200"), "ide-200 is not an SCSI controller"},
      {m.FindNVMEController(""), "nvme-31000"},
      {m.FindNVMEController("lsilogic-1000"), "lsilogic-1000 is not an NVME controller"},
      {m.FindSATAController(""), "ahci-15000"},
      {m.FindSATAController("nvme-31000"), "nvme-31000 is not a SATA or AHCI controller"},
      {m.FindDiskController("ide"), "ide-200"},
      {m.FindDiskController(""), "lsilogic-1000"},
      {m.FindDiskController("scsi"), "lsilogic-1000"},
      {m.FindDiskController("nvme"), "nvme-31000"},
      {m.FindDiskController("sata"), "ahci-15000"},
      {m.FindDiskController("sio-400"), "sio-400"},
      {m.FindDiskController("SCSI"), "SCSI is not a valid controller"},
      {m.FindDiskController("disk-1000-0"), "disk-1000-0 is not a valid controller"},
      {VirtualDeviceList().FindIDEController(""), "no available IDE controller"},
      {VirtualDeviceList().FindSCSIController(""), "no available SCSI controller"},
      {VirtualDeviceList().FindNVMEController(""), "no available NVME controller"},
      {VirtualDeviceList().FindSATAController(""), "no available SATA or AHCI controller"},
      {VirtualDeviceList().FindDiskController("scsi"), "no available SCSI controller"},
  };
  for (const Outcome& c : cases) EXPECT_EQ(c.Got(), c.want);
}

TEST(DeviceListTest, BusNumbers) {
  // Keys count up from 1000 so that the controllers stay distinct; only their bus numbers matter
  // to the search.
  auto scsi = [](std::vector<int32_t> buses) {
    VirtualDeviceList l;
    int32_t key = 1000;
    for (int32_t b : buses) l.push_back(Ctl<types::VirtualLsiLogicController>(key++, b));
    return l;
  };
  // The lowest free number wins whatever the list order, so {0, 2} and {2, 0} both give 1. Buses
  // outside 0 to 3 occupy nothing: {-1, -1} gives 0, and {0, 1, 2, 9} gives 3.
  struct Case {
    std::vector<int32_t> buses;
    int32_t want;
  } cases[] = {{{}, 0}, {{0, 2}, 1}, {{2, 0}, 1}, {{0, 1, 2, 3}, -1}, {{-1, -1}, 0}, {{1, 7}, 0}, {{0, 1, 2, 9}, 3}};
  for (const Case& c : cases) EXPECT_EQ(scsi(c.buses).newSCSIBusNumber(), c.want);

  VirtualDeviceList full = scsi({0, 1, 2, 3});
  auto ctl = full.CreateSCSIController("");
  ASSERT_TRUE(ctl.ok());
  // With all four buses taken, a SCSI controller is still created and carries bus -1. SATA
  // creation reports an error in the same situation, so callers of the two must check different
  // things.
  EXPECT_EQ(Get<types::VirtualController>(**ctl)->BusNumber, -1);

  // Plain SATA and AHCI controllers draw on one set of bus numbers: 0, 1 and 2 are taken between
  // them, which leaves 3.
  VirtualDeviceList sata{Ctl<types::VirtualSATAController>(1, 0), Ctl<types::VirtualAHCIController>(2, 1),
                         Ctl<types::VirtualAHCIController>(3, 2)};
  auto third = sata.CreateSATAController();
  ASSERT_TRUE(third.ok());
  EXPECT_EQ(Get<types::VirtualController>(**third)->BusNumber, 3);
  EXPECT_TRUE((*third)->type() == rt::TypeOf<types::VirtualAHCIController>());
  // Creating the controller did not add it. Only with this line are all four buses in use, which
  // the refusal below depends on.
  sata.push_back(*third);
  auto none = sata.CreateSATAController();
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().Message(), "no bus numbers available");

  VirtualDeviceList nvme{Ctl<types::VirtualNVMEController>(1, 0), Ctl<types::VirtualNVMEController>(2, 1),
                         Ctl<types::VirtualNVMEController>(3, 2), Ctl<types::VirtualNVMEController>(4, 3)};
  // NVME behaves like SCSI here: a controller with bus -1 instead of an error.
  EXPECT_EQ(Get<types::VirtualController>(*nvme.CreateNVMEController())->BusNumber, -1);
  EXPECT_EQ(Get<types::VirtualController>(*VirtualDeviceList().CreateNVMEController())->BusNumber, 0);
}

TEST(DeviceListTest, CreateSCSIControllerKinds) {
  struct Case {
    const char* word;
    const rt::Type* type;  // null: refused
  } cases[] = {
      {"", rt::TypeOf<types::VirtualLsiLogicController>()},
      {"scsi", rt::TypeOf<types::VirtualLsiLogicController>()},
      {"lsilogic", rt::TypeOf<types::VirtualLsiLogicController>()},
      {"buslogic", rt::TypeOf<types::VirtualBusLogicController>()},
      {"virtualscsi", rt::TypeOf<types::ParaVirtualSCSIController>()},
      {"trensci", rt::TypeOf<types::ParaVirtualSCSIController>()},
      {"lsilogic-sas", rt::TypeOf<types::VirtualLsiLogicSASController>()},
      {"LSILOGIC", nullptr},
  };
  VirtualDeviceList m = Machine();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    auto got = m.CreateSCSIController(c.word);
    if (c.type == nullptr) {
      ASSERT_FALSE(got.ok());
      // The text is fixed to the one refused row of the table, so a further refused word needs its
      // own expected message.
      EXPECT_EQ(got.error().Message(), "unknown SCSI controller type 'LSILOGIC'");
      continue;
    }
    ASSERT_TRUE(got.ok()) << got.error().Message();
    EXPECT_EQ((*got)->type(), c.type);
    auto* s = Get<types::VirtualSCSIController>(**got);
    // No key in the list is below -200, so the new key is -200 - 1. The controllers are not added
    // to `m`, so each accepted row gets the same key and the same bus.
    EXPECT_EQ(s->Key, -201);
    EXPECT_EQ(s->BusNumber, 1);  // the machine's LSI Logic controller is on bus 0
    EXPECT_EQ(s->ScsiCtlrUnitNumber, 7);
    EXPECT_EQ(s->SharedBus.value, "noSharing");
    EXPECT_TRUE(s->Device.empty());
  }
  VirtualDeviceList protos = SCSIControllerTypes();
  ASSERT_EQ(protos.size(), 4u);
  // The prototypes have key 0, which is the number at the end of their names. The order is part of
  // the expectation.
  EXPECT_EQ(Names(protos), (Strings{"lsilogic-0", "buslogic-0", "trensci-0", "lsilogic-sas-0"}));
  for (const Device& p : protos) EXPECT_EQ(Get<types::VirtualController>(*p)->BusNumber, -1);
}

TEST(DeviceListTest, Keys) {
  EXPECT_EQ(VirtualDeviceList().NewKey(), -201);
  EXPECT_EQ(Machine().NewKey(), -201);
  VirtualDeviceList l{Dev<types::VirtualCdrom>(-230), Dev<types::VirtualCdrom>(-205)};
  // The smallest of -230, -205 and -200 is -230, and the new key is one below it, wherever it
  // stands in the list.
  EXPECT_EQ(l.NewKey(), -231);
  VirtualDeviceList same = Machine();
  Device a = same.CreateIDEController(), b = same.CreateIDEController();
  // Keys come from the list as it is, so two controllers created in a row collide. A caller who
  // wants both has to add the first before creating the second.
  EXPECT_EQ((*a)->Key, (*b)->Key);
  // The smallest key has nothing below it: it is kept instead of wrapping.
  VirtualDeviceList floor{Dev<types::VirtualCdrom>(std::numeric_limits<int32_t>::min())};
  EXPECT_EQ(floor.NewKey(), std::numeric_limits<int32_t>::min());

  std::set<int32_t> seen;
  for (int i = 0; i < 200; i++) {
    int32_t k = VirtualDeviceList::newRandomKey();
    EXPECT_LE(k, -1);
    // The lower bound is one above the smallest 32-bit value, which is never drawn.
    EXPECT_GE(k, -2147483647);
    seen.insert(k);
  }
  // Among 200 draws from about two billion keys a repeat is very unlikely but possible. The margin
  // tolerates a few and still catches a source that is constant or has a small range.
  EXPECT_GT(seen.size(), 190u);
}

TEST(DeviceListTest, AssignControllerUnits) {
  // On a SCSI controller made here, unit 7 is the controller's own.
  VirtualDeviceList l;
  // The result is dereferenced without a check, relying on the empty name being an accepted kind.
  Device scsi = *l.CreateSCSIController("");
  l.push_back(scsi);
  std::vector<int32_t> units;
  for (int i = 0; i < 8; i++) {
    // Starts with key 0 and controller key 0, so the negative key and the controller key seen
    // below must come from AssignController.
    Device d = Disk(0, 0, std::nullopt, Flat(""));
    l.AssignController(*d, *scsi);
    units.push_back(*(*d)->UnitNumber);
    EXPECT_LT((*d)->Key, 0);
    EXPECT_EQ((*d)->ControllerKey, (*scsi)->Key);
    // The unit search reads the devices in the list, so without this line every round would find
    // unit 0 again.
    l.push_back(d);
  }
  EXPECT_EQ(units, (std::vector<int32_t>{0, 1, 2, 3, 4, 5, 6, 8}));
  // AssignController appends to the controller's attached keys on each call, whether or not the
  // device is later added to the list.
  EXPECT_EQ(Get<types::VirtualController>(*scsi)->Device.size(), 8u);

  // Not added to the list, every disk takes unit 0.
  VirtualDeviceList still;
  Device s2 = *still.CreateSCSIController("");
  still.push_back(s2);
  for (int i = 0; i < 3; i++) {
    Device d = still.CreateDisk(*s2, types::ManagedObjectReference(), "");
    // The controller's attached keys have grown with each disk, but they do not influence the
    // unit; only devices in the list do.
    EXPECT_EQ(*(*d)->UnitNumber, 0);
  }

  // Network cards go from unit 7 on; other devices may take the units below.
  VirtualDeviceList pci{Ctl<types::VirtualPCIController>(100, 0)};
  Device card1 = Dev<types::VirtualE1000>(5);
  pci.AssignController(*card1, *pci[0]);
  // Units 0 to 6 are reserved for network cards, so the first card gets 7 on an empty controller.
  EXPECT_EQ(*(*card1)->UnitNumber, 7);
  EXPECT_EQ((*card1)->Key, 5);  // a key of its own stays
  pci.push_back(card1);
  Device card2 = Dev<types::VirtualE1000>(6);
  pci.AssignController(*card2, *pci[0]);
  EXPECT_EQ(VirtualDeviceList::Name(*card1), "ethernet-0");
  // The first card was added and holds unit 7, so the second gets 8, and 8 - 7 gives the 1 in its
  // name.
  EXPECT_EQ(VirtualDeviceList::Name(*card2), "ethernet-1");
  Device video = Dev<types::VirtualMachineVideoCard>(0);
  pci.AssignController(*video, *pci[0]);
  // Nothing is reserved for a video card, so it takes unit 0, which the network cards left free.
  EXPECT_EQ(*(*video)->UnitNumber, 0);

  // A full controller gives -1, stored without an error.
  VirtualDeviceList full{Ctl<types::VirtualSIOController>(400, 0)};
  // Occupies units 0 to 29, the whole range searched. The controller's attached keys stay empty,
  // so it is the units and not the count of attached keys that makes it full.
  for (int32_t u = 0; u < 30; u++) full.push_back(Dev<types::VirtualSerialPort>(9000 + u, 400, u));
  Device port = Dev<types::VirtualSerialPort>(1);
  full.AssignController(*port, *full[0]);
  // Nothing signals the failure apart from this value, so a caller has to look at the unit before
  // using the device.
  EXPECT_EQ(*(*port)->UnitNumber, -1);

  // Something that is no controller changes nothing.
  Device disk = Disk(7, 3, 2, Flat(""));
  // Element 1 is a serial port, passed where a controller is expected.
  full.AssignController(*disk, *full[1]);
  EXPECT_EQ((*disk)->ControllerKey, 3);
  EXPECT_EQ(*(*disk)->UnitNumber, 2);
}

TEST(DeviceListTest, UnitNumbersOutsideTheTableAreIgnored) {
  Device scsi = Ctl<types::VirtualLsiLogicController>(1000, 0);
  // A controller unit outside 0 to 29 must reserve nothing, just as the disks on -5, 30 and the
  // largest 32-bit unit below occupy nothing.
  Get<types::VirtualSCSIController>(*scsi)->ScsiCtlrUnitNumber = 99;
  VirtualDeviceList l{scsi,
                      Disk(1, 1000, -5, Flat("")),
                      Disk(2, 1000, 30, Flat("")),
                      Disk(3, 1000, std::numeric_limits<int32_t>::max(), Flat("")),
                      Disk(4, 1000, 1, Flat(""))};
  // Only the disk on unit 1 counts, which leaves 0 as the lowest free unit. Reserving one unit
  // removes 0, and with 1 taken the answer moves to 2.
  EXPECT_EQ(l.newUnitNumber(*scsi, 0), 0);
  EXPECT_EQ(l.newUnitNumber(*scsi, 1), 2);
  // A reservation larger than the range leaves no unit at all, and a negative one reserves
  // nothing.
  EXPECT_EQ(l.newUnitNumber(*scsi, 1000), -1);
  EXPECT_EQ(l.newUnitNumber(*scsi, -3), 0);
  Get<types::VirtualSCSIController>(*scsi)->ScsiCtlrUnitNumber = -1;
  EXPECT_EQ(l.newUnitNumber(*scsi, 0), 0);
}

TEST(DeviceListTest, CreateDiskNames) {
  // The suffix is added unless the name already ends in exactly ".dovik": another extension is
  // kept in front of it, and upper case does not count as present. Only an empty name stays empty,
  // while a path ending in a slash still gets the suffix.
  struct Case {
    const char* name;
    const char* file;
  } cases[] = {
      {"", ""},
      {"[ds1] vm/data", "[ds1] vm/data.dovik"},
      {"[ds1] vm/data.img", "[ds1] vm/data.img.dovik"},
      {"[ds1] vm/data.DOVIK", "[ds1] vm/data.DOVIK.dovik"},
      {"[ds1] vm/data.dovik", "[ds1] vm/data.dovik"},
      {"[ds1] vm.d/data", "[ds1] vm.d/data.dovik"},
      {"[ds1] vm/", "[ds1] vm/.dovik"},
  };
  VirtualDeviceList m = Machine();
  types::ManagedObjectReference ds;
  ds.Type = "Datastore";
  ds.Value = "datastore-1";
  for (const Case& c : cases) {
    Device scsi = m.FindByKey(1000);
    Device d = m.CreateDisk(*scsi, ds, c.name);
    auto* disk = d->As<types::VirtualDisk>();
    ASSERT_TRUE(disk);
    auto* b = disk->Backing.As<types::VirtualDiskFlatVer2BackingInfo>();
    ASSERT_TRUE(b);
    EXPECT_EQ(b->FileName, c.file) << c.name;
    EXPECT_EQ(b->Datastore->Value, "datastore-1");
    EXPECT_EQ(b->DiskMode, "persistent");
    EXPECT_EQ(b->ThinProvisioned, std::optional<bool>(true));
    // The capacity is left for the caller. Added as it is, such a disk would be treated as an
    // existing file to attach and none would be created.
    EXPECT_EQ(disk->CapacityInKB, 0);
    EXPECT_EQ(disk->ControllerKey, 1000);
    // The disks are never added to the list, so each row finds the same free unit.
    EXPECT_EQ(*disk->UnitNumber, 2);  // units 0 and 1 are taken, 7 is the controller's
  }
  // Two keys from Machine() and one for each of the seven names, since CreateDisk attaches every
  // disk to the controller. A row added to the table changes this sum.
  EXPECT_EQ(Get<types::VirtualController>(*m.FindByKey(1000))->Device.size(), 2u + 7u);
}

TEST(DeviceListTest, ChildDisk) {
  VirtualDeviceList m = Machine();
  // A reference into the record that `m` shares, so `m` has to stay alive as long as it is used.
  const auto& parent = *m.FindByKey(2000)->As<types::VirtualDisk>();
  const auto* pb = parent.Backing.As<types::VirtualDiskFlatVer2BackingInfo>();
  auto child = m.ChildDisk(parent);
  ASSERT_TRUE(child.ok());
  auto* c = (*child)->As<types::VirtualDisk>();
  // Key, unit and capacity are carried over from the parent, so the child would clash with it if
  // both were put on the same machine unchanged.
  EXPECT_EQ(c->Key, 2000);
  EXPECT_EQ(*c->UnitNumber, 0);
  EXPECT_EQ(c->CapacityInKB, 1 << 20);
  auto* cb = c->Backing.As<types::VirtualDiskFlatVer2BackingInfo>();
  // Only the datastore part of the parent's file name is kept: "[ds1] vm/vm.dovik" becomes
  // "[ds1]".
  EXPECT_EQ(cb->FileName, "[ds1]");
  ASSERT_TRUE(cb->Parent);
  EXPECT_EQ(*cb->Parent, *pb);
  EXPECT_EQ(pb->FileName, "[ds1] vm/vm.dovik");  // the parent stays as it was
  // Added, a child disk creates its file whatever its capacity.
  EXPECT_EQ(VirtualDeviceList{*child}.ConfigSpec("add")->front()->FileOperation.value, "create");

  types::VirtualDisk odd = parent;
  odd.Backing.As<types::VirtualDiskFlatVer2BackingInfo>()->FileName = "no brackets";
  // A file name without a datastore part is not refused; the datastore comes out empty and leaves
  // just the brackets.
  EXPECT_EQ((*m.ChildDisk(odd))->As<types::VirtualDisk>()->Backing.As<types::VirtualDiskFlatVer2BackingInfo>()->FileName,
            "[]");
  types::VirtualDisk bare;
  // Without a backing there is nothing to use as the parent, so the call fails.
  EXPECT_FALSE(m.ChildDisk(bare).ok());
}

TEST(DeviceListTest, RemovableDevices) {
  VirtualDeviceList m = Machine();
  // A name that is not found and a name of the wrong kind give different messages, as does a
  // search without a name that finds nothing. Creating a floppy or a serial port looks for the SIO
  // controller itself, so it fails on an empty list.
  Outcome cases[] = {
      {m.FindCdrom(""), "cdrom-3000"},
      {m.FindCdrom("cdrom-3000"), "cdrom-3000"},
      {m.FindCdrom("floppy-8000"), "floppy-8000 is not a cdrom device"},
      {m.FindCdrom("cdrom-1"), "device 'cdrom-1' not found"},
      {m.FindFloppy(""), "floppy-8000"},
      {m.FindFloppy("cdrom-3000"), "cdrom-3000 is not a floppy device"},
      {m.FindSerialPort(""), "serialport-9000"},
      {m.FindSerialPort("floppy-8000"), "floppy-8000 is not a serial port device"},
      {VirtualDeviceList().FindCdrom(""), "no cdrom device found"},
      {VirtualDeviceList().FindFloppy(""), "no floppy device found"},
      {VirtualDeviceList().FindSerialPort(""), "no serial port device found"},
      {VirtualDeviceList().CreateFloppy(), "no available SIO controller"},
      {VirtualDeviceList().CreateSerialPort(), "no available SIO controller"},
  };
  for (const Outcome& c : cases) EXPECT_EQ(c.Got(), c.want);

  // CD-ROM: default backing after the attachment, connected.
  VirtualDeviceList ide{Ctl<types::VirtualIDEController>(200, 0)};
  Device cd = ide.CreateCdrom(*ide[0]);
  auto* cdrom = cd->As<types::VirtualCdrom>();
  auto* atapi = cdrom->Backing.As<types::VirtualCdromAtapiBackingInfo>();
  ASSERT_TRUE(atapi);
  // Made from the controller key 200 and unit 0, which are known only once the drive has been
  // attached.
  EXPECT_EQ(atapi->DeviceName, "cdrom-200-0");
  EXPECT_EQ(atapi->UseAutoDetect, std::optional<bool>(false));
  EXPECT_TRUE(cdrom->Connectable->AllowGuestControl && cdrom->Connectable->Connected &&
              cdrom->Connectable->StartConnected);
  // Comparing addresses shows that the same drive comes back, not a copy.
  EXPECT_EQ(&ide.InsertIso(*cdrom, "[ds1] iso/os.iso"), cdrom);
  EXPECT_EQ(cdrom->Backing.As<types::VirtualCdromIsoBackingInfo>()->FileName, "[ds1] iso/os.iso");
  // Ejecting rebuilds the default backing, and its device name then has to cope with a missing
  // unit, which counts as 0.
  cdrom->UnitNumber.reset();
  ide.EjectIso(*cdrom);
  EXPECT_EQ(cdrom->Backing.As<types::VirtualCdromAtapiBackingInfo>()->DeviceName, "cdrom-200-0");

  // Floppy and serial port on the SIO controller.
  auto fl = m.CreateFloppy();
  ASSERT_TRUE(fl.ok());
  auto* floppy = (*fl)->As<types::VirtualFloppy>();
  EXPECT_EQ(floppy->ControllerKey, 400);
  // The serial port and the floppy of Machine() hold units 0 and 1 on this controller.
  EXPECT_EQ(*floppy->UnitNumber, 2);
  // Only the unit goes into this name, unlike the CD-ROM's, which also has the controller key.
  EXPECT_EQ(floppy->Backing.As<types::VirtualFloppyDeviceBackingInfo>()->DeviceName, "floppy-2");
  EXPECT_TRUE(floppy->Connectable);
  m.InsertImg(*floppy, "[ds1] a.flp");
  EXPECT_EQ(floppy->Backing.As<types::VirtualFloppyImageBackingInfo>()->FileName, "[ds1] a.flp");
  m.EjectImg(*floppy);
  EXPECT_TRUE(floppy->Backing.As<types::VirtualFloppyDeviceBackingInfo>());

  auto sp = m.CreateSerialPort();
  ASSERT_TRUE(sp.ok());
  auto* port = (*sp)->As<types::VirtualSerialPort>();
  EXPECT_TRUE(port->YieldOnPoll);
  // A new serial port has no Connectable record, unlike a new floppy, so Connect would refuse it.
  EXPECT_FALSE(port->Connectable);
  auto* uri = port->Backing.As<types::VirtualSerialPortURIBackingInfo>();
  ASSERT_TRUE(uri);
  EXPECT_EQ(uri->ServiceURI, "localhost:0");
  EXPECT_EQ(uri->Direction, "client");
  m.ConnectSerialPort(*port, "[ds1] vm/serial.log", true, "telnet://proxy");
  // The leading "[" selects a file backing, and the client flag and the proxy passed along have no
  // place in it.
  EXPECT_EQ(port->Backing.As<types::VirtualSerialPortFileBackingInfo>()->FileName, "[ds1] vm/serial.log");
  m.ConnectSerialPort(*port, "telnet://:33", false, "");
  // Fetched again because each connection replaces the whole backing; the pointer taken earlier
  // must not be used any more.
  uri = port->Backing.As<types::VirtualSerialPortURIBackingInfo>();
  EXPECT_EQ(uri->ServiceURI, "telnet://:33");
  EXPECT_EQ(uri->Direction, "server");
  m.ConnectSerialPort(*port, "telnet://:34", true, "telnet://proxy");
  EXPECT_EQ(port->Backing.As<types::VirtualSerialPortURIBackingInfo>()->ProxyURI, "telnet://proxy");
  m.DisconnectSerialPort(*port);
  // Disconnecting puts the default network backing back instead of leaving the port without one.
  EXPECT_EQ(port->Backing.As<types::VirtualSerialPortURIBackingInfo>()->ServiceURI, "localhost:0");
}

TEST(DeviceListTest, EthernetCards) {
  types::VirtualEthernetCardNetworkBackingInfo net;
  net.DeviceName = "VM Network";
  // An empty word falls back to e1000. "ethernet" is what Type() returns for a card but names no
  // adapter, so it is refused, and words are compared with their case.
  struct Case {
    const char* word;
    const rt::Type* type;  // null: refused
  } cases[] = {
      {"", rt::TypeOf<types::VirtualE1000>()},
      {"e1000e", rt::TypeOf<types::VirtualE1000e>()},
      {"quarnet3", rt::TypeOf<types::VirtualQuarnet3>()},
      {"quarnet3vrdma", rt::TypeOf<types::VirtualQuarnet3Vrdma>()},
      {"pcnet32", rt::TypeOf<types::VirtualPCNet32>()},
      {"sriov", rt::TypeOf<types::VirtualSriovEthernetCard>()},
      {"ethernet", nullptr},
      {"E1000", nullptr},
  };
  VirtualDeviceList l;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    auto card = l.CreateEthernetCard(c.word, net);
    if (c.type == nullptr) {
      ASSERT_FALSE(card.ok());
      EXPECT_EQ(card.error().Message(), base::Sprintf("unknown ethernet card type '%s'", c.word));
      continue;
    }
    ASSERT_TRUE(card.ok());
    EXPECT_EQ((*card)->type(), c.type);
    EXPECT_EQ((**card)->Backing, types::BaseVirtualDeviceBackingInfo(net));
    EXPECT_LT((**card)->Key, 0);
    // The card already has a key but no unit; AssignController gives it one.
    EXPECT_FALSE((**card)->UnitNumber);
    EXPECT_FALSE((**card)->Connectable);
  }
  VirtualDeviceList a = EthernetCardTypes(), b = EthernetCardTypes();
  ASSERT_EQ(a.size(), 7u);
  int same = 0;
  for (size_t i = 0; i < a.size(); i++) {
    EXPECT_LE((*a[i])->Key, -1);
    // Counts the positions where both calls drew the same key. A chance tie is allowed, so the
    // test fails only if all seven agree, as they would with fixed keys.
    same += (*a[i])->Key == (*b[i])->Key;
  }
  EXPECT_LT(same, 7);
}

}  // namespace
}  // namespace tarn25::object
