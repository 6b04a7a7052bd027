// The active context of the client configuration and the namespace rule of
// the cluster commands.
#pragma once

#include <string>

#include "base/result.h"
#include "config/types.h"

namespace contexthelpers {

// A current context of the configuration; "no current context set" when
// none is. With both types current, the "yonderlake" context is returned,
// since its namespace rule is the stricter one.
base::Result<config::Context> GetActiveContext();
// The namespace a "yonderlake" context is bound to ("namespaceName").
base::Result<std::string> GetWBQNamespaceFromContext(const config::Context& ctx);

// For a "yonderlake" context: a namespace other than "" or "default" must be
// the context's; "" and "default" become the context's namespace unless all
// namespaces are asked for. Other context types leave the namespace alone.
base::Error validateAndSetNamespace(const config::Context& ctx, std::string* ns, bool all_namespaces);

}  // namespace contexthelpers
