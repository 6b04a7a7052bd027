// The YAML template compiler: a document set with comments into program lines.
#include "base/format.h"
#include "base/strings.h"
#include "qiz/texttemplate/texttemplate.h"
#include "qiz/yamltemplate/yamltemplate.h"
#include "starlark/containers.h"

namespace qiz::yamltemplate {

using template_::Annotation;
using template_::Line;
using template_::NodeTag;
using yaml::PlainValue;
using yaml::meta::Node;
using yaml::meta::NodeType;

namespace {

// Build tries these spellings in order and stops at the first one that begins the code. None is
// the beginning of another, so their order is free; a spelling added here has to keep that true.
const std::pair<std::string_view, std::string_view> kBlockKeywords[] = {
    {"if/end", "if"}, {"else/end", "else"}, {"elif/end", "elif"}, {"for/end", "for"}, {"def/end", "def"},
};

// A null reference gives the text of an unknown position, so the error messages below can be
// formatted for a comment that carries no position.
std::string PosString(const yaml::filepos::PositionRef& p) {
  return p ? p->AsString() : yaml::filepos::NewUnknownPosition()->AsString();
}

// The leading Unicode white space of a code line; none for a line that is
// all white space.
std::string SpacePrefix(std::string_view s) {
  std::string_view rest = base::TrimLeftUnicodeSpace(s);
  if (rest.empty()) return "";
  // The cut is counted in bytes: two blanks before "if x:" leave 5 of 7 bytes, so the prefix is
  // the first 2. A space of several bytes comes through whole.
  return std::string(s.substr(0, s.size() - rest.size()));
}

// Build and BuildString attach this text to instructions through WithDebug. An array item does not
// know its own index, hence the question mark.
std::string DebugComment(const Node& n) {
  std::string name = yaml::meta::NodeGoTypeName(n);
  if (n.type() == NodeType::kMapItem) {
    return name + " key=" + yaml::FormatValue(static_cast<const yaml::meta::MapItem&>(n).key);
  }
  if (n.type() == NodeType::kArrayItem) return name + " idx=?";
  return name;
}

// Copies a node with `children` emptied for the copy and restored after.
template <class N, class Children>
std::shared_ptr<Node> CopyWithout(N& n, Children& children) {
  // The children are moved out first so that the deep copy has no subtree to walk; otherwise
  // registering a tree would copy the lower levels again for each level above them. The node
  // itself is altered in between, so nothing may read it until the children are back.
  Children saved = std::move(children);
  // A moved-from container has no promised content, so it is set to an empty one before the copy
  // is taken.
  children = Children();
  std::shared_ptr<Node> copy = n.DeepCopyAsNode();
  children = std::move(saved);
  return copy;
}

template <class N>
std::shared_ptr<Node> CopyWithoutNodeValue(N& n) {
  // A scalar value stays in the copy: Build registers no node for it, and the SetNode line it
  // emits names just the parent's tag.
  if (!n.value.IsNode()) return n.DeepCopyAsNode();
  return CopyWithout(n, n.value);
}

// A copy of the node without its child nodes: the registry needs only the
// node itself, and children are registered on their own.
std::shared_ptr<Node> ShallowCopy(Node& n) {
  switch (n.type()) {
    case NodeType::kDocumentSet: {
      auto& d = static_cast<yaml::meta::DocumentSet&>(n);
      return CopyWithout(d, d.items);
    }
    case NodeType::kMap: {
      auto& m = static_cast<yaml::meta::Map&>(n);
      return CopyWithout(m, m.items);
    }
    case NodeType::kArray: {
      auto& a = static_cast<yaml::meta::Array&>(n);
      return CopyWithout(a, a.items);
    }
    case NodeType::kDocument: return CopyWithoutNodeValue(static_cast<yaml::meta::Document&>(n));
    case NodeType::kMapItem: return CopyWithoutNodeValue(static_cast<yaml::meta::MapItem&>(n));
    case NodeType::kArrayItem: return CopyWithoutNodeValue(static_cast<yaml::meta::ArrayItem&>(n));
  }
  return n.DeepCopyAsNode();
}

}  // namespace

base::Result<Annotation> NewTemplateAnnotationFromYAMLComment(const yaml::meta::Comment& c,
                                                               const yaml::filepos::PositionRef& node_pos,
                                                               bool ignore_unknown) {
  auto ann = template_::NewAnnotationFromString(c.data, ignore_unknown);
  if (!ann.ok()) {
    return base::Error(base::Sprintf(
        "Non-qiz comment at %s: '#%s': %s. (hint: if this is plain YAML \u2014 not a template \u2014 consider "
        "`--file-mark '<filename>:type=yaml-plain'`)",
        PosString(c.position), c.data, ann.error().Message()), ann.error());
  }
  if (ann->Name.empty()) {
    bool same_line = yaml::filepos::IsKnown(node_pos) && yaml::filepos::IsKnown(c.position) &&
                     yaml::filepos::LineNum(node_pos) == yaml::filepos::LineNum(c.position);
    ann->Name = std::string(same_line ? kAnnotationValue : kAnnotationCode);
  }
  return ann;
}

bool HasTemplating(const PlainValue& v) {
  if (!v.IsNode()) return false;
  // Iterative: deep trees do not grow the host stack.
  std::vector<const Node*> work{v.AsNode().get()};
  while (!work.empty()) {
    const Node* n = work.back();
    work.pop_back();
    for (const auto& c : n->GetComments()) {
      // Unknown comments are ignored instead of failing, so a plain "# note" does not make the
      // tree count as a template.
      auto ann = template_::NewAnnotationFromString(c->data, true);
      if (ann.ok() && ann->Name != template_::kAnnotationComment) return true;
    }
    for (const auto& child : n->GetValues()) {
      // The stack holds bare pointers; the tree under v owns the nodes for the whole walk.
      if (child.IsNode()) work.push_back(child.AsNode().get());
    }
  }
  return false;
}

// The comments of one node sorted by kind, each list in source order, which is the order Build
// emits their lines in.
struct Template::Metas {
  std::vector<yaml::meta::Comment> CodeComments;
  std::vector<yaml::meta::Comment> ValueComments;
  std::vector<std::pair<yaml::meta::CommentRef, Annotation>> AnnotationPairs;
  // Stays at 0 or 1: a code comment adds at most one, and Build refuses further code once it is
  // above zero. That is why a single "end" line closes the block.
  int endCount = 0;
  bool NeedsEnd() const { return endCount != 0; }
};

Template::Template(std::string name, TemplateOpts opts)
    : name_(std::move(name)), opts_(opts), instructions_(std::make_shared<template_::InstructionSet>()) {}

Template::Template(std::string name, TemplateOpts opts, std::shared_ptr<template_::InstructionSet> instructions)
    : name_(std::move(name)), opts_(opts), instructions_(std::move(instructions)) {}

namespace {

// What the program of an annotations-only template does, node by node: the
// evaluation context's copy of each node (comments kept for annotations,
// position, key and flags shared), the annotations the generated calls file,
// and the YAML dialect's check of each item joining its parent.
class CodelessBuild {
 public:
  explicit CodelessBuild(const TemplateOpts& opts) : opts_(opts), dialect_(opts.ImplicitMapKeyOverrides) {}

