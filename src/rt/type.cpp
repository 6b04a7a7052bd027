/*
 * Implements the operations behind the type descriptors: written type names, creation and deletion
 * by descriptor, tag parsing, embedding searches, the Dyn holder, codec caches and the sorted name
 * and scheme tables. Descriptors are constant-initialised data linked by address, so types are
 * compared by pointer throughout. SetNewOfType shows the usual path: Implements checks the type,
 * EmplaceNew builds the value, Upcast finds the embedded view and Adopt stores the result. Cache
 * slots draw process-wide numbers on first use; low numbers index an array in each Type, later
 * ones go to a shared map under a mutex.
 */
#include "rt/type.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>

#include "rt/scheme.h"

namespace rt {

namespace {

// Size, alignment and operations come from one C++ type, so a descriptor cannot disagree with its
// storage.
#define RT_SCALAR_(var, cpp, kind_, name_) \
  constinit Type var{.kind = Kind::kind_, .size = sizeof(cpp), .align = alignof(cpp), .name = name_, .ops = &ops::kValue<cpp>};

}  // namespace

RT_SCALAR_(kBoolType, bool, kBool, "bool")
RT_SCALAR_(kIntType, long long, kInt, "int")
RT_SCALAR_(kInt8Type, int8_t, kInt8, "int8")
RT_SCALAR_(kInt16Type, int16_t, kInt16, "int16")
RT_SCALAR_(kInt32Type, int32_t, kInt32, "int32")
RT_SCALAR_(kInt64Type, int64_t, kInt64, "int64")
RT_SCALAR_(kUintType, unsigned long long, kUint, "uint")
RT_SCALAR_(kUint8Type, uint8_t, kUint8, "uint8")
RT_SCALAR_(kUint16Type, uint16_t, kUint16, "uint16")
RT_SCALAR_(kUint32Type, uint32_t, kUint32, "uint32")
RT_SCALAR_(kUint64Type, uint64_t, kUint64, "uint64")
RT_SCALAR_(kUintptrType, uintptr_t, kUintptr, "uintptr")
RT_SCALAR_(kFloat32Type, float, kFloat32, "float32")
RT_SCALAR_(kFloat64Type, double, kFloat64, "float64")
RT_SCALAR_(kStringType, std::string, kString, "string")
#undef RT_SCALAR_

constinit Type kBytesType{.kind = Kind::kBytes,
                          .size = sizeof(std::vector<uint8_t>),
                          .align = alignof(std::vector<uint8_t>),
                          .ops = &ops::kValue<std::vector<uint8_t>>,
                          .elem = &kUint8Type,
                          .seq = &ops::kSeq<std::vector<uint8_t>>};
// Has no name, so String() falls through to the kind and gives "interface {}".
constinit Type kAnyType{.kind = Kind::kAny, .size = sizeof(Any), .align = alignof(Any), .ops = &ops::kValue<Any>};

// Several kinds share a word (kBytes and kSlice, kTime and kStruct, kAny and kInterface), so the
// result cannot be mapped back to a Kind.
std::string_view KindName(Kind k) {
  switch (k) {
    case Kind::kInvalid: return "invalid";
    case Kind::kBool: return "bool";
    case Kind::kInt: return "int";
    case Kind::kInt8: return "int8";
    case Kind::kInt16: return "int16";
    case Kind::kInt32: return "int32";
    case Kind::kInt64: return "int64";
    case Kind::kUint: return "uint";
    case Kind::kUint8: return "uint8";
    case Kind::kUint16: return "uint16";
    case Kind::kUint32: return "uint32";
    case Kind::kUint64: return "uint64";
    case Kind::kUintptr: return "uintptr";
    case Kind::kFloat32: return "float32";
    case Kind::kFloat64: return "float64";
    case Kind::kString: return "string";
    case Kind::kBytes: return "slice";
    case Kind::kTime: return "struct";
    case Kind::kStruct: return "struct";
    case Kind::kPointer: return "ptr";
    case Kind::kSlice: return "slice";
    case Kind::kArray: return "array";
    case Kind::kMap: return "map";
    case Kind::kInterface: return "interface";
    case Kind::kAny: return "interface";
  }
  // Reached only by a value outside the listed kinds; without a default label above, compilers can
  // warn when a new kind is not handled.
  return "invalid";
}

// A named type ends the recursion, so a record that reaches itself still has a finite text.
// Unnamed types are spelled from the outside in: a map from string to a sequence of int32 gives
// "map[" + "string" + "]" + "[]int32".
std::string Type::String() const {
  if (named()) {
    if (pkg.empty()) return std::string(name);
    std::string s(pkg);
    s += '.';
    s += name;
    return s;
  }
  switch (kind) {
    case Kind::kPointer: return "*" + elem->String();
    case Kind::kSlice:
    case Kind::kBytes: return "[]" + elem->String();
    case Kind::kArray: return "[" + std::to_string(len) + "]" + elem->String();
    case Kind::kMap: return "map[" + key->String() + "]" + elem->String();
    case Kind::kInterface:
    case Kind::kAny: return "interface {}";
    default: return std::string(KindName(kind));
  }
}

// Drops the package only when the type itself is named; a sequence of records keeps it on the
// element, as in "[]rt_test.Disk".
std::string Type::ShortName() const { return named() ? std::string(name) : String(); }

// The caller owns the result and must release it with Delete on the same descriptor, whose destroy
// operation and alignment match this allocation.
void* Type::New() const {
  void* p = AllocateAligned(size, align);
  ops->construct(p);
  return p;
}

// p must be the start of the whole object, not the address of an embedded record inside it.
void Type::Delete(void* p) const {
  if (p == nullptr) return;
  ops->destroy(p);
  FreeAligned(p, align);
}

namespace {

// Unquotes a double-quoted tag value with the usual backslash escapes.
bool UnquoteTagValue(std::string_view q, std::string* out) {
  if (q.size() < 2 || q.front() != '"' || q.back() != '"') return false;
  q = q.substr(1, q.size() - 2);
  out->clear();
  for (size_t i = 0; i < q.size(); i++) {
    char c = q[i];
    // The caller cuts the value at its first unescaped quote, so a bare quote inside means a
    // malformed value, as does a raw newline.
    if (c == '"' || c == '\n') return false;
    if (c != '\\') {
      out->push_back(c);
      continue;
    }
    // A backslash as the last character has nothing to escape.
    if (++i >= q.size()) return false;
    switch (q[i]) {
      case '"': out->push_back('"'); break;
      case '\\': out->push_back('\\'); break;
      case '\'': out->push_back('\''); break;
      case 'n': out->push_back('\n'); break;
      case 't': out->push_back('\t'); break;
      case 'r': out->push_back('\r'); break;
      case 'a': out->push_back('\a'); break;
      case 'b': out->push_back('\b'); break;
      case 'f': out->push_back('\f'); break;
      case 'v': out->push_back('\v'); break;
      case 'x': {
        // i stands on the 'x', so both digits must lie at i+1 and i+2. For \x41 the loop gives 4,
        // then 4 * 16 + 1 = 65, and one byte is appended.
        if (i + 2 >= q.size()) return false;
        unsigned v = 0;
        for (int k = 1; k <= 2; k++) {
          char h = q[i + k];
          v <<= 4;
          if (h >= '0' && h <= '9') v |= h - '0';
          else if (h >= 'a' && h <= 'f') v |= h - 'a' + 10;
          else if (h >= 'A' && h <= 'F') v |= h - 'A' + 10;
          else return false;
        }
        out->push_back(static_cast<char>(v));
        i += 2;
        break;
      }
      default: return false;
    }
  }
  return true;
}

}  // namespace

// Walks space-separated name:"value" pairs from the left and returns the first one whose name is
// key. The first malformed pair ends the search, so a good pair behind it is not found. value may
// be null when only presence matters; on failure it is cleared.
bool LookupTag(std::string_view tag, std::string_view key, std::string* value) {
  while (!tag.empty()) {
    size_t i = 0;
    while (i < tag.size() && tag[i] == ' ') i++;
    tag = tag.substr(i);
    if (tag.empty()) break;
    i = 0;
    while (i < tag.size() && static_cast<unsigned char>(tag[i]) > ' ' && tag[i] != ':' && tag[i] != '"' &&
           tag[i] != 0x7f) {
      i++;
    }
    // A pair needs a non-empty name followed at once by a colon and a quote. The size test stands
    // before the indexing, because i may already be at the end of the tag.
    if (i == 0 || i + 1 >= tag.size() || tag[i] != ':' || tag[i + 1] != '"') break;
    std::string_view name = tag.substr(0, i);
    tag = tag.substr(i + 1);
    i = 1;
    while (i < tag.size() && tag[i] != '"') {
      // Steps over the escaped character, so \" does not close the value. A trailing backslash can
      // push i past the end, which the test after the loop catches.
      if (tag[i] == '\\') i++;
      i++;
    }
    if (i >= tag.size()) break;
    // Keeps both quotes, since UnquoteTagValue checks for them.
    std::string_view qvalue = tag.substr(0, i + 1);
    tag = tag.substr(i + 1);
    if (key == name) {
      // Unquoting goes to a local string, so a value that fails halfway never reaches the caller.
      std::string v;
      if (!UnquoteTagValue(qvalue, &v)) break;
      if (value != nullptr) *value = std::move(v);
      return true;
    }
  }
  if (value != nullptr) value->clear();
  return false;
}

// Gives "" both for a missing key and for an empty value; use LookupTag to tell them apart.
std::string Field::Tag(std::string_view key) const {
  std::string v;
  rt::LookupTag(tag, key, &v);
  return v;
}

bool Field::LookupTag(std::string_view key, std::string* value) const { return rt::LookupTag(tag, key, value); }

// Searches embedded records depth first in field order and adjusts the address at each level,
// because a base need not start where the whole object does. Embedded pointers and scalars are
// skipped. Returns nullptr when base is not reached.
void* Upcast(const Type* from, void* obj, const Type* base) {
  if (from == base) return obj;
  if (from == nullptr || obj == nullptr || from->kind != Kind::kStruct) return nullptr;
  for (uint32_t i = 0; i < from->num_fields; i++) {
    const Field& f = from->fields[i];
    if (!f.embedded() || f.type->kind != Kind::kStruct) continue;
    if (void* r = Upcast(f.type, f.Addr(obj), base)) return r;
  }
  return nullptr;
}

const void* Upcast(const Type* from, const void* obj, const Type* base) {
  return Upcast(from, const_cast<void*>(obj), base);
}

namespace {

// The same walk as Upcast on types alone, for when there is no object yet.
bool Embeds(const Type* from, const Type* base) {
  if (from == base) return true;
  if (from->kind != Kind::kStruct) return false;
  for (uint32_t i = 0; i < from->num_fields; i++) {
    const Field& f = from->fields[i];
    if (f.embedded() && f.type->kind == Kind::kStruct && Embeds(f.type, base)) return true;
  }
  return false;
}

}  // namespace

// iface must not be null. When an interface has a list of records, the list alone decides, and
// embedding is not consulted.
bool Implements(const Type* from, const Type* iface) {
  if (from == nullptr) return false;
  if (iface->kind == Kind::kAny) return true;
  if (iface->kind != Kind::kInterface) return false;
  if (iface->impls != nullptr) {
    return std::find(iface->impls, iface->impls + iface->num_impls, from) != iface->impls + iface->num_impls;
  }
  // Without a list, every record embedding the base qualifies.
  return from->kind == Kind::kStruct && Embeds(from, iface->elem);
}

// Binary search, so entries must be sorted byte-wise by name. The end test must precede the
// dereference: a name after the last entry, or an empty table, yields end.
const Type* TypeTable::Find(std::string_view name) const {
  const TypeEntry* end = entries + size;
  const TypeEntry* it =
      std::lower_bound(entries, end, name, [](const TypeEntry& e, std::string_view n) { return e.name < n; });
  return it != end && it->name == name ? it->type : nullptr;
}

// Dyn

Dyn::Dyn(const Dyn& o) {
  if (o.type_ == nullptr) return;
  if (o.is_inline()) {
    // obj_ must point at this holder's own buffer; the source's pointer would refer to storage
    // inside the other holder.
    std::memcpy(small_, o.small_, sizeof small_);
    obj_ = small_;
    type_ = o.type_;
    return;
  }
  obj_ = o.type_->New();
  o.type_->ops->copy(obj_, o.obj_);
  // The view keeps its byte distance from the object's start: a base 16 bytes into the source is
  // 16 bytes into the copy.
  view_ = static_cast<char*>(obj_) + (static_cast<char*>(o.view_) - static_cast<char*>(o.obj_));
  type_ = o.type_;
}

Dyn& Dyn::operator=(const Dyn& o) {
  if (this == &o) return *this;
  // Copying first leaves the old value whole until the new one is complete, which matters if the
  // copy throws or if o lives inside the value held here.
  Dyn copy(o);
  *this = std::move(copy);
  return *this;
}

Dyn& Dyn::operator=(Dyn&& o) noexcept {
  // Without this test, reset() would destroy the value about to be taken.
  if (this == &o) return *this;
  reset();
  Take(o);
  return *this;
}

// Replaces the held value with a new one of type t and returns the start of the object, not the
// view. Without a view type a small value is built in the holder's buffer, which must be vacated
// first; otherwise the heap object is complete before Adopt drops the old value.
void* Dyn::EmplaceNew(const Type* t, const Type* view_type) {
  if (view_type == nullptr && HeldInline(t)) {
    reset();
    t->ops->construct(small_);
    obj_ = small_;
    type_ = t;
    return obj_;
  }
  void* obj = t->New();
  void* view = view_type == nullptr ? obj : Upcast(t, obj, view_type);
  if (view == nullptr) view = obj;
  Adopt(t, obj, view);
  return obj;
}

// Takes over obj, with view pointing into it. obj must not be the object already held, since
// reset() runs first.
void Dyn::Adopt(const Type* t, void* obj, void* view) {
  reset();
  obj_ = obj;
  view_ = view;
  type_ = t;
}

// Types must be identical: an int32 5 differs from an int64 5. Two empty holders are equal.
bool operator==(const Dyn& a, const Dyn& b) {
  if (a.type_ != b.type_) return false;
  if (a.type_ == nullptr) return true;
  return a.type_->ops->equal(a.obj_, b.obj_);
}

// The check comes before the slot is touched, so a refused type returns nullptr and keeps the old
// value. An interface passes its base record as view type; "any" passes none, which permits
// in-place storage.
void* SetNewOfType(const Type* slot_type, void* slot, const Type* t) {
  if (!Implements(t, slot_type)) return nullptr;
  return AsDyn(slot)->EmplaceNew(t, slot_type->kind == Kind::kInterface ? slot_type->elem : nullptr);
}

}  // namespace rt

