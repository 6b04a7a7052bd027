/*
 * Runs real programs, mostly through sh, and compares what base::Run gives back. A failure to
 * start is an error of Run itself, while exit status, signal, time limit and cancel are read from
 * the ProcessResult. The time limit and cancel tests let the child sleep for 30 s, so an elapsed
 * time under 5 s shows that it was stopped and not waited out.
 */
#include "base/process.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <thread>

#include "base/file.h"

namespace base {
namespace {

TEST(Process, CapturesSeparatelyAndCombined) {
  Command c{.program = "sh", .args = {"-c", "echo out; echo err >&2; exit 3"}};
  auto r = base::Run(c);
  ASSERT_TRUE(r.ok()) << r.error().Message();
  EXPECT_EQ(r->out, "out\n");
  EXPECT_EQ(r->err, "err\n");
  EXPECT_EQ(r->exit_code, 3);
  EXPECT_EQ(r->Err().Message(), "exit status 3");

  c.args = {"-c", "echo a; echo b >&2; echo c"};
  c.stderr_mode = Output::kToStdout;
  r = base::Run(c);
  // The order is certain only because both streams go into one pipe; with two pipes, nothing would
  // tell how the lines interleaved.
  EXPECT_EQ(r->out, "a\nb\nc\n");
  EXPECT_EQ(r->err, "");
  EXPECT_FALSE(r->Err());
}

TEST(Process, ArgumentsAreNotReparsed) {
  // printf repeats its format for each argument, so the bars show where one argument ends. A shell
  // in between would have split "a b" and expanded $HOME.
  auto r = base::Run({.program = "printf", .args = {"%s|", "a b", "$HOME", "'; rm -rf /"}});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->out, "a b|$HOME|'; rm -rf /|");
}

TEST(Process, InputEnvironmentAndFolder) {
  auto r = base::Run({.program = "cat", .input = std::string("fed\n")});
  EXPECT_EQ(r->out, "fed\n");
  r = base::Run({.program = "cat"});
  EXPECT_EQ(r->out, "");  // stdin is /dev/null
  // The given entries replace the whole environment, so the script keeps to echo and pwd, which sh
  // has built in and needs no $PATH for.
  r = base::Run({.program = "/bin/sh", .args = {"-c", "echo $FOO; pwd"}, .env = std::vector<std::string>{"FOO=bar"}, .dir = "/"});
  EXPECT_EQ(r->out, "bar\n/\n");
}

TEST(Process, OnlyStandardDescriptorsAreInherited) {
  int fd = ::open("/dev/null", O_RDONLY);  // deliberately without O_CLOEXEC
  // Below 3 it would be one of the standard streams, which the child does get.
  ASSERT_GE(fd, 3);
  // Prints only if the descriptor is open in the child. When it is not, the script ends with a
  // non-zero status, so the output is compared and not the exit code.
  auto r = base::Run({.program = "sh", .args = {"-c", "test -e /proc/self/fd/" + std::to_string(fd) + " && echo leaked"}});
  ::close(fd);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->out, "");
}

TEST(Process, LargeOutputsOnBothPipesDoNotDeadlock) {
  std::string input(3 << 20, 'x');
  // The script reads its 3 MiB of input only after writing 7 MB, more than the pipes hold. Run has
  // to drain both outputs while the input is still stuck.
  auto r = base::Run({.program = "sh",
                .args = {"-c", "head -c 4000000 /dev/zero; head -c 3000000 /dev/zero >&2; wc -c"},
                .input = input});
  ASSERT_TRUE(r.ok());
  // The zeros, then the line from wc: the 7 digits of 3145728 and a newline, 4000008 bytes in all.
  EXPECT_EQ(r->out.size(), 4000000u + std::to_string(input.size()).size() + 1);
  EXPECT_EQ(r->err.size(), 3000000u);
  EXPECT_EQ(r->exit_code, 0);
}

TEST(Process, ChildThatStopsReadingInput) {
  // The input is larger than a pipe's default capacity and the program exits without reading it.
  // The failed write only closes the input pipe, and the run still counts as a success.
  auto r = base::Run({.program = "true", .input = std::string(1 << 20, 'x')});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->exit_code, 0);
}

