// The evaluation context: rebuilds the output tree while a compiled program
// runs. The compiler numbers every template node (its tag) and registers it
// under its parent's tag; the program's generated calls start nodes by tag,
// set values and file annotations, and the context copies template nodes into
// a fresh tree. What differs between YAML and text output is a dialect.
//
// Thread-safety: a context, its registry and its nodes serve one evaluation.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/result.h"
#include "qiz/template/annotations.h"
#include "starlark/function.h"
#include "starlark/thread.h"
#include "yaml/document.h"
#include "yaml/value.h"

namespace qiz::template_ {

using starlark::Args;
using starlark::Kwargs;
using starlark::Value;

struct NodeTag {
  int64_t id = 0;
  std::string String() const { return "node tag " + std::to_string(id); }
  std::string AsString() const { return std::to_string(id); }
  bool Equals(NodeTag o) const { return id == o.id; }
};
inline constexpr NodeTag RootParentTag{-100};

// Nodes that are not document-model nodes (text templates) implement this and
// travel as host values.
class EvaluationNodeImpl : public yaml::HostValue {
 public:
  virtual base::Error AddValue(yaml::PlainValue v) = 0;
  virtual yaml::PlainValue DeepCopyNode() const = 0;
  virtual yaml::PlainValue GetAnnotations() const = 0;
  virtual yaml::List GetValues() const = 0;
  virtual void ResetValue() = 0;
  virtual void SetAnnotations(yaml::PlainValue v) = 0;
  virtual base::Error SetValue(yaml::PlainValue v) = 0;
};

// A node that a context builds: a document-model node or an EvaluationNodeImpl.
class EvaluationNode {
 public:
  EvaluationNode() = default;
  // Absent when the value is neither kind.
  static std::optional<EvaluationNode> From(const yaml::PlainValue& v);
  base::Error AddValue(yaml::PlainValue v) const;
  yaml::PlainValue DeepCopyAsInterface() const;
  // What DeepCopyAsInterface then ResetValue give, without copying the
  // children only to drop them.
  yaml::PlainValue CopyWithoutValue() const;
  yaml::PlainValue GetAnnotations() const;
  yaml::List GetValues() const;
  void ResetValue() const;
  void SetAnnotations(yaml::PlainValue v) const;
  base::Error SetValue(yaml::PlainValue v) const;
  const yaml::PlainValue& value() const { return v_; }
  bool Is(const EvaluationNode& o) const;

 private:
  explicit EvaluationNode(yaml::PlainValue v);
  yaml::PlainValue v_;
  yaml::meta::Node* node_ = nullptr;
  EvaluationNodeImpl* impl_ = nullptr;
};

// The registry of one compiled template's nodes.
class Nodes {
 public:
  NodeTag AddRootNode(const yaml::PlainValue& node) { return AddNode(node, RootParentTag); }
  NodeTag AddNode(const yaml::PlainValue& node, NodeTag parent);
  // nullptr when the tag is not registered.
  const EvaluationNode* FindNode(NodeTag tag) const;
  // Internal failure "expected to find parent tag for %s" when unregistered.
  NodeTag FindParentTag(NodeTag tag) const;
  NodeTag FindCommonParentTag(NodeTag current, NodeTag next) const;

 private:
  // Tags are 1, 2, 3, ...: slot i holds tag i + 1.
  std::vector<EvaluationNode> nodes_;
  std::vector<int64_t> parents_;
};

base::Result<NodeTag> NewNodeTagFromStarlarkValue(const Value& v);

// What differs between output kinds.
class EvaluationCtxDialect {
 public:
  virtual ~EvaluationCtxDialect() = default;
  virtual base::Error PrepareNode(const EvaluationNode& parent, const EvaluationNode& node) = 0;
  // A node leaves the open nodes: nothing joins it any more.
  virtual void FinishNode(const EvaluationNode&) {}
  // nodes: the context's root followed by the open nodes, innermost last.
  virtual base::Error Replace(const std::vector<EvaluationNode>& nodes, const yaml::PlainValue& v) = 0;
  virtual base::Error SetMapItemKey(const EvaluationNode& node, const yaml::PlainValue& key) = 0;
  virtual bool ShouldWrapRootValue(const yaml::PlainValue& node) = 0;
  // What a finished context's root becomes as a Starlark value.
  virtual Value WrapRootValue(const yaml::PlainValue& node) = 0;
};

class EvaluationCtx {
 public:
  EvaluationCtx(std::shared_ptr<EvaluationCtxDialect> dialect, std::shared_ptr<const Nodes> nodes)
      : dialect_(std::move(dialect)), nodes_(std::move(nodes)) {}

  // Bodies of the generated built-ins.
  base::Result<Value> TplStartNode(Args args);
  base::Result<Value> TplSetNode(Args args);
  base::Result<Value> TplSetMapItemKey(Args args);
  base::Result<Value> TplStartNodeAnnotation(Args args);
  static Value TplCollectNodeAnnotation(Args args, Kwargs kwargs);
  base::Result<Value> TplReplace(Args args);

  // Closes the open nodes, before the tree is read.
  void Finish();

  // The root node, null when there is none.
  yaml::PlainValue RootNode() const { return root_node_.value(); }
  Value RootNodeAsStarlarkValue() const;

 private:
  EvaluationCtxDialect& dialect() const;
  base::Error StartNode(NodeTag tag);
  void UnwindToTag(NodeTag tag);

  std::shared_ptr<EvaluationCtxDialect> dialect_;
  std::shared_ptr<const Nodes> nodes_;
  std::unordered_map<int64_t, std::shared_ptr<NodeAnnotations>> pending_annotations_;
  std::unordered_map<int64_t, yaml::PlainValue> pending_map_item_keys_;
  bool root_init_ = false;
  EvaluationNode root_node_;
  std::vector<EvaluationNode> parent_nodes_;
  std::vector<NodeTag> parent_node_tags_;
};

}  // namespace qiz::template_
