#include "fuzz/temp_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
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
  void SetUp() override {
    std::string dir = (fs::temp_directory_path() / "qel-temp-file-XXXXXX").string();
    ASSERT_NE(mkdtemp(dir.data()), nullptr);
    dir_ = dir;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The names in the folder, once it has held still for up to five seconds
  // with a file left: the watcher removes the file just after the writer ends.
  std::string Left() {
    std::string names;
    for (int i = 0; i < 100; ++i) {
      names.clear();
      for (const auto& e : fs::directory_iterator(dir_)) names += e.path().filename().string() + " ";
      if (names.empty()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return names;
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
  setenv("TMPDIR", dir_.c_str(), 1);
  {
    fuzz::TempFile f(".json");
    const std::string& path = f.Write("first, longer");
    EXPECT_EQ(fs::path(path).parent_path(), dir_);
    EXPECT_TRUE(path.ends_with(".json")) << path;
    EXPECT_EQ(&f.Write("second"), &path);
    EXPECT_EQ(Read(path), "second");
    EXPECT_EQ(Read(f.Write("")), "");
  }
  // Destroyed, it is gone at once.
  EXPECT_TRUE(fs::is_empty(dir_));
  unsetenv("TMPDIR");
}

// However the process that made the file ends, the file goes with it: by
// exit as libFuzzer ends a timed run, by _exit as a sanitizer ends one, by a
// signal as a failed check does, and killed.
TEST_F(TempFileTest, RemovedWhenTheProcessEndsAnyWay) {
  enum class End { kExit, kUnderscoreExit, kTrap, kKilled };
  for (End end : {End::kExit, End::kUnderscoreExit, End::kTrap, End::kKilled}) {
    // The child tells when the file is written, and ends when told to.
    int ready[2], go[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(go), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(ready[0]);
      close(go[1]);
      rlimit no_core = {0, 0};
      setrlimit(RLIMIT_CORE, &no_core);
      setenv("TMPDIR", dir_.c_str(), 1);
      // As the targets hold it: made on first use, never destroyed.
      static auto* f = new fuzz::TempFile(".yaml");
      f->Write("a: 1\n");
      char c;
      if (write(ready[1], "r", 1) != 1 || read(go[0], &c, 1) != 1) _exit(2);
      switch (end) {
        case End::kExit: std::exit(0);
        case End::kUnderscoreExit: _exit(1);
        case End::kTrap: signal(SIGILL, SIG_DFL); __builtin_trap();
        case End::kKilled: pause();
      }
      _exit(3);
    }
    close(ready[1]);
    close(go[0]);
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1) << static_cast<int>(end);
    close(ready[0]);
    EXPECT_FALSE(fs::is_empty(dir_)) << static_cast<int>(end);
    if (end == End::kKilled) {
      kill(pid, SIGKILL);
    } else {
      ASSERT_EQ(write(go[1], "g", 1), 1);
    }
    close(go[1]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_EQ(Left(), "") << static_cast<int>(end);
    for (const auto& e : fs::directory_iterator(dir_)) fs::remove(e.path());
  }
}

}  // namespace
