/*
 * Decodes composed YAML documents into plain values or straight into document nodes. Decoder asks
 * the composer for the next document, then runs a PlainDecoder or a NodeDecoder over its nodes.
 * NodeDecoder reuses the plain paths for keys, scalars and merges. Both visit nodes and merges
 * through one DecodeGuard, made anew for each document. Failures thrown on the way are caught in
 * Decode and DecodeNodes and returned as errors, while duplicate keys found in strict mode are
 * gathered in terrors and reported together.
 */
#include "yaml/decode.h"

#include "base/base64.h"
#include "yaml/document.h"
#include "yaml/internal/composer.h"
#include "yaml/internal/decode_guard.h"
#include "yaml/internal/decode_util.h"
#include "yaml/internal/failure.h"
#include "yaml/internal/key_index.h"
#include "yaml/internal/node_arena.h"

namespace yaml {

namespace internal {

Resolved ResolveScalar(const CNode& n, ResolveFunc resolve) {
  // A scalar with neither a tag nor the implicit flag is text by definition, so the resolver is
  // not asked.
  if (n.tag.empty() && !n.implicit) return {kStrTag, PlainValue(), true};
  Resolved r = resolve(n.tag, n.value);
  if (r.tag == kBinaryTag) {
    base::Result<std::string> data = base::StdEncoding.Strict().Decode(n.value);
    if (!data.ok()) Failf("!!binary value contains invalid base64 data");
    r.value = PlainValue(std::move(*data));
    // The value now differs from the node's text; with the flag left on, Scalar would return the
    // undecoded base64.
    r.same_text = false;
  }
  return r;
}

std::string TypeErrorValuePart(std::string_view tag, std::string_view text) {
  if (tag == kSeqTag || tag == kMapTag) return "";
  std::string v(text);
  // Lengths are in bytes. Ten are shown whole; eleven, as in abcdefghijk, become abcdefg... with
  // seven kept.
  if (v.size() > 10) v = v.substr(0, 7) + "...";
  return " `" + v + "`";
}

namespace {

// Decodes composed nodes into plain values.
class PlainDecoder {
 public:
  PlainDecoder(const Composer& c, bool map_slice, bool strict, ResolveFunc resolve)
      : c_(c), map_slice_(map_slice), strict_(strict), resolve_(resolve), guard_(c.size()) {}

  // False when the document has no single child.
  bool Document(uint32_t doc, PlainValue* out) {
    const CNode& d = c_.node(doc);
    // Nothing is written to out in this case, so the caller's value stays as it was.
    if (d.count != 1) return false;
    *out = Value(d.first);
    return true;
  }

  std::vector<std::string> terrors;

 protected:
  PlainValue Value(uint32_t i) {
    // The callback takes whatever is neither scalar nor sequence for a mapping, so an alias has to
    // be replaced by its target before it runs.
    return guard_.Node(c_, i, [this](const CNode& n) {
      if (n.kind == kScalarNode) return Scalar(n);
      return n.kind == kSequenceNode ? Sequence(n) : MappingValue(n);
    });
  }

  PlainValue MappingValue(const CNode& n) {
    return map_slice_ ? PlainValue(std::make_shared<MapSlice>(MappingSlice(n))) : Mapping(n);
  }

  PlainValue Scalar(const CNode& n) {
    Resolved r = ResolveScalar(n, resolve_);
    // A timestamp keeps its written text even though the resolver recognised it; other types
    // return the resolved value.
    if (r.same_text || r.tag == kTimestampTag) {
      // A node no alias reaches is decoded once: its text can move.
      if (!n.shared) return PlainValue(std::move(const_cast<CNode&>(n).value));
      // A shared node may be decoded again through an alias, which would find its text gone if it
      // were moved.
      return PlainValue(n.value);
    }
    return std::move(r.value);
  }

  PlainValue Sequence(const CNode& n) {
    std::vector<int> lines;
    size_t items = 0;
    for (uint32_t k = n.first; k != kNoNode; k = c_.node(k).next) {
      if (c_.node(k).kind == kLineMarkerNode) {
        lines.push_back(c_.node(k).line);
      } else {
        items++;
      }
    }
    if (lines.size() != items) {
      Failf("expected len of sequence children to match len of children line nums: " + std::to_string(items) +
            " != " + std::to_string(lines.size()));
    }
    auto list = std::make_shared<List>();
    list->reserve(items);
    size_t idx = 0;
    for (uint32_t k = n.first; k != kNoNode; k = c_.node(k).next) {
      if (c_.node(k).kind == kLineMarkerNode) continue;
      auto item = std::make_shared<ArrayItem>();
      item->value = Value(k);
      item->line = lines[idx++];
      list->emplace_back(std::move(item));
    }
    return PlainValue(std::move(list));
  }

