// The inventory client of a management server: one SOAP session (through the
// management-API client) and one automation REST session (with its tagging
// service), answering inventory questions as the records of vq/models.
//
//   std::shared_ptr<vq::VqClientFactory> f = vq::NewVqClientFactory();
//   BASE_ASSIGN_OR_RETURN(std::shared_ptr<vq::Client> c,
//                         f->NewClient("https://moltrix.example/sdk", thumbprint, false));
//   BASE_ASSIGN_OR_RETURN(std::string ticket, c->Login(ctx, "admin", "secret"));
//   BASE_ASSIGN_OR_RETURN(std::string dc, c->GetDataCenterMOID(ctx, "dc1"));
//   BASE_ASSIGN_OR_RETURN(auto zones, c->GetPelloraZones(ctx, dc, "cluster"));
//   BASE_RETURN_IF_ERROR(c->Logout(ctx));
//
// Objects are named by moids (the server's identifiers: "datacenter-2",
// "domain-c7", "vm-42") and by inventory paths ("/dc1/vm/folder1/vm1").
// Nothing is cached: every listing creates a container view and walks each
// object's path with two property reads per level.
//
// Failures carry a lower-case context phrase before the cause ("cannot login
// to vq: ..."); a client without its management-API client answers
// "uninitialized trevolk client", one without its REST client "uninitialized
// lorap rest client".
//
// Thread-safety: the client holds no lock and starts no task; the SOAP and
// REST clients below guard their own state.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "tarn25/client/client.h"
#include "tarn25/find/finder.h"
#include "tarn25/lorap/rest/rest.h"
#include "tarn25/lorap/tags/tags.h"
#include "tarn25/object/object.h"
#include "tarn25/object/virtual_machine.h"
#include "tarn25/tessoly/tessoly.h"
#include "tarn25/types/types/ClusterConfigInfoEx.h"
#include "tarn25/types/types/ManagedObjectReference.h"
#include "tarn25/types/types/ObjectContent.h"
#include "tarn25/view/view.h"
#include "vq/models/models.h"
#include "vq/types.h"

namespace vq {

using tarn25::types::ManagedObjectReference;

// The user agent of both channels.
inline constexpr std::string_view kUserAgent = "halvex-orrin";
// The supervisor-cluster service's cluster list.
inline constexpr std::string_view kSupervisorClustersPath = "/api/moltrix/namespace-management/software/clusters";

// An inventory path and the objects met on the way up (the starting object
// first; datacenters and their top folders make no record).
struct InventoryPath {
  std::string Path;
  std::vector<models::PelloraManagementObject> Objects;
};

// A tag category with the tags found in it, each once.
struct PelloraTagCategory {
  std::string Name;
  std::vector<models::PelloraTag> Tags;
  std::string UID;
};

class Client {
 public:
  virtual ~Client() = default;

