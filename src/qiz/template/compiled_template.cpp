/*
 * Turns template lines into a Starlark program, runs it and returns its globals and root node.
 * InstructionSet writes the calls in the generated code, and Predeclared binds their names to
 * handlers working on ctxs_, the stack of open contexts. Eval wraps EvalInner, which takes or
 * compiles a program, clears the context state and runs it; during the run those calls open a
 * context, fill the innermost one and close it. The code is held as a maker function, a whole
 * source or split lines, and EnsureCode turns the first two into lines on demand.
 */
#include "qiz/template/compiled_template.h"

#include <algorithm>
#include <atomic>

#include "base/format.h"
#include "base/strings.h"
#include "qiz/core/core.h"
#include "starlark/resolve/resolve.h"
#include "starlark/syntax/parse.h"

namespace qiz::template_ {

using core::Raise;

// --- instructions -----------------------------------------------------------

Instruction WithArgs(const InstructionOp& op, const std::vector<std::string>& args) {
  // The arguments are pasted in as Starlark source, so a string must arrive already quoted. An op
  // named "f" with {"1", "None"} gives f(1, None).
  std::string code = op.Name + "(";
  for (size_t i = 0; i < args.size(); i++) {
    if (i) code += ", ";
    code += args[i];
  }
  code += ")";
  return Instruction(op, std::move(code));
}

namespace {
// Atomic, so sets built on different threads still get different numbers.
std::atomic<int64_t> instruction_set_counter{0};

std::string Quoted(std::string_view s) { return "\"" + std::string(s) + "\""; }
}  // namespace

// The number becomes part of each name: the first set gets "__qiz_tpl1_start_node", the second
// "__qiz_tpl2_start_node". Generated code therefore works only with the builtins bound from its
// own set.
InstructionSet::InstructionSet() : number_(++instruction_set_counter) {
  auto name = [this](const char* op) { return InstructionOp{base::Sprintf("__qiz_tpl%d_%s", number_, op)}; };
  SetCtxType = name("set_ctx_type");
  StartCtx = name("start_ctx");
  EndCtx = name("end_ctx");
  StartNodeAnnotation = name("start_node_annotation");
  CollectNodeAnnotation = name("collect_node_annotation");
  StartNode = name("start_node");
  SetNode = name("set_node");
  SetMapItemKey = name("set_map_item_key");
  ReplaceNode = name("replace_node");
}

Instruction InstructionSet::NewSetCtxType(std::string_view dialect) const {
  return WithArgs(SetCtxType, {Quoted(dialect)});
}
Instruction InstructionSet::NewStartCtx(std::string_view dialect) const { return WithArgs(StartCtx, {Quoted(dialect)}); }
Instruction InstructionSet::NewEndCtx() const { return WithArgs(EndCtx, {}); }
Instruction InstructionSet::NewEndCtxNone() const { return WithArgs(EndCtx, {"None"}); }

Instruction InstructionSet::NewStartNodeAnnotation(NodeTag tag, const Annotation& ann) const {
  std::string line = yaml::filepos::IsKnown(ann.Position) ? std::to_string(yaml::filepos::LineNum(ann.Position)) : "None";
  // The raw argument text becomes the argument list of a nested call, so Starlark itself sorts out
  // positional and keyword arguments. Content by=1 yields a collect call with (by=1), evaluated
  // before the outer call that receives its result.
  std::string collect = CollectNodeAnnotation.Name + "(" + ann.Content + ")";
  // The name comes from the template: it reaches the program only as an
  // escaped string literal.
  return WithArgs(StartNodeAnnotation, {tag.AsString(), starlark::Quote(ann.Name), line, collect});
}
Instruction InstructionSet::NewStartNode(NodeTag tag) const { return WithArgs(StartNode, {tag.AsString()}); }
Instruction InstructionSet::NewSetNode(NodeTag tag) const { return WithArgs(SetNode, {tag.AsString()}); }
Instruction InstructionSet::NewSetNodeValue(NodeTag tag, std::string_view code) const {
  // The parentheses keep the code a single argument: 1, 2 arrives as one tuple instead of as two
  // extra arguments.
  return WithArgs(SetNode, {tag.AsString(), "(" + std::string(code) + ")"});
}
Instruction InstructionSet::NewSetMapItemKey(NodeTag tag, std::string_view code) const {
  return WithArgs(SetMapItemKey, {tag.AsString(), "(" + std::string(code) + ")"});
}
// The op is left empty because this is the template's own code, not a call to a generated
// function.
Instruction InstructionSet::NewCode(std::string code) const { return Instruction(InstructionOp{}, std::move(code)); }

// --- source lines -----------------------------------------------------------

std::shared_ptr<SourceLine> NewSourceLine(yaml::filepos::PositionRef pos, std::string content) {
  return NewSourceLine(std::move(pos), std::make_shared<const std::string>(std::move(content)));
}

std::shared_ptr<SourceLine> NewSourceLine(yaml::filepos::PositionRef pos, std::shared_ptr<const std::string> text) {
  // Raise is used instead of an error result, so a caller must pass a known position.
  if (!yaml::filepos::IsKnown(pos)) Raise("Expected source line position to be known");
  return std::make_shared<SourceLine>(SourceLine{std::move(pos), std::move(text), nullptr});
}

std::vector<Line> NewCodeFromBytesAtPosition(std::string_view bytes, const yaml::filepos::PositionRef& start,
                                             const InstructionSet& set) {
  std::vector<Line> lines;
  lines.reserve(size_t(std::count(bytes.begin(), bytes.end(), '\n')) + 1);
  size_t i = 0;
  // The loop ends after the piece with no newline behind it, so "a\nb\n" gives three lines, the
  // last one empty, and empty input gives one empty line. Piece n is placed n lines after start.
  for (int64_t n = 0;; n++) {
    size_t nl = bytes.find('\n', i);
    std::string piece(bytes.substr(i, nl == std::string_view::npos ? std::string_view::npos : nl - i));
    auto pos = yaml::filepos::DeepCopyWithLineOffset(start, n);
    lines.push_back(Line{set.NewCode(piece), NewSourceLine(pos, piece)});
    if (nl == std::string_view::npos) break;
    i = nl + 1;
  }
  return lines;
}

std::vector<Line> NewCodeFromBytes(std::string_view bytes, const InstructionSet& set) {
  return NewCodeFromBytesAtPosition(bytes, yaml::filepos::NewPosition(1), set);
}

// --- programs of plain sources ---------------------------------------------

std::optional<starlark::Program> SourcePrograms::Take(std::string_view name, std::string_view source) {
  // Both the name and the full source must match. The entry is removed when taken, so a stored
  // program serves one later evaluation, and the one after that has to compile again.
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->name != name || it->source != source) continue;
    starlark::Program prog = std::move(it->prog);
    entries_.erase(it);
    return prog;
  }
  return std::nullopt;
}

