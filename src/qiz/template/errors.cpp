// Error reports that map program positions back to template source lines.
#include <re2/re2.h>

#include "base/format.h"
#include "qiz/core/core.h"
#include "qiz/template/compiled_template.h"
#include "starlark/resolve/resolve.h"

namespace qiz::template_ {

namespace {

std::optional<Line> FindClosestLine(const CompiledTemplate& t, int64_t line, int64_t step) {
  for (int64_t n = line + step; n > 0; n += step) {
    auto l = t.CodeAtLine(n);
    if (!l) return std::nullopt;
    if (l->Source) return l;
  }
  return std::nullopt;
}

CompiledTemplateErrorPosition BuildPos(CompiledTemplateLoader* loader, std::string_view file, int64_t line) {
  CompiledTemplateErrorPosition pos;
  if (line == 0) return pos;
  if (!loader) core::Raise(base::Sprintf("Expected to find compiled template: %s", "no loader"));
  auto tpl = loader->FindCompiledTemplate(file);
  if (!tpl.ok()) core::Raise(base::Sprintf("Expected to find compiled template: %s", tpl.error().Message()));
  auto tl = (*tpl)->CodeAtLine(line);
  // A lone carriage return ends a line for the interpreter but not for the
  // template's line table, so a position can lie past the table's end: the
  // error then goes out without a source line rather than taking the run down.
  if (!tl) return pos;
  pos.Filename = std::string(file);
  pos.TemplateLine = tl;
  // The neighbours are looked up for every position, but Error() prints them only when the line
  // itself was generated and has no source.
  pos.BeforeTemplateLine = FindClosestLine(**tpl, line, -1);
  pos.AfterTemplateLine = FindClosestLine(**tpl, line, 1);
  return pos;
}

std::string PosPrefix(const SourceLine& l) {
  std::string compact = l.Position ? l.Position->AsCompactString() : "?";
  return compact + " | ";
}

// Searches the text of the reported template lines, for cases where the message alone does not
// tell which operator was written.
bool IsOperatorPresent(const CompiledTemplateError& e, std::string_view op) {
  for (const auto& p : e.Positions) {
    if (p.TemplateLine && p.TemplateLine->Instr.AsString().find(op) != std::string::npos) return true;
  }
  return false;
}

// The whole message must match, so added text or a second line means no hint. The exact texts are
// tried before the patterns, the first match wins, and no match gives an empty string that the
// caller can append as it is.
std::string HintMsg(const CompiledTemplateError& e) {
  static const std::pair<const char*, const char*> exact[] = {
      {"undefined: true", "use 'True' instead of 'true' for boolean assignment"},
      {"undefined: false", "use 'False' instead of 'false' for boolean assignment"},
      {"got newline, want ':'", "missing colon at the end of 'if/for/def' statement?"},
      {"undefined: null", "use 'None' instead of 'null' to indicate no value"},
      {"undefined: nil", "use 'None' instead of 'nil' to indicate no value"},
      {"undefined: none", "use 'None' instead of 'none' to indicate no value"},
      {"unhandled index operation struct[string]", "use getattr(...) to access struct field programmatically"},
  };
  for (const auto& [msg, hint] : exact) {
    if (e.Msg == msg) return base::Sprintf(" (hint: %s)", hint);
  }
  // Bytes, not characters: "." takes any byte but a newline, as the
  // hint's own pattern language does for text that is not UTF-8.
  static const RE2 kOr("unknown binary op: .+ \\| .+", RE2::Latin1);
  static const RE2 kAnd("unknown binary op: .+ & .+", RE2::Latin1);
  if (RE2::FullMatch(e.Msg, kOr)) return " (hint: use 'or' instead of '|' for logical-or)";
  if (RE2::FullMatch(e.Msg, kAnd)) return " (hint: use 'and' instead of '&' for logical-and)";
  // The parser's message names a single '&' even when the line has '&&', so the hint is given only
  // if a reported line contains the doubled operator.
  if (e.Msg == "got '&', want primary expression" && IsOperatorPresent(e, "&&")) {
    return " (hint: use 'and' instead of '&&' for logical-and)";
  }
  if (e.Msg == "got '|', want primary expression" && IsOperatorPresent(e, "||")) {
    return " (hint: use 'or' instead of '||' for logical-or)";
  }
  return "";
}

// The result has at least one element, which lets Error() read msg[0] unchecked: "" gives one
// empty line, and "a\n" gives "a" and "".
std::vector<std::string> SplitLines(const std::string& s) {
  std::vector<std::string> out;
  size_t i = 0;
  for (;;) {
    size_t nl = s.find('\n', i);
    out.push_back(s.substr(i, nl == std::string::npos ? std::string::npos : nl - i));
    if (nl == std::string::npos) break;
    i = nl + 1;
  }
  return out;
}

}  // namespace

// The list of lines starts with an empty one, so the report opens with a newline and the first "-
// " item stands on a line of its own.
std::string CompiledTemplateMultiError::Error() const {
  std::vector<std::string> lines = {""};
  for (const auto& e : errs) {
    std::vector<std::string> msg = SplitLines(e.Msg);
    lines.push_back(base::Sprintf("- %s%s", msg[0], HintMsg(e)));
    for (const auto& p : e.Positions) {
      if (!p.TemplateLine) continue;
      std::string indent = "    ";
      if (!p.ContextName.empty()) {
        lines.push_back(indent + "in " + p.ContextName);
        indent += "  ";
      }
      const Line& tl = *p.TemplateLine;
      if (tl.Source) {
        // When a selection is set, its position and text are shown in place of the source line's
        // own.
        const SourceLine& shown = tl.Source->Selection ? *tl.Source->Selection : *tl.Source;
        lines.push_back(indent + PosPrefix(shown) + shown.Content());
      } else {
        if (p.BeforeTemplateLine) {
          lines.push_back(indent + PosPrefix(*p.BeforeTemplateLine->Source) + p.BeforeTemplateLine->Source->Content());
        }
        // A generated line has no source position, so it is printed with "?" for its number,
        // between the nearest source lines above and below it that exist.
        lines.push_back(base::Sprintf("%s%s:? | %s (generated)", indent, p.Filename, tl.Instr.AsString()));
        if (p.AfterTemplateLine) {
          lines.push_back(indent + PosPrefix(*p.AfterTemplateLine->Source) + p.AfterTemplateLine->Source->Content());
        }
      }
    }
    // The item's heading took only the first line of the message. The others follow the positions,
    // under "reason:".
    if (msg.size() > 1) {
      lines.push_back("");
      lines.push_back("    reason:");
      for (size_t i = 1; i < msg.size(); i++) lines.push_back("     " + msg[i]);
    }
  }
  std::string out;
  for (size_t i = 0; i < lines.size(); i++) {
    if (i) out += '\n';
    out += lines[i];
  }
  return out;
}

// An evaluation error becomes one error with a position for each stack frame, a syntax error one
// with a single position, and a resolver list one error per entry. Anything else keeps its message
// and has no positions.
base::Error NewCompiledTemplateMultiError(const base::Error& err, CompiledTemplateLoader* loader) {
  auto multi = std::make_shared<CompiledTemplateMultiError>();
  if (const auto* ee = err.Find<starlark::EvalError>()) {
    CompiledTemplateError e{{}, ee->Msg};
    const auto& frames = ee->CallStack.frames;
    // The frames are walked from last to first, so the report begins with the stack's last frame.
    for (auto it = frames.rbegin(); it != frames.rend(); ++it) {
      auto pos = BuildPos(loader, it->Pos.Filename(), it->Pos.Line);
      pos.ContextName = it->Name;
      e.Positions.push_back(std::move(pos));
    }
    multi->errs.push_back(std::move(e));
  } else if (const auto* se = err.Find<starlark::syntax::Error>()) {
    multi->errs.push_back({{BuildPos(loader, se->Pos.Filename(), se->Pos.Line)}, se->Msg});
  } else if (const auto* rl = err.Find<starlark::resolve::ErrorList>()) {
    for (const auto& re : rl->errors) {
      multi->errs.push_back({{BuildPos(loader, re.Pos.Filename(), re.Pos.Line)}, re.Msg});
    }
  } else {
    multi->errs.push_back({{}, err.Message()});
  }
  // The text is built once as the error's message, while the payload keeps the separate errors and
  // positions for callers that want them.
  return base::Error(multi->Error()).WithPayload(multi);
}

}  // namespace qiz::template_
