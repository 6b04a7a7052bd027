// The descriptor-driven XML decoder.
#include <cstring>
#include <optional>

#include "base/format.h"
#include "base/huge_heap.h"
#include "json/fields.h"
#include "rt/composite.h"
#include "rt/list.h"
#include "xml/marshal.h"
#include "xml/name_chars.h"

namespace xml {
namespace {

using rt::Kind;

// Documents read in place from this size on have their records' heap advised for huge pages.
constexpr size_t kHugeHeapDocument = size_t{8} << 20;

// Most types have no hooks at all: that is known without a lookup.
const rt::MarshalHooks* TextHooks(const rt::Type* t) {
  return t->num_hooks == 0 ? nullptr : t->Marshaler(rt::kTextCodec);
}
const XmlHooks* ElementHooks(const rt::Type* t) {
  return t->num_hooks == 0 ? nullptr : static_cast<const XmlHooks*>(t->Hooks(kCodecName));
}

std::string_view TrimSpace(std::string_view s) {
  auto sp = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (!s.empty() && sp(s.front())) s.remove_prefix(1);
  while (!s.empty() && sp(s.back())) s.remove_suffix(1);
  return s;
}

template <class T>
void Store(void* p, T v) {
  std::memcpy(p, &v, sizeof v);
}

int Bits(Kind k) {
  switch (k) {
    case Kind::kInt8:
    case Kind::kUint8: return 8;
    case Kind::kInt16:
    case Kind::kUint16: return 16;
    case Kind::kInt32:
    case Kind::kUint32:
    case Kind::kFloat32: return 32;
    default: return 64;
  }
}

void StoreInt(Kind k, void* p, int64_t v) {
  switch (Bits(k)) {
    case 8: Store<int8_t>(p, static_cast<int8_t>(v)); break;
    case 16: Store<int16_t>(p, static_cast<int16_t>(v)); break;
    case 32: Store<int32_t>(p, static_cast<int32_t>(v)); break;
    default: Store<int64_t>(p, v);
  }
}

// Plain decimal text (an optional minus sign and at most 18 digits) without
// the general parser; false sends anything else, and every error, there.
bool SimpleInt(std::string_view s, int bits, int64_t* out) {
  bool neg = !s.empty() && s[0] == '-';
  if (neg) s.remove_prefix(1);
  if (s.empty() || s.size() > 18) return false;
  int64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + (c - '0');
  }
  if (neg) n = -n;
  if (bits < 64) {
    int64_t lim = int64_t{1} << (bits - 1);
    if (n >= lim || n < -lim) return false;
  }
  *out = n;
  return true;
}

// The usual value, a plain string, stored before the general dispatch; false for any other.
[[gnu::always_inline]] inline bool StorePlainString(const rt::Type* t, void* v, std::string_view text) {
  if (t->kind != Kind::kString || t->num_hooks != 0) return false;
  *static_cast<std::string*>(v) = std::string(text);  // exact capacity
  return true;
}

// Parses element or attribute text into a scalar.
base::Error CopyValue(const rt::Type* t, void* v, std::string_view text) {
  if (StorePlainString(t, v, text)) return {};
  if (t->kind == Kind::kPointer) {
    void* inner = t->ptr->get(v);
    if (inner == nullptr) inner = t->ptr->emplace(v);
    return CopyValue(t->elem, inner, text);
  }
  if (const rt::MarshalHooks* h = TextHooks(t); h != nullptr && h->unmarshal != nullptr) return h->unmarshal(v, text);
  Kind k = t->kind;
  if (rt::IsSignedInt(k)) {
    if (text.empty()) return StoreInt(k, v, 0), base::Error();
    if (int64_t n; SimpleInt(text, Bits(k), &n)) return StoreInt(k, v, n), base::Error();
    BASE_ASSIGN_OR_RETURN(int64_t n, json::internal::ParseInt(TrimSpace(text), Bits(k)));
    StoreInt(k, v, n);
    return {};
  }
  if (rt::IsUnsignedInt(k)) {
    if (text.empty()) return StoreInt(k, v, 0), base::Error();
    if (text[0] == '-') {
      BASE_ASSIGN_OR_RETURN(int64_t n, json::internal::ParseInt(text, Bits(k)));
      StoreInt(k, v, n);
      return {};
    }
    BASE_ASSIGN_OR_RETURN(uint64_t n, json::internal::ParseUint(TrimSpace(text), Bits(k)));
    StoreInt(k, v, static_cast<int64_t>(n));
    return {};
  }
  if (rt::IsFloat(k)) {
    double d = 0;
    if (!text.empty()) {
      BASE_ASSIGN_OR_RETURN(d, json::internal::ParseFloat(TrimSpace(text), Bits(k)));
    }
    if (k == Kind::kFloat32) {
      Store<float>(v, static_cast<float>(d));
    } else {
      Store<double>(v, d);
    }
    return {};
  }
  switch (k) {
    case Kind::kBool: {
      std::string_view s = TrimSpace(text);
      if (text.empty() || s == "0" || s == "f" || s == "F" || s == "FALSE" || s == "false" || s == "False") {
        Store<bool>(v, false);
      } else if (s == "1" || s == "t" || s == "T" || s == "TRUE" || s == "true" || s == "True") {
        Store<bool>(v, true);
      } else {
        return base::Error(base::Sprintf("strconv.ParseBool: parsing %q: invalid syntax", s));
      }
      return {};
    }
    case Kind::kString: *static_cast<std::string*>(v) = std::string(text); return {};  // exact capacity
    case Kind::kBytes: static_cast<std::vector<uint8_t>*>(v)->assign(text.begin(), text.end()); return {};
    default: return base::Error("cannot unmarshal into " + t->String());
  }
}

// A field's storage, creating unset embedded pointers on the way.
[[gnu::noinline]] void* NestedFieldAddr(const FieldInfo& fi, void* rec) {
  void* v = rec;
  for (size_t i = 0; i < fi.idx.size(); i++) {
    if (i > 0) {
      const rt::Type* pt = fi.idx[i - 1]->type;
      if (pt->kind == Kind::kPointer) {
        void* inner = pt->ptr->get(v);
        v = inner != nullptr ? inner : pt->ptr->emplace(v);
      }
    }
    v = fi.idx[i]->Addr(v);
  }
  return v;
}
[[gnu::always_inline]] inline void* FieldAddr(const FieldInfo& fi, void* rec) {
  if (fi.idx.size() == 1) return fi.idx[0]->Addr(rec);  // a field of the record itself
  return NestedFieldAddr(fi, rec);
}

bool IsTextKind(const rt::Type* t) {
  Kind k = t->kind;
  return k == Kind::kBool || k == Kind::kString || k == Kind::kBytes || rt::IsSignedInt(k) || rt::IsUnsignedInt(k) ||
         rt::IsFloat(k);
}

// The element field that takes a child named `local`: the field of the
// child before, or one of the next few names after it (from the first field
// on for the first child), is the likely one; a name's first field found so
// is the one the name lookup gives. Of the fields of that name, the first
// whose namespace fits (`space` gives the child's) takes it; -1 when none does.
template <class Space>
int32_t ChildField(const TypeInfo& ti, std::string_view local, const Space& space, int32_t last) {
  constexpr int kGuesses = 4;  // children skip a few optional fields at a time
  int32_t k = last < 0 ? (ti.firsts.empty() ? -1 : ti.firsts[0]) : ti.is_first[last] ? last : ti.next_first[last];
  for (int i = 0; k >= 0 && !SameName(ti.fields[k].name, local); i++) k = i + 1 < kGuesses ? ti.next_first[k] : -1;
  if (k < 0) k = ti.FirstElement(local);
  for (; k >= 0; k = ti.next_same[k]) {
    const FieldInfo& f = ti.fields[k];
    if (f.xmlns.empty() || f.xmlns == space()) return k;
  }
  return -1;
}

}  // namespace

