/*
 * Exercises how an Error carries text, a cause and typed payloads, and how a Result passes such
 * errors on. The tests build errors by wrapping, formatting, tagging or aggregating, then query
 * the outcome by message, payload type and identity. Two local payload types let lookups be told
 * apart, and one shared sentinel stands for errors that are compared by identity and not by text.
 * The last tests cover returning early from a function with added context.
 */
#include "base/error.h"

#include <gtest/gtest.h>

#include "base/format.h"
#include "base/result.h"

namespace base {
namespace {

struct Position : ErrorPayload {
  explicit Position(int l) : line(l) {}
  int line;
};
struct Reason : ErrorPayload {
  explicit Reason(std::string w) : why(std::move(w)) {}
  std::string why;
};

Error WithLine(Error e, int line) { return e.WithPayload(std::make_shared<Position>(line)); }

// The static gives each call the same object, so Is can match on identity. A second Error with the
// same text does not match it.
const Error& NotFound() {
  static const Error e("not found");
  return e;
}

TEST(Error, WrapKeepsCauseAndPayload) {
  // The payload sits on the innermost error, so finding it from a wrapped one proves that the
  // lookup follows the cause.
  Error inner = WithLine(Error("bad key"), 7);
  struct {
    const char* name;
    Error got;
    std::string text;
  } cases[] = {
      {"Wrap", Wrap(inner, "reading a"), "reading a: bad key"},
      {"Wrapf", Wrapf(inner, "reading %s (%d)", "b", 2), "reading b (2): bad key"},
      {"Errorf %w", Errorf("in %q: %w", "c", inner), "in \"c\": bad key"},
      {"Errorf %w mid-text", Errorf("[%w] at %d", inner, 3), "[bad key] at 3"},
      {"twice", Wrapf(Wrap(inner, "x"), "y%s", "z"), "yz: x: bad key"},
      {"new text, same cause", Error("flattened", inner), "flattened"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.got.Message(), c.text);
    // ASSERT stops the test on null, since the next line dereferences the pointer.
    ASSERT_NE(c.got.Find<Position>(), nullptr);
    EXPECT_EQ(c.got.Find<Position>()->line, 7);
    EXPECT_EQ(c.got.Find<Reason>(), nullptr);
    EXPECT_TRUE(c.got.Is(inner));
    EXPECT_EQ(c.got.Root().Message(), "bad key");
  }
}

// Callers can wrap a call's outcome without testing it first, because adding context to an empty
// error leaves it empty.
TEST(Error, WrappingSuccessIsSuccess) {
  EXPECT_TRUE(Wrap(Error(), "x").ok());
  EXPECT_TRUE(Wrapf(Error(), "x %d", 1).ok());
}

TEST(Error, VerbsOtherThanWKeepNoCause) {
  Error inner = WithLine(Error("bad"), 1);
  for (const char* fmt : {"ctx: %v", "ctx: %s"}) {
    // The message reads just like a wrapped error's, but the inner error is used as text alone, so
    // its payload and identity are lost.
    Error e = Errorf(fmt, inner);
    EXPECT_EQ(e.Message(), "ctx: bad");
    EXPECT_TRUE(e.Cause().ok()) << fmt;
    EXPECT_EQ(e.Find<Position>(), nullptr) << fmt;
  }
  // The first %w is the cause.
  Error a("a"), b("b");
  Error e = Errorf("%w %w", a, b);
  EXPECT_EQ(e.Message(), "a b");
  EXPECT_TRUE(e.Is(a));
  // The text of b is in the message, yet b is not linked as a cause, so Is cannot find it.
  EXPECT_FALSE(e.Is(b));
}

TEST(Error, AddingAPayloadKeepsTheOlderOnes) {
  Error e = WithLine(Error("x"), 2).WithPayload(std::make_shared<Reason>("Conflict"));
  EXPECT_EQ(e.Find<Position>()->line, 2);
  EXPECT_EQ(e.Find<Reason>()->why, "Conflict");
  EXPECT_NE(dynamic_cast<const Reason*>(e.Payload()), nullptr);  // the newest
  Error again = WithLine(e, 8);  // a newer one of the same type wins
  EXPECT_EQ(again.Find<Position>()->line, 8);
  EXPECT_EQ(again.Find<Reason>()->why, "Conflict");
  // Its own payloads, newest first; a wrapper has none of its own.
  std::vector<const ErrorPayload*> own = again.Payloads();
  // The order is Position 8, Reason, Position 2. The older Position is still stored; Find merely
  // meets the newer one first.
  ASSERT_EQ(own.size(), 3u);
  EXPECT_EQ(dynamic_cast<const Position*>(own[0])->line, 8);
  EXPECT_NE(dynamic_cast<const Reason*>(own[1]), nullptr);
  EXPECT_EQ(dynamic_cast<const Position*>(own[2])->line, 2);
  // Payloads() reports on one error alone, unlike Find, which goes on into the causes.
  EXPECT_TRUE(Wrap(again, "ctx").Payloads().empty());
  EXPECT_TRUE(Error().Payloads().empty());
}

TEST(Error, PayloadLookupFindsNearestAlongChain) {
  Error root = WithLine(Error("root"), 1);
  Error mid = Wrap(root, "mid").WithPayload(std::make_shared<Reason>("NotFound"));
  Error top = WithLine(Wrap(mid, "top"), 9);
  EXPECT_EQ(top.Find<Position>()->line, 9);  // the outer one wins
  EXPECT_EQ(top.Find<Reason>()->why, "NotFound");
  EXPECT_EQ(top.Cause().Find<Position>()->line, 1);
  EXPECT_EQ(top.Message(), "top: mid: root");
}

TEST(Error, Aggregates) {
  Error a = WithLine(Error("a"), 4), b("b");
  struct {
    const char* name;
    std::vector<Error> in;
    std::string text;
    // The size of Errors(): 0 when fewer than two errors are left after dropping empty ones. Equal
    // texts are merged in the message but still count, so a, b and a second "a" print as "[a, b]"
    // with 3 members.
    size_t members;
  } cases[] = {
      {"none", {}, "", 0},
      {"only empties", {Error(), Error()}, "", 0},
      {"one kept as is", {Error(), a}, "a", 0},
      {"two", {a, Error(), b}, "[a, b]", 2},
      {"duplicates once", {a, b, Error("a")}, "[a, b]", 3},
      {"all the same text", {Error("a"), Error("a")}, "a", 2},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    Error e = Error::Aggregate(c.in);
    EXPECT_EQ(e.Message(), c.text);
    EXPECT_EQ(e.ok(), c.text.empty());
    EXPECT_EQ(e.Errors().size(), c.members);
  }
  // The lookup has to pass the wrapper and then b, which has no Position, before it reaches the
  // one on a.
  Error agg = Wrap(Error::Aggregate({b, a}), "ctx");
  EXPECT_EQ(agg.Message(), "ctx: [b, a]");
  ASSERT_NE(agg.Find<Position>(), nullptr);
  EXPECT_EQ(agg.Find<Position>()->line, 4);
  EXPECT_TRUE(agg.Is(a));
  EXPECT_TRUE(agg.Is(b));
}

TEST(Error, SentinelsSurvivePayloadAndWrapping) {
  // WithPayload yields another object, so Is must rely on an identity that survives the tagging.
  Error tagged = NotFound().WithPayload(std::make_shared<Reason>("NotFound"));
  Error retagged = WithLine(tagged, 3);
  struct {
    const char* name;
    Error e;
    bool is;
  } cases[] = {
      {"itself", NotFound(), true},
      {"with payload", tagged, true},
      {"payload twice", retagged, true},
      {"wrapped with payload", Wrapf(tagged, "get %s", "x"), true},
      {"in aggregate", Error::Aggregate({Error("x"), retagged}), true},
      {"same text, other error", Error("not found"), false},
      {"success", Error(), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.e.Is(NotFound()), c.is);
    // Comparing against the tagged copy finds the same sentinel.
    EXPECT_EQ(c.e.Is(tagged), c.is);
  }
  EXPECT_EQ(tagged.Message(), "not found");
  EXPECT_TRUE(Error().Is(Error()));
}

// On failure the macro returns from this function with the context put before the error's text, so
// the multiplication runs only on a value.
Result<int> Twice(Result<int> in) {
  BASE_ASSIGN_OR_RETURN_CTX(int v, std::move(in), "doubling %s", "v");
  return 2 * v;
}

TEST(Result, AssignOrReturnWithContext) {
  EXPECT_EQ(*Twice(21), 42);
  Result<int> r = Twice(WithLine(Error("nan"), 5));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Message(), "doubling v: nan");
  EXPECT_EQ(r.error().Find<Position>()->line, 5);
}

// A failed Result must hold a real error, or a caller passing on r.error() would report success.
// The empty one is replaced, both on direct construction and on conversion in a return.
TEST(Result, EmptyErrorIsNeverSuccess) {
  Result<int> r{Error()};
  EXPECT_FALSE(r.ok());
  EXPECT_TRUE(r.error());
  EXPECT_EQ(r.error().Message(), "internal error: result built from an empty error");
  Result<std::string> s = [] () -> Result<std::string> { return Error(); }();
  EXPECT_FALSE(s.ok());
}

}  // namespace
}  // namespace base
