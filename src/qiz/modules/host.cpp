/*
 * Converts between yaml::PlainValue and Starlark values in both directions, checks the arguments
 * of built-ins, and implements the struct and noop values. Both converters are recursive walks
 * that carry a depth count. Failures travel in two ways: ordinary refusals come back as Result
 * errors, internal ones are thrown as Panic. ErrWrapper is where the two meet: it puts the
 * built-in's name before returned errors and turns exceptions into errors, so code that calls a
 * converter outside a wrapped built-in has to handle Panic itself.
 */
#include "qiz/modules/host.h"

#include "base/format.h"
#include "starlark/containers.h"
#include "starlark/int.h"
#include "starlark/thread.h"
#include "yaml/document.h"
#include "yaml/ordered_map.h"

namespace qiz::modules {

using starlark::Kind;

namespace {

// Returns a bare Value, so every failure in this direction is thrown. The caller's hook runs
// before the other conversions and can therefore override them, nulls and maps included.
Value FromHostAt(const yaml::PlainValue& v, const FromHostOptions& opts, int depth) {
  // The outermost value has depth 0, so depths 0 to 999 pass. A scalar takes a level as well: 1000
  // nested lists convert when the innermost is empty, but throw when it holds a number.
  if (depth >= kMaxHostDepth) throw Panic(base::Sprintf("value nested deeper than %d levels", kMaxHostDepth));
  Value out;
  if (opts.convert && opts.convert(v, &out)) return out;
  if (v.IsHost()) {
    // A host value without this interface goes on to the switch below.
    if (auto* c = dynamic_cast<const ToStarlarkConvertible*>(v.AsHost().get())) return c->AsStarlarkValue();
  }
  switch (v.kind()) {
    case yaml::Kind::kNull: return Value::None();
    case yaml::Kind::kOrderedMap: {
      const auto& m = *v.AsOrderedMap();
      if (opts.maps_as_structs) {
        StructFields fields;
        fields.reserve(m.items.size());
        for (const auto& item : m.items) {
          // Struct members are looked up by name, so only string keys work here; the dict branch
          // below takes any hashable key. Repeated names are all kept, and lookup finds the first.
          if (!item.key.IsString()) {
            throw Panic(base::Sprintf("expected struct key %s to be string", yaml::FormatValue(item.key)));
          }
          fields.emplace_back(item.key.AsString(), FromHostAt(item.value, opts, depth + 1));
        }
        return NewStruct(std::move(fields));
      }
      Value d = starlark::NewDict(m.items.size());
      for (const auto& item : m.items) {
        // An unhashable key fails the conversion rather than vanishing.
        if (base::Error err = starlark::AsDict(d)->SetKey(FromHostAt(item.key, opts, depth + 1),
                                                         FromHostAt(item.value, opts, depth + 1))) {
          throw Panic(err);
        }
      }
      return d;
    }
    case yaml::Kind::kString: return starlark::MakeString(v.AsString());
    case yaml::Kind::kBool: return Value::Bool(v.AsBool());
    case yaml::Kind::kFloat32:
    case yaml::Kind::kFloat64: return starlark::MakeFloat(v.AsDouble());
    case yaml::Kind::kInt:
    case yaml::Kind::kInt8:
    case yaml::Kind::kInt16:
    case yaml::Kind::kInt32:
    case yaml::Kind::kInt64: return starlark::Int::FromInt64(v.AsInt64()).value();
    case yaml::Kind::kUint:
    case yaml::Kind::kUint8:
    case yaml::Kind::kUint16:
    case yaml::Kind::kUint32:
    // Unsigned kinds need their own path: 9223372036854775808 does not fit int64 and would turn
    // negative there.
    case yaml::Kind::kUint64: return starlark::Int::FromUint64(v.AsUint64()).value();
    case yaml::Kind::kList: {
      std::vector<Value> elems;
      elems.reserve(v.AsList()->size());
      for (const auto& e : *v.AsList()) elems.push_back(FromHostAt(e, opts, depth + 1));
      return starlark::NewList(std::move(elems));
    }
    case yaml::Kind::kStringMap:
    // Callers have to turn these maps into ordered ones before converting.
    case yaml::Kind::kAnyMap:
      throw Panic(base::Sprintf("expected *orderedmap.Map instead of %s for conversion to starlark value",
                                yaml::GoTypeName(v)));
    default: throw Panic(base::Sprintf("unknown type %s for conversion to starlark value", yaml::GoTypeName(v)));
  }
}

// Declared early because ElemsToHost and ToHostAt call each other.
base::Result<yaml::PlainValue> ToHostAt(const Value& v, int depth);

// Takes the depth of the container itself and adds the level for its elements. The first element
// that fails ends the walk, and the partial list is dropped.
base::Result<yaml::PlainValue> ElemsToHost(const Value& v, int depth) {
  auto list = std::make_shared<yaml::List>();
  starlark::IteratorPtr it = starlark::Iterate(v);
  Value x;
  while (it.Next(&x)) {
    base::Result<yaml::PlainValue> e = ToHostAt(x, depth + 1);
    if (!e.ok()) return e.error();  // the iterator ends with `it`
    list->push_back(std::move(*e));
  }
  return yaml::PlainValue(std::move(list));
}

// The special interfaces are tried before the kind switch, with refusal ahead of conversion, so a
// value that implements both is refused. A dynamic_cast of a null pointer gives null, so a value
// without an object simply passes both tests. Excess depth is a returned error here, not a Panic
// as in FromHostAt.
base::Result<yaml::PlainValue> ToHostAt(const Value& v, int depth) {
  if (depth >= kMaxHostDepth) return base::Errorf("value nested deeper than %d levels", kMaxHostDepth);
  if (v.IsAbsent()) return yaml::PlainValue();
  starlark::Object* o = v.AsObject();
  if (auto* u = dynamic_cast<const Unconvertable*>(o)) {
    return base::Errorf("Unable to convert value: %s", u->ConversionHint());
  }
  if (auto* c = dynamic_cast<const ToHostConvertible*>(o)) return c->AsHostValue();
  switch (v.kind()) {
    case Kind::kNone: return yaml::PlainValue();
    case Kind::kBool: return yaml::PlainValue(v.IsTrue());
    case Kind::kString: return yaml::PlainValue(starlark::StringText(v));
    case Kind::kFloat: return yaml::PlainValue(starlark::FloatValue(v));
    case Kind::kInt: {
      starlark::Int i(v);
      // Signed comes first, so 5 becomes an int64 and only values from 2^63 to 2^64-1 become
      // uint64. Anything larger, or below -2^63, throws.
      if (auto s = i.Int64()) return yaml::PlainValue::Int64(*s);
      if (auto u = i.Uint64()) return yaml::PlainValue::Uint64(*u);
      throw Panic(std::string("not sure how to get int"));
    }
    case Kind::kDict: {
      auto m = yaml::orderedmap::NewMap();
      for (const Value& pair : starlark::AsDict(v)->Items()) {
        const starlark::Tuple* t = starlark::AsTuple(pair);
        // Keys go through the same walk as values, so a number stays a number as a key. A consumer
        // that needs string keys has to check for them.
        base::Result<yaml::PlainValue> k = ToHostAt(t->at(0), depth + 1);
        if (!k.ok()) return k.error();
        base::Result<yaml::PlainValue> val = ToHostAt(t->at(1), depth + 1);
        if (!val.ok()) return val.error();
        m->items.push_back({std::move(*k), std::move(*val)});
      }
      return yaml::PlainValue(std::move(m));
    }
    case Kind::kTuple:
    case Kind::kList:
    // All three become a plain list, so converting back cannot restore a tuple or a set.
    case Kind::kSet: return ElemsToHost(v, depth);
    default: break;
  }
  // Structs have kind kOther and so pass through the switch. Like dicts they become ordered maps,
  // with members in their stored order.
  if (auto* s = dynamic_cast<const StarlarkStruct*>(o)) {
    auto m = yaml::orderedmap::NewMap();
    for (const auto& [name, field] : s->fields()) {
      base::Result<yaml::PlainValue> val = ToHostAt(field, depth + 1);
      if (!val.ok()) return val.error();
      m->items.push_back({yaml::PlainValue(name), std::move(*val)});
    }
    return yaml::PlainValue(std::move(m));
  }
  throw Panic(base::Sprintf("type %s is not convertable to host value", v.Type()));
}

}  // namespace

Value FromHost(const yaml::PlainValue& v, const FromHostOptions& opts) { return FromHostAt(v, opts, 0); }

base::Result<yaml::PlainValue> ToHost(const Value& v) { return ToHostAt(v, 0); }

// The view does not own its characters, so v must stay alive while the result is in use.
base::Result<std::string_view> AsText(const Value& v) {
  std::string_view s;
  if (starlark::AsString(v, &s)) return s;
  return base::Errorf("expected a string, but was %s", v.Type());
}

// No truthiness is applied: url=1 is refused, not read as True.
base::Result<bool> AsBoolValue(const Value& v) {
  if (v.IsBool()) return v.IsTrue();
  return base::Errorf("expected starlark.Bool, but was %s", StarlarkTypeName(v));
}

base::Result<int64_t> AsInt64Value(const Value& v) {
  if (v.kind() != Kind::kInt) return base::Error("expected starlark.Int");
  // The kind is right but the number may be too big: 9223372036854775808 fails with the second
  // message, not the first.
  if (auto i = starlark::Int(v).Int64()) return *i;
  return base::Error("expected int64 value");
}

namespace {
// A null result has two meanings: the name is absent, or a keyword name was not text and *err is
// set. Callers must test err first. The pointer refers into kwargs and is valid only as long as
// they are.
const Value* FindKwarg(Kwargs kwargs, std::string_view name, base::Error* err) {
  for (const starlark::Kwarg& kw : kwargs) {
    base::Result<std::string_view> n = AsText(kw.name);
    if (!n.ok()) {
      *err = n.error();
      return nullptr;
    }
    if (*n == name) return &kw.value;
  }
  return nullptr;
}
}  // namespace

// The result cannot tell a missing keyword from an explicit False.
base::Result<bool> BoolArg(Kwargs kwargs, std::string_view name) {
  base::Error err;
  const Value* v = FindKwarg(kwargs, name, &err);
  if (err) return err;
  return v ? AsBoolValue(*v) : base::Result<bool>(false);
}

// Only the type and the int64 range are checked; limits such as 0 to 8 for an indent are left to
// the caller.
base::Result<int64_t> Int64Arg(Kwargs kwargs, std::string_view name) {
  base::Error err;
  const Value* v = FindKwarg(kwargs, name, &err);
  if (err) return err;
  return v ? AsInt64Value(*v) : base::Result<int64_t>(int64_t(0));
}

// BoolArg and Int64Arg pass over names they were not asked for, so a built-in that must reject
// unknown keywords has to call this too.
base::Error CheckArgNames(Kwargs kwargs, const std::set<std::string, std::less<>>& allowed) {
  for (const starlark::Kwarg& kw : kwargs) {
    base::Result<std::string_view> n = AsText(kw.name);
    if (!n.ok()) return n.error();
    if (!allowed.contains(*n)) return base::Errorf("invalid argument name: %s", *n);
  }
  return {};
}

std::string StarlarkTypeName(const Value& v) {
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
    default: break;
  }
  // Without this test a struct would be reported as "*struct", built from its Type() by the
  // fallback below.
  if (dynamic_cast<const StarlarkStruct*>(v.AsObject())) return "*core.StarlarkStruct";
  return "*" + std::string(v.Type());
}

