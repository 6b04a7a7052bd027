/*
 * Arithmetic, comparison, hashing, parsing and formatting for integers held either inline as
 * 32-bit values or in reference-counted GMP objects. The basic arithmetic tries 32-bit operands
 * first, then 64-bit operands with overflow checks, and falls back to GMP through BigOp. Results
 * pass through FromInt64 or Canon, which move a number back inline when it fits; equality, hashing
 * and AsInt32 rely on this single representation. Big objects and their limb buffers are recycled
 * in a per-thread cache that the BigIntObject constructor, destructor, operator new and operator
 * delete share.
 */
#include "starlark/int.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <limits>

namespace starlark {

namespace {

bool InSmallRange(int64_t x) { return x >= std::numeric_limits<int32_t>::min() && x <= std::numeric_limits<int32_t>::max(); }

// Returns the canonical form of a freshly computed big integer.
Int Canon(BigIntObject* r) {
  // Takes over r: it is either deleted here once its value is copied inline, or handed on to the
  // returned Int. The caller must not touch r afterwards.
  if (mpz_fits_sint_p(r->z)) {
    int32_t v = int32_t(mpz_get_si(r->z));
    delete r;
    return Int(Value::SmallInt(v));
  }
  return Int(Value::Adopt(r));
}

// A read-only GMP view of an Int: the held big integer, or a view of a
// small one over a limb on the stack (no allocation).
class MpzView {
 public:
  // The view borrows from x, so x must outlive it. For a small -5 the limb holds the magnitude 5
  // and the size argument -1 carries the sign; zero gets size 0, as GMP requires of a normalized
  // number.
  explicit MpzView(const Int& x) {
    if (x.IsSmall()) {
      int64_t v = x.Small();
      limb_ = mp_limb_t(v < 0 ? -v : v);
      p_ = mpz_roinit_n(tmp_, &limb_, v < 0 ? -1 : v > 0 ? 1 : 0);
    } else {
      p_ = x.Big();
    }
  }
  // A copy's p_ would still point into the source view's tmp_ and limb_.
  MpzView(const MpzView&) = delete;
  MpzView& operator=(const MpzView&) = delete;
  mpz_srcptr get() const { return p_; }

