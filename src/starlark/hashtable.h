// The insertion-ordered hash table behind Dict and Set.
//
// Separate chaining over buckets of 8 slots; the first bucket lives inside
// the table, so a table of up to 8 entries needs no bucket allocation. A
// doubly linked insertion list gives iteration in first-insertion order.
// Keys are hashed with their Hash and matched with Equal.
//
// The table refuses changes once frozen and while an iterator is live.
// It is neither copyable nor movable: entries point into it.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "starlark/value.h"

namespace starlark {

class Hashtable {
 public:
  Hashtable() = default;
  ~Hashtable();
  Hashtable(const Hashtable&) = delete;
  Hashtable& operator=(const Hashtable&) = delete;

  // Sizes an empty table for `size` entries.
  void Init(size_t size);
  // Inserts or replaces; a replaced key keeps its place in the order.
  base::Error Insert(const Value& key, const Value& value);
  // The value under key, absent when not found; error for an unusable key.
  base::Result<Value> Lookup(const Value& key) const;
  // Removes key; the removed value, absent when not found.
  base::Result<Value> Delete(const Value& key);
  base::Error Clear();
  // Sets the frozen flag and hands every key and value to the freezer.
  void Freeze(Freezer& f);
  bool frozen() const { return frozen_; }
  uint32_t itercount() const { return itercount_; }

  uint32_t Len() const { return len_; }
  // (key, value) pairs as two-element tuples, in order.
  std::vector<Value> Items() const;
  std::vector<Value> Keys() const;
  std::vector<Value> Values() const;
  // The first key in order, absent when empty.
  Value First() const;
  // A key iterator; owner (the container) is kept alive by it.
  std::unique_ptr<Iterator> Iterate(Value owner);
  // Number of main buckets (for tests).
  size_t NumBuckets() const { return nbuckets_; }

  // Cycle collection support.
  void Traverse(Visitor& v) const;
  void ClearRefs();

  // Walks the entries in order: fn(key, value).
  template <class F>
  void ForEach(F&& fn) const {
    for (const Entry* e = head_; e; e = e->next) fn(e->key, e->value);
  }

 private:
  static constexpr int kBucketSize = 8;
  // A slot is free when its bucket's hash is 0.
  struct Entry {
    Value key;
    Value value;
    Entry* next = nullptr;
    Entry** prevLink = nullptr;
  };
  struct Bucket {
    // The entries' hashes again, side by side: a probe reads one cache line
    // instead of every entry.
    uint32_t hashes[kBucketSize] = {};
    Entry entries[kBucketSize];
    Bucket* next = nullptr;  // overflow chain, owned
  };
  class KeyIterator;

  bool Overloaded(size_t n, size_t nb) const { return n >= kBucketSize && double(n) >= 6.5 * double(nb); }
  void Grow();
  static void FreeChains(Bucket* buckets, size_t nb);
  // Main bucket arrays (freed with DestroyBuckets, or released without
  // destruction once every entry has been moved out).
  static Bucket* NewBuckets(size_t n);
  static void DestroyBuckets(Bucket* p, size_t n);
  static void ReleaseBuckets(Bucket* p, size_t n);  // no destructors run
  static base::Result<uint32_t> HashKey(const Value& key);

  Bucket* table_ = nullptr;  // &bucket0_ or an owned array of nbuckets_
  size_t nbuckets_ = 0;
  uint32_t len_ = 0;
  uint32_t itercount_ = 0;
  Entry* head_ = nullptr;
  Entry** tailLink_ = &head_;
  bool frozen_ = false;
  Bucket bucket0_;
};

}  // namespace starlark
