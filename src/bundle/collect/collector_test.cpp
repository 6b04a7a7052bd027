/*
 * Checks the list editing by running its result in bash, and the collectors against a FakeNode
 * that records requests as lines of text. The fixture sets the script folder and a chunk size of
 * 100 before a test builds its collector, because both are read at construction. A hook in the
 * shared FakeNodeState plays the part of the Linux scripts by creating the files they would leave.
 * The tests then compare the recorded calls with expected lines and read the written tar back from
 * a memory sink.
 */
#include "bundle/collect/collector.h"

#include <gtest/gtest.h>

#include "base/file.h"
#include "base/process.h"
#include "base/tempfile.h"
#include "bundle/collect/testing/fake_node.h"
#include "bundle/collect/testing/tar_reader.h"
#include "bundle/log/runlog.h"

namespace bundle {
namespace {

using testing::FakeNode;
using testing::FakeNodeState;
using testing::ReadTar;

// Compares the text and also what bash makes of it, since wrong quoting may show only once a shell
// reads the line.
TEST(AppendCommandsTest, AddsQuotedWordsThatBashReadsBack) {
  std::string script = "declare -a commands=(\"pods\" \"pdb\")\necho \"${commands[@]}\"\n";
  struct Case {
    // printf puts a bar after each element, so pods|pdb|| means three elements, the last one
    // empty: an empty list adds one empty word. In the third case the quote in a'b closes the
    // string, follows in double quotes and opens a new string, while $(id) stays plain text and is
    // not run.
    std::string list, want_decl, want_words;
  } cases[] = {
      {"", "declare -a commands=(\"pods\" \"pdb\" '')", "pods|pdb||"},
      {"pvc,pv", "declare -a commands=(\"pods\" \"pdb\" 'pvc' 'pv')", "pods|pdb|pvc|pv|"},
      {"a'b,$(id)", "declare -a commands=(\"pods\" \"pdb\" 'a'\"'\"'b' '$(id)')", "pods|pdb|a'b|$(id)|"},
  };
  for (const auto& c : cases) {
    std::string got = AppendCommands(c.list, script, "commands");
    // Only the first line goes to bash; the script's own echo would mix its output with the
    // elements printed for the comparison.
    std::string decl = got.substr(0, got.find('\n'));
    EXPECT_EQ(decl, c.want_decl);
    auto r = base::Run({.program = "bash",
                        .args = {"-c", decl + "\nprintf '%s|' \"${commands[@]}\""}});
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->out, c.want_words) << c.list;
  }
  EXPECT_EQ(AppendCommands("x", "no array here\n", "commands"), "no array here\n");
}

// Where the declaration is found and what is replaced, beyond one line.
TEST(AppendCommandsTest, FindsEveryDeclarationOfTheArray) {
  // In the last two cases nothing matches, because the pattern wants at least one character
  // between the brackets and a closing bracket after it. The script then comes back as it was,
  // without the new word.
  struct Case {
    std::string script, want;
  } cases[] = {
      // Across lines, the outer blanks of the old words dropped.
      {"declare -a commands=(  \"a\"\n  \"b\" )\necho\n", "declare -a commands=(\"a\"\n  \"b\" 'c')\necho\n"},
      // Every declaration, each with the first one's words.
      {"declare -a commands=(\"a\")\nx\ndeclare -a commands=(\"b\")\n",
       "declare -a commands=(\"a\" 'c')\nx\ndeclare -a commands=(\"a\" 'c')\n"},
      // Another array stays.
      {"declare -a namespaces=(\"kube-system\")\ndeclare -a commands=(\"pods\")\n",
       "declare -a namespaces=(\"kube-system\")\ndeclare -a commands=(\"pods\" 'c')\n"},
      // An empty declaration is none.
      {"declare -a commands=()\n", "declare -a commands=()\n"},
      {"declare -a commands=(\"a\"\n", "declare -a commands=(\"a\"\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(AppendCommands("c", c.script, "commands"), c.want) << c.script;
}

class CollectorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The trailing slash is required: script names are appended to this text directly, and the
    // folder commands cut off its last character.
    SetNodeScriptDirForTest("/tmp/run-dir/");
    // With so small a size a 250-byte file already shows fragments. As 100 differs from
    // kNodeChunkSize, the shared pool of 100 MiB buffers stays out of these tests.
    SetNodeChunkSizeForTest(100);
    state_ = std::make_shared<FakeNodeState>();
    // The scripts leave what the real ones leave: the memory mark, the archive.
    state_->on_exec = [this](FakeNodeState& s, const std::string& cmd,
                             const std::vector<std::string>& args) {
      // Other commands leave no files through this hook; it just answers exit code 0 for them.
      if (cmd != "/usr/bin/bash") return 0;
      // The flag is read when the script runs and not in SetUp, so a test can clear it beforehand
      // to play a node short of memory.
      if (base::Contains(args[0], "jov-os-cmds") && memory_ok_) s.files["/tmp/free.out"] = "Mem:";
      if (base::Contains(args[0], "jov-get-cluster-logs")) {
        s.files["/home/halvex-system-user/support-bundle.tar.gz"] = archive_;
      }
      return 0;
    };
  }
  // Both overrides are global to the process and would otherwise carry over into whatever test
  // runs next.
  void TearDown() override {
    SetNodeScriptDirForTest("");
    SetNodeChunkSizeForTest(0);
  }
  // The collector owns its FakeNode, but the state behind it is shared with the fixture. That lets
  // a test look at files, folders and calls after the communicator has been moved away.
  std::unique_ptr<Collector> Linux(bool cp, BundlerCfg cfg = {}) {
    return NewLinuxCollector(std::make_unique<FakeNode>(state_), "vm-1", cp, "node-1", &tar_, cfg);
  }
  // Keeps the recorded order, so comparing the result with a list checks the sequence of calls as
  // well as their text.
  std::vector<std::string> Calls(std::string_view prefix) {
    std::vector<std::string> out;
    for (const auto& c : state_->calls) {
      if (base::HasPrefix(c, prefix)) out.push_back(c);
    }
    return out;
  }
  std::shared_ptr<FakeNodeState> state_;
  // Has to be declared before tar_, which holds its address: members are built in this order and
  // destroyed in reverse.
  testing::MemorySink sink_;
  TarStream tar_{&sink_};
  bool memory_ok_ = true;
  // Its 12 bytes are less than one chunk, so it ends up as a single entry without a fragment
  // number.
  std::string archive_ = "node archive";
  Context ctx_;
};

// Goes through the calls in the order a normal run makes them. The scripts are removed before the
// download, which works because the archive lies outside the script folder.
TEST_F(CollectorTest, WorkerNodeFullCycle) {
  BundlerCfg cfg;
  cfg.CollectNodeStats = true;
  auto c = Linux(false, cfg);
  ASSERT_FALSE(c->UploadFileToNode(ctx_));
  EXPECT_EQ(Calls("exec /usr/bin/mkdir"), std::vector<std::string>{"exec /usr/bin/mkdir -m 0700 /tmp/run-dir"});
  // Uploads follow the order of the embedded set and the runs below follow fileList_, so the two
  // sequences differ.
  EXPECT_EQ(Calls("upload"), (std::vector<std::string>{
                                 "upload /tmp/run-dir/jov-get-cluster-logs.sh 644",
                                 "upload /tmp/run-dir/jov-get-node-stats.sh 644",
                                 "upload /tmp/run-dir/jov-os-cmds.sh 644"}));
  c->CollectLogs(ctx_);
  EXPECT_EQ(Calls("exec /usr/bin/bash"),
            (std::vector<std::string>{"exec /usr/bin/bash /tmp/run-dir/jov-get-node-stats.sh",
                                      "exec /usr/bin/bash /tmp/run-dir/jov-os-cmds.sh",
                                      "exec /usr/bin/bash /tmp/run-dir/jov-get-cluster-logs.sh"}));
  EXPECT_FALSE(c->CleanScript(ctx_).err);
  EXPECT_EQ(state_->dirs.count("/tmp/run-dir"), 0u);
  EXPECT_EQ(state_->files.count("/tmp/run-dir/jov-os-cmds.sh"), 0u);
  ASSERT_FALSE(c->DownloadSupportBundle(ctx_, c->GetSupportBundlePath(ctx_)));
  EXPECT_FALSE(c->CleanSupportBundleFile(ctx_).err);
  EXPECT_EQ(state_->files.count("/home/halvex-system-user/support-bundle.tar.gz"), 0u);
  auto entries = ReadTar(sink_.bytes);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, "node-1.tar.gz");
  EXPECT_EQ(entries[0].data, "node archive");
  EXPECT_EQ(entries[0].mode, 0640);
}

