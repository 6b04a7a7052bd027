// cluster support-bundler create: the support-bundle collector's command,
// below a group that applies the namespace rule first.
#include "bundle/cmd/create.h"
#include "cmd/cluster/commands.h"
#include "config/contexthelpers.h"

namespace cluster {
namespace {

// The collector's "create" command, bound to its flag record.
// The environment switches are read once, here, and go with the run.
std::unique_ptr<cli::Command> NewBundleCreateCmd(const std::shared_ptr<bundle::CreateFlags>& b) {
  auto c = NewCommand("create", "Create a Kubernetes cluster support bundle");
  const bundle::Environment env = bundle::Environment::FromProcess();
  bundle::AddCreateFlags(c->Flags(), b.get(), env);
  c->run = [b, env](cli::Command& cmd, const cli::Args&) -> base::Error {
    return bundle::HandleCreate(cmd.Flags(), bundle::NewDefaultBundleDeps, {.env = env});
  };
  return c;
}

}  // namespace

std::unique_ptr<cli::Command> NewSupportBundlerCmd(Globals) {
  auto b = std::make_shared<bundle::CreateFlags>();
  auto c = NewCommand("support-bundler",
                      "Create and manage support bundles to collect diagnostics and logs for "
                      "Kubernetes clusters");
  // Without an active context the collector's namespace stays as given.
  c->persistent_pre_run = [b](cli::Command&, const cli::Args&) -> base::Error {
    auto ctx = contexthelpers::GetActiveContext();
    if (!ctx.ok()) return base::Error();
    return contexthelpers::validateAndSetNamespace(*ctx, &b->ClusterNamespace, false);
  };
  c->AddCommand(NewBundleCreateCmd(b));
  return c;
}

}  // namespace cluster
