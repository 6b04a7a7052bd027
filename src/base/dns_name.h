// Names built like DNS names: lower-case ASCII letters, digits and '-', with
// '.' between labels where the rule allows, and a letter or digit at both
// ends. Kubernetes object names, namespaces and cluster names all follow
// one of the rules below.
//
//   if (!base::IsDNSName(ns, base::kDNSLabel)) return base::Errorf("invalid namespace %q", ns);
#pragma once

#include <cstddef>
#include <string_view>

namespace base {

struct DNSNameRule {
  size_t min_length = 1;
  size_t max_length = 63;
  bool dots = false;          // '.' may stand inside the name
  bool empty_labels = false;  // with dots: ".." may stand inside it too
};

// A namespace: one label of at most 63 bytes.
inline constexpr DNSNameRule kDNSLabel{};
// An object name: labels joined by '.', at most 253 bytes.
inline constexpr DNSNameRule kDNSSubdomain{.max_length = 253, .dots = true};

bool IsDNSName(std::string_view name, const DNSNameRule& rule);

}  // namespace base
