// rt::List<T>: the sequence type of generated records whose elements are
// records. Its special members (copy, move, destroy, compare) work through
// the element's descriptor, so a record holding List<T> can be copied,
// compared and destroyed where T is only declared; element access and
// insertion are templates that need T complete where they are used.
//
//   rt::List<Disk> disks;
//   disks.emplace_back().Key = 1;
//   for (const Disk& d : disks) ...
#pragma once

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <new>
#include <utility>

#include "rt/descriptor.h"

namespace rt {

// Memory for one value (or a run of them) of the given alignment, and its
// release. Alignments that plain operator new already gives take it: the
// aligned form checks its argument and goes through the allocator's slower
// aligned path on every call.
inline void* AllocateAligned(size_t bytes, size_t align) {
  if (align <= __STDCPP_DEFAULT_NEW_ALIGNMENT__) return ::operator new(bytes);
  return ::operator new(bytes, std::align_val_t(align));
}
inline void FreeAligned(void* p, size_t align) {
  if (align <= __STDCPP_DEFAULT_NEW_ALIGNMENT__) {
    ::operator delete(p);
  } else {
    ::operator delete(p, std::align_val_t(align));
  }
}

// The untyped core: contiguous storage of `size()` values of the element
// type it carries, so that copying, moving, comparing and destroying a list
// are the same functions for every element type.
class ListBase {
 public:
  explicit constexpr ListBase(const Type* elem) : elem_(elem) {}
  ListBase(const ListBase& o);
  ListBase(ListBase&& o) noexcept;
  ListBase& operator=(const ListBase& o);
  ListBase& operator=(ListBase&& o) noexcept;
  ~ListBase();

  const Type* elem() const { return elem_; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  size_t capacity() const { return cap_; }

  // Address of element i (< size()).
  void* AtErased(size_t i) { return static_cast<char*>(data_) + i * elem_->size; }
  const void* AtErased(size_t i) const { return static_cast<const char*>(data_) + i * elem_->size; }
  void resize(size_t n);  // new elements are zero values
  void reserve(size_t n);
  void clear() { resize(0); }
  void pop_back() { resize(size_ - 1); }
  // Appends a zero element and returns its address: a decoder's step per
  // element, without the generic resize.
  void* AppendZero() {
    void* p = size_ < cap_ ? AtErased(size_) : GrowOne();
    elem_->ops->construct(p);
    size_++;
    return p;
  }
  bool operator==(const ListBase& o) const;

 protected:
  // Room for one more element; returns its (uninitialised) address.
  void* GrowOne();
  size_t NextCapacity() const;

  const Type* elem_;
  void* data_ = nullptr;
  size_t size_ = 0;
  size_t cap_ = 0;
};

template <class T>
class List : public ListBase {
 public:
  using value_type = T;
  using iterator = T*;
  using const_iterator = const T*;

  constexpr List() : ListBase(TypeOf<T>()) {}
  List(std::initializer_list<T> init) : ListBase(TypeOf<T>()) {
    reserve(init.size());
    for (const T& v : init) push_back(v);
  }

  T* data() { return static_cast<T*>(data_); }
  const T* data() const { return static_cast<const T*>(data_); }
  T& operator[](size_t i) { return data()[i]; }
  const T& operator[](size_t i) const { return data()[i]; }
  T& front() { return data()[0]; }
  const T& front() const { return data()[0]; }
  T& back() { return data()[size_ - 1]; }
  const T& back() const { return data()[size_ - 1]; }
  T* begin() { return data(); }
  T* end() { return data() + size_; }
  const T* begin() const { return data(); }
  const T* end() const { return data() + size_; }

  template <class... A>
  T& emplace_back(A&&... a) {
    T* v = ::new (GrowOne()) T(std::forward<A>(a)...);
    size_++;
    return *v;
  }
  void push_back(const T& v) { emplace_back(v); }
  void push_back(T&& v) { emplace_back(std::move(v)); }
};

// The untyped core of Box: a heap value of the type it carries, or none.
class BoxBase {
 public:
  explicit constexpr BoxBase(const Type* elem) : elem_(elem) {}
  BoxBase(const BoxBase& o);
  BoxBase(BoxBase&& o) noexcept : elem_(o.elem_), p_(std::exchange(o.p_, nullptr)) {}
  BoxBase& operator=(const BoxBase& o);
  BoxBase& operator=(BoxBase&& o) noexcept;
  ~BoxBase() {
    if (p_ != nullptr) DeleteHeld();
  }

  bool has_value() const { return p_ != nullptr; }
  explicit operator bool() const { return p_ != nullptr; }
  void reset() {
    if (p_ != nullptr) DeleteHeld();
    p_ = nullptr;
  }
  // A zero value, replacing any; returns it.
  void* EmplaceErased();
  void* GetErased() const { return p_; }
  bool operator==(const BoxBase& o) const;

 protected:
  // Releases the held value; p_ is left dangling for the caller to set.
  void DeleteHeld();

  const Type* elem_;
  void* p_ = nullptr;
};

// A record held on the heap, set or unset, with the interface of
// std::optional; copy, compare and destroy go through the descriptor the box
// carries, so T need only be declared where a record holding a Box is copied.
template <class T>
class Box : public BoxBase {
 public:
  constexpr Box() : BoxBase(TypeOf<T>()) {}
  Box(std::nullopt_t) : Box() {}  // NOLINT
  Box(T v) : Box() { p_ = Make(std::move(v)); }  // NOLINT: implicit like optional

  T& operator*() { return *static_cast<T*>(p_); }
  const T& operator*() const { return *static_cast<const T*>(p_); }
  T* operator->() { return static_cast<T*>(p_); }
  const T* operator->() const { return static_cast<const T*>(p_); }
  T& value() { return **this; }
  const T& value() const { return **this; }
  // A value, replacing any; with no arguments the zero value. The type is
  // known here, so the value is made without the descriptor's calls.
  template <class... A>
  T& emplace(A&&... a) {
    reset();
    T* v = Make(std::forward<A>(a)...);
    p_ = v;
    return *v;
  }

 private:
  // Allocated as Type::New does, so that Type::Delete releases it.
  template <class... A>
  static T* Make(A&&... a) {
    void* mem = AllocateAligned(sizeof(T), alignof(T));
    return ::new (mem) T(std::forward<A>(a)...);
  }
};

}  // namespace rt