 private:
  mpz_t tmp_;
  mp_limb_t limb_ = 0;
  mpz_srcptr p_;
};

// The value of a big integer when it fits in 64 bits.
inline bool BigFits64(mpz_srcptr z, int64_t* out) {
#if GMP_LIMB_BITS == 64
  // One limb at most: read it without calling into the library.
  if (mpz_size(z) > 1) return false;
  // mpz_getlimbn returns 0 for an index past the size, so zero, which has no limbs, needs no case
  // of its own.
  uint64_t mag = mpz_getlimbn(z, 0);
  if (mpz_sgn(z) >= 0) {
    if (mag > uint64_t(INT64_MAX)) return false;
    *out = int64_t(mag);
  } else {
    // The negative side reaches one further: magnitude 2^63 is INT64_MIN. Subtracting from 0 in
    // unsigned arithmetic avoids negating a value that int64_t cannot hold.
    if (mag > uint64_t(INT64_MAX) + 1) return false;
    *out = int64_t(0 - mag);
  }
  return true;
#else
  if (!mpz_fits_slong_p(z)) return false;
  *out = mpz_get_si(z);
  return true;
#endif
}

// The value of an Int when it fits in 64 bits.
inline bool Fits64(const Int& x, int64_t* out) {
  if (x.IsSmall()) {
    *out = x.Small();
    return true;
  }
  return BigFits64(x.Big(), out);
}

// The same for any value: false also for a value that is no integer.
inline bool ValueFits64(const Value& v, int64_t* out) {
  if (v.IsSmallInt()) {
    *out = v.SmallIntValue();
    return true;
  }
  // The kind check must come before the cast, since other kinds of object have no z.
  if (v.kind() != Kind::kInt) return false;
  return BigFits64(static_cast<const BigIntObject*>(v.object())->z, out);
}

// The general path: f computes into a fresh object, so the operands are left unchanged even when x
// and y are the same Int, and Canon shrinks the result if it became small.
template <class F>
Int BigOp(const Int& x, const Int& y, F f) {
  MpzView a(x), b(y);
  auto* r = new BigIntObject();
  f(r->z, a.get(), b.get());
  return Canon(r);
}

// Spare big integer objects and limb buffers of this thread.
struct BigIntCache {
  static constexpr int kMax = 64;
  // Integers that grew beyond this many limbs are cleared rather than kept, which bounds what an
  // idle thread holds on to.
  static constexpr int kMaxLimbs = 4;
  // Raw memory of objects already destroyed; operator new hands it out again and the constructor
  // runs on it afresh.
  void* objects[kMax];
  int nobjects = 0;
  // Initialized GMP integers held by value. Copying the struct in or out moves ownership of its
  // limbs, so exactly one side may clear them.
  __mpz_struct spare[kMax];
  int nspare = 0;
};
thread_local BigIntCache* tls_bigint_cache = nullptr;
// Set when the thread's cache has been destroyed. Big integers that die later in thread exit then
// go straight to GMP and free. Being a plain bool, it stays readable after the owner's destructor
// has run.
thread_local bool tls_bigint_cache_gone = false;

struct BigIntCacheOwner {
  BigIntCache cache;
  ~BigIntCacheOwner() {
    for (int i = 0; i < cache.nobjects; i++) std::free(cache.objects[i]);
    for (int i = 0; i < cache.nspare; i++) mpz_clear(&cache.spare[i]);
    cache.nobjects = cache.nspare = 0;
    // Both variables must change: the null pointer sends Cache() to InitCache, and the flag makes
    // that return null instead of the destroyed owner.
    tls_bigint_cache = nullptr;
    tls_bigint_cache_gone = true;
  }
};

[[gnu::noinline]] BigIntCache* InitCache() {
  if (tls_bigint_cache_gone) return nullptr;
  thread_local BigIntCacheOwner owner;
  tls_bigint_cache = &owner.cache;
  return tls_bigint_cache;
}

// May return null during thread exit, so callers need a path without the cache. The plain pointer
// keeps the common case free of the owner's initialization check.
inline BigIntCache* Cache() {
  BigIntCache* c = tls_bigint_cache;
  return c ? c : InitCache();
}

}  // namespace

BigIntObject::BigIntObject() : Object(Kind::kInt, kComparable | kHasUnary) {
  BigIntCache* c = Cache();
  if (c && c->nspare > 0) {
    z[0] = c->spare[--c->nspare];
    z[0]._mp_size = 0;  // the value 0, keeping the limbs
  } else {
    mpz_init(z);
  }
}

BigIntObject::~BigIntObject() {
  BigIntCache* c = Cache();
  // A buffer with no limbs allocated is not worth keeping, and leaving it out means that each
  // spare has at least one limb, which FromInt64 can use directly.
  if (c && c->nspare < BigIntCache::kMax && z->_mp_alloc > 0 && z->_mp_alloc <= BigIntCache::kMaxLimbs) {
    c->spare[c->nspare++] = z[0];
  } else {
    mpz_clear(z);
  }
}

void* BigIntObject::operator new(size_t n) {
  BigIntCache* c = Cache();
  if (c && n == sizeof(BigIntObject) && c->nobjects > 0) return c->objects[--c->nobjects];
  void* p = std::malloc(sizeof(BigIntObject));
  if (!p) throw std::bad_alloc();
  return p;
}

// Runs after the destructor has already passed on or cleared the limbs, so just the object's own
// memory is left to recycle.
[[gnu::noinline]] void BigIntObject::operator delete(void* p) {
  BigIntCache* c = Cache();
  if (c && c->nobjects < BigIntCache::kMax) {
    c->objects[c->nobjects++] = p;
    return;
  }
  std::free(p);
}

BigInt::BigInt(int64_t v) { mpz_init_set_si(z, v); }

Int Int::FromInt64(int64_t x) {
  if (InSmallRange(x)) return Int(Value::SmallInt(int32_t(x)));
  auto* r = new BigIntObject();
#if GMP_LIMB_BITS == 64
  if (r->z[0]._mp_alloc >= 1) {
    // A recycled integer has a limb: store the magnitude directly.
    r->z[0]._mp_d[0] = x < 0 ? 0 - uint64_t(x) : uint64_t(x);
    // The sign of _mp_size is the sign of the number. One limb is exact here because x lies
    // outside the 32-bit range and so is not zero.
    r->z[0]._mp_size = x < 0 ? -1 : 1;
    return Int(Value::Adopt(r));
  }
#endif
  mpz_set_si(r->z, x);
  return Int(Value::Adopt(r));
}

Int Int::FromUint64(uint64_t x) {
  if (x <= uint64_t(std::numeric_limits<int32_t>::max())) return Int(Value::SmallInt(int32_t(x)));
  auto* r = new BigIntObject();
  mpz_set_ui(r->z, x);
  return Int(Value::Adopt(r));
}

std::optional<Int> Int::Parse(std::string_view digits, int base) {
  if (digits.empty() || base < 2 || base > 36) return std::nullopt;
  int64_t small = 0;
  bool fits = true;
  for (char c : digits) {
    int d;
    if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (c >= 'a' && c <= 'z') {
      d = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'Z') {
      d = c - 'A' + 10;
    } else {
      return std::nullopt;
    }
    if (d >= base) return std::nullopt;
    if (fits) {
      // This cannot overflow: small is at most 2^31 - 1 beforehand, and multiplying by 36 and
      // adding 35 stays far inside 64 bits. Once the value passes the inline range, accumulation
      // stops but the loop goes on checking digits.
      small = small * base + d;
      if (small > std::numeric_limits<int32_t>::max()) fits = false;
    }
  }
  if (fits) return Int(Value::SmallInt(int32_t(small)));
  std::string s(digits);
  auto* r = new BigIntObject();
  // The loop has already rejected signs and blanks, some of which mpz_set_str would accept.
  if (mpz_set_str(r->z, s.c_str(), base) != 0) {
    delete r;
    return std::nullopt;
  }
  return Canon(r);
}

Int Int::FromFiniteFloat(double f) {
  double t = std::trunc(f);
  // The bounds are -2^63 and 2^63, both exact as doubles. The upper one is exclusive because
  // casting 2^63 to int64_t is undefined.
  if (t >= -9223372036854775808.0 && t < 9223372036854775808.0) return FromInt64(int64_t(t));
  auto* r = new BigIntObject();
  mpz_set_d(r->z, t);
  return Canon(r);
}

std::optional<int64_t> Int::Int64() const {
  if (IsSmall()) return Small();
  if (mpz_fits_slong_p(Big())) return int64_t(mpz_get_si(Big()));
  return std::nullopt;
}

std::optional<uint64_t> Int::Uint64() const {
  if (IsSmall()) {
    if (Small() < 0) return std::nullopt;
    return uint64_t(Small());
  }
  // The bit count is taken of the magnitude, so the sign has to be ruled out separately.
  if (mpz_sgn(Big()) < 0 || mpz_sizeinbase(Big(), 2) > 64) return std::nullopt;
  return uint64_t(mpz_get_ui(Big()));
}

int Int::Sign() const {
  if (IsSmall()) return (Small() > 0) - (Small() < 0);
  return mpz_sgn(Big());
}

double Int::Float() const {
  if (IsSmall()) return double(Small());
  mpz_srcptr z = Big();
  size_t n = mpz_sizeinbase(z, 2);
  BigInt mag;
  mpz_abs(mag.z, z);
  double d;
  if (n <= 64) {
    d = double(uint64_t(mpz_get_ui(mag.z)));
  } else {
    // Keep the top 64 bits and fold every lower bit into a sticky bit, so
    // that the hardware conversion rounds to nearest, ties to even.
    size_t shift = n - 64;
    BigInt top;
    mpz_tdiv_q_2exp(top.z, mag.z, shift);
    uint64_t m = mpz_get_ui(top.z);
    // Example: 2^65 + 2^12 + 1 has 66 bits, so shift is 2 and m is 2^63 + 2^10, exactly halfway
    // between two doubles. The lost 1 sets the sticky bit, so m rounds up and the result is 2^65 +
    // 2^13; without it the tie would go to 2^65.
    if (mpz_scan1(mag.z, 0) < shift) m |= 1;
    d = std::ldexp(double(m), int(shift));
  }
  return mpz_sgn(z) < 0 ? -d : d;
}

std::string Int::String() const { return Format('d'); }

std::string Int::Format(char verb) const {
  int base = 10;
  bool upper = false;
  switch (verb) {
    case 'o': base = 8; break;
    case 'x': base = 16; break;
    case 'X': base = 16; upper = true; break;
    case 'b': base = 2; break;
    default: break;
  }
  if (IsSmall() && base == 10) return std::to_string(Small());
  MpzView v(*this);
  // The two extra bytes are for a minus sign and the terminating NUL. mpz_sizeinbase may also
  // overestimate by one digit, hence the resize to the real length below.
  std::string s(mpz_sizeinbase(v.get(), base) + 2, '\0');
  // A negative base asks GMP for upper-case digits. Negative numbers print as a sign and
  // magnitude, so -255 with 'x' gives "-ff".
  mpz_get_str(s.data(), upper ? -base : base, v.get());
  s.resize(std::strlen(s.c_str()));
  return s;
}

uint32_t Int::Hash() const {
  // Inline and big values can use different formulas because a number has one form, so equal
  // numbers take the same branch. The product wraps and its low 32 bits are kept.
  if (IsSmall()) return uint32_t((uint64_t(int64_t(Small())) + 3) * 12582917u);
  // Every bit of the magnitude counts (the sign does not): keys that differ
  // only above bit 32, as multiples of 2^32 do, must not all hash alike.
  const mpz_srcptr z = Big();
  uint64_t h = 3;
  for (size_t i = 0, n = mpz_size(z); i < n; i++) {
    h = (h ^ uint64_t(mpz_getlimbn(z, mp_size_t(i)))) * 0x9e3779b97f4a7c15u;
    h ^= h >> 29;
  }
  return uint32_t(h ^ (h >> 32));
}

int Int::Cmp(const Int& y) const {
  if (IsSmall() && y.IsSmall()) return (Small() > y.Small()) - (Small() < y.Small());
  int c;
  if (IsSmall()) {
    // GMP takes the big operand first, so the comparison is made the wrong way round and its sign
    // flipped.
    c = -mpz_cmp_si(y.Big(), Small());
  } else if (y.IsSmall()) {
    c = mpz_cmp_si(Big(), y.Small());
  } else {
    c = mpz_cmp(Big(), y.Big());
  }
  return (c > 0) - (c < 0);
}

int Int::CmpFloat(double f) const {
  if (IsSmall()) {
    double d = Small();  // exact
    return (d > f) - (d < f);
  }
  int c = mpz_cmp_d(Big(), f);  // exact, infinities included
  return (c > 0) - (c < 0);
}

Int Int::Add(const Int& y) const {
  // Two 32-bit operands cannot overflow a 64-bit sum, so no check is needed.
  if (IsSmall() && y.IsSmall()) return FromInt64(int64_t(Small()) + y.Small());
  int64_t a, b, r;
  if (Fits64(*this, &a) && Fits64(y, &b) && !__builtin_add_overflow(a, b, &r)) return FromInt64(r);
  return BigOp(*this, y, [](mpz_ptr r, mpz_srcptr a, mpz_srcptr b) { mpz_add(r, a, b); });
}

Int Int::Sub(const Int& y) const {
  if (IsSmall() && y.IsSmall()) return FromInt64(int64_t(Small()) - y.Small());
  int64_t a, b, r;
  if (Fits64(*this, &a) && Fits64(y, &b) && !__builtin_sub_overflow(a, b, &r)) return FromInt64(r);
  return BigOp(*this, y, [](mpz_ptr r, mpz_srcptr a, mpz_srcptr b) { mpz_sub(r, a, b); });
}

Int Int::Mul(const Int& y) const {
  // The largest magnitude is 2^31 * 2^31 = 2^62, which fits.
  if (IsSmall() && y.IsSmall()) return FromInt64(int64_t(Small()) * y.Small());
  int64_t a, b, r;
  if (Fits64(*this, &a) && Fits64(y, &b) && !__builtin_mul_overflow(a, b, &r)) return FromInt64(r);
  return BigOp(*this, y, [](mpz_ptr r, mpz_srcptr a, mpz_srcptr b) { mpz_mul(r, a, b); });
}

Int Int::Div(const Int& y) const {
  if (IsSmall() && y.IsSmall()) {
    int64_t a = Small(), b = y.Small();
    int64_t q = a / b;
    // C++ division truncates toward zero, so an inexact quotient of operands with different signs
    // is one too high: -7 / 2 gives -3 with remainder -1, corrected to -4. The 64-bit operands
    // also let -2^31 / -1 yield 2^31, which FromInt64 stores as a big integer.
    if ((a % b != 0) && ((a < 0) != (b < 0))) q--;
    return FromInt64(q);
  }
  // Both in 64 bits (INT64_MIN / -1 excepted, it overflows).
  if (int64_t a, b; Fits64(*this, &a) && Fits64(y, &b) && b != 0 && !(a == INT64_MIN && b == -1)) {
    int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) q--;
    return FromInt64(q);
  }
  return BigOp(*this, y, [](mpz_ptr r, mpz_srcptr a, mpz_srcptr b) { mpz_fdiv_q(r, a, b); });
}

