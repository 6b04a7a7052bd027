#include "bundle/collect/names.h"

#include "base/dns_name.h"
#include "base/utf8.h"

namespace bundle {
namespace {

bool IsAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

}  // namespace

bool IsValidNodeName(std::string_view name) { return base::IsDNSName(name, base::kDNSSubdomain); }
bool IsValidClusterName(std::string_view name) { return base::IsDNSName(name, base::kDNSSubdomain); }
bool IsValidNamespace(std::string_view name) { return base::IsDNSName(name, base::kDNSLabel); }

bool IsValidResourceType(std::string_view name) {
  if (name.empty() || name.size() > 253 || !IsAlnum(name.front()) || !IsAlnum(name.back())) return false;
  for (char c : name) {
    if (!IsAlnum(c) && c != '-' && c != '.') return false;
  }
  return true;
}

bool IsPlainFileName(std::string_view name) {
  if (name.empty() || name == "." || name == ".." || !base::ValidUTF8(name)) return false;
  for (size_t i = 0; i < name.size();) {
    auto [r, n] = base::DecodeRuneAt(name, i);
    i += n;
    if (r == '/' || r < 0x20 || r == 0x7f || base::IsC1Control(r) || base::IsBidiControl(r)) return false;
  }
  return true;
}

}  // namespace bundle