// A worker node gets three scripts; the two whose names start with jov-cp bring a control-plane
// node to five.
TEST_F(CollectorTest, ControlPlaneGetsEveryScriptWithTheAdditions) {
  BundlerCfg cfg;
  cfg.KubectlCommands = "pv";
  cfg.AdditionalNsList = "team-a";
  auto c = Linux(true, cfg);
  ASSERT_FALSE(c->UploadFileToNode(ctx_));
  EXPECT_EQ(Calls("upload").size(), 5u);
  const std::string& k8s = state_->files["/tmp/run-dir/jov-cp-k8s-cmds.sh"];
  // The closing bracket is part of the search, so the added word must come last, right behind the
  // words the script already had.
  EXPECT_NE(k8s.find("\"pdb\" 'pv')"), std::string::npos);
  EXPECT_NE(k8s.find("\"halvex-system-zel\" 'team-a')"), std::string::npos);
}

TEST_F(CollectorTest, LowMemoryStopsAfterTheOSScript) {
  // No marker is created now, so the check after jov-os-cmds.sh says no and the script that makes
  // the archive is not started.
  memory_ok_ = false;
  auto c = Linux(false);
  ASSERT_FALSE(c->UploadFileToNode(ctx_));
  c->CollectLogs(ctx_);
  EXPECT_EQ(Calls("exec /usr/bin/bash"),
            std::vector<std::string>{"exec /usr/bin/bash /tmp/run-dir/jov-os-cmds.sh"});
}

