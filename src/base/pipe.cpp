/*
 * Passes bytes between two threads through a ring buffer under one mutex. The unread bytes are the
 * size_ bytes from head_ on, wrapping at the buffer's end. Both sides wait on the same condition
 * variable, so every change of size_ or of a closed flag notifies it.
 */
#include "base/pipe.h"

#include <algorithm>

namespace base {

// At least one byte, since the positions are taken modulo the size.
Pipe::Pipe(size_t capacity) : buf_(std::max<size_t>(capacity, 1), '\0') {}

base::Error Pipe::Write(std::string_view data) {
  std::unique_lock<std::mutex> lock(mu_);
  while (!data.empty()) {
    cv_.wait(lock, [&] { return read_closed_ || size_ < buf_.size(); });
    if (read_closed_) return base::Error("io: read/write on closed pipe");
    size_t tail = (head_ + size_) % buf_.size();
    // Copies only up to the buffer's end; the loop does the rest. With 7 bytes, head_ 5 and size_
    // 1, tail is 6 and n is 1, and the next round starts at 0.
    size_t n = std::min({data.size(), buf_.size() - size_, buf_.size() - tail});
    std::copy_n(data.data(), n, buf_.data() + tail);
    size_ += n;
    data.remove_prefix(n);
    cv_.notify_all();
  }
  return {};
}

void Pipe::CloseWrite(base::Error err) {
  std::lock_guard<std::mutex> lock(mu_);
  write_closed_ = true;
  write_err_ = std::move(err);
  cv_.notify_all();
}

base::Result<size_t> Pipe::Read(char* buf, size_t n) {
  std::unique_lock<std::mutex> lock(mu_);
  cv_.wait(lock, [&] { return read_closed_ || write_closed_ || size_ > 0; });
  if (read_closed_) return base::Error("io: read/write on closed pipe");
  // Checked before the writer's error, so buffered bytes are delivered first.
  if (size_ == 0) {
    if (write_err_) return write_err_;
    return size_t{0};
  }
  size_t got = std::min({n, size_, buf_.size() - head_});
  std::copy_n(buf_.data() + head_, got, buf);
  head_ = (head_ + got) % buf_.size();
  size_ -= got;
  cv_.notify_all();
  return got;
}

void Pipe::CloseRead() {
  std::lock_guard<std::mutex> lock(mu_);
  read_closed_ = true;
  cv_.notify_all();
}

}  // namespace base
