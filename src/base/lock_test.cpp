/*
 * Checks the file lock against real rivals: the flock program, forked children and second
 * descriptors in the same process. Waiting is tested both on the real clock, with a child that
 * holds the lock briefly, and on a fake one, where half an hour passes at once. The fixture gives
 * the tests a fresh directory and a lock path in it that does not exist yet.
 */
#include "base/lock.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>

#include "base/file.h"
#include "base/process.h"

namespace base {
namespace {

class LockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = *MkdirTemp("", "base-lock-");
    path_ = dir_ + "/lock";
  }
  void TearDown() override { EXPECT_FALSE(RemoveAll(dir_)); }
  // True when an outside flock cannot take the lock right now.
  bool HeldElsewhere() {
    // With -n the outside flock exits non-zero at once instead of waiting; if it does get the
    // lock, it gives it up as soon as "true" ends.
    auto r = base::Run({.program = "flock", .args = {"-n", path_, "true"}});
    return r.ok() && r->exit_code != 0;
  }
  std::string dir_, path_;
};

TEST_F(LockTest, ExcludesOtherProcesses) {
  {
    auto lock = FileLock::Acquire(path_, Second);
    ASSERT_TRUE(lock.ok()) << lock.error().Message();
    EXPECT_TRUE(lock->held());
    // The umask can be read only by setting it, so it is set to 0 and put back at once.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    EXPECT_EQ(Stat(path_)->mode, 0750u & ~mask);
    EXPECT_TRUE(HeldElsewhere());
  }
  EXPECT_FALSE(HeldElsewhere());
}

TEST_F(LockTest, WaitsForAChildHolder) {
  ASSERT_FALSE(WriteFile(path_, "", 0600));
  // Run returns when its program has ended, so the holder needs a thread of its own. Its 0.6
  // seconds outlast the 100ms attempt below but not the 10 second one.
  std::thread holder([&] { (void)base::Run({.program = "flock", .args = {path_, "sleep", "0.6"}}); });
  // Wait until the child holds it.
  for (int i = 0; i < 200 && !HeldElsewhere(); ++i) RealClock().Sleep(10 * Millisecond);
  ASSERT_TRUE(FileLock::TryAcquire(path_).ok());
  EXPECT_FALSE(FileLock::TryAcquire(path_)->held());

  auto quick = FileLock::Acquire(path_, 100 * Millisecond);
  ASSERT_FALSE(quick.ok());
  EXPECT_EQ(quick.error().Message(), "timeout acquiring lock on " + path_ + " after 100ms");
  EXPECT_NE(quick.error().Find<LockTimeout>(), nullptr);

  auto patient = FileLock::Acquire(path_, 10 * Second);
  ASSERT_TRUE(patient.ok()) << patient.error().Message();
  EXPECT_TRUE(patient->held());
  holder.join();
}

// Runs `f` in a child process as a user other than the file's owner (when
// running as root) and returns its exit status.
template <class F>
int AsOtherUser(F f) {
  pid_t pid = ::fork();
  if (pid == 0) {
    // Root passes permission checks, so it must become another user for the file's mode to matter.
    // The group goes first: after setuid the process may no longer change it.
    if (::getuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(99);
    ::_exit(f());
  }
  int st = 0;
  ::waitpid(pid, &st, 0);
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

TEST_F(LockTest, ReadOnlyLockFileWorks) {
  ASSERT_FALSE(WriteFile(path_, "", 0444));
  // Lets the other user reach the file through the directory.
  ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
  int st = AsOtherUser([&] {
    auto lock = FileLock::Acquire(path_, Second);
    if (!lock.ok()) return 1;
    // TryAcquire opens the file anew, and flock treats that as a rival even within one process;
    // only the absence of an error is checked.
    return FileLock::TryAcquire(path_).ok() && lock->held() ? 0 : 2;
  });
  EXPECT_EQ(st, 0);
  // Held elsewhere, the read-only descriptor still waits and times out.
  auto held = FileLock::Acquire(path_, Second);
  ASSERT_TRUE(held.ok()) << held.error().Message();
  st = AsOtherUser([&] {
    auto lock = FileLock::Acquire(path_, 100 * Millisecond);
    return !lock.ok() && lock.error().Find<LockTimeout>() ? 0 : 1;
  });
  EXPECT_EQ(st, 0);
}

TEST_F(LockTest, TimeoutOnFakeClock) {
  auto first = FileLock::Acquire(path_, Second);
  ASSERT_TRUE(first.ok());
  FakeClock clock;
  auto second = FileLock::Acquire(path_, 30 * Minute, clock, 10 * Second);
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(clock.TotalSlept(), 30 * Minute);
  // 30 minutes in polls of 10 seconds: 1800 / 10 = 180 sleeps.
  EXPECT_EQ(clock.SleepCount(), 180);
  first->Release();
  // A zero timeout still makes the first attempt, which comes before the time is looked at.
  EXPECT_TRUE(FileLock::Acquire(path_, Duration(), clock)->held());
}

TEST_F(LockTest, RefusesSymlink) {
  ASSERT_FALSE(WriteFile(dir_ + "/real", "", 0600));
  ASSERT_EQ(::symlink((dir_ + "/real").c_str(), path_.c_str()), 0);
  auto r = FileLock::Acquire(path_, Second);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Message(), "open " + path_ + ": too many levels of symbolic links");
}

}  // namespace
}  // namespace base
