// The composer: turns the event stream into one node tree per document, kept
// in an arena that is reused from document to document.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "yaml/yaml_records.h"

namespace yaml::internal {

enum NodeKind : uint8_t {
  kDocumentNode = 1,
  kMappingNode = 2,
  kSequenceNode = 4,
  kScalarNode = 8,
  kAliasNode = 16,
  kLineMarkerNode = 32,
};

inline constexpr uint32_t kNoNode = UINT32_MAX;

struct CNode {
  NodeKind kind = kScalarNode;
  bool implicit = false;  // scalars: plain without tag
  // Anchored, or inside an anchored collection: aliases may decode it again,
  // so decoders must not move its texts out.
  bool shared = false;
  yamlStyleT style = 0;
  int line = 0;
  int column = 0;
  uint32_t first = kNoNode;  // first child
  uint32_t last = kNoNode;
  uint32_t next = kNoNode;  // next sibling
  uint32_t count = 0;       // number of children
  uint32_t alias = kNoNode;  // aliases: the anchored node
  std::string tag;
  std::string value;  // scalars: the text; aliases: the anchor name
};

class Composer {
 public:
  // The input must outlive the composer.
  explicit Composer(std::string_view input);
  explicit Composer(yamlInputReader* reader);
  Composer(const Composer&) = delete;
  Composer& operator=(const Composer&) = delete;

  // Composes the next document; false at the end of the stream. Raises
  // internal::Failure on reader, scanner and parser errors.
  bool Next();
  // The document node of the last composed document.
  uint32_t root() const { return root_; }
  const CNode& node(uint32_t i) const { return nodes_[i]; }
  size_t size() const { return nodes_.size(); }
  // The anchored node of a name in the current document, or kNoNode.
  uint32_t Anchor(const std::string& name) const;
  yamlParserT& parser() { return parser_; }
  // Off: comments the scanner captures are dropped as events are read, for
  // decoders that never look at them.
  void SetKeepComments(bool keep) { keep_comments_ = keep; }

 private:
  uint32_t Parse();
  uint32_t NewNode(NodeKind kind);
  void Append(uint32_t parent, uint32_t child);
  void Anchor(uint32_t node);
  void Peek();
  void Expect(yamlEventTypeT kind);
  [[noreturn]] void FailParser();

  yamlParserT parser_;
  yamlEventT event_;
  bool have_event_ = false;
  bool done_init_ = false;
  bool keep_comments_ = true;
  std::vector<CNode> nodes_;
  std::unordered_map<std::string, uint32_t> anchors_;
  uint32_t root_ = kNoNode;
  int in_anchored_ = 0;  // depth of anchored collections being composed
};

}  // namespace yaml::internal
