// The bounds that every decoder of this library (plain values, JSON values,
// records) keeps on nesting and alias expansion, and its steps through
// nodes and merge keys within them.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "yaml/internal/composer.h"
#include "yaml/internal/failure.h"

namespace yaml::internal {

// Bounds the depth of decoding (aliases expanded) and the work done through
// aliases, so that a small hostile document cannot exhaust stack or memory.
class DecodeGuard {
 public:
  explicit DecodeGuard(size_t composed_nodes) : budget_(100000 + 2 * composed_nodes) {}

  void Enter() {
    if (++depth_ > 1000) Failf("exceeded max depth of 1000");
    if (alias_depth_ > 0 && ++expanded_ > budget_) Failf("document contains excessive aliasing");
  }
  void Leave() { --depth_; }
  // Raises when the alias is already being expanded.
  void EnterAlias(const CNode& alias) {
    for (const CNode* a : active_)
      if (a == &alias) Failf("anchor '" + alias.value + "' value contains itself");
    active_.push_back(&alias);
    alias_depth_++;
  }
  void LeaveAlias() {
    active_.pop_back();
    alias_depth_--;
  }

  // The value of node i of `c` within the bounds: `decode(n)` gives that of
  // a scalar, sequence or mapping; an alias stands for the node it names.
  template <class Decode>
  auto Node(const Composer& c, uint32_t i, const Decode& decode) -> decltype(decode(c.node(i))) {
    const CNode& n = c.node(i);
    Enter();
    decltype(decode(n)) out;
    switch (n.kind) {
      case kScalarNode:
      case kSequenceNode:
      case kMappingNode:
        out = decode(n);
        break;
      case kAliasNode:
        EnterAlias(n);
        out = Node(c, n.alias, decode);
        LeaveAlias();
        break;
      default:
        Failf("internal error: unknown node kind: " + std::to_string(static_cast<int>(n.kind)));
    }
    Leave();
    return out;
  }

  // The merge of a "<<" key whose value is node v of `c`: a mapping, an alias
  // of one, or a sequence of such (its line markers skipped), anything else
  // failing. `fill(m)` takes each mapping m, in the sequence's order or with
  // `last_first` from its end, within the bounds as Node takes a node.
  template <class Fill>
  void Merge(const Composer& c, uint32_t v, bool last_first, const Fill& fill) {
    const CNode& n = c.node(v);
    if (n.kind != kSequenceNode) {
      MergeOperand(c, v, fill);
      return;
    }
    std::vector<uint32_t> operands;
    for (uint32_t k = n.first; k != kNoNode; k = c.node(k).next) {
      if (c.node(k).kind == kLineMarkerNode) continue;
      if (!IsMergeOperand(c, k)) FailWantMap();
      operands.push_back(k);
    }
    if (last_first) std::reverse(operands.begin(), operands.end());
    for (uint32_t k : operands) MergeOperand(c, k, fill);
  }

 private:
  [[noreturn]] static void FailWantMap() { Failf("map merge requires map or sequence of maps as the value"); }

  // A mapping, or an alias of one whose name stands for a mapping too.
  static bool IsMergeOperand(const Composer& c, uint32_t i) {
    const CNode& n = c.node(i);
    if (n.kind == kMappingNode) return true;
    if (n.kind != kAliasNode || c.node(n.alias).kind != kMappingNode) return false;
    uint32_t named = c.Anchor(n.value);
    return named == kNoNode || c.node(named).kind == kMappingNode;
  }

  template <class Fill>
  void MergeOperand(const Composer& c, uint32_t i, const Fill& fill) {
    if (!IsMergeOperand(c, i)) FailWantMap();
    Node(c, i, [&fill](const CNode& m) {
      fill(m);
      return true;
    });
  }

  std::vector<const CNode*> active_;
  int depth_ = 0;
  int alias_depth_ = 0;
  size_t expanded_ = 0;
  size_t budget_;
};

}  // namespace yaml::internal
