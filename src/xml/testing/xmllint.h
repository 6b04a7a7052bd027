// Tests' outside judge of well-formedness: xmllint from libxml2-utils.
#pragma once

#include <cstdio>
#include <string>

namespace xml_testing {

// True when xmllint reads the document as well-formed XML.
inline bool XmllintAccepts(const std::string& doc) {
  FILE* p = popen("xmllint --noout - 2>/dev/null", "w");
  if (p == nullptr) return false;
  fwrite(doc.data(), 1, doc.size(), p);
  return pclose(p) == 0;
}

}  // namespace xml_testing
