/*
 * Converts between YAML documents and typed C++ values that are described at run time by rt::Type.
 * The tags of a record type are turned into a FieldTable, which decoding uses to find a field by
 * its key and encoding uses to write the fields in order. RecordDecoder walks the composed nodes,
 * collecting type mismatches and carrying on, while other failures are raised as internal::Failure
 * and become an error result in DecodeNextTyped. Encoding is a recursive walk over the type that
 * hands each value to internal::Encoder.
 */
#include "yaml/records.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <unordered_map>

#include "base/format.h"
#include "base/strings.h"
#include "yaml/internal/composer.h"
#include "yaml/internal/decode_guard.h"
#include "yaml/internal/decode_util.h"
#include "yaml/internal/encoder.h"
#include "yaml/internal/failure.h"
#include "yaml/internal/text.h"

namespace yaml {

namespace {

using internal::CNode;
using internal::Failf;
using internal::kNoNode;

// One key of a record and the way to its value. For a record that inlines a field Base holding a
// field Name, the path is {Base, Name}, and path.back() gives the type to decode or encode.
struct FieldInfo {
  std::string key;
  std::vector<const rt::Field*> path;  // inlined records on the way, then the field
  bool omit_empty = false;
  bool flow = false;
};

// The order of `fields` is the order of output: declaration order, with the fields of an inlined
// record standing where that record is declared. by_key holds indexes into `fields`, which stay
// valid while the vector grows.
struct FieldTable {
  std::vector<FieldInfo> fields;
  std::unordered_map<std::string, size_t> by_key;
  // The map with text keys that receives the keys no field takes.
  const rt::Field* inline_map = nullptr;
};

// Field tables are kept for the life of the program, one per record type.
constinit const rt::CacheSlot kTableSlot;

const FieldTable& TableOf(const rt::Type* t);

// The tag text the table reads: the "yaml" entry, or a tag of no entries at
// all ("name,omitempty") taken whole; another codec's entries say nothing here.
std::string YAMLTag(const rt::Field& f) {
  std::string tag;
  if (f.LookupTag("yaml", &tag)) return tag;
  if (f.tag.find(':') == std::string_view::npos) return std::string(f.tag);
  return "";
}

// Adds `info` under its key; false when the key is taken.
bool AddField(FieldTable& out, FieldInfo info) {
  // The index is the size before the push, so the emplace has to come first. A taken key leaves
  // both containers unchanged.
  if (!out.by_key.emplace(info.key, out.fields.size()).second) return false;
  out.fields.push_back(std::move(info));
  return true;
}

// Builds the field table of record type t; the message of a bad tag when
// there is one.
std::string BuildTable(const rt::Type* t, FieldTable& out) {
  for (uint32_t i = 0; i < t->num_fields; i++) {
    const rt::Field& f = t->fields[i];
    // An embedded field is kept even when it is not exported.
    if (!f.exported() && !f.embedded()) continue;
    std::string tag = YAMLTag(f);
    if (tag == "-") continue;
    std::string key = tag.substr(0, tag.find(','));
    bool inline_ = false, omit = false, flow = false;
    // Walks the flags from comma to comma. For "name,omitempty,flow" pos is 4 and next is 14,
    // giving the 9 characters of "omitempty"; then pos is 14 and next is npos, so the rest,
    // "flow", is taken and the loop ends.
    for (size_t pos = tag.find(','); pos != std::string::npos;) {
      size_t next = tag.find(',', pos + 1);
      std::string flag = tag.substr(pos + 1, next == std::string::npos ? std::string::npos : next - pos - 1);
      if (flag == "inline") {
        inline_ = true;
      } else if (flag == "omitempty") {
        omit = true;
      } else if (flag == "flow") {
        flow = true;
      } else {
        return "Unsupported flag " + base::Quote(flag) + " in tag " + base::Quote(tag) + " of type " +
               t->String();
      }
      pos = next;
    }
    if (inline_) {
      if (f.type->kind == rt::Kind::kMap) {
        if (out.inline_map != nullptr) return "Multiple ,inline maps in struct " + t->String();
        // Keys are later written into this map through a std::string pointer and read back with
        // AsString, so no other key kind can be let in.
        if (f.type->key->kind != rt::Kind::kString) {
          return "Option ,inline needs a map with string keys in struct " + t->String();
        }
        out.inline_map = &f;
      } else if (f.type->kind == rt::Kind::kStruct) {
        for (const FieldInfo& inner : TableOf(f.type).fields) {
          FieldInfo info = inner;
          // The inner path starts at the inlined record, so the step from the outer record to it
          // goes in front. The inner omitempty and flow settings come along with the copy.
          info.path.insert(info.path.begin(), &f);
          if (!AddField(out, std::move(info))) return "Duplicated key '" + inner.key + "' in struct " + t->String();
        }
      } else {
        return "Option ,inline needs a struct value field";
      }
      continue;
    }
    FieldInfo info;
    info.key = key.empty() ? base::ToLowerASCII(f.name) : key;
    info.path = {&f};
    info.omit_empty = omit;
    info.flow = flow;
    // `info` is moved into AddField, so the key is copied for the error message.
    std::string shown = info.key;
    if (!AddField(out, std::move(info))) return "Duplicated key '" + shown + "' in struct " + t->String();
  }
  return "";
}

// Returns the cached table or builds and stores it. A bad tag ends the operation through Failf
// before anything is stored, so the next use of the type builds again and reports the same
// message.
const FieldTable& TableOf(const rt::Type* t) {
  if (const void* p = kTableSlot.Get(t)) return *static_cast<const FieldTable*>(p);
  auto table = std::make_unique<FieldTable>();
  std::string err = BuildTable(t, *table);
  if (!err.empty()) Failf(err);
  const void* kept = kTableSlot.Put(t, table.get());
  // If the slot kept a different table for this type, the unique_ptr still owns ours and frees it
  // on return; the kept one is handed out in either case.
  if (kept == table.get()) table.release();  // now owned by the slot
  return *static_cast<const FieldTable*>(kept);
}

// Follows the path one record at a time, each step taking the address found by the one before. The
// result points into `record` and is valid only as long as that is.
void* FieldAddr(const FieldInfo& f, void* record) {
  void* p = record;
  for (const rt::Field* step : f.path) p = step->Addr(p);
  return p;
}
// The cast is only there to share the address calculation; nothing is written through it, and the
// result is const again.
const void* FieldAddr(const FieldInfo& f, const void* record) { return FieldAddr(f, const_cast<void*>(record)); }

// A zero value of a type, released on scope exit.
class Temp {
 public:
  explicit Temp(const rt::Type* t) : t_(t), p_(t->New()) {}
  ~Temp() { t_->Delete(p_); }
  Temp(const Temp&) = delete;
  Temp& operator=(const Temp&) = delete;
  void* get() const { return p_; }

