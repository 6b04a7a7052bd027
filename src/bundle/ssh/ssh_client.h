// SSH and SCP to one node, over libssh: dial with host-key verification
// against the known-hosts store, password or private-key login, one command
// line per session with its exit status, SCP upload from memory and SCP
// download as a stream.
//
//   bundle::SSHClientConfig cfg{.host = "10.0.0.5", .port = 22, .user = "halvex-system-user", .password = pw};
//   BASE_ASSIGN_OR_RETURN(std::unique_ptr<bundle::SSHConnection> c, bundle::SSHConnection::Dial(ctx, cfg));
//   BASE_ASSIGN_OR_RETURN(int status, c->Run(ctx, "test -f '/tmp/x'"));
//   BASE_RETURN_IF_ERROR(c->Upload(ctx, "'/tmp/x.sh'", "x.sh", script, 0644));
//   BASE_ASSIGN_OR_RETURN(auto r, bundle::RemoteFileReader::Open(ctx, cfg, "'/home/u/out.tar.gz'"));
//   while (true) { BASE_ASSIGN_OR_RETURN(size_t n, r->Read(buf, sizeof buf)); if (n == 0) break; ... }
//   BASE_RETURN_IF_ERROR(r->Close());
//
// Remote paths are handed over already quoted for the node's shell: the
// SCP side runs "scp -t PATH" or "scp -f PATH" there.
//
// The user's SSH client configuration (~/.ssh/config) may map a host to
// another address, port or user, as it does for the ssh command
// (bundle/ssh/ssh_config.h); the port and user given here are the defaults
// it overrides. The known-hosts store records the host under its given name
// and the port in use.
//
// Thread-safety: a connection is used by one thread at a time; different
// connections may be used from different threads.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "base/context.h"
#include "base/duration.h"
#include "base/result.h"
#include "base/pipe.h"

struct ssh_session_struct;
struct ssh_channel_struct;

namespace bundle {

inline constexpr base::Duration kSSHConnectTimeout = 30 * base::Second;

struct SSHClientConfig {
  std::string host;
  int port = 22;
  std::string user;
  std::string password;          // password login when set
  std::string private_key;       // PEM private key: public-key login when set
  std::string known_hosts_path;  // the store (DefaultKnownHostsPath: the user's own)
  std::string ssh_config_path;   // empty: none (DefaultSSHConfigPath: the user's own)
  base::Duration connect_timeout = kSSHConnectTimeout;
};

// Receives streamed bytes; an error stops the transfer.
using ChunkSink = std::function<base::Error(std::string_view)>;

// Empty when `pem` holds a private key libssh can read (PEM, or the
// OpenSSH format) without a pass phrase; the error says why not. An
// encrypted key is refused at once: no pass phrase is asked for anywhere.
base::Error CheckPrivateKey(const std::string& pem);

class SSHConnection {
 public:
  // TCP connect, key exchange, host-key check, login; every step within
  // cfg.connect_timeout. A changed host key gives an error carrying a
  // HostKeyMismatch payload (bundle/known_hosts.h).
  static base::Result<std::unique_ptr<SSHConnection>> Dial(const base::Context& ctx, const SSHClientConfig& cfg);
  ~SSHConnection();
  SSHConnection(const SSHConnection&) = delete;
  SSHConnection& operator=(const SSHConnection&) = delete;

  // Runs `command_line` in a session of its own and gives its exit status;
  // an error when it could not be started or followed to its end. What it
  // writes goes to `out` and `err` when given (each kept up to 1 MiB).
  base::Result<int> Run(const base::Context& ctx, const std::string& command_line, std::string* out = nullptr,
                        std::string* err = nullptr);

  // Copies `content` to the quoted remote path with `mode` (as "0644").
  base::Error Upload(const base::Context& ctx, const std::string& quoted_path, std::string_view name,
                     std::string_view content, int mode);

  // Starts an SCP download of the quoted remote path; Transfer then streams
  // the file's bytes into a sink. Separate so that a failure to start the
  // copy is seen before any byte is asked for.
  base::Error StartDownload(const base::Context& ctx, const std::string& quoted_path);
  base::Error TransferDownload(const base::Context& ctx, const ChunkSink& sink);

  const SSHClientConfig& config() const { return cfg_; }

 private:
  explicit SSHConnection(SSHClientConfig cfg) : cfg_(std::move(cfg)) {}
  base::Error Connect(const base::Context& ctx);
  base::Error Authenticate();
  base::Result<ssh_channel_struct*> Exec(const std::string& command_line);
  void CloseChannel(ssh_channel_struct*& ch);

  SSHClientConfig cfg_;
  ssh_session_struct* session_ = nullptr;
  ssh_channel_struct* download_ = nullptr;
};

// A remote file read as a stream: a connection of its own, a background
// task copying the file through SCP into an in-memory pipe, and the reading
// end of that pipe. A failed copy surfaces as the error of Read.
class RemoteFileReader {
 public:
  // Starts the copy of the download `conn` has started (StartDownload);
  // `wrap_copy_error` turns a copy failure into the error Read gives (for
  // example "SCP download failed: %v").
  static std::unique_ptr<RemoteFileReader> Start(const base::Context& ctx, std::unique_ptr<SSHConnection> conn,
                                                 std::function<base::Error(base::Error)> wrap_copy_error = nullptr);
  // Dials, starts the download and the copy.
  static base::Result<std::unique_ptr<RemoteFileReader>> Open(
      const base::Context& ctx, const SSHClientConfig& cfg, const std::string& quoted_path,
      std::function<base::Error(base::Error)> wrap_copy_error = nullptr);
  // Closes, when not closed yet.
  ~RemoteFileReader();

  // Up to `n` bytes; 0 at the end of the file.
  base::Result<size_t> Read(char* buf, size_t n);
  // Ends the copy and the connection.
  base::Error Close();

 private:
  RemoteFileReader() = default;
  std::shared_ptr<base::Pipe> pipe_;
  std::unique_ptr<SSHConnection> conn_;
  base::Context ctx_ = base::Context::Background();
  std::thread copier_;
  bool closed_ = false;
};

}  // namespace bundle
