// Value-semantic owning holders used by records: Box<T> (a heap-held
// optional, for recursive records), Poly<Base> (any record embedding Base)
// and Any (a value of any described type). Copying a holder copies the held
// value deeply. See rt/type.h.
#pragma once

#include <cstddef>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

#include "rt/descriptor.h"
#include "rt/list.h"

namespace rt {

// The untyped core of Poly and Any: an owned heap value with its dynamic
// type, and `view`, the address the holder's static type sees (the base
// subobject for Poly, the value itself for Any).
class Dyn {
 public:
  // User-provided, so that a const holder may be default-initialised.
  constexpr Dyn() noexcept {}
  Dyn(const Dyn& o);
  Dyn(Dyn&& o) noexcept { Take(o); }
  Dyn& operator=(const Dyn& o);
  Dyn& operator=(Dyn&& o) noexcept;
  ~Dyn() { reset(); }

  bool has_value() const { return type_ != nullptr; }
  explicit operator bool() const { return type_ != nullptr; }
  // The dynamic type of the held value; nullptr when empty.
  const Type* type() const { return type_; }
  // The held value, as its dynamic type.
  void* value() { return obj_; }
  const void* value() const { return obj_; }
  // Inline: most holders reset are empty (a decoder's fresh slot, a
  // moved-from value).
  void reset() {
    if (type_ != nullptr && !is_inline()) type_->Delete(obj_);
    obj_ = view_ = nullptr;
    type_ = nullptr;
  }

  // Replaces the content by a new zero value of `t`; `view_type` is the type
  // whose subobject the holder exposes (nullptr: the value itself). Returns
  // the new value. The caller checks that t embeds view_type.
  void* EmplaceNew(const Type* t, const Type* view_type);
  // Takes ownership of `obj` (allocated by t->New()).
  void Adopt(const Type* t, void* obj, void* view);

  friend bool operator==(const Dyn& a, const Dyn& b);

 protected:
  // A value of a scalar kind, bits only, lives in the holder itself: the
  // slot a record view takes, as only records have a view of their own.
  // The address of such a value changes when the holder moves.
  static bool HeldInline(const Type* t) {
    return t->kind >= Kind::kBool && t->kind <= Kind::kFloat64 && t->size <= sizeof(void*) &&
           t->align <= alignof(void*);
  }
  bool is_inline() const { return obj_ == small_; }
  // Takes o's content; this holder is empty.
  void Take(Dyn& o) noexcept {
    type_ = std::exchange(o.type_, nullptr);
    if (o.is_inline()) {
      std::memcpy(small_, o.small_, sizeof small_);
      obj_ = small_;
      o.obj_ = nullptr;
    } else {
      obj_ = std::exchange(o.obj_, nullptr);
      view_ = std::exchange(o.view_, nullptr);
    }
  }

  void* obj_ = nullptr;
  union {
    void* view_ = nullptr;
    alignas(void*) unsigned char small_[sizeof(void*)];
  };
  const Type* type_ = nullptr;
};

// An interface slot: empty, or any record that is Base or embeds Base (the
// implementing records listed by the interface's descriptor). On the wire
// the concrete type's name travels with the value.
//
//   rt::Poly<VirtualDevice> dev = VirtualDisk{...};
//   if (auto* disk = dev.As<VirtualDisk>()) ...
//   dev->Key = 4000;   // Base fields through ->
template <class Base>
class Poly : public Dyn {
 public:
  Poly() = default;
  template <class D>
    requires(std::is_base_of_v<Base, std::decay_t<D>>)
  Poly(D&& v) {  // NOLINT: implicit like a base pointer
    Emplace<std::decay_t<D>>(std::forward<D>(v));
  }

  template <class D, class... A>
  D& Emplace(A&&... a) {
    static_assert(std::is_base_of_v<Base, D>);
    const Type* t = TypeOf<D>();
    void* mem = AllocateAligned(sizeof(D), alignof(D));
    D* d = new (mem) D(std::forward<A>(a)...);
    Adopt(t, d, static_cast<Base*>(d));
    return *d;
  }

  Base* get() { return static_cast<Base*>(view_); }
  const Base* get() const { return static_cast<const Base*>(view_); }
  Base& operator*() { return *get(); }
  const Base& operator*() const { return *get(); }
  Base* operator->() { return get(); }
  const Base* operator->() const { return get(); }

  // The held value when its dynamic type is exactly D.
  template <class D>
  D* As() {
    return type_ == TypeOf<D>() ? static_cast<D*>(obj_) : nullptr;
  }
  template <class D>
  const D* As() const {
    return type_ == TypeOf<D>() ? static_cast<const D*>(obj_) : nullptr;
  }
};

// A value of any described type (the wire's "any" slot).
//
//   rt::Any a = int32_t{5};
//   if (auto* i = a.As<int32_t>()) ...
class Any : public Dyn {
 public:
  Any() = default;
  template <class T>
    requires(!std::is_same_v<std::decay_t<T>, Any>)
  Any(T&& v) {  // NOLINT: implicit by design
    Emplace<std::decay_t<T>>(std::forward<T>(v));
  }

  template <class T, class... A>
  T& Emplace(A&&... a) {
    const Type* t = TypeOf<T>();
    void* mem = AllocateAligned(sizeof(T), alignof(T));
    T* v = new (mem) T(std::forward<A>(a)...);
    Adopt(t, v, v);
    return *v;
  }

  template <class T>
  T* As() {
    return type_ == TypeOf<T>() ? static_cast<T*>(obj_) : nullptr;
  }
  template <class T>
  const T* As() const {
    return type_ == TypeOf<T>() ? static_cast<const T*>(obj_) : nullptr;
  }
};

}  // namespace rt