 private:
  const rt::Type* t_;
  void* p_;
};

// Moves a fresh zero value over the old one, so whatever `p` held before is replaced whole.
void SetZero(const rt::Type* t, void* p) {
  Temp z(t);
  t->ops->move(p, z.get());
}

// Fills a typed value from one composed document. The bool results tell callers whether a value
// was stored, which map decoding needs in order to leave out entries that failed; the reasons are
// gathered in terrors. The composer is held by reference and must outlive the decoder.
class RecordDecoder {
 public:
  RecordDecoder(const internal::Composer& c, ResolveFunc resolve) : c_(c), resolve_(resolve), guard_(c.size()) {}

  void Document(uint32_t doc, const rt::Type* t, void* p) {
    const CNode& d = c_.node(doc);
    // A document without a content node leaves the target untouched.
    if (d.count == 1) Decode(d.first, t, p);
  }

  std::vector<std::string> terrors;

 private:
  // Records the mismatch and returns, so one pass can report several of them. Node lines count
  // from 0 and are shown from 1. A tag on the node itself is preferred to the resolved one.
  void TypeError(const CNode& n, std::string_view tag, const rt::Type* t) {
    std::string shown = n.tag.empty() ? ShortTag(tag) : ShortTag(n.tag);
    terrors.push_back("line " + std::to_string(n.line + 1) + ": cannot unmarshal " + shown +
                      internal::TypeErrorValuePart(tag, n.value) + " into " + t->String());
  }

  // Recursive steps come through here instead of calling DecodeNode directly, so that guard_ sees
  // every nested node. DecodeNode has no case for alias nodes and would end in its internal error
  // if handed one.
  bool Decode(uint32_t i, const rt::Type* t, void* p) {
    return guard_.Node(c_, i, [&](const CNode& n) { return DecodeNode(n, t, p); });
  }

