#include "starlark/hashtable.h"

#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "starlark/containers.h"

namespace starlark {

class Hashtable::KeyIterator final : public Iterator {
 public:
  KeyIterator(Hashtable* ht, Value owner) : ht_(ht), owner_(std::move(owner)), e_(ht->head_) {}
  bool Next(Value* out) override {
    if (!e_) return false;
    *out = e_->key;
    e_ = e_->next;
    return true;
  }
  void Done() override {
    if (!ht_->frozen_ && ht_->itercount_ > 0) ht_->itercount_--;
  }

 private:
  Hashtable* ht_;
  Value owner_;  // keeps the table's container alive
  Entry* e_;
};

Hashtable::Bucket* Hashtable::NewBuckets(size_t n) {
  auto* p = static_cast<Bucket*>(::operator new(n * sizeof(Bucket)));
  for (size_t i = 0; i < n; i++) new (&p[i]) Bucket();
  return p;
}

void Hashtable::DestroyBuckets(Bucket* p, size_t n) {
  for (size_t i = 0; i < n; i++) p[i].~Bucket();
  ::operator delete(p);
}

Hashtable::~Hashtable() {
  if (table_ && table_ != &bucket0_) {
    FreeChains(table_, nbuckets_);
    DestroyBuckets(table_, nbuckets_);
  } else if (table_) {
    FreeChains(table_, 1);
  }
}

void Hashtable::FreeChains(Bucket* buckets, size_t nb) {
  for (size_t i = 0; i < nb; i++) {
    Bucket* b = buckets[i].next;
    buckets[i].next = nullptr;
    while (b) {
      Bucket* n = b->next;
      delete b;
      b = n;
    }
  }
}

namespace {

// The hash of the common keys (small ints, strings) without the generic path.
inline bool FastHash(const Value& k, uint32_t* h) {
  if (k.IsSmallInt()) {
    *h = uint32_t((uint64_t(int64_t(k.SmallIntValue())) + 3) * 12582917u);
  } else if (k.kind() == Kind::kString) {
    *h = static_cast<const StringObject*>(k.object())->HashValue();
  } else {
    return false;
  }
  if (*h == 0) *h = 1;
  return true;
}

// Key equality for the common keys: 1 equal, 0 not, -1 for the generic path.
inline int FastEqual(const Value& a, const Value& b) {
  if (a.IsSmallInt()) return b.IsSmallInt() ? a.Is(b) : -1;
  if (a.kind() == Kind::kString) {
    if (a.Is(b)) return 1;
    return b.kind() == Kind::kString && StringText(a) == StringText(b);
  }
  return -1;
}

// Bit k set where hashes[k] == h, for a bucket's 8 hashes.
inline unsigned MatchMask(const uint32_t* hashes, uint32_t h) {
#if defined(__SSE2__)
  const __m128i v = _mm_set1_epi32(int(h));
  const __m128i lo = _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(hashes)), v);
  const __m128i hi = _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(hashes + 4)), v);
  return unsigned(_mm_movemask_ps(_mm_castsi128_ps(lo))) | (unsigned(_mm_movemask_ps(_mm_castsi128_ps(hi))) << 4);
#else
  unsigned m = 0;
  for (int k = 0; k < 8; k++) m |= unsigned(hashes[k] == h) << k;
  return m;
#endif
}

}  // namespace

base::Result<uint32_t> Hashtable::HashKey(const Value& key) {
  if (uint32_t fh; FastHash(key, &fh)) return fh;
  base::Result<uint32_t> h = key.Hash();
  if (!h.ok()) return h;
  return *h == 0 ? 1u : *h;
}

void Hashtable::Init(size_t size) {
  if (table_) return;  // already sized
  size_t nb = 1;
  while (Overloaded(size, nb)) nb <<= 1;
  if (nb == 1) {
    table_ = &bucket0_;
  } else {
    table_ = NewBuckets(nb);
  }
  nbuckets_ = nb;
  tailLink_ = &head_;
}

