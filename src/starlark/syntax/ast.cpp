/*
 * Gives syntax tree nodes their storage, their source spans and a generic depth-first walk. Arena
 * carves nodes out of growing chunks and remembers which ones need a destructor call. Span,
 * NodeKindName and Children each depend on the node's kind, through a switch or a table, so a new
 * NodeKind needs an entry in all three. Span computes positions on demand by recursing into the
 * outermost children through Start and End, while Walk asks Children for the children of each node
 * the visitor accepts.
 */
#include "starlark/syntax/ast.h"

#include <algorithm>

namespace starlark::syntax {

Arena::~Arena() {
  // Only destructors run here; the chunks are released afterwards, when the members are destroyed,
  // so the objects' memory is still valid during this loop.
  for (auto it = dtors_.rbegin(); it != dtors_.rend(); ++it) it->second(it->first);
}

void* Arena::Allocate(size_t size, size_t align) {
  uintptr_t p = reinterpret_cast<uintptr_t>(cur_);
  // Bytes to skip to reach the next aligned address: with align 8, p % 8 == 3 gives 5, and p % 8
  // == 0 gives 0 thanks to the outer modulo.
  size_t pad = (align - (p % align)) % align;
  if (cur_ == nullptr || pad + size > left_) {
    // Adding align leaves room for the worst padding, so the request fits wherever the chunk
    // starts. A request larger than next_chunk_ gets a chunk of its own size; what was left of the
    // previous chunk is not used again.
    size_t n = std::max(next_chunk_, size + align);
    // Every node is constructed in place: the chunk needs no zeroing.
    chunks_.push_back(std::make_unique_for_overwrite<char[]>(n));
    cur_ = chunks_.back().get();
    left_ = n;
    // Chunk sizes double from 4096 and stop at 262144, after six doublings.
    if (next_chunk_ < 256 * 1024) next_chunk_ *= 2;
    // The padding worked out above belonged to the old chunk's address.
    p = reinterpret_cast<uintptr_t>(cur_);
    pad = (align - (p % align)) % align;
  }
  char* r = cur_ + pad;
  cur_ = r + size;
  left_ -= pad + size;
  return r;
}

std::string_view NodeKindName(NodeKind k) {
  static constexpr std::string_view kNames[] = {
      "File",       "AssignStmt", "BranchStmt",    "DefStmt",  "ExprStmt",  "ForStmt",  "WhileStmt",
      "IfStmt",     "LoadStmt",   "ReturnStmt",    "BinaryExpr", "CallExpr", "Comprehension",
      "CondExpr",   "DictEntry",  "DictExpr",      "DotExpr",  "Ident",     "IndexExpr", "LambdaExpr",
      "ListExpr",   "Literal",    "ParenExpr",     "SliceExpr", "TupleExpr", "UnaryExpr", "ForClause",
      "IfClause",
  };
  // The enum value is the index, so the table must keep the exact order of NodeKind.
  return kNames[static_cast<size_t>(k)];
}

namespace {

// The end of the last statement of a body, or `fallback` for an empty body.
Position BodyEnd(const std::vector<Stmt*>& body, Position fallback) {
  return body.empty() ? fallback : End(body.back());
}

}  // namespace

std::pair<Position, Position> Node::Span() const {
  switch (kind) {
    case NodeKind::File: {
      auto* n = static_cast<const File*>(this);
      if (n->Stmts.empty()) return {Position{}, Position{}};
      return {Start(n->Stmts.front()), End(n->Stmts.back())};
    }
    case NodeKind::AssignStmt: {
      auto* n = static_cast<const AssignStmt*>(this);
      return {Start(n->LHS), End(n->RHS)};
    }
    case NodeKind::BranchStmt: {
      auto* n = static_cast<const BranchStmt*>(this);
      // Only the start is stored; the end comes from the token's spelling.
      return {n->TokenPos, n->TokenPos.add(TokenString(n->Token))};
    }
    case NodeKind::DefStmt: {
      auto* n = static_cast<const DefStmt*>(this);
      return {n->Def, BodyEnd(n->Body, n->Def.add("def"))};
    }
    case NodeKind::ExprStmt: {
      auto* n = static_cast<const ExprStmt*>(this);
      return {Start(n->X), End(n->X)};
    }
    case NodeKind::ForStmt: {
      auto* n = static_cast<const ForStmt*>(this);
      return {n->For, BodyEnd(n->Body, n->For.add("for"))};
    }
    case NodeKind::WhileStmt: {
      auto* n = static_cast<const WhileStmt*>(this);
      return {n->While, BodyEnd(n->Body, n->While.add("while"))};
    }
    case NodeKind::IfStmt: {
      auto* n = static_cast<const IfStmt*>(this);
      // A non-empty else branch decides the end. For an elif chain that branch holds a nested
      // IfStmt, so End recurses down to the last branch of the chain.
      Position end = !n->False.empty() ? End(n->False.back()) : BodyEnd(n->True, n->If.add("if"));
      return {n->If, end};
    }
    case NodeKind::LoadStmt: {
      auto* n = static_cast<const LoadStmt*>(this);
      return {n->Load, n->Rparen};
    }
    case NodeKind::ReturnStmt: {
      auto* n = static_cast<const ReturnStmt*>(this);
      return {n->Return, n->Result ? End(n->Result) : n->Return.add("return")};
    }
    case NodeKind::BinaryExpr: {
      auto* n = static_cast<const BinaryExpr*>(this);
      return {Start(n->X), End(n->Y)};
    }
    case NodeKind::CallExpr: {
      auto* n = static_cast<const CallExpr*>(this);
      return {Start(n->Fn), n->Rparen.add(")")};
    }
    case NodeKind::Comprehension: {
      auto* n = static_cast<const Comprehension*>(this);
      return {n->Lbrack, n->Rbrack.add("]")};
    }
    case NodeKind::CondExpr: {
      auto* n = static_cast<const CondExpr*>(this);
      return {Start(n->True), End(n->False)};
    }
    case NodeKind::DictEntry: {
      auto* n = static_cast<const DictEntry*>(this);
      return {Start(n->Key), End(n->Value)};
    }
    case NodeKind::DictExpr: {
      auto* n = static_cast<const DictExpr*>(this);
      return {n->Lbrace, n->Rbrace.add("}")};
    }
    case NodeKind::DotExpr: {
      auto* n = static_cast<const DotExpr*>(this);
      return {Start(n->X), End(n->Name)};
    }
    case NodeKind::Ident: {
      auto* n = static_cast<const Ident*>(this);
      return {n->NamePos, n->NamePos.add(n->Name)};
    }
    case NodeKind::IndexExpr: {
      auto* n = static_cast<const IndexExpr*>(this);
      return {Start(n->X), n->Rbrack};
    }
    case NodeKind::LambdaExpr: {
      auto* n = static_cast<const LambdaExpr*>(this);
      return {n->Lambda, End(n->Body)};
    }
    case NodeKind::ListExpr: {
      auto* n = static_cast<const ListExpr*>(this);
      return {n->Lbrack, n->Rbrack.add("]")};
    }
    case NodeKind::Literal: {
      auto* n = static_cast<const Literal*>(this);
      return {n->TokenPos, n->EndPos};
    }
    case NodeKind::ParenExpr: {
      auto* n = static_cast<const ParenExpr*>(this);
      return {n->Lparen, n->Rparen.add(")")};
    }
    case NodeKind::SliceExpr: {
      auto* n = static_cast<const SliceExpr*>(this);
      return {Start(n->X), n->Rbrack};
    }
    case NodeKind::TupleExpr: {
      auto* n = static_cast<const TupleExpr*>(this);
      // Only () records its parentheses. Other tuples span from their first to their last element.
      if (n->Lparen.IsValid()) return {n->Lparen, n->Rparen};
      if (n->List.empty()) return {Position{}, Position{}};
      return {Start(n->List.front()), End(n->List.back())};
    }
    case NodeKind::UnaryExpr: {
      auto* n = static_cast<const UnaryExpr*>(this);
      // A bare * parameter has no operand, so its span is just the star.
      return {n->OpPos, n->X ? End(n->X) : n->OpPos.add("*")};
    }
    case NodeKind::ForClause: {
      auto* n = static_cast<const ForClause*>(this);
      return {n->For, End(n->X)};
    }
    case NodeKind::IfClause: {
      auto* n = static_cast<const IfClause*>(this);
      return {n->If, End(n->Cond)};
    }
  }
  return {Position{}, Position{}};
}

namespace {

// Appends the children of n, in walk order, to out.
void Children(Node* n, std::vector<Node*>& out) {
  // The list helpers copy pointers unfiltered, so these lists must hold no null: Walk would pass
  // it to the visitor, where null means the end of a node.
  auto addStmts = [&](const std::vector<Stmt*>& v) { out.insert(out.end(), v.begin(), v.end()); };
  auto addExprs = [&](const std::vector<Expr*>& v) { out.insert(out.end(), v.begin(), v.end()); };
  // Drops optional parts that are absent, such as the result of a plain return or the missing
  // bounds of a slice.
  auto add = [&](Node* c) {
    if (c) out.push_back(c);
  };
  switch (n->kind) {
    case NodeKind::File: addStmts(static_cast<File*>(n)->Stmts); break;
    case NodeKind::ExprStmt: add(static_cast<ExprStmt*>(n)->X); break;
    case NodeKind::BranchStmt:
    case NodeKind::Ident:
    case NodeKind::Literal: break;
    case NodeKind::IfStmt: {
      auto* s = static_cast<IfStmt*>(n);
      add(s->Cond);
      addStmts(s->True);
      addStmts(s->False);
      break;
    }
    case NodeKind::AssignStmt: {
      auto* s = static_cast<AssignStmt*>(n);
      add(s->LHS);
      add(s->RHS);
      break;
    }
    case NodeKind::DefStmt: {
      auto* s = static_cast<DefStmt*>(n);
      add(s->Name);
      addExprs(s->Params);
      addStmts(s->Body);
      break;
    }
    case NodeKind::ForStmt: {
      auto* s = static_cast<ForStmt*>(n);
      add(s->Vars);
      add(s->X);
      addStmts(s->Body);
      break;
    }
    case NodeKind::WhileStmt: {
      auto* s = static_cast<WhileStmt*>(n);
      add(s->Cond);
      addStmts(s->Body);
      break;
    }
    case NodeKind::ReturnStmt: add(static_cast<ReturnStmt*>(n)->Result); break;
    case NodeKind::LoadStmt: {
      auto* s = static_cast<LoadStmt*>(n);
      add(s->Module);
      // A node shared by From and To is added twice, and so visited twice.
      for (auto* id : s->From) add(id);
      for (auto* id : s->To) add(id);
      break;
    }
    case NodeKind::ListExpr: addExprs(static_cast<ListExpr*>(n)->List); break;
    case NodeKind::TupleExpr: addExprs(static_cast<TupleExpr*>(n)->List); break;
    case NodeKind::ParenExpr: add(static_cast<ParenExpr*>(n)->X); break;
    case NodeKind::CondExpr: {
      auto* e = static_cast<CondExpr*>(n);
      // The condition comes first, although in the source it stands after the True operand, where
      // the span starts.
      add(e->Cond);
      add(e->True);
      add(e->False);
      break;
    }
    case NodeKind::IndexExpr: {
      auto* e = static_cast<IndexExpr*>(n);
      add(e->X);
      add(e->Y);
      break;
    }
    case NodeKind::DictEntry: {
      auto* e = static_cast<DictEntry*>(n);
      add(e->Key);
      add(e->Value);
      break;
    }
    case NodeKind::SliceExpr: {
      auto* e = static_cast<SliceExpr*>(n);
      add(e->X);
      add(e->Lo);
      add(e->Hi);
      add(e->Step);
      break;
    }
    case NodeKind::Comprehension: {
      auto* e = static_cast<Comprehension*>(n);
      // The body precedes the clauses, so a visitor meets uses of the loop variables before the
      // ForClause that binds them.
      add(e->Body);
      for (auto* c : e->Clauses) add(c);
      break;
    }
    case NodeKind::IfClause: add(static_cast<IfClause*>(n)->Cond); break;
    case NodeKind::ForClause: {
      auto* c = static_cast<ForClause*>(n);
      add(c->Vars);
      add(c->X);
      break;
    }
    case NodeKind::DictExpr:
      for (auto* entry : static_cast<DictExpr*>(n)->List) {
        // Entries of a dict display are passed over in favour of their key and value, so a visitor
        // does not see these DictEntry nodes. The entry in a dict comprehension is seen, since it
        // is added as the body.
        if (auto* de = As<DictEntry>(entry)) {
          add(de->Key);
          add(de->Value);
        } else {
          add(entry);
        }
      }
      break;
    case NodeKind::UnaryExpr: add(static_cast<UnaryExpr*>(n)->X); break;
    case NodeKind::BinaryExpr: {
      auto* e = static_cast<BinaryExpr*>(n);
      add(e->X);
      add(e->Y);
      break;
    }
    case NodeKind::DotExpr: {
      auto* e = static_cast<DotExpr*>(n);
      add(e->X);
      add(e->Name);
      break;
    }
    case NodeKind::CallExpr: {
      auto* e = static_cast<CallExpr*>(n);
      add(e->Fn);
      addExprs(e->Args);
      break;
    }
    case NodeKind::LambdaExpr: {
      auto* e = static_cast<LambdaExpr*>(n);
      addExprs(e->Params);
      add(e->Body);
      break;
    }
  }
}

}  // namespace

// Keeps the pending children of all open nodes in one vector, with a frame per open node marking
// its range. For the call f(x), with a visitor that always returns true, the visitor gets the
// CallExpr, f, nullptr, x, nullptr, nullptr.
base::Error Walk(Node* root, const std::function<bool(Node*)>& visitor) {
  if (root == nullptr) return base::Error("nil");
  struct Frame {
    // Indices rather than pointers, because kids may reallocate as it grows.
    size_t begin, end, next;  // range of this node's children in `kids`
  };
  std::vector<Node*> kids;
  std::vector<Frame> stack;
  auto enter = [&](Node* n) {
    // A refused node gets no frame, so neither its children nor a closing nullptr follow.
    if (!visitor(n)) return;
    size_t b = kids.size();
    // Children are read after the visitor returns, so changes it makes to n's own child fields are
    // walked. Later changes to those fields are not, as the pointers are already copied.
    Children(n, kids);
    stack.push_back({b, kids.size(), b});
  };
  enter(root);
  while (!stack.empty()) {
    Frame& f = stack.back();
    // Also true at once for a leaf, whose range is empty; it still gets its closing nullptr.
    if (f.next == f.end) {
      // The finished node's range is the tail of kids, because deeper ranges have been cut off
      // already.
      kids.resize(f.begin);
      stack.pop_back();
      visitor(nullptr);
      continue;
    }
    // Advance before entering: enter may push a frame and reallocate stack, which leaves f
    // dangling.
    Node* c = kids[f.next++];
    enter(c);
  }
  return base::Error();
}

}  // namespace starlark::syntax
