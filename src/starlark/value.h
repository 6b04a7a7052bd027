// Starlark values.
//
// A Value is an 8-byte tagged handle. None, True, False and integers in the
// signed 32-bit range are held inline; every other value is a pointer to a
// reference-counted Object (strings, floats, big integers, containers,
// functions, and the value types that host code adds).
//
//   Value s = MakeString("hi");
//   Value l = NewList({Value::SmallInt(1), s});
//   Value n = Value::None();
//   std::string text = l.String();        // [1, "hi"]
//   base::Result<bool> eq = Equal(l, l);  // true
//
// A new value type derives from Object (or from GcObject when it holds other
// values, so that reference cycles through it can be collected), passes the
// capability bits of the optional interfaces it implements to the Object
// constructor and overrides the matching virtual operations. The generic
// operations (Binary, GetIndex, Iterate, ...) test those bits; only the
// built-in kinds also get fast paths by Kind.
//
// Memory: objects are freed when their last Value goes. Objects that can hold
// other values are tracked by the current thread's Heap; Heap::Collect (run
// also when a Heap ends) frees unreachable reference cycles.
//
// Thread-safety: reference counts are not atomic. A value belongs to one OS
// thread at a time; hand a value to another thread only after the first has
// stopped using it. Process-wide values (Immortalize) are never freed.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "starlark/syntax/position.h"
#include "starlark/syntax/token.h"

namespace starlark {

using Token = syntax::Token;

class Object;
class Heap;
class Thread;
class Builtin;
class Freezer;
class Visitor;

// The concrete kind of a value, for fast dispatch. Host value types use kOther.
enum class Kind : uint8_t {
  kAbsent,
  kNone,
  kBool,
  kInt,
  kFloat,
  kString,
  kTuple,
  kList,
  kDict,
  kSet,
  kFunction,
  kBuiltin,
  kRange,
  kStringIterable,
  kCell,
  kMandatory,
  kModuleRecord,
  kOther,
};

// Capability bits: the optional interfaces a value type implements.
enum Cap : uint16_t {
  kComparable = 1 << 0,       // CompareSameType
  kCallable = 1 << 1,         // Name, CallInternal
  kIterable = 1 << 2,         // Iterate
  kSequence = 1 << 3,         // Iterable plus Len
  kIndexable = 1 << 4,        // Index, Len
  kSliceable = 1 << 5,        // Indexable plus Slice
  kHasSetIndex = 1 << 6,      // Indexable plus SetIndex
  kHasBinary = 1 << 7,        // Binary
  kHasUnary = 1 << 8,         // Unary
  kHasAttrs = 1 << 9,         // Attr, AttrNames
  kHasSetField = 1 << 10,     // HasAttrs plus SetField
  kMapping = 1 << 11,         // Get
  kHasSetKey = 1 << 12,       // Mapping plus SetKey
  kIterableMapping = 1 << 13, // Mapping plus Iterate (keys) and Items
  kHasPosition = 1 << 14,     // callable with a Position of its own
};

// The tagged handle. The absent value (default-constructed) is not a Starlark
// value; it marks "no result", empty slots and unset variables.
class Value {
 public:
  constexpr Value() noexcept : bits_(0) {}
  Value(const Value& o) noexcept : bits_(o.bits_) { IncRef(); }
  Value(Value&& o) noexcept : bits_(o.bits_) { o.bits_ = 0; }
  [[gnu::always_inline]] Value& operator=(const Value& o) noexcept {
    o.IncRef();
    DecRef();
    bits_ = o.bits_;
    return *this;
  }
  [[gnu::always_inline]] Value& operator=(Value&& o) noexcept {
    if (this != &o) {
      DecRef();
      bits_ = o.bits_;
      o.bits_ = 0;
    }
    return *this;
  }
  [[gnu::always_inline]] ~Value() { DecRef(); }

  static Value None() { return FromBits(kNoneBits); }
  static Value True() { return FromBits(kTrueBits); }
  static Value False() { return FromBits(kFalseBits); }
  static Value Bool(bool b) { return FromBits(b ? kTrueBits : kFalseBits); }
  // An integer in the 32-bit range (the canonical small form).
  static Value SmallInt(int32_t i) { return FromBits((uint64_t(uint32_t(i)) << 32) | kIntTag); }
  // A new reference to an existing object.
  static Value FromObject(Object* o) noexcept;
  // Takes over a reference that the caller owns (a fresh object has one).
  static Value Adopt(Object* o) noexcept { return FromBits(reinterpret_cast<uint64_t>(o)); }

