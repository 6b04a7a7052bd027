/*
 * Turns a cluster's "UpdatesAvailable" condition into a set of version strings: AvailableUpgrades
 * picks the message, and UpdatesFromConditionMessage strips its brackets and splits it at spaces.
 */
#include "apis/clusters.h"

#include "base/strings.h"
#include "kube/conditions.h"

namespace apis::clusters {

sets::StringSet UpdatesFromConditionMessage(std::string_view message) {
  sets::StringSet out;
  if (message.empty()) return out;
  while (!message.empty() && message.front() == '[') message.remove_prefix(1);
  while (!message.empty() && message.back() == ']') message.remove_suffix(1);
  // The set drops repeats: "[v1 v2 v1]" gives v1 and v2.
  for (std::string_view piece : base::Split(message, " ")) out.emplace(piece);
  return out;
}

sets::StringSet AvailableUpgrades(const json::Value& cluster) {
  std::string_view message;
  if (const json::Value* c = kube::conditions::FindInStatus(cluster, "UpdatesAvailable")) {
    if (c->GetString({"status"}).value_or("") == "True") message = c->GetString({"message"}).value_or("");
  }
  return UpdatesFromConditionMessage(message);
}

}  // namespace apis::clusters
