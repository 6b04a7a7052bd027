// Node communicators: the collector's only way to act on one node machine.
//
// The collectors and the run work through NodeCommunicator alone, so the
// same collector serves every channel (SSH, guest operations) and the tests
// drive it with an in-memory node.
//
//   BASE_ASSIGN_OR_RETURN(auto comm, factory(NodeOS::kLinux, target));
//   if (auto e = comm->UploadFile(ctx, script, "/tmp/jov-os-cmds.sh", 0644)) ...
//   bundle::ExecResult r = comm->ExecuteCommand(ctx, "/usr/bin/bash", {"/tmp/jov-os-cmds.sh"}, "");
//   BASE_ASSIGN_OR_RETURN(auto reader, comm->DownloadFile(ctx, "/home/halvex-system-user/support-bundle.tar.gz"));
//
// Exit codes: 255 means the command was not run or not followed to its end
// and always comes with an error; a command that ran and exited non-zero
// gives its status without an error.
//
// Thread-safety: a communicator belongs to one node task; a Reader to the
// caller that opened it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"

namespace bundle {

// What every collector step is given: the run's cancellation context and,
// inside one node's task, that node's VM id (logged as "vm_id").
struct Context {
  base::Context cancel = base::Context::Background();
  std::optional<std::string> vm_id;

  // A copy carrying the VM id of one node.
  Context WithVMID(std::string id) const {
    Context c = *this;
    c.vm_id = std::move(id);
    return c;
  }
};

// A byte stream read from a node. Read fills up to `n` bytes and returns how
// many; 0 means the end of the stream. An error may follow bytes handed out
// by earlier reads. Close releases what the stream holds (for SSH: its
// connection); the caller always closes.
class Reader {
 public:
  virtual ~Reader() = default;
  virtual base::Result<size_t> Read(char* buf, size_t n) = 0;
  virtual base::Error Close() = 0;
};

struct ExecResult {
  int32_t exit_code = 0;
  base::Error err;
};

class NodeCommunicator {
 public:
  virtual ~NodeCommunicator() = default;

  // True when the file is there; an error means the test could not run.
  virtual base::Result<bool> CheckFileExists(const Context& ctx, std::string_view path) = 0;
  // Opens the node file for reading; the caller closes the reader.
  virtual base::Result<std::unique_ptr<Reader>> DownloadFile(const Context& ctx,
                                                             std::string_view path) = 0;
  // Runs `command` with `args`, each quoted for the node's shell by the
  // communicator (bash single quotes, or PowerShell single quotes on Windows);
  // `working_dir` empty means none.
  virtual ExecResult ExecuteCommand(const Context& ctx, std::string_view command,
                                    const std::vector<std::string>& args,
                                    std::string_view working_dir) = 0;
  // "guestops" or "ssh".
  virtual std::string GetProtocolName() const = 0;
  // Removes the files; an empty list returns 0 at once.
  virtual ExecResult RemoveFiles(const Context& ctx, const std::vector<std::string>& paths) = 0;
  // Writes `content` to `path`; `permissions` are applied on Linux nodes.
  virtual base::Error UploadFile(const Context& ctx, std::string_view content,
                                 std::string_view path, int64_t permissions) = 0;
  // Ends what the communicator keeps open; those that keep nothing do nothing.
  virtual base::Error Close() { return base::Error(); }
};

enum class NodeOS { kLinux = 0, kWindows = 1 };

// Where and how to reach one node over SSH. Port 0 means 22 and an empty
// user "halvex-system-user"; Linux nodes log in with the password, Windows
// nodes with the PEM private key.
struct SSHTarget {
  std::string host;          // the node's address
  std::string vm_host_name;  // for log lines
  int port = 0;
  std::string username;
  std::string private_key;
  std::string password;
  std::string vm_id;
};

// Builds a connected SSH communicator for a node of that operating system
// (the connection is proved at construction).
using SSHCommunicatorFactory =
    std::function<base::Result<std::unique_ptr<NodeCommunicator>>(NodeOS, const SSHTarget&)>;

// Where and how to reach one node through the management server's guest
// operations: the VM by its id, and the guest login (the node user on Linux
// nodes, the Windows administrator of the settings on Windows nodes).
struct GuestTarget {
  std::string vm_id;
  std::string vm_host_name;  // for log lines
  std::string username;
  std::string password;
};

// Builds a guest-operations communicator for a node of that operating system
// over a guest client on the run's logged-in management-server client; it
// fails only when that client cannot be made.
using GuestOpsCommunicatorFactory =
    std::function<base::Result<std::unique_ptr<NodeCommunicator>>(NodeOS, const GuestTarget&)>;

// Quoting for values interpolated into remote command lines.
// For use inside bash single quotes: every ' becomes '"'"'.
std::string EscapePathForLinux(std::string_view s);
// For use inside PowerShell single quotes: \ doubled first, then ' doubled.
std::string EscapeWindowsPathForPowerShell(std::string_view s);

}  // namespace bundle
