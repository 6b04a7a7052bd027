#include "starlark/hashtable.h"

#include <cstdlib>
#include <cstring>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "starlark/containers.h"

namespace starlark {

class Hashtable::KeyIterator final : public Iterator {
 public:
  KeyIterator(Hashtable* ht, Value owner) : ht_(ht), owner_(std::move(owner)), i_(ht->first_) {}
  bool Next(Value* out) override {
    // Changes are refused while the iterator lives, so the entries stay put.
    while (i_ < ht_->used_ && ht_->entries_[i_].hash == 0) i_++;
    if (i_ >= ht_->used_) return false;
    *out = ht_->entries_[i_++].key;
    return true;
  }
  void Done() override {
    if (!ht_->frozen_ && ht_->itercount_ > 0) ht_->itercount_--;
  }

 private:
  Hashtable* ht_;
  Value owner_;  // keeps the table's container alive
  uint32_t i_;
};

namespace {

// A key's hash as the table uses it. Buckets are chosen by the low bits and
// tags by the high ones, while an int's hash keeps the low bits of a
// multiple of 2^k alike: a bijective mix spreads every bit over both, so
// keys whose hashes differ land apart and equal hashes stay equal. A string's
// hash is spread already and is taken as it is. 0 marks a deleted entry and
// becomes 1.
inline uint32_t TableHash(uint32_t h) {
  h ^= h >> 16;
  h *= 0x7feb352du;
  h ^= h >> 15;
  h *= 0x846ca68bu;
  h ^= h >> 16;
  return h ? h : 1;
}

// The hash of the common keys (small ints, strings) without the generic path.
inline bool FastHash(const Value& k, uint32_t* h) {
  if (k.IsSmallInt()) {
    *h = TableHash(uint32_t((uint64_t(int64_t(k.SmallIntValue())) + 3) * 12582917u));
  } else if (k.kind() == Kind::kString) {
    *h = static_cast<const StringObject*>(k.object())->HashValue();
    if (*h == 0) *h = 1;
  } else {
    return false;
  }
  return true;
}

// Key equality for the common keys: 1 equal, 0 not, -1 for the generic path.
inline int FastEqual(const Value& a, const Value& b) {
  // An object is not always equal to itself (a NaN float).
  if (a.Is(b)) return !a.IsObject() || a.kind() == Kind::kString ? 1 : -1;
  if (a.IsSmallInt()) return b.IsSmallInt() ? 0 : -1;
  if (a.kind() == Kind::kString) return b.kind() == Kind::kString && BytesEqual(StringText(a), StringText(b));
  return -1;
}

// The slot tag of a hash: 16 bits that are never 0, the mark of a free slot.
inline uint16_t Tag(uint32_t h) {
  uint16_t t = uint16_t(h >> 16);
  return t ? t : 1;
}

// Bit k set where tags[k] == t, for a bucket's 8 tags.
inline unsigned MatchMask(const uint16_t* tags, uint16_t t) {
#if defined(__SSE2__)
  const __m128i v = _mm_cmpeq_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(tags)), _mm_set1_epi16(short(t)));
  return unsigned(_mm_movemask_epi8(_mm_packs_epi16(v, _mm_setzero_si128())));
#else
  unsigned m = 0;
  for (int k = 0; k < 8; k++) m |= unsigned(tags[k] == t) << k;
  return m;
#endif
}

}  // namespace

[[gnu::always_inline]] inline uint32_t Hashtable::ShortForm(const Value& k, uint64_t* word) {
  if (k.kind() != Kind::kString) return kNotShort;
  const auto* s = static_cast<const StringObject*>(k.object());
  if (s->size() > 8) return kNotShort;
  *word = s->ShortWord();
  return uint32_t(s->size());
}

base::Result<uint32_t> Hashtable::HashKey(const Value& key) {
  if (uint32_t fh; FastHash(key, &fh)) return fh;
  base::Result<uint32_t> h = key.Hash();
  if (!h.ok()) return h;
  return TableHash(*h);
}

Hashtable::~Hashtable() {
  for (uint32_t i = 0; i < used_; i++) entries_[i].~Entry();
  FreeStorage();
}

void Hashtable::FreeStorage() {
  if (table_ && table_ != &bucket0_) ::operator delete(table_, std::align_val_t(kLine));
  table_ = nullptr;
  std::free(overflow_);
  overflow_ = nullptr;
  ocap_ = onext_ = 0;
  if (entries_ && entries_ != reinterpret_cast<Entry*>(inline_)) std::free(entries_);
  entries_ = nullptr;
  cap_ = 0;
}

void Hashtable::SetBuckets(size_t nb) {
  if (nb != nbuckets_ || !table_) {
    if (table_ && table_ != &bucket0_) ::operator delete(table_, std::align_val_t(kLine));
    table_ = nb == 1 ? &bucket0_ : static_cast<Bucket*>(::operator new(nb * sizeof(Bucket), std::align_val_t(kLine)));
    nbuckets_ = nb;
  }
  std::memset(static_cast<void*>(table_), 0, nb * sizeof(Bucket));
  onext_ = 0;
}

