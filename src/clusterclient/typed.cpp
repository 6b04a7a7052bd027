// The shared scheme, the Object handle and the standard typed, discovery and
// dynamic clients over src/kube.
#include <algorithm>
#include <mutex>

#include "apis/addons_v1alpha1_fwd.h"
#include "apis/cli_v1alpha1_fwd.h"
#include "apis/cni_v1alpha1_fwd.h"
#include "apis/config_v1alpha1_fwd.h"
#include "apis/cpi_v1alpha1_fwd.h"
#include "apis/csi_v1alpha1_fwd.h"
#include "apis/kubernetes_v1alpha1_fwd.h"
#include "apis/rdx_v1alpha1_fwd.h"
#include "apis/run_v1alpha1_fwd.h"
#include "apis/run_v1alpha2_fwd.h"
#include "apis/run_v1alpha3_fwd.h"
#include "apis/schemes.h"
#include "base/format.h"
#include "base/strings.h"
#include "base/url.h"
#include "capi/addons_v1beta2_fwd.h"
#include "capi/bootstrap_v1beta2_fwd.h"
#include "capi/clusterctl_v1alpha3_fwd.h"
#include "capi/controlplane_v1beta2_fwd.h"
#include "capi/core_v1beta2_fwd.h"
#include "capi/infra_v1beta1_fwd.h"
#include "capi/raw.h"
#include "capi/schemes.h"
#include "clusterclient/client_internal.h"
#include "k8s/apiextensions_v1_fwd.h"
#include "k8s/apps_v1_fwd.h"
#include "k8s/batch_v1_fwd.h"
#include "k8s/core_v1_fwd.h"
#include "k8s/rbac_v1_fwd.h"
#include "k8s/schemes.h"
#include "kelvoro/scheme.h"
#include "kube/object.h"
#include "kube/status.h"
#include "packaging/datapackaging_v1alpha1_fwd.h"
#include "packaging/dorvctrl_v1alpha1_fwd.h"
#include "packaging/install_v1alpha1_fwd.h"
#include "packaging/schemes.h"

namespace clusterclient {
namespace {

// Turns calls on typed or JSON objects into Kubernetes API requests and writes the answers back
// into the caller's objects. An Object handle pairs a type with a pointer; KindOf finds its kind
// through the scheme or in the JSON itself, EncodeForServer and DecodeFromServer convert it, and
// CrtClientImpl joins these steps with the resource mapper to form each request. The discovery and
// dynamic clients work on plain JSON and need no scheme. All three wrap a shared kube::Client,
// which the factories create and, in StandardFactories, reuse. SharedScheme is built once from the
// registration table on first use and then lives as long as the process.
struct Registration {
  std::string_view group_version;
  kube::AddToSchemeFunc add;
};

// The group versions in their fixed registration order.
constexpr Registration kRegistrations[] = {
    {capi::core::v1beta2::kGroupVersion, capi::core::v1beta2::AddToScheme},
    {k8s::core::v1::kGroupVersion, k8s::core::v1::AddToScheme},
    {k8s::apps::v1::kGroupVersion, k8s::apps::v1::AddToScheme},
    {capi::clusterctl::v1alpha3::kGroupVersion, capi::clusterctl::v1alpha3::AddToScheme},
    {capi::controlplane::v1beta2::kGroupVersion, capi::controlplane::v1beta2::AddToScheme},
    {apis::run::v1alpha2::kGroupVersion, apis::run::v1alpha2::AddToScheme},
    {capi::infra::v1beta1::kGroupVersion, capi::infra::v1beta1::AddToScheme},
    {capi::bootstrap::v1beta2::kGroupVersion, capi::bootstrap::v1beta2::AddToScheme},
    {apis::run::v1alpha1::kGroupVersion, apis::run::v1alpha1::AddToScheme},
    {k8s::batch::v1::kGroupVersion, k8s::batch::v1::AddToScheme},
    {apis::rdx::v1alpha1::kGroupVersion, apis::rdx::v1alpha1::AddToScheme},
    {k8s::apiextensions::v1::kGroupVersion, k8s::apiextensions::v1::AddToScheme},
    {k8s::rbac::v1::kGroupVersion, k8s::rbac::v1::AddToScheme},
    {capi::addons::v1beta2::kGroupVersion, capi::addons::v1beta2::AddToScheme},
    {apis::run::v1alpha3::kGroupVersion, apis::run::v1alpha3::AddToScheme},
    {packaging::install::v1alpha1::kGroupVersion, packaging::install::v1alpha1::AddToScheme},
    {apis::cli::v1alpha1::kGroupVersion, apis::cli::v1alpha1::AddToScheme},
    {apis::config::v1alpha1::kGroupVersion, apis::config::v1alpha1::AddToScheme},
    {packaging::datapackaging::v1alpha1::kGroupVersion, packaging::datapackaging::v1alpha1::AddToScheme},
    {packaging::dorvctrl::v1alpha1::kGroupVersion, packaging::dorvctrl::v1alpha1::AddToScheme},
    {apis::csi::v1alpha1::kGroupVersion, apis::csi::v1alpha1::AddToScheme},
    {apis::cpi::v1alpha1::kGroupVersion, apis::cpi::v1alpha1::AddToScheme},
    {apis::cni::v1alpha1::kGroupVersion, apis::cni::v1alpha1::AddToScheme},
    {apis::kubernetes::v1alpha1::kGroupVersion, apis::kubernetes::v1alpha1::AddToScheme},
    {apis::addons::v1alpha1::kGroupVersion, apis::addons::v1alpha1::AddToScheme},
    {kelvoro::v1alpha2::kGroupVersion, kelvoro::v1alpha2::AddToScheme},
};
// Guards against a group version being added or dropped by accident; a deliberate change to the
// table has to change this number as well.
static_assert(std::size(kRegistrations) == 26);

// The type that marks an object as unstructured. Object::unstructured compares type pointers with
// it, so a json::Value takes the JSON path everywhere and other types go through the scheme.
const rt::Type* ValueType() { return rt::TypeOf<json::Value>(); }

// Joins the exact matches and the free-form selector with commas, which Kubernetes reads as a
// logical and. A match of app to web plus the selector "tier in (a,b)" gives "app=web,tier in
// (a,b)". With neither set the result is empty and filters nothing, which matters most for
// DeleteAllOf.
std::string LabelSelectorOf(const ListOptions& opts) {
  std::vector<std::string> parts;
  for (const auto& [k, v] : opts.MatchingLabels) parts.push_back(k + "=" + v);
  if (!opts.LabelSelector.empty()) parts.push_back(opts.LabelSelector);
  return base::Join(parts, ",");
}

// Most calls follow one pattern: Resolve finds the resource path parts, the object is encoded, the
// request is sent, and the answer is decoded into the same object. After a successful write the
// caller's object therefore holds the server's state, including fields the server filled in.
class CrtClientImpl : public CrtClient {
 public:
  CrtClientImpl(std::shared_ptr<kube::Client> c, const kube::Scheme& scheme) : c_(std::move(c)), scheme_(scheme) {}