int LeafLevels(const rt::Type* t) {
  for (int levels = 1; levels <= 3; levels++, t = t->elem) {
    if (t->kind == Kind::kInterface || t->kind == Kind::kAny) return 0;
    if (t->kind == Kind::kPointer) continue;
    if (t->num_hooks > 0) {
      if (const XmlHooks* h = ElementHooks(t); h != nullptr && h->unmarshal != nullptr) return 0;
      if (const rt::MarshalHooks* h = TextHooks(t); h != nullptr && h->unmarshal != nullptr) return levels;
    }
    if (t->kind == Kind::kSlice) continue;
    return IsTextKind(t) ? levels : 0;
  }
  return 0;
}

namespace {

// The length the last list of each list type reached. The records of a
// reply mostly hold as many elements in a list as the record before did:
// a list starts with that much room, and neither grows nor keeps slack.
class ListLengths {
 public:
  size_t Get(const rt::Type* t) const {
    const Slot& s = slots_[Index(t)];
    return s.type == t ? s.len : 0;
  }
  void Set(const rt::Type* t, size_t len) { slots_[Index(t)] = {t, len}; }

 private:
  static size_t Index(const rt::Type* t) {
    uintptr_t at = reinterpret_cast<uintptr_t>(t);
    return ((at >> 3) ^ (at >> 8)) % kSlots;
  }
  struct Slot {
    const rt::Type* type = nullptr;
    size_t len = 0;
  };
  static constexpr size_t kSlots = 8;
  Slot slots_[kSlots];
};

// A long list met once does not make every later list of its type start large.
constexpr size_t kMaxStartBytes = 4096;

// Appends a zero element to the sequence v of type t and has `fill` read
// into it; on an error the element is taken off again. Record lists, the
// usual case, append in place.
template <class Fill>
base::Error Append(const rt::Type* t, void* v, ListLengths* lengths, const Fill& fill) {
  if (t->seq == &rt::ops::kListSeq) {
    auto* list = static_cast<rt::ListBase*>(v);
    size_t n = list->size();
    if (n == 0) {
      size_t want = lengths->Get(t);
      if (want != 0 && want * t->elem->size <= kMaxStartBytes) list->reserve(want);
    }
    lengths->Set(t, n + 1);
    base::Error err = fill(list->AppendZero());
    if (err) list->pop_back();
    return err;
  }
  size_t n = t->seq->size(v);
  using Strings = std::vector<std::string>;
  if (n == 0 && t->seq == &rt::ops::kSeq<Strings>) {
    // Lists of strings mostly hold one or two: without a list before, room for two.
    size_t want = lengths->Get(t);
    if (want == 0 || want * sizeof(std::string) > kMaxStartBytes) want = 2;
    static_cast<Strings*>(v)->reserve(want);
  }
  lengths->Set(t, n + 1);
  t->seq->resize(v, n + 1);
  base::Error err = fill(t->seq->at(v, n));
  if (err) t->seq->resize(v, n);
  return err;
}

// What Element does with a value of a field the lookups mark as a leaf,
// given the element's text.
base::Error StoreLeaf(const rt::Type* t, void* v, std::string_view text, ListLengths* lengths) {
  if (StorePlainString(t, v, text)) return {};
  if (t->kind == Kind::kPointer) {
    void* inner = t->ptr->get(v);
    if (inner == nullptr) inner = t->ptr->emplace(v);
    return StoreLeaf(t->elem, inner, text, lengths);
  }
  if (const rt::MarshalHooks* h = TextHooks(t); h != nullptr && h->unmarshal != nullptr) return h->unmarshal(v, text);
  if (t->kind == Kind::kSlice) {
    return Append(t, v, lengths, [&](void* e) { return StoreLeaf(t->elem, e, text, lengths); });
  }
  return CopyValue(t, v, text);
}

class ElementReader {
 public:
  // `heap`, when given, is advised as the records grow.
  ElementReader(Decoder* d, base::HugeHeapScope* heap) : d_(d), heap_(heap) {}
  // `start` holds views of the decoder's buffers: it is read before the
  // element's content is.
  base::Error Element(const rt::Type* t, void* v, const TokenView& start);

