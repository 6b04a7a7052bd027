// Spelling suggestions for " (did you mean %s?)" hints: the candidate closest
// to a word by edit distance.
//
//   base::spell::Nearest("replicsa", {"replicas", "image"});   // "replicas"
//
// Words and candidates are compared with "_" removed and every code point in
// its simple lower-case mapping (bytes that are no valid UTF-8 pass through
// unchanged). A candidate qualifies when its distance is below half the folded
// word's length, rounded up; ties go to the earliest candidate. Thread-safe:
// no state.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace base::spell {

// The chosen candidate unchanged, or "" when none is close enough.
std::string Nearest(std::string_view word, const std::vector<std::string>& candidates);
std::string Nearest(std::string_view word, const std::vector<std::string_view>& candidates);

// Edit distance with early exits: once the result exceeds max the value
// returned is some number above max.
int Levenshtein(std::string_view x, std::string_view y, int max);

}  // namespace base::spell
