#include "rt/list.h"

#include <sys/mman.h>

#include <algorithm>
#include <new>

#include "rt/composite.h"

namespace rt {

namespace {

// A block of this size or more is a mapping of its own, outside the heap: a
// free of that much in the heap makes the allocator merge all its small free
// chunks, and the small blocks of the next records then come from split
// regions instead of its quick lists.
constexpr size_t kOwnBlock = size_t{64} << 10;
// From this size a list that grows to it reserves address space well ahead
// and grows within it: its elements are not moved again, and pages are
// backed only as they are written.
constexpr size_t kMappedBlock = size_t{1} << 20;
constexpr size_t kMappedAhead = size_t{64} << 20;  // a growing list's first reservation
constexpr size_t kMappedGrowth = 8;
constexpr size_t kPage = 4096;

bool Mappable(const Type* et) { return et->size <= kPage && et->align <= kPage; }
bool Mapped(const Type* et, size_t cap) { return Mappable(et) && cap * et->size >= kOwnBlock; }
bool Reserving(const Type* et, size_t cap) { return Mappable(et) && cap * et->size >= kMappedBlock; }
size_t MappedBytes(const Type* et, size_t cap) { return (cap * et->size + kPage - 1) & ~(kPage - 1); }

// Mappings below kMappedBlock that this thread freed, kept backed so that a
// list freed and made again (a decoder's reply after reply) does not fault
// in fresh pages; a few blocks of under a megabyte each at most. A block
// freed on any thread may land here: a mapping belongs to no thread.
constexpr int kCachedBlocks = 4;
struct BlockCache {
  void* block[kCachedBlocks];
  size_t bytes[kCachedBlocks];
  int n;
  bool closed;  // the thread is exiting: blocks are unmapped at once
};
constinit thread_local BlockCache t_cache{};

// Returns the thread's cached blocks when it exits.
struct CacheCloser {
  ~CacheCloser() {
    for (int i = 0; i < t_cache.n; i++) munmap(t_cache.block[i], t_cache.bytes[i]);
    t_cache.n = 0;
    t_cache.closed = true;
  }
};

// Keeps a freed block, giving way to it the one freed longest ago: the
// blocks freed last are the likeliest to be asked for again.
bool KeepBlock(void* p, size_t bytes) {
  BlockCache& c = t_cache;
  if (c.closed) return false;
  thread_local CacheCloser closer;
  (void)closer;
  if (c.n == kCachedBlocks) {
    munmap(c.block[0], c.bytes[0]);
    c.n--;
    std::copy(c.block + 1, c.block + kCachedBlocks, c.block);
    std::copy(c.bytes + 1, c.bytes + kCachedBlocks, c.bytes);
  }
  c.block[c.n] = p;
  c.bytes[c.n] = bytes;
  c.n++;
  return true;
}

// A cached block of at least `bytes` and at most twice that, or null; its
// length in *bytes.
void* TakeBlock(size_t* bytes) {
  BlockCache& c = t_cache;
  for (int i = c.n - 1; i >= 0; i--) {
    if (c.bytes[i] < *bytes || c.bytes[i] / 2 > *bytes) continue;
    void* p = c.block[i];
    *bytes = c.bytes[i];
    std::copy(c.block + i + 1, c.block + c.n, c.block + i);
    std::copy(c.bytes + i + 1, c.bytes + c.n, c.bytes + i);
    c.n--;
    return p;
  }
  return nullptr;
}

// Storage for at least n elements; *cap tells how many it holds (more than n
// when a mapping's last page has room, or a cached block is longer).
void* Allocate(const Type* et, size_t n, size_t* cap) {
  if (!Mapped(et, n)) {
    *cap = n;
    return AllocateAligned(n * et->size, et->align);
  }
  size_t bytes = MappedBytes(et, n);
  void* p = bytes < kMappedBlock ? TakeBlock(&bytes) : nullptr;
  if (p == nullptr) {
    p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();  // as operator new fails
    // Backed by large pages where the kernel offers them: fewer faults for
    // the same bytes. A kernel without them refuses, and nothing changes.
    // A smaller block would only pay for zeroing a large page it does not
    // fill.
    if (bytes >= kMappedBlock) madvise(p, bytes, MADV_HUGEPAGE);
  }
  // The capacity is what the whole pages hold: with elements no larger than
  // a page it rounds back up to the same length when the block is freed.
  *cap = bytes / et->size;
  return p;
}

void Free(const Type* et, void* p, size_t cap) {
  if (p == nullptr) return;
  if (Mapped(et, cap)) {
    size_t bytes = MappedBytes(et, cap);
    if (bytes >= kMappedBlock || !KeepBlock(p, bytes)) munmap(p, bytes);
  } else {
    FreeAligned(p, et->align);
  }
}

}  // namespace

ListBase::ListBase(const ListBase& o) : elem_(o.elem_) {
  reserve(o.size_);
  for (; size_ < o.size_; size_++) {
    elem_->ops->construct(AtErased(size_));
    elem_->ops->copy(AtErased(size_), o.AtErased(size_));
  }
}

ListBase::ListBase(ListBase&& o) noexcept
    : elem_(o.elem_),
      data_(std::exchange(o.data_, nullptr)),
      size_(std::exchange(o.size_, 0)),
      cap_(std::exchange(o.cap_, 0)) {}

ListBase& ListBase::operator=(const ListBase& o) {
  if (this != &o) {
    ListBase copy(o);
    *this = std::move(copy);
  }
  return *this;
}

ListBase& ListBase::operator=(ListBase&& o) noexcept {
  if (this != &o) {
    clear();
    Free(elem_, data_, cap_);
    data_ = std::exchange(o.data_, nullptr);
    size_ = std::exchange(o.size_, 0);
    cap_ = std::exchange(o.cap_, 0);
  }
  return *this;
}

ListBase::~ListBase() {
  clear();
  Free(elem_, data_, cap_);
}

void ListBase::reserve(size_t n) {
  if (n <= cap_) return;
  size_t cap = 0;
  void* fresh = Allocate(elem_, n, &cap);
  // The element's operations and size are read once: the calls through them
  // could otherwise change elem_ for all the compiler knows.
  const ValueOps& ops = *elem_->ops;
  const size_t es = elem_->size;
  char* from = static_cast<char*>(data_);
  for (char *dst = static_cast<char*>(fresh), *end = dst + size_ * es; dst != end; dst += es, from += es) {
    ops.construct(dst);
    ops.move(dst, from);
    ops.destroy(from);
  }
  Free(elem_, data_, cap_);
  data_ = fresh;
  cap_ = cap;
}

// A small list grows by half again: most record lists are short, and a
// doubling leaves up to half of the block, fresh heap every byte, unused. A
// large one doubles: each growth moves every element, and the unused tail of
// a large block is not touched. One that reaches a megabyte reserves far ahead.
size_t ListBase::NextCapacity() const {
  constexpr size_t kSmallBlock = 4096;
  if (cap_ * elem_->size < kSmallBlock) return std::max<size_t>(4, cap_ + cap_ / 2);
  if (!Reserving(elem_, cap_ * 2)) return cap_ * 2;
  return Reserving(elem_, cap_) ? cap_ * kMappedGrowth : std::max(cap_ * 2, kMappedAhead / elem_->size);
}

void* ListBase::GrowOne() {
  if (size_ == cap_) reserve(NextCapacity());
  return AtErased(size_);
}

void ListBase::resize(size_t n) {
  if (n < size_) {
    void (*destroy)(void*) = elem_->ops->destroy;
    const size_t es = elem_->size;
    for (char *p = static_cast<char*>(AtErased(n)), *end = p + (size_ - n) * es; p != end; p += es) destroy(p);
    size_ = n;
    return;
  }
  // Growing by one, as decoders append, takes the steps emplace_back takes.
  if (n > cap_) reserve(std::max(n, NextCapacity()));
  for (; size_ < n; size_++) elem_->ops->construct(AtErased(size_));
}

bool ListBase::operator==(const ListBase& o) const {
  if (elem_ != o.elem_ || size_ != o.size_) return false;
  for (size_t i = 0; i < size_; i++) {
    if (!elem_->ops->equal(AtErased(i), o.AtErased(i))) return false;
  }
  return true;
}

}  // namespace rt

