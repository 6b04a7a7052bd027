/*
 * Implements the JSON value: construction, copying, numeric conversion, array and object editing,
 * path access and equality. A value is 16 bytes, and its last byte holds the tag together with
 * either an inline length or storage flags. Longer text and container slots live in separate
 * blocks, owned by the value or borrowed from an arena that the document root owns. Mutating calls
 * go through Touch first, so that Destroy knows whether a document may hold memory outside its
 * arena. Large objects also carry a hash index in their block header, which must follow each
 * change of member positions.
 */
#include "json/value.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "base/random.h"
#include "json/number.h"
#include "json/scan_tables.h"
#include "json/value_internal.h"

namespace json {

namespace {

using VA = ValueAccess;

// Gives failed mutations something to return a reference to. It is reset to null on each call, so
// a write to it never reaches a document and is gone at the next call.
Value& ScratchNull() {
  thread_local Value v;
  v = Value();
  return v;
}

}  // namespace

std::string_view KindName(Kind k) {
  switch (k) {
    case Kind::kNull: return "null";
    case Kind::kBool: return "bool";
    case Kind::kNumber: return "number";
    case Kind::kString: return "string";
    case Kind::kArray: return "array";
    case Kind::kObject: return "object";
  }
  return "null";
}

// Short text sits in the value itself, with its length in the upper four bits of the last byte: 5
// characters give 0x50 combined with the tag. Longer text gets its own malloc block. No
// terminating zero is stored.
void Value::InitChars(const char* s, size_t n, uint8_t inline_tag, uint8_t heap_tag) {
  Zero();
  if (n <= kInlineMax) {
    if (n) std::memcpy(raw_, s, n);
    raw_[15] = static_cast<uint8_t>((n << 4) | inline_tag);
    return;
  }
  char* p = static_cast<char*>(std::malloc(n));
  if (!p) throw std::bad_alloc();
  std::memcpy(p, s, n);
  SetHeap(p, n, heap_tag);
}

Value::Value(long long v) {
  // The longest 64-bit integers take 20 characters, sign included, so to_chars cannot run out of
  // room.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  InitChars(buf, static_cast<size_t>(r.ptr - buf), kTagNumInline, kTagNumHeap);
}

Value::Value(unsigned long long v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  InitChars(buf, static_cast<size_t>(r.ptr - buf), kTagNumInline, kTagNumHeap);
}

Value::Value(double v) {
  if (std::isfinite(v)) {
    VA::InitDouble(*this, v);
  } else {
    // JSON has no spelling for NaN or infinity, so no number is stored.
    Zero();
  }
}

base::Result<Value> Value::Number(std::string_view text) {
  // Checked first so that a number value cannot hold text outside the JSON number grammar.
  if (!internal::IsNumberLiteral(text)) {
    return base::Error("json: invalid number literal " + std::string(text));
  }
  Value v;
  VA::InitNumberText(v, text.data(), text.size());
  return v;
}

Value Value::Array() {
  Value v;
  v.SetTag(kTagArray);
  return v;
}

Value Value::Object() {
  Value v;
  v.SetTag(kTagObject);
  return v;
}

Value::Value(const Value& other) {
  std::memcpy(raw_, other.raw_, sizeof raw_);
  // Inline values are complete after the byte copy; the tags from here on refer to outside memory.
  if (Tag() < kTagFirstOwning) return;
  // A copy owns all of its memory, wherever the original lives.
  raw_[15] &= static_cast<uint8_t>(~kArenaBit);
  switch (other.Tag()) {
    case kTagNumHeap:
    case kTagStrHeap: {
      size_t n = other.HeapSize();
      char* p = static_cast<char*>(std::malloc(n));
      if (!p) throw std::bad_alloc();
      std::memcpy(p, other.Ptr(), n);
      SetPtr(p);
      break;
    }
    case kTagArray:
    case kTagObject: {
      const size_t n = other.Count();
      // The copied bits still describe the other value's block. They are cleared before a new
      // block is set, and an empty container keeps a null pointer.
      raw_[15] &= static_cast<uint8_t>(~kHeaderBit);
      SetPtr(nullptr);
      if (n == 0) break;
      // The new block has exactly n slots and starts with count 0; the count then rises as each
      // element is constructed.
      VA::SetSlots(*this, VA::NewBlock(Tag(), n, nullptr, true), 0, true, false);
      if (Tag() == kTagArray) {
        for (size_t i = 0; i < n; i++) {
          new (VA::Items(*this) + i) Value(VA::Items(other)[i]);
          SetCount(i + 1);
        }
      } else {
        for (size_t i = 0; i < n; i++) {
          new (VA::Members(*this) + i) Member(VA::Members(other)[i]);
          SetCount(i + 1);
        }
        // The index is rebuilt rather than copied, since it sits in a separate allocation of the
        // original.
        if (VA::IndexOf(other)) VA::BuildIndex(*this, false);
      }
      break;
    }
    default:
      break;
  }
}

void Value::MoveOutOfArena(Value& other) noexcept {
  new (this) Value(static_cast<const Value&>(other));
  other.Destroy();  // frees what the arena does not hold (indexes, later additions)
}

Value& Value::operator=(const Value& other) {
  if (this != &other) {
    // Copying first leaves this value untouched if an allocation throws, and it also works when
    // the source is one of its own elements.
    Value copy(other);
    *this = std::move(copy);
  }
  return *this;
}

Value& Value::operator=(Value&& other) noexcept {
  if (this == &other) return *this;
  // `other` may live inside this value; take it out before destroying.
  uint8_t tmp[16];
  // Arena memory can go away with its document, so an arena value is deep-copied; any other value
  // just hands over its 16 bytes.
  if (other.InArena()) {
    Value copy(static_cast<const Value&>(other));
    std::memcpy(tmp, copy.raw_, sizeof tmp);
    // Ownership has passed to tmp, so the local copy must not free the memory when it goes out of
    // scope.
    copy.Zero();
    other.Destroy();
  } else {
    std::memcpy(tmp, other.raw_, sizeof tmp);
    other.Zero();
  }
  if (Tag() >= kTagFirstOwning) Destroy();
  std::memcpy(raw_, tmp, sizeof raw_);
  return *this;
}

void Value::Destroy() noexcept {
  const bool borrowed = (raw_[15] & kArenaBit) != 0;
  switch (Tag()) {
    case kTagNumHeap:
    case kTagStrHeap:
      if (!borrowed) std::free(Ptr());
      break;
    case kTagArray:
    case kTagObject: {
      if (!Ptr()) break;
      // Read before FreeBlock, because the pointer is stored in the block's header. Borrowed
      // containers never own an arena.
      Arena* owned = !borrowed && HasHeader() ? VA::Header(*this)->arena : nullptr;
      // A document nobody could change holds nothing but arena memory.
      if (!owned || owned->dirty) {
        // Elements are destroyed one by one when there is no owned arena, or when a mutable access
        // may have put heap memory into the document.
        const size_t n = Count();
        if (Tag() == kTagArray) {
          Value* it = VA::Items(*this);
          for (size_t i = 0; i < n; i++) {
            if (it[i].Tag() >= kTagFirstOwning) it[i].Destroy();
          }
        } else {
          Member* m = VA::Members(*this);
          for (size_t i = 0; i < n; i++) {
            if (m[i].key_.Tag() >= kTagFirstOwning) m[i].key_.Destroy();
            if (m[i].value.Tag() >= kTagFirstOwning) m[i].value.Destroy();
          }
        }
      }
      VA::FreeBlock(*this);
      delete owned;  // the document root: its arena may hold the block as well
      break;
    }
    default:
      break;
  }
  Zero();
}

// Only a document's root needs to note it: a mutable reference to any part
// of the document is handed out by the root first.
void Value::Touch() {
  // The root is the container that has a header and is not itself borrowed from an arena.
  if ((Tag() == kTagArray || Tag() == kTagObject) && HasHeader() && (raw_[15] & kArenaBit) == 0) {
    if (Arena* arena = VA::Header(*this)->arena) arena->dirty = true;
  }
}

Kind Value::kind() const {
  switch (Tag()) {
    case kTagNull: return Kind::kNull;
    case kTagBool: return Kind::kBool;
    case kTagNumInline:
    case kTagNumHeap:
    case kTagNumDouble: return Kind::kNumber;
    case kTagStrInline:
    case kTagStrHeap: return Kind::kString;
    case kTagArray: return Kind::kArray;
    default: return Kind::kObject;
  }
}

std::string Value::number_text() const {
  switch (Tag()) {
    case kTagNumInline:
    case kTagNumHeap:
      return std::string(Chars());
    case kTagNumDouble: {
      std::string s;
      AppendFloat(s, VA::Double(*this), 64);
      return s;
    }
    default:
      return std::string();
  }
}

namespace {

base::Error RangeError(const Value& v, std::string_view type) {
  return base::Error("json: number " + v.number_text() + " out of range for " + std::string(type));
}

}  // namespace

base::Result<double> Value::ToDouble() const {
  if (!is_number()) return base::Error("json: cannot convert " + std::string(KindName(kind())) + " to float64");
  if (Tag() == kTagNumDouble) return VA::Double(*this);
  double d;
  if (!internal::ParseFloat64(Chars(), d)) return RangeError(*this, "float64");
  return d;
}

base::Result<int64_t> Value::ToInt64() const {
  if (!is_number()) return base::Error("json: cannot convert " + std::string(KindName(kind())) + " to int64");
  if (Tag() != kTagNumDouble) {
    std::string_view s = Chars();
    int64_t n;
    // Integer text is converted exactly, without passing through a float64 that would round large
    // values. Text such as 1e3 stops at the e, so it goes on to the double path and gives 1000.
    auto r = std::from_chars(s.data(), s.data() + s.size(), n);
    if (r.ec == std::errc() && r.ptr == s.data() + s.size()) return n;
    // The whole text was an integer, so the double path could only blur the answer.
    if (r.ec == std::errc::result_out_of_range && r.ptr == s.data() + s.size()) {
      return RangeError(*this, "int64");
    }
  }
  BASE_ASSIGN_OR_RETURN(double d, ToDouble());
  if (d != std::trunc(d)) return base::Error("json: number " + number_text() + " is not an integer");
  // The upper bound is exclusive because the largest int64 is not a float64 and would round up to
  // 2^63. The lower bound, -2^63, is exact and allowed.
  if (d < -9223372036854775808.0 || d >= 9223372036854775808.0) return RangeError(*this, "int64");
  return static_cast<int64_t>(d);
}

base::Result<uint64_t> Value::ToUint64() const {
  if (!is_number()) return base::Error("json: cannot convert " + std::string(KindName(kind())) + " to uint64");
  if (Tag() != kTagNumDouble) {
    std::string_view s = Chars();
    uint64_t n;
    if (!s.empty() && s[0] == '-') {
      // "-0" is zero; any other negative integer is out of range.
      bool zero = s.find_first_not_of("-0.eE+") == std::string_view::npos;
      // No digit other than 0 is present, as in -0 or -0.0. Other negative text goes to the double
      // path, where -5 fails the range check.
      if (zero) return uint64_t{0};
    } else {
      auto r = std::from_chars(s.data(), s.data() + s.size(), n);
      if (r.ec == std::errc() && r.ptr == s.data() + s.size()) return n;
      if (r.ec == std::errc::result_out_of_range && r.ptr == s.data() + s.size()) {
        return RangeError(*this, "uint64");
      }
    }
  }
  BASE_ASSIGN_OR_RETURN(double d, ToDouble());
  if (d != std::trunc(d)) return base::Error("json: number " + number_text() + " is not an integer");
  // The limit is 2^64, exclusive for the same reason as in ToInt64.
  if (d < 0 || d >= 18446744073709551616.0) return RangeError(*this, "uint64");
  return static_cast<uint64_t>(d);
}

// ---- arrays ----

size_t Value::size() const {
  return Tag() == kTagArray || Tag() == kTagObject ? Count() : 0;
}

std::span<const Value> Value::items() const {
  if (Tag() != kTagArray) return {};
  return {VA::Items(*this), Count()};
}

std::span<Value> Value::items() {
  Touch();
  if (Tag() != kTagArray) return {};
  return {VA::Items(*this), Count()};
}

// Moves the slots to a new heap block by copying their bytes; the old slots are not destroyed,
// since the new ones take over what they own. The arena pointer is carried to the new header, or
// the document would lose its arena. The index is not carried over.
void ValueAccess::Regrow(Value& v, size_t cap) {
  const uint8_t tag = v.Tag();
  const size_t n = v.Count();
  void* slots = NewBlock(tag, cap, nullptr, true);
  Arena* owned = v.HasHeader() ? Header(v)->arena : nullptr;
  if (n) std::memcpy(slots, v.Ptr(), n * SlotSize(tag));
  FreeBlock(v);
  SetSlots(v, slots, n, true, v.InArena());
  Header(v)->arena = owned;
}

void Value::reserve(size_t n) {
  Touch();
  if (n == 0) return;
  // Null turns into an array here, so an object has to be created as one before reserving.
  if (is_null()) *this = Array();
  if (Tag() != kTagArray && Tag() != kTagObject) return;
  // Objects: same growth step as Set, so the member index is dropped and
  // rebuilt by the next Set once the object is large enough to need one.
  if (VA::Cap(*this) < n) VA::Regrow(*this, n);
}

// Taking the value by copy or move keeps it intact when it came from this same array and Regrow
// releases the old slots. The returned reference lasts until the next growth.
Value& Value::push_back(Value v) {
  Touch();
  if (is_null()) *this = Array();
  if (Tag() != kTagArray) return ScratchNull();
  const size_t n = Count();
  // Capacity goes 4, 8, 16 and so on, which keeps the average cost of an append constant.
  if (n == VA::Cap(*this)) VA::Regrow(*this, n ? n * 2 : 4);
  Value* slot = VA::Items(*this) + n;
  new (slot) Value(std::move(v));
  SetCount(n + 1);
  return *slot;
}

// ---- objects ----

uint64_t ValueAccess::Hash(std::string_view s) {
  // FNV-1a over 8-byte words, then a final mix; keys are short. The start
  // is drawn once per process, so a server cannot send keys made to share
  // one slot of an object's index.
  static const uint64_t seed = [] {
    uint64_t v;
    base::MustRandomBytes(&v, sizeof v);
    return v;
  }();
  // The length is mixed in because the last word is padded with zeros: without it, "a" and "a"
  // followed by a zero byte would hash alike.
  uint64_t h = (0xcbf29ce484222325ull ^ seed) ^ s.size();
  const char* p = s.data();
  size_t n = s.size();
  while (n >= 8) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    h = (h ^ w) * 0x100000001b3ull;
    h ^= h >> 29;
    p += 8;
    n -= 8;
  }
  // Takes the remaining 0 to 7 bytes; the unused ones stay zero.
  uint64_t w = 0;
  std::memcpy(&w, p, n);
  h = (h ^ w) * 0x9E3779B97F4A7C15ull;
  // Folds the upper half down, since callers keep just the low bits as a slot number.
  return h ^ (h >> 32);
}

