// The datastore browser's searches and the host datastore system's calls.
#include "tarn25/object/host_datastore.h"
#include "tarn25/object/host_datastore_system.h"

#include "tarn25/methods/methods.h"
#include "tarn25/object/object_internal.h"

namespace tarn25::object {

namespace {

template <class Req>
Req SearchRequest(const ManagedObjectReference& self, const std::string& path,
                  const types::HostDatastoreBrowserSearchSpec* spec) {
  Req req;
  req.This = self;
  req.DatastorePath = path;
  if (spec != nullptr) req.SearchSpec = *spec;
  return req;
}

template <class Req, class Spec>
Req WithSpec(const ManagedObjectReference& self, const Spec& spec) {
  Req req;
  req.This = self;
  req.Spec = spec;
  return req;
}

}  // namespace

base::Result<Task> HostDatastoreBrowser::SearchDatastore(const base::Context& ctx, const std::string& path,
                                                         const types::HostDatastoreBrowserSearchSpec* spec) const {
  auto req = SearchRequest<types::SearchDatastore_Task>(r_, path, spec);
  return TaskOf(c_, methods::SearchDatastore_Task(ctx, *c_, req), "SearchDatastore_Task");
}

base::Result<Task> HostDatastoreBrowser::SearchDatastoreSubFolders(
    const base::Context& ctx, const std::string& path, const types::HostDatastoreBrowserSearchSpec* spec) const {
  auto req = SearchRequest<types::SearchDatastoreSubFolders_Task>(r_, path, spec);
  return TaskOf(c_, methods::SearchDatastoreSubFolders_Task(ctx, *c_, req), "SearchDatastoreSubFolders_Task");
}

base::Result<Datastore> HostDatastoreSystem::CreateLocalDatastore(const base::Context& ctx, const std::string& name,
                                                                  const std::string& path) const {
  types::CreateLocalDatastore req;
  req.This = r_;
  req.Name = name;
  req.Path = path;
  return Created<Datastore>(c_, methods::CreateLocalDatastore(ctx, *c_, req), "CreateLocalDatastore");
}

base::Result<Datastore> HostDatastoreSystem::CreateNasDatastore(const base::Context& ctx,
                                                                const types::HostNasVolumeSpec& spec) const {
  auto req = WithSpec<types::CreateNasDatastore>(r_, spec);
  return Created<Datastore>(c_, methods::CreateNasDatastore(ctx, *c_, req), "CreateNasDatastore");
}

base::Result<Datastore> HostDatastoreSystem::CreateOrnexDatastore(const base::Context& ctx,
                                                                  const types::OrnexDatastoreCreateSpec& spec) const {
  auto req = WithSpec<types::CreateOrnexDatastore>(r_, spec);
  return Created<Datastore>(c_, methods::CreateOrnexDatastore(ctx, *c_, req), "CreateOrnexDatastore");
}

base::Error HostDatastoreSystem::Remove(const base::Context& ctx, const Datastore& ds) const {
  types::RemoveDatastore req;
  req.This = r_;
  req.Datastore = ds.Reference();
  return Status(methods::RemoveDatastore(ctx, *c_, req));
}

base::Result<std::vector<types::HostScsiDisk>> HostDatastoreSystem::QueryAvailableDisksForOrnex(
    const base::Context& ctx) const {
  types::QueryAvailableDisksForOrnex req;
  req.This = r_;
  return Listed<types::HostScsiDisk>(methods::QueryAvailableDisksForOrnex(ctx, *c_, req));
}

base::Result<std::vector<types::OrnexDatastoreOption>> HostDatastoreSystem::QueryOrnexDatastoreCreateOptions(
    const base::Context& ctx, const std::string& device_path) const {
  types::QueryOrnexDatastoreCreateOptions req;
  req.This = r_;
  req.DevicePath = device_path;
  return Listed<types::OrnexDatastoreOption>(methods::QueryOrnexDatastoreCreateOptions(ctx, *c_, req));
}

base::Result<Task> HostDatastoreSystem::ResignatureUnresolvedOrnexVolumes(
    const base::Context& ctx, const std::vector<std::string>& devices) const {
  types::ResignatureUnresolvedOrnexVolume_Task req;
  req.This = r_;
  req.ResolutionSpec.ExtentDevicePath = devices;
  return TaskOf(c_, methods::ResignatureUnresolvedOrnexVolume_Task(ctx, *c_, req),
                "ResignatureUnresolvedOrnexVolume_Task");
}

}  // namespace tarn25::object
