#include "bundle/ssh/ssh_client.h"

#include <libssh/libssh.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <vector>

#include "base/format.h"
#include "base/numbers.h"
#include "base/strings.h"
#include "bundle/ssh/known_hosts.h"
#include "bundle/ssh/ssh_config.h"

namespace bundle {

namespace {

constexpr size_t kKeep = 1 << 20;      // captured command output, per stream
constexpr int kPollMillis = 200;       // between checks of the context while a command runs
constexpr size_t kChunk = 64 * 1024;

void InitOnce() {
  static std::once_flag once;
  std::call_once(once, [] { ssh_init(); });
}

std::string SessionError(ssh_session s) { return s ? std::string(ssh_get_error(s)) : std::string("no session"); }

// The host-key algorithms that present a key of a recorded type.
std::string AlgorithmsFor(const std::vector<std::string>& types) {
  std::vector<std::string> algs;
  for (const std::string& t : types) {
    if (t == "ssh-rsa") {
      algs.insert(algs.end(), {"rsa-sha2-512", "rsa-sha2-256", "ssh-rsa"});
    } else {
      algs.push_back(t);
    }
  }
  return base::Join(algs, ",");
}

base::Result<HostKey> ServerKey(ssh_session s) {
  ssh_key key = nullptr;
  if (ssh_get_server_publickey(s, &key) != SSH_OK) {
    return base::Error(base::Sprintf("cannot read the server's host key: %s", SessionError(s)));
  }
  HostKey out;
  enum ssh_keytypes_e t = ssh_key_type(key);
  const char* name = (t == SSH_KEYTYPE_ECDSA_P256 || t == SSH_KEYTYPE_ECDSA_P384 || t == SSH_KEYTYPE_ECDSA_P521)
                         ? ssh_pki_key_ecdsa_name(key)
                         : ssh_key_type_to_char(t);
  char* b64 = nullptr;
  int rc = ssh_pki_export_pubkey_base64(key, &b64);
  ssh_key_free(key);
  if (rc != SSH_OK || name == nullptr) return base::Error("cannot encode the server's host key");
  out.type = name;
  out.base64 = b64;
  ssh_string_free_char(b64);
  return out;
}

// Asked for a pass phrase, there is none. Without this answer the crypto
// library asks on the terminal for that of an encrypted PEM key, and the
// run would wait there.
int NoPassphrase(const char*, char*, size_t, int, int, void*) { return -1; }

// The key of `pem`, or null when it holds none that opens without a pass phrase.
ssh_key ImportPrivateKey(const std::string& pem) {
  ssh_key key = nullptr;
  if (pem.empty() || ssh_pki_import_privkey_base64(pem.c_str(), nullptr, NoPassphrase, nullptr, &key) != SSH_OK) {
    return nullptr;
  }
  return key;
}

void Keep(std::string* into, const char* data, int n) {
  if (into == nullptr || into->size() >= kKeep) return;
  into->append(data, std::min<size_t>(static_cast<size_t>(n), kKeep - into->size()));
}

}  // namespace

base::Error CheckPrivateKey(const std::string& pem) {
  InitOnce();
  ssh_key key = ImportPrivateKey(pem);
  if (key == nullptr) return base::Error("ssh: no key found");
  ssh_key_free(key);
  return {};
}

base::Result<std::unique_ptr<SSHConnection>> SSHConnection::Dial(const base::Context& ctx,
                                                                 const SSHClientConfig& cfg) {
  InitOnce();
  std::unique_ptr<SSHConnection> c(new SSHConnection(cfg));
  if (c->cfg_.known_hosts_path.empty()) return base::Error("ssh: no known-hosts store given");
  BASE_RETURN_IF_ERROR(c->Connect(ctx));
  BASE_RETURN_IF_ERROR(c->Authenticate());
  return c;
}

SSHConnection::~SSHConnection() {
  CloseChannel(download_);
  if (session_ != nullptr) {
    ssh_disconnect(session_);
    ssh_free(session_);
  }
}

base::Error SSHConnection::Connect(const base::Context& ctx) {
  if (base::Error e = ctx.Err()) return e;
  session_ = ssh_new();
  if (session_ == nullptr) return base::Error("cannot create an SSH session");
  ssh_session s = session_;
  long timeout = std::max<long>(1, static_cast<long>(std::ceil(cfg_.connect_timeout.Seconds())));
  int no = 0;
  HostMapping m = cfg_.ssh_config_path.empty() ? HostMapping{} : LookUpHost(cfg_.ssh_config_path, cfg_.host);
  if (m.port != 0) cfg_.port = m.port;
  if (!m.user.empty()) cfg_.user = m.user;
  unsigned int port = static_cast<unsigned int>(cfg_.port);
  ssh_options_set(s, SSH_OPTIONS_HOST, (m.hostname.empty() ? cfg_.host : m.hostname).c_str());
  ssh_options_set(s, SSH_OPTIONS_PORT, &port);
  ssh_options_set(s, SSH_OPTIONS_USER, cfg_.user.c_str());
  // libssh reads no configuration of its own: the mapping above is all.
  ssh_options_set(s, SSH_OPTIONS_PROCESS_CONFIG, &no);
  ssh_options_set(s, SSH_OPTIONS_TIMEOUT, &timeout);
  ssh_options_set(s, SSH_OPTIONS_STRICTHOSTKEYCHECK, &no);
  // The store speaks for itself: libssh must not consult or write its own.
  ssh_options_set(s, SSH_OPTIONS_KNOWNHOSTS, "/dev/null");
  ssh_options_set(s, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, "/dev/null");

  KnownHosts store(cfg_.known_hosts_path);
  std::vector<std::string> recorded = store.RecordedTypes(cfg_.host, cfg_.port);
  // A host with a recorded key may only present a key of a recorded type,
  // so a server that lost its old key cannot pass with a new one of another type.
  if (!recorded.empty()) ssh_options_set(s, SSH_OPTIONS_HOSTKEYS, AlgorithmsFor(recorded).c_str());

  if (ssh_connect(s) != SSH_OK) return base::Error(SessionError(s));
  BASE_ASSIGN_OR_RETURN(HostKey key, ServerKey(s));
  return store.Verify(cfg_.host, cfg_.port, key);
}

base::Error SSHConnection::Authenticate() {
  ssh_session s = session_;
  int rc = SSH_AUTH_DENIED;
  if (!cfg_.private_key.empty()) {
    ssh_key key = ImportPrivateKey(cfg_.private_key);
    if (key == nullptr) return base::Error("cannot parse the private key");
    rc = ssh_userauth_publickey(s, nullptr, key);
    ssh_key_free(key);
  } else if (!cfg_.password.empty()) {
    rc = ssh_userauth_password(s, nullptr, cfg_.password.c_str());
  } else {
    return base::Error("no password or private key to log in with");
  }
  if (rc == SSH_AUTH_SUCCESS) return {};
  if (rc == SSH_AUTH_ERROR) return base::Error(base::Sprintf("authentication failed: %s", SessionError(s)));
  return base::Error(base::Sprintf("authentication failed: the server refused the %s of %s@%s",
                                   cfg_.private_key.empty() ? "password" : "key", cfg_.user, cfg_.host));
}

base::Result<ssh_channel_struct*> SSHConnection::Exec(const std::string& command_line) {
  ssh_channel ch = ssh_channel_new(session_);
  if (ch == nullptr) return base::Error(SessionError(session_));
  if (ssh_channel_open_session(ch) != SSH_OK) {
    base::Error e(SessionError(session_));
    ssh_channel_free(ch);
    return e;
  }
  if (ssh_channel_request_exec(ch, command_line.c_str()) != SSH_OK) {
    base::Error e(SessionError(session_));
    CloseChannel(ch);
    return e;
  }
  return ch;
}

void SSHConnection::CloseChannel(ssh_channel_struct*& ch) {
  if (ch == nullptr) return;
  ssh_channel_close(ch);
  ssh_channel_free(ch);
  ch = nullptr;
}

base::Result<int> SSHConnection::Run(const base::Context& ctx, const std::string& command_line, std::string* out,
                                     std::string* err) {
  BASE_ASSIGN_OR_RETURN(ssh_channel ch, Exec(command_line));
  char buf[16 * 1024];
  base::Error failed;
  // Both streams are drained while the command runs, so it never stalls on
  // a full window; the wait is in short slices so a cancelled context is seen.
  while (true) {
    if (base::Error e = ctx.Err()) {
      failed = e;
      break;
    }
    int n = ssh_channel_read_timeout(ch, buf, sizeof buf, 0, kPollMillis);
    if (n == SSH_ERROR) {
      failed = base::Error(SessionError(session_));
      break;
    }
    Keep(out, buf, n);
    int m;
    while ((m = ssh_channel_read_nonblocking(ch, buf, sizeof buf, 1)) > 0) Keep(err, buf, m);
    if (m == SSH_ERROR) {
      failed = base::Error(SessionError(session_));
      break;
    }
    if (n == 0 && ssh_channel_is_eof(ch)) break;
  }
  int status = failed ? -1 : ssh_channel_get_exit_status(ch);
  CloseChannel(ch);
  if (failed) return failed;
  if (status < 0) return base::Error("the command ended without an exit status");
  return status;
}

namespace {

// One SCP acknowledgement: 0 is fine, 1 a warning and 2 an error, both with
// a message line.
base::Error ReadAck(ssh_session s, ssh_channel ch) {
  char c = 0;
  int n = ssh_channel_read(ch, &c, 1, 0);
  if (n != 1) return base::Error(n == 0 ? std::string("scp: the connection ended early") : SessionError(s));
  if (c == 0) return {};
  std::string msg;
  while (true) {
    char d = 0;
    if (ssh_channel_read(ch, &d, 1, 0) != 1 || d == '\n') break;
    if (msg.size() < 4096) msg += d;
  }
  if (c != 1 && c != 2) msg = std::string(1, c) + msg;
  return base::Error(msg.empty() ? std::string("scp: protocol error") : msg);
}

base::Error WriteAllTo(ssh_session s, ssh_channel ch, std::string_view data) {
  while (!data.empty()) {
    uint32_t n = static_cast<uint32_t>(std::min(data.size(), kChunk));
    int w = ssh_channel_write(ch, data.data(), n);
    if (w == SSH_ERROR) return base::Error(SessionError(s));
    data.remove_prefix(static_cast<size_t>(w));
  }
  return {};
}

}  // namespace

base::Error SSHConnection::Upload(const base::Context& ctx, const std::string& quoted_path, std::string_view name,
                                  std::string_view content, int mode) {
  if (base::Error e = ctx.Err()) return e;
  BASE_ASSIGN_OR_RETURN(ssh_channel ch, Exec("scp -t " + quoted_path));
  base::Error e = ReadAck(session_, ch);
  if (!e) {
    std::string header = base::Sprintf("C%04o %d %s\n", mode & 07777, content.size(), std::string(name));
    e = WriteAllTo(session_, ch, header);
  }
  if (!e) e = ReadAck(session_, ch);
  if (!e) e = WriteAllTo(session_, ch, content);
  if (!e) e = WriteAllTo(session_, ch, std::string_view("\0", 1));
  if (!e) e = ReadAck(session_, ch);
  if (!e) ssh_channel_send_eof(ch);
  CloseChannel(ch);
  return e;
}

base::Error SSHConnection::StartDownload(const base::Context& ctx, const std::string& quoted_path) {
  if (base::Error e = ctx.Err()) return e;
  BASE_ASSIGN_OR_RETURN(download_, Exec("scp -f " + quoted_path));
  return {};
}

base::Error SSHConnection::TransferDownload(const base::Context& ctx, const ChunkSink& sink) {
  ssh_channel ch = download_;
  if (ch == nullptr) return base::Error("no download was started");
  // Ready for the file's header line.
  BASE_RETURN_IF_ERROR(WriteAllTo(session_, ch, std::string_view("\0", 1)));
  std::string header;
  while (true) {
    char c = 0;
    int n = ssh_channel_read(ch, &c, 1, 0);
    if (n != 1) return base::Error(n == 0 ? std::string("scp: the connection ended early") : SessionError(session_));
    if (c == '\n') break;
    if (header.size() > 4096) return base::Error("scp: header line too long");
    header += c;
  }
  if (!header.empty() && (header[0] == 1 || header[0] == 2)) return base::Error(header.substr(1));
  if (header.empty() || header[0] != 'C') return base::Error("scp: unexpected answer " + base::Quote(header));
  // "Cmmmm size name"
  std::vector<std::string_view> parts = base::Fields(std::string_view(header).substr(1));
  uint64_t announced = 0;
  if (parts.size() < 2 || base::ParseUint64(parts[1], &announced) != base::NumberError::kNone ||
      announced > uint64_t{INT64_MAX}) {
    return base::Error("scp: bad header " + base::Quote(header));
  }
  int64_t size = static_cast<int64_t>(announced);
  BASE_RETURN_IF_ERROR(WriteAllTo(session_, ch, std::string_view("\0", 1)));
  char buf[kChunk];
  // The file is already written on the node, so a copy that brings nothing
  // for as long as a connection may take has lost its peer.
  base::Clock& clock = ctx.clock();
  base::Duration last = clock.Monotonic();
  const base::Duration idle = std::max(cfg_.connect_timeout, kPollMillis * base::Millisecond);
  while (size > 0) {
    if (base::Error e = ctx.Err()) return e;
    uint32_t want = static_cast<uint32_t>(std::min<int64_t>(size, sizeof buf));
    int n = ssh_channel_read_timeout(ch, buf, want, 0, kPollMillis);
    if (n == SSH_ERROR) return base::Error(SessionError(session_));
    if (n == 0) {
      if (ssh_channel_is_eof(ch)) return base::Error("scp: the file ended early");
      if (clock.Monotonic() - last > idle) {
        return base::Error(base::Sprintf("scp: no data for %v", cfg_.connect_timeout));
      }
      continue;
    }
    last = clock.Monotonic();
    BASE_RETURN_IF_ERROR(sink(std::string_view(buf, static_cast<size_t>(n))));
    size -= n;
  }
  BASE_RETURN_IF_ERROR(ReadAck(session_, ch));
  BASE_RETURN_IF_ERROR(WriteAllTo(session_, ch, std::string_view("\0", 1)));
  ssh_channel_send_eof(ch);
  CloseChannel(download_);
  return {};
}

std::unique_ptr<RemoteFileReader> RemoteFileReader::Start(const base::Context& ctx,
                                                          std::unique_ptr<SSHConnection> conn,
                                                          std::function<base::Error(base::Error)> wrap_copy_error) {
  std::unique_ptr<RemoteFileReader> r(new RemoteFileReader());
  r->conn_ = std::move(conn);
  r->pipe_ = std::make_shared<base::Pipe>();
  r->ctx_ = base::Context::WithCancel(ctx);
  r->copier_ = std::thread([pipe = r->pipe_, conn = r->conn_.get(), ctx = r->ctx_, wrap = std::move(wrap_copy_error)] {
    base::Error e = conn->TransferDownload(ctx, [&](std::string_view b) { return pipe->Write(b); });
    if (e && wrap) e = wrap(e);
    pipe->CloseWrite(e);
  });
  return r;
}

base::Result<std::unique_ptr<RemoteFileReader>> RemoteFileReader::Open(
    const base::Context& ctx, const SSHClientConfig& cfg, const std::string& quoted_path,
    std::function<base::Error(base::Error)> wrap_copy_error) {
  BASE_ASSIGN_OR_RETURN(std::unique_ptr<SSHConnection> conn, SSHConnection::Dial(ctx, cfg));
  BASE_RETURN_IF_ERROR(conn->StartDownload(ctx, quoted_path));
  return Start(ctx, std::move(conn), std::move(wrap_copy_error));
}

RemoteFileReader::~RemoteFileReader() { (void)Close(); }

base::Result<size_t> RemoteFileReader::Read(char* buf, size_t n) {
  if (closed_) return base::Error("read of a closed download");
  return pipe_->Read(buf, n);
}

base::Error RemoteFileReader::Close() {
  if (closed_) return {};
  closed_ = true;
  pipe_->CloseRead();
  ctx_.Cancel();
  if (copier_.joinable()) copier_.join();
  conn_.reset();
  return {};
}

}  // namespace bundle
