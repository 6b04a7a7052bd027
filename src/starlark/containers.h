// Container values: Tuple, List, Dict, Set, and the range value.
//
//   Value l = NewList({Value::SmallInt(1)});
//   AsList(l)->Append(MakeString("x"));      // checks frozen / iteration
//   Value d = NewDict();
//   AsDict(d)->SetKey(MakeString("k"), l);
//
// Lists, dicts and sets are shared by identity and refuse changes once frozen
// and while an iterator over them is live. Tuples are immutable.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "starlark/hashtable.h"
#include "starlark/value.h"

namespace starlark {

// An immutable sequence whose elements sit in the same memory block as the object. Code that
// builds one fills it through the non-const at() before sharing it.
class Tuple final : public GcObject {
 public:
  // A tuple of n absent elements, to be filled with at() before use.
  static Tuple* Alloc(size_t n);
  static Value Make(std::span<const Value> elems);
  static Value Make(std::vector<Value>&& elems);
  static Value Empty();

  size_t size() const { return size_; }
  // Neither form of at() checks the index.
  const Value& at(size_t i) const { return elems_[i]; }
  Value& at(size_t i) { return elems_[i]; }
  std::span<const Value> elems() const { return {elems_, size_}; }

  std::string_view Type() const override { return "tuple"; }
  void Freeze(Freezer& f) override;
  base::Result<uint32_t> Hash() const override;
  void WriteTo(std::string& out) const override;
  bool Truth() const override { return size_ > 0; }
  base::Result<bool> CompareSameType(Token op, const Value& y, int depth) const override;
  std::unique_ptr<Iterator> Iterate() override;
  int Len() const override { return int(size_); }
  // Expects a non-negative index below size(); GetIndex in eval.cpp resolves negative ones and
  // reports those out of range.
  Value Index(int i) const override { return elems_[i]; }
  Value Slice(int start, int end, int step) const override;
  void Traverse(Visitor& v) const override;
  void ClearRefs() override;

  ~Tuple() override;
  // Alloc takes a block larger than sizeof(Tuple) from the global operator new, so it has to be
  // released through the unsized global delete, with no size taken from the type.
  static void operator delete(void* p) { ::operator delete(p); }

 private:
  // Private, because an object created in any other way than through Alloc would lack the memory
  // for elements beyond the first.
  explicit Tuple(size_t n);
  size_t size_;
  // The first slot of a run of size_ elements that continues past the end of the object. It has to
  // stay the last member, or the extra elements would overwrite whatever follows.
  Value elems_[1];
};

// A growable sequence. Append, Clear and SetIndex go through CheckMutable, whereas elems() and
// AppendUnchecked do not.
class List final : public GcObject {
 public:
  // The flags decide which operations the evaluator tries: kHasSetIndex, for instance, enables
  // item assignment.
  List() : GcObject(Kind::kList, kComparable | kIterable | kSequence | kIndexable | kSliceable | kHasSetIndex | kHasAttrs) {}
  explicit List(std::vector<Value>&& elems) : List() { elems_ = std::move(elems); }

  // Gives direct access without the frozen or iteration check. Call CheckMutable first when the
  // list may already be visible to other code.
  std::vector<Value>& elems() { return elems_; }
  const std::vector<Value>& elems() const { return elems_; }
  bool frozen() const { return frozen_; }
  uint32_t itercount() const { return itercount_; }
  // Fails with "cannot <verb> frozen list" or "cannot <verb> list during iteration".
  base::Error CheckMutable(std::string_view verb) const;
  base::Error Append(Value v);
  base::Error Clear();
  // Appends without the mutability check (a comprehension's fresh list).
  void AppendUnchecked(Value v) { elems_.push_back(std::move(v)); }

  std::string_view Type() const override { return "list"; }
  void Freeze(Freezer& f) override;
  base::Result<uint32_t> Hash() const override;
  void WriteTo(std::string& out) const override;
  // An empty list counts as false.
  bool Truth() const override { return !elems_.empty(); }
  base::Result<bool> CompareSameType(Token op, const Value& y, int depth) const override;
  std::unique_ptr<Iterator> Iterate() override;
  int Len() const override { return int(elems_.size()); }
  // No bounds check; the index has to be resolved beforehand.
  Value Index(int i) const override { return elems_[i]; }
  Value Slice(int start, int end, int step) const override;
  base::Error SetIndex(int i, Value v) override;
  base::Result<Value> Attr(std::string_view name) const override;
  std::vector<std::string> AttrNames() const override;
  void Traverse(Visitor& v) const override;
  void ClearRefs() override;

