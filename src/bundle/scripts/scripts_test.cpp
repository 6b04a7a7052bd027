/*
 * Checks the names in the embedded script tables, then runs Linux scripts under bash in a
 * temporary folder. For a run, the node paths in the script text are rewritten to point into that
 * folder, and a stub `free` placed first on PATH reports the memory the test chooses. The results
 * are judged by the files left behind and by the archive's listing. The machine needs bash, tar
 * and shellcheck.
 */
#include "bundle/scripts/scripts.h"

#include <gtest/gtest.h>

#include "base/file.h"
#include "base/process.h"
#include "base/strings.h"

namespace bundle {
namespace {

std::vector<std::string> Names(std::span<const EmbeddedFile> set) {
  std::vector<std::string> out;
  for (const auto& f : set) out.emplace_back(f.name);
  return out;
}

// The full lists are compared in order, so adding, removing or renaming a script means changing
// this test too.
TEST(ScriptsTest, SetsAreListedByName) {
  EXPECT_EQ(Names(LinuxScripts()),
            (std::vector<std::string>{"jov-cp-k8s-cmds.sh", "jov-cp-tools-cmds.sh",
                                      "jov-get-cluster-logs.sh", "jov-get-node-stats.sh",
                                      "jov-os-cmds.sh"}));
  EXPECT_EQ(Names(WindowsScripts()),
            (std::vector<std::string>{"jov-get-cluster-logs.ps1", "jov-get-os-cmds.ps1"}));
  auto text = ReadScript(LinuxScripts(), "jov-os-cmds.sh");
  ASSERT_TRUE(text.ok());
  EXPECT_TRUE(base::HasPrefix(*text, "#!/usr/bin/bash\n"));
  EXPECT_EQ(ReadScript(LinuxScripts(), "nope.sh").error().Message(),
            "open nope.sh: file does not exist");
}

class ScriptRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto d = base::MkdirTemp("", "scripts");
    ASSERT_TRUE(d.ok());
    dir_ = *d;
    ASSERT_FALSE(base::Mkdir(dir_ + "/home", 0700));
    ASSERT_FALSE(base::Mkdir(dir_ + "/bin", 0700));
    // This name becomes the folder in the archives, hence the "node-a/" entries expected below.
    ASSERT_FALSE(base::WriteFile(dir_ + "/hostname", "node-a\n", 0600));
  }
  void TearDown() override { (void)base::RemoveAll(dir_); }

  // The embedded script with its node paths moved into the test folder.
  std::string Localised(std::string_view name) {
    std::string s = *ReadScript(LinuxScripts(), name);
    // The replacements match literal text, so a node path newly used in a script needs its own
    // line here, or the run would use the real path.
    s = base::ReplaceAll(s, "/home/halvex-system-user", dir_ + "/home");
    s = base::ReplaceAll(s, "/tmp/free.out", dir_ + "/free.out");
    return base::ReplaceAll(s, "/etc/hostname", dir_ + "/hostname");
  }
  // Prints the usual header and a Mem row in which only the total and available columns vary.
  void StubFree(int total, int available) {
    std::string stub = base::Sprintf(
        "#!/bin/sh\necho '               total        used        free      shared  buff/cache   "
        "available'\necho 'Mem:        %d         100         100           0         100        %d'\n",
        total, available);
    ASSERT_FALSE(base::WriteFile(dir_ + "/bin/free", stub, 0700));
  }
  base::ProcessResult RunBash(const std::string& text) {
    // The file needs no execute bit, since bash gets it as an argument; the stub `free` is run by
    // name and so is written 0700.
    std::string path = dir_ + "/script.sh";
    EXPECT_FALSE(base::WriteFile(path, text, 0600));
    auto r = base::Run({.program = "bash",
                        .args = {path},
                        .env = std::vector<std::string>{"PATH=" + dir_ + "/bin:/usr/bin:/bin",
                                                        "HOME=" + dir_ + "/home"}});
    EXPECT_TRUE(r.ok());
    // ASSERT macros work only in functions returning void, so a failed start is recorded with
    // EXPECT and an empty result is returned.
    return r.ok() ? *r : base::ProcessResult{};
  }
  std::string dir_;
};

