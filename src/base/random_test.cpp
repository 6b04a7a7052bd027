/*
 * Checks range, length and variety of the random helpers against the real kernel source. The
 * expectations on variety are therefore statistical, with bounds set where a miss by chance is
 * negligible. One test forks, to compare draws across processes.
 */
#include "base/random.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <set>

namespace base {
namespace {

TEST(RandomIndex, StaysInRangeAndVaries) {
  // With n = 2^63 + 1 the rejection limit equals n, so about half of the raw draws are thrown back
  // and the loop in RandomBelow really repeats.
  struct Case {
    size_t n;
    size_t seen_at_least;  // distinct values in 300 draws
  } cases[] = {{1, 1}, {3, 3}, {36, 30}, {size_t{1} << 63 | 1, 300}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    std::set<size_t> seen;
    for (int i = 0; i < 300; ++i) {
      size_t v = RandomIndex(c.n);
      ASSERT_LT(v, c.n);
      seen.insert(v);
    }
    EXPECT_GE(seen.size(), c.seen_at_least);
  }
}

TEST(RandomText, LengthAndAlphabet) {
  EXPECT_EQ(RandomText(0, kLettersAndDigits), "");
  std::string t = RandomText(64, "ab");
  EXPECT_EQ(t.size(), 64u);
  EXPECT_EQ(t.find_first_not_of("ab"), std::string::npos);
  // Missing one of the two letters in 64 fair draws has a chance of 1 in 2^64.
  EXPECT_NE(t.find('a'), std::string::npos);
  EXPECT_NE(t.find('b'), std::string::npos);
  EXPECT_NE(RandomText(16, kLettersAndDigits), RandomText(16, kLettersAndDigits));
}

TEST(RandomBytes, FillsAndDiffers) {
  unsigned char a[32] = {}, b[32] = {};
  ASSERT_FALSE(RandomBytes(a, sizeof a));
  ASSERT_FALSE(RandomBytes(b, sizeof b));
  EXPECT_NE(std::string(reinterpret_cast<char*>(a), sizeof a), std::string(reinterpret_cast<char*>(b), sizeof b));
  EXPECT_FALSE(RandomBytes(nullptr, 0));
}

// A generator whose state lives in the process would hand a forked child
// the parent's next values: two processes would pick the same names.
TEST(RandomText, ForkedProcessesDrawApart) {
  (void)RandomText(8, kLettersAndDigits);
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    std::string t = RandomText(16, kLettersAndDigits);
    ssize_t w = ::write(fds[1], t.data(), t.size());
    ::_exit(w == static_cast<ssize_t>(t.size()) ? 0 : 1);
  }
  ::close(fds[1]);
  std::string parent = RandomText(16, kLettersAndDigits);
  char buf[16];
  // The parent's own write end is closed by now, so a child that died early gives end of file here
  // instead of a read that blocks.
  ssize_t got = ::read(fds[0], buf, sizeof buf);
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_EQ(got, 16);
  EXPECT_NE(std::string(buf, 16), parent);
}

}  // namespace
}  // namespace base
