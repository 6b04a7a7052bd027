#include "base/huge_heap.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>

namespace base {
namespace {

constexpr uintptr_t kPage = 4096;
constexpr size_t kMaxStep = size_t{1} << 30;
constexpr int kDefaultTopPad = 128 * 1024;  // the C library's own

std::mutex mu;
int scopes = 0;          // guarded by mu
size_t step = 0;         // guarded by mu: the heap's growth step while scopes live
std::atomic<uintptr_t> advised{0};  // the heap below it is advised (or was there before)

uintptr_t Break() { return reinterpret_cast<uintptr_t>(sbrk(0)); }

}  // namespace

HugeHeapScope::HugeHeapScope(size_t expected_bytes) {
  std::lock_guard<std::mutex> lock(mu);
  size_t want = std::min(std::max(expected_bytes, size_t{kDefaultTopPad}), kMaxStep);
  if (scopes++ == 0) {
    step = 0;
    // What the heap already holds stays as it is.
    advised.store(Break(), std::memory_order_relaxed);
  }
  if (want > step) {
    step = want;
    mallopt(M_TOP_PAD, static_cast<int>(step));
  }
}

HugeHeapScope::~HugeHeapScope() {
  std::lock_guard<std::mutex> lock(mu);
  if (--scopes == 0) mallopt(M_TOP_PAD, kDefaultTopPad);
}

void HugeHeapScope::Advise() {
  uintptr_t end = Break();
  if (end <= advised.load(std::memory_order_relaxed)) return;
  std::lock_guard<std::mutex> lock(mu);
  uintptr_t from = advised.load(std::memory_order_relaxed);
  if (end <= from) return;
  from &= ~(kPage - 1);
  // A kernel without huge pages refuses the advice: the heap works as before.
  madvise(reinterpret_cast<void*>(from), end - from, MADV_HUGEPAGE);
  advised.store(end, std::memory_order_relaxed);
}

}  // namespace base