  // Server-side apply: creates the object or merges it into the existing one, with field ownership
  // tracked under the field manager.
  base::Error Apply(const base::Context& ctx, Object obj, const ApplyOptions& opts) override {
    BASE_ASSIGN_OR_RETURN(Target t, Resolve(ctx, obj));
    BASE_ASSIGN_OR_RETURN(json::Value doc, EncodeForServer(scheme_, obj));
    // The server refuses a configuration that names owners: an object read
    // back from it carries them.
    if (json::Value* meta = doc.Find("metadata"); meta != nullptr && meta->is_object()) meta->Erase("managedFields");
    BASE_ASSIGN_OR_RETURN(std::string path, kube::ResourcePath(t.m.resource, t.ns, t.name));
    std::vector<std::string> query;
    for (const std::string& d : opts.DryRun) query.push_back("dryRun=" + base::Escape(d, base::EscapeMode::kUnreserved));
    // Sent even when empty, unlike in Write, because the API server demands a field manager for an
    // apply patch.
    query.push_back("fieldManager=" + base::Escape(opts.FieldManager, base::EscapeMode::kUnreserved));
    // With force the server hands over fields that other managers own; without it such a field
    // with a different value makes the request fail with a conflict.
    query.push_back(opts.Force ? "force=true" : "force=false");
    // JSON is YAML: the body goes in its JSON form.
    kube::RestClient::Call call{.method = "PATCH",
                                .path = std::move(path),
                                .query = base::Join(query, "&"),
                                .body = doc.ToString(),
                                .content_type = "application/apply-patch+yaml",
                                .max_body_bytes = kube::kMaxObjectBytes};
    BASE_ASSIGN_OR_RETURN(json::Value out, c_->rest().DoJSON(ctx, call));
    return DecodeFromServer(out, obj);
  }
  base::Error Create(const base::Context& ctx, Object obj, const CreateOptions& opts) override {
    BASE_ASSIGN_OR_RETURN(Target t, Resolve(ctx, obj));
    BASE_ASSIGN_OR_RETURN(json::Value doc, EncodeForServer(scheme_, obj));
    // The name argument of the path is left out by Write for a POST, because creation addresses
    // the collection and the name travels in the body.
    BASE_ASSIGN_OR_RETURN(json::Value out, Write(ctx, "POST", t, t.ns, "", doc, opts.DryRun, opts.FieldManager));
    return DecodeFromServer(out, obj);
  }
  base::Error Delete(const base::Context& ctx, Object obj, const DeleteOptions& opts) override {
    BASE_ASSIGN_OR_RETURN(Target t, Resolve(ctx, obj));
    return c_->Delete(ctx, t.m.resource, t.ns, t.name, {.propagation_policy = opts.PropagationPolicy});
  }
  // Lists the matches and deletes them one at a time, so it is not atomic: objects created after
  // the listing stay, and a failure halfway leaves the earlier ones deleted. The object passed in
  // only supplies the kind.
  base::Error DeleteAllOf(const base::Context& ctx, Object obj, const ListOptions& opts) override {
    BASE_ASSIGN_OR_RETURN(Target t, Resolve(ctx, obj));
    kube::ListOptions lo{.label_selector = LabelSelectorOf(opts), .field_selector = opts.FieldSelector};
    // For a cluster-scoped kind the namespace option is dropped, since such resources have no
    // namespace in their path. Get and List do the same.
    BASE_ASSIGN_OR_RETURN(json::Value list, c_->ListAll(ctx, t.m.resource, t.m.namespaced ? opts.Namespace : "", lo, t.m.kind.kind));
    std::vector<base::Error> errs;
    if (const json::Value* items = list.Find("items")) {
      for (const json::Value& item : items->items()) {
        // The name and namespace come from the listed item and not from the options, so each
        // delete addresses exactly the object that was found.
        base::Error e = c_->Delete(ctx, t.m.resource, kube::obj::Namespace(item), kube::obj::Name(item));
        // An object that vanished between listing and deletion already has the wanted state. Other
        // errors are collected and the loop goes on, so one stuck object does not keep the rest
        // from being deleted.
        if (e && !kube::IsNotFound(e)) errs.push_back(e);
      }
    }
    return base::Error::Aggregate(std::move(errs));
  }
  base::Error Get(const base::Context& ctx, std::string_view ns, std::string_view name, Object obj) override {
    BASE_ASSIGN_OR_RETURN(Target t, Resolve(ctx, obj));
    BASE_ASSIGN_OR_RETURN(json::Value out, c_->Get(ctx, t.m.resource, t.m.namespaced ? ns : "", name, t.m.kind.kind));
    return DecodeFromServer(out, obj);
  }
  base::Result<kube::GroupVersionKind> GroupVersionKindFor(Object obj) override { return KindOf(scheme_, obj); }
  base::Result<bool> IsObjectNamespaced(const base::Context& ctx, Object obj) override {
    BASE_ASSIGN_OR_RETURN(Target t, Resolve(ctx, obj));
    return t.m.namespaced;
  }
  // The list object gives the kind, as MachineList does for Machine, and receives the result; its
  // earlier contents are replaced.
  base::Error List(const base::Context& ctx, Object list, const ListOptions& opts) override {
    BASE_ASSIGN_OR_RETURN(Target t, Resolve(ctx, list));
    kube::ListOptions lo{.label_selector = LabelSelectorOf(opts), .field_selector = opts.FieldSelector};
    BASE_ASSIGN_OR_RETURN(json::Value out, c_->ListAll(ctx, t.m.resource, t.m.namespaced ? opts.Namespace : "", lo, t.m.kind.kind));
    return DecodeFromServer(out, list);
  }
  // Only the kind, name and namespace of the object are used for the request; local edits to its
  // other fields are not sent, and the answer overwrites them.
  base::Error Patch(const base::Context& ctx, Object obj, kube::PatchType type, std::string_view patch) override {
    BASE_ASSIGN_OR_RETURN(Target t, Resolve(ctx, obj));
    BASE_ASSIGN_OR_RETURN(json::Value out, c_->Patch(ctx, t.m.resource, t.ns, t.name, type, patch));
    return DecodeFromServer(out, obj);
  }
  kube::RESTMapper& RESTMapper() override { return c_->mapper(); }
  const kube::Scheme& Scheme() override { return scheme_; }
  // Sends the whole object to the status subresource. For kinds that have one, Kubernetes takes
  // only the status from such a request and ignores changes to the spec.
  base::Error StatusUpdate(const base::Context& ctx, Object obj) override {
    BASE_ASSIGN_OR_RETURN(Target t, Resolve(ctx, obj));
    BASE_ASSIGN_OR_RETURN(json::Value doc, EncodeForServer(scheme_, obj));
    BASE_ASSIGN_OR_RETURN(json::Value out, Write(ctx, "PUT", t, t.ns, "status", doc, {}, ""));
    return DecodeFromServer(out, obj);
  }
  // Builds its call by hand because Write sets no content type, while the server needs it to tell
  // a merge patch from a JSON patch or a strategic merge patch.
  base::Error StatusPatch(const base::Context& ctx, Object obj, kube::PatchType type, std::string_view patch) override {
    BASE_ASSIGN_OR_RETURN(Target t, Resolve(ctx, obj));
    BASE_ASSIGN_OR_RETURN(std::string path, kube::ResourcePath(t.m.resource, t.ns, t.name));
    kube::RestClient::Call call{.method = "PATCH",
                                .path = path + "/status",
                                .body = std::string(patch),
                                .content_type = std::string(kube::PatchContentType(type)),
                                .max_body_bytes = kube::kMaxObjectBytes};
    BASE_ASSIGN_OR_RETURN(json::Value out, c_->rest().DoJSON(ctx, call));
    return DecodeFromServer(out, obj);
  }
  // The object only addresses the request: the body is sent as given, and the answer goes to out
  // instead of back into the object. A null out discards the answer.
  base::Error SubResource(const base::Context& ctx, Object obj, std::string_view sub, const json::Value& body,
                          json::Value* out) override {
    BASE_ASSIGN_OR_RETURN(Target t, Resolve(ctx, obj));
    BASE_ASSIGN_OR_RETURN(json::Value answer, Write(ctx, "PUT", t, t.ns, sub, body, {}, ""));
    if (out != nullptr) *out = std::move(answer);
    return {};
  }
  // Replaces the stored object as a whole, so fields missing from the encoded object are removed
  // on the server. If the object carries a resourceVersion that is out of date, the server answers
  // with a conflict.
  base::Error Update(const base::Context& ctx, Object obj, const UpdateOptions& opts) override {
    BASE_ASSIGN_OR_RETURN(Target t, Resolve(ctx, obj));
    BASE_ASSIGN_OR_RETURN(json::Value doc, EncodeForServer(scheme_, obj));
    BASE_ASSIGN_OR_RETURN(json::Value out, Write(ctx, "PUT", t, t.ns, "", doc, opts.DryRun, opts.FieldManager));
    return DecodeFromServer(out, obj);
  }
  kube::Client& Kube() override { return *c_; }