TEST_F(CollectorTest, UploadRefusesFilesItDidNotWrite) {
  state_->dirs.insert("/tmp/run-dir");  // planted before the run
  auto c = Linux(false);
  EXPECT_TRUE(c->UploadFileToNode(ctx_));
  EXPECT_TRUE(Calls("upload").empty());

  // The folder can be created this time, and the failure comes from the first file instead. Both
  // collectors record into the same state, so the count of one below also relies on the first
  // collector having uploaded nothing.
  state_->dirs.clear();
  state_->upload_error = "scp: /tmp/run-dir/jov-get-cluster-logs.sh already exists";
  auto c2 = Linux(false);
  base::Error e = c2->UploadFileToNode(ctx_);
  ASSERT_TRUE(e);
  EXPECT_NE(e.Message().find("already exists"), std::string::npos);
  EXPECT_EQ(Calls("upload").size(), 1u);  // stopped at the first
}

TEST_F(CollectorTest, DownloadChunking) {
  // The 100-byte case is the boundary: a full first chunk is named as a fragment even though
  // nothing follows. In the last case the read fails after 130 bytes, so fragment 2 holds the 30
  // bytes that arrived and the error is still returned.
  struct Case {
    size_t size;
    std::vector<std::pair<std::string, size_t>> want;
    // The largest size_t lies beyond any size used here, so by default the download does not fail.
    size_t fail_after = static_cast<size_t>(-1);
    bool error = false;
  } cases[] = {
      {10, {{"node-1.tar.gz", 10}}},
      {100, {{"node-1.tar.gz.FRAG-0000001", 100}}},
      {250, {{"node-1.tar.gz.FRAG-0000001", 100}, {"node-1.tar.gz.FRAG-0000002", 100},
             {"node-1.tar.gz.FRAG-0000003", 50}}},
      {0, {}, static_cast<size_t>(-1), true},
      {250, {{"node-1.tar.gz.FRAG-0000001", 100}, {"node-1.tar.gz.FRAG-0000002", 30}}, 130, true},
  };
  for (const auto& c : cases) {
    testing::MemorySink sink;
    TarStream tar(&sink);
    std::string data(c.size, '\0');
    // The sizes stay below 256, so no byte value occurs twice in one file and swapped or repeated
    // pieces would show up in the comparison.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i);
    state_->files["/home/halvex-system-user/support-bundle.tar.gz"] = data;
    state_->fail_download_after = c.fail_after;
    // Nothing is uploaded or run in this test, as the download needs no more than the file at its
    // path.
    auto col = NewLinuxCollector(std::make_unique<FakeNode>(state_), "vm-1", false, "node-1", &tar, {});
    base::Error e = col->DownloadSupportBundle(ctx_, col->GetSupportBundlePath(ctx_));
    EXPECT_EQ(static_cast<bool>(e), c.error) << c.size << " " << e.Message();
    if (c.size == 0) {
      EXPECT_EQ(e.Message(),
                "downloaded file /home/halvex-system-user/support-bundle.tar.gz has size 0");
    }
    ASSERT_FALSE(tar.Close());
    auto entries = ReadTar(sink.bytes);
    ASSERT_EQ(entries.size(), c.want.size()) << c.size;
    std::string joined;
    for (size_t i = 0; i < entries.size(); ++i) {
      EXPECT_EQ(entries[i].name, c.want[i].first);
      EXPECT_EQ(entries[i].data.size(), c.want[i].second);
      joined += entries[i].data;
    }
    // When the read fails, 130 of the 250 bytes are there, hence the comparison with a prefix. The
    // sizes checked above make sure that no piece is short.
    EXPECT_EQ(joined, data.substr(0, joined.size()));  // fragments join back in order
  }
}

