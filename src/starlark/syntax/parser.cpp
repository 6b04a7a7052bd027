#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "starlark/syntax/parse.h"
#include "starlark/syntax/scanner.h"

namespace starlark::syntax {

namespace {

// Binary operator precedence, 0 (or) to 9 (* / // %); -1 for other tokens.
constexpr int Precedence(Token t) {
  switch (t) {
    case Token::OR: return 0;
    case Token::AND: return 1;
    case Token::NOT: return 2;
    case Token::EQL: case Token::NEQ: case Token::LT: case Token::GT: case Token::LE: case Token::GE:
    case Token::IN: case Token::NOT_IN: return 3;
    case Token::PIPE: return 4;
    case Token::CIRCUMFLEX: return 5;
    case Token::AMP: return 6;
    case Token::LTLT: case Token::GTGT: return 7;
    case Token::MINUS: case Token::PLUS: return 8;
    case Token::STAR: case Token::PERCENT: case Token::SLASH: case Token::SLASHSLASH: return 9;
    default: return -1;
  }
}
constexpr int kComparisonPrec = 3;

bool terminatesExprList(Token t) {
  switch (t) {
    case Token::EOF_: case Token::NEWLINE: case Token::EQ: case Token::RBRACE: case Token::RBRACK:
    case Token::RPAREN: case Token::SEMI:
      return true;
    default:
      return false;
  }
}

bool IsAugmented(Token t) { return t >= Token::PLUS_EQ && t <= Token::GTGT_EQ; }

class parser {
 public:
  parser(scannerInterface* in, File* file) : in_(in), file_(file) {}

  Position nextToken() {
    Position old = tokval_.pos;
    tok_ = in_->nextToken(&tokval_);
    return old;
  }

  std::vector<Stmt*> parseFile() {
    std::vector<Stmt*> stmts;
    while (tok_ != Token::EOF_) {
      if (tok_ == Token::NEWLINE) {
        nextToken();
        continue;
      }
      parseStmt(stmts);
    }
    return stmts;
  }

  void assignComments(File* file);

 private:
  // Bounds the parser's recursion and the depth of the trees it builds.
  class DepthGuard {
   public:
    explicit DepthGuard(parser* p, int n = 1) : p_(p), n_(n) {
      p_->depth_ += n;
      if (p_->depth_ > kMaxNesting) p_->errorf("nesting too deep (limit {})", kMaxNesting);
    }
    ~DepthGuard() { p_->depth_ -= n_; }
    void Add() {
      n_++;
      if (++p_->depth_ > kMaxNesting) p_->errorf("nesting too deep (limit {})", kMaxNesting);
    }

   private:
    parser* p_;
    int n_;
  };

  template <class T>
  T* New() {
    return file_->arena.New<T>();
  }

  template <class... Args>
  [[noreturn]] void errorf(fmt::format_string<Args...> f, Args&&... args) {
    in_->error(in_->getPos(), fmt::format(f, std::forward<Args>(args)...));
  }
  [[noreturn]] void errorAt(Position pos, std::string msg) { in_->error(pos, std::move(msg)); }

  Position consume(Token t) {
    if (tok_ != t) errorf("got {}, want {}", TokenGoString(tok_), TokenGoString(t));
    return nextToken();
  }

  void parseStmt(std::vector<Stmt*>& stmts) {
    switch (tok_) {
      case Token::DEF: {
        DepthGuard g(this);
        stmts.push_back(parseDefStmt());
        return;
      }
      case Token::IF: {
        DepthGuard g(this);
        stmts.push_back(parseIfStmt());
        return;
      }
      case Token::FOR: {
        DepthGuard g(this);
        stmts.push_back(parseForStmt());
        return;
      }
      case Token::WHILE: {
        DepthGuard g(this);
        stmts.push_back(parseWhileStmt());
        return;
      }
      default:
        parseSimpleStmt(stmts, true);
    }
  }

  Stmt* parseDefStmt() {
    auto* d = New<DefStmt>();
    d->Def = nextToken();
    d->Name = parseIdent();
    consume(Token::LPAREN);
    d->Params = parseParams();
    consume(Token::RPAREN);
    consume(Token::COLON);
    d->Body = parseSuite();
    return d;
  }