  virtual base::Result<std::string> AcquireTicket() = 0;
  virtual base::Result<bool> CheckUserSessionActive() = 0;
  virtual base::Result<tarn25::types::ClusterConfigInfoEx> ClusterComputeResourceConfigure(
      const base::Context& ctx, const tarn25::object::ClusterComputeResource& cluster) = 0;
  virtual base::Result<bool> DetectCorallo(const base::Context& ctx) = 0;
  virtual base::Result<tarn25::object::ClusterComputeResource> FindClusterComputeResource(
      const base::Context& ctx, const std::string& datacenter, const std::string& path) = 0;
  virtual base::Result<std::string> FindDataCenter(const base::Context& ctx, const std::string& datacenter) = 0;
  virtual base::Result<tarn25::object::Datacenter> FindDatacenter(const base::Context& ctx,
                                                                  const std::string& datacenter) = 0;
  virtual base::Result<std::string> FindDatastore(const base::Context& ctx, const std::string& path,
                                                  const std::string& datacenter) = 0;
  virtual base::Result<std::string> FindFolder(const base::Context& ctx, const std::string& path,
                                               const std::string& datacenter) = 0;
  virtual base::Result<std::string> FindNetwork(const base::Context& ctx, const std::string& path,
                                                const std::string& datacenter) = 0;
  virtual base::Result<std::string> FindResourcePool(const base::Context& ctx, const std::string& path,
                                                     const std::string& datacenter) = 0;
  virtual base::Result<tarn25::object::VirtualMachine> FindVirtualMachine(const base::Context& ctx,
                                                                          const std::string& path,
                                                                          const std::string& datacenter) = 0;
  // The template at the path when its OVA version is one of `versions`.
  virtual base::Result<types::PelloraVirtualMachine> GetAndValidateOVAVersionFromTemplatePath(
      const std::string& release, const std::vector<std::string>& versions, const std::string& templatePath,
      const std::string& datacenter) = 0;
  // A cluster's datastores, or those of its host group when one is named.
  virtual base::Result<std::vector<models::PelloraDatastore>> GetClusterDatastores(const base::Context& ctx,
                                                                                  const std::string& cluster,
                                                                                  const std::string& hostGroup) = 0;
  // The datacenter's clusters that carry the tag.
  virtual base::Result<std::vector<models::PelloraCluster>> GetClusters(const base::Context& ctx,
                                                                        const std::string& datacenter,
                                                                        const std::string& tag) = 0;
  // Clusters, stand-alone hosts, pools and the folders above them; no order.
  virtual base::Result<std::vector<models::PelloraManagementObject>> GetComputeResources(
      const base::Context& ctx, const std::string& datacenter) = 0;
  virtual base::Result<std::string> GetDataCenterMOID(const base::Context& ctx, const std::string& name) = 0;
  virtual base::Result<std::vector<models::PelloraDatacenter>> GetDatacenters(const base::Context& ctx) = 0;
  virtual base::Result<std::vector<models::PelloraDatastore>> GetDatastores(const base::Context& ctx,
                                                                           const std::string& datacenter) = 0;
  virtual base::Result<std::vector<models::PelloraFolder>> GetFolders(const base::Context& ctx,
                                                                     const std::string& datacenter) = 0;
  virtual base::Result<std::vector<models::PelloraNetwork>> GetNetworks(const base::Context& ctx,
                                                                       const std::string& datacenter) = 0;
  // The path and the objects gathered before any failure, with the failure.
  virtual std::pair<InventoryPath, base::Error> GetPath(const base::Context& ctx, const std::string& moid) = 0;
  virtual base::Result<std::vector<models::PelloraResourcePool>> GetResourcePools(const base::Context& ctx,
                                                                                 const std::string& moid) = 0;
  // The host groups made before a failure come with it.
  virtual std::pair<std::vector<models::PelloraHostGroup>, base::Error> GetPelloraHostGroups(
      const base::Context& ctx, const std::string& datacenter, const std::string& tag) = 0;
  // In no defined order.
  virtual base::Result<std::vector<models::PelloraRegion>> GetPelloraRegions(const base::Context& ctx,
                                                                            const std::string& datacenter) = 0;
  virtual base::Result<std::vector<models::PelloraVMGroup>> GetPelloraVMGroups(const base::Context& ctx,
                                                                              const std::string& cluster,
                                                                              const std::string& hostGroup) = 0;
  // The server's version (at least three parts) and build; no request.
  virtual base::Result<std::pair<std::string, std::string>> GetPelloraVersion() = 0;
  // In no defined order; resource type "cluster" or "hostgroup".
  virtual base::Result<std::vector<models::PelloraZone>> GetPelloraZones(const base::Context& ctx,
                                                                        const std::string& datacenter,
                                                                        const std::string& resourceType) = 0;
  // The images made before the context ended come with its error.
  virtual std::pair<std::vector<types::PelloraVirtualMachine>, base::Error> GetVirtualMachineImages(
      const base::Context& ctx, const std::string& datacenter) = 0;
  virtual base::Result<std::vector<models::PelloraVirtualMachine>> GetVirtualMachines(
      const base::Context& ctx, const std::string& datacenter) = 0;
  virtual base::Result<bool> HasTag(const base::Context& ctx, const ManagedObjectReference& obj,
                                    const std::string& tag) = 0;
  // Opens the REST session, then the SOAP session; the clone ticket.
  virtual base::Result<std::string> Login(const base::Context& ctx, const std::string& user,
                                          const std::string& password) = 0;
  // Ends the REST session, then the SOAP session.
  virtual base::Error Logout(const base::Context& ctx) = 0;
};

// Connects to the server at `url` (user information in it logs the SOAP
// session in). A thumbprint is pinned unless `insecure` is set.
base::Result<std::shared_ptr<Client>> NewClient(const std::string& url, const std::string& thumbprint, bool insecure);

class VqClientFactory {
 public:
  virtual ~VqClientFactory() = default;
  virtual base::Result<std::shared_ptr<Client>> NewClient(const std::string& url, const std::string& thumbprint,
                                                          bool insecure) = 0;
};

std::shared_ptr<VqClientFactory> NewVqClientFactory();

// The client; NewClient fills every part, tests may leave parts out.
class DefaultClient final : public Client {
 public:
  DefaultClient(std::shared_ptr<tarn25::tessoly::Client> trevolk, std::shared_ptr<tarn25::client::Client> tarn,
                std::shared_ptr<tarn25::lorap::rest::Client> rest, std::shared_ptr<tarn25::lorap::tags::Manager> tags)
      : trevolkClient_(std::move(trevolk)),
        tarnClient_(std::move(tarn)),
        restClient_(std::move(rest)),
        tagManager_(std::move(tags)) {}