  bool IsAbsent() const { return bits_ == 0; }
  bool IsPresent() const { return bits_ != 0; }
  bool IsNone() const { return bits_ == kNoneBits; }
  bool IsBool() const { return bits_ == kTrueBits || bits_ == kFalseBits; }
  bool IsTrue() const { return bits_ == kTrueBits; }
  bool IsSmallInt() const { return (bits_ & 3) == kIntTag; }
  int32_t SmallIntValue() const { return int32_t(uint32_t(bits_ >> 32)); }
  bool IsObject() const { return (bits_ & 3) == 0 && bits_ != 0; }
  Object* object() const { return reinterpret_cast<Object*>(bits_); }
  // The object if this is one, else nullptr.
  Object* AsObject() const { return IsObject() ? object() : nullptr; }

  [[gnu::always_inline]] inline Kind kind() const;
  // Whether the value implements the optional interfaces in `caps` (all of them).
  inline bool Has(uint16_t caps) const;

  // The five operations of every value.
  void Freeze() const;
  base::Result<uint32_t> Hash() const;
  std::string String() const;  // the printed form (strings quoted)
  bool Truth() const;
  std::string_view Type() const;

  // Identity: the same inline value or the same object.
  bool Is(const Value& o) const { return bits_ == o.bits_; }
  uint64_t bits() const { return bits_; }

  // Stores v into this handle, which holds no object (absent or inline), so
  // its old content needs no release; for the interpreter's operand stack.
  void StoreOverNonObject(const Value& v) noexcept {
    v.IncRef();
    bits_ = v.bits_;
  }
  void StoreOverNonObject(Value&& v) noexcept {
    bits_ = v.bits_;
    v.bits_ = 0;
  }

  // Empties a handle that holds no object.
  void ClearNonObject() noexcept { bits_ = 0; }

  // Releases ownership without decrementing (for containers that manage raw slots).
  Object* Release() noexcept {
    Object* o = object();
    bits_ = 0;
    return o;
  }

 private:
  static constexpr uint64_t kIntTag = 1;
  static constexpr uint64_t kNoneBits = 2;
  static constexpr uint64_t kFalseBits = 6;
  static constexpr uint64_t kTrueBits = 10;
  static Value FromBits(uint64_t b) noexcept {
    Value v;
    v.bits_ = b;
    return v;
  }
  [[gnu::always_inline]] inline void IncRef() const noexcept;
  [[gnu::always_inline]] inline void DecRef() noexcept;

  uint64_t bits_;
};

static_assert(sizeof(Value) == 8);

// Named arguments of a call: name (a String value) and value, in call order.
struct Kwarg {
  Value name;
  Value value;
};
using Args = std::span<const Value>;
using Kwargs = std::span<const Kwarg>;

// Side of a HasBinary receiver: false when it is the left operand.
using Side = bool;
inline constexpr Side kLeft = false;
inline constexpr Side kRight = true;

// An iteration over a value's elements. Whoever obtains one calls Done exactly
// once (IteratorPtr does it on destruction); lists, dicts and sets refuse
// changes while an iterator is live.
class Iterator {
 public:
  virtual ~Iterator() = default;
  // Stores the next element in *out and returns true, or returns false at the end.
  virtual bool Next(Value* out) = 0;
  // Ends the iteration and releases what the iterable locked for it.
  virtual void Done() = 0;
};

// Owns an Iterator and calls its Done exactly once (explicitly or on destruction).
class IteratorPtr {
 public:
  IteratorPtr() = default;
  explicit IteratorPtr(std::unique_ptr<Iterator> it) : it_(std::move(it)) {}
  IteratorPtr(IteratorPtr&&) noexcept = default;
  IteratorPtr& operator=(IteratorPtr&& o) noexcept {
    if (this != &o) {
      Done();
      it_ = std::move(o.it_);
    }
    return *this;
  }
  ~IteratorPtr() { Done(); }
  explicit operator bool() const { return it_ != nullptr; }
  bool Next(Value* out) { return it_->Next(out); }
  Iterator* get() const { return it_.get(); }
  void Done() {
    if (it_) {
      it_->Done();
      it_.reset();
    }
  }

 private:
  std::unique_ptr<Iterator> it_;
};

// Base of every heap value. Override only the operations of the interfaces
// named in the capability bits; the defaults answer "not supported".
class Object {
 public:
  Object(Kind kind, uint16_t caps) : kind_(kind), caps_(caps) {}
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;
  virtual ~Object() = default;