 private:
  const rt::Type* Resolve(std::string_view name);
  base::Error Record(const rt::Type* t, void* v, const TokenView& start);
  base::Error ElementName(const FieldInfo& xn, void* v, const TokenView& start);
  base::Error RecordAttr(const TypeInfo& ti, void* v, const AttrView& a);
  base::Error Content(const TypeInfo& ti, void* v, std::string* text, std::string* comment);
  base::Error StartChild(const TypeInfo& ti, void* v, const TokenView& tok, int32_t* last);
  base::Error StoreText(const FieldInfo& f, void* v, std::string_view all);
  base::Error StoreMarkup(const FieldInfo& f, void* v, std::string_view data);
  base::Error Attr(const rt::Type* t, void* v, const AttrView& a);
  base::Result<bool> Path(const TypeInfo& ti, void* v, const std::vector<std::string>& path, const TokenView& s);
  base::Result<bool> Child(const TypeInfo& ti, void* v, const TokenView& s, int32_t* last);
  base::Error LeafChild(const TypeInfo& ti, void* v, int32_t* last, bool* stored);
  base::Error TextContent(std::string_view* text);
  Decoder* d_;
  base::HugeHeapScope* heap_;
  static constexpr uint32_t kAdviseEvery = 32;
  uint32_t records_ = 0;  // records read, to advise the heap every kAdviseEvery
  int depth_ = 0;
  std::string leaf_;        // text of the scalar element being read, when it comes in pieces
  ListLengths lengths_;
  struct Resolved {
    bool known = false;
    std::string name;
    const rt::Type* type = nullptr;
  };
  static constexpr size_t kResolvedSlots = 16;
  Resolved resolved_[kResolvedSlots];
  // The records of a reply are of few types, met over and over: their
  // lookups are kept here, out of the shared cache.
  struct Known {
    const rt::Type* type = nullptr;
    const TypeInfo* info = nullptr;
  };
  static constexpr size_t kInfoSlots = 8;
  Known infos_[kInfoSlots];
  base::Result<const TypeInfo*> Info(const rt::Type* t);
  base::Result<const TypeInfo*> InfoMiss(const rt::Type* t, Known* slot);
};

inline base::Result<const TypeInfo*> ElementReader::Info(const rt::Type* t) {
  uintptr_t at = reinterpret_cast<uintptr_t>(t);
  Known& slot = infos_[((at >> 3) ^ (at >> 8)) % kInfoSlots];
  if (slot.type == t) return slot.info;
  return InfoMiss(t, &slot);
}

base::Result<const TypeInfo*> ElementReader::InfoMiss(const rt::Type* t, Known* slot) {
  BASE_ASSIGN_OR_RETURN(const TypeInfo* ti, GetTypeInfo(t));
  *slot = {t, ti};
  return ti;
}

const rt::Type* ElementReader::Resolve(std::string_view name) {
  if (name.size() < 2) return name.empty() || !d_->TypeFunc ? nullptr : d_->TypeFunc(name);
  // A reply names few types many times over: each name is looked up once.
  // The slot mixes the last two bytes, which tell the schema names apart.
  size_t n = name.size();
  size_t at = n * 7 + static_cast<uint8_t>(name[n - 1]) + static_cast<uint8_t>(name[n - 2]) * 3;
  Resolved& slot = resolved_[at % kResolvedSlots];
  if (slot.known && SameName(slot.name, name)) return slot.type;
  const rt::Type* t = stringToType(name);
  if (t == nullptr) {
    if (!d_->TypeFunc) return nullptr;
    t = d_->TypeFunc(name);
  }
  slot.type = t;
  slot.name.assign(name);
  slot.known = true;
  return t;
}

// Reads up to the end of the current element, keeping its direct character
// data; *text views it until the next read.
base::Error ElementReader::TextContent(std::string_view* text) {
  if (d_->TakeText(text)) return {};
  leaf_.clear();
  TokenView tok;
  for (;;) {
    BASE_RETURN_IF_ERROR(d_->NextView(&tok));
    switch (tok.kind) {
      case TokenView::Kind::kStart: BASE_RETURN_IF_ERROR(d_->Skip()); break;
      case TokenView::Kind::kCharData: leaf_.append(tok.data); break;
      case TokenView::Kind::kEnd: *text = leaf_; return {};
      default: break;
    }
  }
}

std::string_view TypeAttrValue(const TokenView& s, bool* found) {
  for (size_t i = 0; i < s.num_attr; i++) {
    if (IsTypeAttr(s.attr[i])) {
      *found = true;
      return s.attr[i].Value;
    }
  }
  *found = false;
  return {};
}

base::Error ElementReader::Element(const rt::Type* t, void* v, const TokenView& start) {
  if (++depth_ > Decoder::kMaxDepth) return base::Error("xml: element nested too deeply");
  struct Leave {
    int* d;
    ~Leave() { --*d; }
  } leave{&depth_};
  if (t->kind == Kind::kInterface || t->kind == Kind::kAny) {
    rt::Dyn* dyn = rt::AsDyn(v);
    if (!dyn->has_value()) {
      bool has_attr = false;
      std::string_view name = TypeAttrValue(start, &has_attr);
      if (!has_attr) name = t->name;
      if (const rt::Type* found = Resolve(name)) {
        void* fresh = rt::SetNewOfType(t, v, found);
        if (fresh == nullptr) {
          return base::Error(base::Sprintf("xml: type %s named by xsi:type %q cannot be held by %s", found->String(),
                                           std::string(name), t->String()));
        }
        // A scalar, as most values of a reply are, is read here: the nesting
        // it would add is checked on the general way.
        if (found->num_hooks == 0 && IsTextKind(found) && depth_ < Decoder::kMaxDepth) {
          std::string_view text;
          BASE_RETURN_IF_ERROR(TextContent(&text));
          return CopyValue(found, fresh, text);
        }
        return Element(found, fresh, start);
      }
      // A type this program does not know (a newer server's): the element is passed over.
      if (has_attr && d_->Skipped) d_->Skipped(start.name.Local, name);
      return d_->Skip();
    }
    if (dyn->type()->kind == Kind::kStruct) return Element(dyn->type(), dyn->value(), start);
    return d_->Skip();
  }
  if (t->kind == Kind::kPointer) {
    void* inner = t->ptr->get(v);
    if (inner == nullptr) inner = t->ptr->emplace(v);
    return Element(t->elem, inner, start);
  }
  if (t->num_hooks > 0) {
    if (const XmlHooks* h = ElementHooks(t); h != nullptr && h->unmarshal != nullptr) {
      StartElement own = start.OwnStart();
      d_->BeginHook();
      base::Error err = h->unmarshal(*d_, own, v);
      bool whole = d_->EndHook();
      if (err) return err;
      if (!whole) {
        return base::Error(base::Sprintf("xml: %s.UnmarshalXML did not consume entire <%s> element",
                                         t->named() ? t->String() : "(" + t->String() + ")", own.Name.Local));
      }
      return {};
    }
    if (const rt::MarshalHooks* h = TextHooks(t); h != nullptr && h->unmarshal != nullptr) {
      std::string_view text;
      BASE_RETURN_IF_ERROR(TextContent(&text));
      return h->unmarshal(v, text);
    }
  }
  if (t->kind == Kind::kSlice) {
    return Append(t, v, &lengths_, [&](void* e) { return Element(t->elem, e, start); });
  }
  if (IsTextKind(t)) {
    std::string_view text;
    BASE_RETURN_IF_ERROR(TextContent(&text));
    return CopyValue(t, v, text);
  }
  if (t == &kNameType) {
    *static_cast<Name*>(v) = start.name.Own();
    return d_->Skip();
  }
  if (t->kind == Kind::kStruct) return Record(t, v, start);
  return base::Error("unknown type " + t->String());
}

base::Error ElementReader::Attr(const rt::Type* t, void* v, const AttrView& a) {
  if (t->kind == Kind::kPointer) {
    void* inner = t->ptr->get(v);
    if (inner == nullptr) inner = t->ptr->emplace(v);
    return Attr(t->elem, inner, a);
  }
  if (const XmlHooks* h = ElementHooks(t); h != nullptr && h->unmarshal_attr != nullptr) return h->unmarshal_attr(a.Own(), v);
  if (t == &kAttrType) {
    *static_cast<xml::Attr*>(v) = a.Own();
    return {};
  }
  if (t->kind == Kind::kSlice && TextHooks(t) == nullptr) {
    return Append(t, v, &lengths_, [&](void* e) { return Attr(t->elem, e, a); });
  }
  return CopyValue(t, v, a.Value);
}

// A record's element: its name checked, its attributes, its children and
// text read into the fields, each step below.
base::Error ElementReader::Record(const rt::Type* t, void* v, const TokenView& start) {
  BASE_ASSIGN_OR_RETURN(const TypeInfo* ti, Info(t));
  if (ti->has_xmlname) BASE_RETURN_IF_ERROR(ElementName(ti->xmlname, v, start));
  // Most records take no attributes: theirs are passed over unlooked-at.
  const size_t num_attr = ti->attr_fields.empty() && ti->attr_any < 0 ? 0 : start.num_attr;
  for (size_t i = 0; i < num_attr; i++) BASE_RETURN_IF_ERROR(RecordAttr(*ti, v, start.attr[i]));
  // The outermost record that asks for its raw content starts the capture;
  // one inside it notes where its own content begins in what is captured.
  // (The capture is the decoder's: a hook's own decoding inside it joins it.)
  const bool inner = ti->inner_field >= 0;
  const bool starts_capture = inner && !d_->Capturing();
  const size_t capture_from = inner && !starts_capture ? d_->CaptureSize() : 0;
  if (starts_capture) d_->StartCapture();
  struct EndCapture {
    Decoder* d;
    bool on;
    ~EndCapture() {
      if (on && d->Capturing()) d->StopCapture();
    }
  } end_capture{d_, starts_capture};
  std::string text, comment;
  // A record that holds text only, as a reference does, reads it in one step
  // and stores it from the decoder's buffer: nothing is read in between.
  std::string_view plain;
  const bool one_step = ti->text_field >= 0 && d_->TakeText(&plain);
  if (!one_step) BASE_RETURN_IF_ERROR(Content(*ti, v, &text, &comment));
  if (ti->text_field >= 0) BASE_RETURN_IF_ERROR(StoreText(ti->fields[ti->text_field], v, one_step ? plain : text));
  if (inner) {
    std::string_view raw = d_->Captured(capture_from);
    // The element's own end tag goes; an empty-element tag has none.
    if (size_t end = raw.rfind("</"); end != std::string::npos) raw = raw.substr(0, end);
    BASE_RETURN_IF_ERROR(StoreMarkup(ti->fields[ti->inner_field], v, raw));
    if (starts_capture) d_->StopCapture();
  }
  if (ti->comment_field >= 0) BASE_RETURN_IF_ERROR(StoreMarkup(ti->fields[ti->comment_field], v, comment));
  // The heap grows in steps of megabytes: a look at it every few records
  // leaves only a few kilobytes unadvised, at a fraction of the calls.
  if (heap_ != nullptr && (++records_ & (kAdviseEvery - 1)) == 0) heap_->Advise();
  return {};
}

// The element-name field: a name it declares must be the element's, and a
// field of type Name takes the element's name.
base::Error ElementReader::ElementName(const FieldInfo& xn, void* v, const TokenView& start) {
  if (!xn.name.empty() && !SameName(xn.name, start.name.Local)) {
    return base::Error("expected element type <" + xn.name + "> but have <" + std::string(start.name.Local) + ">");
  }
  if (!xn.xmlns.empty() && xn.xmlns != start.name.Space) {
    return base::Error("expected element <" + xn.name + "> in name space " + xn.xmlns + " but have " +
                       (start.name.Space.empty() ? std::string("no name space") : std::string(start.name.Space)));
  }
  const rt::Type* xt = xn.type();
  void* xv = FieldAddr(xn, v);
  if (xt->kind == Kind::kPointer) {
    xv = xt->ptr->get(xv) != nullptr ? xt->ptr->get(xv) : xt->ptr->emplace(xv);
    xt = xt->elem;
  }
  if (xt == &kNameType) *static_cast<Name*>(xv) = start.name.Own();
  return {};
}

// One attribute of a record's element: every attribute field of its name
// takes it, else the field of any attribute, if there is one.
base::Error ElementReader::RecordAttr(const TypeInfo& ti, void* v, const AttrView& a) {
  bool handled = false;
  int is_type = -1;  // whether a is xsi:type, once a field of its name asks
  for (uint32_t k : ti.attr_fields) {
    const FieldInfo& f = ti.fields[k];
    if (!SameName(f.name, a.Name.Local)) continue;
    if (!f.xmlns.empty() && f.xmlns != a.Name.Space) continue;
    handled = true;
    if (is_type < 0) is_type = IsTypeAttr(a) ? 1 : 0;
    if (is_type == 1 && (f.flags & kFTypeAttr) == 0) continue;
    BASE_RETURN_IF_ERROR(Attr(f.type(), FieldAddr(f, v), a));
  }
  if (handled || ti.attr_any < 0) return {};
  const FieldInfo& f = ti.fields[ti.attr_any];
  return Attr(f.type(), FieldAddr(f, v), a);
}

// A record's content up to its end tag: child elements into their fields,
// its character data into *text and its comments into *comment when fields
// take them.
base::Error ElementReader::Content(const TypeInfo& ti, void* v, std::string* text, std::string* comment) {
  TokenView tok;
  int32_t last = -1;  // the field the child before went to
  for (;;) {
    if (last < 0 ? ti.leaf_first : ti.leaf_after[last] != 0) {
      bool stored = false;
      BASE_RETURN_IF_ERROR(LeafChild(ti, v, &last, &stored));
      if (stored) continue;
    }
    BASE_RETURN_IF_ERROR(d_->NextView(&tok));
    switch (tok.kind) {
      case TokenView::Kind::kStart: BASE_RETURN_IF_ERROR(StartChild(ti, v, tok, &last)); break;
      case TokenView::Kind::kCharData:
        if (ti.text_field >= 0) *text += tok.data;
        break;
      case TokenView::Kind::kComment:
        if (ti.comment_field >= 0) *comment += tok.data;
        break;
      case TokenView::Kind::kEnd: return {};
      default: break;
    }
  }
}

// A child element: a field takes it, else the field of any element, else it
// is passed over.
base::Error ElementReader::StartChild(const TypeInfo& ti, void* v, const TokenView& tok, int32_t* last) {
  BASE_ASSIGN_OR_RETURN(bool consumed, Child(ti, v, tok, last));
  if (consumed) return {};
  if (ti.any_field < 0) return d_->Skip();
  const FieldInfo& f = ti.fields[ti.any_field];
  return Element(f.type(), FieldAddr(f, v), tok);
}

// The character data of a record into its text field: through the field's
// text hook, else as the field's scalar.
base::Error ElementReader::StoreText(const FieldInfo& f, void* v, std::string_view all) {
  const rt::Type* ft = f.type();
  void* fv = FieldAddr(f, v);
  const rt::MarshalHooks* h = TextHooks(ft);
  if (h != nullptr && h->unmarshal != nullptr) return h->unmarshal(fv, all);
  if (IsTextKind(ft) || ft->kind == Kind::kPointer) return CopyValue(ft, fv, all);
  return {};
}

// Raw content or a comment, into a field of text or bytes; a field of
// another type takes nothing.
base::Error ElementReader::StoreMarkup(const FieldInfo& f, void* v, std::string_view data) {
  const rt::Type* ft = f.type();
  if (ft->kind != Kind::kString && ft->kind != Kind::kBytes) return {};
  return CopyValue(ft, FieldAddr(f, v), data);
}

// A child element at the record's own level: without wrapper paths the first
// element field of its name (and a fitting namespace) takes it.
base::Result<bool> ElementReader::Child(const TypeInfo& ti, void* v, const TokenView& s, int32_t* last) {
  if (ti.has_parents) return Path(ti, v, {}, s);
  int32_t k = ChildField(ti, s.name.Local, [&] { return s.name.Space; }, *last);
  if (k < 0) return false;
  *last = k;
  const FieldInfo& f = ti.fields[k];
  const rt::Type* t = f.type();
  // A list of plain records, as a reply's lists mostly are, takes the
  // element straight into a record: the two levels Element would pass
  // through are counted here.
  if (t->kind == Kind::kSlice && t->num_hooks == 0 && t->elem->kind == Kind::kStruct && t->elem->num_hooks == 0 &&
      t->elem != &kNameType && depth_ + 2 <= Decoder::kMaxDepth) {
    depth_ += 2;
    base::Error err = Append(t, FieldAddr(f, v), &lengths_, [&](void* e) { return Record(t->elem, e, s); });
    depth_ -= 2;
    BASE_RETURN_IF_ERROR(err);
    return true;
  }
  BASE_RETURN_IF_ERROR(Element(t, FieldAddr(f, v), s));
  return true;
}

// The usual child, "<name>text</name>" with a scalar field to take it, goes
// from the bytes straight into the field: no token is built for it. *stored
// tells whether it went; when not, nothing was read.
base::Error ElementReader::LeafChild(const TypeInfo& ti, void* v, int32_t* last, bool* stored) {
  Decoder::Leaf leaf;
  if (ti.has_parents || !d_->PeekLeaf(&leaf)) return {};
  int32_t k = ChildField(ti, leaf.local, [&] { return d_->DefaultElementSpace(); }, *last);
  if (k < 0) return {};
  const FieldInfo& f = ti.fields[k];
  int levels = ti.leaf_levels[k];
  if (levels == 0 || depth_ + levels > Decoder::kMaxDepth) return {};
  *last = k;
  *stored = true;
  d_->TakeLeaf(leaf);
  return StoreLeaf(f.type(), FieldAddr(f, v), leaf.text, &lengths_);
}

base::Result<bool> ElementReader::Path(const TypeInfo& ti, void* v, const std::vector<std::string>& path,
                                const TokenView& s) {
  const FieldInfo* wrapper = nullptr;
  for (const FieldInfo& f : ti.fields) {
    if ((f.flags & kFElement) == 0 || f.parents.size() < path.size()) continue;
    if (!f.xmlns.empty() && f.xmlns != s.name.Space) continue;
    if (!std::equal(path.begin(), path.end(), f.parents.begin())) continue;
    if (f.parents.size() == path.size() && f.name == s.name.Local) {
      BASE_RETURN_IF_ERROR(Element(f.type(), FieldAddr(f, v), s));
      return true;
    }
    if (f.parents.size() > path.size() && f.parents[path.size()] == s.name.Local && wrapper == nullptr) {
      wrapper = &f;
    }
  }
  if (wrapper == nullptr) return false;
  std::vector<std::string> inner = path;
  inner.emplace_back(s.name.Local);
  if (++depth_ > Decoder::kMaxDepth) return base::Error("xml: element nested too deeply");
  struct Leave {
    int* d;
    ~Leave() { --*d; }
  } leave{&depth_};
  TokenView tok;
  for (;;) {
    BASE_RETURN_IF_ERROR(d_->NextView(&tok));
    if (tok.kind == TokenView::Kind::kStart) {
      BASE_ASSIGN_OR_RETURN(bool consumed, Path(ti, v, inner, tok));
      if (!consumed) BASE_RETURN_IF_ERROR(d_->Skip());
    } else if (tok.kind == TokenView::Kind::kEnd) {
      return true;
    }
  }
}

}  // namespace