Int Int::Mod(const Int& y) const {
  if (IsSmall() && y.IsSmall()) {
    int64_t a = Small(), b = y.Small();
    int64_t r = a % b;
    // Moves the remainder to the divisor's sign, matching the floored quotient: -7 % 3 is -1 in
    // C++ and becomes 2, while 7 % -3 is 1 and becomes -2.
    if (r != 0 && ((a < 0) != (b < 0))) r += b;
    return FromInt64(r);
  }
  // INT64_MIN % -1 is excluded as in Div: the remainder would be 0, but C++ leaves the expression
  // undefined because the quotient overflows.
  if (int64_t a, b; Fits64(*this, &a) && Fits64(y, &b) && b != 0 && !(a == INT64_MIN && b == -1)) {
    int64_t r = a % b;
    if (r != 0 && ((a < 0) != (b < 0))) r += b;
    return FromInt64(r);
  }
  return BigOp(*this, y, [](mpz_ptr r, mpz_srcptr a, mpz_srcptr b) { mpz_fdiv_r(r, a, b); });
}

Int Int::And(const Int& y) const {
  // Bitwise operations on two 32-bit values stay within 32 bits, so the result goes inline without
  // a range check. GMP treats negative numbers as infinite two's complement, so both paths agree.
  if (IsSmall() && y.IsSmall()) return Int(Value::SmallInt(Small() & y.Small()));
  return BigOp(*this, y, [](mpz_ptr r, mpz_srcptr a, mpz_srcptr b) { mpz_and(r, a, b); });
}