  Stmt* parseIfStmt() {
    auto* s = New<IfStmt>();
    s->If = nextToken();
    s->Cond = parseTest();
    consume(Token::COLON);
    s->True = parseSuite();
    IfStmt* tail = s;
    DepthGuard g(this, 0);
    while (tok_ == Token::ELIF) {
      g.Add();
      auto* e = New<IfStmt>();
      e->If = nextToken();
      e->Cond = parseTest();
      consume(Token::COLON);
      e->True = parseSuite();
      tail->ElsePos = e->If;
      tail->False = {e};
      tail = e;
    }
    if (tok_ == Token::ELSE) {
      tail->ElsePos = nextToken();
      consume(Token::COLON);
      tail->False = parseSuite();
    }
    return s;
  }

  Stmt* parseForStmt() {
    auto* s = New<ForStmt>();
    s->For = nextToken();
    s->Vars = parseForLoopVariables();
    consume(Token::IN);
    s->X = parseExpr(false);
    consume(Token::COLON);
    s->Body = parseSuite();
    return s;
  }

  Stmt* parseWhileStmt() {
    auto* s = New<WhileStmt>();
    s->While = nextToken();
    s->Cond = parseTest();
    consume(Token::COLON);
    s->Body = parseSuite();
    return s;
  }

  std::vector<Stmt*> parseSuite() {
    std::vector<Stmt*> stmts;
    if (tok_ == Token::NEWLINE) {
      nextToken();
      consume(Token::INDENT);
      while (tok_ != Token::OUTDENT && tok_ != Token::EOF_) parseStmt(stmts);
      consume(Token::OUTDENT);
      return stmts;
    }
    parseSimpleStmt(stmts, true);
    return stmts;
  }

  void parseSimpleStmt(std::vector<Stmt*>& stmts, bool consumeNL) {
    for (;;) {
      stmts.push_back(parseSmallStmt());
      if (tok_ != Token::SEMI) break;
      nextToken();
      if (tok_ == Token::NEWLINE || tok_ == Token::EOF_) break;
    }
    if (tok_ != Token::EOF_ && consumeNL) consume(Token::NEWLINE);
  }

  Stmt* parseSmallStmt() {
    switch (tok_) {
      case Token::RETURN: {
        auto* r = New<ReturnStmt>();
        r->Return = nextToken();
        if (tok_ != Token::EOF_ && tok_ != Token::NEWLINE && tok_ != Token::SEMI) r->Result = parseExpr(false);
        return r;
      }
      case Token::BREAK:
      case Token::CONTINUE:
      case Token::PASS: {
        auto* b = New<BranchStmt>();
        b->Token = tok_;
        b->TokenPos = nextToken();
        return b;
      }
      case Token::LOAD:
        return parseLoadStmt();
      default:
        break;
    }
    Expr* x = parseExpr(false);
    if (tok_ == Token::EQ || IsAugmented(tok_)) {
      auto* a = New<AssignStmt>();
      a->Op = tok_;
      a->OpPos = nextToken();
      a->LHS = x;
      a->RHS = parseExpr(false);
      return a;
    }
    auto* e = New<ExprStmt>();
    e->X = x;
    return e;
  }

  Ident* identFromString(Literal* lit) {
    auto* id = New<Ident>();
    id->NamePos = lit->TokenPos;
    id->NamePos.Col++;
    id->Name = lit->StringValue;
    return id;
  }

