// Typed readers for untyped objects (json::Value documents) of the
// platform's kinds; each returns empty or null for what is absent.
//
//   std::string_view rv = kube::obj::ResourceVersion(cluster);
//   const json::Value* ready = kube::obj::Condition(cluster, "Ready");
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "json/value.h"

namespace kube::obj {

std::string_view APIVersion(const json::Value& o);
std::string_view Kind(const json::Value& o);
std::string_view Name(const json::Value& o);
std::string_view Namespace(const json::Value& o);
std::string_view UID(const json::Value& o);
std::string_view ResourceVersion(const json::Value& o);
int64_t Generation(const json::Value& o);
std::string_view DeletionTimestamp(const json::Value& o);
std::string_view Label(const json::Value& o, std::string_view key);
std::string_view Annotation(const json::Value& o, std::string_view key);
std::vector<std::string_view> Finalizers(const json::Value& o);
// The entry of status.conditions whose type is `type`, or nullptr.
const json::Value* Condition(const json::Value& o, std::string_view type);

}  // namespace kube::obj
