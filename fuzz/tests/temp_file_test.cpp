#include "fuzz/temp_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;

class TempFileTest : public testing::Test {
 protected:
  // The temporary folder of the code under test is tmp/; keep/ lies beside
  // it, the target of a link from inside a temporary folder.
  void SetUp() override {
    std::string dir = (fs::temp_directory_path() / "qel-temp-file-XXXXXX").string();
    ASSERT_NE(mkdtemp(dir.data()), nullptr);
    dir_ = dir;
    fs::create_directories(dir_ / "tmp");
    fs::create_directories(dir_ / "keep");
    std::ofstream(dir_ / "keep" / "kept.txt") << "kept";
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The names in tmp/, once it has held still for up to five seconds with
  // something left: the watcher removes it just after the writer ends.
  std::string Left() {
    std::string names;
    for (int i = 0; i < 100; ++i) {
      names.clear();
      // The watcher may be removing what is read.
      std::error_code ec;
      for (fs::recursive_directory_iterator it(dir_ / "tmp", ec), end; !ec && it != end; it.increment(ec)) {
        names += it->path().lexically_relative(dir_ / "tmp").string() + " ";
      }
      if (names.empty() && !ec) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return names;
  }

  // Fills a temporary folder as the template target does, nested folders
  // and files, plus links out of it that removal must not follow.
  void Fill(const std::string& root) {
    fs::create_directories(root + "/zel/cluster/deep");
    fs::create_directories(root + "/zel2");
    for (const char* f : {"/zel/cluster/values.yaml", "/zel/cluster/deep/t.yaml", "/zel2/x.yaml", "/top.txt"}) {
      std::ofstream(root + f) << "a: 1\n";
    }
    fs::create_directory_symlink(dir_ / "keep", root + "/zel/to-keep");
    fs::create_symlink(dir_ / "keep" / "kept.txt", root + "/zel2/kept-link");
  }

  fs::path dir_;
};

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST_F(TempFileTest, WritesInTheTemporaryFolderWithItsSuffix) {
  setenv("TMPDIR", (dir_ / "tmp").c_str(), 1);
  {
    fuzz::TempFile f(".json");
    const std::string& path = f.Write("first, longer");
    EXPECT_EQ(fs::path(path).parent_path(), dir_ / "tmp");
    EXPECT_TRUE(path.ends_with(".json")) << path;
    EXPECT_EQ(&f.Write("second"), &path);
    EXPECT_EQ(Read(path), "second");
    EXPECT_EQ(Read(f.Write("")), "");
  }
  // Destroyed, it is gone at once.
  EXPECT_TRUE(fs::is_empty(dir_ / "tmp"));
  {
    fuzz::TempDir d("qel-fuzz-templates-");
    EXPECT_EQ(fs::path(d.path()).parent_path(), dir_ / "tmp");
    EXPECT_TRUE(fs::path(d.path()).filename().string().starts_with("qel-fuzz-templates-")) << d.path();
    EXPECT_TRUE(fs::is_directory(d.path()));
    Fill(d.path());
  }
  EXPECT_TRUE(fs::is_empty(dir_ / "tmp"));
  EXPECT_EQ(Read((dir_ / "keep" / "kept.txt").string()), "kept");
  unsetenv("TMPDIR");
}

// However the process that made the file or folder ends, it goes with the
// process: by exit as libFuzzer ends a timed run, by _exit as a sanitizer
// ends one or as libFuzzer ends a run out of time, by a signal as a failed
// check, a crash or an abort do, and killed, alone or with its whole process
// group as a runner's time-out kills it. The watcher ends then too.
TEST_F(TempFileTest, RemovedWhenTheProcessEndsAnyWay) {
  // Orphaned watchers come to this process, which can then tell they ended.
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  enum class End { kExit, kUnderscoreExit, kTrap, kSegv, kAbort, kTimeout, kKilled, kGroupKilled };
  const std::pair<const char*, End> ends[] = {
      {"exit", End::kExit},       {"_exit", End::kUnderscoreExit}, {"trap", End::kTrap},
      {"SIGSEGV", End::kSegv},    {"SIGABRT", End::kAbort},        {"time-out", End::kTimeout},
      {"SIGKILL", End::kKilled},  {"SIGKILL to the group", End::kGroupKilled},
  };
  for (bool folder : {false, true}) {
    for (const auto& [name, end] : ends) {
      std::string what = std::string(folder ? "folder, " : "file, ") + name;
      // The child tells when the file is written, and ends when told to.
      int ready[2], go[2];
      ASSERT_EQ(pipe(ready), 0);
      ASSERT_EQ(pipe(go), 0);
      pid_t pid = fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        close(ready[0]);
        close(go[1]);
        // A group of its own, as a runner starts its target.
        setpgid(0, 0);
        rlimit no_core = {0, 0};
        setrlimit(RLIMIT_CORE, &no_core);
        setenv("TMPDIR", (dir_ / "tmp").c_str(), 1);
        // As the targets hold them: made on first use, never destroyed.
        if (folder) {
          static auto* d = new fuzz::TempDir("qel-fuzz-templates-");
          Fill(d->path());
        } else {
          static auto* f = new fuzz::TempFile(".yaml");
          f->Write("a: 1\n");
        }
        char c;
        if (write(ready[1], "r", 1) != 1 || read(go[0], &c, 1) != 1) _exit(2);
        switch (end) {
          case End::kExit: std::exit(0);
          case End::kUnderscoreExit: _exit(1);
          case End::kTrap: signal(SIGILL, SIG_DFL); __builtin_trap();
          case End::kSegv: signal(SIGSEGV, SIG_DFL); raise(SIGSEGV); break;
          case End::kAbort: signal(SIGABRT, SIG_DFL); std::abort();
          case End::kTimeout: {
            // libFuzzer's time-out: an alarm whose handler leaves by _exit.
            struct sigaction on_alarm = {};
            on_alarm.sa_handler = [](int) { _exit(70); };
            sigaction(SIGALRM, &on_alarm, nullptr);
            alarm(1);
            for (;;) pause();
          }
          case End::kKilled:
          case End::kGroupKilled: pause();
        }
        _exit(3);
      }
      close(ready[1]);
      close(go[0]);
      char c = 0;
      ASSERT_EQ(read(ready[0], &c, 1), 1) << what;
      close(ready[0]);
      EXPECT_FALSE(fs::is_empty(dir_ / "tmp")) << what;
      if (end == End::kKilled) {
        kill(pid, SIGKILL);
      } else if (end == End::kGroupKilled) {
        kill(-pid, SIGKILL);
      } else {
        ASSERT_EQ(write(go[1], "g", 1), 1);
      }
      close(go[1]);
      int status = 0;
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
      EXPECT_EQ(Left(), "") << what;
      EXPECT_EQ(Read((dir_ / "keep" / "kept.txt").string()), "kept") << what;
      // The watcher, an orphan now, has ended or ends soon.
      pid_t watcher = 0;
      for (int i = 0; i < 100 && watcher == 0; ++i) {
        watcher = waitpid(-1, nullptr, WNOHANG);
        if (watcher == 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      EXPECT_GT(watcher, 0) << what << ": the watcher did not end";
      EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1) << what << ": a process is left";
      for (const auto& e : fs::directory_iterator(dir_ / "tmp")) fs::remove_all(e.path());
    }
  }
}

}  // namespace
