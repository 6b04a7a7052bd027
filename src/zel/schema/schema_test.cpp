/*
 * Runs the schema library through tables of cases, each pairing a schema and often a value with
 * the exact text wanted back. Schemas and values are written in YAML flow notation; one helper
 * decodes them and a second, built on it, also parses the schema. The defaulting tests compare the
 * filled value's JSON text, while the structural, parse and validation tests compare error
 * messages, where an empty message stands for success. Because whole strings are compared, the
 * order of members and of aggregated errors is part of what is checked.
 */
#include "zel/schema/schema.h"

#include <gtest/gtest.h>

#include "yaml/json.h"

namespace schema {
namespace {

// A decoding failure is recorded with EXPECT, which does not stop the test, and a null value is
// returned so that the caller can carry on with its remaining cases.
json::Value Yaml(std::string_view text) {
  auto v = yaml::DecodeJSONValue(text);
  EXPECT_TRUE(v.ok()) << text;
  return v.ok() ? *v : json::Value();
}

// On a parse failure the result is an empty Schema instead of a null pointer, because callers
// dereference it at once. s.error() is read only when the expectation has failed, since gtest
// evaluates the streamed operands only then.
SchemaPtr MustParse(std::string_view text) {
  auto s = Parse(Yaml(text));
  EXPECT_TRUE(s.ok()) << text << ": " << s.error().Message();
  return s.ok() ? *s : std::make_shared<Schema>();
}

// Each case fills one value in place. With kNested and "{}", the missing o is created because a
// default lies beneath it, then b takes 1, giving {"o":{"b":1}}; without a default on b, o stays
// out altogether.
TEST(SchemaDefaultTest, Cases) {
  const char* kString = "{properties: {a: {type: string, default: x}}}";
  const char* kNullable = "{properties: {a: {type: string, default: x, nullable: true}}}";
  const char* kNested = "{properties: {o: {type: object, properties: {b: {type: integer, default: 1}}}}}";
  struct Case {
    const char* name;
    const char* schema;
    const char* value;
    // Compared as text, so member order counts: in {"o":{"c":2,"b":1}} the c copied in with o's
    // own default precedes the b filled in afterwards from the properties.
    const char* want;
  } cases[] = {
      {"missing member takes the default", kString, "{}", R"({"a":"x"})"},
      {"present member stays", kString, "{a: kept}", R"({"a":"kept"})"},
      {"null member takes the default", kString, "{a: null}", R"({"a":"x"})"},
      {"nullable member keeps its null", kNullable, "{a: null}", R"({"a":null})"},
      {"object made to hold a default", kNested, "{}", R"({"o":{"b":1}})"},
      {"object without defaults beneath is not made",
       "{properties: {o: {type: object, properties: {b: {type: integer}}}}}", "{}", "{}"},
      {"required member without default becomes an empty object",
       "{required: [s], properties: {s: {type: string}}}", "{}", R"({"s":{}})"},
      {"required member inside an object makes the object",
       "{properties: {o: {type: object, required: [s], properties: {s: {type: string}}}}}", "{}",
       R"({"o":{"s":{}}})"},
      {"nullable object is not made",
       "{properties: {o: {type: object, nullable: true, properties: {b: {type: integer, default: 1}}}}}", "{}",
       "{}"},
      {"nullable object is not entered",
       "{properties: {o: {type: object, nullable: true, properties: {b: {type: integer, default: 1}}}}}",
       "{o: {}}", R"({"o":{}})"},
      {"object with its own default is not looked into",
       "{properties: {o: {type: object, default: {c: 2}, properties: {b: {type: integer, default: 1}}}}}", "{}",
       R"({"o":{"c":2,"b":1}})"},
      {"null items take the items default",
       "{properties: {l: {type: array, items: {type: integer, default: 7}}}}", "{l: [1, null]}",
       R"({"l":[1,7]})"},
      {"nullable items keep their nulls",
       "{properties: {l: {type: array, items: {type: integer, default: 7, nullable: true}}}}", "{l: [null]}",
       R"({"l":[null]})"},
      {"additionalProperties default unnamed members",
       "{type: object, additionalProperties: {type: object, properties: {p: {type: integer, default: 80}}}}",
       "{web: {}, api: null}", R"({"web":{"p":80},"api":null})"},
      {"additionalProperties as a flag does nothing",
       "{type: object, additionalProperties: true, properties: {a: {type: string}}}", "{z: null}",
       R"({"z":null})"},
      {"integer default keeps its integer form", "{properties: {num: {type: integer, default: 3}}}", "{}",
       R"({"num":3})"},
  };
  for (const Case& c : cases) {
    SchemaPtr s = MustParse(c.schema);
    json::Value v = Yaml(c.value);
    SchemaDefault(v, s.get());
    EXPECT_EQ(v.ToString(), c.want) << c.name;
  }
  // A null schema pointer must leave the value alone, even a null member that a schema with a
  // default would have replaced.
  json::Value untouched = Yaml("{a: null}");
  SchemaDefault(untouched, nullptr);
  EXPECT_EQ(untouched.ToString(), R"({"a":null})");
}

// Defaults have to be deep copies. A parsed schema is immutable and may be shared, so an edit to a
// filled value must not show up in later uses of the same schema.
TEST(SchemaDefaultTest, FilledTreeSharesNothingWithTheSchema) {
  SchemaPtr s = MustParse("{properties: {o: {type: object, default: {k: [1]}}}}");
  json::Value v = json::Value::Object();
  SchemaDefault(v, s.get());
  // Two depths are edited: a new member on the object itself, and an element pushed into the array
  // inside it. The second would expose a copy that duplicated the object but still shared its
  // nested array.
  v["o"]["added"] = true;
  v["o"]["k"].push_back(2);
  EXPECT_EQ(s->PropertySchema("o")->def->ToString(), R"({"k":[1]})");
}

// Errors are expected in walk order, with properties in the document's order. The last case shows
// that a junctor branch is held to the opposite rule from a reachable node: naming a type there is
// the breach.
TEST(SchemaStructuralTest, Cases) {
  struct Case {
    const char* schema;
    const char* want;  // empty: structural
  } cases[] = {
      {"{type: object, properties: {a: {type: string}, l: {type: array, items: {type: integer}}}}", ""},
      {"{type: object, properties: {n: {x-kubernetes-int-or-string: true}, u: {x-kubernetes-preserve-unknown-fields: true}}}",
       ""},
      {"{properties: {a: {type: string}}}", "type: Required value: must not be empty for specified root"},
      {"{type: object, properties: {a: {}, l: {type: array, items: {}}}}",
       "[properties.a.type: Required value: must not be empty for specified fields and items, "
       "properties.l.items.type: Required value: must not be empty for specified fields and items]"},
      {"{type: object, anyOf: [{type: string}, {default: 1}]}",
       "[anyOf[0].type: Forbidden: must not be used inside a logical junctor, "
       "anyOf[1].default: Forbidden: must not be used inside a logical junctor]"},
  };
  for (const Case& c : cases) {
    // The temporary SchemaPtr lives until the end of this statement, which covers the call that
    // borrows the schema by reference.
    base::Error err = CheckStructural(*MustParse(c.schema));
    EXPECT_EQ(err.Message(), c.want) << c.schema;
  }
}

// These documents are all readable YAML, so the failure comes from Parse itself. Each message
// starts with the path of the offending keyword, or <root> when the document is not an object.
TEST(SchemaParseTest, Errors) {
  struct Case {
    const char* schema;
    const char* want;
  } cases[] = {
      {"[]", "<root>: must be an object"},
      {"{properties: {a: {minimum: x}}}", "properties.a.minimum: must be a number"},
      {"{properties: {a: {$ref: '#/definitions/x'}}}", "properties.a.$ref: references are not supported"},
      {"{pattern: '('}", "pattern: invalid pattern \"(\": missing ): ("},
      {"{type: [string, integer]}", "type: must be a string"},
      {"{minLength: -1}", "minLength: must be a non-negative integer"},
  };
  for (const Case& c : cases) {
    auto s = Parse(Yaml(c.schema));
    // ASSERT rather than EXPECT, since the next line reads s.error(), which has a meaning only for
    // a failed result.
    ASSERT_FALSE(s.ok()) << c.schema;
    EXPECT_EQ(s.error().Message(), c.want) << c.schema;
  }
}

TEST(SchemaValidateTest, FieldErrors) {
  // Only name is required, so a case can leave out the members it is not about. The first case
  // sits on the limits: "ab" has exactly the minimum length 2, replicas equals its maximum 5, and
  // opt may be null because it is nullable.
  SchemaPtr s = MustParse(R"({type: object, required: [name], properties: {
      name: {type: string, minLength: 2},
      replicas: {type: integer, maximum: 5},
      mode: {type: string, enum: [fast, safe]},
      port: {x-kubernetes-int-or-string: true},
      opt: {type: string, nullable: true},
      tags: {type: array, items: {type: string}}}})");
  struct Case {
    const char* value;
    const char* want;
  } cases[] = {
      {"{name: ab, replicas: 5, mode: safe, port: http, opt: null, tags: [a]}", ""},
      {"{}", "name: Required value"},
      {"{name: ab, replicas: 2.5}", "replicas: Invalid value: \"number\": must be of type integer"},
      {"{name: ab, replicas: 6, mode: slow}",
       "[replicas: Invalid value: 6: must be less than or equal to 5, "
       "mode: Unsupported value: \"slow\": supported values: \"fast\", \"safe\"]"},
      {"{name: ab, port: true, tags: [a, 1]}",
       "[port: Invalid value: \"boolean\": must be an integer or a string, "
       "tags[1]: Invalid value: \"integer\": must be of type string]"},
      {"[]", "<root>: Invalid value: \"array\": must be of type object"},
  };
  // Member errors come in the order of the value's members, hence replicas before mode. For tags
  // [a, 1] the first element passes and the second is reported under its index, as tags[1].
  for (const Case& c : cases) EXPECT_EQ(Validate(Yaml(c.value), *s).Message(), c.want) << c.value;
}

}  // namespace
}  // namespace schema
