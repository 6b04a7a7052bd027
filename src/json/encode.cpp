/*
 * Turns a described value into JSON text or into a json::Value by one recursive walk over its
 * rt::Type. AppendMarshal and MarshalValue create a Walk around a TextSink or a ValueSink, so both
 * outputs share hook precedence, omission, map order and error checks. Inside the walk, Value
 * keeps the depth, Kinded picks a hook or the kind's handler, and records, maps and sequences call
 * back into Value for their parts; Held takes over where a type name may be due. A step that
 * returns false has stored its error in the walk, and its callers stop and pass the false up to
 * the entry point.
 */
#include "json/encode.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <memory>
#include <vector>

#include "base/base64.h"
#include "base/format.h"
#include "json/scan_tables.h"
#include "json/scanner.h"
#include "json/value.h"

namespace json {

namespace {

// The text hooks a map key is written with: set, and offered by a key held
// by copy.
const rt::MarshalHooks* TextKey(const rt::Type* kt) {
  // A hook declared on the pointer is turned down because map keys have no address to offer; such
  // a key then falls back to its kind in Map.
  const rt::MarshalHooks* h = TextHooks(kt);
  return h != nullptr && h->marshal != nullptr && !h->on_pointer ? h : nullptr;
}

template <class I>
void AppendInt(std::string& out, I v) {
  // The longest 64-bit results, such as -9223372036854775808, take 20 characters, so the
  // conversion cannot run out of room and r.ec needs no check. to_chars adds no terminator, hence
  // the append by end pointer. It also writes int8_t and uint8_t as numbers, where a stream would
  // print characters.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

// The integer of kind k at p.
void AppendIntOf(std::string& out, rt::Kind k, const void* p) {
  // The kind must be an integer kind: whatever is not listed, kUintptr included, is read as a
  // uintptr_t. Kinded and Map test the kind before they get here.
  switch (k) {
    case rt::Kind::kInt8: AppendInt(out, *static_cast<const int8_t*>(p)); break;
    case rt::Kind::kInt16: AppendInt(out, *static_cast<const int16_t*>(p)); break;
    case rt::Kind::kInt32: AppendInt(out, *static_cast<const int32_t*>(p)); break;
    case rt::Kind::kInt64: AppendInt(out, *static_cast<const int64_t*>(p)); break;
    case rt::Kind::kInt: AppendInt(out, *static_cast<const long long*>(p)); break;
    case rt::Kind::kUint8: AppendInt(out, *static_cast<const uint8_t*>(p)); break;
    case rt::Kind::kUint16: AppendInt(out, *static_cast<const uint16_t*>(p)); break;
    case rt::Kind::kUint32: AppendInt(out, *static_cast<const uint32_t*>(p)); break;
    case rt::Kind::kUint64: AppendInt(out, *static_cast<const uint64_t*>(p)); break;
    case rt::Kind::kUint: AppendInt(out, *static_cast<const unsigned long long*>(p)); break;
    default: AppendInt(out, *static_cast<const uintptr_t*>(p)); break;
  }
}

base::Error UnsupportedTypeErr(const rt::Type* t) {
  auto p = std::make_shared<UnsupportedTypeError>();
  p->type = t;
  return base::Error("json: unsupported type: " + (t ? t->String() : std::string("<nil>"))).WithPayload(p);
}

base::Error UnsupportedValueErr(std::string str) {
  auto p = std::make_shared<UnsupportedValueError>();
  p->str = str;
  return base::Error("json: unsupported value: " + str).WithPayload(p);
}

// The hook's error is kept whole in the payload besides being quoted in the message, so a caller
// can still examine the cause. Here t must not be null, unlike in UnsupportedTypeErr.
base::Error MarshalerErr(const rt::Type* t, base::Error err, const char* source) {
  auto p = std::make_shared<MarshalerError>();
  p->type = t;
  p->err = err;
  p->source_func = source;
  std::string msg = "json: error calling " + std::string(source) + " for type " + t->String() + ": " + err.Message();
  return base::Error(std::move(msg), err).WithPayload(p);
}

// The type named is the map's, not the key's, since MapKeyText passes the map type.
base::Error MapKeyErr(const rt::Type* t, const base::Error& err) {
  return base::Error("json: encoding error for type " + base::Quote(t->String()) + ": " + base::Quote(err.Message()),
                     err);
}

// The member name of a key of a map whose keys are not strings: its text
// hook's output, or the integer.
base::Error MapKeyText(const rt::Type* map, const void* k, std::string* key) {
  // The hook comes before the integer form, so an integer key type with a text hook is written by
  // its hook.
  if (const rt::MarshalHooks* h = TextKey(map->key)) {
    auto text = h->marshal(k);
    if (!text.ok()) return MapKeyErr(map, text.error());
    *key = std::move(*text);
    return {};
  }
  // Safe to read as an integer because Map has already refused key types that have neither a text
  // hook nor an integer kind. The digits are appended, so *key must come in empty.
  AppendIntOf(*key, map->key->kind, k);
  return {};
}

// Emptiness depends on the kind: zero for numbers (-0.0 counts, NaN does not), no elements for
// strings, maps and sequences, null for pointers, no value for interface slots. An array is judged
// by its declared length alone, not by its elements. Records reach the default and are not empty,
// so omit_empty by itself keeps them.
bool IsEmpty(const rt::Type* t, const void* p) {
  switch (t->kind) {
    case rt::Kind::kBool: return !*static_cast<const bool*>(p);
    case rt::Kind::kInt8: return *static_cast<const int8_t*>(p) == 0;
    case rt::Kind::kInt16: return *static_cast<const int16_t*>(p) == 0;
    case rt::Kind::kInt32: return *static_cast<const int32_t*>(p) == 0;
    case rt::Kind::kInt64: return *static_cast<const int64_t*>(p) == 0;
    case rt::Kind::kInt: return *static_cast<const long long*>(p) == 0;
    case rt::Kind::kUint8: return *static_cast<const uint8_t*>(p) == 0;
    case rt::Kind::kUint16: return *static_cast<const uint16_t*>(p) == 0;
    case rt::Kind::kUint32: return *static_cast<const uint32_t*>(p) == 0;
    case rt::Kind::kUint64: return *static_cast<const uint64_t*>(p) == 0;
    case rt::Kind::kUint: return *static_cast<const unsigned long long*>(p) == 0;
    case rt::Kind::kUintptr: return *static_cast<const uintptr_t*>(p) == 0;
    case rt::Kind::kFloat32: return *static_cast<const float*>(p) == 0;
    case rt::Kind::kFloat64: return *static_cast<const double*>(p) == 0;
    case rt::Kind::kString: return static_cast<const std::string*>(p)->empty();
    case rt::Kind::kArray: return t->len == 0;
    case rt::Kind::kMap: return t->map->size(p) == 0;
    case rt::Kind::kSlice:
    case rt::Kind::kBytes: return t->seq->size(p) == 0;
    case rt::Kind::kPointer: return !t->ptr->has(p);
    case rt::Kind::kInterface:
    case rt::Kind::kAny: return !rt::AsDyn(p)->has_value();
    default: return false;
  }
}

// A record is zero when every member is: empty by IsEmpty, or a zero record.
bool IsZero(const rt::Type* t, const void* p) {
  // Recursion follows nested records but not pointers: a non-null pointer to a zero record makes
  // the outer record non-zero. A record without fields is zero.
  if (t->kind != rt::Kind::kStruct) return IsEmpty(t, p);
  for (uint32_t i = 0; i < t->num_fields; ++i) {
    const rt::Field& f = t->fields[i];
    if (!IsZero(f.type, f.Addr(p))) return false;
  }
  return true;
}

// The two options work separately. A record member whose fields are all 0 or "" stays under
// omit_empty, because IsEmpty is false for records, and is dropped under omit_zero.
bool Omitted(const FieldInfo& f, const rt::Type* t, const void* p) {
  return (f.omit_empty && IsEmpty(t, p)) || (f.omit_zero && IsZero(t, p));
}

// The JSON text of the values a walk meets, appended to a string.
class TextSink {
 public:
  struct Frame {};  // an open object or array holds nothing here

  // The sink is copied into the walk, but the copy still refers to the same string, which
  // therefore has to outlive the walk.
  TextSink(std::string& out, bool escape_html) : out_(out), escape_html_(escape_html) {}

  void Null() { out_ += "null"; }
  void Bool(bool b, bool quoted) {
    if (quoted) out_ += '"';
    out_ += b ? "true" : "false";
    if (quoted) out_ += '"';
  }
  void Int(rt::Kind k, const void* p, bool quoted) {
    if (quoted) out_ += '"';
    AppendIntOf(out_, k, p);
    if (quoted) out_ += '"';
  }
  void Float(double v, int bits, bool quoted) {
    if (quoted) out_ += '"';
    AppendFloat(out_, v, bits);
    if (quoted) out_ += '"';
  }
  // The literal goes out unescaped; Walk::String has checked it with IsNumberLiteral first.
  void Number(std::string_view lit, bool quoted) {
    if (quoted) out_ += '"';
    out_ += lit;
    if (quoted) out_ += '"';
  }
  // With quoted set, the string is encoded twice: ab first becomes "ab" with its quotes, then
  // "\"ab\"". HTML characters are dealt with in the first pass; when escaping is on, none remain
  // for the second, and when it is off they must stay as they are.
  void String(const std::string& s, bool quoted) {
    if (quoted) {
      std::string inner;
      AppendQuoted(inner, s, escape_html_);
      AppendQuoted(out_, inner, false);
      return;
    }
    AppendQuoted(out_, s, escape_html_);
  }
  // The base-64 alphabet has no character that JSON must escape, so plain quotes are enough.
  void Bytes(std::string_view raw) {
    out_ += '"';
    out_ += base::StdEncoding.Encode(raw);
    out_ += '"';
  }
  void Document(const json::Value& v) { v.Write(out_, {.escape_html = escape_html_}); }
  // A MarshalJSON hook's text, checked and compacted.
  base::Error HookJSON(const std::string& text) { return Compact(out_, text, escape_html_); }
  void HookText(const std::string& text) { AppendQuoted(out_, text, escape_html_); }

  Frame BeginObject() {
    out_ += '{';
    return {};
  }
  // No comma follows the member. The caller passes first as false for the next Field or Key, which
  // then writes the separator, so a record with no other members still closes correctly.
  void TypeMember(Frame, const std::string& field, const std::string& name) {
    out_ += '"';
    out_ += field;
    out_ += "\":\"";
    out_ += name;
    out_ += '"';
  }
  // Both prepared names must already include the quotes and the colon, since nothing is added
  // between the name and the value that follows.
  void Field(Frame, const FieldInfo& f, bool first) {
    if (!first) out_ += ',';
    out_ += escape_html_ ? f.name_esc_html : f.name_non_esc;
  }
  void Key(Frame, std::string_view key, bool first) {
    if (!first) out_ += ',';
    AppendQuoted(out_, key, escape_html_);
    out_ += ':';
  }
  void EndObject(Frame) { out_ += '}'; }
  Frame BeginArray(size_t) {
    out_ += '[';
    return {};
  }
  void Element(Frame, bool first) {
    if (!first) out_ += ',';
  }
  void EndArray(Frame) { out_ += ']'; }
  // {"type field":"name","value field": and the value.
  Frame BeginWrapped(const std::string& type_field, const std::string& name, const std::string& value_field) {
    out_ += "{\"";
    out_ += type_field;
    out_ += "\":\"";
    out_ += name;
    out_ += "\",\"";
    out_ += value_field;
    out_ += "\":";
    return {};
  }
  void EndWrapped(Frame) { out_ += '}'; }

 private:
  std::string& out_;
  bool escape_html_;
};

// The document of the values a walk meets: each value goes to the slot the
// walk opened for it.
class ValueSink {
 public:
  using Frame = json::Value*;  // the open object or array

  ValueSink(json::Value* root, bool escape_html) : slot_(root), escape_html_(escape_html) {}

  void Null() { *slot_ = json::Value(); }
  void Bool(bool b, bool quoted) { *slot_ = quoted ? json::Value(b ? "true" : "false") : json::Value(b); }
  // The digits come from the same AppendIntOf that the text encoder uses, so both outputs show the
  // same number.
  void Int(rt::Kind k, const void* p, bool quoted) {
    std::string lit;
    AppendIntOf(lit, k, p);
    Number(lit, quoted);
  }
  void Float(double v, int bits, bool quoted) {
    std::string lit;
    AppendFloat(lit, v, bits);
    Number(lit, quoted);
  }
  // A literal, or with `quoted` (the ,string option) a string holding it.
  void Number(std::string_view lit, bool quoted) {
    *slot_ = quoted ? json::Value(lit) : *json::Value::Number(lit);
  }
  // A quoted string holds its own JSON literal as content, quotes included. That is why
  // escape_html_ matters to a document at all: the escapes of the inner literal become part of the
  // stored string.
  void String(const std::string& s, bool quoted) {
    if (!quoted) {
      *slot_ = json::Value(s);
      return;
    }
    std::string lit;
    AppendQuoted(lit, s, escape_html_);
    *slot_ = json::Value(lit);
  }
  void Bytes(std::string_view raw) { *slot_ = json::Value(base::StdEncoding.Encode(raw)); }
  void Document(const json::Value& v) { *slot_ = v; }
  base::Error HookJSON(const std::string& text) {
    auto v = Parse(text);
    if (!v.ok()) return v.error();
    *slot_ = std::move(*v);
    return {};
  }
  void HookText(const std::string& text) { *slot_ = json::Value(text); }

  // slot_ moves on to each member, so the object's own address is handed back as the frame; later
  // Field and Key calls need it to add to the right object.
  Frame BeginObject() {
    *slot_ = json::Value::Object();
    return slot_;
  }
  void TypeMember(Frame obj, const std::string& field, const std::string& name) { obj->Set(field, name); }
  // A null placeholder is stored under the name and the next value call overwrites it. The walk
  // finishes that value, nested objects included, before it adds another member to obj, so slot_
  // is used before obj grows again.
  void Field(Frame obj, const FieldInfo& f, bool) { slot_ = &obj->Set(f.name, json::Value()); }
  void Key(Frame obj, std::string_view key, bool) { slot_ = &obj->Set(key, json::Value()); }
  void EndObject(Frame) {}
  Frame BeginArray(size_t n) {
    *slot_ = json::Value::Array();
    slot_->reserve(n);
    return slot_;
  }
  void Element(Frame arr, bool) { slot_ = &arr->push_back({}); }
  void EndArray(Frame) {}
  // Leaves slot_ at the value member, so whatever the walk emits next lands inside the wrapper and
  // not in its place.
  Frame BeginWrapped(const std::string& type_field, const std::string& name, const std::string& value_field) {
    json::Value* obj = slot_;
    *obj = json::Value::Object();
    obj->Set(type_field, name);
    slot_ = &obj->Set(value_field, json::Value());
    return obj;
  }
  void EndWrapped(Frame) {}

 private:
  // Where the next value is stored. It points into the document under construction, so the root
  // given to the constructor must stay in place until the walk ends.
  json::Value* slot_;
  bool escape_html_;
};

// The walk over typed values that both encoders share: the stack step, the
// hooks, the kinds, and the members and type names of records and maps. What
// it meets goes to the sink, which writes text or builds a document.
template <class Sink>
class Walk {
 public:
  Walk(Sink sink, const EncodeOptions& opts) : sink_(sink), opts_(opts) {}

  // False means that err_ is set and the output is incomplete; the caller must return false at
  // once and emit nothing more. The other bool handlers follow the same rule, except TypeMember,
  // whose false means that no member was written.
  bool Value(const rt::Type* t, const void* p, bool addr, bool quoted);
  // A value held in an interface slot (or the root in root mode), naming its
  // type when the discriminator is set.
  bool Held(const rt::Type* t, const void* p, bool addr);
  // Moves the error out, so call it once, after a false result.
  base::Error TakeError() { return std::move(err_); }

 private:
  using Frame = typename Sink::Frame;

  bool Fail(base::Error err) {
    err_ = std::move(err);
    return false;
  }
  bool Kinded(const rt::Type* t, const void* p, bool addr, bool quoted);
  bool JsonHook(const rt::Type* t, const void* p);
  bool TextHook(const rt::Type* t, const void* p);
  bool Float(double v, int bits, bool quoted);
  bool String(const rt::Type* t, const std::string& s, bool quoted);
  bool Struct(const rt::Type* t, const void* p, bool addr);
  bool Map(const rt::Type* t, const void* p);
  bool Sequence(const rt::Type* t, const void* p);
  bool FixedArray(const rt::Type* t, const void* p, bool addr);

  bool Discriminated() const { return opts_.discriminator_set(); }
  std::string TypeName(const rt::Type* t) const {
    return opts_.type_to_discriminator ? opts_.type_to_discriminator(t) : t->ShortName();
  }
  // The type member of a record or map object just opened; true when it was
  // written.
  bool TypeMember(const rt::Type* t, Frame obj);

  Sink sink_;
  // Held by reference: the options must outlive the walk.
  const EncodeOptions& opts_;
  base::Error err_;
  int depth_ = 0;
  bool pending_type_ = false;  // the next record or map object carries the type member
};

template <class Sink>
bool Walk<Sink>::Value(const rt::Type* t, const void* p, bool addr, bool quoted) {
  bool ok;
  // depth_ counts nested Value calls, and at each multiple of kStackHop the level runs on a fresh
  // stack, so a deeply nested value does not use up a single one. With a hop of 100, levels 100
  // and 200 would switch. The callback takes one plain pointer, so arguments and result travel
  // through Call, which lives until the call returns.
  if (++depth_ % internal::kStackHop != 0) {
    ok = Kinded(t, p, addr, quoted);
  } else {
    struct Call {
      Walk* self;
      const rt::Type* t;
      const void* p;
      bool addr, quoted, ok;
    } call{this, t, p, addr, quoted, false};
    internal::RunOnFreshStack([](void* a) {
      auto* c = static_cast<Call*>(a);
      c->ok = c->self->Kinded(c->t, c->p, c->addr, c->quoted);
    }, &call);
    ok = call.ok;
  }
  depth_--;
  return ok;
}

template <class Sink>
bool Walk<Sink>::Kinded(const rt::Type* t, const void* p, bool addr, bool quoted) {
  // Hooks are tried before the kind, JSON before text. A pointer hook on a value without an
  // address is passed over, not an error: a record with only such a hook is written member by
  // member when marshalled by value, and through the hook when marshalled by pointer.
  if (t->num_hooks != 0) {
    const rt::MarshalHooks* j = JsonHooks(t);
    if (j != nullptr && j->marshal != nullptr && (!j->on_pointer || addr)) return JsonHook(t, p);
    const rt::MarshalHooks* x = TextHooks(t);
    if (x != nullptr && x->marshal != nullptr && (!x->on_pointer || addr)) return TextHook(t, p);
  }
  switch (t->kind) {
    case rt::Kind::kBool:
      sink_.Bool(*static_cast<const bool*>(p), quoted);
      return true;
    case rt::Kind::kInt8:
    case rt::Kind::kInt16:
    case rt::Kind::kInt32:
    case rt::Kind::kInt64:
    case rt::Kind::kInt:
    case rt::Kind::kUint8:
    case rt::Kind::kUint16:
    case rt::Kind::kUint32:
    case rt::Kind::kUint64:
    case rt::Kind::kUint:
    case rt::Kind::kUintptr:
      sink_.Int(t->kind, p, quoted);
      return true;
    // The value is widened to double, so the width is passed along to let AppendFloat format it as
    // a 32-bit number.
    case rt::Kind::kFloat32: return Float(*static_cast<const float*>(p), 32, quoted);
    case rt::Kind::kFloat64: return Float(*static_cast<const double*>(p), 64, quoted);
    case rt::Kind::kString: return String(t, *static_cast<const std::string*>(p), quoted);
    case rt::Kind::kStruct: return Struct(t, p, addr);
    case rt::Kind::kMap: return Map(t, p);
    case rt::Kind::kSlice:
    case rt::Kind::kBytes: return Sequence(t, p);
    case rt::Kind::kArray: return FixedArray(t, p, addr);
    // The pointer leaves no trace in the output, and quoted carries through it: a pointer to the
    // integer 5 with the string option gives "5". A null pointer gives a bare null even when
    // quoted.
    case rt::Kind::kPointer: {
      void* e = t->ptr->get(const_cast<void*>(p));
      if (e == nullptr) {
        sink_.Null();
        return true;
      }
      return Value(t->elem, e, true, quoted);
    }
    case rt::Kind::kInterface:
    case rt::Kind::kAny: {
      const rt::Dyn* d = rt::AsDyn(p);
      if (!d->has_value()) {
        sink_.Null();
        return true;
      }
      // An interface slot holds its record the way a pointer does.
      if (Discriminated()) return Held(d->type(), d->value(), t->kind == rt::Kind::kInterface);
      // An rt::Any's content has no address, so pointer hooks do not apply to it. The quoted
      // option stops at the slot.
      return Value(d->type(), d->value(), t->kind == rt::Kind::kInterface, false);
    }
    default: return Fail(UnsupportedTypeErr(t));
  }
}

template <class Sink>
bool Walk<Sink>::JsonHook(const rt::Type* t, const void* p) {
  // A json::Value is already a document, so it goes straight to the sink without a trip through
  // text.
  if (t == &kValueType) {
    sink_.Document(*static_cast<const json::Value*>(p));
    return true;
  }
  auto text = JsonHooks(t)->marshal(p);
  if (!text.ok()) return Fail(MarshalerErr(t, text.error(), "MarshalJSON"));
  // The sink rejects hook output that is not valid JSON, and that failure is reported as the
  // hook's own.
  if (base::Error err = sink_.HookJSON(*text)) return Fail(MarshalerErr(t, err, "MarshalJSON"));
  return true;
}

template <class Sink>
bool Walk<Sink>::TextHook(const rt::Type* t, const void* p) {
  auto text = TextHooks(t)->marshal(p);
  if (!text.ok()) return Fail(MarshalerErr(t, text.error(), "MarshalText"));
  sink_.HookText(*text);
  return true;
}

template <class Sink>
bool Walk<Sink>::Float(double v, int bits, bool quoted) {
  // JSON has no notation for NaN or the infinities, so these fail before the sink sees them.
  if (std::isnan(v)) return Fail(UnsupportedValueErr("NaN"));
  if (std::isinf(v)) return Fail(UnsupportedValueErr(v > 0 ? "+Inf" : "-Inf"));
  sink_.Float(v, bits, quoted);
  return true;
}

template <class Sink>
bool Walk<Sink>::String(const rt::Type* t, const std::string& s, bool quoted) {
  // The number type stores its literal as text. An empty one counts as 0, 1.5 is written
  // unchanged, and abc is an error, which keeps the sinks from receiving a malformed number.
  if (t == &kNumberType) {
    std::string_view lit = s.empty() ? std::string_view("0") : std::string_view(s);
    if (!internal::IsNumberLiteral(lit)) return Fail(base::Error("json: invalid number literal " + base::Quote(s)));
    sink_.Number(lit, quoted);
    return true;
  }
  sink_.String(s, quoted);
  return true;
}

template <class Sink>
bool Walk<Sink>::Struct(const rt::Type* t, const void* p, bool addr) {
  const StructFields& sf = CachedTypeFields(t);
  Frame obj = sink_.BeginObject();
  // If the type member was written, the first field must be preceded by a comma, so first starts
  // as false.
  bool first = !(Discriminated() && TypeMember(t, obj));
  for (const FieldInfo& f : sf.list) {
    const void* fp = p;
    const rt::Type* ft = t;
    bool faddr = addr;
    bool skip = false;
    // The path leads from the record to a field that may sit inside embedded records. A pointer is
    // followed just before stepping into it, so a final field that is itself a pointer is left for
    // Value. A null pointer on the way drops the field, and passing through a pointer makes
    // everything behind it addressable.
    for (const rt::Field* rf : f.path) {
      if (ft->kind == rt::Kind::kPointer) {
        fp = ft->ptr->get(const_cast<void*>(fp));
        if (fp == nullptr) {
          skip = true;
          break;
        }
        faddr = true;
      }
      fp = rf->Addr(fp);
      ft = rf->type;
    }
    if (skip) continue;
    // Omission is decided before sink_.Field, since a name once written could not be taken back.
    // first stays unchanged here, so a skipped leading field leaves no stray comma.
    if (Omitted(f, ft, fp)) continue;
    sink_.Field(obj, f, first);
    first = false;
    if (!Value(ft, fp, faddr, f.quoted)) return false;
  }
  sink_.EndObject(obj);
  return true;
}

template <class Sink>
bool Walk<Sink>::Map(const rt::Type* t, const void* p) {
  const rt::Type* kt = t->key;
  rt::Kind kk = kt->kind;
  // The key type is checked before the object is opened, so an unsupported one fails even for an
  // empty map.
  if (kk != rt::Kind::kString && TextKey(kt) == nullptr && !rt::IsSignedInt(kk) && !rt::IsUnsignedInt(kk)) {
    return Fail(UnsupportedTypeErr(t));
  }
  Frame obj = sink_.BeginObject();
  bool first = !(Discriminated() && TypeMember(t, obj));
  if (kk == rt::Kind::kString) {
    // Maps of string keys are ordered by them already; a string key is
    // written as it is, hook or not.
    struct Ctx {
      Walk* self;
      const rt::Type* t;
      Frame obj;
      bool first;
      bool ok = true;
    } ctx{this, t, obj, first};
    // The callback returns false to stop the iteration; ok then tells a failed value from a normal
    // end.
    t->map->each(p, &ctx, [](void* c, const void* k, const void* v) {
      auto* x = static_cast<Ctx*>(c);
      x->self->sink_.Key(x->obj, *static_cast<const std::string*>(k), x->first);
      x->first = false;
      x->ok = x->self->Value(x->t->elem, v, false, false);
      return x->ok;
    });
    if (!ctx.ok) return false;
    sink_.EndObject(obj);
    return true;
  }
  // Other keys are turned into text first and ordered by that text, not by value. The entries keep
  // pointers to the values inside the map, which must not change until the loop below is done.
  struct Ctx {
    const rt::Type* t;
    base::Error err;
    std::vector<std::pair<std::string, const void*>> entries;
  } ctx{t, {}, {}};
  t->map->each(p, &ctx, [](void* c, const void* k, const void* v) {
    auto* x = static_cast<Ctx*>(c);
    std::string key;
    if ((x->err = MapKeyText(x->t, k, &key))) return false;
    x->entries.emplace_back(std::move(key), v);
    return true;
  });
  if (ctx.err) return Fail(std::move(ctx.err));
  // Keys compare as strings: 2 and 10 come out as "10", "2". Hooks may give two keys the same
  // text, and the stable sort then keeps them in the map's iteration order.
  std::stable_sort(ctx.entries.begin(), ctx.entries.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [key, v] : ctx.entries) {
    sink_.Key(obj, key, first);
    first = false;
    if (!Value(t->elem, v, false, false)) return false;
  }
  sink_.EndObject(obj);
  return true;
}

template <class Sink>
bool Walk<Sink>::Sequence(const rt::Type* t, const void* p) {
  const rt::Type* et = t->elem;
  size_t n = t->seq->size(p);
  void* base = const_cast<void*>(p);
  // Bytes become base-64 text unless the element type has hooks of its own, in which case each
  // element is written separately. A kBytes value is one contiguous vector and is viewed in place;
  // other byte slices are gathered through at. copy is declared outside the branch because the
  // view refers to it until sink_.Bytes returns.
  if (et->kind == rt::Kind::kUint8 && et->num_hooks == 0) {
    std::string copy;
    std::string_view bytes;
    if (t->kind == rt::Kind::kBytes) {
      const auto& v = *static_cast<const std::vector<uint8_t>*>(p);
      bytes = std::string_view(reinterpret_cast<const char*>(v.data()), v.size());
    } else {
      copy.resize(n);
      for (size_t i = 0; i < n; i++) copy[i] = static_cast<char>(*static_cast<uint8_t*>(t->seq->at(base, i)));
      bytes = copy;
    }
    sink_.Bytes(bytes);
    return true;
  }
  Frame arr = sink_.BeginArray(n);
  for (size_t i = 0; i < n; i++) {
    sink_.Element(arr, i == 0);
    // Slice elements are addressable even when the slice itself is not.
    if (!Value(et, t->seq->at(base, i), true, false)) return false;
  }
  sink_.EndArray(arr);
  return true;
}

// Elements lie back to back, so with a size of 4 element 3 starts at offset 12. They are
// addressable only if the array is. There is no base-64 form here: an array of the bytes 1, 2, 3
// is written as [1,2,3].
template <class Sink>
bool Walk<Sink>::FixedArray(const rt::Type* t, const void* p, bool addr) {
  const rt::Type* et = t->elem;
  Frame arr = sink_.BeginArray(t->len);
  for (size_t i = 0; i < t->len; i++) {
    sink_.Element(arr, i == 0);
    if (!Value(et, static_cast<const char*>(p) + i * et->size, addr, false)) return false;
  }
  sink_.EndArray(arr);
  return true;
}

template <class Sink>
bool Walk<Sink>::TypeMember(const rt::Type* t, Frame obj) {
  // Without kDiscriminatorAll, the member is written only for the object that Held has just
  // announced.
  if (!pending_type_ && (opts_.discriminator_mode & kDiscriminatorAll) == 0) return false;
  std::string name = TypeName(t);
  if (name.empty()) return false;
  sink_.TypeMember(obj, opts_.discriminator_type_field, name);
  // Cleared before any member is walked, so that a nested record does not take the mark meant for
  // its parent.
  pending_type_ = false;
  return true;
}

template <class Sink>
bool Walk<Sink>::Held(const rt::Type* t, const void* p, bool addr) {
  const rt::MarshalHooks* h = JsonHooks(t);
  // A hook's output can have any shape, so there is no object to put a type member into; it is
  // wrapped instead, even when the type is a record.
  if (h != nullptr && h->marshal != nullptr && (!h->on_pointer || addr)) {
    std::string name = TypeName(t);
    if (name.empty()) return JsonHook(t, p);
    Frame w = sink_.BeginWrapped(opts_.discriminator_type_field, name, opts_.discriminator_value_field);
    if (!JsonHook(t, p)) return false;
    sink_.EndWrapped(w);
    return true;
  }
  switch (t->kind) {
    case rt::Kind::kInvalid: return Fail(UnsupportedValueErr("invalid kind: invalid"));
    case rt::Kind::kMap:
      // Set right before the object is opened, so that the TypeMember call in Map or Struct finds
      // it.
      pending_type_ = true;
      return Map(t, p);
    case rt::Kind::kStruct:
      pending_type_ = true;
      return Struct(t, p, addr);
    // The name comes from what the pointer leads to, not from the pointer type. A null pointer is
    // written as a plain null, with no wrapper and no name.
    case rt::Kind::kPointer: {
      void* e = t->ptr->get(const_cast<void*>(p));
      if (e == nullptr) {
        sink_.Null();
        return true;
      }
      return Held(t->elem, e, true);
    }
    // With the field names _typeName and _value, an int32 of 5 named int32 becomes
    // {"_typeName":"int32","_value":5}. If the name is empty, just 5 is written.
    default: {
      std::string name = TypeName(t);
      if (name.empty()) return Value(t, p, addr, false);
      Frame w = sink_.BeginWrapped(opts_.discriminator_type_field, name, opts_.discriminator_value_field);
      if (!Value(t, p, addr, false)) return false;
      sink_.EndWrapped(w);
      return true;
    }
  }
}

}  // namespace

base::Error AppendMarshal(std::string& out, const rt::Type* type, const void* v, bool addressable,
                          const EncodeOptions& opts) {
  if (v == nullptr) {
    out += "null";
    return {};
  }
  // out may already hold the caller's text. On failure, cutting back to this length removes the
  // partial output and nothing else.
  size_t mark = out.size();
  Walk<TextSink> e(TextSink(out, opts.escape_html), opts);
  bool root_held = opts.discriminator_set() && (opts.discriminator_mode & kDiscriminatorRoot) != 0;
  if (!(root_held ? e.Held(type, v, addressable) : e.Value(type, v, addressable, false))) {
    out.resize(mark);
    return e.TakeError();
  }
  return {};
}

base::Result<json::Value> MarshalValue(const rt::Type* type, const void* v, bool addressable,
                                       const EncodeOptions& opts) {
  json::Value out;
  if (v == nullptr) return out;
  Walk<ValueSink> e(ValueSink(&out, opts.escape_html), opts);
  bool root_held = opts.discriminator_set() && (opts.discriminator_mode & kDiscriminatorRoot) != 0;
  // On failure the half-built document is dropped with the local, and the caller gets just the
  // error.
  if (!(root_held ? e.Held(type, v, addressable) : e.Value(type, v, addressable, false))) return e.TakeError();
  return out;
}

}  // namespace json
