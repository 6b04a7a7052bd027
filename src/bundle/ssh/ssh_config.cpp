#include "bundle/ssh/ssh_config.h"

#include "base/file.h"
#include "base/strings.h"
#include "bundle/ssh/patterns.h"

namespace bundle {

std::string DefaultSSHConfigPath(const Environment& env) {
  return base::JoinPath(UserHome(env), ".ssh/config");
}

HostMapping LookUpHost(const std::string& config_path, const std::string& host) {
  base::Result<std::string> text = base::ReadFile(config_path);
  return text.ok() ? LookUpHostIn(*text, host) : HostMapping{};
}

HostMapping LookUpHostIn(std::string_view config, const std::string& host) {
  HostMapping m;
  bool applies = true;  // lines before the first block apply to every host
  for (std::string_view line : base::Split(config, "\n")) {
    // "Key=value" and "Key value" are both allowed.
    std::string text(line);
    if (size_t eq = text.find('='); eq != std::string::npos && text.find_first_not_of(" \t") < eq &&
        text.find_first_of(" \t", text.find_first_not_of(" \t")) > eq) {
      text[eq] = ' ';
    }
    std::vector<std::string_view> words = base::Fields(text);
    if (words.empty() || words[0][0] == '#') continue;
    std::string key = base::ToLowerASCII(words[0]);
    std::string_view value = words.size() > 1 ? words[1] : std::string_view();
    if (key == "host") {
      applies = MatchPatternList(std::vector<std::string_view>(words.begin() + 1, words.end()), host);
    } else if (key == "match") {
      applies = false;
    } else if (!applies || value.empty()) {
      continue;
    } else if (key == "hostname" && m.hostname.empty()) {
      m.hostname = std::string(value);
    } else if (key == "user" && m.user.empty()) {
      m.user = std::string(value);
    } else if (key == "port" && m.port == 0) {
      int port = 0;
      for (char c : value) port = (c >= '0' && c <= '9' && port < 65536) ? port * 10 + (c - '0') : 65536;
      if (port > 0 && port < 65536) m.port = port;
    }
  }
  return m;
}

}  // namespace bundle
