// The document parser: YAML bytes into a DocumentSet with positions (file
// name, 1-based line, line text) and comments attached to their nodes.
//
//   base::Result<std::shared_ptr<yaml::meta::DocumentSet>> set =
//       yaml::meta::NewDocumentSetFromBytes(bytes, {.associated_name = "values.yml"});
//
// A text that does not begin with "---" is read as if "---" and a line feed
// stood before it; line numbers of positions and errors are corrected for it.
// A comment at the end of a node's line goes to the innermost node starting on
// that line; a comment on its own line to the outermost node of the next line
// that holds one; comments after a document's last node go to the next
// document (after the last document, to an injected document never printed).
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/result.h"
#include "yaml/document.h"

namespace yaml::meta {

struct ParserOpts {
  bool without_comments = false;
  bool strict = false;  // strict scalar resolution
};

class Parser {
 public:
  explicit Parser(ParserOpts opts) : opts_(opts) {}
  base::Result<std::shared_ptr<DocumentSet>> ParseBytes(std::string_view data, std::string_view associated_name);

 private:
  ParserOpts opts_;
  std::string associated_name_;
};

inline Parser NewParser(ParserOpts opts) { return Parser(opts); }

struct DocSetOpts {
  bool without_comments = false;
  bool strict = false;
  std::string associated_name = {};
};

// The set keeps the parsed bytes (AsSourceBytes).
base::Result<std::shared_ptr<DocumentSet>> NewDocumentSetFromBytes(std::string_view data, const DocSetOpts& opts);

// Parses a single document into a plain value (ordered maps, lists, scalars);
// "Expected to find exactly one YAML document" for zero or several documents.
base::Error PlainUnmarshal(std::string_view data, PlainValue* out);

}  // namespace yaml::meta
