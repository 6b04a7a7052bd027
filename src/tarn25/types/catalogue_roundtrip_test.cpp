// Every record the registry can create, filled with generated values of
// every member kind, comes back equal from XML and from JSON, and xmllint
// accepts every XML document written on the way.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "base/time.h"
#include "json/stream.h"
#include "rt/type.h"
#include "tarn25/types/byte_slice_type.h"
#include "tarn25/types/registry.h"
#include "tarn25/types/types_fwd.h"
#include "xml/marshal.h"
#include "xml/testing/xmllint.h"

namespace tarn25::types {
namespace {

using rt::Kind;

// Fills a value member by member. Optional members, lists and polymorphic
// members are set down to kMaxDepth and while the budget lasts; required
// members are always set, so every record reached is complete. The choices
// rotate with a counter, so each run writes the same documents.
class Filler {
 public:
  static constexpr int kMaxDepth = 3;
  static constexpr int kBudget = 100;  // values per root; bounds the deep records

  void Fill(const rt::Type* root, void* v) {
    budget_ = kBudget;
    Value(root, v, 0);
  }

 private:
  bool Open(int depth) const { return depth < kMaxDepth && budget_ > 0; }
  size_t Next() { return n_++; }

  void Value(const rt::Type* t, void* v, int depth) {
    // Spent after the members below, so a list that opens still fills its items.
    struct Spend {
      int* budget;
      ~Spend() { --*budget; }
    } spend{&budget_};
    switch (t->kind) {
      case Kind::kBool: *static_cast<bool*>(v) = true; return;
      case Kind::kInt8: *static_cast<int8_t*>(v) = Pick<int8_t>({-7, 100, INT8_MIN}); return;
      case Kind::kInt16: *static_cast<int16_t*>(v) = Pick<int16_t>({-300, 12, INT16_MAX}); return;
      case Kind::kInt32: *static_cast<int32_t*>(v) = Pick<int32_t>({42, -70000, INT32_MAX}); return;
      case Kind::kInt64: *static_cast<int64_t*>(v) = Pick<int64_t>({1LL << 40, -9, INT64_MIN}); return;
      case Kind::kInt: *static_cast<long long*>(v) = Pick<long long>({5, -5}); return;
      case Kind::kUint8: *static_cast<uint8_t*>(v) = Pick<uint8_t>({200, 1, 255}); return;
      case Kind::kUint16: *static_cast<uint16_t*>(v) = Pick<uint16_t>({60000, 2}); return;
      case Kind::kUint32: *static_cast<uint32_t*>(v) = Pick<uint32_t>({4000000000U, 3}); return;
      case Kind::kUint64: *static_cast<uint64_t*>(v) = Pick<uint64_t>({UINT64_MAX, 4}); return;
      case Kind::kUint: *static_cast<unsigned long long*>(v) = Pick<unsigned long long>({6, 1ULL << 63}); return;
      // Plain and exponent forms on both sides of each switch-over.
      case Kind::kFloat32: *static_cast<float*>(v) = Pick<float>({1.5f, 1.5e-05f, 2.5e6f, -0.1f}); return;
      case Kind::kFloat64: *static_cast<double*>(v) = Pick<double>({0.1, 1e-07, 1e21, -123456.789}); return;
      case Kind::kString: String(t, v); return;
      case Kind::kBytes: Bytes(t, v); return;
      case Kind::kTime:
        *static_cast<base::Time*>(v) =
            Pick<base::Time>({base::Time::Date(2024, 2, 29, 23, 59, 58, 123456789, 2 * 3600),
                              base::Time::Date(1999, 12, 31, 0, 0, 1, 0, 0),
                              base::Time::Date(2030, 6, 1, 12, 0, 0, 500000000, -(5 * 3600 + 1800))});
        return;
      case Kind::kStruct: Record(t, v, depth); return;
      case Kind::kPointer:
        if (Open(depth)) {
          void* inner = t->ptr->emplace(v);
          Value(t->elem, inner, depth);
          // XML writes a list given without items as nothing, which reads
          // back as never given: only a list with items is set.
          if (t->elem->kind == Kind::kSlice && t->elem->seq->size(inner) == 0) t->ptr->reset(v);
        } else if (t->elem->kind == Kind::kBytes && t->elem != &kByteSliceType) {
          // XML writes a byte string never set as an empty one, which reads back as set
          // (an empty byte list writes nothing either way).
          t->ptr->emplace(v);
        }
        return;
      case Kind::kSlice:
        // An empty polymorphic item writes nothing, so such lists get items only where they can be filled.
        if (Open(t->elem->kind == Kind::kInterface || t->elem->kind == Kind::kAny ? depth + 1 : depth)) {
          size_t n = depth == 0 ? 2 : 1;
          t->seq->resize(v, n);
          for (size_t i = 0; i < n; i++) Value(t->elem, t->seq->at(v, i), depth + 1);
        }
        return;
      case Kind::kInterface: Interface(t, v, depth); return;
      case Kind::kAny: Any(v, depth); return;
      default: ADD_FAILURE() << "no generator for " << t->String(); return;
    }
  }