void Hashtable::Init(size_t size) {
  if (table_) return;  // already sized
  size_t nb = 1;
  while (Overloaded(size, nb)) nb <<= 1;
  SetBuckets(nb);
  if (size <= size_t(kBucketSize)) {
    entries_ = reinterpret_cast<Entry*>(inline_);
    cap_ = kBucketSize;
  } else {
    entries_ = static_cast<Entry*>(std::malloc(size * sizeof(Entry)));
    if (!entries_) throw std::bad_alloc();
    cap_ = uint32_t(size);
  }
}

void Hashtable::Reserve() {
  if (used_ < cap_) return;
  // Many holes: close them instead of growing (which rebuilds the buckets,
  // as the entries' indices change).
  if (used_ - len_ >= used_ / 2 && used_ > len_) {
    Rebuild(nbuckets_);
    return;
  }
  const size_t cap = size_t(cap_) * 2;
  // Entries hold only value handles, so moving their bytes moves them.
  void* p;
  if (entries_ == reinterpret_cast<Entry*>(inline_)) {
    p = std::malloc(cap * sizeof(Entry));
    if (p) std::memcpy(p, static_cast<void*>(entries_), used_ * sizeof(Entry));
  } else {
    p = std::realloc(static_cast<void*>(entries_), cap * sizeof(Entry));
  }
  if (!p) throw std::bad_alloc();
  entries_ = static_cast<Entry*>(p);
  cap_ = uint32_t(cap);
}

void Hashtable::Place(uint32_t h, uint32_t i) {
  const uint16_t tag = Tag(h);
  Bucket* b = &table_[h & (nbuckets_ - 1)];
  Bucket* free_bucket = nullptr;
  unsigned free_mask = 0;
  for (;;) {
    if (unsigned z = MatchMask(b->tags, 0)) {
      free_bucket = b;
      free_mask = z;
    }
    Bucket* n = NextBucket(b);
    if (!n) break;
    b = n;
  }
  int k;
  if (free_bucket) {
    b = free_bucket;
    k = 31 - __builtin_clz(free_mask);
  } else {
    // A new overflow bucket at the end of the chain; b may move with the array.
    const size_t at = b >= table_ && b < table_ + nbuckets_ ? size_t(b - table_) : size_t(-1);
    const uint32_t oat = at == size_t(-1) ? uint32_t(b - overflow_) : 0;
    if (onext_ == ocap_) {
      const uint32_t cap = ocap_ ? ocap_ * 2 : 4;
      void* p = std::aligned_alloc(kLine, size_t(cap) * sizeof(Bucket));
      if (!p) throw std::bad_alloc();
      if (onext_) std::memcpy(p, static_cast<void*>(overflow_), size_t(onext_) * sizeof(Bucket));
      std::free(overflow_);
      overflow_ = static_cast<Bucket*>(p);
      ocap_ = cap;
    }
    b = at != size_t(-1) ? &table_[at] : &overflow_[oat];
    Bucket* nb = &overflow_[onext_];
    std::memset(static_cast<void*>(nb), 0, sizeof(Bucket));
    b->next = ++onext_;
    b = nb;
    k = 0;
  }
  b->tags[k] = tag;
  b->index[k] = i;
}

void Hashtable::Rebuild(size_t nb) {
  // Closes the holes, keeping the order, then places every entry again in
  // that order.
  uint32_t n = 0;
  // Entries below first_ are deleted ones, holding nothing: they are written over.
  for (uint32_t i = first_; i < used_; i++) {
    Entry& e = entries_[i];
    if (e.hash == 0) {
      e.~Entry();
      continue;
    }
    if (n != i) {
      std::memcpy(static_cast<void*>(&entries_[n]), static_cast<const void*>(&e), sizeof(Entry));
    }
    n++;
  }
  used_ = n;
  first_ = 0;
  SetBuckets(nb);
  for (uint32_t i = 0; i < n; i++) Place(entries_[i].hash, i);
}

base::Result<Hashtable::Entry*> Hashtable::Find(const Value& key, uint32_t h) const {
  const uint16_t tag = Tag(h);
  uint64_t word = 0;
  const uint32_t len = ShortForm(key, &word);
  for (const Bucket* b = &table_[h & (nbuckets_ - 1)]; b; b = NextBucket(b)) {
    for (unsigned m = MatchMask(b->tags, tag); m; m &= m - 1) {
      Entry& e = entries_[b->index[__builtin_ctz(m)]];
      if (e.hash != h) continue;
      if (len != kNotShort && e.short_len != kNotShort) {
        if (e.short_len == len && e.short_word == word) return &e;
        continue;
      }
      int fe = FastEqual(key, e.key);
      if (fe == 0) continue;
      if (fe < 0) {
        base::Result<bool> eq = Equal(key, e.key);
        if (!eq.ok()) return eq.error();
        fe = *eq;
      }
      if (fe) return &e;
    }
  }
  return nullptr;
}

