// The server's virtual disk manager: copies, moves and deletes virtual disk
// files (datastore paths such as "[ds1] vm1/disk.dovik"). Each operation is
// one request on the manager's reference and returns the Task at once.
//
//   BASE_ASSIGN_OR_RETURN(object::VirtualDiskManager vdm, object::NewVirtualDiskManager(api));
//   BASE_ASSIGN_OR_RETURN(object::Task t, vdm.DeleteVirtualDisk(ctx, "[ds1] vm1/disk.dovik", &dc));
//
// A small value without state of its own.
#pragma once

#include <memory>
#include <optional>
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
  // out; "force" is always sent, "destSpec" only when a spec is given.
  base::Result<Task> CopyVirtualDisk(const base::Context& ctx, const std::string& source_name,
                                     const Datacenter* source_dc, const std::string& dest_name,
                                     const Datacenter* dest_dc, const std::optional<types::VirtualDiskSpec>& dest_spec,
                                     bool force) const;
  base::Result<Task> MoveVirtualDisk(const base::Context& ctx, const std::string& source_name,
                                     const Datacenter* source_dc, const std::string& dest_name,
                                     const Datacenter* dest_dc, bool force) const;
  base::Result<Task> DeleteVirtualDisk(const base::Context& ctx, const std::string& name,
                                       const Datacenter* dc) const;
};

// The manager the client's service content names; "the server names no
// virtual disk manager" when it names none.
base::Result<VirtualDiskManager> NewVirtualDiskManager(std::shared_ptr<client::Client> c);

}  // namespace tarn25::object
