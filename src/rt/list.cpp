#include "rt/list.h"

#include <sys/mman.h>

#include <algorithm>
#include <new>

#include "rt/composite.h"

namespace rt {

namespace {

// A block of this size or more is a mapping of its own. A list that grows to
// it reserves address space well ahead and grows within it: its elements are
// not moved again, no block it outgrew is left in the heap as a large free
// region, and pages are backed only as they are written.
constexpr size_t kMappedBlock = size_t{1} << 20;
constexpr size_t kMappedAhead = size_t{64} << 20;  // a growing list's first reservation
constexpr size_t kMappedGrowth = 8;
constexpr size_t kPage = 4096;

bool Mappable(const Type* et) { return et->size <= kPage && et->align <= kPage; }
bool Mapped(const Type* et, size_t cap) { return Mappable(et) && cap * et->size >= kMappedBlock; }
size_t MappedBytes(const Type* et, size_t cap) { return (cap * et->size + kPage - 1) & ~(kPage - 1); }

// Storage for at least n elements; *cap tells how many it holds (more than n
// when a mapping's last page has room).
void* Allocate(const Type* et, size_t n, size_t* cap) {
  if (!Mapped(et, n)) {
    *cap = n;
    return AllocateAligned(n * et->size, et->align);
  }
  size_t bytes = MappedBytes(et, n);
  void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();  // as operator new fails
  // Backed by large pages where the kernel offers them: fewer faults for
  // the same bytes. A kernel without them refuses, and nothing changes.
  madvise(p, bytes, MADV_HUGEPAGE);
  // The capacity is what the whole pages hold: with elements no larger than
  // a page it rounds back up to the same length when the block is freed.
  *cap = bytes / et->size;
  return p;
}

void Free(const Type* et, void* p, size_t cap) {
  if (p == nullptr) return;
  if (Mapped(et, cap)) {
    munmap(p, MappedBytes(et, cap));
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
// a large block is not touched. One that reaches a mapping reserves far ahead.
size_t ListBase::NextCapacity() const {
  constexpr size_t kSmallBlock = 4096;
  if (cap_ * elem_->size < kSmallBlock) return std::max<size_t>(4, cap_ + cap_ / 2);
  if (!Mapped(elem_, cap_ * 2)) return cap_ * 2;
  return Mapped(elem_, cap_) ? cap_ * kMappedGrowth : std::max(cap_ * 2, kMappedAhead / elem_->size);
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
