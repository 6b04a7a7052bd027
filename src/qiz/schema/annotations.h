// The "schema/" annotations of schema nodes, validated into records.
#pragma once

#include <optional>

#include "qiz/schema/schema.h"

namespace qiz::schema {

inline constexpr const char* kType = "schema/type";
inline constexpr const char* kNullable = "schema/nullable";
inline constexpr const char* kDefault = "schema/default";
inline constexpr const char* kDesc = "schema/desc";
inline constexpr const char* kTitle = "schema/title";
inline constexpr const char* kExamples = "schema/examples";
inline constexpr const char* kDeprecated = "schema/deprecated";

struct Ann {
  std::string name;
  PositionRef pos;
  bool any = false;                 // schema/type
  yaml::meta::NodeRef node;         // schema/type, schema/nullable
  PlainValue val;                   // schema/default
  std::string text;                 // desc, title, deprecation notice
  std::vector<Example> examples;    // schema/examples
};

using Anns = std::vector<Ann>;

// Each returns the first failure, or nullopt with *out filled.
std::optional<Violation> collectTypeAnnotations(const yaml::meta::NodeRef& node, Anns* out);
std::optional<Violation> collectValueAnnotations(const yaml::meta::NodeRef& node, const TypeRef& vt, Anns* out);
std::optional<Violation> collectDocumentationAnnotations(const yaml::meta::NodeRef& node, Anns* out);
std::optional<Violation> getTypeFromAnnotations(const Anns& anns, const PositionRef& node_pos, TypeRef* out);
base::Error setDocumentationFromAnns(const Anns& anns, Type& t);
// Tests a value against a type the way data values are tested; a node is
// tested on a copy, which *filled receives with its defaults added.
TypeCheck CheckValue(Type& t, const PlainValue& v, PlainValue* filled);
// The violations moved to the annotation: its position quoted and
// " (<word> <position>)" added to what was found.
std::vector<Violation> AtAnnotation(const TypeCheck& chk, const PositionRef& pos, const char* word);
// The any-typed fragment visitor: nested type annotations are refused.
base::Error checkForAnnotations(yaml::meta::Node& n);

}  // namespace qiz::schema