bool IsCallable(const Value& v) { return v.Has(starlark::kCallable) || v.kind() == Kind::kFunction || v.kind() == Kind::kBuiltin; }

// --- StarlarkStruct ---

StarlarkStruct::StarlarkStruct(std::shared_ptr<StructFields> fields)
    : GcObject(Kind::kOther, starlark::kHasAttrs | starlark::kMapping | starlark::kIterable | starlark::kSequence |
                                 starlark::kIterableMapping),
      fields_(std::move(fields)) {}

// Up to 15 members are scanned in order; from 16 on, the first lookup builds an index.
const Value* StarlarkStruct::Find(std::string_view name) const {
  constexpr size_t kIndexFrom = 16;
  if (fields_->size() < kIndexFrom) {
    for (const auto& [k, v] : *fields_) {
      if (k == name) return &v;
    }
    return nullptr;
  }
  if (!index_) {
    index_ = std::make_unique<std::unordered_map<std::string_view, size_t>>();
    index_->reserve(fields_->size());
    // The index keys are views into the strings of fields_, so the vector must not change while
    // the index exists. emplace ignores a name it already has, which keeps the first of several
    // equal names, just as the scan does.
    for (size_t i = 0; i < fields_->size(); ++i) index_->emplace((*fields_)[i].first, i);
  }
  auto it = index_->find(name);
  return it == index_->end() ? nullptr : &(*fields_)[it->second].second;
}

