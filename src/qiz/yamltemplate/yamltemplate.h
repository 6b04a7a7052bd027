// YAML templates: YAML streams whose "#@" comments carry Starlark.
//
//   #@ x = 1            code (a comment on a line of its own)
//   a: #@ x             a computed value (a comment on the node's own line)
//   #@overlay/match by="name"   an annotation of the node below
//   #! note             a comment that is dropped
//   #@ if cond:  ...  #@ end    blocks; "if/end", "for/end", "def/end" close
//                               themselves after the node they sit on
//
//   auto set = yaml::meta::NewDocumentSetFromBytes(src, {.associated_name = "t.yml"});
//   auto tpl = NewTemplate("t.yml", {}).Compile(*set);      // a CompiledTemplate
//   auto r = (*tpl)->Eval(thread, loader);                  // r->value: a DocumentSet
//
// The compiler never changes the input tree. The YAML dialect of the
// evaluation context and the fragment value (a document set, map or array as
// a read-only Starlark value) live here too.
//
// Thread-safety: single-threaded.
#pragma once

#include <map>
#include <unordered_map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "qiz/core/core.h"
#include "qiz/template/compiled_template.h"
#include "qiz/template/evaluation_ctx.h"
#include "starlark/value.h"
#include "yaml/document.h"

namespace qiz::yamltemplate {

inline constexpr std::string_view kAnnotationCode = "template/code";
inline constexpr std::string_view kAnnotationValue = "template/value";
inline constexpr std::string_view kAnnotationTextTemplatedStrings = "yaml/text-templated-strings";
inline constexpr std::string_view kAnnotationMapKeyOverride = "yaml/map-key-override";

struct TemplateOpts {
  bool IgnoreUnknownComments = false;
  bool ImplicitMapKeyOverrides = false;
};

// Whether any comment below the value is a template comment.
bool HasTemplating(const yaml::PlainValue& v);

base::Result<template_::Annotation> NewTemplateAnnotationFromYAMLComment(const yaml::meta::Comment& c,
                                                                          const yaml::filepos::PositionRef& node_pos,
                                                                          bool ignore_unknown);

class Template {
 public:
  Template(std::string name, TemplateOpts opts);
  // A template that names its generated functions after an existing set.
  Template(std::string name, TemplateOpts opts, std::shared_ptr<template_::InstructionSet> instructions);
  base::Result<std::shared_ptr<template_::CompiledTemplate>> Compile(std::shared_ptr<yaml::meta::DocumentSet> docs);
  const std::shared_ptr<template_::InstructionSet>& Instructions() const { return instructions_; }

  // The document set that the compiled program of `docs` would build, made
  // without the program, when every template comment of the set is an
  // annotation without arguments (data-values files, mostly): such a program
  // only copies nodes and files annotations. Absent when the set needs its
  // program, or when building it meets an error, which the program then
  // reports in its own words.
  std::shared_ptr<yaml::meta::DocumentSet> EvalWithoutCode(yaml::meta::DocumentSet& docs) const;

 private:
  struct Metas;
  base::Result<std::vector<template_::Line>> Build(const yaml::PlainValue& v, const yaml::meta::Node* parent,
                                                   template_::NodeTag parent_tag, bool text_templates);
  base::Result<std::vector<template_::Line>> BuildString(const std::string& text, const yaml::meta::Node& node,
                                                         template_::NodeTag tag, bool as_key);
  std::shared_ptr<template_::SourceLine> NewSourceLine(const yaml::filepos::PositionRef& pos);
  // The text of source line n (from 1), made once; nullptr past the end.
  std::shared_ptr<const std::string> SourceCodeLine(int64_t n);

  std::string name_;
  TemplateOpts opts_;
  std::shared_ptr<yaml::meta::DocumentSet> doc_set_;
  std::shared_ptr<template_::Nodes> nodes_;
  std::shared_ptr<template_::InstructionSet> instructions_;
  // The source's lines (views into src_bytes_) and the texts made of them.
  std::shared_ptr<const std::string> src_bytes_;
  std::optional<std::vector<std::string_view>> src_lines_;
  std::vector<std::shared_ptr<const std::string>> src_texts_;
};
inline Template NewTemplate(std::string name, TemplateOpts opts) { return Template(std::move(name), opts); }

// A text that keys equal under `==` share and unequal ones do not; with
// `signed_by_value`, signed integers of every kind are equal by value (as
// overlay matchers compare leaves). Empty for keys compared by scanning
// (floats, times, lists, maps, nodes).
std::string KeyText(const yaml::PlainValue& k, bool signed_by_value = false);

// The rule for a map item whose key is already present.
class MapItemOverride {
 public:
  explicit MapItemOverride(bool implicit) : implicit_(implicit) {}
  base::Error Apply(yaml::meta::Map& map, const yaml::meta::MapItem& item, bool strict) const;
  // Whether `item` may take the place of an item of equal key.
  base::Error Check(const yaml::meta::MapItem& item, bool strict) const;

