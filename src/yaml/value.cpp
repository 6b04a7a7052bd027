/*
 * Manages the union storage of PlainValue by hand, and gives values deep equality and three text
 * forms. The kind decides which union member is live: the copy and move helpers build that member
 * in place, and Destroy ends it. Equality and the printers switch on the same kind and call
 * themselves for nested values, so a container must not hold itself, directly or through others. A
 * new kind that owns storage needs a case in CopyFrom, MoveFrom and Destroy, besides those for
 * comparing and printing.
 */
#include "yaml/value.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "base/exit.h"
#include "base/format.h"
#include "yaml/document.h"
#include "yaml/internal/text.h"
#include "yaml/ordered_map.h"

namespace yaml {

// A null pointer leaves the value null instead of making a list without an object. The other
// pointer constructors do the same, which is why the code below can dereference the pointer of a
// container kind without a test.
PlainValue::PlainValue(std::shared_ptr<List> l) {
  if (l) new (&u_.list) std::shared_ptr<List>(std::move(l)), kind_ = Kind::kList;
}
PlainValue::PlainValue(std::shared_ptr<orderedmap::Map> m) {
  if (m) new (&u_.omap) std::shared_ptr<orderedmap::Map>(std::move(m)), kind_ = Kind::kOrderedMap;
}
PlainValue::PlainValue(std::shared_ptr<MapSlice> m) {
  if (m) new (&u_.slice) std::shared_ptr<MapSlice>(std::move(m)), kind_ = Kind::kMapSlice;
}
PlainValue::PlainValue(std::shared_ptr<ArrayItem> a) {
  if (a) new (&u_.aitem) std::shared_ptr<ArrayItem>(std::move(a)), kind_ = Kind::kArrayItem;
}
PlainValue::PlainValue(std::shared_ptr<StringMap> m) {
  if (m) new (&u_.smap) std::shared_ptr<StringMap>(std::move(m)), kind_ = Kind::kStringMap;
}
PlainValue::PlainValue(std::shared_ptr<AnyMap> m) {
  if (m) new (&u_.amap) std::shared_ptr<AnyMap>(std::move(m)), kind_ = Kind::kAnyMap;
}
PlainValue::PlainValue(std::shared_ptr<HostValue> h) {
  if (h) new (&u_.host) std::shared_ptr<HostValue>(std::move(h)), kind_ = Kind::kHost;
}

void PlainValue::CopyScalar(const PlainValue& o) {
  if (o.kind_ == Kind::kBool) {
    u_.b = o.u_.b;
  } else if (o.kind_ == Kind::kTime) {
    u_.t = o.u_.t;
  } else if (o.IsSigned()) {
    u_.i = o.u_.i;
  } else if (o.IsUnsigned()) {
    u_.u = o.u_.u;
  } else if (o.IsFloat()) {
    u_.d = o.u_.d;
  }
}

// Builds the member with placement new, which ends nothing that was there before, so u_ must hold
// no live string or pointer on entry. A string is copied in full; the shared kinds just gain one
// more owner of the same object.
void PlainValue::CopyFrom(const PlainValue& o) {
  switch (o.kind_) {
    case Kind::kString: new (&u_.s) std::string(o.u_.s); break;
    case Kind::kList: new (&u_.list) std::shared_ptr<List>(o.u_.list); break;
    case Kind::kOrderedMap: new (&u_.omap) std::shared_ptr<orderedmap::Map>(o.u_.omap); break;
    case Kind::kNode: new (&u_.node) std::shared_ptr<meta::Node>(o.u_.node); break;
    case Kind::kMapSlice: new (&u_.slice) std::shared_ptr<MapSlice>(o.u_.slice); break;
    case Kind::kArrayItem: new (&u_.aitem) std::shared_ptr<ArrayItem>(o.u_.aitem); break;
    case Kind::kStringMap: new (&u_.smap) std::shared_ptr<StringMap>(o.u_.smap); break;
    case Kind::kAnyMap: new (&u_.amap) std::shared_ptr<AnyMap>(o.u_.amap); break;
    case Kind::kHost: new (&u_.host) std::shared_ptr<HostValue>(o.u_.host); break;
    default: CopyScalar(o); break;
  }
  kind_ = o.kind_;
}

// Needs storage without a live owned member, as CopyFrom does; assignment calls Destroy first for
// that reason. The source keeps its kind, and a shared kind is left with an empty pointer. Its
// destructor still has a member to end, but its contents must not be read through the accessors
// any more.
void PlainValue::MoveFrom(PlainValue&& o) noexcept {
  switch (o.kind_) {
    case Kind::kString: new (&u_.s) std::string(std::move(o.u_.s)); break;
    case Kind::kList: new (&u_.list) std::shared_ptr<List>(std::move(o.u_.list)); break;
    case Kind::kOrderedMap: new (&u_.omap) std::shared_ptr<orderedmap::Map>(std::move(o.u_.omap)); break;
    case Kind::kNode: new (&u_.node) std::shared_ptr<meta::Node>(std::move(o.u_.node)); break;
    case Kind::kMapSlice: new (&u_.slice) std::shared_ptr<MapSlice>(std::move(o.u_.slice)); break;
    case Kind::kArrayItem: new (&u_.aitem) std::shared_ptr<ArrayItem>(std::move(o.u_.aitem)); break;
    case Kind::kStringMap: new (&u_.smap) std::shared_ptr<StringMap>(std::move(o.u_.smap)); break;
    case Kind::kAnyMap: new (&u_.amap) std::shared_ptr<AnyMap>(std::move(o.u_.amap)); break;
    case Kind::kHost: new (&u_.host) std::shared_ptr<HostValue>(std::move(o.u_.host)); break;
    default: CopyScalar(o); break;
  }
  kind_ = o.kind_;
}

// The union's own destructor is empty, since it cannot know which member is live, so the string or
// pointer has to be ended here by an explicit call. Leaving this out for a kind would leak its
// text or keep its object alive. Setting the kind to null afterwards keeps a second call from
// ending the same member twice.
void PlainValue::Destroy() noexcept {
  using std::shared_ptr;
  using std::string;
  switch (kind_) {
    case Kind::kString: u_.s.~string(); break;
    case Kind::kList: u_.list.~shared_ptr(); break;
    case Kind::kOrderedMap: u_.omap.~shared_ptr(); break;
    case Kind::kNode: u_.node.~shared_ptr(); break;
    case Kind::kMapSlice: u_.slice.~shared_ptr(); break;
    case Kind::kArrayItem: u_.aitem.~shared_ptr(); break;
    case Kind::kStringMap: u_.smap.~shared_ptr(); break;
    case Kind::kAnyMap: u_.amap.~shared_ptr(); break;
    case Kind::kHost: u_.host.~shared_ptr(); break;
    default: break;
  }
  kind_ = Kind::kNull;
}

// Both float kinds share the double member, and widening a float loses nothing. The kind alone
// records the precision, and FormatValue relies on it: 0.1f prints as 0.1, not as the longer
// digits of its double.
PlainValue PlainValue::Float32(float v) {
  PlainValue p(static_cast<double>(v));
  p.kind_ = Kind::kFloat32;
  return p;
}

// Makes a real, empty list, which is not equal to a null value. Each call gives a new object,
// shared only with copies of the result.
PlainValue PlainValue::NewList() { return PlainValue(std::make_shared<List>()); }
PlainValue PlainValue::NewMapSlice() { return PlainValue(std::make_shared<MapSlice>()); }

PlainValue PlainValue::NewList(List items) { return PlainValue(std::make_shared<List>(std::move(items))); }

PlainValue PlainValue::NewMapSlice(MapSlice items) {
  return PlainValue(std::make_shared<MapSlice>(std::move(items)));
}

// Default for host values that offer no deep copy: it stops the process. Callers should ask
// HasDeepCopy first, and a class that returns true there has to override this method too.
PlainValue HostValue::DeepCopyAsInterface() const {
  Misuse("Unexpected deep copy of " + TypeName());
}

void Misuse(std::string message) { base::Panic(message); }

void PlainValue::WrongKind() { Misuse("PlainValue accessor used on a value of another kind"); }

bool operator==(const PlainValue& a, const PlainValue& b) {
  // Past this test both sides have the same kind, so the accessors below match on both and the
  // direct reads of u_ touch the live member.
  if (a.kind_ != b.kind_) return false;
  switch (a.kind_) {
    case Kind::kNull:
      return true;
    case Kind::kBool:
      return a.AsBool() == b.AsBool();
    case Kind::kFloat32:
    case Kind::kFloat64:
      return a.AsDouble() == b.AsDouble();  // NaN != NaN
    case Kind::kList: {
      const List& x = *a.AsList();
      const List& y = *b.AsList();
      // Values that share one list are equal without a walk through it. The other containers take
      // the same shortcut.
      if (&x == &y) return true;
      if (x.size() != y.size()) return false;
      for (size_t i = 0; i < x.size(); i++)
        if (!(x[i] == y[i])) return false;
      return true;
    }
    case Kind::kOrderedMap: {
      const auto& x = *a.AsOrderedMap();
      const auto& y = *b.AsOrderedMap();
      if (&x == &y) return true;
      if (x.Len() != y.Len()) return false;
      for (size_t i = 0; i < x.items.size(); i++) {
        // Entries are compared by position, so {a: 1, b: 2} and {b: 2, a: 1} are different ordered
        // maps.
        if (!(x.items[i].key == y.items[i].key) || !(x.items[i].value == y.items[i].value)) return false;
      }
      return true;
    }
    case Kind::kMapSlice: {
      const MapSlice& x = *a.AsMapSlice();
      const MapSlice& y = *b.AsMapSlice();
      if (&x == &y) return true;
      if (x.size() != y.size()) return false;
      for (size_t i = 0; i < x.size(); i++) {
        if (!(x[i].key == y[i].key) || !(x[i].value == y[i].value) || x[i].line != y[i].line) return false;
      }
      return true;
    }
    case Kind::kArrayItem:
      return a.AsArrayItem() == b.AsArrayItem() ||
             (a.AsArrayItem()->line == b.AsArrayItem()->line && a.AsArrayItem()->value == b.AsArrayItem()->value);
    case Kind::kStringMap: {
      const StringMap& x = *a.AsStringMap();
      const StringMap& y = *b.AsStringMap();
      if (&x == &y) return true;
      if (x.size() != y.size()) return false;
      // std::map iterates in key order, so equal maps line up pair by pair. The size test above
      // keeps j from running past its end.
      for (auto i = x.begin(), j = y.begin(); i != x.end(); ++i, ++j) {
        if (i->first != j->first || !(i->second == j->second)) return false;
      }
      return true;
    }
    case Kind::kAnyMap: {
      const AnyMap& x = *a.AsAnyMap();
      const AnyMap& y = *b.AsAnyMap();
      if (&x == &y) return true;
      if (x.size() != y.size()) return false;
      // The pairs have no set order, so each key of x is searched for in y, which takes up to n *
      // n key comparisons. Looking in one direction is enough because the sizes are equal,
      // provided that no key occurs twice within a map.
      for (const auto& [k, v] : x) {
        bool found = false;
        for (const auto& [k2, v2] : y) {
          if (k == k2) {
            if (!(v == v2)) return false;
            found = true;
            break;
          }
        }
        if (!found) return false;
      }
      return true;
    }
    case Kind::kHost:
      // The left operand's Equals decides, so an override should give the same answer with the
      // operands swapped.
      return a.AsHost() == b.AsHost() || a.AsHost()->Equals(*b.AsHost());
    case Kind::kNode:
      return a.AsNode() == b.AsNode();
    case Kind::kString:
      return a.u_.s == b.u_.s;
    case Kind::kTime:
      // The offset takes part: one instant written as 12:00Z and as 13:00+01:00 gives two unequal
      // values.
      return a.u_.t == b.u_.t;
    default:  // integers of one width
      return a.IsSigned() ? a.u_.i == b.u_.i : a.u_.u == b.u_.u;
  }
}

std::string FormatFloat(double d, bool single_precision) {
  return base::FormatShortestFloat(d, single_precision ? 32 : 64);
}

namespace {

std::string FormatTime(const Timestamp& t) {
  return internal::FormatRFC3339(t);
}

// Puts sep between elements only, so an empty list gives an empty text. The function passed in
// comes back here for nested lists.
template <class F>
std::string JoinList(const List& l, F f, const char* sep) {
  std::string out;
  for (size_t i = 0; i < l.size(); i++) {
    if (i) out += sep;
    out += f(l[i]);
  }
  return out;
}

}  // namespace

// Strings go in without quotes, so the result is for reading, not for parsing back: a list of "a
// b" and a list of "a" and "b" both give [a b].
std::string FormatValue(const PlainValue& v) {
  switch (v.kind()) {
    case Kind::kNull:
      return "<nil>";
    case Kind::kBool:
      return v.AsBool() ? "true" : "false";
    case Kind::kString:
      return v.AsString();
    case Kind::kFloat32:
      return FormatFloat(v.AsDouble(), true);
    case Kind::kFloat64:
      return FormatFloat(v.AsDouble());
    case Kind::kTime:
      return FormatTime(v.AsTime());
    case Kind::kList:
      return "[" + JoinList(*v.AsList(), FormatValue, " ") + "]";
    case Kind::kOrderedMap: {
      // An ordered map with a: 1 and b: 2 prints as &{[{a 1} {b 2}]}, the way Go shows a pointer
      // to a struct that holds a list.
      std::string out = "&{[";
      bool first = true;
      for (const auto& it : v.AsOrderedMap()->items) {
        if (!first) out += " ";
        first = false;
        out += "{" + FormatValue(it.key) + " " + FormatValue(it.value) + "}";
      }
      return out + "]}";
    }
    case Kind::kMapSlice: {
      std::string out = "[";
      bool first = true;
      for (const auto& it : *v.AsMapSlice()) {
        if (!first) out += " ";
        first = false;
        // The third field is the 0-based source line, so a: 1 on the first line gives {a 1 0}.
        out += "{" + FormatValue(it.key) + " " + FormatValue(it.value) + " " + std::to_string(it.line) + "}";
      }
      return out + "]";
    }
    case Kind::kArrayItem:
      return "{" + FormatValue(v.AsArrayItem()->value) + " " + std::to_string(v.AsArrayItem()->line) + "}";
    case Kind::kStringMap: {
      std::string out = "map[";
      bool first = true;
      for (const auto& [k, val] : *v.AsStringMap()) {
        if (!first) out += " ";
        first = false;
        out += k + ":" + FormatValue(val);
      }
      return out + "]";
    }
    case Kind::kAnyMap: {
      // Pairs are formatted first and then sorted as text, so the result does not depend on the
      // order in which they were stored. The order is that of characters, not numbers: key 10
      // comes before key 2.
      std::vector<std::string> parts;
      for (const auto& [k, val] : *v.AsAnyMap()) parts.push_back(FormatValue(k) + ":" + FormatValue(val));
      std::sort(parts.begin(), parts.end());
      std::string out = "map[";
      for (size_t i = 0; i < parts.size(); i++) out += (i ? " " : "") + parts[i];
      return out + "]";
    }
    case Kind::kNode:
      return meta::NodeDebugString(*v.AsNode());
    case Kind::kHost:
      return v.AsHost()->String();
    default:
      // Only the integer kinds are left here. Narrow ones are stored widened to 64 bits, so an
      // int8 of 65 prints as 65 and not as a character.
      if (v.IsSigned()) return std::to_string(v.AsInt64());
      return std::to_string(v.AsUint64());
  }
}

// Nested values go through this function again, so strings are quoted at every depth. Null,
// booleans, numbers and times fall through to FormatValue: a list of "a", null and 1 gives
// []interface {}{"a", <nil>, 1}.
std::string FormatGoValue(const PlainValue& v) {
  switch (v.kind()) {
    case Kind::kString:
      return base::Quote(v.AsString());
    case Kind::kList:
      return "[]interface {}{" + JoinList(*v.AsList(), FormatGoValue, ", ") + "}";
    case Kind::kOrderedMap: {
      std::string out = "&orderedmap.Map{items:[]orderedmap.MapItem{";
      bool first = true;
      for (const auto& it : v.AsOrderedMap()->items) {
        if (!first) out += ", ";
        first = false;
        out += "orderedmap.MapItem{Key:" + FormatGoValue(it.key) + ", Value:" + FormatGoValue(it.value) + "}";
      }
      return out + "}}";
    }
    case Kind::kMapSlice: {
      std::string out = "yaml.MapSlice{";
      bool first = true;
      for (const auto& it : *v.AsMapSlice()) {
        if (!first) out += ", ";
        first = false;
        out += "yaml.MapItem{Key:" + FormatGoValue(it.key) + ", Value:" + FormatGoValue(it.value) +
               ", Line:" + std::to_string(it.line) + "}";
      }
      return out + "}";
    }
    case Kind::kArrayItem:
      return "yaml.ArrayItem{Value:" + FormatGoValue(v.AsArrayItem()->value) +
             ", Line:" + std::to_string(v.AsArrayItem()->line) + "}";
    case Kind::kStringMap: {
      std::string out = "map[string]interface {}{";
      bool first = true;
      for (const auto& [k, val] : *v.AsStringMap()) {
        if (!first) out += ", ";
        first = false;
        out += base::Quote(k) + ":" + FormatGoValue(val);
      }
      return out + "}";
    }
    case Kind::kAnyMap: {
      std::string out = "map[interface {}]interface {}{";
      bool first = true;
      // Pairs keep their stored order here, while FormatValue sorts them, so two equal maps can
      // give different texts.
      for (const auto& [k, val] : *v.AsAnyMap()) {
        if (!first) out += ", ";
        first = false;
        out += FormatGoValue(k) + ":" + FormatGoValue(val);
      }
      return out + "}";
    }
    case Kind::kNode:
      return meta::NodeGoString(*v.AsNode());
    case Kind::kHost:
      return v.AsHost()->GoString();
    default:
      return FormatValue(v);
  }
}

// Has no default case, so a kind added to the enum without a line here ends up as "?". Nodes and
// host values supply their own names, because one kind covers many types there.
std::string GoTypeName(const PlainValue& v) {
  switch (v.kind()) {
    case Kind::kNull: return "<nil>";
    case Kind::kBool: return "bool";
    case Kind::kInt: return "int";
    case Kind::kInt8: return "int8";
    case Kind::kInt16: return "int16";
    case Kind::kInt32: return "int32";
    case Kind::kInt64: return "int64";
    case Kind::kUint: return "uint";
    case Kind::kUint8: return "uint8";
    case Kind::kUint16: return "uint16";
    case Kind::kUint32: return "uint32";
    case Kind::kUint64: return "uint64";
    case Kind::kFloat32: return "float32";
    case Kind::kFloat64: return "float64";
    case Kind::kString: return "string";
    case Kind::kTime: return "time.Time";
    case Kind::kList: return "[]interface {}";
    case Kind::kOrderedMap: return "*orderedmap.Map";
    case Kind::kNode: return meta::NodeGoTypeName(*v.AsNode());
    case Kind::kMapSlice: return "yaml.MapSlice";
    case Kind::kArrayItem: return "yaml.ArrayItem";
    case Kind::kStringMap: return "map[string]interface {}";
    case Kind::kAnyMap: return "map[interface {}]interface {}";
    case Kind::kHost: return v.AsHost()->TypeName();
  }
  return "?";
}

}  // namespace yaml
