// Discriminated JSON: resolving "_typeName" values and decoding objects that
// name their own type into interface and any-value targets.
#include "json/discriminator.h"

#include <array>
#include <charconv>
#include <cmath>
#include <map>
#include <mutex>
#include <tuple>
#include <utility>

#include "base/format.h"
#include "rt/composite.h"

namespace json::internal {
namespace {

// ---- composite types built at run time ----
//
// A descriptor's operations are plain functions of the storage alone, so a
// type built at run time needs functions that know it: each of a fixed pool
// of slots has its own instantiation, bound to the slot's descriptor. The
// pool bounds what hostile type names can make the process keep.

constexpr size_t kSlots = 256;
// Build fills a slot once, under its lock, and neither changes nor reuses it afterwards. Callers
// keep pointers into this array, so the slots must stay at fixed addresses.
constinit rt::Type g_slots[kSlots] = {};

// A map of described keys and values, ordered by key.
struct KeyLess {
  // Descriptor of the keys being compared. The map stores bare pointers, so the comparator needs
  // it to know how to read them.
  const rt::Type* key;
  bool operator()(const void* a, const void* b) const {
    rt::Kind k = key->kind;
    if (k == rt::Kind::kString) return *static_cast<const std::string*>(a) < *static_cast<const std::string*>(b);
    if (k == rt::Kind::kBool) return *static_cast<const bool*>(a) < *static_cast<const bool*>(b);
    if (k == rt::Kind::kFloat32) return *static_cast<const float*>(a) < *static_cast<const float*>(b);
    if (k == rt::Kind::kFloat64) return *static_cast<const double*>(a) < *static_cast<const double*>(b);
    // Integers of every width share one path: the bytes go into a zeroed 64-bit value, which on a
    // little-endian host puts them at the low end.
    int64_t x = 0, y = 0;
    std::memcpy(&x, a, key->size);
    std::memcpy(&y, b, key->size);
    // Narrow signed keys need their sign restored after the zero fill. An int8 of -1 arrives as
    // 255; with shift 56 it moves to the top byte and comes back down as -1, so it sorts before 0.
    if (rt::IsSignedInt(k) && key->size < 8) {
      int shift = 64 - 8 * static_cast<int>(key->size);
      x = static_cast<int64_t>(static_cast<uint64_t>(x) << shift) >> shift;
      y = static_cast<int64_t>(static_cast<uint64_t>(y) << shift) >> shift;
    }
    // Unsigned keys are compared as uint64, otherwise a key with the top bit set would sort below
    // zero.
    return rt::IsSignedInt(k) ? x < y : static_cast<uint64_t>(x) < static_cast<uint64_t>(y);
  }
};

// Storage behind each map type built here. It owns its keys and values, which are allocated and
// freed through the descriptors in t, so t must outlive the map.
struct DynMap {
  const rt::Type* t;
  std::map<void*, void*, KeyLess> m;
  explicit DynMap(const rt::Type* type) : t(type), m(KeyLess{type->key}) {}
  ~DynMap() { Clear(); }
  void Clear() {
    // Keys are deleted while the tree still points to them. That works because m.clear() destroys
    // nodes without calling the comparator; a lookup or erase between the two steps would read
    // freed keys.
    for (auto& [k, v] : m) {
      t->key->Delete(k);
      t->elem->Delete(v);
    }
    m.clear();
  }
  // Adds copies of k and v. The key must not be present yet, because emplace would then refuse the
  // pair and nothing would own the new objects. Copy meets this by reading from another map, whose
  // keys are already distinct.
  void Put(const void* k, const void* v) {
    void* nk = t->key->New();
    void* nv = t->elem->New();
    t->key->ops->copy(nk, k);
    t->elem->ops->copy(nv, v);
    m.emplace(nk, nv);
  }
};

// Accepts the kinds that KeyLess can order. The two lists must change together, since KeyLess
// treats any kind it does not name as an integer of at most 8 bytes.
bool ComparableKey(const rt::Type* k) {
  rt::Kind kind = k->kind;
  return kind == rt::Kind::kString || kind == rt::Kind::kBool || rt::IsSignedInt(kind) || rt::IsUnsignedInt(kind) ||
         rt::IsFloat(kind);
}

DynMap* M(void* p) { return static_cast<DynMap*>(p); }
const DynMap* M(const void* p) { return static_cast<const DynMap*>(p); }

size_t MapSize(const void* p) { return M(p)->m.size(); }
void MapClear(void* p) { M(p)->Clear(); }
// Moves out of the caller's key and value. For a key already present, just the value is replaced
// and k is left alone: inserting "a" with 1 and then "a" with 2 leaves one entry holding 2.
void MapInsert(void* p, void* k, void* v) {
  DynMap* d = M(p);
  auto it = d->m.find(k);
  if (it != d->m.end()) {
    d->t->elem->ops->move(it->second, v);
    return;
  }
  void* nk = d->t->key->New();
  void* nv = d->t->elem->New();
  d->t->key->ops->move(nk, k);
  d->t->elem->ops->move(nv, v);
  d->m.emplace(nk, nv);
}
// Visits entries in ascending key order and stops as soon as fn returns false.
void MapEach(const void* p, void* ctx, bool (*fn)(void*, const void*, const void*)) {
  for (const auto& [k, v] : M(p)->m) {
    if (!fn(ctx, k, v)) return;
  }
}
constinit const rt::MapOps kDynMapOps = {&MapSize, &MapClear, &MapInsert, &MapEach};

// These five functions do the work for every slot; the descriptor passed in picks the behaviour.
// Build is called with four kinds, so the default branch is the array case: len elements laid end
// to end, and none at all when len is 0.
void Construct(const rt::Type* t, void* p) {
  switch (t->kind) {
    case rt::Kind::kSlice: ::new (p) rt::ListBase(t->elem); return;
    case rt::Kind::kPointer: ::new (p) rt::BoxBase(t->elem); return;
    case rt::Kind::kMap: ::new (p) DynMap(t); return;
    default:
      for (size_t i = 0; i < t->len; i++) t->elem->ops->construct(static_cast<char*>(p) + i * t->elem->size);
  }
}

void Destroy(const rt::Type* t, void* p) {
  switch (t->kind) {
    case rt::Kind::kSlice: rt::ops::ListDestroy(p); return;
    case rt::Kind::kPointer: rt::ops::BoxDestroy(p); return;
    case rt::Kind::kMap: M(p)->~DynMap(); return;
    default:
      for (size_t i = 0; i < t->len; i++) t->elem->ops->destroy(static_cast<char*>(p) + i * t->elem->size);
  }
}

void Copy(const rt::Type* t, void* d, const void* s) {
  switch (t->kind) {
    case rt::Kind::kSlice: rt::ops::ListCopy(d, s); return;
    case rt::Kind::kPointer: rt::ops::BoxCopy(d, s); return;
    case rt::Kind::kMap:
      // Copying a map onto itself does nothing. Otherwise the new contents are built completely in
      // a temporary and swapped in, and the old entries are freed when the temporary goes out of
      // scope.
      if (d != s) {
        DynMap copy(t);
        for (const auto& [k, v] : M(s)->m) copy.Put(k, v);
        std::swap(M(d)->m, copy.m);
      }
      return;
    default:
      for (size_t i = 0; i < t->len; i++) {
        t->elem->ops->copy(static_cast<char*>(d) + i * t->elem->size, static_cast<const char*>(s) + i * t->elem->size);
      }
  }
}

void Move(const rt::Type* t, void* d, void* s) {
  switch (t->kind) {
    case rt::Kind::kSlice: rt::ops::ListMove(d, s); return;
    case rt::Kind::kPointer: rt::ops::BoxMove(d, s); return;
    case rt::Kind::kMap:
      // Once the destination is empty, the swap hands over the entries without copying any key or
      // value, and the source is left as an empty map.
      M(d)->Clear();
      std::swap(M(d)->m, M(s)->m);
      return;
    default:
      for (size_t i = 0; i < t->len; i++) {
        t->elem->ops->move(static_cast<char*>(d) + i * t->elem->size, static_cast<char*>(s) + i * t->elem->size);
      }
  }
}

bool Equal(const rt::Type* t, const void* a, const void* b) {
  switch (t->kind) {
    case rt::Kind::kSlice: return rt::ops::ListEqual(a, b);
    case rt::Kind::kPointer: return rt::ops::BoxEqual(a, b);
    case rt::Kind::kMap: {
      const auto& x = M(a)->m;
      const auto& y = M(b)->m;
      if (x.size() != y.size()) return false;
      // Both maps are sorted by the same rule, so equal maps line up pair by pair and no lookup is
      // needed. With equal sizes, checking i against the end also bounds j.
      for (auto i = x.begin(), j = y.begin(); i != x.end(); ++i, ++j) {
        if (!t->key->ops->equal(i->first, j->first) || !t->elem->ops->equal(i->second, j->second)) return false;
      }
      return true;
    }
    default:
      for (size_t i = 0; i < t->len; i++) {
        if (!t->elem->ops->equal(static_cast<const char*>(a) + i * t->elem->size,
                                 static_cast<const char*>(b) + i * t->elem->size)) {
          return false;
        }
      }
      return true;
  }
}

// Binds the shared functions to slot I. ValueOps entries receive storage pointers but no
// descriptor, so the slot number has to be part of the function itself.
template <size_t I>
struct SlotOps {
  static void Construct(void* p) { internal::Construct(&g_slots[I], p); }
  static void Destroy(void* p) { internal::Destroy(&g_slots[I], p); }
  static void Copy(void* d, const void* s) { internal::Copy(&g_slots[I], d, s); }
  static void Move(void* d, void* s) { internal::Move(&g_slots[I], d, s); }
  static bool Equal(const void* a, const void* b) { return internal::Equal(&g_slots[I], a, b); }
};

template <size_t... I>
constexpr std::array<rt::ValueOps, kSlots> MakeSlotOps(std::index_sequence<I...>) {
  return {rt::ValueOps{&SlotOps<I>::Construct, &SlotOps<I>::Destroy, &SlotOps<I>::Copy, &SlotOps<I>::Move,
                       &SlotOps<I>::Equal}...};
}
// Entry i works on g_slots[i]; the two arrays are parallel and must be indexed alike.
constinit const std::array<rt::ValueOps, kSlots> kSlotOps = MakeSlotOps(std::make_index_sequence<kSlots>{});

// Registry of finished composites. The tuple holds everything that tells two of them apart, so
// asking for the same composition again returns the same pointer and uses no further slot. mu
// guards both the map and the counter.
struct Built {
  std::mutex mu;
  std::map<std::tuple<rt::Kind, const rt::Type*, const rt::Type*, size_t>, const rt::Type*> types;
  size_t used = 0;
};
Built& BuiltTypes() {
  static Built* b = new Built;  // kept for the life of the process
  return *b;
}

// Finds or creates the descriptor for one composition. The lock is held until the slot is filled
// and registered, so another thread that finds the entry sees it complete.
base::Result<const rt::Type*> Build(rt::Kind kind, const rt::Type* elem, const rt::Type* key, size_t len) {
  Built& b = BuiltTypes();
  std::lock_guard<std::mutex> lock(b.mu);
  auto id = std::make_tuple(kind, elem, key, len);
  if (auto it = b.types.find(id); it != b.types.end()) return it->second;
  // The check comes after the lookup, so types that were already built keep resolving when the
  // pool is full.
  if (b.used == kSlots) return base::Error("json: too many distinct composite discriminator types");
  size_t i = b.used++;
  rt::Type& t = g_slots[i];
  t.kind = kind;
  t.elem = elem;
  t.key = key;
  t.len = len;
  // Must use the same index as the slot, or the operations would read another type's descriptor.
  t.ops = &kSlotOps[i];
  switch (kind) {
    case rt::Kind::kSlice:
      t.size = sizeof(rt::ListBase);
      t.align = alignof(rt::ListBase);
      t.seq = &rt::ops::kListSeq;
      break;
    case rt::Kind::kPointer:
      t.size = sizeof(rt::BoxBase);
      t.align = alignof(rt::BoxBase);
      t.ptr = &rt::ops::kBoxPtr;
      break;
    case rt::Kind::kMap:
      t.size = sizeof(DynMap);
      t.align = alignof(DynMap);
      t.map = &kDynMapOps;
      break;
    default:
      // ParseDiscriminatorTypeName limits this product to 2^24 bytes, which fits the 32-bit size.
      // Other callers of ArrayTypeOf have to keep to a size that fits as well.
      t.size = static_cast<uint32_t>(len * elem->size);
      t.align = elem->align;
  }
  b.types.emplace(id, &t);
  return &t;
}

// ---- names ----

struct Builtin {
  std::string_view name;
  // Null marks a name that is recognised but cannot be decoded, which gets a different error from
  // an unknown name.
  const rt::Type* type;
};
constinit const Builtin kBuiltins[] = {
    {"uint", &rt::kUintType},       {"uint8", &rt::kUint8Type},     {"uint16", &rt::kUint16Type},
    {"uint32", &rt::kUint32Type},   {"uint64", &rt::kUint64Type},   {"uintptr", &rt::kUintptrType},
    {"int", &rt::kIntType},         {"int8", &rt::kInt8Type},       {"int16", &rt::kInt16Type},
    {"int32", &rt::kInt32Type},     {"int64", &rt::kInt64Type},     {"float32", &rt::kFloat32Type},
    {"float64", &rt::kFloat64Type}, {"bool", &rt::kBoolType},       {"string", &rt::kStringType},
    {"any", &rt::kAnyType},         {"interface{}", &rt::kAnyType}, {"interface {}", &rt::kAnyType},
    {"complex64", nullptr},         {"complex128", nullptr},
};

// A simple name, optionally behind "*"; nullptr when unknown.
base::Result<const rt::Type*> Simple(std::string_view name, const DiscriminatorToTypeFunc& fn) {
  // Just one star is taken off. "*int" becomes a pointer to int, while "**int" leaves "*int",
  // which is not a built-in name and resolves only if fn knows it. A lone "*" is looked up as it
  // stands.
  bool pointer = name.size() > 1 && name[0] == '*';
  if (pointer) name.remove_prefix(1);
  // The caller's resolver is asked first, without the star, so it can override a built-in name.
  const rt::Type* t = fn ? fn(name) : nullptr;
  if (t == nullptr) {
    bool complex = false;
    t = BuiltinTypeName(name, &complex);
    if (complex) {
      return base::Error(base::Sprintf("json: unsupported discriminator type: %s", std::string(name)));
    }
  }
  // An unknown name is a successful null rather than an error, so that each caller can say which
  // part of the type name was wrong.
  if (t == nullptr) return static_cast<const rt::Type*>(nullptr);
  if (pointer) return PointerTypeOf(t);
  return t;
}

}  // namespace

// Sets *complex on every path. A null result with *complex true means a known but unsupported
// name; null with false means the name is not in the table.
const rt::Type* BuiltinTypeName(std::string_view name, bool* complex) {
  for (const Builtin& b : kBuiltins) {
    if (b.name == name) {
      *complex = b.type == nullptr;
      return b.type;
    }
  }
  *complex = false;
  return nullptr;
}

base::Result<const rt::Type*> SliceTypeOf(const rt::Type* elem) { return Build(rt::Kind::kSlice, elem, nullptr, 0); }
base::Result<const rt::Type*> PointerTypeOf(const rt::Type* elem) {
  return Build(rt::Kind::kPointer, elem, nullptr, 0);
}
base::Result<const rt::Type*> ArrayTypeOf(const rt::Type* elem, size_t len) {
  return Build(rt::Kind::kArray, elem, nullptr, len);
}
base::Result<const rt::Type*> MapTypeOf(const rt::Type* key, const rt::Type* elem) {
  // This check has to come before Build: for a key kind that KeyLess cannot order, it would copy
  // key->size bytes into an 8-byte integer.
  if (!ComparableKey(key)) return base::Error("json: map key type " + key->String() + " cannot be compared");
  return Build(rt::Kind::kMap, elem, key, 0);
}

// Tries array, slice and map syntax in turn, then treats the whole name as a simple one. Element
// and key names go through Simple, so composites do not nest by themselves: "[]*int" resolves,
// while "[][]int" needs fn to know "[]int".
base::Result<const rt::Type*> ParseDiscriminatorTypeName(std::string_view name, const DiscriminatorToTypeFunc& fn) {
  std::string_view s = name;
  // A star before a composite is dropped, so "*[]int" gives the same type as "[]int". The final
  // lookup uses name, not s, so a pointer to a simple type keeps its star.
  if (!s.empty() && s[0] == '*' && s.size() > 1 && (s[1] == '[' || s.starts_with("*map["))) s.remove_prefix(1);
  auto element = [&](std::string_view elem) -> base::Result<const rt::Type*> {
    BASE_ASSIGN_OR_RETURN(const rt::Type* et, Simple(elem, fn));
    if (et == nullptr) {
      return base::Error(base::Sprintf("json: invalid array/slice element type: %s", std::string(elem)));
    }
    return et;
  };
  if (s.size() > 2 && s[0] == '[' && s[1] >= '0' && s[1] <= '9') {
    size_t close = s.find(']');
    // For "[3]int", close is 2 and digits is "3". Without a closing bracket digits is empty and
    // all_digits is false; that case and one like "[3x]int" fall through to the simple lookup.
    std::string_view digits = s.substr(1, close == std::string_view::npos ? 0 : close - 1);
    bool all_digits = close != std::string_view::npos && close + 1 < s.size();
    for (char c : digits) all_digits = all_digits && c >= '0' && c <= '9';
    if (all_digits) {
      int64_t n = 0;
      auto r = std::from_chars(digits.data(), digits.data() + digits.size(), n);
      // The text is known to be one or more digits, so overflow of int64 is the one failure left.
      if (r.ec != std::errc()) {
        return base::Error(base::Sprintf("strconv.ParseInt: parsing %q: value out of range", std::string(digits)));
      }
      if (n > kMaxDiscriminatorArrayLen) {
        return base::Error(base::Sprintf("json: array length %d in discriminator type %s is too large", n,
                                         std::string(name)));
      }
      BASE_ASSIGN_OR_RETURN(const rt::Type* et, element(s.substr(close + 1)));
      // Bounds the storage as well as the count, since a modest length with a large element can
      // still be huge. The limit is 16 MiB: 2^20 elements of 16 bytes just pass.
      if (static_cast<uint64_t>(n) * et->size > (uint64_t{1} << 24)) {
        return base::Error(base::Sprintf("json: array type %s is too large", std::string(name)));
      }
      return ArrayTypeOf(et, static_cast<size_t>(n));
    }
  }
  if (s.size() > 2 && s.starts_with("[]")) {
    BASE_ASSIGN_OR_RETURN(const rt::Type* et, element(s.substr(2)));
    return SliceTypeOf(et);
  }
  if (s.starts_with("map[")) {
    size_t close = s.find(']');
    // Key and element must both be non-empty. In "map[string]int" close is 10, giving key "string"
    // and element "int"; "map[]int" has close at 4 and falls through to the simple lookup.
    if (close != std::string_view::npos && close > 4 && close + 1 < s.size()) {
      std::string_view key = s.substr(4, close - 4);
      std::string_view elem = s.substr(close + 1);
      BASE_ASSIGN_OR_RETURN(const rt::Type* kt, Simple(key, fn));
      if (kt == nullptr) return base::Error(base::Sprintf("json: invalid map key type: %s", std::string(key)));
      BASE_ASSIGN_OR_RETURN(const rt::Type* et, Simple(elem, fn));
      if (et == nullptr) return base::Error(base::Sprintf("json: invalid map element type: %s", std::string(elem)));
      return MapTypeOf(kt, et);
    }
  }
  BASE_ASSIGN_OR_RETURN(const rt::Type* t, Simple(name, fn));
  if (t == nullptr) return base::Error(base::Sprintf("json: invalid discriminator type: %s", std::string(name)));
  return t;
}

}  // namespace json::internal