void SourcePrograms::Add(std::string name, std::string source, starlark::Program prog) {
  entries_.push_back(Entry{std::move(name), std::move(source), std::move(prog)});
}

// --- compiled template ------------------------------------------------------

CompiledTemplate::CompiledTemplate(std::string name, std::vector<Line> code,
                                   std::shared_ptr<InstructionSet> instructions, std::shared_ptr<Nodes> nodes,
                                   EvaluationCtxDialects dialects)
    : name_(std::move(name)),
      code_(std::move(code)),
      instructions_(std::move(instructions)),
      nodes_(std::move(nodes)),
      dialects_(std::move(dialects)) {}

std::shared_ptr<CompiledTemplate> NewCompiledTemplate(std::string name, std::vector<Line> code,
                                                      std::shared_ptr<InstructionSet> instructions,
                                                      std::shared_ptr<Nodes> nodes, EvaluationCtxDialects dialects) {
  // Switches on the resolver's template dialect before a program of this template can be compiled.
  // Building through make_shared matters too: Predeclared relies on weak_from_this, and its
  // handlers raise if no shared_ptr owns the template.
  starlark::resolve::EnableTemplateDialect();
  return std::make_shared<CompiledTemplate>(std::move(name), std::move(code), std::move(instructions),
                                            std::move(nodes), std::move(dialects));
}

