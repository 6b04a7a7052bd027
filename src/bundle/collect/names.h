// Name checks for what reaches label selectors, node paths and archive
// entries: Kubernetes object names (lower-case letters, digits, '-' and '.',
// starting and ending with a letter or digit, at most 253 bytes) and
// namespaces (the same without '.', at most 63 bytes).
#pragma once

#include <string_view>

namespace bundle {

bool IsValidNodeName(std::string_view name);
bool IsValidClusterName(std::string_view name);
bool IsValidNamespace(std::string_view name);

}  // namespace bundle
