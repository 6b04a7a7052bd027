/*
 * Checks a server's host key against a known-hosts file and records the key on first contact.
 * Verify loads the file, CheckHostKey classifies the key, and the result is acceptance, an error
 * carrying a HostKeyMismatch payload, or a new line in the file. That read, decision and write run
 * under a process-wide mutex and a lock file. RecordedTypes only reads, and takes the mutex alone.
 */
#include "bundle/ssh/known_hosts.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <mutex>

#include "base/base64.h"
#include "base/file.h"
#include "base/format.h"
#include "base/lock.h"
#include "base/strings.h"
#include "bundle/ssh/patterns.h"

namespace bundle {

namespace {

// One parsed line; lines that are not entries keep only their text.
struct Entry {
  std::string marker;  // "", "@revoked" or "@cert-authority"
  // Comma-separated patterns, or a single hashed name starting with "|1|".
  std::string hosts;
  std::string type;
  std::string key;
};

bool ParseEntry(std::string_view line, Entry* e) {
  std::vector<std::string_view> w = base::Fields(line);
  if (w.empty() || w[0][0] == '#') return false;
  size_t i = 0;
  if (w[0][0] == '@') e->marker = std::string(w[i++]);
  // Three words must follow the optional marker: "@revoked host type key" has i = 1 and needs
  // four. Words after the key, such as a comment, are ignored.
  if (w.size() < i + 3) return false;
  e->hosts = w[i];
  e->type = w[i + 1];
  e->key = w[i + 2];
  return true;
}

// "|1|base64(salt)|base64(HMAC-SHA1(salt, name))".
bool HashedMatch(std::string_view field, const std::string& name) {
  // Skips the "|1|" that HostsMatch has already checked for.
  std::string_view rest = field.substr(3);
  size_t bar = rest.find('|');
  if (bar == std::string_view::npos) return false;
  base::Result<std::string> salt = base::StdEncoding.Decode(rest.substr(0, bar));
  base::Result<std::string> want = base::StdEncoding.Decode(rest.substr(bar + 1));
  if (!salt.ok() || !want.ok()) return false;
  // Sized for the largest digest; SHA-1 fills 20 bytes, and len limits the comparison to those.
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (HMAC(EVP_sha1(), salt->data(), static_cast<int>(salt->size()),
           reinterpret_cast<const unsigned char*>(name.data()), name.size(), mac, &len) == nullptr) {
    return false;
  }
  return std::string_view(reinterpret_cast<const char*>(mac), len) == *want;
}

bool HostsMatch(std::string_view field, const std::string& name) {
  if (field.starts_with("|1|")) return HashedMatch(field, name);
  return MatchPatternList(base::Split(field, ","), name);
}

// One mutex for every KnownHosts object, whatever its path.
std::mutex& StoreMutex() {
  static std::mutex mu;
  return mu;
}

base::Result<std::string> ReadStore(const std::string& path) {
  base::Result<std::string> text = base::ReadFile(path);
  // A missing file counts as an empty one, so the first host can be recorded; other read errors
  // are passed on.
  if (!text.ok() && base::IsNotExist(text.error())) return std::string();
  return text;
}

}  // namespace

HostKeyStatus CheckHostKey(std::string_view text, const std::string& name, const HostKey& key) {
  bool recorded = false;
  bool same = false;
  for (std::string_view line : base::Split(text, "\n")) {
    Entry e;
    if (!ParseEntry(line, &e) || !HostsMatch(e.hosts, name)) continue;
    if (e.marker == "@revoked") {
      // Revocation wins wherever its line stands, which is why a match further down only sets
      // `same` and the scan goes on.
      if (e.key == key.base64) return HostKeyStatus::kRevoked;
      continue;
    }
    // Lines with another marker, such as "@cert-authority", neither match the key nor count as a
    // record of the host.
    if (!e.marker.empty()) continue;
    recorded = true;
    same = same || (e.type == key.type && e.key == key.base64);
  }
  if (same) return HostKeyStatus::kKnown;
  // A host recorded only with an ssh-rsa key that now presents an ssh-ed25519 one is kChanged, not
  // kUnknown, so the new key is not added by itself.
  return recorded ? HostKeyStatus::kChanged : HostKeyStatus::kUnknown;
}

std::string DefaultKnownHostsPath(const Environment& env) {
  return base::JoinPath(UserHome(env), ".ssh/known_hosts");
}

// Port 22 gives "host"; port 2222 gives "[host]:2222", so each port has its own record.
std::string KnownHostsName(const std::string& host, int port) {
  return port == 22 ? host : base::Sprintf("[%s]:%d", host, port);
}

base::Error KnownHosts::Verify(const std::string& host, int port, const HostKey& key) const {
  const std::string name = KnownHostsName(host, port);
  std::lock_guard<std::mutex> hold(StoreMutex());
  // The folder must exist before its lock file can.
  const std::string dir = base::Dir(path_);
  if (!base::IsDir(dir)) {
    if (base::Error e = base::MkdirAll(dir, 0700)) return base::Wrap(e, "cannot create the known-hosts folder");
  }
  // Held until return, so two processes using this lock cannot both read the old file and then
  // overwrite each other's new line. Waits up to 30 seconds.
  BASE_ASSIGN_OR_RETURN(base::FileLock lock, base::FileLock::Acquire(path_ + ".lock", 30 * base::Second));
  BASE_ASSIGN_OR_RETURN(std::string text, ReadStore(path_));
  switch (CheckHostKey(text, name, key)) {
    case HostKeyStatus::kKnown:
      return {};
    case HostKeyStatus::kChanged:
      return base::Error(base::Sprintf("host key verification failed: the %s key of %s differs from the key recorded in %s",
                                       key.type, name, path_))
          .WithPayload(std::make_shared<HostKeyMismatch>());
    case HostKeyStatus::kRevoked:
      return base::Error(base::Sprintf("host key verification failed: the %s key of %s is revoked in %s", key.type,
                                       name, path_))
          .WithPayload(std::make_shared<HostKeyMismatch>());
    case HostKeyStatus::kUnknown:
      break;
  }
  // Without this, a file lacking its final newline would have the new entry joined to its last
  // line.
  if (!text.empty() && text.back() != '\n') text += '\n';
  text += base::Sprintf("%s %s %s\n", name, key.type, key.base64);
  return base::WriteFileAtomic(path_, text, 0600);
}

std::vector<std::string> KnownHosts::RecordedTypes(const std::string& host, int port) const {
  const std::string name = KnownHostsName(host, port);
  std::vector<std::string> types;
  std::string text;
  {
    std::lock_guard<std::mutex> hold(StoreMutex());
    base::Result<std::string> read = ReadStore(path_);
    // An unreadable store gives an empty list, the same answer as a host with no record.
    if (!read.ok()) return types;
    text = std::move(*read);
  }
  for (std::string_view line : base::Split(text, "\n")) {
    Entry e;
    if (!ParseEntry(line, &e) || !e.marker.empty() || !HostsMatch(e.hosts, name)) continue;
    // Keeps the file's order and lists each type once, even when several lines match the host.
    if (std::find(types.begin(), types.end(), e.type) == types.end()) types.push_back(e.type);
  }
  return types;
}

}  // namespace bundle