// Fills an open-addressing table from the members in order. Returns the position of the first
// repeated key if asked to stop there, leaving the table partly filled; otherwise returns
// SIZE_MAX.
size_t ValueAccess::BuildIndex(Value& obj, bool stop_at_duplicate, Arena* arena) {
  Value::Block* b = Header(obj);
  const size_t n = obj.Count();
  // The size is a power of two and at least twice the member count, so masking works and each
  // probe reaches an empty slot. 20 members need 40, which gives 64 slots.
  size_t slots = 32;
  while (slots < n * 2) slots <<= 1;
  FreeIndex(b);
  // One extra word holds the mask: 64 slots take 260 bytes.
  size_t bytes = (slots + 1) * sizeof(uint32_t);
  auto* index = static_cast<Value::Block::Index*>(Allocate(arena, bytes));
  std::memset(static_cast<void*>(index), 0, bytes);
  index->mask = static_cast<uint32_t>(slots - 1);
  b->index = index;
  b->index_in_arena = arena != nullptr;
  Member* m = Members(obj);
  for (size_t i = 0; i < n; i++) {
    std::string_view key = Chars(m[i].key_);
    size_t h = Hash(key) & index->mask;
    bool dup = false;
    while (index->slots[h] != 0) {
      if (SameKey(m[index->slots[h] - 1].key_, m[i].key_)) {
        dup = true;
        break;
      }
      h = (h + 1) & index->mask;
    }
    if (dup) {
      if (stop_at_duplicate) return i;
      // The earlier member keeps the slot, which matches the linear search in FindPos.
      continue;
    }
    // Stored as position plus one, because 0 marks an empty slot.
    index->slots[h] = static_cast<uint32_t>(i + 1);
  }
  return SIZE_MAX;
}