// The level each line reaches the run log with: a script a worker node does
// not get is a warning; an empty node archive is one error on Windows, and
// a warning before it on Linux.
TEST_F(CollectorTest, LinesHaveTheirLevels) {
  struct Case {
    const char* name;
    std::function<void()> run;
    std::vector<std::string> want, unwanted;  // parts of run-log lines
  } cases[] = {
      {"worker upload",
       [this] { ASSERT_FALSE(Linux(false)->UploadFileToNode(ctx_)); },
       {"level=warning msg=\"Skip uploading jov-cp-k8s-cmds.sh for worker node vm-1\"",
        "level=warning msg=\"Skip uploading jov-cp-tools-cmds.sh for worker node vm-1\""},
       {"level=info msg=\"Skip uploading"}},
      {"empty Linux archive",
       [this] {
         state_->files["/home/halvex-system-user/support-bundle.tar.gz"] = "";
         auto c = Linux(false);
         EXPECT_EQ(c->DownloadSupportBundle(ctx_, c->GetSupportBundlePath(ctx_)).Message(),
                   "downloaded file /home/halvex-system-user/support-bundle.tar.gz has size 0");
       },
       {"level=warning msg=\"Downloaded file /home/halvex-system-user/support-bundle.tar.gz has size 0, file may be "
        "empty or download failed\""},
       {}},
      {"empty Windows archive",
       [this] {
         state_->files["C:\\Windows\\Temp\\support-bundle.zip"] = "";
         auto c = NewWindowsCollector(std::make_unique<FakeNode>(state_), "vm-w", &tar_, "win-1", {});
         EXPECT_EQ(c->DownloadSupportBundle(ctx_, c->GetSupportBundlePath(ctx_)).Message(),
                   "downloaded file C:\\Windows\\Temp\\support-bundle.zip has size 0 on node vm-w");
       },
       {},
       {"has size 0, file may be empty"}},
  };
  auto dir = base::MkdirTemp("", "collector-log");
  ASSERT_TRUE(dir.ok());
  for (const Case& c : cases) {
    // A new state drops the files of earlier cases and the hook from SetUp. The lambdas reach
    // state_ through this, so they work on the new one.
    state_ = std::make_shared<FakeNodeState>();
    // With one log for each case, a line written by one case cannot satisfy or break the checks of
    // another.
    const std::string log = *dir + "/" + c.name + ".log";
    ASSERT_FALSE(runlog::SetFilePath(log));
    c.run();
    runlog::ResetForTest();
    auto text = base::ReadFile(log);
    ASSERT_TRUE(text.ok()) << c.name;
    for (const std::string& w : c.want) EXPECT_NE(text->find(w), std::string::npos) << c.name << ": " << w << "\n" << *text;
    for (const std::string& u : c.unwanted) EXPECT_EQ(text->find(u), std::string::npos) << c.name << ": " << u << "\n" << *text;
  }
  (void)base::RemoveAll(*dir);
}