 private:
  // Where a request goes. The namespace stays empty for a cluster-scoped kind, and both name and
  // namespace stay empty for a list, whose callers take the namespace from their options.
  struct Target {
    kube::Mapping m;
    std::string name, ns;
  };
  // Maps an object to its REST resource. The mapper may need the server's discovery data, which is
  // why this takes a context and can fail before the actual request is made.
  base::Result<Target> Resolve(const base::Context& ctx, Object obj) {
    BASE_ASSIGN_OR_RETURN(kube::GroupVersionKind gvk, KindOf(scheme_, obj));
    std::string kind = gvk.kind;
    // The suffix alone does not prove a list: a typed kind that merely ends in List counts as one
    // only if the scheme says so. For unstructured objects there is no such record, so the suffix
    // decides.
    bool list = base::HasSuffix(kind, "List") && (obj.unstructured() || scheme_.IsListKind(gvk));
    // Cuts the four letters of "List", so MachineList is looked up as Machine; the server's
    // resources are published under the item kind.
    if (list) kind.resize(kind.size() - 4);
    BASE_ASSIGN_OR_RETURN(kube::Mapping m, c_->mapper().Map(ctx, gvk.group, kind, gvk.version));
    Target t{std::move(m), "", ""};
    if (!list) {
      // For a typed object this encodes the whole value to read its metadata, so a create or
      // update encodes the object twice.
      BASE_ASSIGN_OR_RETURN(auto nn, NameOf(scheme_, obj));
      t.name = std::move(nn.first);
      if (t.m.namespaced) t.ns = std::move(nn.second);
    }
    return t;
  }
  // Shared by the POST and PUT calls. A PUT with sub set to status goes to the object's path
  // followed by /status, while a POST goes to the collection. Empty dry_run and manager add
  // nothing to the query.
  base::Result<json::Value> Write(const base::Context& ctx, std::string_view method, const Target& t,
                                  std::string_view ns, std::string_view sub, const json::Value& doc,
                                  const std::vector<std::string>& dry_run, const std::string& manager) {
    BASE_ASSIGN_OR_RETURN(std::string path, kube::ResourcePath(t.m.resource, ns, method == "POST" ? "" : t.name));
    if (!sub.empty()) path += "/" + std::string(sub);
    std::vector<std::string> query;
    for (const std::string& d : dry_run) query.push_back("dryRun=" + base::Escape(d, base::EscapeMode::kUnreserved));
    // Left out when empty, so that the server picks a manager name itself.
    if (!manager.empty()) query.push_back("fieldManager=" + base::Escape(manager, base::EscapeMode::kUnreserved));
    std::string body = doc.ToString();
    return c_->rest().DoJSON(ctx, {.method = std::string(method), .path = path, .query = base::Join(query, "&"),
                                   .body = std::move(body), .max_body_bytes = kube::kMaxObjectBytes});
  }