  Stmt* parseLoadStmt() {
    auto* s = New<LoadStmt>();
    s->Load = nextToken();
    Position lparen = consume(Token::LPAREN);
    if (tok_ != Token::STRING) errorf("first operand of load statement must be a string literal");
    s->Module = static_cast<Literal*>(parsePrimary());
    while (tok_ != Token::RPAREN && tok_ != Token::EOF_) {
      consume(Token::COMMA);
      if (tok_ == Token::RPAREN) break;
      switch (tok_) {
        case Token::STRING: {
          auto* lit = static_cast<Literal*>(parsePrimary());
          Ident* id = identFromString(lit);
          s->From.push_back(id);
          s->To.push_back(id);
          break;
        }
        case Token::IDENT: {
          Ident* local = parseIdent();
          if (tok_ != Token::EQ) {
            errorf("load operand must be \"{0}\" or {0}=\"originalname\" (want '=' after {0})", local->Name);
          }
          consume(Token::EQ);
          if (tok_ != Token::STRING) {
            errorf("original name of loaded symbol must be quoted: {}=\"originalname\"", local->Name);
          }
          auto* lit = static_cast<Literal*>(parsePrimary());
          s->From.push_back(identFromString(lit));
          s->To.push_back(local);
          break;
        }
        default:
          errorf("load operand must be \"name\" or localname=\"name\" (got {})", TokenGoString(tok_));
      }
    }
    s->Rparen = consume(Token::RPAREN);
    if (s->To.empty()) errorAt(lparen, "load statement must import at least 1 symbol");
    return s;
  }

  std::vector<Expr*> parseParams() {
    std::vector<Expr*> params;
    bool stars = false;
    while (tok_ != Token::RPAREN && tok_ != Token::COLON && tok_ != Token::EOF_) {
      if (!params.empty()) consume(Token::COMMA);
      if (tok_ == Token::RPAREN) {
        if (stars) errorf("got {}, want parameter", TokenGoString(tok_));
        break;
      }
      if (tok_ == Token::STAR || tok_ == Token::STARSTAR) {
        auto* u = New<UnaryExpr>();
        u->Op = tok_;
        u->OpPos = nextToken();
        if (u->Op == Token::STARSTAR || tok_ == Token::IDENT) u->X = parseIdent();
        params.push_back(u);
        stars = true;
        continue;
      }
      Ident* id = parseIdent();
      if (tok_ == Token::EQ) {
        auto* b = New<BinaryExpr>();
        b->X = id;
        b->Op = Token::EQ;
        b->OpPos = nextToken();
        b->Y = parseTest();
        params.push_back(b);
        continue;
      }
      params.push_back(id);
    }
    return params;
  }

  std::vector<Expr*> parseArgs() {
    std::vector<Expr*> args;
    bool stars = false;
    while (tok_ != Token::RPAREN && tok_ != Token::EOF_) {
      if (!args.empty()) consume(Token::COMMA);
      if (tok_ == Token::RPAREN) {
        if (stars) errorf("got {}, want argument", TokenGoString(tok_));
        break;
      }
      if (tok_ == Token::STAR || tok_ == Token::STARSTAR) {
        auto* u = New<UnaryExpr>();
        u->Op = tok_;
        u->OpPos = nextToken();
        u->X = parseTest();
        args.push_back(u);
        stars = true;
        continue;
      }
      Expr* x = parseTest();
      if (tok_ == Token::EQ) {
        if (x->kind != NodeKind::Ident) errorf("keyword argument must have form name=expr");
        auto* b = New<BinaryExpr>();
        b->X = x;
        b->Op = Token::EQ;
        b->OpPos = nextToken();
        b->Y = parseTest();
        x = b;
      }
      args.push_back(x);
    }
    return args;
  }

  Expr* parseExpr(bool inParens) {
    Expr* x = parseTest();
    if (tok_ != Token::COMMA) return x;
    auto* t = New<TupleExpr>();
    t->List.push_back(x);
    parseExprs(t->List, inParens);
    return t;
  }

  void parseExprs(std::vector<Expr*>& exprs, bool allowTrailingComma) {
    while (tok_ == Token::COMMA) {
      Position pos = nextToken();
      if (terminatesExprList(tok_)) {
        if (!allowTrailingComma) errorAt(pos, "unparenthesized tuple with trailing comma");
        break;
      }
      exprs.push_back(parseTest());
    }
  }

  Expr* parseTest() {
    DepthGuard g(this);
    if (tok_ == Token::LAMBDA) return parseLambda(true);
    Expr* x = parseTestPrec(0);
    if (tok_ == Token::IF) {
      auto* c = New<CondExpr>();
      c->If = nextToken();
      c->Cond = parseTestPrec(0);
      if (tok_ != Token::ELSE) errorAt(c->If, "conditional expression without else clause");
      c->ElsePos = nextToken();
      c->True = x;
      c->False = parseTest();
      return c;
    }
    return x;
  }