namespace rt {

const void* Type::Hooks(std::string_view codec) const {
  for (uint32_t i = 0; i < num_hooks; i++) {
    if (hooks[i].codec == codec) return hooks[i].table;
  }
  return nullptr;
}

namespace {

constinit std::atomic<int> next_slot{0};

// Values of slots beyond kCacheSlots.
struct Overflow {
  std::mutex mu;
  std::map<std::pair<const Type*, const CacheSlot*>, const void*> values;
};
Overflow& TheOverflow() {
  static Overflow* o = new Overflow;  // never destroyed: cached values live as long
  return *o;
}

}  // namespace

// A negative index_ means no number has been drawn. If the exchange fails, it loads the winner's
// number into i.
int CacheSlot::Index() const {
  int i = index_.load(std::memory_order_acquire);
  if (i >= 0) return i;
  int fresh = next_slot.fetch_add(1, std::memory_order_relaxed);
  if (index_.compare_exchange_strong(i, fresh, std::memory_order_acq_rel)) return fresh;
  return i;  // another thread chose first; the number it drew stays unused
}

// Returns nullptr when nothing is cached. The acquire load pairs with the exchange in Put, so what
// the pointer refers to is visible to the reader.
const void* CacheSlot::Get(const Type* t) const {
  int i = Index();
  if (i < kCacheSlots) return t->cache[i].load(std::memory_order_acquire);
  Overflow& o = TheOverflow();
  std::lock_guard<std::mutex> lock(o.mu);
  auto it = o.values.find({t, this});
  return it == o.values.end() ? nullptr : it->second;
}

// The first value stored for a type wins, and later calls get that one back. Callers must go on
// with the returned pointer; a v that lost is not kept here. v must not be null, because null
// marks an empty entry.
const void* CacheSlot::Put(const Type* t, const void* v) const {
  int i = Index();
  if (i < kCacheSlots) {
    const void* expected = nullptr;
    if (t->cache[i].compare_exchange_strong(expected, v, std::memory_order_acq_rel)) return v;
    return expected;
  }
  Overflow& o = TheOverflow();
  std::lock_guard<std::mutex> lock(o.mu);
  return o.values.try_emplace({t, this}, v).first->second;
}

}  // namespace rt

namespace rt {

const KindEntry* GroupVersionKinds::Find(std::string_view kind) const {
  const KindEntry* it =
      std::lower_bound(begin(), end(), kind, [](const KindEntry& e, std::string_view k) { return e.kind < k; });
  return it != end() && it->kind == kind ? it : nullptr;
}

const GroupVersionKinds* SchemeTable::Find(std::string_view group, std::string_view version) const {
  // Pairs compare by group and then version, the order the table is sorted in, so ("apps", "v1")
  // comes before ("apps", "v2").
  const GroupVersionKinds* it =
      std::lower_bound(begin(), end(), std::pair(group, version), [](const GroupVersionKinds& g, const auto& key) {
        return std::pair(g.group, g.version) < key;
      });
  return it != end() && it->group == group && it->version == version ? it : nullptr;
}

}  // namespace rt
