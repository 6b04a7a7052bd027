// PlainValue: the dynamically typed value of the YAML layer.
//
// A PlainValue is absent (null), a text, a boolean, a signed or unsigned
// integer of 8, 16, 32 or 64 bits or of the platform width ("int"/"uint"), a
// 32-bit or 64-bit float, a timestamp, or a reference to a list, an ordered map
// (orderedmap::Map), a node of the document model (meta::Node), one of the
// YAML library's records (MapSlice, ArrayItem), an unordered map, or any other
// host value (HostValue). Integer widths are distinct kinds: Int(1) and
// Int64(1) are not equal.
//
// Scalars are held by value; lists, maps, nodes and host values by shared
// reference, so copying a PlainValue is cheap and the copy shares containers.
//
// Thread-safety: a PlainValue may be read from several threads; containers it
// refers to follow the usual rules of standard containers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <new>
#include <variant>
#include <vector>

#include "base/error.h"

namespace yaml {

class PlainValue;
class HostValue;
struct MapItem;
struct ArrayItem;
namespace orderedmap {
class Map;
}
namespace meta {
class Node;
}

using List = std::vector<PlainValue>;
// The YAML library's ordered mapping (a list of key, value and line records).
using MapSlice = std::vector<MapItem>;
// Unordered maps, as JSON and TOML readers produce them.
using StringMap = std::map<std::string, PlainValue>;
using AnyMap = std::vector<std::pair<PlainValue, PlainValue>>;

// A point in time: seconds since 1970 in UTC, nanoseconds, and the offset from
// UTC (seconds east) in which it was written.
struct Timestamp {
  int64_t unix_seconds = 0;
  int32_t nanos = 0;
  int32_t offset_seconds = 0;
  bool operator==(const Timestamp&) const = default;
};

enum class Kind : uint8_t {
  kNull,
  kBool,
  kInt,  // the platform's default signed integer
  kInt8,
  kInt16,
  kInt32,
  kInt64,
  kUint,
  kUint8,
  kUint16,
  kUint32,
  kUint64,
  kFloat32,
  kFloat64,
  kString,
  kTime,
  kList,
  kOrderedMap,
  kNode,
  kMapSlice,
  kArrayItem,
  kStringMap,
  kAnyMap,
  kHost,
};

class PlainValue {
 public:
  PlainValue() = default;
  PlainValue(std::nullptr_t) {}  // NOLINT
  PlainValue(bool b) : kind_(Kind::kBool) { u_.b = b; }  // NOLINT
  PlainValue(int i) : kind_(Kind::kInt) { u_.i = i; }  // NOLINT
  PlainValue(const char* s) : kind_(Kind::kString) { new (&u_.s) std::string(s); }  // NOLINT
  PlainValue(std::string s) : kind_(Kind::kString) { new (&u_.s) std::string(std::move(s)); }  // NOLINT
  PlainValue(std::string_view s) : kind_(Kind::kString) { new (&u_.s) std::string(s); }  // NOLINT
  PlainValue(double d) : kind_(Kind::kFloat64) { u_.d = d; }  // NOLINT
  PlainValue(std::shared_ptr<List> l);  // NOLINT
  PlainValue(std::shared_ptr<orderedmap::Map> m);  // NOLINT
  PlainValue(std::shared_ptr<MapSlice> m);  // NOLINT
  PlainValue(std::shared_ptr<ArrayItem> a);  // NOLINT
  PlainValue(std::shared_ptr<StringMap> m);  // NOLINT
  PlainValue(std::shared_ptr<AnyMap> m);  // NOLINT
  PlainValue(std::shared_ptr<HostValue> h);  // NOLINT
  PlainValue(Timestamp t) : kind_(Kind::kTime) { u_.t = t; }  // NOLINT
  template <class N>
    requires std::is_base_of_v<meta::Node, N>
  PlainValue(std::shared_ptr<N> n) {  // NOLINT
    if (n) {
      new (&u_.node) std::shared_ptr<meta::Node>(std::move(n));
      kind_ = Kind::kNode;
    }
  }
  PlainValue(const PlainValue& o) {
    if (Trivial(o.kind_)) {
      CopyBytes(o);
    } else {
      CopyFrom(o);
    }
  }
  PlainValue(PlainValue&& o) noexcept {
    if (Trivial(o.kind_)) {
      CopyBytes(o);
    } else {
      MoveFrom(std::move(o));
    }
  }
  // By value: safe when the source lives inside this value.
  PlainValue& operator=(PlainValue o) noexcept {
    if (!Trivial(kind_)) Destroy();
    if (Trivial(o.kind_)) {
      CopyBytes(o);
    } else {
      MoveFrom(std::move(o));
    }
    return *this;
  }
  ~PlainValue() {
    if (!Trivial(kind_)) Destroy();
  }