// Every embedded bash script parses and passes shellcheck.
TEST_F(ScriptRunTest, BashScriptsPassSyntaxAndShellcheck) {
  for (const auto& f : LinuxScripts()) {
    std::string path = dir_ + "/" + std::string(f.name);
    ASSERT_FALSE(base::WriteFile(path, f.content, 0600));
    // With -n bash parses the script without running any of it.
    auto n = base::Run({.program = "bash", .args = {"-n", path}});
    ASSERT_TRUE(n.ok());
    EXPECT_EQ(n->exit_code, 0) << f.name << ": " << n->err;
    auto sc = base::Run({.program = "shellcheck", .args = {"-s", "bash", path}});
    ASSERT_TRUE(sc.ok()) << "shellcheck is needed (deps/bundle.txt)";
    EXPECT_EQ(sc->exit_code, 0) << f.name << ":\n" << sc->out;
  }
}

TEST_F(ScriptRunTest, LowMemoryLeavesMinimalUncompressedBundle) {
  // 150 of 1000 is 15 percent available, which the script must treat as low; the next test offers
  // 40 percent.
  StubFree(1000, 150);
  // Left as if by an earlier run, so the check below proves that the script removes the mark and
  // does not merely skip writing it.
  ASSERT_FALSE(base::WriteFile(dir_ + "/free.out", "stale", 0600));
  base::ProcessResult r = RunBash(Localised("jov-os-cmds.sh"));
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_FALSE(base::Exists(dir_ + "/free.out"));
  EXPECT_FALSE(base::Exists(dir_ + "/home/node-a"));
  auto list = base::Run({.program = "tar", .args = {"-tf", dir_ + "/home/support-bundle.tar.gz"}});
  ASSERT_TRUE(list.ok());
  EXPECT_EQ(list->exit_code, 0) << list->err;  // plain tar: no -z needed
  // An exact listing: the minimal bundle holds the node's folder and one file, nothing more.
  EXPECT_EQ(list->out, "node-a/\nnode-a/free-h.out\n");
}

TEST_F(ScriptRunTest, EnoughMemoryLeavesTheMark) {
  StubFree(1000, 400);
  std::string s = Localised("jov-os-cmds.sh");
  // Cuts just before the first occurrence of this text. The test depends on that wording: without
  // it, find returns npos and substr keeps the whole script.
  s = s.substr(0, s.find("out hostname.out"));  // the memory check alone
  base::ProcessResult r = RunBash(s);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  auto mark = base::ReadFile(dir_ + "/free.out");
  ASSERT_TRUE(mark.ok());
  EXPECT_NE(mark->find("Mem:"), std::string::npos);
}

TEST_F(ScriptRunTest, LogsScriptArchivesAndRemovesTheNodeFolder) {
  // Stands for output collected earlier; the logs script has to pack it and then delete the
  // folder.
  ASSERT_FALSE(base::MkdirAll(dir_ + "/home/node-a", 0700));
  ASSERT_FALSE(base::WriteFile(dir_ + "/home/node-a/df-h.out", "disk\n", 0600));
  base::ProcessResult r = RunBash(Localised("jov-get-cluster-logs.sh"));
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_FALSE(base::Exists(dir_ + "/home/node-a"));
  // Read with -z, as this archive is gzip-compressed, unlike the low-memory one.
  auto list = base::Run({.program = "tar", .args = {"-tzf", dir_ + "/home/support-bundle.tar.gz"}});
  ASSERT_TRUE(list.ok());
  EXPECT_NE(list->out.find("node-a/df-h.out"), std::string::npos) << list->out << list->err;
}

}  // namespace
}  // namespace bundle
