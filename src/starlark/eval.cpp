/*
 * Evaluates the language's operators on dynamic values: unary and binary operations, repetition,
 * attribute access, indexing and slicing. Binary tries two small integers first, then a switch on
 * the operator and the operand kinds, and last the operands' own Binary methods, left before
 * right. In that chain an absent Value without an error means "not supported" and lets the next
 * handler try, while an error ends the evaluation at once. The index and slice functions resolve
 * negative positions and check ranges here, so that the container methods can work with plain
 * offsets.
 */
#include "starlark/eval.h"

#include <cmath>
#include <cstring>

#include "starlark/function.h"
#include "base/spell.h"

namespace starlark {

namespace {

// Names the operand types, not their values: adding a tuple to a list gives "unknown binary op:
// list + tuple".
base::Error UnknownBinary(Token op, const Value& x, const Value& y) {
  return base::Error("unknown binary op: " + std::string(x.Type()) + " " + std::string(TokenText(op)) + " " +
                     std::string(y.Type()));
}

bool IsNumber(const Value& v) {
  Kind k = v.kind();
  return k == Kind::kInt || k == Kind::kFloat;
}

// Call only after IsNumber has accepted v; anything that is not a float is taken to be an int.
double ToDouble(const Value& v) { return v.kind() == Kind::kFloat ? FloatValue(v) : Int(v).Float(); }

// Concatenation of two element lists into a new list or tuple.
Value Concat(std::span<const Value> a, std::span<const Value> b, bool as_list) {
  if (as_list) {
    std::vector<Value> out;
    out.reserve(a.size() + b.size());
    out.insert(out.end(), a.begin(), a.end());
    out.insert(out.end(), b.begin(), b.end());
    return NewList(std::move(out));
  }
  // Fills the tuple's block directly, so no temporary vector is needed. All slots are written
  // before the tuple becomes a Value.
  Tuple* t = Tuple::Alloc(a.size() + b.size());
  size_t i = 0;
  for (const Value& v : a) t->at(i++) = v;
  for (const Value& v : b) t->at(i++) = v;
  return Value::Adopt(t);
}

// The value has to be a list or a tuple, since the second branch uses the pointer without a test.
// The span points into the container and is valid only while that is neither changed nor released.
std::span<const Value> SeqElems(const Value& v) {
  if (const List* l = AsList(v)) return l->elems();
  return AsTuple(v)->elems();
}

base::Result<Value> SetIntersection(const Set& x, const Set& y) {
  // Walks the smaller set and probes the larger one, which keeps the number of lookups low. The
  // result follows the order of the set walked; with equal sizes that is x.
  const Set& small = y.table().Len() < x.table().Len() ? y : x;
  const Set& other = &small == &x ? y : x;
  Value out = NewSet();
  base::Error err;
  small.table().ForEach([&](const Value& k, const Value&) {
    // ForEach runs to the end regardless, so after an error the remaining calls do nothing and the
    // first error is the one returned.
    if (err) return;
    base::Result<bool> has = other.Has(k);
    if (!has.ok()) {
      err = has.error();
    } else if (*has) {
      err = AsSet(out)->Insert(k);
    }
  });
  if (err) return err;
  return out;
}

// Collects the elements of x missing from y, then those of y missing from x, in that order: {1, 2,
// 3} ^ {3, 4} gives 1, 2, 4.
base::Result<Value> SetSymmetricDifference(const Set& x, const Set& y) {
  Value out = NewSet();
  base::Error err;
  auto add_missing = [&](const Set& from, const Set& other) {
    from.table().ForEach([&](const Value& k, const Value&) {
      if (err) return;
      base::Result<bool> has = other.Has(k);
      if (!has.ok()) {
        err = has.error();
      } else if (!*has) {
        err = AsSet(out)->Insert(k);
      }
    });
  };
  add_missing(x, y);
  // Still probes x, not the partial result, so the two passes do not influence each other.
  add_missing(y, x);
  if (err) return err;
  return out;
}

// Evaluates "x in y". An absent Value at the end means that y has no notion of membership, which
// lets Binary go on to the operands' own handlers.
base::Result<Value> Membership(const Value& x, const Value& y) {
  switch (y.kind()) {
    case Kind::kList:
    case Kind::kTuple:
      // A linear search that stops at the first equal element. A failed comparison before that
      // point ends the search with its error.
      for (const Value& e : SeqElems(y)) {
        base::Result<bool> eq = Equal(e, x);
        if (!eq.ok()) return eq.error();
        if (*eq) return Value::True();
      }
      return Value::False();
    case Kind::kSet: {
      base::Result<bool> has = AsSet(y)->Has(x);
      if (!has.ok()) return has.error();
      return Value::Bool(*has);
    }
    case Kind::kString: {
      std::string_view needle;
      if (!AsString(x, &needle)) {
        return base::Error("'in <string>' requires string as left operand, not " + std::string(x.Type()));
      }
      // Tests for a substring, so an empty needle is found in any string.
      return Value::Bool(StringText(y).find(needle) != std::string_view::npos);
    }
    case Kind::kRange: {
      base::Result<Int> i = NumberToInt(x);
      if (!i.ok()) return base::Error("'in <range>' requires integer as left operand, not " + std::string(x.Type()));
      return Value::Bool(AsRange(y)->Contains(i->value()));
    }
    default: break;
  }
  // Looks for the key, not for a value. A lookup that fails reads as False here, whereas a set
  // passes the error on.
  if (y.Has(kMapping)) {
    base::Result<Value> v = y.object()->Get(x);
    return Value::Bool(v.ok() && v->IsPresent());
  }
  return Value();
}

}  // namespace

// ---------------------------------------------------------------------------
// Unary

base::Result<Value> Unary(Token op, const Value& x) {
  // Works for any kind of value, because it needs only the truth value; hence it comes before the
  // tests for numbers.
  if (op == Token::NOT) return Value::Bool(!x.Truth());
  if (x.IsSmallInt()) {
    int64_t v = x.SmallIntValue();
    switch (op) {
      case Token::PLUS: return x;
      // Negated in 64 bits, so the smallest 32-bit integer has a valid result, which may no longer
      // be a small int.
      case Token::MINUS: return Int::FromInt64(-v).value();
      case Token::TILDE: return Value::SmallInt(int32_t(~v));
      default: break;
    }
  } else if (x.Has(kHasUnary)) {
    base::Result<Value> r = x.object()->Unary(op);
    // An absent result means that the object does not support this operator, and the general error
    // below is used.
    if (!r.ok() || r->IsPresent()) return r;
  }
  return base::Error("unknown unary op: " + std::string(TokenText(op)) + " " + std::string(x.Type()));
}

// ---------------------------------------------------------------------------
// Binary

base::Result<Value> Binary(Token op, const Value& x, const Value& y) {
  // The common case first: two small integers.
  if (x.IsSmallInt() && y.IsSmallInt()) {
    // Widened to 64 bits so that a sum, difference or product of two 32-bit operands cannot
    // overflow; FromInt64 then takes the result. The bitwise operators stay within 32 bits and
    // need no such step.
    int64_t a = x.SmallIntValue(), b = y.SmallIntValue();
    switch (op) {
      case Token::PLUS: return Int::FromInt64(a + b).value();
      case Token::MINUS: return Int::FromInt64(a - b).value();
      case Token::STAR: return Int::FromInt64(a * b).value();
      case Token::AMP: return Value::SmallInt(int32_t(a & b));
      case Token::PIPE: return Value::SmallInt(int32_t(a | b));
      case Token::CIRCUMFLEX: return Value::SmallInt(int32_t(a ^ b));
      case Token::SLASHSLASH:
      case Token::PERCENT:
        // A zero divisor falls out of this switch to the general one below, which has the error
        // message for each operator.
        if (b != 0) {
          int64_t q = a / b, r = a % b;
          // C++ division truncates towards zero, but the language rounds down. For -7 and 2, q =
          // -3 and r = -1 become -4 and 1, so the remainder takes the sign of the divisor and q *
          // b + r still equals a.
          if (r != 0 && ((a < 0) != (b < 0))) {
            q--;
            r += b;
          }
          return Int::FromInt64(op == Token::PERCENT ? r : q).value();
        }
        break;
      default: break;
    }
  }
  // From here on a case that does not match its operands breaks out of the switch, which leads to
  // the kHasBinary handlers at the end.
  Kind kx = x.kind(), ky = y.kind();
  switch (op) {
    case Token::PLUS:
      if (kx == Kind::kInt && ky == Kind::kInt) return Int(x).Add(Int(y)).value();
      // Reached only if at least one operand is a float, since two ints have returned already;
      // mixed arithmetic therefore gives a float. The same order holds for the other arithmetic
      // operators.
      if (IsNumber(x) && IsNumber(y)) return MakeFloat(ToDouble(x) + ToDouble(y));
      if (kx == Kind::kString && ky == Kind::kString) {
        std::string_view a = StringText(x), b = StringText(y);
        // With one side empty, the other operand is returned as it is and no new string is built.
        if (a.empty()) return y;
        if (b.empty()) return x;
        return StringObject::Concat(a, b);
      }
      if ((kx == Kind::kList && ky == Kind::kList) || (kx == Kind::kTuple && ky == Kind::kTuple)) {
        return Concat(SeqElems(x), SeqElems(y), kx == Kind::kList);
      }
      break;
    case Token::MINUS:
      if (kx == Kind::kInt && ky == Kind::kInt) return Int(x).Sub(Int(y)).value();
      if (IsNumber(x) && IsNumber(y)) return MakeFloat(ToDouble(x) - ToDouble(y));
      break;
    case Token::STAR:
      if (kx == Kind::kInt && ky == Kind::kInt) return Int(x).Mul(Int(y)).value();
      if (IsNumber(x) && IsNumber(y)) return MakeFloat(ToDouble(x) * ToDouble(y));
      // Repetition accepts the count on either side, so the arguments are swapped where the int
      // comes first.
      if (kx == Kind::kString && ky == Kind::kInt) return StringRepeat(StringText(x), y);
      if (kx == Kind::kInt && ky == Kind::kString) return StringRepeat(StringText(y), x);
      if ((kx == Kind::kList || kx == Kind::kTuple) && ky == Kind::kInt) {
        return TupleRepeat(SeqElems(x), y, kx == Kind::kList);
      }
      if (kx == Kind::kInt && (ky == Kind::kList || ky == Kind::kTuple)) {
        return TupleRepeat(SeqElems(y), x, ky == Kind::kList);
      }
      break;
    case Token::SLASH:
      // There is no separate case for two ints: 6 / 3 gives the float 2.0.
      if (IsNumber(x) && IsNumber(y)) {
        double b = ToDouble(y);
        if (b == 0.0) return base::Error("real division by zero");
        return MakeFloat(ToDouble(x) / b);
      }
      break;
    case Token::SLASHSLASH:
      if (kx == Kind::kInt && ky == Kind::kInt) {
        if (Int(y).Sign() == 0) return base::Error("floored division by zero");
        return Int(x).Div(Int(y)).value();
      }
      if (IsNumber(x) && IsNumber(y)) {
        double b = ToDouble(y);
        if (b == 0.0) return base::Error("floored division by zero");
        return MakeFloat(std::floor(ToDouble(x) / b));
      }
      break;
    case Token::PERCENT:
      if (kx == Kind::kInt && ky == Kind::kInt) {
        if (Int(y).Sign() == 0) return base::Error("integer modulo by zero");
        return Int(x).Mod(Int(y)).value();
      }
      if (IsNumber(x) && IsNumber(y)) {
        // An int divisor is tested by its sign, so the zero test needs no conversion to double.
        bool zero = ky == Kind::kInt ? Int(y).Sign() == 0 : FloatValue(y) == 0.0;
        if (zero) return base::Error("float modulo by zero");
        return MakeFloat(FloatMod(ToDouble(x), ToDouble(y)));
      }
      // Any right operand is accepted for a string on the left, as this is formatting and not
      // arithmetic.
      if (kx == Kind::kString) return Interpolate(StringText(x), y);
      break;
    case Token::AMP:
      if (kx == Kind::kInt && ky == Kind::kInt) return Int(x).And(Int(y)).value();
      if (kx == Kind::kSet && ky == Kind::kSet) return SetIntersection(*AsSet(x), *AsSet(y));
      break;
    case Token::PIPE:
      if (kx == Kind::kInt && ky == Kind::kInt) return Int(x).Or(Int(y)).value();
      if (kx == Kind::kSet && ky == Kind::kSet) {
        // Union reads its second operand through an iterator, so x's elements come first in the
        // result and y's new ones follow.
        IteratorPtr it = Iterate(y);
        return AsSet(x)->Union(*it.get());
      }
      break;
    case Token::CIRCUMFLEX:
      if (kx == Kind::kInt && ky == Kind::kInt) return Int(x).Xor(Int(y)).value();
      if (kx == Kind::kSet && ky == Kind::kSet) return SetSymmetricDifference(*AsSet(x), *AsSet(y));
      break;
    case Token::LTLT:
    case Token::GTGT:
      if (kx == Kind::kInt) {
        // The count has to fit in 32 bits and must not be negative, for both directions.
        base::Result<int32_t> n = AsInt32(y);
        if (!n.ok()) return n.error();
        if (*n < 0) return base::Error("negative shift count: " + y.String());
        if (op == Token::LTLT) {
          // Left shifts are limited to 511 places, which bounds the size of the result. Right
          // shifts only shrink the number and have no such limit.
          if (*n >= 512) return base::Error("shift count too large: " + y.String());
          return Int(x).Lsh(unsigned(*n)).value();
        }
        return Int(x).Rsh(unsigned(*n)).value();
      }
      break;
    case Token::IN: {
      base::Result<Value> r = Membership(x, y);
      // Only an absent result goes on to the kHasBinary handlers.
      if (!r.ok() || r->IsPresent()) return r;
      break;
    }
    case Token::NOT_IN: {
      // Reuses the whole IN path, including the operands' own handlers, and negates its answer.
      // Errors therefore name the operator of IN.
      base::Result<Value> r = Binary(Token::IN, x, y);
      if (!r.ok()) return r;
      return Value::Bool(!r->IsTrue());
    }
    case Token::LT:
    case Token::GT:
    case Token::GE:
    case Token::LE:
    case Token::EQL:
    case Token::NEQ: {
      // Comparisons return from here either way and never reach the kHasBinary handlers.
      base::Result<bool> r = Compare(op, x, y);
      if (!r.ok()) return r.error();
      return Value::Bool(*r);
    }
    default: return UnknownBinary(op, x, y);
  }
  // The left operand is asked first. The object gets the other operand and the side it stands on
  // itself, so that it can handle operators where order matters.
  if (x.Has(kHasBinary)) {
    base::Result<Value> r = x.object()->Binary(op, y, kLeft);
    if (!r.ok() || r->IsPresent()) return r;
  }
  if (y.Has(kHasBinary)) {
    base::Result<Value> r = y.object()->Binary(op, x, kRight);
    if (!r.ok() || r->IsPresent()) return r;
  }
  return UnknownBinary(op, x, y);
}

// Builds the repeated elements in a vector by doubling and turns it into a list or a tuple. The
// elements are shared between the repeats, so [[]] * 3 holds the same inner list three times.
base::Result<Value> TupleRepeat(std::span<const Value> elems, const Value& n, bool as_list) {
  // Tested before the count, so an empty sequence accepts a count of any size.
  if (elems.empty()) return as_list ? NewList() : Tuple::Empty();
  base::Result<int32_t> count = AsInt32(n);
  if (!count.ok()) return base::Error("repeat count " + n.String() + " too large");
  if (*count <= 0) return as_list ? NewList() : Tuple::Empty();
  // Multiplied in 64 bits, so the limit below is checked against the real size and not against a
  // wrapped one.
  int64_t size = int64_t(elems.size()) * *count;
  if (size >= kMaxRepeat) return base::Error("excessive repeat (" + std::to_string(size) + " elements)");
  std::vector<Value> out;
  // Needed for more than speed: the loop below pushes references to the vector's own elements,
  // which a reallocation would invalidate.
  out.reserve(size_t(size));
  out.insert(out.end(), elems.begin(), elems.end());
  while (out.size() < size_t(size)) {
    // Copies as much as is already there, limited to what is missing: 3 elements repeated 5 times
    // grow from 3 to 6, 12 and 15.
    size_t chunk = std::min(out.size(), size_t(size) - out.size());
    for (size_t i = 0; i < chunk; i++) out.push_back(out[i]);
  }
  return as_list ? NewList(std::move(out)) : Tuple::Make(std::move(out));
}

// Follows the same order of checks as TupleRepeat: empty text first, then the count, then the size
// limit.
base::Result<Value> StringRepeat(std::string_view s, const Value& n) {
  if (s.empty()) return EmptyString();
  base::Result<int32_t> count = AsInt32(n);
  if (!count.ok()) return base::Error("repeat count " + n.String() + " too large");
  if (*count <= 0) return EmptyString();
  int64_t size = int64_t(s.size()) * *count;
  if (size >= kMaxRepeat) return base::Error("excessive repeat (" + std::to_string(size) + " elements)");
  if (*count == 1) return MakeString(s);
  char* d;
  // Reserves the string at its final size and writes through d before the value is returned to
  // anyone.
  Value out = StringObject::Alloc(size_t(size), &d);
  // Doubling copies: each pass copies what is already written.
  std::memcpy(d, s.data(), s.size());
  for (size_t done = s.size(); done < size_t(size);) {
    // The chunk is never larger than the part already written, so source and target do not
    // overlap, as memcpy demands. "ab" * 5 grows from 2 to 4, 8 and 10 bytes.
    size_t chunk = std::min(done, size_t(size) - done);
    std::memcpy(d + done, d, chunk);
    done += chunk;
  }
  return out;
}

// ---------------------------------------------------------------------------
// Attributes

namespace {

// Adds the closest attribute name to the message, if there is one. The value must be an object,
// since AttrNames is called on it without a test.
std::string WithSuggestion(std::string msg, const Value& x, std::string_view name) {
  std::string near = base::spell::Nearest(name, x.object()->AttrNames());
  if (!near.empty()) msg += " (did you mean ." + near + "?)";
  return msg;
}

std::string NoSuchAttrText(const Value& x, std::string_view name) {
  return std::string(x.Type()) + " has no ." + std::string(name) + " field or method";
}

}  // namespace

base::Result<Value> GetAttr(const Value& x, std::string_view name) {
  // Values without attributes have no names to suggest, so the plain message is used.
  if (!x.Has(kHasAttrs)) return MakeNoSuchAttrError(NoSuchAttrText(x, name));
  base::Result<Value> r = x.object()->Attr(name);
  if (!r.ok()) {
    // Only a "no such attribute" error gets a suggestion; any other failure is passed on
    // unchanged.
    if (!IsNoSuchAttrError(r.error())) return r;
    return MakeNoSuchAttrError(WithSuggestion(r.error().Message(), x, name), r.error());
  }
  if (r->IsPresent()) return r;
  // An absent result without an error also means that the attribute does not exist, and it ends in
  // the same kind of error.
  return MakeNoSuchAttrError(WithSuggestion(NoSuchAttrText(x, name), x, name));
}

base::Error SetField(const Value& x, std::string_view name, const Value& y) {
  if (x.Has(kHasSetField)) {
    base::Error err = x.object()->SetField(name, y);
    // Rewrites only the "no such attribute" error; a success or another failure is returned as it
    // came.
    if (err && IsNoSuchAttrError(err)) return MakeNoSuchAttrError(WithSuggestion(err.Message(), x, name), err);
    return err;
  }
  return base::Error("can't assign to ." + std::string(name) + " field of " + std::string(x.Type()));
}

// ---------------------------------------------------------------------------
// Indexing and slicing

base::Error OutOfRange(int i, int n, const Value& x) {
  if (n == 0) return base::Error("index " + std::to_string(i) + " out of range: empty " + std::string(x.Type()));
  // Shows the accepted range with negative positions included: index 5 of a three-element list
  // reports "list index 5 out of range [-3:2]". Callers pass the index as the user wrote it, not
  // the resolved one.
  return base::Error(std::string(x.Type()) + " index " + std::to_string(i) + " out of range [" + std::to_string(-n) +
                     ":" + std::to_string(n - 1) + "]");
}

base::Result<Value> GetIndex(const Value& x, const Value& y) {
  // A short cut for the common list access, which avoids the virtual calls of the general path
  // below but applies the same rules.
  if (List* l = AsList(x); l && y.IsSmallInt()) {
    int n = int(l->elems().size());
    int i = y.SmallIntValue();
    // Negative positions count from the end: with n = 3, -1 becomes 2, while -4 becomes -1 and is
    // rejected.
    int j = i < 0 ? i + n : i;
    if (j < 0 || j >= n) return OutOfRange(i, n, x);
    return l->elems()[size_t(j)];
  }
  Object* o = x.AsObject();
  // Mappings come before indexable values, so the operand is used as a key and negative numbers
  // get no special meaning.
  if (o && (o->caps() & kMapping)) {
    base::Result<Value> v = o->Get(y);
    if (!v.ok() || v->IsPresent()) return v;
    return base::Error("key " + y.String() + " not in " + std::string(x.Type()));
  }
  if (o && (o->caps() & kIndexable)) {
    int n = o->Len();
    base::Result<int32_t> i = AsInt32(y);
    if (!i.ok()) return base::Wrap(i.error(), std::string(x.Type()) + " index");
    int j = *i < 0 ? *i + n : *i;
    if (j < 0 || j >= n) return OutOfRange(*i, n, x);
    return o->Index(j);
  }
  return base::Error("unhandled index operation " + std::string(x.Type()) + "[" + std::string(y.Type()) + "]");
}

base::Error SetIndex(const Value& x, const Value& y, const Value& z) {
  Object* o = x.AsObject();
  // Mappings take z under the key as it is; whether the change is allowed is left to SetKey.
  if (o && (o->caps() & kHasSetKey)) return o->SetKey(y, z);
  if (o && (o->caps() & kHasSetIndex)) {
    int n = o->Len();
    base::Result<int32_t> i = AsInt32(y);
    if (!i.ok()) return i.error();
    int j = *i < 0 ? *i + n : *i;
    // The range is checked before the container's own mutability check, so a bad index on a frozen
    // list is reported as a bad index.
    if (j < 0 || j >= n) return OutOfRange(*i, n, x);
    return o->SetIndex(j, z);
  }
  return base::Error(std::string(x.Type()) + " value does not support item assignment");
}

// Resolves one slice bound. An absent or None bound leaves *result untouched, so the caller must
// store its default there first. The result may still lie outside the sequence; limiting it is the
// caller's task.
base::Error AsIndex(const Value& v, int len, int* result) {
  if (v.IsAbsent() || v.IsNone()) return {};
  base::Result<int32_t> i = AsInt32(v);
  if (!i.ok()) return base::Error("got " + std::string(v.Type()) + ", want int");
  int64_t r = *i;
  if (r < 0) r += len;
  *result = int(std::max<int64_t>(r, INT32_MIN));
  return {};
}

// Resolves both bounds for a forward slice and clamps them to 0..len, so slices never fail for
// being out of range: with len = 5, [-2:100] gives 3 and 5. The end may still lie before the
// start.
base::Result<Bounds> Indices(const Value& start, const Value& end, int len) {
  Bounds b{0, len};
  if (base::Error err = AsIndex(start, len, &b.start)) return base::Wrap(err, "invalid start index");
  b.start = std::clamp(b.start, 0, len);
  if (base::Error err = AsIndex(end, len, &b.end)) return base::Wrap(err, "invalid end index");
  b.end = std::clamp(b.end, 0, len);
  return b;
}

base::Result<Value> SliceValue(const Value& x, const Value& lo, const Value& hi, const Value& stepv) {
  Object* o = x.AsObject();
  if (!o || !(o->caps() & kSliceable)) return base::Error("invalid slice operand " + std::string(x.Type()));
  int n = o->Len();
  int step = 1;
  // An omitted step and an explicit None both mean 1.
  if (stepv.IsPresent() && !stepv.IsNone()) {
    base::Result<int32_t> s = AsInt32(stepv);
    if (!s.ok()) return base::Error("got " + std::string(stepv.Type()) + " for slice step, want int");
    step = *s;
    if (step == 0) return base::Error("zero is not a valid slice step");
  }
  int start, end;
  if (step > 0) {
    base::Result<Bounds> b = Indices(lo, hi, n);
    if (!b.ok()) return b.error();
    start = b->start;
    // An end before the start becomes an empty slice, which lets Slice subtract the two without
    // going negative.
    end = std::max(b->end, b->start);
  } else {
    // A downward slice starts at the last element by default and ends at -1, one before the first.
    // This is why Indices, which clamps to 0, cannot be used here: [::-1] with n = 3 needs the
    // bounds 2 and -1.
    start = n - 1;
    if (base::Error err = AsIndex(lo, n, &start)) return base::Wrap(err, "invalid start index");
    if (start >= n) start = n - 1;
    end = -1;
    if (base::Error err = AsIndex(hi, n, &end)) return base::Wrap(err, "invalid end index");
    // A written -1 has already become n - 1 in AsIndex, so a value below zero at this point means
    // "past the front" and is set to -1.
    if (end < -1) end = -1;
    // Makes the slice empty when the start lies below the end: [0:2:-1] with n = 3 becomes start
    // 2, end 2.
    if (start < end) start = end;
  }
  return o->Slice(start, end, step);
}

}  // namespace starlark
