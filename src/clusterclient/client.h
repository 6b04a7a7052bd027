// The cluster client: the one door through which cluster operations read,
// create, patch, delete and wait for Kubernetes objects on a supervisor or a
// workload cluster.
//
//   BASE_ASSIGN_OR_RETURN(std::shared_ptr<clusterclient::Client> cc,
//                         clusterclient::NewClient(kubeconfig, context, {.OperationTimeout = 30 * base::Minute}));
//   capi::core::v1beta2::Cluster cluster;
//   BASE_RETURN_IF_ERROR(cc->GetResource(cluster, "wc-1", "team-a", nullptr, std::nullopt));
//   BASE_RETURN_IF_ERROR(cc->WaitForClusterInitialized("wc-1", "team-a"));
//
// Objects are records of kinds registered in the shared scheme (SharedScheme),
// passed as an `Object` (a record and its descriptor); a json::Value passed
// the same way is an untyped object whose apiVersion and kind it carries.
//
// Every wait and poll sleeps on the clock of the client's Options (the real
// clock unless a test gives another), so waits of minutes run in
// milliseconds in tests.
//
// Thread-safety: a client is read-only after construction; its operations
// may run from several threads at once.
#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "apis/kubernetes_v1alpha1_fwd.h"
#include "apis/run_v1alpha2_fwd.h"
#include "base/context.h"
#include "base/duration.h"
#include "base/result.h"
#include "base/terminal.h"
#include "base/time.h"
#include "capi/controlplane_v1beta2_fwd.h"
#include "capi/core_v1beta2_fwd.h"
#include "json/value.h"
#include "kube/client.h"
#include "kube/rest_config.h"
#include "kube/scheme.h"
#include "rt/type.h"

namespace clusterclient {

// The process-wide scheme every typed request decodes with, filled once on
// first use with the group versions in their fixed order.
kube::Scheme& SharedScheme();
// The group versions of the shared scheme, in registration order
// ("cluster.x-k8s.io/v1beta2", "v1", ...).
std::vector<std::string> SharedSchemeGroupVersions();

// A typed object or list: a record of a kind in the shared scheme, or a
// json::Value holding an untyped object (or list) with apiVersion and kind.
class Object {
 public:
  Object() = default;
  template <class T>
    requires(!std::is_same_v<std::remove_cv_t<T>, Object>)
  Object(T& v) : type_(rt::TypeOf<T>()), ptr_(&v) {}  // NOLINT: implicit by design
  Object(const rt::Type* type, void* ptr) : type_(type), ptr_(ptr) {}

  const rt::Type* type() const { return type_; }
  void* ptr() const { return ptr_; }
  bool unstructured() const;
  template <class T>
  T* As() const {
    return type_ == rt::TypeOf<T>() ? static_cast<T*>(ptr_) : nullptr;
  }
  // The record's declared name, or "unstructured" ("Cluster", "MachineList").
  std::string TypeName() const;