namespace {

// Position of `key` in the object, or SIZE_MAX.
size_t FindPos(const Value& obj, std::string_view key) {
  Member* m = VA::Members(obj);
  // Linear probing ends at the first empty slot. Without an index the members are compared one
  // after another, which gives the same answer.
  if (const Value::Block::Index* index = VA::IndexOf(obj)) {
    size_t h = VA::Hash(key) & index->mask;
    while (uint32_t slot = index->slots[h]) {
      if (m[slot - 1].key() == key) return slot - 1;
      h = (h + 1) & index->mask;
    }
    return SIZE_MAX;
  }
  for (size_t i = 0, n = VA::Count(obj); i < n; i++) {
    if (m[i].key() == key) return i;
  }
  return SIZE_MAX;
}

}  // namespace

std::span<const Member> Value::members() const {
  if (Tag() != kTagObject) return {};
  return {VA::Members(*this), Count()};
}

std::span<Member> Value::members() {
  Touch();
  if (Tag() != kTagObject) return {};
  return {VA::Members(*this), Count()};
}

const Value* Value::Find(std::string_view key) const {
  if (Tag() != kTagObject) return nullptr;
  size_t i = FindPos(*this, key);
  return i == SIZE_MAX ? nullptr : &VA::Members(*this)[i].value;
}

