// The SSH node communicators against real OpenSSH servers on loopback.
#include "bundle/ssh/ssh_communicator.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "base/file.h"
#include "base/format.h"
#include "base/strings.h"
#include "bundle/log/runlog.h"
#include "bundle/ssh/known_hosts.h"
#include "bundle/ssh/testing/ssh_nodes.h"

namespace bundle {
namespace {

class SSHCommunicatorTest : public testing::SSHNodesTest<1> {
 protected:
  void SetUp() override {
    SSHNodesTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    dir_ = *base::MkdirTemp("", "ssh-comm-");
    ASSERT_FALSE(base::Chmod(dir_, 0777));  // the node user works there
    runlog::ResetForTest();
    null_ = open("/dev/null", O_WRONLY);
    runlog::SetConsoleForTest(null_, false);
    ASSERT_FALSE(runlog::SetFilePath(dir_ + "/run.log"));
    files_ = {.known_hosts = dir_ + "/known_hosts", .ssh_config = nodes_->ssh_config()};
  }
  void TearDown() override {
    runlog::SetConsoleForTest(-1, false);
    runlog::ResetForTest();
    if (null_ >= 0) close(null_);
    if (!dir_.empty()) (void)base::RemoveAll(dir_);
  }
  // Port 0 and no user: the defaults (22, the node user), which the
  // harness's client configuration maps to the server's port.
  SSHTarget Target() const {
    return {.host = nodes_->servers()[0].address, .vm_host_name = "node-1", .password = nodes_->password(),
            .vm_id = "vm-1"};
  }
  std::unique_ptr<NodeCommunicator> Linux() {
    auto c = NewSSHCommunicator(NodeOS::kLinux, Target(), files_);
    EXPECT_TRUE(c.ok()) << c.error().Message();
    return c.ok() ? std::move(*c) : nullptr;
  }
  std::string Log() { return base::ReadFile(dir_ + "/run.log").value_or(""); }
  static std::string ReadAll(Reader& r, base::Error* err) {
    std::string got;
    char buf[8192];
    while (true) {
      base::Result<size_t> n = r.Read(buf, sizeof buf);
      if (!n.ok()) {
        *err = n.error();
        break;
      }
      if (*n == 0) break;
      got.append(buf, *n);
    }
    return got;
  }

  std::string dir_;
  int null_ = -1;
  SSHClientFiles files_;
  Context ctx_;
};


TEST_F(SSHCommunicatorTest, ConnectsWithTheDefaultsAndRunsQuotedCommands) {
  auto c = Linux();
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->GetProtocolName(), "ssh");
  EXPECT_NE(Log().find("SSH connection established to " + nodes_->servers()[0].address + ":22"), std::string::npos);
  EXPECT_NE(Log().find("Username: halvex-system-user"), std::string::npos);

  const std::string out = dir_ + "/args";
  struct Case {
    std::string command;
    std::vector<std::string> args;
    std::string wd;
    int32_t code;
    std::string file;  // what `out` holds afterwards
  } cases[] = {
      {"printf '%s|' \"$@\" >" + out + "; bash -c", {"exit 3"}, "", 3, ""},
      {"printf '%s|' >" + out, {"it's one", "$HOME", "a;b"}, "", 0, "it's one|$HOME|a;b|"},
      {"pwd >" + out, {}, dir_ + "/sub dir", 0, dir_ + "/sub dir\n"},
  };
  ASSERT_FALSE(base::Mkdir(dir_ + "/sub dir", 0777));
  for (const Case& k : cases) {
    ExecResult r = c->ExecuteCommand(ctx_, k.command, k.args, k.wd);
    EXPECT_FALSE(r.err) << k.command << ": " << r.err.Message();
    EXPECT_EQ(r.exit_code, k.code) << k.command;
    if (!k.file.empty()) {
      EXPECT_EQ(base::ReadFile(out).value_or(""), k.file) << k.command;
    }
  }
  EXPECT_NE(Log().find("Command execution returned non-zero exit code: 3 for command"), std::string::npos);