  // Appends the mapping's pairs (merges spliced in place) to out.
  void FillSlice(const CNode& n, MapSlice& out) {
    // Children alternate between key and value, so a round moves two links on. A last key without
    // a value ends the loop and is dropped.
    for (uint32_t k = n.first; k != kNoNode;) {
      const CNode& key = c_.node(k);
      uint32_t v = key.next;
      if (v == kNoNode) break;
      // Tested before Value(k), which may move the key's text out of the node.
      if (IsMerge(key)) {
        MergeSlice(v, out);
      } else {
        MapItem item;
        item.line = key.line;
        item.key = Value(k);
        item.value = Value(v);
        out.push_back(std::move(item));
      }
      k = c_.node(v).next;
    }
  }

  MapSlice MappingSlice(const CNode& n) {
    MapSlice out;
    out.reserve(n.count / 2);
    FillSlice(n, out);
    return out;
  }

  // Appends the pairs a merge brings: those of one mapping as they are; of a
  // sequence of mappings each key once, from the earliest mapping that has it.
  void MergeSlice(uint32_t v, MapSlice& out) {
    if (c_.node(v).kind != kSequenceNode) {
      guard_.Merge(c_, v, false, [&](const CNode& m) { FillSlice(m, out); });
      return;
    }
    // Only pairs added by this merge are compared, not those already in out. With three pairs
    // there, base is 3: a first mapping with a and b fills places 3 and 4, then a second with a
    // and c loses its a and puts c at 5.
    const size_t base = out.size();
    KeyIndex<PlainValue, PlainKeyHash> seen(base);
    auto key_at = [&out](size_t i) -> const PlainValue& { return out[i].key; };
    guard_.Merge(c_, v, false, [&](const CNode& m) {
      // Collected apart from out so that each pair can be checked first. This also drops a key
      // repeated within one mapping, keeping its first pair.
      MapSlice part;
      FillSlice(m, part);
      for (auto& it : part) {
        if (seen.Find(it.key, out.size(), key_at) == seen.npos) out.push_back(std::move(it));
      }
    });
  }

  // A generic map being filled, with the index of its keys.
  struct MapFill {
    AnyMap& map;
    KeyIndex<PlainValue, PlainKeyHash> index;

    // The entry of key k, or nullptr.
    PlainValue* Find(const PlainValue& k) {
      size_t at = index.Find(k, map.size(), [this](size_t i) -> const PlainValue& { return map[i].first; });
      // The pointer leads into map and is meant for immediate use, since a later emplace_back can
      // move the entries.
      return at == index.npos ? nullptr : &map[at].second;
    }
    // Stores the pair; a key already present keeps its place and takes the value.
    void Set(PlainValue k, PlainValue v) {
      if (PlainValue* at = Find(k)) {
        *at = std::move(v);
      } else {
        map.emplace_back(std::move(k), std::move(v));
      }
    }
  };

  // Generic maps (keys of any kind, later keys replace earlier ones).
  PlainValue Mapping(const CNode& n) {
    auto out = std::make_shared<AnyMap>();
    MapFill fill{*out, {}};
    FillMap(n, fill);
    return PlainValue(std::move(out));
  }

  void FillMap(const CNode& n, MapFill& out) {
    for (uint32_t k = n.first; k != kNoNode;) {
      const CNode& key = c_.node(k);
      uint32_t v = key.next;
      if (v == kNoNode) break;
      if (IsMerge(key)) {
        MergeMap(v, out);
      } else {
        PlainValue kv = Value(k);
        // Containers cannot be keys of a generic map. The failure stops the whole decode, unlike
        // the strict duplicate below, which is noted while decoding goes on.
        if (kv.IsList() || kv.IsMapSlice() || kv.IsUnorderedMap() || kv.IsOrderedMap()) {
          Failf("invalid map key: " + FormatGoValue(kv));
        }
        PlainValue vv = Value(v);
        if (strict_ && out.Find(kv) != nullptr) {
          terrors.push_back("line " + std::to_string(c_.node(v).line + 1) + ": key " + FormatGoValue(kv) +
                            " already set in map");
        } else {
          out.Set(std::move(kv), std::move(vv));
        }
      }
      k = c_.node(v).next;
    }
  }

  // A merge stores its keys as written ones are stored, a later key replacing
  // an earlier one; a sequence's mappings come from the last, so that the
  // earlier win.
  void MergeMap(uint32_t v, MapFill& out) {
    // For a mapping that has a: 0 and then merges a sequence of a: 1 and a: 2, the true flag
    // brings a: 2 first and a: 1 after it, so a ends as 1. The merged mapping is filled into its
    // own part, so in strict mode a merge that replaces a key of out is not reported as a
    // duplicate.
    guard_.Merge(c_, v, true, [&](const CNode& m) {
      AnyMap part;
      MapFill fill{part, {}};
      FillMap(m, fill);
      for (auto& kv : part) out.Set(std::move(kv.first), std::move(kv.second));
    });
  }

