// The guest-operations communicators over a recording guest client.
#include "bundle/guestops/communicator.h"

#include <gtest/gtest.h>

namespace bundle::guestops {
namespace {

// Records every run as "program|arguments|dir" and answers with `rc`.
class Recorder : public VMGuestOpsClientHelperIf {
 public:
  std::vector<std::string> runs;
  std::vector<std::vector<std::string>> args;
  int32_t rc = 0;
  bool last_linux = false;

  base::Error UploadFile(const Context&, std::string_view, const std::string& path, int64_t perms,
                         bool is_linux) override {
    runs.push_back("upload|" + path + "|" + std::to_string(perms));
    last_linux = is_linux;
    return {};
  }
  base::Result<std::unique_ptr<Reader>> DownloadFile(const Context&, const std::string& path) override {
    return base::Errorf("no %s", path);
  }
  GuestCmdResult RunCmd(const Context&, const std::string& program, const std::vector<std::string>& a,
                        const std::string& dir, const std::vector<std::string>&) override {
    runs.push_back(program + "|" + QuoteArguments(a) + "|" + dir);
    args.push_back(a);
    return GuestCmdResult{rc, "", "", {}};
  }
  GuestCmdResult RunCmdWithArgs(const Context&,
                                const std::function<types::BaseGuestProgramSpec()>& spec) override {
    types::BaseGuestProgramSpec s = spec();
    runs.push_back(s->ProgramPath + "|" + s->Arguments + "|" + s->WorkingDirectory);
    return GuestCmdResult{rc, "", "", {}};
  }
  base::Error WriteFileTo(const Context&, const std::string& path, const std::string&, const CustomWriter&) override {
    return base::Errorf("no %s", path);
  }
};

TEST(GuestOpsCommunicator, Linux) {
  auto rec = std::make_shared<Recorder>();
  auto comm = NewLinuxGuestOpsCommunicator(rec, "node-1", "vm-1");
  Context ctx;
  EXPECT_EQ(comm->GetProtocolName(), "guestops");
  EXPECT_EQ(comm->ExecuteCommand(ctx, "/usr/bin/bash", {"/tmp/s.sh", "it's"}, "/tmp").exit_code, 0);
  EXPECT_EQ(comm->RemoveFiles(ctx, {}).exit_code, 0);
  EXPECT_EQ(comm->RemoveFiles(ctx, {"/a", "/b"}).exit_code, 0);
  rec->rc = 1;
  auto exists = comm->CheckFileExists(ctx, "/etc/x");
  ASSERT_TRUE(exists.ok());
  EXPECT_FALSE(*exists);
  EXPECT_FALSE(comm->UploadFile(ctx, "x", "/tmp/s.sh", 0755));
  EXPECT_TRUE(rec->last_linux);
  EXPECT_EQ(rec->runs, (std::vector<std::string>{"/usr/bin/bash|'/tmp/s.sh' 'it'\"'\"'s' |/tmp",
                                                 "/usr/bin/rm|'/a' '/b' |", "/usr/bin/cat|'/etc/x' |",
                                                 "upload|/tmp/s.sh|493"}));
}

TEST(GuestOpsCommunicator, Windows) {
  auto rec = std::make_shared<Recorder>();
  const std::string ps = "D:\\tools\\pwsh.exe";
  auto comm = NewWindowsGuestOpsCommunicator(rec, "win-1", "vm-2", ps);
  Context ctx;
  comm->ExecuteCommand(ctx, "ignored", {"scripts/collect.ps1", "-Out", "C:\\x"}, "C:\\bundle\\");
  comm->ExecuteCommand(ctx, "ignored", {"Get-Date"}, "");
  comm->RemoveFiles(ctx, {"C:\\a'b", "C:\\c"});
  auto exists = comm->CheckFileExists(ctx, "C:\\it's");
  ASSERT_TRUE(exists.ok());
  EXPECT_TRUE(*exists);
  EXPECT_FALSE(comm->UploadFile(ctx, "x", "C:\\s.ps1", 0755));
  EXPECT_FALSE(rec->last_linux);
  EXPECT_EQ(rec->runs, (std::vector<std::string>{
                           ps + "|C:\\bundle\\scripts\\collect.ps1 -Out C:\\x|",
                           ps + "|Get-Date|",
                           ps + "|Remove-Item -Path 'C:\\a''b','C:\\c' -Force -ErrorAction SilentlyContinue|",
                           ps + "|if (Test-Path 'C:\\it''s') { exit 0 } else { exit 1 }|",
                           "upload|C:\\s.ps1|493",
                       }));
}

}  // namespace
}  // namespace bundle::guestops