  Kind kind() const { return kind_; }
  uint16_t caps() const { return caps_; }
  bool tracked() const { return flags_ & kTracked; }
  uint32_t refcount() const { return refcount_; }
  // For objects shared by the whole process: a count no program reaches, so
  // they are never freed.
  void SetImmortal() { refcount_ = 1u << 30; }

  // --- Value ---
  virtual std::string_view Type() const = 0;
  // Marks the object immutable and hands every value it holds to the freezer
  // (which freezes them in turn, without recursion).
  virtual void Freeze(Freezer& f);
  // Default: fails with "unhashable: <type>".
  virtual base::Result<uint32_t> Hash() const;
  // Appends the printed form. Containers print through the shared printer.
  virtual void WriteTo(std::string& out) const = 0;
  virtual bool Truth() const { return true; }

  // --- Comparable: called only when y has the same type ---
  virtual base::Result<bool> CompareSameType(Token op, const Value& y, int depth) const;

  // --- Callable ---
  virtual std::string_view Name() const { return Type(); }
  virtual base::Result<Value> CallInternal(Thread& thread, Args args, Kwargs kwargs);
  // kHasPosition: the callable's own source position (call stacks).
  virtual syntax::Position Position() const { return {}; }

  // --- Iterable / Sequence / Indexable / Sliceable / HasSetIndex ---
  virtual std::unique_ptr<Iterator> Iterate() { return nullptr; }
  virtual int Len() const { return -1; }
  // 0 <= i < Len(), checked by the caller.
  virtual Value Index(int i) const;
  // Bounds normalised by the caller; step != 0.
  virtual Value Slice(int start, int end, int step) const;
  virtual base::Error SetIndex(int i, Value v);

  // --- HasBinary / HasUnary: an absent result without error means "not handled" ---
  virtual base::Result<Value> Binary(Token op, const Value& y, Side side) const;
  virtual base::Result<Value> Unary(Token op) const;

  // --- HasAttrs / HasSetField: an absent result without error means "no such attribute" ---
  virtual base::Result<Value> Attr(std::string_view name) const;
  virtual std::vector<std::string> AttrNames() const { return {}; }
  virtual base::Error SetField(std::string_view name, Value v);

  // --- Mapping / HasSetKey / IterableMapping: Get gives absent when not found ---
  virtual base::Result<Value> Get(const Value& key) const;
  virtual base::Error SetKey(Value key, Value v);
  // The (key, value) pairs as two-element tuples, in order.
  virtual std::vector<Value> Items() const { return {}; }

 private:
  friend class Value;
  friend class GcObject;
  friend class Heap;
  friend void ReleaseObject(Object* o) noexcept;
  static constexpr uint8_t kTracked = 1;
  static constexpr uint8_t kMarked = 2;
  static constexpr uint8_t kInCollection = 4;

  uint32_t refcount_ = 1;
  Kind kind_;
  uint8_t flags_ = 0;
  uint16_t caps_;
};

// Memory for small objects that programs make and drop at a high rate
// (strings, bound methods, floats): pooled blocks by size class, up to
// kMaxSmallObject bytes; larger sizes go to malloc. Free with the size given
// at allocation. Blocks may be freed on any thread.
inline constexpr size_t kMaxSmallObject = 256;
void* AllocSmallObject(size_t n);
void FreeSmallObject(void* p, size_t n) noexcept;

// Makes a process-wide value (a universe entry, a shared constant) permanent:
// it is never freed and no heap tracks it, so any thread's runs may use it.
void Immortalize(const Value& v);

// Frees an object whose count reached zero. Nested releases are queued, so
// freeing a deeply nested structure does not recurse.
void ReleaseObject(Object* o) noexcept;

inline Value Value::FromObject(Object* o) noexcept {
  if (o) ++o->refcount_;
  return Adopt(o);
}
inline void Value::IncRef() const noexcept {
  if (IsObject()) ++object()->refcount_;
}
inline void Value::DecRef() noexcept {
  if (IsObject()) {
    Object* o = object();
    if (--o->refcount_ == 0) ReleaseObject(o);
  }
}
inline Kind Value::kind() const {
  if (IsObject()) return object()->kind();
  if (bits_ == 0) return Kind::kAbsent;
  if (IsSmallInt()) return Kind::kInt;
  return bits_ == kNoneBits ? Kind::kNone : Kind::kBool;
}

// Receives the values an object holds, for freezing and for cycle collection.
class Visitor {
 public:
  virtual void Visit(const Value& v) = 0;

