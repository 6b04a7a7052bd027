// Describe, delete, annotation test and admin credentials of one workload
// cluster, and the cluster client of a workload cluster itself.
#include "base/file.h"
#include "base/format.h"
#include "capi/core_v1beta2_fwd.h"
#include "kube/kubeconfig.h"
#include "kube/status.h"
#include "log/log.h"
#include "tree/discovery.h"
#include "zel/client/client.h"
#include "zel/client/kubeconfig_merge.h"
#include "zel/zelconfig/utils.h"

namespace client {
namespace {

// Holds just the type of the object. Name and namespace travel as separate arguments of the calls
// that fill this document in, so it starts without metadata.
json::Value ClusterDoc() {
  json::Value c = json::Value::Object();
  c.Set("apiVersion", json::Value(capi::core::v1beta2::kGroupVersion));
  c.Set("kind", json::Value("Cluster"));
  return c;
}

}  // namespace

// Obtains this client's own cluster client and passes it on; the variant below does the work for
// callers that already hold one. The flags go through unchanged.
base::Result<DescribeClusterAnswer> ZelClient::DescribeCluster(const std::string& clusterName, const std::string& ns,
                                                               const std::string& showOtherConditions,
                                                               bool showDetails, bool showGroupMembers,
                                                               bool showV1Beta1) {
  auto cc = getClusterClient();
  if (!cc.ok()) return base::Wrap(cc.error(), "unable to get cluster client while listing kubernetes clusters");
  return DescribeClusterWithClusterClient(**cc, clusterName, ns, showOtherConditions, showDetails, showGroupMembers,
                                          showV1Beta1);
}

base::Result<DescribeClusterAnswer> ZelClient::DescribeClusterWithClusterClient(
    clusterclient::Client& cc, const std::string& clusterName, const std::string& ns,
    const std::string& showOtherConditions, bool showDetails, bool showGroupMembers, bool showV1Beta1) {
  // The typed client comes back as a shared pointer that can be null, so it is tested before the
  // first use and reported as an error.
  std::shared_ptr<clusterclient::CrtClient> typed = cc.GetClientSet();
  if (!typed) {
    return base::Error("unable to get cluster client while listing kubernetes clusters and return nil cluster client");
  }
  base::Context ctx = base::Context::Background();
  DescribeClusterAnswer out;
  out.Cluster = ClusterDoc();
  // Reading the Cluster comes first: if it cannot be fetched, the error returns here and no object
  // tree is built.
  BASE_RETURN_IF_ERROR(typed->Get(ctx, ns, clusterName, out.Cluster));
  tree::DiscoverOptions opts;
  opts.ShowOtherConditions = showOtherConditions;
  opts.Echo = showDetails;
  opts.Grouping = showGroupMembers;
  opts.V1Beta1 = showV1Beta1;
  BASE_ASSIGN_OR_RETURN(tree::ObjectTree objs, tree::Discovery(ctx, typed->Kube(), ns, clusterName, opts));
  out.Objs = std::make_shared<tree::ObjectTree>(std::move(objs));
  return out;
}

// Works on a local copy of the namespace: the same string goes to SetNamespace and then to
// DeleteCluster, and the caller's options stay as they were. If setting the namespace fails,
// nothing is deleted.
base::Error ZelClient::DeleteWorkloadCluster(const DeleteWorkloadClusterOptions& options) {
  auto cc = getClusterClient();
  if (!cc.ok()) return base::Wrap(cc.error(), "unable to get cluster client while deleting cluster");
  std::string ns = options.Namespace;
  BASE_RETURN_IF_ERROR((*cc)->SetNamespace(ns));
  return (*cc)->DeleteCluster(options.ClusterName, ns);
}

// Answers whether the annotation key is present; its value is not looked at, so a key with an
// empty value still gives true.
base::Result<bool> ZelClient::GetWorkloadClusterAnnotations(const std::string& clusterName, const std::string& ns,
                                                            const std::string& key) {
  auto cc = getClusterClient();
  if (!cc.ok()) return base::Wrap(cc.error(), "unable to get cluster client while deleting cluster");
  std::string namespace_ = ns;
  // An empty namespace means the current one of the cluster client, looked up before the read
  // because GetResource gets the namespace explicitly.
  if (namespace_.empty()) {
    auto current = (*cc)->GetCurrentNamespace();
    if (!current.ok()) return base::Wrap(current.error(), "failed to get current namespace");
    namespace_ = *current;
  }
  json::Value cluster = ClusterDoc();
  BASE_RETURN_IF_ERROR((*cc)->GetResource(cluster, clusterName, namespace_, nullptr, std::nullopt));
  // A Cluster without metadata or annotations gives a null pointer here, which answers false
  // rather than an error. The null test must stay first, as the other two dereference the pointer.
  const json::Value* annotations = cluster.Find({"metadata", "annotations"});
  return annotations != nullptr && annotations->is_object() && annotations->Contains(key);
}

base::Result<std::pair<std::string, std::string>> ZelClient::GetWorkloadClusterCredentials(
    const GetWorkloadClusterCredentialsOptions& options) {
  auto cc = getClusterClient();
  if (!cc.ok()) {
    return base::Wrap(cc.error(), "unable to get cluster client while getting workload cluster credentials");
  }
  return GetWorkloadClusterCredentialsWithClusterClient(**cc, options.ClusterName, options.Namespace,
                                                        options.ExportFile);
}

// Fetches the admin kubeconfig, merges it into exportFile and answers the admin context's name
// with exportFile as it was given. An empty exportFile makes the merge write to the default
// kubeconfig file, yet the pair still carries the empty string.
base::Result<std::pair<std::string, std::string>> ZelClient::GetWorkloadClusterCredentialsWithClusterClient(
    clusterclient::Client& cc, const std::string& clusterName, const std::string& ns, const std::string& exportFile) {
  logging::V(3)->Infof("Retrieving credentials for workload cluster %s \n", clusterName);
  std::string namespace_ = ns;
  BASE_RETURN_IF_ERROR(cc.SetNamespace(namespace_));
  auto admin = cc.GetKubeConfigForCluster(clusterName, namespace_,
                                          clusterclient::PollOptions{base::Second, 3 * base::Second});
  if (!admin.ok()) {
    return base::Wrap(admin.error(), "unable to get cluster kubeconfig. Make sure the cluster name and namespace is correct");
  }
  logging::V(3)->Infof("Merging credentials into kubeconfig file %s \n", cc.GetCurrentKubeconfigFile());
  if (base::Error err = MergeKubeConfigWithoutSwitchContext(*admin, exportFile)) {
    return base::Wrap(err, "unable to merge cluster kubeconfig into the current kubeconfig path");
  }
  // The name is taken from the fetched text, not from the merged file, because an existing file
  // keeps its own current context through the merge.
  auto parsed = kube::Kubeconfig::Parse(*admin);
  if (!parsed.ok()) return base::Wrap(parsed.error(), "unable to get context from kubeconfig");
  return std::make_pair(std::string(parsed->CurrentContext()), exportFile);
}

base::Result<WorkloadClusterClient> ZelClient::getWorkloadClusterClient(const std::string& clusterName,
                                                                        const std::string& ns) {
  // The file is removed on every path, from before it exists.
  WorkloadClusterClient out;
  // The path goes to out.kubeconfigFile as well as to the result, so the returned value stays tied
  // to the file the client is built from.
  auto file = utils::CreateTempFile("", "workload-kubeconfig", &out.kubeconfigFile);
  if (!file.ok()) {
    return base::Wrap(file.error(), "unable to create temporary file to save workload cluster kubeconfig");
  }
  auto creds = GetWorkloadClusterCredentials({clusterName, ns, *file});
  if (!creds.ok()) return base::Wrap(creds.error(), "unable to get workload cluster credentials");
  clusterclient::Options opts;
  opts.OperationTimeout = o_.timeout;
  opts.clock = o_.clock;
  if (!o_.clusterClientFactory) return base::Error("unable to create workload cluster client: no factory");
  // The context is named explicitly: the temporary file already existed when the credentials were
  // merged, so its current context was not switched to the admin one.
  auto wc = o_.clusterClientFactory->NewClient(*file, creds->first, opts);
  if (!wc.ok()) return base::Wrap(wc.error(), "unable to create workload cluster client");
  out.client = *wc;
  return out;
}

}  // namespace client