  Expr* parseTestNoCond() {
    DepthGuard g(this);
    if (tok_ == Token::LAMBDA) return parseLambda(false);
    return parseTestPrec(0);
  }

  Expr* parseLambda(bool allowCond) {
    auto* l = New<LambdaExpr>();
    l->Lambda = nextToken();
    if (tok_ != Token::COLON) l->Params = parseParams();
    consume(Token::COLON);
    l->Body = allowCond ? parseTest() : parseTestNoCond();
    return l;
  }

  // Operator expressions of precedence minPrec and above, by precedence
  // climbing; the trees are those of a grammar with one rule per level.
  Expr* parseTestPrec(int minPrec) {
    Expr* x;
    if (minPrec <= 2 && tok_ == Token::NOT) {
      DepthGuard g(this);
      auto* u = New<UnaryExpr>();
      u->Op = Token::NOT;
      u->OpPos = nextToken();
      u->X = parseTestPrec(2);
      x = u;
    } else {
      x = parsePrimaryWithSuffix();
    }
    DepthGuard g(this, 0);
    bool lastWasComparison = false;
    for (;;) {
      if (tok_ == Token::NOT) {
        nextToken();
        if (tok_ != Token::IN) errorf("got {}, want in", TokenGoString(tok_));
        tok_ = Token::NOT_IN;
      }
      int opprec = Precedence(tok_);
      if (opprec < minPrec || tok_ == Token::NOT) return x;
      if (opprec == kComparisonPrec && lastWasComparison) {
        errorf("{} does not associate with {} (use parens)", TokenString(static_cast<BinaryExpr*>(x)->Op),
               TokenString(tok_));
      }
      g.Add();
      auto* b = New<BinaryExpr>();
      b->Op = tok_;
      b->OpPos = nextToken();
      b->X = x;
      b->Y = parseTestPrec(opprec + 1);
      x = b;
      lastWasComparison = opprec == kComparisonPrec;
    }
  }

  Expr* parsePrimaryWithSuffix() {
    Expr* x = parsePrimary();
    DepthGuard g(this, 0);
    for (;;) {
      switch (tok_) {
        case Token::DOT: {
          g.Add();
          auto* d = New<DotExpr>();
          d->Dot = nextToken();
          d->X = x;
          d->Name = parseIdent();
          x = d;
          break;
        }
        case Token::LBRACK:
          g.Add();
          x = parseSliceSuffix(x);
          break;
        case Token::LPAREN:
          g.Add();
          x = parseCallSuffix(x);
          break;
        default:
          return x;
      }
    }
  }

  Expr* parseSliceSuffix(Expr* x) {
    Position lbrack = nextToken();
    Expr* lo = nullptr;
    if (tok_ != Token::COLON) {
      Expr* y = parseExpr(false);
      if (tok_ == Token::RBRACK) {
        auto* ix = New<IndexExpr>();
        ix->X = x;
        ix->Lbrack = lbrack;
        ix->Y = y;
        ix->Rbrack = nextToken();
        return ix;
      }
      lo = y;
    }
    auto* s = New<SliceExpr>();
    s->X = x;
    s->Lbrack = lbrack;
    s->Lo = lo;
    if (tok_ == Token::COLON) {
      nextToken();
      if (tok_ != Token::COLON && tok_ != Token::RBRACK) s->Hi = parseTest();
    }
    if (tok_ == Token::COLON) {
      nextToken();
      if (tok_ != Token::RBRACK) s->Step = parseTest();
    }
    s->Rbrack = consume(Token::RBRACK);
    return s;
  }

  Expr* parseCallSuffix(Expr* fn) {
    auto* c = New<CallExpr>();
    c->Fn = fn;
    c->Lparen = consume(Token::LPAREN);
    if (tok_ != Token::RPAREN) c->Args = parseArgs();
    c->Rparen = consume(Token::RPAREN);
    return c;
  }

