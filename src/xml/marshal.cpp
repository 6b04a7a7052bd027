// The descriptor-driven XML encoder.
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <deque>

#include "base/format.h"
#include "xml/marshal.h"

namespace xml {
namespace {

using rt::Kind;

const rt::MarshalHooks* TextHooks(const rt::Type* t) { return t->Marshaler(rt::kTextCodec); }
const XmlHooks* ElementHooks(const rt::Type* t) { return static_cast<const XmlHooks*>(t->Hooks(kCodecName)); }

base::Error Unsupported(const rt::Type* t) { return base::Error("xml: unsupported type: " + t->String()); }

// Follows pointers and interfaces; nullptr when one is unset.
const void* Follow(const rt::Type** t, const void* v) {
  for (;;) {
    const rt::Type* cur = *t;
    if (cur->kind == Kind::kPointer) {
      v = cur->ptr->get(const_cast<void*>(v));
      if (v == nullptr) return nullptr;
      *t = cur->elem;
    } else if (cur->kind == Kind::kInterface || cur->kind == Kind::kAny) {
      const rt::Dyn* d = rt::AsDyn(v);
      if (!d->has_value()) return nullptr;
      *t = d->type();
      v = d->value();
    } else {
      return v;
    }
  }
}

template <class T>
T Load(const void* v) {
  T x;
  std::memcpy(&x, v, sizeof(T));
  return x;
}

bool IsEmpty(const rt::Type* t, const void* v) {
  switch (t->kind) {
    case Kind::kBool: return !Load<bool>(v);
    case Kind::kInt8: return Load<int8_t>(v) == 0;
    case Kind::kInt16: return Load<int16_t>(v) == 0;
    case Kind::kInt32: return Load<int32_t>(v) == 0;
    case Kind::kInt:
    case Kind::kInt64: return Load<int64_t>(v) == 0;
    case Kind::kUint8: return Load<uint8_t>(v) == 0;
    case Kind::kUint16: return Load<uint16_t>(v) == 0;
    case Kind::kUint32: return Load<uint32_t>(v) == 0;
    case Kind::kUint:
    case Kind::kUint64:
    case Kind::kUintptr: return Load<uint64_t>(v) == 0;
    case Kind::kFloat32: return Load<float>(v) == 0;
    case Kind::kFloat64: return Load<double>(v) == 0;
    case Kind::kString: return static_cast<const std::string*>(v)->empty();
    case Kind::kBytes:
    case Kind::kSlice: return t->seq->size(v) == 0;
    case Kind::kArray: return t->len == 0;
    case Kind::kMap: return t->map->size(v) == 0;
    case Kind::kPointer: return !t->ptr->has(v);
    case Kind::kInterface:
    case Kind::kAny: return !rt::AsDyn(v)->has_value();
    default: return false;
  }
}

template <class F>
std::string FloatText(F f) {
  if (std::isnan(f)) return "NaN";
  if (std::isinf(f)) return f > 0 ? "+Inf" : "-Inf";
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::scientific);
  std::string sci(buf, r.ptr);
  int exp = std::atoi(sci.c_str() + sci.find('e') + 1);
  if (exp < -4 || exp >= 6) return sci;
  r = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

template <class I>
std::string_view IntText(I i, std::string* buf) {
  char digits[24];
  auto r = std::to_chars(digits, digits + sizeof digits, i);
  buf->assign(digits, r.ptr);
  return *buf;
}

// The text form of a scalar value: a view of the value itself for strings,
// else made in *buf. False for kinds that have none.
bool ScalarText(const rt::Type* t, const void* v, std::string* buf, std::string_view* out) {
  switch (t->kind) {
    case Kind::kBool: *out = Load<bool>(v) ? "true" : "false"; return true;
    case Kind::kInt8: *out = IntText(Load<int8_t>(v), buf); return true;
    case Kind::kInt16: *out = IntText(Load<int16_t>(v), buf); return true;
    case Kind::kInt32: *out = IntText(Load<int32_t>(v), buf); return true;
    case Kind::kInt:
    case Kind::kInt64: *out = IntText(Load<int64_t>(v), buf); return true;
    case Kind::kUint8: *out = IntText(Load<uint8_t>(v), buf); return true;
    case Kind::kUint16: *out = IntText(Load<uint16_t>(v), buf); return true;
    case Kind::kUint32: *out = IntText(Load<uint32_t>(v), buf); return true;
    case Kind::kUint:
    case Kind::kUint64:
    case Kind::kUintptr: *out = IntText(Load<uint64_t>(v), buf); return true;
    case Kind::kFloat32: *buf = FloatText(Load<float>(v)); break;
    case Kind::kFloat64: *buf = FloatText(Load<double>(v)); break;
    case Kind::kString: *out = *static_cast<const std::string*>(v); return true;
    case Kind::kBytes: {
      auto* b = static_cast<const std::vector<uint8_t>*>(v);
      *out = std::string_view(reinterpret_cast<const char*>(b->data()), b->size());
      return true;
    }
    case Kind::kArray:
      if (t->elem->kind != Kind::kUint8) return false;
      *out = std::string_view(static_cast<const char*>(v), t->len);
      return true;
    default:
      return false;
  }
  *out = *buf;
  return true;
}

// A value the encoder writes as one element per item: a list or an array,
// but not of bytes.
bool IsList(const rt::Type* t) {
  return (t->kind == Kind::kSlice || t->kind == Kind::kArray) && t->elem->kind != Kind::kUint8;
}

size_t NumItems(const rt::Type* t, const void* v) { return t->kind == Kind::kSlice ? t->seq->size(v) : t->len; }

const void* ItemAt(const rt::Type* t, const void* v, size_t i) {
  return t->kind == Kind::kSlice ? t->seq->at(const_cast<void*>(v), i)
                                 : static_cast<const char*>(v) + i * t->elem->size;
}

// The value behind pointers and interfaces that a field writes, its type
// into *t; nullptr when there is none.
const void* Written(const rt::Type** t, const void* v, const FieldInfo* fi) {
  const rt::Type* declared = *t;
  v = Follow(t, v);
  if (v != nullptr) return v;
  // An optional byte string stands for one that may be nil, which only JSON
  // tells apart (null); a member without omitempty is written empty, as an
  // empty one is.
  static const std::vector<uint8_t> kNoBytes;
  if (fi == nullptr || declared->kind != Kind::kPointer || declared->elem->kind != Kind::kBytes) return nullptr;
  *t = declared->elem;
  return &kNoBytes;
}

// A field's value reached without creating; nullptr behind an unset pointer.
const void* FieldValue(const FieldInfo& fi, const void* rec) {
  const void* v = rec;
  for (size_t i = 0; i < fi.idx.size(); i++) {
    if (i > 0) {
      const rt::Type* pt = fi.idx[i - 1]->type;
      if (pt->kind == Kind::kPointer) {
        v = pt->ptr->get(const_cast<void*>(v));
        if (v == nullptr) return nullptr;
      }
    }
    v = fi.idx[i]->Addr(v);
  }
  return v;
}

// The name an element-name field of type Name holds, when its local part is set.
const Name* HeldName(const FieldInfo& xmlname, const void* rec) {
  const void* fv = FieldValue(xmlname, rec);
  if (fv == nullptr) return nullptr;
  const rt::Type* t = xmlname.type();
  fv = Follow(&t, fv);
  if (fv == nullptr || t != &kNameType) return nullptr;
  const Name* n = static_cast<const Name*>(fv);
  return n->Local.empty() ? nullptr : n;
}

bool SameAttrName(const NameView& a, const NameView& b) { return a.Space == b.Space && a.Local == b.Local; }

// Writes records through the encoder's view calls: names are views of the
// field model and attribute texts views of the record, so an element costs
// no allocation of its own.
class Printer {
 public:
  explicit Printer(Encoder* e) : e_(e) {}
  base::Error Value(const rt::Type* t, const void* v, const FieldInfo* fi, const StartElement* start);

