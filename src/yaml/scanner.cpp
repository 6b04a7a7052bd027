// The scanner: decoded characters to tokens, with block indentation, simple
// keys and comment capture.

#include <cstring>

#include "yaml/scanner_internal.h"

namespace yaml {

namespace {

// The live part of the queue is tokens[tokensHead..]; consumed tokens stay in
// front until the storage is full, then the live ones move to the front.
void compactTokens(yamlParserT* p) {
  // Consumed tokens are dropped here, at the next append or insert, and not when they are handed
  // out. Until then tokens.back() still gives the end mark of the last token read.
  if (p->tokensHead == p->tokens.size()) {
    // Nothing live: start over at the front (the usual case).
    p->tokens.clear();
    p->tokensHead = 0;
  } else if (p->tokensHead > 0 && p->tokens.size() == p->tokens.capacity()) {
    // Moving waits for full storage, so the vector reuses its consumed slots instead of growing.
    // With capacity 8, five tokens consumed and three live, the three shift to the front and five
    // slots are free again.
    p->tokens.erase(p->tokens.begin(), p->tokens.begin() + static_cast<ptrdiff_t>(p->tokensHead));
    p->tokensHead = 0;
  }
}

// The returned reference points into the token vector and may dangle after the next append or
// insert. Fetchers that hand it to a scalar, anchor or tag reader rely on that reader queueing no
// token of its own.
yamlTokenT& appendToken(yamlParserT* p, yamlTokenTypeT typ, yamlMarkT start, yamlMarkT end) {
  compactTokens(p);
  yamlTokenT& t = p->tokens.emplace_back();
  t.typ = typ;
  t.startMark = start;
  t.endMark = end;
  return t;
}

// `pos` counts from the first live token, not from the front of the vector, and a negative value
// appends. Compaction may change tokensHead, so the index is worked out after it.
void insertToken(yamlParserT* p, int64_t pos, yamlTokenT token) {
  compactTokens(p);
  if (pos < 0) {
    p->tokens.push_back(std::move(token));
    return;
  }
  p->tokens.insert(p->tokens.begin() + static_cast<ptrdiff_t>(p->tokensHead + pos),
                   std::move(token));
}

int64_t liveTokens(const yamlParserT* p) {
  return static_cast<int64_t>(p->tokens.size() - p->tokensHead);
}

// A simple key must share a line with its ":" and start at most 1024 characters before it: a
// distance of 1024 passes, 1025 does not. An expired candidate is dropped quietly unless it was
// required.
bool yamlParserStaleSimpleKeys(yamlParserT* p) {
  for (yamlSimpleKeyT& sk : p->simpleKeys) {
    if (sk.possible &&
        (sk.mark.line < p->mark.line || sk.mark.index + 1024 < p->mark.index)) {
      if (sk.required) {
        return yamlParserSetScannerError(p, "while scanning a simple key", sk.mark,
                                         "could not find expected ':'");
      }
      sk.possible = false;
    }
  }
  return true;
}

bool yamlParserRemoveSimpleKey(yamlParserT* p) {
  yamlSimpleKeyT& sk = p->simpleKeys.back();
  if (sk.possible && sk.required) {
    return yamlParserSetScannerError(p, "while scanning a simple key", sk.mark,
                                     "could not find expected ':'");
  }
  sk.possible = false;
  return true;
}

// Must run before the token itself is queued, because tokenNumber is the absolute number that
// token is about to get. With 5 tokens handed out and 2 waiting, the candidate is number 7,
// counting from 0.
bool yamlParserSaveSimpleKey(yamlParserT* p) {
  // Block text at exactly the open block's column has to turn out to be a key, so a missing ":" is
  // then an error. Before a block opens, indent is -1, which no column equals, so a document may
  // be a lone scalar.
  bool required = p->flowLevel == 0 && p->indent == p->mark.column;
  if (p->simpleKeyAllowed) {
    if (!yamlParserRemoveSimpleKey(p)) return false;
    yamlSimpleKeyT& sk = p->simpleKeys.back();
    sk.possible = true;
    sk.required = required;
    sk.tokenNumber = p->tokensParsed + liveTokens(p);
    sk.mark = p->mark;
  }
  return true;
}

// simpleKeys holds flowLevel + 1 entries: one for the block context and one per open bracket. A
// new entry leaves the outer candidate untouched, so `[a]: b` can still use the whole list as its
// key.
bool yamlParserIncreaseFlowLevel(yamlParserT* p) {
  if (p->flowLevel >= kMaxNestingDepth) {
    return yamlParserSetScannerError(p, "while increasing flow level", p->mark,
                                     "exceeded max depth of 1000");
  }
  p->simpleKeys.emplace_back();
  p->flowLevel++;
  return true;
}

// A stray "]" or "}" in the block context gets here at level 0. The guard then keeps the
// block-level entry, which every use of simpleKeys.back() depends on.
void yamlParserDecreaseFlowLevel(yamlParserT* p) {
  if (p->flowLevel > 0) {
    p->flowLevel--;
    p->simpleKeys.pop_back();
  }
}

// Opens a block when `column` is deeper than the current one. `number` is the absolute number of
// the token to insert before, or -1 to append. An equal column opens nothing: for "a:" followed by
// "- x" at the same column, the entry token arrives without a sequence start.
bool yamlParserRollIndent(yamlParserT* p, int column, int64_t number, yamlTokenTypeT typ,
                          yamlMarkT mark) {
  if (p->flowLevel > 0) return true;
  if (p->indent < column) {
    if (p->indents.size() >= static_cast<size_t>(kMaxNestingDepth)) {
      return yamlParserSetScannerError(p, "while increasing indentation", mark,
                                       "exceeded max depth of 1000");
    }
    p->indents.push_back(p->indent);
    p->indent = column;
    yamlTokenT t;
    t.typ = typ;
    t.startMark = mark;
    t.endMark = mark;
    insertToken(p, number == -1 ? -1 : number - p->tokensParsed, std::move(t));
  }
  return true;
}

// Queues one end token per closed level. After "a:" and "  b: 1", indent is 2; a "c" at column 0
// queues one end and restores 0. The stack cannot run dry, since indent starts at -1 and each
// raise pushes the old value first, provided `column` is at least -1.
void yamlParserUnrollIndent(yamlParserT* p, int column) {
  if (p->flowLevel > 0) return;
  while (p->indent > column) {
    appendToken(p, yamlBlockEndToken, p->mark, p->mark);
    p->indent = p->indents.back();
    p->indents.pop_back();
  }
}

bool yamlParserFetchStreamStart(yamlParserT* p) {
  // -1 lies left of column 0, so a collection starting at column 0 still counts as deeper and
  // opens a block.
  p->indent = -1;
  p->simpleKeys.emplace_back();
  p->simpleKeyAllowed = true;
  p->streamStartProduced = true;
  yamlTokenT& t = appendToken(p, yamlStreamStartToken, p->mark, p->mark);
  t.encoding = p->encoding;
  return true;
}

bool yamlParserFetchStreamEnd(yamlParserT* p) {
  // Input without a final line break is treated as if it had one, so the closing tokens are marked
  // at the start of a line.
  if (p->mark.column != 0) {
    p->mark.column = 0;
    p->mark.line++;
  }
  yamlParserUnrollIndent(p, -1);
  if (!yamlParserRemoveSimpleKey(p)) return false;
  p->simpleKeyAllowed = false;
  appendToken(p, yamlStreamEndToken, p->mark, p->mark);
  return true;
}

bool yamlParserFetchDirective(yamlParserT* p) {
  yamlParserUnrollIndent(p, -1);
  if (!yamlParserRemoveSimpleKey(p)) return false;
  p->simpleKeyAllowed = false;
  // The directive is read into a local token and queued once complete, so a failed scan leaves no
  // half-filled token in the queue.
  yamlTokenT t;
  if (!yamlParserScanDirective(p, &t)) return false;
  insertToken(p, -1, std::move(t));
  return true;
}

bool yamlParserFetchDocumentIndicator(yamlParserT* p, yamlTokenTypeT typ) {
  yamlParserUnrollIndent(p, -1);
  if (!yamlParserRemoveSimpleKey(p)) return false;
  // No simple key may start on the marker's own line: "--- a: 1" is refused at the ":". The next
  // line break lifts this.
  p->simpleKeyAllowed = false;
  yamlMarkT start = p->mark;
  skip(p);
  skip(p);
  skip(p);
  appendToken(p, typ, start, p->mark);
  return true;
}

bool yamlParserFetchFlowCollectionStart(yamlParserT* p, yamlTokenTypeT typ) {
  // The bracket may itself begin a key, as in `{a: 1}: b`. The candidate is saved while the outer
  // level is current; after the increase it would land in the inner entry and be lost at the
  // closing bracket.
  if (!yamlParserSaveSimpleKey(p)) return false;
  if (!yamlParserIncreaseFlowLevel(p)) return false;
  p->simpleKeyAllowed = true;
  yamlMarkT start = p->mark;
  skip(p);
  appendToken(p, typ, start, p->mark);
  return true;
}

bool yamlParserFetchFlowCollectionEnd(yamlParserT* p, yamlTokenTypeT typ) {
  if (!yamlParserRemoveSimpleKey(p)) return false;
  yamlParserDecreaseFlowLevel(p);
  p->simpleKeyAllowed = false;
  yamlMarkT start = p->mark;
  skip(p);
  appendToken(p, typ, start, p->mark);
  return true;
}

bool yamlParserFetchFlowEntry(yamlParserT* p) {
  if (!yamlParserRemoveSimpleKey(p)) return false;
  p->simpleKeyAllowed = true;
  yamlMarkT start = p->mark;
  skip(p);
  appendToken(p, yamlFlowEntryToken, start, p->mark);
  return true;
}

bool yamlParserFetchBlockEntry(yamlParserT* p) {
  if (p->flowLevel == 0) {
    // A "-" is accepted where a key could start, such as on a new line or after another "-". "a: -
    // b" fails here, because the ":" cleared the flag.
    if (!p->simpleKeyAllowed) {
      return yamlParserSetScannerError(p, "", p->mark,
                                       "block sequence entries are not allowed in this context");
    }
    if (!yamlParserRollIndent(p, p->mark.column, -1, yamlBlockSequenceStartToken, p->mark)) {
      return false;
    }
  }
  if (!yamlParserRemoveSimpleKey(p)) return false;
  p->simpleKeyAllowed = true;
  yamlMarkT start = p->mark;
  skip(p);
  appendToken(p, yamlBlockEntryToken, start, p->mark);
  return true;
}

bool yamlParserFetchKey(yamlParserT* p) {
  if (p->flowLevel == 0) {
    if (!p->simpleKeyAllowed) {
      return yamlParserSetScannerError(p, "", p->mark,
                                       "mapping keys are not allowed in this context");
    }
    if (!yamlParserRollIndent(p, p->mark.column, -1, yamlBlockMappingStartToken, p->mark)) {
      return false;
    }
  }
  if (!yamlParserRemoveSimpleKey(p)) return false;
  p->simpleKeyAllowed = p->flowLevel == 0;
  yamlMarkT start = p->mark;
  skip(p);
  appendToken(p, yamlKeyToken, start, p->mark);
  return true;
}

// Turns an earlier candidate into a key after the fact. For "a: 1" with the stream start handed
// out, "a" is number 1 and tokensParsed is 1, so the key token goes in at live position 0, and the
// mapping start then goes in at 0 too. The queue reads mapping start, key, scalar, value;
// inserting in the other order would swap the first two.
bool yamlParserFetchValue(yamlParserT* p) {
  yamlSimpleKeyT& sk = p->simpleKeys.back();
  if (sk.possible) {
    yamlTokenT key;
    key.typ = yamlKeyToken;
    key.startMark = sk.mark;
    key.endMark = sk.mark;
    insertToken(p, sk.tokenNumber - p->tokensParsed, std::move(key));
    yamlMarkT mark = sk.mark;
    int64_t number = sk.tokenNumber;
    sk.possible = false;
    if (!yamlParserRollIndent(p, mark.column, number, yamlBlockMappingStartToken, mark)) {
      return false;
    }
    // This is what refuses "a: b: c": "b" is not saved as a candidate, so the second ":" takes the
    // branch below with no key allowed.
    p->simpleKeyAllowed = false;
  } else {
    if (p->flowLevel == 0) {
      if (!p->simpleKeyAllowed) {
        return yamlParserSetScannerError(p, "", p->mark,
                                         "mapping values are not allowed in this context");
      }
      if (!yamlParserRollIndent(p, p->mark.column, -1, yamlBlockMappingStartToken, p->mark)) {
        return false;
      }
    }
    p->simpleKeyAllowed = p->flowLevel == 0;
  }
  yamlMarkT start = p->mark;
  skip(p);
  appendToken(p, yamlValueToken, start, p->mark);
  return true;
}

// In "&x a: 1" the key has to start at the "&". The candidate is saved here, and the cleared flag
// stops "a" from replacing it, so the key token lands before the anchor. Tags work the same way.
bool yamlParserFetchAnchor(yamlParserT* p, yamlTokenTypeT typ) {
  if (!yamlParserSaveSimpleKey(p)) return false;
  p->simpleKeyAllowed = false;
  yamlTokenT& t = appendToken(p, typ, p->mark, p->mark);
  return yamlParserScanAnchor(p, &t, typ);
}

bool yamlParserFetchTag(yamlParserT* p) {
  if (!yamlParserSaveSimpleKey(p)) return false;
  p->simpleKeyAllowed = false;
  yamlTokenT& t = appendToken(p, yamlTagToken, p->mark, p->mark);
  return yamlParserScanTag(p, &t);
}

bool yamlParserFetchBlockScalar(yamlParserT* p, bool literal) {
  if (!yamlParserRemoveSimpleKey(p)) return false;
  // The block scalar reader runs past its last line break, so the next token may begin a key at
  // once.
  p->simpleKeyAllowed = true;
  yamlTokenT& t = appendToken(p, yamlScalarToken, p->mark, p->mark);
  return yamlParserScanBlockScalar(p, &t, literal);
}

bool yamlParserFetchFlowScalar(yamlParserT* p, bool single) {
  if (!yamlParserSaveSimpleKey(p)) return false;
  p->simpleKeyAllowed = false;
  yamlTokenT& t = appendToken(p, yamlScalarToken, p->mark, p->mark);
  return yamlParserScanFlowScalar(p, &t, single);
}

bool yamlParserFetchPlainScalar(yamlParserT* p) {
  if (!yamlParserSaveSimpleKey(p)) return false;
  // Cleared before the scan, not after it: the plain scalar reader sets the flag again when it has
  // run over a line break.
  p->simpleKeyAllowed = false;
  yamlTokenT& t = appendToken(p, yamlScalarToken, p->mark, p->mark);
  return yamlParserScanPlainScalar(p, &t);
}

// Comments go to their own list and not to the token queue, so they do not disturb the token
// numbers that simple keys refer to. The stored text leaves out the "#" and the line break.
bool yamlParserFetchComment(yamlParserT* p) {
  yamlMarkT start = p->mark;
  skip(p);
  if (!cache(p, 1)) return false;
  yamlCommentT t;
  while (!isBreakz(p->buffer, p->bufferPos)) {
    read(p, &t.value);
    if (!cache(p, 1)) return false;
  }
  t.startMark = start;
  p->comments.push_back(std::move(t));
  return true;
}

bool yamlParserScanToNextToken(yamlParserT* p) {
  for (;;) {
    if (!cache(p, 1)) return false;
    if (p->mark.column == 0 && isBom(p->buffer, p->bufferPos)) skip(p);
    if (!cache(p, 1)) return false;
    // A tab separates only where no simple key may start (flow context, or
    // after a key's ":" or a scalar); at the start of a block line or after
    // a block "-" or "?" it is left to the dispatch, which refuses it.
    for (;;) {
      uint8_t c = p->buffer[p->bufferPos];
      bool tabSkips = c == '\t' && (p->flowLevel > 0 || !p->simpleKeyAllowed);
      if (c != ' ' && !tabSkips) break;
      skip(p);
      if (!cache(p, 1)) return false;
    }
    // A "#" directly after a token (no blank between) starts no comment;
    // it is left to the dispatch, which refuses it.
    if (p->buffer[p->bufferPos] == '#' &&
        (p->mark.column == 0 || p->tokens.empty() ||
         p->tokens.back().endMark.index != p->mark.index)) {
      if (!yamlParserFetchComment(p)) return false;
    }
    if (isBreak(p->buffer, p->bufferPos)) {
      if (!cache(p, 2)) return false;
      skipLine(p);
      if (p->flowLevel == 0) p->simpleKeyAllowed = true;
    } else {
      break;
    }
  }
  return true;
}

// The order matters. Blanks and comments go first so that the mark stands on the next token, old
// key candidates are judged against that position, and block ends are queued ahead of the token
// that left those blocks.
bool yamlParserFetchNextToken(yamlParserT* p) {
  if (!cache(p, 1)) return false;
  if (!p->streamStartProduced) return yamlParserFetchStreamStart(p);
  if (!yamlParserScanToNextToken(p)) return false;
  if (!yamlParserStaleSimpleKeys(p)) return false;
  yamlParserUnrollIndent(p, p->mark.column);
  // Four characters cover a document marker and the blank that must follow it.
  if (!cache(p, 4)) return false;

  const uint8_t* b = p->buffer;
  const size_t i = p->bufferPos;
  const uint8_t c = b[i];
  if (c == 0) return yamlParserFetchStreamEnd(p);
  if (p->mark.column == 0) {
    if (c == '%') return yamlParserFetchDirective(p);
    if (c == '-' && b[i + 1] == '-' && b[i + 2] == '-' && isBlankz(b, i + 3)) {
      return yamlParserFetchDocumentIndicator(p, yamlDocumentStartToken);
    }
    if (c == '.' && b[i + 1] == '.' && b[i + 2] == '.' && isBlankz(b, i + 3)) {
      return yamlParserFetchDocumentIndicator(p, yamlDocumentEndToken);
    }
  }
  switch (c) {
    case '[':
      return yamlParserFetchFlowCollectionStart(p, yamlFlowSequenceStartToken);
    case '{':
      return yamlParserFetchFlowCollectionStart(p, yamlFlowMappingStartToken);
    case ']':
      return yamlParserFetchFlowCollectionEnd(p, yamlFlowSequenceEndToken);
    case '}':
      return yamlParserFetchFlowCollectionEnd(p, yamlFlowMappingEndToken);
    case ',':
      return yamlParserFetchFlowEntry(p);
    default:
      break;
  }
  if (c == '-' && isBlankz(b, i + 1)) return yamlParserFetchBlockEntry(p);
  // In the flow context "?" and ":" are always indicators; in the block
  // context only before a blank, a break or the end.
  const bool flow = p->flowLevel > 0;
  if (c == '?' && (flow || isBlankz(b, i + 1))) return yamlParserFetchKey(p);
  if (c == ':' && (flow || isBlankz(b, i + 1))) return yamlParserFetchValue(p);
  if (c == '*') return yamlParserFetchAnchor(p, yamlAliasToken);
  if (c == '&') return yamlParserFetchAnchor(p, yamlAnchorToken);
  if (c == '!') return yamlParserFetchTag(p);
  if (c == '|' && p->flowLevel == 0) return yamlParserFetchBlockScalar(p, true);
  if (c == '>' && p->flowLevel == 0) return yamlParserFetchBlockScalar(p, false);
  if (c == '\'') return yamlParserFetchFlowScalar(p, true);
  if (c == '"') return yamlParserFetchFlowScalar(p, false);

  // The first test turns away blanks and indicators; the other two let some back when text follows
  // directly. So "-1" is a plain scalar, and in the block context "?x" and ":x" are too.
  bool plain = !(isBlankz(b, i) || c == '-' || c == '?' || c == ':' || c == ',' || c == '[' ||
                 c == ']' || c == '{' || c == '}' || c == '#' || c == '&' || c == '*' ||
                 c == '!' || c == '|' || c == '>' || c == '\'' || c == '"' || c == '%' ||
                 c == '@' || c == '`') ||
               (c == '-' && !isBlank(b, i + 1)) ||
               (!flow && (c == '?' || c == ':') && !isBlankz(b, i + 1));
  if (plain) return yamlParserFetchPlainScalar(p);
  return yamlParserSetScannerError(p, "while scanning for the next token", p->mark,
                                   "found character that cannot start any token");
}

}  // namespace

bool yamlParserSetScannerError(yamlParserT* p, std::string_view context, yamlMarkT contextMark,
                               std::string_view problem) {
  p->error = yamlScannerError;
  p->context.assign(context);
  p->contextMark = contextMark;
  p->problem.assign(problem);
  p->problemMark = p->mark;
  return false;
}

bool yamlParserSetScannerTagError(yamlParserT* p, bool directive, yamlMarkT contextMark,
                                  std::string_view problem) {
  return yamlParserSetScannerError(
      p, directive ? "while parsing a %TAG directive" : "while parsing a tag", contextMark,
      problem);
}

// A token that may still become a key cannot be handed out, because a later ":" would insert
// tokens before it. The loop reads on until no candidate points at the head token; the expiry rule
// keeps that look-ahead bounded.
bool yamlParserFetchMoreTokens(yamlParserT* p) {
  if (p->error != yamlNoError) return false;
  for (;;) {
    bool needMore = false;
    if (p->tokensHead == p->tokens.size()) {
      needMore = true;
    } else {
      if (!yamlParserStaleSimpleKeys(p)) return false;
      for (const yamlSimpleKeyT& sk : p->simpleKeys) {
        if (sk.possible && sk.tokenNumber == p->tokensParsed) {
          needMore = true;
          break;
        }
      }
    }
    if (!needMore) break;
    if (!yamlParserFetchNextToken(p)) return false;
  }
  p->tokenAvailable = true;
  return true;
}

bool yamlParserScan(yamlParserT* p, yamlTokenT* token) {
  *token = yamlTokenT();
  // After the stream end or a recorded error this returns true with a default token, so true alone
  // does not mean that a token was read.
  if (p->streamEndProduced || p->error != yamlNoError) return true;
  if (!p->tokenAvailable) {
    if (!yamlParserFetchMoreTokens(p)) return false;
  }
  *token = std::move(p->tokens[p->tokensHead]);
  p->tokensHead++;
  p->tokenAvailable = false;
  // Rises together with tokensHead, which keeps tokenNumber - tokensParsed a valid live position.
  p->tokensParsed++;
  if (token->typ == yamlStreamEndToken) p->streamEndProduced = true;
  return true;
}

const char* yamlTokenTypeString(yamlTokenTypeT t) {
  // Indexed by the enum value, so the order here has to match the declaration. A type added after
  // yamlCommentToken needs the bound below moved as well.
  static const char* const names[] = {
      "yamlNoToken",
      "yamlStreamStartToken",
      "yamlStreamEndToken",
      "yamlVersionDirectiveToken",
      "yamlTagDirectiveToken",
      "yamlDocumentStartToken",
      "yamlDocumentEndToken",
      "yamlBlockSequenceStartToken",
      "yamlBlockMappingStartToken",
      "yamlBlockEndToken",
      "yamlFlowSequenceStartToken",
      "yamlFlowSequenceEndToken",
      "yamlFlowMappingStartToken",
      "yamlFlowMappingEndToken",
      "yamlBlockEntryToken",
      "yamlFlowEntryToken",
      "yamlKeyToken",
      "yamlValueToken",
      "yamlAliasToken",
      "yamlAnchorToken",
      "yamlTagToken",
      "yamlScalarToken",
      "yamlCommentToken",
  };
  if (t < 0 || t > yamlCommentToken) return "<unknown token>";
  return names[t];
}

}  // namespace yaml
