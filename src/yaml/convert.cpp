// Conversions between document nodes and plain values.
#include <string>

#include "yaml/document.h"
#include "yaml/internal/convert.h"
#include "yaml/internal/failure.h"
#include "yaml/internal/key_index.h"
#include "yaml/ordered_map.h"

namespace yaml::meta {

namespace {

[[noreturn]] void UnorderedRefused(const char* fn, const PlainValue& v) {
  Misuse(std::string(fn) + ": Expected *orderedmap.Map instead of " + GoTypeName(v));
}

// An empty list gives false, so Convert turns it into an empty Array instead of handing it back as
// a list.
bool IsDocumentSetList(const List& l) {
  if (l.empty()) return false;
  for (const PlainValue& e : l) {
    auto n = As<Node>(e);
    if (!n || n->type() != NodeType::kDocumentSet) return false;
  }
  return true;
}

// Conversion to nodes; `pos` is the position of created nodes, or, when
// `with_pos` is false, created items describe themselves.
class ToAST {
 public:
  ToAST(PositionRef pos, bool with_pos) : pos_(std::move(pos)), with_pos_(with_pos) {}

  // Plain lists and ordered maps are rebuilt as new nodes, whereas existing nodes are updated in
  // place and returned as the same object. A caller that holds such a node therefore sees its
  // contents change. Unordered maps are refused at whatever depth they turn up.
  PlainValue Convert(const PlainValue& v) {
    switch (v.kind()) {
      case Kind::kNull:
        return v;
      case Kind::kList: {
        List& l = *v.AsList();
        if (IsDocumentSetList(l)) {
          // The list stays a list and is written to directly, so the caller's list is the one that
          // comes back.
          for (PlainValue& e : l) e = Convert(e);
          return v;
        }
        auto arr = std::make_shared<Array>();
        if (with_pos_) arr->position = pos_;
        arr->items.reserve(l.size());
        for (const PlainValue& e : l) {
          auto item = std::make_shared<ArrayItem>();
          // The value is converted before the position is made, because an item that describes
          // itself is given the converted value.
          item->value = Convert(e);
          item->position = with_pos_ ? pos_ : filepos::NewUnknownPositionWithKeyVal(PlainValue("-"), item->value, "");
          arr->items.push_back(std::move(item));
        }
        return PlainValue(arr);
      }
      case Kind::kOrderedMap: {
        auto m = std::make_shared<Map>();
        if (with_pos_) m->position = pos_;
        for (const auto& it : v.AsOrderedMap()->items) {
          auto item = std::make_shared<MapItem>();
          // Only the value is converted here; the key is taken over as it stands.
          item->key = it.key;
          item->value = Convert(it.value);
          item->position = with_pos_ ? pos_ : filepos::NewUnknownPositionWithKeyVal(item->key, item->value, ":");
          m->items.push_back(std::move(item));
        }
        return PlainValue(m);
      }
      case Kind::kNode: {
        Node& n = *v.AsNode();
        switch (n.type()) {
          case NodeType::kMap:
            // The result can be dropped: an item is itself a node, so Convert changes it in place.
            for (auto& item : static_cast<Map&>(n).items) Convert(PlainValue(item));
            break;
          case NodeType::kArray:
            for (auto& item : static_cast<Array&>(n).items) Convert(PlainValue(item));
            break;
          case NodeType::kDocumentSet:
            for (auto& doc : static_cast<DocumentSet&>(n).items) Convert(PlainValue(doc));
            break;
          case NodeType::kMapItem: {
            auto& mi = static_cast<MapItem&>(n);
            // Keys are converted as well, so a list used as a key becomes an Array node.
            // ConvertToGo turns such a key back into its plain form.
            mi.key = Convert(mi.key);
            mi.value = Convert(mi.value);
            break;
          }
          case NodeType::kArrayItem: {
            auto& ai = static_cast<ArrayItem&>(n);
            ai.value = Convert(ai.value);
            break;
          }
          case NodeType::kDocument: {
            auto& d = static_cast<Document&>(n);
            d.value = Convert(d.value);
            break;
          }
        }
        return v;
      }
      case Kind::kStringMap:
      case Kind::kAnyMap:
        UnorderedRefused("convertToAST", v);
      default:
        return v;
    }
  }