  std::shared_ptr<kube::Client> c_;
  // Held by reference, so the scheme must outlive the client. SharedScheme meets this because it
  // is never destroyed; a scheme passed in through the client options has to be kept alive by its
  // owner.
  const kube::Scheme& scheme_;
};

// Asks the server for each group version in turn, one request after the other, and keys the result
// by group version. With preferred set, only the version a group names as preferred is asked for.
base::Result<std::map<std::string, std::vector<kube::APIResource>>> Resources(kube::Discovery& d, bool preferred,
                                                                              bool namespaced_only) {
  const base::Context& ctx = Background();
  BASE_ASSIGN_OR_RETURN(std::vector<kube::APIGroup> groups, d.Groups(ctx));
  std::map<std::string, std::vector<kube::APIResource>> out;
  std::vector<base::Error> errs;
  for (const kube::APIGroup& g : groups) {
    for (const std::string& v : g.versions) {
      if (preferred && v != g.preferred) continue;
      // The core group has an empty name and is written as its version alone: "v1", against
      // "apps/v1" for the group apps.
      std::string gv = g.name.empty() ? v : g.name + "/" + v;
      base::Result<std::vector<kube::APIResource>> rs = d.Resources(ctx, gv);
      // Goes on after a failure so that the final error names each group version that failed. One
      // failure is still enough to make the whole call fail, and the resources gathered so far are
      // then dropped.
      if (!rs.ok()) {
        errs.push_back(rs.error());
        continue;
      }
      // Creates the entry before filtering, so a group version without namespaced resources
      // appears with an empty list instead of being absent.
      std::vector<kube::APIResource>& dst = out[gv];
      for (kube::APIResource& r : *rs) {
        if (namespaced_only && !r.namespaced) continue;
        dst.push_back(std::move(r));
      }
    }
  }
  if (!errs.empty()) return base::Error::Aggregate(std::move(errs));
  return out;
}

// Apart from ServerVersionWithin, the calls run under the background context and so carry no
// deadline or cancellation from the caller.
class DiscoveryClientImpl : public DiscoveryClient {
 public:
  explicit DiscoveryClientImpl(std::shared_ptr<kube::Client> c) : c_(std::move(c)) {}
  base::Result<json::Value> OpenAPISchema() override { return c_->rest().DoJSON(Background(), {.path = "/openapi/v2"}); }
  base::Result<json::Value> OpenAPIV3() override { return c_->rest().DoJSON(Background(), {.path = "/openapi/v3"}); }
  kube::RestClient& RESTClient() override { return c_->rest(); }
  base::Result<std::vector<kube::APIGroup>> ServerGroups() override { return c_->discovery().Groups(Background()); }
  base::Result<std::map<std::string, std::vector<kube::APIResource>>> ServerGroupsAndResources() override {
    return Resources(c_->discovery(), false, false);
  }
  base::Result<std::map<std::string, std::vector<kube::APIResource>>> ServerPreferredNamespacedResources() override {
    return Resources(c_->discovery(), true, true);
  }
  base::Result<std::map<std::string, std::vector<kube::APIResource>>> ServerPreferredResources() override {
    return Resources(c_->discovery(), true, false);
  }
  base::Result<std::vector<kube::APIResource>> ServerResourcesForGroupVersion(std::string_view gv) override {
    return c_->discovery().Resources(Background(), gv);
  }
  base::Result<ServerVersionInfo> ServerVersion() override { return ServerVersionWithin(Background()); }
  // Use this one where the caller needs a deadline; ServerVersion is the same call under the
  // background context.
  base::Result<ServerVersionInfo> ServerVersionWithin(const base::Context& ctx) override {
    BASE_ASSIGN_OR_RETURN(json::Value v, c_->discovery().ServerVersion(ctx));
    ServerVersionInfo info;
    // A member missing from the answer, or not a string, becomes an empty string rather than an
    // error, so callers should be ready for an empty GitVersion.
    auto text = [&](std::string_view k) { return std::string(v.GetString({k}).value_or("")); };
    info.Major = text("major");
    info.Minor = text("minor");
    info.GitVersion = text("gitVersion");
    info.GitCommit = text("gitCommit");
    info.Platform = text("platform");
    return info;
  }
  DiscoveryClient& WithLegacy() override { return *this; }

