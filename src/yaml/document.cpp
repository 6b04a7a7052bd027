/*
 * Builds, copies, edits and describes the tree of nodes that represents YAML text. A document set
 * holds documents, maps and arrays hold items, and a document, map item or array item holds one
 * value, which is a scalar, a map or an array. The AddValue methods enforce this nesting and
 * return an error for a wrong kind, and DeepCopy recurses down the same levels, with CopyBaseInto
 * carrying over what every node has. Comment lists are shared between copies until one is appended
 * to, and annotations and meta live in a block allocated on first use. Walk visits a tree from the
 * top, which OverrideMapKeys uses to drop repeated keys.
 */
#include "base/format.h"
#include "yaml/document.h"

#include <cstdio>

#include "yaml/internal/key_index.h"
#include "yaml/internal/text.h"
#include "yaml/ordered_map.h"

namespace yaml::meta {

namespace {

// GetAnnotations returns a reference to this when a node has no extras, so it has to outlive every
// node access.
const PlainValue kNull;

// Whether v may be the value of a document, map item or array item.
bool IsNodeValue(const PlainValue& v) {
  // Collections must arrive as Map or Array nodes: plain containers such as a map slice are
  // refused, and so are nodes such as a bare map item or a document. Kinds not listed here pass,
  // so a new Kind is accepted unless it is added above.
  switch (v.kind()) {
    case Kind::kTime:
    case Kind::kMapSlice:
    case Kind::kArrayItem:
    case Kind::kStringMap:
    case Kind::kAnyMap:
    case Kind::kHost:
      return false;
    case Kind::kNode: {
      NodeType t = v.AsNode()->type();
      return t == NodeType::kMap || t == NodeType::kArray;
    }
    default:
      return true;
  }
}

// Only nodes are cloned explicitly; other values go through PlainValue's own copy.
PlainValue CopyValue(const PlainValue& v) {
  if (v.IsNode()) return v.AsNode()->DeepCopyAsInterface();
  return v;
}

std::string CommentGoString(const Comment& c) {
  return "&yamlmeta.Comment{Data:" + base::Quote(c.data) +
         ", Position:" + (c.position ? c.position->AsCompactString() : "<nil>") + "}";
}

}  // namespace

// Allocates on first use. Code that only reads should test extras_ instead, as GetAnnotations
// does, so that plain nodes stay small.
Node::Extras& Node::MutableExtras() {
  if (!extras_) extras_ = std::make_unique<Extras>();
  return *extras_;
}

// One static instance serves the lists that have no Rep, so the returned reference stays valid.
const CommentSlice& CommentList::Empty() {
  static const CommentSlice empty;
  return empty;
}

// Since v is taken by value, it stays intact even if it was copied from the Rep released here. An
// empty v leaves rep_ null rather than pointing to an empty Rep.
void CommentList::Assign(CommentSlice v) {
  Release();
  if (v.empty()) return;
  rep_ = new Rep;
  rep_->items = std::move(v);
}

// The owner that brings the count to zero deletes the Rep. Clearing rep_ makes a second call
// harmless and leaves the list empty.
void CommentList::Release() noexcept {
  if (rep_ && --rep_->refs == 0) delete rep_;
  rep_ = nullptr;
}

void CommentList::push_back(CommentRef c) {
  if (!rep_) {
    rep_ = new Rep;
  } else if (rep_->refs.load() > 1) {
    // Shared with a copy of the node: this list becomes its own.
    Rep* own = new Rep;
    // Copy before Release: once this list gives up its count, the other owners may free the old
    // Rep. If two nodes share [x] and y is pushed on one, that one gets [x, y] and the other keeps
    // [x].
    own->items = rep_->items;
    Release();
    rep_ = own;
  }
  rep_->items.push_back(std::move(c));
}

// The reference points into extras_ or to kNull, so a later SetAnnotations can change or free what
// it refers to.
const PlainValue& Node::GetAnnotations() const { return extras_ ? extras_->annotations : kNull; }

void Node::SetAnnotations(PlainValue v) {
  // Null annotations free the whole block, but only when no meta was touched; otherwise the block
  // stays and just its annotations become null.
  if (v.IsNull() && (!extras_ || !extras_->has_meta)) {
    extras_.reset();
    return;
  }
  MutableExtras().annotations = std::move(v);
}

PlainValue Node::GetMeta(const std::string& name) {
  Extras& e = MutableExtras();
  // Even a lookup that finds nothing sets this flag, after which SetAnnotations no longer frees
  // the block.
  e.has_meta = true;
  auto it = e.meta.find(name);
  return it == e.meta.end() ? PlainValue() : it->second;
}

void Node::SetMeta(const std::string& name, PlainValue v) {
  Extras& e = MutableExtras();
  e.has_meta = true;
  e.meta[name] = std::move(v);
}

void Node::AddComments(CommentRef c) { comments.push_back(std::move(c)); }

// Meta is not carried over. Null annotations leave those of the target as they are, which suits
// the newly made nodes that the DeepCopy methods pass in. Other annotations must be a node or a
// host value that can deep copy itself; the rest is reported as misuse.
void Node::CopyBaseInto(Node& to) const {
  to.comments = comments;
  to.position = position;
  if (extras_ && !extras_->annotations.IsNull()) {
    const PlainValue& a = extras_->annotations;
    if (a.IsNode()) {
      to.MutableExtras().annotations = a.AsNode()->DeepCopyAsInterface();
    } else if (a.IsHost() && a.AsHost()->HasDeepCopy()) {
      to.MutableExtras().annotations = a.AsHost()->DeepCopyAsInterface();
    } else {
      Misuse("Expected annotations to implement DeepCopyAsInterface, but was " + GoTypeName(a));
    }
  }
}

// DocumentSet

base::Error DocumentSet::AddValue(PlainValue v) {
  if (auto d = As<Document>(v)) {
    items.push_back(std::move(d));
    return {};
  }
  return base::Error("document sets can only contain documents; this is a " + TypeName(v));
}

std::shared_ptr<DocumentSet> DocumentSet::DeepCopy() const {
  auto c = std::make_shared<DocumentSet>();
  CopyBaseInto(*c);
  // Copies the list, not the comments it refers to.
  c->all_comments = all_comments;
  c->items.reserve(items.size());
  for (const auto& d : items) c->items.push_back(d->DeepCopy());
  return c;
}

List DocumentSet::GetValues() const {
  List out;
  out.reserve(items.size());
  for (const auto& d : items) out.emplace_back(d);
  return out;
}

base::Error DocumentSet::SetValue(PlainValue) { return base::Error("cannot set value on a document set"); }

// Document

base::Error Document::AddValue(PlainValue v) {
  if (!IsNodeValue(v)) return base::Error("documents can only contain arrays, maps, or scalars; this is a " + TypeName(v));
  value = std::move(v);
  return {};
}

std::shared_ptr<Document> Document::DeepCopy() const {
  auto c = std::make_shared<Document>();
  CopyBaseInto(*c);
  c->value = CopyValue(value);
  c->injected = injected;
  return c;
}

base::Error Document::SetValue(PlainValue v) {
  // The reset comes before the check, and nothing puts the old value back if AddValue refuses v.
  // MapItem and ArrayItem work the same way.
  ResetValue();
  return AddValue(std::move(v));
}

// Looks one level down only: a map with a single null item is not empty, and neither is a scalar
// such as 0 or "".
bool Document::IsEmpty() const {
  if (value.IsNull()) return true;
  if (auto m = As<Map>(value)) return m->items.empty();
  if (auto a = As<Array>(value)) return a->items.empty();
  return false;
}

PlainValue Document::AsInterface() const { return NewGoFromAST(value); }

// Map

base::Error Map::AddValue(PlainValue v) {
  if (auto mi = As<MapItem>(v)) {
    items.push_back(std::move(mi));
    return {};
  }
  return base::Error("maps can only contain map items; this is a " + TypeName(v));
}

std::shared_ptr<Map> Map::DeepCopy() const {
  auto c = std::make_shared<Map>();
  CopyBaseInto(*c);
  c->items.reserve(items.size());
  for (const auto& i : items) c->items.push_back(i->DeepCopy());
  return c;
}

List Map::GetValues() const {
  List out;
  out.reserve(items.size());
  for (const auto& i : items) out.emplace_back(i);
  return out;
}

base::Error Map::SetValue(PlainValue) { return base::Error("cannot set value on a map"); }

// Comments belong on the items, not on the collection, so this overrides the Node behaviour with a
// misuse report. It dereferences c, which must not be null.
void Map::AddComments(CommentRef c) {
  Misuse("Attempted to attach (" + CommentGoString(*c) + ") to (" + NodeGoString(*this) + ")");
}

// MapItem

base::Error MapItem::AddValue(PlainValue v) {
  if (!IsNodeValue(v)) return base::Error("map items can only contain arrays, maps, or scalars; this is a " + TypeName(v));
  value = std::move(v);
  return {};
}

std::shared_ptr<MapItem> MapItem::DeepCopy() const {
  auto c = std::make_shared<MapItem>();
  CopyBaseInto(*c);
  c->key = key;
  c->value = CopyValue(value);
  return c;
}

base::Error MapItem::SetValue(PlainValue v) {
  ResetValue();
  return AddValue(std::move(v));
}

// Array

base::Error Array::AddValue(PlainValue v) {
  if (auto ai = As<ArrayItem>(v)) {
    items.push_back(std::move(ai));
    return {};
  }
  return base::Error("arrays can only contain array items; this is a " + TypeName(v));
}

std::shared_ptr<Array> Array::DeepCopy() const {
  auto c = std::make_shared<Array>();
  CopyBaseInto(*c);
  c->items.reserve(items.size());
  for (const auto& i : items) c->items.push_back(i->DeepCopy());
  return c;
}

List Array::GetValues() const {
  List out;
  out.reserve(items.size());
  for (const auto& i : items) out.emplace_back(i);
  return out;
}

base::Error Array::SetValue(PlainValue) { return base::Error("cannot set value on an array"); }

void Array::AddComments(CommentRef c) {
  Misuse("Attempted to attach (" + CommentGoString(*c) + ") to (" + NodeGoString(*this) + ")");
}

// ArrayItem

base::Error ArrayItem::AddValue(PlainValue v) {
  if (!IsNodeValue(v)) return base::Error("array items can only contain maps, arrays, or scalars; this is a " + TypeName(v));
  value = std::move(v);
  return {};
}

std::shared_ptr<ArrayItem> ArrayItem::DeepCopy() const {
  auto c = std::make_shared<ArrayItem>();
  CopyBaseInto(*c);
  c->value = CopyValue(value);
  return c;
}

base::Error ArrayItem::SetValue(PlainValue v) {
  ResetValue();
  return AddValue(std::move(v));
}

// Walk and map-key overrides

base::Error Walk(Node& n, Visitor& v) {
  // The node is visited before its children are listed, so a visitor may replace the children and
  // the walk continues with the new ones. An error from the visit skips the children.
  if (base::Error err = v.Visit(n)) return err;
  return ForEachChildNode(n, [&v](Node& child) { return Walk(child, v); });
}

void DocumentSet::OverrideMapKeys() {
  VisitorFunc visitor([](Node& n) -> base::Error {
    if (n.type() != NodeType::kMap) return {};
    auto& m = static_cast<Map&>(n);
    // A repeated key keeps the place of its first item and the last item.
    std::vector<std::shared_ptr<MapItem>> kept;
    kept.reserve(m.items.size());
    internal::KeyIndex<PlainValue, internal::PlainKeyHash> index;
    for (auto& item : m.items) {
      // The index works with positions in kept and reads keys back through the callback. The
      // position offered for a new key is kept.size(), so a miss must be followed at once by the
      // push_back.
      size_t at = index.Find(item->key, kept.size(), [&kept](size_t i) -> const PlainValue& { return kept[i]->key; });
      if (at == index.npos) {
        kept.push_back(std::move(item));
      } else {
        // The new item has an equal key, so the index still holds. For a: 1, b: 2, a: 3 the result
        // is a: 3, b: 2.
        kept[at] = std::move(item);
      }
    }
    // The loop has moved the pointers out of m.items, so the list must be replaced before Walk
    // goes on to the children.
    m.items = std::move(kept);
    return {};
  });
  (void)Walk(*this, visitor);
}

// Supplies the wording for the AddValue errors; kinds without a plain YAML name, such as a map
// slice, fall back to GoTypeName.
std::string TypeName(const PlainValue& v) {
  if (v.IsNull()) return "null";
  if (v.IsInteger()) return "integer";
  if (v.IsFloat()) return "float";
  if (v.IsBool()) return "boolean";
  if (v.IsString()) return "string";
  if (v.IsNode()) {
    switch (v.AsNode()->type()) {
      case NodeType::kDocumentSet: return "document set";
      case NodeType::kDocument: return "document";
      case NodeType::kMap: return "map";
      case NodeType::kMapItem: return "map item";
      case NodeType::kArray: return "array";
      case NodeType::kArrayItem: return "array item";
    }
  }
  return GoTypeName(v);
}

std::string NodeGoTypeName(const Node& n) {
  switch (n.type()) {
    case NodeType::kDocumentSet: return "*yamlmeta.DocumentSet";
    case NodeType::kDocument: return "*yamlmeta.Document";
    case NodeType::kMap: return "*yamlmeta.Map";
    case NodeType::kMapItem: return "*yamlmeta.MapItem";
    case NodeType::kArray: return "*yamlmeta.Array";
    case NodeType::kArrayItem: return "*yamlmeta.ArrayItem";
  }
  return "?";
}

std::string NodeGoString(const Node& n) {
  std::string pos = n.position ? n.position->AsCompactString() : "<nil>";
  // Swaps the leading "*" of the type name for "&". A map of two items at f.yml:1 gives
  // "&yamlmeta.Map{Items:2 items, Position:f.yml:1}".
  std::string out = "&" + NodeGoTypeName(n).substr(1) + "{";
  // The casts below rely on type() matching the node's real class. Collections print just a count,
  // while nodes holding one value print that value.
  switch (n.type()) {
    case NodeType::kDocumentSet:
      out += "Items:" + std::to_string(static_cast<const DocumentSet&>(n).items.size()) + " documents";
      break;
    case NodeType::kDocument:
      out += "Value:" + FormatGoValue(static_cast<const Document&>(n).value);
      break;
    case NodeType::kMap:
      out += "Items:" + std::to_string(static_cast<const Map&>(n).items.size()) + " items";
      break;
    case NodeType::kMapItem:
      out += "Key:" + FormatGoValue(static_cast<const MapItem&>(n).key) +
             ", Value:" + FormatGoValue(static_cast<const MapItem&>(n).value);
      break;
    case NodeType::kArray:
      out += "Items:" + std::to_string(static_cast<const Array&>(n).items.size()) + " items";
      break;
    case NodeType::kArrayItem:
      out += "Value:" + FormatGoValue(static_cast<const ArrayItem&>(n).value);
      break;
  }
  return out + ", Position:" + pos + "}";
}

std::string NodeDebugString(const Node& n) { return NodeGoString(n); }

}  // namespace yaml::meta