 private:
  base::Error Struct(const TypeInfo& ti, const void* v);
  // Adds the attributes of a value to attrs_.
  base::Error Attr(NameView name, const rt::Type* t, const void* v);
  base::Error Text(const rt::Type* t, const void* v, std::string* buf, std::string_view* out, bool* ok);
  base::Error Hook(const XmlHooks* h, const rt::Type* t, const void* v, const NameView& name);
  base::Error OwnAttrs(const rt::Type* t, const FieldInfo* fi, const StartElement* start);
  static NameView ElementName(const rt::Type* t, const void* v, const TypeInfo* ti, const FieldInfo* fi,
                              const StartElement* start);
  base::Error FieldAttrs(const TypeInfo& ti, const void* v, const FieldInfo* fi);
  base::Error CheckAttrs(const NameView& name);
  // The type attribute's text for t, kept for the next value of t.
  base::Result<std::string_view> TypeName(const rt::Type* t);
  Encoder* e_;
  int depth_ = 0;
  // The start tag being built; its texts live in texts_ and attrs_held_ until it is written.
  std::vector<AttrView> attrs_;
  std::deque<std::string> texts_;
  std::deque<xml::Attr> attrs_held_;
  std::string text_;  // the text of a scalar element
  struct KnownType {
    const rt::Type* type = nullptr;
    std::string name;
  };
  std::array<KnownType, 64> type_names_;  // by the descriptor's address
};

base::Result<std::string_view> Printer::TypeName(const rt::Type* t) {
  KnownType& k = type_names_[(reinterpret_cast<uintptr_t>(t) / alignof(rt::Type)) % type_names_.size()];
  if (k.type != t) {
    BASE_ASSIGN_OR_RETURN(k.name, typeToString(t));
    k.type = t;
  }
  return std::string_view(k.name);
}

base::Error Printer::Text(const rt::Type* t, const void* v, std::string* buf, std::string_view* out, bool* ok) {
  if (const rt::MarshalHooks* h = TextHooks(t); h != nullptr && h->marshal != nullptr) {
    BASE_ASSIGN_OR_RETURN(*buf, h->marshal(v));
    *out = *buf;
    *ok = true;
    return {};
  }
  *ok = ScalarText(t, v, buf, out);
  return {};
}

// A value whose type writes its own element: its start element carries the
// name and the attributes gathered so far.
base::Error Printer::Hook(const XmlHooks* h, const rt::Type* t, const void* v, const NameView& name) {
  StartElement s{name.Own(), {}};
  for (const AttrView& a : attrs_) s.Attr.push_back(a.Own());
  e_->BeginHook();
  base::Error err = h->marshal(*e_, s, v);
  base::Error end = e_->EndHook(t->named() ? t->String() : "(" + t->String() + ")");
  return err ? err : end;
}

base::Error Printer::Attr(NameView name, const rt::Type* t, const void* v) {
  v = Follow(&t, v);
  if (v == nullptr) return {};
  if (const XmlHooks* h = ElementHooks(t); h != nullptr && h->marshal_attr != nullptr) {
    BASE_ASSIGN_OR_RETURN(xml::Attr a, h->marshal_attr(name.Own(), v));
    if (a.Name.Local.empty()) return {};
    const xml::Attr& held = attrs_held_.emplace_back(std::move(a));
    attrs_.push_back({{held.Name.Space, held.Name.Local}, held.Value});
    return {};
  }
  if (t == &kAttrType) {
    // Namespace declarations read from a document are not data: the encoder
    // declares the prefixes it writes itself.
    const auto* a = static_cast<const xml::Attr*>(v);
    if (a->Name.Space == "xmlns" || (a->Name.Space.empty() && a->Name.Local == "xmlns")) return {};
    attrs_.push_back({{a->Name.Space, a->Name.Local}, a->Value});
    return {};
  }
  if (IsList(t) && TextHooks(t) == nullptr) {
    for (size_t i = 0, n = NumItems(t, v); i < n; i++) BASE_RETURN_IF_ERROR(Attr(name, t->elem, ItemAt(t, v, i)));
    return {};
  }
  std::string& buf = texts_.emplace_back();
  std::string_view text;
  bool ok = false;
  BASE_RETURN_IF_ERROR(Text(t, v, &buf, &text, &ok));
  if (!ok) return Unsupported(t);
  attrs_.push_back({name, text});
  return {};
}

// One value as an element (a list as one element per item): its name, its
// start tag's attributes, then its content, each step below.
base::Error Printer::Value(const rt::Type* t, const void* v, const FieldInfo* fi, const StartElement* start) {
  if (start != nullptr && start->Name.Local.empty()) {
    return base::Error("xml: EncodeElement of StartElement with missing name");
  }
  if (v == nullptr) return {};
  if (fi != nullptr && (fi->flags & kFOmitEmpty) != 0 && IsEmpty(t, v)) return {};
  v = Written(&t, v, fi);
  if (v == nullptr) return {};
  if (++depth_ > Encoder::kMaxDepth) return base::Error("xml: value nested too deeply");
  struct Leave {
    int* d;
    ~Leave() { --*d; }
  } leave{&depth_};

  const XmlHooks* hooks = ElementHooks(t);
  const rt::MarshalHooks* text_hooks = TextHooks(t);
  if (hooks == nullptr && (text_hooks == nullptr || text_hooks->marshal == nullptr) && IsList(t)) {
    for (size_t i = 0, n = NumItems(t, v); i < n; i++) {
      BASE_RETURN_IF_ERROR(Value(t->elem, ItemAt(t, v, i), fi, nullptr));
    }
    return {};
  }
  const TypeInfo* ti = nullptr;
  if (t->kind == Kind::kStruct && hooks == nullptr && text_hooks == nullptr) {
    BASE_ASSIGN_OR_RETURN(ti, GetTypeInfo(t));
  }
  const NameView name = ElementName(t, v, ti, fi, start);
  if (name.Local.empty()) return Unsupported(t);
  BASE_RETURN_IF_ERROR(OwnAttrs(t, fi, start));
  if (hooks != nullptr && hooks->marshal != nullptr) return Hook(hooks, t, v, name);
  if (ti != nullptr) BASE_RETURN_IF_ERROR(FieldAttrs(*ti, v, fi));
  BASE_RETURN_IF_ERROR(CheckAttrs(name));
  BASE_RETURN_IF_ERROR(e_->EncodeStart(name, attrs_.data(), attrs_.size()));
  if (ti != nullptr) {
    BASE_RETURN_IF_ERROR(Struct(*ti, v));
  } else if (t->kind == Kind::kStruct && text_hooks == nullptr) {
    return Unsupported(t);
  } else {
    std::string_view text;
    bool ok = false;
    BASE_RETURN_IF_ERROR(Text(t, v, &text_, &text, &ok));
    if (!ok) return Unsupported(t);
    BASE_RETURN_IF_ERROR(e_->EncodeText(text, true));
  }
  return e_->EncodeEnd(name);
}

// The start tag's first attributes, in place of the last element's: the given
// start's and the type attribute a field asks for.
base::Error Printer::OwnAttrs(const rt::Type* t, const FieldInfo* fi, const StartElement* start) {
  attrs_.clear();
  // Clearing an empty deque still walks its blocks.
  if (!texts_.empty()) texts_.clear();
  if (!attrs_held_.empty()) attrs_held_.clear();
  if (start != nullptr) {
    for (const xml::Attr& a : start->Attr) attrs_.push_back({{a.Name.Space, a.Name.Local}, a.Value});
  }
  if (fi == nullptr || (fi->flags & kFTypeAttr) == 0) return {};
  BASE_ASSIGN_OR_RETURN(std::string_view type_name, TypeName(t));
  attrs_.push_back({{kXSINamespace, "type"}, type_name});
  return {};
}

// The name of a value's element: the given start's, the one the record's
// element-name field declares or holds, the field's, or the type's.
NameView Printer::ElementName(const rt::Type* t, const void* v, const TypeInfo* ti, const FieldInfo* fi,
                              const StartElement* start) {
  if (start != nullptr) return {start->Name.Space, start->Name.Local};
  if (ti != nullptr && ti->has_xmlname && !ti->xmlname.name.empty()) return {ti->xmlname.xmlns, ti->xmlname.name};
  if (const Name* held = ti != nullptr && ti->has_xmlname ? HeldName(ti->xmlname, v) : nullptr) {
    return {held->Space, held->Local};
  }
  if (fi != nullptr && !fi->name.empty()) return {fi->xmlns, fi->name};
  NameView name;
  name.Local = t->name;
  return name;
}

// The attributes of a record's attribute fields, into attrs_.
base::Error Printer::FieldAttrs(const TypeInfo& ti, const void* v, const FieldInfo* fi) {
  if (ti.attr_fields.empty() && ti.attr_any < 0) return {};
  const size_t own_attrs = attrs_.size();
  for (const FieldInfo& f : ti.fields) {
    if ((f.flags & kFAttr) == 0) continue;
    const void* fv = FieldValue(f, v);
    if (fv == nullptr) continue;
    if ((f.flags & kFOmitEmpty) != 0 && IsEmpty(f.type(), fv)) continue;
    BASE_RETURN_IF_ERROR(Attr(NameView{f.xmlns, f.name}, f.type(), fv));
  }
  // The type attribute the field writes names the value's type; one the
  // record holds from a document gives way to it.
  if (fi == nullptr || (fi->flags & kFTypeAttr) == 0) return {};
  for (size_t i = own_attrs; i < attrs_.size(); i++) {
    if (IsTypeAttr(attrs_[i])) attrs_.erase(attrs_.begin() + static_cast<std::ptrdiff_t>(i--));
  }
  return {};
}

// The start tag's attributes as written: no name twice.
base::Error Printer::CheckAttrs(const NameView& name) {
  // A default namespace declaration among the attributes (a whole attribute
  // read from a document) stands beside the one the element name writes:
  // the same one is written once, another one would repeat the attribute.
  if (!name.Space.empty()) {
    for (size_t i = 0; i < attrs_.size(); i++) {
      if (!attrs_[i].Name.Space.empty() || attrs_[i].Name.Local != "xmlns") continue;
      if (attrs_[i].Value != name.Space) {
        return base::Error(base::Sprintf("xml: attribute xmlns repeated in <%s>", name.Local));
      }
      attrs_.erase(attrs_.begin() + static_cast<std::ptrdiff_t>(i--));
    }
  }
  // A repeated attribute (a list in an attribute field) makes the document ill-formed.
  for (size_t i = 1; i < attrs_.size(); i++) {
    for (size_t j = 0; j < i; j++) {
      if (SameAttrName(attrs_[i].Name, attrs_[j].Name)) {
        return base::Error(base::Sprintf("xml: attribute %s repeated in <%s>", attrs_[i].Name.Local, name.Local));
      }
    }
  }
  return {};
}

base::Error Printer::Struct(const TypeInfo& ti, const void* v) {
  std::vector<std::string_view> open;  // wrapper elements
  auto trim = [&](const std::vector<std::string>& parents) -> base::Error {
    size_t keep = 0;
    while (keep < open.size() && keep < parents.size() && open[keep] == parents[keep]) keep++;
    while (open.size() > keep) {
      BASE_RETURN_IF_ERROR(e_->EncodeEnd({"", open.back()}));
      open.pop_back();
    }
    return {};
  };
  for (const FieldInfo& f : ti.fields) {
    uint32_t mode = f.flags & kFMode;
    if (mode == kFAttr || mode == (kFAttr | kFAny)) continue;
    const void* fv = FieldValue(f, v);
    if (fv == nullptr) continue;
    const rt::Type* ft = f.type();
    switch (mode) {
      case kFCDATA:
      case kFCharData: {
        if (!open.empty()) BASE_RETURN_IF_ERROR(trim(f.parents));
        const void* tv = Follow(&ft, fv);
        if (tv == nullptr) break;
        std::string buf;
        std::string_view text;
        bool ok = false;
        BASE_RETURN_IF_ERROR(Text(ft, tv, &buf, &text, &ok));
        if (!ok || text.empty()) break;
        if (mode == kFCDATA) {
          BASE_RETURN_IF_ERROR(e_->EncodeCDATA(text));
        } else {
          BASE_RETURN_IF_ERROR(e_->EncodeText(text, true));
        }
        break;
      }
      case kFComment: {
        if (!open.empty()) BASE_RETURN_IF_ERROR(trim(f.parents));
        const void* tv = Follow(&ft, fv);
        if (tv == nullptr) break;
        if (ft->kind != Kind::kString && ft->kind != Kind::kBytes) {
          return base::Error(base::Sprintf("xml: bad type for comment field of %s", f.idx.front()->name));
        }
        std::string buf;
        std::string_view view;
        ScalarText(ft, tv, &buf, &view);
        std::string text(view);
        if (text.empty()) break;
        if (text.find("--") != std::string::npos) return base::Error("xml: comments must not contain \"--\"");
        if (text.back() == '-') text += ' ';
        BASE_RETURN_IF_ERROR(e_->EncodeToken(Comment{std::move(text)}));
        break;
      }
      case kFInnerXML: {
        // Markup held as text or bytes goes out as it stands (a token the
        // server issued, sent back to it).
        const void* tv = Follow(&ft, fv);
        if (tv == nullptr) break;
        if (ft->kind == Kind::kString || ft->kind == Kind::kBytes) {
          std::string buf;
          std::string_view raw;
          ScalarText(ft, tv, &buf, &raw);
          BASE_RETURN_IF_ERROR(e_->EncodeRaw(raw));
        } else {
          BASE_RETURN_IF_ERROR(Value(ft, tv, &f, nullptr));
        }
        break;
      }
      default: {
        if (!open.empty()) BASE_RETURN_IF_ERROR(trim(f.parents));
        if (f.parents.size() > open.size()) {
          const rt::Type* probe = ft;
          if (Follow(&probe, fv) == nullptr) break;
          while (open.size() < f.parents.size()) {
            open.push_back(f.parents[open.size()]);
            BASE_RETURN_IF_ERROR(e_->EncodeStart({"", open.back()}, nullptr, 0));
          }
        }
        BASE_RETURN_IF_ERROR(Value(ft, fv, &f, nullptr));
      }
    }
  }
  return trim({});
}

}  // namespace

base::Error EncodeElement(Encoder& e, const rt::Type* t, const void* v, const StartElement* start) {
  Printer p(&e);
  BASE_RETURN_IF_ERROR(p.Value(t, v, nullptr, start));
  return e.Flush();
}

base::Result<std::string> Marshal(const rt::Type* t, const void* v) {
  std::string out;
  {
    Encoder e(&out);
    BASE_RETURN_IF_ERROR(EncodeElement(e, t, v, nullptr));
  }
  return out;
}

}  // namespace xml