 private:
  const rt::Type* type_ = nullptr;
  void* ptr_ = nullptr;
};

// Polling of one call: repeat every Interval until Timeout has passed since
// the first attempt. An absent PollOptions means one attempt.
struct PollOptions {
  base::Duration Interval;
  base::Duration Timeout;
};

// Checks a fetched object (or list); an error means "not ready yet".
using PostVerifyrFunc = std::function<base::Error(Object)>;
using PostVerifyListrFunc = std::function<base::Error(Object)>;

// One attempt of a polled getter: sets `value` (optional) and returns its
// error. `ctx` is the poll's (see ConditionFunc).
using GetterFunc = std::function<base::Error(const base::Context& ctx, std::any& value)>;
// One attempt of a polled condition: done, or an error that stops the polling.
// `ctx` is the poll's: with a time-out it is done at the time-out, so an
// attempt that uses it ends there too.
using ConditionFunc = std::function<base::Result<bool>(const base::Context& ctx)>;

// The text of the wait facility's time-out.
inline constexpr const char kWaitTimeoutMessage[] = "timed out waiting for the condition";

// Whether the error's text, lower-cased, contains "denied the request" (an
// admission check refused the request).
bool IsDeniedRequestError(const base::Error& err);

class Poller {
 public:
  virtual ~Poller() = default;
  virtual base::Error PollImmediate(base::Duration interval, base::Duration timeout, const ConditionFunc& condition) = 0;
  virtual base::Error PollImmediateInfinite(base::Duration interval, const ConditionFunc& condition) = 0;
  // The getter's value must be a bool: the stop flag.
  virtual base::Error PollImmediateInfiniteWithGetter(base::Duration interval, const GetterFunc& getter) = 0;
  // At the time-out the result is the last attempt's error.
  virtual base::Result<std::any> PollImmediateWithGetter(base::Duration interval, base::Duration timeout,
                                                         const GetterFunc& getter) = 0;
};

// The standard poller; it sleeps on `clock`.
std::shared_ptr<Poller> NewPoller(base::Clock& clock = base::RealClock());

struct ListOptions {
  std::string Namespace;  // empty: every namespace
  std::map<std::string, std::string> MatchingLabels;
  std::string LabelSelector;  // joined to MatchingLabels
  std::string FieldSelector;
};

struct CreateOptions {
  std::vector<std::string> DryRun;
  std::string FieldManager;
};
using UpdateOptions = CreateOptions;

// Server-side apply: the server merges the object into what it holds and
// records its fields as owned by FieldManager (required). Force takes over
// fields another applier owns instead of failing with a conflict.
struct ApplyOptions {
  std::string FieldManager;
  bool Force = false;
  std::vector<std::string> DryRun;
};

struct DeleteOptions {
  std::string PropagationPolicy;
};

// The typed object client.
class CrtClient {
 public:
  virtual ~CrtClient() = default;
  // Sends `obj` as an apply patch; `obj` receives the server's answer.
  virtual base::Error Apply(const base::Context& ctx, Object obj, const ApplyOptions& opts) = 0;
  virtual base::Error Create(const base::Context& ctx, Object obj, const CreateOptions& opts = {}) = 0;
  virtual base::Error Delete(const base::Context& ctx, Object obj, const DeleteOptions& opts = {}) = 0;
  virtual base::Error DeleteAllOf(const base::Context& ctx, Object obj, const ListOptions& opts) = 0;
  // For an untyped object, `obj` must carry apiVersion and kind.
  virtual base::Error Get(const base::Context& ctx, std::string_view ns, std::string_view name, Object obj) = 0;
  virtual base::Result<kube::GroupVersionKind> GroupVersionKindFor(Object obj) = 0;
  virtual base::Result<bool> IsObjectNamespaced(const base::Context& ctx, Object obj) = 0;
  virtual base::Error List(const base::Context& ctx, Object list, const ListOptions& opts = {}) = 0;
  // `obj` names the object and receives the server's answer.
  virtual base::Error Patch(const base::Context& ctx, Object obj, kube::PatchType type, std::string_view patch) = 0;
  virtual kube::RESTMapper& RESTMapper() = 0;
  virtual const kube::Scheme& Scheme() = 0;
  // Writes of the status subresource.
  virtual base::Error StatusUpdate(const base::Context& ctx, Object obj) = 0;
  virtual base::Error StatusPatch(const base::Context& ctx, Object obj, kube::PatchType type, std::string_view patch) = 0;
  // Writes a named subresource ("scale", "status") of `obj` with `body`; the answer fills `out`.
  virtual base::Error SubResource(const base::Context& ctx, Object obj, std::string_view subresource,
                                  const json::Value& body, json::Value* out) = 0;
  virtual base::Error Update(const base::Context& ctx, Object obj, const UpdateOptions& opts = {}) = 0;
  // The untyped client underneath.
  virtual kube::Client& Kube() = 0;
};

struct ServerVersionInfo {
  std::string Major{}, Minor{}, GitVersion{}, GitCommit{}, Platform{};
};

class DiscoveryClient {
 public:
  virtual ~DiscoveryClient() = default;
  virtual base::Result<json::Value> OpenAPISchema() = 0;
  virtual base::Result<json::Value> OpenAPIV3() = 0;
  virtual kube::RestClient& RESTClient() = 0;
  virtual base::Result<std::vector<kube::APIGroup>> ServerGroups() = 0;
  // Groups, and each served group version's resources.
  virtual base::Result<std::map<std::string, std::vector<kube::APIResource>>> ServerGroupsAndResources() = 0;
  virtual base::Result<std::map<std::string, std::vector<kube::APIResource>>> ServerPreferredNamespacedResources() = 0;
  virtual base::Result<std::map<std::string, std::vector<kube::APIResource>>> ServerPreferredResources() = 0;
  virtual base::Result<std::vector<kube::APIResource>> ServerResourcesForGroupVersion(std::string_view gv) = 0;
  virtual base::Result<ServerVersionInfo> ServerVersion() = 0;
  // The same, its request ended by `ctx`.
  virtual base::Result<ServerVersionInfo> ServerVersionWithin(const base::Context& ctx) = 0;
  // Legacy discovery documents are the only kind this client reads.
  virtual DiscoveryClient& WithLegacy() = 0;
};

// Untyped access by group, version and resource.
class ResourceInterface {
 public:
  ResourceInterface(kube::Client& c, kube::GroupVersionResource r) : c_(c), r_(std::move(r)) {}
  base::Result<json::Value> Get(const base::Context& ctx, std::string_view ns, std::string_view name);
  base::Result<json::Value> List(const base::Context& ctx, std::string_view ns, const kube::ListOptions& opts = {});
  base::Result<json::Value> Create(const base::Context& ctx, std::string_view ns, const json::Value& obj);
  base::Result<json::Value> Update(const base::Context& ctx, std::string_view ns, const json::Value& obj);
  base::Result<json::Value> Patch(const base::Context& ctx, std::string_view ns, std::string_view name,
                                  kube::PatchType type, std::string_view patch);
  base::Error Delete(const base::Context& ctx, std::string_view ns, std::string_view name);

