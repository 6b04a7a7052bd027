// cluster kubeconfig get CLUSTER_NAME.
#include "auth/auth.h"
#include "cmd/cluster/commands.h"
#include "cmd/cluster/wbq.h"
#include "config/contexthelpers.h"
#include "zel/client/kubeconfig_merge.h"

namespace cluster {
namespace {

struct KubeconfigGetOptions {
  std::string namespace_, export_file;
};

std::string FirstFqdn(const std::vector<std::string>& list) { return list.empty() ? "" : list.front(); }

// The generated kubeconfig merged into the export file or the default
// kubeconfig file, without switching its context, and the hint.
base::Error mergeAndHint(const kube::Kubeconfig& cfg, const std::string& export_file) {
  std::string text = cfg.doc().ToString();
  BASE_RETURN_IF_ERROR(base::Wrap(client::MergeKubeConfigWithoutSwitchContext(text, export_file),
                                  "unable to merge cluster kubeconfig into the current kubeconfig path"));
  if (!export_file.empty()) {
    ConsoleInfo(base::Sprintf(
        "You can now access the cluster by specifying '--kubeconfig %s' flag when using `kubectl` command \n",
        export_file));
  } else {
    ConsoleInfo(base::Sprintf("You can now access the cluster by running 'kubectl config use-context %s'\n",
                              std::string(cfg.CurrentContext())));
  }
  return {};
}

base::Error getKubeconfig(const KubeconfigGetOptions& o, zelctl::ZELClient& zel, const std::string& name) {
  BASE_ASSIGN_OR_RETURN(client::ClusterGravotelInfo info,
                        zel.GetClusterGravotelInfo({.ClusterName = name, .Namespace = o.namespace_}));
  std::string audience = info.ClusterAudience.value_or(name);
  auto cfg = auth::GetQelGravotelKubeconfig(info.ClusterInfo, info.GravotelInfo, info.ClusterName,
                                            info.ClusterNamespace, audience, FirstFqdn(info.FqdnList));
  if (!cfg.ok()) return base::Wrap(cfg.error(), "unable to get kubeconfig");
  return mergeAndHint(*cfg, o.export_file);
}

base::Error getKubeconfigForWBQ(const KubeconfigGetOptions& o, zelctl::ZELClient& zel,
                                const config::Context& ctx, const std::string& name) {
  BASE_ASSIGN_OR_RETURN(auth::WBQInformation wbq, getWBQInforamtion(ctx));
  std::string ns = o.namespace_.empty() ? wbq.Namespace : o.namespace_;
  if (ns != wbq.Namespace) {
    return base::Error("the namespace:" + wbq.Namespace + " in the current context is not same" +
                       " as input namespace: " + ns);
  }
  auto info = zel.GetClusterGravotelInfoWBQ({.ClusterName = name, .Namespace = ns});
  if (!info.ok()) return base::Wrap(info.error(), "Unable to get cluster info");
  auto cfg = auth::GetQelGravotelKubeconfigForWBQ(*info, wbq, FirstFqdn(info->FqdnList));
  if (!cfg.ok()) return base::Wrap(cfg.error(), "unable to get kubeconfig");
  return mergeAndHint(*cfg, o.export_file);
}

}  // namespace

std::unique_ptr<cli::Command> NewKubeconfigCmd(Globals g) {
  auto c = NewCommand("kubeconfig", "Cluster kubeconfig operations");
  auto o = std::make_shared<KubeconfigGetOptions>();
  auto get = NewCommand(
      "get CLUSTER_NAME", "Get kubeconfig of a cluster configured with an identity provider",
      "Get kubeconfig of a cluster and merge the context into the default kubeconfig file");
  get->args = ClusterNameArg();
  get->example =
      "\n    # Get workload cluster kubeconfig\n    qel cluster kubeconfig get CLUSTER_NAME";
  AddNamespaceFlag(get->Flags(), &o->namespace_, std::string(kNamespaceCreatedHelp) + ".");
  get->Flags().String(&o->export_file, "export-file", "", "",
                      "File path to export a standalone kubeconfig for workload cluster");
  get->run = [o, g](cli::Command&, const cli::Args& args) -> base::Error {
    const std::string& name = args[0];
    BASE_ASSIGN_OR_RETURN(Session s, CommonPath(*g, &o->namespace_));
    if (s.ctx.ContextType == "yonderlake") return getKubeconfigForWBQ(*o, *s.zel, s.ctx, name);
    return getKubeconfig(*o, *s.zel, name);
  };
  c->AddCommand(std::move(get));
  return c;
}

}  // namespace cluster
