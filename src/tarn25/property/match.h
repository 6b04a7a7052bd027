// A client-side property filter: wanted values by property name, compared
// with retrieved values. Text wanted for a value of another kind is read as
// that kind (a number, a boolean) or matched as a shell pattern against the
// value's text form ("web-0?", "101:g?ld", "*").
//
//   property::Match m{{"name", std::string("web-*")}, {"runtime.powerState", std::string("poweredOn")}};
//   std::vector<types::ManagedObjectReference> on = m.ObjectContent(contents);
//
// Thread-safety: a Match is a plain value; const use from many tasks is safe.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "rt/holders.h"
#include "rt/list.h"
#include "tarn25/types/types/DynamicProperty.h"
#include "tarn25/types/types/ManagedObjectReference.h"
#include "tarn25/types/types/ObjectContent.h"

namespace tarn25::property {

class Match {
 public:
  Match() = default;
  Match(std::initializer_list<std::pair<const std::string, rt::Any>> init) : m_(init) {}

  bool empty() const { return m_.empty(); }
  void Set(std::string name, rt::Any wanted) { m_[std::move(name)] = std::move(wanted); }
  // The property names.
  std::vector<std::string> Keys() const;
  bool Property(const types::DynamicProperty& p) const;
  // Every property matches and there are as many as keys.
  bool List(const rt::List<types::DynamicProperty>& props) const;
  // At least one property matches.
  bool AnyList(const rt::List<types::DynamicProperty>& props) const;
  // The objects whose properties pass List (AnyList), in input order.
  std::vector<types::ManagedObjectReference> ObjectContent(const rt::List<types::ObjectContent>& c) const;
  std::vector<types::ManagedObjectReference> AnyObjectContent(const rt::List<types::ObjectContent>& c) const;

 private:
  bool Matches(const rt::Any& wanted, const rt::Type* t, const void* v) const;
  std::map<std::string, rt::Any> m_;
};

// True when a shell pattern matches the whole text: `*` any run without
// "/", `?` one character but "/", `[...]` a class (`^` negates), `\` quotes.
// A malformed pattern matches nothing.
bool PatternMatch(std::string_view pattern, std::string_view text);
// False for a malformed pattern (an open class, a trailing backslash).
bool PatternWellFormed(std::string_view pattern);

}  // namespace tarn25::property
