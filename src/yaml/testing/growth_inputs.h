// Inputs whose decoding once took time growing with the square of their size,
// for the growth tests, the benchmark rows beside yaml-cpp and the fuzz seeds.
// Each gives the text for a size n.
#pragma once

#include <string>

namespace yaml::growth {

// A flat mapping of n keys: "k0: 0\nk1: 1\n...".
inline std::string FlatMap(int n) {
  std::string s;
  for (int i = 0; i < n; i++) s += "k" + std::to_string(i) + ": " + std::to_string(i) + "\n";
  return s;
}

// A flat mapping of n integer keys that share their low 20 bits (multiples of
// 2^20), which a hash table that uses the low bits alone puts in one place.
inline std::string SpacedIntegerKeys(int n) {
  std::string s;
  for (int i = 1; i <= n; i++) s += std::to_string(static_cast<long long>(i) << 20) + ": " + std::to_string(i) + "\n";
  return s;
}

// A flat mapping of n float keys: "0.5: 0\n1.5: 1\n...".
inline std::string FloatKeys(int n) {
  std::string s;
  for (int i = 0; i < n; i++) s += std::to_string(i) + ".5: " + std::to_string(i) + "\n";
  return s;
}

// A flat mapping of n sequence keys: "? [a, 0]\n: 0\n? [a, 1]\n: 1\n...".
inline std::string SequenceKeys(int n) {
  std::string s;
  for (int i = 0; i < n; i++) s += "? [a, " + std::to_string(i) + "]\n: " + std::to_string(i) + "\n";
  return s;
}

// A mapping "m" that merges n one-key mappings (each key once, the earliest
// mapping winning): "m:\n  <<: [{k0: v0}, {k1: v1}, ...]\n".
inline std::string MergeSequence(int n) {
  std::string s = "m:\n  <<: [";
  for (int i = 0; i < n; i++) s += (i ? ", {k" : "{k") + std::to_string(i) + ": v" + std::to_string(i) + "}";
  return s + "]\n";
}

// A mapping "m" that merges the anchored mapping "base" of n keys and then
// writes every key again, replacing the merged value.
inline std::string MergeThenOverride(int n) {
  std::string s = "base: &b\n";
  for (int i = 0; i < n; i++) s += "  k" + std::to_string(i) + ": v\n";
  s += "m:\n  <<: *b\n";
  for (int i = 0; i < n; i++) s += "  k" + std::to_string(i) + ": w\n";
  return s;
}

// n %TAG directives (handles !t0! ...) before one document, the scalar v
// tagged with the last handle.
inline std::string TagDirectives(int n) {
  std::string s;
  for (int i = 0; i < n; i++) {
    s += "%TAG !t" + std::to_string(i) + "! tag:halvex.com,2024:t" + std::to_string(i) + "/\n";
  }
  return s + "--- !t" + std::to_string(n - 1) + "!x v\n";
}

}  // namespace yaml::growth
