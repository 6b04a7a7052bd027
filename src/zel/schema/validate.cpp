/*
 * Checks a JSON value against a schema by walking both together and collecting field errors as it
 * goes. Each node is tested for null and type first, then against the rules for its kind, then
 * against the logical junctors; array elements and object members recurse with an extended path.
 * Branches whose failure is not itself an error are tried in a separate validator, so their errors
 * never reach the caller's list. At the end the list becomes success, a single error or an
 * aggregate.
 */
#include <re2/re2.h>

#include <cmath>

#include "base/format.h"
#include "base/utf8.h"
#include "zel/schema/schema.h"

namespace schema {
namespace {

std::string Member(const std::string& path, std::string_view key) {
  return path.empty() ? std::string(key) : path + "." + std::string(key);
}
std::string Element(const std::string& path, size_t i) { return base::Sprintf("%s[%d]", path, i); }
// The root has an empty path while paths are being built; the placeholder is put in only when an
// error is written, so it never becomes a prefix of a member's path.
std::string Shown(const std::string& path) { return path.empty() ? "<root>" : path; }

// The JSON kind as the type words name it; integral numbers are "integer".
std::string TypeWord(const json::Value& v) {
  switch (v.kind()) {
    case json::Kind::kNull: return "null";
    case json::Kind::kBool: return "boolean";
    case json::Kind::kString: return "string";
    case json::Kind::kArray: return "array";
    case json::Kind::kObject: return "object";
    case json::Kind::kNumber: break;
  }
  // The unsigned conversion is tried too, for integers above the int64 range.
  return v.ToInt64().ok() || v.ToUint64().ok() ? "integer" : "number";
}

// Wider than TypeWord: a number that neither integer conversion accepts still counts when its
// double value is finite and has no fractional part. 2.5 fails, as floor gives 2.
bool IsIntegral(const json::Value& v) {
  if (!v.is_number()) return false;
  if (v.ToInt64().ok() || v.ToUint64().ok()) return true;
  auto d = v.ToDouble();
  return d.ok() && std::isfinite(*d) && std::floor(*d) == *d;
}

bool HasType(const json::Value& v, std::string_view type) {
  if (type == "integer") return IsIntegral(v);
  if (type == "number") return v.is_number();
  return TypeWord(v) == type || (type == "number" && v.is_number());
}

// a compared with b: -1, 0, 1. Integers compare exactly, others as doubles.
int Compare(const json::Value& a, const json::Value& b) {
  auto ai = a.ToInt64(), bi = b.ToInt64();
  if (ai.ok() && bi.ok()) return *ai < *bi ? -1 : (*ai > *bi ? 1 : 0);
  // Reached when at least one side does not convert to int64, such as 2.5 against a maximum of 5.
  double x = a.ToDouble().value_or(0), y = b.ToDouble().value_or(0);
  return x < y ? -1 : (x > y ? 1 : 0);
}

bool IsMultipleOf(const json::Value& v, const json::Value& m) {
  auto vi = v.ToInt64(), mi = m.ToInt64();
  // The zero test keeps % from dividing by zero. A zero divisor then goes to the double path,
  // where the quotient is infinite or NaN and the answer is false.
  if (vi.ok() && mi.ok() && *mi != 0) return *vi % *mi == 0;
  double x = v.ToDouble().value_or(0), y = m.ToDouble().value_or(1);
  double q = x / y;
  // The tolerance absorbs binary rounding and grows with the quotient. 0.3 / 0.1 gives about
  // 2.9999999999999996, within 3e-9 of 3, so it passes; 0.35 / 0.1 gives about 3.5 and fails.
  return std::isfinite(q) && std::fabs(q - std::round(q)) < 1e-9 * std::max(1.0, std::fabs(q));
}

class Validator {
 public:
  std::vector<base::Error> errors;

  void Check(const json::Value& v, const Schema& s, const std::string& path) {
    // An allowed null is accepted outright, before the enum and the junctors get a say.
    if (v.is_null() && s.nullable) return;
    // A value of the wrong type yields just the type error, because the remaining checks would
    // only add noise about the same value.
    if (!CheckType(v, s, path)) return;
    if (s.enumValues) CheckEnum(v, *s.enumValues, path);
    // The bounds apply by the value's own kind, so a schema without a type can hold both maximum
    // and maxLength, and each is ignored for values of other kinds.
    if (v.is_number()) CheckNumber(v, s, path);
    if (v.is_string()) CheckString(v, s, path);
    if (v.is_array()) CheckArray(v, s, path);
    if (v.is_object()) CheckObject(v, s, path);
    CheckJunctors(v, s, path);
  }

