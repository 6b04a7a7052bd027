// Overlays: YAML whose nodes carry "overlay/..." annotations, applied to a
// left side (a document set, a list of document sets, or a value tree) that is
// edited in place.
//
//   #@overlay/match by=overlay.map_key("name")
//   ---
//   spec:
//     #@overlay/replace
//     replicas: 3
//
//   auto r = overlay::Op{left, right, &thread, false}.Apply();
//
// Operations: merge (the default), remove, replace, insert, append, assert;
// "overlay/match" selects the left nodes (by, expects, missing_ok, when).
//
// Thread-safety: runs on the caller's thread; matcher functions are called on
// the Op's thread.
#pragma once

#include <string>
#include <utility>

#include "base/result.h"
#include "starlark/function.h"
#include "starlark/thread.h"
#include "starlark/value.h"
#include "yaml/document.h"
#include "yaml/value.h"

namespace qiz::overlay {

struct Op {
  yaml::PlainValue Left;
  yaml::PlainValue Right;
  starlark::Thread* Thread = nullptr;
  bool ExactMatch = false;
  // The edited left side.
  base::Result<yaml::PlainValue> Apply() const;
};

// Marks plain YAML so that applying it merges maps key by key and replaces
// (or adds) everything else.
base::Error AnnotateForPlainMerge(yaml::meta::Node& node);

// Value comparison used by matchers and "overlay/assert": (equal, explanation).
base::Result<std::pair<bool, std::string>> Compare(const yaml::PlainValue& left, const yaml::PlainValue& expected);
std::pair<bool, std::string> CompareLeafs(const yaml::PlainValue& left, const yaml::PlainValue& expected);

// The matcher built-in "overlay.map_key_matcher" for a key.
starlark::Value MapKeyMatcher(std::string key);

// {"overlay": module "overlay"}: apply, index, all, map_key, subset, and_op,
// or_op, not_op. Made anew on each call; the registry keeps one.
starlark::StringDict ModuleTable();

}  // namespace qiz::overlay
