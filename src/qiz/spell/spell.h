// Spelling suggestions: the candidate closest to a word by edit distance.
//
//   Nearest("replicsa", {"replicas", "image"});   // "replicas"
//
// Words and candidates are compared with "_" removed and letters in lower
// case; a candidate qualifies when its distance is below half the folded
// word's length (rounded up). Thread-safe: no state.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qiz::spell {

// The chosen candidate unchanged, or "" when none is close enough.
std::string Nearest(std::string_view word, const std::vector<std::string>& candidates);

// Edit distance with early exits: once the result exceeds max the value
// returned is some number above max.
int Levenshtein(std::string_view x, std::string_view y, int max);

}  // namespace qiz::spell