Value* Value::Find(std::string_view key) {
  Touch();
  return const_cast<Value*>(static_cast<const Value*>(this)->Find(key));
}

// Replaces the value in place if the key exists, keeping its position, and otherwise appends. Null
// becomes an object first; other kinds return the scratch null. A returned reference is good until
// members move.
Value& Value::Set(std::string_view key, Value v) {
  Touch();
  if (is_null()) *this = Object();
  if (Tag() != kTagObject) return ScratchNull();
  size_t i = FindPos(*this, key);
  if (i != SIZE_MAX) {
    Member& m = VA::Members(*this)[i];
    m.value = std::move(v);
    return m.value;
  }
  size_t n = Count();
  // Blocks without a header are full, and an object that outgrows the
  // linear search has one.
  if (n == VA::Cap(*this)) VA::Regrow(*this, n ? n * 2 : 4);
  Member* slot = VA::Members(*this) + n;
  new (slot) Member(key, std::move(v));
  SetCount(++n);
  if (n > VA::kIndexMin) {
    Block* b = VA::Header(*this);
    // n already counts the new member. With 32 slots, the 17th member makes 34 > 32 and forces a
    // rebuild; a Regrow just above also leaves no index.
    if (!b->index || n * 2 > b->index->mask + 1) {
      VA::BuildIndex(*this, false);
    } else {
      size_t h = VA::Hash(key) & b->index->mask;
      while (b->index->slots[h] != 0) h = (h + 1) & b->index->mask;
      b->index->slots[h] = static_cast<uint32_t>(n);
    }
  }
  return slot->value;
}

