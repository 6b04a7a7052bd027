/*
 * Converts YAML text to json::Value and back. Decoding takes the composed documents of a stream
 * one at a time and gives each its own JSONDecoder, which recurses from the document's root
 * through Value into Scalar, Sequence and Mapping. Encoding brings the entry points together in
 * EncodeDocuments, which feeds each value to an Encoder over one shared output. A raised
 * internal::Failure is caught in DecodeAll or EncodeDocuments and becomes the returned error.
 * Duplicate keys are instead gathered while a document is decoded and reported together once it is
 * done.
 */
#include "base/format.h"
#include "yaml/json.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <span>

#include "yaml/decode.h"
#include "yaml/internal/chunked_text.h"
#include "yaml/internal/composer.h"
#include "yaml/internal/decode_guard.h"
#include "yaml/internal/decode_util.h"
#include "yaml/internal/encoder.h"
#include "yaml/internal/failure.h"
#include "yaml/internal/key_index.h"
#include "yaml/internal/text.h"
#include "yaml/internal/writer_output.h"

namespace yaml {

namespace {

using internal::CNode;
using internal::Failf;
using internal::kNoNode;

// Holds references to the composer and the options, so both must outlive it. One decoder serves
// one document: the path, the guard and the gathered errors all start fresh with it.
class JSONDecoder {
 public:
  JSONDecoder(const internal::Composer& c, const JSONDecodeOptions& opts)
      : c_(c), opts_(opts), resolve_(opts.strict_scalars ? &StrictScalarResolve : &Resolve), guard_(c.size()) {
    // Without keep_scalar_text everything resolves anyway, so the paths are not read; max_path_
    // stays 0 and Child goes straight to Value.
    if (!opts.keep_scalar_text) return;
    for (std::string_view p : opts.resolved_paths) {
      std::vector<std::string_view>& segs = patterns_.emplace_back();
      // Splits at the dots: "contexts.*.x" gives "contexts", "*" and "x". A path without a dot
      // gives one segment. The segments are views into the option's text, not copies.
      for (size_t start = 0;;) {
        size_t dot = p.find('.', start);
        segs.push_back(p.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos) break;
        start = dot + 1;
      }
      max_path_ = std::max(max_path_, segs.size());
    }
  }

  json::Value Document(uint32_t doc) {
    const CNode& d = c_.node(doc);
    // A document node without exactly one child, such as an empty document, reads as null.
    if (d.count != 1) return json::Value();
    return Value(d.first);
  }

  std::vector<std::string> terrors;

 private:
  json::Value Value(uint32_t i) {
    // The callback tells three kinds apart and takes whatever is neither scalar nor sequence for a
    // mapping, so it relies on the guard to pass it the node an alias stands for, not the alias.
    return guard_.Node(c_, i, [this](const CNode& n) {
      if (n.kind == internal::kScalarNode) return Scalar(n);
      return n.kind == internal::kSequenceNode ? Sequence(n) : Mapping(n);
    });
  }

  json::Value Sequence(const CNode& n) {
    json::Value out = json::Value::Array();
    out.reserve(n.count / 2);
    for (uint32_t k = n.first; k != kNoNode; k = c_.node(k).next) {
      // Line markers sit in the child list among the items but are no items themselves.
      if (c_.node(k).kind == internal::kLineMarkerNode) continue;
      out.push_back(Child(k, {}, true));
    }
    return out;
  }

  // The value of a mapping key or sequence item: tracks where the decoder is
  // while a resolved path may still match below.
  json::Value Child(uint32_t i, std::string_view key, bool item) {
    // Inside a matched subtree everything resolves already, and below the longest pattern nothing
    // can match any more. In that second case path_ stops growing, so deeper levels leave here
    // too.
    if (resolving_ || path_.size() >= max_path_) return Value(i);
    path_.push_back({key, item});
    // Set before the value is decoded, so that a matched scalar and all that lies under a matched
    // collection resolve. Resetting to false afterwards is right because this point is reached
    // only when the flag was false.
    resolving_ = PathMatches();
    json::Value out = Value(i);
    resolving_ = false;
    path_.pop_back();
    return out;
  }

  bool PathMatches() const {
    for (const auto& p : patterns_) {
      // A pattern matches a path of its own length, not a prefix. For "contexts.*.x" the steps
      // contexts, any item or key, x match; a literal segment never matches a sequence item, whose
      // key is empty.
      if (p.size() != path_.size()) continue;
      bool all = true;
      for (size_t j = 0; j < p.size() && all; j++) all = p[j] == "*" || (!path_[j].item && p[j] == path_[j].key);
      if (all) return true;
    }
    return false;
  }

