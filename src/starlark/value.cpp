/*
 * Carries out the memory management of values and the behaviour of strings, floats and the
 * mandatory marker. An object whose count reaches zero goes to ReleaseObject, which frees strings
 * by their size, deletes other untracked objects at once and passes tracked ones through a queue.
 * Tracked objects normally also sit in a Heap's list, where Collect finds the ones that only keep
 * each other alive. The current heap and the release queue belong to the thread, while the shared
 * strings and the marker are made once per process and are immortal.
 */
#include "starlark/value.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <new>

#include "base/format.h"
#include "starlark/containers.h"
#include "starlark/function.h"
#include "starlark/int.h"

namespace starlark {

namespace {

// The queue of GcObjects waiting to be freed, linked through their gc links,
// so that freeing a deeply nested structure does not recurse.
thread_local GcLinks* tls_release_queue = nullptr;
// True while the outermost ReleaseObject drains the queue; nested calls then only add to it.
thread_local bool tls_releasing = false;

// Null means that the thread's default heap is in use.
thread_local Heap* tls_current_heap = nullptr;
// Set once the thread's default heap starts to end, so that later code does not touch a destroyed
// thread_local.
thread_local bool tls_default_heap_gone = false;

base::Error Unsupported(std::string_view what, const Object& o) {
  return base::Error(std::string(o.Type()) + " value does not support " + std::string(what));
}

}  // namespace

// ---------------------------------------------------------------------------
// Object defaults

void Object::Freeze(Freezer&) {}

base::Result<uint32_t> Object::Hash() const { return base::Error("unhashable: " + std::string(Type())); }

base::Result<bool> Object::CompareSameType(Token op, const Value&, int) const {
  std::string t(Type());
  return base::Error(t + " " + std::string(TokenText(op)) + " " + t + " not implemented");
}

base::Result<Value> Object::CallInternal(Thread&, Args, Kwargs) {
  return base::Error("invalid call of non-function (" + std::string(Type()) + ")");
}

Value Object::Index(int) const { return Value(); }
Value Object::Slice(int, int, int) const { return Value(); }
base::Error Object::SetIndex(int, Value) { return Unsupported("item assignment", *this); }
// An absent value without an error means "not handled", which callers can tell apart from an
// operation that was tried and failed.
base::Result<Value> Object::Binary(Token, const Value&, Side) const { return Value(); }
base::Result<Value> Object::Unary(Token) const { return Value(); }
base::Result<Value> Object::Attr(std::string_view) const { return Value(); }
base::Error Object::SetField(std::string_view name, Value) {
  return base::Error("can't assign to ." + std::string(name) + " field of " + std::string(Type()));
}
base::Result<Value> Object::Get(const Value&) const { return Value(); }
base::Error Object::SetKey(Value, Value) { return Unsupported("item assignment", *this); }

// ---------------------------------------------------------------------------
// Release and cycle collection

void ReleaseObject(Object* o) noexcept {
  // A string lives in a block sized by its length, so a plain delete could not give the block back
  // correctly.
  if (o->kind_ == Kind::kString) {
    StringObject::Free(static_cast<StringObject*>(o));
    return;
  }
  if (!(o->flags_ & Object::kTracked)) {
    delete o;
    return;
  }
  auto* g = static_cast<GcObject*>(o);
  // Must come before the queue reuses gc_next. It also clears gc_heap_, so the destructor does not
  // unlink a second time through links that now mean something else.
  if (g->gc_heap_) g->gc_heap_->Unlink(g);
  GcLinks* links = g;
  links->gc_next = tls_release_queue;
  tls_release_queue = links;
  // Deleting an object can drop the last reference to one it holds, which re-enters here. Leaving
  // that one to the outer loop keeps the stack flat: a list nested 100000 deep is freed one level
  // per pass.
  if (tls_releasing) return;
  tls_releasing = true;
  while (tls_release_queue) {
    GcLinks* l = tls_release_queue;
    // Popped before the delete, which frees the node and may push new entries.
    tls_release_queue = l->gc_next;
    delete static_cast<GcObject*>(l);
  }
  tls_releasing = false;
}

// Affects v alone: the values it holds keep their own counts and heap tracking. Inline values need
// nothing.
void Immortalize(const Value& v) {
  Object* o = v.AsObject();
  if (!o) return;
  o->SetImmortal();
  if (o->tracked()) {
    auto* g = static_cast<GcObject*>(o);
    if (g->gc_heap_) g->gc_heap_->Unlink(g);
  }
}

GcObject::GcObject(Kind kind, uint16_t caps) : Object(kind, caps) {
  flags_ |= kTracked;
  gc_heap_ = nullptr;
  gc_prev = gc_next = nullptr;
  // At thread end, with no scoped heap and the default one gone, the object stays unlinked and
  // lives by its reference count alone.
  if (!(tls_current_heap == nullptr && tls_default_heap_gone)) Heap::Current().Link(this);
}

GcObject::~GcObject() {
  // Already null when ReleaseObject did the unlinking; this covers objects destroyed in another
  // way.
  if (gc_heap_) gc_heap_->Unlink(this);
}

// An empty list is the sentinel linked to itself, so Link and Unlink need no null checks.
Heap::Heap() { list_.gc_prev = list_.gc_next = &list_; }

// Appends before the sentinel. The object must not be in a heap's list already, since its links
// are overwritten.
void Heap::Link(GcObject* o) {
  GcLinks* l = o;
  l->gc_next = &list_;
  l->gc_prev = list_.gc_prev;
  list_.gc_prev->gc_next = l;
  list_.gc_prev = l;
  o->gc_heap_ = this;
  ++count_;
}

// The object must be in this heap's list. The null gc_heap_ left behind is how other code knows it
// is unlinked.
void Heap::Unlink(GcObject* o) {
  GcLinks* l = o;
  l->gc_prev->gc_next = l->gc_next;
  l->gc_next->gc_prev = l->gc_prev;
  l->gc_prev = l->gc_next = nullptr;
  o->gc_heap_ = nullptr;
  --count_;
}

// Subtracts the references that tracked objects hold on each other from a copy of the counts;
// whatever remains comes from outside. Say a and b hold each other and a local also holds a:
// counts 2 and 1 become 1 and 0, so a is a root, marking reaches b and both stay. Without the
// local both reach 0 and are freed.
size_t Heap::Collect() {
  if (count_ == 0) return 0;
  auto asGc = [](Object* o) { return static_cast<GcObject*>(o); };
  std::vector<GcObject*> all;
  all.reserve(count_);
  for (GcLinks* l = list_.gc_next; l != &list_; l = l->gc_next) {
    auto* g = static_cast<GcObject*>(l);
    g->gc_refs_ = g->refcount_;
    g->flags_ |= Object::kInCollection;
    all.push_back(g);
  }
  struct Dec final : Visitor {
    GcObject* (*cast)(Object*);
    void Visit(const Value& v) override {
      Object* o = v.AsObject();
      // The flag limits this to objects of this heap. Strings and objects of other heaps are
      // skipped, and a reference held by another heap's object is never subtracted, so it counts
      // as outside.
      if (o && (o->flags_ & Object::kInCollection)) --cast(o)->gc_refs_;
    }
  } dec;
  dec.cast = asGc;
  for (GcObject* g : all) g->Traverse(dec);

  struct Mark final : Visitor {
    GcObject* (*cast)(Object*);
    std::vector<GcObject*>* work;
    void Visit(const Value& v) override {
      Object* o = v.AsObject();
      if (o && (o->flags_ & Object::kInCollection) && !(o->flags_ & Object::kMarked)) {
        // Marked before being pushed, so an object enters the work list at most once and cycles
        // end.
        o->flags_ |= Object::kMarked;
        work->push_back(cast(o));
      }
    }
  } mark;
  std::vector<GcObject*> work;
  mark.cast = asGc;
  mark.work = &work;
  for (GcObject* g : all) {
    if (g->gc_refs_ > 0 && !(g->flags_ & Object::kMarked)) {
      g->flags_ |= Object::kMarked;
      work.push_back(g);
    }
  }
  while (!work.empty()) {
    GcObject* g = work.back();
    work.pop_back();
    g->Traverse(mark);
  }
  std::vector<GcObject*> garbage;
  for (GcObject* g : all) {
    if (!(g->flags_ & Object::kMarked)) {
      ++g->refcount_;  // pinned while its references are dropped
      garbage.push_back(g);
    }
    // Both flags must be cleared on survivors too: a stale mark would make the next collection
    // treat the object as reached without traversing it.
    g->flags_ &= uint8_t(~(Object::kMarked | Object::kInCollection));
  }
  // Dropping references and unpinning are separate passes, so no object in the list is freed while
  // another is still being cleared.
  for (GcObject* g : garbage) g->ClearRefs();
  for (GcObject* g : garbage) {
    // Takes over the pinning reference; its release at the end of the pass frees the object if
    // nothing else holds it.
    Value drop = Value::Adopt(g);
  }
  return garbage.size();
}

namespace {

struct DefaultHeap {
  Heap heap;
  // Runs before the heap member is destroyed, so ~Heap already sees the flag and does not look for
  // a default heap.
  ~DefaultHeap() { tls_default_heap_gone = true; }
};

Heap& DefaultHeapOfThread() {
  thread_local DefaultHeap h;
  return h.heap;
}

}  // namespace

Heap::~Heap() {
  // Dead cycles go first, so they are not handed on with the survivors.
  Collect();
  // Survivors are still referenced from outside: the thread's default heap
  // takes them over, or, when that one is ending, nobody tracks them.
  Heap* dest = nullptr;
  if (!tls_default_heap_gone) {
    Heap& def = DefaultHeapOfThread();
    if (&def != this) dest = &def;
  }
  while (list_.gc_next != &list_) {
    auto* g = static_cast<GcObject*>(static_cast<GcLinks*>(list_.gc_next));
    // Unlinking advances the list head and clears gc_heap_, so a survivor that nobody takes over
    // never refers back to this dead heap.
    Unlink(g);
    if (dest) dest->Link(g);
  }
}

Heap& Heap::Current() {
  if (tls_current_heap) return *tls_current_heap;
  return DefaultHeapOfThread();
}

// Scopes nest by saving the previous heap, so they must end in reverse order on the thread that
// opened them.
HeapScope::HeapScope(Heap& heap) : saved_(tls_current_heap) { tls_current_heap = &heap; }

HeapScope::~HeapScope() { tls_current_heap = saved_; }

// ---------------------------------------------------------------------------
// Value operations

void Value::Freeze() const {
  Object* o = AsObject();
  if (!o) return;
  Freezer f;
  o->Freeze(f);
  // Ends on cyclic values only if an object that is already frozen queues nothing more; a list
  // holding itself would otherwise come back forever.
  while (!f.work_.empty()) {
    Object* n = f.work_.back();
    f.work_.pop_back();
    n->Freeze(f);
  }
}

base::Result<uint32_t> Value::Hash() const {
  // Widened before the addition, so INT32_MAX + 3 does not overflow; the product is cut to 32
  // bits. For example, 1 gives 4 * 12582917 = 50331668.
  if (IsSmallInt()) return uint32_t((uint64_t(int64_t(SmallIntValue())) + 3) * 12582917u);
  if (IsObject()) return object()->Hash();
  if (IsTrue()) return 1u;
  return 0u;  // None, False
}

std::string Value::String() const { return ToString(*this); }

bool Value::Truth() const {
  if (IsSmallInt()) return SmallIntValue() != 0;
  if (IsObject()) return object()->Truth();
  return IsTrue();
}

std::string_view Value::Type() const {
  if (IsSmallInt()) return "int";
  if (IsObject()) return object()->Type();
  if (IsNone()) return "NoneType";
  if (IsBool()) return "bool";
  return "<nil>";
}

// ---------------------------------------------------------------------------
// Strings

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
// The header, the bytes and a terminating NUL; at least 8 bytes after the
// header, for ShortWord.
size_t StringObject::AllocSize(size_t n) { return offsetof(StringObject, data_) + std::max<size_t>(n + 1, 8); }
#pragma GCC diagnostic pop

Value StringObject::Alloc(size_t n, char** data) {
  // The length is held in 32 bits; no string this large fits in memory here.
  if (n > UINT32_MAX - 64) throw std::bad_alloc();
  // Free must compute the same size. Text of 3 bytes takes the 8-byte minimum after the header,
  // text of 10 bytes takes 11 with its NUL.
  void* mem = AllocSmallObject(AllocSize(n));
  auto* o = new (mem) StringObject(uint32_t(n));
  o->data_[n] = 0;
  *data = o->data_;
  return Value::Adopt(o);
}

void StringObject::Free(StringObject* s) noexcept {
  // Read before the destructor ends the object's lifetime.
  const size_t bytes = AllocSize(s->size_);
  s->~StringObject();
  FreeSmallObject(s, bytes);
}

// Not reached: ReleaseObject frees strings through Free.
void StringObject::operator delete(void*) { std::abort(); }

Value StringObject::Make(std::string_view s) {
  char* d;
  Value v = Alloc(s.size(), &d);
  // An empty view may carry a null pointer, which memcpy must not be given even for zero bytes.
  if (!s.empty()) std::memcpy(d, s.data(), s.size());
  return v;
}

Value StringObject::Concat(std::string_view a, std::string_view b) {
  char* d;
  Value v = Alloc(a.size() + b.size(), &d);
  if (!a.empty()) std::memcpy(d, a.data(), a.size());
  if (!b.empty()) std::memcpy(d + a.size(), b.data(), b.size());
  return v;
}

namespace {

Value* ByteStrings() {
  static Value* table = [] {
    auto* t = new Value[256];
    for (int i = 0; i < 256; i++) {
      char c = char(i);
      // Uses Make because MakeString sends single bytes back here, re-entering the table's own
      // initialisation.
      t[i] = StringObject::Make(std::string_view(&c, 1));
      t[i].object()->SetImmortal();
    }
    return t;
  }();
  return table;
}

}  // namespace

Value MakeString(std::string_view s) {
  if (s.size() == 1) return MakeByteString(uint8_t(s[0]));
  return StringObject::Make(s);
}

Value MakeByteString(uint8_t b) { return ByteStrings()[b]; }

Value EmptyString() {
  // The handle is never destroyed, so the string stays usable while the process shuts down.
  static Value* empty = [] {
    auto* v = new Value(StringObject::Make(""));
    v->object()->SetImmortal();
    return v;
  }();
  return *empty;
}

uint32_t HashString(std::string_view s) {
  if (s.size() < 12) {
    uint32_t h = 0;
    // Starts from 0, so the empty string hashes to 0 and "a" to 97 * 16777619 = 1627429043.
    for (unsigned char b : s) h = (h ^ b) * 16777619u;
    return h;
  }
  // A fast word-at-a-time mix; values need not be stable across runs.
  uint64_t h = 0x9E3779B97F4A7C15ull ^ s.size();
  const char* p = s.data();
  size_t n = s.size();
  while (n >= 8) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    h ^= w * 0xC2B2AE3D27D4EB4Full;
    h = ((h << 31) | (h >> 33)) * 0x9E3779B97F4A7C15ull;
    p += 8;
    n -= 8;
  }
  // Takes the last 0 to 7 bytes, padded with zeros; a 20-byte string has had two passes above and
  // leaves 4. The length is part of the starting value, so padding is not confused with real zero
  // bytes.
  uint64_t w = 0;
  std::memcpy(&w, p, n);
  h ^= w * 0x165667B19E3779F9ull;
  h ^= h >> 29;
  h *= 0xBF58476D1CE4E5B9ull;
  h ^= h >> 32;
  return uint32_t(h);
}