  template <class T>
  T Pick(std::initializer_list<T> choices) {
    return choices.begin()[Next() % choices.size()];
  }

  void String(const rt::Type* t, void* v) {
    auto* s = static_cast<std::string*>(v);
    if (t->named()) {
      std::span<const std::string_view> values = EnumValues(t->name);
      if (!values.empty()) {
        *s = std::string(values[Next() % values.size()]);
        return;
      }
    }
    // Markup characters, quotes and a character beyond ASCII.
    *s = Pick<std::string>({"a<b>&c", "it's \"quoted\"", "caf\xc3\xa9 ]]> x", "plain"});
  }

  void Bytes(const rt::Type* t, void* v) {
    auto* b = static_cast<std::vector<uint8_t>*>(v);
    if (t == &kByteSliceType) {
      *b = {0, 1, 127, 128, 200, 255};  // the signed form flips sign at 128
    } else {
      // A byte string travels as the characters themselves in XML.
      std::string text = Pick<std::string>({"raw<&>", "bytes"});
      b->assign(text.begin(), text.end());
    }
  }

  void Record(const rt::Type* t, void* v, int depth) {
    for (uint32_t i = 0; i < t->num_fields; i++) {
      const rt::Field& f = t->fields[i];
      if (f.has(rt::kXmlSkip) && f.has(rt::kJsonSkip)) continue;
      Value(f.type, f.Addr(v), f.embedded() ? depth : depth + 1);
    }
  }

  // A derived record where the interface has one, so the type name matters.
  void Interface(const rt::Type* t, void* v, int depth) {
    if (!Open(depth) || t->num_impls == 0) return;
    // From a rotating start, the first registered implementer other than the base itself.
    const rt::Type* pick = t->elem;
    size_t start = Next();
    for (uint32_t i = 0; i < t->num_impls; i++) {
      const rt::Type* c = t->impls[(start + i) % t->num_impls];
      if (c != t->elem && Lookup(c->name) == c) {
        pick = c;
        break;
      }
    }
    Value(pick, rt::AsDyn(v)->EmplaceNew(pick, t->elem), depth + 1);
  }

  // Primitives under their wire names, an enumeration value and a record.
  void Any(void* v, int depth) {
    if (!Open(depth)) return;
    const rt::Type* choices[] = {&rt::kInt32Type,   &rt::kStringType, &rt::kBoolType,
                                 &rt::kInt64Type,   &rt::kFloat64Type, Lookup("HostSystemConnectionState"),
                                 Lookup("KeyValue")};
    const rt::Type* pick = choices[Next() % std::size(choices)];
    if (pick == nullptr) pick = &rt::kStringType;
    Value(pick, rt::AsDyn(v)->EmplaceNew(pick, nullptr), depth + 1);
  }

