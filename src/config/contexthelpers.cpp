/*
 * Picks one current context out of those the configuration has active, and holds a command's
 * namespace to the one that context is bound to. The check reads the bound namespace from the
 * context's metadata and may rewrite the caller's string in place.
 */
#include "config/contexthelpers.h"

#include "config/config.h"

namespace contexthelpers {

base::Result<config::Context> GetActiveContext() {
  BASE_ASSIGN_OR_RETURN(auto contexts, config::GetAllActiveContextsMap());
  if (contexts.empty()) return base::Error("no current context set");
  auto it = contexts.find(config::kContextTypeYonderlake);
  if (it != contexts.end()) return it->second;
  return contexts.begin()->second;
}

base::Result<std::string> GetWBQNamespaceFromContext(const config::Context& ctx) {
  if (const json::Value* v = ctx.AdditionalMetadata.Find("namespaceName"))
    return config::ValueText(*v);
  return base::Error("it is on a non-ns context,  please switch to a qela namespace context");
}

base::Error validateAndSetNamespace(const config::Context& ctx, std::string* ns, bool all_namespaces) {
  if (ctx.ContextType != config::kContextTypeYonderlake) return base::Error();
  BASE_ASSIGN_OR_RETURN(std::string ctx_ns, GetWBQNamespaceFromContext(ctx));
  // Asking for all namespaces does not lift this check: with the context bound to "team-a",
  // "team-b" is refused either way, while "default" turns into "team-a" only without that flag.
  if (!ns->empty() && *ns != "default" && *ns != ctx_ns) {
    return base::Error("the namespace: " + ctx_ns + " in the current context is not the same as" +
                       " the input namespace: " + *ns);
  }
  if ((ns->empty() || *ns == "default") && !all_namespaces) *ns = ctx_ns;
  return base::Error();
}

}  // namespace contexthelpers
