// The Starlark syntax tree.
//
// Parse (syntax/parse.h) builds a File; the name resolver fills the Binding,
// Function and Module fields in place; the compiler translates the result.
// Callers may rewrite the tree between parsing and resolution: new nodes are
// made in the file's arena, which owns every node of the tree (and the
// resolver's records) and frees them with the File:
//
//   auto* id = file->arena.New<syntax::Ident>();
//   id->Name = "f";
//   auto* call = file->arena.New<syntax::CallExpr>();
//   call->Fn = id;
//   auto* st = file->arena.New<syntax::ExprStmt>();
//   st->X = call;
//   file->Stmts.insert(file->Stmts.begin(), st);
//
// Node kinds are told apart by `kind`; As<T>(node) gives the node as a T or
// nullptr.
//
// Thread-safety: a tree belongs to one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/error.h"
#include "starlark/syntax/position.h"
#include "starlark/syntax/token.h"

namespace starlark::resolve {
struct Binding;
struct Function;
struct Module;
}  // namespace starlark::resolve

namespace starlark::syntax {

// A bump allocator that owns the objects made in it and destroys them, in
// reverse order of creation, when it is destroyed.
class Arena {
 public:
  Arena() = default;
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;
  ~Arena();

  template <class T, class... Args>
  T* New(Args&&... args) {
    void* mem = Allocate(sizeof(T), alignof(T));
    T* obj = new (mem) T(std::forward<Args>(args)...);
    if constexpr (!std::is_trivially_destructible_v<T>) {
      dtors_.push_back({obj, [](void* p) { static_cast<T*>(p)->~T(); }});
    }
    return obj;
  }

 private:
  void* Allocate(size_t size, size_t align);

  std::vector<std::unique_ptr<char[]>> chunks_;
  char* cur_ = nullptr;
  size_t left_ = 0;
  size_t next_chunk_ = 4096;
  std::vector<std::pair<void*, void (*)(void*)>> dtors_;
};

struct Comment {
  Position Start;    // of the '#'
  std::string Text;  // from the '#' to the end of the line
};

struct Comments {
  std::vector<Comment> Before;  // line comments just before the node
  std::vector<Comment> Suffix;  // comments after the node on its last line
  std::vector<Comment> After;   // line comments no node took (File only)
};

enum class NodeKind : uint8_t {
  File,
  AssignStmt,
  BranchStmt,
  DefStmt,
  ExprStmt,
  ForStmt,
  WhileStmt,
  IfStmt,
  LoadStmt,
  ReturnStmt,
  BinaryExpr,
  CallExpr,
  Comprehension,
  CondExpr,
  DictEntry,
  DictExpr,
  DotExpr,
  Ident,
  IndexExpr,
  LambdaExpr,
  ListExpr,
  Literal,
  ParenExpr,
  SliceExpr,
  TupleExpr,
  UnaryExpr,
  ForClause,
  IfClause,
};

// "File", "AssignStmt", ... (the node type's name).
std::string_view NodeKindName(NodeKind k);

struct Node {
  explicit Node(NodeKind k) : kind(k) {}
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;

  std::unique_ptr<syntax::Comments> commentsRef;  // absent until a comment is attached
  const NodeKind kind;

