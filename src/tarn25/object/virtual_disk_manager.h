// The server's virtual disk manager: copies, creates, extends, moves,
// deletes, inflates and shrinks disk files on datastores, reads and sets a
// disk's UUID, describes a chain of disk files and creates child disks.
//
//   BASE_ASSIGN_OR_RETURN(object::VirtualDiskManager m, object::NewVirtualDiskManager(api));
//   BASE_ASSIGN_OR_RETURN(object::Task t, m.DeleteVirtualDisk(ctx, "[ds1] vm/old.dovik", &dc));
//   BASE_RETURN_IF_ERROR(t.Wait(ctx));
//   BASE_ASSIGN_OR_RETURN(auto chain, m.QueryVirtualDiskInfo(ctx, "[ds1] vm/vm.dovik", nullptr, true));
//
// Disk names are datastore paths. A datacenter argument is optional: a null
// one leaves the request member out. Task-starting operations return the
// Task as soon as the server has accepted the request; only
// QueryVirtualDiskInfo waits for its task. Errors come back unchanged.
//
// Thread-safety: an immutable value; calls are as safe as the API client.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tarn25/object/object.h"
#include "tarn25/object/vdisk/VirtualDiskInfo.h"
#include "tarn25/types/types/VirtualDiskSpec.h"

namespace tarn25::object {

class VirtualDiskManager : public Common {
 public:
  using Common::Common;

  // "force" is always sent, "destSpec" only when a spec is given.
  base::Result<Task> CopyVirtualDisk(const base::Context& ctx, const std::string& source_name,
                                     const Datacenter* source_dc, const std::string& dest_name,
                                     const Datacenter* dest_dc, const std::optional<types::VirtualDiskSpec>& dest_spec,
                                     bool force) const;
  base::Result<Task> CreateVirtualDisk(const base::Context& ctx, const std::string& name, const Datacenter* dc,
                                       const types::BaseVirtualDiskSpec& spec) const;
  // "eagerZero" only when given.
  base::Result<Task> ExtendVirtualDisk(const base::Context& ctx, const std::string& name, const Datacenter* dc,
                                       int64_t new_capacity_kb, std::optional<bool> eager_zero) const;
  base::Result<Task> MoveVirtualDisk(const base::Context& ctx, const std::string& source_name,
                                     const Datacenter* source_dc, const std::string& dest_name,
                                     const Datacenter* dest_dc, bool force) const;
  base::Result<Task> DeleteVirtualDisk(const base::Context& ctx, const std::string& name, const Datacenter* dc) const;
  base::Result<Task> InflateVirtualDisk(const base::Context& ctx, const std::string& name, const Datacenter* dc) const;
  // "copy" only when given.
  base::Result<Task> ShrinkVirtualDisk(const base::Context& ctx, const std::string& name, const Datacenter* dc,
                                       std::optional<bool> copy) const;
  // Empty when the reply carries no result.
  base::Result<std::string> QueryVirtualDiskUuid(const base::Context& ctx, const std::string& name,
                                                 const Datacenter* dc) const;
  base::Error SetVirtualDiskUuid(const base::Context& ctx, const std::string& name, const Datacenter* dc,
                                 const std::string& uuid) const;
  // The chain of disk files as the server orders it, waited for.
  base::Result<std::vector<VirtualDiskInfo>> QueryVirtualDiskInfo(const base::Context& ctx, const std::string& name,
                                                                  const Datacenter* dc, bool include_parents) const;
  // The request names the child first, then the parent.
  base::Result<Task> CreateChildDisk(const base::Context& ctx, const std::string& parent_name,
                                     const Datacenter* parent_dc, const std::string& child_name,
                                     const Datacenter* child_dc, bool linked_clone) const;
};

// The manager the client's service content names; "the server names no
// virtual disk manager" when it names none.
base::Result<VirtualDiskManager> NewVirtualDiskManager(std::shared_ptr<client::Client> c);

}  // namespace tarn25::object
