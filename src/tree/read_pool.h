// Reads of one discovery run on a few threads at once: a bounded number of
// requests in flight, each on a connection of the client's pool that the
// next read reuses. Results are taken back by the index Start gave, in any
// order; Take waits for its read. The destructor waits for reads in flight.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "base/result.h"
#include "json/value.h"

namespace tree {

class ReadPool {
 public:
  using Read = std::function<base::Result<json::Value>()>;

  explicit ReadPool(size_t threads) : max_threads_(threads) {}
  ~ReadPool();
  ReadPool(const ReadPool&) = delete;
  ReadPool& operator=(const ReadPool&) = delete;

  // Queues the read; a thread starts it once one is free.
  size_t Start(Read read);
  // A result read on the caller's thread, kept beside the others.
  size_t Done(base::Result<json::Value> result);
  // The result of read i, taken once; waits until it is there.
  base::Result<json::Value> Take(size_t i);

 private:
  void Work();

  const size_t max_threads_;
  std::mutex mu_;
  std::condition_variable work_cv_, done_cv_;
  std::deque<Read> reads_;                                   // by index; moved out when started
  std::deque<std::optional<base::Result<json::Value>>> results_;  // by index
  std::deque<size_t> queue_;                                 // indexes not started yet
  std::vector<std::thread> threads_;
  size_t idle_ = 0;
  bool stop_ = false;
};

}  // namespace tree