// Reading a missing key adds it with a null value, and a null value turns into an object. Use Find
// to look without changing anything.
Value& Value::operator[](std::string_view key) {
  if (Value* v = Find(key)) return *v;
  return Set(key, Value());
}

bool Value::Erase(std::string_view key) {
  Touch();
  if (Tag() != kTagObject) return false;
  size_t i = FindPos(*this, key);
  if (i == SIZE_MAX) return false;
  Member* m = VA::Members(*this);
  const size_t n = Count() - 1;
  m[i].~Member();
  // Closes the gap bytewise and keeps member order: erasing position 1 of 5 moves three members.
  // The vacated last slot is not destroyed, since its contents now live one place earlier.
  std::memmove(static_cast<void*>(m + i), m + i + 1, (n - i) * sizeof(Member));
  SetCount(n);
  // Later members have shifted, so the stored positions are wrong. The index is rebuilt, or
  // dropped once the object is small enough for a linear search.
  if (VA::IndexOf(*this)) {
    if (n > VA::kIndexMin) {
      VA::BuildIndex(*this, false);
    } else {
      VA::FreeIndex(VA::Header(*this));
    }
  }
  return true;
}

// An empty path gives the value itself. A step into something that is not an object gives nullptr,
// as a missing key does.
const Value* Value::Find(std::initializer_list<std::string_view> path) const {
  const Value* v = this;
  for (std::string_view key : path) {
    v = v->Find(key);
    if (!v) return nullptr;
  }
  return v;
}

Value* Value::Find(std::initializer_list<std::string_view> path) {
  Touch();
  return const_cast<Value*>(static_cast<const Value*>(this)->Find(path));
}

std::optional<std::string_view> Value::GetString(std::initializer_list<std::string_view> path) const {
  const Value* v = Find(path);
  if (!v || !v->is_string()) return std::nullopt;
  return v->string_value();
}

