// The server's virtual disk manager: copies, moves and deletes virtual disk
// files (datastore paths such as "[ds1] vm1/disk.dovik"). Each operation is
// one request on the manager's reference and returns the Task at once.
//
//   auto vdm = object::NewVirtualDiskManager(api);
//   BASE_ASSIGN_OR_RETURN(object::Task t, vdm.DeleteVirtualDisk(ctx, "[ds1] vm1/disk.dovik", &dc));
//
// A small value without state of its own.
#pragma once

#include <memory>
#include <string>

#include "base/context.h"
#include "base/result.h"
#include "tarn25/object/object.h"
#include "tarn25/types/types/VirtualDiskSpec.h"

namespace tarn25::object {

class VirtualDiskManager : public Common {
 public:
  using Common::Common;
  // A datacenter given is sent as its reference, none leaves the member
  // out; `force` is always sent, `spec` only when given.
  base::Result<Task> CopyVirtualDisk(const base::Context& ctx, const std::string& source, const Datacenter* source_dc,
                                     const std::string& destination, const Datacenter* destination_dc,
                                     const types::VirtualDiskSpec* spec, bool force) const;
  base::Result<Task> MoveVirtualDisk(const base::Context& ctx, const std::string& source, const Datacenter* source_dc,
                                     const std::string& destination, const Datacenter* destination_dc,
                                     bool force) const;
  base::Result<Task> DeleteVirtualDisk(const base::Context& ctx, const std::string& name,
                                       const Datacenter* dc) const;
};

// The manager named by the client's service content.
VirtualDiskManager NewVirtualDiskManager(std::shared_ptr<client::Client> c);

}  // namespace tarn25::object
