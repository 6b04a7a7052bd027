/*
 * Runs queued reads on threads that Start creates as needed and hands each result back by its
 * index. One mutex guards the shared state and is released while a read runs. reads_ and results_
 * grow together, with Done adding an empty read, so one index serves both.
 */
#include "tree/read_pool.h"

namespace tree {

ReadPool::~ReadPool() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
    queue_.clear();  // reads not started are not sent
  }
  work_cv_.notify_all();
  for (std::thread& t : threads_) t.join();
}

size_t ReadPool::Start(Read read) {
  std::unique_lock lock(mu_);
  size_t i = results_.size();
  reads_.push_back(std::move(read));
  results_.emplace_back();
  queue_.push_back(i);
  if (idle_ == 0 && threads_.size() < max_threads_) {
    threads_.emplace_back([this] { Work(); });
  } else {
    lock.unlock();
    work_cv_.notify_one();
  }
  return i;
}

size_t ReadPool::Done(base::Result<json::Value> result) {
  std::lock_guard lock(mu_);
  reads_.emplace_back();
  results_.emplace_back(std::move(result));
  return results_.size() - 1;
}

base::Result<json::Value> ReadPool::Take(size_t i) {
  std::unique_lock lock(mu_);
  done_cv_.wait(lock, [&] { return results_[i].has_value(); });
  return std::move(*results_[i]);
}

void ReadPool::Work() {
  std::unique_lock lock(mu_);
  for (;;) {
    ++idle_;
    work_cv_.wait(lock, [&] { return stop_ || !queue_.empty(); });
    --idle_;
    if (queue_.empty()) return;  // stopping
    size_t i = queue_.front();
    queue_.pop_front();
    Read read = std::move(reads_[i]);
    lock.unlock();
    base::Result<json::Value> r = read();
    lock.lock();
    results_[i].emplace(std::move(r));
    // Wakes all takers, since each waits for its own index and a single wake could reach one whose
    // result is not there.
    done_cv_.notify_all();
  }
}

}  // namespace tree
