// Text templates: plain text with Starlark between "(@" and "@)".
//
//   "(@= name @)"      prints an expression (it must give a string)
//   "(@ for x in l: @)...(@ end @)"   plain code around text
//   "(@- ... -@)"      trims the white space before / after the code piece
//
//   auto root = Parser().Parse(bytes, "t.txt");
//   auto tpl = Template("t.txt").Compile(*root);   // a CompiledTemplate
//
// Thread-safety: single-threaded; a parse result is compiled once (the
// trimming changes its pieces).
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "qiz/template/compiled_template.h"
#include "qiz/template/evaluation_ctx.h"
#include "yaml/position.h"

namespace qiz::texttemplate {

using template_::EvaluationNodeImpl;

class NodeText final : public EvaluationNodeImpl {
 public:
  NodeText(yaml::filepos::PositionRef pos, std::string content, size_t start = 0)
      : Position(std::move(pos)), Content(std::move(content)), start_offset(start) {}
  yaml::filepos::PositionRef Position;
  std::string Content;
  yaml::PlainValue annotations;
  size_t start_offset;

  base::Error AddValue(yaml::PlainValue v) override;
  yaml::PlainValue DeepCopyNode() const override;
  yaml::PlainValue GetAnnotations() const override { return annotations; }
  yaml::List GetValues() const override { return {yaml::PlainValue(Content)}; }
  void ResetValue() override { Content.clear(); }
  void SetAnnotations(yaml::PlainValue v) override { annotations = std::move(v); }
  base::Error SetValue(yaml::PlainValue v) override;
  std::string TypeName() const override { return "*texttemplate.NodeText"; }
};

class NodeCode final : public yaml::HostValue {
 public:
  NodeCode(yaml::filepos::PositionRef pos, size_t start) : Position(std::move(pos)), start_offset(start) {}
  yaml::filepos::PositionRef Position;
  std::string Content;
  size_t start_offset;
  std::string TypeName() const override { return "*texttemplate.NodeCode"; }
};

// The modifiers written at the edges of a code piece.
class NodeCodeMeta {
 public:
  explicit NodeCodeMeta(const NodeCode& c) : c_(c) {}
  bool ShoudTrimSpaceLeft() const;
  bool ShouldTrimSpaceRight() const;
  bool ShouldPrint() const;
  std::string Code() const;

 private:
  const NodeCode& c_;
};

class NodeRoot final : public EvaluationNodeImpl {
 public:
  // NodeText and NodeCode pieces (only NodeText after evaluation).
  std::vector<yaml::PlainValue> Items;
  yaml::PlainValue annotations;

  std::string AsString() const;
  base::Error AddValue(yaml::PlainValue v) override;
  yaml::PlainValue DeepCopyNode() const override;
  yaml::PlainValue GetAnnotations() const override { return annotations; }
  yaml::List GetValues() const override { return Items; }
  void ResetValue() override { Items.clear(); }
  void SetAnnotations(yaml::PlainValue v) override { annotations = std::move(v); }
  base::Error SetValue(yaml::PlainValue v) override;
  std::string TypeName() const override { return "*texttemplate.NodeRoot"; }
};

class Parser {
 public:
  base::Result<std::shared_ptr<NodeRoot>> Parse(std::string_view data, std::string_view name);
  base::Result<std::shared_ptr<NodeRoot>> ParseWithPosition(std::string_view data, std::string_view name,
                                                            const yaml::filepos::PositionRef& start);

 private:
  base::Result<std::shared_ptr<NodeRoot>> ParseAt(std::string_view data, int64_t line);
  std::string associated_name_;
};

class Template {
 public:
  explicit Template(std::string name) : name_(std::move(name)) {}
  base::Result<std::shared_ptr<template_::CompiledTemplate>> Compile(const NodeRoot& root);
  base::Result<std::vector<template_::Line>> CompileInline(const NodeRoot& root,
                                                           const template_::InstructionSet& set,
                                                           template_::Nodes& nodes);

 private:
  std::string name_;
};

// The text dialect of the evaluation context.
class EvaluationCtx final : public template_::EvaluationCtxDialect {
 public:
  base::Error PrepareNode(const template_::EvaluationNode&, const template_::EvaluationNode&) override { return {}; }
  base::Error Replace(const std::vector<template_::EvaluationNode>&, const yaml::PlainValue&) override;
  base::Error SetMapItemKey(const template_::EvaluationNode&, const yaml::PlainValue&) override;
  bool ShouldWrapRootValue(const yaml::PlainValue& node) override;
  starlark::Value WrapRootValue(const yaml::PlainValue& node) override;
};

}  // namespace qiz::texttemplate
