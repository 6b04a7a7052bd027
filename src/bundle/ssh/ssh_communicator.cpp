#include "bundle/ssh/ssh_communicator.h"

#include "base/file.h"
#include "base/format.h"
#include "base/strings.h"
#include "bundle/log/runlog.h"
#include "bundle/ssh/known_hosts.h"
#include "bundle/ssh/ssh_config.h"

namespace bundle {

namespace {

constexpr int32_t kNotRun = 255;

// The parent folder by "/"-separated path rules.
std::string ParentDir(std::string_view path) {
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  std::string_view dir = path.substr(0, slash);
  while (dir.size() > 1 && dir.back() == '/') dir.remove_suffix(1);
  return dir.empty() ? "/" : base::CleanPath(dir);
}

std::string BaseNameOf(std::string_view path) {
  size_t cut = path.find_last_of("/\\");
  std::string name(cut == std::string_view::npos ? path : path.substr(cut + 1));
  return name.empty() ? "file" : name;
}

class SSHFileReader : public Reader {
 public:
  explicit SSHFileReader(std::unique_ptr<RemoteFileReader> r) : r_(std::move(r)) {}
  base::Result<size_t> Read(char* buf, size_t n) override { return r_->Read(buf, n); }
  base::Error Close() override { return r_->Close(); }

