// Copying, moving and deleting files on datastores. FileManager wraps the
// server's file manager (one request each, tasks returned at once);
// DatastoreFileManager is bound to one datastore and datacenter, takes plain
// or datastore paths, sends virtual disks (".dovik") to the virtual disk
// manager and everything else to the file manager, and waits for each task.
//
//   auto fm = ds.NewFileManager(&dc, /*force=*/true);
//   BASE_RETURN_IF_ERROR(fm.Copy(ctx, "vm1/disk.dovik", "vm2/disk.dovik"));
//   BASE_RETURN_IF_ERROR(fm.Delete(fm.WithProgress(ctx, sink), "vm1/old.log"));
//
// Both are plain values owned by their caller.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "tarn25/object/datastore.h"
#include "tarn25/object/datastore_path.h"
#include "tarn25/object/object.h"
#include "tarn25/object/virtual_disk_manager.h"
#include "tarn25/progress/progress.h"

namespace tarn25::object {

class FileManager : public Common {
 public:
  using Common::Common;
  // A datacenter given is sent as its reference, none leaves the member out.
  base::Result<Task> CopyDatastoreFile(const base::Context& ctx, const std::string& source, const Datacenter* source_dc,
                                       const std::string& destination, const Datacenter* destination_dc,
                                       bool force) const;
  base::Result<Task> DeleteDatastoreFile(const base::Context& ctx, const std::string& name,
                                         const Datacenter* dc) const;
  base::Error MakeDirectory(const base::Context& ctx, const std::string& name, const Datacenter* dc,
                            bool create_parents) const;
  base::Result<Task> MoveDatastoreFile(const base::Context& ctx, const std::string& source, const Datacenter* source_dc,
                                       const std::string& destination, const Datacenter* destination_dc,
                                       bool force) const;
};

// The server's file manager; a service content without one gives a
// wrapper on an empty reference, which the server refuses.
FileManager NewFileManager(std::shared_ptr<client::Client> c);

class DatastoreFileManager {
 public:
  DatastoreFileManager(const Datastore& ds, const Datacenter* dc, bool force);

  std::optional<object::Datacenter> Datacenter;  // the source (or only) datacenter
  object::Datastore Datastore;
  object::FileManager FileManager;
  object::VirtualDiskManager VirtualDiskManager;
  bool Force = false;
  std::optional<object::Datacenter> DatacenterTarget;  // the destination of copies and moves

  // A datastore path as it stands, else the name on this datastore.
  DatastorePath Path(const std::string& name) const;
  // A context whose waits of this manager report to `sink`.
  base::Context WithProgress(const base::Context& ctx, std::shared_ptr<progress::Sinker> sink) const;

  base::Error Delete(const base::Context& ctx, const std::string& name) const;
  base::Error DeleteFile(const base::Context& ctx, const std::string& name) const;
  base::Error DeleteVirtualDisk(const base::Context& ctx, const std::string& name) const;
  base::Error CopyFile(const base::Context& ctx, const std::string& source, const std::string& destination) const;
  base::Error Copy(const base::Context& ctx, const std::string& source, const std::string& destination) const;
  base::Error MoveFile(const base::Context& ctx, const std::string& source, const std::string& destination) const;
  base::Error Move(const base::Context& ctx, const std::string& source, const std::string& destination) const;

 private:
  base::Error Wait(const base::Context& ctx, base::Result<Task> task) const;
  base::Error MarkDiskAsDeletable(const base::Context& ctx, const DatastorePath& path) const;
  const object::Datacenter* Source() const { return Datacenter ? &*Datacenter : nullptr; }
  const object::Datacenter* Target() const { return DatacenterTarget ? &*DatacenterTarget : nullptr; }
  // The key of this manager's progress sink in a context.
  std::shared_ptr<const char> key_ = std::make_shared<const char>(0);
};

}  // namespace tarn25::object
