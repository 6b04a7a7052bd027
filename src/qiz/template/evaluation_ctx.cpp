/*
 * Builds the output node tree while a template program runs and calls in with node tags. Nodes
 * keeps the template's nodes and their parents by tag, and EvaluationNode gives document model
 * nodes and host-implemented ones the same interface. Annotations and map item keys arrive before
 * their node and wait under its tag until StartNode copies the template node, attaches them and
 * adds the copy to the right open node. The open nodes and their tags form two parallel stacks,
 * which UnwindToTag shortens when the program moves to another branch. Finish closes whatever is
 * still open at the end.
 */
#include "qiz/template/evaluation_ctx.h"

#include <algorithm>
#include <charconv>

#include "base/format.h"
#include "qiz/core/core.h"
#include "starlark/containers.h"

namespace qiz::template_ {

using core::Raise;

// --- EvaluationNode ---------------------------------------------------------

EvaluationNode::EvaluationNode(yaml::PlainValue v) : v_(std::move(v)) {
  // At most one of node_ and impl_ is set, and both point to the object that v_ holds. A host
  // value of another type leaves both null.
  if (v_.IsNode()) {
    node_ = v_.AsNode().get();
  } else if (v_.IsHost()) {
    impl_ = dynamic_cast<EvaluationNodeImpl*>(v_.AsHost().get());
  }
}

// The check for a usable value is made here: the accessors below fall back to impl_ without a null
// test, so they need a value that passed it.
std::optional<EvaluationNode> EvaluationNode::From(const yaml::PlainValue& v) {
  EvaluationNode n(v);
  if (n.node_ == nullptr && n.impl_ == nullptr) return std::nullopt;
  return n;
}

// Compares identity, not content: a copy is not the same node as its original, and two values that
// are neither kind of node do not match.
bool EvaluationNode::Is(const EvaluationNode& o) const {
  if (node_) return node_ == o.node_;
  return impl_ != nullptr && impl_ == o.impl_;
}

base::Error EvaluationNode::AddValue(yaml::PlainValue v) const {
  return node_ ? node_->AddValue(std::move(v)) : impl_->AddValue(std::move(v));
}
yaml::PlainValue EvaluationNode::DeepCopyAsInterface() const {
  return node_ ? node_->DeepCopyAsInterface() : impl_->DeepCopyNode();
}

namespace {

// What the document model's copy keeps of a node besides its value: comments
// and position shared, annotations copied.
template <class N>
std::shared_ptr<N> BareCopy(const N& from) {
  // The value or items stay at their defaults. Only host and node annotations are carried over, so
  // CopyWithoutValue must send every other non-null kind down its deep copy path.
  auto c = std::make_shared<N>();
  c->comments = from.comments;
  c->position = from.position;
  const yaml::PlainValue& a = from.GetAnnotations();
  if (a.IsHost()) c->SetAnnotations(a.AsHost()->DeepCopyAsInterface());
  if (a.IsNode()) c->SetAnnotations(a.AsNode()->DeepCopyAsInterface());
  return c;
}

// The output mostly gets as many items as the template has.
template <class N>
std::shared_ptr<N> BareCollectionCopy(const yaml::meta::Node& from) {
  // The cast is unchecked; the caller must have matched type() to N first.
  const auto& n = static_cast<const N&>(from);
  auto c = BareCopy(n);
  c->items.reserve(n.items.size());
  return c;
}

}  // namespace

// The short path copies just the node's own fields, which spares copying a whole subtree only to
// drop it. Host-implemented nodes, and annotations that BareCopy can't reproduce, take the long
// way: a full deep copy whose value is then reset.
yaml::PlainValue EvaluationNode::CopyWithoutValue() const {
  namespace meta = yaml::meta;
  const yaml::PlainValue& a = node_ ? node_->GetAnnotations() : yaml::PlainValue();
  bool plain_annotations = a.IsNull() || a.IsNode() || (a.IsHost() && a.AsHost()->HasDeepCopy());
  if (!node_ || !plain_annotations) {
    auto copy = From(DeepCopyAsInterface());
    if (!copy) Raise("expected node copy to be an evaluation node");
    copy->ResetValue();
    return copy->value();
  }
  switch (node_->type()) {
    case meta::NodeType::kDocumentSet: {
      const auto& n = static_cast<const meta::DocumentSet&>(*node_);
      auto c = BareCopy(n);
      c->all_comments = n.all_comments;
      return c;
    }
    case meta::NodeType::kDocument: {
      const auto& n = static_cast<const meta::Document&>(*node_);
      auto c = BareCopy(n);
      c->injected = n.injected;
      return c;
    }
    case meta::NodeType::kMap: return BareCollectionCopy<meta::Map>(*node_);
    case meta::NodeType::kMapItem: {
      const auto& n = static_cast<const meta::MapItem&>(*node_);
      auto c = BareCopy(n);
      c->key = n.key;
      return c;
    }
    case meta::NodeType::kArray: return BareCollectionCopy<meta::Array>(*node_);
    case meta::NodeType::kArrayItem: return BareCopy(static_cast<const meta::ArrayItem&>(*node_));
  }
  // Reached only if type() returns something outside the cases above; a new node type needs a case
  // there.
  Raise("expected a known node type");
}

yaml::PlainValue EvaluationNode::GetAnnotations() const {
  return node_ ? node_->GetAnnotations() : impl_->GetAnnotations();
}
yaml::List EvaluationNode::GetValues() const { return node_ ? node_->GetValues() : impl_->GetValues(); }
void EvaluationNode::ResetValue() const { node_ ? node_->ResetValue() : impl_->ResetValue(); }
void EvaluationNode::SetAnnotations(yaml::PlainValue v) const {
  node_ ? node_->SetAnnotations(std::move(v)) : impl_->SetAnnotations(std::move(v));
}
base::Error EvaluationNode::SetValue(yaml::PlainValue v) const {
  return node_ ? node_->SetValue(std::move(v)) : impl_->SetValue(std::move(v));
}

// --- Nodes ------------------------------------------------------------------

NodeTag Nodes::AddNode(const yaml::PlainValue& node, NodeTag parent) {
  // A tag is the node's index plus one: the first node added gets tag 1 and sits at index 0.
  // nodes_ and parents_ must grow together, since both are looked up by the same tag.
  auto n = EvaluationNode::From(node);
  if (!n) Raise(base::Sprintf("expected node to be an evaluation node, but was %s", yaml::GoTypeName(node)));
  nodes_.push_back(*n);
  parents_.push_back(parent.id);
  return NodeTag{int64_t(nodes_.size())};
}

// An unknown tag gives null here and the callers turn it into an error, whereas FindParentTag
// raises.
const EvaluationNode* Nodes::FindNode(NodeTag tag) const {
  if (tag.id < 1 || tag.id > int64_t(nodes_.size())) return nullptr;
  return &nodes_[size_t(tag.id - 1)];
}

NodeTag Nodes::FindParentTag(NodeTag tag) const {
  if (tag.id < 1 || tag.id > int64_t(parents_.size())) {
    Raise(base::Sprintf("expected to find parent tag for %s", tag.String()));
  }
  return NodeTag{parents_[size_t(tag.id - 1)]};
}

NodeTag Nodes::FindCommonParentTag(NodeTag current, NodeTag next) const {
  // The deepest of current and its ancestors that is also an ancestor of
  // next: walk up from next's parent until a tag of current's chain shows.
  // Mostly next is a child of current.
  if (FindParentTag(next).id == current.id) return current;
  // The buffer is kept per thread to reuse its storage, so it must be cleared before each use.
  // With current 4 under 2 under 1, the chain is 4, 2, 1; a next node 5 under 2 then yields 2.
  thread_local std::vector<int64_t> chain;
  chain.clear();
  for (NodeTag t = current; t.id != RootParentTag.id; t = FindParentTag(t)) chain.push_back(t.id);
  for (NodeTag t = FindParentTag(next); t.id != RootParentTag.id; t = FindParentTag(t)) {
    if (std::find(chain.begin(), chain.end(), t.id) != chain.end()) return t;
  }
  // The two nodes share no ancestor below the root parent.
  return RootParentTag;
}

base::Result<NodeTag> NewNodeTagFromStarlarkValue(const Value& v) {
  auto id = core::NewStarlarkValue(v).AsInt64();
  if (!id.ok()) return id.error();
  return NodeTag{*id};
}

// --- EvaluationCtx ----------------------------------------------------------

EvaluationCtxDialect& EvaluationCtx::dialect() const {
  // Most calls need a dialect and fail here if none was set; Finish tests dialect_ itself and does
  // nothing without one.
  if (!dialect_) Raise("expected evaluation dialect to be set");
  return *dialect_;
}

base::Result<Value> EvaluationCtx::TplStartNode(Args args) {
  if (args.size() != 1) return base::Error("expected exactly one argument");
  auto tag = NewNodeTagFromStarlarkValue(args[0]);
  if (!tag.ok()) return tag.error();
  BASE_RETURN_IF_ERROR(StartNode(*tag));
  return Value::None();
}

base::Result<Value> EvaluationCtx::TplSetNode(Args args) {
  // The target is the innermost open node, whatever the tag says. With one argument the tag picks
  // the template node whose values are added to it; with two, the second argument becomes its
  // value and the tag is not read.
  if (args.empty()) Raise("expected at least one argument");
  if (parent_nodes_.empty()) Raise("expected an open node to set");
  const EvaluationNode& current = parent_nodes_.back();
  if (args.size() <= 1) {
    auto tag = NewNodeTagFromStarlarkValue(args[0]);
    if (!tag.ok()) return tag.error();
    const EvaluationNode* tpl = nodes_->FindNode(*tag);
    if (!tpl) return base::Error(base::Sprintf("expected to find %s", tag->String()));
    for (auto& v : tpl->GetValues()) BASE_RETURN_IF_ERROR(current.AddValue(v));
    return Value::None();
  }
  // TplReplace returns this marker after the dialect has taken its value, so the open node must be
  // left as it is.
  if (core::IsNoop(args[1])) return Value::None();
  auto host = core::NewStarlarkValue(args[1]).AsHostValue();
  if (!host.ok()) return host.error();
  BASE_RETURN_IF_ERROR(current.SetValue(std::move(*host)));
  return Value::None();
}

base::Result<Value> EvaluationCtx::TplSetMapItemKey(Args args) {
  if (args.size() != 2) return base::Error("expected exactly 2 arguments");
  auto tag = NewNodeTagFromStarlarkValue(args[0]);
  if (!tag.ok()) return tag.error();
  // A key waits for StartNode, which removes it. The same tag can therefore get a new key on each
  // pass of a loop, but two keys without a start between them raise.
  if (pending_map_item_keys_.contains(tag->id)) {
    Raise(base::Sprintf("expected to find not map item key for node %s", tag->String()));
  }
  auto key = core::NewStarlarkValue(args[1]).AsHostValue();
  if (!key.ok()) return key.error();
  pending_map_item_keys_[tag->id] = std::move(*key);
  return Value::None();
}

// Takes the tag, the annotation's name, its line or None, and the tuple that
// TplCollectNodeAnnotation packed.
base::Result<Value> EvaluationCtx::TplStartNodeAnnotation(Args args) {
  if (args.size() != 4) return base::Error("expected exactly 4 arguments");
  auto tag = NewNodeTagFromStarlarkValue(args[0]);
  if (!tag.ok()) return tag.error();
  auto name = core::NewStarlarkValue(args[1]).AsString();
  if (!name.ok()) return name.error();

  yaml::filepos::PositionRef pos;
  if (args[2].IsNone()) {
    pos = yaml::filepos::NewUnknownPosition();
  } else {
    std::string text = args[2].String();
    int64_t line = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), line);
    // The whole text must be a number: "12" passes and "12a" raises. On overflow the digits are
    // still consumed, so that case is let through here to get its own message below.
    if (end != text.data() + text.size() || (ec != std::errc() && ec != std::errc::result_out_of_range)) {
      Raise(base::Sprintf("expected line num to be int, but found error: strconv.Atoi: parsing %q: invalid syntax",
                          text));
    }
    if (ec == std::errc::result_out_of_range) {
      Raise(base::Sprintf("expected line num to be int, but found error: strconv.Atoi: parsing %q: value out of range",
                          text));
    }
    // The document model stops the process on such a line: refused here, as
    // an internal failure the built-in's wrapper reports.
    if (line < 1) Raise("Lines are 1 based");
    pos = yaml::filepos::NewPosition(line);
  }

  // The first element holds the positional arguments and must be a tuple even when there are none;
  // the rest are keyword pairs.
  starlark::Tuple* packed = starlark::AsTuple(args[3]);
  if (!packed || packed->size() < 1 || !starlark::AsTuple(packed->at(0))) {
    Raise("expected annotation arguments to be a tuple of argument tuples");
  }
  NodeAnnotation ann{packed->at(0), {}, pos};
  for (size_t i = 1; i < packed->size(); i++) {
    if (!starlark::AsTuple(packed->at(i))) Raise("expected annotation keyword argument to be a tuple");
    ann.Kwargs.push_back(packed->at(i));
  }
  // Annotations for one tag gather in one set until StartNode takes it, so a node can have
  // several.
  auto& pending = pending_annotations_[tag->id];
  if (!pending) pending = std::make_shared<NodeAnnotations>();
  pending->Set(*name, std::move(ann));
  return Value::None();
}

