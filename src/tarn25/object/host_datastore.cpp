// The datastore browser's searches and the host datastore system's calls.
#include "tarn25/object/host_datastore.h"
#include "tarn25/object/host_datastore_system.h"

#include "tarn25/object/object_internal.h"

namespace tarn25::object {

namespace {

template <class Req>
Req SearchRequest(const std::string& path, const types::HostDatastoreBrowserSearchSpec* spec) {
  Req req;
  req.DatastorePath = path;
  if (spec != nullptr) req.SearchSpec = *spec;
  return req;
}

}  // namespace

base::Result<Task> HostDatastoreBrowser::SearchDatastore(const base::Context& ctx, const std::string& path,
                                                         const types::HostDatastoreBrowserSearchSpec* spec) const {
  return Start(*this, ctx, SearchRequest<types::SearchDatastore_Task>(path, spec));
}

base::Result<Task> HostDatastoreBrowser::SearchDatastoreSubFolders(
    const base::Context& ctx, const std::string& path, const types::HostDatastoreBrowserSearchSpec* spec) const {
  return Start(*this, ctx, SearchRequest<types::SearchDatastoreSubFolders_Task>(path, spec));
}

base::Result<Datastore> HostDatastoreSystem::CreateLocalDatastore(const base::Context& ctx, const std::string& name,
                                                                  const std::string& path) const {
  types::CreateLocalDatastore req;
  req.Name = name;
  req.Path = path;
  return Created<Datastore>(*this, ctx, req);
}

base::Result<Datastore> HostDatastoreSystem::CreateNasDatastore(const base::Context& ctx,
                                                                const types::HostNasVolumeSpec& spec) const {
  return Created<Datastore>(*this, ctx, With(&types::CreateNasDatastore::Spec, spec));
}

base::Result<Datastore> HostDatastoreSystem::CreateOrnexDatastore(const base::Context& ctx,
                                                                  const types::OrnexDatastoreCreateSpec& spec) const {
  return Created<Datastore>(*this, ctx, With(&types::CreateOrnexDatastore::Spec, spec));
}

base::Error HostDatastoreSystem::Remove(const base::Context& ctx, const Datastore& ds) const {
  return Send(*this, ctx, With(&types::RemoveDatastore::Datastore, ds.Reference()));
}

base::Result<std::vector<types::HostScsiDisk>> HostDatastoreSystem::QueryAvailableDisksForOrnex(
    const base::Context& ctx) const {
  return Listed<types::HostScsiDisk>(*this, ctx, types::QueryAvailableDisksForOrnex());
}

base::Result<std::vector<types::OrnexDatastoreOption>> HostDatastoreSystem::QueryOrnexDatastoreCreateOptions(
    const base::Context& ctx, const std::string& device_path) const {
  types::QueryOrnexDatastoreCreateOptions req;
  req.DevicePath = device_path;
  return Listed<types::OrnexDatastoreOption>(*this, ctx, req);
}

base::Result<Task> HostDatastoreSystem::ResignatureUnresolvedOrnexVolumes(
    const base::Context& ctx, const std::vector<std::string>& devices) const {
  types::ResignatureUnresolvedOrnexVolume_Task req;
  req.ResolutionSpec.ExtentDevicePath = devices;
  return Start(*this, ctx, req);
}

}  // namespace tarn25::object