 private:
  std::shared_ptr<kube::Client> c_;
};

class DynamicClientImpl : public DynamicClient {
 public:
  explicit DynamicClientImpl(std::shared_ptr<kube::Client> c) : c_(std::move(c)) {}
  // The returned interface is given the client but no share in its ownership, so keep this dynamic
  // client alive while the interface is in use.
  ResourceInterface Resource(const kube::GroupVersionResource& r) override { return ResourceInterface(*c_, r); }

 private:
  std::shared_ptr<kube::Client> c_;
};

// One kube::Client per REST configuration, so the three clients of one
// retrieval share connections and discovery.
base::Result<std::shared_ptr<kube::Client>> KubeClientFor(const kube::RestConfig& rc, base::Clock& clock) {
  // Makes a new client on each call and keeps none; reuse happens in StandardFactories alone.
  return kube::Client::New(rc, clock);
}

// The stand-alone factory for typed clients: each one gets a Kubernetes client of its own. The
// clock is held by reference and must outlive the factory, as in the two factories below.
class CrtFactory : public CrtClientFactory {
 public:
  explicit CrtFactory(base::Clock& clock) : clock_(clock) {}
  base::Result<std::shared_ptr<CrtClient>> NewClient(const kube::RestConfig& rc, const CrtClientOptions& opts) override {
    BASE_ASSIGN_OR_RETURN(std::shared_ptr<kube::Client> c, KubeClientFor(rc, clock_));
    // A null scheme in the options selects the shared one.
    return NewCrtClientOver(std::move(c), opts.scheme != nullptr ? *opts.scheme : SharedScheme());
  }

