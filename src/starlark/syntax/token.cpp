/*
 * Maps token kinds to printed names through a table indexed by the enum's value, and adds quotes
 * for operators and punctuation.
 */
#include "starlark/syntax/token.h"

namespace starlark::syntax {

namespace {
// Entries must stay in the order of the Token enum; a swapped pair would silently misname both
// tokens.
constexpr std::string_view kTokenNames[kNumTokens] = {
    "illegal token", "end of file", "newline", "indent", "outdent", "identifier", "int literal",
    "float literal", "string literal", "+", "-", "*", "/", "//", "%", "&", "|", "^", "<<", ">>", "~",
    ".", ",", "=", ";", ":", "(", ")", "[", "]", "{", "}", "<", ">", ">=", "<=", "==", "!=", "+=",
    "-=", "*=", "/=", "//=", "%=", "&=", "|=", "^=", "<<=", ">>=", "**", "and", "break", "continue",
    "def", "elif", "else", "for", "if", "in", "lambda", "load", "not", "not in", "or", "pass",
    "return", "while",
};
}  // namespace

std::string_view TokenString(Token t) {
  auto i = static_cast<unsigned>(t);
  return i < kNumTokens ? kTokenNames[i] : std::string_view("illegal token");
}

std::string TokenGoString(Token t) {
  auto i = static_cast<unsigned>(t);
  // Relies on PLUS to STARSTAR being one unbroken run of the enum; names and literals before it
  // and keywords after it stay bare.
  if (i >= static_cast<unsigned>(Token::PLUS) && i <= static_cast<unsigned>(Token::STARSTAR)) {
    std::string s = "'";
    s += kTokenNames[i];
    s += '\'';
    return s;
  }
  return std::string(TokenString(t));
}

}  // namespace starlark::syntax
