// Compiled templates: a Starlark program whose lines interleave the author's
// code with calls of generated functions that drive the evaluation context.
//
//   auto set = std::make_shared<InstructionSet>();       // names __qiz_tpl<N>_*
//   std::vector<Line> code = {...};
//   auto tpl = NewCompiledTemplate("t.yml", code, set, nodes, dialects);
//   base::Result<EvalResult> r = tpl->Eval(thread, loader);
//
// Evaluation errors come back as a report that maps program positions to the
// template's source lines (see CompiledTemplateMultiError).
//
// Thread-safety: the instruction-set counter is process-wide and atomic; a
// compiled template serves one evaluation at a time.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "qiz/template/annotations.h"
#include "qiz/template/evaluation_ctx.h"
#include "starlark/function.h"
#include "starlark/syntax/ast.h"
#include "starlark/thread.h"
#include "yaml/position.h"

namespace qiz::template_ {

struct InstructionOp {
  std::string Name;
};

class Instruction {
 public:
  Instruction() = default;
  Instruction(InstructionOp op, std::string code) : op_(std::move(op)), code_(std::move(code)) {}
  const InstructionOp& Op() const { return op_; }
  const std::string& AsString() const { return code_; }
  Instruction WithDebug(std::string_view text) const { return Instruction(op_, code_ + " # " + std::string(text)); }

 private:
  InstructionOp op_;
  std::string code_;
};

// "%s(%s)" of the op's name and the arguments joined by ", ".
Instruction WithArgs(const InstructionOp& op, const std::vector<std::string>& args);

class InstructionSet {
 public:
  // Takes the next number of the process-wide counter (the first set is 1).
  InstructionSet();
  int64_t number() const { return number_; }

  InstructionOp SetCtxType, StartCtx, EndCtx, StartNodeAnnotation, CollectNodeAnnotation, StartNode, SetNode,
      SetMapItemKey, ReplaceNode;

  Instruction NewSetCtxType(std::string_view dialect) const;
  Instruction NewStartCtx(std::string_view dialect) const;
  Instruction NewEndCtx() const;
  Instruction NewEndCtxNone() const;
  Instruction NewStartNodeAnnotation(NodeTag tag, const Annotation& ann) const;
  Instruction NewStartNode(NodeTag tag) const;
  Instruction NewSetNode(NodeTag tag) const;
  Instruction NewSetNodeValue(NodeTag tag, std::string_view code) const;
  Instruction NewSetMapItemKey(NodeTag tag, std::string_view code) const;
  Instruction NewCode(std::string code) const;

 private:
  int64_t number_;
};

// A line of a template's source. Every piece of one source line shares its
// text, so a line of many pieces is held once.
struct SourceLine {
  yaml::filepos::PositionRef Position;
  std::shared_ptr<const std::string> Text;
  std::shared_ptr<SourceLine> Selection;
  const std::string& Content() const { return *Text; }
};
// Internal failure "Expected source line position to be known" without a line.
std::shared_ptr<SourceLine> NewSourceLine(yaml::filepos::PositionRef pos, std::string content);
std::shared_ptr<SourceLine> NewSourceLine(yaml::filepos::PositionRef pos, std::shared_ptr<const std::string> text);

struct Line {
  Instruction Instr;
  std::shared_ptr<SourceLine> Source;  // absent for generated lines
};

std::vector<Line> NewCodeFromBytesAtPosition(std::string_view bytes, const yaml::filepos::PositionRef& start,
                                             const InstructionSet& set);
std::vector<Line> NewCodeFromBytes(std::string_view bytes, const InstructionSet& set);

using EvaluationCtxDialectName = std::string;
using EvaluationCtxDialects = std::map<EvaluationCtxDialectName, std::shared_ptr<EvaluationCtxDialect>>;

class CompiledTemplate;

// Programs compiled from plain Starlark sources, by file name and text. A data
// file that is both loaded and evaluated for its exports is parsed and
// compiled once; every evaluation still runs it afresh. A kept program goes
// to the evaluation that reuses it, so large data programs are not held
// beyond their second run.
class SourcePrograms {
 public:
  std::optional<starlark::Program> Take(std::string_view name, std::string_view source);
  void Add(std::string name, std::string source, starlark::Program prog);
  void Clear() { entries_.clear(); }

 private:
  struct Entry {
    std::string name, source;
    starlark::Program prog;
  };
  std::vector<Entry> entries_;
};

// The template loader: finds compiled templates by name (error reports) and
// serves load().
class CompiledTemplateLoader {
 public:
  virtual ~CompiledTemplateLoader() = default;
  virtual base::Result<std::shared_ptr<CompiledTemplate>> FindCompiledTemplate(std::string_view name) = 0;
  virtual base::Result<starlark::StringDict> Load(starlark::Thread& thread, std::string_view module) = 0;
};

struct EvalResult {
  starlark::StringDict globals;
  yaml::PlainValue value;  // the first context's root node; null when none started
};

class CompiledTemplate : public std::enable_shared_from_this<CompiledTemplate> {
 public:
  CompiledTemplate(std::string name, std::vector<Line> code, std::shared_ptr<InstructionSet> instructions,
                   std::shared_ptr<Nodes> nodes, EvaluationCtxDialects dialects);