  Expr* parsePrimary() {
    switch (tok_) {
      case Token::IDENT:
        return parseIdent();
      case Token::INT:
      case Token::FLOAT:
      case Token::STRING: {
        auto* l = New<Literal>();
        l->Token = tok_;
        l->TokenPos = tokval_.pos;
        l->EndPos = tokval_.pos.add(tokval_.raw);
        if (tok_ == Token::INT) {
          if (!tokval_.bigInt.empty()) {
            l->StringValue = tokval_.bigInt;
          } else {
            l->IntValue = tokval_.int_;
          }
        } else if (tok_ == Token::FLOAT) {
          l->FloatValue = tokval_.float_;
        } else {
          l->StringValue = std::move(tokval_.string);
        }
        nextToken();
        return l;
      }
      case Token::LBRACK:
        return parseList();
      case Token::LBRACE:
        return parseDict();
      case Token::LPAREN: {
        Position lparen = nextToken();
        if (tok_ == Token::RPAREN) {
          auto* t = New<TupleExpr>();
          t->Lparen = lparen;
          t->Rparen = nextToken();
          return t;
        }
        auto* p = New<ParenExpr>();
        p->Lparen = lparen;
        p->X = parseExpr(true);
        p->Rparen = consume(Token::RPAREN);
        return p;
      }
      case Token::MINUS:
      case Token::PLUS:
      case Token::TILDE: {
        DepthGuard g(this);
        auto* u = New<UnaryExpr>();
        u->Op = tok_;
        u->OpPos = nextToken();
        u->X = parsePrimaryWithSuffix();
        return u;
      }
      default:
        errorf("got {}, want primary expression", TokenGoString(tok_));
    }
  }

  Expr* parseList() {
    Position lbrack = nextToken();
    if (tok_ == Token::RBRACK) {
      auto* l = New<ListExpr>();
      l->Lbrack = lbrack;
      l->Rbrack = nextToken();
      return l;
    }
    Expr* x = parseTest();
    if (tok_ == Token::FOR) return parseComprehensionSuffix(lbrack, x, Token::RBRACK);
    auto* l = New<ListExpr>();
    l->Lbrack = lbrack;
    l->List.push_back(x);
    if (tok_ == Token::COMMA) parseExprs(l->List, true);
    l->Rbrack = consume(Token::RBRACK);
    return l;
  }

  Expr* parseDict() {
    Position lbrace = nextToken();
    if (tok_ == Token::RBRACE) {
      auto* d = New<DictExpr>();
      d->Lbrace = lbrace;
      d->Rbrace = nextToken();
      return d;
    }
    Expr* x = parseDictEntry();
    if (tok_ == Token::FOR) return parseComprehensionSuffix(lbrace, x, Token::RBRACE);
    auto* d = New<DictExpr>();
    d->Lbrace = lbrace;
    d->List.push_back(x);
    while (tok_ == Token::COMMA) {
      nextToken();
      if (tok_ == Token::RBRACE) break;
      d->List.push_back(parseDictEntry());
    }
    d->Rbrace = consume(Token::RBRACE);
    return d;
  }

  Expr* parseDictEntry() {
    auto* e = New<DictEntry>();
    e->Key = parseTest();
    e->Colon = consume(Token::COLON);
    e->Value = parseTest();
    return e;
  }

  Expr* parseComprehensionSuffix(Position lbrace, Expr* body, Token endBrace) {
    auto* c = New<Comprehension>();
    c->Curly = endBrace == Token::RBRACE;
    c->Lbrack = lbrace;
    c->Body = body;
    DepthGuard g(this, 0);  // each clause nests the code for the next
    while (tok_ != endBrace) {
      g.Add();
      if (tok_ == Token::FOR) {
        auto* f = New<ForClause>();
        f->For = nextToken();
        f->Vars = parseForLoopVariables();
        f->In = consume(Token::IN);
        f->X = parseTestPrec(0);
        c->Clauses.push_back(f);
      } else if (tok_ == Token::IF) {
        auto* i = New<IfClause>();
        i->If = nextToken();
        i->Cond = parseTestNoCond();
        c->Clauses.push_back(i);
      } else {
        errorf("got {}, want '{}', for, or if", TokenGoString(tok_), TokenString(endBrace));
      }
    }
    c->Rbrack = nextToken();
    return c;
  }

