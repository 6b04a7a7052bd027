// Schema types: built from a schema document, assigned to data values and
// tested against them.
#include <algorithm>

#include "base/exit.h"
#include "base/format.h"
#include "qiz/schema/annotations.h"
#include "qiz/schema/schema.h"

namespace qiz::schema {

namespace fp = yaml::filepos;
using yaml::meta::Array;
using yaml::meta::ArrayItem;
using yaml::meta::As;
using yaml::meta::Document;
using yaml::meta::Map;
using yaml::meta::MapItem;
using yaml::meta::Node;
using yaml::meta::NodeRef;
using yaml::meta::NodeType;
using K = Type::Kind;

namespace {

// The metadata key that SetType writes and GetType reads; the two must agree, or CheckNode would
// find no types and report nothing.
constexpr const char* kMetaType = "schema/type";

// Wraps a type as a host value so that it fits into a node's metadata. It shares ownership, so a
// typed node keeps its type alive.
class TypeHolder final : public yaml::HostValue {
 public:
  explicit TypeHolder(TypeRef t) : t_(std::move(t)) {}
  std::string TypeName() const override { return "schema.Type"; }
  const TypeRef& type() const { return t_; }

 private:
  TypeRef t_;
};

// The first value of a node, or null if it has none. Meant for documents and items, which hold one
// value.
PlainValue Held(const Node& n) {
  auto v = n.GetValues();
  return v.empty() ? PlainValue() : v.front();
}

// Defaults are handed out as copies, so that typing data values never
// changes (or points back into) the type tree.
PlainValue Copy(const PlainValue& v) { return v.IsNode() ? v.AsNode()->DeepCopyAsInterface() : v; }

// Kinds must match as well as values, so the string "1" and the integer 1 are different keys.
bool KeyEqual(const PlainValue& a, const PlainValue& b) { return a.kind() == b.kind() && a == b; }

TypeCheck One(Violation v) { return TypeCheck{{std::move(v)}}; }

TypeCheck Mismatch(Node& n, const Type& t) { return One(NewMismatchedTypeAssertionError(n, t)); }

// The default branch stands for array items. Callers deal with the scalar, any and null kinds
// first, as those have no node type of their own.
NodeType Expects(K k) {
  switch (k) {
    case K::kDocument: return NodeType::kDocument;
    case K::kMap: return NodeType::kMap;
    case K::kMapItem: return NodeType::kMapItem;
    case K::kArray: return NodeType::kArray;
    default: return NodeType::kArrayItem;
  }
}

// An integer fits a float schema, so 3 passes where 1.5 is declared, but 8.5 does not pass where
// 80 is. Null fits no scalar and falls through to false.
bool ScalarFits(const PlainValue& marker, const PlainValue& v) {
  if (v.IsInteger()) return marker.IsInteger() || (marker.IsFloat());
  if (v.kind() == yaml::Kind::kFloat64) return marker.IsFloat();
  if (v.IsString()) return marker.IsString();
  if (v.IsBool()) return marker.IsBool();
  return false;
}

}  // namespace

// Returns null for a node that was never typed, such as one inside an any fragment or under an
// undeclared key; CheckNode passes over these.
TypeRef GetType(Node& n) {
  PlainValue v = n.GetMeta(kMetaType);
  if (!v.IsHost()) return nullptr;
  auto h = std::dynamic_pointer_cast<TypeHolder>(v.AsHost());
  return h ? h->type() : nullptr;
}

void SetType(Node& n, TypeRef t) { n.SetMeta(kMetaType, PlainValue(std::shared_ptr<yaml::HostValue>(std::make_shared<TypeHolder>(std::move(t))))); }

// Types n and what lies below it, and adds missing map keys in place. It reports only nodes of the
// wrong shape; scalar values and undeclared keys are left to CheckNode, which relies on the types
// set here. A scalar type reached here is always a mismatch, because a scalar would not have come
// as a node to descend into. A null type steps aside for the type it wraps.
TypeCheck Type::AssignTypeTo(Node& n) {
  switch (kind) {
    case K::kScalar: return Mismatch(n, *this);
    case K::kAny: return {};
    case K::kNull: return ValueType->AssignTypeTo(n);
    default: break;
  }
  // Returns before SetType, so a node of the wrong shape stays untyped and nothing beneath it is
  // reported a second time.
  if (n.type() != Expects(kind)) return Mismatch(n, *this);
  SetType(n, shared_from_this());
  TypeCheck chk;
  if (kind == K::kMap) {
    auto& m = static_cast<Map&>(n);
    std::vector<PlainValue> found;
    // An item that matches no entry is left as it is, without a type; CheckType on the map reports
    // its key.
    for (const auto& item : std::vector<std::shared_ptr<MapItem>>(m.items)) {
      for (const auto& entry : Items) {
        if (KeyEqual(entry->Key, item->key)) {
          found.push_back(item->key);
          chk.Append(entry->AssignTypeTo(*item));
          break;
        }
      }
    }
    // Missing keys are added in schema order. Each default is typed before it is added, so nested
    // nodes inside it carry types and gain their own defaults too.
    for (const auto& entry : Items) {
      bool present = std::any_of(found.begin(), found.end(), [&](const PlainValue& k) { return KeyEqual(k, entry->Key); });
      if (present) continue;
      auto item = As<MapItem>(entry->GetDefaultValue());
      chk.Append(entry->AssignTypeTo(*item));
      if (auto e = m.AddValue(PlainValue(item))) base::Panic("Internal inconsistency: adding map item: " + e.Message());
    }
    return chk;
  }
  if (kind == K::kArray) {
    for (const auto& item : static_cast<Array&>(n).items) chk.Append(ValueType->AssignTypeTo(*item));
    return chk;
  }
  // Documents and items pass on only node values. A scalar or null has no node to carry a type, so
  // CheckType tests it through the item that holds it.
  PlainValue v = Held(n);
  if (v.IsNode()) chk.Append(ValueType->AssignTypeTo(*v.AsNode()));
  return chk;
}

// Tests one level only; CheckNode's walk brings it to the nodes below. Run AssignTypeTo first: a
// node held where a scalar is declared is reported there and passed over here.
TypeCheck Type::CheckType(Node& n) {
  switch (kind) {
    case K::kAny: return {};
    case K::kNull: {
      auto v = n.GetValues();
      // An explicit null satisfies a nullable type; anything else must satisfy the wrapped type.
      if (v.size() == 1 && v[0].IsNull()) return {};
      return ValueType->CheckType(n);
    }
    case K::kScalar: {
      auto v = n.GetValues();
      if (v.empty()) base::Panic("Expected a node that could hold a scalar value, but was " + yaml::meta::TypeName(PlainValue(n.DeepCopyAsNode())));
      if (ScalarFits(Marker, v[0])) return {};
      return Mismatch(n, *this);
    }
    default: break;
  }
  if (n.type() != Expects(kind)) return Mismatch(n, *this);
  TypeCheck chk;
  if (kind == K::kMap) {
    for (const auto& item : static_cast<Map&>(n).items) {
      if (!AllowsKey(item->key)) chk.Violations.push_back(NewUnexpectedKeyAssertionError(*item, Position, AllowedKeys()));
    }
    return chk;
  }
  if (kind == K::kArray) return chk;
  // Passes the item itself, not its value, so that the failure can quote the item's line. A scalar
  // where a map is declared fails too, since an item is not a map node.
  if (!Held(n).IsNode()) chk.Append(ValueType->CheckType(n));
  return chk;
}

// Builds a new value on each call, so callers may change what they get. A map is assembled from
// its entries' defaults and does not use its own defaultValue. An array item has no default,
// because arrays start out empty, so asking for one is a programming error.
PlainValue Type::GetDefaultValue() const {
  switch (kind) {
    case K::kDocument: {
      auto d = std::make_shared<Document>();
      d->value = Copy(defaultValue);
      d->SetPosition(Position);
      return PlainValue(d);
    }
    case K::kMap: {
      auto m = std::make_shared<Map>();
      m->SetPosition(Position);
      for (const auto& e : Items) m->items.push_back(As<MapItem>(e->GetDefaultValue()));
      return PlainValue(m);
    }
    case K::kMapItem: {
      auto i = std::make_shared<MapItem>();
      i->key = Key;
      i->value = Copy(defaultValue);
      i->SetPosition(Position);
      return PlainValue(i);
    }
    case K::kArrayItem: base::Panic("Unexpected call to GetDefaultValue() on an array item type");
    case K::kNull: return PlainValue();
    default: return Copy(defaultValue);
  }
}

TypeRef Type::GetValueType() const {
  switch (kind) {
    case K::kMap:
    case K::kScalar: base::Panic("Not implemented because it is unreachable");
    case K::kAny: return std::make_shared<Type>(*this);
    default: return ValueType;
  }
}

std::pair<bool, std::string> Type::IsDeprecated() const {
  if (!HasDocs()) return {false, ""};
  return {docs.deprecated, docs.deprecationNotice};
}

// Ignored for maps, whose default comes from their entries. A null type hands the value to the
// type it wraps and itself still defaults to null; a different default for a nullable key is kept
// in the holding item's defaultValue.
void Type::SetDefaultValue(PlainValue v) {
  if (kind == K::kMap) return;
  if (kind == K::kNull) {
    if (ValueType) ValueType->SetDefaultValue(std::move(v));
    return;
  }
  defaultValue = std::move(v);
}

// This setter and the three below silently do nothing on documents and items, which carry no
// documentation; it belongs to the type they hold.
void Type::SetDeprecated(bool d, std::string notice) {
  if (!HasDocs()) return;
  docs.deprecated = d;
  docs.deprecationNotice = std::move(notice);
}
void Type::SetDescription(std::string s) {
  if (HasDocs()) docs.description = std::move(s);
}
void Type::SetExamples(std::vector<Example> e) {
  if (HasDocs()) docs.examples = std::move(e);
}
void Type::SetTitle(std::string s) {
  if (HasDocs()) docs.title = std::move(s);
}

// Items include what they hold, as in "port: integer" or "- string"; a scalar is named after its
// marker's type.
std::string Type::String() const {
  switch (kind) {
    case K::kDocument: return "document";
    case K::kMap: return "map";
    case K::kMapItem: return base::Sprintf("%s: %s", yaml::FormatValue(Key), ValueType->String());
    case K::kArray: return "array";
    case K::kArrayItem: return base::Sprintf("- %s", ValueType->String());
    case K::kScalar: return yaml::meta::TypeName(Marker);
    case K::kAny: return "any";
    case K::kNull: return "null";
  }
  return "";
}

bool Type::AllowsKey(const PlainValue& key) const {
  return std::any_of(Items.begin(), Items.end(), [&](const TypeRef& e) { return KeyEqual(e->Key, key); });
}

std::vector<std::string> Type::AllowedKeys() const {
  std::vector<std::string> out;
  for (const auto& e : Items) out.push_back(yaml::FormatValue(e->Key));
  return out;
}

// The visitor never returns an error, so the walk goes on past violations and gathers them all. An
// error from the walk itself is therefore unexpected and panics.
TypeCheck CheckNode(Node& n) {
  TypeCheck chk;
  yaml::meta::VisitorFunc v([&](Node& node) -> base::Error {
    if (auto t = GetType(node)) chk.Append(t->CheckType(node));
    return {};
  });
  if (auto e = yaml::meta::Walk(n, v)) base::Panic(e.Message());
  return chk;
}

// Construction.

namespace {

base::Error WrapInvalid(const Violation& v) { return NewSchemaError("Invalid schema", {v}); }

base::Error valueTypeAllowsItemValue(const TypeRef& t, const PlainValue& v, const PositionRef& p) {
  // The any case comes first, so null is accepted under it. A nested fragment is walked only to
  // refuse schema annotations inside it.
  if (t && t->kind == K::kAny) {
    if (!v.IsNode()) return {};
    yaml::meta::VisitorFunc vis([](Node& n) { return checkForAnnotations(n); });
    return yaml::meta::Walk(*v.AsNode(), vis);
  }
  if (v.IsNull()) {
    auto af = std::make_shared<AssertionFailure>();
    af->position = p;
    af->expected = "non-null value";
    af->found = "null value";
    af->hints = {"in YAML, omitting a value implies null.",
                 "to set the default value to null, annotate with @schema/nullable.",
                 "to allow any value, annotate with @schema/type any=True."};
    return NewSchemaError("Invalid schema - null value not allowed here", {Violation{af, {}}});
  }
  return {};
}

// Finds the type of the value a node holds. An annotated type wins over one inferred from the
// value. For a null value inference succeeds with an empty type, so the null check must come
// before the documentation step, which dereferences t.
base::Result<TypeRef> getType(const NodeRef& node) {
  PlainValue v = Held(*node);
  const PositionRef& p = node->GetPosition();
  Anns anns;
  if (auto e = collectTypeAnnotations(node, &anns)) return WrapInvalid(*e);
  TypeRef t;
  if (auto e = getTypeFromAnnotations(anns, p, &t)) return WrapInvalid(*e);
  if (!t) {
    auto inf = InferTypeFromValue(v, p);
    if (!inf.ok()) return inf.error();
    t = *inf;
  }
  if (auto e = valueTypeAllowsItemValue(t, v, p)) return e;
  if (auto e = collectDocumentationAnnotations(node, &anns)) return WrapInvalid(*e);
  if (auto e = setDocumentationFromAnns(anns, *t)) return e;
  return t;
}

base::Result<PlainValue> getValueFromAnn(const Ann& a, const TypeRef& t) {
  PlainValue cand;
  TypeCheck chk = CheckValue(*t, a.val, &cand);
  if (!chk.HasViolations()) return cand;
  return NewSchemaError(base::Sprintf("Invalid schema - @%s is wrong type", kDefault), AtAnnotation(chk, a.pos, "at"));
}

// Picks the default in order of precedence: a default annotation, then the value as written for an
// any type, then the type's own default. So "num: 1" gives 1, but null when it is nullable, and an
// array gives an empty list.
base::Result<PlainValue> getValue(const NodeRef& node, const TypeRef& t) {
  Anns anns;
  if (auto e = collectValueAnnotations(node, t, &anns)) return WrapInvalid(*e);
  for (const auto& a : anns) {
    if (a.name == kDefault) return getValueFromAnn(a, t);
  }
  if (t->kind == K::kAny) return Held(*node);
  return t->GetDefaultValue();
}

// Shared by documents, map items and array items. The type must be settled first, because a
// default annotation is checked against it. The default is stored both in the held type and in the
// holder, and the holder's copy is what a map uses to fill a missing key.
base::Result<TypeRef> NewHolderType(K kind, const NodeRef& node) {
  auto t = getType(node);
  if (!t.ok()) return t.error();
  auto def = getValue(node, *t);
  if (!def.ok()) return def.error();
  (*t)->SetDefaultValue(*def);
  auto h = std::make_shared<Type>(kind);
  h->ValueType = *t;
  h->Position = node->GetPosition();
  h->defaultValue = *def;
  return h;
}

}  // namespace

base::Result<TypeRef> NewDocumentType(const std::shared_ptr<Document>& doc) {
  auto t = NewHolderType(K::kDocument, doc);
  if (t.ok()) (*t)->Source = doc;
  return t;
}

base::Result<TypeRef> NewMapItemType(const std::shared_ptr<MapItem>& item) {
  auto t = NewHolderType(K::kMapItem, item);
  if (t.ok()) (*t)->Key = item->key;
  return t;
}

base::Result<TypeRef> NewArrayItemType(const std::shared_ptr<ArrayItem>& item) {
  return NewHolderType(K::kArrayItem, item);
}

base::Result<TypeRef> NewMapType(const std::shared_ptr<Map>& m) {
  auto t = std::make_shared<Type>(K::kMap);
  t->Position = m->GetPosition();
  // Entries keep the order of the schema document, which is also the order of the defaults. The
  // first bad entry ends the construction, so one error is reported at a time.
  for (const auto& item : m->items) {
    auto it = NewMapItemType(item);
    if (!it.ok()) return it.error();
    t->Items.push_back(*it);
  }
  return t;
}

base::Result<TypeRef> NewArrayType(const std::shared_ptr<Array>& a) {
  // An empty array is refused as well as a longer one: with no item there is nothing to take the
  // element type from.
  if (a->items.size() != 1) {
    auto af = std::make_shared<AssertionFailure>();
    af->position = a->GetPosition();
    af->expected = "exactly 1 array item, of the desired type";
    af->found = base::Sprintf("%d array items", a->items.size());
    af->hints = {"in schema, the one item of the array implies the type of its elements.",
                 "in schema, the default value for an array is always an empty list.",
                 "default values can be overridden via a data values overlay."};
    return NewSchemaError("Invalid schema - wrong number of items in array definition", {Violation{af, {}}});
  }
  auto items = NewArrayItemType(a->items[0]);
  if (!items.ok()) return items.error();
  auto t = std::make_shared<Type>(K::kArray);
  t->ValueType = *items;
  t->Position = a->GetPosition();
  // The default is empty whatever the schema's item holds. A default annotation on the array's
  // parent replaces it later through SetDefaultValue.
  auto empty = std::make_shared<Array>();
  empty->SetPosition(fp::NewUnknownPosition());
  t->defaultValue = PlainValue(empty);
  return t;
}

// Null gives a successful result with an empty type, which the caller must test for. Maps, arrays
// and documents recurse through their constructors; other nodes, such as a bare map item, end in
// the error at the bottom.
base::Result<TypeRef> InferTypeFromValue(const PlainValue& v, const PositionRef& pos) {
  if (v.IsNull()) return TypeRef();
  if (v.IsNode()) {
    if (auto m = As<Map>(v)) return NewMapType(m);
    if (auto a = As<Array>(v)) return NewArrayType(a);
    if (auto d = As<Document>(v)) return NewDocumentType(d);
  } else if (v.IsBool() || v.IsString() || v.kind() == yaml::Kind::kFloat64 || v.IsInteger()) {
    auto t = std::make_shared<Type>(K::kScalar);
    // The marker keeps only the kind while defaultValue keeps the value: 80 gives marker 0 and
    // default 80.
    t->Marker = v.IsBool() ? PlainValue(false)
                : v.IsString() ? PlainValue(std::string())
                : v.IsInteger() ? PlainValue::Int64(0)
                                : PlainValue(0.0);
    t->defaultValue = v;
    t->Position = pos;
    return t;
  }
  return base::Error(base::Sprintf("Expected value '%s' to be a map, array, or scalar, but was %s",
                                   yaml::FormatValue(v), yaml::meta::TypeName(v)));
}

}  // namespace qiz::schema