  json::Value Scalar(const CNode& n) {
    Resolved r = internal::ResolveScalar(n, resolve_);
    // Timestamps leave here as written, before their resolved value could give them another form.
    if (r.same_text || r.tag == kTimestampTag) return json::Value(n.value);
    const PlainValue& v = r.value;
    // The text mode: 0x10 stays "0x10" here, while under a resolved path it goes on to the switch
    // and becomes the number 16.
    if (opts_.keep_scalar_text && !resolving_) {
      if (v.IsNull()) return json::Value();
      if (v.IsString()) return json::Value(v.AsString());  // !!binary, decoded
      return json::Value(n.value);
    }
    switch (v.kind()) {
      case Kind::kNull:
        return json::Value();
      case Kind::kBool:
        return json::Value(v.AsBool());
      case Kind::kString:
        return json::Value(v.AsString());
      case Kind::kFloat64:
        // JSON has no infinity and no NaN, so .inf or .nan ends the whole decoding with an error
        // instead of being replaced.
        if (!std::isfinite(v.AsDouble())) Failf("cannot convert " + n.value + " to JSON: it has no JSON form");
        return json::Value(v.AsDouble());
      default:
        // Signed and unsigned are kept apart so that 18446744073709551615 does not turn negative
        // on its way through a signed type.
        if (v.IsSigned()) return json::Value(static_cast<long long>(v.AsInt64()));
        if (v.IsUnsigned()) return json::Value(static_cast<unsigned long long>(v.AsUint64()));
        return json::Value(n.value);
    }
  }

  // The text a mapping key stands for.
  std::string KeyText(uint32_t i) {
    const CNode* n = &c_.node(i);
    if (n->kind == internal::kAliasNode) n = &c_.node(n->alias);
    if (n->kind != internal::kScalarNode) Failf("invalid map key: a " + std::string(n->kind == internal::kMappingNode ? "mapping" : "sequence") +
                                                " cannot be a JSON object key");
    // Tested without regard to resolving_, which is why keys stay as written even inside a
    // resolved subtree.
    if (opts_.keep_scalar_text) return n->value;
    // Keys written differently can end up as the same text: 1 and 0x1 both become "1", and then
    // count as duplicates in Mapping.
    Resolved r = internal::ResolveScalar(*n, resolve_);
    if (r.same_text || r.tag == kTimestampTag) return n->value;
    const PlainValue& v = r.value;
    if (v.IsNull()) return "null";
    if (v.IsBool()) return v.AsBool() ? "true" : "false";
    if (v.IsSigned()) return std::to_string(v.AsInt64());
    if (v.IsUnsigned()) return std::to_string(v.AsUint64());
    if (v.IsFloat()) return FormatFloat(v.AsDouble());
    if (v.IsString()) return v.AsString();
    return n->value;
  }

  void Duplicate(const std::string& key, uint32_t value_node) {
    // Recorded, not raised, so that decoding goes on and one error can list several duplicates.
    // The line is that of the value node, counted from 0 in the tree and from 1 in the message.
    terrors.push_back("line " + std::to_string(c_.node(value_node).line + 1) + ": key " + base::Quote(key) +
                      " already set in map");
  }

