// Fragments: document sets, maps and arrays as read-only Starlark values.
#include <vector>

#include "base/format.h"
#include "qiz/template/annotations.h"
#include "qiz/yamltemplate/yamltemplate.h"

namespace qiz::yamltemplate {

using starlark::Value;
using yaml::PlainValue;
using yaml::meta::NodeType;

namespace {

// Failure messages start with this name, and WriteTo puts the name of the wrapped type after it in
// brackets.
constexpr const char* kType = "yamlfragment";

std::string WrappedTypeName(const PlainValue& v) {
  if (v.IsNull()) return "<nil>";
  if (v.IsNode()) return yaml::meta::NodeGoTypeName(*v.AsNode());
  return yaml::GoTypeName(v);
}

// Goes back through NewHostValueWithYAML, so a nested map, array or document set comes out as
// another fragment over the same node. Each access makes a new fragment object.
Value Convert(const PlainValue& v) { return NewHostValueWithYAML(v).AsStarlarkValue(); }

// The values of a document set's documents or an array's items.
const yaml::meta::Node* Seq(const PlainValue& v) {
  // The pointer is borrowed from v and lasts only while something holds the node. Null also stands
  // for a map, so callers test for maps separately.
  if (!v.IsNode()) return nullptr;
  auto t = v.AsNode()->type();
  return t == NodeType::kArray || t == NodeType::kDocumentSet ? v.AsNode().get() : nullptr;
}

// n must come from Seq, because every kind other than an array is cast to a document set. The
// index is not checked here.
PlainValue SeqValue(const yaml::meta::Node* n, size_t i) {
  if (n->type() == NodeType::kArray) return static_cast<const yaml::meta::Array*>(n)->items[i]->value;
  return static_cast<const yaml::meta::DocumentSet*>(n)->items[i]->value;
}

size_t SeqLen(const yaml::meta::Node* n) {
  if (n->type() == NodeType::kArray) return static_cast<const yaml::meta::Array*>(n)->items.size();
  return static_cast<const yaml::meta::DocumentSet*>(n)->items.size();
}

class NilIterator final : public starlark::Iterator {
 public:
  bool Next(Value*) override { return false; }
  void Done() override {}
};

// Shares ownership of the map, so the iterator can outlive the fragment it came from. The size is
// read again at each step.
class KeysIterator final : public starlark::Iterator {
 public:
  explicit KeysIterator(std::shared_ptr<yaml::meta::Map> m) : m_(std::move(m)) {}
  bool Next(Value* out) override {
    if (idx_ >= m_->items.size()) return false;
    *out = Convert(m_->items[idx_++]->key);
    return true;
  }
  void Done() override {}

 private:
  std::shared_ptr<yaml::meta::Map> m_;
  size_t idx_ = 0;
};

class ValuesIterator final : public starlark::Iterator {
 public:
  explicit ValuesIterator(PlainValue data) : data_(std::move(data)) {}
  bool Next(Value* out) override {
    const yaml::meta::Node* n = Seq(data_);
    if (!n) core::Raise(base::Sprintf("%s.Next: Expected value to be a array or docset, but was %s", kType,
                                      WrappedTypeName(data_)));
    if (idx_ >= SeqLen(n)) return false;
    *out = Convert(SeqValue(n, idx_++));
    return true;
  }
  void Done() override {}

