/*
 * Exercises the file helpers against a real temporary folder, and WriteAll against real pipes,
 * checking contents, modes, error texts and what stays on disk after a failure. An Error converts
 * to true when it holds a failure, so ASSERT_FALSE around a call demands success. FileTest gives
 * each test its own folder and removes it afterwards. Several tests change state of the whole
 * process, such as signal handlers, a size limit or HOME, and put it back.
 */
#include "base/file.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>

namespace base {
namespace {

class FileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The two-part name is made unique by MkdirTemp, so a folder left by another run cannot clash
    // with this one.
    auto d = MkdirTemp("", "base-file-");
    ASSERT_TRUE(d.ok()) << d.error().Message();
    dir_ = *d;
  }
  // Teardown is a check as well: whatever a test leaves behind must still be removable, so a test
  // that takes away permissions has to restore them first.
  void TearDown() override { EXPECT_FALSE(RemoveAll(dir_)); }
  std::string P(std::string_view name) { return JoinPath(dir_, name); }
  std::string dir_;
};

TEST_F(FileTest, WriteReadWithExactMode) {
  ::umask(022);
  ASSERT_FALSE(WriteFile(P("a"), "one", 0644));
  // The file exists by now, and open applies its mode argument just to files it creates. Seeing
  // 0600 below therefore shows that WriteFile sets the mode on an existing file too.
  ASSERT_FALSE(WriteFile(P("a"), "two", 0600));
  EXPECT_EQ(*ReadFile(P("a")), "two");
  EXPECT_EQ(Stat(P("a"))->mode, 0600u);
  EXPECT_EQ(Stat(P("a"))->size, 3);
  EXPECT_TRUE(Stat(P("a"))->is_regular);

  auto f = OpenAppend(P("log"), 0600);
  ASSERT_TRUE(f.ok());
  ASSERT_FALSE(f->Write("x\n"));
  ASSERT_FALSE(f->Close());
  // Opening the log a second time must keep "x\n"; a truncating open would leave just "y\n".
  auto g = OpenAppend(P("log"), 0600);
  ASSERT_FALSE(g->Write("y\n"));
  ASSERT_FALSE(g->Close());
  EXPECT_EQ(*ReadFile(P("log")), "x\ny\n");
}

TEST_F(FileTest, RefusesSymlinks) {
  ASSERT_FALSE(WriteFile(P("target"), "secret", 0600));
  ASSERT_EQ(::symlink(P("target").c_str(), P("link").c_str()), 0);
  Error e = WriteFile(P("link"), "evil", 0600);
  ASSERT_TRUE(e);
  // This is the text for ELOOP, which open gives for a link it was told not to follow, even though
  // there is a single link here.
  EXPECT_EQ(e.Message(), "open " + P("link") + ": too many levels of symbolic links");
  EXPECT_FALSE(OpenAppend(P("link"), 0600).ok());
  EXPECT_EQ(*ReadFile(P("target")), "secret");
  // An atomic rewrite replaces the link itself and leaves the target alone.
  ASSERT_FALSE(WriteFileAtomic(P("link"), "new", 0600));
  // Lstat looks at the name itself, where Stat would follow a link and could not tell the
  // difference.
  EXPECT_FALSE(Lstat(P("link"))->is_symlink);
  EXPECT_EQ(*ReadFile(P("link")), "new");
  EXPECT_EQ(*ReadFile(P("target")), "secret");
}

TEST_F(FileTest, AtomicReplace) {
  ASSERT_FALSE(WriteFileAtomic(P("cfg"), "v1", 0600));
  ASSERT_FALSE(WriteFileAtomic(P("cfg"), "v2", 0640));
  EXPECT_EQ(*ReadFile(P("cfg")), "v2");
  EXPECT_EQ(Stat(P("cfg"))->mode, 0640u);
  // The listing holds nothing but the target, so no temporary file outlives a successful replace.
  EXPECT_EQ(*ReadDir(dir_), std::vector<std::string>{"cfg"});

  // Renaming onto a non-empty folder fails: the temporary goes, the folder stays.
  ASSERT_FALSE(MkdirAll(P("busy/inner"), 0700));
  Error e = WriteFileAtomic(P("busy"), "data", 0600);
  ASSERT_TRUE(e);
  EXPECT_NE(e.Message().find("rename "), std::string::npos);
  EXPECT_EQ(*ReadDir(dir_), (std::vector<std::string>{"busy", "cfg"}));
  EXPECT_TRUE(IsDir(P("busy/inner")));
}