 protected:
  ~Visitor() = default;
};

// Freezes values without recursion: Add queues a value, Freeze of Value runs the queue.
class Freezer {
 public:
  void Add(const Value& v) {
    if (Object* o = v.AsObject()) work_.push_back(o);
  }

 private:
  friend class Value;
  std::vector<Object*> work_;
};

// Links of the tracked-object list of a Heap.
struct GcLinks {
  GcLinks* gc_prev = nullptr;
  GcLinks* gc_next = nullptr;
};

// An object that holds other values. It is tracked by the Heap that was
// current when it was made, and must report every value it holds a reference
// to (Traverse) and be able to drop them all (ClearRefs, used to break cycles).
class GcObject : public Object, public GcLinks {
 public:
  GcObject(Kind kind, uint16_t caps);
  ~GcObject() override;
  virtual void Traverse(Visitor& v) const = 0;
  virtual void ClearRefs() = 0;

 private:
  friend class Heap;
  friend void ReleaseObject(Object* o) noexcept;
  friend void Immortalize(const Value& v);
  Heap* gc_heap_;
  int64_t gc_refs_ = 0;
};

// The set of tracked objects of one run. Each OS thread has a current heap
// (a default one unless a HeapScope installed another). Collect frees the
// unreachable cycles; the destructor collects and hands survivors (objects
// still referenced from outside) to the enclosing heap, or unlinks them when
// there is none.
class Heap {
 public:
  Heap();
  ~Heap();
  Heap(const Heap&) = delete;
  Heap& operator=(const Heap&) = delete;

  // Frees every tracked object that only cycles of tracked objects keep alive.
  // Returns the number of objects freed.
  size_t Collect();
  size_t TrackedCount() const { return count_; }

  static Heap& Current();

 private:
  friend class GcObject;
  friend class HeapScope;
  friend void ReleaseObject(Object* o) noexcept;
  friend void Immortalize(const Value& v);
  void Link(GcObject* o);
  void Unlink(GcObject* o);
  GcLinks list_;  // circular, list_ itself is the sentinel
  size_t count_ = 0;
};

// Makes `heap` the current heap of this thread for the scope's lifetime.
class HeapScope {
 public:
  explicit HeapScope(Heap& heap);
  ~HeapScope();
  HeapScope(const HeapScope&) = delete;
  HeapScope& operator=(const HeapScope&) = delete;

 private:
  Heap* saved_;
};

inline bool Value::Has(uint16_t caps) const {
  Object* o = AsObject();
  return o && (o->caps() & caps) == caps;
}

// ---------------------------------------------------------------------------
// Scalars

class StringObject;

// A new string value holding a copy of the bytes.
Value MakeString(std::string_view s);
// A string value of one byte (shared, no allocation).
Value MakeByteString(uint8_t b);
// The empty string value.
Value EmptyString();

class StringObject final : public Object {
 public:
  static Value Make(std::string_view s);
  // A new string of n bytes, which the caller writes through *data before
  // the value is used.
  static Value Alloc(size_t n, char** data);
  // A new string of a's bytes followed by b's.
  static Value Concat(std::string_view a, std::string_view b);
  std::string_view view() const { return {data_, size_}; }
  size_t size() const { return size_; }
  // The text of a string of at most 8 bytes as one word, zero-padded (the
  // storage always holds 8 bytes from the text's start).
  uint64_t ShortWord() const {
    uint64_t w;
    std::memcpy(&w, data_, 8);
    return size_ >= 8 ? w : w & ((uint64_t(1) << (8 * size_)) - 1);
  }
  uint32_t HashValue() const {
    // 0 means "not yet computed"; a string whose hash is 0 recomputes it.
    // Relaxed: threads sharing a frozen string store the same value.
    uint32_t h = __atomic_load_n(&hash_, __ATOMIC_RELAXED);
    return h ? h : ComputeHash();
  }

  std::string_view Type() const override { return "string"; }
  base::Result<uint32_t> Hash() const override { return HashValue(); }
  void WriteTo(std::string& out) const override;
  bool Truth() const override { return size_ > 0; }
  base::Result<bool> CompareSameType(Token op, const Value& y, int depth) const override;
  int Len() const override { return int(size_); }
  Value Index(int i) const override { return MakeByteString(uint8_t(data_[i])); }
  Value Slice(int start, int end, int step) const override;
  base::Result<Value> Attr(std::string_view name) const override;
  std::vector<std::string> AttrNames() const override;

  // Strings end through Free (ReleaseObject), which knows their size.
  static void operator delete(void* p);
  static void Free(StringObject* s) noexcept;