  const std::string& Name() const { return name_; }
  const std::vector<Line>& Code() const;
  // The line numbered like the position (from 1), absent beyond the end.
  std::optional<Line> CodeAtLine(int64_t line) const;
  std::string CodeAsString() const;
  std::string DebugCodeAsString() const;

  base::Result<EvalResult> Eval(starlark::Thread& thread, CompiledTemplateLoader* loader);
  // Where a template of plain source finds and keeps its compiled program.
  void UsePrograms(SourcePrograms* programs) { programs_ = programs; }
  // The replace function of the template module.
  base::Result<Value> TplReplaceNode(Args args);

 private:
  base::Result<EvalResult> EvalInner(starlark::Thread& thread);
  starlark::StringDict Predeclared();
  EvaluationCtx& Innermost();

  friend std::shared_ptr<CompiledTemplate> NewCompiledTemplateFromSource(std::string name, std::string source,
                                                                        std::shared_ptr<InstructionSet> instructions);
  friend std::shared_ptr<CompiledTemplate> NewCompiledTemplateForReports(std::string name,
                                                                        std::function<std::vector<Line>()> make,
                                                                        std::shared_ptr<InstructionSet> instructions);
  // Lines of a template made from plain source are built on first use.
  void EnsureCode() const;

  std::string name_;
  mutable std::vector<Line> code_;
  mutable std::optional<std::string> source_;  // set until code_ is built from it
  mutable std::function<std::vector<Line>()> make_code_;  // set until code_ is made by it
  std::shared_ptr<InstructionSet> instructions_;
  std::shared_ptr<Nodes> nodes_;
  EvaluationCtxDialects dialects_;
  std::shared_ptr<EvaluationCtx> root_ctx_;
  std::vector<std::shared_ptr<EvaluationCtx>> ctxs_;
  SourcePrograms* programs_ = nullptr;
};

// A template of plain Starlark source, without nodes. Its lines (one per
// source line, from line 1) are made only when asked for: mostly they serve
// error reports only, and data files run to many thousands of lines.
std::shared_ptr<CompiledTemplate> NewCompiledTemplateFromSource(std::string name, std::string source,
                                                                std::shared_ptr<InstructionSet> instructions);

// A template that was not evaluated through its program but stands for it in
// error reports (FindCompiledTemplate): its lines are made by `make` when a
// report first asks for them. It is not to be evaluated.
std::shared_ptr<CompiledTemplate> NewCompiledTemplateForReports(std::string name,
                                                                std::function<std::vector<Line>()> make,
                                                                std::shared_ptr<InstructionSet> instructions);

// Switches the interpreter's dialect on for good.
std::shared_ptr<CompiledTemplate> NewCompiledTemplate(std::string name, std::vector<Line> code,
                                                      std::shared_ptr<InstructionSet> instructions,
                                                      std::shared_ptr<Nodes> nodes, EvaluationCtxDialects dialects);

// Rewrites functions whose bodies build template nodes so that every call
// runs in a context of its own.
class ProgramAST {
 public:
  ProgramAST(starlark::syntax::File* f, const InstructionSet* instructions) : f_(f), instructions_(instructions) {}
  void InsertTplCtxs();

 private:
  void Stmts(std::vector<starlark::syntax::Stmt*>& stmts);
  void Stmt(starlark::syntax::Stmt*& s);
  void Expr(starlark::syntax::Expr* e);
  void Def(starlark::syntax::DefStmt* d);
  starlark::syntax::Expr* EndCtxCall(starlark::syntax::Expr* arg);

  starlark::syntax::File* f_;
  const InstructionSet* instructions_;
  std::vector<bool> def_nesting_uses_tpl_;
  bool scanning_ = false;  // deciding marks only; nothing is rewritten
  starlark::syntax::Literal* ctx_type_ = nullptr;
};

// One reported error and its positions.
struct CompiledTemplateErrorPosition {
  std::string Filename;
  std::string ContextName;
  std::optional<Line> TemplateLine;
  std::optional<Line> BeforeTemplateLine;
  std::optional<Line> AfterTemplateLine;
};
struct CompiledTemplateError {
  std::vector<CompiledTemplateErrorPosition> Positions;
  std::string Msg;
};

// The payload of the error Eval returns; its message is the report text.
struct CompiledTemplateMultiError : base::ErrorPayload {
  std::vector<CompiledTemplateError> errs;
  std::string Error() const;
};
base::Error NewCompiledTemplateMultiError(const base::Error& err, CompiledTemplateLoader* loader);

}  // namespace qiz::template_
