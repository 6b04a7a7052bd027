// New disks, drives, serial ports and network cards, and the media and
// connections of existing ones.
#include "base/format.h"
#include "tarn25/object/datastore_path.h"
#include "tarn25/object/device_list.h"
#include "tarn25/types/types/VirtualCdromAtapiBackingInfo.h"
#include "tarn25/types/types/VirtualCdromIsoBackingInfo.h"
#include "tarn25/types/types/VirtualDeviceConnectInfo.h"
#include "tarn25/types/types/VirtualDiskFlatVer2BackingInfo.h"
#include "tarn25/types/types/VirtualE1000.h"
#include "tarn25/types/types/VirtualE1000e.h"
#include "tarn25/types/types/VirtualFloppyDeviceBackingInfo.h"
#include "tarn25/types/types/VirtualFloppyImageBackingInfo.h"
#include "tarn25/types/types/VirtualPCNet32.h"
#include "tarn25/types/types/VirtualQuarnet2.h"
#include "tarn25/types/types/VirtualQuarnet3.h"
#include "tarn25/types/types/VirtualQuarnet3Vrdma.h"
#include "tarn25/types/types/VirtualSIOController.h"
#include "tarn25/types/types/VirtualSerialPortFileBackingInfo.h"
#include "tarn25/types/types/VirtualSerialPortURIBackingInfo.h"
#include "tarn25/types/types/VirtualSriovEthernetCard.h"

