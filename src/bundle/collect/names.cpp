#include "bundle/collect/names.h"

namespace bundle {
namespace {

bool AlnumLower(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

bool Valid(std::string_view s, size_t max, bool dots) {
  if (s.empty() || s.size() > max || !AlnumLower(s.front()) || !AlnumLower(s.back())) return false;
  for (char c : s) {
    if (!AlnumLower(c) && c != '-' && !(dots && c == '.')) return false;
  }
  return s.find("..") == std::string_view::npos;
}

}  // namespace

bool IsValidNodeName(std::string_view name) { return Valid(name, 253, true); }
bool IsValidClusterName(std::string_view name) { return Valid(name, 253, true); }
bool IsValidNamespace(std::string_view name) { return Valid(name, 63, false); }

}  // namespace bundle