uint32_t StringObject::ComputeHash() const {
  uint32_t h = HashString(view());
  __atomic_store_n(&hash_, h, __ATOMIC_RELAXED);
  return h;
}

void Quote(std::string& out, std::string_view s) { base::AppendQuote(out, s); }

std::string Quote(std::string_view s) { return base::Quote(s); }

void StringObject::WriteTo(std::string& out) const { Quote(out, view()); }

base::Result<bool> StringObject::CompareSameType(Token op, const Value& y, int) const {
  // Compares bytes as unsigned, and a proper prefix sorts first: "ab" is less than "abc".
  int c = view().compare(StringText(y));
  return Threeway(op, c);
}

Value StringObject::Slice(int start, int end, int step) const {
  // Needs start <= end, since the difference becomes an unsigned length.
  if (step == 1) return MakeString(view().substr(size_t(start), size_t(end - start)));
  std::string out;
  if (step > 0) {
    for (int i = start; i < end; i += step) out += data_[i];
  } else {
    // Here end is an exclusive lower bound and may be -1: "hello" with start 4, end -1, step -2
    // takes indexes 4, 2, 0 and gives "olh".
    for (int i = start; i > end; i += step) out += data_[i];
  }
  return MakeString(out);
}

base::Result<Value> StringObject::Attr(std::string_view name) const {
  return BuiltinAttr(Value::FromObject(const_cast<StringObject*>(this)), name, StringMethods());
}

