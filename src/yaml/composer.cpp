/*
 * Turns the parser's event stream into a tree of nodes, one document for each call of Next. Nodes
 * live in nodes_ and refer to each other by index, with children chained through first, next and
 * last. Peek holds one event until Expect consumes it, and Parse recurses on that pair. Next drops
 * the previous document's nodes and anchors first, so indexes are good for one document.
 */
#include "yaml/internal/composer.h"

#include "yaml/internal/failure.h"

namespace yaml::internal {

Composer::Composer(std::string_view input) { yamlParserSetInputString(&parser_, input); }

Composer::Composer(yamlInputReader* reader) { yamlParserSetInputReader(&parser_, reader); }

uint32_t Composer::Anchor(const std::string& name) const {
  auto it = anchors_.find(name);
  return it == anchors_.end() ? kNoNode : it->second;
}

// The returned view points at the string kept in tags_, not at the argument, so it outlives the
// event. Clear leaves tags_ alone.
std::string_view Composer::InternTag(std::string tag) {
  if (tag.empty()) return {};
  return *tags_.insert(std::move(tag)).first;
}

void Composer::FailParser() {
  const yamlParserT& p = parser_;
  int line = 0;
  if (p.problemMark.line != 0) {
    line = p.problemMark.line;
    if (p.error == yamlScannerError) line++;
  } else if (p.contextMark.line != 0) {
    line = p.contextMark.line;
  }
  std::string msg;
  if (line != 0) msg = "line " + std::to_string(line) + ": ";
  msg += p.problem.empty() ? "unknown problem parsing YAML content" : p.problem;
  Failf(std::move(msg));
}

void Composer::Peek() {
  if (have_event_) return;
  if (!yamlParserParse(&parser_, &event_)) FailParser();
  if (!keep_comments_ && !parser_.comments.empty()) parser_.comments.clear();
  if (event_.typ == yamlNoEvent) {
    // After an earlier error the parser gives empty events.
    if (parser_.error != yamlNoError) FailParser();
  }
  have_event_ = true;
}

// Consuming only drops the have_event_ flag; the next Peek overwrites event_. Whatever a node
// needs from the event must be taken before that.
void Composer::Expect(yamlEventTypeT kind) {
  Peek();
  if (event_.typ == yamlStreamEndEvent && kind != yamlStreamEndEvent) {
    Failf("attempted to go past the end of stream; corrupted value?");
  }
  if (event_.typ != kind) {
    parser_.problem = "expected " + yamlEventTypeString(kind) + " event but got " + yamlEventTypeString(event_.typ);
    parser_.error = yamlParserError;
    FailParser();
  }
  have_event_ = false;
}

uint32_t Composer::NewNode(NodeKind kind) {
  nodes_.emplace_back();
  CNode& n = nodes_.back();
  n.kind = kind;
  n.line = event_.startMark.line;
  n.column = event_.startMark.column;
  n.shared = in_anchored_ > 0;
  return static_cast<uint32_t>(nodes_.size() - 1);
}

void Composer::Append(uint32_t parent, uint32_t child) {
  CNode& p = nodes_[parent];
  if (p.last == kNoNode) {
    p.first = child;
  } else {
    nodes_[p.last].next = child;
  }
  p.last = child;
  p.count++;
}

// A repeated name is bound to the newer node for later aliases, while aliases composed earlier
// keep the index they stored.
void Composer::Anchor(uint32_t node) {
  if (!event_.anchor.empty()) {
    anchors_[event_.anchor] = node;
    nodes_[node].shared = true;
  }
}

void Composer::Clear() {
  nodes_.clear();
  anchors_.clear();
  root_ = kNoNode;
  // A failure inside an anchored collection leaves Parse before the count is taken back, so it is
  // reset here.
  in_anchored_ = 0;
}

bool Composer::Next() {
  Clear();
  if (!done_init_) {
    Expect(yamlStreamStartEvent);
    done_init_ = true;
  }
  Peek();
  // The end event is not consumed, so further calls find it again and return false.
  if (event_.typ == yamlStreamEndEvent) return false;
  root_ = Parse();
  return true;
}

uint32_t Composer::Parse() {
  Peek();
  switch (event_.typ) {
    case yamlStreamEndEvent:
      return kNoNode;
    case yamlDocumentStartEvent: {
      uint32_t n = NewNode(kDocumentNode);
      Expect(yamlDocumentStartEvent);
      uint32_t child = Parse();
      if (child != kNoNode) Append(n, child);
      Expect(yamlDocumentEndEvent);
      return n;
    }
    case yamlAliasEvent: {
      uint32_t n = NewNode(kAliasNode);
      nodes_[n].value = std::move(event_.anchor);
      auto it = anchors_.find(nodes_[n].value);
      if (it == anchors_.end()) Failf("unknown anchor '" + nodes_[n].value + "' referenced");
      nodes_[n].alias = it->second;
      Expect(yamlAliasEvent);
      return n;
    }
    case yamlScalarEvent: {
      uint32_t n = NewNode(kScalarNode);
      CNode& c = nodes_[n];
      c.value = std::move(event_.value);
      c.tag = InternTag(std::move(event_.tag));
      c.implicit = event_.implicit;
      c.style = event_.style;
      Anchor(n);
      Expect(yamlScalarEvent);
      return n;
    }
    case yamlSequenceStartEvent: {
      uint32_t n = NewNode(kSequenceNode);
      nodes_[n].tag = InternTag(std::move(event_.tag));
      nodes_[n].style = event_.style;
      // Registered before the children are composed, so an alias inside the sequence can find the
      // sequence itself.
      Anchor(n);
      // Also true below an anchored ancestor, where the count simply rises once more. For an
      // anchored list holding a list it goes 0, 1, 2 and back to 1, 0, so nodes at both depths are
      // marked shared.
      bool anchored = nodes_[n].shared;
      in_anchored_ += anchored;
      Expect(yamlSequenceStartEvent);
      for (;;) {
        Peek();
        if (event_.typ == yamlSequenceEndEvent) break;
        if (event_.typ == yamlStreamEndEvent) Failf("attempted to go past the end of stream; corrupted value?");
        // The item's line goes in as a marker node ahead of the item, giving marker, item, marker,
        // item. Markers count as children too. The reset keeps one pending event from producing
        // two markers.
        if (parser_.pendingSeqItemEvent.has_value()) {
          nodes_.emplace_back();
          CNode& m = nodes_.back();
          m.kind = kLineMarkerNode;
          m.line = parser_.pendingSeqItemEvent->startMark.line;
          m.column = parser_.pendingSeqItemEvent->startMark.column;
          parser_.pendingSeqItemEvent.reset();
          Append(n, static_cast<uint32_t>(nodes_.size() - 1));
        }
        uint32_t child = Parse();
        if (child != kNoNode) Append(n, child);
      }
      Expect(yamlSequenceEndEvent);
      in_anchored_ -= anchored;
      return n;
    }
    case yamlMappingStartEvent: {
      uint32_t n = NewNode(kMappingNode);
      nodes_[n].tag = InternTag(std::move(event_.tag));
      nodes_[n].style = event_.style;
      Anchor(n);
      bool anchored = nodes_[n].shared;
      in_anchored_ += anchored;
      Expect(yamlMappingStartEvent);
      for (;;) {
        Peek();
        if (event_.typ == yamlMappingEndEvent) break;
        if (event_.typ == yamlStreamEndEvent) Failf("attempted to go past the end of stream; corrupted value?");
        uint32_t child = Parse();
        if (child != kNoNode) Append(n, child);
      }
      Expect(yamlMappingEndEvent);
      in_anchored_ -= anchored;
      return n;
    }
    default:
      Failf("attempted to parse unknown event: " + yamlEventTypeString(event_.typ));
  }
}

}  // namespace yaml::internal
