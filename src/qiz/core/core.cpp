/*
 * Converts values between the host's YAML model and Starlark, and turns failures inside built-ins
 * into errors. Both directions recurse with a depth count and let a value convert itself before
 * looking at its kind. Going to Starlark, failures throw Panic; going back, refusals and too deep
 * nesting come back as errors, and only values with no host form throw. ErrWrapper catches Panic
 * at the edge of a built-in. Structs read their members from one shared ordered list, with an
 * optional name index built over it.
 */
#include "qiz/core/core.h"

#include <typeinfo>

#include "base/format.h"
#include "starlark/int.h"
#include "yaml/document.h"

namespace qiz::core {

using starlark::Kind;

// The two overloads differ in what ErrWrapper can do later: the error form keeps the original
// error as the cause, the text form has only its message.
void Raise(std::string text) { throw Panic(std::move(text)); }
void Raise(base::Error err) { throw Panic(std::move(err)); }

std::string TypeName(const Value& v) {
  switch (v.kind()) {
    case Kind::kAbsent: return "<nil>";
    case Kind::kNone: return "starlark.NoneType";
    case Kind::kBool: return "starlark.Bool";
    case Kind::kInt: return "starlark.Int";
    case Kind::kFloat: return "starlark.Float";
    case Kind::kString: return "starlark.String";
    case Kind::kTuple: return "starlark.Tuple";
    case Kind::kList: return "*starlark.List";
    case Kind::kDict: return "*starlark.Dict";
    case Kind::kSet: return "*starlark.Set";
    case Kind::kFunction: return "*starlark.Function";
    case Kind::kBuiltin: return "*starlark.Builtin";
    case Kind::kRange: return "starlark.rangeValue";
    // Structs and noops share Kind::kOther, so the switch cannot tell them apart; the casts below
    // do.
    default: break;
  }
  if (AsStruct(v)) return "*core.StarlarkStruct";
  if (IsNoop(v)) return "*core.StarlarkNoop";
  return std::string(v.Type());
}

HostValue NewHostValue(yaml::PlainValue v) { return HostValue(std::move(v), false, nullptr); }
HostValue NewHostValueWithOpts(yaml::PlainValue v, bool maps_as_structs, ConvertHook hook) {
  return HostValue(std::move(v), maps_as_structs, std::move(hook));
}

Value HostValue::AsStarlarkValue() const { return Convert(v_, 0); }

Value HostValue::Convert(const yaml::PlainValue& v, int depth) const {
  // The outermost value has depth 0, so values down to depth 1000 convert and the next level
  // raises. This also stops a hook-free walk from exhausting the stack.
  if (depth > kMaxConversionDepth) Raise("value is nested too deeply for conversion to starlark value");
  if (hook_) {
    Value out;
    // Nested values come through here as well, so the hook can take over at any level. When it
    // returns false, whatever it wrote to out is discarded.
    if (hook_(v, &out)) return out;
  }
  if (v.IsHost()) {
    if (auto* c = dynamic_cast<const HostValueToStarlarkValueConversion*>(v.AsHost().get())) {
      return c->AsStarlarkValue();
    }
  }
  using yaml::Kind;
  // Kind means yaml::Kind from here on; the local using hides the Starlark one declared at the
  // top.
  switch (v.kind()) {
    case Kind::kNull: return Value::None();
    case Kind::kBool: return Value::Bool(v.AsBool());
    case Kind::kString: return starlark::MakeString(v.AsString());
    case Kind::kFloat32:
    case Kind::kFloat64: return starlark::MakeFloat(v.AsDouble());
    case Kind::kInt:
    case Kind::kInt8:
    case Kind::kInt16:
    case Kind::kInt32:
    case Kind::kInt64: return starlark::MakeInt(v.AsInt64()).value();
    case Kind::kUint:
    case Kind::kUint8:
    case Kind::kUint16:
    case Kind::kUint32:
    // Unsigned values have their own path because the upper half of uint64, from
    // 9223372036854775808 on, does not fit the int64 path above.
    case Kind::kUint64: return starlark::Int::FromUint64(v.AsUint64()).value();
    case Kind::kOrderedMap: {
      const auto& m = *v.AsOrderedMap();
      if (maps_as_structs_) {
        auto data = std::make_shared<StructData>();
        data->reserve(m.items.size());
        for (const auto& it : m.items) {
          // Keys become member names here, so they must be strings already; no other kind is
          // turned into text.
          if (!it.key.IsString()) {
            Raise(base::Sprintf("expected struct key %s to be string", yaml::FormatValue(it.key)));
          }
          data->emplace_back(it.key.AsString(), Convert(it.value, depth + 1));
        }
        return NewStarlarkStruct(std::move(data));
      }
      // In this mode keys are converted like values, so they may be of any kind that a dict
      // accepts as a key.
      Value d = starlark::NewDict(m.items.size());
      auto* dict = starlark::AsDict(d);
      for (const auto& it : m.items) {
        // An unhashable key fails instead of being dropped.
        if (base::Error err = dict->SetKey(Convert(it.key, depth + 1), Convert(it.value, depth + 1)); err) {
          Raise(err);
        }
      }
      return d;
    }
    case Kind::kList: {
      std::vector<Value> elems;
      elems.reserve(v.AsList()->size());
      for (const auto& e : *v.AsList()) elems.push_back(Convert(e, depth + 1));
      return starlark::NewList(std::move(elems));
    }
    // Only ordered maps are accepted, so a caller has to convert other maps before handing them
    // in.
    case Kind::kStringMap:
    case Kind::kAnyMap:
      Raise(base::Sprintf("expected *orderedmap.Map instead of %s for conversion to starlark value",
                          yaml::GoTypeName(v)));
    default: break;
  }
  Raise(base::Sprintf("unknown type %s for conversion to starlark value", yaml::GoTypeName(v)));
}

namespace {

// Declared ahead because ToHost and IterToHost call each other.
base::Result<yaml::PlainValue> ToHost(const Value& v, int depth);

// Appends to out as it goes. On an error out holds the elements converted so far, and the caller
// drops the list.
base::Error IterToHost(const Value& v, int depth, yaml::List* out) {
  starlark::IteratorPtr it = starlark::Iterate(v);
  Value e;
  while (it.Next(&e)) {
    auto r = ToHost(e, depth + 1);
    if (!r.ok()) return r.error();
    out->push_back(std::move(*r));
  }
  return {};
}

base::Result<yaml::PlainValue> ToHost(const Value& v, int depth) {
  // A list that holds itself is the template's fault, not an internal one.
  if (depth > kMaxConversionDepth) return base::Error("value is nested too deeply for conversion to host value");
  if (starlark::Object* o = v.AsObject()) {
    // Neither interface derives from starlark::Object, so the casts look across to another base of
    // the same object. Refusal is tested first and wins if a type implements both.
    if (auto* u = dynamic_cast<const UnconvertableStarlarkValue*>(o)) {
      return base::Error(base::Sprintf("Unable to convert value: %s", u->ConversionHint()));
    }
    if (auto* c = dynamic_cast<const StarlarkValueToHostValueConversion*>(o)) return c->AsHostValue();
  }
  switch (v.kind()) {
    case Kind::kAbsent:
    // An absent value and None both become null, so the difference is lost on the way out.
    case Kind::kNone: return yaml::PlainValue();
    case Kind::kBool: return yaml::PlainValue(v.IsTrue());
    case Kind::kString: return yaml::PlainValue(starlark::StringText(v));
    case Kind::kFloat: return yaml::PlainValue(starlark::FloatValue(v));
    case Kind::kInt: {
      starlark::Int i(v);
      // Signed is tried first, so 5 becomes an int64 and 9223372036854775808 a uint64. An integer
      // outside both ranges, such as 2 to the power 64, raises.
      if (auto s = i.Int64()) return yaml::PlainValue::Int64(*s);
      if (auto u = i.Uint64()) return yaml::PlainValue::Uint64(*u);
      Raise("not sure how to get int");
    }
    case Kind::kDict: {
      auto m = yaml::orderedmap::NewMap();
      for (const Value& pair : starlark::AsDict(v)->Items()) {
        auto* t = starlark::AsTuple(pair);
        // Keys are converted one level deeper just like values, so a tuple used as a key becomes a
        // list.
        auto k = ToHost(t->at(0), depth + 1);
        if (!k.ok()) return k.error();
        auto val = ToHost(t->at(1), depth + 1);
        if (!val.ok()) return val.error();
        m->items.push_back({std::move(*k), std::move(*val)});
      }
      return yaml::PlainValue(m);
    }
    case Kind::kTuple:
    case Kind::kList:
    case Kind::kSet: {
      // All three kinds become a plain list, so a tuple or set does not come back as one after a
      // round trip.
      auto l = std::make_shared<yaml::List>();
      BASE_RETURN_IF_ERROR(IterToHost(v, depth, l.get()));
      return yaml::PlainValue(l);
    }
    default: break;
  }
  // A struct turns into an ordered map with string keys, in member order, just as a dict with the
  // same entries would.
  if (StarlarkStruct* s = AsStruct(v)) {
    auto m = yaml::orderedmap::NewMap();
    for (const auto& [k, val] : s->data()) {
      auto r = ToHost(val, depth + 1);
      if (!r.ok()) return r.error();
      m->items.push_back({yaml::PlainValue(k), std::move(*r)});
    }
    return yaml::PlainValue(m);
  }
  Raise(base::Sprintf("unable to convert value of type %s into a host value", TypeName(v)));
}

}  // namespace

base::Result<yaml::PlainValue> StarlarkValue::AsHostValue() const { return ToHost(v_, 0); }

base::Result<std::string> StarlarkValue::AsString() const {
  std::string_view s;
  if (starlark::AsString(v_, &s)) return std::string(s);
  return base::Error(base::Sprintf("expected a string, but was %s", std::string(v_.Type())));
}

base::Result<bool> StarlarkValue::AsBool() const {
  // Truthiness does not count: an integer 1 or a non-empty string is an error here, not true.
  if (v_.IsBool()) return v_.IsTrue();
  return base::Error(base::Sprintf("expected starlark.Bool, but was %s", TypeName(v_)));
}

base::Result<int64_t> StarlarkValue::AsInt64() const {
  // The kind has to be checked before the Int is built from the value on the next line.
  if (v_.kind() != Kind::kInt) return base::Error("expected starlark.Int");
  if (auto i = starlark::Int(v_).Int64()) return *i;
  return base::Error("expected int64 value");
}

// --- struct ---------------------------------------------------------------

StarlarkStruct::StarlarkStruct(std::shared_ptr<StructData> data)
    : GcObject(Kind::kOther, starlark::kHasAttrs | starlark::kMapping | starlark::kIterable |
                                 starlark::kSequence | starlark::kIterableMapping),
      data_(std::move(data)) {}

Value NewStarlarkStruct(std::shared_ptr<StructData> data) {
  return Value::Adopt(new StarlarkStruct(std::move(data)));
}

Value NewStarlarkStruct(StructData data) { return NewStarlarkStruct(std::make_shared<StructData>(std::move(data))); }

StarlarkStruct* AsStruct(const Value& v) {
  // A value without an object gives a null pointer, and the cast of null is null, so callers may
  // pass any value and test the result.
  return dynamic_cast<StarlarkStruct*>(v.AsObject());
}

// Returns a pointer into the member list, or null for an unknown name. It is good only as long as
// that list is held and unchanged.
const Value* StarlarkStruct::Find(std::string_view name) const {
  constexpr size_t kIndexFrom = 16;
  // Up to 15 members are scanned in order; from 16 on the index is built on the first lookup and
  // reused.
  if (data_->size() < kIndexFrom) {
    for (const auto& [k, v] : *data_) {
      if (k == name) return &v;
    }
    return nullptr;
  }
  if (!index_) {
    index_ = std::make_unique<std::unordered_map<std::string_view, size_t>>();
    index_->reserve(data_->size());
    // The index keys are views of the names in data_, so it must not outlive that list. emplace
    // leaves an existing entry alone: a name at positions 2 and 9 stays at 2, matching what the
    // scan finds.
    for (size_t i = 0; i < data_->size(); ++i) index_->emplace((*data_)[i].first, i);
  }
  auto it = index_->find(name);
  return it == index_->end() ? nullptr : &(*data_)[it->second].second;
}

base::Result<uint32_t> StarlarkStruct::Hash() const { return base::Error("unhashable type: struct"); }

namespace {
// Walks its own copy of the names, so it does not depend on the struct staying alive or keeping
// its members.
class KeysIterator final : public starlark::Iterator {
 public:
  explicit KeysIterator(std::vector<std::string> keys) : keys_(std::move(keys)) {}
  bool Next(Value* out) override {
    if (idx_ >= keys_.size()) return false;
    *out = starlark::MakeString(keys_[idx_++]);
    return true;
  }
  void Done() override {}

