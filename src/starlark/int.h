// Starlark integers of any size.
//
// An Int is a Value known to be an integer: inline when it lies in the signed
// 32-bit range, otherwise a big integer object (GMP). Every operation keeps
// that canonical form, so each number has exactly one representation.
//
//   Int a = Int::FromInt64(1) .Lsh(100);
//   Int b = a.Div(Int::FromInt64(-3));       // floored
//   std::string s = b.String();
//   Value v = b.value();
//
// Division and modulo expect a non-zero divisor (the operators check first).
#pragma once

#include <gmp.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "starlark/value.h"

namespace starlark {

// A big integer value; never changed after creation.
class BigIntObject final : public Object {
 public:
  // Objects and small limb buffers are recycled through a per-thread cache,
  // since arithmetic beyond the inline range makes one per result.
  BigIntObject();
  ~BigIntObject() override;
  static void* operator new(size_t n);
  static void operator delete(void* p);
  std::string_view Type() const override { return "int"; }
  base::Result<uint32_t> Hash() const override;
  void WriteTo(std::string& out) const override;
  bool Truth() const override { return mpz_sgn(z) != 0; }
  base::Result<bool> CompareSameType(Token op, const Value& y, int depth) const override;
  base::Result<Value> Unary(Token op) const override;
  mpz_t z;
};

// A GMP integer with RAII.
struct BigInt {
  BigInt() { mpz_init(z); }
  explicit BigInt(int64_t v);
  ~BigInt() { mpz_clear(z); }
  BigInt(const BigInt&) = delete;
  BigInt& operator=(const BigInt&) = delete;
  mpz_t z;
};

class Int {
 public:
  Int() : v_(Value::SmallInt(0)) {}
  // v must be an integer value.
  explicit Int(Value v) : v_(std::move(v)) {}

  static Int FromInt64(int64_t x);
  static Int FromUint64(uint64_t x);
  // Parses digits in base 2..36 (no sign, prefix or blanks); nullopt when invalid.
  static std::optional<Int> Parse(std::string_view digits, int base);
  // The integer that truncating a finite float toward zero gives.
  static Int FromFiniteFloat(double f);

  bool IsSmall() const { return v_.IsSmallInt(); }
  int32_t Small() const { return v_.SmallIntValue(); }
  const mpz_t& Big() const { return static_cast<const BigIntObject*>(v_.object())->z; }

  std::optional<int64_t> Int64() const;
  std::optional<uint64_t> Uint64() const;
  int Sign() const;
  // The nearest float (ties to even); infinities beyond the float range.
  double Float() const;
  std::string String() const;
  // Verbs: 'd' 's' 'v' decimal, 'o' octal, 'x' 'X' hexadecimal, 'b' binary.
  std::string Format(char verb) const;
  // Equal numbers hash alike, whatever their sign; a value beyond 32 bits
  // hashes all of its magnitude.
  uint32_t Hash() const;
  // -1, 0 or +1.
  int Cmp(const Int& y) const;
  // Compares with a finite or infinite float exactly; NaN is the caller's case.
  int CmpFloat(double f) const;

  Int Add(const Int& y) const;
  Int Sub(const Int& y) const;
  Int Mul(const Int& y) const;
  Int Div(const Int& y) const;  // floored
  Int Mod(const Int& y) const;  // sign of the divisor
  Int And(const Int& y) const;
  Int Or(const Int& y) const;
  Int Xor(const Int& y) const;
  Int Not() const;
  Int Neg() const;
  Int Lsh(unsigned n) const;
  Int Rsh(unsigned n) const;

  const Value& value() const& { return v_; }
  Value value() && { return std::move(v_); }

 private:
  Value v_;
};

inline Int MakeInt(int64_t x) { return Int::FromInt64(x); }

// x + y, x - y or x * y (op PLUS, MINUS or STAR) for integers x and y when
// both and the result fit in 64 bits: the result goes to x, into x's own big
// integer object when x holds the only reference to it. Returns false, x
// unchanged, in every other case.
bool ArithInt64(Token op, Value& x, const Value& y);
inline bool IsInt(const Value& v) { return v.kind() == Kind::kInt; }
// The value of an Int in the 32-bit range. Fails with "%s out of range" for
// other integers and "got %s, want int" for other values.
base::Result<int32_t> AsInt32(const Value& v);
// An Int as itself; a finite float truncated; otherwise the conversion error.
base::Result<Int> NumberToInt(const Value& v);

}  // namespace starlark
