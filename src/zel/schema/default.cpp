// Defaulting that also creates the objects under which defaults would
// otherwise be lost, and an empty object for every required member that has
// no default.
#include <algorithm>

#include "zel/schema/schema.h"

namespace schema {
namespace {

bool shouldSkipNullableObject(const Schema* s) { return s != nullptr && s->type == "object" && s->nullable; }

bool isNonNullableNull(const json::Value& v, const Schema* s) { return v.is_null() && s != nullptr && !s->nullable; }

bool IsRequired(const Schema& s, std::string_view name) {
  return std::find(s.required.begin(), s.required.end(), name) != s.required.end();
}

// A copy of the node's default, or null when it has none. json::Value copies
// deeply, so the tree never shares memory with the schema.
json::Value DefaultOf(const Schema* s) { return s != nullptr && s->HasDefault() ? *s->def : json::Value(); }

// Whether some direct property of `s` asks for a value: a non-object with a
// default or required, or an object without its own default whose subtree
// does. The first qualifying property settles it.
bool NeedsDefaultsBeneath(const Schema& s) {
  for (const Property& p : s.properties) {
    const Schema& q = *p.schema;
    if (shouldSkipNullableObject(&q)) continue;
    if (q.type != "object") {
      if (q.HasDefault() || IsRequired(s, p.name)) return true;
    } else if (!q.HasDefault() && !q.properties.empty() && NeedsDefaultsBeneath(q)) {
      return true;
    }
  }
  return false;
}

}  // namespace

void SchemaDefault(json::Value& x, const Schema* s) {
  if (s == nullptr) return;
  if (x.is_array()) {
    const Schema* items = s->items.get();
    for (json::Value& e : x.items()) {
      if (isNonNullableNull(e, items)) e = DefaultOf(items);
      SchemaDefault(e, items);
    }
    return;
  }
  if (!x.is_object()) return;
  for (const Property& p : s->properties) {
    const Schema* ps = p.schema.get();
    if (shouldSkipNullableObject(ps)) continue;
    json::Value def;
    if (ps->HasDefault()) {
      def = *ps->def;
    } else if (NeedsDefaultsBeneath(*ps) || IsRequired(*s, p.name)) {
      def = json::Value::Object();
    } else {
      continue;
    }
    json::Value* have = x.Find(p.name);
    if (have == nullptr) {
      x.Set(p.name, std::move(def));
    } else if (isNonNullableNull(*have, ps)) {
      *have = std::move(def);
    }
  }
  for (json::Member& m : x.members()) {
    if (const Schema* ps = s->PropertySchema(m.key())) {
      if (!shouldSkipNullableObject(ps)) SchemaDefault(m.value, ps);
    } else if (const Schema* a = s->additionalProperties.get()) {
      if (isNonNullableNull(m.value, a)) m.value = DefaultOf(a);
      SchemaDefault(m.value, a);
    }
  }
}

}  // namespace schema
