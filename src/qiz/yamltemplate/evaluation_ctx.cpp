// The YAML dialect of the evaluation context: map-key overrides, computed
// keys, template.replace, and the fragment a finished context gives back.
#include <algorithm>

#include "base/format.h"
#include "qiz/yamltemplate/yamltemplate.h"

namespace qiz::yamltemplate {

using template_::EvaluationNode;
using yaml::PlainValue;
using yaml::meta::NodeType;

namespace {

yaml::meta::Node* AsNode(const EvaluationNode& n) {
  return n.value().IsNode() ? n.value().AsNode().get() : nullptr;
}

// The placeholder is the node being evaluated, so it is almost always the
// last item: the search starts there, and a splice moves only what follows.
template <class Items, class Item>
bool ReplaceByIdentity(Items& items, const Item* current, const Items& repl) {
  for (size_t i = items.size(); i-- > 0;) {
    if (items[i].get() != current) continue;
    if (repl.empty()) {
      items.erase(items.begin() + long(i));
    } else {
      items[i] = repl.front();
      items.insert(items.begin() + long(i) + 1, repl.begin() + 1, repl.end());
    }
    return true;
  }
  return false;
}

// The kind name of a value in messages; plain lists and maps read as their
// document-model kinds.
std::string KindName(const PlainValue& v) {
  if (v.IsList()) return "array";
  if (v.IsOrderedMap()) return "map";
  return yaml::meta::TypeName(v);
}

}  // namespace

base::Error MapItemOverride::Check(const yaml::meta::MapItem& item, bool strict) const {
  bool allowed = implicit_ || template_::AnnotationsFromSlot(item.GetAnnotations())->Has(kAnnotationMapKeyOverride);
  if (!allowed && strict) {
    return base::Error(base::Sprintf("expected key '%s' to not be specified again (unless '%s' annotation is added)",
                                     yaml::FormatValue(item.key), std::string(kAnnotationMapKeyOverride)));
  }
  return {};
}

base::Error MapItemOverride::Apply(yaml::meta::Map& map, const yaml::meta::MapItem& item, bool strict) const {
  // The last item with an equal key is the one replaced.
  size_t found = map.items.size();
  for (size_t i = map.items.size(); i-- > 0;) {
    if (map.items[i]->key == item.key) {
      found = i;
      break;
    }
  }
  if (found == map.items.size()) return {};
  BASE_RETURN_IF_ERROR(Check(item, strict));
  map.items.erase(map.items.begin() + long(found));
  return {};
}

namespace {

constexpr size_t kIndexedMapSize = 64;

}  // namespace

std::string KeyText(const PlainValue& k, bool signed_by_value) {
  if (k.IsString()) return "s" + k.AsString();
  if (k.IsNull()) return "n";
  if (k.IsBool()) return k.AsBool() ? "bt" : "bf";
  if (k.IsSigned()) {
    return (signed_by_value ? std::string("i") : "i" + std::to_string(int(k.kind()))) + ":" +
           std::to_string(k.AsInt64());
  }
  if (k.IsUnsigned()) return "u" + std::to_string(int(k.kind())) + ":" + std::to_string(k.AsUint64());
  return "";
}

EvaluationCtx::KeyIndex& EvaluationCtx::IndexFor(const std::shared_ptr<yaml::meta::Map>& map) {
  // Entries of freed maps are swept when the table has doubled since the
  // last sweep, which keeps the sweeps linear overall.
  if (index_.size() >= sweep_at_) {
    std::erase_if(index_, [](const auto& e) { return e.second.map.expired(); });
    sweep_at_ = std::max<size_t>(4096, 2 * index_.size());
  }
  KeyIndex& e = index_[map.get()];
  bool same = e.map.lock() == map;
  bool fresh = same && e.size == map->items.size() && (map->items.empty() || e.last == map->items.back().get());
  if (!fresh) {
    // Dead items are known by identity, so that whatever joined the map
    // since, they still go.
    if (same) Compact(*map);
    e = KeyIndex{map, map->items.size(), map->items.empty() ? nullptr : map->items.back().get(), {}, {}};
    for (const auto& it : map->items) e.Add(it->key, it.get());
  }
  return e;
}

void EvaluationCtx::Compact(yaml::meta::Map& map) {
  auto it = index_.find(&map);
  if (it == index_.end() || it->second.dead.empty() || it->second.map.lock().get() != &map) return;
  KeyIndex& e = it->second;
  std::erase_if(map.items, [&](const auto& mi) {
    auto d = e.dead.find(mi.get());
    if (d == e.dead.end() || d->second == 0) return false;
    d->second--;
    return true;
  });
  e.dead.clear();
  e.size = map.items.size();
  e.last = map.items.empty() ? nullptr : map.items.back().get();
}

void EvaluationCtx::DropIndex(yaml::meta::Map& map) {
  Compact(map);
  index_.erase(&map);
}

namespace {

// Whether a key can equal another: NaN, or a list holding it, equals nothing.
bool Comparable(const PlainValue& key) { return key == key; }

}  // namespace

bool EvaluationCtx::KeyIndex::IsNew(const PlainValue& key) const { return !Comparable(key) || !keys.contains(key); }

const yaml::meta::MapItem* EvaluationCtx::KeyIndex::Only(const PlainValue& key) const {
  auto it = Comparable(key) ? keys.find(key) : keys.end();
  return it != keys.end() && it->second.count == 1 ? it->second.item : nullptr;
}

void EvaluationCtx::KeyIndex::Add(const PlainValue& key, const yaml::meta::MapItem* item) {
  if (!Comparable(key)) return;
  Key& k = keys[key];
  k.item = ++k.count == 1 ? item : nullptr;
}

void EvaluationCtx::KeyIndex::Kill(const PlainValue& key) {
  auto it = keys.find(key);
  dead[it->second.item]++;
  keys.erase(it);
}

bool EvaluationCtx::KeyIndex::Splice(const yaml::meta::MapItem& removed,
                                     const std::vector<std::shared_ptr<yaml::meta::MapItem>>& added,
                                     const yaml::meta::Map& now) {
  if (Comparable(removed.key)) {
    auto it = keys.find(removed.key);
    if (it == keys.end()) return false;
    if (--it->second.count == 0) {
      keys.erase(it);
    } else {
      // Which of the others is left is not known.
      it->second.item = nullptr;
    }
  }
  for (const auto& mi : added) Add(mi->key, mi.get());
  size = now.items.size();
  last = now.items.empty() ? nullptr : now.items.back().get();
  return true;
}

base::Error EvaluationCtx::PrepareNode(const EvaluationNode& parent, const EvaluationNode& node) {
  // Called for every node that joins a parent: the kinds are read from the
  // nodes' own tags rather than by casts.
  yaml::meta::Node* p = AsNode(parent);
  yaml::meta::Node* n = AsNode(node);
  if (!p || !n || p->type() != NodeType::kMap || n->type() != NodeType::kMapItem) return {};
  auto map = std::static_pointer_cast<yaml::meta::Map>(parent.value().AsNode());
  auto* item = static_cast<yaml::meta::MapItem*>(n);
  // Small maps are scanned: cheaper than keeping an index for them. (A map
  // with dead items is never small: they go only when it is compacted.)
  if (map->items.size() < kIndexedMapSize) return MapItemOverride(implicit_).Apply(*map, *item, true);
  KeyIndex& e = IndexFor(map);
  bool fresh_key = e.IsNew(item->key);
  if (!fresh_key && !e.Only(item->key)) {
    DropIndex(*map);
    return MapItemOverride(implicit_).Apply(*map, *item, true);
  }
  if (!fresh_key) {
    BASE_RETURN_IF_ERROR(MapItemOverride(implicit_).Check(*item, true));
    e.Kill(item->key);
  }
  // The caller appends the item next.
  e.size++;
  e.last = item;
  e.Add(item->key, item);
  return {};
}

void EvaluationCtx::FinishNode(const EvaluationNode& node) {
  yaml::meta::Node* n = AsNode(node);
  if (n && n->type() == NodeType::kMap && static_cast<yaml::meta::Map*>(n)->items.size() >= kIndexedMapSize) {
    Compact(*static_cast<yaml::meta::Map*>(n));
  }
}

base::Error EvaluationCtx::SetMapItemKey(const EvaluationNode& node, const PlainValue& key) {
  auto* item = dynamic_cast<yaml::meta::MapItem*>(AsNode(node));
  if (!item) {
    core::Raise(base::Sprintf("expected node '%s' to be '%s'", yaml::GoTypeName(node.value()), "*yamlmeta.MapItem"));
  }
  item->key = key;
  return {};
}

bool EvaluationCtx::ShouldWrapRootValue(const PlainValue& node) {
  if (!node.IsNode()) return false;
  auto t = node.AsNode()->type();
  return t == NodeType::kMapItem || t == NodeType::kArrayItem || t == NodeType::kDocument;
}

starlark::Value EvaluationCtx::WrapRootValue(const PlainValue& node) { return NewStarlarkFragment(node); }

namespace {

// The parent of the node a call stands for (the last of `nodes`), when it is
// a T; `kind` names T when there is no parent, `wrong` begins the message for
// a parent of another kind.
template <class T>
base::Result<std::shared_ptr<T>> ParentAs(const std::vector<EvaluationNode>& nodes, const char* kind,
                                          const char* wrong) {
  if (nodes.size() < 2) return base::Error(base::Sprintf("expected to find %s, but was not enough parents", kind));
  const PlainValue& p = nodes[nodes.size() - 2].value();
  std::shared_ptr<T> parent = p.IsNode() ? std::dynamic_pointer_cast<T>(p.AsNode()) : nullptr;
  if (!parent) return base::Error(wrong + yaml::meta::TypeName(p));
  return parent;
}

// One new item per entry, all at one copy of the position `at`.
template <class Item, class Entries, class Fill>
std::vector<std::shared_ptr<Item>> NewItems(const Entries& entries, const yaml::filepos::PositionRef& at, Fill fill) {
  auto pos = yaml::filepos::DeepCopy(at);
  std::vector<std::shared_ptr<Item>> out;
  for (const auto& e : entries) {
    auto item = std::make_shared<Item>();
    fill(*item, e, pos);
    item->SetPosition(pos);
    out.push_back(item);
  }
  return out;
}

// The items that take a map item's place: a plain map's entries, made nodes
// at the item's position, or a map fragment's own items.
base::Result<std::vector<std::shared_ptr<yaml::meta::MapItem>>> MapItemsFor(const PlainValue& v,
                                                                             const yaml::meta::MapItem& item) {
  if (auto m = yaml::meta::As<yaml::meta::Map>(v)) return m->items;
  if (!v.IsOrderedMap()) return base::Error(base::Sprintf("expected value to be map, but was %s", KindName(v)));
  return NewItems<yaml::meta::MapItem>(v.AsOrderedMap()->items, item.GetPosition(),
                                       [](yaml::meta::MapItem& mi, const auto& e, const auto& pos) {
                                         mi.key = e.key;
                                         mi.value = yaml::meta::NewASTFromInterfaceWithPosition(e.value, pos);
                                       });
}

// The items that take an array item's place: a list's values, made nodes at
// the item's position, or an array fragment's own items.
base::Result<std::vector<std::shared_ptr<yaml::meta::ArrayItem>>> ArrayItemsFor(const PlainValue& v,
                                                                                 const yaml::meta::ArrayItem& item) {
  if (auto a = yaml::meta::As<yaml::meta::Array>(v)) return a->items;
  if (!v.IsList()) return base::Error(base::Sprintf("expected value to be array, but was %s", KindName(v)));
  return NewItems<yaml::meta::ArrayItem>(*v.AsList(), item.GetPosition(),
                                         [](yaml::meta::ArrayItem& ai, const PlainValue& e, const auto& pos) {
                                           ai.value = yaml::meta::NewASTFromInterfaceWithPosition(e, pos);
                                         });
}

// The documents that take a document's place: one of each value of a list,
// or a document set fragment's own documents.
base::Result<std::vector<std::shared_ptr<yaml::meta::Document>>> DocumentsFor(const PlainValue& v) {
  if (auto s = yaml::meta::As<yaml::meta::DocumentSet>(v)) return s->items;
  if (!v.IsList()) return base::Error(base::Sprintf("expected value to be document set, but was %s", KindName(v)));
  std::vector<std::shared_ptr<yaml::meta::Document>> out;
  for (const auto& e : *v.AsList()) {
    auto d = std::make_shared<yaml::meta::Document>();
    d->value = e;
    d->SetPosition(yaml::filepos::NewUnknownPosition());
    out.push_back(d);
  }
  return out;
}

base::Error ReplaceArrayItem(const std::vector<EvaluationNode>& nodes, const yaml::meta::ArrayItem& item,
                             const PlainValue& v) {
  auto arr = ParentAs<yaml::meta::Array>(nodes, "array", "expected parent of array item to be an array, but was a ");
  if (!arr.ok()) return arr.error();
  auto repl = ArrayItemsFor(v, item);
  if (!repl.ok()) return repl.error();
  if (!ReplaceByIdentity((*arr)->items, &item, *repl)) {
    return base::Error("expected to find placeholder array item in array");
  }
  return {};
}

base::Error ReplaceDocument(const std::vector<EvaluationNode>& nodes, const yaml::meta::Document& doc,
                            const PlainValue& v) {
  auto set = ParentAs<yaml::meta::DocumentSet>(nodes, "document set", "expected to find document set, but was ");
  if (!set.ok()) return set.error();
  auto repl = DocumentsFor(v);
  if (!repl.ok()) return repl.error();
  if (!ReplaceByIdentity((*set)->items, &doc, *repl)) {
    return base::Error("expected to find placeholder document in document set");
  }
  return {};
}

}  // namespace

base::Result<EvaluationCtx::KeyIndex*> EvaluationCtx::DisplaceKeys(
    const std::shared_ptr<yaml::meta::Map>& map, const yaml::meta::MapItem& item,
    const std::vector<std::shared_ptr<yaml::meta::MapItem>>& repl, bool strict) {
  // A large map's key index tells which new keys are not in it yet (most,
  // when a template replaces many items), and which one item each of the
  // others displaces, so that nothing is searched for.
  KeyIndex* keys = nullptr;
  if (map->items.size() >= kIndexedMapSize) {
    keys = &IndexFor(map);
  } else {
    index_.erase(map.get());
  }
  MapItemOverride rule(implicit_);
  for (const auto& mi : repl) {
    if (keys && keys->IsNew(mi->key)) continue;
    if (keys) {
      const yaml::meta::MapItem* old = keys->Only(mi->key);
      if (old && old != &item) {
        BASE_RETURN_IF_ERROR(rule.Check(*mi, strict));
        keys->Kill(mi->key);
        continue;
      }
      DropIndex(*map);
      keys = nullptr;
    }
    BASE_RETURN_IF_ERROR(rule.Apply(*map, *mi, strict));
  }
  return keys;
}

base::Error EvaluationCtx::ReplaceMapItem(const std::vector<EvaluationNode>& nodes, const yaml::meta::MapItem& item,
                                          const PlainValue& v) {
  auto map = ParentAs<yaml::meta::Map>(nodes, "map", "expected parent of map item to be a map, but was a ");
  if (!map.ok()) return map.error();
  auto repl = MapItemsFor(v, item);
  if (!repl.ok()) return repl.error();
  // A fragment's items may repeat a key only under the override annotation.
  bool strict = !v.IsOrderedMap();
  auto keys = DisplaceKeys(*map, item, *repl, strict);
  if (!keys.ok()) return keys.error();
  if (!ReplaceByIdentity((*map)->items, &item, *repl)) {
    return base::Error("expected to find placeholder map item in map");
  }
  // The index, when it could tell, stays up to date across the splice.
  if (*keys && (!(*keys)->Splice(item, *repl, **map) || (*map)->items.size() < kIndexedMapSize)) DropIndex(**map);
  return {};
}

base::Error EvaluationCtx::Replace(const std::vector<EvaluationNode>& nodes, const PlainValue& v) {
  if (yaml::meta::Node* current = nodes.empty() ? nullptr : AsNode(nodes.back())) {
    switch (current->type()) {
      case NodeType::kMapItem: return ReplaceMapItem(nodes, static_cast<const yaml::meta::MapItem&>(*current), v);
      case NodeType::kArrayItem: return ReplaceArrayItem(nodes, static_cast<const yaml::meta::ArrayItem&>(*current), v);
      case NodeType::kDocument: return ReplaceDocument(nodes, static_cast<const yaml::meta::Document&>(*current), v);
      default: break;
    }
  }
  return base::Error(base::Sprintf("expected to replace document value, map item or array item, but found %s",
                                   nodes.empty() ? std::string("null") : yaml::meta::TypeName(nodes.back().value())));
}

}  // namespace qiz::yamltemplate
