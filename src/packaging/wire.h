// Protocol-buffer wire primitives shared by the package-management codecs:
// varint sizes, a bounds-checked backward writer for exact-size encoding,
// and a forward reader that reports malformed input with the codec's error
// values.
//
//   wire::Filler f(buf);                 // writes from buf's end towards its start
//   f.String(0x0a, name);                // key 0a, length, bytes
//   if (!f.ok()) return f.Overrun();
//
// Thread-safety: the error sets are built once on first use; everything else
// works on the caller's buffers only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/result.h"

namespace packaging::wire {

// Bytes of the varint form of `v`: 1 to 10.
constexpr size_t SovGenerated(uint64_t v) {
  size_t bits = 64 - static_cast<size_t>(__builtin_clzll(v | 1));
  return (bits + 6) / 7;
}

// Size of a length-delimited field with a one-byte key.
constexpr size_t Delimited(size_t n) { return 1 + SovGenerated(n) + n; }

// The shared end-of-input error, "unexpected EOF".
const base::Error& ErrUnexpectedEOF();

// One package's decoding error values; each package has its own.
struct Errors {
  base::Error invalid_length;  // "proto: negative length found during unmarshaling"
  base::Error overflow;        // "proto: integer overflow"
  base::Error end_of_group;    // "proto: unexpected end of group"
};

// A new set of the error values, for a package to keep as its own:
//
//   static const wire::Errors e = wire::NewErrors();
//
// Built out of line, so that a keeper inlined into every decode adds only
// its first-use test there.
Errors NewErrors();

// Writes an encoding backwards into a buffer: every write goes in front of
// the previous one. A write that does not fit fails the filler instead of
// touching memory before the buffer.
class Filler {
 public:
  explicit Filler(std::span<uint8_t> buf) : buf_(buf.data()), p_(buf.size()), n_(buf.size()) {}

  bool ok() const { return ok_; }
  // Stops the fill with a nested encoder's error.
  bool Fail(base::Error e) {
    err_ = std::move(e);
    return ok_ = false;
  }
  // The error of a failed fill: a nested encoder's, else the overrun.
  base::Error error() const { return err_.ok() ? Overrun() : err_; }
  size_t pos() const { return p_; }
  size_t written() const { return n_ - p_; }
  bool Byte(uint8_t b) {
    if (!ok_ || p_ == 0) return ok_ = false;
    buf_[--p_] = b;
    return true;
  }
  bool Varint(uint64_t v) {
    if (v < 0x80) return Byte(static_cast<uint8_t>(v));
    return LongVarint(v);
  }
  bool Raw(std::string_view s);
  // key, length, bytes
  bool String(uint8_t key, std::string_view s) {
    if (s.size() < 0x80 && ok_ && s.size() + 2 <= p_) {  // short text: one bound test
      p_ -= s.size();
      if (!s.empty()) std::memcpy(buf_ + p_, s.data(), s.size());
      buf_[--p_] = static_cast<uint8_t>(s.size());
      buf_[--p_] = key;
      return true;
    }
    return Raw(s) && Varint(s.size()) && Byte(key);
  }
  bool Bool(uint8_t key, bool v) { return Byte(v ? 1 : 0) && Byte(key); }
  bool Int64(uint8_t key, int64_t v) { return Varint(static_cast<uint64_t>(v)) && Byte(key); }

  // The error of a filler that ran out of room.
  static base::Error Overrun();

 private:
  bool LongVarint(uint64_t v);
  uint8_t* buf_;
  size_t p_;
  size_t n_;
  bool ok_ = true;
  base::Error err_;
};

// Encodes `v` so that its last byte sits just before `offset`; returns the
// position of its first byte.
size_t EncodeVarintGenerated(std::span<uint8_t> buf, size_t offset, uint64_t v);

// Reads a message's fields from the front of its bytes.
class Reader {
 public:
  Reader(std::span<const uint8_t> in, const Errors& errs) : d_(in.data()), n_(in.size()), errs_(&errs) {}

  bool done() const { return p_ >= n_; }
  size_t pos() const { return p_; }
  size_t size() const { return n_; }
  const uint8_t* data() const { return d_; }
  void Seek(size_t p) { p_ = p; }
  const Errors& errs() const { return *errs_; }