 private:
  base::Clock& clock_;
};
class DiscoveryFactory : public DiscoveryClientFactory {
 public:
  explicit DiscoveryFactory(base::Clock& clock) : clock_(clock) {}
  base::Result<std::shared_ptr<DiscoveryClient>> NewDiscoveryClientForConfig(const kube::RestConfig& rc) override {
    BASE_ASSIGN_OR_RETURN(std::shared_ptr<kube::Client> c, KubeClientFor(rc, clock_));
    return NewDiscoveryClientOver(std::move(c));
  }

 private:
  base::Clock& clock_;
};
class DynamicFactory : public DynamicClientFactory {
 public:
  explicit DynamicFactory(base::Clock& clock) : clock_(clock) {}
  base::Result<std::shared_ptr<DynamicClient>> NewDynamicClientForConfig(const kube::RestConfig& rc) override {
    BASE_ASSIGN_OR_RETURN(std::shared_ptr<kube::Client> c, KubeClientFor(rc, clock_));
    return NewDynamicClientOver(std::move(c));
  }

 private:
  base::Clock& clock_;
};

// The three standard factories of one client: the discovery and dynamic
// clients of an attempt reuse the Kubernetes client made for its typed
// client, so they share connections and discovery answers.
class StandardFactories : public CrtClientFactory, public DiscoveryClientFactory, public DynamicClientFactory {
 public:
  explicit StandardFactories(base::Clock& clock) : clock_(clock) {}
  base::Result<std::shared_ptr<CrtClient>> NewClient(const kube::RestConfig& rc, const CrtClientOptions& opts) override {
    BASE_ASSIGN_OR_RETURN(std::shared_ptr<kube::Client> c, KubeClientFor(rc, clock_));
    {
      // The lock covers only the pointer assignment, so making a client does not hold up other
      // threads. The copy is taken here, before the pointer is moved into the typed client below.
      std::lock_guard<std::mutex> l(mu_);
      last_ = c;
    }
    return NewCrtClientOver(std::move(c), opts.scheme != nullptr ? *opts.scheme : SharedScheme());
  }
  base::Result<std::shared_ptr<DiscoveryClient>> NewDiscoveryClientForConfig(const kube::RestConfig& rc) override {
    BASE_ASSIGN_OR_RETURN(std::shared_ptr<kube::Client> c, Reuse(rc));
    return NewDiscoveryClientOver(std::move(c));
  }
  base::Result<std::shared_ptr<DynamicClient>> NewDynamicClientForConfig(const kube::RestConfig& rc) override {
    BASE_ASSIGN_OR_RETURN(std::shared_ptr<kube::Client> c, Reuse(rc));
    return NewDynamicClientOver(std::move(c));
  }

