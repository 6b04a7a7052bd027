#include "packaging/platform.h"

#include "base/duration.h"
#include "base/format.h"
#include "base/time.h"

namespace packaging::pb {
namespace {

const wire::Errors& Errs() {
  static const wire::Errors e{base::Error("proto: negative length found during unmarshaling"),
                              base::Error("proto: integer overflow"),
                              base::Error("proto: unexpected end of group")};
  return e;
}

// The text of a duration as nanoseconds; empty text is zero.
base::Result<int64_t> Nanos(const apis::metav1::Duration& d) {
  if (d.value.empty()) return int64_t{0};
  base::Result<base::Duration> p = base::ParseDuration(d.value);
  if (!p.ok()) return base::Errorf("proto: invalid duration %q", d.value);
  return p->Nanoseconds();
}

struct Stamp {
  int64_t seconds = 0;
  int64_t nanos = 0;
};

base::Result<Stamp> StampOf(const apis::metav1::Time& t) {
  if (t.value.empty()) return Stamp{};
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

size_t Size(const apis::metav1::Duration& m) {
  base::Result<int64_t> ns = Nanos(m);
  return 1 + wire::SovGenerated(static_cast<uint64_t>(ns.ok() ? *ns : 0));
}

bool Fill(const apis::metav1::Duration& m, wire::Filler& f) {
  base::Result<int64_t> ns = Nanos(m);
  if (!ns.ok()) return f.Fail(ns.error());
  return f.Int64(0x08, *ns);
}

base::Error Unmarshal(apis::metav1::Duration& m, std::span<const uint8_t> in) {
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
  apis::metav1::Duration d{base::Duration(ns).String()};
  base::Result<int64_t> back = Nanos(d);
  if (!back.ok() || *back != ns) return base::Error("proto: duration out of range");
  m = std::move(d);
  return {};
}

std::string String(const apis::metav1::Duration* m) {
  if (m == nullptr) return "nil";
  base::Result<int64_t> ns = Nanos(*m);
  return "&Duration{Duration:" + (ns.ok() ? base::Duration(*ns).String() : m->value) + ",}";
}

size_t Size(const apis::metav1::Time& m) {
  base::Result<Stamp> s = StampOf(m);
  if (!s.ok()) return 0;
  size_t n = 0;
  if (s->seconds != 0) n += 1 + wire::SovGenerated(static_cast<uint64_t>(s->seconds));
  if (s->nanos != 0) n += 1 + wire::SovGenerated(static_cast<uint64_t>(s->nanos));
  return n;
}

bool Fill(const apis::metav1::Time& m, wire::Filler& f) {
  base::Result<Stamp> s = StampOf(m);
  if (!s.ok()) return f.Fail(s.error());
  if (s->nanos != 0) f.Int64(0x10, s->nanos);
  if (s->seconds != 0) f.Int64(0x08, s->seconds);
  return f.ok();
}

base::Error Unmarshal(apis::metav1::Time& m, std::span<const uint8_t> in) {
  base::Result<Stamp> now = StampOf(m);
  Stamp s = now.ok() ? *now : Stamp{};
  bool seen = false;
  base::Error err = VarintFields(in, "Timestamp", [&](int32_t field) -> int64_t* {
    if (field != 1 && field != 2) return nullptr;
    seen = true;
    return field == 1 ? &s.seconds : &s.nanos;
  });
  if (!err.ok() || !seen) return err;
  if (s.seconds == 0 && s.nanos == 0) {
    m.value.clear();
    return {};
  }
  // Years 1 to 9999, the range of the text form.
  constexpr int64_t kFirst = -62135596800, kLast = 253402300799;
  if (s.seconds < kFirst || s.seconds > kLast || s.nanos < 0 || s.nanos > 999999999) {
    return base::Error("proto: timestamp out of range");
  }
  base::Time t = base::Time::Unix(s.seconds, s.nanos);
  m.value = s.nanos != 0 ? t.FormatRFC3339Nano() : t.FormatRFC3339();
  return {};
}

std::string String(const apis::metav1::Time* m) {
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

base::Result<size_t> MarshalToSizedBuffer(const apis::metav1::Duration& m, std::span<uint8_t> buf) {
  return FillBuffer(m, buf);
}
base::Result<size_t> MarshalToSizedBuffer(const apis::metav1::Time& m, std::span<uint8_t> buf) {
  return FillBuffer(m, buf);
}
base::Result<size_t> MarshalToSizedBuffer(const meta::RawExtension& m, std::span<uint8_t> buf) {
  return FillBuffer(m, buf);
}

base::Error Unmarshal(meta::RawExtension& m, std::span<const uint8_t> in) {
  return Fields(in, "RawExtension", [&m](int32_t num, int wt, wire::Reader& r, base::Error& err) {
    if (num != 1) return false;
    size_t end = 0;
    err = wt != 2 ? wire::WrongWireType(wt, "Raw") : r.Length(r.size(), end);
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