  json::Value Mapping(const CNode& n) {
    bool has_merge = false;
    // Children alternate key, value, key, value along the next links, so each step skips two. A
    // last key without a value node ends the loop and is ignored.
    for (uint32_t k = n.first; k != kNoNode && c_.node(k).next != kNoNode; k = c_.node(c_.node(k).next).next) {
      if (internal::IsMerge(c_.node(k))) has_merge = true;
    }
    json::Value obj = json::Value::Object();
    obj.reserve(n.count / 2);
    if (!has_merge) {
      for (uint32_t k = n.first; k != kNoNode && c_.node(k).next != kNoNode; k = c_.node(c_.node(k).next).next) {
        uint32_t v = c_.node(k).next;
        std::string key = KeyText(k);
        // The pointer stays good while Child runs, since decoding the value does not touch obj.
        // Assigning through it keeps the member where the key first stood.
        if (json::Value* existing = obj.Find(key)) {
          // The repeated key's value is not decoded at all here; the first value stays, and the
          // recorded error later discards the document.
          if (opts_.duplicate_keys_error) {
            Duplicate(key, v);
          } else {
            *existing = Child(v, key, false);
          }
          continue;
        }
        obj.Set(key, Child(v, key, false));
      }
      return obj;
    }
    // Written keys win over merged ones; among merged mappings the earlier wins.
    std::vector<std::pair<std::string, json::Value>> entries;
    // Runs parallel to entries: true for a key written in this mapping, false for one that came
    // from a merge. Both must be appended to together.
    std::vector<bool> written;
    internal::KeyIndex<std::string, internal::TextKeyHash> index;
    auto find = [&](const std::string& key) -> int {
      // The index needs distinct keys and entries that grow only at the end. Both hold because an
      // entry is appended only after a lookup missed, and later changes touch its value alone.
      size_t at = index.Find(key, entries.size(), [&](size_t j) -> const std::string& { return entries[j].first; });
      return at == index.npos ? -1 : static_cast<int>(at);
    };
    for (uint32_t k = n.first; k != kNoNode && c_.node(k).next != kNoNode; k = c_.node(c_.node(k).next).next) {
      uint32_t v = c_.node(k).next;
      if (internal::IsMerge(c_.node(k))) {
        guard_.Merge(c_, v, false, [&](const CNode& m) {
          // The recursion settles the merged mapping's own merge keys first. path_ is left as it
          // is, so its members match resolved paths as if they were written in this mapping.
          json::Value part = Mapping(m);
          for (auto& member : part.members()) {
            std::string key(member.key());
            // A key already present stays, be it written before the merge or taken from an earlier
            // merged mapping.
            if (find(key) < 0) {
              entries.emplace_back(key, std::move(member.value));
              written.push_back(false);
            }
          }
        });
        continue;
      }
      std::string key = KeyText(k);
      int at = find(key);
      if (at >= 0) {
        // With m = {a: 1, b: 1}, reading {<<: *m, a: 2, a: 3} first takes a = 1 as merged. Then a:
        // 2 replaces it without complaint and marks it written, and a: 3 is a duplicate: an error
        // if the option asks for it, else the new value.
        if (written[static_cast<size_t>(at)] && opts_.duplicate_keys_error) {
          Duplicate(key, v);
          continue;
        }
        entries[static_cast<size_t>(at)].second = Child(v, key, false);
        written[static_cast<size_t>(at)] = true;
        continue;
      }
      // Decoded before the key is moved into entries, because path_ holds a view of key while
      // Child runs.
      json::Value val = Child(v, key, false);
      entries.emplace_back(std::move(key), std::move(val));
      written.push_back(true);
    }
    for (auto& [key, val] : entries) obj.Set(key, std::move(val));
    return obj;
  }

  struct PathStep {
    // A view of the caller's key, which has to live until Child takes the step off again.
    std::string_view key;
    bool item;  // a sequence item, which only "*" matches
  };

