// A virtual machine's devices as a list, and the choices made on it before a
// reconfiguration: finding devices, naming them, boot orders, controllers,
// keys and unit numbers, and new disks, drives, ports and network cards.
//
//   BASE_ASSIGN_OR_RETURN(object::VirtualDeviceList devices, vm.Device(ctx));
//   BASE_ASSIGN_OR_RETURN(object::Device scsi, devices.FindDiskController("scsi"));
//   object::Device disk = devices.CreateDisk(*scsi, datastore.Reference(), "[ds1] web/data");
//   types::Get<types::VirtualDisk>(*disk)->CapacityInKB = 8 << 20;
//   BASE_RETURN_IF_ERROR(vm.AddDevice(ctx, {disk}));
//
//   devices.Name(*devices[0]);                          // "ide-200", "disk-1000-0", "ethernet-0"
//   auto order = devices.BootOrder({"disk", "ethernet-0"});
//
// A list holds shared handles: a selection is a new list of the same device
// records, so a change made through one list (Connect, AssignController, the
// media operations) shows through every list holding the record. No
// operation reorders, grows or shrinks the list it is called on. Names are
// computed from type words, keys and unit numbers on every call; keys made
// here are negative. Nothing here talks to the server.
//
// Thread-safety: plain data without locks; the only shared state is the
// random source of the random keys, which is safe to use from several tasks.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "rt/type.h"
#include "tarn25/types/model.h"
#include "tarn25/types/types/ManagedObjectReference.h"
#include "tarn25/types/types/VirtualCdrom.h"
#include "tarn25/types/types/VirtualController.h"
#include "tarn25/types/types/VirtualDevice.h"
#include "tarn25/types/types/VirtualDeviceConfigSpec.h"
#include "tarn25/types/types/VirtualDisk.h"
#include "tarn25/types/types/VirtualFloppy.h"
#include "tarn25/types/types/VirtualIDEController.h"
#include "tarn25/types/types/VirtualNVMEController.h"
#include "tarn25/types/types/VirtualSATAController.h"
#include "tarn25/types/types/VirtualSCSIController.h"
#include "tarn25/types/types/VirtualSerialPort.h"
#include "tarn25/types/types_fwd.h"

namespace tarn25::object {

// One device record, shared by every list that holds the handle.
using Device = std::shared_ptr<types::BaseVirtualDevice>;

// A new handle on a copy of the record.
Device NewDevice(types::BaseVirtualDevice d);

// The file operation of a device change: none for a device that is not a
// VirtualDisk, none for a disk added without capacity that is no child disk
// (an existing file is attached), `fallback` otherwise.
types::VirtualDeviceConfigSpecFileOperation diskFileOperation(
    const types::VirtualDeviceConfigSpecOperation& op, const types::VirtualDeviceConfigSpecFileOperation& fallback,
    const types::BaseVirtualDevice& device);

class VirtualDeviceList {
 public:
  VirtualDeviceList() = default;
  VirtualDeviceList(std::initializer_list<Device> devices) : devices_(devices) {}
  explicit VirtualDeviceList(std::vector<Device> devices) : devices_(std::move(devices)) {}
  // Each record moved into a handle of its own, in the given order.
  static VirtualDeviceList Of(std::vector<types::BaseVirtualDevice> devices);

  size_t size() const { return devices_.size(); }
  bool empty() const { return devices_.empty(); }
  const Device& operator[](size_t i) const { return devices_[i]; }
  auto begin() const { return devices_.begin(); }
  auto end() const { return devices_.end(); }
  // Adds a handle at the end (the caller's own growing of a list).
  void push_back(Device d) { devices_.push_back(std::move(d)); }
  // Copies of the records, in list order (what a request carries).
  std::vector<types::BaseVirtualDevice> Records() const;

  // Selection, naming and boot order.