  // A missing file is false without error, and the probe's status 1 is no error line.
  base::Result<bool> missing = c->CheckFileExists(ctx_, dir_ + "/none");
  ASSERT_TRUE(missing.ok());
  EXPECT_FALSE(*missing);
  EXPECT_EQ(Log().find("non-zero exit code: 1 for command test"), std::string::npos);
  EXPECT_TRUE(*c->CheckFileExists(ctx_, out));

  EXPECT_EQ(c->RemoveFiles(ctx_, {}).exit_code, 0);
  EXPECT_NE(Log().find("SSH: Removing files on node-1 (vmId: vm-1)"), std::string::npos);
  ExecResult rm = c->RemoveFiles(ctx_, {out, dir_ + "/never-there"});
  EXPECT_EQ(rm.exit_code, 0);
  EXPECT_FALSE(base::Exists(out));
  EXPECT_EQ(Log().find(nodes_->password()), std::string::npos);
}

TEST_F(SSHCommunicatorTest, UploadsIntoNewFoldersAndStreamsDownloads) {
  auto c = Linux();
  ASSERT_NE(c, nullptr);
  const std::string path = dir_ + "/new/deeper/jov-os-cmds.sh";
  const std::string script = "#!/bin/bash\necho collected\n";
  ASSERT_FALSE(c->UploadFile(ctx_, script, path, 0755));
  EXPECT_EQ(base::ReadFile(path).value_or(""), script);
  EXPECT_EQ(base::Stat(path)->mode, 0755u);
  EXPECT_NE(Log().find("mkdir -p '" + dir_ + "/new/deeper'"), std::string::npos);

  std::string big(5 << 20, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7919 >> 3);
  ASSERT_FALSE(c->UploadFile(ctx_, big, dir_ + "/big.tar.gz", 0));
  base::Result<std::unique_ptr<Reader>> r = c->DownloadFile(ctx_, dir_ + "/big.tar.gz");
  ASSERT_TRUE(r.ok()) << r.error().Message();
  base::Error err;
  EXPECT_EQ(ReadAll(**r, &err), big);
  EXPECT_FALSE(err);
  EXPECT_FALSE((*r)->Close());

  base::Result<std::unique_ptr<Reader>> gone = c->DownloadFile(ctx_, dir_ + "/not-there.tar.gz");
  ASSERT_TRUE(gone.ok()) << gone.error().Message();
  EXPECT_EQ(ReadAll(**gone, &err), "");
  EXPECT_TRUE(base::HasPrefix(err.Message(), "SCP download failed: ")) << err.Message();
  EXPECT_FALSE((*gone)->Close());
}

TEST_F(SSHCommunicatorTest, RefusesBadSettingsBeforeDialling) {
  struct Case {
    NodeOS os;
    SSHTarget target;
    std::string want;
  } cases[] = {
      {NodeOS::kLinux, {.host = "", .password = "x"}, "SSH host is required"},
      {NodeOS::kLinux, {.host = "127.0.0.1"}, "SSH password is required for Linux node"},
      {NodeOS::kWindows, {.host = "127.0.0.1", .password = "x"}, "SSH private key is required for Windows node"},
      {NodeOS::kWindows,
       {.host = "127.0.0.1", .private_key = "garbage", .vm_id = "vm-9"},
       "failed to parse SSH private key for 127.0.0.1 (vmId: vm-9): "},
  };
  for (const Case& k : cases) {
    auto c = NewSSHCommunicator(k.os, k.target, files_);
    ASSERT_FALSE(c.ok());
    EXPECT_TRUE(base::HasPrefix(c.error().Message(), k.want)) << c.error().Message();
  }
  EXPECT_FALSE(base::Exists(files_.known_hosts));  // nothing was dialled
}

TEST_F(SSHCommunicatorTest, FailsToConnectOnAWrongPasswordOrAChangedHostKey) {
  SSHTarget wrong = Target();
  wrong.password = "canary-wrong-Pa55";
  auto c = NewSSHCommunicator(NodeOS::kLinux, wrong, files_);
  ASSERT_FALSE(c.ok());
  EXPECT_TRUE(base::HasPrefix(c.error().Message(),
                              "failed to establish SSH connection: SSH connection test failed: failed to dial SSH: "))
      << c.error().Message();
  EXPECT_EQ(Log().find("canary-wrong-Pa55"), std::string::npos);

  const testing::SSHNode& node = nodes_->servers()[0];
  ASSERT_FALSE(base::WriteFile(files_.known_hosts,
                               base::Sprintf("[%s]:%d ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIJ0c8Sb1Yq7nQ4lY1uVnYkq4K3qB2eC7vV5Yq7nQ4lY1\n",
                                             node.address, node.port),
                               0600));
  auto changed = NewSSHCommunicator(NodeOS::kLinux, Target(), files_);
  ASSERT_FALSE(changed.ok());
  EXPECT_NE(changed.error().Find<HostKeyMismatch>(), nullptr) << changed.error().Message();
}

TEST_F(SSHCommunicatorTest, WindowsLinesArePowerShellWithItsQuoting) {
  SSHTarget t = Target();
  t.password.clear();
  t.private_key = nodes_->private_key();
  auto c = NewSSHCommunicator(NodeOS::kWindows, t, files_);
  ASSERT_TRUE(c.ok()) << c.error().Message();
  const std::string log = nodes_->dir() + "/stub-log/powershell.log";
  (void)base::Remove(log);
  // The node plays Windows on its home folder: a Windows path is the file of that name there.
  const std::string home = "/home/" + nodes_->user() + "/";
  ASSERT_FALSE(base::WriteFile(home + "C:\\Windows\\Temp\\it's.txt", "x", 0644));
  EXPECT_TRUE(*(*c)->CheckFileExists(ctx_, "C:\\Windows\\Temp\\it's.txt"));
  (void)base::Remove(home + "C:\\Windows\\Temp\\it's.txt");
  EXPECT_FALSE(*(*c)->CheckFileExists(ctx_, "C:\\Windows\\Temp\\it's.txt"));
  ASSERT_FALSE(base::WriteFile(home + "C:\\a", "x", 0644));
  EXPECT_EQ((*c)->RemoveFiles(ctx_, {"C:\\a", "C:\\b"}).exit_code, 0);
  EXPECT_FALSE(base::Exists(home + "C:\\a"));
  // A path written with backslashes has no "/"-separated parent: no folder is made.
  const std::string win_path = "C:\\Windows\\Temp\\qel-test.ps1";
  ASSERT_FALSE((*c)->UploadFile(ctx_, "Write-Output 1\n", win_path, 0755));
  const std::string landed = "/home/" + nodes_->user() + "/" + win_path;  // the SCP target, as a Linux name
  EXPECT_EQ(base::ReadFile(landed).value_or(""), "Write-Output 1\n");
  (void)base::Remove(landed);
  EXPECT_TRUE(base::HasPrefix((*c)->UploadFile(ctx_, "x", "C:\\a\"b.ps1", 0).Message(),
                              "failed to upload file via SCP: "));
  // The node's shell here is bash, which turns "\\" inside double quotes into "\".
  EXPECT_EQ(base::ReadFile(log).value_or(""),
            "-Command if (Test-Path 'C:\\Windows\\Temp\\it''s.txt') { exit 0 } else { exit 1 }\n"
            "-Command if (Test-Path 'C:\\Windows\\Temp\\it''s.txt') { exit 0 } else { exit 1 }\n"
            "-Command Remove-Item -Path 'C:\\a','C:\\b' -Force -ErrorAction SilentlyContinue\n");
}

}  // namespace
}  // namespace bundle
