// Test helpers: the event stream of an input in the test-suite notation.
#pragma once

#include <string>
#include <string_view>

#include "yaml/yaml_records.h"

namespace yaml::testing {

inline std::string EventLine(const yamlEventT& e) {
  std::string s;
  // Appends the anchor, then the tag, to whatever s holds, so each case sets its prefix first: a
  // flow mapping anchored a becomes "+MAP {} &a".
  auto props = [&] {
    if (!e.anchor.empty()) s += " &" + e.anchor;
    if (!e.tag.empty()) s += " <" + e.tag + ">";
  };
  switch (e.typ) {
    case yamlStreamStartEvent: return "+STR";
    case yamlStreamEndEvent: return "-STR";
    case yamlDocumentStartEvent: return e.implicit ? "+DOC" : "+DOC ---";
    case yamlDocumentEndEvent: return e.implicit ? "-DOC" : "-DOC ...";
    case yamlMappingStartEvent:
      s = e.mappingStyle() == yamlFlowMappingStyle ? "+MAP {}" : "+MAP";
      props();
      return s;
    case yamlMappingEndEvent: return "-MAP";
    case yamlSequenceStartEvent:
      s = e.sequenceStyle() == yamlFlowSequenceStyle ? "+SEQ []" : "+SEQ";
      props();
      return s;
    case yamlSequenceEndEvent: return "-SEQ";
    case yamlAliasEvent: return "=ALI *" + e.anchor;
    case yamlScalarEvent: {
      s = "=VAL";
      props();
      static const char* marks[] = {" :", " :", " '", " \"", " |", " >"};
      // Styles 0 and 1 both print as " :", and a value outside 0 to 5 falls back to entry 0 rather
      // than indexing past the table.
      s += marks[e.style >= 0 && e.style <= 5 ? e.style : 0];
      // Line break, tab and backslash are escaped so that an event stays on one line and a real
      // line break, "\n", differs from a backslash followed by n, "\\n".
      for (char c : e.value) {
        if (c == '\n') {
          s += "\\n";
        } else if (c == '\t') {
          s += "\\t";
        } else if (c == '\\') {
          s += "\\\\";
        } else {
          s += c;
        }
      }
      return s;
    }
    default: return "?";
  }
}

// Events of the input joined by "|"; on error the events so far followed by
// "ERR <problem> @<line>:<column>" (problem mark, 0-based).
inline std::string EventsOf(yamlParserT* p) {
  std::string out;
  yamlEventT e;
  for (;;) {
    if (!yamlParserParse(p, &e)) {
      out += "ERR " + p->problem + " @" + std::to_string(p->problemMark.line) + ":" +
             std::to_string(p->problemMark.column);
      return out;
    }
    out += EventLine(e);
    // Returning here leaves no "|" after the last event. yamlNoEvent, printed as "?", also ends
    // the loop.
    if (e.typ == yamlStreamEndEvent || e.typ == yamlNoEvent) return out;
    out += "|";
  }
}

// Keeps its parser to itself; call EventsOf with your own when the error fields or comments are
// needed afterwards.
inline std::string Events(std::string_view input) {
  yamlParserT p;
  yamlParserSetInputString(&p, input);
  return EventsOf(&p);
}

}  // namespace yaml::testing