std::shared_ptr<CompiledTemplate> NewCompiledTemplateFromSource(std::string name, std::string source,
                                                                std::shared_ptr<InstructionSet> instructions) {
  auto t = NewCompiledTemplate(std::move(name), {}, std::move(instructions), std::make_shared<Nodes>(), {});
  // The source stays whole, and code_ stays empty until EnsureCode splits it. An evaluation can
  // therefore run straight from the text.
  t->source_ = std::move(source);
  return t;
}

std::shared_ptr<CompiledTemplate> NewCompiledTemplateForReports(std::string name,
                                                                std::function<std::vector<Line>()> make,
                                                                std::shared_ptr<InstructionSet> instructions) {
  auto t = NewCompiledTemplate(std::move(name), {}, std::move(instructions), std::make_shared<Nodes>(), {});
  // The maker is only stored here; it runs when the code is first asked for.
  t->make_code_ = std::move(make);
  return t;
}

// Changes the stored form although it is const, so it must have run before code_ is read directly.
// Once a source has been split, source_ is empty, and a later EvalInner no longer uses the program
// store.
void CompiledTemplate::EnsureCode() const {
  if (make_code_) {
    auto make = std::move(make_code_);
    // Cleared before the call, so the maker runs at most once, even if it throws.
    make_code_ = nullptr;
    code_ = make();
  }
  if (!source_) return;
  code_ = NewCodeFromBytes(*source_, *instructions_);
  source_.reset();
}

const std::vector<Line>& CompiledTemplate::Code() const {
  EnsureCode();
  return code_;
}

std::optional<Line> CompiledTemplate::CodeAtLine(int64_t line) const {
  EnsureCode();
  if (line < 1 || line > int64_t(code_.size())) return std::nullopt;
  return code_[size_t(line - 1)];
}

std::string CompiledTemplate::CodeAsString() const {
  // Only a pending maker is run here. A plain source is left whole, because EvalInner still needs
  // source_ as the key for the program store.
  if (make_code_) EnsureCode();
  std::string out;
  bool keep_indent = false;
  size_t i = 0;
  auto add = [&](std::string_view code) {
    // Counts lines instead of testing whether out is empty, so a blank first line still gets its
    // newline and line numbers do not shift.
    if (i++) out += '\n';
    out += keep_indent ? code : base::TrimLeftSpace(code);
    std::string_view trimmed = base::TrimSpace(code);
    // The line after a trailing backslash keeps its leading spaces, since they may lie inside a
    // string literal. Other lines lose theirs: "  x = 1 + \" followed by "    2" becomes "x = 1 +
    // \" and "    2".
    keep_indent = !trimmed.empty() && trimmed.back() == '\\';
  };
  if (source_) {
    // The lines NewCodeFromBytes would make, without making them.
    std::string_view bytes = *source_;
    out.reserve(bytes.size());
    for (size_t at = 0;;) {
      size_t nl = bytes.find('\n', at);
      add(bytes.substr(at, nl == std::string_view::npos ? std::string_view::npos : nl - at));
      if (nl == std::string_view::npos) break;
      at = nl + 1;
    }
    return out;
  }
  for (const Line& l : code_) add(l.Instr.AsString());
  return out;
}