 private:
  explicit StringObject(uint32_t n) : Object(Kind::kString, kComparable | kIndexable | kSliceable | kHasAttrs), size_(n) {}
  static size_t AllocSize(size_t n);
  uint32_t ComputeHash() const;
  uint32_t size_;
  mutable uint32_t hash_ = 0;
  char data_[1];
};

// The text of a String value, and true; otherwise "" and false.
inline bool AsString(const Value& v, std::string_view* out) {
  if (v.kind() == Kind::kString) {
    *out = static_cast<const StringObject*>(v.object())->view();
    return true;
  }
  *out = {};
  return false;
}
// The text of a value known to be a String.
inline std::string_view StringText(const Value& v) { return static_cast<const StringObject*>(v.object())->view(); }

class FloatObject final : public Object {
 public:
  explicit FloatObject(double d) : Object(Kind::kFloat, kComparable | kHasUnary), value(d) {}
  std::string_view Type() const override { return "float"; }
  base::Result<uint32_t> Hash() const override;
  void WriteTo(std::string& out) const override;
  bool Truth() const override { return value != 0; }
  base::Result<bool> CompareSameType(Token op, const Value& y, int depth) const override;
  base::Result<Value> Unary(Token op) const override;
  static void* operator new(size_t n) { return AllocSmallObject(n); }
  static void operator delete(void* p, size_t n) { FreeSmallObject(p, n); }
  const double value;
};

Value MakeFloat(double d);
inline double FloatValue(const Value& v) { return static_cast<const FloatObject*>(v.object())->value; }
// An Int converted to the nearest float, or a Float itself, and true; otherwise false.
bool AsFloat(const Value& v, double* out);
// The printed form of a float: %g with 6 digits; NaN, +Inf, -Inf.
std::string FormatFloat(double d);
// The remainder of truncated division, with the sign of x.
double FloatMod(double x, double y);
bool IsFinite(double d);

// Byte equality; short texts (names, most keys) without a library call.
inline bool BytesEqual(std::string_view x, std::string_view y) {
  if (x.size() != y.size()) return false;
  if (x.size() > 16) return std::memcmp(x.data(), y.data(), x.size()) == 0;
  for (size_t i = 0; i < x.size(); i++) {
    if (x[i] != y[i]) return false;
  }
  return true;
}

// The quoted form of a string (double quotes, backslash escapes).
void Quote(std::string& out, std::string_view s);
std::string Quote(std::string_view s);
// The string hash shared by strings, functions and built-ins.
uint32_t HashString(std::string_view s);

// The views of a string returned by elems, elem_ords, codepoints, codepoint_ords.
Value MakeStringIterable(Value s, bool ords, bool codepoints);

// The markers used by the interpreter and argument binding.
Value MandatoryValue();
bool IsMandatory(const Value& v);

// ---------------------------------------------------------------------------
// Generic operations (equality, ordering, length, iteration, printing)

inline constexpr int kMaxCompareDepth = 10;
// How deeply nested values may be printed before the printer gives up.
inline constexpr int kMaxPrintDepth = 1000;

base::Result<bool> Equal(const Value& x, const Value& y);
base::Result<bool> EqualDepth(const Value& x, const Value& y, int depth);
base::Result<bool> Compare(Token op, const Value& x, const Value& y);
base::Result<bool> CompareDepth(Token op, const Value& x, const Value& y, int depth);
bool SameType(const Value& x, const Value& y);
bool Threeway(Token op, int cmp);
// The length of a string or sequence, -1 for any other value.
int Len(const Value& x);
// An iterator over an Iterable, or an empty handle.
IteratorPtr Iterate(const Value& x);

// Appends the printed form of x. Cycles of lists and dicts print as [...] and
// {...}; nesting beyond kMaxPrintDepth prints as "..." and is reported by
// ToStringChecked.
void WriteValue(std::string& out, const Value& x);
std::string ToString(const Value& x);
// The printed form, or an error when the value is nested too deeply to print.
base::Result<std::string> ToStringChecked(const Value& x);
// The plain text of a value: a string's own bytes, anything else printed.
std::string ToText(const Value& x);

// The printed text of an operator token ("+", "in", "<", ...).
std::string_view TokenText(Token t);

// An error whose message is the text; the interpreter's "no such attribute" kind.
struct NoSuchAttrError : base::ErrorPayload {};
base::Error MakeNoSuchAttrError(std::string msg, base::Error cause = {});
bool IsNoSuchAttrError(const base::Error& e);

}  // namespace starlark