// Arguments (1, a=2) become ((1,), ("a", 2)). The positional tuple is put in even when empty,
// which TplStartNodeAnnotation relies on.
Value EvaluationCtx::TplCollectNodeAnnotation(Args args, Kwargs kwargs) {
  std::vector<Value> elems;
  elems.reserve(kwargs.size() + 1);
  elems.push_back(starlark::Tuple::Make(args));
  for (const auto& kw : kwargs) elems.push_back(starlark::MakePair(kw.name, kw.value));
  return starlark::Tuple::Make(std::move(elems));
}

base::Result<Value> EvaluationCtx::TplReplace(Args args) {
  if (args.size() != 1) return base::Error("expected exactly one argument");
  auto host = core::NewStarlarkValue(args[0]).AsHostValue();
  if (!host.ok()) return host.error();
  std::vector<EvaluationNode> nodes;
  nodes.reserve(parent_nodes_.size() + 1);
  // The dialect gets the root first and then the open nodes from the outermost in. Once a node was
  // started, the root comes twice, as it is also the bottom of the stack.
  nodes.push_back(root_node_);
  nodes.insert(nodes.end(), parent_nodes_.begin(), parent_nodes_.end());
  BASE_RETURN_IF_ERROR(dialect().Replace(nodes, *host));
  return core::NoopValue();
}

