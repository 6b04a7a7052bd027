#include "packaging/platform.h"

#include <cstring>

#include "base/digit_pairs.h"
#include "base/duration.h"
#include "base/format.h"
#include "base/time.h"

namespace packaging::pb {
namespace {

[[gnu::always_inline]] inline const wire::Errors& Errs() {
  static const wire::Errors e = wire::NewErrors();
  return e;
}

// The text of a duration as nanoseconds; empty text is zero.
base::Result<int64_t> Nanos(const kube::meta::Duration& d) {
  if (d.value.empty()) return int64_t{0};
  base::Result<base::Duration> p = base::ParseDuration(d.value);
  if (!p.ok()) return base::Errorf("proto: invalid duration %q", d.value);
  return p->Nanoseconds();
}

struct Stamp {
  int64_t seconds = 0;
  int64_t nanos = 0;
};

constexpr int64_t kSecondsPerDay = 86400;

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
constexpr int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  return era * 146097 + yoe * 365 + yoe / 4 - yoe / 100 + doy - 719468;
}

// Two or four decimal digits at s; -1 when one is not a digit.
int Digits(const char* s, int n) {
  int v = 0;
  for (int i = 0; i < n; ++i) {
    unsigned d = static_cast<unsigned char>(s[i]) - '0';
    if (d > 9) return -1;
    v = v * 10 + static_cast<int>(d);
  }
  return v;
}

// The common "2006-01-02T15:04:05Z" form read without the general parser;
// false for anything else, which the general parser then reads.
bool QuickStamp(std::string_view v, Stamp& out) {
  if (v.size() != 20 || v[4] != '-' || v[7] != '-' || v[10] != 'T' || v[13] != ':' || v[16] != ':' || v[19] != 'Z') {
    return false;
  }
  const int year = Digits(&v[0], 4), month = Digits(&v[5], 2), day = Digits(&v[8], 2);
  const int hour = Digits(&v[11], 2), minute = Digits(&v[14], 2), second = Digits(&v[17], 2);
  if (year < 0 || month < 1 || month > 12 || day < 1 || hour < 0 || hour > 23 || minute < 0 || minute > 59 ||
      second < 0 || second > 59) {
    return false;
  }
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
  if (day > kDays[month - 1] + (month == 2 && leap ? 1 : 0)) return false;
  out.seconds = DaysFromCivil(year, month, day) * kSecondsPerDay + hour * 3600 + minute * 60 + second;
  out.nanos = 0;
  return true;
}

// Writes `v` as `n` decimal digits ending just before `end`.
void PutDigits(char* end, int64_t v, int n) {
  for (int i = 0; i < n; ++i) {
    *--end = static_cast<char>('0' + v % 10);
    v /= 10;
  }
}

// The text of an instant in years 1 to 9999, in UTC, with the fraction of a
// second (trailing zeros trimmed) only when it is not zero.
void FormatStamp(const Stamp& s, std::string& out) {
  // Counted from 0001-01-01 every step stays at or above zero, so the
  // arithmetic is unsigned and the divisions by constants are multiplies.
  constexpr int64_t kSecondsBefore1970 = 62135596800;
  const uint64_t since = static_cast<uint64_t>(s.seconds + kSecondsBefore1970);
  const uint64_t days = since / kSecondsPerDay;
  const uint32_t secs = static_cast<uint32_t>(since - days * kSecondsPerDay);
  // The civil date from days since 0000-03-01 (a year that ends with
  // February), each step an affine map and a split into quotient and rest.
  const uint32_t n1 = 4 * (static_cast<uint32_t>(days) + 306) + 3;
  const uint32_t century = n1 / 146097;
  const uint32_t n2 = (n1 % 146097) | 3;
  const uint64_t p2 = uint64_t{2939745} * n2;
  const uint32_t yoc = static_cast<uint32_t>(p2 >> 32);
  const uint32_t doy = static_cast<uint32_t>(p2) / 2939745 / 4;
  const uint32_t n3 = 2141 * doy + 197913;
  const bool jan_feb = doy >= 306;
  const uint32_t year = 100 * century + yoc + jan_feb;
  const uint32_t month = (n3 >> 16) - (jan_feb ? 12 : 0);
  const uint32_t day = (n3 & 0xffff) / 2141 + 1;
  char buf[32] = "0000-00-00T00:00:00";
  base::PutDigitPair(buf, year / 100);
  base::PutDigitPair(buf + 2, year % 100);
  base::PutDigitPair(buf + 5, month);
  base::PutDigitPair(buf + 8, day);
  base::PutDigitPair(buf + 11, secs / 3600);
  base::PutDigitPair(buf + 14, secs / 60 % 60);
  base::PutDigitPair(buf + 17, secs % 60);
  size_t n = 19;
  if (s.nanos != 0) {
    buf[n++] = '.';
    PutDigits(buf + n + 9, s.nanos, 9);
    n += 9;
    while (buf[n - 1] == '0') --n;
  }
  buf[n++] = 'Z';
  if (n > out.capacity()) {
    out = std::string(buf, n);  // at its size, not the string's doubled room
  } else {
    out.assign(buf, n);
  }
}

base::Result<Stamp> StampOf(const kube::meta::Time& t) {
  if (t.value.empty()) return Stamp{};
  if (Stamp quick; QuickStamp(t.value, quick)) return quick;
  base::Result<base::Time> p = base::ParseRFC3339(t.value);
  if (!p.ok()) return base::Errorf("proto: invalid time %q", t.value);
  return Stamp{p->Unix(), p->Nanosecond()};
}

// The message loop: `field` handles a declared field at the reader (and
// returns true), or returns false to have it passed over.
template <class Field>
base::Error Fields(std::span<const uint8_t> in, std::string_view message, Field field) {
  wire::Reader r(in, Errs());
  while (!r.done()) {
    const size_t start = r.pos();
    int32_t num = 0;
    int wt = 0;
    BASE_RETURN_IF_ERROR(r.Key(num, wt));
    if (wt == 4) return wire::EndGroupForNonGroup(message);
    if (num <= 0) return wire::IllegalTag(message, num, wt);
    base::Error err;
    if (!field(num, wt, r, err)) err = r.Skip(start, r.size());
    BASE_RETURN_IF_ERROR(err);
  }
  return {};
}

// A message whose fields are all varints; `slot` gives a declared field's place.
template <class Slot>
base::Error VarintFields(std::span<const uint8_t> in, std::string_view message, Slot slot) {
  return Fields(in, message, [&](int32_t num, int wt, wire::Reader& r, base::Error& err) {
    int64_t* v = slot(num);
    if (v == nullptr) return false;
    err = wt != 0 ? wire::WrongWireType(wt, num == 1 ? "Seconds" : "Nanos") : r.VarintInto(*v);
    return true;
  });
}

}  // namespace

