/*
 * Turns a JSON schema document into a tree of Schema nodes, checking the form of each keyword it
 * reads. Parse starts Parser::Node at the root, and Node calls itself, directly or through Map,
 * List and SchemaOrFlag, for every nested schema. A dotted path travels along so that an error
 * names the spot. The first error ends the whole parse, and no partial tree is returned. Keywords
 * that Node does not look up are ignored.
 */
#include <re2/re2.h>

#include "base/format.h"
#include "zel/schema/schema.h"

namespace schema {
namespace {

class Parser {
 public:
  // Fills one node, then hands it out as a SchemaPtr. The keywords are checked in a fixed order,
  // so a document with several mistakes reports the one that comes first here, not the first in
  // the text.
  base::Result<SchemaPtr> Node(const json::Value& doc, const std::string& path) {
    if (!doc.is_object()) return Fail(path, "must be an object");
    auto s = std::make_shared<Schema>();
    // Refused outright, so the finished tree has no links left to resolve.
    if (doc.Contains("$ref")) return Fail(Join(path, "$ref"), "references are not supported");
    BASE_RETURN_IF_ERROR(Text(doc, "type", path, &s->type));
    BASE_RETURN_IF_ERROR(Text(doc, "format", path, &s->format));
    BASE_RETURN_IF_ERROR(Text(doc, "description", path, &s->description));
    // Stored as given; it is not compared with the node's type or limits.
    if (const json::Value* d = doc.Find("default")) s->def = *d;
    BASE_RETURN_IF_ERROR(Flag(doc, "nullable", path, &s->nullable));
    BASE_RETURN_IF_ERROR(Flag(doc, "uniqueItems", path, &s->uniqueItems));
    BASE_RETURN_IF_ERROR(Flag(doc, "exclusiveMaximum", path, &s->exclusiveMaximum));
    BASE_RETURN_IF_ERROR(Flag(doc, "exclusiveMinimum", path, &s->exclusiveMinimum));
    BASE_RETURN_IF_ERROR(Flag(doc, "x-kubernetes-int-or-string", path, &s->intOrString));
    BASE_RETURN_IF_ERROR(Flag(doc, "x-kubernetes-preserve-unknown-fields", path, &s->preserveUnknownFields));
    BASE_RETURN_IF_ERROR(Flag(doc, "x-kubernetes-embedded-resource", path, &s->embeddedResource));
    BASE_RETURN_IF_ERROR(Number(doc, "maximum", path, &s->maximum));
    BASE_RETURN_IF_ERROR(Number(doc, "minimum", path, &s->minimum));
    BASE_RETURN_IF_ERROR(Number(doc, "multipleOf", path, &s->multipleOf));
    // A number that cannot be converted to double counts as 0 and is refused as well.
    if (s->multipleOf && s->multipleOf->ToDouble().value_or(0) <= 0) {
      return Fail(Join(path, "multipleOf"), "must be greater than 0");
    }
    // Spelling out std::pair for the first element fixes the list's type; the others are converted
    // to it, so each target must be an optional int64_t.
    for (auto [key, out] : {std::pair{"maxLength", &s->maxLength}, {"minLength", &s->minLength},
                            {"maxItems", &s->maxItems}, {"minItems", &s->minItems},
                            {"maxProperties", &s->maxProperties}, {"minProperties", &s->minProperties}}) {
      BASE_RETURN_IF_ERROR(Count(doc, key, path, out));
    }
    if (const json::Value* p = doc.Find("pattern")) {
      if (!p->is_string()) return Fail(Join(path, "pattern"), "must be a string");
      // Checked before it is stored, so a node never holds a pattern that RE2 cannot compile.
      BASE_RETURN_IF_ERROR(Compiles(std::string(p->string_value()), Join(path, "pattern")));
      s->pattern = std::string(p->string_value());
    }
    if (const json::Value* e = doc.Find("enum")) {
      if (!e->is_array()) return Fail(Join(path, "enum"), "must be a list");
      // An empty list still sets the optional, which keeps "enum": [] apart from a schema without
      // the keyword.
      s->enumValues.emplace(e->items().begin(), e->items().end());
    }
    if (const json::Value* r = doc.Find("required")) {
      if (!r->is_array()) return Fail(Join(path, "required"), "must be a list of texts");
      for (const json::Value& n : r->items()) {
        if (!n.is_string()) return Fail(Join(path, "required"), "must be a list of texts");
        s->required.emplace_back(n.string_value());
      }
    }
    BASE_RETURN_IF_ERROR(Map(doc, "properties", path, &s->properties));
    BASE_RETURN_IF_ERROR(Map(doc, "patternProperties", path, &s->patternProperties));
    // Runs after Map has parsed the schemas beneath, so a mistake inside one of them is reported
    // before a bad pattern.
    for (const schema::Property& p : s->patternProperties) {
      BASE_RETURN_IF_ERROR(Compiles(p.name, Join(Join(path, "patternProperties"), p.name)));
    }
    BASE_RETURN_IF_ERROR(SchemaOrFlag(doc, "additionalProperties", path, &s->additionalProperties,
                                      &s->additionalPropertiesAllowed));
    BASE_RETURN_IF_ERROR(SchemaOrFlag(doc, "additionalItems", path, &s->additionalItems,
                                      &s->additionalItemsAllowed));
    if (const json::Value* it = doc.Find("items")) {
      // A list gives one schema per position and a single schema covers all items. itemsIsList
      // tells the forms apart, also for an empty list, where itemsList stays empty and `items`
      // stays null.
      if (it->is_array()) {
        s->itemsIsList = true;
        BASE_RETURN_IF_ERROR(List(doc, "items", path, &s->itemsList));
      } else {
        BASE_ASSIGN_OR_RETURN(s->items, Node(*it, Join(path, "items")));
      }
    }
    if (const json::Value* deps = doc.Find("dependencies")) {
      if (!deps->is_object()) return Fail(Join(path, "dependencies"), "must be an object");
      for (const json::Member& m : deps->members()) {
        // Either form is possible per name: {"a": ["b"]} gives name "a" with required ["b"] and a
        // null schema, while {"a": {...}} leaves `required` empty and sets the schema.
        Dependency d{std::string(m.key()), {}, nullptr};
        std::string at = Join(Join(path, "dependencies"), m.key());
        if (m.value.is_array()) {
          for (const json::Value& n : m.value.items()) {
            if (!n.is_string()) return Fail(at, "must be a list of texts or a schema");
            d.required.emplace_back(n.string_value());
          }
        } else {
          BASE_ASSIGN_OR_RETURN(d.schema, Node(m.value, at));
        }
        s->dependencies.push_back(std::move(d));
      }
    }
    BASE_RETURN_IF_ERROR(List(doc, "allOf", path, &s->allOf));
    BASE_RETURN_IF_ERROR(List(doc, "anyOf", path, &s->anyOf));
    BASE_RETURN_IF_ERROR(List(doc, "oneOf", path, &s->oneOf));
    if (const json::Value* n = doc.Find("not")) {
      BASE_ASSIGN_OR_RETURN(s->notSchema, Node(*n, Join(path, "not")));
    }
    return SchemaPtr(std::move(s));
  }