Int Int::Or(const Int& y) const {
  if (IsSmall() && y.IsSmall()) return Int(Value::SmallInt(Small() | y.Small()));
  return BigOp(*this, y, [](mpz_ptr r, mpz_srcptr a, mpz_srcptr b) { mpz_ior(r, a, b); });
}

Int Int::Xor(const Int& y) const {
  if (IsSmall() && y.IsSmall()) return Int(Value::SmallInt(Small() ^ y.Small()));
  return BigOp(*this, y, [](mpz_ptr r, mpz_srcptr a, mpz_srcptr b) { mpz_xor(r, a, b); });
}

Int Int::Not() const {
  if (IsSmall()) return Int(Value::SmallInt(~Small()));
  auto* r = new BigIntObject();
  mpz_com(r->z, Big());
  return Canon(r);
}

Int Int::Neg() const {
  // Widened first because -(-2^31) does not fit in 32 bits. In the other direction, negating a big
  // 2^31 gives -2^31, which Canon brings back inline.
  if (IsSmall()) return FromInt64(-int64_t(Small()));
  auto* r = new BigIntObject();
  mpz_neg(r->z, Big());
  return Canon(r);
}

Int Int::Lsh(unsigned n) const {
  // With n at most 31 the magnitude stays within 2^62. Multiplying rather than shifting keeps
  // negative values well defined.
  if (IsSmall() && n < 32) return FromInt64(int64_t(Small()) * (int64_t(1) << n));
  MpzView a(*this);
  auto* r = new BigIntObject();
  mpz_mul_2exp(r->z, a.get(), n);
  return Canon(r);
}