  // Integers and floats of an explicit width.
  static PlainValue Int(int64_t v) { return Signed(Kind::kInt, v); }
  static PlainValue Int8(int8_t v) { return Signed(Kind::kInt8, v); }
  static PlainValue Int16(int16_t v) { return Signed(Kind::kInt16, v); }
  static PlainValue Int32(int32_t v) { return Signed(Kind::kInt32, v); }
  static PlainValue Int64(int64_t v) { return Signed(Kind::kInt64, v); }
  static PlainValue Uint(uint64_t v) { return Unsigned(Kind::kUint, v); }
  static PlainValue Uint8(uint8_t v) { return Unsigned(Kind::kUint8, v); }
  static PlainValue Uint16(uint16_t v) { return Unsigned(Kind::kUint16, v); }
  static PlainValue Uint32(uint32_t v) { return Unsigned(Kind::kUint32, v); }
  static PlainValue Uint64(uint64_t v) { return Unsigned(Kind::kUint64, v); }
  static PlainValue Float32(float v);
  static PlainValue Float64(double v) { return PlainValue(v); }
  static PlainValue NewList();
  static PlainValue NewList(List items);
  static PlainValue NewMapSlice();
  static PlainValue NewMapSlice(MapSlice items);

  Kind kind() const { return kind_; }
  bool IsNull() const { return kind_ == Kind::kNull; }
  bool IsBool() const { return kind_ == Kind::kBool; }
  bool IsString() const { return kind_ == Kind::kString; }
  bool IsSigned() const { return kind_ >= Kind::kInt && kind_ <= Kind::kInt64; }
  bool IsUnsigned() const { return kind_ >= Kind::kUint && kind_ <= Kind::kUint64; }
  bool IsInteger() const { return IsSigned() || IsUnsigned(); }
  bool IsFloat() const { return kind_ == Kind::kFloat32 || kind_ == Kind::kFloat64; }
  bool IsNumber() const { return IsInteger() || IsFloat(); }
  bool IsList() const { return kind_ == Kind::kList; }
  bool IsOrderedMap() const { return kind_ == Kind::kOrderedMap; }
  bool IsNode() const { return kind_ == Kind::kNode; }
  bool IsMapSlice() const { return kind_ == Kind::kMapSlice; }
  bool IsArrayItem() const { return kind_ == Kind::kArrayItem; }
  bool IsUnorderedMap() const { return kind_ == Kind::kStringMap || kind_ == Kind::kAnyMap; }
  bool IsHost() const { return kind_ == Kind::kHost; }

  // Accessors; each requires the matching kind (otherwise a misuse: the
  // process stops through base::Panic).
  bool AsBool() const { return Check(IsBool()), u_.b; }
  int64_t AsInt64() const { return Check(IsSigned()), u_.i; }
  uint64_t AsUint64() const { return Check(IsUnsigned()), u_.u; }
  double AsDouble() const { return Check(IsFloat()), u_.d; }
  const std::string& AsString() const { return Check(IsString()), u_.s; }
  const Timestamp& AsTime() const { return Check(kind_ == Kind::kTime), u_.t; }
  const std::shared_ptr<List>& AsList() const { return Check(IsList()), u_.list; }
  const std::shared_ptr<orderedmap::Map>& AsOrderedMap() const { return Check(IsOrderedMap()), u_.omap; }
  const std::shared_ptr<meta::Node>& AsNode() const { return Check(IsNode()), u_.node; }
  const std::shared_ptr<MapSlice>& AsMapSlice() const { return Check(IsMapSlice()), u_.slice; }
  const std::shared_ptr<ArrayItem>& AsArrayItem() const { return Check(IsArrayItem()), u_.aitem; }
  const std::shared_ptr<StringMap>& AsStringMap() const { return Check(kind_ == Kind::kStringMap), u_.smap; }
  const std::shared_ptr<AnyMap>& AsAnyMap() const { return Check(kind_ == Kind::kAnyMap), u_.amap; }
  const std::shared_ptr<HostValue>& AsHost() const { return Check(IsHost()), u_.host; }
  // Deep equality: same kind and width, equal contents (recursively for
  // lists and maps); NaN equals nothing; nodes and host values compare by
  // identity (host values may refine it with HostValue::Equals).
  friend bool operator==(const PlainValue& a, const PlainValue& b);

