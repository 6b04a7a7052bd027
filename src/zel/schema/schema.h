// Add-on configuration schemas: the OpenAPI v3 schema of an
// AddonConfigDefinition, its structural check, defaulting and validation of
// configuration values.
//
//   BASE_ASSIGN_OR_RETURN(schema::SchemaPtr s, schema::Parse(definitionSchemaDoc));
//   BASE_RETURN_IF_ERROR(schema::CheckStructural(*s));      // before defaulting
//   json::Value values = json::Value::Object();
//   schema::SchemaDefault(values, s.get());                  // {a: x, o: {b: 1}}
//   base::Error err = schema::Validate(values, *s);          // field errors, aggregated
//
// Validation follows the JSON Schema rules OpenAPI v3 schemas build on
// (type, enum, numeric and length bounds, pattern, items, properties,
// additionalProperties, patternProperties, dependencies, allOf, anyOf,
// oneOf, not) plus OpenAPI's "nullable" and the Kubernetes extension
// "x-kubernetes-int-or-string". References ("$ref") are refused: a
// definition's schema is self-contained. "format" is carried, not checked.
//
// Thread-safety: a parsed schema is immutable and may be shared.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "json/value.h"

namespace schema {

struct Schema;
using SchemaPtr = std::shared_ptr<const Schema>;

struct Property {
  std::string name;
  SchemaPtr schema;
};

// A member that, when present, brings required members or a schema the
// whole object must pass.
struct Dependency {
  std::string name;
  std::vector<std::string> required;
  SchemaPtr schema;  // null for the list form
};

// One node of a schema. Absent keywords stay empty.
struct Schema {
  std::string type;  // one word; empty when absent
  std::optional<json::Value> def;  // "default"; absent or null: none
  bool nullable = false;
  std::string format;
  std::string description;

  std::vector<Property> properties;  // in the document's order
  std::vector<std::string> required;
  SchemaPtr additionalProperties;  // the schema form
  bool additionalPropertiesAllowed = true;  // false for "additionalProperties": false
  std::vector<Property> patternProperties;  // name is the pattern
  std::vector<Dependency> dependencies;
  std::optional<int64_t> maxProperties, minProperties;

  SchemaPtr items;                  // one schema for every element
  std::vector<SchemaPtr> itemsList;  // positional form
  bool itemsIsList = false;
  SchemaPtr additionalItems;
  bool additionalItemsAllowed = true;
  std::optional<int64_t> maxItems, minItems;
  bool uniqueItems = false;

  std::optional<json::Value> maximum, minimum, multipleOf;
  bool exclusiveMaximum = false, exclusiveMinimum = false;
  std::optional<int64_t> maxLength, minLength;
  std::optional<std::string> pattern;
  std::optional<std::vector<json::Value>> enumValues;

  std::vector<SchemaPtr> allOf, anyOf, oneOf;
  SchemaPtr notSchema;

  bool intOrString = false;            // x-kubernetes-int-or-string
  bool preserveUnknownFields = false;  // x-kubernetes-preserve-unknown-fields
  bool embeddedResource = false;       // x-kubernetes-embedded-resource

  // The sub-schema of a named property, or null.
  const Schema* PropertySchema(std::string_view name) const;
  bool HasDefault() const { return def.has_value() && !def->is_null(); }
};

// The schema of an OpenAPI v3 schema document. A keyword of the wrong JSON
// kind, a pattern that does not compile or a reference fails with the
// keyword's path ("properties.a.minimum: must be a number").
base::Result<SchemaPtr> Parse(const json::Value& doc);

// Whether the schema is structural: every node that a value can reach
// (root, properties, additionalProperties, items) names its type, unless it
// is an int-or-string or a preserve-unknown-fields node, and no logical
// junctor (allOf, anyOf, oneOf, not) sets type, default, nullable,
// additionalProperties or description. The error aggregates every breach.
base::Error CheckStructural(const Schema& s);

// Fills defaults into `value` in place: members named by properties get the
// property's default when missing (or a non-nullable null), objects that
// only exist to hold defaults are created, a required member without a
// default is created as an empty object, additionalProperties give defaults
// to members not named, and null array elements take the items' default.
// Nullable objects are neither created nor entered. An absent schema does
// nothing.
void SchemaDefault(json::Value& value, const Schema* s);

// Validates `value` against `s`. Success, one field error, or an aggregate
// of field errors ("[a: Required value, b: Invalid value: ...]"). A field
// error names its path (members joined by ".", elements as "[i]", the root
// as "<root>").
base::Error Validate(const json::Value& value, const Schema& s);

}  // namespace schema
