/*
 * Keeps a node's evaluated annotations by name and parses comment text into the compile-time form.
 * Args and Kwargs go through Find, whose pointer leads into map_ and is valid until that entry is
 * erased. AnnotationsFromSlot recovers the map from a node's slot, and DeepCopyAsInterface wraps a
 * separate map as a host value.
 */
#include "qiz/template/annotations.h"

#include "starlark/containers.h"

namespace qiz::template_ {

starlark::Value NodeAnnotations::Args(std::string_view name) const {
  // An entry can exist with its Args unset, so finding it is not enough; both cases give an empty
  // tuple.
  if (const NodeAnnotation* a = Find(name); a && a->Args.IsPresent()) return a->Args;
  return starlark::Tuple::Empty();
}

std::vector<starlark::Value> NodeAnnotations::Kwargs(std::string_view name) const {
  if (const NodeAnnotation* a = Find(name)) return a->Kwargs;
  return {};
}

const NodeAnnotation* NodeAnnotations::Find(std::string_view name) const {
  auto it = map_.find(name);
  return it == map_.end() ? nullptr : &it->second;
}

void NodeAnnotations::Delete(std::string_view name) {
  if (auto it = map_.find(name); it != map_.end()) map_.erase(it);
}

void NodeAnnotations::DeleteNs(std::string_view ns) {
  // The slash limits the match to the whole namespace: "overlay" removes "overlay/match" but
  // leaves "overlays/match".
  std::string prefix = std::string(ns) + "/";
  for (auto it = map_.begin(); it != map_.end();) {
    if (it->first.starts_with(prefix)) {
      // erase returns the next entry; the erased iterator can no longer be advanced.
      it = map_.erase(it);
    } else {
      ++it;
    }
  }
}

std::shared_ptr<NodeAnnotations> NodeAnnotations::DeepCopy() const {
  auto c = std::make_shared<NodeAnnotations>();
  c->map_ = map_;
  return c;
}

void NodeAnnotations::Traverse(starlark::Visitor& v) const {
  for (const auto& [name, ann] : map_) {
    v.Visit(ann.Args);
    for (const starlark::Value& kw : ann.Kwargs) v.Visit(kw);
  }
}

std::vector<std::string> NodeAnnotations::Names() const {
  std::vector<std::string> names;
  for (const auto& kv : map_) names.push_back(kv.first);
  return names;
}

yaml::PlainValue NodeAnnotations::DeepCopyAsInterface() const {
  return yaml::PlainValue(std::shared_ptr<yaml::HostValue>(DeepCopy()));
}

std::shared_ptr<NodeAnnotations> AnnotationsFromSlot(const yaml::PlainValue& slot) {
  if (slot.IsHost()) {
    // A slot with some other host type falls through to the new map.
    if (auto a = std::dynamic_pointer_cast<NodeAnnotations>(slot.AsHost())) return a;
  }
  return std::make_shared<NodeAnnotations>();
}

base::Result<Annotation> NewAnnotationFromString(std::string_view text, bool allow_plain_comments) {
  if (!text.empty() && text[0] == '!') {
    return Annotation{std::string(kAnnotationComment), std::string(text.substr(1)), nullptr};
  }
  if (!text.empty() && text[0] == '@') {
    std::string_view rest = text.substr(1);
    // "@overlay/match by=1" splits at the first space into Name "overlay/match" and Content
    // "by=1"; "@ x = 1" gets an empty Name and so counts as code.
    size_t sp = rest.find(' ');
    if (sp == std::string_view::npos) return Annotation{std::string(rest), "", nullptr};
    return Annotation{std::string(rest.substr(0, sp)), std::string(rest.substr(sp + 1)), nullptr};
  }
  if (allow_plain_comments) return Annotation{std::string(kAnnotationComment), std::string(text), nullptr};
  return base::Error("Unrecognized comment type (expected '#@' or '#!')");
}

}  // namespace qiz::template_