// The failure keeps structs out of dict keys and sets.
base::Result<uint32_t> StarlarkStruct::Hash() const { return base::Errorf("unhashable type: %s", Type()); }

namespace {
// Yields member names, as iterating a dict does. It owns a copy of them, so it stays valid if the
// struct is cleared or freed during the loop.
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

std::unique_ptr<starlark::Iterator> StarlarkStruct::Iterate() { return std::make_unique<KeysIterator>(AttrNames()); }

base::Result<Value> StarlarkStruct::Attr(std::string_view name) const {
  const Value* v = Find(name);
  // An unknown name is a successful result with an empty Value, not an error.
  return v ? *v : Value();
}

std::vector<std::string> StarlarkStruct::AttrNames() const {
  std::vector<std::string> names;
  names.reserve(fields_->size());
  for (const auto& f : *fields_) names.push_back(f.first);
  return names;
}

// A key that is not a string is an error, while a missing name gives an empty Value as in Attr.
base::Result<Value> StarlarkStruct::Get(const Value& key) const {
  base::Result<std::string_view> k = AsText(key);
  if (!k.ok()) return k.error();
  const Value* v = Find(*k);
  return v ? *v : Value();
}

std::vector<Value> StarlarkStruct::Items() const {
  std::vector<Value> items;
  items.reserve(fields_->size());
  for (const auto& [k, v] : *fields_) items.push_back(starlark::MakePair(starlark::MakeString(k), v));
  return items;
}

// Reports each member value to the collector, which needs this to follow cycles that run through a
// struct. Names are plain C++ strings and need no visit.
void StarlarkStruct::Traverse(starlark::Visitor& vis) const {
  for (const auto& f : *fields_) vis.Visit(f.second);
}

void StarlarkStruct::ClearRefs() {
  // The index goes first because its keys point into the old fields. The vector is replaced, not
  // emptied or set to null: others sharing the old one keep its contents, and the methods here can
  // still dereference fields_.
  index_.reset();
  fields_ = std::make_shared<StructFields>();
}

Value NewStruct(StructFields fields) {
  return Value::Adopt(new StarlarkStruct(std::make_shared<StructFields>(std::move(fields))));
}

StarlarkStruct* AsStruct(const Value& v) { return dynamic_cast<StarlarkStruct*>(v.AsObject()); }

base::Result<uint32_t> StarlarkNoop::Hash() const { return base::Error("unhashable type: noop"); }

Value NoopValue() { return Value::Adopt(new StarlarkNoop()); }

// --- built-in wrappers ---

StarlarkFunc ErrWrapper(StarlarkFunc f) {
  return [f = std::move(f)](Thread& thread, const starlark::Builtin& b, Args args, Kwargs kwargs) -> base::Result<Value> {
    // Runs only when an exception is caught, so normal calls do not pay for formatting the stack.
    auto backtrace = [&] { return thread.CallStack().String(); };
    try {
      base::Result<Value> r = f(thread, b, args, kwargs);
      if (!r.ok()) return base::Wrap(r.error(), b.Name());
      return r;
    } catch (const Panic& p) {
      // A Panic built from an error, such as the unhashable key in FromHostAt, reads without the
      // "(p) " mark; one built from text gets it. Neither carries the built-in's name.
      if (p.error()) return base::Errorf("%s (backtrace: %s)", p.text(), backtrace());
      return base::Errorf("(p) %s (backtrace: %s)", p.text(), backtrace());
    } catch (const std::exception& e) {
      // Panic derives from std::exception, so its handler has to stand before this one. Exceptions
      // of other types pass through the wrapper.
      return base::Errorf("(p) %s (backtrace: %s)", e.what(), backtrace());
    }
  };
}

// The name given here is what b.Name() returns inside the wrapper, and so becomes the prefix of
// returned errors.
Value NewModuleBuiltin(std::string name, StarlarkFunc f) { return starlark::NewBuiltin(std::move(name), ErrWrapper(std::move(f))); }

base::Error WantArgs(Args args, size_t n, std::string_view message) {
  if (args.size() != n) return base::Error(std::string(message));
  return {};
}

base::Result<std::string_view> OneText(Args args) {
  // The count is checked before args[0] is read, so an empty argument list gives the message and
  // no out-of-range access.
  if (base::Error err = WantArgs(args, 1, "expected exactly one argument")) return err;
  return AsText(args[0]);
}

}  // namespace qiz::modules
