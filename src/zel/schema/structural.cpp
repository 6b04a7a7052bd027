/*
 * Walks a schema tree and collects each breach of the structural rules instead of stopping at the
 * first. Two mutually exclusive modes apply: nodes reached through properties,
 * additionalProperties or items must name a type, while nodes under a logical junctor must not.
 * The walk starts in the first mode, switches at a junctor and never switches back. The errors
 * gather in one list, in depth-first order, and are aggregated at the end.
 */
#include "base/format.h"
#include "zel/schema/schema.h"

namespace schema {
namespace {

// An empty path is the root, so the first key gets no leading dot: "type", then
// "properties.a.type".
std::string Join(const std::string& path, std::string_view key) {
  return path.empty() ? std::string(key) : path + "." + std::string(key);
}

class Checker {
 public:
  std::vector<base::Error> errors;

  // A node a value can reach.
  void Value(const Schema& s, const std::string& path, bool root) {
    // Either extension flag stands in for the type, as such a node accepts more than one kind of
    // value.
    if (s.type.empty() && !s.intOrString && !s.preserveUnknownFields) {
      errors.push_back(base::Errorf("%s: Required value: must not be empty for specified %s",
                                    Join(path, "type"), root ? "root" : "fields and items"));
    }
    Children(s, path);
  }

 private:
  void Children(const Schema& s, const std::string& path) {
    for (const Property& p : s.properties) Value(*p.schema, Join(Join(path, "properties"), p.name), false);
    if (s.additionalProperties) Value(*s.additionalProperties, Join(path, "additionalProperties"), false);
    if (s.items) Value(*s.items, Join(path, "items"), false);
    for (size_t i = 0; i < s.itemsList.size(); ++i) {
      Value(*s.itemsList[i], base::Sprintf("%s[%d]", Join(path, "items"), i), false);
    }
    Junctors(s, path);
  }

  // Called from both modes, so junctors nested in junctors are covered too: {anyOf: [{allOf:
  // [{type: string}]}]} reports anyOf[0].allOf[0].type.
  void Junctors(const Schema& s, const std::string& path) {
    auto each = [&](const std::vector<SchemaPtr>& list, std::string_view name) {
      for (size_t i = 0; i < list.size(); ++i) InJunctor(*list[i], base::Sprintf("%s[%d]", Join(path, name), i));
    };
    each(s.allOf, "allOf");
    each(s.anyOf, "anyOf");
    each(s.oneOf, "oneOf");
    if (s.notSchema) InJunctor(*s.notSchema, Join(path, "not"));
  }

  // A node inside allOf, anyOf, oneOf or not: it may only restrict values.
  void InJunctor(const Schema& s, const std::string& path) {
    auto forbid = [&](bool set, std::string_view key) {
      if (set) errors.push_back(base::Errorf("%s: Forbidden: must not be used inside a logical junctor", Join(path, key)));
    };
    forbid(!s.type.empty(), "type");
    // Tests for presence, not HasDefault(), so a stored null default is forbidden as well.
    forbid(s.def.has_value(), "default");
    forbid(s.nullable, "nullable");
    forbid(s.additionalProperties != nullptr || !s.additionalPropertiesAllowed, "additionalProperties");
    forbid(!s.description.empty(), "description");
    // Sub-schemas below a junctor stay in this mode, so a type on a property in an anyOf branch is
    // also reported.
    for (const Property& p : s.properties) InJunctor(*p.schema, Join(Join(path, "properties"), p.name));
    if (s.items) InJunctor(*s.items, Join(path, "items"));
    Junctors(s, path);
  }
};

}  // namespace

base::Error CheckStructural(const Schema& s) {
  Checker c;
  c.Value(s, "", true);
  return base::Error::Aggregate(std::move(c.errors));
}

}  // namespace schema