  // Gives the node an empty Comments record when it has none.
  void AllocComments() {
    if (!commentsRef) commentsRef = std::make_unique<syntax::Comments>();
  }
  syntax::Comments* Comments() const { return commentsRef.get(); }
  // The node's start and end positions.
  std::pair<Position, Position> Span() const;
};

struct Stmt : Node {
  using Node::Node;
};
struct Expr : Node {
  using Node::Node;
};

// The start and end of a node's span; zero positions for an absent node.
inline Position Start(const Node* n) { return n ? n->Span().first : Position{}; }
inline Position End(const Node* n) { return n ? n->Span().second : Position{}; }

// The node as a T, or nullptr when it is absent or of another kind.
template <class T>
T* As(Node* n) {
  return n != nullptr && n->kind == T::kKind ? static_cast<T*>(n) : nullptr;
}
template <class T>
const T* As(const Node* n) {
  return n != nullptr && n->kind == T::kKind ? static_cast<const T*>(n) : nullptr;
}

#define STARLARK_NODE(Name, Base)                       \
  static constexpr NodeKind kKind = NodeKind::Name;     \
  Name() : Base(kKind) {}

struct File : Node {
  STARLARK_NODE(File, Node)
  std::string Path;
  std::vector<Stmt*> Stmts;
  resolve::Module* Module = nullptr;  // set by the resolver
  Arena arena;                        // owns every node of this tree
};

struct Ident : Expr {
  STARLARK_NODE(Ident, Expr)
  Position NamePos;
  std::string Name;
  resolve::Binding* Binding = nullptr;  // set by the resolver
};

struct Literal : Expr {
  STARLARK_NODE(Literal, Expr)
  ::starlark::syntax::Token Token = ::starlark::syntax::Token::ILLEGAL;  // INT, FLOAT or STRING
  Position TokenPos;
  Position EndPos;  // just past the source text; data files hold many literals
  // The value, by Token: INT → IntValue, or StringValue (decimal digits) when
  // the literal does not fit 64 bits; FLOAT → FloatValue; STRING → StringValue.
  int64_t IntValue = 0;
  double FloatValue = 0;
  std::string StringValue;
  bool IsBig() const { return Token == ::starlark::syntax::Token::INT && !StringValue.empty(); }
};

struct AssignStmt : Stmt {
  STARLARK_NODE(AssignStmt, Stmt)
  Position OpPos;
  ::starlark::syntax::Token Op = ::starlark::syntax::Token::EQ;  // EQ or PLUS_EQ..GTGT_EQ
  Expr* LHS = nullptr;
  Expr* RHS = nullptr;
};

struct BranchStmt : Stmt {
  STARLARK_NODE(BranchStmt, Stmt)
  ::starlark::syntax::Token Token = ::starlark::syntax::Token::BREAK;  // BREAK, CONTINUE or PASS
  Position TokenPos;
};

struct DefStmt : Stmt {
  STARLARK_NODE(DefStmt, Stmt)
  Position Def;
  Ident* Name = nullptr;
  std::vector<Expr*> Params;  // Ident, BinaryExpr "=", UnaryExpr "*" / "**"
  std::vector<Stmt*> Body;
  resolve::Function* Function = nullptr;  // set by the resolver
};

struct ExprStmt : Stmt {
  STARLARK_NODE(ExprStmt, Stmt)
  Expr* X = nullptr;
};

struct ForStmt : Stmt {
  STARLARK_NODE(ForStmt, Stmt)
  Position For;
  Expr* Vars = nullptr;
  Expr* X = nullptr;
  std::vector<Stmt*> Body;
};

struct WhileStmt : Stmt {
  STARLARK_NODE(WhileStmt, Stmt)
  Position While;
  Expr* Cond = nullptr;
  std::vector<Stmt*> Body;
};

struct IfStmt : Stmt {
  STARLARK_NODE(IfStmt, Stmt)
  Position If;  // of the "if" or "elif"
  Expr* Cond = nullptr;
  std::vector<Stmt*> True;
  Position ElsePos;  // of the following "elif" or "else"; invalid when none
  std::vector<Stmt*> False;  // an elif is a nested IfStmt, the single statement here
};

struct LoadStmt : Stmt {
  STARLARK_NODE(LoadStmt, Stmt)
  Position Load;
  syntax::Literal* Module = nullptr;  // a string literal
  std::vector<Ident*> From;           // names in the loaded module
  std::vector<Ident*> To;             // local names; may share nodes with From
  Position Rparen;
  // The text value of Module.
  const std::string& ModuleName() const { return Module->StringValue; }
};

struct ReturnStmt : Stmt {
  STARLARK_NODE(ReturnStmt, Stmt)
  Position Return;
  Expr* Result = nullptr;  // may be absent
};

struct BinaryExpr : Expr {
  STARLARK_NODE(BinaryExpr, Expr)
  Expr* X = nullptr;
  Position OpPos;
  ::starlark::syntax::Token Op = ::starlark::syntax::Token::PLUS;
  Expr* Y = nullptr;
};

struct CallExpr : Expr {
  STARLARK_NODE(CallExpr, Expr)
  Expr* Fn = nullptr;
  Position Lparen;
  std::vector<Expr*> Args;  // positional, BinaryExpr "=" (named), UnaryExpr "*" / "**"
  Position Rparen;
};

struct Comprehension : Expr {
  STARLARK_NODE(Comprehension, Expr)
  bool Curly = false;  // dictionary comprehension
  Position Lbrack;
  Expr* Body = nullptr;         // a DictEntry when Curly
  std::vector<Node*> Clauses;   // ForClause and IfClause; the first a ForClause
  Position Rbrack;
};

struct CondExpr : Expr {
  STARLARK_NODE(CondExpr, Expr)
  Position If;
  Expr* Cond = nullptr;
  Expr* True = nullptr;
  Position ElsePos;
  Expr* False = nullptr;
};

struct DictEntry : Expr {
  STARLARK_NODE(DictEntry, Expr)
  Expr* Key = nullptr;
  Position Colon;
  Expr* Value = nullptr;
};

struct DictExpr : Expr {
  STARLARK_NODE(DictExpr, Expr)
  Position Lbrace;
  std::vector<Expr*> List;  // each a DictEntry
  Position Rbrace;
};

struct DotExpr : Expr {
  STARLARK_NODE(DotExpr, Expr)
  Expr* X = nullptr;
  Position Dot;
  Position NamePos;  // unset by the parser; the name's position is Name's
  Ident* Name = nullptr;
};

struct IndexExpr : Expr {
  STARLARK_NODE(IndexExpr, Expr)
  Expr* X = nullptr;
  Position Lbrack;
  Expr* Y = nullptr;
  Position Rbrack;
};

struct LambdaExpr : Expr {
  STARLARK_NODE(LambdaExpr, Expr)
  Position Lambda;
  std::vector<Expr*> Params;
  Expr* Body = nullptr;
  resolve::Function* Function = nullptr;  // set by the resolver
};

struct ListExpr : Expr {
  STARLARK_NODE(ListExpr, Expr)
  Position Lbrack;
  std::vector<Expr*> List;
  Position Rbrack;
};

struct ParenExpr : Expr {
  STARLARK_NODE(ParenExpr, Expr)
  Position Lparen;
  Expr* X = nullptr;
  Position Rparen;
};

struct SliceExpr : Expr {
  STARLARK_NODE(SliceExpr, Expr)
  Expr* X = nullptr;
  Position Lbrack;
  Expr* Lo = nullptr;
  Expr* Hi = nullptr;
  Expr* Step = nullptr;
  Position Rbrack;
};

struct TupleExpr : Expr {
  STARLARK_NODE(TupleExpr, Expr)
  Position Lparen;  // valid only for ()
  std::vector<Expr*> List;
  Position Rparen;
};

struct UnaryExpr : Expr {
  STARLARK_NODE(UnaryExpr, Expr)
  Position OpPos;
  ::starlark::syntax::Token Op = ::starlark::syntax::Token::MINUS;  // - + ~ not; * ** in params/args
  Expr* X = nullptr;  // absent only for a bare * parameter
};

struct ForClause : Node {
  STARLARK_NODE(ForClause, Node)
  Position For;
  Expr* Vars = nullptr;
  Position In;
  Expr* X = nullptr;
};

struct IfClause : Node {
  STARLARK_NODE(IfClause, Node)
  Position If;
  Expr* Cond = nullptr;
};

#undef STARLARK_NODE

// Depth-first traversal: calls visitor(n); when it returns true, walks the
// children in order and then calls visitor(nullptr). Walking an absent node
// fails with "nil". The walk keeps its own stack, so deep trees are safe.
base::Error Walk(Node* n, const std::function<bool(Node*)>& visitor);

}  // namespace starlark::syntax