std::optional<bool> Value::GetBool(std::initializer_list<std::string_view> path) const {
  const Value* v = Find(path);
  if (!v || !v->is_bool()) return std::nullopt;
  return v->bool_value();
}

// A missing path, another kind and a failed conversion all look the same to the caller: 1.0 gives
// 1, while 1.5 gives nullopt.
std::optional<int64_t> Value::GetInt64(std::initializer_list<std::string_view> path) const {
  const Value* v = Find(path);
  if (!v || !v->is_number()) return std::nullopt;
  auto r = v->ToInt64();
  if (!r.ok()) return std::nullopt;
  return *r;
}

std::optional<double> Value::GetDouble(std::initializer_list<std::string_view> path) const {
  const Value* v = Find(path);
  if (!v || !v->is_number()) return std::nullopt;
  auto r = v->ToDouble();
  if (!r.ok()) return std::nullopt;
  return *r;
}

// Creates missing objects along the way. A freshly added member is null and becomes an object, so
// an error can come only from a value that already existed, before anything was added.
base::Error Value::SetPath(std::initializer_list<std::string_view> path, Value v) {
  if (path.size() == 0) {
    *this = std::move(v);
    return base::Error();
  }
  Value* cur = this;
  std::string walked;
  for (std::string_view key : path) {
    if (cur->is_null()) *cur = Object();
    if (!cur->is_object()) {
      // With a member a holding 5, the path a, b reports "json: value at a is number, not an
      // object".
      return base::Error("json: value at " + (walked.empty() ? std::string("the root") : walked) +
                         " is " + std::string(KindName(cur->kind())) + ", not an object");
    }
    if (!walked.empty()) walked += '.';
    walked += key;
    cur = &(*cur)[key];
  }
  *cur = std::move(v);
  return base::Error();
}

bool Value::ErasePath(std::initializer_list<std::string_view> path) {
  // The code below reads the last key unconditionally, so it needs at least one.
  if (path.size() == 0) return false;
  Value* cur = this;
  auto it = path.begin();
  for (size_t i = 0; i + 1 < path.size(); i++, ++it) {
    // Uses Find rather than the subscript operator, so a missing parent is not created.
    cur = cur->Find(*it);
    if (!cur) return false;
  }
  return cur->Erase(*it);
}

// ---- equality ----

namespace {

bool NumbersEqual(const Value& a, const Value& b) {
  bool ad = VA::IsDouble(a), bd = VA::IsDouble(b);
  // Only text forms have characters to compare. Equal text also settles numbers that no conversion
  // can hold.
  if (!ad && !bd && VA::Chars(a) == VA::Chars(b)) return true;
  // Exact integers first, so large integers that share a float64 stay distinct.
  auto ai = a.ToInt64(), bi = b.ToInt64();
  if (ai.ok() && bi.ok()) return *ai == *bi;
  // Covers integers above the int64 range: 18446744073709551615 and 18446744073709551614 would be
  // the same float64.
  auto au = a.ToUint64(), bu = b.ToUint64();
  if (au.ok() && bu.ok()) return *au == *bu;
  auto af = a.ToDouble(), bf = b.ToDouble();
  // Reached by fractions, for example, so 0.5 equals 5e-1. If either side has no float64 form, the
  // two are unequal.
  if (af.ok() && bf.ok()) return *af == *bf;
  return false;
}

}  // namespace

bool operator==(const Value& a, const Value& b) {
  Kind k = a.kind();
  if (k != b.kind()) return false;
  switch (k) {
    case Kind::kNull: return true;
    case Kind::kBool: return a.bool_value() == b.bool_value();
    case Kind::kNumber: return NumbersEqual(a, b);
    case Kind::kString: return a.string_value() == b.string_value();
    case Kind::kArray: {
      auto x = a.items(), y = b.items();
      if (x.size() != y.size()) return false;
      for (size_t i = 0; i < x.size(); i++) {
        if (!(x[i] == y[i])) return false;
      }
      return true;
    }
    case Kind::kObject: {
      if (a.size() != b.size()) return false;
      // Members are looked up by key, so their order does not matter, unlike that of array
      // elements.
      for (const Member& m : a.members()) {
        const Value* other = b.Find(m.key());
        if (!other || !(m.value == *other)) return false;
      }
      return true;
    }
  }
  return false;
}

}  // namespace json
