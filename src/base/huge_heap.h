// Huge pages for a phase that builds tens of megabytes of small objects (the
// records of a large reply): there the kernel's handing out of fresh 4 KiB
// pages costs a good part of the time. While a HugeHeapScope lives, the C
// heap grows in large steps, and each step is advised for transparent huge
// pages, so that the kernel backs it with 2 MiB pages where it offers them
// (mode "always" or "madvise"). Where it does not, or the heap in use does
// not grow at the program break (another thread's arena, a sanitizer's
// allocator), nothing changes.
//
//   base::HugeHeapScope heap(expected_bytes);
//   for (...) {
//     Build();
//     heap.Advise();  // a comparison unless the heap grew
//   }
//
// Thread-safety: scopes may live on several threads at once; the heap's step
// returns to the default once the last has ended.
#pragma once

#include <cstddef>
#include <cstdint>

namespace base {

class HugeHeapScope {
 public:
  explicit HugeHeapScope(size_t expected_bytes);
  HugeHeapScope(const HugeHeapScope&) = delete;
  HugeHeapScope& operator=(const HugeHeapScope&) = delete;
  ~HugeHeapScope();

  // Advises the part of the heap grown since the last call.
  void Advise();
};

}  // namespace base
