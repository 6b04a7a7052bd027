// cluster node-pool: list, set and delete the node pools of a cluster.
#include "cmd/cluster/commands.h"
#include "log/log.h"
#include "plugin/component.h"
#include "zel/client/nodepool_file.h"

namespace cluster {
namespace {

struct NodePoolListOptions {
  std::string namespace_, output;
};
struct NodePoolSetOptions {
  std::string file, namespace_, base_machine_deployment;
};
struct NodePoolDeleteOptions {
  std::string name, namespace_;
};

int64_t Count(const json::Value& md, std::string_view key) {
  return md.GetInt64({"status", key}).value_or(0);
}

void PrintNodePools(const std::vector<json::Value>& mds, const std::string& output) {
  if (output == component::kJSONOutputType || output == component::kYAMLOutputType) {
    json::Value list = json::Value::Array();
    for (const json::Value& md : mds) list.push_back(md);
    component::NewObjectWriter(component::StdoutStream(), output, std::move(list))->Render();
    return;
  }
  auto w = component::NewOutputWriterWithOptions(component::StdoutStream(), output,
                                                 {component::WithAutoStringify()},
                                                 {"NAME", "NAMESPACE", "PHASE", "REPLICAS", "READY", "UPDATED"});
  for (const json::Value& md : mds) {
    w->AddRow({std::string(md.GetString({"metadata", "name"}).value_or("")),
               std::string(md.GetString({"metadata", "namespace"}).value_or("")),
               std::string(md.GetString({"status", "phase"}).value_or("")), Count(md, "replicas"),
               Count(md, "readyReplicas"), Count(md, "upToDateReplicas")});
  }
  w->Render();
}

std::unique_ptr<cli::Command> NewPoolListCmd(const Globals& g) {
  auto o = std::make_shared<NodePoolListOptions>();
  auto c = NewCommand("list [CLUSTER_NAME]", "List node pools of a kubernetes cluster");
  c->args = ClusterNameArg();
  AddNamespaceFlag(c->Flags(), &o->namespace_, std::string(kNodePoolNamespaceHelp) + ".");
  AddOutputFlag(c->Flags(), &o->output);
  c->run = [o, g](cli::Command&, const cli::Args& args) -> base::Error {
    BASE_ASSIGN_OR_RETURN(Session s, CommonPath(*g, &o->namespace_));
    BASE_ASSIGN_OR_RETURN(std::vector<json::Value> mds,
                          s.zel->GetMachineDeployments({args[0], "", o->namespace_}));
    PrintNodePools(mds, o->output);
    return {};
  };
  return c;
}

std::unique_ptr<cli::Command> NewPoolSetCmd(const Globals& g) {
  auto o = std::make_shared<NodePoolSetOptions>();
  auto c = NewCommand("set CLUSTER_NAME", "Set node pool for a kubernetes cluster");
  c->args = ClusterNameArg();
  auto& f = c->Flags();
  f.String(&o->file, "file", "f", "", "The file describing the node pool (required)").required =
      true;
  AddNamespaceFlag(f, &o->namespace_, std::string(kNodePoolNamespaceHelp) + ".", "");
  f.String(&o->base_machine_deployment, "base-machine-deployment", "", "",
           "The machine deployment is used as a base for creating a new node pool");
  c->run = [o, g](cli::Command&, const cli::Args& args) -> base::Error {
    BASE_ASSIGN_OR_RETURN(Session s, CommonPath(*g, &o->namespace_));
    BASE_ASSIGN_OR_RETURN(client::NodePool pool, client::ReadNodePoolFile(o->file));
    // The flag decides the base, also when empty: a value in the file never survives.
    pool.BaseMachineDeployment = o->base_machine_deployment;
    client::SetMachineDeploymentOptions opts{args[0], o->namespace_, std::move(pool)};
    BASE_RETURN_IF_ERROR(s.zel->SetMachineDeployment(opts));
    logging::Infof("Cluster update for node pool '%s' completed successfully", opts.NodePool.Name);
    return {};
  };
  return c;
}

std::unique_ptr<cli::Command> NewPoolDeleteCmd(const Globals& g) {
  auto o = std::make_shared<NodePoolDeleteOptions>();
  auto c = NewCommand("delete CLUSTER_NAME", "Delete a NodePool object of a kubernetes cluster",
                      "Delete a NodePool object of a kubernetes cluster");
  c->args = ClusterNameArg();
  c->Flags().String(&o->name, "name", "n", "", "Name of the NodePool object").required = true;
  AddNamespaceFlag(c->Flags(), &o->namespace_, kNodePoolNamespaceHelp, "");
  c->run = [o, g](cli::Command&, const cli::Args& args) -> base::Error {
    BASE_ASSIGN_OR_RETURN(Session s, CommonPath(*g, &o->namespace_));
    BASE_RETURN_IF_ERROR(s.zel->DeleteMachineDeployment({args[0], o->name, o->namespace_}));
    logging::Infof("Node pool '%s' is being deleted", o->name);
    return {};
  };
  return c;
}

}  // namespace

std::unique_ptr<cli::Command> NewNodePoolCmd(Globals g) {
  auto c = NewCommand("node-pool", "Cluster node-pool operations");
  c->AddCommand(NewPoolListCmd(g));
  c->AddCommand(NewPoolSetCmd(g));
  c->AddCommand(NewPoolDeleteCmd(g));
  return c;
}

}  // namespace cluster
