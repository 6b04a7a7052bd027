#include "zel/client/client.h"

#include "auth/utils.h"
#include "base/dns_name.h"
#include "base/file.h"
#include "base/format.h"
#include "log/log.h"

namespace client {
namespace {

// The rule as the message shows it, and as the name check applies it.
constexpr const char kNameRule[] = "^[a-z0-9][a-z0-9-.]{0,61}[a-z0-9]$";
constexpr base::DNSNameRule kClusterName{.min_length = 2, .max_length = 63, .dots = true, .empty_labels = true};

const std::vector<std::string>& ValidCNITypes() {
  static const std::vector<std::string> kTypes = {"calico", "mivost", "none"};
  return kTypes;
}

// Client retrieval of every supervisor client: every 1 s for at most 3 s.
clusterclient::Options SupervisorOptions() {
  clusterclient::Options o;
  o.GetClientInterval = base::Second;
  o.GetClientTimeout = 3 * base::Second;
  return o;
}

}  // namespace

base::Error NewValidationError(int code, const std::string& message, base::Error cause) {
  auto payload = std::make_shared<ValidationError>();
  payload->Message = message;
  payload->Code = code;
  return base::Error(message, std::move(cause)).WithPayload(std::move(payload));
}

base::Error CheckClusterNameFormat(const std::string& name) {
  if (base::IsDNSName(name, kClusterName)) return {};
  return base::Errorf(
      "cluster name doesn't match regex %s, can contain only lowercase alphanumeric characters, '.' and '-'",
      kNameRule);
}

bool CheckClusterClassBased(const json::Value& cluster) {
  const json::Value* topology = cluster.Find({"spec", "topology"});
  if (topology == nullptr || topology->is_null()) return false;
  std::string_view cls = topology->GetString({"classRef", "name"}).value_or("");
  if (cls.empty()) return false;
  if (const json::Value* owners = cluster.Find({"metadata", "ownerReferences"}); owners && owners->is_array()) {
    for (const json::Value& o : owners->items()) {
      if (o.GetString({"kind"}) == "OrrinKubernetesCluster") return false;
    }
  }
  return true;
}

std::shared_ptr<ZelClient> New(Options options) { return std::make_shared<ZelClient>(std::move(options)); }

std::string apiVersionFromGVR(const std::string& group, const std::string& version, const std::string&) {
  return base::Sprintf("%s/%s", group, version);
}

base::Time ZelClient::Now() { return (o_.clock != nullptr ? *o_.clock : base::RealClock()).Now(); }

base::Result<region::RegionContext> ZelClient::GetCurrentRegionContext() {
  if (!o_.clusterKubeConfig) return base::Error("error while getting current management cluster context");
  const types::ClusterKubeConfig& kc = *o_.clusterKubeConfig;
  auto name = auth::GetClusterNameFromKubeconfigAndContext(kc.File, kc.Context);
  if (!name.ok()) return base::Wrap(name.error(), "error while getting clustername from kubeconfig");
  region::RegionContext rc;
  rc.ClusterName = *name;
  rc.ContextName = kc.Context;
  rc.SourceFilePath = kc.File;
  return rc;
}

base::Result<std::shared_ptr<clusterclient::Client>> ZelClient::newSupervisorClient(const region::RegionContext& rc) {
  if (!o_.clusterClientFactory) return base::Error("no cluster client factory");
  clusterclient::Options opts = SupervisorOptions();
  opts.clock = o_.clock;
  return o_.clusterClientFactory->NewClient(rc.SourceFilePath, rc.ContextName, opts);
}

base::Result<std::shared_ptr<clusterclient::Client>> ZelClient::getClusterClient() {
  auto rc = GetCurrentRegionContext();
  if (!rc.ok()) return base::Wrap(rc.error(), "cannot get current supervisor cluster context");
  auto cc = newSupervisorClient(*rc);
  if (!cc.ok()) return base::Wrap(cc.error(), "unable to get cluster client");
  return cc;
}

base::Result<std::shared_ptr<clusterclient::Client>> ZelClient::getRegionalClusterClient() {
  auto cc = getClusterClient();
  if (!cc.ok()) return base::Wrap(cc.error(), "unable to get cluster client");
  return cc;
}

base::Error ZelClient::ActivateOrrinKubernetesReleases(const std::string& releaseName) {
  auto cc = getRegionalClusterClient();
  if (!cc.ok()) return base::Wrap(cc.error(), "failed to get management cluster client");
  return (*cc)->ActivateOrrinKubernetesReleases(releaseName);
}

base::Error ZelClient::DeactivateOrrinKubernetesReleases(const std::string& releaseName) {
  auto cc = getRegionalClusterClient();
  if (!cc.ok()) return base::Wrap(cc.error(), "failed to get management cluster client");
  return (*cc)->DeactivateOrrinKubernetesReleases(releaseName);
}

bool ZelClient::IsFeatureActivated(const std::string& featurePath) {
  if (!o_.featureFlagClient) return false;
  auto on = o_.featureFlagClient->IsConfigFeatureActivated(featurePath);
  return on.ok() && *on;
}

std::shared_ptr<zelconfigreaderwriter::ZELConfigReaderWriter> ZelClient::ZELConfigReaderWriter() {
  return o_.readerwriterConfigClient ? o_.readerwriterConfigClient->ZELConfigReaderWriter() : nullptr;
}

base::Result<bool> ZelClient::IsCoralloManagementCluster() {
  auto rc = GetCurrentRegionContext();
  if (!rc.ok()) return base::Wrap(rc.error(), "cannot get current management cluster context");
  clusterclient::Options opts = SupervisorOptions();
  opts.OperationTimeout = o_.timeout;
  auto cc = clusterclient::NewClient(rc->SourceFilePath, rc->ContextName, opts);
  if (!cc.ok()) return base::Wrap(cc.error(), "unable to get management cluster client");
  auto yes = (*cc)->IsCoralloRegionalCluster();
  if (!yes.ok()) return base::Wrap(yes.error(), "error while determining infrastructure provider type");
  return *yes;
}

void ZelClient::SetPlan(const std::string& plan) { ZELConfigReaderWriter()->Set("CLUSTER_PLAN", plan); }

void ZelClient::SetProviderType(const std::string& provider) {
  ZELConfigReaderWriter()->Set("PROVIDER_TYPE", provider);
}

void ZelClient::SetZELClusterRole(const ZELClusterType& clusterType) {
  auto rw = ZELConfigReaderWriter();
  if (auto forced = rw->Get("_ZEL_CLUSTER_FORCE_ROLE"); forced.ok()) {
    rw->Set("ZEL_CLUSTER_ROLE", *forced);
    return;
  }
  std::string role;
  if (clusterType == kWorkloadCluster) role = "workload";
  if (clusterType == kManagementCluster) role = "management";
  rw->Set("ZEL_CLUSTER_ROLE", role);
}

base::Error ZelClient::ConfigureAndValidateCNIType(const std::string& cniType) {
  auto rw = ZELConfigReaderWriter();
  std::string name = cniType;
  if (name.empty()) {
    auto set = rw->Get("CNI");
    if (set.ok()) name = *set;
    if (name.empty()) {
      rw->Set("CNI", "mivost");
      return {};
    }
  }
  for (const std::string& valid : ValidCNITypes()) {
    if (name == valid) {
      rw->Set("CNI", name);
      return {};
    }
  }
  return base::Errorf("provided CNI type '%s' is not in the available options: mivost, calico, none", name);
}

}  // namespace client
