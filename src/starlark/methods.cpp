// The methods of dicts, lists and sets, and the dict update rules that
// dict() shares with dict.update.

#include <string>
#include <vector>

#include "starlark/builtins.h"
#include "starlark/eval.h"
#include "starlark/int.h"
#include "starlark/unpack.h"

namespace starlark {

namespace {

using R = base::Result<Value>;

base::Error Errorf(std::string msg) { return base::Error(std::move(msg)); }

base::Error NoArgs(const Builtin& b, Args args, Kwargs kwargs) {
  return UnpackPositionalArgs(b.Name(), args, kwargs, 0, {});
}

// The AsDict result is dereferenced without a test, so functions using this must be bound only to
// a dict receiver; RecvList has the same rule for lists.
Dict& RecvDict(const Builtin& b) { return *AsDict(b.Receiver()); }
List& RecvList(const Builtin& b) { return *AsList(b.Receiver()); }

// --- dict -------------------------------------------------------------------

R DictClear(const Builtin& b, Args args, Kwargs kwargs) {
  if (base::Error err = NoArgs(b, args, kwargs)) return err;
  if (base::Error err = RecvDict(b).Clear()) return err;
  return Value::None();
}

R DictGet(const Builtin& b, Args args, Kwargs kwargs) {
  Value key, dflt;
  if (kwargs.empty() && (args.size() == 1 || args.size() == 2)) {
    key = args[0];  // the common case, without the general checks
    if (args.size() == 2) dflt = args[1];
  } else if (base::Error err = UnpackPositionalArgs(b.Name(), args, kwargs, 1, {&key, &dflt})) {
    return err;
  }
  base::Result<Value> v = RecvDict(b).Get(key);
  if (!v.ok()) return NameErr(b, v.error());
  if (v->IsPresent()) return std::move(v).value();
  // An absent Value means that no default was given, which is different from None, though for get
  // both end up as None.
  return dflt.IsPresent() ? dflt : Value::None();
}

R DictItems(const Builtin& b, Args args, Kwargs kwargs) {
  if (base::Error err = NoArgs(b, args, kwargs)) return err;
  return NewList(RecvDict(b).Items());
}

R DictKeys(const Builtin& b, Args args, Kwargs kwargs) {
  if (base::Error err = NoArgs(b, args, kwargs)) return err;
  return NewList(RecvDict(b).Keys());
}

R DictValues(const Builtin& b, Args args, Kwargs kwargs) {
  if (base::Error err = NoArgs(b, args, kwargs)) return err;
  return NewList(RecvDict(b).table().Values());
}

R DictPop(const Builtin& b, Args args, Kwargs kwargs) {
  Value key, dflt;
  if (base::Error err = UnpackPositionalArgs(b.Name(), args, kwargs, 1, {&key, &dflt})) return err;
  base::Result<Value> v = RecvDict(b).Delete(key);
  if (!v.ok()) return NameErr(b, v.error());
  if (v->IsPresent()) return std::move(v).value();
  // An explicit None default is present and is returned; only a call without a default gets the
  // error.
  if (dflt.IsPresent()) return dflt;
  return NameErr(b, "missing key");
}

R DictPopitem(const Builtin& b, Args args, Kwargs kwargs) {
  if (base::Error err = NoArgs(b, args, kwargs)) return err;
  Dict& d = RecvDict(b);
  // First yields an absent key for an empty dict. Delete still needs k, so it is moved into the
  // pair only afterwards.
  Value k = d.table().First();
  if (k.IsAbsent()) return NameErr(b, "empty dict");
  base::Result<Value> v = d.Delete(k);
  if (!v.ok()) return NameErr(b, v.error());
  return MakePair(std::move(k), std::move(v).value());
}

R DictSetdefault(const Builtin& b, Args args, Kwargs kwargs) {
  // None stays in place when the second argument is omitted, so setdefault('k') on a missing key
  // stores None and returns it. The value of an existing key is returned without any write.
  Value key, dflt = Value::None();
  if (base::Error err = UnpackPositionalArgs(b.Name(), args, kwargs, 1, {&key, &dflt})) return err;
  Dict& d = RecvDict(b);
  base::Result<Value> v = d.Get(key);
  if (!v.ok()) return NameErr(b, v.error());
  if (v->IsPresent()) return std::move(v).value();
  if (base::Error err = d.SetKey(key, dflt)) return NameErr(b, err);
  return dflt;
}

R DictUpdate(const Builtin& b, Args args, Kwargs kwargs) {
  if (args.size() > 1) {
    return Errorf(std::string(b.Name()) + ": got " + std::to_string(args.size()) + " arguments, want at most 1");
  }
  // An absent Value tells UpdateDict that there is no positional source, leaving only the
  // keywords.
  if (base::Error err = UpdateDict(RecvDict(b), args.empty() ? Value() : args[0], kwargs)) {
    return NameErr(b, err);
  }
  return Value::None();
}

// --- list -------------------------------------------------------------------

R ListAppend(const Builtin& b, Args args, Kwargs kwargs) {
  // One positional argument and no keywords needs no unpacking. Any other shape goes there for its
  // error; v is not read afterwards, as the append uses args[0].
  if (args.size() != 1 || !kwargs.empty()) {
    Value v;
    if (base::Error err = UnpackPositionalArgs(b.Name(), args, kwargs, 1, {&v})) return err;
  }
  if (base::Error err = RecvList(b).Append(args[0])) return NameErr(b, err);
  return Value::None();
}

R ListClear(const Builtin& b, Args args, Kwargs kwargs) {
  if (base::Error err = NoArgs(b, args, kwargs)) return err;
  if (base::Error err = RecvList(b).Clear()) return NameErr(b, err);
  return Value::None();
}

R ListExtendMethod(const Builtin& b, Args args, Kwargs kwargs) {
  Value iterable;
  if (base::Error err = UnpackPositionalArgs(b.Name(), args, kwargs, 1, {ArgDest::Iterable(&iterable)})) return err;
  List& l = RecvList(b);
  // ListExtend hands back no error here, so a list that cannot change has to be caught first.
  if (base::Error err = l.CheckMutable("extend")) return NameErr(b, err);
  ListExtend(l, iterable);
  return Value::None();
}

R ListIndex(const Builtin& b, Args args, Kwargs kwargs) {
  Value v, start, end;
  if (base::Error err = UnpackPositionalArgs(b.Name(), args, kwargs, 1, {&v, &start, &end})) return err;
  const List& l = RecvList(b);
  base::Result<Bounds> bounds = Indices(start, end, l.Len());
  if (!bounds.ok()) return NameErr(b, bounds.error());
  // The bounds narrow the search, but i still counts from the head of the list, so [5, 6,
  // 5].index(5, 1) gives 2. Len is read again on each pass to keep the access in range.
  for (int i = bounds->start; i < bounds->end && i < l.Len(); i++) {
    base::Result<bool> eq = Equal(l.elems()[size_t(i)], v);
    if (!eq.ok()) return NameErr(b, eq.error());
    if (*eq) return Value::SmallInt(i);
  }
  return NameErr(b, "value not in list");
}

R ListInsert(const Builtin& b, Args args, Kwargs kwargs) {
  int32_t index = 0;
  Value v;
  if (base::Error err = UnpackPositionalArgs(b.Name(), args, kwargs, 2, {&index, &v})) return err;
  List& l = RecvList(b);
  // The edits below go straight to elems(), so this check has to come before them.
  if (base::Error err = l.CheckMutable("insert into")) return NameErr(b, err);
  int64_t n = l.Len(), i = index;
  // A negative index counts from the end and is clamped to 0. With three elements, -1 becomes 2
  // and inserts before the last, -10 becomes -7 and then 0, and 3 or more appends.
  if (i < 0) i += n;
  if (i >= n) {
    l.elems().push_back(std::move(v));
  } else {
    if (i < 0) i = 0;
    l.elems().insert(l.elems().begin() + i, std::move(v));
  }
  return Value::None();
}

R ListPop(const Builtin& b, Args args, Kwargs kwargs) {
  List& l = RecvList(b);
  int n = l.Len();
  // The default is the last element. For an empty list it is -1, and adding n = 0 leaves it there,
  // so the range test reports it.
  int32_t index = n - 1;
  if (base::Error err = UnpackPositionalArgs(b.Name(), args, kwargs, 0, {&index})) return err;
  int64_t i = index;
  if (i < 0) i += n;
  if (i < 0 || i >= n) return NameErr(b, OutOfRange(index, n, b.Receiver()));
  if (base::Error err = l.CheckMutable("pop from")) return NameErr(b, err);
  // Taken out before erase, which shifts later elements over the slot.
  Value x = std::move(l.elems()[size_t(i)]);
  l.elems().erase(l.elems().begin() + i);
  return x;
}

R ListRemove(const Builtin& b, Args args, Kwargs kwargs) {
  Value v;
  if (base::Error err = UnpackPositionalArgs(b.Name(), args, kwargs, 1, {&v})) return err;
  List& l = RecvList(b);
  // Comes before the search, so a list that cannot be changed reports that even if the value is
  // missing.
  if (base::Error err = l.CheckMutable("remove from")) return NameErr(b, err);
  for (size_t i = 0; i < l.elems().size(); i++) {
    base::Result<bool> eq = Equal(l.elems()[i], v);
    if (!eq.ok()) return NameErr(b, eq.error());
    if (*eq) {
      l.elems().erase(l.elems().begin() + ptrdiff_t(i));
      return Value::None();
    }
  }
  return NameErr(b, "element not found");
}

// --- set --------------------------------------------------------------------

R SetUnion(const Builtin& b, Args args, Kwargs kwargs) {
  Value iterable;
  if (base::Error err = UnpackPositionalArgs(b.Name(), args, kwargs, 1, {ArgDest::Iterable(&iterable)})) return err;
  IteratorPtr it = Iterate(iterable);
  base::Result<Value> u = AsSet(b.Receiver())->Union(*it.get());
  if (!u.ok()) return NameErr(b, u.error());
  return std::move(u).value();
}

constexpr Method kDictMethods[] = {
    {"clear", DictClear}, {"get", DictGet},   {"items", DictItems},
    {"keys", DictKeys},   {"pop", DictPop},   {"popitem", DictPopitem},
    {"setdefault", DictSetdefault}, {"update", DictUpdate}, {"values", DictValues},
};

constexpr Method kListMethods[] = {
    {"append", ListAppend}, {"clear", ListClear}, {"extend", ListExtendMethod}, {"index", ListIndex},
    {"insert", ListInsert}, {"pop", ListPop},     {"remove", ListRemove},
};

constexpr Method kSetMethods[] = {
    {"union", SetUnion},
};

// The strict comparison rejects repeated names as well as wrong order. A new method must go in its
// sorted place, such as copy between clear and get, or the static_assert below stops the build.
constexpr bool Sorted(std::span<const Method> t) {
  for (size_t i = 1; i < t.size(); i++) {
    if (!(t[i - 1].name < t[i].name)) return false;
  }
  return true;
}
static_assert(Sorted(kDictMethods) && Sorted(kListMethods) && Sorted(kSetMethods));

}  // namespace

// Applies p first and the keywords after it, so a keyword replaces an entry of the same name from
// p. Entries are stored as they are read: an error midway leaves the earlier ones in d.
base::Error UpdateDict(Dict& d, const Value& p, Kwargs kwargs) {
  if (p.IsPresent()) {
    if (const Dict* src = AsDict(p)) {
      base::Error err;
      src->table().ForEach([&](const Value& k, const Value& v) {
        // The callback does not end ForEach early; after the first error it skips the remaining
        // entries and keeps that error.
        if (!err) err = d.SetKey(k, v);
      });
      if (err) return err;
    } else if (p.Has(kIterableMapping)) {
      for (const Value& item : p.object()->Items()) {
        const Tuple* t = AsTuple(item);
        if (base::Error err = d.SetKey(t->at(0), t->at(1))) return err;
      }
    } else {
      IteratorPtr it = Iterate(p);
      if (!it) return Errorf("got " + std::string(p.Type()) + ", want iterable");
      Value elem;
      for (int i = 0; it.Next(&elem); i++) {
        std::string pos = "dictionary update sequence element #" + std::to_string(i);
        // Pairs given as tuples need no iterator. A tuple of another size goes on to the general
        // path, where (1, 2, 3) is reported as having length 3.
        if (const Tuple* t = AsTuple(elem); t && t->size() == 2) {
          if (base::Error err = d.SetKey(t->at(0), t->at(1))) return err;
          continue;
        }
        IteratorPtr it2 = Iterate(elem);
        if (!it2) return Errorf(pos + " is not iterable (" + std::string(elem.Type()) + ")");
        int n = Len(elem);
        if (n < 0) return Errorf(pos + " has unknown length (" + std::string(elem.Type()) + ")");
        if (n != 2) return Errorf(pos + " has length " + std::to_string(n) + ", want 2");
        Value k, v;
        if (!it2.Next(&k) || !it2.Next(&v)) return Errorf(pos + " has length " + std::to_string(n) + ", want 2");
        if (base::Error err = d.SetKey(k, v)) return err;
      }
    }
  }
  // Counted after p is applied, so that the growth tested below measures the keywords alone.
  uint32_t before = uint32_t(d.Len());
  for (const Kwarg& kw : kwargs) {
    if (base::Error err = d.SetKey(kw.name, kw.value)) return err;
  }
  // Growth smaller than the number of keywords means some name was already present, in d or
  // earlier in kwargs, and only then is the pairwise scan run. With d = {'a': 1}, a=2 grows by 0
  // and the scan finds no repeat; a=1, a=2 on an empty dict grows by 1, not 2, and is an error.
  if (uint32_t(d.Len()) - before < kwargs.size()) {
    for (size_t i = 1; i < kwargs.size(); i++) {
      std::string_view name = StringText(kwargs[i].name);
      for (size_t j = 0; j < i; j++) {
        if (StringText(kwargs[j].name) == name) return Errorf("duplicate keyword arg: " + Quote(name));
      }
    }
  }
  return {};
}

MethodTable DictMethods() { return kDictMethods; }
MethodTable ListMethods() { return kListMethods; }
MethodTable SetMethods() { return kSetMethods; }

}  // namespace starlark
