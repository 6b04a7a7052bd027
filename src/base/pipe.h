// An in-memory pipe between one writing task and one reader, with a fixed
// buffer: the writer blocks while the buffer is full, the reader while it is
// empty, so a stream of any length passes through in constant memory.
//
//   auto pipe = std::make_shared<base::Pipe>();
//   std::thread t([pipe] { pipe->CloseWrite(Produce([&](std::string_view b) { return pipe->Write(b); })); });
//   char buf[4096];
//   while (true) { BASE_ASSIGN_OR_RETURN(size_t n, pipe->Read(buf, sizeof buf)); if (n == 0) break; ... }
//
// Thread-safety: Write and CloseWrite from one thread, Read and CloseRead
// from another.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/result.h"

namespace base {

class Pipe {
 public:
  explicit Pipe(size_t capacity = 256 * 1024);

  // Blocks until all of `data` is buffered; an error once the reading end is closed.
  base::Error Write(std::string_view data);
  // Ends the stream: the reader sees the end after the buffered bytes, or
  // `err` when it is an error.
  void CloseWrite(base::Error err = {});

  // Up to `n` bytes; 0 at the end of the stream; the writer's error.
  base::Result<size_t> Read(char* buf, size_t n);
  // Ends reading: a blocked or later Write fails.
  void CloseRead();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::string buf_;  // ring buffer
  size_t head_ = 0, size_ = 0;
  bool write_closed_ = false, read_closed_ = false;
  base::Error write_err_;
};

}  // namespace base
