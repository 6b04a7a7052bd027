// What the user's SSH client configuration (~/.ssh/config) says about a
// host: another address to reach it at, a port, a user. Only "Host" blocks
// with "HostName", "Port" and "User" are read, and for each key the first
// value that applies wins, as the ssh command reads them; "Match" blocks and
// every other keyword are left alone.
//
//   bundle::HostMapping m = bundle::LookUpHost(bundle::DefaultSSHConfigPath(env), "10.0.0.5");
//   if (m.port != 0) port = m.port;
//
// Thread-safety: plain functions.
#pragma once

#include <string>
#include <string_view>

#include "bundle/environment.h"

namespace bundle {

struct HostMapping {
  std::string hostname;  // empty: the host itself
  int port = 0;          // 0: not set
  std::string user;      // empty: not set
};

// "~/.ssh/config" in the user's home folder (UserHome).
std::string DefaultSSHConfigPath(const Environment& env);

// The mapping for `host`; an unreadable or missing file maps nothing.
HostMapping LookUpHost(const std::string& config_path, const std::string& host);
// The same from the configuration's text.
HostMapping LookUpHostIn(std::string_view text, const std::string& host);

}  // namespace bundle
