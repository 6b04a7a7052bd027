// What the cluster-list rows hold, counted in blocks: this program's
// operator new counts while a test asks it to, so it runs alone.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "base/format.h"
#include "json/json.h"
#include "zel/client/cluster_status.h"

namespace {

std::atomic<bool> g_counting{false};
std::atomic<long> g_allocated{0}, g_freed{0};

void* Allocate(std::size_t n) noexcept {
  if (g_counting.load(std::memory_order_relaxed)) g_allocated.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(n == 0 ? 1 : n);
}

// Not inlined: the compiler would see the blocks of operator new given to free.
[[gnu::noinline]] void Free(void* p) noexcept {
  if (p != nullptr && g_counting.load(std::memory_order_relaxed)) g_freed.fetch_add(1, std::memory_order_relaxed);
  std::free(p);
}

}  // namespace

void* operator new(std::size_t n) {
  if (void* p = Allocate(n)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return operator new(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return Allocate(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return Allocate(n); }
void operator delete(void* p) noexcept { Free(p); }
void operator delete[](void* p) noexcept { Free(p); }
void operator delete(void* p, std::size_t) noexcept { Free(p); }
void operator delete[](void* p, std::size_t) noexcept { Free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { Free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { Free(p); }

namespace client {
namespace {

struct Blocks {
  long allocated = 0;  // in all
  long held = 0;       // still held at the end
};

// The blocks `f` allocates, and of them those it still holds when it returns.
template <class F>
Blocks Count(F f) {
  g_allocated = 0;
  g_freed = 0;
  g_counting = true;
  f();
  g_counting = false;
  return {g_allocated.load(), g_allocated.load() - g_freed.load()};
}

// `clusters` Clusters of `labels` labels each, the release among them.
std::vector<json::Value> Clusters(int clusters, int labels) {
  std::vector<json::Value> out;
  for (int i = 0; i < clusters; ++i) {
    std::string text = base::Sprintf(R"({"metadata":{"name":"wc-%03d","namespace":"team-a","labels":{)"
                                     R"("run.orrin.halvex.com/okr":"v1.30.1---build.1")",
                                     i);
    for (int j = 1; j < labels; ++j) text += base::Sprintf(R"(,"label-key-%04d":"label-value-%04d")", j, j);
    text += "}}}";
    auto doc = json::Parse(text);
    EXPECT_TRUE(doc.ok());
    out.push_back(doc.ok() ? std::move(*doc) : json::Value());
  }
  return out;
}

// Reading the Clusters and taking their rows out costs the same blocks
// whether each has one label or hundreds, and the rows hold the same number
// of them: a row's labels are one block, not a node and texts a label.
TEST(ClusterRowsMemoryTest, ARowHoldsItsLabelsInOneBlock) {
  const base::Time now = base::Time::Date(2025, 3, 14, 10, 0, 0);
  auto measure = [&](int labels) {
    const std::vector<json::Value> items = Clusters(20, labels);
    std::vector<ClusterInfo> rows;
    Blocks b = Count([&] {
      ClusterRows table;
      for (const json::Value& c : items) table.AddCluster(c);
      rows = table.TakeRows(now);
    });
    EXPECT_EQ(rows.size(), 20u);
    for (const ClusterInfo& r : rows) {
      EXPECT_EQ(r.Labels.size(), static_cast<size_t>(labels));
      EXPECT_EQ(r.KR, "v1.30.1---build.1");
    }
    return b;
  };
  const Blocks one = measure(1), many = measure(400);
  EXPECT_EQ(many.allocated, one.allocated);
  EXPECT_EQ(many.held, one.held);
}

}  // namespace
}  // namespace client
