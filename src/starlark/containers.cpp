/*
 * Implements the tuple, list, dict, set, range and string-view values: construction, hashing,
 * comparison, slicing, attributes and iteration. Tuples and lists share one element-by-element
 * comparison, while dicts and sets leave storage and lookup to a Hashtable and add the value
 * behaviour on top. A list counts its live iterators: Iterate raises the count, the iterator's
 * Done lowers it, and the checked mutators refuse to run until it is back to zero. Slice and index
 * methods expect bounds that are already normalised, as SliceValue, GetIndex and SetIndex in
 * eval.cpp supply them.
 */
#include "starlark/containers.h"

#include <new>

#include "starlark/function.h"
#include "starlark/int.h"
#include "base/utf8.h"

namespace starlark {

namespace {

// Deeply nested tuples would otherwise recurse without bound while hashing.
constexpr int kMaxHashDepth = 1000;
// Counts the Tuple::Hash calls now active on this thread. Hash has no depth parameter and nested
// tuples are reached through Value::Hash, so the depth has to live outside the call.
thread_local int tls_hash_depth = 0;

base::Error OrderNotImplemented(Token op, std::string_view type) {
  std::string t(type);
  return base::Error(t + " " + std::string(TokenText(op)) + " " + t + " not implemented");
}

// Compares element by element until the first unequal pair, which alone decides the result; if
// there is none, the lengths decide. For [1, 3] < [1, 2, 9] the pair at index 1 differs, so the
// answer is that of 3 < 2, false, and the 9 is never looked at.
base::Result<bool> SequenceCompare(Token op, std::span<const Value> x, std::span<const Value> y, int depth) {
  // Sequences of different lengths cannot be equal, so equality tests skip the elements. Ordering
  // tests must still walk the common prefix.
  if (x.size() != y.size() && (op == Token::EQL || op == Token::NEQ)) return op == Token::NEQ;
  size_t n = std::min(x.size(), y.size());
  for (size_t k = 0; k < n; k++) {
    // Nested comparisons get one level less, so the depth budget shrinks with nesting and not with
    // length.
    base::Result<bool> eq = EqualDepth(x[k], y[k], depth - 1);
    if (!eq.ok()) return eq;
    if (!*eq) {
      if (op == Token::EQL) return false;
      if (op == Token::NEQ) return true;
      return CompareDepth(op, x[k], y[k], depth - 1);
    }
  }
  // The common prefix is equal, so the shorter sequence sorts first: [1, 2] against [1, 2, 3]
  // gives d = -1, which makes LT true.
  int64_t d = int64_t(x.size()) - int64_t(y.size());
  return Threeway(op, (d > 0) - (d < 0));
}

// Passes the selected elements to out in visiting order; end is exclusive in both directions.
// Start 4, end -1, step -2 visits 4, 2, 0, which is why a downward walk needs -1 as its end to
// reach element 0.
template <class Out>
void StridedCopy(std::span<const Value> elems, int start, int end, int step, Out&& out) {
  if (step > 0) {
    for (int i = start; i < end; i += step) out(elems[size_t(i)]);
  } else {
    for (int i = start; i > end; i += step) out(elems[size_t(i)]);
  }
}

// Holds the tuple as a Value, not as a bare pointer. Tuples keep no count of live iterators, so
// Done has nothing to undo.
class TupleIterator final : public Iterator {
 public:
  explicit TupleIterator(Value t) : t_(std::move(t)) {}
  bool Next(Value* out) override {
    const Tuple* t = static_cast<const Tuple*>(t_.object());
    if (i_ >= t->size()) return false;
    *out = t->at(i_++);
    return true;
  }
  void Done() override {}