  // A varint as a bool: any value but zero is true.
  [[gnu::always_inline]] base::Error Bool(bool& v) {
    if (p_ < n_ && d_[p_] < 0x80) {  // the one byte every encoder writes
      v = d_[p_++] != 0;
      return {};
    }
    uint64_t u = 0;
    BASE_RETURN_IF_ERROR(Varint(u));
    v = u != 0;
    return {};
  }
  // The bytes from the position up to `end`.
  std::span<const uint8_t> Payload(size_t end) const { return {d_ + p_, end - p_}; }
  // Inline for the empty and the in-place cases; the rare growth is a call
  // of its own, so that the common paths keep no frame.
  [[gnu::always_inline]] void Text(size_t end, std::string& out) const {
    const size_t n = end - p_;
    if (n == 0) {
      out.clear();
    } else if (n <= out.capacity()) {
      out.clear();  // then an append, which has no overlap to allow for
      out.append(reinterpret_cast<const char*>(d_ + p_), n);
    } else {
      LongText(end, out);
    }
  }
  // A varint; the overflow test comes before the end-of-input test.
  base::Error Varint(uint64_t& v);
  // A varint merged into `v` as its bytes arrive (so a failure leaves the bits read).
  base::Error VarintInto(int64_t& v) {
    if (p_ < n_ && d_[p_] < 0x80) {  // the one byte of a small value
      v = d_[p_++];
      return {};
    }
    return LongVarintInto(v);
  }
  // A key: field number (low 32 bits of key >> 3, signed) and wire type.
  base::Error Key(int32_t& field, int& wire) {
    if (p_ < n_ && d_[p_] < 0x80) {  // the one-byte keys of every declared field
      uint8_t k = d_[p_++];
      wire = k & 7;
      field = k >> 3;
      return {};
    }
    // Through locals, so that the caller's own never has its address taken
    // and stays in a register (and needs no value before the call).
    int32_t f = 0;
    int w = 0;
    base::Error e = LongKey(f, w);
    field = f;
    wire = w;
    return e;
  }
  // A length and the end of its payload within `limit`.
  [[gnu::always_inline]] base::Error Length(size_t limit, size_t& end) {
    if (p_ < n_ && d_[p_] < 0x80) {
      size_t len = d_[p_++];
      if (p_ > limit || len > limit - p_) return ErrUnexpectedEOF();
      end = p_ + len;
      return {};
    }
    size_t e = end;
    base::Error err = LongLength(limit, e);
    end = e;
    return err;
  }
  // A length and the end of its payload within the whole input: the same as
  // Length(size(), end), one test shorter (the position is inside).
  [[gnu::always_inline]] base::Error Length(size_t& end) {
    if (p_ < n_ && d_[p_] < 0x80 && d_[p_] < n_ - p_) {  // one byte, and its payload fits
      end = p_ + 1 + d_[p_];
      ++p_;
      return {};
    }
    if (p_ + 1 < n_ && d_[p_] >= 0x80 && d_[p_ + 1] < 0x80) {  // two bytes: a nested record's usual length
      const size_t len = (d_[p_] & 0x7fu) | size_t{d_[p_ + 1]} << 7;
      if (len <= n_ - p_ - 2) {
        p_ += 2;
        end = p_ + len;
        return {};
      }
    }
    return Length(n_, end);
  }
  // Passes over an undeclared field whose key starts at `start`, within `limit`.
  base::Error Skip(size_t start, size_t limit);

 private:
  base::Error LongKey(int32_t& field, int& wire);
  base::Error LongVarintInto(int64_t& v);
  base::Error LongLength(size_t limit, size_t& end);
  [[gnu::noinline]] void LongText(size_t end, std::string& out) const;

  const uint8_t* d_;
  size_t n_;
  size_t p_ = 0;
  const Errors* errs_;
};

// Fields with the one-byte key `key` from `start` to the reader's end (a
// sizing hint: counting stops at the first malformed field).
size_t CountKey(const Reader& r, size_t start, uint8_t key);

// Room for the entries of a repeated field whose entry at `start` ends at
// `end`: one when another field follows it, else (the entries being written
// together) all the remaining ones, counted.
inline size_t EntriesAt(const Reader& r, size_t start, size_t end, uint8_t key) {
  if (end >= r.size() || r.data()[end] != key) return 1;
  return CountKey(r, start, key);
}

using TextMapT = std::map<std::string, std::string>;

// One map entry per key, in ascending byte order: key text 0a, value text 12.
void FillMap(Filler& f, uint8_t key, const TextMapT& m);
// One map entry from the reader's position up to `end` into `m`.
base::Error MapEntry(Reader& r, size_t end, TextMapT& m);

// The held value of an optional holder, made empty when absent.
template <class H>
auto& Ensure(H& h) {
  return h ? *h : h.emplace();
}
// The held value's address, or nullptr.
template <class H>
auto Ptr(const H& h) -> decltype(&*h) {
  return h ? &*h : nullptr;
}

// Text forms: "[a b]", "map[string]string{k: v,}".
std::string TextList(const std::vector<std::string>& l);
std::string TextList(const std::optional<std::vector<std::string>>& l);
std::string TextMap(const TextMapT& m);
std::string TextMap(const std::optional<TextMapT>& m);
// "[1 2 3]": the decimal values of the bytes.
std::string TextBytes(const std::vector<uint8_t>& b);

// Size of the one field at the start of `in` (key included; a group up to its
// closing end-group key), counting nested groups iteratively.
base::Result<size_t> SkipGenerated(std::span<const uint8_t> in, const Errors& errs);

// "proto: <Message>: wiretype end group for non-group" and the other texts.
base::Error EndGroupForNonGroup(std::string_view message);
base::Error IllegalTag(std::string_view message, int32_t field, int wire);
base::Error WrongWireType(int wire, std::string_view field);

// The first occurrence of `from` in `s` replaced by `to`.
std::string ReplaceFirst(std::string s, std::string_view from, std::string_view to);

// `s` without its first "&".
inline std::string StripAmp(std::string s) { return ReplaceFirst(std::move(s), "&", ""); }

// The gzip stream of `raw` at the best compression; empty when compression fails.
std::string Gzip(std::string_view raw);

}  // namespace packaging::wire