  base::Result<std::string> AcquireTicket() override;
  base::Result<bool> CheckUserSessionActive() override;
  base::Result<tarn25::types::ClusterConfigInfoEx> ClusterComputeResourceConfigure(
      const base::Context& ctx, const tarn25::object::ClusterComputeResource& cluster) override;
  base::Result<bool> DetectCorallo(const base::Context& ctx) override;
  base::Result<tarn25::object::ClusterComputeResource> FindClusterComputeResource(const base::Context& ctx,
                                                                                 const std::string& datacenter,
                                                                                 const std::string& path) override;
  base::Result<std::string> FindDataCenter(const base::Context& ctx, const std::string& datacenter) override;
  base::Result<tarn25::object::Datacenter> FindDatacenter(const base::Context& ctx,
                                                          const std::string& datacenter) override;
  base::Result<std::string> FindDatastore(const base::Context& ctx, const std::string& path,
                                          const std::string& datacenter) override;
  base::Result<std::string> FindFolder(const base::Context& ctx, const std::string& path,
                                       const std::string& datacenter) override;
  base::Result<std::string> FindNetwork(const base::Context& ctx, const std::string& path,
                                        const std::string& datacenter) override;
  base::Result<std::string> FindResourcePool(const base::Context& ctx, const std::string& path,
                                             const std::string& datacenter) override;
  base::Result<tarn25::object::VirtualMachine> FindVirtualMachine(const base::Context& ctx, const std::string& path,
                                                                  const std::string& datacenter) override;
  base::Result<types::PelloraVirtualMachine> GetAndValidateOVAVersionFromTemplatePath(
      const std::string& release, const std::vector<std::string>& versions, const std::string& templatePath,
      const std::string& datacenter) override;
  base::Result<std::vector<models::PelloraDatastore>> GetClusterDatastores(const base::Context& ctx,
                                                                          const std::string& cluster,
                                                                          const std::string& hostGroup) override;
  base::Result<std::vector<models::PelloraCluster>> GetClusters(const base::Context& ctx,
                                                                const std::string& datacenter,
                                                                const std::string& tag) override;
  base::Result<std::vector<models::PelloraManagementObject>> GetComputeResources(
      const base::Context& ctx, const std::string& datacenter) override;
  base::Result<std::string> GetDataCenterMOID(const base::Context& ctx, const std::string& name) override;
  base::Result<std::vector<models::PelloraDatacenter>> GetDatacenters(const base::Context& ctx) override;
  base::Result<std::vector<models::PelloraDatastore>> GetDatastores(const base::Context& ctx,
                                                                   const std::string& datacenter) override;
  base::Result<std::vector<models::PelloraFolder>> GetFolders(const base::Context& ctx,
                                                             const std::string& datacenter) override;
  base::Result<std::vector<models::PelloraNetwork>> GetNetworks(const base::Context& ctx,
                                                               const std::string& datacenter) override;
  std::pair<InventoryPath, base::Error> GetPath(const base::Context& ctx, const std::string& moid) override;
  base::Result<std::vector<models::PelloraResourcePool>> GetResourcePools(const base::Context& ctx,
                                                                         const std::string& moid) override;
  std::pair<std::vector<models::PelloraHostGroup>, base::Error> GetPelloraHostGroups(
      const base::Context& ctx, const std::string& datacenter, const std::string& tag) override;
  base::Result<std::vector<models::PelloraRegion>> GetPelloraRegions(const base::Context& ctx,
                                                                    const std::string& datacenter) override;
  base::Result<std::vector<models::PelloraVMGroup>> GetPelloraVMGroups(const base::Context& ctx,
                                                                      const std::string& cluster,
                                                                      const std::string& hostGroup) override;
  base::Result<std::pair<std::string, std::string>> GetPelloraVersion() override;
  base::Result<std::vector<models::PelloraZone>> GetPelloraZones(const base::Context& ctx,
                                                                const std::string& datacenter,
                                                                const std::string& resourceType) override;
  std::pair<std::vector<types::PelloraVirtualMachine>, base::Error> GetVirtualMachineImages(
      const base::Context& ctx, const std::string& datacenter) override;
  base::Result<std::vector<models::PelloraVirtualMachine>> GetVirtualMachines(const base::Context& ctx,
                                                                             const std::string& datacenter) override;
  base::Result<bool> HasTag(const base::Context& ctx, const ManagedObjectReference& obj,
                            const std::string& tag) override;
  base::Result<std::string> Login(const base::Context& ctx, const std::string& user,
                                  const std::string& password) override;
  base::Error Logout(const base::Context& ctx) override;

