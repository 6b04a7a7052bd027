#include "starlark/syntax/parse.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

namespace starlark::syntax {
namespace {

std::string Dump(const Node* n);

std::string DumpList(const char* head, const std::vector<Stmt*>& v) {
  std::string s = std::string("(") + head;
  for (auto* x : v) s += " " + Dump(x);
  return s + ")";
}
template <class T>
std::string Join(const std::vector<T*>& v) {
  std::string s;
  for (auto* x : v) s += " " + Dump(x);
  return s;
}

// A compact S-expression of the tree.
std::string Dump(const Node* n) {
  if (n == nullptr) return "nil";
  switch (n->kind) {
    case NodeKind::File: return DumpList("File", static_cast<const File*>(n)->Stmts);
    case NodeKind::Ident: return static_cast<const Ident*>(n)->Name;
    case NodeKind::Literal: {
      auto* l = static_cast<const Literal*>(n);
      if (l->Token == Token::STRING) return fmt::format("{:?}", l->StringValue);
      if (l->Token == Token::FLOAT) return fmt::format("{}f", l->FloatValue);
      return l->IsBig() ? l->StringValue + "n" : std::to_string(l->IntValue);
    }
    case NodeKind::AssignStmt: {
      auto* a = static_cast<const AssignStmt*>(n);
      return fmt::format("({} {} {})", TokenString(a->Op), Dump(a->LHS), Dump(a->RHS));
    }
    case NodeKind::ExprStmt: return Dump(static_cast<const ExprStmt*>(n)->X);
    case NodeKind::BranchStmt: return std::string(TokenString(static_cast<const BranchStmt*>(n)->Token));
    case NodeKind::ReturnStmt: {
      auto* r = static_cast<const ReturnStmt*>(n);
      return r->Result ? "(return " + Dump(r->Result) + ")" : "(return)";
    }
    case NodeKind::DefStmt: {
      auto* d = static_cast<const DefStmt*>(n);
      return fmt::format("(def {} ({}){})", d->Name->Name, Join(d->Params).substr(d->Params.empty() ? 0 : 1),
                         Join(d->Body));
    }
    case NodeKind::IfStmt: {
      auto* i = static_cast<const IfStmt*>(n);
      return fmt::format("(if {} ({}) ({}))", Dump(i->Cond), Join(i->True).substr(i->True.empty() ? 0 : 1),
                         Join(i->False).substr(i->False.empty() ? 0 : 1));
    }
    case NodeKind::ForStmt: {
      auto* f = static_cast<const ForStmt*>(n);
      return fmt::format("(for {} {}{})", Dump(f->Vars), Dump(f->X), Join(f->Body));
    }
    case NodeKind::WhileStmt: {
      auto* w = static_cast<const WhileStmt*>(n);
      return fmt::format("(while {}{})", Dump(w->Cond), Join(w->Body));
    }
    case NodeKind::LoadStmt: {
      auto* l = static_cast<const LoadStmt*>(n);
      std::string s = "(load " + Dump(l->Module);
      for (size_t i = 0; i < l->From.size(); i++) s += " " + l->To[i]->Name + "=" + l->From[i]->Name;
      return s + ")";
    }
    case NodeKind::BinaryExpr: {
      auto* b = static_cast<const BinaryExpr*>(n);
      return fmt::format("({} {} {})", TokenString(b->Op), Dump(b->X), Dump(b->Y));
    }
    case NodeKind::UnaryExpr: {
      auto* u = static_cast<const UnaryExpr*>(n);
      return u->X ? fmt::format("({} {})", TokenString(u->Op), Dump(u->X)) : std::string(TokenString(u->Op));
    }
    case NodeKind::CallExpr: {
      auto* c = static_cast<const CallExpr*>(n);
      return fmt::format("(call {}{})", Dump(c->Fn), Join(c->Args));
    }
    case NodeKind::ParenExpr: return "(paren " + Dump(static_cast<const ParenExpr*>(n)->X) + ")";
    case NodeKind::TupleExpr: return "(tuple" + Join(static_cast<const TupleExpr*>(n)->List) + ")";
    case NodeKind::ListExpr: return "[" + Join(static_cast<const ListExpr*>(n)->List) + "]";
    case NodeKind::DictExpr: return "{" + Join(static_cast<const DictExpr*>(n)->List) + "}";
    case NodeKind::DictEntry: {
      auto* e = static_cast<const DictEntry*>(n);
      return Dump(e->Key) + ":" + Dump(e->Value);
    }
    case NodeKind::DotExpr: {
      auto* d = static_cast<const DotExpr*>(n);
      return fmt::format("(. {} {})", Dump(d->X), d->Name->Name);
    }
    case NodeKind::IndexExpr: {
      auto* i = static_cast<const IndexExpr*>(n);
      return fmt::format("(index {} {})", Dump(i->X), Dump(i->Y));
    }
    case NodeKind::SliceExpr: {
      auto* s = static_cast<const SliceExpr*>(n);
      return fmt::format("(slice {} {} {} {})", Dump(s->X), Dump(s->Lo), Dump(s->Hi), Dump(s->Step));
    }
    case NodeKind::CondExpr: {
      auto* c = static_cast<const CondExpr*>(n);
      return fmt::format("(cond {} {} {})", Dump(c->Cond), Dump(c->True), Dump(c->False));
    }
    case NodeKind::LambdaExpr: {
      auto* l = static_cast<const LambdaExpr*>(n);
      return fmt::format("(lambda ({}) {})", Join(l->Params).substr(l->Params.empty() ? 0 : 1), Dump(l->Body));
    }
    case NodeKind::Comprehension: {
      auto* c = static_cast<const Comprehension*>(n);
      std::string s = c->Curly ? "(dictcomp " : "(listcomp ";
      s += Dump(c->Body);
      for (auto* cl : c->Clauses) s += " " + Dump(cl);
      return s + ")";
    }
    case NodeKind::ForClause: {
      auto* f = static_cast<const ForClause*>(n);
      return fmt::format("(for {} {})", Dump(f->Vars), Dump(f->X));
    }
    case NodeKind::IfClause: return "(if " + Dump(static_cast<const IfClause*>(n)->Cond) + ")";
  }
  return "?";
}

std::string ParseDump(std::string_view src, int mode = 0) {
  auto f = Parse("t.star", src, mode);
  if (!f.ok()) return "ERROR " + f.error().Message();
  std::string s;
  for (auto* st : (*f)->Stmts) s += (s.empty() ? "" : "; ") + Dump(st);
  return s;
}

struct Case {
  const char* src;
  const char* want;
};

TEST(Parser, Trees) {
  const Case cases[] = {
      {"", ""},
      {"# only\n\n", ""},
      {"x = 1, 2", "(= x (tuple 1 2))"},
      {"x = (1,)", "(= x (paren (tuple 1)))"},
      {"x = ()", "(= x (tuple))"},
      {"x = (1)", "(= x (paren 1))"},
      {"a[1, 2]", "(index a (tuple 1 2))"},
      {"a[:]; a[::]; a[1:2:3]", "(slice a nil nil nil); (slice a nil nil nil); (slice a 1 2 3)"},
      {"f(a,)", "(call f a)"},
      {"f(a, b=1, *c, **d)", "(call f a (= b 1) (* c) (** d))"},
      {"def f(*, a):\n  pass\n", "(def f (* a) pass)"},
      {"def f(a,):\n  return\n", "(def f (a) (return))"},
      {"def f(a, b=1, *args, **kw): return a", "(def f (a (= b 1) (* args) (** kw)) (return a))"},
      {"(a < b) < c", "(< (paren (< a b)) c)"},
      {"not a == b", "(not (== a b))"},
      {"a and not b or c", "(or (and a (not b)) c)"},
      {"a not in b", "(not in a b)"},
      {"-x.y[0]", "(- (index (. x y) 0))"},
      {"-2 * 3", "(* (- 2) 3)"},
      {"1 + 2 * 3 - 4 // 5 | 6 & 7 ^ 8 << 9", "(| (- (+ 1 (* 2 3)) (// 4 5)) (^ (& 6 7) (<< 8 9)))"},
      {"a if b else c if d else e", "(cond b a (cond d c e))"},
      {"lambda: a if b else c", "(lambda () (cond b a c))"},
      {"lambda x, y=1: x", "(lambda (x (= y 1)) x)"},
      {"[x for x in y if p if q]", "(listcomp x (for x y) (if p) (if q))"},
      {"{k: v for k, v in d}", "(dictcomp k:v (for (tuple k v) d))"},
      {"{1: 2, 3: 4,}", "{ 1:2 3:4}"},
      {"[1, 2,]", "[ 1 2]"},
      {"load(\"m\", \"a\", b=\"c\")", "(load \"m\" a=a b=c)"},
      {"x += 1; y <<= 2", "(+= x 1); (<<= y 2)"},
      {"if a: b\nelif c: d\nelse: e\n", "(if a (b) ((if c (d) (e))))"},
      {"for a, b in c:\n  break\n  continue\n", "(for (tuple a b) c break continue)"},
      {"while x: x -= 1", "(while x (-= x 1))"},
      {"9223372036854775808 + 1.5", "(+ 9223372036854775808n 1.5f)"},
      {"'a' 'b'", "ERROR t.star:1:8: got string literal, want newline"},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseDump(c.src), c.want) << c.src;
}

TEST(Parser, Errors) {
  const Case cases[] = {
      {"x = 1,", "ERROR t.star:1:6: unparenthesized tuple with trailing comma"},
      {"a[1,]", "ERROR t.star:1:4: unparenthesized tuple with trailing comma"},
      {"f(*a,)", "ERROR t.star:1:7: got ')', want argument"},
      {"f(1=2)", "ERROR t.star:1:5: keyword argument must have form name=expr"},
      {"def f(**kw,):\n  x\n", "ERROR t.star:1:13: got ')', want parameter"},
      {"a < b < c", "ERROR t.star:1:8: < does not associate with < (use parens)"},
      {"a == b in c", "ERROR t.star:1:10: == does not associate with in (use parens)"},
      {"a not b", "ERROR t.star:1:8: got identifier, want in"},
      {"x ** 2", "ERROR t.star:1:5: got '**', want newline"},
      {"x if c", "ERROR t.star:1:3: conditional expression without else clause"},
      {"[x for x in a, b]", "ERROR t.star:1:15: got ',', want ']', for, or if"},
      {"f(x for x in y)", "ERROR t.star:1:8: got for, want ','"},
      {"def if(): pass", "ERROR t.star:1:7: use of reserved keyword 'if' is not allowed (expected identifier)"},
      {"x.class", "ERROR t.star:1:8: use of reserved keyword 'class' is not allowed (expected identifier)"},
      {"x.()", "ERROR t.star:1:4: not an identifier"},
      {"load(\"m\")", "ERROR t.star:1:5: load statement must import at least 1 symbol"},
      {"load(m, \"x\")", "ERROR t.star:1:7: first operand of load statement must be a string literal"},
      {"load(\"m\", x)", "ERROR t.star:1:13: load operand must be \"x\" or x=\"originalname\" (want '=' after x)"},
      {"load(\"m\", x=y)", "ERROR t.star:1:14: original name of loaded symbol must be quoted: x=\"originalname\""},
      {"load(\"m\", 1)", "ERROR t.star:1:12: load operand must be \"name\" or localname=\"name\" (got int literal)"},
      {"{1, 2}", "ERROR t.star:1:4: got ',', want ':'"},
      {"x = ", "ERROR t.star:1:5: got end of file, want primary expression"},
      {"if x:\ny", "ERROR t.star:2:2: got identifier, want indent"},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseDump(c.src), c.want) << c.src;
}

TEST(Parser, BlockSyntax) {
  const Case cases[] = {
      {"if x:\n  y = 1\nelif z:\n  y = 2\nelse:\n  y = 3\nend\n",
       "(if x ((= y 1)) ((if z ((= y 2)) ((= y 3)))))"},
      {"def f(a):\nreturn a\nend\n", "(def f (a) (return a))"},
      {"for v in items:\ntotal += v\nend\n", "(for v items (+= total v))"},
      {"def f():\nend\n", "(def f ())"},
      {"if x:\nend\n", "(if x () ())"},
      {"def f():\n  if a:\n    b\n  end\nend\nf()\n", "(def f () (if a (b) ())); (call f)"},
      {"y = a if b else c\n", "(= y (cond b a c))"},
      {"if a:\n  x\nelif b: y\n", "(if a (x) ((if b (y) ())))"},
      {"def f():\nx\nend g()\n", "(def f () x); (call g)"},
      {"def f():\n  x = 1; end\n", "ERROR t.star:3:1: got outdent, want primary expression"},
      {"x = 1; end\n", "ERROR t.star:2:1: unexpected end"},
      {"if a: b\nend\n", "ERROR t.star:3:1: unexpected end"},
      {"if a:\n  x\nelif b: y\nend\n", "ERROR t.star:5:1: unexpected end"},
      {"if a: b\nelse: c\n", "ERROR t.star:2:6: unexpected end"},
      {"end = 1\n", "ERROR t.star:1:6: unexpected end"},
      {"if a:\n  b\n", "ERROR t.star:1:6: mismatched set of block openings (if/else/elif/for/def) and closing (end)"},
      {"def f():\n  if a:\n    b\nend\n",
       "ERROR t.star:1:9: mismatched set of block openings (if/else/elif/for/def) and closing (end)"},
      {"def f():\n  pass\nend\n", "ERROR t.star:2:7: use of reserved keyword 'pass' is not allowed"},
      {"def f():\nx = 1\nend\n", "(def f () (= x 1))"},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseDump(c.src, kBlockSyntax), c.want) << c.src;
}

TEST(Parser, NestingLimit) {
  std::string deep(kMaxNesting + 10, '(');
  deep += "1";
  deep += std::string(kMaxNesting + 10, ')');
  EXPECT_NE(ParseDump("x = " + deep).find("nesting too deep"), std::string::npos);
  std::string chain = "x = 1";
  for (int i = 0; i < 5000; i++) chain += " + 1";
  EXPECT_NE(ParseDump(chain).find("nesting too deep"), std::string::npos);
  std::string unary = "x = " + std::string(5000, '-') + "1";
  EXPECT_NE(ParseDump(unary).find("nesting too deep"), std::string::npos);
  std::string ok = "x = " + std::string(50, '[') + std::string(50, ']');
  EXPECT_EQ(ParseDump(ok).substr(0, 6), "(= x [");
}

TEST(Parser, ErrorPayload) {
  auto f = Parse("e.star", "x = )", 0);
  ASSERT_FALSE(f.ok());
  const Error* e = f.error().Find<Error>();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Msg, "unexpected ')'");
  EXPECT_EQ(e->Pos.String(), "e.star:1:5");
}

TEST(Parser, Interactive) {
  std::vector<std::string> pieces = {"def f():\n", "  return 1\n", "\n", "x = f()\n"};
  size_t i = 0;
  auto f = ParseInteractive(
      "<stdin>", [&]() -> base::Result<std::string> { return i < pieces.size() ? pieces[i++] : std::string(); }, 0);
  ASSERT_TRUE(f.ok()) << f.error().Message();
  ASSERT_EQ((*f)->Stmts.size(), 2u);
  EXPECT_EQ(Dump((*f)->Stmts[1]), "(= x (call f))");
}

TEST(Walk, Order) {
  auto f = Parse("w.star", "if a: b", 0);
  ASSERT_TRUE(f.ok());
  std::vector<std::string> seen;
  auto visit = [&](Node* n) {
    seen.push_back(n ? std::string(NodeKindName(n->kind)) : "end");
    return true;
  };
  ASSERT_FALSE(Walk((*f)->Stmts[0], visit));
  EXPECT_EQ(seen, (std::vector<std::string>{"IfStmt", "Ident", "end", "ExprStmt", "Ident", "end", "end", "end"}));
  seen.clear();
  ASSERT_FALSE(Walk((*f)->Stmts[0], [&](Node* n) {
    seen.push_back(n ? std::string(NodeKindName(n->kind)) : "end");
    return false;
  }));
  EXPECT_EQ(seen, (std::vector<std::string>{"IfStmt"}));

  auto g = Parse("w.star", "{k: v}\nx if c else y", 0);
  ASSERT_TRUE(g.ok());
  std::vector<std::string> names;
  for (auto* st : (*g)->Stmts) {
    ASSERT_FALSE(Walk(st, [&](Node* n) {
      if (n && n->kind != NodeKind::ExprStmt) {
        names.push_back(n->kind == NodeKind::Ident ? static_cast<Ident*>(n)->Name
                                                   : std::string(NodeKindName(n->kind)));
      }
      return true;
    }));
  }
  EXPECT_EQ(names, (std::vector<std::string>{"DictExpr", "k", "v", "CondExpr", "c", "x", "y"}));
  EXPECT_EQ(Walk(nullptr, visit).Message(), "nil");
}

std::string SpanOf(std::string_view src) {
  auto f = Parse("s.star", src, 0);
  if (!f.ok()) return f.error().Message();
  Stmt* st = (*f)->Stmts[0];
  Node* n = st;
  if (auto* e = As<ExprStmt>(st)) n = e->X;
  auto [a, b] = n->Span();
  return fmt::format("{}:{}-{}:{}", a.Line, a.Col, b.Line, b.Col);
}

TEST(Span, Nodes) {
  const Case cases[] = {
      {"a[1]", "1:1-1:4"},
      {"[1]", "1:1-1:4"},
      {"f(x)", "1:1-1:5"},
      {"'''a\nb\nc'''", "1:1-3:5"},
      {"x.y", "1:1-1:4"},
      {"-x", "1:1-1:3"},
      {"()", "1:1-1:2"},
      {"load('m', 'x')", "1:1-1:14"},
      {"if a:\n  b\nelif c:\n  d\nelse:\n  eee\n", "1:1-6:6"},
  };
  for (const auto& c : cases) EXPECT_EQ(SpanOf(c.src), c.want) << c.src;
  auto f = Parse("s.star", "def f():\n  return\n  break\n", 0);
  ASSERT_TRUE(f.ok());
  auto* d = As<DefStmt>((*f)->Stmts[0]);
  auto [r1, r2] = d->Body[0]->Span();
  EXPECT_EQ(r2.Col - r1.Col, 6);
  auto [b1, b2] = d->Body[1]->Span();
  EXPECT_EQ(b2.Col - b1.Col, 5);
}

TEST(Comments, Attached) {
  auto f = Parse("c.star", "# head\ndef f():\n  x = 1  # note\n# tail\n", kKeepComments);
  ASSERT_TRUE(f.ok()) << f.error().Message();
  auto* d = As<DefStmt>((*f)->Stmts[0]);
  ASSERT_NE(d->Comments(), nullptr);
  ASSERT_EQ(d->Comments()->Before.size(), 1u);
  EXPECT_EQ(d->Comments()->Before[0].Text, "# head");
  // The suffix comment goes to the outermost node that ends before it.
  ASSERT_EQ(d->Comments()->Suffix.size(), 1u);
  EXPECT_EQ(d->Comments()->Suffix[0].Text, "# note");
  ASSERT_NE((*f)->Comments(), nullptr);
  ASSERT_EQ((*f)->Comments()->After.size(), 1u);
  EXPECT_EQ((*f)->Comments()->After[0].Text, "# tail");

  auto h = Parse("c.star", "x = 1  # note\ny = 2\n", kKeepComments);
  ASSERT_TRUE(h.ok());
  auto* a = (*h)->Stmts[0];
  ASSERT_NE(a->Comments(), nullptr);
  ASSERT_EQ(a->Comments()->Suffix.size(), 1u);
  EXPECT_EQ(a->Comments()->Suffix[0].Text, "# note");
  EXPECT_EQ((*h)->Stmts[1]->Comments(), nullptr);

  auto g = Parse("c.star", "# a\n\n# b\n", kKeepComments);
  ASSERT_TRUE(g.ok());
  ASSERT_NE((*g)->Comments(), nullptr);
  EXPECT_EQ((*g)->Comments()->After.size(), 2u);
}

}  // namespace
}  // namespace starlark::syntax
