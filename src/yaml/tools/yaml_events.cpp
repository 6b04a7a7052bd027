// yaml-events FILE: prints the event stream of a YAML file, one event a line,
// in the notation of the YAML test suite. On error it prints the error on
// standard error and exits with status 1.

#include <cstdio>
#include <string>

#include "base/file.h"
#include "yaml/yaml_records.h"

namespace {

// Keeps an event on one line whatever its text holds. The backslash is escaped too, so a real line
// break and a backslash followed by n stay distinct. Other bytes pass through as they are, which
// leaves UTF-8 sequences whole.
void appendEscaped(std::string* out, const std::string& v) {
  for (char c : v) {
    switch (c) {
      case '\\': out->append("\\\\"); break;
      case '\0': out->append("\\0"); break;
      case '\a': out->append("\\a"); break;
      case '\b': out->append("\\b"); break;
      case '\t': out->append("\\t"); break;
      case '\n': out->append("\\n"); break;
      case '\v': out->append("\\v"); break;
      case '\f': out->append("\\f"); break;
      case '\r': out->append("\\r"); break;
      case '\x1b': out->append("\\e"); break;
      default: out->push_back(c);
    }
  }
}

// Each part brings its own leading space, so an absent anchor or tag leaves no gap. The anchor
// comes first: with both set, a plain scalar x prints as =VAL &a <t> :x.
void appendProperties(std::string* out, const yaml::yamlEventT& e) {
  if (!e.anchor.empty()) {
    out->append(" &");
    out->append(e.anchor);
  }
  if (!e.tag.empty()) {
    out->append(" <");
    out->append(e.tag);
    out->push_back('>');
  }
}

std::string errorText(const yaml::yamlParserT& p) {
  std::string msg = "yaml: ";
  if (p.error == yaml::yamlReaderError) {
    msg += p.problem;
    msg += " at byte " + std::to_string(p.problemOffset);
    return msg;
  }
  msg += "line " + std::to_string(p.problemMark.line + 1) + " column " +
         std::to_string(p.problemMark.column + 1) + ": ";
  if (!p.context.empty()) {
    msg += p.context;
    msg += ": ";
  }
  msg += p.problem.empty() ? "unknown problem parsing YAML content" : p.problem;
  return msg;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: yaml-events FILE\n");
    return 2;
  }
  // A folder or anything else that does not read as a file is an error,
  // not an empty stream.
  base::Result<std::string> text = base::ReadFile(argv[1]);
  if (!text.ok()) {
    std::fprintf(stderr, "yaml-events: %s\n", text.error().Message().c_str());
    return 1;
  }
  // Refers into text, which is declared before the parser and so outlives it.
  const std::string& data = *text;

  yaml::yamlParserT parser;
  yaml::yamlParserSetInputString(&parser, data);
  yaml::yamlEventT e;
  std::string out;
  for (;;) {
    if (!yaml::yamlParserParse(&parser, &e)) {
      // Events gathered before the failure are still written, so standard output shows how far
      // parsing got.
      std::fwrite(out.data(), 1, out.size(), stdout);
      std::fprintf(stderr, "%s\n", errorText(parser).c_str());
      return 1;
    }
    switch (e.typ) {
      case yaml::yamlStreamStartEvent: out += "+STR"; break;
      case yaml::yamlStreamEndEvent: out += "-STR"; break;
      // The --- and ... markers appear just for documents whose start or end is explicit.
      case yaml::yamlDocumentStartEvent: out += e.implicit ? "+DOC" : "+DOC ---"; break;
      case yaml::yamlDocumentEndEvent: out += e.implicit ? "-DOC" : "-DOC ..."; break;
      case yaml::yamlMappingStartEvent:
        out += "+MAP";
        if (e.mappingStyle() == yaml::yamlFlowMappingStyle) out += " {}";
        appendProperties(&out, e);
        break;
      case yaml::yamlMappingEndEvent: out += "-MAP"; break;
      case yaml::yamlSequenceStartEvent:
        out += "+SEQ";
        if (e.sequenceStyle() == yaml::yamlFlowSequenceStyle) out += " []";
        appendProperties(&out, e);
        break;
      case yaml::yamlSequenceEndEvent: out += "-SEQ"; break;
      case yaml::yamlScalarEvent: {
        out += "=VAL";
        appendProperties(&out, e);
        switch (e.scalarStyle()) {
          case yaml::yamlSingleQuotedScalarStyle: out += " '"; break;
          case yaml::yamlDoubleQuotedScalarStyle: out += " \""; break;
          case yaml::yamlLiteralScalarStyle: out += " |"; break;
          case yaml::yamlFoldedScalarStyle: out += " >"; break;
          // Plain scalars, and a style without a case above, get the colon. The value follows the
          // style sign directly, so an empty plain scalar prints as =VAL : with nothing after it.
          default: out += " :"; break;
        }
        appendEscaped(&out, e.value);
        break;
      }
      case yaml::yamlAliasEvent:
        out += "=ALI *";
        out += e.anchor;
        break;
      default:
        break;
    }
    out.push_back('\n');
    // Tested after the event is added, so -STR is part of the output. yamlNoEvent ends the loop as
    // well, since no stream end need follow it.
    if (e.typ == yaml::yamlStreamEndEvent || e.typ == yaml::yamlNoEvent) break;
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}
