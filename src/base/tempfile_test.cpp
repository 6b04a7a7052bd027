#include "base/tempfile.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>

namespace base {
namespace {

class TempFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto d = MkdirTemp("", "base-tempfile-");
    ASSERT_TRUE(d.ok()) << d.error().Message();
    dir_ = *d;
  }
  void TearDown() override { EXPECT_FALSE(RemoveAll(dir_)); }
  std::vector<std::string> Names() { return *ReadDir(dir_); }

  // Runs `step` in a child whose first exclusive creation raises `sig` right
  // after the file is made; answers whether the child ended by that signal.
  bool InterruptedAfterCreate(int sig, const std::function<void()>& step) {
    pid_t pid = ::fork();
    if (pid == 0) {
      SetCreateHookForTest([sig](const std::string&) { ::raise(sig); });
      step();
      ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFSIGNALED(status) && WTERMSIG(status) == sig;
  }
  std::string dir_;
};

// The name is the prefix, the random part drawn from the alphabet, and the
// suffix; the file has exactly the mode asked for.
TEST_F(TempFileTest, NamesHavePrefixRandomPartAndSuffix) {
  struct Case {
    TempName name;
    mode_t mode;
  };
  const Case cases[] = {
      {{.prefix = "kubeapply-"}, 0600},
      {{.prefix = ".run.tar.gz.", .suffix = ".part", .length = 8, .alphabet = "0123456789abcdef"}, 0600},
      {{.prefix = "config_", .length = 8}, 0640},
      {{.prefix = "workload-kubeconfig", .length = 10, .alphabet = "abcdefghijklmnopqrstuvwxyz0123456789"}, 0600},
  };
  for (const Case& c : cases) {
    RemoveOnExit guard;
    auto f = CreateTemp(dir_, c.name, c.mode, guard);
    ASSERT_TRUE(f.ok()) << f.error().Message();
    EXPECT_EQ(Dir(f->path()), dir_);
    std::string name = BaseName(f->path());
    SCOPED_TRACE(name);
    ASSERT_EQ(name.size(), c.name.prefix.size() + c.name.length + c.name.suffix.size());
    EXPECT_TRUE(name.starts_with(c.name.prefix));
    EXPECT_TRUE(name.ends_with(c.name.suffix));
    std::string_view random = std::string_view(name).substr(c.name.prefix.size(), c.name.length);
    EXPECT_EQ(random.find_first_not_of(c.name.alphabet), std::string_view::npos);
    EXPECT_EQ(Stat(f->path())->mode, c.mode);
  }
}

TEST_F(TempFileTest, GuardRemovesAtScopeEndUnlessDismissed) {
  std::string path;
  {
    RemoveOnExit guard;
    auto f = CreateTemp(dir_, {.prefix = "kubeapply-"}, 0600, guard);
    ASSERT_TRUE(f.ok()) << f.error().Message();
    path = f->path();
    RemoveOnExit moved = std::move(guard);
    EXPECT_TRUE(Exists(path));
  }
  EXPECT_FALSE(Exists(path));
  {
    RemoveOnExit guard;
    ASSERT_TRUE(CreateExclusive(JoinPath(dir_, "kept"), 0640, guard).ok());
    EXPECT_EQ(Stat(JoinPath(dir_, "kept"))->mode, 0640u);
    guard.Dismiss();
  }
  EXPECT_TRUE(Exists(JoinPath(dir_, "kept")));
  // A taken name is not touched, and the failed guard does not remove it.
  {
    RemoveOnExit guard;
    auto again = CreateExclusive(JoinPath(dir_, "kept"), 0600, guard);
    ASSERT_FALSE(again.ok());
    EXPECT_TRUE(IsExist(again.error()));
  }
  EXPECT_TRUE(Exists(JoinPath(dir_, "kept")));
}

// The signal comes at the first moment the file exists: it is guarded
// already, so nothing is left behind.
TEST_F(TempFileTest, SignalRightAfterCreationLeavesNothing) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    EXPECT_TRUE(InterruptedAfterCreate(sig, [&] {
      RemoveOnExit guard;
      (void)CreateTemp(dir_, {.prefix = "kubeapply-"}, 0600, guard);
    })) << sig;
    EXPECT_TRUE(Names().empty()) << sig;
  }
  // An atomic rewrite interrupted once its temporary exists keeps the old file.
  ASSERT_FALSE(WriteFile(JoinPath(dir_, "config"), "old", 0600));
  EXPECT_TRUE(InterruptedAfterCreate(SIGINT, [&] { (void)WriteFileAtomic(JoinPath(dir_, "config"), "new", 0600); }));
  EXPECT_EQ(Names(), std::vector<std::string>{"config"});
  EXPECT_EQ(*ReadFile(JoinPath(dir_, "config")), "old");
}

}  // namespace
}  // namespace base
