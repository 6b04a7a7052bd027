/*
 * Supplies what the cluster commands have in common: command records, shared flags, the cluster
 * name check and the way from the active context to a client. CommonPath finds the context,
 * applies the namespace rule and then builds the client, stopping at the first error. The flag
 * helpers bind to storage that the caller owns and must keep alive as long as the flags are in
 * use.
 */
#include "cmd/cluster/common.h"

#include "base/format.h"
#include "config/contexthelpers.h"
#include "kube/client.h"

namespace cluster {

std::unique_ptr<cli::Command> NewCommand(std::string use, std::string short_help,
                                         std::string long_help) {
  auto c = std::make_unique<cli::Command>(std::move(use), std::move(short_help),
                                          std::move(long_help));
  c->silence_usage = true;
  return c;
}

cli::Flag& AddNamespaceFlag(cli::FlagSet& f, std::string* p, std::string help,
                            std::string shorthand) {
  return f.String(p, "namespace", std::move(shorthand), "", std::move(help));
}

cli::Flag& AddYesFlag(cli::FlagSet& f, bool* p, std::string help) {
  return f.Bool(p, "yes", "y", false, std::move(help));
}

cli::Flag& AddOutputFlag(cli::FlagSet& f, std::string* p) {
  return f.String(p, "output", "o", "", "Output format (yaml|json|table)");
}

cli::Flag& AddTimeoutFlag(cli::FlagSet& f, cli::Duration* p) {
  return f.Duration(p, "timeout", "t", 30 * base::Minute,
                    "Time duration to wait for an operation before timeout. Timeout duration in "
                    "hours(h)/minutes(m)/seconds(s) units or as some combination of them (e.g. "
                    "2h, 30m, 2h30m10s)");
}

cli::Flag& AddMhcNameFlag(cli::FlagSet& f, std::string* p, std::string help) {
  return f.String(p, "mhc-name", "m", "", std::move(help));
}

cli::Flag& AddMachineDeploymentFlag(cli::FlagSet& f, std::string* p) {
  return f.String(p, "machine-deployment", "", "",
                  "Name of the Machine Deployment (only for Classy Clusters)");
}

cli::RunFunc ClusterNameArg() {
  return [exact = cli::ExactArgs(1)](cli::Command& cmd, const cli::Args& args) -> base::Error {
    // The count is checked first, so args[0] exists when the name is validated.
    BASE_RETURN_IF_ERROR(exact(cmd, args));
    return kube::ValidateResourceName(args[0]);
  };
}

namespace {

// The cluster configuration directory: the local configuration directory
// joined with "zel".
base::Result<std::string> getConfigDir() {
  BASE_ASSIGN_OR_RETURN(std::string dir, config::LocalDir());
  return dir + "/zel";
}

}  // namespace

// The facade is built from the context's kubeconfig path and kube context,
// the configuration directory and the --log-file value.
base::Result<std::unique_ptr<zelctl::ZELClient>> CreateZELClient(const GlobalOptions& g,
                                                                 const config::Context& ctx) {
  BASE_ASSIGN_OR_RETURN(std::string dir, getConfigDir());
  // Without cluster options there is no supervisor to talk to.
  if (!ctx.ClusterOpts.has_value()) {
    // Returning here also keeps the dereferences of ClusterOpts below valid.
    return base::Error(base::Sprintf(
        "the context %q has no cluster options (kubeconfig path and context)", ctx.Name));
  }
  // Quiet off and verbosity 0 (the defaults): no command reads --verbose.
  return zelctl::New({.kubeconfig = ctx.ClusterOpts->Path,
                      .kubecontext = ctx.ClusterOpts->Context,
                      .configDir = dir,
                      .logFile = g.log_file});
}

base::Error ApplyNamespaceRule(const config::Context& ctx, std::string* namespace_, bool all_namespaces) {
  // A namespace such as ".." would change the requests' paths.
  BASE_RETURN_IF_ERROR(kube::ValidateNamespace(*namespace_));
  // The check above sees the namespace as it was passed in; this call receives the pointer and can
  // change the caller's string.
  return contexthelpers::validateAndSetNamespace(ctx, namespace_, all_namespaces);
}

base::Result<Session> CommonPath(const GlobalOptions& g, std::string* namespace_,
                                 const bool* all_namespaces) {
  Session s;
  // Comes first because both the namespace rule and the client read s.ctx.
  BASE_ASSIGN_OR_RETURN(s.ctx, contexthelpers::GetActiveContext());
  // A null namespace_ skips the rule altogether. A null all_namespaces counts as false, and the
  // short circuit keeps it from being dereferenced.
  if (namespace_ != nullptr) {
    BASE_RETURN_IF_ERROR(ApplyNamespaceRule(s.ctx, namespace_, all_namespaces != nullptr && *all_namespaces));
  }
  BASE_ASSIGN_OR_RETURN(s.zel, CreateZELClient(g, s.ctx));
  return s;
}

void ConsoleInfo(std::string_view message) {
  // The mark's own colour codes are added outside the escaping, which covers just the message.
  std::string text = component::IsTTYEnabled() ? "\x1b[36m\xE2\x84\xB9\x1b[0m" : "\xE2\x84\xB9";
  text += "  ";
  text += base::EscapeTerminal(message);  // it may quote a context or cluster name
  // The mark is already in the text, so back() is valid even for an empty message. A message that
  // ends in a line break does not get a second one.
  if (text.back() != '\n') text += '\n';
  component::StdoutStream()(text);
}

}  // namespace cluster
