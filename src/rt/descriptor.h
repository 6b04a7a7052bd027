// The plain-data descriptor model: kinds, per-kind operations, fields, types
// and name tables. See rt/type.h for the usage guide.
//
// Every descriptor is constant-initialised data (constinit): no constructor
// runs at start-up, whatever the number of types. The only mutable parts of a
// Type are its codec cache slots, which are atomics.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/result.h"

namespace rt {

enum class Kind : uint8_t {
  kInvalid = 0,
  kBool,
  kInt,  // the platform integer: 64 bits, storage `long long`
  kInt8,
  kInt16,
  kInt32,
  kInt64,
  kUint,  // 64 bits, storage `unsigned long long`
  kUint8,
  kUint16,
  kUint32,
  kUint64,
  kUintptr,
  kFloat32,
  kFloat64,
  kString,     // std::string (or a struct whose first and only member is one)
  kBytes,      // std::vector<uint8_t>: a sequence of uint8 that codecs write as a byte string
  kTime,       // base::Time
  kStruct,     // a record
  kPointer,    // std::optional<T> or rt::Box<T>: set or unset
  kSlice,      // std::vector<T>
  kArray,      // std::array<T, N>
  kMap,        // std::map<K, V>
  kInterface,  // rt::Poly<Base>: any record that embeds Base
  kAny,        // rt::Any: a value of any described type
};

// The kind's name as the codecs print it ("int32", "struct", "ptr", "slice").
std::string_view KindName(Kind k);

// In line: codecs ask for every value they read or write.
inline bool IsSignedInt(Kind k) { return k >= Kind::kInt && k <= Kind::kInt64; }
inline bool IsUnsignedInt(Kind k) { return k >= Kind::kUint && k <= Kind::kUintptr; }  // kUintptr included
inline bool IsFloat(Kind k) { return k == Kind::kFloat32 || k == Kind::kFloat64; }

struct Type;

// Operations every type has. All take raw storage of the described type.
struct ValueOps {
  void (*construct)(void* p);                    // zero value into uninitialised storage
  void (*destroy)(void* p);                      // ends the lifetime of *p
  void (*copy)(void* dst, const void* src);      // copy-assign (deep)
  void (*move)(void* dst, void* src);            // move-assign
  bool (*equal)(const void* a, const void* b);   // operator==
};

// kSlice, kBytes.
struct SeqOps {
  size_t (*size)(const void* seq);
  void (*resize)(void* seq, size_t n);  // new elements are zero values
  void* (*at)(void* seq, size_t i);     // address of element i (< size)
};

// kMap. Keys are kept ordered by the key type's operator<.
struct MapOps {
  size_t (*size)(const void* map);
  void (*clear)(void* map);
  // Stores value under key, replacing an earlier entry; both are moved from.
  void (*insert)(void* map, void* key, void* value);
  // Calls fn for every entry in key order until it returns false.
  void (*each)(const void* map, void* ctx, bool (*fn)(void* ctx, const void* key, const void* value));
};

// kPointer.
struct PointerOps {
  bool (*has)(const void* p);
  void* (*get)(void* p);      // the element, or nullptr when unset
  void* (*emplace)(void* p);  // sets a zero element (replacing any) and returns it
  void (*reset)(void* p);
};

// Hooks and per-type data of codecs
// ----------------------------------
// rt knows no codec. A type carries a list of (codec name, table) pairs; the
// table's layout belongs to the codec that reads it. The generator fills
// MarshalHooks tables for the "json" and "text" hooks of a definition
// ("text" is the text form every codec may fall back on); a codec may attach
// a table of its own layout under its own name. What a codec computes per
// type at run time (a field list, a compiled plan) goes in a CacheSlot it
// owns.

// The hooks of a type that marshals itself to and from one codec's text.
// When `on_pointer` is set the marshal hook is offered only by an
// addressable value (a value reached through a pointer, a slice element, a
// field of such a value); codecs that hold a value by copy (an interface
// slot, a map value, a root given by value) do not see it. When
// `never_empty` is set the codec writes the value under an omitempty rule
// whatever it holds: the type stands for a record on the wire though its
// storage is a scalar (a time kept as its text, written as null when unset).
struct MarshalHooks {
  base::Result<std::string> (*marshal)(const void* v) = nullptr;
  base::Error (*unmarshal)(void* v, std::string_view data) = nullptr;
  bool on_pointer = false;
  bool never_empty = false;
};

// One codec's table for a type.
struct CodecHooks {
  std::string_view codec;  // "json", "text", "xml", ...
  const void* table;
};

// The codec name of the text hooks (MarshalText/UnmarshalText).
inline constexpr std::string_view kTextCodec = "text";

// Tag options, split from the tag text by the generator.
enum TagFlags : uint16_t {
  kJsonTag = 1 << 0,        // the tag has a json key
  kJsonSkip = 1 << 1,       // json:"-"
  kJsonOmitEmpty = 1 << 2,  // ,omitempty
  kJsonString = 1 << 3,     // ,string
  kJsonInline = 1 << 4,     // ,inline
  kXmlTag = 1 << 5,         // the tag has an xml key
  kXmlSkip = 1 << 6,        // xml:"-"
  kXmlOmitEmpty = 1 << 7,   // ,omitempty
  kXmlAttr = 1 << 8,        // ,attr
  kXmlCharData = 1 << 9,    // ,chardata
  kXmlTypeAttr = 1 << 10,   // ,typeattr
  kJsonOmitZero = 1 << 11,  // ,omitzero: left out when every member is empty
  kSecret = 1 << 12,        // mask:"secret": a value traces show masked
};

enum FieldFlags : uint8_t {
  kExported = 1,  // the declared name starts with an upper-case letter
  kEmbedded = 2,  // an unnamed field whose type's members are promoted
};

// One field of a record, in declaration order.
struct Field {
  std::string_view name{};  // declared name
  std::string_view tag{};   // full tag text: `json:"name,omitempty" xml:"name"`
  // The tag as the codecs read it: the names before the first comma (empty
  // when absent) and the options (TagFlags).
  std::string_view json_name{};
  std::string_view xml_name{};
  uint16_t tags = 0;
  const Type* type = nullptr;
  uint32_t offset = 0;  // byte offset in the record (unused when `base` is set)
  uint8_t flags = 0;
  // For an embedded field modelled as a C++ base class: the upcast from the
  // record's address to the base subobject.
  void* (*base)(void* record) = nullptr;