Int Int::Rsh(unsigned n) const {
  if (IsSmall()) {
    int64_t v = Small();
    // Shifting a 64-bit value by 64 or more is undefined, so large counts are answered directly
    // with the floor, 0 or -1. Floors like the big path: -5 >> 1 is -3.
    return FromInt64(n >= 63 ? (v < 0 ? -1 : 0) : (v >> n));  // arithmetic shift floors
  }
  auto* r = new BigIntObject();
  mpz_fdiv_q_2exp(r->z, Big(), n);
  return Canon(r);
}

bool ArithInt64(Token op, Value& x, const Value& y) {
  int64_t a, b, r;
  if (!ValueFits64(x, &a) || !ValueFits64(y, &b)) return false;
  bool overflow;
  switch (op) {
    case Token::PLUS: overflow = __builtin_add_overflow(a, b, &r); break;
    case Token::MINUS: overflow = __builtin_sub_overflow(a, b, &r); break;
    case Token::STAR: overflow = __builtin_mul_overflow(a, b, &r); break;
    default: return false;
  }
  // So far a, b and r are just locals, so returning here leaves x as it was and the caller can
  // take the general path.
  if (overflow) return false;
  // Must come before the reuse below: writing a small result into the big object would break the
  // canonical form.
  if (InSmallRange(r)) {
    x = Value::SmallInt(int32_t(r));
    return true;
  }
#if GMP_LIMB_BITS == 64
  // Nobody else can see x's object change: reuse it (it has a limb, since
  // it holds a value beyond the inline range).
  if (Object* o = x.AsObject(); o && o->refcount() == 1) {
    // The cast holds because ValueFits64 accepted x, so any object in it is a big integer. Both
    // operands were already read into a and b, so overwriting the limb is fine even if y refers to
    // x itself.
    mpz_ptr z = static_cast<BigIntObject*>(o)->z;
    z->_mp_d[0] = r < 0 ? 0 - uint64_t(r) : uint64_t(r);
    z->_mp_size = r < 0 ? -1 : 1;
    return true;
  }
#endif
  x = Int::FromInt64(r).value();
  return true;
}

