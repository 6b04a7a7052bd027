#include "bundle/guestops/communicator.h"

#include <algorithm>

#include "base/format.h"
#include "base/strings.h"
#include "bundle/log/runlog.h"

namespace bundle::guestops {

namespace {

std::string DoubleQuotes(std::string_view s) {
  std::string out;
  for (char c : s) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out;
}

ExecResult FromCmd(GuestCmdResult r) { return ExecResult{r.Rc, std::move(r.Err)}; }

// What both communicators share: the client, the names in log lines and the
// transfers, which differ only by the Linux flag.
class GuestOpsCommunicator : public NodeCommunicator {
 public:
  GuestOpsCommunicator(std::shared_ptr<VMGuestOpsClientHelperIf> client, std::string host, std::string id,
                       bool linux, std::string prefix)
      : client_(std::move(client)), host_(std::move(host)), id_(std::move(id)), linux_(linux),
        prefix_(std::move(prefix)) {}

  std::string GetProtocolName() const override { return "guestops"; }

  base::Result<std::unique_ptr<Reader>> DownloadFile(const Context& ctx, std::string_view path) override {
    runlog::Debug("%sDownloading file from %s on %s (vmId: %s)", prefix_, path, host_, id_);
    return client_->DownloadFile(ctx, std::string(path));
  }
  base::Error UploadFile(const Context& ctx, std::string_view content, std::string_view path,
                         int64_t permissions) override {
    runlog::Debug("%sUploading file to %s on %s (vmId: %s)", prefix_, path, host_, id_);
    return client_->UploadFile(ctx, content, std::string(path), permissions, linux_);
  }

 protected:
  std::shared_ptr<VMGuestOpsClientHelperIf> client_;
  std::string host_, id_;
  bool linux_;
  std::string prefix_;
};

class LinuxGuestOpsCommunicator : public GuestOpsCommunicator {
 public:
  LinuxGuestOpsCommunicator(std::shared_ptr<VMGuestOpsClientHelperIf> c, std::string host, std::string id)
      : GuestOpsCommunicator(std::move(c), std::move(host), std::move(id), true, "LinuxGuestOps: ") {}

  ExecResult ExecuteCommand(const Context& ctx, std::string_view command, const std::vector<std::string>& args,
                            std::string_view working_dir) override {
    runlog::Debug("%sExecuting command %s with args %v on %s (vmId: %s)", prefix_, command, args, host_, id_);
    return FromCmd(client_->RunCmd(ctx, std::string(command), args, std::string(working_dir), {}));
  }
  ExecResult RemoveFiles(const Context& ctx, const std::vector<std::string>& paths) override {
    if (paths.empty()) return {};
    runlog::Debug("%sRemoving files using rm command on %s (vmId: %s)", prefix_, host_, id_);
    return FromCmd(client_->RunCmd(ctx, "/usr/bin/rm", paths, "", {}));
  }
  base::Result<bool> CheckFileExists(const Context& ctx, std::string_view path) override {
    runlog::Debug("%sChecking if file exists %s on %s (vmId: %s)", prefix_, path, host_, id_);
    GuestCmdResult r = client_->RunCmd(ctx, "/usr/bin/cat", {std::string(path)}, "", {});
    if (r.Err) return r.Err;
    return r.Rc == 0;
  }
};

class WindowsGuestOpsCommunicator : public GuestOpsCommunicator {
 public:
  WindowsGuestOpsCommunicator(std::shared_ptr<VMGuestOpsClientHelperIf> c, std::string host, std::string id,
                              std::string powershell)
      : GuestOpsCommunicator(std::move(c), std::move(host), std::move(id), false, "WindowsGuestOps: "),
        powershell_(std::move(powershell)) {}

  ExecResult ExecuteCommand(const Context& ctx, std::string_view command, const std::vector<std::string>& args,
                            std::string_view working_dir) override {
    runlog::Debug("%sExecuting command %s with args %v on %s (vmId: %s)", prefix_, command, args, host_, id_);
    return FromCmd(PowerShell(ctx, WindowsCommandLine(args, working_dir)));
  }
  ExecResult RemoveFiles(const Context& ctx, const std::vector<std::string>& paths) override {
    if (paths.empty()) return {};
    runlog::Debug("%sRemoving files using PowerShell on %s (vmId: %s)", prefix_, host_, id_);
    std::string list;
    for (const std::string& p : paths) list += (list.empty() ? "'" : ",'") + DoubleQuotes(p) + "'";
    return FromCmd(PowerShell(ctx, base::Sprintf("Remove-Item -Path %s -Force -ErrorAction SilentlyContinue", list)));
  }
  base::Result<bool> CheckFileExists(const Context& ctx, std::string_view path) override {
    runlog::Debug("%sChecking if file exists %s on %s (vmId: %s)", prefix_, path, host_, id_);
    GuestCmdResult r =
        PowerShell(ctx, base::Sprintf("if (Test-Path '%s') { exit 0 } else { exit 1 }", DoubleQuotes(path)));
    if (r.Err) return r.Err;
    return r.Rc == 0;
  }

 private:
  GuestCmdResult PowerShell(const Context& ctx, std::string line) {
    return client_->RunCmdWithArgs(ctx, [&] {
      types::GuestProgramSpec spec;
      spec.ProgramPath = powershell_;
      spec.Arguments = line;
      return types::BaseGuestProgramSpec(std::move(spec));
    });
  }

  std::string powershell_;
};

}  // namespace

std::string WindowsCommandLine(const std::vector<std::string>& args, std::string_view working_dir) {
  if (args.empty()) return "";
  std::string head = args[0];
  if (!working_dir.empty()) {
    std::string dir(working_dir);
    while (!dir.empty() && (dir.back() == '\\' || dir.back() == '/')) dir.pop_back();
    head = dir + "\\" + head;
  }
  std::replace(head.begin(), head.end(), '/', '\\');
  for (size_t i = 1; i < args.size(); i++) head += " " + args[i];
  return head;
}

std::unique_ptr<NodeCommunicator> NewLinuxGuestOpsCommunicator(std::shared_ptr<VMGuestOpsClientHelperIf> client,
                                                               std::string vm_host_name, std::string vm_id) {
  return std::make_unique<LinuxGuestOpsCommunicator>(std::move(client), std::move(vm_host_name), std::move(vm_id));
}

std::unique_ptr<NodeCommunicator> NewWindowsGuestOpsCommunicator(std::shared_ptr<VMGuestOpsClientHelperIf> client,
                                                                 std::string vm_host_name, std::string vm_id,
                                                                 std::string powershell) {
  return std::make_unique<WindowsGuestOpsCommunicator>(std::move(client), std::move(vm_host_name), std::move(vm_id),
                                                       std::move(powershell));
}

}  // namespace bundle::guestops
