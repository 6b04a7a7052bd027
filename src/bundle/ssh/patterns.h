// Host patterns as SSH client files write them: "*" and "?" wildcards, and
// "!" in front of a pattern that excludes the hosts it matches.
#pragma once

#include <string_view>
#include <vector>

namespace bundle {

// True when `name` matches the shell-style pattern.
bool MatchGlob(std::string_view pattern, std::string_view name);

// True when a pattern of the list matches `name` and no negated one does.
bool MatchPatternList(const std::vector<std::string_view>& patterns, std::string_view name);

}  // namespace bundle