base::Error Hashtable::Insert(const Value& key, const Value& value) {
  if (frozen_) return base::Error("cannot insert into frozen hash table");
  if (itercount_ > 0) return base::Error("cannot insert into hash table during iteration");
  uint32_t h;
  if (!FastHash(key, &h)) {
    base::Result<uint32_t> hr = HashKey(key);
    if (!hr.ok()) return hr.error();
    h = *hr;
  }
  if (!table_) Init(1);
  Reserve();
  base::Result<Entry*> found = Find(key, h);
  if (!found.ok()) return found.error();
  if (Entry* e = *found) {
    e->value = value;
    return {};
  }
  if (Overloaded(len_, nbuckets_)) Rebuild(nbuckets_ * 2);
  const uint32_t i = used_++;
  uint64_t word = 0;
  const uint32_t len = ShortForm(key, &word);
  new (&entries_[i]) Entry{key, value, h, len, word};
  Place(h, i);
  len_++;
  return {};
}

base::Result<Value> Hashtable::Lookup(const Value& key) const {
  uint32_t h;
  if (!FastHash(key, &h)) {
    base::Result<uint32_t> hr = HashKey(key);
    if (!hr.ok()) return hr.error();
    h = *hr;
  }
  if (!table_) return Value();
  base::Result<Entry*> found = Find(key, h);
  if (!found.ok()) return found.error();
  return *found ? (*found)->value : Value();
}

base::Result<Value> Hashtable::Delete(const Value& key) {
  if (frozen_) return base::Error("cannot delete from frozen hash table");
  if (itercount_ > 0) return base::Error("cannot delete from hash table during iteration");
  if (!table_) return Value();
  base::Result<uint32_t> hr = HashKey(key);
  if (!hr.ok()) return hr.error();
  const uint32_t h = *hr;
  const uint16_t tag = Tag(h);
  for (Bucket* b = &table_[h & (nbuckets_ - 1)]; b; b = NextBucket(b)) {
    for (unsigned m = MatchMask(b->tags, tag); m; m &= m - 1) {
      const int k = __builtin_ctz(m);
      const uint32_t i = b->index[k];
      Entry& e = entries_[i];
      if (e.hash != h) continue;
      base::Result<bool> eq = Equal(key, e.key);
      if (!eq.ok()) return eq.error();
      if (!*eq) continue;
      b->tags[k] = 0;
      Value v = std::move(e.value);
      Value dropped = std::move(e.key);  // released after the table is consistent again
      e.hash = 0;
      len_--;
      if (len_ == 0) {
        for (uint32_t j = 0; j < used_; j++) entries_[j].~Entry();
        used_ = first_ = 0;
      } else {
        while (first_ < used_ && entries_[first_].hash == 0) first_++;
        while (used_ > first_ && entries_[used_ - 1].hash == 0) entries_[--used_].~Entry();
      }
      return v;
    }
  }
  return Value();
}

base::Error Hashtable::Clear() {
  if (frozen_) return base::Error("cannot clear frozen hash table");
  if (itercount_ > 0) return base::Error("cannot clear hash table during iteration");
  ClearRefs();
  return {};
}

void Hashtable::ClearRefs() {
  if (!table_) return;
  // Detach everything first: releasing a key or value may run arbitrary destructors.
  std::vector<Value> dropped;
  dropped.reserve(size_t(len_) * 2);
  for (uint32_t i = 0; i < used_; i++) {
    Entry& e = entries_[i];
    if (e.hash != 0) {
      dropped.push_back(std::move(e.key));
      dropped.push_back(std::move(e.value));
    }
    e.~Entry();
  }
  used_ = first_ = len_ = 0;
  SetBuckets(nbuckets_);
}

void Hashtable::Freeze(Freezer& f) {
  if (frozen_) return;
  frozen_ = true;
  ForEach([&](const Value& k, const Value& v) {
    f.Add(k);
    f.Add(v);
  });
}

void Hashtable::Traverse(Visitor& v) const {
  ForEach([&](const Value& k, const Value& x) {
    v.Visit(k);
    v.Visit(x);
  });
}

std::vector<Value> Hashtable::Items() const {
  std::vector<Value> out;
  out.reserve(len_);
  ForEach([&](const Value& k, const Value& v) { out.push_back(MakePair(k, v)); });
  return out;
}

std::vector<Value> Hashtable::Keys() const {
  std::vector<Value> out;
  out.reserve(len_);
  ForEach([&](const Value& k, const Value&) { out.push_back(k); });
  return out;
}

std::vector<Value> Hashtable::Values() const {
  std::vector<Value> out;
  out.reserve(len_);
  ForEach([&](const Value&, const Value& v) { out.push_back(v); });
  return out;
}

Value Hashtable::First() const { return len_ ? entries_[first_].key : Value(); }

std::unique_ptr<Iterator> Hashtable::Iterate(Value owner) {
  if (!frozen_) itercount_++;
  return std::make_unique<KeyIterator>(this, std::move(owner));
}

}  // namespace starlark