// ---------------------------------------------------------------------------

base::Result<uint32_t> BigIntObject::Hash() const { return Int(Value::FromObject(const_cast<BigIntObject*>(this))).Hash(); }

void BigIntObject::WriteTo(std::string& out) const {
  out += Int(Value::FromObject(const_cast<BigIntObject*>(this))).String();
}

base::Result<bool> BigIntObject::CompareSameType(Token op, const Value& y, int) const {
  Int x(Value::FromObject(const_cast<BigIntObject*>(this)));
  return Threeway(op, x.Cmp(Int(y)));
}

base::Result<Value> BigIntObject::Unary(Token op) const {
  Int x(Value::FromObject(const_cast<BigIntObject*>(this)));
  switch (op) {
    case Token::PLUS: return std::move(x).value();
    case Token::MINUS: return x.Neg().value();
    case Token::TILDE: return x.Not().value();
    // An unsupported operator is reported by an empty Value, not by an error.
    default: return Value();
  }
}

base::Result<int32_t> AsInt32(const Value& v) {
  if (v.IsSmallInt()) return v.SmallIntValue();
  // An integer that is not inline lies outside the 32-bit range by the canonical form, so its
  // magnitude need not be examined.
  if (v.kind() == Kind::kInt) return base::Error(Int(v).String() + " out of range");
  return base::Error("got " + std::string(v.Type()) + ", want int");
}

base::Result<Int> NumberToInt(const Value& v) {
  switch (v.kind()) {
    case Kind::kInt: return Int(v);
    case Kind::kFloat: {
      double f = FloatValue(v);
      // Infinity and NaN must be turned away here, since FromFiniteFloat has no integer to give
      // for them.
      if (std::isinf(f)) return base::Error("cannot convert float infinity to integer");
      if (std::isnan(f)) return base::Error("cannot convert float NaN to integer");
      return Int::FromFiniteFloat(f);
    }
    default: return base::Error("cannot convert " + std::string(v.Type()) + " to int");
  }
}

}  // namespace starlark