 private:
  void Add(const std::string& path, const std::string& detail) {
    errors.push_back(base::Errorf("%s: %s", Shown(path), detail));
  }

  // Tries a schema without reporting: the errors land in a local validator and only their absence
  // matters. Used where a failing branch may be acceptable.
  bool Passes(const json::Value& v, const Schema& s, const std::string& path) {
    Validator inner;
    inner.Check(v, s, path);
    return inner.errors.empty();
  }

  bool CheckType(const json::Value& v, const Schema& s, const std::string& path) {
    // The int-or-string flag takes precedence, so s.type is not consulted on such a node.
    if (s.intOrString) {
      if (IsIntegral(v) || v.is_string()) return true;
      Add(path, base::Sprintf("Invalid value: %q: must be an integer or a string", TypeWord(v)));
      return false;
    }
    if (s.type.empty() || HasType(v, s.type)) return true;
    Add(path, base::Sprintf("Invalid value: %q: must be of type %s", TypeWord(v), s.type));
    return false;
  }

  void CheckEnum(const json::Value& v, const std::vector<json::Value>& values, const std::string& path) {
    std::vector<std::string> shown;
    for (const json::Value& e : values) {
      if (e == v) return;
      shown.push_back(e.ToString());
    }
    std::string joined;
    // Values are listed as JSON text, so strings keep their quotes: "fast", "safe".
    for (const std::string& t : shown) joined += (joined.empty() ? "" : ", ") + t;
    Add(path, base::Sprintf("Unsupported value: %s: supported values: %s", v.ToString(), joined));
  }

  void CheckNumber(const json::Value& v, const Schema& s, const std::string& path) {
    if (s.maximum) {
      int c = Compare(v, *s.maximum);
      // Equality is a breach only with the exclusive flag: against a maximum of 5, the value 5
      // passes normally and fails when exclusive.
      if (c > 0 || (c == 0 && s.exclusiveMaximum)) {
        Add(path, base::Sprintf("Invalid value: %s: must be less than %s%s", v.number_text(),
                                s.exclusiveMaximum ? "" : "or equal to ", s.maximum->number_text()));
      }
    }
    if (s.minimum) {
      int c = Compare(v, *s.minimum);
      if (c < 0 || (c == 0 && s.exclusiveMinimum)) {
        Add(path, base::Sprintf("Invalid value: %s: must be greater than %s%s", v.number_text(),
                                s.exclusiveMinimum ? "" : "or equal to ", s.minimum->number_text()));
      }
    }
    if (s.multipleOf && !IsMultipleOf(v, *s.multipleOf)) {
      Add(path, base::Sprintf("Invalid value: %s: must be a multiple of %s", v.number_text(),
                              s.multipleOf->number_text()));
    }
  }

  void CheckString(const json::Value& v, const Schema& s, const std::string& path) {
    // Length is counted in runes, not bytes, so "é" counts as 1 although UTF-8 stores it in two
    // bytes.
    int64_t n = static_cast<int64_t>(base::RuneCount(v.string_value()));
    if (s.maxLength && n > *s.maxLength) {
      Add(path, base::Sprintf("Too long: may not be longer than %d", *s.maxLength));
    }
    if (s.minLength && n < *s.minLength) {
      Add(path, base::Sprintf("Invalid value: %s: should be at least %d chars long", v.ToString(), *s.minLength));
    }
    if (s.pattern) {
      RE2 re(*s.pattern, RE2::Quiet);
      // PartialMatch is unanchored: the pattern "b" accepts "abc". A schema that means the whole
      // string has to write ^ and $ itself.
      if (!RE2::PartialMatch(v.string_value(), re)) {
        Add(path, base::Sprintf("Invalid value: %s: should match '%s'", v.ToString(), *s.pattern));
      }
    }
  }