  size_t n_ = 0;
  int budget_ = 0;
};

// The records the registry creates: each record type once, whatever the
// number of names that reach it.
std::vector<std::pair<std::string_view, const rt::Type*>> Records() {
  std::vector<std::pair<std::string_view, const rt::Type*>> out;
  std::set<const rt::Type*> seen;
  for (size_t i = 0; i < kTypes.size; i++) {
    const rt::TypeEntry& e = kTypes.entries[i];
    if (e.type->kind != Kind::kStruct || Lookup(e.name) != e.type || !seen.insert(e.type).second) continue;
    out.emplace_back(e.name, e.type);
  }
  return out;
}

// A value of t, released with the type's own operations.
struct Owned {
  const rt::Type* t;
  void* v;
  explicit Owned(const rt::Type* type) : t(type), v(type->New()) {}
  Owned(const Owned&) = delete;
  ~Owned() { t->Delete(v); }
};

std::string ToJSON(const rt::Type* t, const void* v, base::Error* err) {
  std::string out;
  json::StringWriter w(&out);
  *err = NewJSONEncoder(&w)->Encode(t, v, false);
  return out;
}

base::Error FromJSON(const std::string& doc, const rt::Type* t, void* v) {
  json::StringReader r(doc);
  return NewJSONDecoder(&r)->Decode(t, v);
}

base::Error FromXML(const std::string& doc, const rt::Type* t, void* v) {
  xml::StringReader in(doc);
  xml::Decoder d(&in);
  d.TypeFunc = TypeFunc();
  return xml::Decode(d, t, v);
}

// Members JSON never writes (a request's target) keep their zero value.
void ClearJSONSkipped(const rt::Type* t, void* v) {
  for (uint32_t i = 0; i < t->num_fields; i++) {
    const rt::Field& f = t->fields[i];
    if (f.has(rt::kJsonSkip)) {
      f.type->ops->destroy(f.Addr(v));
      f.type->ops->construct(f.Addr(v));
    }
  }
}

// The path of the first member where two values of t differ ("" when equal
// down to records; the holder itself when the difference is below it).
std::string FirstDifference(const rt::Type* t, const void* a, const void* b) {
  if (t->ops->equal(a, b)) return "";
  void* ma = const_cast<void*>(a);
  void* mb = const_cast<void*>(b);
  switch (t->kind) {
    case Kind::kPointer:
      if (t->ptr->has(a) && t->ptr->has(b)) return FirstDifference(t->elem, t->ptr->get(ma), t->ptr->get(mb));
      return t->ptr->has(a) ? "(unset after)" : "(set after)";
    case Kind::kSlice:
      if (t->seq->size(a) != t->seq->size(b)) {
        return "(" + std::to_string(t->seq->size(a)) + " items, " + std::to_string(t->seq->size(b)) + " after)";
      }
      for (size_t i = 0; i < t->seq->size(a); i++) {
        std::string below = FirstDifference(t->elem, t->seq->at(ma, i), t->seq->at(mb, i));
        if (!below.empty()) return "[" + std::to_string(i) + "]" + below;
      }
      return "";
    case Kind::kInterface:
    case Kind::kAny: {
      const rt::Dyn* da = rt::AsDyn(a);
      const rt::Dyn* db = rt::AsDyn(b);
      if (da->type() != db->type()) {
        auto n = [](const rt::Dyn* d) { return d->type() != nullptr ? d->type()->String() : std::string("empty"); };
        return "(" + n(da) + ", " + n(db) + " after)";
      }
      return "<" + da->type()->String() + ">" + FirstDifference(da->type(), da->value(), db->value());
    }
    case Kind::kStruct: break;
    default: return "(" + t->String() + ")";
  }
  for (uint32_t i = 0; i < t->num_fields; i++) {
    const rt::Field& f = t->fields[i];
    std::string below = FirstDifference(f.type, f.Addr(a), f.Addr(b));
    if (!below.empty()) return "." + std::string(f.name) + below;
  }
  return "(record)";
}

TEST(CatalogueRoundTrip, EveryRecordThroughXMLAndJSON) {
  auto records = Records();
  ASSERT_FALSE(records.empty());
  std::printf("%zu records\n", records.size());
  Filler filler;
  std::vector<std::string> failures;
  std::vector<std::pair<std::string_view, std::string>> documents;
  auto fail = [&](std::string_view name, const std::string& what) {
    if (failures.size() < 20) failures.push_back(std::string(name) + ": " + what);
  };
  for (const auto& [name, t] : records) {
    Owned in(t);
    filler.Fill(t, in.v);

    base::Result<std::string> doc = xml::Marshal(t, in.v);
    if (!doc.ok()) {
      fail(name, "xml encode: " + doc.error().Message());
      continue;
    }
    Owned back(t);
    if (base::Error err = FromXML(*doc, t, back.v)) {
      fail(name, "xml decode: " + err.Message() + "\n" + *doc);
    } else if (!t->ops->equal(in.v, back.v)) {
      fail(name, "xml differs at " + FirstDifference(t, in.v, back.v) + "\n" + *doc);
    }
    documents.emplace_back(name, std::move(*doc));

    base::Error err;
    std::string js = ToJSON(t, in.v, &err);
    if (err) {
      fail(name, "json encode: " + err.Message());
      continue;
    }
    Owned jback(t);
    ClearJSONSkipped(t, in.v);
    if (base::Error derr = FromJSON(js, t, jback.v)) {
      fail(name, "json decode: " + derr.Message() + "\n" + js);
    } else if (!t->ops->equal(in.v, jback.v)) {
      fail(name, "json differs at " + FirstDifference(t, in.v, jback.v) + "\n" + js);
    }
  }
  EXPECT_TRUE(failures.empty()) << failures.size() << " failures (first ones):\n"
                                << [&] {
                                     std::string all;
                                     for (const std::string& f : failures) all += f + "\n\n";
                                     return all;
                                   }();

  // One xmllint run over all documents; on refusal, find the documents it refuses.
  std::string all = "<documents>";
  for (const auto& d : documents) all += d.second;
  all += "</documents>";
  if (!xml_testing::XmllintAccepts(all)) {
    int shown = 0;
    for (const auto& [name, d] : documents) {
      if (!xml_testing::XmllintAccepts(d) && shown++ < 10) ADD_FAILURE() << "xmllint refuses " << name << ":\n" << d;
    }
    if (shown == 0) ADD_FAILURE() << "xmllint refuses the documents together";
  }
}

}  // namespace
}  // namespace tarn25::types