 private:
  // The friend declaration names a class of the enclosing namespace, so ListIterator cannot move
  // into an anonymous namespace like the other iterators.
  friend class ListIterator;
  std::vector<Value> elems_;
  // Goes from false to true in Freeze and is never reset.
  bool frozen_ = false;
  // Number of counted iterators whose Done has not run yet. While it is above zero, CheckMutable
  // fails.
  mutable uint32_t itercount_ = 0;
};

// A thin value wrapper around a Hashtable: lookup, insertion, freezing and iteration are passed
// straight on.
class Dict final : public GcObject {
 public:
  // Declares kMapping and not kIndexable, so d[k] is looked up through Get and an integer key is
  // never treated as a position.
  Dict() : GcObject(Kind::kDict, kComparable | kIterable | kSequence | kMapping | kHasSetKey | kIterableMapping | kHasAttrs) {}

  Hashtable& table() { return ht_; }
  const Hashtable& table() const { return ht_; }
  base::Result<Value> Delete(const Value& k) { return ht_.Delete(k); }
  base::Error Clear() { return ht_.Clear(); }
  std::vector<Value> Keys() const { return ht_.Keys(); }

  std::string_view Type() const override { return "dict"; }
  void Freeze(Freezer& f) override { ht_.Freeze(f); }
  base::Result<uint32_t> Hash() const override;
  void WriteTo(std::string& out) const override;
  bool Truth() const override { return ht_.Len() > 0; }
  base::Result<bool> CompareSameType(Token op, const Value& y, int depth) const override;
  // Passes the dict itself as a Value along with the request, since the table alone is not a
  // value.
  std::unique_ptr<Iterator> Iterate() override { return ht_.Iterate(Value::FromObject(this)); }
  int Len() const override { return int(ht_.Len()); }
  // A missing key is no error but an absent Value; GetIndex in eval.cpp turns that into the "key
  // ... not in dict" message.
  base::Result<Value> Get(const Value& k) const override { return ht_.Lookup(k); }
  base::Error SetKey(Value k, Value v) override { return ht_.Insert(k, v); }
  std::vector<Value> Items() const override { return ht_.Items(); }
  base::Result<Value> Attr(std::string_view name) const override;
  std::vector<std::string> AttrNames() const override;
  void Traverse(Visitor& v) const override { ht_.Traverse(v); }
  void ClearRefs() override { ht_.ClearRefs(); }

 private:
  Hashtable ht_;
};

// Stores its elements as the keys of a Hashtable, so uniqueness and order come from the table.
class Set final : public GcObject {
 public:
  // Has neither kMapping nor kIndexable, so s[k] is rejected; membership goes through Has.
  Set() : GcObject(Kind::kSet, kComparable | kIterable | kSequence | kHasAttrs) {}

  Hashtable& table() { return ht_; }
  const Hashtable& table() const { return ht_; }
  // The table needs a value for each key, and None fills that place.
  base::Error Insert(const Value& k) { return ht_.Insert(k, Value::None()); }
  base::Result<bool> Has(const Value& k) const;
  base::Result<bool> Delete(const Value& k);
  base::Error Clear() { return ht_.Clear(); }
  std::vector<Value> elems() const { return ht_.Keys(); }
  // A new set of this set's elements followed by the iterator's new ones.
  // The caller owns the iterator and calls its Done.
  base::Result<Value> Union(Iterator& it) const;

  std::string_view Type() const override { return "set"; }
  void Freeze(Freezer& f) override { ht_.Freeze(f); }
  base::Result<uint32_t> Hash() const override;
  void WriteTo(std::string& out) const override;
  bool Truth() const override { return ht_.Len() > 0; }
  base::Result<bool> CompareSameType(Token op, const Value& y, int depth) const override;
  std::unique_ptr<Iterator> Iterate() override { return ht_.Iterate(Value::FromObject(this)); }
  int Len() const override { return int(ht_.Len()); }
  base::Result<Value> Attr(std::string_view name) const override;
  std::vector<std::string> AttrNames() const override;
  void Traverse(Visitor& v) const override { ht_.Traverse(v); }
  void ClearRefs() override { ht_.ClearRefs(); }

