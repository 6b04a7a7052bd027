// The create flow of the facade: the input-file checks, the questions and
// the time-out around the operations client's create.

#include "base/file.h"
#include "base/format.h"
#include "base/terminal.h"
#include "log/log.h"
#include "yaml/json.h"
#include "zel/client/create.h"
#include "zel/yamlprocessor/processor.h"
#include "zel/zelctl/facade.h"

namespace zelctl {
namespace {

bool namesClass(const json::Value& cluster) {
  return !cluster.GetString({"spec", "topology", "classRef", "name"}).value_or("").empty() ||
         !cluster.GetString({"spec", "topology", "class"}).value_or("").empty();
}

}  // namespace

base::Result<std::pair<bool, std::optional<json::Value>>> CheckIfInputFileIsClusterClassBased(
    const std::string& path) {
  using Answer = std::pair<bool, std::optional<json::Value>>;
  if (path.empty()) return Answer{false, std::nullopt};
  auto content = base::ReadUserFile(path);
  if (!content.ok()) return base::Wrap(content.error(), base::Sprintf("Unable to read input file: %v ", path));
  auto docs = yaml::DecodeJSONValues(*content);
  if (!docs.ok()) {
    return base::Wrap(docs.error(), base::Sprintf("Input file content is not yaml formatted, file path: %v", path));
  }
  for (json::Value& doc : *docs) {
    if (!doc.is_object() || doc.GetString({"kind"}) != "Cluster") continue;
    if (!namesClass(doc)) {
      return base::Error(
          "input file contains Cluster resource which doesn't have ClusterClass specified. Passing Cluster resource "
          "without ClusterClass specification is not supported");
    }
    return Answer{true, std::move(doc)};
  }
  return Answer{false, std::nullopt};
}

base::Result<bool> Facade::IsClusterExists(const std::string& name, const std::string& ns) {
  BASE_ASSIGN_OR_RETURN(std::vector<client::ClusterInfo> rows, GetClusters({"", ns, false}));
  for (const client::ClusterInfo& row : rows) {
    if (row.Name == name && row.Namespace == ns) return true;
  }
  return false;
}

base::Result<bool> Facade::processWorkloadClusterInputFile(CreateClusterOptions& options) {
  BASE_ASSIGN_OR_RETURN(auto answer, CheckIfInputFileIsClusterClassBased(options.ClusterConfigFile));
  std::string fileNs, fileName;
  if (answer.second) {
    fileNs = std::string(answer.second->GetString({"metadata", "namespace"}).value_or(""));
    fileName = std::string(answer.second->GetString({"metadata", "name"}).value_or(""));
  }
  if (!options.Namespace.empty() && options.Namespace != fileNs) {
    return base::Errorf("the namespace %s in the config file differs from the namespace %s from the context", fileNs,
                        options.Namespace);
  }
  if (!answer.first) return base::Error("only support clusterclass based config file");
  options.ClusterName = fileName;
  options.Namespace = fileNs;
  if (auto rw = ZELConfigReaderWriter()) {
    rw->Set("CLUSTER_NAME", fileName);
    rw->Set("NAMESPACE", fileNs);
    // Values set by the program win over the environment, so this reads
    // the file's name and namespace back.
    if (auto name = rw->Get("CLUSTER_NAME"); name.ok()) options.ClusterName = *name;
    if (auto ns = rw->Get("NAMESPACE"); ns.ok()) options.Namespace = *ns;
  }
  return true;
}

base::Result<client::CapacityVerdict> Facade::ValidateInputFileVmClassReplicas(const CreateClusterOptions& options) {
  BASE_ASSIGN_OR_RETURN(auto answer, CheckIfInputFileIsClusterClassBased(options.ClusterConfigFile));
  if (!answer.second || !answer.second->is_object()) {
    return base::Error("unable to convert unstructured to capi.Cluster: no Cluster object");
  }
  // A Cluster without a namespace is created in the resolved one; its VM
  // classes are read there.
  json::Value cluster = std::move(*answer.second);
  if (cluster.GetString({"metadata", "namespace"}).value_or("").empty() && !options.Namespace.empty()) {
    if (!cluster.Find("metadata") || !cluster["metadata"].is_object()) cluster.Set("metadata", json::Value::Object());
    cluster["metadata"].Set("namespace", options.Namespace);
  }
  return p_.zelClient->ValidateClusterVmClassResources(cluster);
}

base::Error Facade::CreateCluster(const CreateClusterOptions& given) {
  CreateClusterOptions options = given;
  BASE_ASSIGN_OR_RETURN(bool classBased, processWorkloadClusterInputFile(options));
  BASE_RETURN_IF_ERROR(SetNamespace(options.Namespace));
  auto exists = IsClusterExists(options.ClusterName, options.Namespace);
  if (!exists.ok()) {
    return base::Wrap(exists.error(), "unable to get list of workload clusters managed by current management cluster");
  }
  if (*exists) {
    return base::Errorf("cluster with name %s already exists, please specify another name", options.ClusterName);
  }
  openAuditLog(options.ClusterName);
  auto verdict = ValidateInputFileVmClassReplicas(options);
  if (!verdict.ok()) return base::Wrap(verdict.error(), "failed to validate VMClass replicas");
  BASE_RETURN_IF_ERROR(handleCapacityWarning(*verdict, options.SkipPrompt));
  if (!options.SkipPrompt) {
    BASE_RETURN_IF_ERROR(askForConfirmation(
        base::Sprintf("Creating workload cluster '%s' with namespace '%s' using Cluster Class. Are you sure?",
                      options.ClusterName, options.Namespace)));
  }
  std::function<void()> restore = restoreAfterSettingTimeout(TimeoutFloor(options.Timeout));
  struct Restore {
    std::function<void()>& f;
    ~Restore() { f(); }
  } restoreOnExit{restore};

  client::CreateClusterOptions o;
  o.Kubeconfig = types::ClusterKubeConfig{p_.kubeconfig, ""};
  o.TargetNamespace = options.Namespace;
  o.ClusterName = options.ClusterName;
  o.YamlProcessor = yamlprocessor::NewQizProcessor(
      {yamlprocessor::InjectDefinitionParser(yamlprocessor::NewQizDefinitionParser({yamlprocessor::InjectZELDir(
          p_.configDir)}))});
  o.IsInputFileClusterClassBased = classBased;
  o.ClusterConfigFile = options.ClusterConfigFile;
  auto [created, err] = p_.zelClient->CreateCluster(o, /*waitForCluster=*/true);
  if (err) return err;
  if (created) logging::Infof("\nWorkload cluster '%s' created\n\n", options.ClusterName);
  return {};
}

}  // namespace zelctl