size_t Size(const kube::meta::Duration& m) {
  base::Result<int64_t> ns = Nanos(m);
  return 1 + wire::SovGenerated(static_cast<uint64_t>(ns.ok() ? *ns : 0));
}

bool Fill(const kube::meta::Duration& m, wire::Filler& f) {
  base::Result<int64_t> ns = Nanos(m);
  if (!ns.ok()) return f.Fail(ns.error());
  return f.Int64(0x08, *ns);
}

base::Error Unmarshal(kube::meta::Duration& m, std::span<const uint8_t> in) {
  base::Result<int64_t> now = Nanos(m);
  int64_t ns = now.ok() ? *now : 0;
  bool seen = false;
  base::Error err = VarintFields(in, "Duration", [&](int32_t field) -> int64_t* {
    if (field != 1) return nullptr;
    seen = true;
    return &ns;
  });
  if (!err.ok()) return err;
  if (!seen) {
    // A decoded duration holds its text, also when the message was empty.
    if (m.value.empty()) m.value = base::Duration(0).String();
    return {};
  }
  // Only a span whose text reads back as the same span is kept.
  kube::meta::Duration d{base::Duration(ns).String()};
  base::Result<int64_t> back = Nanos(d);
  if (!back.ok() || *back != ns) return base::Error("proto: duration out of range");
  m = std::move(d);
  return {};
}

std::string String(const kube::meta::Duration* m) {
  if (m == nullptr) return "nil";
  base::Result<int64_t> ns = Nanos(*m);
  return "&Duration{Duration:" + (ns.ok() ? base::Duration(*ns).String() : m->value) + ",}";
}

size_t Size(const kube::meta::Time& m) {
  base::Result<Stamp> s = StampOf(m);
  if (!s.ok()) return 0;
  size_t n = 0;
  if (s->seconds != 0) n += 1 + wire::SovGenerated(static_cast<uint64_t>(s->seconds));
  if (s->nanos != 0) n += 1 + wire::SovGenerated(static_cast<uint64_t>(s->nanos));
  return n;
}

bool Fill(const kube::meta::Time& m, wire::Filler& f) {
  base::Result<Stamp> s = StampOf(m);
  if (!s.ok()) return f.Fail(s.error());
  if (s->nanos != 0) f.Int64(0x10, s->nanos);
  if (s->seconds != 0) f.Int64(0x08, s->seconds);
  return f.ok();
}

// A varint of at most nine bytes (no overflow possible) at `p`, which must
// end before `end`; false for anything else.
bool ShortVarint(const uint8_t*& p, const uint8_t* end, int64_t& v) {
  uint64_t x = 0;
  for (unsigned shift = 0; shift < 63 && p < end; shift += 7) {
    const uint8_t b = *p++;
    x |= static_cast<uint64_t>(b & 0x7f) << shift;
    if (b < 0x80) {
      v = static_cast<int64_t>(x);
      return true;
    }
  }
  return false;
}

