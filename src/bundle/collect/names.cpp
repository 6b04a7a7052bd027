#include "bundle/collect/names.h"

#include "base/dns_name.h"

namespace bundle {

bool IsValidNodeName(std::string_view name) { return base::IsDNSName(name, base::kDNSSubdomain); }
bool IsValidClusterName(std::string_view name) { return base::IsDNSName(name, base::kDNSSubdomain); }
bool IsValidNamespace(std::string_view name) { return base::IsDNSName(name, base::kDNSLabel); }

}  // namespace bundle
