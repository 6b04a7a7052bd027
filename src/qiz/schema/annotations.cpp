/*
 * Parses the schema annotations on a YAML node and turns them into types, default values and
 * documentation. The collect functions go through Collect and processOptionalAnnotation, which
 * build a list of Ann records; getTypeFromAnnotations and setDocumentationFromAnns then consume
 * such lists. Failures travel as a Violation holding either an AssertionFailure with positions and
 * hints, or a null af and a finished error; std::nullopt means success. Parsing also writes file
 * and line text into the annotation's own position object, so reading a node's annotations is not
 * free of side effects.
 */
#include "qiz/schema/annotations.h"

#include "base/format.h"
#include "qiz/core/core.h"
#include "qiz/template/annotations.h"
#include "starlark/containers.h"

namespace qiz::schema {

namespace fp = yaml::filepos;
using yaml::meta::Node;
using yaml::meta::NodeType;

namespace {

// A null position is rendered as an unknown one, so message builders can pass any PositionRef
// without testing it first.
std::string Compact(const PositionRef& p) {
  return p ? p->AsCompactString() : fp::NewUnknownPosition()->AsCompactString();
}

// Takes only the first value of the node; a node without values yields a default-constructed
// PlainValue rather than an error.
PlainValue Held(const Node& n) {
  auto v = n.GetValues();
  return v.empty() ? PlainValue() : v.front();
}

// Rebuilds the source line of an annotation so that messages can quote it. The text comes from the
// node's comment on the same line number, indented like the node itself: for a node line "
// replicas: 3" and comment data "@x", the result is "  #@x". The position is changed in place and
// the same reference is returned; a null one is passed through.
PositionRef populateAnnotationPosition(const PositionRef& pos, const Node& node) {
  if (!pos) return pos;
  size_t indent = 0;
  if (fp::IsKnown(node.GetPosition())) {
    auto line = node.GetPosition()->GetLine();
    while (indent < line.size() && line[indent] == ' ') indent++;
  }
  // Stays empty when the position is unknown or no comment sits on that line, and SetLine below
  // then stores the empty text.
  std::string line;
  if (fp::IsKnown(pos)) {
    std::string want = std::to_string(fp::LineNum(pos));
    for (const auto& c : node.GetComments()) {
      if (fp::IsKnown(c->position) && fp::AsIntString(c->position) == want) {
        line = std::string(indent, ' ') + "#" + c->data;
      }
    }
  }
  pos->SetFile(node.GetPosition() ? node.GetPosition()->GetFile() : std::string());
  pos->SetLine(line);
  return pos;
}

// Builds the failure form of a Violation: annPositions points at the annotation, position at the
// node it decorates. It reads a.pos, so the Ann must have its position set before any parser calls
// this.
Violation Fail(const Ann& a, const Node& node, std::string desc, std::string expected, std::string found,
               std::vector<std::string> hints = {}) {
  auto af = std::make_shared<AssertionFailure>();
  af->annPositions = {a.pos};
  af->position = node.GetPosition();
  af->description = std::move(desc);
  af->expected = std::move(expected);
  af->found = std::move(found);
  af->hints = std::move(hints);
  return {af, {}};
}

// Gives the positional arguments as a tuple that is never null, so callers can ask for its size
// directly. The fallback is static because the returned pointer has to outlive this call.
const starlark::Tuple* Args(const template_::NodeAnnotation& na) {
  static const starlark::Value empty = starlark::Tuple::Empty();
  auto* t = starlark::AsTuple(na.Args);
  return t ? t : starlark::AsTuple(empty);
}

// Converts a Starlark value to YAML nodes that all report node_pos as their origin. *out is
// written only on success; a failed conversion comes back as a plain error without an
// AssertionFailure.
std::optional<Violation> ToYAML(const starlark::Value& v, const PositionRef& node_pos, PlainValue* out) {
  auto h = core::NewStarlarkValue(v).AsHostValue();
  if (!h.ok()) return Violation{nullptr, h.error()};
  *out = yaml::meta::NewASTFromInterfaceWithPosition(*h, node_pos);
  return std::nullopt;
}

// Accepts nothing but the keyword "any" with a real boolean: any=1 is rejected with the value's
// type name as what was found. Positional arguments are not looked at, so an annotation with only
// those fails as missing its keyword.
std::optional<Violation> NewTypeAnnotation(const template_::NodeAnnotation& na, Ann& a, const Node& node) {
  std::string by = Compact(a.pos);
  if (na.Kwargs.empty()) {
    return Fail(a, node, base::Sprintf("expected @%s annotation to have keyword argument and value", a.name), "",
                base::Sprintf("missing keyword argument and value (by %s)", by),
                {base::Sprintf("Supported key-value pairs are '%s=True', '%s=False'", "any", "any")});
  }
  for (const auto& kw : na.Kwargs) {
    auto* pair = starlark::AsTuple(kw);
    auto name = core::NewStarlarkValue(pair->at(0)).AsString();
    if (!name.ok()) return Violation{nullptr, name.error()};
    if (*name != "any") {
      return Fail(a, node, "", "", base::Sprintf("%s (by %s)", *name, by), {"Supported kwargs are 'any'"});
    }
    const auto& v = pair->at(1);
    if (!v.IsBool()) {
      return Fail(a, node, "", "", base::Sprintf("%s (by %s)", std::string(v.Type()), by),
                  {"Supported kwargs are 'any'"});
    }
    a.any = v.IsTrue();
  }
  return std::nullopt;
}

// Shared by the description, title and deprecation annotations, which all take exactly one
// positional string. The keyword check comes first, so a call with both kinds of mistake reports
// the keyword.
std::optional<Violation> NewStringAnnotation(const template_::NodeAnnotation& na, Ann& a, const Node& node) {
  std::string desc = base::Sprintf("syntax error in @%s annotation", a.name), by = Compact(a.pos);
  if (!na.Kwargs.empty()) {
    return Fail(a, node, desc, "string", base::Sprintf("keyword argument in @%s (by %s)", a.name, by),
                {"this annotation only accepts one argument: a string."});
  }
  auto* args = Args(na);
  if (args->size() == 0) return Fail(a, node, desc, "string", base::Sprintf("missing value in @%s (by %s)", a.name, by));
  if (args->size() > 1) {
    return Fail(a, node, desc, "string", base::Sprintf("%d values in @%s (by %s)", args->size(), a.name, by));
  }
  std::string_view s;
  if (!starlark::AsString(args->at(0), &s)) {
    return Fail(a, node, desc, "string", base::Sprintf("Non-string value in @%s (by %s)", a.name, by));
  }
  // The view points into the Starlark string, so the text is copied for the Ann to own.
  a.text = std::string(s);
  return std::nullopt;
}

// vt serves only to word the "expected" part of messages, and may be null, which leaves that part
// empty. Whether the default fits vt is not checked here.
std::optional<Violation> NewDefaultAnnotation(const template_::NodeAnnotation& na, Ann& a, const TypeRef& vt,
                                              const Node& node) {
  std::string desc = base::Sprintf("syntax error in @%s annotation", a.name), by = Compact(a.pos);
  std::string expected =
      vt ? base::Sprintf("%s (by %s)", vt->String(), Compact(vt->GetDefinitionPosition())) : std::string();
  if (!na.Kwargs.empty()) {
    return Fail(a, node, desc, expected, base::Sprintf("keyword argument in @%s (by %s)", a.name, by),
                {"this annotation only accepts one argument: the default value.",
                 "value must be in Starlark format, e.g.: {'key': 'value'}, True."});
  }
  auto* args = Args(na);
  if (args->size() == 0) return Fail(a, node, desc, expected, base::Sprintf("missing value in @%s (by %s)", a.name, by));
  if (args->size() > 1) {
    return Fail(a, node, desc, expected, base::Sprintf("%d values in @%s (by %s)", args->size(), a.name, by));
  }
  return ToYAML(args->at(0), node.GetPosition(), &a.val);
}

// Each positional argument is one (description, value) pair: the arguments ("small", 1), ("big",
// 9) give two Examples in that order. The first malformed argument ends the parse. Values are only
// converted here; checkExamplesValue compares them with the type later.
std::optional<Violation> NewExampleAnnotation(const template_::NodeAnnotation& na, Ann& a, const Node& node) {
  std::string desc = base::Sprintf("syntax error in @%s annotation", a.name), by = Compact(a.pos);
  const std::string expected = "2-tuple containing description (string) and example value (of expected type)";
  if (!na.Kwargs.empty()) {
    return Fail(a, node, desc, expected, base::Sprintf("keyword argument in @%s (by %s)", a.name, by));
  }
  auto* args = Args(na);
  if (args->size() == 0) return Fail(a, node, desc, expected, base::Sprintf("missing value in @%s (by %s)", a.name, by));
  for (const auto& arg : args->elems()) {
    auto* t = starlark::AsTuple(arg);
    if (!t) {
      return Fail(a, node, desc, expected,
                  base::Sprintf("%s for @%s (at %s)", std::string(arg.Type()), a.name, by));
    }
    if (t->size() < 2) return Fail(a, node, desc, expected, base::Sprintf("empty tuple in @%s (by %s)", a.name, by));
    if (t->size() > 2) {
      return Fail(a, node, desc, expected, base::Sprintf("%d-tuple argument in @%s (by %s)", t->size(), a.name, by));
    }
    std::string_view d;
    if (!starlark::AsString(t->at(0), &d)) {
      return Fail(a, node, desc, expected,
                  base::Sprintf("%s value for @%s (at %s)", std::string(t->at(0).Type()), a.name, by));
    }
    Example ex{std::string(d), {}};
    if (auto e = ToYAML(t->at(1), node.GetPosition(), &ex.example)) return e;
    a.examples.push_back(std::move(ex));
  }
  return std::nullopt;
}

// Reads one annotation of the node; *found stays false when it is absent.
std::optional<Violation> processOptionalAnnotation(const yaml::meta::NodeRef& node, const char* name,
                                                   const TypeRef& vt, Anns* out) {
  auto anns = template_::AnnotationsFromSlot(node->GetAnnotations());
  if (!anns) return std::nullopt;
  const auto* na = anns->Find(name);
  if (!na) return std::nullopt;
  Ann a;
  a.name = name;
  // Must precede the parsers, since they put this position into their messages.
  a.pos = populateAnnotationPosition(na->Position, *node);
  a.node = node;
  std::string n = name;
  std::optional<Violation> err;
  if (n == kDesc || n == kTitle) {
    err = NewStringAnnotation(*na, a, *node);
  } else if (n == kType) {
    err = NewTypeAnnotation(*na, a, *node);
  } else if (n == kExamples) {
    err = NewExampleAnnotation(*na, a, *node);
  } else if (n == kNullable) {
    if (!na->Kwargs.empty()) {
      err = Fail(a, *node, base::Sprintf("expected @%s annotation to not contain any keyword arguments", n), "",
                 base::Sprintf("keyword argument in @%s (by %s)", n, Compact(a.pos)));
    }
  } else if (n == kDefault) {
    // A default is refused on array items, maps, arrays and document sets. These refusals wrap the
    // failure in a complete schema error, so the Violation has a null af and AtAnnotation would
    // pass it on unchanged.
    auto t = node->type();
    if (t == NodeType::kArrayItem) {
      Violation v = Fail(a, *node, "", "", "",
                         {"do you mean to set a default value for the array?",
                          "set an array's default by annotating its parent."});
      return Violation{nullptr,
                       NewSchemaError(base::Sprintf("Invalid schema - @%s not supported on array item", n), {v})};
    }
    if (t == NodeType::kMap || t == NodeType::kArray || t == NodeType::kDocumentSet) {
      Violation v = Fail(a, *node, "", "", "");
      std::string tn = t == NodeType::kMap ? "map" : t == NodeType::kArray ? "array" : "document set";
      return Violation{nullptr, NewSchemaError(base::Sprintf("Invalid schema - @%s not supported on %s", n, tn), {v})};
    }
    err = NewDefaultAnnotation(*na, a, vt, *node);
  } else if (n == kDeprecated) {
    // Deprecation is refused on a whole document before its argument is parsed, so this message
    // wins over any syntax error in the annotation.
    if (node->type() == NodeType::kDocument) {
      return Fail(a, *node, base::Sprintf("@%s not supported on a %s", n, "document"), "", "",
                  {"do you mean to deprecate the entire schema document?",
                   "use schema/deprecated on individual keys."});
    }
    err = NewStringAnnotation(*na, a, *node);
  } else {
    return std::nullopt;
  }
  // The Ann is appended only after it parsed without error, so *out never receives a half-filled
  // record.
  if (err) return err;
  out->push_back(std::move(a));
  return std::nullopt;
}

// Results follow the order of names, not the order in the source, and absent annotations leave no
// entry. The first failure stops the loop, with the entries gathered before it still in *out.
std::optional<Violation> Collect(const yaml::meta::NodeRef& node, std::initializer_list<const char*> names,
                                 const TypeRef& vt, Anns* out) {
  out->clear();
  for (const char* n : names) {
    if (auto e = processOptionalAnnotation(node, n, vt, out)) return e;
  }
  return std::nullopt;
}

// Leaves *out null when the annotation does not determine a type, as with any=False; callers must
// therefore test *out as well as the returned Violation.
std::optional<Violation> NewTypeFromAnn(const Ann& a, TypeRef* out) {
  *out = nullptr;
  if (a.name == kType) {
    if (!a.any) return std::nullopt;
    auto t = std::make_shared<Type>(Type::Kind::kAny);
    // An "any" type takes the node's present value as its default.
    t->defaultValue = Held(*a.node);
    t->Position = a.node->GetPosition();
    *out = t;
  } else if (a.name == kNullable) {
    // A nullable type wraps the type inferred from the value in place: on "replicas: 3" the
    // ValueType is whatever is inferred from 3.
    auto inner = InferTypeFromValue(Held(*a.node), a.node->GetPosition());
    if (!inner.ok()) return Violation{nullptr, inner.error()};
    auto t = std::make_shared<Type>(Type::Kind::kNull);
    t->ValueType = *inner;
    t->Position = a.node->GetPosition();
    *out = t;
  }
  return std::nullopt;
}

// The examples must fit the type they document.
base::Error checkExamplesValue(const Ann& a, Type& t);

}  // namespace

std::optional<Violation> collectTypeAnnotations(const yaml::meta::NodeRef& node, Anns* out) {
  return Collect(node, {kType, kNullable}, nullptr, out);
}
// kNullable is collected here as well as by collectTypeAnnotations, because it bears on both the
// type and the value of a node.
std::optional<Violation> collectValueAnnotations(const yaml::meta::NodeRef& node, const TypeRef& vt, Anns* out) {
  return Collect(node, {kNullable, kDefault}, vt, out);
}
std::optional<Violation> collectDocumentationAnnotations(const yaml::meta::NodeRef& node, Anns* out) {
  return Collect(node, {kDesc, kTitle, kExamples, kDeprecated}, nullptr, out);
}

// Picks the single annotation that decides the type. No annotations gives a null *out and no
// Violation, while two deciding ones are a conflict reported at node_pos with both annotation
// positions.
std::optional<Violation> getTypeFromAnnotations(const Anns& anns, const PositionRef& node_pos, TypeRef* out) {
  *out = nullptr;
  if (anns.empty()) return std::nullopt;
  if (anns.size() == 1) return NewTypeFromAnn(anns[0], out);
  std::vector<const Ann*> sel;
  for (const auto& a : anns) {
    // any=False does not compete: together with kNullable, only kNullable is selected and the type
    // is nullable. With any=True both are selected and the conflict below is reported.
    if ((a.name == kType && a.any) || a.name == kNullable) sel.push_back(&a);
  }
  if (sel.size() == 1) return NewTypeFromAnn(*sel[0], out);
  auto af = std::make_shared<AssertionFailure>();
  for (const auto* a : sel) af->annPositions.push_back(a->pos);
  af->position = node_pos;
  af->description = base::Sprintf("@%s, and @%s any=True are mutually exclusive", kNullable, kType);
  af->expected = base::Sprintf("one of %s, or %s any=True", kNullable, kType);
  af->found = base::Sprintf("both @%s, and @%s any=True annotations", kNullable, kType);
  return Violation{af, {}};
}

// Checks a loose value against a type. Nodes are checked on a deep copy, because AssignTypeTo
// works on the node it is given and the caller's value must stay as it was. If filled is given it
// is set even when there are violations, so look at the result before using it.
TypeCheck CheckValue(Type& t, const PlainValue& v, PlainValue* filled) {
  if (v.IsNode()) {
    auto c = v.AsNode()->DeepCopyAsNode();
    auto chk = t.AssignTypeTo(*c);
    // The deeper check runs only once types were assigned without violations.
    if (!chk.HasViolations()) chk = CheckNode(*c);
    if (filled) *filled = c->DeepCopyAsInterface();  // a copy carries no types
    return chk;
  }
  // CheckType needs a node, so a plain value is wrapped in a temporary map item that borrows the
  // type's definition position for its messages.
  yaml::meta::MapItem item;
  item.value = v;
  item.SetPosition(t.GetDefinitionPosition());
  if (filled) *filled = v;
  return t.CheckType(item);
}

// Redirects violations to the annotation that supplied the value, adding for example " (by
// <position>)" to the found text when word is "by". Entries without an AssertionFailure pass
// through unchanged.
std::vector<Violation> AtAnnotation(const TypeCheck& chk, const PositionRef& pos, const char* word) {
  std::vector<Violation> out;
  for (const auto& v : chk.Violations) {
    if (!v.af) {
      out.push_back(v);
      continue;
    }
    // Failures are held by shared pointer, so a copy is edited; otherwise the ones inside chk
    // would change too.
    auto af = std::make_shared<AssertionFailure>(*v.af);
    af->annPositions = {pos};
    af->found += base::Sprintf(" (%s %s)", word, Compact(pos));
    out.push_back({af, {}});
  }
  return out;
}

namespace {
base::Error checkExamplesValue(const Ann& a, Type& t) {
  TypeCheck all;
  // Violations of all examples are gathered before reporting, so one error covers every bad
  // example.
  for (const auto& ex : a.examples) all.Append(CheckValue(t, ex.example, nullptr));
  if (!all.HasViolations()) return {};
  return NewSchemaError(base::Sprintf("Invalid schema - @%s has wrong type", kExamples), AtAnnotation(all, a.pos, "by"));
}
}  // namespace

// Examples are checked before they are stored. A failure returns at once, and whatever earlier
// entries of anns already set on t remains.
base::Error setDocumentationFromAnns(const Anns& anns, Type& t) {
  for (const auto& a : anns) {
    if (a.name == kExamples) {
      if (auto e = checkExamplesValue(a, t)) return e;
      t.SetExamples(a.examples);
    } else if (a.name == kDesc) {
      t.SetDescription(a.text);
    } else if (a.name == kDeprecated) {
      t.SetDeprecated(true, a.text);
    } else if (a.name == kTitle) {
      t.SetTitle(a.text);
    }
  }
  return {};
}

// Rejects type, nullable and default annotations on a node inside an "any type" fragment. It looks
// only at n itself, so nested nodes need their own calls, and it tests presence without parsing
// arguments.
base::Error checkForAnnotations(Node& n) {
  auto anns = template_::AnnotationsFromSlot(n.GetAnnotations());
  if (!anns) return {};
  auto af = std::make_shared<AssertionFailure>();
  std::string names;
  for (const char* name : {kNullable, kType, kDefault}) {
    const auto* na = anns->Find(name);
    if (!na) continue;
    af->annPositions.push_back(populateAnnotationPosition(na->Position, n));
    // The separator carries the "@" for later names and the format string below supplies the
    // first: names a and b become "@a, @b annotation(s)".
    names += (names.empty() ? "" : ", @") + std::string(name);
  }
  if (names.empty()) return {};
  af->position = n.GetPosition();
  af->found = base::Sprintf("@%s annotation(s)", names);
  af->hints = {"an \"any type\" fragment has no constraints; nested schema annotations conflict and are disallowed"};
  return NewSchemaError("Invalid schema", {Violation{af, {}}});
}

}  // namespace qiz::schema
