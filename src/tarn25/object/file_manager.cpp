// The file manager's requests and the datastore file manager's routing of
// files and disks.
#include "tarn25/object/file_manager.h"


#include "base/format.h"
#include "base/time.h"
#include "log/stdlog.h"
#include "tarn25/object/object_internal.h"

namespace tarn25::object {

namespace {

ManagedObjectReference ContentRef(const rt::Box<ManagedObjectReference>& r) {
  return r ? *r : ManagedObjectReference();
}

// The longest disk descriptor that is rewritten; descriptors are small text
// files, and one that is longer is left alone rather than cut short.
constexpr size_t kMaxDescriptor = 64 * 1024;

}  // namespace

base::Result<Task> FileManager::CopyDatastoreFile(const base::Context& ctx, const std::string& source,
                                                  const Datacenter* source_dc, const std::string& destination,
                                                  const Datacenter* destination_dc, bool force) const {
  auto req = TransferRequest(source, source_dc, &types::CopyDatastoreFile_Task::DestinationName, destination,
                             &types::CopyDatastoreFile_Task::DestinationDatacenter, destination_dc, force);
  return Start(*this, ctx, req);
}

base::Result<Task> FileManager::DeleteDatastoreFile(const base::Context& ctx, const std::string& name,
                                                    const Datacenter* dc) const {
  types::DeleteDatastoreFile_Task req;
  req.Name = name;
  req.Datacenter = DatacenterMember(dc);
  return Start(*this, ctx, req);
}

base::Error FileManager::MakeDirectory(const base::Context& ctx, const std::string& name, const Datacenter* dc,
                                       bool create_parents) const {
  types::MakeDirectory req;
  req.Name = name;
  req.Datacenter = DatacenterMember(dc);
  req.CreateParentDirectories = create_parents;
  return Send(*this, ctx, req);
}

base::Result<Task> FileManager::MoveDatastoreFile(const base::Context& ctx, const std::string& source,
                                                  const Datacenter* source_dc, const std::string& destination,
                                                  const Datacenter* destination_dc, bool force) const {
  auto req = TransferRequest(source, source_dc, &types::MoveDatastoreFile_Task::DestinationName, destination,
                             &types::MoveDatastoreFile_Task::DestinationDatacenter, destination_dc, force);
  return Start(*this, ctx, req);
}

FileManager NewFileManager(std::shared_ptr<client::Client> c) {
  ManagedObjectReference r = ContentRef(c->ServiceContent.FileManager);
  return FileManager(std::move(c), std::move(r));
}

DatastoreFileManager::DatastoreFileManager(const object::Datastore& ds, const object::Datacenter* dc, bool force)
    : Datastore(ds),
      FileManager(NewFileManager(ds.Client())),
      // Without one the server refuses the disk requests.
      VirtualDiskManager(NewVirtualDiskManager(ds.Client()).value_or(object::VirtualDiskManager(ds.Client(), {}))),
      Force(force) {
  if (dc != nullptr) {
    Datacenter = *dc;
    DatacenterTarget = *dc;
  }
}

DatastorePath DatastoreFileManager::Path(const std::string& name) const {
  DatastorePath p;
  if (p.FromString(name)) return p;
  return DatastorePath{Datastore.Name(), name};
}

base::Context DatastoreFileManager::WithProgress(const base::Context& ctx,
                                                 std::shared_ptr<progress::Sinker> sink) const {
  return base::Context::WithValue(ctx, key_.get(), std::make_shared<const std::shared_ptr<progress::Sinker>>(sink));
}

base::Error DatastoreFileManager::Wait(const base::Context& ctx, base::Result<Task> task) const {
  if (!task.ok()) return task.error();
  std::vector<std::shared_ptr<progress::Sinker>> sinks;
  const auto* s = ctx.Value<std::shared_ptr<progress::Sinker>>(key_.get());
  if (s != nullptr && *s) sinks.push_back(*s);
  return task->WaitForResult(ctx, sinks).second;
}

base::Error DatastoreFileManager::Delete(const base::Context& ctx, const std::string& name) const {
  size_t dot = name.rfind('.');
  if (dot != std::string::npos && name.find('/', dot) == std::string::npos && name.substr(dot) == ".dovik") {
    return DeleteVirtualDisk(ctx, name);
  }
  return DeleteFile(ctx, name);
}

base::Error DatastoreFileManager::DeleteFile(const base::Context& ctx, const std::string& name) const {
  DatastorePath p = Path(name);
  return Wait(ctx, FileManager.DeleteDatastoreFile(ctx, p.String(), Source()));
}

base::Error DatastoreFileManager::DeleteVirtualDisk(const base::Context& ctx, const std::string& name) const {
  DatastorePath p = Path(name);
  base::Error marked;
  if (Force) marked = MarkDiskAsDeletable(ctx, p);
  base::Result<Task> task = VirtualDiskManager.DeleteVirtualDisk(ctx, p.String(), Source());
  if (!task.ok()) {
    logging::StdPrint(ctx.clock(), base::Sprintf("markDiskAsDeletable(%s): %v", p.String(), marked));
    return task.error();
  }
  return Wait(ctx, std::move(task));
}

base::Error DatastoreFileManager::CopyFile(const base::Context& ctx, const std::string& source,
                                           const std::string& destination) const {
  return Wait(ctx, FileManager.CopyDatastoreFile(ctx, Path(source).String(), Source(), Path(destination).String(),
                                                 Target(), Force));
}

base::Error DatastoreFileManager::Copy(const base::Context& ctx, const std::string& source,
                                       const std::string& destination) const {
  DatastorePath src = Path(source), dst = Path(destination);
  if (!src.IsDOVIK()) return CopyFile(ctx, source, destination);
  return Wait(ctx, VirtualDiskManager.CopyVirtualDisk(ctx, src.String(), Source(), dst.String(), Target(),
                                                      std::nullopt, Force));
}

base::Error DatastoreFileManager::MoveFile(const base::Context& ctx, const std::string& source,
                                           const std::string& destination) const {
  return Wait(ctx, FileManager.MoveDatastoreFile(ctx, Path(source).String(), Source(), Path(destination).String(),
                                                 Target(), Force));
}

base::Error DatastoreFileManager::Move(const base::Context& ctx, const std::string& source,
                                       const std::string& destination) const {
  DatastorePath src = Path(source), dst = Path(destination);
  if (!src.IsDOVIK()) return MoveFile(ctx, source, destination);
  return Wait(ctx, VirtualDiskManager.MoveVirtualDisk(ctx, src.String(), Source(), dst.String(), Target(), Force));
}

base::Error DatastoreFileManager::MarkDiskAsDeletable(const base::Context& ctx, const DatastorePath& path) const {
  BASE_ASSIGN_OR_RETURN(DatastoreDownload dl, Datastore.Download(ctx, path.Path, nullptr));
  // The descriptor is read whole, under a cap: writing back part of one
  // would lose the rest of the disk's description.
  std::string text;
  char buf[8192];
  for (;;) {
    base::Error err;
    size_t n = dl.body->Read(buf, sizeof buf, &err);
    text.append(buf, n);
    if (text.size() > kMaxDescriptor) {
      return base::Errorf("%s: disk descriptor larger than %d bytes, left unchanged", path.String(), kMaxDescriptor);
    }
    if (err.Is(json::EndOfStream())) break;
    if (err) return err;
  }
  (void)dl.body->Close();
  std::string kept;
  bool dropped = false;
  size_t at = 0;
  while (at < text.size()) {
    size_t nl = text.find('\n', at);
    std::string line = text.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
    at = nl == std::string::npos ? text.size() : nl + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.starts_with("ddb.deletable")) {
      dropped = true;
      continue;
    }
    kept += line + "\n";
  }
  if (!dropped) return {};
  json::StringReader in(kept);
  return Datastore.Upload(ctx, &in, path.Path, nullptr);
}

}  // namespace tarn25::object
