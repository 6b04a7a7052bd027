// The insertion-ordered hash table behind Dict and Set.
//
// Separate chaining over buckets of 8 slots; the first bucket lives inside
// the table, so a table of up to 8 entries needs no allocation. The entries
// themselves sit in one array in insertion order (a deleted entry leaves a
// hole until the next rebuild), which is the iteration order; a slot holds a
// 16-bit tag of the key's hash and the entry's index, so a bucket is one
// cache line and probing reads nothing else until a tag matches. Keys are
// hashed with their Hash and matched with Equal after their full cached hash
// matches.
//
// The table refuses changes once frozen and while an iterator is live.
// It is neither copyable nor movable: iterators point into it.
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
    for (uint32_t i = first_; i < used_; i++) {
      const Entry& e = entries_[i];
      if (e.hash != 0) fn(e.key, e.value);
    }
  }

 private:
  static constexpr int kBucketSize = 8;
  // An entry whose hash is 0 was deleted. A string key of up to 8 bytes is
  // also held as its length and one word, so that matching it reads no
  // memory of the key's own.
  static constexpr uint32_t kNotShort = ~0u;
  struct Entry {
    Value key;
    Value value;
    uint32_t hash;
    uint32_t short_len;  // kNotShort, or the length of a short string key
    uint64_t short_word;
  };
  // A slot is free when its tag is 0. One cache line: the bucket arrays are
  // allocated line-aligned (the embedded bucket need not be, so a Dict needs
  // no over-aligned allocation).
  struct Bucket {
    uint16_t tags[kBucketSize];
    uint32_t index[kBucketSize];  // into entries_
    uint32_t next;                // 1 + the overflow bucket that continues the chain, 0 at its end
    uint32_t unused[3];
  };
  static constexpr size_t kLine = 64;
  static_assert(sizeof(Bucket) == kLine);
  class KeyIterator;

  bool Overloaded(size_t n, size_t nb) const { return n >= kBucketSize && double(n) >= 6.5 * double(nb); }
  static base::Result<uint32_t> HashKey(const Value& key);
  // The length and word of a string key of at most 8 bytes, else kNotShort.
  static uint32_t ShortForm(const Value& k, uint64_t* word);
  Bucket* NextBucket(const Bucket* b) const { return b->next ? &overflow_[b->next - 1] : nullptr; }
  // The entry for key in the chain of h, or nullptr; error when Equal fails.
  base::Result<Entry*> Find(const Value& key, uint32_t h) const;
  // Puts entry i (hash h) in the chain of h: the last free slot of the chain,
  // or the first slot of a new overflow bucket.
  void Place(uint32_t h, uint32_t i);
  // Rebuilds the buckets with nb main buckets, dropping deleted entries.
  void Rebuild(size_t nb);
  // Room for one more entry at used_.
  void Reserve();
  void SetBuckets(size_t nb);
  void FreeStorage();

  Bucket* table_ = nullptr;  // &bucket0_ or an owned array of nbuckets_
  size_t nbuckets_ = 0;
  Bucket* overflow_ = nullptr;  // owned, ocap_ of them, onext_ in use
  uint32_t ocap_ = 0;
  uint32_t onext_ = 0;
  Entry* entries_ = nullptr;  // inline_ or owned storage for cap_ entries
  uint32_t cap_ = 0;
  uint32_t used_ = 0;            // entries_[0, used_) are live or deleted
  uint32_t first_ = 0;           // every entry below is deleted
  uint32_t len_ = 0;
  uint32_t itercount_ = 0;
  bool frozen_ = false;
  Bucket bucket0_;
  alignas(Entry) unsigned char inline_[kBucketSize * sizeof(Entry)];
};

}  // namespace starlark