  bool exported() const { return (flags & kExported) != 0; }
  bool has(TagFlags f) const { return (tags & f) != 0; }
  bool embedded() const { return (flags & kEmbedded) != 0; }
  void* Addr(void* record) const {
    return base != nullptr ? base(record) : static_cast<char*>(record) + offset;
  }
  const void* Addr(const void* record) const { return Addr(const_cast<void*>(record)); }
  // The value of `key` in the tag (`json` in `json:"a,omitempty"` gives
  // "a,omitempty"), unquoted; empty when absent.
  std::string Tag(std::string_view key) const;
  // Like Tag, and tells whether the key is present at all.
  bool LookupTag(std::string_view key, std::string* value) const;
};

// Looks `key` up in a tag text of the form `k1:"v1" k2:"v2"`; the value is
// unquoted. False when the key is absent or the tag is malformed before it.
bool LookupTag(std::string_view tag, std::string_view key, std::string* value);

// Number of per-type cache slots; CacheSlot objects take them in turn.
inline constexpr int kCacheSlots = 8;

// A runtime type descriptor. Compare types by address: every C++ type has
// one descriptor (named scalar types that share storage with a builtin have
// their own).
struct Type {
  Kind kind = Kind::kInvalid;
  uint32_t size = 0;
  uint32_t align = 1;
  std::string_view name{};  // declared name; empty for unnamed composites
  std::string_view pkg{};   // package qualifier of a named type ("types"); may be empty
  const ValueOps* ops = nullptr;
  const Type* elem = nullptr;  // pointer, slice, bytes, array, map value; interface: base record
  const Type* key = nullptr;   // map key
  size_t len = 0;              // array length
  const Field* fields = nullptr;  // record fields in declaration order
  uint32_t num_fields = 0;
  uint32_t num_impls = 0;
  const Type* const* impls = nullptr;  // interface: the records it can hold
  const SeqOps* seq = nullptr;
  const MapOps* map = nullptr;
  const PointerOps* ptr = nullptr;
  const CodecHooks* hooks = nullptr;  // codec tables, num_hooks of them
  uint32_t num_hooks = 0;
  // Codec caches, reached through CacheSlot: set once, never cleared.
  mutable std::atomic<const void*> cache[kCacheSlots] = {};

  bool named() const { return !name.empty(); }
  // The type's written form for messages: "types.VirtualDisk", "int32",
  // "[]string", "map[string]int32", "*int32", "[2]uint8", "interface {}".
  std::string String() const;
  // Declared name when named, else the written form.
  std::string ShortName() const;

  // Heap allocation of a zero value; release with Delete.
  void* New() const;
  void Delete(void* p) const;

  // The table `codec` attached to this type; nullptr when none.
  const void* Hooks(std::string_view codec) const;
  // The MarshalHooks table of `codec`, when it attached one.
  const MarshalHooks* Marshaler(std::string_view codec) const {
    return static_cast<const MarshalHooks*>(Hooks(codec));
  }
};

// A codec's per-type cache: one pointer per type, stored once and kept for
// the life of the program. Define it constinit; it takes one of the
// kCacheSlots slots of every Type on first use, and when all are taken it
// falls back on a shared table under a lock.
class CacheSlot {
 public:
  constexpr CacheSlot() = default;
  CacheSlot(const CacheSlot&) = delete;
  CacheSlot& operator=(const CacheSlot&) = delete;

  // The value stored for t; nullptr when none.
  const void* Get(const Type* t) const;
  // Stores v for t unless a value is there already; returns the value that
  // stays (v, or the earlier one: the caller then frees v).
  const void* Put(const Type* t, const void* v) const;

 private:
  int Index() const;
  mutable std::atomic<int> index_{-1};
};

// Address of the subobject of type `base` inside a value `obj` of type
// `from`, following embedded fields modelled as base classes or members (the
// value itself when from == base); nullptr when `from` does not embed `base`.
void* Upcast(const Type* from, void* obj, const Type* base);
const void* Upcast(const Type* from, const void* obj, const Type* base);
// True when a value of `from` can be held by the interface type `iface`
// (one of its implementing records, or any type for kAny).
bool Implements(const Type* from, const Type* iface);

// A constant table from wire name to descriptor, sorted by name (byte-wise)
// when generated, so lookup is a binary search.
struct TypeEntry {
  std::string_view name;
  const Type* type;
};
struct TypeTable {
  const TypeEntry* entries;
  size_t size;
  const Type* Find(std::string_view name) const;  // nullptr when absent
};
// The first version that knows a registered name (`since=` of a record).
struct TypeVersion {
  std::string_view name;
  std::string_view version;
};

// Trait mapping a C++ type to its descriptor. Defined for builtins,
// standard containers of described types (rt/composite.h) and generated
// records; an undescribed type fails to compile.
template <class T>
struct TypeOfT;

template <class T>
constexpr const Type* TypeOf() {
  return TypeOfT<T>::value;
}

}  // namespace rt