  const Composer& c_;
  bool map_slice_;
  bool strict_;
  ResolveFunc resolve_;
  DecodeGuard guard_;
};

// Decodes composed nodes straight into document nodes: what the plain decoder
// with forced map slices followed by the node conversion would give, without
// the intermediate values.
class NodeDecoder : public PlainDecoder {
 public:
  // Map slices are forced because FromPlain and ConvertPlain expect merged mappings in that form.
  // pos_at is kept by reference and must outlive the decoder.
  NodeDecoder(const Composer& c, ResolveFunc resolve, const std::function<filepos::PositionRef(int)>& pos_at,
              NodeArena* arena)
      : PlainDecoder(c, true, false, resolve), pos_at_(pos_at), arena_(arena) {}

  bool NodeDocument(uint32_t doc, PlainValue* out) {
    const CNode& d = c_.node(doc);
    if (d.count != 1) return false;
    *out = NodeValue(d.first);
    return true;
  }

 private:
  PlainValue NodeValue(uint32_t i) {
    return guard_.Node(c_, i, [this](const CNode& n) {
      if (n.kind == kScalarNode) return Scalar(n);
      return n.kind == kSequenceNode ? NodeSequence(n) : NodeMapping(n);
    });
  }

  PlainValue NodeSequence(const CNode& n) {
    auto arr = MakeNode<meta::Array>(arena_);
    // Markers and items alternate, so six children mean three items.
    arr->items.reserve(n.count / 2);
    int line = 0;
    size_t markers = 0, items = 0;
    for (uint32_t k = n.first; k != kNoNode; k = c_.node(k).next) {
      const CNode& e = c_.node(k);
      if (e.kind == kLineMarkerNode) {
        // Holds until the next item, which takes its position from it. The counts are compared
        // only after the loop, and on a mismatch the finished array is discarded.
        line = e.line;
        markers++;
        continue;
      }
      items++;
      auto item = MakeNode<meta::ArrayItem>(arena_);
      item->position = pos_at_(line);
      item->value = NodeValue(k);
      // Has to follow NodeValue, as it is the finished child that receives the position.
      AdoptPosition(item->value, item->position);
      arr->items.push_back(std::move(item));
    }
    if (markers != items) {
      Failf("expected len of sequence children to match len of children line nums: " + std::to_string(items) +
            " != " + std::to_string(markers));
    }
    return PlainValue(std::move(arr));
  }

  PlainValue NodeMapping(const CNode& n) {
    auto m = MakeNode<meta::Map>(arena_);
    m->items.reserve(n.count / 2);
    FillNodes(n, *m);
    return PlainValue(std::move(m));
  }

  void FillNodes(const CNode& n, meta::Map& out) {
    for (uint32_t k = n.first; k != kNoNode;) {
      const CNode& key = c_.node(k);
      uint32_t v = key.next;
      if (v == kNoNode) break;
      if (IsMerge(key)) {
        MapSlice merged;
        // Merges go through plain pairs first, so the rule for repeated keys lives in MergeSlice
        // alone; the result is then turned into nodes.
        MergeSlice(v, merged);
        for (MapItem& it : merged) out.items.push_back(FromPlain(std::move(it)));
      } else {
        auto item = MakeNode<meta::MapItem>(arena_);
        item->position = pos_at_(key.line);
        // Keys stay plain values, even a key that is a mapping or sequence; only the value side
        // becomes nodes.
        item->key = Value(k);
        item->value = NodeValue(v);
        AdoptPosition(item->value, item->position);
        out.items.push_back(std::move(item));
      }
      k = c_.node(v).next;
    }
  }

  // A mapping or sequence shares the position of the item that holds it.
  static void AdoptPosition(const PlainValue& v, const filepos::PositionRef& p) {
    if (!v.IsNode()) return;
    meta::Node& n = *v.AsNode();
    meta::NodeType t = n.type();
    // A container that already has a known position keeps it, and scalars have none to set.
    if ((t == meta::NodeType::kMap || t == meta::NodeType::kArray) && !filepos::IsKnown(n.position)) n.position = p;
  }

  std::shared_ptr<meta::MapItem> FromPlain(MapItem&& it) {
    auto item = MakeNode<meta::MapItem>(arena_);
    item->position = pos_at_(it.line);
    item->key = std::move(it.key);
    item->value = ConvertPlain(std::move(it.value));
    AdoptPosition(item->value, item->position);
    return item;
  }