  // The devices for which `pred` holds, in list order; `pred` sees each once.
  template <class Pred>
  VirtualDeviceList Select(Pred pred) const {
    VirtualDeviceList out;
    for (const Device& d : devices_) {
      if (pred(Record(d))) out.devices_.push_back(d);
    }
    return out;
  }
  // The devices of `kind` or of a type extending it; none for no kind.
  VirtualDeviceList SelectByType(const rt::Type* kind) const;
  template <class K>
  VirtualDeviceList SelectByType() const {
    return SelectByType(rt::TypeOf<K>());
  }
  // The devices whose backing is of exactly the backing's type and matches
  // it by the members that identify a backing of that type.
  VirtualDeviceList SelectByBackingInfo(const types::BaseVirtualDeviceBackingInfo& backing) const;
  // The devices whose backing is of exactly `kind`.
  VirtualDeviceList SelectByBackingInfo(const rt::Type* kind) const;
  // The first device of that name or key; none when there is none.
  Device Find(std::string_view name) const;
  Device FindByKey(int32_t key) const;

  // The data type's name ("VirtualDisk"); empty for no device.
  static std::string TypeName(const types::BaseVirtualDevice& d);
  // The lower-cased word a type name reduces to ("VirtualDisk" gives
  // "disk", "VirtualE1000e" "e1000e"); "device" when nothing is left.
  static std::string DeviceWord(std::string_view type_name);
  // The type word: "ethernet" for network cards, "trensci", "lsilogic-sas",
  // "clock", else the lower-cased device word of the type name ("disk").
  static std::string Type(const types::BaseVirtualDevice& d);
  // The type word and a key part: "disk-<controller>-<unit>",
  // "ethernet-<unit - 7>" or "ethernet-sriov-<45 - unit>", "<word>-<key>".
  static std::string Name(const types::BaseVirtualDevice& d);
  // The MAC address of "ethernet-0"; empty when there is none.
  std::string PrimaryMacAddress() const;
  // Bootable-device records for type words ("-", "cdrom", "disk",
  // "ethernet", "floppy") and device names, in order; unknowns are skipped.
  std::vector<types::BaseVirtualMachineBootOptionsBootableDevice> BootOrder(const std::vector<std::string>& order) const;
  // The devices matching each record in turn (a device once per match).
  VirtualDeviceList SelectBootOrder(const std::vector<types::BaseVirtualMachineBootOptionsBootableDevice>& order) const;
  // Sets Connected and StartConnected; "<name> is not connectable" for a
  // device without a Connectable record, which stays unchanged.
  static base::Error Connect(types::BaseVirtualDevice& d);
  static base::Error Disconnect(types::BaseVirtualDevice& d);
  // One change per device, the device copied into it: "add" creates files,
  // "edit" replaces them and "remove" destroys them (disks only, see
  // diskFileOperation). Any other operation is refused.
  base::Result<std::vector<types::BaseVirtualDeviceConfigSpec>> ConfigSpec(
      const types::VirtualDeviceConfigSpecOperation& op) const;

  // Controllers, keys and unit numbers.

