// Listing the workload clusters of the supervisor: four list requests
// (Clusters, KubeadmControlPlanes, MachineDeployments, Machines) whatever
// the number of clusters, joined in memory.
//
// The answers run to megabytes (the Machines above all), so each is read an
// item at a time, as it arrives, into the rows' few fields: neither the text
// of an answer nor a document of it is ever held whole.
#include "base/format.h"
#include "base/strings.h"
#include "base/url.h"
#include "capi/core_v1beta2_fwd.h"
#include "zel/client/client.h"
#include "zel/client/cluster_status.h"
#include "zel/client/list_body.h"

namespace client {
namespace {

using AddFunc = void (ClusterRows::*)(const json::Value&);

// Every item of the list kind through the REST client, page by page, into
// the rows; the items of a page whose "items" begin again are taken out.
base::Error StreamList(kube::Client& kc, std::string_view apiVersion, std::string_view kind,
                       const clusterclient::ListOptions& opts, ClusterRows& rows, AddFunc add) {
  static const base::Context ctx = base::Context::Background();
  kube::GroupVersionKind gvk = kube::GroupVersionKind::FromAPIVersion(apiVersion, base::TrimSuffix(kind, "List"));
  BASE_ASSIGN_OR_RETURN(kube::Mapping m, kc.mapper().Map(ctx, gvk.group, gvk.kind, gvk.version));
  BASE_ASSIGN_OR_RETURN(std::string path, kube::ResourcePath(m.resource, m.namespaced ? opts.Namespace : "", ""));
  kube::RestClient::Call call{.path = std::move(path)};
  ListBodyReader reader([&rows, add](const json::Value& item) { (rows.*add)(item); });
  reader.ExpectKind(kind);
  reader.OnRestart([&rows] { rows.Rollback(); });
  call.on_body = [&reader](std::string_view piece) { return !reader.Feed(piece); };
  kube::ListPages pages;
  for (;;) {
    rows.Checkpoint();
    base::Result<std::string> rest = kc.rest().Do(ctx, call);
    base::Error err = reader.Feed("");  // the reader's own error comes before the transfer's
    if (!err && !rest.ok()) return rest.error();
    if (!err) err = reader.Finish();
    if (!err) err = pages.Next(reader.Continue());
    if (err) return base::Wrap(err, base::Sprintf("decoding the answer to %s %s", call.method, call.path));
    if (reader.Continue().empty()) return {};
    call.query = "continue=" + base::Escape(reader.Continue(), base::EscapeMode::kUnreserved);
    reader.NextPage();
  }
}

// Every item of the list kind into the rows. A client without a REST client
// set (an in-memory one) hands over the list whole.
base::Error EachItem(clusterclient::Client& cc, std::string_view apiVersion, std::string_view kind,
                     const clusterclient::ListOptions& opts, ClusterRows& rows, AddFunc add) {
  if (std::shared_ptr<clusterclient::CrtClient> cs = cc.GetClientSet()) {
    base::Error err = StreamList(cs->Kube(), apiVersion, kind, opts, rows, add);
    if (err) return base::Wrap(err, base::Sprintf("failed to list unstructured %s", kind));
    return {};
  }
  json::Value list = json::Value::Object();
  list.Set("apiVersion", json::Value(apiVersion));
  list.Set("kind", json::Value(kind));
  BASE_RETURN_IF_ERROR(cc.ListResources(list, opts));
  if (const json::Value* items = list.Find("items"); items != nullptr && items->is_array()) {
    for (const json::Value& item : items->items()) (rows.*add)(item);
  }
  return {};
}

}  // namespace

base::Result<std::vector<ClusterInfo>> ZelClient::ListZELClusters(const std::string& ns) {
  auto rc = GetCurrentRegionContext();
  if (!rc.ok()) return base::Wrap(rc.error(), "cannot get current supervisor cluster context");
  auto cc = newSupervisorClient(*rc);
  if (!cc.ok()) return base::Wrap(cc.error(), "unable to get cluster client while listing kubernetes clusters");
  return GetClusterObjects(**cc, ns);
}

base::Result<std::vector<ClusterInfo>> ZelClient::GetClusterObjects(clusterclient::Client& cc, const std::string& ns) {
  clusterclient::ListOptions opts;
  if (!ns.empty()) opts.Namespace = ns;
  ClusterRows rows;
  // Clusters come first: the other kinds join onto them.
  struct Step {
    std::string_view apiVersion;
    const char* kind;
    AddFunc add;
    const char* failure;
  } steps[] = {
      {capi::core::v1beta2::kGroupVersion, "ClusterList", &ClusterRows::AddCluster, "unable to get list of clusters"},
      {"controlplane.cluster.x-k8s.io/v1beta2", "KubeadmControlPlaneList", &ClusterRows::AddControlPlane,
       "unable to get list of KubeadmControlPlane objects"},
      {capi::core::v1beta2::kGroupVersion, "MachineDeploymentList", &ClusterRows::AddMachineDeployment,
       "unable to get list of MachineDeployment objects"},
      {capi::core::v1beta2::kGroupVersion, "MachineList", &ClusterRows::AddMachine, "unable to get list of Machine objects"},
  };
  for (const Step& s : steps) {
    base::Error err = EachItem(cc, s.apiVersion, s.kind, opts, rows, s.add);
    if (err) return base::Wrap(base::Wrap(err, s.failure), "unable to retrieve combined cluster info");
  }
  return rows.TakeRows(Now());
}

}  // namespace client
