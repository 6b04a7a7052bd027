#include "apis/clusters.h"

#include "base/strings.h"

namespace apis::clusters {

sets::StringSet UpdatesFromConditionMessage(std::string_view message) {
  sets::StringSet out;
  if (message.empty()) return out;
  while (!message.empty() && message.front() == '[') message.remove_prefix(1);
  while (!message.empty() && message.back() == ']') message.remove_suffix(1);
  for (std::string_view piece : base::Split(message, " ")) out.emplace(piece);
  return out;
}

sets::StringSet AvailableUpgrades(const json::Value& cluster) {
  std::string_view message;
  if (const json::Value* conds = cluster.Find({"status", "conditions"}); conds && conds->is_array()) {
    for (const json::Value& c : conds->items()) {
      if (c.GetString({"type"}).value_or("") != "UpdatesAvailable") continue;
      if (c.GetString({"status"}).value_or("") == "True") message = c.GetString({"message"}).value_or("");
      break;
    }
  }
  return UpdatesFromConditionMessage(message);
}

}  // namespace apis::clusters
