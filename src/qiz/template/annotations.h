// Node annotations: the engine's metadata on template nodes.
//
// A template comment "#@name args" becomes an Annotation at compile time; the
// compiled program evaluates its arguments and files a NodeAnnotation on the
// node it produces. Later stages ask a node for its annotations by name:
//
//   std::shared_ptr<NodeAnnotations> anns = NewAnnotations(node);
//   if (anns->Has("overlay/match")) { Value by = anns->Args("overlay/match") ... }
//
// Thread-safety: none; one evaluation uses a map at a time.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "starlark/value.h"
#include "yaml/position.h"
#include "yaml/value.h"

namespace qiz::template_ {

using AnnotationName = std::string;
using AnnotationNs = std::string;

inline constexpr std::string_view kAnnotationComment = "comment";

// The compile-time form of one annotation comment.
struct Annotation {
  AnnotationName Name;  // empty marks a code comment
  std::string Content;  // the raw argument text
  yaml::filepos::PositionRef Position;
};

// The evaluated form stored on a node.
struct NodeAnnotation {
  starlark::Value Args;                 // a Tuple
  std::vector<starlark::Value> Kwargs;  // (name, value) tuples
  yaml::filepos::PositionRef Position;
};

// The annotations of one node, stored in its annotations slot.
class NodeAnnotations final : public yaml::HostValue {
 public:
  bool Has(std::string_view name) const { return map_.find(name) != map_.end(); }
  // The positional arguments, an empty tuple when absent.
  starlark::Value Args(std::string_view name) const;
  // The keyword pairs, empty when absent.
  std::vector<starlark::Value> Kwargs(std::string_view name) const;
  const NodeAnnotation* Find(std::string_view name) const;
  void Set(const AnnotationName& name, NodeAnnotation ann) { map_[name] = std::move(ann); }
  void Delete(std::string_view name);
  // Removes every annotation named "<ns>/...".
  void DeleteNs(std::string_view ns);
  // A new map with copies of the entry records (their values shared).
  std::shared_ptr<NodeAnnotations> DeepCopy() const;
  size_t size() const { return map_.size(); }
  std::vector<std::string> Names() const;
  // Reports every Starlark value the entries hold, once each.
  void Traverse(starlark::Visitor& v) const;

  std::string TypeName() const override { return "template.NodeAnnotations"; }
  bool HasDeepCopy() const override { return true; }
  yaml::PlainValue DeepCopyAsInterface() const override;

 private:
  std::map<AnnotationName, NodeAnnotation, std::less<>> map_;
};

// The map stored in an annotations slot (the very map), or a new empty map not
// attached to anything.
std::shared_ptr<NodeAnnotations> AnnotationsFromSlot(const yaml::PlainValue& slot);

// Parses a comment's text after its "#".
base::Result<Annotation> NewAnnotationFromString(std::string_view text, bool allow_plain_comments);

}  // namespace qiz::template_