 private:
  static PlainValue Signed(Kind k, int64_t v) {
    PlainValue p;
    p.kind_ = k;
    p.u_.i = v;
    return p;
  }
  static PlainValue Unsigned(Kind k, uint64_t v) {
    PlainValue p;
    p.kind_ = k;
    p.u_.u = v;
    return p;
  }
  [[noreturn]] static void WrongKind();
  static void Check(bool ok) {
    if (!ok) [[unlikely]]
      WrongKind();
  }
  // Kinds without owned storage: null, booleans, numbers, timestamps.
  static constexpr bool Trivial(Kind k) { return k < Kind::kString || k == Kind::kTime; }
  void CopyBytes(const PlainValue& o) {
    std::memcpy(static_cast<void*>(&u_), static_cast<const void*>(&o.u_), sizeof(Timestamp));
    kind_ = o.kind_;
  }
  void CopyScalar(const PlainValue& o);
  void CopyFrom(const PlainValue& o);
  void MoveFrom(PlainValue&& o) noexcept;
  void Destroy() noexcept;

  // The kind says which member is live: 40 bytes in all.
  union Storage {
    Storage() : i(0) {}
    ~Storage() {}
    bool b;
    int64_t i;  // signed kinds
    uint64_t u;  // unsigned kinds
    double d;  // both float kinds
    Timestamp t;
    std::string s;
    std::shared_ptr<List> list;
    std::shared_ptr<orderedmap::Map> omap;
    std::shared_ptr<meta::Node> node;
    std::shared_ptr<MapSlice> slice;
    std::shared_ptr<ArrayItem> aitem;
    std::shared_ptr<StringMap> smap;
    std::shared_ptr<AnyMap> amap;
    std::shared_ptr<HostValue> host;
  } u_;
  Kind kind_ = Kind::kNull;
};

// Records in which the decoder hands out mappings and sequence items with
// their 0-based source lines.
struct MapItem {
  PlainValue key;
  PlainValue value;
  int line = 0;
};
struct ArrayItem {
  PlainValue value;
  int line = 0;
};

// Any other value the host puts into the YAML layer (templating values,
// annotations). The YAML layer carries it unchanged.
class HostValue {
 public:
  virtual ~HostValue() = default;
  // The type's name in messages ("%T").
  virtual std::string TypeName() const = 0;
  // The default text form ("%v").
  virtual std::string String() const { return TypeName(); }
  // The source-like form ("%#v").
  virtual std::string GoString() const { return String(); }
  virtual bool Equals(const HostValue& other) const { return this == &other; }
  // Whether DeepCopyAsInterface is offered (node annotations offer it).
  virtual bool HasDeepCopy() const { return false; }
  virtual PlainValue DeepCopyAsInterface() const;
  // Encoding hook: when it returns true, *out (or *err) holds the value to
  // write instead of this one.
  virtual bool MarshalYAML(PlainValue* out, base::Error* err) const {
    (void)out;
    (void)err;
    return false;
  }
};

// A caller's misuse of the YAML layer (a line number below 1, an unknown
// position asked for its line, a node handed to the encoder, ...): a
// programming error, never a fault of the input, so it stops the process
// through base::Panic ("panic: <message>").
[[noreturn]] void Misuse(std::string message);

// A hash that agrees with deep equality (operator==), for hash tables of
// keys: equal values hash alike, 0.0 and -0.0 among them. A value that equals
// nothing, itself included (NaN, a list holding NaN), is never found in such
// a table, so it stays out of one. Seeded once per process, so that no input
// can put its keys in one place of a table.
struct PlainValueHash {
  size_t operator()(const PlainValue& v) const;
};

// "%v": the default text form (texts as they are, nil as "<nil>").
std::string FormatValue(const PlainValue& v);
// "%#v": the source-like form (texts quoted with escapes).
std::string FormatGoValue(const PlainValue& v);
// "%T": the host type's name ("int", "string", "*orderedmap.Map", ...).
std::string GoTypeName(const PlainValue& v);
// The shortest text that reads back as the same number, in the "%g" layout:
// positional for decimal exponents -4 to 5 (123456, 0.0001), else exponent
// form (1e+06, 1.234567e+06, 1e-05).
std::string FormatFloat(double d, bool single_precision = false);

}  // namespace yaml