base::Error Hashtable::Insert(const Value& key, const Value& value) {
  if (frozen_) return base::Error("cannot insert into frozen hash table");
  if (itercount_ > 0) return base::Error("cannot insert into hash table during iteration");
  if (!table_) Init(1);
  uint32_t h;
  if (!FastHash(key, &h)) {
    base::Result<uint32_t> hr = HashKey(key);
    if (!hr.ok()) return hr.error();
    h = *hr;
  }
  for (;;) {
    Entry* insert = nullptr;
    Bucket* last = nullptr;
    Bucket* insert_bucket = nullptr;
    int insert_k = 0;
    static_assert(kBucketSize == 8);
    for (Bucket* b = &table_[h & (nbuckets_ - 1)]; b; b = b->next) {
      for (unsigned m = MatchMask(b->hashes, h); m; m &= m - 1) {
        Entry& e = b->entries[__builtin_ctz(m)];
        int fe = FastEqual(key, e.key);
        if (fe == 0) continue;
        if (fe < 0) {
          base::Result<bool> eq = Equal(key, e.key);
          if (!eq.ok()) return eq.error();
          fe = *eq;
        }
        if (fe) {
          e.value = value;
          return {};
        }
      }
      // The last free slot of the chain takes a new key.
      if (unsigned z = MatchMask(b->hashes, 0)) {
        insert_k = 31 - __builtin_clz(z);
        insert = &b->entries[insert_k];
        insert_bucket = b;
      }
      last = b;
    }
    if (Overloaded(len_, nbuckets_)) {
      Grow();
      continue;
    }
    if (!insert) {
      auto* b = new Bucket();
      last->next = b;
      insert = &b->entries[0];
      insert_bucket = b;
      insert_k = 0;
    }
    insert_bucket->hashes[insert_k] = h;
    insert->key = key;
    insert->value = value;
    insert->next = nullptr;
    insert->prevLink = tailLink_;
    *tailLink_ = insert;
    tailLink_ = &insert->next;
    len_++;
    return {};
  }
}

void Hashtable::Grow() {
  // Doubling splits old main bucket i between new buckets i and i + oldn, so
  // the old chains are read in memory order and each entry moves straight to
  // its new slot. The insertion list is patched at every move (the link that
  // points at the entry, and its successor's back link), which keeps it whole
  // and in the same order throughout; the entry a slot holds within its
  // chain is not observable, only the chain it is on.
  Bucket* old = table_;
  const size_t oldn = nbuckets_;
  nbuckets_ = oldn * 2;
  table_ = NewBuckets(nbuckets_);
  const size_t mask = nbuckets_ - 1;
  for (size_t i = 0; i < oldn; i++) {
    // Per destination: the bucket being filled and its next free slot.
    Bucket* dst_bucket[2] = {&table_[i], &table_[i + oldn]};
    int dst_slot[2] = {0, 0};
    for (Bucket* b = &old[i]; b; b = b->next) {
      for (int k = 0; k < kBucketSize; k++) {
        const uint32_t h = b->hashes[k];
        if (h == 0) continue;
        const int side = (h & mask) == i ? 0 : 1;
        if (dst_slot[side] == kBucketSize) {
          auto* nb = new Bucket();
          dst_bucket[side]->next = nb;
          dst_bucket[side] = nb;
          dst_slot[side] = 0;
        }
        const int at = dst_slot[side]++;
        Entry& src = b->entries[k];
        Entry& dst = dst_bucket[side]->entries[at];
        dst_bucket[side]->hashes[at] = h;
        dst.key.StoreOverNonObject(std::move(src.key));
        dst.value.StoreOverNonObject(std::move(src.value));
        dst.next = src.next;
        dst.prevLink = src.prevLink;
        *dst.prevLink = &dst;
        if (dst.next) {
          dst.next->prevLink = &dst.next;
        } else {
          tailLink_ = &dst.next;
        }
      }
    }
  }
  FreeChains(old, oldn);
  if (old == &bucket0_) {
    for (Entry& x : bucket0_.entries) x = Entry();
    for (uint32_t& x : bucket0_.hashes) x = 0;
  } else {
    // Every entry was moved out, so the old slots hold nothing to release.
    ::operator delete(old);
  }
}