  // Works with FromPlain in mutual recursion and moves the contents out, so the plain value is
  // used up. Scalars come back as they are.
  PlainValue ConvertPlain(PlainValue v) {
    if (v.IsMapSlice()) {
      auto m = MakeNode<meta::Map>(arena_);
      for (MapItem& it : *v.AsMapSlice()) m->items.push_back(FromPlain(std::move(it)));
      return PlainValue(std::move(m));
    }
    if (v.IsList()) {
      auto a = MakeNode<meta::Array>(arena_);
      for (PlainValue& e : *v.AsList()) {
        auto item = MakeNode<meta::ArrayItem>(arena_);
        // Lists reaching this point were built by Sequence, which puts nothing but ArrayItem
        // records in them, so AsArrayItem fits every element.
        item->position = pos_at_(e.AsArrayItem()->line);
        item->value = ConvertPlain(std::move(e.AsArrayItem()->value));
        AdoptPosition(item->value, item->position);
        a->items.push_back(std::move(item));
      }
      return PlainValue(std::move(a));
    }
    return v;
  }

  const std::function<filepos::PositionRef(int)>& pos_at_;
  NodeArena* arena_;
};

}  // namespace
}  // namespace internal

base::Error NewTypeError(std::vector<std::string> errors) {
  std::string text = "yaml: unmarshal errors:";
  // The text is put together first, because the payload then takes over the strings.
  for (const auto& e : errors) text += "\n  " + e;
  auto payload = std::make_shared<TypeErrorPayload>();
  payload->errors = std::move(errors);
  return base::Error(std::move(text)).WithPayload(std::move(payload));
}

Decoder::Decoder(std::string_view input) : composer_(std::make_unique<internal::Composer>(input)) {}
Decoder::Decoder(yamlInputReader* reader) : composer_(std::make_unique<internal::Composer>(reader)) {}
Decoder::~Decoder() = default;

// Runs before anything that can fail, so after an error or at the end of the stream
// DocumentStartLine does not answer with the previous document's line.
void Decoder::BeginDocument() {
  last_start_line_ = -1;
  composer_->parser().comments.clear();
}

// Writes to out only on success; at the end of the stream and on errors it keeps its old value.
base::Result<bool> Decoder::Decode(PlainValue* out) {
  BeginDocument();
  try {
    if (!composer_->Next()) return false;
    // Built after Next, because the guard is sized by the number of nodes composed.
    internal::PlainDecoder d(*composer_, use_map_slice_, strict_, resolve_);
    PlainValue v;
    // The result is ignored on purpose of the return value: a document without a single child
    // yields a default PlainValue and still counts as decoded.
    d.Document(composer_->root(), &v);
    if (!d.terrors.empty()) return NewTypeError(std::move(d.terrors));
    *out = std::move(v);
    last_start_line_ = composer_->node(composer_->root()).line;
    return true;
  } catch (internal::Failure& f) {
    return f.err;
  }
}

base::Result<bool> Decoder::DecodeNodes(PlainValue* out, const std::function<filepos::PositionRef(int)>& pos_at,
                                        internal::NodeArena* arena) {
  BeginDocument();
  try {
    if (!composer_->Next()) return false;
    internal::NodeDecoder d(*composer_, resolve_, pos_at, arena);
    PlainValue v;
    d.NodeDocument(composer_->root(), &v);
    *out = std::move(v);
    // Must come before Clear, which removes the nodes and resets the root.
    last_start_line_ = composer_->node(composer_->root()).line;
    // The caller's comment pass can use the composed nodes' memory.
    composer_->Clear();
    return true;
  } catch (internal::Failure& f) {
    return f.err;
  }
}

int Decoder::DocumentStartLine() const {
  if (last_start_line_ < 0) Misuse("document start line is not set");
  return last_start_line_;
}

// Reads the parser's own list, which Composer::Clear does not touch, so comments remain available
// after DecodeNodes. The next BeginDocument empties it.
std::vector<Comment> Decoder::Comments() const {
  std::vector<Comment> out;
  const auto& toks = composer_->parser().comments;
  out.reserve(toks.size());
  for (const auto& t : toks) out.push_back({t.value, t.startMark.line});
  return out;
}

// Decodes the first document and does not look at later ones. Input without a document resets out
// to a default value, while an error leaves out unchanged.
base::Error Unmarshal(std::string_view input, PlainValue* out) {
  Decoder d(input);
  base::Result<bool> r = d.Decode(out);
  if (!r.ok()) return r.error();
  if (!*r) *out = PlainValue();
  return {};
}

}  // namespace yaml