TEST_F(FileTest, AtomicReplaceKeepsOldFileWhenWriteFails) {
  ASSERT_FALSE(WriteFileAtomic(P("cfg"), "old", 0600));
  // A file size limit makes the write of the temporary fail half-way.
  rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  // Going over the limit raises SIGXFSZ, which ends the process by default. With the signal
  // ignored, write fails with EFBIG instead.
  auto old_handler = signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  // Four bytes of the 25 fit. Lowering just the soft limit lets the process raise it again without
  // privileges.
  small.rlim_cur = 4;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  Error e = WriteFileAtomic(P("cfg"), "a much longer new content", 0600);
  // Limit and handler are restored before the first ASSERT, because a failed ASSERT returns at
  // once and would leave both in force for later tests.
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, old_handler);
  ASSERT_TRUE(e);
  EXPECT_NE(e.Message().find("write "), std::string::npos) << e.Message();
  EXPECT_NE(e.Message().find(": file too large"), std::string::npos) << e.Message();
  EXPECT_EQ(*ReadFile(P("cfg")), "old");
  EXPECT_EQ(*ReadDir(dir_), std::vector<std::string>{"cfg"});
}

TEST_F(FileTest, AtomicReplaceKeepsOldFileWhenFolderIsReadOnly) {
  if (::geteuid() == 0) GTEST_SKIP() << "root ignores folder permissions";
  ASSERT_FALSE(WriteFileAtomic(P("cfg"), "old", 0600));
  ASSERT_FALSE(Chmod(dir_, 0500));
  Error e = WriteFileAtomic(P("cfg"), "new", 0600);
  // Write permission comes back before any check can return early; without it TearDown could not
  // delete the entries of the folder.
  ASSERT_FALSE(Chmod(dir_, 0700));
  ASSERT_TRUE(e);
  EXPECT_TRUE(IsPermission(e));
  EXPECT_EQ(*ReadFile(P("cfg")), "old");
  EXPECT_EQ(ReadDir(dir_)->size(), 1u);
}

TEST_F(FileTest, ErrorsNamePathAndReason) {
  auto r = ReadFile(P("missing"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Message(), "open " + P("missing") + ": no such file or directory");
  EXPECT_TRUE(IsNotExist(r.error()));
  EXPECT_FALSE(IsNotExist(Error("x")));
  EXPECT_EQ(Stat(P("missing")).error().Message(), "stat " + P("missing") + ": no such file or directory");
  // A folder can be opened for reading, so the failure comes from the read and the message begins
  // with "read", not "open".
  EXPECT_EQ(ReadFile(dir_).error().Message(), "read " + dir_ + ": is a directory");
  EXPECT_TRUE(IsExist(Mkdir(dir_, 0700)));
  EXPECT_FALSE(Exists(P("missing")));
  // Removing what does not exist counts as success for RemoveAll, unlike Remove, which reports it
  // in the next test.
  EXPECT_FALSE(RemoveAll(P("missing")));
}

TEST_F(FileTest, FoldersAndPaths) {
  ASSERT_FALSE(MkdirAll(P("a/b/c"), 0700));
  ASSERT_FALSE(MkdirAll(P("a/b/c"), 0700));
  EXPECT_EQ(Stat(P("a/b"))->mode, 0700u);
  ASSERT_FALSE(WriteFile(P("a/b/c/f"), "x", 0600));
  // The link points back at the folder that holds "a". If RemoveAll followed it, "keep" would be
  // deleted as well.
  ASSERT_EQ(::symlink(dir_.c_str(), P("a/loop").c_str()), 0);
  ASSERT_FALSE(WriteFile(P("keep"), "k", 0600));
  ASSERT_FALSE(RemoveAll(P("a")));
  EXPECT_FALSE(Exists(P("a")));
  EXPECT_TRUE(Exists(P("keep")));  // the link was removed, not followed
  ASSERT_FALSE(Remove(P("keep")));
  EXPECT_TRUE(IsNotExist(Remove(P("keep"))));

  EXPECT_EQ(JoinPath("a", "b"), "a/b");
  // The joined text is cleaned by its parts alone: "/a/" and "../b/./c/" give "/a/../b/./c/",
  // where ".." cancels "a" and "." drops out.
  EXPECT_EQ(JoinPath("/a/", "../b/./c/"), "/b/c");
  EXPECT_EQ(JoinPath("", "x"), "x");
  EXPECT_EQ(CleanPath(""), ".");
  // A relative path keeps leading ".." parts since nothing before them can be cancelled; at the
  // root, as in the next check, they vanish.
  EXPECT_EQ(CleanPath("../../x"), "../../x");
  EXPECT_EQ(CleanPath("/../x"), "/x");
  EXPECT_EQ(Dir("/a/b"), "/a");
  EXPECT_EQ(Dir("b"), ".");
  EXPECT_EQ(Dir("/b"), "/");
  EXPECT_EQ(BaseName("/a/b/"), "b");
  EXPECT_EQ(BaseName("/"), "/");
}

TEST(Home, FromEnvironment) {
  // Copied into a string because the pointer from getenv may not survive the setenv below.
  std::string saved = getenv("HOME") ? getenv("HOME") : "";
  setenv("HOME", "/home/someone", 1);
  EXPECT_EQ(*HomeDir(), "/home/someone");
  unsetenv("HOME");
  EXPECT_EQ(HomeDir().error().Message(), "$HOME is not defined");
  setenv("HOME", saved.c_str(), 1);
}

}  // namespace
}  // namespace base

