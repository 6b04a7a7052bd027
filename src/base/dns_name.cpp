/*
 * Tests a name against a rule: length first, then both ends, characters and dots.
 */
#include "base/dns_name.h"

namespace base {
namespace {

bool AlnumLower(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

}  // namespace

bool IsDNSName(std::string_view name, const DNSNameRule& rule) {
  // The empty check keeps front() and back() valid even when min_length is 0.
  if (name.size() < rule.min_length || name.size() > rule.max_length || name.empty()) return false;
  if (!AlnumLower(name.front()) || !AlnumLower(name.back())) return false;
  for (char c : name) {
    if (!AlnumLower(c) && c != '-' && !(rule.dots && c == '.')) return false;
  }
  return rule.empty_labels || name.find("..") == std::string_view::npos;
}

}  // namespace base