std::vector<std::string> StringObject::AttrNames() const { return BuiltinAttrNames(StringMethods()); }

// ---------------------------------------------------------------------------
// Floats

Value MakeFloat(double d) { return Value::Adopt(new FloatObject(d)); }

// One comparison rules out both cases: infinity exceeds the maximum, and any comparison with NaN
// is false.
bool IsFinite(double d) { return std::fabs(d) <= std::numeric_limits<double>::max(); }

// Bools have a kind of their own and are not converted; they give false and 0 like any other
// non-number.
bool AsFloat(const Value& v, double* out) {
  if (v.kind() == Kind::kInt) {
    *out = Int(v).Float();
    return true;
  }
  if (v.kind() == Kind::kFloat) {
    *out = FloatValue(v);
    return true;
  }
  *out = 0;
  return false;
}

std::string FormatFloat(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "+Inf" : "-Inf";
  // The %g form, independent of the process locale.
  char buf[64];
  // Six significant digits: 1234567.0 prints as 1.23457e+06 and 1.0 as 1. The longest result, such
  // as -1.79769e+308, has 13 characters, well within the buffer.
  auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::general, 6);
  return std::string(buf, res.ptr);
}

// The result follows x: -7 and 3 give -1, not 2. A zero divisor gives NaN, not an error.
double FloatMod(double x, double y) { return std::fmod(x, y); }

