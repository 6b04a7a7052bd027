// The XML field model of records and the schema type names.
#include <memory>

#include "base/format.h"
#include "rt/time_type.h"
#include "xml/marshal.h"
#include "xml/name_chars.h"

namespace xml {
namespace {

struct Word {
  std::string_view word;
  uint32_t flag;
};
constexpr Word kWords[] = {{"attr", kFAttr},         {"cdata", kFCDATA},     {"chardata", kFCharData},
                           {"innerxml", kFInnerXML}, {"comment", kFComment}, {"any", kFAny},
                           {"omitempty", kFOmitEmpty}, {"typeattr", kFTypeAttr}};

const rt::Type* Deref(const rt::Type* t) {
  while (t->kind == rt::Kind::kPointer) t = t->elem;
  return t;
}

std::string FlagWords(uint32_t flags) {
  std::string out;
  for (const Word& w : kWords) {
    if ((flags & w.flag) == 0) continue;
    if (!out.empty()) out += ',';
    out += w.word;
  }
  return out;
}

// Empty pieces are kept and there is at least one, so callers may use the first and last
// unchecked: "a,,b" gives "a", "", "b", and an empty text gives one empty piece.
std::vector<std::string> Split(std::string_view s, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t i = s.find(sep, start);
    out.emplace_back(s.substr(start, i == std::string_view::npos ? std::string_view::npos : i - start));
    if (i == std::string_view::npos) return out;
    start = i + 1;
  }
}

// Declared early because ParseField and LookupXMLName call each other. ParseField returns for a
// field called XMLName before it looks anything up, which ends the recursion.
base::Result<FieldInfo> ParseField(const rt::Type* rec, const rt::Field& f);

// The named element-name field of a record (pointers followed), when any.
bool LookupXMLName(const rt::Type* t, FieldInfo* out) {
  t = Deref(t);
  if (t->kind != rt::Kind::kStruct) return false;
  for (uint32_t i = 0; i < t->num_fields; i++) {
    if (t->fields[i].name != "XMLName") continue;
    auto fi = ParseField(t, t->fields[i]);
    // A malformed tag counts as no name here; the error comes out when BuildTypeInfo parses that
    // record itself.
    if (fi.ok() && !fi->name.empty()) {
      *out = std::move(*fi);
      return true;
    }
    return false;
  }
  return false;
}

// Reads a tag of the form "namespace name,option,...". For "urn:a b>c,omitempty" xmlns is "urn:a",
// parents is {b}, name is "c", and the flags are element and omitempty.
base::Result<FieldInfo> ParseField(const rt::Type* rec, const rt::Field& f) {
  FieldInfo fi;
  // The path starts with the field alone. BuildTypeInfo puts embedding fields in front, and the
  // length then serves as the field's depth.
  fi.idx.push_back(&f);
  std::string tag = f.Tag("xml");
  std::string_view text = tag;
  if (size_t sp = text.find(' '); sp != std::string_view::npos) {
    fi.xmlns = std::string(text.substr(0, sp));
    text.remove_prefix(sp + 1);
  }
  std::vector<std::string> pieces = Split(text, ',');
  std::string name_part = pieces[0];
  if (pieces.size() == 1) {
    fi.flags = kFElement;
  } else {
    for (size_t i = 1; i < pieces.size(); i++) {
      for (const Word& w : kWords) {
        if (pieces[i] == w.word) fi.flags |= w.flag;
      }
    }
    bool valid = true;
    uint32_t mode = fi.flags & kFMode;
    switch (mode) {
      case 0:
        fi.flags |= kFElement;
        break;
      case kFAttr:
      case kFCDATA:
      case kFCharData:
      case kFInnerXML:
      case kFComment:
      case kFAny:
      case kFAttr | kFAny:
        // Only a plain attr may carry a name in the tag, and XMLName can have none of these modes.
        if (f.name == "XMLName" || (!name_part.empty() && mode != kFAttr)) valid = false;
        break;
      default:
        valid = false;
    }
    // A bare any also counts as an element, so BuildLookups enters it under its name; attr with
    // any is left alone.
    if ((fi.flags & kFMode) == kFAny) fi.flags |= kFElement;
    if ((fi.flags & kFOmitEmpty) != 0 && (fi.flags & (kFElement | kFAttr)) == 0) valid = false;
    if (!valid) {
      return base::Error(base::Sprintf("xml: invalid tag in field %s of type %s: %q", f.name, rec->String(), f.Tag("xml")));
    }
  }
  if (!fi.xmlns.empty() && name_part.empty()) {
    return base::Error(
        base::Sprintf("xml: namespace without name in field %s of type %s: %q", f.name, rec->String(), f.Tag("xml")));
  }
  // Leaves before a name is defaulted or split: an empty one must stay empty, since the encoder
  // then takes the element name the record holds at run time.
  if (f.name == "XMLName") {
    fi.name = name_part;
    return fi;
  }
  if (name_part.empty()) {
    FieldInfo inner;
    if (LookupXMLName(f.type, &inner)) {
      fi.name = inner.name;
      fi.xmlns = inner.xmlns;
    } else {
      fi.name = std::string(f.name);
    }
    return fi;
  }
  std::vector<std::string> parents = Split(name_part, '>');
  // A leading '>' stands for the field's own name, so ">c" on a field Foo means "Foo>c".
  if (parents[0].empty()) parents[0] = std::string(f.name);
  if (parents.back().empty()) {
    return base::Error(base::Sprintf("xml: trailing '>' in field %s of type %s", f.name, rec->String()));
  }
  fi.name = parents.back();
  parents.pop_back();
  if (!parents.empty() && (fi.flags & kFElement) == 0) {
    return base::Error(base::Sprintf("xml: %s chain not valid with %s flag", name_part, FlagWords(fi.flags)));
  }
  fi.parents = std::move(parents);
  if ((fi.flags & kFElement) != 0) {
    FieldInfo inner;
    // When the tag and the record's own XMLName both name the element they must agree, because the
    // encoder prefers the XMLName one.
    if (LookupXMLName(f.type, &inner) && inner.name != fi.name) {
      return base::Error(base::Sprintf("xml: name %q in tag of %s.%s conflicts with name %q in %s.XMLName", fi.name,
                                       rec->String(), f.name, inner.name, Deref(f.type)->String()));
    }
  }
  return fi;
}

// Two fields clash when their modes match, their namespaces are not both set and different, and
// one element path equals or begins the other. "a>b" clashes with "a", since parents[0] of the
// first is the name of the second; "a>b" and "a>c" merely share a wrapper and do not.
bool Conflicts(const FieldInfo& a, const FieldInfo& b) {
  if ((a.flags & kFMode) != (b.flags & kFMode)) return false;
  if (!a.xmlns.empty() && !b.xmlns.empty() && a.xmlns != b.xmlns) return false;
  size_t n = std::min(a.parents.size(), b.parents.size());
  for (size_t i = 0; i < n; i++) {
    if (a.parents[i] != b.parents[i]) return false;
  }
  if (a.parents.size() > b.parents.size()) return a.parents[b.parents.size()] == b.name;
  if (a.parents.size() < b.parents.size()) return b.parents[a.parents.size()] == a.name;
  return a.name == b.name;
}

base::Error AddFieldInfo(const rt::Type* t, TypeInfo* tinfo, FieldInfo nf) {
  std::vector<size_t> conflicts;
  for (size_t i = 0; i < tinfo->fields.size(); i++) {
    if (Conflicts(tinfo->fields[i], nf)) conflicts.push_back(i);
  }
  if (conflicts.empty()) {
    tinfo->fields.push_back(std::move(nf));
    return {};
  }
  // The length of idx is the embedding depth, and the shallower field wins. One shallower rival is
  // enough to drop the new field quietly, so this runs before equal depths are reported as an
  // error.
  for (size_t i : conflicts) {
    if (tinfo->fields[i].idx.size() < nf.idx.size()) return {};
  }
  for (size_t i : conflicts) {
    const FieldInfo& old = tinfo->fields[i];
    if (old.idx.size() == nf.idx.size()) {
      return base::Error(base::Sprintf("%s field %q with tag %q conflicts with field %q with tag %q", t->String(),
                                       old.idx.back()->name, old.idx.back()->Tag("xml"), nf.idx.back()->name,
                                       nf.idx.back()->Tag("xml")));
    }
  }
  // Only deeper rivals are left by now. Erasing from the back keeps the remaining indices right:
  // with {1, 3}, removing 1 first would move 3 to 2.
  for (size_t k = conflicts.size(); k-- > 0;) tinfo->fields.erase(tinfo->fields.begin() + conflicts[k]);
  tinfo->fields.push_back(std::move(nf));
  return {};
}

base::Result<TypeInfo> BuildTypeInfo(const rt::Type* t) {
  TypeInfo tinfo;
  if (t->kind != rt::Kind::kStruct) return tinfo;
  for (uint32_t i = 0; i < t->num_fields; i++) {
    const rt::Field& f = t->fields[i];
    // An unexported embedded field still passes, as the fields of its record may be promoted.
    if ((!f.exported() && !f.embedded()) || f.Tag("xml") == "-") continue;
    if (f.embedded() && Deref(f.type)->kind == rt::Kind::kStruct && f.Tag("xml").empty()) {
      BASE_ASSIGN_OR_RETURN(const TypeInfo* inner, GetTypeInfo(Deref(f.type)));
      // The record's own XMLName beats an embedded one in either order: found earlier, it makes
      // this test fail; found later, it overwrites. Among embedded records the first counts.
      if (!tinfo.has_xmlname && inner->has_xmlname) {
        tinfo.has_xmlname = true;
        tinfo.xmlname = inner->xmlname;
        tinfo.xmlname.idx.insert(tinfo.xmlname.idx.begin(), &f);
      }
      // Copied, since the inner model is shared through the cache. The longer path lets FieldValue
      // start from the outer record and ranks the field one level deeper.
      for (FieldInfo fi : inner->fields) {
        fi.idx.insert(fi.idx.begin(), &f);
        BASE_RETURN_IF_ERROR(AddFieldInfo(t, &tinfo, std::move(fi)));
      }
      continue;
    }
    BASE_ASSIGN_OR_RETURN(FieldInfo fi, ParseField(t, f));
    if (f.name == "XMLName") {
      tinfo.has_xmlname = true;
      tinfo.xmlname = std::move(fi);
      continue;
    }
    BASE_RETURN_IF_ERROR(AddFieldInfo(t, &tinfo, std::move(fi)));
  }
  return tinfo;
}

// Field names of one record differ mostly in length and their ends.
uint32_t NameHash(std::string_view s) {
  if (s.empty()) return 0;
  uint32_t h = static_cast<uint32_t>(s.size()) * 0x9E3779B1u;
  h ^= static_cast<uint8_t>(s[0]) * 0x85EBCA77u;
  h ^= static_cast<uint8_t>(s[s.size() / 2]) * 0xC2B2AE3Du;
  h ^= static_cast<uint8_t>(s.back()) * 0x27D4EB2Fu;
  return h ^ (h >> 15);
}

// Turns the finished field list into indices, with -1 for none. They are positions in fields, so
// the list must not change afterwards, and a second run would append to attr_fields and firsts
// again.
void BuildLookups(TypeInfo* ti) {
  ti->next_same.assign(ti->fields.size(), -1);
  size_t elements = 0;
  for (size_t i = 0; i < ti->fields.size(); i++) {
    const FieldInfo& f = ti->fields[i];
    uint32_t mode = f.flags & kFMode;
    int idx = static_cast<int>(i);
    if (mode == kFAttr) ti->attr_fields.push_back(static_cast<uint32_t>(i));
    if (mode == (kFAttr | kFAny) && ti->attr_any < 0) ti->attr_any = idx;
    if ((mode == kFCDATA || mode == kFCharData) && ti->text_field < 0) ti->text_field = idx;
    if (mode == kFComment && ti->comment_field < 0) ti->comment_field = idx;
    if ((mode == kFAny || mode == (kFAny | kFElement)) && ti->any_field < 0) ti->any_field = idx;
    if (mode == kFInnerXML && ti->inner_field < 0) ti->inner_field = idx;
    if ((f.flags & kFElement) != 0) {
      ++elements;
      if (!f.parents.empty()) ti->has_parents = true;
    }
  }
  // A power of two makes the mask below work, and twice the element count leaves a free slot to
  // end every probe. Five elements give 16, because 8 is less than 10.
  size_t size = 4;
  while (size < 2 * elements) size *= 2;
  ti->by_name.assign(size, -1);
  std::vector<int32_t> last(ti->fields.size(), -1);  // per chain head: its last field
  for (size_t i = 0; i < ti->fields.size(); i++) {
    const FieldInfo& f = ti->fields[i];
    if ((f.flags & kFElement) == 0) continue;
    for (uint32_t slot = NameHash(f.name) & (size - 1);; slot = (slot + 1) & (size - 1)) {
      int32_t head = ti->by_name[slot];
      if (head < 0) {
        ti->by_name[slot] = last[i] = static_cast<int32_t>(i);
        ti->firsts.push_back(static_cast<int32_t>(i));
        break;
      }
      // Fields sharing a name, such as "a>x" and "b>x", form one chain in field order: by_name
      // holds its head and next_same leads on from there.
      if (ti->fields[head].name == f.name) {
        ti->next_same[last[head]] = static_cast<int32_t>(i);
        last[head] = static_cast<int32_t>(i);
        break;
      }
    }
  }
  ti->is_first.assign(ti->fields.size(), 0);
  for (int32_t k : ti->firsts) ti->is_first[k] = 1;
  ti->next_first.assign(ti->fields.size(), -1);
  // Each position gets the nearest head after it. If only 0 and 3 of four fields are heads, the
  // result is 3, 3, 3, -1.
  for (size_t i = ti->fields.size(); i-- > 1;) {
    ti->next_first[i - 1] = ti->is_first[i] ? static_cast<int32_t>(i) : ti->next_first[i];
  }
  ti->leaf_levels.assign(ti->fields.size(), 0);
  ti->leaf_after.assign(ti->fields.size(), 0);
  // With wrapper elements in play, leaf_levels and leaf_after stay all zero.
  if (ti->has_parents) return;
  bool later = false;  // a field after i takes leaves
  // Runs backwards so that later already covers the fields behind i. A slice with leaves counts
  // itself as well, since another of its items may follow.
  for (size_t i = ti->fields.size(); i-- > 0;) {
    const FieldInfo& f = ti->fields[i];
    if ((f.flags & kFElement) == 0) continue;
    int levels = LeafLevels(f.type());
    ti->leaf_levels[i] = static_cast<uint8_t>(levels);
    ti->leaf_after[i] = later || (levels > 0 && Deref(f.type())->kind == rt::Kind::kSlice);
    later = later || levels > 0;
  }
  ti->leaf_first = later;
}

constinit const rt::CacheSlot kInfoSlot;

struct SchemaName {
  std::string_view name;
  const rt::Type* type;
};
// Read by stringToType. It does not fully reverse typeToString: Kind::kInt and Kind::kInt64 are
// both written as xsd:long, which reads back as kInt64Type.
constinit const SchemaName kSchemaNames[] = {
    {"xsd:boolean", &rt::kBoolType},     {"xsd:byte", &rt::kInt8Type},          {"xsd:short", &rt::kInt16Type},
    {"xsd:int", &rt::kInt32Type},        {"xsd:long", &rt::kInt64Type},         {"xsd:unsignedByte", &rt::kUint8Type},
    {"xsd:unsignedShort", &rt::kUint16Type}, {"xsd:unsignedInt", &rt::kUint32Type}, {"xsd:unsignedLong", &rt::kUint64Type},
    {"xsd:float", &rt::kFloat32Type},    {"xsd:double", &rt::kFloat64Type},     {"xsd:string", &rt::kStringType},
    {"xsd:dateTime", &rt::kTimeType},    {"xsd:base64Binary", &rt::kBytesType},
};

}  // namespace

