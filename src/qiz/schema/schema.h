// Typed data-values schemas: a schema document becomes a tree of types that
// gives every data value its shape and default; data values are typed
// (AssignTypeTo), filled with missing defaults and checked (CheckNode), and
// every violation is reported with the offending source lines.
//
//   auto t = schema::InferTypeFromValue(yaml::PlainValue(doc), doc->GetPosition());
//   auto chk = (*t)->AssignTypeTo(*values);   // types nodes, adds defaults
//   if (!chk.HasViolations()) chk = schema::CheckNode(*values);
//
// Thread-safety: single-threaded; a finished type tree is only read.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "yaml/document.h"

namespace qiz::schema {

using yaml::PlainValue;
using yaml::filepos::PositionRef;

// One problem, before it is gathered into a report.
struct AssertionFailure {
  std::vector<PositionRef> annPositions;
  PositionRef position;
  std::string description;
  std::string expected;
  std::string found;
  std::vector<std::string> hints;
};

// An assertion failure, or any other error.
struct Violation {
  std::shared_ptr<AssertionFailure> af;
  base::Error err;
  std::string Message() const;
};

struct TypeCheck {
  std::vector<Violation> Violations;
  bool HasViolations() const { return !Violations.empty(); }
  std::string Error() const;
  void Append(const TypeCheck& o) { Violations.insert(Violations.end(), o.Violations.begin(), o.Violations.end()); }
};

struct Example {
  std::string description;
  PlainValue example;
};

struct Documentation {
  std::string title;
  std::string description;
  bool deprecated = false;
  std::string deprecationNotice;
  std::vector<Example> examples;
};

class Type;
using TypeRef = std::shared_ptr<Type>;

class Type : public std::enable_shared_from_this<Type> {
 public:
  enum class Kind { kDocument, kMap, kMapItem, kArray, kArrayItem, kScalar, kAny, kNull };
  explicit Type(Kind k) : kind(k) {}

  TypeCheck AssignTypeTo(yaml::meta::Node& n);
  TypeCheck CheckType(yaml::meta::Node& n);
  PlainValue GetDefaultValue() const;
  const PositionRef& GetDefinitionPosition() const { return Position; }
  std::string GetDescription() const { return HasDocs() ? docs.description : ""; }
  std::vector<Example> GetExamples() const { return HasDocs() ? docs.examples : std::vector<Example>{}; }
  std::string GetTitle() const { return HasDocs() ? docs.title : ""; }
  TypeRef GetValueType() const;
  std::pair<bool, std::string> IsDeprecated() const;
  void SetDefaultValue(PlainValue v);
  void SetDeprecated(bool d, std::string notice);
  void SetDescription(std::string s);
  void SetExamples(std::vector<Example> e);
  void SetTitle(std::string s);
  std::string String() const;

  bool AllowsKey(const PlainValue& key) const;
  std::vector<std::string> AllowedKeys() const;

  Kind kind;
  PositionRef Position;
  PlainValue defaultValue;
  Documentation docs;
  // The held or element type (document, map item, array item, null); an
  // array's ItemsType.
  TypeRef ValueType;
  PlainValue Key;                       // map item
  std::vector<TypeRef> Items;           // map, in schema order
  PlainValue Marker;                    // scalar kind: 0, 0.0, "" or false
  std::shared_ptr<yaml::meta::Document> Source;  // document

 private:
  bool HasDocs() const {
    return kind == Kind::kMap || kind == Kind::kArray || kind == Kind::kScalar || kind == Kind::kAny ||
           kind == Kind::kNull;
  }
};

base::Result<TypeRef> InferTypeFromValue(const PlainValue& v, const PositionRef& pos);
base::Result<TypeRef> NewDocumentType(const std::shared_ptr<yaml::meta::Document>& doc);
base::Result<TypeRef> NewMapType(const std::shared_ptr<yaml::meta::Map>& m);
base::Result<TypeRef> NewMapItemType(const std::shared_ptr<yaml::meta::MapItem>& item);
base::Result<TypeRef> NewArrayType(const std::shared_ptr<yaml::meta::Array>& a);
base::Result<TypeRef> NewArrayItemType(const std::shared_ptr<yaml::meta::ArrayItem>& item);

TypeRef GetType(yaml::meta::Node& n);
void SetType(yaml::meta::Node& n, TypeRef t);

// The checking pass over the tree rooted at n, in walk order.
TypeCheck CheckNode(yaml::meta::Node& n);

// Errors: a schema error's message is its report.
base::Error NewSchemaError(const std::string& summary, const std::vector<Violation>& errs);
Violation NewMismatchedTypeAssertionError(yaml::meta::Node& n, const Type& t);
Violation NewUnexpectedKeyAssertionError(yaml::meta::MapItem& item, const PositionRef& map_pos,
                                         std::vector<std::string> allowed);

}  // namespace qiz::schema