base::Result<Value> Hashtable::Lookup(const Value& key) const {
  uint32_t h;
  if (!FastHash(key, &h)) {
    base::Result<uint32_t> hr = HashKey(key);
    if (!hr.ok()) return hr.error();
    h = *hr;
  }
  if (!table_) return Value();
  for (const Bucket* b = &table_[h & (nbuckets_ - 1)]; b; b = b->next) {
    for (unsigned m = MatchMask(b->hashes, h); m; m &= m - 1) {
      const Entry& e = b->entries[__builtin_ctz(m)];
      int fe = FastEqual(key, e.key);
      if (fe == 0) continue;
      if (fe < 0) {
        base::Result<bool> eq = Equal(key, e.key);
        if (!eq.ok()) return eq.error();
        fe = *eq;
      }
      if (fe) return e.value;
    }
  }
  return Value();
}

base::Result<Value> Hashtable::Delete(const Value& key) {
  if (frozen_) return base::Error("cannot delete from frozen hash table");
  if (itercount_ > 0) return base::Error("cannot delete from hash table during iteration");
  if (!table_) return Value();
  base::Result<uint32_t> hr = HashKey(key);
  if (!hr.ok()) return hr.error();
  uint32_t h = *hr;
  for (Bucket* b = &table_[h & (nbuckets_ - 1)]; b; b = b->next) {
    for (int k = 0; k < kBucketSize; k++) {
      if (b->hashes[k] != h) continue;
      Entry& e = b->entries[k];
      base::Result<bool> eq = Equal(key, e.key);
      if (!eq.ok()) return eq.error();
      if (!*eq) continue;
      *e.prevLink = e.next;
      if (e.next == nullptr) {
        tailLink_ = e.prevLink;
      } else {
        e.next->prevLink = e.prevLink;
      }
      Value v = std::move(e.value);
      Value dropped = std::move(e.key);  // released after the table is consistent again
      e = Entry();
      b->hashes[k] = 0;
      len_--;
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
  for (size_t i = 0; i < nbuckets_; i++) {
    for (Bucket* b = &table_[i]; b; b = b->next) {
      for (int k = 0; k < kBucketSize; k++) {
        Entry& e = b->entries[k];
        if (b->hashes[k] != 0) {
          dropped.push_back(std::move(e.key));
          dropped.push_back(std::move(e.value));
        }
        e = Entry();
        b->hashes[k] = 0;
      }
    }
  }
  FreeChains(table_, nbuckets_);
  head_ = nullptr;
  tailLink_ = &head_;
  len_ = 0;
}

void Hashtable::Freeze(Freezer& f) {
  if (frozen_) return;
  frozen_ = true;
  for (const Entry* e = head_; e; e = e->next) {
    f.Add(e->key);
    f.Add(e->value);
  }
}

void Hashtable::Traverse(Visitor& v) const {
  for (const Entry* e = head_; e; e = e->next) {
    v.Visit(e->key);
    v.Visit(e->value);
  }
}

std::vector<Value> Hashtable::Items() const {
  std::vector<Value> out;
  out.reserve(len_);
  for (const Entry* e = head_; e; e = e->next) out.push_back(MakePair(e->key, e->value));
  return out;
}

std::vector<Value> Hashtable::Keys() const {
  std::vector<Value> out;
  out.reserve(len_);
  for (const Entry* e = head_; e; e = e->next) out.push_back(e->key);
  return out;
}

std::vector<Value> Hashtable::Values() const {
  std::vector<Value> out;
  out.reserve(len_);
  for (const Entry* e = head_; e; e = e->next) out.push_back(e->value);
  return out;
}

Value Hashtable::First() const { return head_ ? head_->key : Value(); }

std::unique_ptr<Iterator> Hashtable::Iterate(Value owner) {
  if (!frozen_) itercount_++;
  return std::make_unique<KeyIterator>(this, std::move(owner));
}

}  // namespace starlark