// What a run cut short removes, by how far the collector got: nothing before
// the upload, the script folder after it, and the scripts' per-node folder
// (named by the node's own host name too) and archive once they ran; one
// command each, never the home folder itself.
TEST_F(CollectorTest, CutShortRunRemovesWhatItPutThere) {
  // An /etc/hostname of vm and a newline is trimmed and comes before node-1 in the command. Where
  // the file is missing, the node's own name is empty and just the known host name counts. In the
  // last case both the empty host and .. are refused, which leaves the script folder and the
  // archive.
  struct Case {
    std::string host, etc_hostname;
    bool upload, collect;
    std::string want;
  } cases[] = {
      {"node-1", "", false, false, ""},
      {"node-1", "", true, false, "exec /usr/bin/rm -rf /tmp/run-dir"},
      {"node-1", "", true, true,
       "exec /usr/bin/rm -rf /tmp/run-dir /home/halvex-system-user/node-1 "
       "/home/halvex-system-user/support-bundle.tar.gz"},
      {"node-1", "vm\n", true, true,
       "exec /usr/bin/rm -rf /tmp/run-dir /home/halvex-system-user/vm /home/halvex-system-user/node-1 "
       "/home/halvex-system-user/support-bundle.tar.gz"},
      {"", "..\n", true, true, "exec /usr/bin/rm -rf /tmp/run-dir /home/halvex-system-user/support-bundle.tar.gz"},
  };
  for (const Case& k : cases) {
    state_ = std::make_shared<FakeNodeState>();
    if (!k.etc_hostname.empty()) state_->files["/etc/hostname"] = k.etc_hostname;
    auto c = NewLinuxCollector(std::make_unique<FakeNode>(state_), "vm-1", false, k.host, &tar_, {});
    if (k.upload) {
      ASSERT_FALSE(c->UploadFileToNode(ctx_));
    }
    if (k.collect) c->CollectLogs(ctx_);
    state_->files["/home/halvex-system-user/" + k.host + "/df-h.out"] = "x";
    // What upload and collection sent is forgotten here, so the comparison sees the removal alone.
    // The calls are joined into one text, so a second rm would make it fail.
    state_->calls.clear();
    ExecResult r = c->RemoveRunFiles(ctx_);
    EXPECT_FALSE(r.err);
    EXPECT_EQ(base::Join(Calls("exec /usr/bin/rm"), "; "), k.want) << k.host << k.upload << k.collect;
    if (k.upload && !k.host.empty() && k.etc_hostname.empty()) {
      EXPECT_TRUE(state_->dirs.empty());
      for (const auto& [path, _] : state_->files) EXPECT_FALSE(base::HasPrefix(path, "/tmp/run-dir/")) << path;
    }
  }

  // Set before the Windows collector is built, which reads it in its constructor; TearDown clears
  // it.
  SetNodeScriptDirForTest("C:\\Windows\\Temp\\run-dir\\");
  state_ = std::make_shared<FakeNodeState>();
  // On this channel PowerShell is started by its full path with the command as one argument. Over
  // SSH the same command would be wrapped in powershell -Command and double quotes.
  state_->protocol = "guestops";
  auto w = NewWindowsCollector(std::make_unique<FakeNode>(state_), "vm-w", &tar_, "win-1", {});
  ASSERT_FALSE(w->UploadFileToNode(ctx_));
  w->CollectLogs(ctx_);
  state_->calls.clear();
  EXPECT_FALSE(w->RemoveRunFiles(ctx_).err);
  // Paths as the folder was made (backslashes doubled, which Windows reads as one).
  EXPECT_EQ(Calls("exec"), std::vector<std::string>{
                               "exec C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\powershell.exe Remove-Item -Path "
                               "'C:\\\\Windows\\\\Temp\\\\run-dir','C:\\\\Windows\\\\Temp\\\\jov_log',"
                               "'C:\\\\Windows\\\\Temp\\\\support-bundle.zip' -Recurse -Force -ErrorAction "
                               "SilentlyContinue"});
}

