// Upgrade versions a Cluster API Cluster (v1beta2, untyped) offers through its
// "UpdatesAvailable" condition.
#pragma once

#include <string_view>

#include "apis/sets.h"
#include "json/value.h"

namespace apis::clusters {

// Never fails: a missing or non-"True" condition gives an empty set.
sets::StringSet AvailableUpgrades(const json::Value& cluster);

// The condition message "[v1 v2]" as a set; "" gives an empty set.
sets::StringSet UpdatesFromConditionMessage(std::string_view message);

}  // namespace apis::clusters
