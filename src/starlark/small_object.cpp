// Memory for the small objects that programs make and drop by the million
// (strings, bound methods, floats).
//
// Blocks come in size classes 8 bytes apart. Each thread keeps a free list per
// class and carves new blocks from slabs; a thread that frees more than a
// batch hands whole batches to a process-wide pool, from which any thread
// refills, so blocks freed on another thread than the one that made them
// return to use. Slabs are never given back to the system.

#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <new>
#include <vector>

#include "starlark/value.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define STARLARK_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define STARLARK_ASAN 1
#endif
#if defined(STARLARK_ASAN)
#include <sanitizer/asan_interface.h>
// Free blocks stay poisoned, so a use after free is still reported.
#define POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define POISON(p, n) ((void)(p), (void)(n))
#define UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace starlark {

namespace {

constexpr size_t kGrain = 8;
constexpr size_t kClasses = kMaxSmallObject / kGrain;
constexpr size_t kSlabBytes = size_t(64) << 10;
constexpr size_t kChunkBytes = size_t(2) << 20;
// Blocks a thread keeps per class before it passes a batch to the pool.
constexpr uint32_t kBatch = 512;

inline size_t ClassOf(size_t n) { return (n + kGrain - 1) / kGrain - 1; }
inline size_t ClassBytes(size_t cls) { return (cls + 1) * kGrain; }

struct Block {
  Block* next;
};

struct Batch {
  Block* head;
  uint32_t n;
};

// The process-wide part: spare batches per class and every chunk of slabs
// ever made (which also keeps the memory reachable for leak checkers).
class Pool {
 public:
  std::mutex mu;
  std::vector<Batch> batches[kClasses];

  void Put(size_t cls, Batch b) {
    std::lock_guard<std::mutex> lock(mu);
    batches[cls].push_back(b);
  }
  bool Take(size_t cls, Batch* out) {
    std::lock_guard<std::mutex> lock(mu);
    if (batches[cls].empty()) return false;
    *out = batches[cls].back();
    batches[cls].pop_back();
    return true;
  }
  // Slabs are cut from larger chunks, so the lock is taken rarely.
  char* NewSlab() {
    std::lock_guard<std::mutex> lock(mu);
    if (chunk_left == 0) {
      void* p = std::malloc(kChunkBytes);
      if (!p) throw std::bad_alloc();
      POISON(p, kChunkBytes);
      chunks.push_back(p);
      chunk_next = static_cast<char*>(p);
      chunk_left = kChunkBytes / kSlabBytes;
    }
    char* slab = chunk_next;
    chunk_next += kSlabBytes;
    chunk_left--;
    return slab;
  }

 private:
  std::vector<void*> chunks;
  char* chunk_next = nullptr;
  size_t chunk_left = 0;
};

// Never destroyed: objects may be freed during static destruction.
Pool& GlobalPool() {
  static Pool* pool = new Pool;
  return *pool;
}

struct ClassCache {
  Block* head = nullptr;
  uint32_t n = 0;
  Block* spare = nullptr;  // a full batch of kBatch blocks, or nothing
  char* bump = nullptr;    // the unused rest of this class's current slab
  char* bump_end = nullptr;
};

struct ThreadCache {
  ClassCache classes[kClasses];

  ~ThreadCache() {
    Pool& pool = GlobalPool();
    for (size_t c = 0; c < kClasses; c++) {
      ClassCache& cc = classes[c];
      if (cc.head) pool.Put(c, {cc.head, cc.n});
      if (cc.spare) pool.Put(c, {cc.spare, kBatch});
      cc = ClassCache();
    }
  }
};

thread_local ThreadCache* tls_cache = nullptr;
thread_local bool tls_cache_gone = false;

struct ThreadCacheOwner {
  ThreadCache cache;
  ~ThreadCacheOwner() {
    tls_cache = nullptr;
    tls_cache_gone = true;
  }
};

[[gnu::noinline]] ThreadCache* InitCache() {
  if (tls_cache_gone) return nullptr;
  thread_local ThreadCacheOwner owner;
  tls_cache = &owner.cache;
  return tls_cache;
}

inline ThreadCache* Cache() {
  ThreadCache* c = tls_cache;
  return c ? c : InitCache();
}

inline void* Pop(ClassCache& cc, size_t bytes) {
  Block* b = cc.head;
  UNPOISON(b, bytes);
  cc.head = b->next;
  cc.n--;
  return b;
}

// The next block of the current slab, which has room for it.
inline void* Carve(ClassCache& cc, size_t bytes) {
  void* p = cc.bump;
  cc.bump += bytes;
  UNPOISON(p, bytes);
  return p;
}

[[gnu::noinline]] void* Refill(ClassCache& cc, size_t cls) {
  const size_t bytes = ClassBytes(cls);
  if (cc.spare) {
    cc.head = cc.spare;
    cc.n = kBatch;
    cc.spare = nullptr;
    return Pop(cc, bytes);
  }
  if (size_t(cc.bump_end - cc.bump) < bytes) {
    if (Batch b; GlobalPool().Take(cls, &b)) {
      cc.head = b.head;
      cc.n = b.n;
      return Pop(cc, bytes);
    }
    cc.bump = GlobalPool().NewSlab();
    cc.bump_end = cc.bump + kSlabBytes / bytes * bytes;
  }
  return Carve(cc, bytes);
}

}  // namespace

void* AllocSmallObject(size_t n) {
  if (n == 0 || n > kMaxSmallObject) {
    void* p = std::malloc(n ? n : 1);
    if (!p) throw std::bad_alloc();
    return p;
  }
  const size_t cls = ClassOf(n);
  ThreadCache* c = Cache();
  if (!c) {
    // This thread's cache has ended (thread exit): plain memory of the class size.
    void* p = std::malloc(ClassBytes(cls));
    if (!p) throw std::bad_alloc();
    return p;
  }
  ClassCache& cc = c->classes[cls];
  if (cc.head) return Pop(cc, ClassBytes(cls));
  // Carving from the current slab is the common case while a program
  // only makes objects; the out-of-line part handles the rest.
  if (!cc.spare && size_t(cc.bump_end - cc.bump) >= ClassBytes(cls)) return Carve(cc, ClassBytes(cls));
  return Refill(cc, cls);
}

void FreeSmallObject(void* p, size_t n) noexcept {
  if (!p) return;
  if (n == 0 || n > kMaxSmallObject) {
    std::free(p);
    return;
  }
  const size_t cls = ClassOf(n);
  auto* b = static_cast<Block*>(p);
  ThreadCache* c = Cache();
  if (!c) {
    // Late in thread exit: the block goes straight to the pool.
    b->next = nullptr;
    POISON(p, ClassBytes(cls));
    GlobalPool().Put(cls, {b, 1});
    return;
  }
  ClassCache& cc = c->classes[cls];
  b->next = cc.head;
  POISON(p, ClassBytes(cls));
  cc.head = b;
  if (++cc.n == kBatch) {
    if (cc.spare) GlobalPool().Put(cls, {cc.spare, kBatch});
    cc.spare = cc.head;
    cc.head = nullptr;
    cc.n = 0;
  }
}

}  // namespace starlark