TEST_F(CollectorTest, WindowsOverSSH) {
  // The hook acts on Linux scripts; without it the memory marker appears only when the test itself
  // puts it there.
  state_->on_exec = nullptr;
  SetNodeScriptDirForTest("C:\\Windows\\Temp\\run-dir\\");
  BundlerCfg cfg;
  cfg.WindowsEventHoursAgo = "12";
  auto c = NewWindowsCollector(std::make_unique<FakeNode>(state_), "vm-w", &tar_, "win-1", cfg);
  ASSERT_FALSE(c->UploadFileToNode(ctx_));
  EXPECT_EQ(Calls("upload"), (std::vector<std::string>{
                                 "upload C:\\Windows\\Temp\\run-dir\\jov-get-cluster-logs.ps1 644",
                                 "upload C:\\Windows\\Temp\\run-dir\\jov-get-os-cmds.ps1 644"}));
  // no memory mark: the logs script does not run
  c->CollectLogs(ctx_);
  // The prefix selects the script runs, which start PowerShell by its full path. Creating the
  // folder over SSH begins with the bare word powershell and is not counted.
  auto runs = Calls("exec C:");
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0],
            "exec C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\powershell.exe -ExecutionPolicy "
            "Bypass -NonInteractive -NoLogo -File C:\\Windows\\Temp\\run-dir\\jov-get-os-cmds.ps1 "
            "-HoursAgo 12");
  // Over SSH the marker is looked up with an existence test, not with cat, and its path contains
  // the host name win-1.
  EXPECT_EQ(Calls("test"), std::vector<std::string>{
                               "test C:\\Windows\\Temp\\jov_log\\win-1\\memory_usage.out"});
  // The same collector collects a second time. With the marker in place the check passes, so both
  // scripts run.
  state_->files["C:\\Windows\\Temp\\jov_log\\win-1\\memory_usage.out"] = "available=40";
  state_->calls.clear();
  c->CollectLogs(ctx_);
  EXPECT_EQ(Calls("exec C:").size(), 2u);
  EXPECT_EQ(c->GetSupportBundlePath(ctx_), "C:\\Windows\\Temp\\support-bundle.zip");
  EXPECT_FALSE(c->CleanScript(ctx_).err);
  // The folder is removed after the files in it, and its path is given without the trailing
  // backslash.
  EXPECT_EQ(Calls("rm").back(), "rm C:\\Windows\\Temp\\run-dir");
}

}  // namespace
}  // namespace bundle