TEST(Process, TimeLimitKillsTheGroup) {
  // The background sleep holds the output pipes as well, so they reach their end only once it is
  // dead too; hence the kill of the whole group.
  auto r = base::Run({.program = "sh", .args = {"-c", "sleep 30 & sleep 30; echo never"}, .timeout = 200 * Millisecond});
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->timed_out);
  EXPECT_EQ(r->signal, 9);
  EXPECT_LT(r->elapsed, 5 * Second);
  EXPECT_EQ(r->out, "");
  EXPECT_EQ(r->Err().Message(), "timed out after 200ms");

  // With its output closed the child leaves nothing to poll, so the limit has to be kept while Run
  // waits for it to exit.
  r = base::Run({.program = "sh", .args = {"-c", "exec >/dev/null 2>&1; sleep 30"}, .timeout = 200 * Millisecond});
  EXPECT_TRUE(r->timed_out);
  EXPECT_LT(r->elapsed, 5 * Second);
}

TEST(Process, ContextCancelKills) {
  // The second child has closed its output: the cancel finds it while it is
  // being waited for, a time limit set or not.
  struct {
    const char* script;
    Duration timeout;
  } cases[] = {
      {"sleep 30", Duration()},
      {"exec >/dev/null 2>&1; sleep 30", Duration()},
      {"exec >/dev/null 2>&1; sleep 30", 20 * Second},
  };
  for (const auto& c : cases) {
    Context ctx = Context::WithCancel(Context::Background());
    std::thread t([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      ctx.Cancel();
    });
    auto r = base::Run({.program = "sh", .args = {"-c", c.script}, .timeout = c.timeout, .context = &ctx});
    // Joined before the assertions, because a failed ASSERT returns from the test, and destroying
    // a thread that is still joinable ends the process.
    t.join();
    ASSERT_TRUE(r.ok());
    EXPECT_TRUE(r->canceled) << c.script;
    EXPECT_LT(r->elapsed, 5 * Second) << c.script;
    EXPECT_EQ(r->Err().Message(), "context canceled") << c.script;
  }
}

TEST(Process, StartFailures) {
  auto r = base::Run({.program = "no-such-program-here"});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Message(), "exec: \"no-such-program-here\": executable file not found in $PATH");
  r = base::Run({.program = "/nonexistent/x"});
  EXPECT_EQ(r.error().Message(), "exec: \"/nonexistent/x\": stat /nonexistent/x: no such file or directory");
  // Run checks the folder before it starts anything, so the message names the folder and not the
  // program.
  r = base::Run({.program = "true", .dir = "/nonexistent"});
  EXPECT_EQ(r.error().Message(), "chdir /nonexistent: no such file or directory");
  EXPECT_EQ(*LookPath("/bin/sh"), "/bin/sh");
  EXPECT_NE(LookPath("sh")->find("/sh"), std::string::npos);
  {
    // An executable reached through a relative $PATH entry is refused.
    auto dir = MkdirTemp("", "base-path-");
    ASSERT_TRUE(dir.ok());
    ASSERT_FALSE(WriteFile(*dir + "/tool", "#!/bin/sh\n", 0700));
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    // The folder's path written relative to the current one, with one "../" for each slash: from
    // "/a/b" the folder "/tmp/x" becomes "../../tmp/x".
    std::string rel;
    for (char ch : std::string_view(cwd)) {
      if (ch == '/') rel += "../";
    }
    rel += dir->substr(1);
    std::string saved = getenv("PATH");
    setenv("PATH", rel.c_str(), 1);
    auto found = LookPath("tool");
    // Put back before the assertions, so that a failure here does not leave later tests with the
    // changed $PATH.
    setenv("PATH", saved.c_str(), 1);
    ASSERT_FALSE(found.ok());
    EXPECT_EQ(found.error().Message(), "exec: \"tool\": cannot run executable found relative to current directory");
    EXPECT_FALSE(RemoveAll(*dir));
  }
  // The shell signals itself. Run succeeds, and the signal's name comes from Err in lower case.
  auto killed = base::Run({.program = "sh", .args = {"-c", "kill -TERM $$"}});
  EXPECT_EQ(killed->Err().Message(), "signal: terminated");
}

}  // namespace
}  // namespace base