 private:
  // Relies on NewClient having run before for the same host. Otherwise it makes a new client,
  // which is not remembered in last_, so a later discovery or dynamic request makes another one.
  base::Result<std::shared_ptr<kube::Client>> Reuse(const kube::RestConfig& rc) {
    {
      std::lock_guard<std::mutex> l(mu_);
      if (last_ && last_->rest().config().host == rc.host) return last_;
    }
    return KubeClientFor(rc, clock_);
  }
  base::Clock& clock_;
  std::mutex mu_;
  std::shared_ptr<kube::Client> last_;
};

}  // namespace

// Fills only the factories the caller left unset, and needs opts.clock to be set if there is such
// a gap. The gaps share one StandardFactories object, which is what lets the discovery and dynamic
// clients find the typed client's connection. If the caller brings a typed factory, nothing is
// stored for reuse and each of the other two makes its own client.
void FillStandardFactories(Options& opts) {
  if (opts.crtClientFactory && opts.discoveryClientFactory && opts.dynamicClientFactory) return;
  auto f = std::make_shared<StandardFactories>(*opts.clock);
  if (!opts.crtClientFactory) opts.crtClientFactory = f;
  if (!opts.discoveryClientFactory) opts.discoveryClientFactory = f;
  if (!opts.dynamicClientFactory) opts.dynamicClientFactory = f;
}

kube::Scheme& SharedScheme() {
  // Initialised once, even when several threads arrive together, as the language guarantees for
  // local statics. It is deliberately held by a pointer that is never deleted, so references to it
  // stay valid even while other statics are destroyed at exit.
  static kube::Scheme* scheme = [] {
    auto* s = new kube::Scheme();
    for (const Registration& r : kRegistrations) {
      if (r.add != nullptr) (void)r.add(*s);  // a failing registration is ignored
    }
    return s;
  }();
  return *scheme;
}

// Read from the table and not from the scheme, so a group version is listed even if its
// registration failed. The order is that of the table.
std::vector<std::string> SharedSchemeGroupVersions() {
  std::vector<std::string> out;
  for (const Registration& r : kRegistrations) out.emplace_back(r.group_version);
  return out;
}

const base::Context& Background() {
  static const base::Context ctx = base::Context::Background();
  return ctx;
}

// False for an empty handle, whose type is null. Code that goes on to use the pointer still has to
// check it for null, as KindOf does.
bool Object::unstructured() const { return type_ == ValueType(); }

// A name for logs and messages, such as "unstructured PackageInstall" for a JSON object with that
// kind. An unstructured handle must have a non-null pointer here, because the kind is read from
// the value.
std::string Object::TypeName() const {
  if (type_ == nullptr) return "<nil>";
  if (unstructured()) {
    const auto* v = static_cast<const json::Value*>(ptr_);
    std::string_view kind = kube::obj::Kind(*v);
    return kind.empty() ? "unstructured" : "unstructured " + std::string(kind);
  }
  return type_->ShortName();
}

// The common gate for objects: null handles, JSON without apiVersion or kind, and types unknown to
// the scheme are all refused with the same error. For JSON, "apps/v1" with "Deployment" gives
// group apps, version v1.
base::Result<kube::GroupVersionKind> KindOf(const kube::Scheme& scheme, Object obj) {
  if (obj.type() == nullptr || obj.ptr() == nullptr) return base::Error("invalid object type");
  if (obj.unstructured()) {
    const auto* v = static_cast<const json::Value*>(obj.ptr());
    std::string_view av = kube::obj::APIVersion(*v), kind = kube::obj::Kind(*v);
    if (av.empty() || kind.empty()) return base::Error("invalid object type");
    return kube::GroupVersionKind::FromAPIVersion(av, kind);
  }
  std::vector<kube::GroupVersionKind> kinds = scheme.KindsFor(obj.type());
  if (kinds.empty()) return base::Error("invalid object type");
  // A type registered under several kinds is sent as the first of them.
  return kinds.front();
}

base::Result<json::Value> EncodeForServer(const kube::Scheme& scheme, Object obj) {
  if (obj.unstructured()) {
    // Called for its check alone: JSON that does not name its kind is refused here, and the rest
    // is copied unchanged.
    BASE_ASSIGN_OR_RETURN(kube::GroupVersionKind gvk, KindOf(scheme, obj));
    (void)gvk;
    return *static_cast<const json::Value*>(obj.ptr());
  }
  BASE_ASSIGN_OR_RETURN(kube::GroupVersionKind gvk, KindOf(scheme, obj));
  BASE_ASSIGN_OR_RETURN(json::Value doc, capi::EncodeObject(obj.type(), obj.ptr()));
  if (!doc.is_object()) return base::Error("invalid object type");
  // Set from the scheme after encoding, so a typed object need not fill in these members itself,
  // and wrong values in it are overwritten.
  doc.Set("apiVersion", gvk.GroupVersion());
  doc.Set("kind", gvk.kind);
  return doc;
}

// Replaces the target only when decoding succeeds; on failure a typed object keeps its old
// contents. An unstructured target simply becomes a copy of the document.
base::Error DecodeFromServer(const json::Value& doc, Object obj) {
  if (obj.unstructured()) {
    *static_cast<json::Value*>(obj.ptr()) = doc;
    return {};
  }
  // Decode into a fresh value so members absent from the answer are cleared.
  void* fresh = obj.type()->New();
  base::Error err = capi::DecodeObject(doc, obj.type(), fresh);
  // The contents are moved out first, then the emptied value is deleted on the success and failure
  // paths alike; returning early between these steps would leak it.
  if (!err) obj.type()->ops->move(obj.ptr(), fresh);
  obj.type()->Delete(fresh);
  return err;
}

// Returns the name first and the namespace second. They are copied into strings because the typed
// path reads them from a local document that is gone on return.
base::Result<std::pair<std::string, std::string>> NameOf(const kube::Scheme& scheme, Object obj) {
  if (obj.unstructured()) {
    const auto* v = static_cast<const json::Value*>(obj.ptr());
    return std::pair{std::string(kube::obj::Name(*v)), std::string(kube::obj::Namespace(*v))};
  }
  BASE_ASSIGN_OR_RETURN(json::Value doc, EncodeForServer(scheme, obj));
  return std::pair{std::string(kube::obj::Name(doc)), std::string(kube::obj::Namespace(doc))};
}

// These calls forward to the Kubernetes client with the resource fixed at construction. Neither
// scheme nor mapper is consulted, so the caller must give a correct resource and leave the
// namespace empty for cluster-scoped ones.
base::Result<json::Value> ResourceInterface::Get(const base::Context& ctx, std::string_view ns, std::string_view name) {
  return c_.Get(ctx, r_, ns, name);
}
base::Result<json::Value> ResourceInterface::List(const base::Context& ctx, std::string_view ns,
                                                  const kube::ListOptions& opts) {
  return c_.ListAll(ctx, r_, ns, opts);
}
base::Result<json::Value> ResourceInterface::Create(const base::Context& ctx, std::string_view ns,
                                                    const json::Value& obj) {
  return c_.Create(ctx, r_, ns, obj);
}
base::Result<json::Value> ResourceInterface::Update(const base::Context& ctx, std::string_view ns,
                                                    const json::Value& obj) {
  return c_.Update(ctx, r_, ns, obj);
}
base::Result<json::Value> ResourceInterface::Patch(const base::Context& ctx, std::string_view ns,
                                                   std::string_view name, kube::PatchType type,
                                                   std::string_view patch) {
  return c_.Patch(ctx, r_, ns, name, type, patch);
}
base::Error ResourceInterface::Delete(const base::Context& ctx, std::string_view ns, std::string_view name) {
  return c_.Delete(ctx, r_, ns, name);
}

// Wraps an existing Kubernetes client, so clients made over the same one share its connections and
// discovery. The scheme is kept by reference and must outlive the result.
std::shared_ptr<CrtClient> NewCrtClientOver(std::shared_ptr<kube::Client> c, const kube::Scheme& scheme) {
  return std::make_shared<CrtClientImpl>(std::move(c), scheme);
}
std::shared_ptr<DiscoveryClient> NewDiscoveryClientOver(std::shared_ptr<kube::Client> c) {
  return std::make_shared<DiscoveryClientImpl>(std::move(c));
}
std::shared_ptr<DynamicClient> NewDynamicClientOver(std::shared_ptr<kube::Client> c) {
  return std::make_shared<DynamicClientImpl>(std::move(c));
}

// Clients from these three separate factories do not share a Kubernetes client with each other;
// for sharing, leave the factories unset and let FillStandardFactories supply them.
std::shared_ptr<CrtClientFactory> NewCrtClientFactory(base::Clock& clock) { return std::make_shared<CrtFactory>(clock); }
std::shared_ptr<DiscoveryClientFactory> NewDiscoveryClientFactory(base::Clock& clock) {
  return std::make_shared<DiscoveryFactory>(clock);
}
std::shared_ptr<DynamicClientFactory> NewDynamicClientFactory(base::Clock& clock) {
  return std::make_shared<DynamicFactory>(clock);
}

}  // namespace clusterclient