 private:
  Value t_;
  size_t i_ = 0;
};

}  // namespace

// ---------------------------------------------------------------------------
// Tuple

Tuple::Tuple(size_t n) : GcObject(Kind::kTuple, kComparable | kIterable | kSequence | kIndexable | kSliceable), size_(n) {
  Value* p = elems_;
  // Element 0 is a declared member and is already constructed here; only the slots in the extra
  // memory from Alloc need placement new.
  for (size_t i = 1; i < n; i++) new (p + i) Value();
}

Tuple::~Tuple() {
  Value* p = elems_;
  // Mirrors the constructor: element 0 is destroyed as a member, so starting at 0 would destroy it
  // twice.
  for (size_t i = 1; i < size_; i++) p[i].~Value();
}

// Obtains one block for the object and its elements. The type already contains one slot, so n = 3
// adds room for two more, while n = 0 and n = 1 add none. The caller gets a raw pointer and passes
// it to Value::Adopt once the elements are filled in.
Tuple* Tuple::Alloc(size_t n) {
  size_t extra = n > 1 ? n - 1 : 0;
  void* mem = ::operator new(sizeof(Tuple) + extra * sizeof(Value));
  return new (mem) Tuple(n);
}

Value Tuple::Make(std::span<const Value> elems) {
  Tuple* t = Alloc(elems.size());
  Value* p = t->elems_;
  for (size_t i = 0; i < elems.size(); i++) p[i] = elems[i];
  return Value::Adopt(t);
}

Value Tuple::Make(std::vector<Value>&& elems) {
  Tuple* t = Alloc(elems.size());
  Value* p = t->elems_;
  for (size_t i = 0; i < elems.size(); i++) p[i] = std::move(elems[i]);
  return Value::Adopt(t);
}

Value Tuple::Empty() { return Value::Adopt(Alloc(0)); }

// The tuple has no frozen flag of its own; only its elements, which may be mutable lists or dicts,
// need to reach the freezer.
void Tuple::Freeze(Freezer& f) {
  for (const Value& v : elems()) f.Add(v);
}

// Mixes the element hashes with a multiplier that changes after each element, so the position of
// an element counts as well as its value. An unhashable element, such as a list, makes the whole
// tuple unhashable.
base::Result<uint32_t> Tuple::Hash() const {
  if (tls_hash_depth >= kMaxHashDepth) return base::Error("tuple is nested too deeply to hash");
  ++tls_hash_depth;
  uint32_t x = 0x345678, mult = 1000003;
  uint32_t n = uint32_t(size_);
  for (const Value& e : elems()) {
    base::Result<uint32_t> h = e.Hash();
    if (!h.ok()) {
      // Each exit after the increment has to undo it, or later hashes on this thread would start
      // with a depth that is too high.
      --tls_hash_depth;
      return h;
    }
    x = x ^ (*h * mult);
    mult += 82520 + n + n;
  }
  --tls_hash_depth;
  return x;
}

void Tuple::WriteTo(std::string& out) const { WriteValue(out, Value::FromObject(const_cast<Tuple*>(this))); }

base::Result<bool> Tuple::CompareSameType(Token op, const Value& y, int depth) const {
  return SequenceCompare(op, elems(), static_cast<const Tuple*>(y.object())->elems(), depth);
}

std::unique_ptr<Iterator> Tuple::Iterate() {
  return std::make_unique<TupleIterator>(Value::FromObject(this));
}

// Needs start <= end when step is 1, since the difference becomes an unsigned length. SliceValue
// ensures this by raising end to start.
Value Tuple::Slice(int start, int end, int step) const {
  if (step == 1) return Make(elems().subspan(size_t(start), size_t(end - start)));
  std::vector<Value> out;
  StridedCopy(elems(), start, end, step, [&](const Value& v) { out.push_back(v); });
  return Make(std::move(out));
}

void Tuple::Traverse(Visitor& v) const {
  for (const Value& e : elems()) v.Visit(e);
}

// Leaves size_ as it is, so the tuple keeps its length but its elements become absent.
void Tuple::ClearRefs() {
  Value* p = elems_;
  for (size_t i = 0; i < size_; i++) p[i] = Value();
}

Value MakePair(Value a, Value b) {
  Tuple* t = Tuple::Alloc(2);
  t->at(0) = std::move(a);
  t->at(1) = std::move(b);
  return Value::Adopt(t);
}

// ---------------------------------------------------------------------------
// List

class ListIterator final : public Iterator {
 public:
  // Next checks the index against the current size on each call. Whoever called Iterate must call
  // Done when finished, or the list goes on refusing changes.
  explicit ListIterator(Value l) : l_(std::move(l)) {}
  bool Next(Value* out) override {
    const List* l = static_cast<const List*>(l_.object());
    if (i_ >= l->elems_.size()) return false;
    *out = l->elems_[i_++];
    return true;
  }
  void Done() override {
    List* l = static_cast<List*>(l_.object());
    // Iterate does not count on a frozen list, so there is nothing to take back here. If the list
    // was frozen during the loop, the count stays raised, which has no effect because CheckMutable
    // tests frozen_ first. The test against zero keeps the unsigned count from wrapping.
    if (!l->frozen_ && l->itercount_ > 0) l->itercount_--;
  }