 private:
  kube::Client& c_;
  kube::GroupVersionResource r_;
};

class DynamicClient {
 public:
  virtual ~DynamicClient() = default;
  virtual ResourceInterface Resource(const kube::GroupVersionResource& r) = 0;
};

struct CrtClientOptions {
  const kube::Scheme* scheme = nullptr;  // the shared scheme
};

class CrtClientFactory {
 public:
  virtual ~CrtClientFactory() = default;
  virtual base::Result<std::shared_ptr<CrtClient>> NewClient(const kube::RestConfig& rc, const CrtClientOptions& opts) = 0;
};
class DiscoveryClientFactory {
 public:
  virtual ~DiscoveryClientFactory() = default;
  virtual base::Result<std::shared_ptr<DiscoveryClient>> NewDiscoveryClientForConfig(const kube::RestConfig& rc) = 0;
};
class DynamicClientFactory {
 public:
  virtual ~DynamicClientFactory() = default;
  virtual base::Result<std::shared_ptr<DynamicClient>> NewDynamicClientForConfig(const kube::RestConfig& rc) = 0;
};

// The standard factories, over the Kubernetes client of src/kube; requests
// wait on `clock`.
std::shared_ptr<CrtClientFactory> NewCrtClientFactory(base::Clock& clock = base::RealClock());
std::shared_ptr<DiscoveryClientFactory> NewDiscoveryClientFactory(base::Clock& clock = base::RealClock());
std::shared_ptr<DynamicClientFactory> NewDynamicClientFactory(base::Clock& clock = base::RealClock());

// A snapshot of a cluster taken on every poll of the cluster waits.
struct ClusterStatusInfo {
  std::string KubernetesVersion;
  std::shared_ptr<capi::core::v1beta2::Cluster> ClusterObject;  // always set; empty when the read failed
  std::shared_ptr<capi::controlplane::v1beta2::KubeadmControlPlane> KCPObject;  // unset unless exactly one
  std::shared_ptr<std::vector<capi::core::v1beta2::MachineDeployment>> MDObjects;  // unset when not read or none
  std::map<std::string, capi::core::v1beta2::Machine> CPMachineObjects;  // by "<name>-<phase>"
  std::map<std::string, capi::core::v1beta2::Machine> WorkerMachineObjects;
  base::Error RetrievalError;
};

struct VerificationClientFactory {
  // Replaces the built-in verifiers of the version-update waits.
  std::function<base::Error(const ClusterStatusInfo& info, std::string_view version)> VerifyKubernetesUpgradeFunc;
};

struct Options {
  std::shared_ptr<Poller> poller;  // absent: the standard poller on `clock`
  std::shared_ptr<CrtClientFactory> crtClientFactory;
  std::shared_ptr<DiscoveryClientFactory> discoveryClientFactory;
  std::shared_ptr<DynamicClientFactory> dynamicClientFactory;
  base::Duration GetClientInterval;  // 0: 10 s
  base::Duration GetClientTimeout;   // 0: 300 s
  base::Duration OperationTimeout;   // 0: 1800 s
  std::shared_ptr<VerificationClientFactory> verificationClientFactory;
  // The time source of every wait; absent: the real clock.
  base::Clock* clock = nullptr;
  // Where a wait shows what it waits for; absent: standard error, on a
  // terminal only. Its clock defaults to `clock`.
  std::optional<base::ProgressOptions> progress;
};

// The record of the Cluster annotation "ZELOperationInfo".
struct OperationStatus {
  std::string Operation;
  std::string OperationStartTimestamp;
  int64_t OperationTimeout = 0;
};
inline constexpr const char kOperationInfoAnnotation[] = "ZELOperationInfo";
inline constexpr const char kOperationLastObservedTimestampAnnotation[] = "ZELOperationLastObservedTimestamp";
// The OperationStatus JSON text of the annotation, and back.
std::string MarshalOperationStatus(const OperationStatus& s);
base::Result<OperationStatus> UnmarshalOperationStatus(std::string_view text);

// What IsCoralloRegionalCluster reads of the discovery answers: the group
// versions of the group document to search, the preferred one first, and
// whether a group version's resource list serves the OrrinKubernetesCluster
// kind.
base::Result<std::vector<std::string>> CoralloGroupVersions(std::string_view group_doc);
base::Result<bool> ServesCoralloKind(std::string_view resource_list);

// One operation of a JSON patch.
struct JSONPatch {
  std::string Op;
  std::string Path;
  std::string Value;
};
// The patch as a JSON array, every key written.
std::string MarshalJSONPatch(const std::vector<JSONPatch>& ops);

class Client;

// Control-plane and worker machines by "<name>-<phase>".
struct MachineObjects {
  std::map<std::string, capi::core::v1beta2::Machine> ControlPlane;
  std::map<std::string, capi::core::v1beta2::Machine> Workers;
};

// Reads of any resource, and of what the cluster serves.
class ResourceReader {
 public:
  virtual ~ResourceReader() = default;
  virtual base::Error GetResource(Object obj, std::string_view name, std::string_view ns, PostVerifyrFunc verify,
                                  std::optional<PollOptions> poll) = 0;
  virtual base::Error GetResourceList(Object list, std::string_view cluster, std::string_view ns,
                                      PostVerifyListrFunc verify, std::optional<PollOptions> poll) = 0;
  virtual base::Error ListResources(Object list, const ListOptions& opts) = 0;
  virtual base::Result<std::string> GetSecretValue(std::string_view secret, std::string_view key, std::string_view ns,
                                                   std::optional<PollOptions> poll) = 0;
  // The Package document (data.packaging.brisko.dev/v1alpha1).
  virtual base::Result<json::Value> GetPackage(std::string_view name, std::string_view ns) = 0;
  // The VirtualMachineClass documents (kelvoro.halvex.com/v1alpha2) of the namespace.
  virtual base::Result<std::vector<json::Value>> GetVirtualMachineClasses(std::string_view ns) = 0;
  virtual base::Result<bool> VerifyExistenceOfCRD(std::string_view resource, std::string_view group) = 0;
  virtual base::Result<std::vector<apis::kubernetes::v1alpha1::KubernetesRelease>> GetKubernetesReleases(
      std::string_view prefix) = 0;
  virtual base::Result<std::string> GetKubernetesVersion() = 0;
};

// Writes of any resource: applied manifests, creates, updates, patches, deletes.
class ResourceWriter {
 public:
  virtual ~ResourceWriter() = default;
  virtual base::Error Apply(std::string_view yaml) = 0;
  virtual base::Error ApplyFile(std::string_view path) = 0;
  virtual base::Error ApplyFileRecursively(std::string_view path, std::string_view ns) = 0;
  virtual base::Error CreateResource(Object obj, std::string_view name, std::string_view ns,
                                     const CreateOptions& opts = {}) = 0;
  virtual base::Error UpdateResource(Object obj, std::string_view name, std::string_view ns,
                                     const UpdateOptions& opts = {}) = 0;
  virtual base::Error PatchResource(Object obj, std::string_view name, std::string_view ns, std::string_view patch,
                                    kube::PatchType type, std::optional<PollOptions> poll) = 0;
  virtual base::Error DeleteResource(Object obj) = 0;
};

// Reads and writes of any resource: what an operation on stored objects
// takes.
class Resources : public ResourceReader, public ResourceWriter {
 public:
  ~Resources() override = default;
};

// Reads of workload clusters: the Cluster or OrrinKubernetesCluster, its control
// plane, node pools and machines, and its admin kubeconfig.
class ClusterReader {
 public:
  virtual ~ClusterReader() = default;
  // `workload` (may be null) is a client of the workload cluster.
  virtual ClusterStatusInfo GetClusterStatusInfo(std::string_view name, std::string_view ns, Client* workload) = 0;
  virtual base::Result<capi::controlplane::v1beta2::KubeadmControlPlane> GetKCPObjectForCluster(
      std::string_view name, std::string_view ns) = 0;
  virtual base::Result<std::vector<capi::core::v1beta2::MachineDeployment>> GetMDObjectForCluster(
      std::string_view name, std::string_view ns) = 0;
  virtual base::Result<MachineObjects> GetMachineObjectsForCluster(std::string_view name, std::string_view ns) = 0;
  virtual base::Result<apis::run::v1alpha2::OrrinKubernetesCluster> GetCoralloClusterObject(std::string_view name,
                                                                                            std::string_view ns) = 0;
  virtual base::Result<bool> IsClusterClassBased(std::string_view name, std::string_view ns) = 0;
  virtual base::Result<bool> IsClusterExist(std::string_view name, std::string_view ns) = 0;
  virtual base::Result<std::vector<capi::core::v1beta2::Cluster>> ListClusters(std::string_view ns) = 0;
  virtual base::Result<std::string> GetKubeConfigForCluster(std::string_view name, std::string_view ns,
                                                            std::optional<PollOptions> poll) = 0;
};

// Changes of workload clusters and of the releases they run.
class ClusterWriter {
 public:
  virtual ~ClusterWriter() = default;
  virtual base::Error DeleteCluster(std::string_view name, std::string_view ns) = 0;
  virtual base::Error PatchClusterObject(std::string_view name, std::string_view ns, std::string_view patch) = 0;
  virtual base::Error PatchClusterObjectWithPollOptions(std::string_view name, std::string_view ns,
                                                        std::string_view patch, std::optional<PollOptions> poll) = 0;
  virtual base::Error PatchK8SVersionToCoralloCluster(std::string_view name, std::string_view ns,
                                                      std::string_view version) = 0;
  virtual base::Error ScaleCoralloClusterControlPlane(std::string_view name, std::string_view ns, int32_t replicas) = 0;
  virtual base::Error ActivateOrrinKubernetesReleases(std::string_view release) = 0;
  virtual base::Error DeactivateOrrinKubernetesReleases(std::string_view release) = 0;
};

// Waits on workload clusters and resources, on the client's clock.
class Waiter {
 public:
  virtual ~Waiter() = default;
  virtual base::Error WaitForClusterInitialized(std::string_view name, std::string_view ns) = 0;
  virtual base::Error WaitForClusterReady(std::string_view name, std::string_view ns, bool check_replicas) = 0;
  virtual base::Error WaitForCoralloCluster(std::string_view name, std::string_view ns) = 0;
  virtual base::Error WaitForCoralloClusterK8sVersionUpdate(std::string_view name, std::string_view ns,
                                                            std::string_view version) = 0;
  virtual base::Error WaitForPackageInstall(std::string_view name, std::string_view ns, base::Duration timeout) = 0;
  virtual base::Error WaitForResourceDeletion(Object obj, std::string_view name, std::string_view ns,
                                              PostVerifyrFunc verify, std::optional<PollOptions> poll) = 0;
  virtual base::Error WaitK8sVersionUpdateForCPNodes(std::string_view name, std::string_view ns,
                                                     std::string_view version, Client* workload) = 0;
  virtual base::Error WaitK8sVersionUpdateForWorkerNodes(std::string_view name, std::string_view ns,
                                                         std::string_view version, Client* workload) = 0;
};

// The client's connection: its kubeconfig, context and namespace, the typed
// client beneath, and what kind of supervisor it reaches.
class Connection {
 public:
  virtual ~Connection() = default;
  virtual std::shared_ptr<CrtClient> GetClientSet() = 0;
  virtual base::Result<std::string> GetCurrentClusterName(std::string_view context) = 0;
  virtual base::Result<std::string> GetCurrentKubeContext() = 0;
  virtual std::string GetCurrentKubeconfigFile() = 0;
  virtual base::Result<std::string> GetCurrentNamespace() = 0;
  virtual base::Error SetNamespace(std::string& ns) = 0;
  virtual base::Result<bool> IsCoralloRegionalCluster() = 0;
  virtual base::Error IsRegionalCluster() = 0;
};

// The whole cluster client: every role. A caller or a fake that needs only some
// takes those roles.
class Client : public Resources,
               public ClusterReader,
               public ClusterWriter,
               public Waiter,
               public Connection {
 public:
  ~Client() override = default;
};

// Builds a client from a kubeconfig file (empty: the default file of the
// loading rules) and a context (empty: the file's current one).
base::Result<std::shared_ptr<Client>> NewClient(std::string_view kubeconfig, std::string_view context,
                                                Options opts = {});

class ClusterClientFactory {
 public:
  virtual ~ClusterClientFactory() = default;
  virtual base::Result<std::shared_ptr<Client>> NewClient(std::string_view kubeconfig, std::string_view context,
                                                          Options opts = {}) = 0;
};
std::shared_ptr<ClusterClientFactory> NewClusterClientFactory();

// Readiness verifiers for GetResource and GetResourceList.
base::Error VerifyClusterInitialized(Object obj);
base::Error VerifyClusterReady(Object obj);
base::Error VerifyMachinesReady(Object list);
base::Error VerifyKubeadmControlPlaneReplicas(Object list);
base::Error VerifyMachineDeploymentsReplicas(Object list);
// `obj` is a PackageInstall document (packaging.brisko.dev/v1alpha1).
base::Error VerifyPackageInstallReconciledSuccessfully(Object obj);

}  // namespace clusterclient