 private:
  std::vector<std::string> keys_;
  size_t idx_ = 0;
};
}  // namespace

std::unique_ptr<starlark::Iterator> StarlarkStruct::Iterate() {
  return std::make_unique<KeysIterator>(AttrNames());
}

base::Result<Value> StarlarkStruct::Attr(std::string_view name) const {
  if (const Value* v = Find(name)) return *v;
  // An unknown name gives an empty Value rather than an error, which lets the caller tell a
  // missing member from a failed lookup.
  return Value();
}

std::vector<std::string> StarlarkStruct::AttrNames() const {
  std::vector<std::string> names;
  names.reserve(data_->size());
  for (const auto& kv : *data_) names.push_back(kv.first);
  return names;
}

base::Result<Value> StarlarkStruct::Get(const Value& key) const {
  // A key that is not a string is an error, while a string that names no member gives an empty
  // Value, as in Attr.
  auto name = NewStarlarkValue(key).AsString();
  if (!name.ok()) return name.error();
  if (const Value* v = Find(*name)) return *v;
  return Value();
}

std::vector<Value> StarlarkStruct::Items() const {
  std::vector<Value> items;
  items.reserve(data_->size());
  for (const auto& [k, v] : *data_) items.push_back(starlark::MakePair(starlark::MakeString(k), v));
  return items;
}

void StarlarkStruct::Traverse(starlark::Visitor& v) const {
  // Only the values are visited; the names are plain strings and refer to no other Starlark value.
  for (const auto& kv : *data_) v.Visit(kv.second);
}

// The members may be shared with their builder: drop this struct's hold
// instead of emptying them.
void StarlarkStruct::ClearRefs() {
  // The index goes first because its keys point into the list released next. A new empty list
  // replaces the old one instead of null, since the other methods dereference data_ without
  // checking.
  index_.reset();
  data_ = std::make_shared<StructData>();
}

// --- noop -------------------------------------------------------------------

base::Result<uint32_t> StarlarkNoop::Hash() const { return base::Error("unhashable type: noop"); }

Value NoopValue() {
  // Built once on the first call and shared by every later one.
  static const Value noop = [] {
    Value v = Value::Adopt(new StarlarkNoop());
    starlark::Immortalize(v);
    return v;
  }();
  return noop;
}

bool IsNoop(const Value& v) { return dynamic_cast<const StarlarkNoop*>(v.AsObject()) != nullptr; }

// --- wrappers ---------------------------------------------------------------

StarlarkFunc ErrWrapper(StarlarkFunc f) {
  return [f = std::move(f)](Thread& thread, const starlark::Builtin& b, Args args,
                            Kwargs kwargs) -> base::Result<Value> {
    // Only Panic is caught; other exceptions pass through to the caller.
    try {
      base::Result<Value> r = f(thread, b, args, kwargs);
      // An ordinary error gets the built-in's name in front, while a panic gets the Starlark call
      // stack behind its message instead.
      if (!r.ok()) return base::Wrap(r.error(), b.Name());
      return r;
    } catch (const Panic& p) {
      std::string trace = thread.CallStack().String();
      if (p.has_error()) return base::Error(base::Sprintf("%s (backtrace: %s)", p.error().Message(), trace), p.error());
      return base::Error(base::Sprintf("(p) %s (backtrace: %s)", p.text(), trace));
    }
  };
}

StarlarkFunc ErrDescWrapper(std::string desc, StarlarkFunc f) {
  return [desc = std::move(desc), f = std::move(f)](Thread& thread, const starlark::Builtin& b, Args args,
                                                    Kwargs kwargs) -> base::Result<Value> {
    base::Result<Value> r = f(thread, b, args, kwargs);
    // %w keeps the original error as the cause. Placed inside ErrWrapper, the description comes
    // after the built-in's name: "name: desc: message".
    if (!r.ok()) return base::Errorf("%s: %w", desc, r.error());
    return r;
  };
}

namespace {
// Returns the first argument with this name, converted by conv. A missing argument gives T{},
// which is false or 0, so callers cannot tell it from one passed with that value.
template <class T, class Conv>
base::Result<T> KwargAs(Kwargs kwargs, std::string_view name, Conv conv) {
  for (const auto& kw : kwargs) {
    auto n = NewStarlarkValue(kw.name).AsString();
    if (!n.ok()) return n.error();
    if (*n == name) return conv(NewStarlarkValue(kw.value));
  }
  return T{};
}
}  // namespace

base::Result<bool> BoolArg(Kwargs kwargs, std::string_view name) {
  return KwargAs<bool>(kwargs, name, [](const StarlarkValue& v) { return v.AsBool(); });
}

base::Result<int64_t> Int64Arg(Kwargs kwargs, std::string_view name) {
  return KwargAs<int64_t>(kwargs, name, [](const StarlarkValue& v) { return v.AsInt64(); });
}

// Stops at the first name outside the allowed set. BoolArg and Int64Arg ignore names they do not
// look for, so without this check a misspelt argument would silently leave the default in place.
base::Error CheckArgNames(Kwargs kwargs, const std::set<std::string, std::less<>>& allowed) {
  for (const auto& kw : kwargs) {
    auto n = NewStarlarkValue(kw.name).AsString();
    if (!n.ok()) return n.error();
    if (!allowed.contains(*n)) return base::Error(base::Sprintf("invalid argument name: %s", *n));
  }
  return {};
}

}  // namespace qiz::core