namespace json::internal {
namespace {

// Records and maps without their own JSON hook read the whole object (the
// inline form); every other type reads the value member (the wrapped form).
bool InlineForm(const rt::Type* t) {
  if (t->kind != rt::Kind::kStruct && t->kind != rt::Kind::kMap) return false;
  const rt::MarshalHooks* h = t->Marshaler("json");
  return h == nullptr || h->unmarshal == nullptr;
}

std::string_view KindOfHeld(const rt::Type* t) {
  if (t->kind == rt::Kind::kMap) return "map";
  if (t->kind == rt::Kind::kSlice) return "slice";
  return "ptr";
}

// Compares against a freshly made value, which works for any described type because it needs only
// the type's own equality.
bool IsZero(const rt::Type* t, const void* v) {
  void* zero = t->New();
  bool eq = t->ops->equal(zero, v);
  t->Delete(zero);
  return eq;
}

}  // namespace

// Converts a parsed JSON value recursively into an any-value slot. A number with no finite double
// leaves its slot empty, and conversion goes on; bad keeps the text of the first such number, so
// it must start out empty.
void DecodeState::TypedGeneric(const json::Value& j, void* any, std::string* bad) const {
  rt::Dyn* out = rt::AsDyn(any);
  switch (j.kind()) {
    case json::Kind::kNull: out->reset(); return;
    case json::Kind::kBool: *static_cast<bool*>(out->EmplaceNew(&rt::kBoolType, nullptr)) = j.bool_value(); return;
    case json::Kind::kString:
      static_cast<std::string*>(out->EmplaceNew(&rt::kStringType, nullptr))->assign(j.string_value());
      return;
    case json::Kind::kNumber: {
      base::Result<double> f = j.ToDouble();
      if (!f.ok() || !std::isfinite(*f)) {
        out->reset();
        if (bad->empty()) *bad = j.ToString();
        return;
      }
      *static_cast<double*>(out->EmplaceNew(&rt::kFloat64Type, nullptr)) = *f;
      return;
    }
    case json::Kind::kArray: {
      const rt::Type* lt = *SliceTypeOf(&rt::kAnyType);
      void* list = out->EmplaceNew(lt, nullptr);
      // The list gets its full length before any element is filled, so the addresses from at() are
      // not disturbed by later growth.
      lt->seq->resize(list, j.size());
      size_t i = 0;
      for (const json::Value& e : j.items()) TypedGeneric(e, lt->seq->at(list, i++), bad);
      return;
    }
    case json::Kind::kObject: {
      const rt::Type* mt = *MapTypeOf(&rt::kStringType, &rt::kAnyType);
      void* map = out->EmplaceNew(mt, nullptr);
      for (const json::Member& m : j.members()) {
        std::string key(m.key());
        rt::Any value;
        TypedGeneric(m.value, &value, bad);
        // Moves both locals into the map. A repeated member name therefore ends with its last
        // value.
        mt->map->insert(map, &key, &value);
      }
      return;
    }
  }
}

// Stores a bare token in an any-value slot. The item must be non-empty, and whatever does not
// begin with t or f is parsed as a number. If that fails, the error is recorded and the slot is
// left untouched.
void DecodeState::TypedLiteral(std::string_view item, size_t end, void* any) {
  rt::Dyn* out = rt::AsDyn(any);
  switch (item[0]) {
    case 't':
    case 'f': *static_cast<bool*>(out->EmplaceNew(&rt::kBoolType, nullptr)) = item[0] == 't'; return;
    default: {
      base::Result<double> f = ParseFloat(item, 64);
      if (!f.ok()) {
        SaveTypeError("number " + std::string(item), &rt::kFloat64Type, static_cast<int64_t>(end + 1));
        return;
      }
      *static_cast<double*>(out->EmplaceNew(&rt::kFloat64Type, nullptr)) = *f;
    }
  }
}

// Looks through raw JSON text for the first number that does not parse as a float64. Strings are
// jumped over whole, so digits inside them are not mistaken for numbers. In {"a":1e999} the key is
// skipped and 1e999 is recorded.
void DecodeState::SaveFloatRange(size_t start, size_t end) {
  for (size_t i = start; i < end;) {
    char c = data_[i];
    if (c == '"') {
      i = LiteralEnd(i);
    } else if (c == '-' || (c >= '0' && c <= '9')) {
      size_t lit_end = LiteralEnd(i);
      std::string_view lit = data_.substr(i, lit_end - i);
      if (!ParseFloat(lit, 64).ok()) {
        SaveTypeError("number " + std::string(lit), &rt::kFloat64Type, static_cast<int64_t>(lit_end + 1));
        return;
      }
      i = lit_end;
    } else {
      ++i;
    }
  }
}

// Decodes the object at pos_ into the type it names, then stores it in p, which has type target.
// It first finds the type name and value offset, then goes back and decodes from the right place.
// The text must already be well-formed and pos_ must be at the opening brace, since the scan does
// not check for either.
base::Error DecodeState::Discriminated(const rt::Type* target, void* p) {
  const size_t start = pos_;
  const size_t end = SkipValue(start);
  // On every way out decoding resumes after the object, and a number in it
  // beyond the float64 range is recorded, as the generic reading of the
  // object that skips it would.
  struct Resume {
    DecodeState* d;
    size_t start, end;
    // By the time this runs, saved_ is the enclosing decode's error again on every return path, so
    // a range error is recorded there and not in the set-aside one.
    ~Resume() {
      d->SaveFloatRange(start, end);
      d->pos_ = end;
    }
  } resume{this, start, end};

  // Pre-scan the members from their offsets: the type name, and where the value is.
  const rt::Type* type = nullptr;
  // With type field "t" and value field "v", {"t":"[]int","v":[1]} gives the slice type first and
  // then value_pos 17, the offset of the inner bracket. The members may come in either order.
  size_t value_pos = 0;
  bool have_value = false;
  pos_ = start + 1;
  SkipWS();
  while (data_[pos_] != '}') {
    size_t key_end = LiteralEnd(pos_);
    std::string_view key;
    Unquote(data_.substr(pos_, key_end - pos_), &scratch_, &key);
    bool is_type = key == opts_->discriminator_type_field;
    // If both options name the same field, it counts as the type.
    bool is_value = !is_type && key == opts_->discriminator_value_field;
    pos_ = key_end;
    SkipWS();
    pos_++;  // ':'
    SkipWS();
    size_t vpos = pos_;
    size_t vend = SkipValue(vpos);
    if (is_type) {
      std::string_view name;
      if (data_[vpos] != '"' || !Unquote(data_.substr(vpos, vend - vpos), &scratch_, &name)) {
        return base::Error(base::Sprintf("json: discriminator type at offset %d is not string", vpos));
      }
      if (name.empty()) return base::Error(base::Sprintf("json: discriminator type at offset %d is empty", vpos));
      BASE_ASSIGN_OR_RETURN(type, ParseDiscriminatorTypeName(name, opts_->discriminator_to_type));
      // An inline type needs nothing more, and a wrapped type is complete once the value's offset
      // is known. Members after that point are not examined, so a later duplicate of either field
      // has no effect.
      if (InlineForm(type) || have_value) break;
    } else if (is_value) {
      value_pos = vpos;
      have_value = true;
      if (type != nullptr) break;
    }
    pos_ = vend;
    SkipWS();
    if (data_[pos_] == ',') {
      pos_++;
      SkipWS();
    }
  }
  if (type == nullptr) return base::Error("json: missing discriminator");
  bool inline_form = InlineForm(type);
  if (!inline_form && !have_value) {
    return base::Error(base::Sprintf("json: discriminator value %q missing for type %s",
                                     opts_->discriminator_value_field, type->String()));
  }

  // Decode into a new value of the named type, keeping mismatches apart.
  void* fresh = type->New();
  struct Owned {
    const rt::Type* t;
    void* p;
    // Frees the value on every return. The branches that pass fresh to Adopt clear owned.p,
    // because the slot then owns it and a second delete would follow.
    ~Owned() { t->Delete(p); }
  } owned{type, fresh};
  // saved_ is emptied for the nested decode so that whatever it holds afterwards came from this
  // value alone. The outer error goes back before any return is taken.
  base::Error outer = std::move(saved_);
  saved_ = base::Error();
  // The inline form rereads the object from its brace, type member included; the wrapped form
  // starts at the value itself.
  pos_ = inline_form ? start : value_pos;
  base::Error err = Value(type, fresh);
  base::Error mismatch = std::move(saved_);
  saved_ = std::move(outer);
  if (err) return err;
  // A mismatch is returned only when the result is still all zero. A partly filled value is handed
  // over without it.
  if (mismatch && IsZero(type, fresh)) return mismatch;

  // Hand it to the target.
  if (target->kind == rt::Kind::kAny) {
    // A named type of any already produced an any-value, so its content is moved across. Adopting
    // it would put one any-value inside another.
    if (type == &rt::kAnyType) {
      type->ops->move(p, fresh);
    } else {
      rt::AsDyn(p)->Adopt(type, fresh, fresh);
      owned.p = nullptr;
    }
    return {};
  }
  if (target->kind == rt::Kind::kInterface) {
    if (type->kind == rt::Kind::kStruct && rt::Implements(type, target)) {
      // The slot receives the record together with its view as the target interface. The any-value
      // case above needs no such view and passes fresh twice.
      rt::AsDyn(p)->Adopt(type, fresh, rt::Upcast(type, fresh, target->elem));
      owned.p = nullptr;
      return {};
    }
    // "*X" for a record X the slot can hold: the record itself (a null one leaves the slot empty).
    if (type->kind == rt::Kind::kPointer && type->elem->kind == rt::Kind::kStruct &&
        rt::Implements(type->elem, target)) {
      if (void* held = type->ptr->get(fresh)) {
        // The box still owns its record and is freed on return, so the content moves into a new
        // record that the slot can own.
        void* rec = type->elem->New();
        type->elem->ops->move(rec, held);
        rt::AsDyn(p)->Adopt(type->elem, rec, rt::Upcast(type->elem, rec, target->elem));
      }
      return {};
    }
  } else if (type == target) {
    target->ops->move(p, fresh);
    return {};
  }
  return base::Error(base::Sprintf("json: unsupported discriminator kind: %s", std::string(KindOfHeld(type))));
}

}  // namespace json::internal
