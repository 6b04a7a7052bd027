/*
 * Runs small Starlark programs through RunFile and compares their globals, printed output, error
 * messages and backtraces with exact text. Most tests go through the fixture, which supplies the
 * host built-ins and resets the shared recursion switch around each test; tests that need a step
 * budget, a loader or extra predeclared values fill in RunOptions and call RunFile themselves.
 * Several tests then take functions out of the finished run's globals and invoke them with Call on
 * a new Thread, to check that iteration locks, call frames and heap objects are in order after a
 * failure, an exception or a collection.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include "starlark/containers.h"
#include "starlark/function.h"
#include "starlark/int.h"
#include "starlark/module.h"
#include "starlark/resolve/resolve.h"
#include "starlark/run.h"
#include "starlark/thread.h"

namespace starlark {
namespace {

// Host built-ins for the tests (the universal built-ins live elsewhere).
StringDict TestPredeclared() {
  StringDict d;
  // Arguments are joined by single spaces through ToText, which leaves strings unquoted. Print
  // gets the line without a newline, yet the run's output has one: emit("done", 1, [1]) gives
  // "done 1 [1]\n".
  d.Set("emit", NewBuiltin("emit", [](Thread& t, const Builtin&, Args args, Kwargs) -> base::Result<Value> {
          std::string line;
          for (size_t i = 0; i < args.size(); i++) {
            if (i > 0) line += " ";
            line += ToText(args[i]);
          }
          t.Print(t, line);
          return Value::None();
        }));
  // NameErr puts the built-in's own name in front, so scripts see "boom: it broke".
  d.Set("boom", NewBuiltin("boom", [](Thread&, const Builtin& b, Args, Kwargs) -> base::Result<Value> {
          return NameErr(b, "it broke");
        }));
  // Takes a list and a value, in that order. An Append error is passed on as it is, with no
  // "push:" prefix, which is why the tests can compare the bare list message.
  d.Set("push", NewBuiltin("push", [](Thread&, const Builtin&, Args args, Kwargs) -> base::Result<Value> {
          BASE_RETURN_IF_ERROR(AsList(args[0])->Append(args[1]));
          return Value::None();
        }));
  // Freezes in place and hands back the same value, so a script can write x = freeze([1]) as well
  // as a plain freeze(x).
  d.Set("freeze", NewBuiltin("freeze", [](Thread&, const Builtin&, Args args, Kwargs) -> base::Result<Value> {
          args[0].Freeze();
          return args[0];
        }));
  // The first argument is the callee and the rest are forwarded with the keywords. The call
  // re-enters the interpreter on the same thread, so depth limits and backtraces span both sides
  // of the host call.
  d.Set("call", NewBuiltin("call", [](Thread& t, const Builtin&, Args args, Kwargs kwargs) -> base::Result<Value> {
          return Call(t, args[0], args.subspan(1), kwargs);
        }));
  // Returns the count from a collection forced in the middle of a run, so a script can check how
  // much was freed at that point.
  d.Set("collect", NewBuiltin("collect", [](Thread&, const Builtin&, Args, Kwargs) -> base::Result<Value> {
          return Int::FromInt64(int64_t(Heap::Current().Collect())).value();
        }));
  return d;
}

// RecursionEnabled is a variable shared by all tests in the process. It is cleared both before and
// after each test, so one that turns it on cannot change the result of the next, even when an
// assertion ends it early.
class InterpTest : public ::testing::Test {
 public:
  void SetUp() override {
    resolve::EnableTemplateDialect();
    resolve::RecursionEnabled = false;
  }
  void TearDown() override { resolve::RecursionEnabled = false; }

  // Builds a fresh set of built-ins for each run. The depth limit is the only option a caller can
  // vary; for the others, fill in RunOptions and call RunFile directly.
  RunResult Run(std::string_view src, int max_depth = kDefaultMaxCallDepth) {
    RunOptions opts;
    opts.predeclared = TestPredeclared();
    opts.max_call_depth = max_depth;
    return RunFile("t.star", src, std::move(opts));
  }
  // The error message, or "ok".
  std::string ErrOf(std::string_view src) {
    RunResult r = Run(src);
    return r.err ? r.err.Message() : "ok";
  }
  // Gives the value's String form, in which strings keep their quotes, so expected texts need them
  // too. A name that was never assigned yields "<unset>", so the comparison fails with a readable
  // message rather than on a null pointer.
  std::string Global(const RunResult& r, std::string_view name) {
    const Value* v = r.globals.Find(name);
    return v ? v->String() : "<unset>";
  }
};

TEST_F(InterpTest, Programs) {
  resolve::RecursionEnabled = true;  // also allows while loops
  // fib uses range_ before its definition appears, which works because globals are looked up when
  // the function runs. The last line checks that output is collected alongside the globals.
  RunResult r = Run(R"(
def fib(n):
    a, b = 0, 1
    for _ in range_(n):
        a, b = b, a + b
    return a

def range_(n):
    out = []
    i = 0
    while i < n:
        out += [i]
        i += 1
    return out

def adder(k):
    return lambda x: x + k

squares = [x * x for x in range_(6) if x % 2 == 0]
def str_(x):
    return "k%d" % x if False else "k" + ("1" if x == 1 else "2")
table = {str_(k): v for k, v in [(1, "a"), (2, "b")]}
add3 = adder(3)
seven = add3(4)
big = fib(100)
neg = -7 // 2
t = (1, 2) + (3,)
s = "abc"[::-1]
nested = [[i, j] for i in range_(2) for j in range_(2)]
emit("done", 1, [1])
)");
  ASSERT_FALSE(r.err) << r.Backtrace();
  EXPECT_EQ(Global(r, "squares"), "[0, 4, 16]");
  EXPECT_EQ(Global(r, "table"), "{\"k1\": \"a\", \"k2\": \"b\"}");
  EXPECT_EQ(Global(r, "seven"), "7");
  // The 100th Fibonacci number is above 2^64, so the additions must move to big integers on the
  // way.
  EXPECT_EQ(Global(r, "big"), "354224848179261915075");
  // Division rounds towards negative infinity: -3.5 becomes -4, not -3.
  EXPECT_EQ(Global(r, "neg"), "-4");
  EXPECT_EQ(Global(r, "t"), "(1, 2, 3)");
  EXPECT_EQ(Global(r, "s"), "\"cba\"");
  EXPECT_EQ(Global(r, "nested"), "[[0, 0], [0, 1], [1, 0], [1, 1]]");
  EXPECT_EQ(r.output, "done 1 [1]\n");
}

TEST_F(InterpTest, StepBudget) {
  resolve::RecursionEnabled = true;  // also allows while loops
  // The same comprehension passes with 100 steps and fails with 5, and the last row shows that a
  // budget of 0 means no limit. Steps inside called functions count as well: five calls of f do
  // not fit in 8 steps but do fit in 100.
  const struct {
    const char* src;
    uint64_t max_steps;
    const char* want;  // error message, or "ok"
  } cases[] = {
      {"x = [i for i in range(10)]\n", 100, "ok"},
      {"x = [i for i in range(10)]\n", 5, "too many steps (more than 5)"},
      {"x = 0\nfor i in range(1000000):\n    x += i\n", 100, "too many steps (more than 100)"},
      {"def f():\n    while True:\n        pass\nf()\n", 100, "too many steps (more than 100)"},
      {"def f(x):\n    return x\ny = [f(i) for i in range(5)]\n", 8, "too many steps (more than 8)"},
      {"def f(x):\n    return x\ny = [f(i) for i in range(5)]\n", 100, "ok"},
      {"x = 0\nfor i in range(100000):\n    x += i\n", 0, "ok"},
  };
  for (const auto& c : cases) {
    // No built-ins are predeclared here, so these sources can use only universal names such as
    // range.
    RunOptions opts;
    opts.max_steps = c.max_steps;
    RunResult r = RunFile("t.star", c.src, std::move(opts));
    EXPECT_EQ(r.err ? r.err.Message() : "ok", c.want) << c.src;
  }
}

TEST_F(InterpTest, ArgumentBinding) {
  // The four signatures cover an optional parameter, no parameters, a keyword-only parameter, and
  // collectors for surplus positional and keyword arguments.
  const char* defs = R"(
def f(a, b=1):
    return (a, b)
def g():
    return 0
def h(a, *, k):
    return (a, k)
def v(*args, **kw):
    return (args, kw)
)";
  // Binding has several failure kinds with their own wording. For g, which takes nothing, a
  // keyword counts as a given argument. For h, only a is positional, so h(1, 2) is refused for its
  // count before the missing k is mentioned.
  struct Case {
    const char* call;
    const char* want;
  } cases[] = {
      {"g(1)", "function g accepts no arguments (1 given)"},
      {"g(x=1)", "function g accepts no arguments (1 given)"},
      {"f(1, 2, 3)", "function f accepts at most 2 positional arguments (3 given)"},
      {"h(1, 2)", "function h accepts 1 positional argument (2 given)"},
      {"f()", "function f missing 1 argument (a)"},
      {"h(1)", "function h missing 1 argument (k)"},
      {"h()", "function h missing 2 arguments (a, k)"},
      {"f(1, a=2)", "function f got multiple values for parameter \"a\""},
      {"f(c=1)", "function f got an unexpected keyword argument \"c\""},
      {"v(1, 2, x=3)", "((1, 2), {\"x\": 3})"},
      {"v()", "((), {})"},
      {"h(k=2, a=1)", "(1, 2)"},
      {"f(b=5, a=0)", "(0, 5)"},
      {"f(*[1], **{'b': 2})", "(1, 2)"},
      {"v(**{'x': 1, 'y': 2})", "((), {\"x\": 1, \"y\": 2})"},
      {"v(x=1, **{'x': 2})", "function v got multiple values for parameter \"x\""},
      {"f(*5)", "argument after * must be iterable, not int"},
      {"f(**[1])", "argument after ** must be a mapping, not list"},
      {"f(**{1: 2})", "keywords must be strings, not int"},
      {"(1)(2)", "invalid call of non-function (int)"},
  };
  for (const Case& c : cases) {
    // Assigning the call to x makes a successful result readable as a global; when the call fails,
    // the error message is compared instead.
    std::string src = std::string(defs) + "x = " + c.call + "\n";
    RunResult r = Run(src);
    std::string got = r.err ? r.err.Message() : Global(r, "x");
    EXPECT_EQ(got, c.want) << c.call;
  }
  // The binding error's call stack includes the called function.
  RunResult r = Run(std::string(defs) + "g(1)\n");
  const auto* ee = dynamic_cast<const EvalError*>(r.err.Payload());
  ASSERT_NE(ee, nullptr);
  // Frames run from the outermost call inwards: index 0 is the top level and index 1 is g,
  // although its body never started.
  ASSERT_EQ(ee->CallStack.frames.size(), 2u);
  EXPECT_EQ(ee->CallStack.frames[1].Name, "g");
}

TEST_F(InterpTest, Backtraces) {
  RunResult r = Run("def f(x):\n    return x + \"a\"\n\nf(1)\n");
  ASSERT_TRUE(r.err);
  EXPECT_EQ(r.err.Message(), "unknown binary op: int + string");
  // Positions are line and column, counted from 1. A call is reported at its opening parenthesis
  // (4:2 in f(1)) and a binary operation at its operator (2:14 is the plus sign).
  EXPECT_EQ(r.Backtrace(),
            "Traceback (most recent call last):\n"
            "  t.star:4:2: in <toplevel>\n"
            "  t.star:2:14: in f\n"
            "Error: unknown binary op: int + string");

  r = Run("x = 1\nboom()\n");
  // A built-in has no source position, so its frame reads <builtin>, while the caller's frame
  // still points at the call.
  EXPECT_EQ(r.Backtrace(),
            "Traceback (most recent call last):\n"
            "  t.star:2:5: in <toplevel>\n"
            "  <builtin>: in boom\n"
            "Error: boom: it broke");
  EXPECT_EQ(Global(r, "x"), "1");  // partial globals survive the failure

  // A built-in that calls back into Starlark sits between the two functions.
  r = Run("def f():\n    return 1 // 0\ncall(f)\n");
  EXPECT_EQ(r.Backtrace(),
            "Traceback (most recent call last):\n"
            "  t.star:3:5: in <toplevel>\n"
            "  <builtin>: in call\n"
            "  t.star:2:14: in f\n"
            "Error: floored division by zero");

  r = Run("1 + None\n");
  EXPECT_EQ(r.Backtrace(), "Traceback (most recent call last):\n  t.star:1:3: in <toplevel>\nError: unknown binary op: int + NoneType");
}

TEST_F(InterpTest, RecursionAndDepth) {
  const char* src = "def f(n):\n    return 0 if n == 0 else f(n - 1)\nx = f(3)\n";
  RunResult r = Run(src);
  EXPECT_EQ(r.err.Message(), "function f called recursively");
  // Indirect recursion is caught too: f(1) calls g(1), which calls f while its first call is still
  // active, so the error names f.
  r = Run("def f(n):\n    return g(n)\ndef g(n):\n    return f(n) if n else 0\nx = f(1)\n");
  EXPECT_EQ(r.err.Message(), "function f called recursively");
  resolve::RecursionEnabled = true;
  // The same source now succeeds, counting down from 3 to 0, so the switch takes effect for the
  // next run.
  r = Run(src);
  ASSERT_FALSE(r.err) << r.Backtrace();
  EXPECT_EQ(Global(r, "x"), "0");
  // Runaway recursion ends in an error, not a crash.
  r = Run("def f(n):\n    return f(n + 1)\nf(0)\n", 200);
  EXPECT_EQ(r.err.Message(), "call stack exceeds maximum depth (200)");
  // Without an explicit limit the default applies, and this message pins kDefaultMaxCallDepth to
  // 1000.
  r = Run("def f(n):\n    return f(n + 1)\nf(0)\n");
  EXPECT_EQ(r.err.Message(), "call stack exceeds maximum depth (1000)");
  // Through a built-in that calls back.
  r = Run("def f(n):\n    return call(f, n + 1)\nf(0)\n", 300);
  EXPECT_EQ(r.err.Message(), "call stack exceeds maximum depth (300)");
}

TEST_F(InterpTest, SmallHostStack) {
  // Deep recursion on a thread with a small stack ends in an error, not a crash.
  resolve::RecursionEnabled = true;
  // pthread_create takes a plain function pointer, so the thread body cannot capture anything; the
  // fixture and the slot for the result travel through its void pointer.
  struct Job {
    InterpTest* self;
    std::string err;
  } job{this, ""};
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  // 1 << 20 bytes is 1 MiB. Together with the depth limit of 100000 below, this makes the host
  // stack run out before the configured limit is reached.
  ASSERT_EQ(pthread_attr_setstacksize(&attr, 1 << 20), 0);
  pthread_t tid;
  auto body = [](void* p) -> void* {
    auto* j = static_cast<Job*>(p);
    RunResult r = j->self->Run("def f(n):\n    return f(n + 1)\nf(0)\n", 100000);
    j->err = r.err.Message();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&tid, &attr, body, &job), 0);
  // The join must come before job.err is read, and before this function returns, because job lives
  // on this stack frame.
  pthread_join(tid, nullptr);
  pthread_attr_destroy(&attr);
  // rfind with position 0 tests for a prefix. The depth that follows depends on the size of the
  // native frames, so it is not compared.
  EXPECT_EQ(job.err.rfind("call stack exhausted the host stack at depth ", 0), 0u) << job.err;
}

TEST_F(InterpTest, RuntimeErrors) {
  // An assignment anywhere in a function makes the name local to the whole body, which is why y =
  // x fails before x = 1 runs. The += rows differ by type: a list is extended in place and so
  // fails when frozen, while a tuple is replaced by a new one and succeeds.
  struct Case {
    const char* src;
    const char* want;
  } cases[] = {
      {"def f():\n    y = x\n    x = 1\nf()\n", "local variable x referenced before assignment"},
      {"def f():\n    return g\nf()\ng = 1\n", "global variable g referenced before assignment"},
      {"a, b = [1, 2, 3]\n", "too many values to unpack (got 3, want 2)"},
      {"a, b, c = [1, 2]\n", "too few values to unpack (got 2, want 3)"},
      {"a, b = 1\n", "got int in sequence assignment"},
      {"x = {'a': 1, 'a': 2}\n", "duplicate key: \"a\""},
      {"for c in 'abc':\n    pass\n", "string value is not iterable"},
      {"x = [1]\nfreeze(x)\nx += [4]\n", "cannot apply += to frozen list"},
      {"x = (1,)\nx += (4,)\n", "ok"},
      {"load('m', 'a')\n", "load not implemented by this application"},
      {"x = [1]\nfor e in x:\n    push(x, 2)\n", "cannot append to list during iteration"},
      {"x = {}\nx[[1]] = 2\n", "unhashable type: list"},
      {"def f():\n    def g():\n        return v\n    r = g()\n    v = 1\n    return r\nf()\n",
       "local variable v referenced before assignment"},
      {"'a'.uper()\n", "string has no .uper field or method (did you mean .upper?)"},
  };
  for (const Case& c : cases) EXPECT_EQ(ErrOf(c.src), c.want) << c.src;
}

TEST_F(InterpTest, MethodCalls) {
  // Method calls of built-in values, among bound methods kept as values,
  // nested calls and argument lists deeper than the interpreter's bookkeeping.
  std::string deep = "deep = [";
  // Seventy zeros come before three method calls in the same list literal, so those calls run with
  // many pending operands. deep[69:] keeps the last zero and the three results.
  for (int i = 0; i < 70; i++) deep += "0, ";
  deep += "l.pop(), d.get('k', 1), 'a-b'.split('-')]\ntail = deep[69:]\n";
  RunResult r = Run(R"(
l = []
d = {}
l.append(1)
f = l.append
f(2)
l.append(d.get('k', len(l)))
d['k'] = l.index(2)
g = d.get
words = ' '.join(['x', 'y']).split(' ')
kept = [g('k'), g('none', 'dflt'), words, str(f)]
)" + deep);
  ASSERT_FALSE(r.err) << r.Backtrace();
  // The list grows to [1, 2, 2]: 1, then 2 through the bound method, then len(l), as d has no 'k'
  // yet. The pop in deep removes the last element, leaving [1, 2].
  EXPECT_EQ(Global(r, "l"), "[1, 2]");
  EXPECT_EQ(Global(r, "kept"), "[1, \"dflt\", [\"x\", \"y\"], \"<built-in method append of list value>\"]");
  EXPECT_EQ(Global(r, "tail"), "[0, 2, 1, [\"a\", \"b\"]]");

  // A missing method fails before the arguments run; a method's failure
  // has its own frame.
  r = Run("'a'.nosuch(emit('arg'))\n");
  EXPECT_EQ(r.err.Message(), "string has no .nosuch field or method");
  EXPECT_EQ(r.output, "");
  // Here append does exist, so its argument is evaluated and printed first, and only then does the
  // frozen list refuse the change.
  r = Run("x = freeze([1])\nx.append(emit('arg'))\n");
  EXPECT_EQ(r.output, "arg\n");
  EXPECT_EQ(r.Backtrace(),
            "Traceback (most recent call last):\n"
            "  t.star:2:9: in <toplevel>\n"
            "  <builtin>: in append\n"
            "Error: append: cannot append to frozen list");

  // A host value's attribute that holds a list is no method of the list.
  RunOptions opts;
  opts.predeclared = TestPredeclared();
  // The module's member named append is itself a list. The lookup succeeds, so the argument runs
  // and prints, and the error then comes from calling a list.
  StringDict members;
  members.Set("append", NewList());
  opts.predeclared.Set("m", starlarkstruct::MakeModuleValue("m", std::move(members)));
  r = RunFile("t.star", "m.append(emit('arg'))\n", std::move(opts));
  EXPECT_EQ(r.output, "arg\n");
  EXPECT_EQ(r.err.Message(), "invalid call of non-function (list)");
}

TEST_F(InterpTest, IntegerAccumulation) {
  // Sums that leave the inline range, shared values that must not change,
  // results beyond 64 bits and back, and the unassigned local.
  RunResult r = Run(R"(
def f():
    s = 0
    for i in range(70000):
        s += i
    t = s
    s += 1
    u = s
    s = s + 9223372036854775807
    s = s + -9223372036854775807
    big = t * 3000000000 + 12345
    return [s, t, u, big, big % 2147483648, big // -7, big % -7, -big // 7, (t * 3000000000) % -11,
            -big % 2147483648, 4611686018427387904 // -1]

res = f()
)");
  ASSERT_FALSE(r.err) << r.Backtrace();
  // The quotient is floored and the remainder takes the divisor's sign: big // -7 gives
  // -1049985000000001764, and multiplying that back by -7 gives 3 more than big, so big % -7 is
  // -3.
  EXPECT_EQ(Global(r, "res"),
            "[2449965001, 2449965000, 2449965001, 7349895000000012345, 594255929, -1049985000000001764, -3, "
            "-1049985000000001764, -8, 1553227719, -4611686018427387904]");
  EXPECT_EQ(ErrOf("def g():\n    y = 1\n    x = x + y\ng()\n"), "local variable x referenced before assignment");
}


TEST_F(InterpTest, LocalAgainstConstant) {
  // A local compared with, added to or less a constant: inline integers at
  // the edges of the inline range, other kinds, the result kept or tested
  // by a branch, and the unassigned local.
  resolve::RecursionEnabled = true;  // also allows while loops
  // Numeric rows sit on the borders of 32 and 64 bits, such as 2147483647 + 1 and
  // 9223372036854775807 + 1. Rows with a float, string or None must give the same result or error
  // as the general operators. In the last two rows a zero x skips the assignment, leaving y unset.
  const struct {
    const char* body;  // of def f(x), which returns a value
    const char* arg;
    const char* want;  // the result, or the error message
  } cases[] = {
      {"return x < 2", "1", "True"},
      {"return x < 2", "2", "False"},
      {"return [x > 0, x >= 0, x <= 0, x == 0, x != 0]", "0", "[False, True, True, True, False]"},
      {"if x < 2:\n        return 'lo'\n    return 'hi'", "-5", "\"lo\""},
      {"if x < 2:\n        return 'lo'\n    return 'hi'", "7", "\"hi\""},
      {"if x != 3:\n        return 'ne'\n    return 'eq'", "3", "\"eq\""},
      {"if x >= 2.5:\n        return 'ge'\n    return 'lt'", "3", "\"ge\""},
      {"if x < 2:\n        return 'lo'\n    return 'hi'", "1.5", "\"lo\""},
      {"if x < 2:\n        return 'lo'\n    return 'hi'", "'a'", "string < int not implemented"},
      {"if not x > 2:\n        return 'le'\n    return 'gt'", "2", "\"le\""},
      {"return x < 2 and x > -2", "1", "True"},
      {"return x == 'a'", "'a'", "True"},
      {"return x + 1", "2147483647", "2147483648"},
      {"return x - 1", "-2147483648", "-2147483649"},
      {"return x - 2", "2147483649", "2147483647"},
      {"return x + 1", "9223372036854775807", "9223372036854775808"},
      {"return x + 1", "-1", "0"},
      {"return x - 1", "1.5", "0.5"},
      {"return x + 'b'", "'a'", "\"ab\""},
      {"return x - 1", "'a'", "unknown binary op: string - int"},
      {"return x + 1", "None", "unknown binary op: NoneType + int"},
      {"n = 0\n    while x < 5:\n        x = x + 1\n        n += 1\n    return n", "0", "5"},
      {"if x:\n        y = 1\n    return y + 1", "0", "local variable y referenced before assignment"},
      {"if x:\n        y = 1\n    return y < 1", "0", "local variable y referenced before assignment"},
  };
  for (const auto& c : cases) {
    // Only the first line of the body is indented here; further lines within a row must carry
    // their own spaces.
    std::string src = std::string("def f(x):\n    ") + c.body + "\nres = f(" + c.arg + ")\n";
    RunResult r = Run(src);
    EXPECT_EQ(r.err ? r.err.Message() : Global(r, "res"), c.want) << src;
  }

  // A failing comparison that a branch tests is reported at the comparison.
  RunResult r = Run("def f(x):\n    if x < 2:\n        return 1\n    return 0\n\nf('a')\n");
  // 2:10 is the column of the < sign, not of the if or of the body that follows.
  EXPECT_EQ(r.Backtrace(),
            "Traceback (most recent call last):\n"
            "  t.star:6:2: in <toplevel>\n"
            "  t.star:2:10: in f\n"
            "Error: string < int not implemented");

  // The branch's backward jump of a loop still counts its steps.
  RunOptions opts;
  // The loop needs 100 rounds to finish, so a budget of 20 must stop it. If the jump back were not
  // counted, the script could finish and the message would be "ok".
  opts.max_steps = 20;
  RunResult s = RunFile("t.star", "def f(x):\n    while x < 100:\n        x = x + 1\n    return x\nres = f(0)\n",
                        std::move(opts));
  EXPECT_EQ(s.err ? s.err.Message() : "ok", "too many steps (more than 20)");
}
TEST_F(InterpTest, IteratorsReleasedOnFailure) {
  // A for loop locks the list it walks against changes. boom fails inside the loop, so the lock on
  // x must be dropped on the error path, or the push in later would be refused.
  RunResult r = Run(R"(
x = [1, 2]
def fail_in_loop():
    for e in x:
        boom()
def later():
    push(x, 3)
)");
  ASSERT_FALSE(r.err) << r.Backtrace();
  // The run is over, so its functions are called on a new thread. The globals are still mutable at
  // this point, which later relies on.
  Thread t;
  t.Print = [](Thread&, std::string_view) {};
  EXPECT_TRUE(Call(t, *r.globals.Find("fail_in_loop"), {}, {}).error());
  base::Result<Value> ok = Call(t, *r.globals.Find("later"), {}, {});
  EXPECT_TRUE(ok.ok()) << ok.error().Message();
  EXPECT_EQ(r.globals.Find("x")->String(), "[1, 2, 3]");
  // Both the failed and the successful call must have popped their frames.
  EXPECT_EQ(t.CallStackDepth(), 0);

  // Unpacking releases its iterator too.
  r = Run("x = [1, 2, 3]\ndef f():\n    a, b = x\nf()\n");
  EXPECT_EQ(r.err.Message(), "too many values to unpack (got 3, want 2)");
  // CheckMutable yields an error when the list may not be changed, so a false result means that
  // the failed unpacking left no lock behind.
  EXPECT_FALSE(AsList(*r.globals.Find("x"))->CheckMutable("append to"));
}

// A host failure thrown as an exception (as the templating engine raises its
// internal failures) passes through Starlark and host calls, plain and
// method ones alike; the thread's frames and locks are released on the way,
// so the thread runs on normally once the host has caught it.
struct HostFailure {};

// Iterate itself succeeds and the first Next throws, so the exception starts inside whatever
// native code is consuming the iterator, here the list method extend.
class ThrowingIterable final : public Object {
 public:
  ThrowingIterable() : Object(Kind::kOther, kIterable) {}
  std::string_view Type() const override { return "thrower"; }
  void WriteTo(std::string& out) const override { out += "thrower"; }
  std::unique_ptr<Iterator> Iterate() override {
    struct It final : Iterator {
      bool Next(Value*) override { throw HostFailure{}; }
      void Done() override {}
    };
    return std::make_unique<It>();
  }
};

TEST_F(InterpTest, HostExceptionsUnwindCalls) {
  StringDict pre = TestPredeclared();
  pre.Set("thrower", Value::Adopt(new ThrowingIterable()));
  pre.Set("throw", NewBuiltin("throw", [](Thread&, const Builtin&, Args, Kwargs) -> base::Result<Value> {
            throw HostFailure{};
          }));
  RunOptions opts;
  opts.predeclared = pre;
  RunResult r = RunFile("t.star", R"(
x = [1, 2]
def direct():
    for e in x:
        throw()
def nested():
    return direct()
def through_builtin():
    return call(nested)
def through_method():
    for e in x:
        [].extend(thrower)
def later():
    push(x, 3)
    return nested2()
def nested2():
    return 1 // 0
)", std::move(opts));
  ASSERT_FALSE(r.err) << r.Backtrace();
  // The four functions throw from a built-in inside a loop, through a further Starlark frame,
  // through a host call that re-enters the interpreter, and from within a method call. Each gets
  // its own Thread, but all share the list x.
  for (const char* fn : {"direct", "nested", "through_builtin", "through_method"}) {
    Thread t;
    t.Print = [](Thread&, std::string_view) {};
    EXPECT_THROW((void)Call(t, *r.globals.Find(fn), {}, {}), HostFailure) << fn;
    EXPECT_EQ(t.CallStackDepth(), 0) << fn;
    // The list is no longer locked by the loops, and a later failure shows
    // its own frames only.
    base::Result<Value> later = Call(t, *r.globals.Find("later"), {}, {});
    ASSERT_FALSE(later.ok()) << fn;
    const auto* ee = later.error().Find<EvalError>();
    ASSERT_NE(ee, nullptr) << fn;
    ASSERT_EQ(ee->CallStack.frames.size(), 2u) << fn << ": " << ee->Backtrace();
    EXPECT_EQ(ee->CallStack.frames[0].Name, "later") << fn;
    // later pushes to x before it calls nested2. If x were still locked, the push would fail first
    // and the second frame would name push instead.
    EXPECT_EQ(ee->CallStack.frames[1].Name, "nested2") << fn;
    EXPECT_EQ(t.CallStackDepth(), 0) << fn;
  }
  // Each of the four rounds appends one 3, so x also shows that every push went through.
  EXPECT_EQ(r.globals.Find("x")->String(), "[1, 2, 3, 3, 3, 3]");
}

TEST_F(InterpTest, Load) {
  RunOptions opts;
  // The loader returns the module's names as a dictionary; whether a requested name is in it is
  // checked by the load statement, not here.
  opts.load = [](Thread&, std::string_view module) -> base::Result<StringDict> {
    if (module == "bad") return base::Error("no such module");
    StringDict d;
    d.Set("answer", Value::SmallInt(42));
    d.Set("other", Value::None());
    return d;
  };
  // a2='answer' binds the module's answer under another name, so the sum is 42 + 42. opts is
  // copied rather than moved because the two runs below use it again.
  RunResult r = RunFile("t.star", "load('m', 'answer', a2='answer')\nx = answer + a2\n", opts);
  ASSERT_FALSE(r.err) << r.Backtrace();
  EXPECT_EQ(Global(r, "x"), "84");
  r = RunFile("t.star", "load('m', 'answr')\n", opts);
  EXPECT_EQ(r.err.Message(), "load: name answr not found in module m (did you mean answer?)");
  r = RunFile("t.star", "load('bad', 'x')\n", opts);
  EXPECT_EQ(r.err.Message(), "cannot load bad: no such module");
}

TEST_F(InterpTest, ProgramsAndThreads) {
  RunResult r = Run("");
  EXPECT_FALSE(r.err);
  EXPECT_TRUE(r.globals.empty());

  r = Run("B = 1\na = 'x'\n");
  EXPECT_EQ(r.globals.String(), "{B: 1, a: \"x\"}");

  Thread t;
  // A key that was never set gives a null pointer. Values are held as std::any, so the any_cast
  // below must name exactly the stored type, int.
  EXPECT_EQ(t.Local("k"), nullptr);
  t.SetLocal("k", 5);
  ASSERT_NE(t.Local("k"), nullptr);
  EXPECT_EQ(std::any_cast<int>(*t.Local("k")), 5);

  // Functions keep working after the run, and see the module's globals.
  r = Run("n = 2\ndef f(x):\n    return x * n\n");
  // f reads n from its module after the run has ended: 21 * 2 = 42.
  base::Result<Value> v = Call(t, *r.globals.Find("f"), std::vector<Value>{Value::SmallInt(21)}, {});
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(v->String(), "42");
  EXPECT_EQ(r.globals.Find("f")->String(), "<function f>");
  EXPECT_EQ(r.globals.Find("f")->Type(), "function");
  // n is assigned before f, yet f comes first, so the keys are not in order of assignment.
  EXPECT_EQ(AsFunction(*r.globals.Find("f"))->Globals().Keys(), (std::vector<std::string>{"f", "n"}));
}

TEST_F(InterpTest, FreezingClosures) {
  // get captures mk's local l, and g() returns that very list. Freezing g must therefore reach
  // through the closure's captured variables for the global l to end up frozen.
  RunResult r = Run("def mk():\n    l = [1]\n    def get():\n        return l\n    return get\ng = mk()\nl = g()\n");
  ASSERT_FALSE(r.err) << r.Backtrace();
  r.globals.Find("g")->Freeze();
  EXPECT_TRUE(AsList(*r.globals.Find("l"))->frozen());
}

TEST_F(InterpTest, CollectionDuringARunKeepsLiveValues) {
  // garbage leaves one list that contains only itself and is unreachable after the return. The
  // loop runs twice and freed keeps the second count: 1 means that the first round's cycle was
  // already gone and that live, also a cycle but still held by a local, was spared. d["k"][0] is
  // live itself, so both lengths are 1.
  RunResult r = Run(R"(
def garbage():
    a = []
    a += [a]
def f():
    live = []
    live += [live]
    d = {"k": live}
    for x in [live, d]:
        garbage()
        freed = collect()
    return (freed, len_(live), len_(d["k"][0]))
def len_(l):
    n = 0
    for _ in l:
        n += 1
    return n
result = f()
)");
  ASSERT_FALSE(r.err) << r.Backtrace();
  EXPECT_EQ(Global(r, "result"), "(1, 1, 1)");
}

TEST_F(InterpTest, CyclesLeftByProgramsAreFreed) {
  // Checked by LeakSanitizer: the run's heap frees these cycles.
  RunResult r = Run(R"(
a = []
b = [a]
a += [b]
d = {}
d["self"] = d
def f():
    return f
g = f
x = d
)");
  ASSERT_FALSE(r.err) << r.Backtrace();
  // Printing stops when it meets a container it is already inside: a opens, b opens within it, and
  // the inner a is shown as [...].
  EXPECT_EQ(Global(r, "a"), "[[[...]]]");
  EXPECT_EQ(Global(r, "d"), "{\"self\": {...}}");
}

}  // namespace
}  // namespace starlark
