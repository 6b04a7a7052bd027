// cluster register-qela-jwt-authenticator CLUSTER_NAME.
#include "cmd/cluster/commands.h"

namespace cluster {

std::unique_ptr<cli::Command> NewRegisterCmd(Globals g) {
  auto c = NewCommand("register-qela-jwt-authenticator CLUSTER_NAME",
                      "Register a QELA JWTAuthenticator");
  c->args = cli::ExactArgs(1);
  c->run = [g](cli::Command& cmd, const cli::Args&) -> base::Error {
    BASE_ASSIGN_OR_RETURN(auto contexts, config::GetAllActiveContextsMap());
    if (contexts.empty()) return base::Error("no active contexts");
    auto it = contexts.find("yonderlake");
    if (it == contexts.end()) return base::Error("unable to get wbq context type");
    return CreateZELClient(cmd, *g, it->second);
  };
  return c;
}

}  // namespace cluster