  // Decides from the node alone, without the resolver. Besides an explicit null tag, only an
  // untagged implicit scalar counts, and only with one of these exact spellings: "nULL" is not
  // null.
  bool IsNull(const CNode& n) {
    if (n.kind != internal::kScalarNode) return false;
    if (n.tag == kNullTag) return true;
    if (!n.tag.empty() || !n.implicit) return false;
    return n.value.empty() || n.value == "~" || n.value == "null" || n.value == "Null" || n.value == "NULL";
  }

  bool DecodeNode(const CNode& n, const rt::Type* t, void* p) {
    if (t->kind == rt::Kind::kPointer) {
      if (IsNull(n)) {
        t->ptr->reset(p);
        return true;
      }
      // An existing pointee is reused, so record fields that the document does not name keep their
      // values. The same node is then decoded against the element type, which also unwraps
      // pointers to pointers.
      void* elem = t->ptr->has(p) ? t->ptr->get(p) : t->ptr->emplace(p);
      return DecodeNode(n, t->elem, elem);
    }
    // Null never reaches a text hook or a type error: whatever the target, it becomes the zero
    // value, so an integer becomes 0 and a string becomes empty.
    if (IsNull(n)) {
      SetZero(t, p);
      return true;
    }
    switch (n.kind) {
      case internal::kScalarNode:
        return Scalar(n, t, p);
      case internal::kSequenceNode:
        return Sequence(n, t, p);
      case internal::kMappingNode:
        return Mapping(n, t, p);
      default:
        Failf("internal error: unknown node kind: " + std::to_string(static_cast<int>(n.kind)));
    }
  }

  template <class T>
  static void Store(void* p, T v) {
    *static_cast<T*>(p) = v;
  }

  // Checks the range before narrowing: 127 fits kInt8, while 128 returns false with the target
  // unchanged, and Scalar turns that into a type error. The default case is for kInt, which is
  // held as a long long.
  bool StoreSigned(rt::Kind k, void* p, int64_t v) {
    switch (k) {
      case rt::Kind::kInt8:
        if (v < INT8_MIN || v > INT8_MAX) return false;
        Store<int8_t>(p, static_cast<int8_t>(v));
        return true;
      case rt::Kind::kInt16:
        if (v < INT16_MIN || v > INT16_MAX) return false;
        Store<int16_t>(p, static_cast<int16_t>(v));
        return true;
      case rt::Kind::kInt32:
        if (v < INT32_MIN || v > INT32_MAX) return false;
        Store<int32_t>(p, static_cast<int32_t>(v));
        return true;
      case rt::Kind::kInt64:
        Store<int64_t>(p, v);
        return true;
      default:
        Store<long long>(p, v);
        return true;
    }
  }

  bool StoreUnsigned(rt::Kind k, void* p, uint64_t v) {
    switch (k) {
      case rt::Kind::kUint8:
        if (v > UINT8_MAX) return false;
        Store<uint8_t>(p, static_cast<uint8_t>(v));
        return true;
      case rt::Kind::kUint16:
        if (v > UINT16_MAX) return false;
        Store<uint16_t>(p, static_cast<uint16_t>(v));
        return true;
      case rt::Kind::kUint32:
        if (v > UINT32_MAX) return false;
        Store<uint32_t>(p, static_cast<uint32_t>(v));
        return true;
      case rt::Kind::kUint64:
        Store<uint64_t>(p, v);
        return true;
      case rt::Kind::kUintptr:
        Store<uintptr_t>(p, static_cast<uintptr_t>(v));
        return true;
      default:
        Store<unsigned long long>(p, v);
        return true;
    }
  }

