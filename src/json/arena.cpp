#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <new>

#include "json/value_internal.h"

namespace json {

namespace {

constexpr size_t kHugePage = size_t{2} << 20;

// `size` bytes (a multiple of kHugePage) at an address aligned to a huge
// page, or null when nothing can be mapped. Where the kernel has no huge
// pages for it, the mapping keeps ordinary pages.
void* MapHuge(size_t size) {
  const size_t span = size + kHugePage;
  void* m = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (m == MAP_FAILED) return nullptr;
  const auto start = reinterpret_cast<uintptr_t>(m);
  const uintptr_t aligned = (start + kHugePage - 1) & ~uintptr_t{kHugePage - 1};
  if (aligned > start) munmap(m, aligned - start);
  const uintptr_t end = aligned + size;
  if (start + span > end) munmap(reinterpret_cast<void*>(end), start + span - end);
#ifdef MADV_HUGEPAGE
  madvise(reinterpret_cast<void*>(aligned), size, MADV_HUGEPAGE);
#endif
  return reinterpret_cast<void*>(aligned);
}

// Mapped chunks of freed documents, kept for the documents that follow, as
// the heap keeps freed memory: a program that parses large documents one
// after another faults their pages in once.
class KeptChunks {
 public:
  // A kept mapping of at least `size` bytes, its size stored in `size`; or null.
  void* Take(size_t& size) {
    std::lock_guard<std::mutex> lock(mu_);
    size_t best = count_;
    for (size_t i = 0; i < count_; i++) {
      if (kept_[i].size >= size && (best == count_ || kept_[i].size < kept_[best].size)) best = i;
    }
    if (best == count_) return nullptr;
    Entry e = kept_[best];
    kept_[best] = kept_[--count_];
    bytes_ -= e.size;
    size = e.size;
    return e.p;
  }
  // Unmaps the chunk unless there is room to keep it.
  void Give(void* p, size_t size) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (count_ < kMaxKept && bytes_ + size <= kMaxBytes) {
        kept_[count_++] = Entry{p, size};
        bytes_ += size;
        return;
      }
    }
    munmap(p, size);
  }

 private:
  static constexpr size_t kMaxKept = 16;
  static constexpr size_t kMaxBytes = size_t{64} << 20;
  struct Entry {
    void* p;
    size_t size;
  };
  std::mutex mu_;
  Entry kept_[kMaxKept] = {};
  size_t count_ = 0;
  size_t bytes_ = 0;
};

// Never destroyed: documents may be freed while the program exits.
KeptChunks& Kept() {
  static KeptChunks* const kept = new KeptChunks;
  return *kept;
}

}  // namespace

Arena::~Arena() {
  while (head_) {
    Chunk* next = head_->next;
    if (head_->mapped) {
      Kept().Give(head_, head_->mapped);
    } else {
      std::free(head_);
    }
    head_ = next;
  }
}

void Arena::NewChunk(size_t n) {
  if (heap_bytes_ >= kHeapBytes) {
    const size_t need = (sizeof(Chunk) + n + kHugePage - 1) & ~(kHugePage - 1);
    size_t size = need > mapped_size_ ? need : mapped_size_;
    // Under a budget the last chunk is cut to what is left of it.
    if (budget != 0 && taken_ + outside + size > budget && taken_ + outside + need <= budget) size = need;
    if (budget != 0 && taken_ + outside + size > budget) throw DocumentTooLarge();
    void* m = Kept().Take(size);
    if (!m) m = MapHuge(size);
    if (m) {
      taken_ += size;
      Use(new (m) Chunk{head_, size}, size);
      if (mapped_size_ < kMaxMapped) mapped_size_ *= 2;
      return;
    }
  }
  const size_t size = next_size_ > n ? next_size_ : n;
  if (budget != 0 && taken_ + outside + sizeof(Chunk) + size > budget) throw DocumentTooLarge();
  auto* c = static_cast<Chunk*>(std::malloc(sizeof(Chunk) + size));
  if (!c) throw std::bad_alloc();
  taken_ += sizeof(Chunk) + size;
  Use(new (c) Chunk{head_, 0}, sizeof(Chunk) + size);
  heap_bytes_ += size;
  if (next_size_ < kMaxChunk) next_size_ *= 2;
}

}  // namespace json
