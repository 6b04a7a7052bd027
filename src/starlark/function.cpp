/*
 * Implements the name map, the per-program module record, Starlark functions and host built-ins. A
 * function holds handles to its module record, a tuple of defaults and a tuple of captured cells,
 * and reads its globals through the record. Built-ins come in two forms, a shared host callable or
 * a plain method pointer, and a call picks the form by testing the pointer. Attribute lookup goes
 * through a per-thread cache, then a binary search of the method table, and wraps the hit in a new
 * built-in bound to the receiver.
 */
#include "starlark/function.h"

#include <algorithm>

#include "starlark/thread.h"

namespace starlark {

// ---------------------------------------------------------------------------
// StringDict

StringDict::StringDict(std::initializer_list<std::pair<std::string, Value>> init) {
  // When a name is listed twice, the later value wins.
  for (const auto& [k, v] : init) map_.insert_or_assign(k, v);
}

// The pointer leads into the map: it survives insertions of other names, and Set on the same name
// changes the value it shows, but erasing the name leaves it dangling.
const Value* StringDict::Find(std::string_view name) const {
  auto it = map_.find(name);
  return it == map_.end() ? nullptr : &it->second;
}

void StringDict::Set(std::string name, Value v) { map_.insert_or_assign(std::move(name), std::move(v)); }

bool StringDict::Erase(std::string_view name) {
  auto it = map_.find(name);
  if (it == map_.end()) return false;
  map_.erase(it);
  return true;
}

std::vector<std::string> StringDict::Keys() const {
  std::vector<std::string> keys;
  keys.reserve(map_.size());
  for (const auto& kv : map_) keys.push_back(kv.first);
  // The hash map has no stable order, so sorting is what makes String() give the same text for the
  // same contents.
  std::sort(keys.begin(), keys.end());
  return keys;
}

// Freezes the values only; names can still be set or erased afterwards.
void StringDict::Freeze() const {
  for (const auto& kv : map_) kv.second.Freeze();
}

std::string StringDict::String() const {
  std::string out = "{";
  bool first = true;
  for (const std::string& k : Keys()) {
    if (!first) out += ", ";
    first = false;
    out += k;
    out += ": ";
    WriteValue(out, *Find(k));
  }
  out += "}";
  return out;
}

// ---------------------------------------------------------------------------
// Module record and functions

ModuleRecord::ModuleRecord(std::shared_ptr<const compile::Program> prog, StringDict pre)
    : GcObject(Kind::kModuleRecord, 0), program(std::move(prog)), predeclared(std::move(pre)) {
  globals.resize(program->Globals.size());
  universal.resize(program->Names.size());
  predeclared_slots.resize(program->Names.size());
}

void ModuleRecord::Traverse(Visitor& v) const {
  predeclared.ForEach([&](const std::string&, const Value& x) { v.Visit(x); });
  for (const Value& g : globals) v.Visit(g);
  for (const Value& c : constants) v.Visit(c);
}

// The members are emptied into locals first, so values are released only on return, when the
// record no longer refers to them. predeclared_slots points into the entries of predeclared and
// must be cleared before those entries die.
void ModuleRecord::ClearRefs() {
  StringDict dropped;
  std::swap(dropped, predeclared);
  std::vector<Value> g, c, u;
  g.swap(globals);
  c.swap(constants);
  u.swap(universal);
  predeclared_slots.clear();
}

void ModuleRecord::Freeze(Freezer& f) {
  for (const Value& g : globals) f.Add(g);
}

Function::Function(const compile::Funcode* funcode, Value module, Value defaults, Value freevars)
    : GcObject(Kind::kFunction, kCallable | kHasPosition),
      funcode_(funcode),
      module_(std::move(module)),
      defaults_(std::move(defaults)),
      freevars_(std::move(freevars)) {}

const Tuple& Function::defaults() const { return *static_cast<const Tuple*>(defaults_.object()); }
const Tuple& Function::freevars() const { return *static_cast<const Tuple*>(freevars_.object()); }

// Builds a separate dictionary, so setting names in it does not touch the module. Checking both
// sizes yields an empty result once ClearRefs has emptied the globals.
StringDict Function::Globals() const {
  StringDict out;
  const ModuleRecord* m = module();
  const auto& bindings = m->program->Globals;
  for (size_t i = 0; i < bindings.size() && i < m->globals.size(); i++) {
    if (m->globals[i].IsPresent()) out.Set(bindings[i].Name, m->globals[i]);
  }
  return out;
}

void Function::Freeze(Freezer& f) {
  f.Add(defaults_);
  f.Add(freevars_);
}

void Function::WriteTo(std::string& out) const {
  out += "<function ";
  out += funcode_->Name;
  out += ">";
}

void Function::Traverse(Visitor& v) const {
  v.Visit(module_);
  v.Visit(defaults_);
  v.Visit(freevars_);
}

void Function::ClearRefs() {
  // The tuples are swapped for empty ones so that a later call cannot read freed slots.
  Value m = std::move(module_), d = std::move(defaults_), fv = std::move(freevars_);
  defaults_ = Tuple::Empty();
  freevars_ = Tuple::Empty();
}

// ---------------------------------------------------------------------------
// Built-ins

Builtin::Builtin(std::string name, std::shared_ptr<const BuiltinFn> fn, Value recv)
    : GcObject(Kind::kBuiltin, kCallable),
      owned_name_(std::move(name)),
      name_(owned_name_),
      fn_(std::move(fn)),
      recv_(std::move(recv)) {}

Builtin::Builtin(std::string_view name, MethodFn method, Value recv)
    : GcObject(Kind::kBuiltin, kCallable), name_(name), method_(method), recv_(std::move(recv)) {}

// A method's name can stay a view into its table, but a host function's name is copied, since each
// built-in's view must point at its own string. The body itself is shared.
Value Builtin::BindReceiver(Value recv) const {
  if (method_) return Value::Adopt(new Builtin(name_, method_, std::move(recv)));
  return Value::Adopt(new Builtin(owned_name_, fn_, std::move(recv)));
}

base::Result<uint32_t> Builtin::Hash() const {
  uint32_t h = HashString(name_);
  // Only the presence of a receiver counts, so the same method bound to two different lists hashes
  // alike, and an unhashable receiver causes no error.
  if (recv_.IsPresent()) h ^= 5521;
  return h;
}

void Builtin::WriteTo(std::string& out) const {
  if (recv_.IsPresent()) {
    out += "<built-in method ";
    out += name_;
    out += " of ";
    out += recv_.Type();
    out += " value>";
  } else {
    out += "<built-in function ";
    out += name_;
    out += ">";
  }
}

base::Result<Value> Builtin::CallInternal(Thread& thread, Args args, Kwargs kwargs) {
  if (method_) return method_(*this, args, kwargs);
  return (*fn_)(thread, *this, args, kwargs);
}

Value NewBuiltin(std::string name, BuiltinFn fn) {
  return Value::Adopt(new Builtin(std::move(name), std::make_shared<const BuiltinFn>(std::move(fn)), Value()));
}

namespace {

// A per-thread cache of method lookups, keyed by the name's storage (the
// program's name table) and the method table; a hit is checked by content.
struct MethodCacheSlot {
  const char* name;
  const Method* table;
  size_t index;
};
constexpr size_t kMethodCacheSize = 256;
// One cache per thread needs no locking. Slots start zeroed, and a zeroed slot cannot match a
// non-empty table.
thread_local MethodCacheSlot tls_method_cache[kMethodCacheSize];

const Method* FindMethod(std::string_view name, MethodTable table) {
  // The mask works because the size is a power of two. With a name at 0x1040 and a table at
  // 0x2000, 0x208 ^ 0x200 gives slot 8.
  size_t h = ((reinterpret_cast<uintptr_t>(name.data()) >> 3) ^ (reinterpret_cast<uintptr_t>(table.data()) >> 4)) &
             (kMethodCacheSize - 1);
  MethodCacheSlot& slot = tls_method_cache[h];
  // Equal addresses do not prove an equal name, as the storage may since have been reused for
  // other text, so the index is bounds-checked and the bytes compared.
  if (slot.name == name.data() && slot.table == table.data() && slot.index < table.size() &&
      BytesEqual(table[slot.index].name, name)) {
    return &table[slot.index];
  }
  auto it = std::lower_bound(table.begin(), table.end(), name,
                             [](const Method& m, std::string_view n) { return m.name < n; });
  // The search stops at the first name not less than the wanted one: looking for "b" among "a" and
  // "c" lands on "c", hence the equality test.
  if (it == table.end() || it->name != name) return nullptr;
  // Only hits are stored, replacing whatever shared the slot; a missing name is searched for again
  // each time.
  slot = MethodCacheSlot{name.data(), table.data(), size_t(it - table.begin())};
  return &*it;
}

}  // namespace

Value BuiltinAttr(Value recv, std::string_view name, MethodTable table) {
  const Method* m = FindMethod(name, table);
  if (!m) return Value();
  // Passes the table's own name, not the caller's, because the built-in keeps only a view and may
  // outlive the caller's text.
  return Value::Adopt(new Builtin(m->name, m->fn, std::move(recv)));
}

std::vector<std::string> BuiltinAttrNames(MethodTable table) {
  std::vector<std::string> names;
  names.reserve(table.size());
  for (const Method& m : table) names.emplace_back(m.name);
  std::sort(names.begin(), names.end());
  return names;
}

base::Error NameErr(const Builtin& b, std::string_view msg) {
  return base::Error(std::string(b.Name()) + ": " + std::string(msg));
}

base::Error NameErr(const Builtin& b, const base::Error& err) { return base::Wrap(err, b.Name()); }

}  // namespace starlark