  // Resolves the scalar and stores it if its value suits the target kind. Strings and bytes take
  // the text as written, so 1.50 into a string stays "1.50"; only a binary tag switches to the
  // resolved value.
  bool Scalar(const CNode& n, const rt::Type* t, void* p) {
    Resolved r = internal::ResolveScalar(n, resolve_);
    std::string_view text = r.same_text ? std::string_view(n.value) : std::string_view();
    const PlainValue& v = r.value;
    if (const rt::MarshalHooks* h = t->Marshaler(rt::kTextCodec); h != nullptr && h->unmarshal != nullptr) {
      std::string data = r.tag == kBinaryTag ? v.AsString() : n.value;
      // A failing hook ends the whole decode, unlike a kind mismatch, which is only added to
      // terrors.
      if (base::Error err = h->unmarshal(p, data)) internal::Fail(err);
      return true;
    }
    rt::Kind k = t->kind;
    bool ok = false;
    if (k == rt::Kind::kBool) {
      if (v.IsBool()) Store<bool>(p, v.AsBool()), ok = true;
    } else if (rt::IsSignedInt(k)) {
      if (v.IsSigned()) {
        ok = StoreSigned(k, p, v.AsInt64());
      } else if (v.IsUnsigned()) {
        // The comparison comes before the cast, since a value above INT64_MAX would turn into some
        // other signed number.
        ok = v.AsUint64() <= static_cast<uint64_t>(INT64_MAX) && StoreSigned(k, p, static_cast<int64_t>(v.AsUint64()));
      } else if (v.IsFloat()) {
        double d = v.AsDouble();
        // The upper bound is exclusive because 2^63 is exact as a double but one too large for
        // int64_t, and converting an out-of-range double is undefined. NaN fails both comparisons.
        // A fraction is cut off, so 3.7 stores 3.
        ok = d >= -9223372036854775808.0 && d < 9223372036854775808.0 && StoreSigned(k, p, static_cast<int64_t>(d));
      }
    } else if (rt::IsUnsignedInt(k)) {
      if (v.IsSigned()) {
        ok = v.AsInt64() >= 0 && StoreUnsigned(k, p, static_cast<uint64_t>(v.AsInt64()));
      } else if (v.IsUnsigned()) {
        ok = StoreUnsigned(k, p, v.AsUint64());
      } else if (v.IsFloat()) {
        double d = v.AsDouble();
        // Same scheme with 2^64 as the exclusive bound. The negative test precedes truncation, so
        // -0.5 is refused rather than stored as 0.
        ok = d >= 0 && d < 18446744073709551616.0 && StoreUnsigned(k, p, static_cast<uint64_t>(d));
      }
    } else if (k == rt::Kind::kFloat32 || k == rt::Kind::kFloat64) {
      double d = 0;
      if (v.IsSigned()) {
        d = static_cast<double>(v.AsInt64()), ok = true;
      } else if (v.IsUnsigned()) {
        d = static_cast<double>(v.AsUint64()), ok = true;
      } else if (v.IsFloat()) {
        d = v.AsDouble(), ok = true;
      }
      if (ok) {
        if (k == rt::Kind::kFloat32) {
          Store<float>(p, static_cast<float>(d));
        } else {
          Store<double>(p, d);
        }
      }
    } else if (k == rt::Kind::kString) {
      *static_cast<std::string*>(p) = r.tag == kBinaryTag ? v.AsString() : n.value;
      ok = true;
    } else if (k == rt::Kind::kBytes) {
      std::string data = r.tag == kBinaryTag ? v.AsString() : n.value;
      auto& bytes = *static_cast<std::vector<uint8_t>*>(p);
      bytes.assign(data.begin(), data.end());
      ok = true;
    }
    (void)text;
    if (!ok) TypeError(n, r.tag, t);
    return ok;
  }

  // Items are collected first because their number is needed before any is decoded, and line
  // marker nodes must not count. An item that fails adds to terrors, but the sequence itself still
  // returns true.
  bool Sequence(const CNode& n, const rt::Type* t, void* p) {
    std::vector<uint32_t> items;
    for (uint32_t k = n.first; k != kNoNode; k = c_.node(k).next)
      if (c_.node(k).kind != internal::kLineMarkerNode) items.push_back(k);
    if (t->kind == rt::Kind::kArray) {
      // A wrong length is final, not a collected error: nothing is stored and the document is
      // given up.
      if (items.size() != t->len) {
        Failf("invalid array: want " + std::to_string(t->len) + " elements but got " + std::to_string(items.size()));
      }
      for (size_t i = 0; i < items.size(); i++) {
        Decode(items[i], t->elem, static_cast<char*>(p) + i * t->elem->size);
      }
      return true;
    }
    if (t->kind != rt::Kind::kSlice && t->kind != rt::Kind::kBytes) {
      TypeError(n, kSeqTag, t);
      return false;
    }
    // Emptying first drops the old elements; otherwise decoding could merge new items into records
    // left from an earlier value.
    t->seq->resize(p, 0);
    t->seq->resize(p, items.size());
    for (size_t i = 0; i < items.size(); i++) Decode(items[i], t->elem, t->seq->at(p, i));
    return true;
  }