 private:
  // Builds a path for messages only: "" and "properties" give "properties", then "a" gives
  // "properties.a". Dots within a key are not escaped, so the result cannot be split back
  // reliably.
  static std::string Join(const std::string& path, std::string_view key) {
    return path.empty() ? std::string(key) : path + "." + std::string(key);
  }
  static base::Error Fail(const std::string& path, std::string_view what) {
    return base::Errorf("%s: %s", path.empty() ? "<root>" : path, what);
  }
  // An absent keyword leaves *out at the Schema's own default; Flag, Number and Count do the same.
  // A null in the document is present and fails the type check.
  static base::Error Text(const json::Value& doc, std::string_view key, const std::string& path, std::string* out) {
    const json::Value* v = doc.Find(key);
    if (v == nullptr) return {};
    if (!v->is_string()) return Fail(Join(path, key), "must be a string");
    *out = std::string(v->string_value());
    return {};
  }
  static base::Error Flag(const json::Value& doc, std::string_view key, const std::string& path, bool* out) {
    const json::Value* v = doc.Find(key);
    if (v == nullptr) return {};
    if (!v->is_bool()) return Fail(Join(path, key), "must be a boolean");
    *out = v->bool_value();
    return {};
  }
  // Keeps the number as a JSON value instead of converting it, so no precision is lost at this
  // stage.
  static base::Error Number(const json::Value& doc, std::string_view key, const std::string& path,
                            std::optional<json::Value>* out) {
    const json::Value* v = doc.Find(key);
    if (v == nullptr) return {};
    if (!v->is_number()) return Fail(Join(path, key), "must be a number");
    *out = *v;
    return {};
  }
  static base::Error Count(const json::Value& doc, std::string_view key, const std::string& path,
                           std::optional<int64_t>* out) {
    const json::Value* v = doc.Find(key);
    if (v == nullptr) return {};
    // A value of another type is turned into a failed Result, so "3", -1 and a number ToInt64
    // refuses all end in the same message.
    auto n = v->is_number() ? v->ToInt64() : base::Result<int64_t>(base::Error("not a number"));
    if (!n.ok() || *n < 0) return Fail(Join(path, key), "must be a non-negative integer");
    *out = *n;
    return {};
  }
  static base::Error Compiles(const std::string& pattern, const std::string& path) {
    // The compiled expression is dropped after the check. Quiet keeps RE2 from logging the
    // failure, which is returned as an error instead. RE2 has no lookaheads or backreferences, so
    // patterns with them are refused.
    RE2 re(pattern, RE2::Quiet);
    if (!re.ok()) return Fail(path, base::Sprintf("invalid pattern %q: %s", pattern, re.error()));
    return {};
  }
  // Keeps the members in the order the document gives them, which is also the order SchemaDefault
  // adds missing properties in.
  base::Error Map(const json::Value& doc, std::string_view key, const std::string& path,
                  std::vector<schema::Property>* out) {
    const json::Value* v = doc.Find(key);
    if (v == nullptr) return {};
    if (!v->is_object()) return Fail(Join(path, key), "must be an object");
    for (const json::Member& m : v->members()) {
      BASE_ASSIGN_OR_RETURN(SchemaPtr sub, Node(m.value, Join(Join(path, key), m.key())));
      out->push_back({std::string(m.key()), std::move(sub)});
    }
    return {};
  }
  base::Error List(const json::Value& doc, std::string_view key, const std::string& path,
                   std::vector<SchemaPtr>* out) {
    const json::Value* v = doc.Find(key);
    if (v == nullptr) return {};
    if (!v->is_array()) return Fail(Join(path, key), "must be a list of schemas");
    for (size_t i = 0; i < v->size(); ++i) {
      // The position becomes part of the path, so a mistake in the second schema is reported under
      // "allOf[1]".
      BASE_ASSIGN_OR_RETURN(SchemaPtr sub, Node((*v)[i], base::Sprintf("%s[%d]", Join(path, key), i)));
      out->push_back(std::move(sub));
    }
    return {};
  }
  // Sets one of the two outputs: a boolean changes only *allowed and leaves *out null, a schema
  // fills *out and leaves *allowed at its default.
  base::Error SchemaOrFlag(const json::Value& doc, std::string_view key, const std::string& path, SchemaPtr* out,
                           bool* allowed) {
    const json::Value* v = doc.Find(key);
    if (v == nullptr) return {};
    if (v->is_bool()) {
      *allowed = v->bool_value();
      return {};
    }
    BASE_ASSIGN_OR_RETURN(*out, Node(*v, Join(path, key)));
    return {};
  }
};

}  // namespace

// Returns nullptr for an undeclared name, which SchemaDefault takes as the sign to try
// additionalProperties. The pointer belongs to this schema and is valid only while it lives.
const Schema* Schema::PropertySchema(std::string_view name) const {
  for (const schema::Property& p : properties) {
    if (p.name == name) return p.schema.get();
  }
  return nullptr;
}

// The empty path stands for the root, which Fail prints as "<root>".
base::Result<SchemaPtr> Parse(const json::Value& doc) { return Parser().Node(doc, ""); }

}  // namespace schema