  // False when the node needs code or building it fails.
  bool Add(Node& n, const template_::EvaluationNode* parent, std::shared_ptr<Node>* root) {
    // Far larger programs than this could outgrow the interpreter's limits:
    // they keep to the program and its own report.
    if (budget_-- == 0) return false;
    // BareCopy leaves annotations out, so those already on the node would be lost here; such a set
    // is left to the program.
    if (!n.GetAnnotations().IsNull()) return false;
    yaml::meta::CommentSlice kept;
    std::shared_ptr<template_::NodeAnnotations> anns;
    for (const auto& c : n.GetComments()) {
      auto ann = NewTemplateAnnotationFromYAMLComment(*c, n.GetPosition(), opts_.IgnoreUnknownComments);
      if (!ann.ok()) return false;
      // Dropped comments are skipped before the test for content, since a note such as "#! note"
      // has text but needs no code.
      if (ann->Name == template_::kAnnotationComment) continue;
      // These kinds need Starlark to run: code, computed values, string templates, and annotations
      // whose arguments have to be evaluated.
      if (ann->Name == kAnnotationCode || ann->Name == kAnnotationValue ||
          ann->Name == kAnnotationTextTemplatedStrings || !ann->Content.empty()) {
        return false;
      }
      kept.push_back(c);
      // As the generated call files it: the arguments of an empty call, the
      // comment's line alone as position.
      auto packed = template_::EvaluationCtx::TplCollectNodeAnnotation({}, {});
      auto pos = yaml::filepos::IsKnown(c->position) ? yaml::filepos::NewPosition(yaml::filepos::LineNum(c->position))
                                                     : yaml::filepos::NewUnknownPosition();
      // Made on the first annotation, so that a node without one keeps a null annotation slot
      // instead of an empty set.
      if (!anns) anns = std::make_shared<template_::NodeAnnotations>();
      anns->Set(ann->Name, template_::NodeAnnotation{starlark::AsTuple(packed)->at(0), {}, pos});
    }
    std::shared_ptr<Node> copy = BareCopy(n);
    copy->SetComments(std::move(kept));
    if (anns) copy->SetAnnotations(PlainValue(std::shared_ptr<yaml::HostValue>(anns)));
    auto node = template_::EvaluationNode::From(PlainValue(copy));
    if (!node) return false;
    if (parent) {
      // The check runs before the item joins, while the parent holds just the earlier items to
      // compare keys with. An error, such as a repeated key without an override, gives up here so
      // that the program reports it.
      if (dialect_.PrepareNode(*parent, *node)) return false;
      // The copy joins its parent still empty; its own children are added through node afterwards.
      if (parent->AddValue(node->value())) return false;
    } else {
      *root = copy;
    }
    auto child = [&](const PlainValue& v) {
      if (v.IsNode()) return Add(*v.AsNode(), &*node, root);
      // Scalars count against the budget too, so a long list of plain values is bounded like a
      // list of nodes.
      if (budget_-- == 0) return false;
      return !node->AddValue(v);
    };
    auto items = [&](const auto& list) {
      for (const auto& i : list) {
        if (!Add(*i, &*node, root)) return false;
      }
      return true;
    };
    switch (n.type()) {
      case NodeType::kDocumentSet: return items(static_cast<yaml::meta::DocumentSet&>(n).items);
      case NodeType::kDocument: return child(static_cast<yaml::meta::Document&>(n).value);
      case NodeType::kMap:
        if (!items(static_cast<yaml::meta::Map&>(n).items)) return false;
        // As the program finishes a map: the items its overrides displaced go.
        dialect_.FinishNode(*node);
        return true;
      case NodeType::kMapItem: return child(static_cast<yaml::meta::MapItem&>(n).value);
      case NodeType::kArray: return items(static_cast<yaml::meta::Array&>(n).items);
      case NodeType::kArrayItem: return child(static_cast<yaml::meta::ArrayItem&>(n).value);
    }
    return false;
  }

