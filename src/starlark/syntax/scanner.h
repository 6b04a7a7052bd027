// The Starlark scanner and the end-delimited block scanner (internal to
// syntax/: the parser reads tokens through scannerInterface).
//
// Errors abandon the parse by throwing ParseAbort, which Parse catches and
// turns into its returned error; it never leaves the syntax library.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "starlark/syntax/ast.h"
#include "starlark/syntax/position.h"
#include "starlark/syntax/token.h"

namespace starlark::syntax {

struct ParseAbort {
  Error err;
};

struct tokenValue {
  std::string raw;       // source text; "\n" for newline; empty for indent, outdent, EOF
  int64_t int_ = 0;      // int literal within 64 bits
  std::string bigInt;    // decimal text of an int literal beyond 64 bits (empty otherwise)
  double float_ = 0;
  std::string string;    // decoded string literal
  Position pos;
};

class scannerInterface {
 public:
  virtual ~scannerInterface() = default;
  // Abandons the parse with the error.
  [[noreturn]] void error(Position pos, std::string msg) { throw ParseAbort{Error(pos, std::move(msg))}; }
  virtual std::vector<Comment>& getLineComments() = 0;
  virtual Position getPos() = 0;
  virtual std::vector<Comment>& getSuffixComments() = 0;
  virtual Token nextToken(tokenValue* val) = 0;
};

class scanner : public scannerInterface {
 public:
  // In-memory source (not copied).
  scanner(std::string_view filename, std::string_view src, bool keepComments);
  // Interactive source: pieces come from readline.
  scanner(std::string_view filename, std::function<base::Result<std::string>()> readline, bool keepComments);

  std::vector<Comment>& getLineComments() override { return lineComments_; }
  Position getPos() override { return pos_; }
  std::vector<Comment>& getSuffixComments() override { return suffixComments_; }
  Token nextToken(tokenValue* val) override;

 private:
  bool eof();
  uint32_t peekRune();
  uint32_t readRune();
  bool readLine();
  void startToken(tokenValue* val);
  void endToken(tokenValue* val);
  Token scanString(tokenValue* val, char quote);
  Token scanNumber(tokenValue* val, uint32_t c);
  size_t decode(size_t at, uint32_t* r) const;

  std::string_view src_;  // the whole input read so far
  std::string buf_;       // backing store for interactive input
  size_t rest_ = 0;       // offset of the unread input
  size_t token_ = 0;      // offset of the current token's start
  Position pos_;
  int depth_ = 0;
  std::vector<int> indentstk_{0};
  int dents_ = 0;
  bool lineStart_ = true;
  bool keepComments_;
  std::vector<Comment> lineComments_;
  std::vector<Comment> suffixComments_;
  std::function<base::Result<std::string>()> readline_;
};

class blockScanner : public scannerInterface {
 public:
  explicit blockScanner(scannerInterface* s) : scanner_(s) {}

  std::vector<Comment>& getLineComments() override { return scanner_->getLineComments(); }
  Position getPos() override { return scanner_->getPos(); }
  std::vector<Comment>& getSuffixComments() override { return scanner_->getSuffixComments(); }
  Token nextToken(tokenValue* val) override;

 private:
  // A token read from the plain scanner and put back.
  struct blockScannerToken {
    tokenValue val;
    Token tok = Token::ILLEGAL;
    bool alreadyOutdented = false;  // an elif/else whose outdent was handed out
  };

  Token nextTokenInner(tokenValue* val);
  void putBackToken(tokenValue&& val, Token tok, bool alreadyOutdented) {
    nextTokens_.push_back(blockScannerToken{std::move(val), tok, alreadyOutdented});
  }
  void swallowNextToken(Token kind);
  bool matchesNewBlock() const { return prev2_ == Token::COLON && prev1_ == Token::NEWLINE; }
  Token buildIndent(tokenValue* val);
  Token buildOutdent(tokenValue* val);

  scannerInterface* scanner_;
  std::deque<blockScannerToken> nextTokens_;
  // Kinds of the last two tokens handed out, and where the last one starts.
  Token prev1_ = Token::ILLEGAL, prev2_ = Token::ILLEGAL;
  Position lastPos_;
  // One entry per open block: the position of the newline after its ':'.
  std::vector<Position> indentStack_;
};

// A character in single quotes, escaped when unprintable: 'x', '\n', '\x00', '\u00a0'.
std::string QuoteRune(uint32_t r);

}  // namespace starlark::syntax
