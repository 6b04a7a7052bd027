#include "packaging/wire.h"

#include <algorithm>
#include <limits>
#include <tuple>

#include "base/format.h"
#include "base/gzip.h"

namespace packaging::wire {

namespace {
constexpr uint64_t kMaxLen = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
}  // namespace

const base::Error& ErrUnexpectedEOF() {
  static const base::Error e("unexpected EOF");
  return e;
}

Errors NewErrors() {
  return {base::Error("proto: negative length found during unmarshaling"), base::Error("proto: integer overflow"),
          base::Error("proto: unexpected end of group")};
}

bool Filler::LongVarint(uint64_t v) {
  size_t k = SovGenerated(v);
  if (!ok_ || k > p_) return ok_ = false;
  p_ = EncodeVarintGenerated({buf_, n_}, p_, v);
  return true;
}

bool Filler::Raw(std::string_view s) {
  if (!ok_ || s.size() > p_) return ok_ = false;
  p_ -= s.size();
  if (!s.empty()) std::memcpy(buf_ + p_, s.data(), s.size());  // std::copy from char goes byte by byte
  return true;
}

base::Error Filler::Overrun() {
  return base::Error("proto: buffer too small for the encoding (record changed after sizing?)");
}

size_t EncodeVarintGenerated(std::span<uint8_t> buf, size_t offset, uint64_t v) {
  offset -= SovGenerated(v);
  size_t base = offset;
  while (v >= 0x80) {
    buf[offset++] = static_cast<uint8_t>(v | 0x80);
    v >>= 7;
  }
  buf[offset] = static_cast<uint8_t>(v);
  return base;
}

// Byte k adds its low seven bits at shift 7k; `merge` sees the value so far
// after each byte.
template <class Merge>
base::Error ReadVarint(const uint8_t* d, size_t n, size_t& p, const Errors& errs, Merge merge) {
  uint64_t v = 0;
  for (unsigned shift = 0;; shift += 7) {
    if (shift >= 64) return errs.overflow;
    if (p >= n) return ErrUnexpectedEOF();
    uint8_t b = d[p++];
    v |= static_cast<uint64_t>(b & 0x7f) << shift;
    merge(v);
    if (b < 0x80) return {};
  }
}

base::Error Reader::Varint(uint64_t& v) {
  v = 0;
  return ReadVarint(d_, n_, p_, *errs_, [&v](uint64_t x) { v = x; });
}

base::Error Reader::LongVarintInto(int64_t& v) {
  v = 0;
  return ReadVarint(d_, n_, p_, *errs_, [&v](uint64_t x) { v = static_cast<int64_t>(x); });
}

base::Error Reader::LongKey(int32_t& field, int& wire) {
  uint64_t k = 0;
  BASE_RETURN_IF_ERROR(Varint(k));
  wire = static_cast<int>(k & 7);
  field = static_cast<int32_t>(static_cast<uint32_t>(k >> 3));
  return {};
}

base::Error Reader::LongLength(size_t limit, size_t& end) {
  if (p_ + 1 < n_ && d_[p_] >= 0x80 && d_[p_ + 1] < 0x80) {  // two bytes: a record's usual length
    const size_t len = (d_[p_] & 0x7fu) | size_t{d_[p_ + 1]} << 7;
    p_ += 2;
    if (p_ > limit || len > limit - p_) return ErrUnexpectedEOF();
    end = p_ + len;
    return {};
  }
  uint64_t len = 0;
  BASE_RETURN_IF_ERROR(Varint(len));
  if (len > kMaxLen) return errs_->invalid_length;
  if (len > kMaxLen - p_) return errs_->invalid_length;  // the end would overflow
  if (p_ + len > limit) return ErrUnexpectedEOF();
  end = p_ + static_cast<size_t>(len);
  return {};
}

void Reader::LongText(size_t end, std::string& out) const {
  // Built at its size and moved in: cheaper than growing the string, which
  // also rounds its room up.
  out = std::string(reinterpret_cast<const char*>(d_ + p_), end - p_);
}

base::Error Reader::Skip(size_t start, size_t limit) {
  base::Result<size_t> n = SkipGenerated({d_ + start, n_ - start}, *errs_);
  if (!n.ok()) return n.error();
  if (*n > kMaxLen - start) return errs_->invalid_length;
  if (start + *n > limit) return ErrUnexpectedEOF();
  p_ = start + *n;
  return {};
}

size_t CountKey(const Reader& r, size_t start, uint8_t key) {
  const uint8_t* d = r.data();
  const size_t n = r.size();
  size_t count = 0;
  size_t p = start;
  // Reads a varint at p; false at the end of the input or past ten bytes.
  auto varint = [&](uint64_t& v) {
    if (p < n && d[p] < 0x80) {  // the common one-byte form
      v = d[p++];
      return true;
    }
    v = 0;
    for (unsigned shift = 0; shift < 64; shift += 7) {
      if (p >= n) return false;
      uint8_t b = d[p++];
      v |= static_cast<uint64_t>(b & 0x7f) << shift;
      if (b < 0x80) return true;
    }
    return false;
  };
  while (p < n) {
    uint64_t k = 0, v = 0;
    if (!varint(k)) break;
    if (k == key) ++count;
    switch (k & 7) {
      case 0:
        if (!varint(v)) return count;
        break;
      case 1: v = 8; break;
      case 2:
        if (!varint(v)) return count;
        break;
      case 5: v = 4; break;
      default: return count;  // groups and bad wire types end the hint
    }
    if ((k & 7) != 0) {
      if (v > n - p) return count;
      p += static_cast<size_t>(v);
    }
  }
  return count;
}

base::Result<size_t> SkipGenerated(std::span<const uint8_t> in, const Errors& errs) {
  Reader r(in, errs);
  uint64_t depth = 0;
  // Positions are kept as unsigned 64-bit counts and compared with the
  // signed limit, so an advance past it is the invalid-length error.
  uint64_t p = 0;
  while (p < in.size()) {
    r.Seek(static_cast<size_t>(p));
    uint64_t key = 0;
    BASE_RETURN_IF_ERROR(r.Varint(key));
    p = r.pos();
    int wire = static_cast<int>(key & 7);
    switch (wire) {
      case 0: {
        uint64_t ignored = 0;
        BASE_RETURN_IF_ERROR(r.Varint(ignored));
        p = r.pos();
        break;
      }
      case 1: p += 8; break;
      case 2: {
        uint64_t len = 0;
        BASE_RETURN_IF_ERROR(r.Varint(len));
        p = r.pos();
        if (len > kMaxLen) return errs.invalid_length;
        if (len > kMaxLen - p) return errs.invalid_length;
        p += len;
        break;
      }
      case 3: ++depth; break;
      case 4:
        if (depth == 0) return errs.end_of_group;
        --depth;
        break;
      case 5: p += 4; break;
      default: return base::Errorf("proto: illegal wireType %d", wire);
    }
    if (p > kMaxLen) return errs.invalid_length;
    if (depth == 0) return static_cast<size_t>(p);
  }
  return ErrUnexpectedEOF();
}

base::Error EndGroupForNonGroup(std::string_view message) {
  return base::Errorf("proto: %s: wiretype end group for non-group", message);
}

base::Error IllegalTag(std::string_view message, int32_t field, int wire) {
  return base::Errorf("proto: %s: illegal tag %d (wire type %d)", message, field, wire);
}

base::Error WrongWireType(int wire, std::string_view field) {
  return base::Errorf("proto: wrong wireType = %d for field %s", wire, field);
}

void FillMap(Filler& f, uint8_t key, const TextMapT& m) {
  for (auto it = m.rbegin(); it != m.rend(); ++it) {
    size_t before = f.written();
    f.String(0x12, it->second);
    f.String(0x0a, it->first);
    f.Varint(f.written() - before);
    f.Byte(key);
  }
}

namespace {

// The entry as every encoder writes it: short key text then short value
// text, nothing else. False for any other layout, which the general reading
// then takes.
bool PlainEntry(const uint8_t* p, const uint8_t* end, std::string_view& key, std::string_view& value) {
  if (end - p < 4 || p[0] != 0x0a || p[1] >= 0x80) return false;
  const size_t kn = p[1];
  if (static_cast<size_t>(end - p) < 4 + kn) return false;
  const uint8_t* v = p + 2 + kn;
  if (v[0] != 0x12 || v[1] >= 0x80 || static_cast<size_t>(end - v) != 2 + size_t{v[1]}) return false;
  key = {reinterpret_cast<const char*>(p + 2), kn};
  value = {reinterpret_cast<const char*>(v + 2), v[1]};
  return true;
}

}  // namespace

base::Error MapEntry(Reader& r, size_t end, TextMapT& m) {
  std::string_view k, v;
  if (PlainEntry(r.data() + r.pos(), r.data() + end, k, v)) {
    r.Seek(end);
    // Entries arrive in key order from every deterministic encoder: the hint
    // at the end takes such a one with a single comparison and no search. A
    // key already there keeps its entry and takes the new value.
    const size_t before = m.size();
    auto it = m.emplace_hint(m.end(), std::piecewise_construct, std::forward_as_tuple(k), std::forward_as_tuple(v));
    if (m.size() == before) it->second = v;
    return {};
  }
  std::string key, value;
  while (r.pos() < end) {
    const size_t start = r.pos();
    int32_t field = 0;
    int wire = 0;
    BASE_RETURN_IF_ERROR(r.Key(field, wire));
    if (field == 1 || field == 2) {
      // The wire type is not examined: both fields are read as length-delimited.
      size_t e = 0;
      BASE_RETURN_IF_ERROR(r.Length(end, e));
      r.Text(e, field == 1 ? key : value);
      r.Seek(e);
    } else {
      BASE_RETURN_IF_ERROR(r.Skip(start, end));
    }
  }
  // Entries arrive in key order from every deterministic encoder: such a
  // one goes in at the end without a search.
  if (m.empty() || m.rbegin()->first < key) {
    m.emplace_hint(m.end(), std::move(key), std::move(value));
  } else {
    m[std::move(key)] = std::move(value);
  }
  return {};
}

std::string TextList(const std::vector<std::string>& l) {
  std::string s = "[";
  for (size_t i = 0; i < l.size(); ++i) {
    if (i > 0) s += ' ';
    s += l[i];
  }
  return s + "]";
}

std::string TextList(const std::optional<std::vector<std::string>>& l) { return l ? TextList(*l) : "[]"; }

std::string TextMap(const TextMapT& m) {
  std::string s = "map[string]string{";
  for (const auto& [k, v] : m) s += k + ": " + v + ",";
  return s + "}";
}

std::string TextMap(const std::optional<TextMapT>& m) { return m ? TextMap(*m) : TextMap(TextMapT{}); }

std::string TextBytes(const std::vector<uint8_t>& b) {
  std::string s = "[";
  for (size_t i = 0; i < b.size(); ++i) {
    if (i > 0) s += ' ';
    s += std::to_string(b[i]);
  }
  return s + "]";
}

std::string ReplaceFirst(std::string s, std::string_view from, std::string_view to) {
  size_t at = s.find(from);
  if (at != std::string::npos) s.replace(at, from.size(), to);
  return s;
}

std::string Gzip(std::string_view raw) {
  return base::Gzip(raw, base::kGzipBestCompression).value_or(std::string());
}

}  // namespace packaging::wire
