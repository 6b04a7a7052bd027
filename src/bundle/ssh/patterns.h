// What the readers of the user's SSH client files share: where they live,
// and host patterns as those files write them ("*" and "?" wildcards, "!" in
// front of a pattern that excludes the hosts it matches).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "bundle/environment.h"

namespace bundle {

// The user's home folder: HOME when given, else the password database's
// entry, else "/".
std::string UserHome(const Environment& env);

// True when `name` matches the shell-style pattern.
bool MatchGlob(std::string_view pattern, std::string_view name);

// True when a pattern of the list matches `name` and no negated one does.
bool MatchPatternList(const std::vector<std::string_view>& patterns, std::string_view name);

}  // namespace bundle
