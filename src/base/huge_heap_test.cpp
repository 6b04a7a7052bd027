#include "base/huge_heap.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace base {
namespace {

#if defined(__SANITIZE_ADDRESS__)
TEST(HugeHeapScope, SmallObjectsBuiltInsideLandOnHugePages) {
  GTEST_SKIP() << "the sanitizer's allocator does not grow the heap at the program break";
}
#else
// Kilobytes of anonymous memory the kernel backs with huge pages in this process.
long AnonHugeKiB() {
  std::ifstream in("/proc/self/smaps_rollup");
  std::string key;
  long kib = 0, total = 0;
  while (in >> key) {
    if (key == "AnonHugePages:" && in >> kib) total += kib;
  }
  return total;
}

bool HugePagesOffered() {
  std::ifstream in("/sys/kernel/mm/transparent_hugepage/enabled");
  std::stringstream s;
  s << in.rdbuf();
  return !s.str().empty() && s.str().find("[never]") == std::string::npos;
}

TEST(HugeHeapScope, SmallObjectsBuiltInsideLandOnHugePages) {
  if (!HugePagesOffered()) GTEST_SKIP() << "the kernel offers no transparent huge pages";
  long before = AnonHugeKiB();
  std::vector<std::unique_ptr<std::string>> objects;
  {
    HugeHeapScope heap(size_t{64} << 20);
    HugeHeapScope nested(size_t{1} << 20);  // a smaller step leaves the larger one
    for (int i = 0; i < 300000; i++) {
      objects.push_back(std::make_unique<std::string>(100, 'x'));
      if (i % 256 == 0) heap.Advise();
    }
  }
  EXPECT_GT(AnonHugeKiB(), before) << "no huge pages after " << objects.size() << " objects";
  // The heap works as before once the scopes have ended.
  objects.clear();
  for (int i = 0; i < 1000; i++) objects.push_back(std::make_unique<std::string>(100, 'y'));
  EXPECT_EQ(*objects.back(), std::string(100, 'y'));
}
#endif

}  // namespace
}  // namespace base
