// Cluster queries and patches.
#include "apis/kubernetes_v1alpha1.h"
#include "apis/run_v1alpha1.h"
#include "apis/run_v1alpha2.h"
#include "base/format.h"
#include "base/strings.h"
#include "capi/clusterctl_v1alpha3.h"
#include "capi/core_v1beta2.h"
#include "clusterclient/client_internal.h"
#include "clusterclient/utils.h"
#include "k8s/core_v1.h"
#include "kube/status.h"
#include "log/log.h"

namespace clusterclient {
namespace {

// The order matters to callers: IsRegionalCluster reports the first of these that is missing.
constexpr const char* kRequiredProviders[] = {"CoreProvider", "BootstrapProvider", "InfrastructureProvider",
                                              "ControlPlaneProvider"};

// Whether the resource list at `path` holds the OrrinKubernetesCluster kind.
base::Result<bool> ServesCoralloKindAt(kube::RestClient& rest, const std::string& path) {
  base::Result<std::string> res = rest.Do(Background(), {.path = path});
  if (!res.ok()) {
    // A listed version whose resources can't be found counts as not serving the kind, so the
    // caller goes on to the next version. Other failures end the search, because they leave the
    // answer open.
    if (kube::IsNotFound(res.error())) return false;
    return base::Wrap(res.error(), base::Sprintf("failed to get resources in %s", path));
  }
  return ServesCoralloKind(*res);
}

}  // namespace

base::Result<bool> ServesCoralloKind(std::string_view resource_list) {
  base::Result<json::Value> list = json::Parse(resource_list);
  if (!list.ok()) return base::Wrap(list.error(), "unable to unmarshall the resources list");
  const json::Value* resources = list->Find("resources");
  // A document without a resources array answers false and is not an error; only text that isn't
  // JSON fails above.
  if (resources == nullptr || !resources->is_array()) return false;
  for (const json::Value& r : resources->items()) {
    const json::Value* kind = r.Find("kind");
    if (kind == nullptr) continue;
    // An entry without a kind is passed over, but a kind that isn't a text makes the whole list
    // unreadable.
    if (!kind->is_string()) return base::Error("unable to read the resource kind: not a text");
    if (kind->string_value() == "OrrinKubernetesCluster") return true;
  }
  return false;
}

base::Result<std::vector<std::string>> CoralloGroupVersions(std::string_view group_doc) {
  BASE_ASSIGN_OR_RETURN(json::Value group, json::Parse(group_doc));
  const json::Value* gv = group.Find({"preferredVersion", "groupVersion"});
  // The preferred version is required. A document such as {} therefore ends in this error and not
  // in an empty list, so callers can rely on at least one version.
  if (gv == nullptr || !gv->is_string()) {
    return base::Wrap(base::Error("groupVersion is not found"), "failed to read group version");
  }
  // The preferred version first, then the group's other served versions: the
  // kind may be served only at a version that is not the preferred one.
  std::vector<std::string> versions{std::string(gv->string_value())};
  if (const json::Value* vs = group.Find("versions"); vs != nullptr && vs->is_array()) {
    for (const json::Value& v : vs->items()) {
      std::string_view other = v.GetString({"groupVersion"}).value_or("");
      // The preferred version usually appears in this array as well and is left out here. With v1
      // preferred and v1, v2 listed, the result is v1, v2, and v1 isn't asked for twice.
      if (!other.empty() && other != versions.front()) versions.emplace_back(other);
    }
  }
  return versions;
}

// The file is read again on each call, so a change made to it between two calls is seen by the
// second.
base::Result<kube::Kubeconfig> ClientImpl::LoadOwnKubeconfig() const { return kube::LoadFile(kubeConfigPath_); }

base::Result<std::string> ClientImpl::GetCurrentKubeContext() {
  base::Result<kube::Kubeconfig> cfg = LoadOwnKubeconfig();
  if (!cfg.ok()) return base::Wrap(cfg.error(), base::Sprintf("failed to load kubeconfig file from %q", kubeConfigPath_));
  // This is the context the file names as current, even if the client was built for a different
  // one.
  return std::string(cfg->CurrentContext());
}

base::Result<std::string> ClientImpl::GetCurrentClusterName(std::string_view context) {
  base::Result<kube::Kubeconfig> cfg = LoadOwnKubeconfig();
  if (!cfg.ok()) return base::Wrap(cfg.error(), base::Sprintf("failed to load kubeconfig file from %q", kubeConfigPath_));
  // An empty argument means the file's current context. The client's own currentContext_ isn't
  // consulted, in contrast to GetCurrentNamespace.
  std::string name = context.empty() ? std::string(cfg->CurrentContext()) : std::string(context);
  const json::Value* ctx = cfg->Context(name);
  if (ctx == nullptr) return base::Errorf("unable to find cluster name from kubeconfig file: %q", kubeConfigPath_);
  // A context that names no cluster gives an empty text and no error, while a context missing from
  // the file is an error.
  return std::string(ctx->GetString({"cluster"}).value_or(""));
}

base::Result<std::string> ClientImpl::GetCurrentNamespace() {
  base::Result<kube::Kubeconfig> cfg = LoadOwnKubeconfig();
  if (!cfg.ok()) return base::Wrap(cfg.error(), "failed to load Kubeconfig");
  // The context the client was built for comes before the file's current one, so the namespace
  // fits the cluster the client talks to.
  std::string name = currentContext_.empty() ? std::string(cfg->CurrentContext()) : currentContext_;
  const json::Value* ctx = cfg->Context(name);
  if (ctx == nullptr) return base::Errorf("failed to get context %q from %q", name, kubeConfigPath_);
  std::string ns(ctx->GetString({"namespace"}).value_or(""));
  // As in kubectl, a context without a namespace means "default".
  return ns.empty() ? std::string("default") : ns;
}

base::Error ClientImpl::SetNamespace(std::string& ns) {
  // A namespace the caller has chosen is left alone and the kubeconfig isn't read. On failure the
  // argument stays empty.
  if (!ns.empty()) return {};
  base::Result<std::string> cur = GetCurrentNamespace();
  if (!cur.ok()) return base::Wrap(cur.error(), "failed to get current namespace");
  ns = std::move(*cur);
  return {};
}

base::Result<std::string> ClientImpl::GetKubernetesVersion() {
  BASE_ASSIGN_OR_RETURN(ServerVersionInfo v, discoveryClient_->ServerVersion());
  return v.GitVersion;
}

base::Error ClientImpl::IsRegionalCluster() {
  capi::clusterctl::v1alpha3::ProviderList providers;
  // One list request serves for the four types; the loop below only compares what it brought.
  BASE_RETURN_IF_ERROR(ListResources(providers, {}));
  for (const char* type : kRequiredProviders) {
    bool found = false;
    for (const auto& p : providers.Items) found = found || p.Type == type;
    if (!found) return base::Errorf("not a valid management cluster, missing provider: %s", type);
  }
  return {};
}

// Answers in two steps: the group document gives the versions, then each version's resource list
// is searched for the kind. A group the server doesn't know means false. A server that can't be
// reached is an error, so that callers don't mistake an outage for a plain cluster.
base::Result<bool> ClientImpl::IsCoralloRegionalCluster() {
  kube::RestClient& rest = discoveryClient_->RESTClient();
  base::Result<std::string> body = rest.Do(Background(), {.path = "/apis/run.orrin.halvex.com"});
  std::string text;
  if (!body.ok()) {
    if (kube::IsNotFound(body.error())) return false;
    // An error without a server status came from somewhere else, such as the connection, and is
    // passed on unchanged.
    const kube::StatusError* se = body.error().Find<kube::StatusError>();
    if (se == nullptr) return body.error();
    // A status sent by the server goes through the same parsing as a normal answer. Unless it
    // holds a preferred version, the caller gets the "groupVersion is not found" error.
    text = se->status.is_null() ? std::string("{}") : se->status.ToString();
  } else {
    text = std::move(*body);
  }
  BASE_ASSIGN_OR_RETURN(std::vector<std::string> versions, CoralloGroupVersions(text));
  for (const std::string& version : versions) {
    BASE_ASSIGN_OR_RETURN(std::string path, kube::GroupVersionPath(version));
    BASE_ASSIGN_OR_RETURN(bool found, ServesCoralloKindAt(rest, path));
    // The search stops at the first version that serves the kind. As the preferred version comes
    // first, one resource list is enough when the kind is served there.
    if (found) return true;
  }
  return false;
}

base::Result<bool> ClientImpl::VerifyExistenceOfCRD(std::string_view resource, std::string_view group) {
  BASE_ASSIGN_OR_RETURN(std::vector<kube::APIGroup> groups, discoveryClient_->ServerGroups());
  for (const kube::APIGroup& g : groups) {
    // Group names are matched without regard to case, but the resource name below must match
    // exactly, so "Clusters" isn't found where "clusters" is.
    if (!base::EqualFoldASCII(g.name, group)) continue;
    for (const std::string& v : g.versions) {
      // The core group has an empty name and its versions stand alone: "v1", not "/v1".
      std::string gv = g.name.empty() ? v : g.name + "/" + v;
      // A failure to read one version ends the whole search with an error, since a false would
      // claim more than was checked.
      BASE_ASSIGN_OR_RETURN(std::vector<kube::APIResource> rs, discoveryClient_->ServerResourcesForGroupVersion(gv));
      for (const kube::APIResource& r : rs) {
        if (r.name == resource) return true;
      }
    }
  }
  return false;
}

base::Result<std::vector<capi::core::v1beta2::Cluster>> ClientImpl::ListClusters(std::string_view ns) {
  capi::core::v1beta2::ClusterList list;
  ListOptions lo;
  // An empty namespace leaves the list unrestricted, so it covers all namespaces.
  lo.Namespace = std::string(ns);
  BASE_RETURN_IF_ERROR(ListResources(list, lo));
  return std::vector<capi::core::v1beta2::Cluster>(list.Items.begin(), list.Items.end());
}

base::Result<std::vector<json::Value>> ClientImpl::GetVirtualMachineClasses(std::string_view ns) {
  // No typed record is used for this kind. The list is a plain JSON value, so apiVersion and kind
  // have to be set before the request to tell what to list.
  json::Value list = json::Value::Object();
  list.Set("apiVersion", "kelvoro.halvex.com/v1alpha2");
  list.Set("kind", "VirtualMachineClassList");
  ListOptions lo;
  lo.Namespace = std::string(ns);
  BASE_RETURN_IF_ERROR(ListResources(list, lo));
  std::vector<json::Value> out;
  // A reply without items gives an empty vector.
  if (const json::Value* items = list.Find("items")) {
    for (const json::Value& i : items->items()) out.push_back(i);
  }
  return out;
}

base::Result<bool> ClientImpl::IsClusterExist(std::string_view name, std::string_view ns) {
  capi::core::v1beta2::Cluster cluster;
  base::Error err = GetResource(cluster, name, ns, nullptr, std::nullopt);
  if (!err) return true;
  // Only "not found" is a no. Other failures, such as missing rights, are returned, because they
  // don't show that the cluster is absent.
  if (kube::IsNotFound(err)) return false;
  return err;
}

// True only if three things hold: the cluster has a topology, the topology names a class, and no
// OrrinKubernetesCluster owns the cluster. DeleteCluster relies on the answer to choose which
// object to delete. A missing cluster is an error here, not false.
base::Result<bool> ClientImpl::IsClusterClassBased(std::string_view name, std::string_view ns) {
  capi::core::v1beta2::Cluster cluster;
  BASE_RETURN_IF_ERROR(GetResource(cluster, name, ns, nullptr, std::nullopt));
  if (!cluster.Spec.Topology.has_value()) return false;
  const auto& topo = *cluster.Spec.Topology;
  // The class can be named in two places, and ClassRef is preferred when both are filled. The view
  // points into cluster, which lives until the function returns.
  std::string_view cls = !topo.ClassRef.Name.empty() ? std::string_view(topo.ClassRef.Name) : topo.Class;
  if (cls.empty()) return false;
  for (const auto& o : cluster.ObjectMeta.OwnerReferences) {
    // An owned cluster may well have a class, but it has to be handled through its owner, so it
    // counts as the other kind.
    if (o.Kind == "OrrinKubernetesCluster") return false;
  }
  return true;
}

base::Result<apis::run::v1alpha2::OrrinKubernetesCluster> ClientImpl::GetCoralloClusterObject(std::string_view name,
                                                                                              std::string_view ns) {
  std::string namespace_(ns);
  if (namespace_.empty()) {
    // Resolved here rather than left empty, so that the error below can name the namespace that
    // was searched.
    BASE_ASSIGN_OR_RETURN(namespace_, GetCurrentNamespace());
  }
  apis::run::v1alpha2::OrrinKubernetesCluster okc;
  base::Error err = GetResource(okc, name, namespace_, nullptr, std::nullopt);
  if (err) return base::Wrap(err, base::Sprintf("failed to get OKC object in namespace: '%s'", namespace_));
  return okc;
}

base::Result<std::vector<apis::kubernetes::v1alpha1::KubernetesRelease>> ClientImpl::GetKubernetesReleases(
    std::string_view prefix) {
  apis::kubernetes::v1alpha1::KubernetesReleaseList list;
  // The getter fills list through the reference and leaves the std::any untouched; the poll serves
  // only for its retries. With 5 s and 10 s, a list that fails quickly is tried twice before the
  // last error is returned.
  base::Result<std::any> r = poller().PollImmediateWithGetter(5 * base::Second, 10 * base::Second, [&](const base::Context&, std::any&) {
    return ListResources(list, {});
  });
  if (!r.ok()) return base::Wrap(r.error(), "failed to list current Kr's");
  std::vector<apis::kubernetes::v1alpha1::KubernetesRelease> out;
  // Items is absent when the server sent none, which gives an empty result and no error.
  if (list.Items.has_value()) {
    for (const auto& kr : *list.Items) {
      if (prefix.empty() || base::HasPrefix(kr.ObjectMeta.Name, prefix)) out.push_back(kr);
    }
  }
  return out;
}

namespace {
base::Error PatchInactiveLabel(Client& c, std::string_view release, bool inactive) {
  apis::run::v1alpha1::OrrinKubernetesRelease okr;
  // In a JSON merge patch a value sets the key and null removes it. Sending an empty text to
  // activate a release would leave the label in place and the release still marked.
  std::string patch = inactive ? R"({"metadata":{"labels":{"inactive":""}}})" : R"({"metadata":{"labels":{"inactive":null}}})";
  base::Error err = c.PatchResource(okr, release, "", patch, kube::PatchType::kMerge,
                                    PollOptions{5 * base::Second, 10 * base::Second});
  if (err) return base::Wrap(err, "unable to patch the OKr object with inactive label");
  return {};
}
}  // namespace

base::Error ClientImpl::DeactivateOrrinKubernetesReleases(std::string_view release) {
  return PatchInactiveLabel(*this, release, true);
}
base::Error ClientImpl::ActivateOrrinKubernetesReleases(std::string_view release) {
  return PatchInactiveLabel(*this, release, false);
}

base::Result<json::Value> ClientImpl::GetPackage(std::string_view name, std::string_view ns) {
  logging::V(9)->Infof("getting package:%s in namespace:%s", name, ns);
  json::Value pkg = json::Value::Object();
  pkg.Set("apiVersion", "data.packaging.brisko.dev/v1alpha1");
  pkg.Set("kind", "Package");
  // Keeps polling up to the client's operation time-out, so the call can take that long when the
  // package can't be read.
  base::Error err = GetResource(pkg, name, ns, nullptr, PollOptions{5 * base::Second, opts_.OperationTimeout});
  if (err) return base::Wrap(err, base::Sprintf("unable to get the package: '%s' in namespace: '%s'", name, ns));
  return pkg;
}

base::Result<std::string> ClientImpl::GetSecretValue(std::string_view secret, std::string_view key,
                                                     std::string_view ns, std::optional<PollOptions> poll) {
  // Callers who pass no options still get polling here, every 5 s up to the operation time-out.
  // This lets them wait for a secret that is still to be written.
  if (!poll) poll = PollOptions{5 * base::Second, opts_.OperationTimeout};
  k8s::core::v1::Secret s;
  BASE_RETURN_IF_ERROR(GetResource(s, secret, ns, nullptr, poll));
  auto it = s.Data.find(std::string(key));
  // Polling covers the read of the secret, not its content: once the secret is there, a missing
  // key fails at once and isn't waited for.
  if (it == s.Data.end()) return base::Errorf("Unable to obtain %s field from secret's data", key);
  // Data holds bytes; they are copied into the text as they stand, without further decoding.
  return std::string(it->second.begin(), it->second.end());
}

base::Result<std::string> ClientImpl::GetKubeConfigForCluster(std::string_view name, std::string_view ns,
                                                              std::optional<PollOptions> poll) {
  logging::V(4)->Info("getting secret for cluster");
  // For the cluster prod-1 this reads the key "value" of the secret prod-1-kubeconfig, in the
  // cluster's own namespace.
  return GetSecretValue(std::string(name) + "-kubeconfig", "value", ns, poll);
}

base::Error ClientImpl::PatchClusterObjectWithPollOptions(std::string_view name, std::string_view ns,
                                                          std::string_view patch, std::optional<PollOptions> poll) {
  capi::core::v1beta2::Cluster cluster;
  // As a merge patch, the text needs to hold only the fields to change, and fields it doesn't
  // mention stay as they are.
  base::Error err = PatchResource(cluster, name, ns, patch, kube::PatchType::kMerge, poll);
  if (err) return base::Wrap(err, "unable to patch the cluster object");
  return {};
}

base::Error ClientImpl::PatchClusterObject(std::string_view name, std::string_view ns, std::string_view patch) {
  // Supplies poll options of its own; a caller who wants others uses
  // PatchClusterObjectWithPollOptions.
  return PatchClusterObjectWithPollOptions(name, ns, patch, PollOptions{30 * base::Second, 300 * base::Second});
}

base::Error ClientImpl::ScaleCoralloClusterControlPlane(std::string_view name, std::string_view ns, int32_t replicas) {
  // Read first, so that a missing cluster is reported by name and namespace before a patch is
  // sent.
  BASE_ASSIGN_OR_RETURN(apis::run::v1alpha2::OrrinKubernetesCluster okc, GetCoralloClusterObject(name, ns));
  std::string patch =
      base::Sprintf(R"([{"op":"replace","path":"/spec/topology/controlPlane/replicas","value":%d}])", replicas);
  logging::V(3)->Infof("Applying OrrinKubernetesCluster controlplane replicas update patch: %s", patch);
  base::Error err = PatchResource(okc, name, ns, patch, kube::PatchType::kJSON, std::nullopt);
  if (err) return base::Wrap(err, "unable to patch the cluster controlPlane count");
  return {};
}

base::Error ClientImpl::PatchK8SVersionToCoralloCluster(std::string_view name, std::string_view ns,
                                                        std::string_view version) {
  // The object is needed before patching, because the patch must address each node pool by its
  // index and only the object tells how many there are.
  base::Result<apis::run::v1alpha2::OrrinKubernetesCluster> okc = GetCoralloClusterObject(name, ns);
  if (!okc.ok()) return base::Wrap(okc.error(), "failed to patch kubernetes version");
  std::string release = GetKRNameFromKRVersion(version);
  // Release objects are named with a leading v, so 1.31.0+build.1 ends up as v1.31.0---build.1.
  // The check keeps a version that already has its v from getting a second one.
  if (!base::HasPrefix(release, "v")) release = "v" + release;
  std::vector<JSONPatch> ops{{"replace", "/spec/topology/controlPlane/okr/reference/name", release}};
  // With two node pools the patch holds three operations: the control plane, nodePools/0 and
  // nodePools/1. A JSON patch applies as a whole or not at all, so the control plane and the pools
  // can't end up on different releases through a failure halfway.
  if (okc->Spec.Topology.NodePools.has_value()) {
    for (size_t i = 0; i < okc->Spec.Topology.NodePools->size(); ++i) {
      ops.push_back({"replace", base::Sprintf("/spec/topology/nodePools/%d/okr/reference/name", i), release});
    }
  }
  std::string patch = MarshalJSONPatch(ops);
  logging::V(3)->Infof("Applying OrrinKubernetesCluster kubernetes version update patch: %s", patch);
  base::Error err = PatchResource(*okc, name, ns, patch, kube::PatchType::kJSON, std::nullopt);
  if (err) return base::Wrap(err, "unable to patch the k8s version for okc object");
  return {};
}

base::Error ClientImpl::DeleteCluster(std::string_view name, std::string_view ns) {
  // Determined first because the two kinds are deleted through different objects. If the type
  // can't be read, nothing is deleted.
  base::Result<bool> cc = IsClusterClassBased(name, ns);
  if (!cc.ok()) return base::Wrap(cc.error(), "unable to determine cluster type");
  if (*cc) {
    // Name and namespace are enough to delete by, so the cluster isn't fetched again.
    capi::core::v1beta2::Cluster cluster;
    cluster.ObjectMeta.Name = std::string(name);
    cluster.ObjectMeta.Namespace = std::string(ns);
    return DeleteResource(cluster);
  }
  // Reached for clusters without a class and for those owned by an OrrinKubernetesCluster. Both
  // are expected to have such an object under the same name; without one, the call fails here and
  // the Cluster is left untouched.
  base::Result<apis::run::v1alpha2::OrrinKubernetesCluster> okc = GetCoralloClusterObject(name, ns);
  if (!okc.ok()) {
    return base::Error(base::Sprintf("failed to get orrinkubernetescluster object for delete: %s", okc.error().Message()),
                       okc.error());
  }
  return DeleteResource(*okc);
}

}  // namespace clusterclient
