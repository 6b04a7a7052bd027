#include "bundle/ssh/patterns.h"

#include <pwd.h>
#include <unistd.h>

#include <vector>

namespace bundle {

std::string UserHome(const Environment& env) {
  if (Environment::Given(env.Home)) return *env.Home;
  std::vector<char> buf(16384);
  struct passwd pw;
  struct passwd* found = nullptr;
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr && found->pw_dir) {
    return found->pw_dir;
  }
  return "/";
}

bool MatchGlob(std::string_view pat, std::string_view s) {
  size_t p = 0, i = 0, star = std::string_view::npos, mark = 0;
  while (i < s.size()) {
    if (p < pat.size() && (pat[p] == '?' || pat[p] == s[i])) {
      ++p, ++i;
    } else if (p < pat.size() && pat[p] == '*') {
      star = p++;
      mark = i;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      i = ++mark;
    } else {
      return false;
    }
  }
  while (p < pat.size() && pat[p] == '*') ++p;
  return p == pat.size();
}

bool MatchPatternList(const std::vector<std::string_view>& patterns, std::string_view name) {
  bool matched = false;
  for (std::string_view p : patterns) {
    bool negated = !p.empty() && p[0] == '!';
    if (negated) p.remove_prefix(1);
    if (!MatchGlob(p, name)) continue;
    if (negated) return false;
    matched = true;
  }
  return matched;
}

}  // namespace bundle