  // The template at a path with its OVA metadata; none when it has no OVA version.
  base::Result<std::optional<types::PelloraVirtualMachine>> GetPelloraVMFromTemplatePath(
      const base::Context& ctx, const std::string& templatePath, const std::string& datacenter);

 private:
  // One level of a path walk: the object's name and parent, read together, or
  // the error that read gave. The walks of one listing share a PathReads, so
  // that objects with a common ancestor read it once; a failed read fails every
  // walk that passes through it, and no other.
  struct PathLevel {
    base::Error err;
    std::string name;
    std::optional<std::string> parent;  // none: the inventory's root
  };
  using PathReads = std::map<std::string, PathLevel, std::less<>>;
  static PathLevel levelFrom(const rt::List<tarn25::types::ObjectContent>& both, const tarn25::object::Common& obj);
  static PathLevel readLevel(const base::Context& ctx, const tarn25::object::Common& obj);
  // Reads the levels of `moids`, then of their parents, level by level, many
  // objects to a request. An object a batch does not return whole (the read
  // fails, the object is left out or a property of it is missing) stays out of
  // *reads, for its walk to read alone: its errors stay its own.
  void prefetchLevels(const base::Context& ctx, std::vector<std::string> moids, PathReads* reads);
  // GetPath with its level reads taken from, and added to, *reads.
  std::pair<InventoryPath, base::Error> walkPath(const base::Context& ctx, const std::string& moid, PathReads* reads);
  // A listed object's walk: its moid and path, or the error the walk gave
  // (`canceled`: given once the context was done).
  struct WalkedPath {
    std::string moid;
    InventoryPath path;
    base::Error err;
    bool canceled = false;
  };
  // The walks of a listing's objects, in their order, sharing their level
  // reads, which are prefetched first.
  std::vector<WalkedPath> walkPaths(const base::Context& ctx, const std::vector<std::string>& moids);
  // A request to the server's own URL with this path (REST channel).
  http::Request newRequest(std::string_view method, std::string_view path) const;
  // A finder scoped to the datacenter when one is named.
  base::Result<tarn25::find::Finder> newFinder(const base::Context& ctx, const std::string& datacenter);
  // A recursive view of `kinds` on "Type:moid" (the root folder when empty).
  base::Result<tarn25::view::ContainerView> createContainerView(const base::Context& ctx,
                                                               const std::string& container,
                                                               const std::vector<std::string>& kinds);
  // Pools of a datacenter or cluster, named by path or by plain name.
  base::Result<std::vector<models::PelloraResourcePool>> getResourcePools(const base::Context& ctx,
                                                                         const std::string& moid, bool fullPath);
  // The objects of `kind` in a view on "Type:moid" (made without the caller's
  // deadline) with `properties`, into *dst as the view's Retrieve takes it;
  // failures behind `viewError` or `readError`.
  base::Error readView(const base::Context& ctx, const std::string& container, const std::string& kind,
                       const std::vector<std::string>& properties, const rt::Type* dstType, void* dst,
                       const char* viewError, const char* readError);
  template <class T>
  base::Error readView(const base::Context& ctx, const std::string& container, const std::string& kind,
                       const std::vector<std::string>& properties, T* dst, const char* viewError,
                       const char* readError) {
    return readView(ctx, container, kind, properties, rt::TypeOf<T>(), dst, viewError, readError);
  }

  std::shared_ptr<tarn25::tessoly::Client> trevolkClient_;
  std::shared_ptr<tarn25::client::Client> tarnClient_;
  std::shared_ptr<tarn25::lorap::rest::Client> restClient_;
  std::shared_ptr<tarn25::lorap::tags::Manager> tagManager_;
};

// Whether the supervisor-cluster service's list body names a cluster ("null"
// names none); a body that is no list fails.
base::Result<bool> SupervisorClustersFound(std::string_view body);

// The version text with "0" parts added up to three ("8.0" gives "8.0.0").
std::string CompleteVersion(const std::string& version);

// The datacenters whose path ends with `name` (one leading "*" dropped) as
// plain text, so "dc1" names "/a/dc1" and "/mydc1" alike. Their moids, in
// the listing's order.
std::vector<std::string> MatchDatacenters(const std::vector<models::PelloraDatacenter>& datacenters,
                                          std::string_view name);

}  // namespace vq
