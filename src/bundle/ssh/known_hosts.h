// The known-hosts store of the SSH node channel: which host key each node
// address presented the first time it was reached.
//
//   bundle::KnownHosts store(bundle::DefaultKnownHostsPath(env));
//   BASE_RETURN_IF_ERROR(store.Verify("10.0.0.5", 22, {"ssh-ed25519", "AAAAC3..."}));
//
// The file has the format of the per-user known-hosts file of SSH clients
// ("host key-type base64-key" lines; "[host]:port" for ports other than 22;
// hashed "|1|salt|hash" names, comma-separated patterns with "*", "?" and
// "!", and the "@revoked" marker are understood; "@cert-authority" lines are
// left alone), so by default it is that file and both tools share what they
// learn. A key not recorded for the address is appended; a recorded address
// that presents another key is refused and the file is not changed.
//
// Thread-safety: Verify may be called from several threads and processes at
// once: a process-wide mutex and a lock file beside the store serialise the
// read-and-rewrite, which goes through a temporary file renamed over the
// store (mode 0600), so a crash or a concurrent reader never sees half a file.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "bundle/environment.h"

namespace bundle {

struct HostKey {
  std::string type;    // "ssh-ed25519", "ssh-rsa", "ecdsa-sha2-nistp256", ...
  std::string base64;  // the public key blob, standard Base64
};

// Payload of the error Verify gives for a host whose key changed or was revoked.
struct HostKeyMismatch : base::ErrorPayload {};

enum class HostKeyStatus { kKnown, kUnknown, kChanged, kRevoked };

// What the store's text says of `key` for the recorded name `name`: the
// key itself is recorded; nothing is recorded for the name; other keys are;
// the key is revoked.
HostKeyStatus CheckHostKey(std::string_view text, const std::string& name, const HostKey& key);

// "~/.ssh/known_hosts" in the user's home folder (UserHome).
std::string DefaultKnownHostsPath(const Environment& env);

// The name under which an address and port are recorded: "host" for port 22,
// else "[host]:port".
std::string KnownHostsName(const std::string& host, int port);

class KnownHosts {
 public:
  explicit KnownHosts(std::string path) : path_(std::move(path)) {}

  // Empty when `key` is the key recorded for host:port, or after recording
  // it for a host without a record. An error with a HostKeyMismatch payload
  // when the host has other keys recorded or the key is revoked; other errors
  // when the store cannot be read or written.
  base::Error Verify(const std::string& host, int port, const HostKey& key) const;

  // The key types recorded for host:port, in file order without repeats
  // (empty when there are none or the store cannot be read).
  std::vector<std::string> RecordedTypes(const std::string& host, int port) const;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace bundle
