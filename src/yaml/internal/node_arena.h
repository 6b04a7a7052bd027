// Bump allocation for the nodes of one parse. Nodes stay individually
// reference-counted (std::allocate_shared); memory comes from 256 KiB blocks
// mapped at an address aligned to their size, so a node's block is found from its address and the
// allocator carries no state (the control block stays at two counters). Each
// block counts the nodes in it and is freed when the last of them is gone and
// the arena has moved on; memory of a node dropped early is reclaimed only
// with its whole block.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

#include <sys/mman.h>

namespace yaml::internal {

class NodeArena {
 public:
  static constexpr size_t kBlock = 256 * 1024;

  NodeArena() = default;
  ~NodeArena() {
    if (block_ != nullptr) block_->Unref();
  }
  NodeArena(const NodeArena&) = delete;
  NodeArena& operator=(const NodeArena&) = delete;

  // Only one thread allocates from an arena.
  void* Alloc(size_t n, size_t align) {
    size_t at = (used_ + align - 1) & ~(align - 1);
    if (block_ == nullptr || at + n > kBlock) {
      Block* b = new (MapBlock()) Block;
      if (block_ != nullptr) block_->Unref();
      block_ = b;
      used_ = sizeof(Block);
      at = (used_ + align - 1) & ~(align - 1);
    }
    used_ = at + n;
    block_->refs.fetch_add(1, std::memory_order_relaxed);
    return reinterpret_cast<unsigned char*>(block_) + at;
  }

  static void Free(void* p) {
    auto* b = reinterpret_cast<Block*>(reinterpret_cast<uintptr_t>(p) & ~(uintptr_t{kBlock} - 1));
    b->Unref();
  }

 private:
  // Maps twice the size and trims it to an aligned block: nothing is wasted.
  static void* MapBlock() {
    void* m = mmap(nullptr, 2 * kBlock, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) throw std::bad_alloc();
    uintptr_t start = reinterpret_cast<uintptr_t>(m);
    uintptr_t aligned = (start + kBlock - 1) & ~(uintptr_t{kBlock} - 1);
    if (aligned > start) munmap(m, aligned - start);
    uintptr_t end = aligned + kBlock;
    if (start + 2 * kBlock > end) munmap(reinterpret_cast<void*>(end), start + 2 * kBlock - end);
    return reinterpret_cast<void*>(aligned);
  }

  struct Block {
    // One for each live allocation, one while the arena allocates from it.
    std::atomic<int64_t> refs{1};
    void Unref() {
      if (refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        this->~Block();
        munmap(this, kBlock);
      }
    }
  };

  Block* block_ = nullptr;
  size_t used_ = 0;
};

// The arena MakeNode allocates from while it runs.
inline thread_local NodeArena* current_node_arena = nullptr;

template <class T>
struct ArenaAllocator {
  using value_type = T;
  ArenaAllocator() = default;
  template <class U>
  ArenaAllocator(const ArenaAllocator<U>&) {}  // NOLINT
  T* allocate(size_t n) { return static_cast<T*>(current_node_arena->Alloc(n * sizeof(T), alignof(T))); }
  void deallocate(T* p, size_t) { NodeArena::Free(p); }
  template <class U>
  bool operator==(const ArenaAllocator<U>&) const {
    return true;
  }
};

// A node made in the arena, or on the heap when there is none.
template <class T>
std::shared_ptr<T> MakeNode(NodeArena* arena) {
  static_assert(sizeof(T) < 1024 && alignof(T) <= 16);
  if (arena == nullptr) return std::make_shared<T>();
  NodeArena* saved = current_node_arena;
  current_node_arena = arena;
  struct Restore {
    NodeArena* saved;
    ~Restore() { current_node_arena = saved; }
  } restore{saved};
  return std::allocate_shared<T>(ArenaAllocator<T>());
}

}  // namespace yaml::internal
