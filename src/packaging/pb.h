// The message interface every package-management protocol-buffer record
// answers, as overloads in packaging::pb: Size, Marshal, MarshalTo,
// MarshalToSizedBuffer, Unmarshal, String, Reset, Descriptor and the
// runtime-facing XXX_ operations.
//
//   base::Result<std::string> bytes = pb::Marshal(spec);
//   dorvctrl::v1alpha1::AppSpec back;
//   base::Error err = pb::Unmarshal(back, pb::Bytes(*bytes));
//
// Thread-safety: the operations keep no state; a record must not change
// while it is encoded or be read while it is decoded into.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "packaging/wire.h"

namespace packaging::pb {

// A registered message type: its full name and type-erased operations on a
// record of it. A map type has a name and no operations.
struct MessageType {
  std::string_view name;
  bool map_entry = false;
  void* (*make)() = nullptr;
  void (*destroy)(void*) = nullptr;
  base::Error (*unmarshal)(void*, std::span<const uint8_t>) = nullptr;
  base::Result<std::string> (*marshal)(const void*) = nullptr;
  std::string (*text)(const void*) = nullptr;
  bool (*equal)(const void*, const void*) = nullptr;
};

constexpr MessageType MapEntryType(std::string_view name) { return {name, true}; }

// A schema file and its gzip-compressed serialized descriptor.
struct FileDescriptor {
  std::string_view path;
  std::string gz;
};

// What Descriptor answers: the shared compressed descriptor and the
// message's index path.
struct DescriptorRef {
  const std::string& gz;
  std::vector<int> index;
};

inline std::span<const uint8_t> Bytes(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

}  // namespace packaging::pb

// The codec of a platform record T that is carried inside messages.
#define QEL_PB_DECLARE_CODEC(T)                                                  \
  size_t Size(const T& m);                                                       \
  bool Fill(const T& m, wire::Filler& f);                                        \
  base::Result<size_t> MarshalToSizedBuffer(const T& m, std::span<uint8_t> buf); \
  base::Error Unmarshal(T& m, std::span<const uint8_t> in);                      \
  std::string String(const T* m);

// The operations of one message record T.
#define QEL_PB_DECLARE(T)                                                                       \
  size_t Size(const T& m);                                                                      \
  inline size_t Size(const T* m) { return m ? Size(*m) : 0; }                                   \
  bool Fill(const T& m, wire::Filler& f);                                                       \
  base::Result<size_t> MarshalToSizedBuffer(const T& m, std::span<uint8_t> buf);                \
  base::Result<size_t> MarshalTo(const T& m, std::span<uint8_t> buf);                           \
  base::Result<std::string> Marshal(const T& m);                                                \
  base::Error Unmarshal(T& m, std::span<const uint8_t> in);                                     \
  std::string String(const T* m);                                                               \
  void Reset(T& m);                                                                             \
  inline void ProtoMessage(const T&) {}                                                         \
  DescriptorRef Describe(const T& m);                                                           \
  inline DescriptorRef Descriptor(const T& m) { return Describe(m); }                           \
  inline base::Error XXX_Unmarshal(T& m, std::span<const uint8_t> in) { return Unmarshal(m, in); } \
  base::Result<std::string> XXX_Marshal(const T& m, std::string buf, bool deterministic);       \
  void XXX_Merge(T& m, const T& src);                                                           \
  inline size_t XXX_Size(const T& m) { return Size(m); }                                        \
  inline void XXX_DiscardUnknown(T&) {}                                                        \
  template <class R>                                                                            \
    requires std::is_same_v<R, T>                                                               \
  MessageType Registered(std::string_view name) {                                               \
    return {name,                                                                               \
            false,                                                                              \
            [] { return static_cast<void*>(new T()); },                                         \
            [](void* p) { delete static_cast<T*>(p); },                                         \
            [](void* p, std::span<const uint8_t> in) { return Unmarshal(*static_cast<T*>(p), in); }, \
            [](const void* p) { return Marshal(*static_cast<const T*>(p)); },                   \
            [](const void* p) { return String(static_cast<const T*>(p)); },                     \
            [](const void* a, const void* b) { return *static_cast<const T*>(a) == *static_cast<const T*>(b); }}; \
  }

// The operations that only hand over to Size and MarshalToSizedBuffer.
#define QEL_PB_DEFINE(T)                                                                         \
  base::Result<std::string> XXX_Marshal(const T& m, std::string buf, bool) {                     \
    return ::packaging::pb::detail::MarshalInto(                                                 \
        Size(m), [&m](std::span<uint8_t> b) { return MarshalToSizedBuffer(m, b); }, std::move(buf)); \
  }                                                                                              \
  base::Result<std::string> Marshal(const T& m) { return XXX_Marshal(m, std::string(), true); }  \
  base::Result<size_t> MarshalTo(const T& m, std::span<uint8_t> buf) {                           \
    const size_t n = Size(m);                                                                    \
    if (buf.size() < n) return ::packaging::wire::Filler::Overrun();                             \
    return MarshalToSizedBuffer(m, buf.first(n));                                                \
  }                                                                                              \
  void XXX_Merge(T& m, const T& src) {                                                           \
    base::Result<std::string> b = Marshal(src);                                                  \
    if (b.ok()) (void)Unmarshal(m, ::packaging::pb::Bytes(*b));                                  \
  }

namespace packaging::pb::detail {

// One buffer of exactly the size; the fill must come out at that size.
template <class Fill>
base::Result<std::string> MarshalInto(size_t n, Fill fill, std::string out) {
  out.resize(n);
  base::Result<size_t> r = fill(std::span<uint8_t>(reinterpret_cast<uint8_t*>(out.data()), n));
  if (!r.ok()) return r.error();
  if (*r != n) return wire::Filler::Overrun();
  return out;
}

}  // namespace packaging::pb::detail
