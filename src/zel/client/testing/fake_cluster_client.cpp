/*
 * Answers cluster client requests from a map of JSON documents keyed by kind, namespace and name,
 * so tests run without a server. A test fills the map through Put and may plan failures by
 * operation name. A request first passes through Count, which tallies it and returns the planned
 * failure, if there is one, before the map is touched. The generic resource calls live in a
 * template over the client interface, and the cluster-specific ones build on it.
 */
#include "zel/client/testing/fake_cluster_client.h"

#include "apis/run_v1alpha2.h"
#include "base/strings.h"
#include "kube/client.h"

namespace client::testing {
namespace {

// The reference leads to the caller's own document, which is how GetResource and ListResources
// hand back results. The object must hold a json::Value, as the pointer is not checked.
json::Value& Doc(clusterclient::Object obj) { return *obj.As<json::Value>(); }

std::string KindOf(const json::Value& v) { return std::string(v.GetString({"kind"}).value_or("")); }

}  // namespace

base::Error NotFoundError(std::string_view what) {
  auto p = std::make_shared<kube::StatusError>();
  p->reason = "NotFound";
  p->code = 404;
  p->message = base::Sprintf("%s not found", what);
  return base::Error(p->message).WithPayload(p);
}

template <class Base>
base::Error FakeResourcesOf<Base>::Count(std::string_view op) const {
  // Const requests are tallied too, hence the cast.
  auto* self = const_cast<FakeResourcesOf*>(this);
  // Raised before the failure lookup, so failed requests count as well.
  self->requests[std::string(op)]++;
  auto it = failures.find(std::string(op));
  return it == failures.end() ? base::Error() : it->second;
}

template <class Base>
base::Error FakeResourcesOf<Base>::Unfaked(std::string_view op) const {
  return base::Errorf("the fake cluster client does not serve %s", op);
}

template <class Base>
void FakeResourcesOf<Base>::Put(json::Value obj) {
  std::string kind = KindOf(obj);
  std::string ns(obj.GetString({"metadata", "namespace"}).value_or(""));
  std::string name(obj.GetString({"metadata", "name"}).value_or(""));
  // The key parts are copied out before the move. An object with the same key is replaced, and a
  // missing namespace or name becomes an empty key part.
  objects[{kind, ns, name}] = std::move(obj);
}

template <class Base>
int FakeResourcesOf<Base>::TotalRequests() const {
  int n = 0;
  for (const auto& [op, count] : requests) n += count;
  return n;
}

template <class Base>
base::Error FakeResourcesOf<Base>::CreateResource(clusterclient::Object obj, std::string_view, std::string_view,
                                              const clusterclient::CreateOptions&) {
  BASE_RETURN_IF_ERROR(Count("CreateResource"));
  // Works on a copy, so the version set below does not appear in the caller's document.
  json::Value v = Doc(obj);
  v["metadata"].Set("resourceVersion", json::Value("1"));
  Put(v);
  return {};
}

template <class Base>
base::Error FakeResourcesOf<Base>::UpdateResource(clusterclient::Object obj, std::string_view, std::string_view,
                                              const clusterclient::UpdateOptions&) {
  BASE_RETURN_IF_ERROR(Count("UpdateResource"));
  json::Value v = Doc(obj);
  std::string kind = KindOf(v);
  std::string ns(v.GetString({"metadata", "namespace"}).value_or(""));
  std::string name(v.GetString({"metadata", "name"}).value_or(""));
  auto it = objects.find({kind, ns, name});
  if (it == objects.end()) return NotFoundError(name);
  // Two documents without a version compare as equal and pass.
  if (it->second.GetString({"metadata", "resourceVersion"}) != v.GetString({"metadata", "resourceVersion"})) {
    return base::Error("the object has been modified");
  }
  // A document read at "1" no longer matches after this update.
  v["metadata"].Set("resourceVersion", json::Value("2"));
  it->second = std::move(v);
  return {};
}

base::Error FakeClusterClient::DeleteCluster(std::string_view name, std::string_view ns) {
  BASE_RETURN_IF_ERROR(Count("DeleteCluster"));
  // Only noted, for example as "team-a/wc-1"; the stored objects stay.
  deleted.push_back(base::Sprintf("%s/%s", ns, name));
  return {};
}

base::Result<std::string> FakeClusterClient::GetCurrentNamespace() {
  BASE_RETURN_IF_ERROR(Count("GetCurrentNamespace"));
  return currentNamespace;
}

base::Error FakeClusterClient::SetNamespace(std::string& ns) {
  BASE_RETURN_IF_ERROR(Count("SetNamespace"));
  // Fills in the caller's string, so an empty namespace is resolved once the call returns.
  if (ns.empty()) ns = currentNamespace;
  return {};
}

base::Result<std::string> FakeClusterClient::GetKubeConfigForCluster(std::string_view name, std::string_view ns,
                                                                     std::optional<clusterclient::PollOptions>) {
  BASE_RETURN_IF_ERROR(Count("GetKubeConfigForCluster"));
  // For cluster wc-1 this looks up the Secret wc-1-kubeconfig in the given namespace and returns
  // its value as stored, without decoding.
  std::string secret = base::Sprintf("%s-kubeconfig", name);
  auto it = objects.find({"Secret", std::string(ns), secret});
  if (it == objects.end()) return NotFoundError(base::Sprintf("secrets \"%s\"", secret));
  return std::string(it->second.GetString({"data", "value"}).value_or(""));
}

base::Result<bool> FakeClusterClient::IsCoralloRegionalCluster() {
  BASE_RETURN_IF_ERROR(Count("IsCoralloRegionalCluster"));
  return servesOrrinClusters;
}

base::Result<apis::run::v1alpha2::OrrinKubernetesCluster> FakeClusterClient::GetCoralloClusterObject(
    std::string_view name, std::string_view ns) {
  BASE_RETURN_IF_ERROR(Count("GetCoralloClusterObject"));
  auto it = objects.find({"OrrinKubernetesCluster", std::string(ns), std::string(name)});
  if (it == objects.end()) return NotFoundError(name);
  return kube::DecodeAs<apis::run::v1alpha2::OrrinKubernetesCluster>(it->second);
}

template <class Base>
base::Error FakeResourcesOf<Base>::GetResource(clusterclient::Object obj, std::string_view name, std::string_view ns,
                                           clusterclient::PostVerifyrFunc, std::optional<clusterclient::PollOptions>) {
  BASE_RETURN_IF_ERROR(Count("GetResource"));
  json::Value& v = Doc(obj);
  // The kind is taken from the caller's document, which must therefore have it set before the
  // call.
  auto it = objects.find({KindOf(v), std::string(ns), std::string(name)});
  if (it == objects.end()) return NotFoundError(base::Sprintf("%s \"%s\"", KindOf(v), name));
  v = it->second;
  return {};
}

template <class Base>
base::Error FakeResourcesOf<Base>::ListResources(clusterclient::Object list, const clusterclient::ListOptions& opts) {
  BASE_RETURN_IF_ERROR(Count("ListResources"));
  json::Value& v = Doc(list);
  // Lets a test fail the listing of one kind alone, with a key such as
  // "ListResources:ClusterList".
  if (auto it = failures.find("ListResources:" + KindOf(v)); it != failures.end()) return it->second;
  // Objects are stored under their own kind, so "ClusterList" has to become "Cluster" to match.
  std::string kind(base::TrimSuffix(KindOf(v), "List"));
  json::Value items = json::Value::Array();
  for (const auto& [key, obj] : objects) {
    if (std::get<0>(key) != kind) continue;
    // An empty namespace lists across all of them.
    if (!opts.Namespace.empty() && std::get<1>(key) != opts.Namespace) continue;
    items.push_back(obj);
  }
  v.Set("items", std::move(items));
  return {};
}

// The template bodies are in this source file, so other files can link only against the
// instantiations made here. A further base type needs its own line.
template class FakeResourcesOf<clusterclient::Resources>;
template class FakeResourcesOf<clusterclient::Client>;

}  // namespace client::testing