 private:
  Value l_;
  size_t i_ = 0;
};

// An empty error means that the change may go ahead. The verb is put into the message as given, so
// it has to read well before "frozen list", as "append to" does.
base::Error List::CheckMutable(std::string_view verb) const {
  if (frozen_) return base::Error("cannot " + std::string(verb) + " frozen list");
  if (itercount_ > 0) return base::Error("cannot " + std::string(verb) + " list during iteration");
  return {};
}

base::Error List::Append(Value v) {
  BASE_RETURN_IF_ERROR(CheckMutable("append to"));
  elems_.push_back(std::move(v));
  return {};
}

base::Error List::Clear() {
  BASE_RETURN_IF_ERROR(CheckMutable("clear"));
  std::vector<Value> dropped;
  // Swapping first means that the old elements are destroyed at the end of the function, when the
  // list is already empty and consistent.
  dropped.swap(elems_);
  // Gives the emptied list its former capacity again, so refilling it to the same size needs no
  // reallocation.
  elems_.reserve(dropped.capacity());
  return {};
}

void List::Freeze(Freezer& f) {
  if (frozen_) return;
  // The flag is set before the elements are handed over, so a list that contains itself returns at
  // once when it is reached again.
  frozen_ = true;
  for (const Value& v : elems_) f.Add(v);
}

base::Result<uint32_t> List::Hash() const { return base::Error("unhashable type: list"); }

void List::WriteTo(std::string& out) const { WriteValue(out, Value::FromObject(const_cast<List*>(this))); }

base::Result<bool> List::CompareSameType(Token op, const Value& y, int depth) const {
  return SequenceCompare(op, elems_, static_cast<const List*>(y.object())->elems_, depth);
}

std::unique_ptr<Iterator> List::Iterate() {
  // The count blocks changes until Done runs. A frozen list needs no such guard, and leaving its
  // count alone avoids writing to it.
  if (!frozen_) itercount_++;
  return std::make_unique<ListIterator>(Value::FromObject(this));
}

// The result is a new, unfrozen list even when the source is frozen; the elements themselves are
// shared, not cloned.
Value List::Slice(int start, int end, int step) const {
  std::vector<Value> out;
  if (step == 1) {
    if (end > start) out.assign(elems_.begin() + start, elems_.begin() + end);
  } else {
    StridedCopy(elems_, start, end, step, [&](const Value& v) { out.push_back(v); });
  }
  return NewList(std::move(out));
}

// Expects i to be within 0 and size - 1 already. The mutability check comes first, so a refused
// assignment leaves the old element in place.
base::Error List::SetIndex(int i, Value v) {
  BASE_RETURN_IF_ERROR(CheckMutable("assign to element of"));
  elems_[size_t(i)] = std::move(v);
  return {};
}

base::Result<Value> List::Attr(std::string_view name) const {
  return BuiltinAttr(Value::FromObject(const_cast<List*>(this)), name, ListMethods());
}

std::vector<std::string> List::AttrNames() const { return BuiltinAttrNames(ListMethods()); }

void List::Traverse(Visitor& v) const {
  for (const Value& e : elems_) v.Visit(e);
}

// Skips CheckMutable, so it also empties a frozen list. The elements are dropped from the local
// vector after elems_ is already empty.
void List::ClearRefs() {
  std::vector<Value> dropped;
  dropped.swap(elems_);
}

Value NewList(std::vector<Value>&& elems) { return Value::Adopt(new List(std::move(elems))); }

Value NewList(std::initializer_list<Value> elems) { return NewList(std::vector<Value>(elems)); }

void ListExtend(List& l, const Value& iterable) {
  if (const List* src = AsList(iterable)) {
    // Index-based: the source may be the list itself (l += l).
    size_t n = src->elems().size();
    std::vector<Value>& dst = l.elems();
    // Reserving up front keeps push_back from reallocating while it reads from the same vector in
    // l += l. Asking for at least double the capacity keeps repeated small extensions cheap: size
    // 4, capacity 4 and n = 1 reserve 8, not 5.
    if (dst.capacity() < dst.size() + n) dst.reserve(std::max(dst.size() + n, 2 * dst.capacity()));
    for (size_t i = 0; i < n; i++) dst.push_back(src->elems()[i]);
    return;
  }
  IteratorPtr it = Iterate(iterable);
  // A value that cannot be iterated leaves the list unchanged and reports no error, so a caller
  // that wants one has to test for it.
  if (!it) return;
  Value x;
  while (it.Next(&x)) l.elems().push_back(x);
}

// ---------------------------------------------------------------------------
// Dict

Value NewDict(size_t size_hint) {
  auto* d = new Dict();
  // With a hint of zero the table is left as its constructor made it.
  if (size_hint > 0) d->table().Init(size_hint);
  return Value::Adopt(d);
}

base::Result<uint32_t> Dict::Hash() const { return base::Error("unhashable type: dict"); }

void Dict::WriteTo(std::string& out) const { WriteValue(out, Value::FromObject(const_cast<Dict*>(this))); }

// Two dicts are equal when they have the same number of entries and each key of this one maps to
// an equal value in the other; insertion order plays no part. Only equality is defined, so an
// ordering operator yields an error.
base::Result<bool> Dict::CompareSameType(Token op, const Value& y, int depth) const {
  if (op != Token::EQL && op != Token::NEQ) return OrderNotImplemented(op, Type());
  const Dict* other = static_cast<const Dict*>(y.object());
  bool equal = true;
  if (ht_.Len() != other->ht_.Len()) {
    equal = false;
  } else {
    base::Error failure;
    bool stop = false;
    ht_.ForEach([&](const Value& k, const Value& v) {
      // The callback cannot end the ForEach walk, so stop turns the remaining calls into no-ops
      // once the answer or an error is known.
      if (stop) return;
      base::Result<Value> w = other->ht_.Lookup(k);
      if (!w.ok() || w->IsAbsent()) {
        equal = false;
        stop = true;
        return;
      }
      base::Result<bool> eq = EqualDepth(v, *w, depth - 1);
      if (!eq.ok()) {
        failure = eq.error();
        stop = true;
      } else if (!*eq) {
        equal = false;
        stop = true;
      }
    });
    // An error from a value comparison takes precedence over the equality result.
    if (failure) return failure;
  }
  return op == Token::EQL ? equal : !equal;
}

base::Result<Value> Dict::Attr(std::string_view name) const {
  return BuiltinAttr(Value::FromObject(const_cast<Dict*>(this)), name, DictMethods());
}

std::vector<std::string> Dict::AttrNames() const { return BuiltinAttrNames(DictMethods()); }

// ---------------------------------------------------------------------------
// Set

Value NewSet(size_t size_hint) {
  auto* s = new Set();
  if (size_hint > 0) s->table().Init(size_hint);
  return Value::Adopt(s);
}

base::Result<bool> Set::Has(const Value& k) const {
  base::Result<Value> v = ht_.Lookup(k);
  if (!v.ok()) return v.error();
  return v->IsPresent();
}

// The bool tells whether the element was there; deleting a missing one is not an error.
base::Result<bool> Set::Delete(const Value& k) {
  base::Result<Value> v = ht_.Delete(k);
  if (!v.ok()) return v.error();
  return v->IsPresent();
}

// Inserts this set's elements first and the iterator's after them, which gives the result its
// order. The operand itself is not changed, and the first failed insertion discards the new set.
base::Result<Value> Set::Union(Iterator& it) const {
  Value out = NewSet();
  Set* s = AsSet(out);
  base::Error err;
  ht_.ForEach([&](const Value& k, const Value&) {
    if (!err) err = s->Insert(k);
  });
  if (err) return err;
  Value x;
  while (it.Next(&x)) BASE_RETURN_IF_ERROR(s->Insert(x));
  return out;
}

base::Result<uint32_t> Set::Hash() const { return base::Error("unhashable type: set"); }

void Set::WriteTo(std::string& out) const { WriteValue(out, Value::FromObject(const_cast<Set*>(this))); }

base::Result<bool> Set::CompareSameType(Token op, const Value& y, int) const {
  if (op != Token::EQL && op != Token::NEQ) return OrderNotImplemented(op, Type());
  const Set* other = static_cast<const Set*>(y.object());
  bool equal = ht_.Len() == other->ht_.Len();
  // Keys are unique, so equal sizes plus every key of this set being found in the other prove
  // equality; no second pass is needed.
  if (equal) {
    ht_.ForEach([&](const Value& k, const Value&) {
      if (!equal) return;
      base::Result<bool> has = other->Has(k);
      if (!has.ok() || !*has) equal = false;
    });
  }
  return op == Token::EQL ? equal : !equal;
}

base::Result<Value> Set::Attr(std::string_view name) const {
  return BuiltinAttr(Value::FromObject(const_cast<Set*>(this)), name, SetMethods());
}

std::vector<std::string> Set::AttrNames() const { return BuiltinAttrNames(SetMethods()); }

// ---------------------------------------------------------------------------
// Range

int64_t RangeLen(int64_t start, int64_t stop, int64_t step) {
  // Subtracting 1 before dividing makes stop exclusive: range(0, 10, 3) gives 9 / 3 + 1 = 4
  // elements, and range(0, 9, 3) gives 8 / 3 + 1 = 3.
  if (step > 0) return stop > start ? (stop - 1 - start) / step + 1 : 0;
  // The same count with the roles swapped: range(10, 0, -3) gives 9 / 3 + 1 = 4, for 10, 7, 4 and
  // 1.
  return start > stop ? (start - 1 - stop) / (-step) + 1 : 0;
}

Range::Range(int64_t start, int64_t stop, int64_t step)
    : Object(Kind::kRange, kComparable | kIterable | kSequence | kIndexable | kSliceable),
      start_(start),
      stop_(stop),
      step_(step),
      len_(RangeLen(start, stop, step)) {}

Value MakeRange(int64_t start, int64_t stop, int64_t step) { return Value::Adopt(new Range(start, stop, step)); }

bool Range::Contains(const Value& x) const {
  if (!x.IsSmallInt()) return false;
  // Works out which index the value would have. In range(10, 0, -3) the value 4 gives d = -6, q =
  // 2, r = 0 and is contained, while 13 gives q = -1 and lies before the start.
  int64_t d = int64_t(x.SmallIntValue()) - start_;
  int64_t q = d / step_, r = d % step_;
  return r == 0 && q >= 0 && q < len_;
}

base::Result<uint32_t> Range::Hash() const { return base::Error("unhashable: range"); }

void Range::WriteTo(std::string& out) const {
  // Prints the shortest form that rebuilds the range, leaving out a step of 1 and then a start of
  // 0.
  if (step_ != 1) {
    out += "range(" + std::to_string(start_) + ", " + std::to_string(stop_) + ", " + std::to_string(step_) + ")";
  } else if (start_ != 0) {
    out += "range(" + std::to_string(start_) + ", " + std::to_string(stop_) + ")";
  } else {
    out += "range(" + std::to_string(stop_) + ")";
  }
}

base::Result<bool> Range::CompareSameType(Token op, const Value& y, int) const {
  if (op != Token::EQL && op != Token::NEQ) return OrderNotImplemented(op, Type());
  const Range* r = static_cast<const Range*>(y.object());
  // Compares the elements produced, not the arguments: range(0, 9, 2) equals range(0, 10, 2), all
  // empty ranges are equal, and with a single element the step does not matter.
  bool eq = len_ == r->len_ && (len_ == 0 || (start_ == r->start_ && (len_ == 1 || step_ == r->step_)));
  return op == Token::EQL ? eq : !eq;
}

namespace {

class RangeIterator final : public Iterator {
 public:
  explicit RangeIterator(Value r) : r_(std::move(r)) {}
  bool Next(Value* out) override {
    const Range* r = static_cast<const Range*>(r_.object());
    if (i_ >= r->len()) return false;
    *out = r->Index(int(i_++));
    return true;
  }
  void Done() override {}

