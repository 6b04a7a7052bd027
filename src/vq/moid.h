// Object kinds told by moid prefix, and the helpers the queries share.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "rt/list.h"
#include "tarn25/client/client.h"
#include "tarn25/mo/records/VirtualMachine.h"
#include "tarn25/object/object.h"
#include "tarn25/types/types/ClusterHostGroup.h"
#include "tarn25/types/types/ClusterVmGroup.h"
#include "tarn25/types/types/ManagedObjectReference.h"
#include "tarn25/types/types/ObjectContent.h"
#include "vq/types.h"

namespace vq {

// A recognised moid: its API type, a wrapper on {type, moid} and the
// resource type written into records.
struct MoidKind {
  std::string Type;
  std::string Moid;
  std::shared_ptr<tarn25::object::Common> Object;
  std::string ResourceType;
};

// The first matching prefix decides; "moid value not recognized" otherwise.
// No server call.
base::Result<MoidKind> populateGoVQVars(const std::shared_ptr<tarn25::client::Client>& c, const std::string& moid);

bool isResourcePool(std::string_view moid);
bool isClusterComputeResource(std::string_view moid);
bool isHostComputeResource(std::string_view moid);
bool isDatastore(std::string_view moid);
bool isFolder(std::string_view moid);
bool isVirtualMachine(std::string_view moid);
bool isDatacenter(std::string_view moid);
bool isNetwork(std::string_view moid);
bool isDvPortGroup(std::string_view moid);
bool isDvs(std::string_view moid);

// A client without its management-API client, or without its REST client.
const base::Error& Uninitialized();
const base::Error& UninitializedRest();

// The text value of property `name` in a raw content; empty when absent.
std::string PropertyText(const tarn25::types::ObjectContent& c, std::string_view name);

// The moids of the objects of a reply, in its order.
std::vector<std::string> ObjectMoids(const rt::List<tarn25::types::ObjectContent>& contents);

// An image's OVA metadata: the default values of the properties in the image
// category; the last of an id wins.
struct ImageMetadata {
  std::string OVAVersion, DistroName, DistroVersion, DistroArch;
};
ImageMetadata getVMMetadata(const tarn25::mo::VirtualMachine& vm);
// A machine with a configuration that is a template or carries no cloud-init
// user data.
bool isImageCandidate(const tarn25::mo::VirtualMachine& vm);
types::PelloraVirtualMachine Image(const tarn25::mo::VirtualMachine& vm, const ImageMetadata& m, std::string path);

// The host groups of a cluster configuration's groups, in their order.
std::vector<tarn25::types::ClusterHostGroup> hostGroupsOf(
    const std::vector<tarn25::types::BaseClusterGroupInfo>& groups);
// The VM groups that a VM-host rule ties to the host group as affine.
std::vector<tarn25::types::ClusterVmGroup> affineVMGroups(
    const std::vector<tarn25::types::BaseClusterGroupInfo>& groups,
    const std::vector<tarn25::types::BaseClusterRuleInfo>& rules, const std::string& hostGroup);

}  // namespace vq

namespace vq {

// A record with its moid and name.
template <class R>
R Named(std::string moid, std::string name) {
  R r;
  r.Moid = std::move(moid);
  r.Name = std::move(name);
  return r;
}
// A group record of a cluster.
template <class R>
R OfCluster(std::string cluster, std::string clusterMoid, std::string name) {
  R r;
  r.Cluster = std::move(cluster);
  r.ClusterMoid = std::move(clusterMoid);
  r.Name = std::move(name);
  return r;
}

template <class T>
std::vector<T> ToVector(const rt::List<T>& l) {
  return std::vector<T>(l.begin(), l.end());
}

}  // namespace vq
