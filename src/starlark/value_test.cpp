/*
 * Drives the value layer through its public functions and compares the results, mostly as text.
 * Short helpers build ints and strings and turn a result or an error into a string, so a test can
 * name the expected value or message in one literal. The hash table tests run the table beside a
 * plain vector that models insertion order, while the comparison, slice and operator tests walk
 * tables of cases. Tests that tie a list or dict into a cycle break it by hand before they end,
 * unless a Heap collects it.
 */
#include "starlark/value.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iostream>
#include <thread>

#include "base/testing/timing.h"
#include "starlark/containers.h"
#include "starlark/eval.h"
#include "starlark/function.h"
#include "starlark/hashtable.h"
#include "starlark/int.h"

namespace starlark {
namespace {

Value I(int64_t v) { return Int::FromInt64(v).value(); }
Value S(std::string_view s) { return MakeString(s); }

// String() prints strings with quotes, so an expected string result has them too, while an error
// is marked by its prefix.
std::string Str(const base::Result<Value>& r) { return r.ok() ? r->String() : "error: " + r.error().Message(); }
// An Error converts to true when it holds a failure; that is why ASSERT_FALSE around an insert
// means that the insert worked.
std::string Err(const base::Error& e) { return e ? e.Message() : "ok"; }

std::vector<std::string> KeysOf(const Hashtable& ht) {
  std::vector<std::string> out;
  for (const Value& k : ht.Keys()) out.push_back(k.String());
  return out;
}

TEST(HashtableTest, OrderGrowthAndReplacement) {
  Hashtable ht;
  std::vector<std::string> want;
  for (int i = 0; i < 40; i++) {
    ASSERT_FALSE(ht.Insert(I(i * 7919), I(i)));
    want.push_back(std::to_string(i * 7919));
    size_t nb = ht.NumBuckets();
    int n = i + 1;
    // One bucket serves up to 8 entries, two up to 13 and four up to 26, which is 6.5 per bucket
    // from two on; the 9th, 14th and 27th inserts double the count.
    size_t want_nb = n <= 8 ? 1 : n < 14 ? 2 : n < 27 ? 4 : 8;
    EXPECT_EQ(nb, want_nb) << n;
    EXPECT_EQ(KeysOf(ht), want);
  }
  // Replacing keeps the place; delete and re-insert moves to the end.
  ASSERT_FALSE(ht.Insert(I(0), S("zero")));
  EXPECT_EQ(KeysOf(ht).front(), "0");
  EXPECT_EQ(ht.Lookup(I(0))->String(), "\"zero\"");
  EXPECT_TRUE(ht.Delete(I(0))->IsPresent());
  ASSERT_FALSE(ht.Insert(I(0), I(1)));
  EXPECT_EQ(KeysOf(ht).back(), "0");
  EXPECT_EQ(ht.Len(), 40u);
  for (int i = 1; i < 40; i++) EXPECT_EQ(ht.Lookup(I(i * 7919))->String(), std::to_string(i));
}

TEST(HashtableTest, SpecialKeysAndCollisions) {
  Hashtable ht;
  ASSERT_FALSE(ht.Insert(Value::None(), I(1)));
  ASSERT_FALSE(ht.Insert(Value::False(), I(2)));
  ASSERT_FALSE(ht.Insert(Value::True(), I(3)));
  EXPECT_EQ(ht.Len(), 3u);
  EXPECT_EQ(ht.Lookup(Value::False())->String(), "2");
  // 2.0 and 2 name the same entry.
  ASSERT_FALSE(ht.Insert(I(2), S("int")));
  ASSERT_FALSE(ht.Insert(MakeFloat(2.0), S("float")));
  EXPECT_EQ(ht.Len(), 4u);
  EXPECT_EQ(ht.Lookup(I(2))->String(), "\"float\"");
  // Strings around the hash-function switch at 12 bytes.
  ASSERT_FALSE(ht.Insert(S("abcdefghijk"), I(11)));
  // Twelve bytes here against eleven in the key before, one on each side of the switch.
  ASSERT_FALSE(ht.Insert(S("abcdefghijkl"), I(12)));
  EXPECT_EQ(ht.Lookup(S("abcdefghijk"))->String(), "11");
  EXPECT_EQ(ht.Lookup(S("abcdefghijkl"))->String(), "12");
}

// Short string keys are matched by length and one word of bytes: keys that
// differ only in a trailing NUL byte, or around 8 bytes, stay distinct.
TEST(HashtableTest, ShortStringKeys) {
  // The explicit lengths matter: built from a bare literal, a string would end at its first NUL,
  // and "a" with one or two NULs would become duplicates of "a".
  const std::string keys[] = {"", std::string(1, '\0'), "a", std::string("a\0", 2), std::string("a\0\0", 3),
                              "abcdefg", "abcdefgh", "abcdefghi", "abcdefgi", std::string("abcdefg\0", 8)};
  Hashtable ht;
  for (size_t i = 0; i < std::size(keys); i++) ASSERT_FALSE(ht.Insert(S(keys[i]), I(int64_t(i))));
  EXPECT_EQ(ht.Len(), std::size(keys));
  for (size_t i = 0; i < std::size(keys); i++) {
    // A fresh string object each time: found by content, not identity.
    EXPECT_EQ(ht.Lookup(S(keys[i]))->String(), std::to_string(i)) << i;
  }
  EXPECT_TRUE(ht.Lookup(S("b"))->IsAbsent());
  // One NUL byte is a key but two are not, so equal bytes without an equal length must not match.
  EXPECT_TRUE(ht.Lookup(S(std::string(2, '\0')))->IsAbsent());
}

// A key type whose hash is constant: everything collides in one chain.
class SameHash final : public Object {
 public:
  // No capabilities are set, so CompareDepth decides equality by identity: two objects with the
  // same id are still different keys.
  explicit SameHash(int id) : Object(Kind::kOther, 0), id(id) {}
  std::string_view Type() const override { return "samehash"; }
  base::Result<uint32_t> Hash() const override { return 42u; }
  void WriteTo(std::string& out) const override { out += "k" + std::to_string(id); }
  int id;
};

TEST(HashtableTest, OverflowChains) {
  Hashtable ht;
  std::vector<Value> keys;
  for (int i = 0; i < 30; i++) keys.push_back(Value::Adopt(new SameHash(i)));
  for (int i = 0; i < 30; i++) ASSERT_FALSE(ht.Insert(keys[i], I(i)));
  for (int i = 0; i < 30; i++) EXPECT_EQ(ht.Lookup(keys[i])->String(), std::to_string(i));
  for (int i = 0; i < 30; i += 2) EXPECT_TRUE(ht.Delete(keys[i])->IsPresent());
  EXPECT_EQ(ht.Len(), 15u);
  for (int i = 0; i < 30; i++) EXPECT_EQ(ht.Lookup(keys[i])->IsPresent(), i % 2 == 1);
  // Freed slots are reused.
  for (int i = 0; i < 30; i += 2) ASSERT_FALSE(ht.Insert(keys[i], I(-i)));
  EXPECT_EQ(ht.Len(), 30u);
  // Re-inserted keys go to the end in loop order 0, 2, ... 28, so k28 comes last even if its slot
  // lies earlier.
  EXPECT_EQ(KeysOf(ht).back(), "k28");
}

// Int keys whose hashes agree in their low bits spread over the buckets:
// multiples of 2^16 within 32 bits (held small), of 2^20 and of 2^32 beyond
// them (held big). Inserting and finding 4N of them takes about four times as
// long as N, where one long chain would take sixteen.
TEST(HashtableTest, IntKeysAlikeInLowBitsGrowLinearly) {
  struct Case {
    int64_t first, step;
    int n;
  };
  // The first case fills the 32-bit range: with 4 * 16384 = 65536 keys, the last one is -2^31 +
  // 65535 * 2^16 = 2^31 - 65536, which still fits.
  const Case cases[] = {
      {-(int64_t(1) << 31), int64_t(1) << 16, 16384},
      {int64_t(1) << 40, int64_t(1) << 20, 32768},
      {int64_t(1) << 40, int64_t(1) << 32, 32768},
  };
  // The keys are made before the clock starts, and the timed body builds a new table in each run,
  // so neither key creation nor leftovers count.
  auto seconds = [](const Case& c, int n) {
    std::vector<Value> keys;
    for (int i = 0; i < n; i++) keys.push_back(I(c.first + i * c.step));
    return base::testing::BestSeconds(3, [&] {
      Hashtable ht;
      for (const Value& k : keys) EXPECT_FALSE(ht.Insert(k, Value::None()));
      size_t found = 0;
      for (const Value& k : keys) found += ht.Lookup(k)->IsPresent();
      EXPECT_EQ(ht.Len(), uint32_t(n));
      EXPECT_EQ(found, size_t(n));
    });
  };
  for (const Case& c : cases) {
    double t1 = seconds(c, c.n), t4 = seconds(c, 4 * c.n);
    std::cout << "step " << c.step << ": " << c.n << " keys " << t1 << " s, " << 4 * c.n << " keys " << t4 << " s\n";
    // Linear growth gives a ratio near 4 and a single chain 16; the limit of 8 leaves a factor of
    // two on both sides for noise.
    EXPECT_LT(t4 / t1, 8.0) << "step " << c.step << ": " << c.n << " keys " << t1 << " s, " << 4 * c.n << " keys "
                            << t4 << " s";
  }
}

// Random inserts, replacements and deletes through many growths (with some
// keys sharing one chain) keep the first-insertion order of a plain model.
TEST(HashtableTest, OrderSurvivesGrowthAgainstModel) {
  Hashtable ht;
  std::vector<Value> same;
  for (int i = 0; i < 20; i++) same.push_back(Value::Adopt(new SameHash(i)));
  // Numbers below 20 stand for the colliding objects, the rest for ints. The largest product, 2999
  // * 40503 = 121468497, stays within int.
  auto key = [&](int n) { return n < 20 ? same[size_t(n)] : I(n * 40503); };
  std::vector<int> order;  // the model: keys in first-insertion order
  uint32_t seed = 12345;
  // The unsigned product wraps by rule, and the shift leaves 24 bits, so the result is not
  // negative and next() % 3000 is a valid key number. The fixed seed repeats the same run.
  auto next = [&] { return seed = seed * 1103515245u + 12345u, int(seed >> 8); };
  for (int step = 0; step < 6000; step++) {
    int n = next() % 3000;
    auto at = std::find(order.begin(), order.end(), n);
    if (next() % 4 == 0) {
      EXPECT_EQ(ht.Delete(key(n))->IsPresent(), at != order.end());
      if (at != order.end()) order.erase(at);
    } else {
      ASSERT_FALSE(ht.Insert(key(n), I(step)));
      if (at == order.end()) order.push_back(n);
    }
  }
  std::vector<std::string> want;
  for (int n : order) want.push_back(key(n).String());
  EXPECT_EQ(KeysOf(ht), want);
  EXPECT_EQ(ht.Len(), order.size());
  EXPECT_GE(ht.NumBuckets(), 128u);
}

// Deletions leave holes in the entry order; later insertions, growth and
// the closing of holes must keep the order and every lookup.
TEST(HashtableTest, DeletionPatternsAgainstModel) {
  struct Case {
    const char* name;
    int keys;
    bool (*drop)(int i, int n);  // which of the first keys to delete
    int more;                    // keys inserted afterwards
  };
  const Case cases[] = {
      {"front half", 100, [](int i, int n) { return i < n / 2; }, 20},
      {"back half", 100, [](int i, int n) { return i >= n / 2; }, 20},
      {"all but every tenth", 200, [](int i, int) { return i % 10 != 0; }, 300},
      {"everything", 50, [](int, int) { return true; }, 30},
      {"every other in the embedded bucket", 8, [](int i, int) { return i % 2 == 0; }, 12},
  };
  for (const Case& c : cases) {
    Hashtable ht;
    std::vector<int> order;
    for (int i = 0; i < c.keys; i++) {
      ASSERT_FALSE(ht.Insert(I(i), I(i)));
      order.push_back(i);
    }
    for (int i = 0; i < c.keys; i++) {
      if (!c.drop(i, c.keys)) continue;
      EXPECT_EQ(ht.Delete(I(i))->String(), std::to_string(i)) << c.name;
      order.erase(std::find(order.begin(), order.end(), i));
      // First() must step over holes at the front. In the front-half case it moves on with every
      // deletion, from 0 to 1 and up to 50; in the last step of the everything case there is
      // nothing left.
      EXPECT_EQ(ht.First().IsPresent() ? ht.First().String() : "none",
                order.empty() ? "none" : std::to_string(order.front()))
          << c.name;
    }
    for (int i = 0; i < c.more; i++) {
      ASSERT_FALSE(ht.Insert(S("n" + std::to_string(i)), I(-i)));
      // The string key made from "n" and i is modelled as -1 - i, so n0 is -1 and n1 is -2. That
      // leaves 0 and up for the int keys, and -1 - k leads back to the number.
      order.push_back(-1 - i);
    }
    std::vector<std::string> want;
    for (int k : order) want.push_back(k >= 0 ? std::to_string(k) : "\"n" + std::to_string(-1 - k) + "\"");
    EXPECT_EQ(KeysOf(ht), want) << c.name;
    EXPECT_EQ(ht.Len(), order.size()) << c.name;
    for (int k : order) {
      Value key = k >= 0 ? I(k) : S("n" + std::to_string(-1 - k));
      EXPECT_TRUE(ht.Lookup(key)->IsPresent()) << c.name << " " << k;
    }
    for (int i = 0; i < c.keys; i++) EXPECT_EQ(ht.Lookup(I(i))->IsPresent(), !c.drop(i, c.keys)) << c.name;
  }
}

// Strings and bound methods come from per-thread pools; a value may be
// released on another thread than the one that made it.
TEST(SmallObjectTest, SizesAndThreads) {
  // Starts at 1 and runs past kMaxSmallObject, so sizes on both sides of the limit go through the
  // same checks.
  for (size_t n = 1; n <= kMaxSmallObject + 40; n += 7) {
    std::vector<unsigned char*> blocks;
    // All 600 blocks are live and filled before the first is freed, so two that overlap can show
    // up as a changed first or last byte.
    for (int i = 0; i < 600; i++) {
      auto* p = static_cast<unsigned char*>(AllocSmallObject(n));
      ASSERT_EQ(reinterpret_cast<uintptr_t>(p) % 8, 0u) << n;
      std::memset(p, i & 0xff, n);
      blocks.push_back(p);
    }
    for (int i = 0; i < 600; i++) {
      ASSERT_EQ(blocks[i][0], i & 0xff) << n;
      ASSERT_EQ(blocks[i][n - 1], i & 0xff) << n;
      FreeSmallObject(blocks[i], n);
    }
  }
  // Producer and consumer threads: no block is handed out twice while live,
  // and each string keeps its text.
  std::vector<Value> kept;
  for (int round = 0; round < 4; round++) {
    std::vector<Value> made;
    std::thread producer([&] {
      for (int i = 0; i < 5000; i++) made.push_back(MakeString("s" + std::to_string(round * 5000 + i)));
    });
    // Joining before the consumer starts keeps the vector in the hands of one thread at a time; it
    // has no lock.
    producer.join();
    std::thread consumer([&] {
      for (size_t i = 0; i < made.size(); i++) {
        ASSERT_EQ(StringText(made[i]), "s" + std::to_string(round * 5000 + int(i)));
        // One string in five survives, 1000 a round and 4000 in total; the rest are released by
        // clear() on this thread, not on the one that made them.
        if (i % 5 == 0) kept.push_back(made[i]);
      }
      made.clear();
    });
    consumer.join();
  }
  std::vector<uint64_t> live;
  for (int i = 0; i < 20000; i++) kept.push_back(MakeString("t" + std::to_string(i)));
  for (const Value& v : kept) live.push_back(v.bits());
  std::sort(live.begin(), live.end());
  // Equal bits would mean that two live values share one block. Sorting puts duplicates side by
  // side, where adjacent_find sees them.
  EXPECT_EQ(std::adjacent_find(live.begin(), live.end()), live.end());
  for (int i = 0; i < 20000; i++) EXPECT_EQ(StringText(kept[kept.size() - 20000 + size_t(i)]), "t" + std::to_string(i));
}

TEST(HashtableTest, UnhashableKeys) {
  Hashtable ht;
  Value list = NewList({I(1)});
  base::Result<Value> d = ht.Delete(list);  // empty table: not hashed
  ASSERT_TRUE(d.ok());
  EXPECT_TRUE(d->IsAbsent());
  // Unlike Delete, Lookup hashes the key even when the table is empty, so the error shows.
  EXPECT_EQ(ht.Lookup(list).error().Message(), "unhashable type: list");
  EXPECT_EQ(Err(ht.Insert(list, I(1))), "unhashable type: list");
  EXPECT_EQ(ht.Len(), 0u);
  EXPECT_EQ(Err(ht.Insert(MakeStringIterable(S("ab"), false, true), I(1))), "unhashable: codepoints");
  // A tuple is hashable as long as its elements are; the error names the dict inside.
  EXPECT_EQ(Err(ht.Insert(Tuple::Make(std::vector<Value>{I(1), NewDict()}), I(1))), "unhashable type: dict");
}

TEST(HashtableTest, FrozenAndIterationLocks) {
  Value dv = NewDict();
  Dict* d = AsDict(dv);
  ASSERT_FALSE(d->SetKey(S("a"), I(1)));
  {
    // The iterator's lifetime is the lock: changes are refused until it is destroyed at the end of
    // this block.
    IteratorPtr it = Iterate(dv);
    EXPECT_EQ(Err(d->SetKey(S("b"), I(2))), "cannot insert into hash table during iteration");
    EXPECT_EQ(Err(d->Delete(S("a")).error()), "cannot delete from hash table during iteration");
    EXPECT_EQ(Err(d->Clear()), "cannot clear hash table during iteration");
  }
  EXPECT_EQ(Err(d->SetKey(S("b"), I(2))), "ok");
  size_t nb = d->table().NumBuckets();
  EXPECT_EQ(Err(d->Clear()), "ok");
  EXPECT_EQ(d->table().NumBuckets(), nb);
  EXPECT_EQ(d->Len(), 0);
  EXPECT_EQ(Err(d->SetKey(S("c"), I(3))), "ok");
  dv.Freeze();
  EXPECT_EQ(Err(d->SetKey(S("b"), I(2))), "cannot insert into frozen hash table");
  EXPECT_EQ(Err(d->Delete(S("c")).error()), "cannot delete from frozen hash table");
  EXPECT_EQ(Err(d->Clear()), "cannot clear frozen hash table");
  IteratorPtr it = Iterate(dv);  // iterating a frozen table locks nothing
  EXPECT_EQ(d->table().itercount(), 0u);
}

TEST(ListTest, MutabilityChecks) {
  Value lv = NewList({I(1), I(2)});
  List* l = AsList(lv);
  {
    IteratorPtr it = Iterate(lv);
    EXPECT_EQ(Err(l->Append(I(3))), "cannot append to list during iteration");
    EXPECT_EQ(Err(SetIndex(lv, I(0), I(9))), "cannot assign to element of list during iteration");
  }
  EXPECT_EQ(Err(l->Append(I(3))), "ok");
  EXPECT_EQ(Err(l->Clear()), "ok");
  EXPECT_EQ(lv.String(), "[]");
  EXPECT_EQ(Err(l->Append(I(4))), "ok");
  Value t = Tuple::Make(std::vector<Value>{lv});
  t.Freeze();  // freezing a tuple freezes the list inside
  t.Freeze();
  EXPECT_EQ(Err(l->Append(I(5))), "cannot append to frozen list");
  EXPECT_EQ(Err(l->Clear()), "cannot clear frozen list");
}

TEST(PrintTest, Forms) {
  // The byte 0xff is not valid UTF-8 and is escaped, while the two bytes of é form a character and
  // pass through as they are.
  EXPECT_EQ(S("a\n\t\"\\\xff\xc3\xa9").String(), "\"a\\n\\t\\\"\\\\\\xff\xc3\xa9\"");
  EXPECT_EQ(S("\x7f\x01").String(), "\"\\x7f\\x01\"");
  EXPECT_EQ(S("\xe2\x80\x8b").String(), "\"\\u200b\"");  // zero-width space: a format character
  EXPECT_EQ(Tuple::Make(std::vector<Value>{I(1)}).String(), "(1,)");
  EXPECT_EQ(Tuple::Empty().String(), "()");
  Value s = NewSet();
  ASSERT_FALSE(AsSet(s)->Insert(S("a")));
  ASSERT_FALSE(AsSet(s)->Insert(S("b")));
  EXPECT_EQ(s.String(), "set([\"a\", \"b\"])");
  // The flags choose numbers over substrings, then code points over bytes: true, true prints as
  // codepoint_ords and false, false as elems.
  EXPECT_EQ(MakeStringIterable(S("abc"), true, true).String(), "\"abc\".codepoint_ords()");
  EXPECT_EQ(MakeStringIterable(S("abc"), false, false).String(), "\"abc\".elems()");
  EXPECT_EQ(Value::None().String(), "None");
  Value b = NewBuiltin("len", [](Thread&, const Builtin&, Args, Kwargs) -> base::Result<Value> { return Value::None(); });
  EXPECT_EQ(b.String(), "<built-in function len>");
  Value bound = AsBuiltin(b)->BindReceiver(NewList());
  EXPECT_EQ(bound.String(), "<built-in method len of list value>");
  // Binding mixes a fixed number into the name's hash, so a method and its unbound function hash
  // differently.
  EXPECT_EQ(*bound.Hash(), *b.Hash() ^ 5521u);
  EXPECT_EQ(*b.Hash(), HashString("len"));
  EXPECT_EQ(b.Type(), "builtin_function_or_method");
}

TEST(PrintTest, CyclesAndDepth) {
  Value l = NewList();
  // The list now holds a reference to itself, which the ClearRefs call at the end has to undo.
  AsList(l)->AppendUnchecked(l);
  EXPECT_EQ(l.String(), "[[...]]");
  Value d = NewDict();
  ASSERT_FALSE(AsDict(d)->SetKey(I(1), d));
  EXPECT_EQ(d.String(), "{1: {...}}");
  Value t = Tuple::Make(std::vector<Value>{l});
  EXPECT_EQ(t.String(), "([[...]],)");

  Value deep = NewList();
  for (int i = 0; i < 5000; i++) deep = NewList({deep});
  base::Result<std::string> text = ToStringChecked(deep);
  ASSERT_FALSE(text.ok());
  EXPECT_NE(text.error().Message().find("nested too deeply"), std::string::npos);
  // The unchecked printer gives back the cut text with "..." where the checked one reports an
  // error.
  EXPECT_FALSE(deep.String().empty());
  deep.Freeze();  // iterative: no stack overflow
  EXPECT_TRUE(AsList(deep)->frozen());
  // Freeing the nested structure does not recurse either.
  deep = Value();
  // Breaks the two self-references, since a list or dict that refers to itself keeps itself alive.
  AsList(l)->ClearRefs();
  AsDict(d)->ClearRefs();
}

TEST(CompareTest, Containers) {
  struct Case {
    Value x;
    Token op;
    Value y;
    std::string want;
  };
  Value l12 = NewList({I(1), I(2)});
  // Ranges are equal when their elements are: 0, 2, 4 comes from both range(0, 5, 2) and range(0,
  // 6, 2), and range(5, 2) is as empty as range(0, 0). [1] == [1.0] passes through the mixed int
  // and float branch of CompareDepth.
  std::vector<Case> cases = {
      {l12, Token::LT, NewList({I(1), I(2), I(3)}), "true"},
      {Tuple::Make(std::vector<Value>{I(1), I(2)}), Token::LT, Tuple::Make(std::vector<Value>{I(1), I(3)}), "true"},
      {NewList({I(1)}), Token::EQL, NewList({MakeFloat(1.0)}), "true"},
      {l12, Token::EQL, NewList({I(1)}), "false"},
      {NewList({NewList({I(1)})}), Token::LT, NewList({NewList({I(2)})}), "true"},
      {NewDict(), Token::LT, NewDict(), "dict < dict not implemented"},
      {NewSet(), Token::GT, NewSet(), "set > set not implemented"},
      {S("a"), Token::EQL, I(1), "false"},
      {S("a"), Token::LT, I(1), "string < int not implemented"},
      {Value::None(), Token::LE, Value::None(), "true"},
      {Value::None(), Token::LT, Value::None(), "false"},
      {Value::False(), Token::LT, Value::True(), "true"},
      {S("abc"), Token::LT, S("abd"), "true"},
      {S("\xff"), Token::GT, S("a"), "true"},
      {MakeRange(0, 5, 2), Token::EQL, MakeRange(0, 6, 2), "true"},
      {MakeRange(5, 2, 1), Token::EQL, MakeRange(0, 0, 1), "true"},
      {MakeRange(0, 1, 1), Token::EQL, MakeRange(0, 5, 10), "true"},
      {MakeRange(0, 1, 1), Token::LT, MakeRange(0, 5, 10), "range < range not implemented"},
  };
  for (const Case& c : cases) {
    base::Result<bool> r = Compare(c.op, c.x, c.y);
    std::string got = r.ok() ? (*r ? "true" : "false") : r.error().Message();
    EXPECT_EQ(got, c.want) << c.x.String() << " " << TokenText(c.op) << " " << c.y.String();
  }
  // Dict and set equality ignore order.
  Value d1 = NewDict(), d2 = NewDict();
  ASSERT_FALSE(AsDict(d1)->SetKey(I(1), S("a")));
  ASSERT_FALSE(AsDict(d1)->SetKey(I(2), S("b")));
  ASSERT_FALSE(AsDict(d2)->SetKey(I(2), S("b")));
  ASSERT_FALSE(AsDict(d2)->SetKey(I(1), S("a")));
  EXPECT_TRUE(*Equal(d1, d2));

  // Nesting depth: nine lists deep compare, ten fail.
  auto nest = [](int n) {
    Value v = I(1);
    for (int i = 0; i < n; i++) v = NewList({v});
    return v;
  };
  // The innermost 1 uses up a level as well, because CompareDepth tests the depth before it looks
  // at small ints: under ten lists none is left.
  EXPECT_TRUE(*Equal(nest(9), nest(9)));
  EXPECT_EQ(Equal(nest(10), nest(10)).error().Message(), "comparison exceeded maximum recursion depth");
}

TEST(CompareTest, HashesAndIdentity) {
  EXPECT_EQ(*Tuple::Empty().Hash(), 3430008u);
  EXPECT_EQ(Tuple::Make(std::vector<Value>{NewList()}).Hash().error().Message(), "unhashable type: list");
  EXPECT_EQ(NewSet().Hash().error().Message(), "unhashable type: set");
  EXPECT_EQ(MakeRange(0, 1, 1).Hash().error().Message(), "unhashable: range");
  Value f = NewBuiltin("f", [](Thread&, const Builtin&, Args, Kwargs) -> base::Result<Value> { return Value::None(); });
  // Same name as f and so the same hash, yet a different object, which is what equality goes by.
  Value g = NewBuiltin("f", [](Thread&, const Builtin&, Args, Kwargs) -> base::Result<Value> { return Value::None(); });
  EXPECT_TRUE(*Equal(f, f));
  EXPECT_FALSE(*Equal(f, g));
  EXPECT_EQ(Len(NewDict()), 0);
  EXPECT_EQ(Len(I(1)), -1);
  // Length counts bytes: é takes two, so five letters give 6.
  EXPECT_EQ(Len(S("héllo")), 6);
}

TEST(SliceTest, EveryStep) {
  Value abc = S("abcde");
  Value lst = NewList({I(0), I(1), I(2), I(3), I(4)});
  // The list, tuple and range hold 0 to 4 where the string has a to e, so one expected text serves
  // for the four of them.
  Value tup = Tuple::Make(AsList(lst)->elems());
  Value rng = MakeRange(0, 5, 1);
  Value none = Value::None();
  // Python's results for "abcde"[lo:hi:step].
  struct Case {
    // Bounds outside the value are clamped. In 5:0:-1 the start 5 becomes 4 and 0 is left out,
    // giving edcb; in -100::-1 the start falls before the first element and nothing is left.
    Value lo, hi, step;
    const char* want;  // the elements, as a string
  } cases[] = {
      {none, none, none, "abcde"}, {none, none, I(1), "abcde"}, {none, none, I(2), "ace"},
      {none, none, I(3), "ad"},    {none, none, I(5), "a"},     {none, none, I(100), "a"},
      {none, none, I(-1), "edcba"}, {none, none, I(-2), "eca"}, {none, none, I(-3), "eb"},
      {none, none, I(-100), "e"},  {I(1), I(4), I(1), "bcd"},   {I(1), I(4), I(2), "bd"},
      {I(4), I(1), I(-1), "edc"},  {I(4), I(1), I(-2), "ec"},   {I(-1), none, I(-1), "edcba"},
      {I(-2), I(-5), I(-1), "dcb"}, {I(5), I(0), I(-1), "edcb"}, {I(-100), none, I(-1), ""},
      {I(-100), none, I(1), "abcde"}, {I(2), I(1), I(1), ""},   {I(100), I(-100), I(-1), "edcba"},
      {I(3), none, I(-2), "db"},   {I(0), I(100), I(4), "ae"},  {none, I(-1), none, "abcd"},
  };
  for (const Case& c : cases) {
    base::Result<Value> s = SliceValue(abc, c.lo, c.hi, c.step);
    ASSERT_TRUE(s.ok()) << s.error().Message();
    EXPECT_EQ(StringText(*s), c.want) << c.lo.String() << ":" << c.hi.String() << ":" << c.step.String();
    std::string want_list = "[";
    std::string want_tup = "(";
    for (size_t i = 0; c.want[i]; i++) {
      if (i > 0) want_list += ", ", want_tup += ", ";
      // Turns letters back into elements: ace becomes [0, 2, 4] for the list and (0, 2, 4) for the
      // tuple.
      want_list += std::to_string(c.want[i] - 'a');
      want_tup += std::to_string(c.want[i] - 'a');
    }
    if (std::string(c.want).size() == 1) want_tup += ",";
    EXPECT_EQ(Str(SliceValue(lst, c.lo, c.hi, c.step)), want_list + "]");
    EXPECT_EQ(Str(SliceValue(tup, c.lo, c.hi, c.step)), want_tup + ")");
    base::Result<Value> r = SliceValue(rng, c.lo, c.hi, c.step);
    ASSERT_TRUE(r.ok());
    std::string got;
    IteratorPtr it = Iterate(*r);
    Value x;
    while (it.Next(&x)) got += char('a' + x.SmallIntValue());
    EXPECT_EQ(got, c.want) << "range " << r->String();
  }
  EXPECT_EQ(Str(SliceValue(abc, none, none, I(0))), "error: zero is not a valid slice step");
  EXPECT_EQ(Str(SliceValue(abc, I(1), S("a"), none)), "error: invalid end index: got string, want int");
  // 2^32 is an int but too big for an index, so it is refused and not clamped as 100 is above.
  EXPECT_EQ(Str(SliceValue(lst, I(4294967296LL), none, none)), "error: invalid start index: got int, want int");
  EXPECT_EQ(Str(SliceValue(abc, none, none, S("x"))), "error: got string for slice step, want int");
  EXPECT_EQ(Str(SliceValue(I(1), none, none, none)), "error: invalid slice operand int");
  // A start of 0 and a step of 1 are left out when printed; a step other than 1 brings all three
  // numbers back.
  EXPECT_EQ(MakeRange(0, 10, 1).String(), "range(10)");
  EXPECT_EQ(Str(SliceValue(MakeRange(0, 10, 1), I(2), I(5), none)), "range(2, 5)");
  EXPECT_EQ(MakeRange(0, 10, 3).String(), "range(0, 10, 3)");
}

TEST(IndexTest, Messages) {
  Value lst = NewList({I(1), I(2), I(3)});
  EXPECT_EQ(Str(GetIndex(lst, I(-4))), "error: list index -4 out of range [-3:2]");
  EXPECT_EQ(Str(GetIndex(NewList(), I(0))), "error: index 0 out of range: empty list");
  EXPECT_EQ(Str(GetIndex(lst, I(-1))), "3");
  EXPECT_EQ(Str(GetIndex(S("abc"), I(1))), "\"b\"");
  EXPECT_EQ(Str(GetIndex(lst, S("a"))), "error: list index: got string, want int");
  EXPECT_EQ(Err(SetIndex(lst, S("a"), I(2))), "got string, want int");
  EXPECT_EQ(Str(GetIndex(NewDict(), S("a"))), "error: key \"a\" not in dict");
  EXPECT_EQ(Str(GetIndex(I(1), I(0))), "error: unhandled index operation int[int]");
  EXPECT_EQ(Err(SetIndex(Tuple::Empty(), I(0), I(1))), "tuple value does not support item assignment");
  EXPECT_EQ(Err(SetField(I(1), "x", I(2))), "can't assign to .x field of int");
  EXPECT_EQ(Str(GetAttr(I(1), "x")), "error: int has no .x field or method");
  // The range is 10, 7, 4, 1, so index 3 is its last element.
  EXPECT_EQ(Str(GetIndex(MakeRange(10, 0, -3), I(3))), "1");
  EXPECT_EQ(Str(GetIndex(Tuple::Empty(), I(0))), "error: index 0 out of range: empty tuple");
}

TEST(OperatorTest, Table) {
  Value s123 = NewSet();
  for (int i = 1; i <= 3; i++) ASSERT_FALSE(AsSet(s123)->Insert(I(i)));
  // Filled as 3 then 2, so the results show whose order wins: s123 & s32 follows the right
  // operand, and s32 | s123 starts with the left and adds 1.
  Value s32 = NewSet();
  ASSERT_FALSE(AsSet(s32)->Insert(I(3)));
  ASSERT_FALSE(AsSet(s32)->Insert(I(2)));
  // Repeat limits: an empty list times 2^32 is still empty and passes, while [1] is refused by
  // count. "ab" times 2^29 is refused by the total, 2 * 536870912 = 1073741824 elements.
  struct Case {
    Token op;
    Value x, y;
    const char* want;
  } cases[] = {
      {Token::PLUS, S("ab"), S("cd"), "\"abcd\""},
      {Token::PLUS, NewList({I(1)}), NewList({I(2)}), "[1, 2]"},
      {Token::PLUS, Tuple::Make(std::vector<Value>{I(1)}), Tuple::Empty(), "(1,)"},
      {Token::STAR, NewList(), I(4294967296LL), "[]"},
      {Token::STAR, NewList({I(1)}), I(4294967296LL), "error: repeat count 4294967296 too large"},
      {Token::STAR, S("ab"), I(536870912), "error: excessive repeat (1073741824 elements)"},
      {Token::STAR, I(3), S("ab"), "\"ababab\""},
      {Token::STAR, NewList({I(1), I(2)}), I(3), "[1, 2, 1, 2, 1, 2]"},
      {Token::STAR, Tuple::Make(std::vector<Value>{I(1)}), I(-1), "()"},
      {Token::IN, S(""), S("abc"), "True"},
      {Token::IN, I(1), S("abc"), "error: 'in <string>' requires string as left operand, not int"},
      {Token::IN, NewList({I(1), I(2)}), NewDict(), "False"},
      {Token::IN, I(1), I(2), "error: unknown binary op: int in int"},
      {Token::NOT_IN, I(1), I(2), "error: unknown binary op: int in int"},
      {Token::IN, MakeFloat(1.5), MakeRange(0, 3, 1), "True"},
      {Token::IN, I(4), MakeRange(10, 0, -2), "True"},
      {Token::IN, I(11), MakeRange(10, 0, -2), "False"},
      {Token::IN, I(0), MakeRange(10, 0, -2), "False"},
      {Token::IN, S("x"), MakeRange(0, 3, 1), "error: 'in <range>' requires integer as left operand, not string"},
      {Token::AMP, s123, s32, "set([3, 2])"},
      {Token::PIPE, s32, s123, "set([3, 2, 1])"},
      {Token::CIRCUMFLEX, s123, s32, "set([1])"},
      {Token::MINUS, S("a"), S("b"), "error: unknown binary op: string - string"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Str(Binary(c.op, c.x, c.y)), c.want) << c.x.String() << " " << TokenText(c.op) << " " << c.y.String();
  }
  EXPECT_EQ(Str(Unary(Token::MINUS, S("a"))), "error: unknown unary op: - string");
  EXPECT_EQ(Str(Unary(Token::TILDE, I(5))), "-6");
  // Negating the lowest 32-bit int gives 2^31, one more than int32_t holds, so the result must
  // widen.
  EXPECT_EQ(Str(Unary(Token::MINUS, I(-2147483648LL))), "2147483648");
  EXPECT_EQ(Str(Unary(Token::NOT, NewList())), "True");
  EXPECT_EQ(Str(Unary(Token::MINUS, MakeFloat(0.5))), "-0.5");
  Value x = NewList({I(1), I(2)});
  // Source and target are one list: the old two elements are to be copied once, without chasing
  // the ones just added.
  ListExtend(*AsList(x), x);
  EXPECT_EQ(x.String(), "[1, 2, 1, 2]");
  AsList(x)->ClearRefs();
}

TEST(StringTest, Iteration) {
  auto collect = [](Value it) {
    std::string out;
    IteratorPtr i = Iterate(it);
    Value x;
    while (i.Next(&x)) out += x.String() + " ";
    return out;
  };
  Value s = S("a\xffé");
  // The stray byte 0xff forms a piece of its own; as a code point number in the next check it
  // turns into 65533, the Unicode replacement character.
  EXPECT_EQ(collect(MakeStringIterable(s, false, true)), "\"a\" \"\\xff\" \"é\" ");
  EXPECT_EQ(collect(MakeStringIterable(s, true, true)), "97 65533 233 ");
  EXPECT_EQ(collect(MakeStringIterable(s, true, false)), "97 255 195 169 ");
  EXPECT_EQ(Str(SliceValue(S("abc"), Value::None(), Value::None(), I(-1))), "\"cba\"");
  // A plain string cannot be iterated, so Iterate needs one of the wrappers above.
  EXPECT_FALSE(s.Has(kIterable));
}

TEST(HeapTest, CyclesAreCollected) {
  // Declared outside the block so that it outlives the scope and the values made within.
  Heap heap;
  {
    HeapScope scope(heap);
    Value l = NewList();
    AsList(l)->AppendUnchecked(l);
    Value d = NewDict();
    ASSERT_FALSE(AsDict(d)->SetKey(S("self"), d));
    ASSERT_FALSE(AsDict(d)->SetKey(S("list"), l));
    Value kept = NewList({I(1)});
    Value holder = NewList({kept});
    AsList(kept)->AppendUnchecked(holder);  // a cycle that stays referenced
    // Four containers: l, d, kept and holder; the ints and strings do not count.
    EXPECT_EQ(heap.TrackedCount(), 4u);
    l = Value();
    d = Value();
    holder = Value();
    // d refers to itself and to l, and l to itself, with no variable left on either: both go.
    // holder lost its variable too but is still reached through kept.
    EXPECT_EQ(heap.Collect(), 2u);
    EXPECT_EQ(heap.TrackedCount(), 2u);
    EXPECT_EQ(kept.String(), "[1, [[...]]]");
    kept = Value();
    // Without kept nothing outside the cycle refers to it, so its two lists are freed together.
    EXPECT_EQ(heap.Collect(), 2u);
    EXPECT_EQ(heap.TrackedCount(), 0u);
    // Left for the heap's end: a cycle nobody collected explicitly.
    Value a = NewList();
    Value b = NewList({a});
    AsList(a)->AppendUnchecked(b);
  }
}

}  // namespace
}  // namespace starlark
