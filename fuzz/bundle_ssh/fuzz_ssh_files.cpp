// Fuzzes the readers of the user's SSH client files: any known-hosts text
// and any client configuration give an answer without failing, and a key
// recorded the way Verify records it is known afterwards.
//
// Input: a host name line, a key line ("type base64"), then the file text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "bundle/ssh/known_hosts.h"
#include "bundle/ssh/ssh_config.h"

namespace {

std::string_view Line(std::string_view& in) {
  size_t nl = in.find('\n');
  std::string_view line = in.substr(0, nl);
  in.remove_prefix(nl == std::string_view::npos ? in.size() : nl + 1);
  return line;
}

bool Plain(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
              c == ':' || c == '+' || c == '/' || c == '=';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  std::string host(Line(in));
  std::string_view key_line = Line(in);
  size_t blank = key_line.find(' ');
  bundle::HostKey key{std::string(key_line.substr(0, blank)),
                      blank == std::string_view::npos ? "" : std::string(key_line.substr(blank + 1))};
  (void)bundle::LookUpHostIn(in, host);
  bundle::HostKeyStatus status = bundle::CheckHostKey(in, host, key);
  if (status == bundle::HostKeyStatus::kUnknown && Plain(host) && Plain(key.type) && Plain(key.base64)) {
    std::string text(in);
    if (!text.empty() && text.back() != '\n') text += '\n';
    text += host + " " + key.type + " " + key.base64 + "\n";
    if (bundle::CheckHostKey(text, host, key) != bundle::HostKeyStatus::kKnown) __builtin_trap();
  }
  return 0;
}