base::Result<uint32_t> FloatObject::Hash() const {
  // NaN and the infinities have no integer form, so they share one constant.
  if (!IsFinite(value)) return 1618033u;
  return Int::FromFiniteFloat(value).Hash();
}

void FloatObject::WriteTo(std::string& out) const { out += FormatFloat(value); }

base::Result<bool> FloatObject::CompareSameType(Token op, const Value& y, int) const {
  double a = value, b = FloatValue(y);
  // Uses the float operators directly because NaN has no place in a three-way order: with NaN,
  // only NEQ is true.
  switch (op) {
    case Token::LT: return a < b;
    case Token::GT: return a > b;
    case Token::GE: return a >= b;
    case Token::LE: return a <= b;
    case Token::EQL: return a == b;
    case Token::NEQ: return a != b;
    default: return base::Error("unexpected comparison operator " + std::string(TokenText(op)));
  }
}

base::Result<Value> FloatObject::Unary(Token op) const {
  // Returns a new reference to the same object, which is fine because value is const.
  if (op == Token::PLUS) return Value::FromObject(const_cast<FloatObject*>(this));
  if (op == Token::MINUS) return MakeFloat(-value);
  return Value();
}

// ---------------------------------------------------------------------------
// Markers

namespace {

// Has no capability bits, so generic operations find no optional interface on it; code recognises
// it by its kind.
class MandatoryObject final : public Object {
 public:
  MandatoryObject() : Object(Kind::kMandatory, 0) {}
  std::string_view Type() const override { return "mandatory"; }
  base::Result<uint32_t> Hash() const override { return 0u; }
  void WriteTo(std::string& out) const override { out += "mandatory"; }
  bool Truth() const override { return false; }
};

}  // namespace

Value MandatoryValue() {
  static Value* m = [] {
    auto* v = new Value(Value::Adopt(new MandatoryObject()));
    v->object()->SetImmortal();
    return v;
  }();
  return *m;
}

bool IsMandatory(const Value& v) { return v.kind() == Kind::kMandatory; }

Value MakeStringIterable(Value s, bool ords, bool codepoints) {
  return Value::Adopt(new StringIterable(std::move(s), ords, codepoints));
}

// ---------------------------------------------------------------------------
// Errors

base::Error MakeNoSuchAttrError(std::string msg, base::Error cause) {
  return base::Error(std::move(msg), std::move(cause)).WithPayload(std::make_shared<NoSuchAttrError>());
}

// Recognised by the payload's type, not by the text, so the message can be reworded freely.
bool IsNoSuchAttrError(const base::Error& e) { return e.Payload() && dynamic_cast<const NoSuchAttrError*>(e.Payload()); }

std::string_view TokenText(Token t) { return syntax::TokenString(t); }

}  // namespace starlark
