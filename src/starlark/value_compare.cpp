// Equality, ordering, length, iteration and the printer of values.

#include <cmath>
#include <typeinfo>

#include "starlark/containers.h"
#include "starlark/function.h"
#include "starlark/int.h"
#include "starlark/value.h"

namespace starlark {

namespace {

base::Error NotImplemented(Token op, const Value& x, const Value& y) {
  return base::Error(std::string(x.Type()) + " " + std::string(TokenText(op)) + " " + std::string(y.Type()) +
                     " not implemented");
}

// The default branch reads capability bits off the object, so kinds that may hold no object are
// answered by name first. An absent value counts as not comparable, which leaves it to the
// identity test in CompareDepth.
bool IsComparable(const Value& x) {
  switch (x.kind()) {
    case Kind::kNone:
    case Kind::kBool:
    case Kind::kInt: return true;
    case Kind::kAbsent: return false;
    default: return x.object()->caps() & kComparable;
  }
}

}  // namespace

bool Threeway(Token op, int cmp) {
  switch (op) {
    case Token::LT: return cmp < 0;
    case Token::GT: return cmp > 0;
    case Token::GE: return cmp >= 0;
    case Token::LE: return cmp <= 0;
    case Token::EQL: return cmp == 0;
    case Token::NEQ: return cmp != 0;
    default: return false;
  }
}

bool SameType(const Value& x, const Value& y) {
  Kind kx = x.kind(), ky = y.kind();
  if (kx != ky) return false;
  if (kx != Kind::kOther) return true;
  const Object& a = *x.object();
  const Object& b = *y.object();
  // Host types share kOther, so the kind alone cannot tell them apart: either the same C++ class
  // or an equal type name will do.
  return typeid(a) == typeid(b) || a.Type() == b.Type();
}

base::Result<bool> CompareDepth(Token op, const Value& x, const Value& y, int depth) {
  if (depth < 1) return base::Error("comparison exceeded maximum recursion depth");
  if (x.IsSmallInt() && y.IsSmallInt()) {
    int32_t a = x.SmallIntValue(), b = y.SmallIntValue();
    // Yields -1, 0 or 1 without subtracting the values, since -2147483648 minus 1 would overflow
    // int32_t.
    return Threeway(op, (a > b) - (a < b));
  }
  if (SameType(x, y)) {
    switch (x.kind()) {
      case Kind::kNone: return Threeway(op, 0);
      case Kind::kBool: return Threeway(op, int(x.IsTrue()) - int(y.IsTrue()));
      case Kind::kInt: return Threeway(op, Int(x).Cmp(Int(y)));
      default: break;
    }
    if (IsComparable(x)) return x.object()->CompareSameType(op, y, depth);
    // Without a comparison of its own, a type falls back to identity: == and != get an answer,
    // ordering becomes an error.
    bool same = x.Is(y) && x.kind() == y.kind();
    if (op == Token::EQL) return same;
    if (op == Token::NEQ) return !same;
    return NotImplemented(op, x, y);
  }
  Kind kx = x.kind(), ky = y.kind();
  if ((kx == Kind::kInt && ky == Kind::kFloat) || (kx == Kind::kFloat && ky == Kind::kInt)) {
    double f = FloatValue(kx == Kind::kFloat ? x : y);
    if (std::isnan(f)) return false;
    // CmpFloat belongs to the int, so with the float on the left its result is negated: for 2.5 <
    // 3 it gives 1 for 3 against 2.5, which turns into -1, and LT holds.
    int cmp = kx == Kind::kInt ? Int(x).CmpFloat(f) : -Int(y).CmpFloat(f);
    return Threeway(op, cmp);
  }
  if (op == Token::EQL) return false;
  if (op == Token::NEQ) return true;
  return NotImplemented(op, x, y);
}

base::Result<bool> Compare(Token op, const Value& x, const Value& y) {
  return CompareDepth(op, x, y, kMaxCompareDepth);
}

base::Result<bool> EqualDepth(const Value& x, const Value& y, int depth) {
  return CompareDepth(Token::EQL, x, y, depth);
}

base::Result<bool> Equal(const Value& x, const Value& y) {
  if (x.kind() == Kind::kString) return y.kind() == Kind::kString && StringText(x) == StringText(y);
  if (x.Is(y) && x.kind() != Kind::kFloat && x.kind() != Kind::kOther) {
    // Identical built-in values are equal (a float may be NaN; host types decide themselves).
    if (x.IsObject() && !(x.object()->caps() & kComparable)) return true;
    // One comparable object on both sides, such as a list and itself, takes neither return and
    // goes through the full comparison below.
    if (!x.IsObject()) return true;
  }
  return EqualDepth(x, y, kMaxCompareDepth);
}

int Len(const Value& x) {
  Object* o = x.AsObject();
  if (!o) return -1;
  if (o->kind() == Kind::kString) return o->Len();
  if (o->caps() & kSequence) return o->Len();
  return -1;
}

// An empty pointer tells the caller that x cannot be iterated, so test it before use. Otherwise
// the pointer owns the iterator, and an unfrozen dict or list stays locked against changes while
// it lives.
IteratorPtr Iterate(const Value& x) {
  Object* o = x.AsObject();
  if (!o || !(o->caps() & kIterable)) return IteratorPtr();
  return IteratorPtr(o->Iterate());
}

// ---------------------------------------------------------------------------
// Printer

namespace {

// Kept per thread and not passed down, so the count goes on if an object's WriteTo calls
// WriteValue, which starts a new Path.
thread_local int tls_print_depth = 0;
thread_local bool tls_print_truncated = false;

// A chain of the lists and dicts being printed, innermost first. The nodes live in Write's stack
// frames, so a Path pointer must not outlive the call it is passed to.
struct Path {
  const Path* up;
  const Object* obj;
};

bool PathContains(const Path* p, const Object* o) {
  for (; p; p = p->up) {
    if (p->obj == o) return true;
  }
  return false;
}

void Write(std::string& out, const Value& x, const Path* path);

struct DepthGuard {
  DepthGuard() { ++tls_print_depth; }
  ~DepthGuard() { --tls_print_depth; }
  bool exceeded() const { return tls_print_depth > kMaxPrintDepth; }
};

void Write(std::string& out, const Value& x, const Path* path) {
  switch (x.kind()) {
    case Kind::kAbsent: out += "<nil>"; return;
    case Kind::kNone: out += "None"; return;
    case Kind::kBool: out += x.IsTrue() ? "True" : "False"; return;
    case Kind::kInt:
      if (x.IsSmallInt()) {
        out += std::to_string(x.SmallIntValue());
      } else {
        x.object()->WriteTo(out);
      }
      return;
    case Kind::kString: Quote(out, StringText(x)); return;
    default: break;
  }
  DepthGuard guard;
  if (guard.exceeded()) {
    tls_print_truncated = true;
    out += "...";
    return;
  }
  Object* o = x.object();
  switch (o->kind()) {
    case Kind::kList: {
      const auto* l = static_cast<const List*>(o);
      out += '[';
      // The bracket is already out, so a list that holds itself prints as [[...]]. Just ancestors
      // are on the path: the same list twice side by side prints in full both times.
      if (PathContains(path, o)) {
        out += "...";
      } else {
        Path p{path, o};
        bool first = true;
        for (const Value& e : l->elems()) {
          if (!first) out += ", ";
          first = false;
          Write(out, e, &p);
        }
      }
      out += ']';
      return;
    }
    case Kind::kTuple: {
      const auto* t = static_cast<const Tuple*>(o);
      out += '(';
      for (size_t i = 0; i < t->size(); i++) {
        if (i > 0) out += ", ";
        // A tuple adds no node of its own; a cycle through it is caught when the list or dict in
        // that cycle comes round again.
        Write(out, t->at(i), path);
      }
      if (t->size() == 1) out += ',';
      out += ')';
      return;
    }
    case Kind::kDict: {
      const auto* d = static_cast<const Dict*>(o);
      out += '{';
      if (PathContains(path, o)) {
        out += "...";
      } else {
        Path p{path, o};
        bool first = true;
        d->table().ForEach([&](const Value& k, const Value& v) {
          if (!first) out += ", ";
          first = false;
          Write(out, k, path);
          out += ": ";
          Write(out, v, &p);
        });
      }
      out += '}';
      return;
    }
    case Kind::kSet: {
      const auto* s = static_cast<const Set*>(o);
      out += "set([";
      bool first = true;
      s->table().ForEach([&](const Value& k, const Value&) {
        if (!first) out += ", ";
        first = false;
        Write(out, k, path);
      });
      out += "])";
      return;
    }
    default: o->WriteTo(out); return;
  }
}

}  // namespace

void WriteValue(std::string& out, const Value& x) { Write(out, x, nullptr); }

std::string ToString(const Value& x) {
  std::string out;
  Write(out, x, nullptr);
  return out;
}

// Clears the flag to see whether this very call cuts anything, then merges the old state back, so
// a checked print nested in another cannot hide the outer one's truncation. Cut text is dropped
// for an error.
base::Result<std::string> ToStringChecked(const Value& x) {
  bool saved = tls_print_truncated;
  tls_print_truncated = false;
  std::string out;
  Write(out, x, nullptr);
  bool truncated = tls_print_truncated;
  tls_print_truncated = saved || truncated;
  if (truncated) {
    return base::Error("value is nested too deeply to print (more than " + std::to_string(kMaxPrintDepth) +
                       " levels)");
  }
  return out;
}

// Just a string at the top loses its quotes; strings inside a container keep them, so ["a"] stays
// ["a"].
std::string ToText(const Value& x) {
  if (x.kind() == Kind::kString) return std::string(StringText(x));
  return ToString(x);
}

}  // namespace starlark