std::string CompiledTemplate::DebugCodeAsString() const {
  std::string out = "src:  tmpl: code: | srccode";
  EnsureCode();
  for (size_t i = 0; i < code_.size(); i++) {
    const Line& l = code_[i];
    std::string src = l.Source ? yaml::filepos::As4DigitString(l.Source->Position) : "????";
    out += base::Sprintf("\n%s: %4d: %s | %s", src, int64_t(i + 1), l.Instr.AsString(),
                         l.Source ? l.Source->Content() : std::string());
  }
  return out;
}

EvaluationCtx& CompiledTemplate::Innermost() {
  // The reference returned below is good only while that context stays on the stack; the end
  // handler pops it.
  if (ctxs_.empty()) Raise("expected an open template context");
  return *ctxs_.back();
}

starlark::StringDict CompiledTemplate::Predeclared() {
  // The handlers hold a weak pointer, so a builtin that outlives the run does not keep the
  // template alive. Calling one after the template is gone raises.
  std::weak_ptr<CompiledTemplate> weak = weak_from_this();
  auto self = [weak]() {
    auto t = weak.lock();
    if (!t) Raise("expected compiled template to be alive");
    return t;
  };
  auto builtin = [](const InstructionOp& op, core::StarlarkFunc f) {
    return starlark::NewBuiltin(op.Name, core::ErrWrapper(std::move(f)));
  };
  starlark::StringDict pre;
  pre.Set(instructions_->SetCtxType.Name,
          builtin(instructions_->SetCtxType, [](starlark::Thread&, const starlark::Builtin&, Args, Kwargs)
                      -> base::Result<Value> { return Value::None(); }));
  pre.Set(instructions_->StartCtx.Name,
          builtin(instructions_->StartCtx, [self](starlark::Thread&, const starlark::Builtin&, Args args, Kwargs)
                      -> base::Result<Value> {
            auto t = self();
            if (args.empty()) Raise("expected dialect name argument");
            auto name = core::NewStarlarkValue(args[0]).AsString();
            if (!name.ok()) return name.error();
            std::shared_ptr<EvaluationCtxDialect> dialect;
            // A name with no registered dialect leaves the pointer null, and the context is opened
            // all the same.
            if (auto it = t->dialects_.find(*name); it != t->dialects_.end()) dialect = it->second;
            auto ctx = std::make_shared<EvaluationCtx>(dialect, t->nodes_);
            t->ctxs_.push_back(ctx);
            // The first outermost context becomes the root. Nested ones see a larger stack, and
            // later outermost ones find root_ctx_ set. The extra reference keeps it alive after
            // the pop, for EvalInner to read its root node.
            if (t->ctxs_.size() == 1 && !t->root_ctx_) t->root_ctx_ = ctx;
            return Value::None();
          }));
  pre.Set(instructions_->EndCtx.Name,
          builtin(instructions_->EndCtx, [self](starlark::Thread&, const starlark::Builtin&, Args args, Kwargs)
                      -> base::Result<Value> {
            auto t = self();
            if (t->ctxs_.empty()) Raise("unexpected ctx end");
            // Finish comes before the root node is read and before the pop.
            t->ctxs_.back()->Finish();
            Value result;
            // An explicit argument replaces the root node as the call's value; NewEndCtxNone uses
            // this to make the call return None.
            if (args.size() == 1) {
              result = args[0];
            } else if (args.empty()) {
              result = t->ctxs_.back()->RootNodeAsStarlarkValue();
            } else {
              return base::Error("expected zero or one argument");
            }
            t->ctxs_.pop_back();
            return result;
          }));
  auto forward = [&](const InstructionOp& op, auto method) {
    pre.Set(op.Name, builtin(op, [self, method](starlark::Thread&, const starlark::Builtin&, Args args,
                                                 Kwargs kwargs) -> base::Result<Value> {
              // The innermost context is looked up at call time, not when the builtin is made.
              // With no open context this raises, even for the collect call, which ignores the
              // context it is given.
              return method(self()->Innermost(), args, kwargs);
            }));
  };
  forward(instructions_->StartNodeAnnotation,
          [](EvaluationCtx& c, Args a, Kwargs) { return c.TplStartNodeAnnotation(a); });
  forward(instructions_->CollectNodeAnnotation, [](EvaluationCtx&, Args a, Kwargs k) -> base::Result<Value> {
    return EvaluationCtx::TplCollectNodeAnnotation(a, k);
  });
  forward(instructions_->StartNode, [](EvaluationCtx& c, Args a, Kwargs) { return c.TplStartNode(a); });
  forward(instructions_->SetNode, [](EvaluationCtx& c, Args a, Kwargs) { return c.TplSetNode(a); });
  forward(instructions_->SetMapItemKey, [](EvaluationCtx& c, Args a, Kwargs) { return c.TplSetMapItemKey(a); });
  return pre;
}