namespace tarn25::object {
namespace {

// The last path element's extension, from its last "."; empty without one.
std::string_view Extension(std::string_view name) {
  if (size_t slash = name.rfind('/'); slash != std::string_view::npos) name.remove_prefix(slash + 1);
  size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string_view() : name.substr(dot);
}

rt::Box<types::VirtualDeviceConnectInfo> AllConnected() {
  rt::Box<types::VirtualDeviceConnectInfo> c;
  c.emplace();
  c->AllowGuestControl = true;
  c->Connected = true;
  c->StartConnected = true;
  return c;
}

// The first device whose type is exactly T, or the device of that name.
template <class T>
base::Result<Device> FindRemovable(const VirtualDeviceList& list, std::string_view name, const char* what,
                                   const char* none) {
  if (name.empty()) {
    for (const Device& d : list) {
      if (d && d->type() == rt::TypeOf<T>()) return d;
    }
    return base::Error(none);
  }
  Device d = list.Find(name);
  if (!d) return base::Errorf("device '%s' not found", name);
  if (d->type() != rt::TypeOf<T>()) return base::Errorf("%s is not a %s device", name, what);
  return d;
}

}  // namespace

Device VirtualDeviceList::CreateDisk(types::BaseVirtualDevice& controller, const types::ManagedObjectReference& datastore,
                                     std::string name) const {
  if (!name.empty() && Extension(name) != ".dovik") name += ".dovik";
  types::VirtualDiskFlatVer2BackingInfo backing;
  backing.FileName = std::move(name);
  backing.Datastore.emplace(datastore);
  backing.DiskMode = "persistent";
  backing.ThinProvisioned = types::NewBool(true);
  types::VirtualDisk disk;
  disk.Backing = std::move(backing);
  Device d = NewDevice(std::move(disk));
  AssignController(*d, controller);
  return d;
}

base::Result<Device> VirtualDeviceList::ChildDisk(const types::VirtualDisk& parent) const {
  const auto* pb = parent.Backing.As<types::VirtualDiskFlatVer2BackingInfo>();
  if (pb == nullptr) return base::Error("the parent disk has no flat version-2 backing");
  DatastorePath path;
  path.FromString(pb->FileName);
  path.Path.clear();
  types::VirtualDiskFlatVer2BackingInfo backing;
  backing.FileName = path.String();
  backing.Datastore = pb->Datastore;
  backing.Parent.emplace(*pb);
  backing.DiskMode = pb->DiskMode;
  backing.ThinProvisioned = pb->ThinProvisioned;
  types::VirtualDisk child = parent;
  child.Backing = std::move(backing);
  return NewDevice(std::move(child));
}

base::Result<Device> VirtualDeviceList::FindCdrom(std::string_view name) const {
  return FindRemovable<types::VirtualCdrom>(*this, name, "cdrom", "no cdrom device found");
}

base::Result<Device> VirtualDeviceList::FindFloppy(std::string_view name) const {
  return FindRemovable<types::VirtualFloppy>(*this, name, "floppy", "no floppy device found");
}

base::Result<Device> VirtualDeviceList::FindSerialPort(std::string_view name) const {
  return FindRemovable<types::VirtualSerialPort>(*this, name, "serial port", "no serial port device found");
}

Device VirtualDeviceList::CreateCdrom(types::BaseVirtualDevice& controller) const {
  Device d = NewDevice(types::VirtualCdrom());
  AssignController(*d, controller);
  auto* cdrom = d->As<types::VirtualCdrom>();
  setDefaultCdromBacking(*cdrom);
  cdrom->Connectable = AllConnected();
  return d;
}

base::Result<Device> VirtualDeviceList::CreateFloppy() const {
  Device sio = PickController(rt::TypeOf<types::VirtualSIOController>());
  if (!sio) return base::Error("no available SIO controller");
  Device d = NewDevice(types::VirtualFloppy());
  AssignController(*d, *sio);
  auto* floppy = d->As<types::VirtualFloppy>();
  setDefaultFloppyBacking(*floppy);
  floppy->Connectable = AllConnected();
  return d;
}

base::Result<Device> VirtualDeviceList::CreateSerialPort() const {
  types::VirtualSerialPort port;
  port.YieldOnPoll = true;
  Device sio = PickController(rt::TypeOf<types::VirtualSIOController>());
  if (!sio) return base::Error("no available SIO controller");
  Device d = NewDevice(std::move(port));
  AssignController(*d, *sio);
  setDefaultSerialPortBacking(*d->As<types::VirtualSerialPort>());
  return d;
}

types::VirtualCdrom& VirtualDeviceList::InsertIso(types::VirtualCdrom& cdrom, const std::string& iso) const {
  types::VirtualCdromIsoBackingInfo b;
  b.FileName = iso;
  cdrom.Backing = std::move(b);
  return cdrom;
}

types::VirtualCdrom& VirtualDeviceList::EjectIso(types::VirtualCdrom& cdrom) const {
  setDefaultCdromBacking(cdrom);
  return cdrom;
}

types::VirtualFloppy& VirtualDeviceList::InsertImg(types::VirtualFloppy& floppy, const std::string& img) const {
  types::VirtualFloppyImageBackingInfo b;
  b.FileName = img;
  floppy.Backing = std::move(b);
  return floppy;
}

types::VirtualFloppy& VirtualDeviceList::EjectImg(types::VirtualFloppy& floppy) const {
  setDefaultFloppyBacking(floppy);
  return floppy;
}

types::VirtualSerialPort& VirtualDeviceList::ConnectSerialPort(types::VirtualSerialPort& port, const std::string& uri,
                                                               bool client, const std::string& proxy_uri) const {
  if (uri.starts_with("[")) {
    types::VirtualSerialPortFileBackingInfo b;
    b.FileName = uri;
    port.Backing = std::move(b);
    return port;
  }
  types::VirtualSerialPortURIBackingInfo b;
  b.ServiceURI = uri;
  b.Direction = client ? "client" : "server";
  b.ProxyURI = proxy_uri;
  port.Backing = std::move(b);
  return port;
}

types::VirtualSerialPort& VirtualDeviceList::DisconnectSerialPort(types::VirtualSerialPort& port) const {
  setDefaultSerialPortBacking(port);
  return port;
}

base::Result<Device> VirtualDeviceList::CreateEthernetCard(std::string_view adapter,
                                                           types::BaseVirtualDeviceBackingInfo backing) const {
  VirtualDeviceList protos = EthernetCardTypes();
  auto word = [](const Device& d) { return DeviceWord(TypeName(*d)); };
  std::string want = adapter.empty() ? word(protos[0]) : std::string(adapter);
  for (const Device& p : protos) {
    if (word(p) != want) continue;
    (*p)->Backing = std::move(backing);
    return p;
  }
  return base::Errorf("unknown ethernet card type '%s'", want);
}

void VirtualDeviceList::setDefaultCdromBacking(types::VirtualCdrom& cdrom) {
  types::VirtualCdromAtapiBackingInfo b;
  b.DeviceName = base::Sprintf("%s-%d-%d", "cdrom", cdrom.ControllerKey, cdrom.UnitNumber.value_or(0));
  b.UseAutoDetect = types::NewBool(false);
  cdrom.Backing = std::move(b);
}

void VirtualDeviceList::setDefaultFloppyBacking(types::VirtualFloppy& floppy) {
  types::VirtualFloppyDeviceBackingInfo b;
  b.DeviceName = base::Sprintf("%s-%d", "floppy", floppy.UnitNumber.value_or(0));
  b.UseAutoDetect = types::NewBool(false);
  floppy.Backing = std::move(b);
}

void VirtualDeviceList::setDefaultSerialPortBacking(types::VirtualSerialPort& port) {
  types::VirtualSerialPortURIBackingInfo b;
  b.ServiceURI = "localhost:0";
  b.Direction = "client";
  port.Backing = std::move(b);
}

VirtualDeviceList EthernetCardTypes() {
  auto proto = [](auto card) {
    card.Key = VirtualDeviceList::newRandomKey();
    return NewDevice(std::move(card));
  };
  return {proto(types::VirtualE1000()),   proto(types::VirtualE1000e()),       proto(types::VirtualQuarnet2()),
          proto(types::VirtualQuarnet3()), proto(types::VirtualQuarnet3Vrdma()), proto(types::VirtualPCNet32()),
          proto(types::VirtualSriovEthernetCard())};
}

}  // namespace tarn25::object
