// The composer: turns the event stream into one node tree per document, kept
// in an arena that is reused from document to document.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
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
  std::string_view tag;  // held by the composer
  std::string value;  // scalars: the text; aliases: the anchor name
};

// The nodes of a document, in blocks that never move: a growing vector would
// hold up to twice the nodes at the peak of a large document.
class NodeStore {
 public:
  CNode& operator[](uint32_t i) { return blocks_[i >> kShift][i & kMask]; }
  const CNode& operator[](uint32_t i) const { return blocks_[i >> kShift][i & kMask]; }
  size_t size() const { return size_; }
  CNode& back() { return (*this)[static_cast<uint32_t>(size_ - 1)]; }
  CNode& emplace_back() {
    if ((size_ >> kShift) == blocks_.size()) blocks_.push_back(std::make_unique<CNode[]>(kBlock));
    return (*this)[static_cast<uint32_t>(size_++)];
  }
  // Keeps the first block for the next document; the others go back to the
  // heap, where the decoded tree can use them.
  void clear() {
    size_t keep = std::min(size_, kBlock);
    for (size_t i = 0; i < keep; i++) blocks_[0][i] = CNode();
    if (blocks_.size() > 1) blocks_.resize(1);
    size_ = 0;
  }

 private:
  static constexpr int kShift = 10;
  static constexpr size_t kBlock = size_t{1} << kShift, kMask = kBlock - 1;
  std::vector<std::unique_ptr<CNode[]>> blocks_;
  size_t size_ = 0;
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
  // Drops the nodes of the last composed document.
  void Clear();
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
  // The node tag for an event's tag, held in tags_.
  std::string_view InternTag(std::string tag);
  void Peek();
  void Expect(yamlEventTypeT kind);
  [[noreturn]] void FailParser();

  yamlParserT parser_;
  yamlEventT event_;
  bool have_event_ = false;
  bool done_init_ = false;
  bool keep_comments_ = true;
  NodeStore nodes_;
  std::unordered_set<std::string> tags_;  // the stream's tags, each once
  std::unordered_map<std::string, uint32_t> anchors_;
  uint32_t root_ = kNoNode;
  int in_anchored_ = 0;  // depth of anchored collections being composed
};

}  // namespace yaml::internal