 private:
  PlainValue data_;
  size_t idx_ = 0;
};

}  // namespace

namespace {
// Every fragment offers Items and Slice, so that dict() of an array and a
// slice of any fragment reach the internal failures those raise (the
// interpreter's frames unwind on the way); Index only for arrays and
// document sets.
uint16_t FragmentCaps(const PlainValue& data) {
  uint16_t caps = starlark::kComparable | starlark::kIterable | starlark::kSequence | starlark::kMapping |
                  starlark::kHasSetKey | starlark::kIterableMapping | starlark::kSliceable;
  if (Seq(data)) caps |= starlark::kIndexable | starlark::kHasSetIndex;
  return caps;
}
}  // namespace

// The base is initialised before data_, so FragmentCaps reads data before it is moved from. The
// capabilities are fixed from then on.
StarlarkFragment::StarlarkFragment(PlainValue data)
    : GcObject(starlark::Kind::kOther, FragmentCaps(data)), data_(std::move(data)) {}

// Only nodes that this fragment alone holds, through nodes it alone holds,
// are walked: a value reported here is then held once, by this fragment.
// Nodes shared with another holder (a document set being output, another
// fragment) stay outside, so what they hold counts as held from outside.
void StarlarkFragment::Traverse(starlark::Visitor& v) const {
  // An explicit work list instead of recursion, so deeply nested nodes do not use up the call
  // stack.
  std::vector<const yaml::meta::Node*> work;
  auto own = [&work](const auto& ref) {
    // A count of 1 means that the reference being followed is the only holder. If a second
    // fragment wraps a nested map, its count is 2, and the map and everything below it are
    // skipped. References are passed throughout, since a copy would itself raise the count.
    if (ref.use_count() == 1) work.push_back(ref.get());
  };
  auto own_value = [&own](const PlainValue& p) {
    if (p.IsNode()) own(p.AsNode());
  };
  auto own_items = [&own](const auto& items) {
    for (const auto& item : items) own(item);
  };
  own_value(data_);
  while (!work.empty()) {
    const yaml::meta::Node* n = work.back();
    work.pop_back();
    const PlainValue& slot = n->GetAnnotations();
    // Annotations can hold Starlark values too, and the same sole-holder rule applies to their
    // slot.
    if (slot.IsHost() && slot.AsHost().use_count() == 1) {
      if (auto* anns = dynamic_cast<const template_::NodeAnnotations*>(slot.AsHost().get())) anns->Traverse(v);
    }
    switch (n->type()) {
      case NodeType::kDocumentSet: own_items(static_cast<const yaml::meta::DocumentSet*>(n)->items); break;
      case NodeType::kDocument: own_value(static_cast<const yaml::meta::Document*>(n)->value); break;
      case NodeType::kMap: own_items(static_cast<const yaml::meta::Map*>(n)->items); break;
      case NodeType::kMapItem:
        // A key is a PlainValue like the value, so it may also be a node and has to be followed.
        own_value(static_cast<const yaml::meta::MapItem*>(n)->key);
        own_value(static_cast<const yaml::meta::MapItem*>(n)->value);
        break;
      case NodeType::kArray: own_items(static_cast<const yaml::meta::Array*>(n)->items); break;
      case NodeType::kArrayItem: own_value(static_cast<const yaml::meta::ArrayItem*>(n)->value); break;
    }
  }
}

Value NewStarlarkFragment(PlainValue data) { return Value::Adopt(new StarlarkFragment(std::move(data))); }

base::Result<uint32_t> StarlarkFragment::Hash() const {
  return base::Error(base::Sprintf("unhashable type: %s", kType));
}

void StarlarkFragment::WriteTo(std::string& out) const {
  out += base::Sprintf("%s(%s)", kType, WrappedTypeName(data_));
}

// The operator is ignored, so every comparison that gets here fails, equality included.
base::Result<bool> StarlarkFragment::CompareSameType(starlark::Token, const Value&, int) const {
  return base::Error(base::Sprintf("%s.CompareSameType: Not implemented", kType));
}

int StarlarkFragment::Len() const {
  if (data_.IsNull()) return 0;
  if (auto m = yaml::meta::As<yaml::meta::Map>(data_)) return int(m->items.size());
  if (const auto* n = Seq(data_)) return int(SeqLen(n));
  // Reached when the fragment wraps a map item, an array item or a document, which WrapRootValue
  // can produce.
  core::Raise(base::Sprintf("%s.Len: Expected value to be a map, array or docset, but was %s", kType,
                            WrappedTypeName(data_)));
}

// A map yields its keys, while arrays and document sets yield their values. Null data yields
// nothing, in line with a Len of 0.
std::unique_ptr<starlark::Iterator> StarlarkFragment::Iterate() {
  if (data_.IsNull()) return std::make_unique<NilIterator>();
  if (auto m = yaml::meta::As<yaml::meta::Map>(data_)) return std::make_unique<KeysIterator>(m);
  if (Seq(data_)) return std::make_unique<ValuesIterator>(data_);
  core::Raise(base::Sprintf("%s.Iterate: Expected value to be a map, array or docset, but was %s", kType,
                            WrappedTypeName(data_)));
}

// The caller must pass i from 0 to Len() - 1. Unlike Get, there is no range test here, and a
// negative i would turn into a huge size_t.
Value StarlarkFragment::Index(int i) const {
  const auto* n = Seq(data_);
  if (!n) {
    core::Raise(base::Sprintf("%s.Index: Expected value to be a array or docset, but was %s", kType,
                              WrappedTypeName(data_)));
  }
  return Convert(SeqValue(n, size_t(i)));
}

Value StarlarkFragment::Slice(int, int, int) const { core::Raise(base::Sprintf("%s.Slice: Not implemented", kType)); }

base::Error StarlarkFragment::SetIndex(int, Value) {
  return base::Error(base::Sprintf("%s.SetIndex: Not implemented", kType));
}

base::Error StarlarkFragment::SetKey(Value, Value) {
  return base::Error(base::Sprintf("%s.SetKey: Not implemented", kType));
}

base::Result<Value> StarlarkFragment::Get(const Value& key) const {
  // The key is converted before data_ is looked at, so a key that cannot be converted is an error
  // even when the fragment is null.
  auto k = core::NewStarlarkValue(key).AsHostValue();
  if (!k.ok()) return k.error();
  if (data_.IsNull()) return Value();
  if (auto m = yaml::meta::As<yaml::meta::Map>(data_)) {
    // A linear scan in item order: if a key is repeated, the first item wins.
    for (const auto& item : m->items) {
      if (item->key == *k) return Convert(item->value);
    }
    return Value();
  }
  if (const auto* n = Seq(data_)) {
    // A key of the wrong type is an error, not a miss. Signed kinds other than int64 are refused
    // as well.
    if (!k->IsSigned() || k->kind() != yaml::Kind::kInt64) {
      const char* what = n->type() == NodeType::kArray ? "array" : "document set";
      return base::Error(base::Sprintf("%s.Get: Expected %s index to be an int64, but was %s", kType, what,
                                       yaml::GoTypeName(*k)));
    }
    int64_t i = k->AsInt64();
    // With three items, key 2 gives the last one, while 3 and -1 both give an empty Value.
    // Negative keys do not count from the end.
    if (i < 0 || i >= int64_t(SeqLen(n))) return Value();
    return Convert(SeqValue(n, size_t(i)));
  }
  core::Raise(base::Sprintf("%s.Get: Expected value to be a map, array or docset, but was %s", kType,
                            WrappedTypeName(data_)));
}

// The pairs are built at once, so items added to the map later do not appear in the result. Nested
// nodes are still shared through their fragments.
std::vector<Value> StarlarkFragment::Items() const {
  if (data_.IsNull()) return {};
  auto m = yaml::meta::As<yaml::meta::Map>(data_);
  if (!m) {
    core::Raise(base::Sprintf("%s.Items: Expected value to be a map, but was %s", kType, WrappedTypeName(data_)));
  }
  std::vector<Value> out;
  out.reserve(m->items.size());
  for (const auto& item : m->items) out.push_back(starlark::MakePair(Convert(item->key), Convert(item->value)));
  return out;
}

// The callback returns false to leave a plain value to the ordinary conversion, and true once it
// has set *out. Convert and the fragment accessors all depend on this one mapping.
core::HostValue NewHostValueWithYAML(PlainValue v) {
  return core::NewHostValueWithOpts(std::move(v), false, [](const PlainValue& x, Value* out) {
    if (!x.IsNode()) return false;
    switch (x.AsNode()->type()) {
      case NodeType::kDocumentSet:
      case NodeType::kMap:
      case NodeType::kArray: *out = NewStarlarkFragment(x); return true;
      default:
        // Items and single documents have no Starlark form of their own here; callers pass their
        // key or value instead.
        core::Raise(base::Sprintf("Unexpected %s in conversion of fragment", yaml::meta::NodeGoString(*x.AsNode())));
    }
  });
}

}  // namespace qiz::yamltemplate
