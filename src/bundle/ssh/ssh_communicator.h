// The SSH node communicators: a NodeCommunicator (bundle/communicator.h)
// over SSH and SCP for Linux nodes (bash, password login) and for Windows
// nodes (PowerShell, private-key login).
//
//   BASE_ASSIGN_OR_RETURN(std::unique_ptr<bundle::NodeCommunicator> comm,
//                         bundle::NewSSHCommunicator(bundle::NodeOS::kLinux, target));
//   bundle::ExecResult r = comm->ExecuteCommand(ctx, "bash", {"/tmp/jov-os-cmds.sh"}, "");
//
// Construction proves that the node can be reached: it logs in and runs a
// test command. After that the communicator keeps only its settings; every
// operation dials a connection of its own and closes it when done (a
// download: when its reader is closed). Every argument is quoted for the
// node's shell; so is the working directory.
//
// Thread-safety: a communicator belongs to one node task.
#pragma once

#include <memory>
#include <string>

#include "base/result.h"
#include "bundle/communicator.h"
#include "bundle/environment.h"
#include "bundle/ssh/ssh_client.h"

namespace bundle {

inline constexpr const char kDefaultNodeUser[] = "halvex-system-user";

// Where the SSH client keeps and reads what it knows of hosts: the
// known-hosts store and the client configuration (empty: none).
struct SSHClientFiles {
  std::string known_hosts;
  std::string ssh_config;
};
// The user's own: ~/.ssh/known_hosts and ~/.ssh/config.
SSHClientFiles UserSSHClientFiles(const Environment& env);

class SSHCommunicator : public NodeCommunicator {
 public:
  base::Result<bool> CheckFileExists(const Context& ctx, std::string_view path) override;
  base::Result<std::unique_ptr<Reader>> DownloadFile(const Context& ctx, std::string_view path) override;
  ExecResult ExecuteCommand(const Context& ctx, std::string_view command, const std::vector<std::string>& args,
                            std::string_view working_dir) override;
  std::string GetProtocolName() const override { return "ssh"; }
  ExecResult RemoveFiles(const Context& ctx, const std::vector<std::string>& paths) override;
  base::Error UploadFile(const Context& ctx, std::string_view content, std::string_view path,
                         int64_t permissions) override;

  NodeOS os() const { return os_; }
  const SSHClientConfig& ssh_config() const { return sshConfig_; }

 protected:
  SSHCommunicator(NodeOS os, const SSHTarget& target, const SSHClientFiles& files);
  base::Error SetupSSHConnection();
  base::Error TestConnection();
  base::Result<std::unique_ptr<SSHConnection>> GetClient(const Context& ctx);
  // The argument quoted for the node's shell.
  std::string Quote(std::string_view arg) const;
  // "powershell -Command \"<script>\"".
  static std::string PowerShell(std::string_view script);
  // ExecuteCommand; a non-zero exit status is logged as an error only with `report_status`
  // (a probe's "no" is an answer, not a fault).
  ExecResult Execute(const Context& ctx, std::string_view command, const std::vector<std::string>& args,
                     std::string_view working_dir, bool report_status);

  NodeOS os_;
  std::string host;
  std::string vmHostName;
  std::string vmId;
  SSHTarget config;
  SSHClientConfig sshConfig_;

  friend base::Result<std::unique_ptr<NodeCommunicator>> NewSSHCommunicator(NodeOS, const SSHTarget&,
                                                                              const SSHClientFiles&);
};

class LinuxSSHCommunicator : public SSHCommunicator {
  using SSHCommunicator::SSHCommunicator;
  friend base::Result<std::unique_ptr<NodeCommunicator>> NewSSHCommunicator(NodeOS, const SSHTarget&,
                                                                              const SSHClientFiles&);
};
class WindowsSSHCommunicator : public SSHCommunicator {
  using SSHCommunicator::SSHCommunicator;
  friend base::Result<std::unique_ptr<NodeCommunicator>> NewSSHCommunicator(NodeOS, const SSHTarget&,
                                                                              const SSHClientFiles&);
};

// A connected communicator for a node of that operating system: set-up
// errors ("SSH host is required", "SSH password is required for Linux node",
// "SSH private key is required for Windows node", an unreadable key) come
// before any network traffic; a failed test reads
// "failed to establish SSH connection: %v". Fits SSHCommunicatorFactory.
base::Result<std::unique_ptr<NodeCommunicator>> NewSSHCommunicator(NodeOS os, const SSHTarget& target,
                                                                    const SSHClientFiles& files);

// The two constructors by operating system.
base::Result<std::unique_ptr<NodeCommunicator>> NewLinuxSSHCommunicator(const SSHTarget& target,
                                                                         const SSHClientFiles& files);
base::Result<std::unique_ptr<NodeCommunicator>> NewWindowsSSHCommunicator(const SSHTarget& target,
                                                                           const SSHClientFiles& files);

}  // namespace bundle
