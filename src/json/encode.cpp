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
  const rt::MarshalHooks* h = TextHooks(kt);
  return h != nullptr && h->marshal != nullptr && !h->on_pointer ? h : nullptr;
}

template <class I>
void AppendInt(std::string& out, I v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

// The integer of kind k at p.
void AppendIntOf(std::string& out, rt::Kind k, const void* p) {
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

class EncodeState {
 public:
  EncodeState(std::string& out, const EncodeOptions& opts) : out_(out), opts_(opts) {}

  bool Value(const rt::Type* t, const void* p, bool addr, bool quoted);
  bool Kinded(const rt::Type* t, const void* p, bool addr, bool quoted);
  base::Error TakeError() { return std::move(err_); }

 private:
  bool Fail(base::Error err) {
    err_ = std::move(err);
    return false;
  }
  bool Unsupported(const rt::Type* t);
  bool UnsupportedValue(std::string str);
  bool Marshaler(const rt::Type* t, base::Error err, const char* source);
  bool JsonHook(const rt::Type* t, const void* p);
  bool TextHook(const rt::Type* t, const void* p);
  bool Float(double v, int bits, bool quoted);
  bool String(const rt::Type* t, const std::string& s, bool quoted);
  bool Struct(const rt::Type* t, const void* p, bool addr);
  bool Map(const rt::Type* t, const void* p);

 public:
  // Writes a value held in an interface slot (or the root in root mode),
  // naming its type when the discriminator is set.
  bool Held(const rt::Type* t, const void* p, bool addr);

 private:
  bool Discriminated() const { return opts_.discriminator_set(); }
  std::string TypeName(const rt::Type* t) const {
    return opts_.type_to_discriminator ? opts_.type_to_discriminator(t) : t->ShortName();
  }
  // The type member of a record or map object about to be written; true
  // when it was written.
  bool TypeMember(const rt::Type* t);
  void Wrapped(const std::string& name);
  bool Sequence(const rt::Type* t, const void* p);
  bool FixedArray(const rt::Type* t, const void* p, bool addr);

  std::string& out_;
  const EncodeOptions& opts_;
  base::Error err_;
  int depth_ = 0;
  bool pending_type_ = false;  // the next record or map object carries the type member
};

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

base::Error MarshalerErr(const rt::Type* t, base::Error err, const char* source) {
  auto p = std::make_shared<MarshalerError>();
  p->type = t;
  p->err = err;
  p->source_func = source;
  std::string msg = "json: error calling " + std::string(source) + " for type " + t->String() + ": " + err.Message();
  return base::Error(std::move(msg), err).WithPayload(p);
}

base::Error MapKeyErr(const rt::Type* t, const base::Error& err) {
  return base::Error("json: encoding error for type " + base::Quote(t->String()) + ": " + base::Quote(err.Message()),
                     err);
}

// The member name of a key of a map whose keys are not strings: its text
// hook's output, or the integer.
base::Error MapKeyText(const rt::Type* map, const void* k, std::string* key) {
  if (const rt::MarshalHooks* h = TextKey(map->key)) {
    auto text = h->marshal(k);
    if (!text.ok()) return MapKeyErr(map, text.error());
    *key = std::move(*text);
    return {};
  }
  AppendIntOf(*key, map->key->kind, k);
  return {};
}

bool EncodeState::Unsupported(const rt::Type* t) { return Fail(UnsupportedTypeErr(t)); }
bool EncodeState::UnsupportedValue(std::string str) { return Fail(UnsupportedValueErr(std::move(str))); }
bool EncodeState::Marshaler(const rt::Type* t, base::Error err, const char* source) {
  return Fail(MarshalerErr(t, std::move(err), source));
}

bool EncodeState::JsonHook(const rt::Type* t, const void* p) {
  if (t == &kValueType) {
    static_cast<const json::Value*>(p)->Write(out_, {.escape_html = opts_.escape_html});
    return true;
  }
  auto text = JsonHooks(t)->marshal(p);
  if (!text.ok()) return Marshaler(t, text.error(), "MarshalJSON");
  if (base::Error err = Compact(out_, *text, opts_.escape_html)) return Marshaler(t, err, "MarshalJSON");
  return true;
}

bool EncodeState::TextHook(const rt::Type* t, const void* p) {
  auto text = TextHooks(t)->marshal(p);
  if (!text.ok()) return Marshaler(t, text.error(), "MarshalText");
  AppendQuoted(out_, *text, opts_.escape_html);
  return true;
}

bool EncodeState::Float(double v, int bits, bool quoted) {
  if (std::isnan(v)) return UnsupportedValue("NaN");
  if (std::isinf(v)) return UnsupportedValue(v > 0 ? "+Inf" : "-Inf");
  if (quoted) out_ += '"';
  AppendFloat(out_, v, bits);
  if (quoted) out_ += '"';
  return true;
}

bool EncodeState::String(const rt::Type* t, const std::string& s, bool quoted) {
  if (t == &kNumberType) {
    std::string_view lit = s.empty() ? std::string_view("0") : std::string_view(s);
    if (!internal::IsNumberLiteral(lit)) return Fail(base::Error("json: invalid number literal " + base::Quote(s)));
    if (quoted) out_ += '"';
    out_ += lit;
    if (quoted) out_ += '"';
    return true;
  }
  if (quoted) {
    std::string inner;
    AppendQuoted(inner, s, opts_.escape_html);
    AppendQuoted(out_, inner, false);
    return true;
  }
  AppendQuoted(out_, s, opts_.escape_html);
  return true;
}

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
  if (t->kind != rt::Kind::kStruct) return IsEmpty(t, p);
  for (uint32_t i = 0; i < t->num_fields; ++i) {
    const rt::Field& f = t->fields[i];
    if (!IsZero(f.type, f.Addr(p))) return false;
  }
  return true;
}

bool Omitted(const FieldInfo& f, const rt::Type* t, const void* p) {
  return (f.omit_empty && IsEmpty(t, p)) || (f.omit_zero && IsZero(t, p));
}

bool EncodeState::Value(const rt::Type* t, const void* p, bool addr, bool quoted) {
  bool ok;
  if (++depth_ % internal::kStackHop != 0) {
    ok = Kinded(t, p, addr, quoted);
  } else {
    struct Call {
      EncodeState* self;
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

bool EncodeState::Kinded(const rt::Type* t, const void* p, bool addr, bool quoted) {
  if (t->num_hooks != 0) {
    const rt::MarshalHooks* j = JsonHooks(t);
    if (j != nullptr && j->marshal != nullptr && (!j->on_pointer || addr)) return JsonHook(t, p);
    const rt::MarshalHooks* x = TextHooks(t);
    if (x != nullptr && x->marshal != nullptr && (!x->on_pointer || addr)) return TextHook(t, p);
  }
  switch (t->kind) {
    case rt::Kind::kBool:
      if (quoted) out_ += '"';
      out_ += *static_cast<const bool*>(p) ? "true" : "false";
      if (quoted) out_ += '"';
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
    case rt::Kind::kUintptr: {
      if (quoted) out_ += '"';
      AppendIntOf(out_, t->kind, p);
      if (quoted) out_ += '"';
      return true;
    }
    case rt::Kind::kFloat32: return Float(*static_cast<const float*>(p), 32, quoted);
    case rt::Kind::kFloat64: return Float(*static_cast<const double*>(p), 64, quoted);
    case rt::Kind::kString: return String(t, *static_cast<const std::string*>(p), quoted);
    case rt::Kind::kStruct: return Struct(t, p, addr);
    case rt::Kind::kMap: return Map(t, p);
    case rt::Kind::kSlice:
    case rt::Kind::kBytes: return Sequence(t, p);
    case rt::Kind::kArray: return FixedArray(t, p, addr);
    case rt::Kind::kPointer: {
      void* e = t->ptr->get(const_cast<void*>(p));
      if (e == nullptr) {
        out_ += "null";
        return true;
      }
      return Value(t->elem, e, true, quoted);
    }
    case rt::Kind::kInterface:
    case rt::Kind::kAny: {
      const rt::Dyn* d = rt::AsDyn(p);
      if (!d->has_value()) {
        out_ += "null";
        return true;
      }
      // An interface slot holds its record the way a pointer does.
      if (Discriminated()) return Held(d->type(), d->value(), t->kind == rt::Kind::kInterface);
      return Value(d->type(), d->value(), t->kind == rt::Kind::kInterface, false);
    }
    default: return Unsupported(t);
  }
}

bool EncodeState::Struct(const rt::Type* t, const void* p, bool addr) {
  const StructFields& sf = CachedTypeFields(t);
  char next = '{';
  if (Discriminated() && TypeMember(t)) next = ',';
  for (const FieldInfo& f : sf.list) {
    const void* fp = p;
    const rt::Type* ft = t;
    bool faddr = addr;
    bool skip = false;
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
    if (Omitted(f, ft, fp)) continue;
    out_ += next;
    next = ',';
    out_ += opts_.escape_html ? f.name_esc_html : f.name_non_esc;
    if (!Value(ft, fp, faddr, f.quoted)) return false;
  }
  if (next == '{') out_ += "{}";
  else out_ += '}';
  return true;
}

bool EncodeState::Map(const rt::Type* t, const void* p) {
  const rt::Type* kt = t->key;
  rt::Kind kk = kt->kind;
  bool text_key = TextKey(kt) != nullptr;
  if (kk != rt::Kind::kString && !text_key && !rt::IsSignedInt(kk) && !rt::IsUnsignedInt(kk)) {
    return Unsupported(t);
  }
  struct Ctx {
    EncodeState* self;
    const rt::Type* t;
    bool first = true;
    bool ok = true;
    std::vector<std::pair<std::string, const void*>> entries;
  } ctx{this, t, true, true, {}};
  out_ += '{';
  if (Discriminated()) {
    out_.pop_back();
    bool wrote = TypeMember(t);
    if (!wrote) out_ += '{';
    else if (t->map->size(p) > 0) out_ += ',';
  }
  if (kk == rt::Kind::kString) {
    // Ordered maps of string keys are already in byte order.
    t->map->each(p, &ctx, [](void* c, const void* k, const void* v) {
      auto* x = static_cast<Ctx*>(c);
      if (!x->first) x->self->out_ += ',';
      x->first = false;
      AppendQuoted(x->self->out_, *static_cast<const std::string*>(k), x->self->opts_.escape_html);
      x->self->out_ += ':';
      x->ok = x->self->Value(x->t->elem, v, false, false);
      return x->ok;
    });
    if (!ctx.ok) return false;
    out_ += '}';
    return true;
  }
  t->map->each(p, &ctx, [](void* c, const void* k, const void* v) {
    auto* x = static_cast<Ctx*>(c);
    std::string key;
    if (base::Error err = MapKeyText(x->t, k, &key)) {
      x->self->Fail(std::move(err));
      x->ok = false;
      return false;
    }
    x->entries.emplace_back(std::move(key), v);
    return true;
  });
  if (!ctx.ok) return false;
  std::sort(ctx.entries.begin(), ctx.entries.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  for (size_t i = 0; i < ctx.entries.size(); i++) {
    if (i > 0) out_ += ',';
    AppendQuoted(out_, ctx.entries[i].first, opts_.escape_html);
    out_ += ':';
    if (!Value(t->elem, ctx.entries[i].second, false, false)) return false;
  }
  out_ += '}';
  return true;
}

bool EncodeState::Sequence(const rt::Type* t, const void* p) {
  const rt::Type* et = t->elem;
  size_t n = t->seq->size(p);
  void* base = const_cast<void*>(p);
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
    out_ += '"';
    out_ += base::StdEncoding.Encode(bytes);
    out_ += '"';
    return true;
  }
  out_ += '[';
  for (size_t i = 0; i < n; i++) {
    if (i > 0) out_ += ',';
    if (!Value(et, t->seq->at(base, i), true, false)) return false;
  }
  out_ += ']';
  return true;
}

bool EncodeState::FixedArray(const rt::Type* t, const void* p, bool addr) {
  const rt::Type* et = t->elem;
  out_ += '[';
  for (size_t i = 0; i < t->len; i++) {
    if (i > 0) out_ += ',';
    if (!Value(et, static_cast<const char*>(p) + i * et->size, addr, false)) return false;
  }
  out_ += ']';
  return true;
}

bool EncodeState::TypeMember(const rt::Type* t) {
  if (!pending_type_ && (opts_.discriminator_mode & kDiscriminatorAll) == 0) return false;
  std::string name = TypeName(t);
  if (name.empty()) return false;
  out_ += "{\"";
  out_ += opts_.discriminator_type_field;
  out_ += "\":\"";
  out_ += name;
  out_ += '"';
  pending_type_ = false;
  return true;
}

void EncodeState::Wrapped(const std::string& name) {
  out_ += "{\"";
  out_ += opts_.discriminator_type_field;
  out_ += "\":\"";
  out_ += name;
  out_ += "\",\"";
  out_ += opts_.discriminator_value_field;
  out_ += "\":";
}

bool EncodeState::Held(const rt::Type* t, const void* p, bool addr) {
  const rt::MarshalHooks* h = JsonHooks(t);
  if (h != nullptr && h->marshal != nullptr && (!h->on_pointer || addr)) {
    std::string name = TypeName(t);
    if (name.empty()) return JsonHook(t, p);
    Wrapped(name);
    if (!JsonHook(t, p)) return false;
    out_ += '}';
    return true;
  }
  switch (t->kind) {
    case rt::Kind::kInvalid: return UnsupportedValue("invalid kind: invalid");
    case rt::Kind::kMap:
      pending_type_ = true;
      return Map(t, p);
    case rt::Kind::kStruct:
      pending_type_ = true;
      return Struct(t, p, addr);
    case rt::Kind::kPointer: {
      void* e = t->ptr->get(const_cast<void*>(p));
      if (e == nullptr) {
        out_ += "null";
        return true;
      }
      return Held(t->elem, e, true);
    }
    default: {
      std::string name = TypeName(t);
      if (name.empty()) return Value(t, p, addr, false);
      Wrapped(name);
      if (!Value(t, p, addr, false)) return false;
      out_ += '}';
      return true;
    }
  }
}

// Builds the document Marshal would write, member by member.
class ValueEncoder {
 public:
  explicit ValueEncoder(const EncodeOptions& opts) : opts_(opts) {}

  base::Error Value(const rt::Type* t, const void* p, bool addr, bool quoted, json::Value* out) {
    base::Error err;
    if (++depth_ % internal::kStackHop != 0) {
      err = Kinded(t, p, addr, quoted, out);
    } else {
      struct Call {
        ValueEncoder* self;
        const rt::Type* t;
        const void* p;
        bool addr, quoted;
        json::Value* out;
        base::Error err;
      } call{this, t, p, addr, quoted, out, {}};
      internal::RunOnFreshStack([](void* a) {
        auto* c = static_cast<Call*>(a);
        c->err = c->self->Kinded(c->t, c->p, c->addr, c->quoted, c->out);
      }, &call);
      err = std::move(call.err);
    }
    depth_--;
    return err;
  }

  base::Error Held(const rt::Type* t, const void* p, bool addr, json::Value* out) {
    const rt::MarshalHooks* h = JsonHooks(t);
    if (h != nullptr && h->marshal != nullptr && (!h->on_pointer || addr)) {
      std::string name = TypeName(t);
      if (name.empty()) return JsonHook(t, p, out);
      return Wrapped(name, out, [&](json::Value* v) { return JsonHook(t, p, v); });
    }
    switch (t->kind) {
      case rt::Kind::kInvalid: return UnsupportedValueErr("invalid kind: invalid");
      case rt::Kind::kMap:
        pending_type_ = true;
        return Map(t, p, out);
      case rt::Kind::kStruct:
        pending_type_ = true;
        return Struct(t, p, addr, out);
      case rt::Kind::kPointer: {
        void* e = t->ptr->get(const_cast<void*>(p));
        if (e == nullptr) {
          *out = json::Value();
          return {};
        }
        return Held(t->elem, e, true, out);
      }
      default: {
        std::string name = TypeName(t);
        if (name.empty()) return Value(t, p, addr, false, out);
        return Wrapped(name, out, [&](json::Value* v) { return Value(t, p, addr, false, v); });
      }
    }
  }

 private:
  bool Discriminated() const { return opts_.discriminator_set(); }
  std::string TypeName(const rt::Type* t) const {
    return opts_.type_to_discriminator ? opts_.type_to_discriminator(t) : t->ShortName();
  }

  template <class Fn>
  base::Error Wrapped(const std::string& name, json::Value* out, Fn fill) {
    *out = json::Value::Object();
    out->Set(opts_.discriminator_type_field, name);
    return fill(&out->Set(opts_.discriminator_value_field, json::Value()));
  }

  // The type member of a record or map object about to be built.
  void TypeMember(const rt::Type* t, json::Value* obj) {
    if (!pending_type_ && (opts_.discriminator_mode & kDiscriminatorAll) == 0) return;
    std::string name = TypeName(t);
    if (name.empty()) return;
    obj->Set(opts_.discriminator_type_field, name);
    pending_type_ = false;
  }

  base::Error JsonHook(const rt::Type* t, const void* p, json::Value* out) {
    if (t == &kValueType) {
      *out = *static_cast<const json::Value*>(p);
      return {};
    }
    auto text = JsonHooks(t)->marshal(p);
    if (!text.ok()) return MarshalerErr(t, text.error(), "MarshalJSON");
    auto v = Parse(*text);
    if (!v.ok()) return MarshalerErr(t, v.error(), "MarshalJSON");
    *out = std::move(*v);
    return {};
  }

  // A literal, or with `quoted` (the ,string option) a string holding it.
  static base::Error Literal(std::string_view lit, bool quoted, json::Value* out) {
    if (quoted) {
      *out = json::Value(lit);
      return {};
    }
    auto v = json::Value::Number(lit);
    if (!v.ok()) return v.error();
    *out = std::move(*v);
    return {};
  }

  base::Error Kinded(const rt::Type* t, const void* p, bool addr, bool quoted, json::Value* out) {
    if (t->num_hooks != 0) {
      const rt::MarshalHooks* j = JsonHooks(t);
      if (j != nullptr && j->marshal != nullptr && (!j->on_pointer || addr)) return JsonHook(t, p, out);
      const rt::MarshalHooks* x = TextHooks(t);
      if (x != nullptr && x->marshal != nullptr && (!x->on_pointer || addr)) {
        auto text = x->marshal(p);
        if (!text.ok()) return MarshalerErr(t, text.error(), "MarshalText");
        *out = json::Value(*text);
        return {};
      }
    }
    std::string lit;
    if (rt::IsSignedInt(t->kind) || rt::IsUnsignedInt(t->kind)) {
      AppendIntOf(lit, t->kind, p);
      return Literal(lit, quoted, out);
    }
    switch (t->kind) {
      case rt::Kind::kBool: {
        bool b = *static_cast<const bool*>(p);
        *out = quoted ? json::Value(b ? "true" : "false") : json::Value(b);
        return {};
      }
      case rt::Kind::kFloat32:
      case rt::Kind::kFloat64: {
        double v = t->kind == rt::Kind::kFloat32 ? *static_cast<const float*>(p) : *static_cast<const double*>(p);
        if (std::isnan(v)) return UnsupportedValueErr("NaN");
        if (std::isinf(v)) return UnsupportedValueErr(v > 0 ? "+Inf" : "-Inf");
        AppendFloat(lit, v, t->kind == rt::Kind::kFloat32 ? 32 : 64);
        return Literal(lit, quoted, out);
      }
      case rt::Kind::kString: {
        const std::string& s = *static_cast<const std::string*>(p);
        if (t == &kNumberType) {
          std::string_view n = s.empty() ? std::string_view("0") : std::string_view(s);
          if (!internal::IsNumberLiteral(n)) return base::Error("json: invalid number literal " + base::Quote(s));
          return Literal(n, quoted, out);
        }
        if (quoted) {
          AppendQuoted(lit, s, opts_.escape_html);
          *out = json::Value(lit);
        } else {
          *out = json::Value(s);
        }
        return {};
      }
      case rt::Kind::kStruct: return Struct(t, p, addr, out);
      case rt::Kind::kMap: return Map(t, p, out);
      case rt::Kind::kSlice:
      case rt::Kind::kBytes: return Sequence(t, p, out);
      case rt::Kind::kArray: {
        *out = json::Value::Array();
        const rt::Type* et = t->elem;
        for (size_t i = 0; i < t->len; i++) {
          if (base::Error err = Value(et, static_cast<const char*>(p) + i * et->size, addr, false, &out->push_back({})))
            return err;
        }
        return {};
      }
      case rt::Kind::kPointer: {
        void* e = t->ptr->get(const_cast<void*>(p));
        if (e == nullptr) {
          *out = json::Value();
          return {};
        }
        return Value(t->elem, e, true, quoted, out);
      }
      case rt::Kind::kInterface:
      case rt::Kind::kAny: {
        const rt::Dyn* d = rt::AsDyn(p);
        if (!d->has_value()) {
          *out = json::Value();
          return {};
        }
        if (Discriminated()) return Held(d->type(), d->value(), t->kind == rt::Kind::kInterface, out);
        return Value(d->type(), d->value(), t->kind == rt::Kind::kInterface, false, out);
      }
      default: return UnsupportedTypeErr(t);
    }
  }

  base::Error Struct(const rt::Type* t, const void* p, bool addr, json::Value* out) {
    *out = json::Value::Object();
    if (Discriminated()) TypeMember(t, out);
    for (const FieldInfo& f : CachedTypeFields(t).list) {
      const void* fp = p;
      const rt::Type* ft = t;
      bool faddr = addr;
      for (const rt::Field* rf : f.path) {
        if (ft->kind == rt::Kind::kPointer) {
          fp = ft->ptr->get(const_cast<void*>(fp));
          if (fp == nullptr) break;
          faddr = true;
        }
        fp = rf->Addr(fp);
        ft = rf->type;
      }
      if (fp == nullptr || Omitted(f, ft, fp)) continue;
      if (base::Error err = Value(ft, fp, faddr, f.quoted, &out->Set(f.name, json::Value()))) return err;
    }
    return {};
  }

  base::Error Map(const rt::Type* t, const void* p, json::Value* out) {
    const rt::Type* kt = t->key;
    rt::Kind kk = kt->kind;
    if (kk != rt::Kind::kString && TextKey(kt) == nullptr && !rt::IsSignedInt(kk) && !rt::IsUnsignedInt(kk)) {
      return UnsupportedTypeErr(t);
    }
    *out = json::Value::Object();
    if (Discriminated()) TypeMember(t, out);
    struct Ctx {
      const rt::Type* t;
      base::Error err;
      std::vector<std::pair<std::string, const void*>> entries;
    } ctx{t, {}, {}};
    t->map->each(p, &ctx, [](void* c, const void* k, const void* v) {
      auto* x = static_cast<Ctx*>(c);
      const rt::Type* kt = x->t->key;
      std::string key;
      if (kt->kind == rt::Kind::kString) {  // string keys are written as they are, hook or not
        key = *static_cast<const std::string*>(k);
      } else if ((x->err = MapKeyText(x->t, k, &key))) {
        return false;
      }
      x->entries.emplace_back(std::move(key), v);
      return true;
    });
    if (ctx.err) return ctx.err;
    std::stable_sort(ctx.entries.begin(), ctx.entries.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [key, v] : ctx.entries) {
      if (base::Error err = Value(t->elem, v, false, false, &out->Set(key, json::Value()))) return err;
    }
    return {};
  }

  base::Error Sequence(const rt::Type* t, const void* p, json::Value* out) {
    const rt::Type* et = t->elem;
    size_t n = t->seq->size(p);
    void* base = const_cast<void*>(p);
    if (et->kind == rt::Kind::kUint8 && et->num_hooks == 0) {
      std::string bytes(n, '\0');
      for (size_t i = 0; i < n; i++) bytes[i] = static_cast<char>(*static_cast<uint8_t*>(t->seq->at(base, i)));
      *out = json::Value(base::StdEncoding.Encode(bytes));
      return {};
    }
    *out = json::Value::Array();
    out->reserve(n);
    for (size_t i = 0; i < n; i++) {
      if (base::Error err = Value(et, t->seq->at(base, i), true, false, &out->push_back({}))) return err;
    }
    return {};
  }

  const EncodeOptions& opts_;
  int depth_ = 0;
  bool pending_type_ = false;
};

}  // namespace

base::Error AppendMarshal(std::string& out, const rt::Type* type, const void* v, bool addressable,
                          const EncodeOptions& opts) {
  if (v == nullptr) {
    out += "null";
    return {};
  }
  size_t mark = out.size();
  EncodeState e(out, opts);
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
  ValueEncoder e(opts);
  bool root_held = opts.discriminator_set() && (opts.discriminator_mode & kDiscriminatorRoot) != 0;
  base::Error err = root_held ? e.Held(type, v, addressable, &out) : e.Value(type, v, addressable, false, &out);
  if (err) return err;
  return out;
}

namespace internal {

base::Result<std::string> IndentText(const std::string& compact, std::string_view prefix, std::string_view indent) {
  std::string out;
  if (base::Error err = Indent(out, compact, prefix, indent)) return err;
  return out;
}

}  // namespace internal

}  // namespace json