 private:
  std::unique_ptr<RemoteFileReader> r_;
};

}  // namespace

SSHCommunicator::SSHCommunicator(NodeOS os, const SSHTarget& target, const SSHClientFiles& files)
    : os_(os), host(target.host), vmHostName(target.vm_host_name), vmId(target.vm_id), config(target) {
  sshConfig_.known_hosts_path = files.known_hosts;
  sshConfig_.ssh_config_path = files.ssh_config;
}

base::Error SSHCommunicator::SetupSSHConnection() {
  if (config.port == 0) config.port = 22;
  if (config.username.empty()) config.username = kDefaultNodeUser;
  runlog::Debug("Attempting SSH connection - Host: %s, Port: %d, Username: %s, vmId: %s", host, config.port,
                config.username, vmId);
  if (host.empty()) return base::Error("SSH host is required");
  sshConfig_.host = host;
  sshConfig_.port = config.port;
  sshConfig_.user = config.username;
  sshConfig_.connect_timeout = kSSHConnectTimeout;
  if (os_ == NodeOS::kLinux) {
    if (config.password.empty()) return base::Error("SSH password is required for Linux node");
    runlog::Info("Using password authentication for SSH connection");
    sshConfig_.password = config.password;
  } else {
    if (config.private_key.empty()) return base::Error("SSH private key is required for Windows node");
    if (base::Error e = CheckPrivateKey(config.private_key)) {
      return base::Errorf("failed to parse SSH private key for %s (vmId: %s): %w", host, vmId, e);
    }
    runlog::Info("Using private key authentication for SSH connection");
    sshConfig_.private_key = config.private_key;
  }
  return {};
}

base::Result<std::unique_ptr<SSHConnection>> SSHCommunicator::GetClient(const Context& ctx) {
  base::Result<std::unique_ptr<SSHConnection>> c = SSHConnection::Dial(ctx.cancel, sshConfig_);
  if (!c.ok()) return base::Errorf("failed to dial SSH: %w", c.error());
  return c;
}

base::Error SSHCommunicator::TestConnection() {
  Context ctx;
  base::Result<std::unique_ptr<SSHConnection>> c = GetClient(ctx);
  if (!c.ok()) return base::Errorf("SSH connection test failed: %w", c.error());
  const std::string line = os_ == NodeOS::kLinux ? "bash --noprofile --norc -c 'echo connection_test'"
                                                 : PowerShell("Write-Output 'connection_test'");
  base::Result<int> status = (*c)->Run(ctx.cancel, line);
  if (!status.ok()) return base::Errorf("SSH command test failed: %w", status.error());
  if (*status != 0) {
    return base::Errorf("SSH command test failed: %w",
                        base::Error(base::Sprintf("Process exited with status %d", *status)));
  }
  return {};
}

std::string SSHCommunicator::Quote(std::string_view arg) const {
  return "'" + (os_ == NodeOS::kLinux ? EscapePathForLinux(arg) : EscapeWindowsPathForPowerShell(arg)) + "'";
}

std::string SSHCommunicator::PowerShell(std::string_view script) {
  return base::Sprintf("powershell -Command \"%s\"", std::string(script));
}

ExecResult SSHCommunicator::ExecuteCommand(const Context& ctx, std::string_view command,
                                           const std::vector<std::string>& args, std::string_view working_dir) {
  return Execute(ctx, command, args, working_dir, true);
}

ExecResult SSHCommunicator::Execute(const Context& ctx, std::string_view command,
                                    const std::vector<std::string>& args, std::string_view working_dir,
                                    bool report_status) {
  runlog::Debug("SSH: Executing command %s with args %v and working directory %s on %s (vmId: %s)",
                std::string(command), args, std::string(working_dir), vmHostName, vmId);
  std::string line(command);
  if (os_ == NodeOS::kLinux && !working_dir.empty()) {
    line = base::Sprintf("cd %s && %s", Quote(working_dir), line);
  }
  for (const std::string& a : args) line += " " + Quote(a);
  base::Result<std::unique_ptr<SSHConnection>> c = GetClient(ctx);
  if (!c.ok()) {
    runlog::Warnf("Failed to connect to %s: %v", vmHostName, c.error());
    return {kNotRun, base::Errorf("failed to connect: %w", c.error())};
  }
  base::Result<int> status = (*c)->Run(ctx.cancel, line);
  if (!status.ok()) {
    runlog::Errorf("Error while executing command %s on %s: %v", line, vmHostName, status.error());
    return {kNotRun, status.error()};
  }
  if (*status != 0 && report_status) {
    runlog::Errorf("Command execution returned non-zero exit code: %d for command %s on %s", *status, line,
                   vmHostName);
  } else if (*status != 0) {
    runlog::Debug("Command %s on %s answered %d", line, vmHostName, *status);
  }
  return {*status, {}};
}

ExecResult SSHCommunicator::RemoveFiles(const Context& ctx, const std::vector<std::string>& paths) {
  runlog::Debug("SSH: Removing files on %s (vmId: %s)", vmHostName, vmId);
  if (paths.empty()) return {0, {}};
  if (os_ == NodeOS::kLinux) {
    std::vector<std::string> args = {"-f"};
    args.insert(args.end(), paths.begin(), paths.end());
    return ExecuteCommand(ctx, "rm", args, "");
  }
  std::vector<std::string> quoted;
  for (const std::string& p : paths) quoted.push_back(Quote(p));
  return ExecuteCommand(
      ctx, PowerShell(base::Sprintf("Remove-Item -Path %s -Force -ErrorAction SilentlyContinue", base::Join(quoted, ","))),
      {}, "");
}

base::Result<bool> SSHCommunicator::CheckFileExists(const Context& ctx, std::string_view path) {
  runlog::Debug("SSH: Checking if file exists %s on %s (vmId: %s)", std::string(path), vmHostName, vmId);
  ExecResult r = os_ == NodeOS::kLinux
                     ? Execute(ctx, "test", {"-f", std::string(path)}, "", false)
                     : Execute(ctx,
                               PowerShell(base::Sprintf("if (Test-Path %s) { exit 0 } else { exit 1 }",
                                                        Quote(path))),
                               {}, "", false);
  if (r.err) return r.err;
  return r.exit_code == 0;
}

base::Error SSHCommunicator::UploadFile(const Context& ctx, std::string_view content, std::string_view path,
                                        int64_t permissions) {
  runlog::Debug("SSH: Uploading file to %s on %s (vmId: %s)", std::string(path), vmHostName, vmId);
  const std::string dir = ParentDir(path);
  if (dir != "." && dir != "/") {
    ExecResult made =
        os_ == NodeOS::kLinux
            ? ExecuteCommand(ctx, "mkdir -p " + Quote(dir), {}, "")
            : ExecuteCommand(ctx,
                             PowerShell(base::Sprintf(
                                 "if (-not (Test-Path %s)) { New-Item -ItemType Directory -Path %s -Force | Out-Null }",
                                 Quote(dir), Quote(dir))),
                             {}, "");
    if (made.err) return base::Errorf("failed to create directory %s: %w", dir, made.err);
  }
  if (os_ != NodeOS::kLinux && path.find('"') != std::string_view::npos) {
    return base::Errorf("failed to upload file via SCP: %w", base::Error("a Windows path cannot hold '\"'"));
  }
  base::Result<std::unique_ptr<SSHConnection>> c = GetClient(ctx);
  if (!c.ok()) return base::Errorf("failed to connect: %w", c.error());
  // The SCP side runs through the node's login shell: bash quoting on Linux,
  // double quotes for the Windows command interpreter.
  const std::string target = os_ == NodeOS::kLinux ? Quote(path) : "\"" + std::string(path) + "\"";
  if (base::Error e = (*c)->Upload(ctx.cancel, target, BaseNameOf(path), content, 0644)) {
    return base::Errorf("failed to upload file via SCP: %w", e);
  }
  c->reset();
  if (os_ == NodeOS::kLinux && permissions != 0) {
    ExecResult r = ExecuteCommand(ctx, base::Sprintf("chmod %o %s", permissions, Quote(path)), {}, "");
    if (r.err) runlog::Warnf("Failed to set permissions on %s: %v", std::string(path), r.err);
  }
  return {};
}

base::Result<std::unique_ptr<Reader>> SSHCommunicator::DownloadFile(const Context& ctx, std::string_view path) {
  runlog::Debug("SSH: Downloading file from %s using SCP on %s (vmId: %s)", std::string(path), vmHostName, vmId);
  base::Result<std::unique_ptr<SSHConnection>> c = GetClient(ctx);
  if (!c.ok()) return base::Errorf("failed to connect: %w", c.error());
  if (os_ != NodeOS::kLinux && path.find('"') != std::string_view::npos) {
    return base::Errorf("failed to create SCP client: %w", base::Error("a Windows path cannot hold '\"'"));
  }
  const std::string source = os_ == NodeOS::kLinux ? Quote(path) : "\"" + std::string(path) + "\"";
  if (base::Error e = (*c)->StartDownload(ctx.cancel, source)) {
    return base::Errorf("failed to create SCP client: %w", e);
  }
  std::unique_ptr<RemoteFileReader> r = RemoteFileReader::Start(
      ctx.cancel, std::move(*c), [](base::Error e) { return base::Errorf("SCP download failed: %w", e); });
  return std::unique_ptr<Reader>(std::make_unique<SSHFileReader>(std::move(r)));
}

base::Result<std::unique_ptr<NodeCommunicator>> NewSSHCommunicator(NodeOS os, const SSHTarget& target,
                                                                    const SSHClientFiles& files) {
  std::unique_ptr<SSHCommunicator> c;
  if (os == NodeOS::kLinux) {
    c.reset(new LinuxSSHCommunicator(os, target, files));
  } else {
    c.reset(new WindowsSSHCommunicator(os, target, files));
  }
  BASE_RETURN_IF_ERROR(c->SetupSSHConnection());
  if (base::Error e = c->TestConnection()) return base::Errorf("failed to establish SSH connection: %w", e);
  runlog::Infof("SSH connection established to %s:%d", c->host, c->config.port);
  return std::unique_ptr<NodeCommunicator>(std::move(c));
}

base::Result<std::unique_ptr<NodeCommunicator>> NewLinuxSSHCommunicator(const SSHTarget& target,
                                                                         const SSHClientFiles& files) {
  return NewSSHCommunicator(NodeOS::kLinux, target, files);
}
base::Result<std::unique_ptr<NodeCommunicator>> NewWindowsSSHCommunicator(const SSHTarget& target,
                                                                           const SSHClientFiles& files) {
  return NewSSHCommunicator(NodeOS::kWindows, target, files);
}

SSHClientFiles UserSSHClientFiles(const Environment& env) {
  return {DefaultKnownHostsPath(env), DefaultSSHConfigPath(env)};
}

}  // namespace bundle
