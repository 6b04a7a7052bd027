// The event parser: tokens to serialization events, one per call.

#include <cstdio>
#include <cstdlib>

#include "base/exit.h"
#include "yaml/scanner_internal.h"

namespace yaml {

namespace {

// Fetches from the scanner when no token is marked available; null means that fetch failed. The
// token stays queued, so peeking twice gives the same one. Do not use the pointer after skipToken:
// peek again.
yamlTokenT* peekToken(yamlParserT* p) {
  if (p->tokenAvailable || yamlParserFetchMoreTokens(p)) return &p->tokens[p->tokensHead];
  return nullptr;
}

// Consumes the head token, so a successful peekToken must come first. Clearing tokenAvailable
// sends the next peek back to the scanner even if tokens are still queued. The type is read before
// the head index moves on.
void skipToken(yamlParserT* p) {
  p->tokenAvailable = false;
  p->tokensParsed++;
  p->streamEndProduced = p->tokens[p->tokensHead].typ == yamlStreamEndToken;
  p->tokensHead++;
}

// Returns false so that a caller can record the error and leave in one statement. The error stays
// in the parser, and yamlParserParse yields no more events once it is set.
bool yamlParserSetParserError(yamlParserT* p, std::string_view problem, yamlMarkT problemMark) {
  p->error = yamlParserError;
  p->problem.assign(problem);
  p->problemMark = problemMark;
  return false;
}

// Also records where the enclosing construct began, for example the '[' of a sequence in which a
// ',' is missing later.
bool yamlParserSetParserErrorContext(yamlParserT* p, std::string_view context,
                                     yamlMarkT contextMark, std::string_view problem,
                                     yamlMarkT problemMark) {
  p->error = yamlParserError;
  p->context.assign(context);
  p->contextMark = contextMark;
  p->problem.assign(problem);
  p->problemMark = problemMark;
  return false;
}

// Resumes the construct that asked for the node just finished. That construct pushes its resume
// state before the node is parsed; a scalar or alias pops it at once, a collection when its end
// event is made. An extra pop would take an outer construct's state or read an empty stack.
void popState(yamlParserT* p) {
  p->state = p->states.back();
  p->states.pop_back();
}

// Pushes the start mark of a collection; fails beyond the nesting limit.
bool pushMark(yamlParserT* p, yamlMarkT mark) {
  // The test comes before the push, so marks never grows past kMaxNestingDepth entries. The
  // collection's own handler pops the mark again, at the end of the collection or when it reports
  // a missing separator.
  if (p->marks.size() >= static_cast<size_t>(kMaxNestingDepth)) {
    return yamlParserSetParserError(p, "exceeded max depth of 1000", mark);
  }
  p->marks.push_back(mark);
  return true;
}

void setEvent(yamlEventT* e, yamlEventTypeT typ, yamlMarkT start, yamlMarkT end) {
  e->typ = typ;
  e->startMark = start;
  e->endMark = end;
}

// Stands for a node left out of the text, such as the value in "a:". It has zero width and
// consumes no token. Value, anchor and tag are not set here, because yamlEventDelete has already
// emptied them.
bool yamlParserProcessEmptyScalar(yamlEventT* e, yamlMarkT mark) {
  setEvent(e, yamlScalarEvent, mark, mark);
  e->implicit = true;
  e->style = yamlPlainScalarStyle;
  return true;
}

// Remembers where the indicator of a sequence item stood, apart from the event being returned. An
// earlier record that is still pending is replaced.
void newItemRecord(yamlParserT* p, const yamlTokenT& t) {
  yamlEventT& r = p->pendingSeqItemEvent.emplace();
  r.startMark = t.startMark;
  r.endMark = t.endMark;
}

bool yamlParserAppendTagDirective(yamlParserT* p, const yamlTagDirectiveT& value,
                                  bool allowDuplicates, yamlMarkT mark) {
  // The stored number is the list size before the push, which is the position the directive is
  // about to get. emplace leaves a known handle alone, so the first definition wins.
  if (!p->tagDirectiveIndex.emplace(value.handle, p->tagDirectives.size()).second) {
    if (allowDuplicates) return true;
    return yamlParserSetParserError(p, "found duplicate %TAG directive", mark);
  }
  p->tagDirectives.push_back(value);
  return true;
}

// Consumes the leading directives and leaves the first other token at the head. The caller's list
// receives just the directives written in the document, while the parser's own list also receives
// the defaults, since tags are resolved against it.
bool yamlParserProcessDirectives(yamlParserT* p,
                                 std::optional<yamlVersionDirectiveT>* versionDirective,
                                 std::vector<yamlTagDirectiveT>* tagDirectives) {
  yamlTokenT* t = peekToken(p);
  if (t == nullptr) return false;
  while (t->typ == yamlVersionDirectiveToken || t->typ == yamlTagDirectiveToken) {
    if (t->typ == yamlVersionDirectiveToken) {
      if (versionDirective->has_value()) {
        return yamlParserSetParserError(p, "found duplicate %YAML directive", t->startMark);
      }
      if (t->major != 1 || t->minor != 1) {
        return yamlParserSetParserError(p, "found incompatible YAML document", t->startMark);
      }
      *versionDirective = yamlVersionDirectiveT{t->major, t->minor};
    } else {
      yamlTagDirectiveT d{t->value, t->prefix};
      if (!yamlParserAppendTagDirective(p, d, false, t->startMark)) return false;
      // Moved last, because the parser's copy and its index entry are made from d first.
      tagDirectives->push_back(std::move(d));
    }
    skipToken(p);
    t = peekToken(p);
    if (t == nullptr) return false;
  }
  static const yamlTagDirectiveT defaults[] = {
      {"!", "!"},
      {"!!", std::string(kYamlTagPrefix)},
  };
  // The defaults are added after the document's own directives and duplicates are allowed, so a
  // %TAG line for "!!" keeps its prefix and the default is skipped. With duplicates allowed the
  // call cannot fail, so its result is not checked.
  for (const yamlTagDirectiveT& d : defaults) {
    yamlParserAppendTagDirective(p, d, true, t->startMark);
  }
  return true;
}

bool yamlParserParseStreamStart(yamlParserT* p, yamlEventT* e) {
  yamlTokenT* t = peekToken(p);
  if (t == nullptr) return false;
  if (t->typ != yamlStreamStartToken) {
    return yamlParserSetParserError(p, "did not find expected <stream-start>", t->startMark);
  }
  // This state lets the first document begin without '---'.
  p->state = yamlParseImplicitDocumentStartState;
  setEvent(e, yamlStreamStartEvent, t->startMark, t->endMark);
  e->encoding = t->encoding;
  skipToken(p);
  return true;
}

// Makes a document start event or, when just the stream end is left, the stream end event. With
// implicit set, a document may begin directly with content; otherwise content without '---' is an
// error.
bool yamlParserParseDocumentStart(yamlParserT* p, yamlEventT* e, bool implicit) {
  yamlTokenT* t = peekToken(p);
  if (t == nullptr) return false;
  {
    // Stray document end markers before a document are dropped (in the
    // first position too, so that a stream of only "..." is empty).
    while (t->typ == yamlDocumentEndToken) {
      skipToken(p);
      t = peekToken(p);
      if (t == nullptr) return false;
    }
  }
  if (implicit && t->typ != yamlVersionDirectiveToken && t->typ != yamlTagDirectiveToken &&
      t->typ != yamlDocumentStartToken && t->typ != yamlStreamEndToken) {
    yamlMarkT start = t->startMark;
    std::optional<yamlVersionDirectiveT> vd;
    std::vector<yamlTagDirectiveT> td;
    // The head token is not a directive here, so this call just installs the default handles that
    // tags such as "!!str" need.
    if (!yamlParserProcessDirectives(p, &vd, &td)) return false;
    // The document end state waits on the stack until the root node is finished and popState
    // brings it back. The tokens that would mean an empty document were ruled out above, so
    // parsing can go straight to a node.
    p->states.push_back(yamlParseDocumentEndState);
    p->state = yamlParseBlockNodeState;
    setEvent(e, yamlDocumentStartEvent, start, start);
    e->implicit = true;
    return true;
  }
  if (t->typ != yamlStreamEndToken) {
    // Taken before the directives are consumed, so the event reaches from the first directive, if
    // there is one, to the end of '---'.
    yamlMarkT start = t->startMark;
    std::optional<yamlVersionDirectiveT> vd;
    std::vector<yamlTagDirectiveT> td;
    if (!yamlParserProcessDirectives(p, &vd, &td)) return false;
    t = peekToken(p);
    if (t == nullptr) return false;
    if (t->typ != yamlDocumentStartToken) {
      return yamlParserSetParserError(p, "did not find expected <document start>", t->startMark);
    }
    p->states.push_back(yamlParseDocumentEndState);
    // After '---' the content may be missing, which this state checks before it asks for a node.
    p->state = yamlParseDocumentContentState;
    setEvent(e, yamlDocumentStartEvent, start, t->endMark);
    e->versionDirective = vd;
    e->tagDirectives = std::move(td);
    e->implicit = false;
    skipToken(p);
    return true;
  }
  // Later calls of yamlParserParse see this state and return before the state machine runs.
  p->state = yamlParseEndState;
  setEvent(e, yamlStreamEndEvent, t->startMark, t->endMark);
  skipToken(p);
  return true;
}

bool yamlParserParseNode(yamlParserT* p, yamlEventT* e, bool block, bool indentlessSequence);

// An empty document, such as '---' followed directly by '...', still gets a root node: one empty
// scalar. The token that revealed this stays queued for the next handler, and the pop does what
// yamlParserParseNode would have done for a real scalar.
bool yamlParserParseDocumentContent(yamlParserT* p, yamlEventT* e) {
  yamlTokenT* t = peekToken(p);
  if (t == nullptr) return false;
  if (t->typ == yamlVersionDirectiveToken || t->typ == yamlTagDirectiveToken ||
      t->typ == yamlDocumentStartToken || t->typ == yamlDocumentEndToken ||
      t->typ == yamlStreamEndToken) {
    popState(p);
    return yamlParserProcessEmptyScalar(e, t->startMark);
  }
  return yamlParserParseNode(p, e, true, false);
}

bool yamlParserParseDocumentEnd(yamlParserT* p, yamlEventT* e) {
  yamlTokenT* t = peekToken(p);
  if (t == nullptr) return false;
  // Without '...' the document ends with a zero-width event at the next token, which is not
  // consumed.
  yamlMarkT start = t->startMark;
  yamlMarkT end = t->startMark;
  bool implicit = true;
  if (t->typ == yamlDocumentEndToken) {
    end = t->endMark;
    skipToken(p);
    implicit = false;
  }
  // Tag handles hold for one document. List and index are cleared together because the index
  // stores positions in the list, and a handle left behind would make the next document's %TAG a
  // duplicate.
  p->tagDirectives.clear();
  p->tagDirectiveIndex.clear();
  p->state = yamlParseDocumentStartState;
  setEvent(e, yamlDocumentEndEvent, start, end);
  e->implicit = implicit;
  return true;
}

// Reads an optional anchor and tag, in either order, then makes one event from what follows. A
// resume state must already be on the stack. For a collection just the start event is made: the
// state changes to its first-entry state, and the opening token stays queued, because that handler
// records its mark and skips it. The block flag admits block collections; indentlessSequence
// admits a sequence that opens directly with '-'.
bool yamlParserParseNode(yamlParserT* p, yamlEventT* e, bool block, bool indentlessSequence) {
  yamlTokenT* t = peekToken(p);
  if (t == nullptr) return false;
  if (t->typ == yamlAliasToken) {
    popState(p);
    setEvent(e, yamlAliasEvent, t->startMark, t->endMark);
    e->anchor = std::move(t->value);
    skipToken(p);
    return true;
  }

  yamlMarkT start = t->startMark;
  yamlMarkT end = t->startMark;
  yamlMarkT tagMark;
  bool hasTag = false;
  std::string anchor, tagHandle, tagSuffix;
  if (t->typ == yamlAnchorToken) {
    // The text can be moved out of the queued token because the token is skipped right after.
    // Marks are copied before the skip for the same reason.
    anchor = std::move(t->value);
    start = t->startMark;
    end = t->endMark;
    skipToken(p);
    t = peekToken(p);
    if (t == nullptr) return false;
    if (t->typ == yamlTagToken) {
      hasTag = true;
      tagHandle = std::move(t->value);
      tagSuffix = std::move(t->suffix);
      tagMark = t->startMark;
      end = t->endMark;
      skipToken(p);
      t = peekToken(p);
      if (t == nullptr) return false;
    }
  } else if (t->typ == yamlTagToken) {
    hasTag = true;
    tagHandle = std::move(t->value);
    tagSuffix = std::move(t->suffix);
    start = tagMark = t->startMark;
    end = t->endMark;
    skipToken(p);
    t = peekToken(p);
    if (t == nullptr) return false;
    if (t->typ == yamlAnchorToken) {
      anchor = std::move(t->value);
      end = t->endMark;
      skipToken(p);
      t = peekToken(p);
      if (t == nullptr) return false;
    }
  }

  std::string tag;
  if (hasTag) {
    // An empty handle means that the suffix is already the complete tag. Otherwise the handle's
    // prefix is put in front: with the default directive, handle "!" and suffix "foo" give "!foo".
    if (tagHandle.empty()) {
      tag = std::move(tagSuffix);
    } else {
      auto at = p->tagDirectiveIndex.find(tagHandle);
      if (at != p->tagDirectiveIndex.end()) {
        const yamlTagDirectiveT& d = p->tagDirectives[at->second];
        tag.reserve(d.prefix.size() + tagSuffix.size());
        tag = d.prefix;
        tag += tagSuffix;
      }
      // An empty result is refused like an unknown handle, since an empty tag means "no tag" in
      // the code below.
      if (at == p->tagDirectiveIndex.end() || tag.empty()) {
        return yamlParserSetParserErrorContext(p, "while parsing a node", start,
                                               "found undefined tag handle", tagMark);
      }
    }
  }

  const bool implicit = tag.empty();
  // A sequence in the same column as its parent key, as in "k:" with "- a" straight below, has no
  // start token. The '-' is not skipped here, because the entry state needs it to find the first
  // item.
  if (indentlessSequence && t->typ == yamlBlockEntryToken) {
    end = t->endMark;
    p->state = yamlParseIndentlessSequenceEntryState;
    setEvent(e, yamlSequenceStartEvent, start, end);
    e->anchor = std::move(anchor);
    e->tag = std::move(tag);
    e->implicit = implicit;
    e->style = yamlBlockSequenceStyle;
    return true;
  }
  if (t->typ == yamlScalarToken) {
    bool plainImplicit = false;
    bool quotedImplicit = false;
    end = t->endMark;
    // Plain 12 sets implicit, quoted "12" sets quotedImplicit, and !!str 12 sets neither. The bare
    // tag "!" sets implicit whatever the style.
    if ((tag.empty() && t->style == yamlPlainScalarStyle) || tag == "!") {
      plainImplicit = true;
    } else if (tag.empty()) {
      quotedImplicit = true;
    }
    popState(p);
    setEvent(e, yamlScalarEvent, start, end);
    e->anchor = std::move(anchor);
    e->tag = std::move(tag);
    e->value = std::move(t->value);
    e->implicit = plainImplicit;
    e->quotedImplicit = quotedImplicit;
    e->style = t->style;
    skipToken(p);
    return true;
  }
  if (t->typ == yamlFlowSequenceStartToken) {
    end = t->endMark;
    p->state = yamlParseFlowSequenceFirstEntryState;
    setEvent(e, yamlSequenceStartEvent, start, end);
    e->anchor = std::move(anchor);
    e->tag = std::move(tag);
    e->implicit = implicit;
    e->style = yamlFlowSequenceStyle;
    return true;
  }
  if (t->typ == yamlFlowMappingStartToken) {
    end = t->endMark;
    p->state = yamlParseFlowMappingFirstKeyState;
    setEvent(e, yamlMappingStartEvent, start, end);
    e->anchor = std::move(anchor);
    e->tag = std::move(tag);
    e->implicit = implicit;
    e->style = yamlFlowMappingStyle;
    return true;
  }
  if (block && t->typ == yamlBlockSequenceStartToken) {
    end = t->endMark;
    p->state = yamlParseBlockSequenceFirstEntryState;
    setEvent(e, yamlSequenceStartEvent, start, end);
    e->anchor = std::move(anchor);
    e->tag = std::move(tag);
    e->implicit = implicit;
    e->style = yamlBlockSequenceStyle;
    return true;
  }
  if (block && t->typ == yamlBlockMappingStartToken) {
    end = t->endMark;
    p->state = yamlParseBlockMappingFirstKeyState;
    setEvent(e, yamlMappingStartEvent, start, end);
    e->anchor = std::move(anchor);
    e->tag = std::move(tag);
    e->implicit = implicit;
    e->style = yamlBlockMappingStyle;
    return true;
  }
  // An anchor or tag with nothing after it, as in "a: !!str" or "- &x", counts as an empty plain
  // scalar. The token found instead belongs to the enclosing construct, so it stays queued.
  if (!anchor.empty() || hasTag) {
    popState(p);
    setEvent(e, yamlScalarEvent, start, end);
    e->anchor = std::move(anchor);
    e->tag = std::move(tag);
    e->implicit = implicit;
    e->quotedImplicit = false;
    e->style = yamlPlainScalarStyle;
    return true;
  }
  // Reached when there is neither a property nor content, for example at the second ',' in "[a, ,
  // b]".
  return yamlParserSetParserErrorContext(
      p, block ? "while parsing a block node" : "while parsing a flow node", start,
      "did not find expected node content", t->startMark);
}

// A successful call gives one event: the start of an item's node or the end of the sequence. The
// first call also consumes the start token and pushes its mark, which serves as context if an
// error is found later.
bool yamlParserParseBlockSequenceEntry(yamlParserT* p, yamlEventT* e, bool first) {
  if (first) {
    yamlTokenT* t = peekToken(p);
    if (t == nullptr) return false;
    if (!pushMark(p, t->startMark)) return false;
    skipToken(p);
  }
  yamlTokenT* t = peekToken(p);
  if (t == nullptr) return false;
  if (t->typ == yamlBlockEntryToken) {
    // Copied before the skip, so that an empty item is placed right after its '-'.
    yamlMarkT mark = t->endMark;
    newItemRecord(p, *t);
    skipToken(p);
    t = peekToken(p);
    if (t == nullptr) return false;
    if (t->typ != yamlBlockEntryToken && t->typ != yamlBlockEndToken) {
      // A real node pops its resume state when it is done, so that state goes on the stack. An
      // empty item pops nothing, so below the state is assigned directly. The other collection
      // handlers follow the same pattern.
      p->states.push_back(yamlParseBlockSequenceEntryState);
      return yamlParserParseNode(p, e, true, false);
    }
    p->state = yamlParseBlockSequenceEntryState;
    return yamlParserProcessEmptyScalar(e, mark);
  }
  if (t->typ == yamlBlockEndToken) {
    popState(p);
    p->marks.pop_back();
    setEvent(e, yamlSequenceEndEvent, t->startMark, t->endMark);
    skipToken(p);
    return true;
  }
  yamlMarkT contextMark = p->marks.back();
  p->marks.pop_back();
  return yamlParserSetParserErrorContext(p, "while parsing a block collection", contextMark,
                                         "did not find expected '-' indicator", t->startMark);
}

// This kind of sequence has neither a start nor an end token. Anything but '-' ends it with a
// zero-width event and stays queued for the enclosing mapping. No mark was pushed, so none is
// popped.
bool yamlParserParseIndentlessSequenceEntry(yamlParserT* p, yamlEventT* e) {
  yamlTokenT* t = peekToken(p);
  if (t == nullptr) return false;
  if (t->typ == yamlBlockEntryToken) {
    yamlMarkT mark = t->endMark;
    newItemRecord(p, *t);
    skipToken(p);
    t = peekToken(p);
    if (t == nullptr) return false;
    // Key and value tokens also mean an empty item here, because the parent mapping may go on in
    // the same column: "k:", then "-", then "m: 1".
    if (t->typ != yamlBlockEntryToken && t->typ != yamlKeyToken && t->typ != yamlValueToken &&
        t->typ != yamlBlockEndToken) {
      p->states.push_back(yamlParseIndentlessSequenceEntryState);
      return yamlParserParseNode(p, e, true, false);
    }
    p->state = yamlParseIndentlessSequenceEntryState;
    return yamlParserProcessEmptyScalar(e, mark);
  }
  popState(p);
  setEvent(e, yamlSequenceEndEvent, t->startMark, t->startMark);
  return true;
}

// Key and value states take turns: this handler resumes in the value state, and that one resumes
// here. Both always make a node, an empty one if need be, so that keys and values stay paired.
bool yamlParserParseBlockMappingKey(yamlParserT* p, yamlEventT* e, bool first) {
  if (first) {
    yamlTokenT* t = peekToken(p);
    if (t == nullptr) return false;
    if (!pushMark(p, t->startMark)) return false;
    skipToken(p);
  }
  yamlTokenT* t = peekToken(p);
  if (t == nullptr) return false;
  if (t->typ == yamlKeyToken) {
    yamlMarkT mark = t->endMark;
    skipToken(p);
    t = peekToken(p);
    if (t == nullptr) return false;
    if (t->typ != yamlKeyToken && t->typ != yamlValueToken && t->typ != yamlBlockEndToken) {
      p->states.push_back(yamlParseBlockMappingValueState);
      // The last argument allows a sequence whose '-' is not indented further than the mapping.
      // The value handler passes it too.
      return yamlParserParseNode(p, e, true, true);
    }
    p->state = yamlParseBlockMappingValueState;
    return yamlParserProcessEmptyScalar(e, mark);
  }
  if (t->typ == yamlBlockEndToken) {
    popState(p);
    p->marks.pop_back();
    setEvent(e, yamlMappingEndEvent, t->startMark, t->endMark);
    skipToken(p);
    return true;
  }
  yamlMarkT contextMark = p->marks.back();
  p->marks.pop_back();
  return yamlParserSetParserErrorContext(p, "while parsing a block mapping", contextMark,
                                         "did not find expected key", t->startMark);
}

bool yamlParserParseBlockMappingValue(yamlParserT* p, yamlEventT* e) {
  yamlTokenT* t = peekToken(p);
  if (t == nullptr) return false;
  if (t->typ == yamlValueToken) {
    yamlMarkT mark = t->endMark;
    skipToken(p);
    t = peekToken(p);
    if (t == nullptr) return false;
    if (t->typ != yamlKeyToken && t->typ != yamlValueToken && t->typ != yamlBlockEndToken) {
      p->states.push_back(yamlParseBlockMappingKeyState);
      return yamlParserParseNode(p, e, true, true);
    }
    p->state = yamlParseBlockMappingKeyState;
    return yamlParserProcessEmptyScalar(e, mark);
  }
  // No ':' followed the key, as in a lone "? a". The value is empty, and the token seen is left
  // for the key state.
  p->state = yamlParseBlockMappingKeyState;
  return yamlParserProcessEmptyScalar(e, t->startMark);
}

// With first set, no ',' is expected, because an entry may follow '[' directly. Later calls must
// find ',' or ']' before anything else.
bool yamlParserParseFlowSequenceEntry(yamlParserT* p, yamlEventT* e, bool first) {
  if (first) {
    yamlTokenT* t = peekToken(p);
    if (t == nullptr) return false;
    if (!pushMark(p, t->startMark)) return false;
    // The '[' serves as the indicator of the first item; a later item is recorded at its ','.
    newItemRecord(p, *t);
    skipToken(p);
  }
  yamlTokenT* t = peekToken(p);
  if (t == nullptr) return false;
  if (t->typ != yamlFlowSequenceEndToken) {
    if (!first) {
      if (t->typ == yamlFlowEntryToken) {
        newItemRecord(p, *t);
        skipToken(p);
        t = peekToken(p);
        if (t == nullptr) return false;
      } else {
        yamlMarkT contextMark = p->marks.back();
        p->marks.pop_back();
        return yamlParserSetParserErrorContext(p, "while parsing a flow sequence", contextMark,
                                               "did not find expected ',' or ']'", t->startMark);
      }
    }
    // A key token inside a flow sequence opens a mapping of one pair: "[a: 1]" gives sequence
    // start, mapping start, a, 1, mapping end, sequence end. The pair pushes no mark and no resume
    // state of its own, so the sequence's entries on both stacks stay untouched.
    if (t->typ == yamlKeyToken) {
      p->state = yamlParseFlowSequenceEntryMappingKeyState;
      setEvent(e, yamlMappingStartEvent, t->startMark, t->endMark);
      e->implicit = true;
      e->style = yamlFlowMappingStyle;
      skipToken(p);
      return true;
    }
    // Tested again because ']' may follow a ',': "[a, ]" ends after one item.
    if (t->typ != yamlFlowSequenceEndToken) {
      p->states.push_back(yamlParseFlowSequenceEntryState);
      return yamlParserParseNode(p, e, false, false);
    }
  }
  popState(p);
  p->marks.pop_back();
  setEvent(e, yamlSequenceEndEvent, t->startMark, t->endMark);
  skipToken(p);
  return true;
}

bool yamlParserParseFlowSequenceEntryMappingKey(yamlParserT* p, yamlEventT* e) {
  yamlTokenT* t = peekToken(p);
  if (t == nullptr) return false;
  // A ':', ',' or ']' here means that the key was left out. It becomes an empty scalar, and the
  // token stays queued for the value state.
  if (t->typ != yamlValueToken && t->typ != yamlFlowEntryToken &&
      t->typ != yamlFlowSequenceEndToken) {
    p->states.push_back(yamlParseFlowSequenceEntryMappingValueState);
    return yamlParserParseNode(p, e, false, false);
  }
  yamlMarkT mark = t->startMark;
  p->state = yamlParseFlowSequenceEntryMappingValueState;
  return yamlParserProcessEmptyScalar(e, mark);
}

bool yamlParserParseFlowSequenceEntryMappingValue(yamlParserT* p, yamlEventT* e) {
  yamlTokenT* t = peekToken(p);
  if (t == nullptr) return false;
  // Taken before ':' is skipped, so the empty value in "[a: ]" is placed at the ':'. When there is
  // no ':', it is placed at the token that follows the key.
  yamlMarkT mark = t->startMark;
  if (t->typ == yamlValueToken) {
    skipToken(p);
    t = peekToken(p);
    if (t == nullptr) return false;
    if (t->typ != yamlFlowEntryToken && t->typ != yamlFlowSequenceEndToken) {
      p->states.push_back(yamlParseFlowSequenceEntryMappingEndState);
      return yamlParserParseNode(p, e, false, false);
    }
  }
  p->state = yamlParseFlowSequenceEntryMappingEndState;
  return yamlParserProcessEmptyScalar(e, mark);
}

// The pair has no closing token, so its end has zero width and nothing is skipped. The next call
// is then an ordinary sequence entry, which checks for ',' or ']'.
bool yamlParserParseFlowSequenceEntryMappingEnd(yamlParserT* p, yamlEventT* e) {
  yamlTokenT* t = peekToken(p);
  if (t == nullptr) return false;
  p->state = yamlParseFlowSequenceEntryState;
  setEvent(e, yamlMappingEndEvent, t->startMark, t->startMark);
  return true;
}

// Works like the flow sequence handler, with '}' as the end, but makes no item records. An end
// straight after '{' or after a ',' is accepted, so "{}" and "{a: 1, }" are both complete
// mappings.
bool yamlParserParseFlowMappingKey(yamlParserT* p, yamlEventT* e, bool first) {
  if (first) {
    yamlTokenT* t = peekToken(p);
    if (t == nullptr) return false;
    if (!pushMark(p, t->startMark)) return false;
    skipToken(p);
  }
  yamlTokenT* t = peekToken(p);
  if (t == nullptr) return false;
  if (t->typ != yamlFlowMappingEndToken) {
    if (!first) {
      if (t->typ == yamlFlowEntryToken) {
        skipToken(p);
        t = peekToken(p);
        if (t == nullptr) return false;
      } else {
        yamlMarkT contextMark = p->marks.back();
        p->marks.pop_back();
        return yamlParserSetParserErrorContext(p, "while parsing a flow mapping", contextMark,
                                               "did not find expected ',' or '}'", t->startMark);
      }
    }
    if (t->typ == yamlKeyToken) {
      skipToken(p);
      t = peekToken(p);
      if (t == nullptr) return false;
      if (t->typ != yamlValueToken && t->typ != yamlFlowEntryToken &&
          t->typ != yamlFlowMappingEndToken) {
        p->states.push_back(yamlParseFlowMappingValueState);
        return yamlParserParseNode(p, e, false, false);
      }
      // The key was left out, as in "{: 1}". The value state then looks for the ':' itself.
      p->state = yamlParseFlowMappingValueState;
      return yamlParserProcessEmptyScalar(e, t->startMark);
    }
    // An entry without a key token has no value to read, so it resumes in the empty value state:
    // "{a, b: 1}" gives a with an empty scalar, then b with 1.
    if (t->typ != yamlFlowMappingEndToken) {
      p->states.push_back(yamlParseFlowMappingEmptyValueState);
      return yamlParserParseNode(p, e, false, false);
    }
  }
  popState(p);
  p->marks.pop_back();
  setEvent(e, yamlMappingEndEvent, t->startMark, t->endMark);
  skipToken(p);
  return true;
}

bool yamlParserParseFlowMappingValue(yamlParserT* p, yamlEventT* e, bool empty) {
  yamlTokenT* t = peekToken(p);
  if (t == nullptr) return false;
  // The entry had no key token, so an empty value is supplied without looking for ':'. The next
  // token stays queued for the key state.
  if (empty) {
    p->state = yamlParseFlowMappingKeyState;
    return yamlParserProcessEmptyScalar(e, t->startMark);
  }
  if (t->typ == yamlValueToken) {
    skipToken(p);
    t = peekToken(p);
    if (t == nullptr) return false;
    if (t->typ != yamlFlowEntryToken && t->typ != yamlFlowMappingEndToken) {
      p->states.push_back(yamlParseFlowMappingKeyState);
      return yamlParserParseNode(p, e, false, false);
    }
  }
  // Reached when ':' is missing or is followed at once by ',' or '}'. The empty scalar is placed
  // at that following token.
  p->state = yamlParseFlowMappingKeyState;
  return yamlParserProcessEmptyScalar(e, t->startMark);
}

// Runs one handler per call; the handler makes one event and leaves in p->state where to go on.
// First-entry states share a handler with the later ones and differ in the flag that makes it
// consume the opening token.
bool yamlParserStateMachine(yamlParserT* p, yamlEventT* e) {
  switch (p->state) {
    case yamlParseStreamStartState:
      return yamlParserParseStreamStart(p, e);
    case yamlParseImplicitDocumentStartState:
      return yamlParserParseDocumentStart(p, e, true);
    case yamlParseDocumentStartState:
      return yamlParserParseDocumentStart(p, e, false);
    case yamlParseDocumentContentState:
      return yamlParserParseDocumentContent(p, e);
    case yamlParseDocumentEndState:
      return yamlParserParseDocumentEnd(p, e);
    case yamlParseBlockNodeState:
      return yamlParserParseNode(p, e, true, false);
    case yamlParseBlockNodeOrIndentlessSequenceState:
      return yamlParserParseNode(p, e, true, true);
    case yamlParseFlowNodeState:
      return yamlParserParseNode(p, e, false, false);
    case yamlParseBlockSequenceFirstEntryState:
      return yamlParserParseBlockSequenceEntry(p, e, true);
    case yamlParseBlockSequenceEntryState:
      return yamlParserParseBlockSequenceEntry(p, e, false);
    case yamlParseIndentlessSequenceEntryState:
      return yamlParserParseIndentlessSequenceEntry(p, e);
    case yamlParseBlockMappingFirstKeyState:
      return yamlParserParseBlockMappingKey(p, e, true);
    case yamlParseBlockMappingKeyState:
      return yamlParserParseBlockMappingKey(p, e, false);
    case yamlParseBlockMappingValueState:
      return yamlParserParseBlockMappingValue(p, e);
    case yamlParseFlowSequenceFirstEntryState:
      return yamlParserParseFlowSequenceEntry(p, e, true);
    case yamlParseFlowSequenceEntryState:
      return yamlParserParseFlowSequenceEntry(p, e, false);
    case yamlParseFlowSequenceEntryMappingKeyState:
      return yamlParserParseFlowSequenceEntryMappingKey(p, e);
    case yamlParseFlowSequenceEntryMappingValueState:
      return yamlParserParseFlowSequenceEntryMappingValue(p, e);
    case yamlParseFlowSequenceEntryMappingEndState:
      return yamlParserParseFlowSequenceEntryMappingEnd(p, e);
    case yamlParseFlowMappingFirstKeyState:
      return yamlParserParseFlowMappingKey(p, e, true);
    case yamlParseFlowMappingKeyState:
      return yamlParserParseFlowMappingKey(p, e, false);
    case yamlParseFlowMappingValueState:
      return yamlParserParseFlowMappingValue(p, e, false);
    case yamlParseFlowMappingEmptyValueState:
      return yamlParserParseFlowMappingValue(p, e, true);
    // yamlParserParse returns early in this state, so reaching the panic means that the state is
    // broken.
    case yamlParseEndState:
      break;
  }
  base::Panic("yaml: invalid parser state");
}

}  // namespace

// Handlers set just the fields that their event needs and rely on the rest being reset here; the
// empty scalar, for one, never sets a value. A field added to the event needs a reset here too, or
// it would carry over from the previous event.
void yamlEventDelete(yamlEventT* e) {
  e->typ = yamlNoEvent;
  e->startMark = yamlMarkT();
  e->endMark = yamlMarkT();
  e->encoding = yamlAnyEncoding;
  e->versionDirective.reset();
  e->tagDirectives.clear();
  e->anchor.clear();
  e->tag.clear();
  e->value.clear();
  e->implicit = false;
  e->quotedImplicit = false;
  e->nonEmpty = false;
  e->style = 0;
}

// Puts the next event into e, and returns false when an error is found, with the details in p.
// After the stream end or an earlier error it returns true with yamlNoEvent, so a reading loop has
// to stop at the stream end event or at the first false.
bool yamlParserParse(yamlParserT* p, yamlEventT* e) {
  yamlEventDelete(e);
  if (p->streamEndProduced || p->error != yamlNoError || p->state == yamlParseEndState) {
    return true;
  }
  return yamlParserStateMachine(p, e);
}

std::string yamlEventTypeString(yamlEventTypeT t) {
  // Indexed by the numeric value of the type, so names must stay in the order of the enum, with
  // "mapping end" last to match the range check below.
  static const char* const names[] = {
      "none",          "stream start",   "stream end",   "document start",
      "document end",  "alias",          "scalar",       "sequence start",
      "sequence end",  "mapping start",  "mapping end",
  };
  if (t < 0 || t > yamlMappingEndEvent) {
    return "unknown event " + std::to_string(static_cast<int>(t));
  }
  return names[t];
}

}  // namespace yaml