 private:
  bool implicit_;
};

// The YAML dialect of the evaluation context.
class EvaluationCtx final : public template_::EvaluationCtxDialect {
 public:
  explicit EvaluationCtx(bool implicit_map_key_overrides) : implicit_(implicit_map_key_overrides) {}
  base::Error PrepareNode(const template_::EvaluationNode& parent, const template_::EvaluationNode& node) override;
  void FinishNode(const template_::EvaluationNode& node) override;
  base::Error Replace(const std::vector<template_::EvaluationNode>& nodes, const yaml::PlainValue& v) override;
  base::Error SetMapItemKey(const template_::EvaluationNode& node, const yaml::PlainValue& key) override;
  bool ShouldWrapRootValue(const yaml::PlainValue& node) override;
  starlark::Value WrapRootValue(const yaml::PlainValue& node) override;

 private:
  // The keys of a map being built, so that adding an item does not scan the
  // map: an entry is trusted only while the map still has the size and last
  // item it was recorded with, and is rebuilt otherwise. An item that an
  // override displaced stays in the map, marked dead, until the map is
  // compacted (once, when it is finished, or before anything scans it), so
  // that overrides do not erase from the middle of a long map one by one.
  struct KeyIndex {
    // How many live items have the key, and the item when it is the only one
    // and known.
    struct Key {
      int count = 0;
      const yaml::meta::MapItem* item = nullptr;
    };
    std::weak_ptr<yaml::meta::Node> map;
    size_t size = 0;
    const yaml::meta::MapItem* last = nullptr;
    // Keys under the map's own equality (==); a key that equals nothing, not
    // even itself (NaN), is never displaced and never displaces, so it is left
    // out.
    std::unordered_map<yaml::PlainValue, Key, yaml::PlainValueHash> keys;
    // Dead items by how many of their occurrences are: an item of a fragment
    // can be spliced in twice, and the dead occurrences are the first ones.
    std::unordered_map<const yaml::meta::MapItem*, int> dead;

    // No item of the map has this key.
    bool IsNew(const yaml::PlainValue& key) const;
    // The one live item of this key; nullptr when there is none or the index
    // cannot tell.
    const yaml::meta::MapItem* Only(const yaml::PlainValue& key) const;
    void Add(const yaml::PlainValue& key, const yaml::meta::MapItem* item);
    // Marks the one live item of this key dead.
    void Kill(const yaml::PlainValue& key);
    // Records that `removed` gave way to `added`, leaving the map `now`; false
    // when the index cannot tell.
    bool Splice(const yaml::meta::MapItem& removed, const std::vector<std::shared_ptr<yaml::meta::MapItem>>& added,
                const yaml::meta::Map& now);
  };
  KeyIndex& IndexFor(const std::shared_ptr<yaml::meta::Map>& map);
  // Takes the dead items out of `map`.
  void Compact(yaml::meta::Map& map);
  // Forgets the index of `map`, compacting it first.
  void DropIndex(yaml::meta::Map& map);
  // template.replace of a map item: its map's items that the new ones
  // displace go (or are marked dead), then the new items take its place.
  base::Error ReplaceMapItem(const std::vector<template_::EvaluationNode>& nodes, const yaml::meta::MapItem& item,
                             const yaml::PlainValue& v);
  // Makes way for `repl`, the items that replace `item`, under the override
  // rule; gives back the map's key index to keep up to date across the
  // splice, or nullptr when it has none (or dropped it, unable to tell).
  base::Result<KeyIndex*> DisplaceKeys(const std::shared_ptr<yaml::meta::Map>& map, const yaml::meta::MapItem& item,
                                       const std::vector<std::shared_ptr<yaml::meta::MapItem>>& repl, bool strict);

  bool implicit_;
  std::unordered_map<const yaml::meta::Map*, KeyIndex> index_;
  size_t sweep_at_ = 4096;
};

// A document set, map or array (or nothing) as a read-only Starlark value.
// Its nodes' annotations may hold values (functions) whose globals hold the
// fragment again: the heap's cycle collector sees those values through it,
// where the fragment alone owns the nodes that hold them.
class StarlarkFragment final : public starlark::GcObject, public core::StarlarkValueToHostValueConversion {
 public:
  explicit StarlarkFragment(yaml::PlainValue data);
  const yaml::PlainValue& data() const { return data_; }

  std::string_view Type() const override { return "yamlfragment"; }
  void Freeze(starlark::Freezer&) override {}
  base::Result<uint32_t> Hash() const override;
  void WriteTo(std::string& out) const override;
  bool Truth() const override { return Len() > 0; }
  base::Result<bool> CompareSameType(starlark::Token op, const starlark::Value& y, int depth) const override;
  std::unique_ptr<starlark::Iterator> Iterate() override;
  int Len() const override;
  starlark::Value Index(int i) const override;
  starlark::Value Slice(int start, int end, int step) const override;
  base::Error SetIndex(int i, starlark::Value v) override;
  base::Result<starlark::Value> Get(const starlark::Value& key) const override;
  base::Error SetKey(starlark::Value key, starlark::Value v) override;
  std::vector<starlark::Value> Items() const override;

  base::Result<yaml::PlainValue> AsHostValue() const override { return data_; }

  void Traverse(starlark::Visitor& v) const override;
  void ClearRefs() override { data_ = yaml::PlainValue(); }

 private:
  yaml::PlainValue data_;
};
starlark::Value NewStarlarkFragment(yaml::PlainValue data);

// Host value conversion that turns document sets, maps and arrays into fragments.
core::HostValue NewHostValueWithYAML(yaml::PlainValue v);

}  // namespace qiz::yamltemplate