 private:
  Value r_;
  int64_t i_ = 0;
};

}  // namespace

std::unique_ptr<Iterator> Range::Iterate() { return std::make_unique<RangeIterator>(Value::FromObject(this)); }

// The product is formed in 64 bits; i is expected to be below len_.
Value Range::Index(int i) const { return Int::FromInt64(start_ + int64_t(i) * step_).value(); }

// Turns index bounds into values without visiting elements. For range(0, 10, 2)[::-1] the bounds
// are 4, -1, -1, which gives range(8, -2, -2): 8, 6, 4, 2, 0.
Value Range::Slice(int start, int end, int step) const {
  return MakeRange(start_ + step_ * start, start_ + step_ * end, step_ * step);
}

// ---------------------------------------------------------------------------
// String views

base::Result<uint32_t> StringIterable::Hash() const { return base::Error("unhashable: " + std::string(Type())); }

void StringIterable::WriteTo(std::string& out) const {
  Quote(out, StringText(s_));
  // The two parts join into one of four method names, such as .elems() or .codepoint_ords().
  out += codepoints_ ? ".codepoint" : ".elem";
  out += ords_ ? "_ords()" : "s()";
}

namespace {

// Walks the text by byte offset. In byte mode a step is one byte; in code point mode it is the
// size of the decoded rune. The ords flag selects numbers over short strings.
class StringIterator final : public Iterator {
 public:
  StringIterator(Value s, bool ords, bool codepoints) : s_(std::move(s)), ords_(ords), codepoints_(codepoints) {}
  bool Next(Value* out) override {
    std::string_view s = StringText(s_);
    if (i_ >= s.size()) return false;
    if (!codepoints_) {
      uint8_t b = uint8_t(s[i_++]);
      *out = ords_ ? Value::SmallInt(b) : MakeByteString(b);
      return true;
    }
    base::DecodedRune r = base::DecodeRuneAt(s, i_);
    *out = ords_ ? Value::SmallInt(int32_t(r.rune)) : MakeString(s.substr(i_, size_t(r.size)));
    // Advances only after substr has used the old offset.
    i_ += size_t(r.size);
    return true;
  }
  void Done() override {}

 private:
  Value s_;
  bool ords_, codepoints_;
  size_t i_ = 0;
};

}  // namespace

std::unique_ptr<Iterator> StringIterable::Iterate() { return std::make_unique<StringIterator>(s_, ords_, codepoints_); }

}  // namespace starlark