 private:
  Hashtable ht_;
};

// The immutable arithmetic sequence made by range().
class Range final : public Object {
 public:
  // Needs a step other than zero, because the length is computed here by dividing by it.
  Range(int64_t start, int64_t stop, int64_t step);
  int64_t start() const { return start_; }
  int64_t stop() const { return stop_; }
  int64_t step() const { return step_; }
  int64_t len() const { return len_; }
  // Membership of an integer value.
  bool Contains(const Value& x) const;

  std::string_view Type() const override { return "range"; }
  base::Result<uint32_t> Hash() const override;
  void WriteTo(std::string& out) const override;
  // Judged by the length, not by the bounds: range(5, 5) and range(5, 0) are false.
  bool Truth() const override { return len_ > 0; }
  base::Result<bool> CompareSameType(Token op, const Value& y, int depth) const override;
  std::unique_ptr<Iterator> Iterate() override;
  int Len() const override { return int(len_); }
  Value Index(int i) const override;
  Value Slice(int start, int end, int step) const override;

 private:
  // len_ is derived from the other three once, at construction; nothing changes any of the four
  // later.
  int64_t start_, stop_, step_, len_;
};
// The number of elements of range(start, stop, step); step != 0.
int64_t RangeLen(int64_t start, int64_t stop, int64_t step);
// Does not check step, so callers must rule out zero first.
Value MakeRange(int64_t start, int64_t stop, int64_t step);

// A string's elems / elem_ords / codepoints / codepoint_ords view.
class StringIterable final : public GcObject {
 public:
  // Only kIterable is declared: a view can be looped over but not indexed, sliced or compared. It
  // keeps the string and decodes nothing until an iterator runs.
  StringIterable(Value s, bool ords, bool codepoints)
      : GcObject(Kind::kStringIterable, kIterable), s_(std::move(s)), ords_(ords), codepoints_(codepoints) {}
  // Depends on codepoints_ alone, so the ords variants report the same type name as the plain
  // ones.
  std::string_view Type() const override { return codepoints_ ? "codepoints" : "elems"; }
  base::Result<uint32_t> Hash() const override;
  void WriteTo(std::string& out) const override;
  std::unique_ptr<Iterator> Iterate() override;
  void Traverse(Visitor& v) const override { v.Visit(s_); }
  void ClearRefs() override { s_ = Value(); }
  const Value& str() const { return s_; }
  bool ords() const { return ords_; }
  bool codepoints() const { return codepoints_; }

 private:
  Value s_;
  bool ords_, codepoints_;
};

Value NewList(std::vector<Value>&& elems = {});
Value NewList(std::initializer_list<Value> elems);
// The hint sizes the table in advance; zero, the default, skips that step.
Value NewDict(size_t size_hint = 0);
Value NewSet(size_t size_hint = 0);

// The As functions test the kind and return nullptr on a mismatch, so they serve as both check and
// cast. The pointer is borrowed: it is usable only while some Value keeps the object alive.
inline List* AsList(const Value& v) { return v.kind() == Kind::kList ? static_cast<List*>(v.object()) : nullptr; }
inline Dict* AsDict(const Value& v) { return v.kind() == Kind::kDict ? static_cast<Dict*>(v.object()) : nullptr; }
inline Set* AsSet(const Value& v) { return v.kind() == Kind::kSet ? static_cast<Set*>(v.object()) : nullptr; }
inline Tuple* AsTuple(const Value& v) { return v.kind() == Kind::kTuple ? static_cast<Tuple*>(v.object()) : nullptr; }
inline Range* AsRange(const Value& v) { return v.kind() == Kind::kRange ? static_cast<Range*>(v.object()) : nullptr; }

// Two-element tuple.
Value MakePair(Value a, Value b);

// Appends the elements of an iterable to a list (a list argument is taken as
// it is when the step begins, so l += l doubles l). No mutability check.
void ListExtend(List& l, const Value& iterable);

}  // namespace starlark