 private:
  // The node without children, annotations or meta.
  static std::shared_ptr<Node> BareCopy(const Node& n) {
    std::shared_ptr<Node> c;
    switch (n.type()) {
      case NodeType::kDocumentSet: {
        auto d = std::make_shared<yaml::meta::DocumentSet>();
        d->all_comments = static_cast<const yaml::meta::DocumentSet&>(n).all_comments;
        c = d;
        break;
      }
      case NodeType::kDocument: {
        auto d = std::make_shared<yaml::meta::Document>();
        d->injected = static_cast<const yaml::meta::Document&>(n).injected;
        c = d;
        break;
      }
      case NodeType::kMap: {
        auto m = std::make_shared<yaml::meta::Map>();
        // Reserved for the original item count, so that adding the items one by one does not
        // regrow the list.
        m->items.reserve(static_cast<const yaml::meta::Map&>(n).items.size());
        c = m;
        break;
      }
      case NodeType::kMapItem: {
        auto i = std::make_shared<yaml::meta::MapItem>();
        i->key = static_cast<const yaml::meta::MapItem&>(n).key;
        c = i;
        break;
      }
      case NodeType::kArray: {
        auto a = std::make_shared<yaml::meta::Array>();
        a->items.reserve(static_cast<const yaml::meta::Array&>(n).items.size());
        c = a;
        break;
      }
      case NodeType::kArrayItem: c = std::make_shared<yaml::meta::ArrayItem>(); break;
    }
    c->position = n.position;
    return c;
  }