// Builds the model of t on first request and shares it afterwards; callers do not own it. A failed
// build is not stored, so the next call tries again.
base::Result<const TypeInfo*> GetTypeInfo(const rt::Type* t) {
  if (const void* c = kInfoSlot.Get(t)) return static_cast<const TypeInfo*>(c);
  BASE_ASSIGN_OR_RETURN(TypeInfo built, BuildTypeInfo(t));
  BuildLookups(&built);
  auto* fresh = new TypeInfo(std::move(built));
  // Put returns the entry in force. If another caller stored one first, that one is used and this
  // copy is deleted.
  const void* kept = kInfoSlot.Put(t, fresh);
  if (kept != fresh) delete fresh;
  return static_cast<const TypeInfo*>(kept);
}

base::Result<std::string> typeToString(const rt::Type* t) {
  using rt::Kind;
  switch (t->kind) {
    case Kind::kBool: return std::string("xsd:boolean");
    case Kind::kInt8: return std::string("xsd:byte");
    case Kind::kInt16: return std::string("xsd:short");
    case Kind::kInt32: return std::string("xsd:int");
    case Kind::kInt:
    case Kind::kInt64: return std::string("xsd:long");
    case Kind::kUint8: return std::string("xsd:unsignedByte");
    case Kind::kUint16: return std::string("xsd:unsignedShort");
    case Kind::kUint32: return std::string("xsd:unsignedInt");
    case Kind::kUint:
    case Kind::kUint64: return std::string("xsd:unsignedLong");
    case Kind::kFloat32: return std::string("xsd:float");
    case Kind::kFloat64: return std::string("xsd:double");
    case Kind::kString:
      // A named string type goes out under its own name; the built-in or an unnamed one is
      // xsd:string.
      return t == &rt::kStringType || !t->named() ? std::string("xsd:string") : std::string(t->name);
    case Kind::kTime: return std::string("xsd:dateTime");
    case Kind::kBytes: return std::string("xsd:base64Binary");
    case Kind::kSlice:
    case Kind::kArray:
      if (t->elem->kind == Kind::kUint8) return std::string("xsd:base64Binary");
      break;
    case Kind::kStruct:
      if (t->named()) return std::string(t->name);
      break;
    default:
      break;
  }
  return base::Error("don't know what to do for type: " + t->String());
}

int32_t TypeInfo::FirstElement(std::string_view local) const {
  if (firsts.size() <= 4) {  // a few names are found sooner by looking at each
    for (int32_t k : firsts) {
      if (SameName(fields[k].name, local)) return k;
    }
    return -1;
  }
  size_t mask = by_name.size() - 1;
  for (size_t slot = NameHash(local) & mask;; slot = (slot + 1) & mask) {
    int32_t k = by_name[slot];
    // An empty slot holds -1, so returning k also reports a miss. The loop ends because
    // BuildLookups leaves at least half of the slots free.
    if (k < 0 || SameName(fields[k].name, local)) return k;
  }
}

const rt::Type* stringToType(std::string_view name) {
  if (name.size() < 5 || !name.starts_with("xsd:")) return nullptr;  // every schema name has the prefix
  for (const SchemaName& s : kSchemaNames) {
    // Length and the first letter after the prefix are cheap to test before the full comparison:
    // xsd:byte and xsd:long have equal length but differ at index 4.
    if (s.name.size() == name.size() && s.name[4] == name[4] && s.name == name) return s.type;
  }
  return nullptr;
}

}  // namespace xml