base::Error DecodeElement(Decoder& d, const rt::Type* t, void* v, const StartElement* start) {
  if (v == nullptr) return base::Error("non-pointer passed to Unmarshal");
  // The records of a large document are tens of megabytes of small objects.
  std::optional<base::HugeHeapScope> heap;
  if (d.DocumentSize() >= kHugeHeapDocument) heap.emplace(d.DocumentSize());
  ElementReader r(&d, heap ? &*heap : nullptr);
  TokenView view;
  if (start == nullptr) {
    do {
      BASE_RETURN_IF_ERROR(d.NextView(&view));
    } while (view.kind != TokenView::Kind::kStart);
    return r.Element(t, v, view);
  }
  std::vector<AttrView> attrs;
  attrs.reserve(start->Attr.size());
  for (const xml::Attr& a : start->Attr) attrs.push_back({{a.Name.Space, a.Name.Local}, a.Value});
  view.kind = TokenView::Kind::kStart;
  view.name = {start->Name.Space, start->Name.Local};
  view.attr = attrs.data();
  view.num_attr = attrs.size();
  return r.Element(t, v, view);
}

base::Error Unmarshal(std::string_view data, const rt::Type* t, void* v) {
  Decoder d(data);
  return DecodeElement(d, t, v, nullptr);
}

}  // namespace xml