Value EvaluationCtx::RootNodeAsStarlarkValue() const { return dialect_->WrapRootValue(RootNode()); }

// Order matters: the copy gets its annotations and key first, then the root is settled, then the
// copy is added to its parent, and only then is it pushed as the innermost open node.
base::Error EvaluationCtx::StartNode(NodeTag tag) {
  const EvaluationNode* tpl = nodes_->FindNode(tag);
  if (!tpl) return base::Error(base::Sprintf("expected to find %s", tag.String()));

  auto copy = EvaluationNode::From(tpl->CopyWithoutValue());
  if (!copy) Raise("expected node copy to be an evaluation node");

  // Taken out once used, so that starting the same tag again does not pick up the annotations of
  // an earlier pass.
  if (auto it = pending_annotations_.find(tag.id); it != pending_annotations_.end()) {
    copy->SetAnnotations(yaml::PlainValue(std::shared_ptr<yaml::HostValue>(it->second)));
    pending_annotations_.erase(it);
  }
  if (auto it = pending_map_item_keys_.find(tag.id); it != pending_map_item_keys_.end()) {
    yaml::PlainValue key = std::move(it->second);
    pending_map_item_keys_.erase(it);
    BASE_RETURN_IF_ERROR(dialect().SetMapItemKey(*copy, key));
  }

  // Only the first start gets here with no root. If the dialect wants the node wrapped, its
  // template parent is started first, which may recurse further up; that parent is then open and
  // the node is added to it below. Otherwise the node itself becomes the root.
  if (!root_init_) {
    if (dialect().ShouldWrapRootValue(copy->value())) {
      BASE_RETURN_IF_ERROR(StartNode(nodes_->FindParentTag(tag)));
    } else {
      root_init_ = true;
      root_node_ = *copy;
    }
  }

  if (!parent_nodes_.empty()) {
    // Closes the branches that the new node is not part of. With 1, 2, 4 open and 5 under 2, node
    // 4 is finished and 5 goes into 2. Starting 2 again while 1 and 2 are open finishes the old 2
    // and adds a second one to 1.
    UnwindToTag(nodes_->FindCommonParentTag(parent_node_tags_.back(), tag));
    BASE_RETURN_IF_ERROR(dialect().PrepareNode(parent_nodes_.back(), *copy));
    BASE_RETURN_IF_ERROR(parent_nodes_.back().AddValue(copy->value()));
  }

  parent_nodes_.push_back(*copy);
  parent_node_tags_.push_back(tag);
  return {};
}

// Finishes the open nodes from the innermost out. The stacks are not emptied, so this belongs
// once, after the last node.
void EvaluationCtx::Finish() {
  if (!dialect_) return;
  for (size_t i = parent_nodes_.size(); i-- > 0;) dialect_->FinishNode(parent_nodes_[i]);
}

// The node with the given tag stays open, and those above it are finished from the innermost out
// before both stacks are cut to the same length. With four open and a match at index 1, indexes 3
// and 2 are finished. A tag that is not open raises.
void EvaluationCtx::UnwindToTag(NodeTag tag) {
  for (size_t i = 0; i < parent_node_tags_.size(); i++) {
    if (parent_node_tags_[i].Equals(tag)) {
      for (size_t j = parent_nodes_.size(); j-- > i + 1;) dialect().FinishNode(parent_nodes_[j]);
      parent_nodes_.resize(i + 1);
      parent_node_tags_.resize(i + 1);
      return;
    }
  }
  Raise(base::Sprintf("expected to find %s when unwinding", tag.String()));
}

}  // namespace qiz::template_
