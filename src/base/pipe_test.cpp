/*
 * Checks that a pipe with a tiny buffer keeps a long stream's bytes in order, and that closing
 * either end with an error or early reaches the other side.
 */
#include "base/pipe.h"

#include <gtest/gtest.h>

#include <thread>

namespace base {
namespace {

TEST(PipeTest, CarriesAStreamLongerThanItsBuffer) {
  Pipe pipe(7);
  std::string sent;
  for (int i = 0; i < 5000; ++i) sent += static_cast<char>('a' + i % 26);
  std::thread writer([&] {
    // Each full piece of 13 bytes exceeds the 7-byte buffer, so one Write needs several rounds,
    // and the reads of 5 make the positions wrap at changing places.
    for (size_t i = 0; i < sent.size(); i += 13) ASSERT_FALSE(pipe.Write(std::string_view(sent).substr(i, 13)));
    pipe.CloseWrite();
  });
  std::string got;
  char buf[5];
  while (true) {
    base::Result<size_t> n = pipe.Read(buf, sizeof buf);
    ASSERT_TRUE(n.ok());
    if (*n == 0) break;
    got.append(buf, *n);
  }
  writer.join();
  EXPECT_EQ(got, sent);
}

TEST(PipeTest, ErrorsCrossInBothDirections) {
  Pipe a(4);
  ASSERT_FALSE(a.Write("ab"));
  a.CloseWrite(base::Error("SCP download failed: no such file"));
  char buf[8];
  EXPECT_EQ(*a.Read(buf, sizeof buf), 2u);  // buffered bytes first
  EXPECT_EQ(a.Read(buf, sizeof buf).error().Message(), "SCP download failed: no such file");

  Pipe b(4);
  // Fails whichever thread runs first: nobody reads, so 20 bytes never fit into 4.
  std::thread writer([&] { EXPECT_TRUE(b.Write("more than four bytes")); });  // blocks, then fails
  b.CloseRead();
  writer.join();
}

}  // namespace
}  // namespace base