  const internal::Composer& c_;
  const JSONDecodeOptions& opts_;
  ResolveFunc resolve_;
  internal::DecodeGuard guard_;
  std::vector<std::vector<std::string_view>> patterns_;
  // The length of the longest pattern; 0 turns path tracking off.
  size_t max_path_ = 0;
  std::vector<PathStep> path_;
  bool resolving_ = false;
};

base::Result<std::vector<json::Value>> DecodeAll(std::string_view text, const JSONDecodeOptions& opts, size_t max_docs) {
  Decoder dec(text);
  dec.composer().SetKeepComments(false);
  std::vector<json::Value> docs;
  try {
    while (dec.composer().Next()) {
      // Tested when a further document turns up, before it is decoded: with a limit of 1, the
      // second document is an error whatever it holds.
      if (docs.size() == max_docs) return base::Error("yaml: expected a single document in the stream");
      JSONDecoder d(dec.composer(), opts);
      json::Value v = d.Document(dec.composer().root());
      // One document with duplicates fails the whole call, and the documents decoded before it are
      // dropped.
      if (!d.terrors.empty()) return NewTypeError(std::move(d.terrors));
      docs.push_back(std::move(v));
    }
  } catch (internal::Failure& f) {
    return f.err;
  }
  return docs;
}

// Whether integral text t stands for exactly the number v holds.
bool SameInteger(const json::Value& v, std::string_view t) {
  // Negative text is compared as int64, the rest as uint64. Text that does not parse whole as such
  // an integer counts as the same, so the caller leaves it as it is.
  if (!t.empty() && t[0] == '-') {
    int64_t n;
    auto r = std::from_chars(t.data(), t.data() + t.size(), n);
    if (r.ec != std::errc() || r.ptr != t.data() + t.size()) return true;  // beyond int64: YAML reads a float
    auto w = v.ToInt64();
    return w.ok() && *w == n;
  }
  uint64_t n;
  auto r = std::from_chars(t.data(), t.data() + t.size(), n);
  if (r.ec != std::errc() || r.ptr != t.data() + t.size()) return true;
  auto w = v.ToUint64();
  return w.ok() && *w == n;
}

void EncodeValue(internal::Encoder& e, const json::Value& v, bool sort_keys) {
  switch (v.kind()) {
    case json::Kind::kNull:
      e.Null();
      return;
    case json::Kind::kBool:
      e.Bool(v.bool_value());
      return;
    case json::Kind::kNumber: {
      // A JSON number's text reads back as the same number (its full
      // precision kept), except a float beyond 2^53 whose shortest text is
      // integral: YAML would read that back as another, exact integer.
      std::string t = v.number_text();
      // Up to 15 characters the value is at most 999999999999999, below 2^53 = 9007199254740992,
      // where a double holds integers exactly. Beyond that, a double of 2^60 = 1152921504606846976
      // with the text 1152921504606847000 fails the comparison and is written in its float form.
      if (t.size() > 15 && t.find_first_of(".eE") == std::string::npos && !SameInteger(v, t)) {
        e.Number(FormatFloat(*v.ToDouble()));
        return;
      }
      e.Number(t);
      return;
    }
    case json::Kind::kString:
      e.String(v.string_value());
      return;
    case json::Kind::kArray:
      e.SequenceStart();
      for (const json::Value& x : v.items()) EncodeValue(e, x, sort_keys);
      e.SequenceEnd();
      return;
    case json::Kind::kObject: {
      e.MappingStart();
      if (sort_keys) {
        // Sorts pointers, so the value itself is neither reordered nor copied. The flag is passed
        // down, so nested objects are sorted as well.
        std::vector<const json::Member*> ms;
        for (const auto& m : v.members()) ms.push_back(&m);
        std::stable_sort(ms.begin(), ms.end(), [](const json::Member* a, const json::Member* b) { return a->key() < b->key(); });
        for (const json::Member* m : ms) {
          e.StringKey(m->key());
          EncodeValue(e, m->value, sort_keys);
        }
      } else {
        for (const auto& m : v.members()) {
          e.StringKey(m.key());
          EncodeValue(e, m.value, sort_keys);
        }
      }
      e.MappingEnd();
      return;
    }
  }
}

// The documents as one stream, "---" lines between them.
base::Error EncodeDocuments(yamlOutputWriter* out, std::span<const json::Value> docs, const JSONToYAMLOptions& opts) {
  try {
    for (size_t i = 0; i < docs.size(); i++) {
      std::string problem;
      // The separator goes straight to out, past any encoder, so the encoder of the document
      // before must have finished by now. No documents at all give no output and no error.
      if (i > 0 && !internal::WriteDocumentSeparator(out, &problem)) Failf(problem);
      internal::Encoder e(opts.indent, out);
      if (opts.compact_sequence_items) e.CompactSequenceItems();
      e.BeginDocument();
      EncodeValue(e, docs[i], opts.sort_keys);
      e.EndDocument();
      e.Finish();
    }
  } catch (internal::Failure& f) {
    return f.err;
  }
  return {};
}

}  // namespace

base::Result<json::Value> DecodeJSONValue(std::string_view text, const JSONDecodeOptions& opts) {
  auto docs = DecodeAll(text, opts, 1);
  if (!docs.ok()) return docs.error();
  // A stream without documents is null, not an error.
  if (docs->empty()) return json::Value();
  return std::move((*docs)[0]);
}

base::Result<std::vector<json::Value>> DecodeJSONValues(std::string_view text, const JSONDecodeOptions& opts) {
  return DecodeAll(text, opts, SIZE_MAX);
}

base::Result<std::string> YAMLToJSON(std::string_view yaml_text) {
  base::Result<json::Value> v = DecodeJSONValue(yaml_text, {.duplicate_keys_error = true});
  if (!v.ok()) return v.error();
  return v->ToString(json::Value::WriteOptions{.escape_html = false});
}

base::Result<std::string> EncodeJSONValues(const std::vector<json::Value>& docs, const JSONToYAMLOptions& opts) {
  internal::ChunkedText text;
  if (base::Error err = EncodeDocuments(&text, docs, opts)) return err;
  return text.Take();
}

base::Error EncodeJSONValuesTo(json::Writer* out, const std::vector<json::Value>& docs, const JSONToYAMLOptions& opts) {
  internal::WriterOutput stream(out);
  // The argument is evaluated first, so by the time Result looks, the stream has already kept the
  // writer's error if there was one.
  return stream.Result(EncodeDocuments(&stream, docs, opts));
}

base::Result<std::string> EncodeJSONValue(const json::Value& v, const JSONToYAMLOptions& opts) {
  internal::ChunkedText text;
  if (base::Error err = EncodeDocuments(&text, std::span(&v, 1), opts)) return err;
  return text.Take();
}

base::Result<std::string> JSONToYAML(std::string_view json_text, const JSONToYAMLOptions& opts) {
  base::Result<json::Value> v = json::Parse(json_text);
  // A JSON parse error is returned as the parser made it, without a "yaml: " prefix.
  if (!v.ok()) return v.error();
  return EncodeJSONValue(*v, opts);
}

}  // namespace yaml
