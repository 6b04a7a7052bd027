/*
 * Turns text with code between "(@" and "@)" into a program that builds the output text. The
 * parser splits the input into alternating text and code nodes; the compiler trims text where a
 * marker asks for it, registers the nodes that give output and emits the lines that start and fill
 * them. When the program runs, the EvaluationCtx here acts as the "text" dialect and joins the
 * finished root into one string. Trimming changes the parsed text nodes in place.
 */
#include "qiz/texttemplate/texttemplate.h"

#include "base/format.h"
#include "base/strings.h"
#include "qiz/core/core.h"

namespace qiz::texttemplate {

using core::Raise;
using template_::Line;

namespace {

yaml::PlainValue Host(std::shared_ptr<yaml::HostValue> h) { return yaml::PlainValue(std::move(h)); }

// Gives a copied node its own annotations. A slot that cannot be deep-copied becomes null in the
// copy instead of being shared.
yaml::PlainValue CopyAnnotations(const yaml::PlainValue& a) {
  if (a.IsHost() && a.AsHost()->HasDeepCopy()) return a.AsHost()->DeepCopyAsInterface();
  return yaml::PlainValue();
}

size_t DecodeAt(std::string_view s, size_t i, uint32_t* r) {
  base::DecodedRune d = base::DecodeRuneAt(s, i);
  *r = d.rune;
  return d.size;
}

}  // namespace

// --- nodes ------------------------------------------------------------------

base::Error NodeText::AddValue(yaml::PlainValue v) {
  // A string replaces the content and is not appended to it; other values are ignored without an
  // error, unlike in SetValue.
  if (v.IsString()) Content = v.AsString();
  return {};
}

base::Error NodeText::SetValue(yaml::PlainValue v) {
  // Nothing is converted: 5 gives this error, while `str(5)` sets "5".
  if (!v.IsString()) {
    return base::Error(base::Sprintf("cannot set non-string value (%s), consider using str(...) to convert to string",
                                     yaml::GoTypeName(v)));
  }
  Content = v.AsString();
  return {};
}

yaml::PlainValue NodeText::DeepCopyNode() const {
  auto c = std::make_shared<NodeText>(Position, Content);
  c->annotations = CopyAnnotations(annotations);
  return Host(c);
}

std::string NodeRoot::AsString() const {
  std::string out;
  for (const auto& item : Items) {
    // AddValue accepts any value, so the kind is checked only here, when the tree is read.
    auto* t = item.IsHost() ? dynamic_cast<NodeText*>(item.AsHost().get()) : nullptr;
    if (!t) Raise(base::Sprintf("unknown node type %s", yaml::GoTypeName(item)));
    out += t->Content;
  }
  return out;
}

base::Error NodeRoot::AddValue(yaml::PlainValue v) {
  Items.push_back(std::move(v));
  return {};
}

base::Error NodeRoot::SetValue(yaml::PlainValue) { return base::Error("cannot set value on a noderoot"); }

yaml::PlainValue NodeRoot::DeepCopyNode() const {
  auto c = std::make_shared<NodeRoot>();
  for (const auto& item : Items) {
    auto* n = item.IsHost() ? dynamic_cast<EvaluationNodeImpl*>(item.AsHost().get()) : nullptr;
    if (!n) Raise(base::Sprintf("unknown node type %s", yaml::GoTypeName(item)));
    c->Items.push_back(n->DeepCopyNode());
  }
  c->annotations = CopyAnnotations(annotations);
  return Host(c);
}

// --- code meta --------------------------------------------------------------

bool NodeCodeMeta::ShoudTrimSpaceLeft() const { return c_.Content.starts_with("-"); }
// The dash stands right before "@)", so `(@ x -@)` has the content " x -". A lone "-" asks for
// trimming on both sides.
bool NodeCodeMeta::ShouldTrimSpaceRight() const { return c_.Content.ends_with("-"); }
bool NodeCodeMeta::ShouldPrint() const { return c_.Content.starts_with("=") || c_.Content.starts_with("-="); }

// "-= name -" loses "-=" and then the last dash, which leaves " name ". The two-character marker
// is tested first; otherwise only its dash would go and "=" would stay in the code.
std::string NodeCodeMeta::Code() const {
  std::string_view s = c_.Content;
  if (s.starts_with("-=")) s.remove_prefix(2);
  if (s.starts_with("=")) s.remove_prefix(1);
  if (s.starts_with("-")) s.remove_prefix(1);
  if (s.ends_with("-")) s.remove_suffix(1);
  return std::string(s);
}

// --- parser -----------------------------------------------------------------

base::Result<std::shared_ptr<NodeRoot>> Parser::Parse(std::string_view data, std::string_view name) {
  associated_name_ = std::string(name);
  return ParseAt(data, 1);
}

base::Result<std::shared_ptr<NodeRoot>> Parser::ParseWithPosition(std::string_view data, std::string_view name,
                                                                  const yaml::filepos::PositionRef& start) {
  associated_name_ = std::string(name);
  return ParseAt(data, yaml::filepos::IsKnown(start) ? yaml::filepos::LineNum(start) : 1);
}

base::Result<std::shared_ptr<NodeRoot>> Parser::ParseAt(std::string_view data, int64_t line) {
  auto pos = [this](int64_t l) {
    auto p = yaml::filepos::NewPosition(l);
    p->SetFile(associated_name_);
    return p;
  };
  auto root = std::make_shared<NodeRoot>();
  // Either text or code is set, never both, and that decides which marker is allowed next. Since
  // parsing starts and ends with text, a text node, perhaps empty, stands between any two code
  // nodes.
  std::shared_ptr<NodeText> text = std::make_shared<NodeText>(pos(line), "", 0);
  std::shared_ptr<NodeCode> code;
  int64_t col = 1;
  uint32_t prev = 0;
  bool has_prev = false;
  size_t i = 0;
  while (i < data.size()) {
    uint32_t r;
    size_t n = DecodeAt(data, i, &r);
    if (has_prev && prev == '(' && r == '@') {
      if (code) return base::Error(base::Sprintf("Unexpected code opening '(@' at line %d col %d", line, col));
      // At the "@" the offset i is one past the "(", hence i - 1. For "a(@= x @)b" the marker is
      // seen at i = 2, so the text is "a" and the code starts at 3. The close is seen at i = 8,
      // which gives 8 - 1 - 3 = 4 characters, "= x ".
      text->Content = std::string(data.substr(text->start_offset, i - 1 - text->start_offset));
      root->Items.push_back(Host(text));
      code = std::make_shared<NodeCode>(pos(line), i + n);
      text.reset();
      // The "@" cannot also start a closing marker.
      r = 0;
    } else if (has_prev && prev == '@' && r == ')') {
      if (!code) return base::Error(base::Sprintf("Unexpected code closing '@)' at line %d col %d", line, col));
      code->Content = std::string(data.substr(code->start_offset, i - 1 - code->start_offset));
      root->Items.push_back(Host(code));
      text = std::make_shared<NodeText>(pos(line), "", i + n);
      code.reset();
      r = 0;
    }
    if (data[i] == '\n') {
      line++;
      col = 1;
    } else {
      col++;
    }
    prev = r;
    has_prev = true;
    i += n;
  }
  // The position reported is the end of the input, not the place where the code was opened.
  if (code) return base::Error(base::Sprintf("Missing code closing '@)' at line %d col %d", line, col));
  text->Content = std::string(data.substr(text->start_offset));
  root->Items.push_back(Host(text));
  return root;
}

// --- compiler ---------------------------------------------------------------

base::Result<std::shared_ptr<template_::CompiledTemplate>> Template::Compile(const NodeRoot& root) {
  auto set = std::make_shared<template_::InstructionSet>();
  auto nodes = std::make_shared<template_::Nodes>();
  auto lines = CompileInline(root, *set, *nodes);
  if (!lines.ok()) return lines.error();
  template_::EvaluationCtxDialects dialects{{"text", std::make_shared<EvaluationCtx>()}};
  return template_::NewCompiledTemplate(name_, std::move(*lines), set, nodes, std::move(dialects));
}

base::Result<std::vector<Line>> Template::CompileInline(const NodeRoot& root, const template_::InstructionSet& set,
                                                        template_::Nodes& nodes) {
  std::vector<Line> lines;
  // An empty root is registered, not the parsed one; the running program fills a copy of it.
  auto root_tag = nodes.AddRootNode(Host(std::make_shared<NodeRoot>()));
  lines.push_back({set.NewSetCtxType("text"), nullptr});
  lines.push_back({set.NewStartCtx("text"), nullptr});
  lines.push_back({set.NewStartNode(root_tag), nullptr});

  bool trim_next = false;
  NodeText* prev_text = nullptr;
  for (const auto& item : root.Items) {
    if (auto* code = dynamic_cast<NodeCode*>(item.AsHost().get())) {
      NodeCodeMeta meta(*code);
      trim_next = meta.ShouldTrimSpaceRight();
      if (meta.ShoudTrimSpaceLeft() && prev_text) {
        // This text was registered one step earlier, so the trim relies on the registry holding
        // the same node object.
        prev_text->Content = std::string(base::TrimRightUnicodeSpace(prev_text->Content));
      }
      prev_text = nullptr;
      if (meta.ShouldPrint()) {
        // Printed code has no text of its own, so an empty node is registered and the set line
        // fills it from the expression. Other code adds only its lines and no node.
        auto tag = nodes.AddNode(Host(std::make_shared<NodeText>(code->Position, "")), root_tag);
        auto src = template_::NewSourceLine(code->Position, code->Content);
        lines.push_back({set.NewStartNode(tag), src});
        lines.push_back({set.NewSetNodeValue(tag, meta.Code()), src});
      } else {
        for (auto& l : template_::NewCodeFromBytesAtPosition(meta.Code(), code->Position, set)) {
          lines.push_back(std::move(l));
        }
      }
      continue;
    }
    auto text = std::dynamic_pointer_cast<NodeText>(item.AsHost());
    // The left trim is known before the text is registered, while a right trim is known only at
    // the next code node.
    if (trim_next) text->Content = std::string(base::TrimLeftUnicodeSpace(text->Content));
    auto tag = nodes.AddNode(item, root_tag);
    auto src = template_::NewSourceLine(text->Position, text->Content);
    lines.push_back({set.NewStartNode(tag), src});
    lines.push_back({set.NewSetNode(tag), src});
    trim_next = false;
    prev_text = text.get();
  }
  // Ends the context started above; a program that leaves one open fails.
  lines.push_back({set.NewEndCtx(), nullptr});
  return lines;
}

// --- dialect ----------------------------------------------------------------

base::Error EvaluationCtx::Replace(const std::vector<template_::EvaluationNode>&, const yaml::PlainValue&) {
  return base::Error("unsupported operation");
}

base::Error EvaluationCtx::SetMapItemKey(const template_::EvaluationNode&, const yaml::PlainValue&) {
  return base::Error("unsupported operation");
}

bool EvaluationCtx::ShouldWrapRootValue(const yaml::PlainValue& node) {
  return !(node.IsHost() && dynamic_cast<NodeRoot*>(node.AsHost().get()));
}

// The root becomes a single string, its items joined in order. Any other kind of root is an
// internal failure.
starlark::Value EvaluationCtx::WrapRootValue(const yaml::PlainValue& node) {
  auto* root = node.IsHost() ? dynamic_cast<NodeRoot*>(node.AsHost().get()) : nullptr;
  if (!root) Raise(base::Sprintf("Unexpected root value %s", yaml::GoTypeName(node)));
  return starlark::MakeString(root->AsString());
}

}  // namespace qiz::texttemplate