// The common form of a timestamp decoded into an empty one: the seconds
// field, then perhaps the nanoseconds field, and nothing else.
bool QuickTimestamp(std::span<const uint8_t> in, Stamp& s) {
  const uint8_t* p = in.data();
  const uint8_t* const end = p + in.size();
  // Every instant from 1978 to 3058 takes five bytes of seconds: read them
  // with one test of the length and of the continuation bits.
  if (in.size() >= 6 && p[0] == 0x08 && (p[1] & p[2] & p[3] & p[4]) >= 0x80 && p[5] < 0x80) {
    s.seconds = static_cast<int64_t>((p[1] & 0x7fu) | (p[2] & 0x7fu) << 7 | (p[3] & 0x7fu) << 14 |
                                     (p[4] & 0x7fu) << 21 | uint64_t{p[5]} << 28);
    p += 6;
  } else if (p == end || *p++ != 0x08 || !ShortVarint(p, end, s.seconds)) {
    return false;
  }
  if (p != end && (*p++ != 0x10 || !ShortVarint(p, end, s.nanos))) return false;
  return p == end;
}

base::Error Unmarshal(kube::meta::Time& m, std::span<const uint8_t> in) {
  Stamp s;
  if (!m.value.empty() || !QuickTimestamp(in, s)) {
    base::Result<Stamp> now = StampOf(m);
    s = now.ok() ? *now : Stamp{};
    bool seen = false;
    base::Error err = VarintFields(in, "Timestamp", [&](int32_t field) -> int64_t* {
      if (field != 1 && field != 2) return nullptr;
      seen = true;
      return field == 1 ? &s.seconds : &s.nanos;
    });
    if (!err.ok() || !seen) return err;
  }
  if (s.seconds == 0 && s.nanos == 0) {
    m.value.clear();
    return {};
  }
  // Years 1 to 9999, the range of the text form.
  constexpr int64_t kFirst = -62135596800, kLast = 253402300799;
  if (s.seconds < kFirst || s.seconds > kLast || s.nanos < 0 || s.nanos > 999999999) {
    return base::Error("proto: timestamp out of range");
  }
  FormatStamp(s, m.value);
  return {};
}

std::string String(const kube::meta::Time* m) {
  if (m == nullptr) return "nil";
  base::Result<Stamp> s = StampOf(*m);
  base::Time t = s.ok() && !m->value.empty() ? base::Time::Unix(s->seconds, s->nanos) : base::Time();
  // Date, time of day (fraction only when not zero), offset and zone.
  std::string text = t.FormatRFC3339Nano();
  std::string date = text.substr(0, 10), clock = text.substr(11);
  if (size_t z = clock.find_first_of("Z+-"); z != std::string::npos) clock.resize(z);
  return date + " " + clock + " +0000 UTC";
}

size_t Size(const meta::RawExtension& m) { return m.Raw.empty() ? 0 : wire::Delimited(m.Raw.size()); }

bool Fill(const meta::RawExtension& m, wire::Filler& f) {
  if (!m.Raw.empty()) f.String(0x0a, {reinterpret_cast<const char*>(m.Raw.data()), m.Raw.size()});
  return f.ok();
}

// The platform records' MarshalToSizedBuffer: their fill on a buffer of their own.
template <class T>
base::Result<size_t> FillBuffer(const T& m, std::span<uint8_t> buf) {
  wire::Filler f(buf);
  if (!Fill(m, f)) return f.error();
  return f.written();
}

base::Result<size_t> MarshalToSizedBuffer(const kube::meta::Duration& m, std::span<uint8_t> buf) {
  return FillBuffer(m, buf);
}
base::Result<size_t> MarshalToSizedBuffer(const kube::meta::Time& m, std::span<uint8_t> buf) {
  return FillBuffer(m, buf);
}
base::Result<size_t> MarshalToSizedBuffer(const meta::RawExtension& m, std::span<uint8_t> buf) {
  return FillBuffer(m, buf);
}

base::Error Unmarshal(meta::RawExtension& m, std::span<const uint8_t> in) {
  return Fields(in, "RawExtension", [&m](int32_t num, int wt, wire::Reader& r, base::Error& err) {
    if (num != 1) return false;
    size_t end = 0;
    err = wt != 2 ? wire::WrongWireType(wt, "Raw") : r.Length(end);
    if (err.ok()) {
      m.Raw.assign(r.data() + r.pos(), r.data() + end);
      r.Seek(end);
    }
    return true;
  });
}

std::string String(const meta::RawExtension* m) {
  if (m == nullptr) return "nil";
  return "&RawExtension{Raw:" + wire::TextBytes(m->Raw) + ",}";
}

}  // namespace packaging::pb