  void CheckArray(const json::Value& v, const Schema& s, const std::string& path) {
    int64_t n = static_cast<int64_t>(v.size());
    if (s.maxItems && n > *s.maxItems) Add(path, base::Sprintf("Too many: %d: must have at most %d items", n, *s.maxItems));
    if (s.minItems && n < *s.minItems) Add(path, base::Sprintf("Invalid value: %d: should have at least %d items", n, *s.minItems));
    if (s.uniqueItems) {
      for (size_t i = 0; i < v.size(); ++i) {
        for (size_t j = i + 1; j < v.size(); ++j) {
          if (v[i] == v[j]) {
            Add(Element(path, j), base::Sprintf("Duplicate value: %s", v[j].ToString()));
            // Ends both loops, so at most one duplicate is reported. For [1, 2, 1, 2] that is the
            // 1 at index 2; the second 2 goes unmentioned.
            j = i = v.size();
          }
        }
      }
    }
    if (s.items) {
      for (size_t i = 0; i < v.size(); ++i) Check(v[i], *s.items, Element(path, i));
    } else if (s.itemsIsList) {
      // The first elements pair with itemsList by index, and those past its end fall to
      // additionalItems. An array shorter than the list is fine; its length is the business of
      // minItems.
      for (size_t i = 0; i < v.size(); ++i) {
        std::string at = Element(path, i);
        if (i < s.itemsList.size()) {
          Check(v[i], *s.itemsList[i], at);
        } else if (s.additionalItems) {
          Check(v[i], *s.additionalItems, at);
        } else if (!s.additionalItemsAllowed) {
          Add(at, "Forbidden: no more items are allowed");
          // One error covers the whole surplus: with one positional schema and [1, 2, 3], only [1]
          // is reported.
          break;
        }
      }
    }
  }

  void CheckObject(const json::Value& v, const Schema& s, const std::string& path) {
    int64_t n = static_cast<int64_t>(v.size());
    if (s.maxProperties && n > *s.maxProperties) {
      Add(path, base::Sprintf("Too many: %d: must have at most %d properties", n, *s.maxProperties));
    }
    if (s.minProperties && n < *s.minProperties) {
      Add(path, base::Sprintf("Invalid value: %d: should have at least %d properties", n, *s.minProperties));
    }
    for (const std::string& r : s.required) {
      if (!v.Contains(r)) Add(Member(path, r), "Required value");
    }
    for (const json::Member& m : v.members()) {
      std::string at = Member(path, m.key());
      // Set once a property or a pattern claims the member, which exempts it from
      // additionalProperties. The two are not alternatives: with property "a" and pattern "^a",
      // member "a" must pass both schemas, while "ab" must pass only the pattern's.
      bool named = false;
      if (const Schema* p = s.PropertySchema(m.key())) {
        named = true;
        Check(m.value, *p, at);
      }
      for (const Property& pp : s.patternProperties) {
        RE2 re(pp.name, RE2::Quiet);
        if (RE2::PartialMatch(m.key(), re)) {
          named = true;
          Check(m.value, *pp.schema, at);
        }
      }
      if (named) continue;
      if (s.additionalProperties) {
        Check(m.value, *s.additionalProperties, at);
      } else if (!s.additionalPropertiesAllowed) {
        Add(at, "Forbidden: additional properties are not allowed");
      }
    }
    for (const Dependency& d : s.dependencies) {
      if (!v.Contains(d.name)) continue;
      for (const std::string& r : d.required) {
        if (!v.Contains(r)) Add(Member(path, r), base::Sprintf("Required value: %q needs it", d.name));
      }
      // The dependency's schema applies to the whole object, not to the member that triggered it,
      // hence the unchanged path.
      if (d.schema) Check(v, *d.schema, path);
    }
  }

  void CheckJunctors(const json::Value& v, const Schema& s, const std::string& path) {
    // allOf runs in this validator, so each branch's errors are reported directly and in detail,
    // unlike the summary lines given for the other junctors.
    for (const SchemaPtr& a : s.allOf) Check(v, *a, path);
    if (!s.anyOf.empty()) {
      bool any = false;
      // Once one branch has passed, the || skips the rest.
      for (const SchemaPtr& a : s.anyOf) any = any || Passes(v, *a, path);
      if (!any) Add(path, "Invalid value: must validate at least one schema (anyOf)");
    }
    if (!s.oneOf.empty()) {
      int passed = 0;
      // No early exit here, since the message gives the total. The value 6 against [{minimum: 1},
      // {multipleOf: 2}] passes both and fails with "2 did".
      for (const SchemaPtr& a : s.oneOf) passed += Passes(v, *a, path) ? 1 : 0;
      if (passed != 1) Add(path, base::Sprintf("Invalid value: must validate one and only one schema (oneOf), %d did", passed));
    }
    if (s.notSchema && Passes(v, *s.notSchema, path)) Add(path, "Invalid value: must not validate the schema (not)");
  }
};

}  // namespace

base::Error Validate(const json::Value& value, const Schema& s) {
  Validator v;
  v.Check(value, s, "");
  return base::Error::Aggregate(std::move(v.errors));
}

}  // namespace schema
