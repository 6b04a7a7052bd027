// Descriptors of builtin scalars and of the standard containers of described
// types, plus the operation templates generated code instantiates. See
// rt/type.h.
//
// A composite descriptor (std::vector<T>, std::map<K, V>, ...) is an inline
// static member of a class template: one object per C++ type in the whole
// program, constant-initialised, so type identity is address identity.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <new>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "rt/descriptor.h"
#include "rt/holders.h"

namespace rt {

// A bool usable as a vector element (std::vector<bool> has no addressable
// elements). Pointer-interconvertible with bool; described as bool.
struct Bool {
  bool value = false;
  Bool() = default;
  Bool(bool v) : value(v) {}  // NOLINT: implicit by design
  operator bool() const { return value; }  // NOLINT
};

// Builtin scalar descriptors.
extern constinit Type kBoolType;
extern constinit Type kIntType;
extern constinit Type kInt8Type;
extern constinit Type kInt16Type;
extern constinit Type kInt32Type;
extern constinit Type kInt64Type;
extern constinit Type kUintType;
extern constinit Type kUint8Type;
extern constinit Type kUint16Type;
extern constinit Type kUint32Type;
extern constinit Type kUint64Type;
extern constinit Type kUintptrType;  // storage uintptr_t; only through explicit use
extern constinit Type kFloat32Type;
extern constinit Type kFloat64Type;
extern constinit Type kStringType;
extern constinit Type kBytesType;  // std::vector<uint8_t>
extern constinit Type kAnyType;    // rt::Any, written "interface {}"

#define RT_BUILTIN_(cpp, desc)                       \
  template <>                                        \
  struct TypeOfT<cpp> {                              \
    static constexpr const Type* value = &desc;      \
  };
RT_BUILTIN_(bool, kBoolType)
RT_BUILTIN_(Bool, kBoolType)
RT_BUILTIN_(long long, kIntType)
RT_BUILTIN_(int8_t, kInt8Type)
RT_BUILTIN_(int16_t, kInt16Type)
RT_BUILTIN_(int32_t, kInt32Type)
RT_BUILTIN_(int64_t, kInt64Type)
RT_BUILTIN_(unsigned long long, kUintType)
RT_BUILTIN_(uint8_t, kUint8Type)
RT_BUILTIN_(uint16_t, kUint16Type)
RT_BUILTIN_(uint32_t, kUint32Type)
RT_BUILTIN_(uint64_t, kUint64Type)
RT_BUILTIN_(float, kFloat32Type)
RT_BUILTIN_(double, kFloat64Type)
RT_BUILTIN_(std::string, kStringType)
RT_BUILTIN_(std::vector<uint8_t>, kBytesType)
RT_BUILTIN_(Any, kAnyType)
#undef RT_BUILTIN_

static_assert(!std::is_same_v<long long, int64_t>, "kInt needs a storage type distinct from int64_t");

namespace ops {

template <class T>
void Construct(void* p) {
  ::new (p) T();
}
template <class T>
void Destroy(void* p) {
  static_cast<T*>(p)->~T();
}
template <class T>
void Copy(void* d, const void* s) {
  *static_cast<T*>(d) = *static_cast<const T*>(s);
}
template <class T>
void Move(void* d, void* s) {
  *static_cast<T*>(d) = std::move(*static_cast<T*>(s));
}
template <class T>
bool Equal(const void* a, const void* b) {
  return *static_cast<const T*>(a) == *static_cast<const T*>(b);
}
template <class T>
inline constexpr ValueOps kValue = {&Construct<T>, &Destroy<T>, &Copy<T>, &Move<T>, &Equal<T>};

template <class V>
size_t SeqSize(const void* p) {
  return static_cast<const V*>(p)->size();
}
template <class V>
void SeqResize(void* p, size_t n) {
  static_cast<V*>(p)->resize(n);
}
template <class V>
void* SeqAt(void* p, size_t i) {
  return &(*static_cast<V*>(p))[i];
}
template <class V>
inline constexpr SeqOps kSeq = {&SeqSize<V>, &SeqResize<V>, &SeqAt<V>};

template <class M>
size_t MapSize(const void* p) {
  return static_cast<const M*>(p)->size();
}
template <class M>
void MapClear(void* p) {
  static_cast<M*>(p)->clear();
}
template <class M>
void MapInsert(void* p, void* k, void* v) {
  static_cast<M*>(p)->insert_or_assign(std::move(*static_cast<typename M::key_type*>(k)),
                                       std::move(*static_cast<typename M::mapped_type*>(v)));
}
template <class M>
void MapEach(const void* p, void* ctx, bool (*fn)(void*, const void*, const void*)) {
  for (const auto& [k, v] : *static_cast<const M*>(p)) {
    if (!fn(ctx, &k, &v)) return;
  }
}
template <class M>
inline constexpr MapOps kMap = {&MapSize<M>, &MapClear<M>, &MapInsert<M>, &MapEach<M>};

// std::optional<T>.
template <class P>
bool PtrHas(const void* p) {
  return static_cast<const P*>(p)->has_value();
}
template <class P>
void* PtrGet(void* p) {
  auto* o = static_cast<P*>(p);
  return o->has_value() ? static_cast<void*>(&**o) : nullptr;
}
template <class P>
void* PtrEmplace(void* p) {
  return &static_cast<P*>(p)->emplace();
}
template <class P>
void PtrReset(void* p) {
  static_cast<P*>(p)->reset();
}
template <class P>
inline constexpr PointerOps kPtr = {&PtrHas<P>, &PtrGet<P>, &PtrEmplace<P>, &PtrReset<P>};

}  // namespace ops

template <class T>
struct TypeOfT<std::vector<T>> {
  static_assert(!std::is_same_v<T, bool>, "use std::vector<rt::Bool>");
  using V = std::vector<T>;
  static constinit inline Type desc{.kind = Kind::kSlice,
                                    .size = sizeof(V),
                                    .align = alignof(V),
                                    .ops = &ops::kValue<V>,
                                    .elem = TypeOf<T>(),
                                    .seq = &ops::kSeq<V>};
  static constexpr const Type* value = &desc;
};

// rt::List<T>: a slice whose elements are reached through the descriptor
// the list carries; only the zero value is per element type.
namespace ops {
template <class T>
void ListConstruct(void* p) {
  ::new (p) List<T>();
}
extern constinit const SeqOps kListSeq;
void ListDestroy(void* p);
void ListCopy(void* d, const void* s);
void ListMove(void* d, void* s);
bool ListEqual(const void* a, const void* b);
template <class T>
inline constexpr ValueOps kListValue = {&ListConstruct<T>, &ListDestroy, &ListCopy, &ListMove, &ListEqual};
}  // namespace ops

template <class T>
struct TypeOfT<List<T>> {
  using V = List<T>;
  static constinit inline Type desc{.kind = Kind::kSlice,
                                    .size = sizeof(V),
                                    .align = alignof(V),
                                    .ops = &ops::kListValue<T>,
                                    .elem = TypeOf<T>(),
                                    .seq = &ops::kListSeq};
  static constexpr const Type* value = &desc;
};

template <class T, size_t N>
struct TypeOfT<std::array<T, N>> {
  using V = std::array<T, N>;
  static constinit inline Type desc{.kind = Kind::kArray,
                                    .size = sizeof(V),
                                    .align = alignof(V),
                                    .ops = &ops::kValue<V>,
                                    .elem = TypeOf<T>(),
                                    .len = N};
  static constexpr const Type* value = &desc;
};

template <class K, class T>
struct TypeOfT<std::map<K, T>> {
  using V = std::map<K, T>;
  static constinit inline Type desc{.kind = Kind::kMap,
                                    .size = sizeof(V),
                                    .align = alignof(V),
                                    .ops = &ops::kValue<V>,
                                    .elem = TypeOf<T>(),
                                    .key = TypeOf<K>(),
                                    .map = &ops::kMap<V>};
  static constexpr const Type* value = &desc;
};

template <class T>
struct TypeOfT<std::optional<T>> {
  using V = std::optional<T>;
  static constinit inline Type desc{.kind = Kind::kPointer,
                                    .size = sizeof(V),
                                    .align = alignof(V),
                                    .ops = &ops::kValue<V>,
                                    .elem = TypeOf<T>(),
                                    .ptr = &ops::kPtr<V>};
  static constexpr const Type* value = &desc;
};

// rt::Box<T>: like List, only the zero value is per element type.
namespace ops {
template <class T>
void BoxConstruct(void* p) {
  ::new (p) Box<T>();
}
extern constinit const PointerOps kBoxPtr;
void BoxDestroy(void* p);
void BoxCopy(void* d, const void* s);
void BoxMove(void* d, void* s);
bool BoxEqual(const void* a, const void* b);
template <class T>
inline constexpr ValueOps kBoxValue = {&BoxConstruct<T>, &BoxDestroy, &BoxCopy, &BoxMove, &BoxEqual};
}  // namespace ops

template <class T>
struct TypeOfT<Box<T>> {
  using V = Box<T>;
  static constinit inline Type desc{.kind = Kind::kPointer,
                                    .size = sizeof(V),
                                    .align = alignof(V),
                                    .ops = &ops::kBoxValue<T>,
                                    .elem = TypeOf<T>(),
                                    .ptr = &ops::kBoxPtr};
  static constexpr const Type* value = &desc;
};

// An interface over Base without a declared name; a generated interface
// declaration specialises this with its name and implementing records.
template <class Base>
struct TypeOfT<Poly<Base>> {
  using V = Poly<Base>;
  static constinit inline Type desc{.kind = Kind::kInterface,
                                    .size = sizeof(V),
                                    .align = alignof(V),
                                    .ops = &ops::kValue<V>,
                                    .elem = TypeOf<Base>()};
  static constexpr const Type* value = &desc;
};

// The holder core of a kInterface or kAny value.
inline Dyn* AsDyn(void* p) { return static_cast<Dyn*>(p); }
inline const Dyn* AsDyn(const void* p) { return static_cast<const Dyn*>(p); }

// Stores a new zero value of `t` in the interface or any slot `slot` of
// type `slot_type`; nullptr when the slot cannot hold t.
void* SetNewOfType(const Type* slot_type, void* slot, const Type* t);

}  // namespace rt