  // Controllers are handed out as their devices; types::Get reaches their
  // parts (types::Get<types::VirtualSCSIController>(*c)->BusNumber).
  // The first controller of `kind` with room; none when none has room.
  Device PickController(const rt::Type* kind) const;
  // The controller of that name (whatever its room), or without a name the
  // first of the family with room.
  base::Result<Device> FindIDEController(std::string_view name) const;
  base::Result<Device> FindSCSIController(std::string_view name) const;
  base::Result<Device> FindNVMEController(std::string_view name) const;
  base::Result<Device> FindSATAController(std::string_view name) const;
  // "ide", "scsi" (or ""), "nvme", "sata": the family's first with room;
  // anything else is the name of a controller.
  base::Result<Device> FindDiskController(std::string_view name) const;
  // New controllers; they are not added to the list.
  Device CreateIDEController() const;
  // "" and "scsi" give lsilogic, "virtualscsi" the paravirtual kind.
  base::Result<Device> CreateSCSIController(std::string_view kind) const;
  Device CreateNVMEController() const;
  // An AHCI controller; "no bus numbers available" when four are in use.
  base::Result<Device> CreateSATAController() const;
  // One below the smallest key of the list and -200.
  int32_t NewKey() const;
  // Points the device at the controller with the first free unit (-1 when
  // none; network cards from unit 7), gives it a random key when it has
  // none, and appends its key to the controller's devices. A `controller`
  // that is no controller changes nothing.
  void AssignController(types::BaseVirtualDevice& device, types::BaseVirtualDevice& controller) const;
  // The lowest free bus number 0 to 3 of the family; -1 when none.
  int32_t newSCSIBusNumber() const;
  int32_t newNVMEBusNumber() const;
  int32_t newSATABusNumber() const;
  // The lowest unit 0 to 29 of the controller that no device of the list
  // holds, the first `reserved` and a SCSI controller's own not counted;
  // -1 when none. Units outside 0 to 29 are passed over.
  int32_t newUnitNumber(const types::BaseVirtualDevice& controller, int32_t reserved) const;
  // A uniformly drawn key from -2147483647 to -1.
  static int32_t newRandomKey();

  // Disks, removable devices and network cards.

  // A thin persistent disk (".dovik" appended to a name without it) on the
  // datastore, attached to the controller; the caller sets its capacity.
  Device CreateDisk(types::BaseVirtualDevice& controller, const types::ManagedObjectReference& datastore,
                    std::string name) const;
  // A copy of the parent whose backing is a new file on the parent's
  // datastore with the parent's backing as its parent.
  base::Result<Device> ChildDisk(const types::VirtualDisk& parent) const;
  // The drive of that name, or without a name the first of its type.
  base::Result<Device> FindCdrom(std::string_view name) const;
  base::Result<Device> FindFloppy(std::string_view name) const;
  base::Result<Device> FindSerialPort(std::string_view name) const;
  // On an IDE controller (its room is the caller's choice).
  Device CreateCdrom(types::BaseVirtualDevice& controller) const;
  base::Result<Device> CreateFloppy() const;
  base::Result<Device> CreateSerialPort() const;
  // Media and connections: the whole backing replaced, the device returned.
  types::VirtualCdrom& InsertIso(types::VirtualCdrom& cdrom, const std::string& iso) const;
  types::VirtualCdrom& EjectIso(types::VirtualCdrom& cdrom) const;
  types::VirtualFloppy& InsertImg(types::VirtualFloppy& floppy, const std::string& img) const;
  types::VirtualFloppy& EjectImg(types::VirtualFloppy& floppy) const;
  // A URI starting with "[" is a file on a datastore; else a network
  // backing, "client" or "server" by the flag.
  types::VirtualSerialPort& ConnectSerialPort(types::VirtualSerialPort& port, const std::string& uri, bool client,
                                              const std::string& proxy_uri) const;
  types::VirtualSerialPort& DisconnectSerialPort(types::VirtualSerialPort& port) const;
  // A network card of the adapter word ("" gives e1000) with the backing.
  base::Result<Device> CreateEthernetCard(std::string_view adapter, types::BaseVirtualDeviceBackingInfo backing) const;

  static void setDefaultCdromBacking(types::VirtualCdrom& cdrom);
  static void setDefaultFloppyBacking(types::VirtualFloppy& floppy);
  static void setDefaultSerialPortBacking(types::VirtualSerialPort& port);

 private:
  // The record a handle refers to; an empty one for a null handle.
  static const types::BaseVirtualDevice& Record(const Device& d);

  std::vector<Device> devices_;
};

// Fresh prototypes on every call: the four SCSI controller kinds (bus -1,
// no sharing, no key) and the seven network adapters (random keys).
VirtualDeviceList SCSIControllerTypes();
VirtualDeviceList EthernetCardTypes();

}  // namespace tarn25::object
