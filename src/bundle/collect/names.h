// Name checks for what reaches label selectors, node commands, file names
// and archive entries: Kubernetes object names (lower-case letters, digits,
// '-' and '.', starting and ending with a letter or digit, at most 253
// bytes), namespaces (the same without '.', at most 63 bytes), resource
// types as kubectl takes them, and plain file names.
#pragma once

#include <string_view>

namespace bundle {

bool IsValidNodeName(std::string_view name);
bool IsValidClusterName(std::string_view name);
bool IsValidNamespace(std::string_view name);
// A resource type or its short name ("pvc", "deployments.apps", "Pod"):
// ASCII letters, digits, '-' and '.', a letter or digit at both ends, at
// most 253 bytes; nothing that a command would read as an option.
bool IsValidResourceType(std::string_view name);
// A name that stays in its folder and shows as it is: UTF-8 without '/',
// control characters (C0, DEL, C1) or bidirectional controls, not "." or "..".
bool IsPlainFileName(std::string_view name);

}  // namespace bundle