  // A reference, so the builder must not outlive the options it was given; EvalWithoutCode uses it
  // as a temporary over the template's own options.
  const TemplateOpts& opts_;
  // One dialect serves the whole build, because it keeps the key index of a map from one added
  // item to the next until FinishNode.
  EvaluationCtx dialect_;
  // 4194304 nodes and scalar values. A set with one document holding "a: 1" spends five: set,
  // document, map, map item and the scalar. Once spent, the failure passes straight up through the
  // callers.
  size_t budget_ = size_t(1) << 22;
};

}  // namespace

std::shared_ptr<yaml::meta::DocumentSet> Template::EvalWithoutCode(yaml::meta::DocumentSet& docs) const {
  // A step limit counts the program's calls.
  if (starlark::Thread().MaxSteps != 0) return nullptr;
  std::shared_ptr<Node> root;
  try {
    if (!CodelessBuild(opts_).Add(docs, nullptr, &root)) return nullptr;
  } catch (...) {
    // A broken invariant shows in the program's own run.
    return nullptr;
  }
  // The cast holds because the root is the copy of docs itself, and BareCopy keeps the node's
  // type.
  return std::static_pointer_cast<yaml::meta::DocumentSet>(root);
}

std::shared_ptr<const std::string> Template::SourceCodeLine(int64_t n) {
  if (!src_lines_) {
    // Filled in before the source is looked at, so a set without source bytes leaves an empty list
    // and each line lookup gives nullptr.
    src_lines_.emplace();
    src_bytes_ = doc_set_ ? doc_set_->AsSourceBytes() : nullptr;
    if (src_bytes_) {
      std::string_view s = *src_bytes_;
      size_t i = 0;
      // The piece after the last newline is a line as well, even when empty: "a: 1\nb: 2\n" gives
      // "a: 1", "b: 2" and "".
      for (;;) {
        size_t nl = s.find('\n', i);
        src_lines_->push_back(s.substr(i, nl == std::string_view::npos ? std::string_view::npos : nl - i));
        if (nl == std::string_view::npos) break;
        i = nl + 1;
      }
    }
    src_texts_.resize(src_lines_->size());
  }
  if (n < 1 || n > int64_t(src_lines_->size())) return nullptr;
  auto& text = src_texts_[size_t(n - 1)];
  // Made on first use and then shared by the instructions that stem from the same source line.
  if (!text) text = std::make_shared<const std::string>((*src_lines_)[size_t(n - 1)]);
  return text;
}

// Gives nullptr for an unknown position or a line outside the source; the program line then goes
// without a source.
std::shared_ptr<template_::SourceLine> Template::NewSourceLine(const yaml::filepos::PositionRef& pos) {
  if (!yaml::filepos::IsKnown(pos)) return nullptr;
  auto text = SourceCodeLine(yaml::filepos::LineNum(pos));
  if (!text) return nullptr;
  return template_::NewSourceLine(pos, std::move(text));
}

base::Result<std::shared_ptr<template_::CompiledTemplate>> Template::Compile(
    std::shared_ptr<yaml::meta::DocumentSet> docs) {
  doc_set_ = std::move(docs);
  nodes_ = std::make_shared<template_::Nodes>();
  // The root may pass a null parent because it is a node: Build reads the parent just for scalar
  // values.
  auto built = Build(PlainValue(doc_set_), nullptr, template_::RootParentTag, false);
  if (!built.ok()) return built.error();
  std::vector<Line> code;
  // Room for the three lines that wrap the body: the context type, the start and the end of the
  // context.
  code.reserve(built->size() + 3);
  code.push_back({instructions_->NewSetCtxType("yaml"), nullptr});
  code.push_back({instructions_->NewStartCtx("yaml"), nullptr});
  for (auto& l : *built) code.push_back(std::move(l));
  code.push_back({instructions_->NewEndCtxNone(), nullptr});
  // Both dialects are needed since BuildString puts text template lines among the YAML ones.
  template_::EvaluationCtxDialects dialects{
      {"yaml", std::make_shared<EvaluationCtx>(opts_.ImplicitMapKeyOverrides)},
      {"text", std::make_shared<texttemplate::EvaluationCtx>()},
  };
  return template_::NewCompiledTemplate(name_, std::move(code), instructions_, nodes_, std::move(dialects));
}

// Emits the lines of a value depth first. For a node these are its code, annotations, templated
// key, start, then value or children, and last the closing "end". For a scalar, parent_tag is the
// tag of the node that holds it.
base::Result<std::vector<Line>> Template::Build(const PlainValue& v, const Node* parent, NodeTag parent_tag,
                                                bool text_templates) {
  std::vector<Line> out;
  if (!v.IsNode()) {
    if (text_templates && v.IsString()) return BuildString(v.AsString(), *parent, parent_tag, false);
    out.push_back({instructions_->NewSetNode(parent_tag).WithDebug(DebugComment(*parent)),
                   NewSourceLine(parent->GetPosition())});
    return out;
  }
  Node& node = *v.AsNode();

  // Sort the comments by kind.
  Metas metas;
  yaml::meta::CommentSlice kept;
  for (const auto& c : node.GetComments()) {
    auto ann = NewTemplateAnnotationFromYAMLComment(*c, node.GetPosition(), opts_.IgnoreUnknownComments);
    if (!ann.ok()) return ann.error();
    if (ann->Name == template_::kAnnotationComment) continue;
    if (ann->Name == kAnnotationCode) {
      // Further code would fall inside the block just opened, between its header and the node it
      // is meant to enclose.
      if (metas.endCount > 0) {
        return base::Error(base::Sprintf("Unexpected code at %s after use of '*/end', expected YAML node",
                                         PosString(c->position)));
      }
      std::string code = ann->Content;
      // The indentation is kept around the rewritten keyword: "  if/end on:" becomes "  if on:",
      // and the "end" follows after the node's lines.
      std::string prefix = SpacePrefix(code);
      for (const auto& [written, becomes] : kBlockKeywords) {
        std::string from = prefix + std::string(written);
        if (code.starts_with(from)) {
          metas.endCount++;
          code.replace(0, from.size(), prefix + std::string(becomes));
          break;
        }
      }
      metas.CodeComments.push_back({code, c->position});
      continue;
    }
    if (ann->Name == kAnnotationValue) {
      yaml::List values = node.GetValues();
      // In "a: #@ x" the YAML value is null and gives way to the computed one; in "a: 1 #@ 2" both
      // are present and neither could win.
      if (!values.empty() && !values[0].IsNull()) {
        return base::Error(base::Sprintf(
            "Expected YAML node at %s to have either computed or YAML value, but found both", PosString(c->position)));
      }
      metas.ValueComments.push_back({ann->Content, c->position});
      continue;
    }
    ann->Position = c->position;
    metas.AnnotationPairs.emplace_back(c, *ann);
    kept.push_back(c);
  }

  std::shared_ptr<Node> copy = ShallowCopy(node);
  copy->SetComments(kept);
  NodeTag tag = nodes_->AddNode(PlainValue(copy), parent_tag);

  // Passed down to the children, so the annotation covers the strings of the whole subtree, not
  // just of its own node.
  bool templated = text_templates;
  for (const auto& [c, ann] : metas.AnnotationPairs) {
    if (ann.Name == kAnnotationTextTemplatedStrings) templated = true;
  }

  std::string debug = DebugComment(node);
  // Code goes ahead of the node's other lines, so that a loop or condition encloses them and its
  // variables are there for annotations, key and value.
  for (const auto& c : metas.CodeComments) {
    out.push_back({instructions_->NewCode(c.data), NewSourceLine(c.position)});
  }
  for (const auto& [c, ann] : metas.AnnotationPairs) {
    out.push_back({instructions_->NewStartNodeAnnotation(tag, ann).WithDebug(debug), NewSourceLine(c->position)});
  }
  if (node.type() == NodeType::kMapItem && templated) {
    const auto& key = static_cast<yaml::meta::MapItem&>(node).key;
    // Keys of other kinds, such as numbers, hold no template text.
    if (key.IsString()) {
      auto lines = BuildString(key.AsString(), node, tag, true);
      if (!lines.ok()) return lines.error();
      for (auto& l : *lines) out.push_back(std::move(l));
    }
  }
  out.push_back({instructions_->NewStartNode(tag).WithDebug(debug), NewSourceLine(node.GetPosition())});
  // A computed value replaces the walk over children, which would otherwise emit a line setting
  // the null that stands in the YAML.
  if (!metas.ValueComments.empty()) {
    for (const auto& c : metas.ValueComments) {
      out.push_back({instructions_->NewSetNodeValue(tag, c.data).WithDebug(debug), NewSourceLine(c.position)});
    }
  } else {
    for (const auto& child : node.GetValues()) {
      auto lines = Build(child, &node, tag, templated);
      if (!lines.ok()) return lines.error();
      for (auto& l : *lines) out.push_back(std::move(l));
    }
  }
  if (metas.NeedsEnd()) out.push_back({instructions_->NewCode("end"), nullptr});
  return out;
}

// Compiles the string as a text template into the same instruction and node sets, then turns its
// closing line into one that hands the finished text to the YAML node, as its key or its value.
base::Result<std::vector<Line>> Template::BuildString(const std::string& text, const Node& node, NodeTag tag,
                                                      bool as_key) {
  texttemplate::Parser parser;
  auto root = parser.ParseWithPosition(text, name_, node.GetPosition());
  if (!root.ok()) return root.error();
  auto lines = texttemplate::Template(name_).CompileInline(**root, *instructions_, *nodes_);
  if (!lines.ok()) return lines.error();
  // The closing call is recognised by its text, so the check fails if anything follows it in the
  // compiled lines.
  std::string end_code = instructions_->NewEndCtx().AsString();
  if (lines->empty() || lines->back().Instr.AsString() != end_code) {
    return base::Error(base::Sprintf("Expected last instruction to be endctx, but was %s",
                                     lines->empty() ? std::string("<nil>") : lines->back().Instr.AsString()));
  }
  std::string debug = DebugComment(node);
  auto last = as_key ? instructions_->NewSetMapItemKey(tag, end_code) : instructions_->NewSetNodeValue(tag, end_code);
  // The closing call becomes an argument of the new instruction: the text context ends and its
  // result goes to the node in one line.
  lines->back() = Line{last.WithDebug(debug), NewSourceLine(node.GetPosition())};
  // The YAML lines that follow need their own context type again after the text template.
  lines->push_back({instructions_->NewSetCtxType("yaml"), nullptr});

  // Show the template's own line, with the text piece as the selection.
  for (auto& l : *lines) {
    if (!l.Source || !yaml::filepos::IsKnown(l.Source->Position)) continue;
    auto whole = NewSourceLine(l.Source->Position);
    if (!whole) continue;
    whole->Selection = l.Source;
    l.Source = whole;
  }
  return lines;
}

}  // namespace qiz::yamltemplate