  // Returns key and value node indexes in the order in which they must be decoded. If a merged
  // mapping has x: 1 and this one has x: 2, the list holds both with x: 2 last, and since callers
  // store in list order the result is 2.
  std::vector<std::pair<uint32_t, uint32_t>> Pairs(const CNode& n) {
    // Merged pairs first (earlier mappings win), then the written ones,
    // which override them.
    std::vector<std::pair<uint32_t, uint32_t>> merged, written;
    // Children alternate between key and value, so the loop moves on by two and stops at a key
    // that has no value.
    for (uint32_t k = n.first; k != kNoNode && c_.node(k).next != kNoNode; k = c_.node(c_.node(k).next).next) {
      uint32_t v = c_.node(k).next;
      if (internal::IsMerge(c_.node(k))) {
        MergePairs(v, merged);
      } else {
        written.emplace_back(k, v);
      }
    }
    merged.insert(merged.end(), written.begin(), written.end());
    return merged;
  }

  // The pairs of the merged mappings, later mappings first, so that the
  // earlier override them.
  void MergePairs(uint32_t v, std::vector<std::pair<uint32_t, uint32_t>>& out) {
    // Calling Pairs on the merged mapping also resolves merges inside it; the guard oversees this
    // recursion too.
    guard_.Merge(c_, v, true, [&](const CNode& m) {
      auto inner = Pairs(m);
      out.insert(out.end(), inner.begin(), inner.end());
    });
  }

  // A record keeps the fields that the document does not name, while a plain map is cleared first
  // and ends up with just the document's entries.
  bool Mapping(const CNode& n, const rt::Type* t, void* p) {
    if (t->kind == rt::Kind::kStruct) {
      const FieldTable& table = TableOf(t);
      for (auto [k, v] : Pairs(n)) {
        const CNode* key = &c_.node(k);
        // A key may be written as an alias; its target supplies the text. Keys that are not
        // scalars cannot name a field and are skipped.
        if (key->kind == internal::kAliasNode) key = &c_.node(key->alias);
        if (key->kind != internal::kScalarNode) continue;
        auto it = table.by_key.find(key->value);
        if (it != table.by_key.end()) {
          const FieldInfo& f = table.fields[it->second];
          Decode(v, f.path.back()->type, FieldAddr(f, p));
        } else if (table.inline_map != nullptr) {
          const rt::Type* mt = table.inline_map->type;
          Temp name(mt->key);
          *static_cast<std::string*>(name.get()) = key->value;
          Temp val(mt->elem);
          // The key is the scalar's raw text, so an unknown key 1 is stored as "1". Entries are
          // added to what the inline map already holds, because it is not cleared here.
          if (Decode(v, mt->elem, val.get())) mt->map->insert(table.inline_map->Addr(p), name.get(), val.get());
        }  // other unknown members are ignored
      }
      return true;
    }
    if (t->kind == rt::Kind::kMap) {
      t->map->clear(p);
      for (auto [k, v] : Pairs(n)) {
        Temp key(t->key);
        Temp val(t->elem);
        // An entry goes in only when both halves decode. A failed key skips decoding the value, so
        // only the key's error is recorded.
        if (Decode(k, t->key, key.get()) && Decode(v, t->elem, val.get())) t->map->insert(p, key.get(), val.get());
      }
      return true;
    }
    TypeError(n, kMapTag, t);
    return false;
  }