  Expr* parseForLoopVariables() {
    Expr* x = parsePrimaryWithSuffix();
    if (tok_ != Token::COMMA) return x;
    auto* t = New<TupleExpr>();
    t->List.push_back(x);
    while (tok_ == Token::COMMA) {
      nextToken();
      if (terminatesExprList(tok_)) break;
      t->List.push_back(parsePrimaryWithSuffix());
    }
    return t;
  }

  Ident* parseIdent() {
    if (tok_ != Token::IDENT) {
      if (tok_ >= Token::AND || (tok_ == Token::ILLEGAL && !tokval_.raw.empty())) {
        errorf("use of reserved keyword '{}' is not allowed (expected identifier)", tokval_.raw);
      }
      errorf("not an identifier");
    }
    auto* id = New<Ident>();
    id->NamePos = tokval_.pos;
    id->Name = tokval_.raw;
    nextToken();
    return id;
  }

  scannerInterface* in_;
  File* file_;
  Token tok_ = Token::ILLEGAL;
  tokenValue tokval_;
  int depth_ = 0;
};

void parser::assignComments(File* file) {
  auto& lines = in_->getLineComments();
  auto& suffixes = in_->getSuffixComments();
  if (lines.empty() && suffixes.empty()) return;

  std::vector<Node*> pre, post, open;
  (void)Walk(file, [&](Node* n) {
    if (n != nullptr) {
      pre.push_back(n);
      open.push_back(n);
    } else {
      post.push_back(open.back());
      open.pop_back();
    }
    return true;
  });

  size_t li = 0;
  for (Node* n : pre) {
    if (n->kind == NodeKind::File) continue;
    Position start = Start(n);
    while (li < lines.size() && !start.isBefore(lines[li].Start)) {
      n->AllocComments();
      n->Comments()->Before.push_back(lines[li++]);
    }
  }
  if (li < lines.size()) {
    file->AllocComments();
    file->Comments()->After.insert(file->Comments()->After.end(), lines.begin() + static_cast<long>(li),
                                   lines.end());
  }

  size_t sn = suffixes.size();
  for (size_t i = post.size(); i-- > 0;) {
    Node* n = post[i];
    if (n->kind == NodeKind::File) continue;
    if (sn > 0 && End(n).isBefore(suffixes[sn - 1].Start)) {
      n->AllocComments();
      n->Comments()->Suffix.push_back(suffixes[sn - 1]);
      sn--;
    }
  }
}

base::Result<std::unique_ptr<File>> Run(scanner& sc, std::string_view filename, int mode) {
  blockScanner bs(&sc);
  scannerInterface* in = (mode & kBlockSyntax) ? static_cast<scannerInterface*>(&bs) : &sc;
  auto file = std::make_unique<File>();
  try {
    parser p(in, file.get());
    p.nextToken();
    file->Stmts = p.parseFile();
    file->Path = std::string(filename);
    p.assignComments(file.get());
  } catch (const ParseAbort& a) {
    return a.err.AsError();
  } catch (const std::exception& e) {
    return Error(sc.getPos(), std::string("internal error: ") + e.what()).AsError();
  }
  return file;
}

}  // namespace

base::Result<std::unique_ptr<File>> Parse(std::string_view filename, std::string_view src, int mode) {
  scanner sc(filename, src, (mode & kKeepComments) != 0);
  return Run(sc, filename, mode);
}

base::Result<std::unique_ptr<File>> ParseFile(std::string_view filename, int mode) {
  std::ifstream in{std::string(filename), std::ios::binary};
  if (!in) return base::Error(fmt::format("open {}: {}", filename, std::strerror(errno)));
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return base::Error(fmt::format("read {}: {}", filename, std::strerror(errno)));
  std::string src = std::move(ss).str();
  return Parse(filename, src, mode);
}

base::Result<std::unique_ptr<File>> ParseInteractive(std::string_view filename,
                                                     std::function<base::Result<std::string>()> readline,
                                                     int mode) {
  scanner sc(filename, std::move(readline), (mode & kKeepComments) != 0);
  return Run(sc, filename, mode);
}

}  // namespace starlark::syntax
