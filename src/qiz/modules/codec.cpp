#include "qiz/modules/codec.h"

#include <unordered_set>

#include "yaml/document.h"
#include "yaml/ordered_map.h"

namespace qiz::modules {

namespace {

namespace meta = yaml::meta;
using yaml::Kind;
using yaml::PlainValue;

// The YAML library treats a non-text key as a programming fault and stops the
// process; here the key comes from the user's template, so it is refused first.
const std::string& TextKey(const PlainValue& k) {
  if (!k.IsString()) throw Panic(std::string("Expected key to be string"));
  return k.AsString();
}

// The value as the writers read it, in one walk: maps (ordered ones and those
// of the document model) become StringMaps, so that a map of n keys costs
// n log n. A repeated key of an ordered map keeps its last value; one of a
// document map is refused, as the document model's own conversion does.
base::Result<PlainValue> WriterForm(const PlainValue& v) {
  switch (v.kind()) {
    case Kind::kOrderedMap: {
      auto out = std::make_shared<yaml::StringMap>();
      for (const auto& it : v.AsOrderedMap()->items) {
        const std::string& k = TextKey(it.key);
        base::Result<PlainValue> e = WriterForm(it.value);
        if (!e.ok()) return e;
        (*out)[k] = std::move(*e);
      }
      return PlainValue(out);
    }
    case Kind::kList: {
      auto out = std::make_shared<yaml::List>();
      out->reserve(v.AsList()->size());
      for (const PlainValue& x : *v.AsList()) {
        base::Result<PlainValue> e = WriterForm(x);
        if (!e.ok()) return e;
        out->push_back(std::move(*e));
      }
      return PlainValue(out);
    }
    case Kind::kStringMap:
    case Kind::kAnyMap:
      throw Panic("convertToGo: Expected *orderedmap.Map instead of " + yaml::GoTypeName(v));
    case Kind::kNode: break;
    default: return v;
  }
  const meta::Node& n = *v.AsNode();
  switch (n.type()) {
    case meta::NodeType::kMap: {
      auto out = std::make_shared<yaml::StringMap>();
      std::unordered_set<std::string_view> seen;
      for (const auto& item : static_cast<const meta::Map&>(n).items) {
        if (item->key.IsString() && !seen.insert(item->key.AsString()).second) {
          return base::Error("Unexpected duplicate key: " + yaml::FormatValue(item->key));
        }
        const std::string& k = TextKey(item->key);
        base::Result<PlainValue> e = WriterForm(item->value);
        if (!e.ok()) return e;
        (*out)[k] = std::move(*e);
      }
      return PlainValue(out);
    }
    case meta::NodeType::kArray: {
      const auto& items = static_cast<const meta::Array&>(n).items;
      auto out = std::make_shared<yaml::List>();
      out->reserve(items.size());
      for (const auto& item : items) {
        base::Result<PlainValue> e = WriterForm(item->value);
        if (!e.ok()) return e;
        out->push_back(std::move(*e));
      }
      return PlainValue(out);
    }
    case meta::NodeType::kDocument:
    case meta::NodeType::kDocumentSet:
      throw Panic("Unexpected " + yaml::GoTypeName(v) + " value within *yamlmeta.Document");
    default: return v;
  }
}

}  // namespace

base::Result<yaml::PlainValue> PlainForWriter(const Value& v) {
  base::Result<yaml::PlainValue> host = ToHost(v);
  if (!host.ok()) return host.error();
  return WriterForm(*host);
}

base::Result<WriterArgs> ReadWriterArgs(Args args, Kwargs kwargs) {
  if (base::Error err = WantArgs(args, 1, "expected exactly one argument")) return err;
  if (base::Error err = CheckArgNames(kwargs, {"indent"})) return err;
  base::Result<yaml::PlainValue> plain = PlainForWriter(args[0]);
  if (!plain.ok()) return plain.error();
  base::Result<int64_t> indent = Int64Arg(kwargs, "indent");
  if (!indent.ok()) return indent.error();
  if (*indent < 0 || *indent > 8) return base::Error("indent value must be between 0 and 8");
  return WriterArgs{std::move(*plain), int(*indent)};
}

}  // namespace qiz::modules