namespace rt {

BoxBase::BoxBase(const BoxBase& o) : elem_(o.elem_) {
  if (o.p_ != nullptr) {
    p_ = elem_->New();
    elem_->ops->copy(p_, o.p_);
  }
}

BoxBase& BoxBase::operator=(const BoxBase& o) {
  if (this == &o) return *this;
  if (o.p_ == nullptr) {
    reset();
  } else if (p_ != nullptr) {
    elem_->ops->copy(p_, o.p_);
  } else {
    p_ = elem_->New();
    elem_->ops->copy(p_, o.p_);
  }
  return *this;
}

BoxBase& BoxBase::operator=(BoxBase&& o) noexcept {
  if (this != &o) {
    reset();
    p_ = std::exchange(o.p_, nullptr);
  }
  return *this;
}

void BoxBase::DeleteHeld() { elem_->Delete(p_); }

void* BoxBase::EmplaceErased() {
  reset();
  p_ = elem_->New();
  return p_;
}

bool BoxBase::operator==(const BoxBase& o) const {
  if (p_ == nullptr || o.p_ == nullptr) return p_ == o.p_;
  return elem_->ops->equal(p_, o.p_);
}

}  // namespace rt

namespace rt::ops {

namespace {
ListBase* L(void* p) { return static_cast<ListBase*>(p); }
const ListBase* L(const void* p) { return static_cast<const ListBase*>(p); }
size_t ListSize(const void* p) { return L(p)->size(); }
void ListResize(void* p, size_t n) { L(p)->resize(n); }
void* ListAt(void* p, size_t i) { return L(p)->AtErased(i); }
}  // namespace

constinit const SeqOps kListSeq = {&ListSize, &ListResize, &ListAt};
void ListDestroy(void* p) { L(p)->~ListBase(); }
void ListCopy(void* d, const void* s) { *L(d) = *L(s); }
void ListMove(void* d, void* s) { *L(d) = std::move(*L(s)); }
bool ListEqual(const void* a, const void* b) { return *L(a) == *L(b); }

namespace {
BoxBase* B(void* p) { return static_cast<BoxBase*>(p); }
const BoxBase* B(const void* p) { return static_cast<const BoxBase*>(p); }
bool BoxHas(const void* p) { return B(p)->has_value(); }
void* BoxGet(void* p) { return B(p)->GetErased(); }
void* BoxEmplace(void* p) { return B(p)->EmplaceErased(); }
void BoxReset(void* p) { B(p)->reset(); }
}  // namespace

constinit const PointerOps kBoxPtr = {&BoxHas, &BoxGet, &BoxEmplace, &BoxReset};
void BoxDestroy(void* p) { B(p)->~BoxBase(); }
void BoxCopy(void* d, const void* s) { *B(d) = *B(s); }
void BoxMove(void* d, void* s) { *B(d) = std::move(*B(s)); }
bool BoxEqual(const void* a, const void* b) { return *B(a) == *B(b); }

}  // namespace rt::ops