namespace base {
TEST_F(FileTest, UserFilesFromPipesAndDevices) {
  auto text = [](const std::string& path) {
    Result<std::string> r = ReadUserFile(path);
    return r.ok() ? *r : "error: " + r.error().Message();
  };
  // Anonymous pipes (what /dev/stdin is under a pipeline), their writers gone.
  int full[2], empty[2];
  ASSERT_EQ(::pipe(full), 0);
  ASSERT_EQ(::pipe(empty), 0);
  // The 14 bytes fit in the pipe's buffer, so this write returns although nobody is reading yet.
  ASSERT_EQ(::write(full[1], "kind: Cluster\n", 14), 14);
  ::close(full[1]);
  ::close(empty[1]);
  std::string self = "/proc/self/fd/" + std::to_string(full[0]);
  EXPECT_EQ(text(self), "kind: Cluster\n");
  // Reading a pipe drains it, so the equal result means ReadUserFile does not depend on the bytes
  // still being there.
  EXPECT_EQ(text(self), "kind: Cluster\n");  // a second read gives the same bytes
  self = "/proc/self/fd/" + std::to_string(empty[0]);
  EXPECT_EQ(ReadRegularFile(self, 100).error().Message(), self + ": not a regular file");
  EXPECT_EQ(text(self), "");  // at its end at once, no wait
  ::close(full[0]);
  ::close(empty[0]);

  // A named pipe waits for a writer that comes later.
  ASSERT_EQ(::mkfifo(P("fifo").c_str(), 0600), 0);
  std::thread writer([&] {
    // The pause makes it likely that the read below is already waiting when the writer opens the
    // pipe.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_FALSE(WriteFile(P("fifo"), "late\n", 0600));
  });
  EXPECT_EQ(text(P("fifo")), "late\n");
  writer.join();

  struct Case {
    std::string path, want;  // want: the error, or "" for an empty file
  } cases[] = {
      {"/dev/null", ""},
      {"/dev/zero", "/dev/zero: larger than 16777216 bytes"},
      {dir_, dir_ + ": not a regular file"},
  };
  for (const Case& c : cases) {
    Result<std::string> r = ReadUserFile(c.path);
    if (c.want.empty()) {
      ASSERT_TRUE(r.ok()) << c.path;
      EXPECT_EQ(*r, "");
    } else {
      ASSERT_FALSE(r.ok()) << c.path;
      EXPECT_EQ(r.error().Message(), c.want);
      // Each refusal in the table must carry a FileRefused that callers can find by type, without
      // matching the text.
      EXPECT_NE(r.error().Find<FileRefused>(), nullptr);
    }
  }
}

namespace {

TEST(WriteAll, WholeBufferThroughPipeAndErrorsNamed) {
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  // Far more than a pipe holds, so the writes come back short.
  std::string big(1 << 20, 'x');
  // Marks the start of each 4096-byte block with a letter that changes from block to block, so
  // lost or swapped blocks show up in the comparison.
  for (size_t i = 0; i < big.size(); i += 4096) big[i] = static_cast<char>('a' + (i / 4096) % 26);
  std::string got;
  // The reader has to run at the same time: with nobody emptying the pipe, WriteAll would block
  // once it is full.
  std::thread reader([&] {
    char buf[8192];
    ssize_t n;
    while ((n = ::read(p[0], buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(n));
  });
  EXPECT_FALSE(WriteAll(p[1], big, "pipe"));
  ::close(p[1]);
  // The loop in the reader ends when read returns 0, which needs the write end closed first. Only
  // after the join may this thread look at got.
  reader.join();
  ::close(p[0]);
  EXPECT_EQ(got, big);

  ASSERT_EQ(::pipe(p), 0);
  ::close(p[0]);
  // Writing to a pipe without a reader raises SIGPIPE, which would end the test program; ignored,
  // it becomes the error checked below.
  auto old = ::signal(SIGPIPE, SIG_IGN);
  Error e = WriteAll(p[1], "x", "the-pipe");
  ::signal(SIGPIPE, old);
  ::close(p[1]);
  EXPECT_EQ(e.Message(), "write the-pipe: broken pipe");
  EXPECT_FALSE(WriteAll(-1, "", "nothing"));  // nothing to write, nothing done
}

}  // namespace
}  // namespace base
