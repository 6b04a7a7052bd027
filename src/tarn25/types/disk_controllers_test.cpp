#include "tarn25/types/disk_controllers.h"

#include <gtest/gtest.h>

#include <functional>

#include "tarn25/types/model.h"

namespace tarn25::types {
namespace {

BaseVirtualDevice Disk(int32_t key, int32_t controller) {
  VirtualDisk d;
  d.Key = key;
  d.ControllerKey = controller;
  return d;
}

template <class C>
BaseVirtualDevice Controller(int32_t key, int32_t bus) {
  C c;
  c.Key = key;
  c.BusNumber = bus;
  return c;
}

BaseVirtualDevice Pci(int32_t key) {
  VirtualPCIController p;
  p.Key = key;
  return p;
}

void Change(VirtualMachineConfigSpec* spec, std::string op, BaseVirtualDevice dev) {
  VirtualDeviceConfigSpec c;
  c.Operation = std::move(op);
  c.Device = std::move(dev);
  spec->DeviceChange.emplace_back(std::move(c));
}

// One line per device change: "add ParaVirtualSCSIController key=-2 ctl=100 bus=1 hot=1 share=noSharing".
std::vector<std::string> Describe(const VirtualMachineConfigSpec& spec) {
  std::vector<std::string> out;
  for (const BaseVirtualDeviceConfigSpec& ch : spec.DeviceChange) {
    const BaseVirtualDevice& d = ch->Device;
    std::string line = ch->Operation.value + " " + std::string(d.type()->name) + " key=" + std::to_string(d->Key) +
                       " ctl=" + std::to_string(d->ControllerKey);
    if (const VirtualController* c = Get<VirtualController>(d); c != nullptr && !d.As<VirtualPCIController>()) {
      line += " bus=" + std::to_string(c->BusNumber);
    }
    if (const VirtualSCSIController* s = Get<VirtualSCSIController>(d)) {
      line += " hot=" + std::to_string(s->HotAddRemove.value_or(false)) + " share=" + s->SharedBus.value;
    }
    if (const VirtualNVMEController* n = d.As<VirtualNVMEController>()) line += " share=" + n->SharedBus;
    out.push_back(line);
  }
  return out;
}

std::vector<BaseVirtualDevice> Full(int scsi, int sata, int32_t first_key) {
  std::vector<BaseVirtualDevice> devs = {Pci(100)};
  int32_t key = first_key;
  auto fill = [&](BaseVirtualDevice ctl, int disks) {
    int32_t ck = ctl->Key;
    devs.push_back(std::move(ctl));
    for (int i = 0; i < disks; i++) devs.push_back(Disk(key++, ck));
  };
  for (int i = 0; i < scsi; i++) fill(Controller<VirtualLsiLogicController>(1000 + i, i), 15);
  for (int i = 0; i < sata; i++) fill(Controller<VirtualSATAController>(2000 + i, i), 29);
  return devs;
}

TEST(DiskControllers, Cases) {
  struct Case {
    std::string name;
    std::function<void(VirtualMachineConfigSpec*)> spec;
    std::function<std::vector<BaseVirtualDevice>()> existing;
    std::vector<std::string> want;
    std::string err = "";
  } cases[] = {
      {"free slot on an existing controller",
       [](auto* s) { Change(s, "add", Disk(-1, 0)); },
       [] {
         return std::vector<BaseVirtualDevice>{Pci(100), Controller<VirtualLsiLogicController>(1000, 0), Disk(1, 1000),
                                               Disk(2, 1000), Disk(3, 1000)};
       },
       {"add VirtualDisk key=-1 ctl=1000"}},
      {"a full controller gets a paravirtual sibling",
       [](auto* s) { Change(s, "add", Disk(-1, 0)); }, [] { return Full(1, 0, 1); },
       {"add VirtualDisk key=-1 ctl=-2", "add ParaVirtualSCSIController key=-2 ctl=100 bus=1 hot=1 share=noSharing"}},
      {"no PCI controller: one is added first",
       [](auto* s) {
         Change(s, "add", Disk(-10, 0));
         Change(s, "add", Disk(-11, 0));
       },
       [] { return std::vector<BaseVirtualDevice>{}; },
       {"add VirtualDisk key=-10 ctl=-13", "add VirtualDisk key=-11 ctl=-13", "add VirtualPCIController key=-12 ctl=0",
        "add ParaVirtualSCSIController key=-13 ctl=-12 bus=0 hot=1 share=noSharing"}},
      {"four SCSI controllers full: AHCI next",
       [](auto* s) { Change(s, "add", Disk(-1, 0)); }, [] { return Full(4, 0, 1); },
       {"add VirtualDisk key=-1 ctl=-2", "add VirtualAHCIController key=-2 ctl=100 bus=0"}},
      {"SCSI and SATA full: NVMe next",
       [](auto* s) { Change(s, "add", Disk(-1, 0)); }, [] { return Full(4, 4, 1); },
       {"add VirtualDisk key=-1 ctl=-2", "add VirtualNVMEController key=-2 ctl=100 bus=0 share=noSharing"}},
      {"removals are ignored, also for the smallest key",
       [](auto* s) {
         Change(s, "remove", Disk(-50, 1000));
         Change(s, "add", Disk(-1, 1000));
       },
       [] { return std::vector<BaseVirtualDevice>{Pci(100)}; },
       {"remove VirtualDisk key=-50 ctl=1000", "add VirtualDisk key=-1 ctl=-2",
        "add ParaVirtualSCSIController key=-2 ctl=100 bus=0 hot=1 share=noSharing"}},
      {"a disk on a known controller stays, over its limit too",
       [](auto* s) { Change(s, "add", Disk(-1, 1000)); }, [] { return Full(1, 0, 1); },
       {"add VirtualDisk key=-1 ctl=1000"}},
      {"no new disk: unchanged, even without a PCI controller",
       [](auto* s) { Change(s, "edit", Controller<VirtualLsiLogicController>(5, 0)); },
       [] { return std::vector<BaseVirtualDevice>{}; },
       {"edit VirtualLsiLogicController key=5 ctl=0 bus=0 hot=0 share="}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VirtualMachineConfigSpec spec;
    c.spec(&spec);
    std::vector<BaseVirtualDevice> existing = c.existing();
    base::Error err = EnsureDisksHaveControllers(&spec, existing);
    EXPECT_EQ(err.Message(), c.err);
    EXPECT_EQ(Describe(spec), c.want);
  }
}

TEST(DiskControllers, SixteenDisksAndExhaustion) {
  VirtualMachineConfigSpec spec;
  for (int i = 0; i < 16; i++) Change(&spec, "add", Disk(-1 - i, 0));
  std::vector<BaseVirtualDevice> pci = {Pci(100)};
  ASSERT_FALSE(EnsureDisksHaveControllers(&spec, pci));
  std::vector<std::string> got = Describe(spec);
  ASSERT_EQ(got.size(), 18u);
  EXPECT_EQ(got[0], "add VirtualDisk key=-1 ctl=-17");
  EXPECT_EQ(got[14], "add VirtualDisk key=-15 ctl=-17");
  EXPECT_EQ(got[15], "add VirtualDisk key=-16 ctl=-18");
  EXPECT_EQ(got[16], "add ParaVirtualSCSIController key=-17 ctl=100 bus=0 hot=1 share=noSharing");
  EXPECT_EQ(got[17], "add ParaVirtualSCSIController key=-18 ctl=100 bus=1 hot=1 share=noSharing");

  // Every family full: the first disk fails, the controllers added before stay.
  std::vector<BaseVirtualDevice> full = Full(4, 4, 1);
  for (int i = 0; i < 4; i++) {
    full.push_back(Controller<VirtualNVMEController>(3000 + i, i));
    for (int j = 0; j < 14; j++) full.push_back(Disk(5000 + i * 100 + j, 3000 + i));
  }
  VirtualMachineConfigSpec none;
  Change(&none, "add", Disk(-1, 0));
  EXPECT_EQ(EnsureDisksHaveControllers(&none, full).Message(), "no controllers available");
  EXPECT_EQ(Describe(none), std::vector<std::string>{"add VirtualDisk key=-1 ctl=0"});
  EXPECT_EQ(EnsureDisksHaveControllers(nullptr, full).Message(), "configSpec is nil");
}

}  // namespace
}  // namespace tarn25::types