base::Result<Value> CompiledTemplate::TplReplaceNode(Args args) { return Innermost().TplReplace(args); }

base::Result<EvalResult> CompiledTemplate::Eval(starlark::Thread& thread, CompiledTemplateLoader* loader) {
  base::Result<EvalResult> r = base::Error("unset");
  try {
    r = EvalInner(thread);
  } catch (const core::Panic& p) {
    // A panic that carries an error passes it on; otherwise its text is marked with "(p)". Either
    // way it then takes the same path as an ordinary failure, through
    // NewCompiledTemplateMultiError.
    r = p.has_error() ? p.error() : base::Error("(p) " + p.text());
  }
  if (!r.ok()) return NewCompiledTemplateMultiError(r.error(), loader);
  // Names starting with "_" are collected first and erased afterwards, so the dictionary does not
  // change while ForEach walks it.
  std::vector<std::string> hidden;
  r->globals.ForEach([&](const std::string& k, const Value&) {
    if (k.starts_with("_")) hidden.push_back(k);
  });
  for (const auto& k : hidden) r->globals.Erase(k);
  return r;
}

base::Result<EvalResult> CompiledTemplate::EvalInner(starlark::Thread& thread) {
  starlark::StringDict pre;
  if (nodes_) pre = Predeclared();

  // Plain source compiles alike under every instruction set unless it names
  // the generated functions itself.
  bool reusable = programs_ && source_ && source_->find("__qiz_tpl") == std::string::npos;
  std::optional<starlark::Program> prog;
  // On a hit, parsing, context insertion and compilation are all skipped.
  if (reusable) prog = programs_->Take(name_, *source_);
  if (!prog) {
    auto file = starlark::syntax::Parse(name_, CodeAsString(), starlark::syntax::kBlockSyntax);
    if (!file.ok()) return file.error();
    // Has to run between parsing and FromFile, because it works on the syntax tree that FromFile
    // compiles.
    ProgramAST(file->get(), instructions_.get()).InsertTplCtxs();
    auto compiled = starlark::Program::FromFile(file->get(), [&pre](std::string_view n) { return pre.Has(n); });
    if (!compiled.ok()) return compiled.error();
    // The compiled program stands alone; the syntax tree (large for
    // data-heavy files) goes before the program runs.
    file->reset();
    prog = std::move(*compiled);
    // Stores the program before it runs, so even a failed run leaves it for the next evaluation
    // with the same name and source.
    if (reusable) programs_->Add(name_, *source_, *prog);
  }

  // The handlers change both members during Init, and a failed earlier run may have left contexts
  // open, so they are cleared first.
  root_ctx_.reset();
  ctxs_.clear();

  base::Error err;
  starlark::StringDict globals = prog->Init(thread, pre, &err);
  // Checked before the stack, since a program that stops midway can leave contexts open and its
  // own error is the one to report.
  if (err) return err;
  globals.Freeze();
  if (!ctxs_.empty()) Raise("expected all ctxs to end");
  EvalResult res;
  res.globals = std::move(globals);
  // A program that opened no context leaves res.value at its default.
  if (root_ctx_) res.value = root_ctx_->RootNode();
  return res;
}

}  // namespace qiz::template_