 private:
  PositionRef pos_;
  bool with_pos_;
};

using KeyIndex = internal::KeyIndex<PlainValue, internal::PlainKeyHash>;

// The accessor lets the index read keys out of the map by position. It holds a reference, so it
// must not outlive the map.
auto KeyOf(const orderedmap::Map& m) {
  return [&m](size_t i) -> const PlainValue& { return m.items[i].key; };
}

// Builds new containers and leaves the input as it was. Repeated keys are treated differently by
// source: a plain ordered map a:1, b:2, a:3 becomes a:3, b:2, while a Map node with the same keys
// fails.
PlainValue ConvertToGo(const PlainValue& v) {
  switch (v.kind()) {
    case Kind::kOrderedMap: {
      // A repeated key keeps its first place and its last value.
      auto out = orderedmap::NewMap();
      KeyIndex index;
      for (const auto& it : v.AsOrderedMap()->items) {
        PlainValue value = ConvertToGo(it.value);
        size_t at = index.Find(it.key, out->items.size(), KeyOf(*out));
        if (at == index.npos) {
          out->items.push_back({it.key, std::move(value)});
        } else {
          out->items[at].value = std::move(value);
        }
      }
      return PlainValue(out);
    }
    case Kind::kList: {
      auto out = std::make_shared<List>();
      out->reserve(v.AsList()->size());
      for (const PlainValue& e : *v.AsList()) out->push_back(ConvertToGo(e));
      return PlainValue(out);
    }
    case Kind::kNode: {
      const Node& n = *v.AsNode();
      switch (n.type()) {
        case NodeType::kMap: {
          const auto& items = static_cast<const Map&>(n).items;
          auto out = orderedmap::NewMap();
          out->items.reserve(items.size());
          KeyIndex index;
          for (const auto& item : items) {
            // A key that is a node (a list or map key taken into the tree by
            // NewASTFromInterface) goes back to its plain form, which the
            // encoder can write.
            PlainValue key = item->key.kind() == Kind::kNode ? ConvertToGo(item->key) : item->key;
            // Duplicate keys come from the input: reported, not a misuse.
            if (index.Find(key, out->items.size(), KeyOf(*out)) != index.npos) {
              // Leaves the whole conversion, however deep the map sits; TryNewGoFromAST catches it
              // and returns it as an error.
              internal::Fail(base::Error("Unexpected duplicate key: " + FormatValue(key)));
            }
            out->items.push_back({std::move(key), ConvertToGo(item->value)});
          }
          return PlainValue(out);
        }
        case NodeType::kArray: {
          const auto& items = static_cast<const Array&>(n).items;
          auto out = std::make_shared<List>();
          out->reserve(items.size());
          for (const auto& item : items) out->push_back(ConvertToGo(item->value));
          return PlainValue(out);
        }
        case NodeType::kDocument:
        case NodeType::kDocumentSet:
          Misuse("Unexpected " + GoTypeName(v) + " value within *yamlmeta.Document");
        // A map item or array item met on its own, outside its container, comes back unchanged.
        default:
          return v;
      }
    }
    case Kind::kStringMap:
    case Kind::kAnyMap:
      UnorderedRefused("convertToGo", v);
    default:
      return v;
  }
}

}  // namespace

// The one unknown position made here is shared by the nodes this call creates, so a change made
// through one of them shows in the others.
PlainValue NewASTFromInterface(const PlainValue& v) { return ToAST(filepos::NewUnknownPosition(), true).Convert(v); }

PlainValue NewASTFromInterfaceWithPosition(const PlainValue& v, const PositionRef& pos) {
  return ToAST(pos, true).Convert(v);
}

// The null position is never read, since with_pos is false: new items get positions built from
// their own key and value, and new containers keep the position they were constructed with.
PlainValue NewASTFromInterfaceWithNoPosition(const PlainValue& v) { return ToAST(nullptr, false).Convert(v); }

// For trees whose keys are known to be distinct: a duplicate key ends in Misuse here. Callers that
// want it as an ordinary error use TryNewGoFromAST.
PlainValue NewGoFromAST(const PlainValue& v) {
  base::Result<PlainValue> r = internal::TryNewGoFromAST(v);
  if (!r.ok()) Misuse(r.error().Message());
  return std::move(*r);
}

}  // namespace yaml::meta

namespace yaml::internal {

// Only Failure becomes an error result; other exceptions pass through. It has to stay in this
// source file, because ConvertToGo is in an unnamed namespace.
base::Result<PlainValue> TryNewGoFromAST(const PlainValue& v) {
  try {
    return meta::ConvertToGo(v);
  } catch (Failure& f) {
    return f.err;
  }
}

}  // namespace yaml::internal

namespace yaml::meta {

// Rewrites plain containers only: ordered maps become MapSlice with order and repeated keys kept,
// and keys are copied without conversion. A node falls to the default case and is returned as it
// is, with nothing inside it converted.
PlainValue ConvertToLowYAML(const PlainValue& v) {
  switch (v.kind()) {
    case Kind::kList: {
      auto out = std::make_shared<List>();
      out->reserve(v.AsList()->size());
      for (const PlainValue& e : *v.AsList()) out->push_back(ConvertToLowYAML(e));
      return PlainValue(out);
    }
    case Kind::kOrderedMap: {
      auto out = std::make_shared<MapSlice>();
      out->reserve(v.AsOrderedMap()->items.size());
      for (const auto& it : v.AsOrderedMap()->items) out->push_back({it.key, ConvertToLowYAML(it.value), 0});
      return PlainValue(out);
    }
    case Kind::kStringMap:
    case Kind::kAnyMap:
      UnorderedRefused("convertToLowYAML", v);
    default:
      return v;
  }
}

}  // namespace yaml::meta
