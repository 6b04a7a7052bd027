// Token kinds of the Starlark scanner, with their printed names.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace starlark::syntax {

// The numbering is fixed: the augmented assignments PLUS_EQ..GTGT_EQ are the
// operators PLUS..GTGT plus 29.
enum class Token : uint8_t {
  ILLEGAL = 0,
  EOF_,
  NEWLINE,
  INDENT,
  OUTDENT,
  IDENT,
  INT,
  FLOAT,
  STRING,
  PLUS,        // +
  MINUS,       // -
  STAR,        // *
  SLASH,       // /
  SLASHSLASH,  // //
  PERCENT,     // %
  AMP,         // &
  PIPE,        // |
  CIRCUMFLEX,  // ^
  LTLT,        // <<
  GTGT,        // >>
  TILDE,       // ~
  DOT,         // .
  COMMA,       // ,
  EQ,          // =
  SEMI,        // ;
  COLON,       // :
  LPAREN,
  RPAREN,
  LBRACK,
  RBRACK,
  LBRACE,
  RBRACE,
  LT,
  GT,
  GE,
  LE,
  EQL,  // ==
  NEQ,  // !=
  PLUS_EQ,
  MINUS_EQ,
  STAR_EQ,
  SLASH_EQ,
  SLASHSLASH_EQ,
  PERCENT_EQ,
  AMP_EQ,
  PIPE_EQ,
  CIRCUMFLEX_EQ,
  LTLT_EQ,
  GTGT_EQ,
  STARSTAR,  // **
  AND,
  BREAK,
  CONTINUE,
  DEF,
  ELIF,
  ELSE,
  FOR,
  IF,
  IN,
  LAMBDA,
  LOAD,
  NOT,
  NOT_IN,  // made by the parser from "not" "in"
  OR,
  PASS,
  RETURN,
  WHILE,
};

inline constexpr int kNumTokens = 67;

// The printed name ("+", "identifier", "not in", ...).
std::string_view TokenString(Token t);
// The printed name in single quotes for punctuation and operators, bare otherwise.
std::string TokenGoString(Token t);

}  // namespace starlark::syntax