  const internal::Composer& c_;
  ResolveFunc resolve_;
  internal::DecodeGuard guard_;
};

// Encoding

bool IsZero(const rt::Type* t, const void* p) {
  switch (t->kind) {
    case rt::Kind::kSlice:
    case rt::Kind::kBytes:
      return t->seq->size(p) == 0;
    case rt::Kind::kMap:
      return t->map->size(p) == 0;
    case rt::Kind::kPointer:
      return !t->ptr->has(p);
    default: {
      Temp z(t);
      return t->ops->equal(p, z.get());
    }
  }
}

// Wraps a key with its exact integer width, so that keys can be sorted and written through
// PlainValue. Kinds without a case, floats and records among them, end the encoding with an error.
PlainValue KeyValue(const rt::Type* t, const void* p) {
  switch (t->kind) {
    case rt::Kind::kString:
      return PlainValue(*static_cast<const std::string*>(p));
    case rt::Kind::kBool:
      return PlainValue(*static_cast<const bool*>(p));
    case rt::Kind::kInt8: return PlainValue::Int8(*static_cast<const int8_t*>(p));
    case rt::Kind::kInt16: return PlainValue::Int16(*static_cast<const int16_t*>(p));
    case rt::Kind::kInt32: return PlainValue::Int32(*static_cast<const int32_t*>(p));
    case rt::Kind::kInt64: return PlainValue::Int64(*static_cast<const int64_t*>(p));
    case rt::Kind::kInt: return PlainValue::Int(*static_cast<const long long*>(p));
    case rt::Kind::kUint8: return PlainValue::Uint8(*static_cast<const uint8_t*>(p));
    case rt::Kind::kUint16: return PlainValue::Uint16(*static_cast<const uint16_t*>(p));
    case rt::Kind::kUint32: return PlainValue::Uint32(*static_cast<const uint32_t*>(p));
    case rt::Kind::kUint64: return PlainValue::Uint64(*static_cast<const uint64_t*>(p));
    case rt::Kind::kUint: return PlainValue::Uint(*static_cast<const unsigned long long*>(p));
    default:
      Failf("cannot marshal type: " + t->String() + " as a map key");
  }
}

void Encode(internal::Encoder& e, const rt::Type* t, const void* p, int depth);

// The entries of map p (of type t) in the natural order of their keys; an
// inline map of a record names that record's table, whose keys it must not
// repeat.
void MapEntries(internal::Encoder& e, const rt::Type* t, const void* p, int depth, const FieldTable* fields) {
  // Only the key is copied; `v` points into the map, which must not change until the entries are
  // written.
  struct Entry {
    PlainValue key;
    const void* v;
  };
  std::vector<Entry> entries;
  struct Ctx {
    const rt::Type* t;
    std::vector<Entry>* out;
  } ctx{t, &entries};
  // The callback captures nothing, so its state travels through the context pointer. Returning
  // true asks for the next entry.
  t->map->each(p, &ctx, [](void* c, const void* k, const void* v) {
    auto* x = static_cast<Ctx*>(c);
    x->out->push_back({KeyValue(x->t->key, k), v});
    return true;
  });
  // Keys that compare equal keep the order in which the map delivered them.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const Entry& a, const Entry& b) { return internal::KeyLess(a.key, b.key); });
  for (const Entry& en : entries) {
    // Writing such a key would put it twice into one mapping. AsString is fine here because
    // BuildTable admits only string keys for inline maps.
    if (fields != nullptr && fields->by_key.count(en.key.AsString()) > 0) {
      Failf("Can't have key " + base::Quote(en.key.AsString()) + " in inlined map; conflicts with struct field");
    }
    e.Key(en.key);
    Encode(e, t->elem, en.v, depth + 1);
  }
}

// Writes one value and recurses with depth + 1 for each pointer, item, entry and field, so the
// limit stops runaway nesting. A marshal hook is asked before the kind is looked at and replaces
// the normal form of the type with a string.
void Encode(internal::Encoder& e, const rt::Type* t, const void* p, int depth) {
  if (depth > kMaxDecodeDepth) Failf("exceeded max depth of 1000");
  if (const rt::MarshalHooks* h = t->Marshaler(rt::kTextCodec); h != nullptr && h->marshal != nullptr) {
    base::Result<std::string> text = h->marshal(p);
    if (!text.ok()) internal::Fail(text.error());
    e.String(*text);
    return;
  }
  switch (t->kind) {
    case rt::Kind::kBool: e.Bool(*static_cast<const bool*>(p)); return;
    case rt::Kind::kInt8: e.Int(*static_cast<const int8_t*>(p)); return;
    case rt::Kind::kInt16: e.Int(*static_cast<const int16_t*>(p)); return;
    case rt::Kind::kInt32: e.Int(*static_cast<const int32_t*>(p)); return;
    case rt::Kind::kInt64: e.Int(*static_cast<const int64_t*>(p)); return;
    case rt::Kind::kInt: e.Int(*static_cast<const long long*>(p)); return;
    case rt::Kind::kUint8: e.Uint(*static_cast<const uint8_t*>(p)); return;
    case rt::Kind::kUint16: e.Uint(*static_cast<const uint16_t*>(p)); return;
    case rt::Kind::kUint32: e.Uint(*static_cast<const uint32_t*>(p)); return;
    case rt::Kind::kUint64: e.Uint(*static_cast<const uint64_t*>(p)); return;
    case rt::Kind::kUint: e.Uint(*static_cast<const unsigned long long*>(p)); return;
    case rt::Kind::kUintptr: e.Uint(*static_cast<const uintptr_t*>(p)); return;
    case rt::Kind::kFloat32: e.Float(*static_cast<const float*>(p), true); return;
    case rt::Kind::kFloat64: e.Float(*static_cast<const double*>(p)); return;
    case rt::Kind::kString: e.String(*static_cast<const std::string*>(p)); return;
    case rt::Kind::kBytes: {
      const auto& b = *static_cast<const std::vector<uint8_t>*>(p);
      // Bytes go out as one string, not as a sequence of numbers; the size is passed along, so
      // zero bytes are kept.
      e.String(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
      return;
    }
    case rt::Kind::kPointer:
      if (!t->ptr->has(p)) {
        e.Null();
      } else {
        Encode(e, t->elem, t->ptr->get(const_cast<void*>(p)), depth + 1);
      }
      return;
    case rt::Kind::kSlice:
      e.SequenceStart();
      for (size_t i = 0, n = t->seq->size(p); i < n; i++) Encode(e, t->elem, t->seq->at(const_cast<void*>(p), i), depth + 1);
      e.SequenceEnd();
      return;
    case rt::Kind::kArray:
      e.SequenceStart();
      for (size_t i = 0; i < t->len; i++) Encode(e, t->elem, static_cast<const char*>(p) + i * t->elem->size, depth + 1);
      e.SequenceEnd();
      return;
    case rt::Kind::kMap:
      e.MappingStart();
      MapEntries(e, t, p, depth, nullptr);
      e.MappingEnd();
      return;
    case rt::Kind::kStruct: {
      const FieldTable& table = TableOf(t);
      e.MappingStart();
      for (const FieldInfo& f : table.fields) {
        const void* fp = FieldAddr(f, p);
        const rt::Type* ft = f.path.back()->type;
        // Tested before the key is written, since a key already sent could not be taken back.
        if (f.omit_empty && IsZero(ft, fp)) continue;
        e.StringKey(f.key);
        // Must come after the key and right before the value, so that it applies to the field's
        // value.
        if (f.flow) e.SetFlow();
        Encode(e, ft, fp, depth + 1);
      }
      // The inline map's entries belong to the same mapping as the fields, so no new mapping is
      // started. They follow the fields, sorted among themselves, with the flow setting switched
      // off first.
      if (const rt::Field* m = table.inline_map; m != nullptr && m->type->map->size(m->Addr(p)) > 0) {
        e.SetFlow(false);
        MapEntries(e, m->type, m->Addr(p), depth, &table);
      }
      e.MappingEnd();
      return;
    }
    case rt::Kind::kInterface:
    case rt::Kind::kAny: {
      const auto& dyn = *static_cast<const rt::Dyn*>(p);
      if (dyn.type() == nullptr) {
        e.Null();
      } else {
        Encode(e, dyn.type(), dyn.value(), depth + 1);
      }
      return;
    }
    default:
      Failf("cannot marshal type: " + t->String());
  }
}

}  // namespace

// Returns true when a document was decoded, false when there are no more, and an error otherwise.
// Type mismatches are reported only after the whole document has been walked, so `out` then
// already holds the parts that did decode.
base::Result<bool> DecodeNextTyped(Decoder& dec, const rt::Type* type, void* out) {
  dec.BeginDocument();
  try {
    if (!dec.composer().Next()) return false;
    RecordDecoder d(dec.composer(), dec.resolver());
    d.Document(dec.composer().root(), type, out);
    if (!d.terrors.empty()) return NewTypeError(std::move(d.terrors));
    dec.SetDocumentStartLine(dec.composer().node(dec.composer().root()).line);
    return true;
  } catch (internal::Failure& f) {
    return f.err;
  }
}

// Decodes the first document only; later ones in the text are not asked for. Text without a
// document counts as success and leaves `out` as it was.
base::Error DecodeTyped(std::string_view text, const rt::Type* type, void* out) {
  Decoder dec(text);
  dec.composer().SetKeepComments(false);
  base::Result<bool> r = DecodeNextTyped(dec, type, out);
  if (!r.ok()) return r.error();
  return {};
}

base::Result<std::string> EncodeTyped(const rt::Type* type, const void* v, const EncodeOptions& opts) {
  // The walk starts at depth 0, the level from which Encode measures its limit.
  return internal::EncodeDocument(opts, [&](internal::Encoder& e) { Encode(e, type, v, 0); });
}

}  // namespace yaml
