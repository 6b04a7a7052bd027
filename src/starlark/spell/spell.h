// Name suggestion for " (did you mean %s?)" hints.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace starlark::spell {

// The candidate nearest to x (compared with "_" removed and lower-cased), or
// "" when none is close enough. Ties go to the earliest candidate.
std::string Nearest(std::string_view x, const std::vector<std::string>& candidates);
std::string Nearest(std::string_view x, const std::vector<std::string_view>& candidates);

}  // namespace starlark::spell
