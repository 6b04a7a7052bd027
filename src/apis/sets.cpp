/*
 * Derives new containers from a set passed by pointer, leaving the source unchanged.
 */
#include "apis/sets.h"

namespace apis::sets {

// Members for which f returns equal texts merge, so the result may be smaller than the source.
StringSet Map(const StringSet* s, const std::function<std::string(const std::string&)>& f) {
  StringSet out;
  if (s)
    for (const std::string& m : *s) out.insert(f(m));
  return out;
}

StringSet Filter(const StringSet* s, const std::function<bool(const std::string&)>& pred) {
  StringSet out;
  if (s)
    for (const std::string& m : *s)
      if (pred(m)) out.insert(m);
  return out;
}

std::vector<std::string> Slice(const StringSet* s) {
  if (!s) return {};
  return std::vector<std::string>(s->begin(), s->end());
}

}  // namespace apis::sets
