// Loading property-collector replies into records: one value at a time
// (Assign), one content into a new record (ObjectContentToType), a reply
// into a record or a list (LoadObjectContent).
#include <cmath>
#include <limits>
#include <optional>
#include <span>

#include "base/format.h"
#include "base/numbers.h"
#include "tarn25/mo/field.h"
#include "tarn25/mo/mo.h"
#include "tarn25/mo/type_info.h"
#include "tarn25/soap/soap.h"

namespace tarn25::mo {
namespace {

// A value to assign: its type and storage; type null when absent.
struct Input {
  const rt::Type* type = nullptr;
  const void* ptr = nullptr;
};

Input Follow(Input v) {
  while (v.type != nullptr && v.type->kind == rt::Kind::kPointer) {
    const void* p = v.type->ptr->get(const_cast<void*>(v.ptr));
    v = p == nullptr ? Input() : Input{v.type->elem, p};
  }
  return v;
}

bool IsNumber(rt::Kind k) { return rt::IsSignedInt(k) || rt::IsUnsignedInt(k) || rt::IsFloat(k); }

// A number of any width in the widest form of its kind.
struct Number {
  enum Form { kSigned, kUnsigned, kFloat } form = kSigned;
  int64_t i = 0;
  uint64_t u = 0;
  double d = 0;
};

Number ReadNumber(rt::Kind k, const void* p) {
  Number n;
  switch (k) {
    case rt::Kind::kInt: n.i = *static_cast<const long long*>(p); break;
    case rt::Kind::kInt8: n.i = *static_cast<const int8_t*>(p); break;
    case rt::Kind::kInt16: n.i = *static_cast<const int16_t*>(p); break;
    case rt::Kind::kInt32: n.i = *static_cast<const int32_t*>(p); break;
    case rt::Kind::kInt64: n.i = *static_cast<const int64_t*>(p); break;
    case rt::Kind::kUint: n.u = *static_cast<const unsigned long long*>(p); break;
    case rt::Kind::kUint8: n.u = *static_cast<const uint8_t*>(p); break;
    case rt::Kind::kUint16: n.u = *static_cast<const uint16_t*>(p); break;
    case rt::Kind::kUint32: n.u = *static_cast<const uint32_t*>(p); break;
    case rt::Kind::kUint64: n.u = *static_cast<const uint64_t*>(p); break;
    case rt::Kind::kUintptr: n.u = *static_cast<const uintptr_t*>(p); break;
    case rt::Kind::kFloat32: n.d = *static_cast<const float*>(p); break;
    case rt::Kind::kFloat64: n.d = *static_cast<const double*>(p); break;
    default: break;
  }
  n.form = rt::IsSignedInt(k) ? Number::kSigned : rt::IsUnsignedInt(k) ? Number::kUnsigned : Number::kFloat;
  return n;
}

// The whole part of n (a float truncated toward zero); nullopt for a float
// that is not finite or lies beyond every integer kind.
std::optional<__int128> Whole(const Number& n) {
  if (n.form == Number::kSigned) return n.i;
  if (n.form == Number::kUnsigned) return n.u;
  double t = std::trunc(n.d);
  if (!(t > -0x1p64 && t < 0x1p64)) return std::nullopt;
  return static_cast<__int128>(t);
}

template <class T>
bool PutInteger(void* p, const Number& n) {
  std::optional<__int128> w = Whole(n);
  std::optional<T> v = w ? base::CheckedCast<T>(*w) : std::nullopt;
  if (v) *static_cast<T*>(p) = *v;
  return v.has_value();
}

// Writes n as kind k at p; false when k cannot hold its value: a server's
// number is stored as it is or not at all, never wrapped.
bool WriteNumber(rt::Kind k, void* p, const Number& n) {
  double d = n.form == Number::kSigned ? static_cast<double>(n.i)
             : n.form == Number::kUnsigned ? static_cast<double>(n.u)
                                           : n.d;
  switch (k) {
    case rt::Kind::kInt: return PutInteger<long long>(p, n);
    case rt::Kind::kInt8: return PutInteger<int8_t>(p, n);
    case rt::Kind::kInt16: return PutInteger<int16_t>(p, n);
    case rt::Kind::kInt32: return PutInteger<int32_t>(p, n);
    case rt::Kind::kInt64: return PutInteger<int64_t>(p, n);
    case rt::Kind::kUint: return PutInteger<unsigned long long>(p, n);
    case rt::Kind::kUint8: return PutInteger<uint8_t>(p, n);
    case rt::Kind::kUint16: return PutInteger<uint16_t>(p, n);
    case rt::Kind::kUint32: return PutInteger<uint32_t>(p, n);
    case rt::Kind::kUint64: return PutInteger<uint64_t>(p, n);
    case rt::Kind::kUintptr: return PutInteger<uintptr_t>(p, n);
    case rt::Kind::kFloat32:
      if (std::isfinite(d) && std::fabs(d) > std::numeric_limits<float>::max()) return false;
      *static_cast<float*>(p) = static_cast<float>(d);
      return true;
    case rt::Kind::kFloat64: *static_cast<double*>(p) = d; return true;
    default: return false;
  }
}

// Stores v converted to t: numbers of any width, and texts (an enumeration
// and plain text share their storage). False when t does not convert.
bool Convert(const rt::Type* t, void* p, Input v) {
  rt::Kind to = t->kind, from = v.type->kind;
  if (IsNumber(to) && IsNumber(from)) {
    return WriteNumber(to, p, ReadNumber(from, v.ptr));
  }
  if (to == rt::Kind::kString && from == rt::Kind::kString) {
    *static_cast<std::string*>(p) = *static_cast<const std::string*>(v.ptr);
    return true;
  }
  if (to == rt::Kind::kBool && from == rt::Kind::kBool) {
    *static_cast<bool*>(p) = *static_cast<const bool*>(v.ptr);
    return true;
  }
  return false;
}

// Stores v in an interface or any slot; false when the slot cannot hold it.
bool StoreDynamic(const rt::Type* t, void* p, Input v) {
  void* held = rt::SetNewOfType(t, p, v.type);
  if (held == nullptr) return false;
  v.type->ops->copy(held, v.ptr);
  return true;
}

// Stores v as it is, or converted; false when neither works.
bool StoreValue(const rt::Type* t, void* p, Input v) {
  if (v.type == t) {
    t->ops->copy(p, v.ptr);
    return true;
  }
  if (t->kind == rt::Kind::kInterface || t->kind == rt::Kind::kAny) return StoreDynamic(t, p, v);
  return Convert(t, p, v);
}

base::Error CannotAssign(const rt::Type* t, Input v) {
  std::string text = base::Sprintf("cannot assign %q (%s) to %q (%s)", t->String(), rt::KindName(t->kind),
                                   v.type->String(), rt::KindName(v.type->kind));
  // Two numbers fail only on the value: name it.
  if (IsNumber(t->kind) && IsNumber(v.type->kind)) {
    Number n = ReadNumber(v.type->kind, v.ptr);
    std::string value = n.form == Number::kSigned     ? std::to_string(n.i)
                        : n.form == Number::kUnsigned ? std::to_string(n.u)
                                                      : base::Sprintf("%v", n.d);
    text += ": " + value + " is out of its range";
  }
  return base::Error(std::move(text));
}

base::Error Assign(const rt::Type* t, void* p, std::span<const uint32_t> path, Input v, std::string_view item);

// The record a new element of a list of `elem` starts as.
const rt::Type* ElementRecord(const rt::Type* elem) {
  return elem->kind == rt::Kind::kInterface ? elem->elem : elem;
}

// Appends one element to the list at p: the value itself, or with an item
// path a new element with the value assigned inside it.
base::Error Append(const rt::Type* t, void* p, Input v, std::string_view item) {
  const rt::Type* elem = t->elem;
  if (item.empty()) {
    // Checked on a scratch element, so a failure appends nothing.
    void* scratch = elem->New();
    bool ok = StoreValue(elem, scratch, v);
    if (ok) {
      size_t n = t->seq->size(p);
      t->seq->resize(p, n + 1);
      elem->ops->move(t->seq->at(p, n), scratch);
    }
    elem->Delete(scratch);
    return ok ? base::Error() : CannotAssign(elem, v);
  }
  const rt::Type* et = ElementRecord(elem);
  base::Result<TypeInfo> info = NewTypeInfo(et);
  if (!info.ok()) return info.error();
  void* e = et->New();
  auto it = info->props.find(std::string(item));
  if (it != info->props.end()) {
    if (base::Error err = Assign(et, e, it->second, v, ""); err) {
      et->Delete(e);
      return err;
    }
  }
  size_t n = t->seq->size(p);
  t->seq->resize(p, n + 1);
  void* slot = t->seq->at(p, n);
  if (elem->kind == rt::Kind::kInterface) {
    rt::AsDyn(slot)->Adopt(et, e, e);
  } else {
    elem->ops->move(slot, e);
    et->Delete(e);
  }
  return {};
}

// Assigns v to the one field that is the target.
base::Error Store(const rt::Type* t, void* p, Input v, std::string_view item) {
  if (v.type == nullptr) {
    t->ops->destroy(p);
    t->ops->construct(p);
    return {};
  }
  if (t->kind == rt::Kind::kPointer) {
    p = t->ptr->emplace(p);
    t = t->elem;
  }
  if (t->kind == rt::Kind::kSlice && v.type->kind != rt::Kind::kSlice) {
    v = Follow(v);
    if (v.type == nullptr) return Store(t, p, v, item);
    std::string_view name = v.type->name;
    if (size_t at = name.find("ArrayOf"); at != std::string_view::npos) {
      std::string_view member = name.substr(at + 7);
      const rt::Field* found = nullptr;
      for (uint32_t i = 0; i < v.type->num_fields; i++) {
        if (v.type->fields[i].name == member) found = &v.type->fields[i];
      }
      if (found == nullptr) return base::Errorf("expected %s type to have field %s", name.substr(at), member);
      v = Input{found->type, found->Addr(v.ptr)};
    }
  }
  if (t->kind == rt::Kind::kInterface) {
    v = Follow(v);
    if (v.type == nullptr) return Store(t, p, v, item);
    if (!rt::Implements(v.type, t)) {
      return base::Errorf("type %s doesn't implement %s", v.type->String(), t->String());
    }
  } else if (t->kind == rt::Kind::kStruct && v.type->kind == rt::Kind::kPointer) {
    v = Follow(v);
    if (v.type == nullptr) return Store(t, p, v, item);
  }
  if (StoreValue(t, p, v)) return {};
  if (t->kind == rt::Kind::kSlice) return Append(t, p, v, item);
  return CannotAssign(t, v);
}

base::Error Assign(const rt::Type* t, void* p, std::span<const uint32_t> path, Input v, std::string_view item) {
  if (t->kind == rt::Kind::kInterface) {
    // Each path below a polymorphic field starts it afresh as its base type.
    const rt::Type* base = t->elem;
    p = rt::AsDyn(p)->EmplaceNew(base, base);
    t = base;
  }
  if (t->kind == rt::Kind::kPointer) {
    void* inner = t->ptr->get(p);
    p = inner != nullptr ? inner : t->ptr->emplace(p);
    t = t->elem;
  }
  const rt::Field& f = t->fields[path[0]];
  if (path.size() > 1) return Assign(f.type, f.Addr(p), path.subspan(1), v, item);
  return Store(f.type, f.Addr(p), v, item);
}

bool MayBeMissing(std::string_view type, std::string_view path) {
  return type == "VirtualMachine" && (path == "environmentBrowser" || path == "alarmActionsEnabled");
}

// Moves a loaded record into a destination of element type `want`: the
// record itself, or its embedded part of that type.
base::Error StoreRecord(const rt::Type* want, void* dst, rt::Any& record) {
  if (want->kind == rt::Kind::kAny) {
    *static_cast<rt::Any*>(dst) = std::move(record);
    return {};
  }
  void* part = rt::Upcast(record.type(), record.value(), want);
  if (part == nullptr) {
    return base::Errorf("cannot store a %s record in a %s", record.type()->name, want->String());
  }
  want->ops->move(dst, part);  // the record goes once its part is taken
  return {};
}

}  // namespace

base::Result<rt::Any> ObjectContentToType(const types::ObjectContent& content) {
  for (const types::MissingProperty& m : content.MissingSet) {
    if (MayBeMissing(content.Obj.Type, m.Path)) continue;
    return soap::WrapTarnFault(m.Fault.Fault);
  }
  BASE_ASSIGN_OR_RETURN(std::shared_ptr<const TypeInfo> info, TypeInfoFor(content.Obj.Type));
  rt::Any record;
  void* p = rt::SetNewOfType(rt::TypeOf<rt::Any>(), &record, info->typ);
  if (!info->self.empty()) *static_cast<ManagedObjectReference*>(At(info->typ, p, info->self).ptr) = content.Obj;
  for (const types::DynamicProperty& prop : content.PropSet) {
    Field f;
    f.FromString(prop.Name);
    auto it = info->props.find(f.Path);
    if (it == info->props.end()) continue;
    if (base::Error err = Assign(info->typ, p, it->second, Input{prop.Val.type(), prop.Val.value()}, f.Item); err) {
      return err;
    }
  }
  return record;
}

base::Error LoadObjectContent(const rt::List<types::ObjectContent>& contents, const rt::Type* t, void* dst) {
  if (dst == nullptr) return base::Error("need pointer");
  if (t->kind == rt::Kind::kSlice &&
      (t->elem->kind == rt::Kind::kStruct || t->elem->kind == rt::Kind::kAny)) {
    const rt::Type* elem = t->elem;
    for (const types::ObjectContent& c : contents) {
      BASE_ASSIGN_OR_RETURN(rt::Any record, ObjectContentToType(c));
      void* e = elem->New();
      base::Error err = StoreRecord(elem, e, record);
      if (!err) {
        size_t n = t->seq->size(dst);
        t->seq->resize(dst, n + 1);
        elem->ops->move(t->seq->at(dst, n), e);
      }
      elem->Delete(e);
      if (err) return err;
    }
    return {};
  }
  if (t->kind != rt::Kind::kStruct) return base::Error("unexpected type");
  if (contents.empty()) return {};
  if (contents.size() > 1) return base::Error("more than 1 result");
  BASE_ASSIGN_OR_RETURN(rt::Any record, ObjectContentToType(contents[0]));
  return StoreRecord(t, dst, record);
}

}  // namespace tarn25::mo
