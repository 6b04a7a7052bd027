// The emitter: serialization events to YAML text.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/exit.h"
#include "base/utf8.h"
#include "yaml/chars.h"
#include "yaml/yaml_records.h"

namespace yaml {

namespace {

// Turns a stream of YAML events into text in a fixed buffer that is flushed to a string or a
// writer. yamlEmitterEmit takes one event, queues it when its layout depends on what follows, then
// has analyzeEvent record what its anchor, tag and value permit before stateMachine writes it by
// the current state. Handlers push the state to return to, and emitNode or the collection's end
// event pops it. The fields column, whitespace and indention describe the last output, and the
// writers rely on them to place spaces and breaks. A first error sticks: later events are refused.
[[noreturn]] void stop(const char* message) {
  base::Panic(std::string("yaml: ") + message);
}

// Records the problem and returns false, so callers can write return emitterError(...). The error
// field stays set, which makes yamlEmitterEmit refuse the events that follow.
bool emitterError(yamlEmitterT* e, std::string_view problem) {
  e->error = yamlEmitterError;
  e->problem.assign(problem);
  return false;
}

inline const uint8_t* bytes(std::string_view s) {
  return reinterpret_cast<const uint8_t*>(s.data());
}

// ------------------------------------------------------------ primitives

inline bool flushIfFull(yamlEmitterT* e) {
  // Leaves at least 6 free bytes when it passes, enough for one 4-byte UTF-8 character or a
  // two-byte CR LF. Code that writes more than that between two calls must work out the room
  // itself, as writeRun and writeIndent do.
  if (e->bufferPos + 5 < kOutputBufferSize) return true;
  return yamlEmitterFlush(e);
}

// For single-byte characters other than breaks: it adds one column and leaves whitespace and
// indention alone, so the caller has to update those flags.
inline bool put(yamlEmitterT* e, char c) {
  if (!flushIfFull(e)) return false;
  e->buffer[e->bufferPos++] = static_cast<uint8_t>(c);
  e->column++;
  return true;
}

// Ends the line with the configured break and resets column, which later indentation and folding
// measure from. The setting must be resolved by now; emitStreamStart turns yamlAnyBreak into
// yamlLnBreak, and an unresolved value would end in stop.
bool putBreak(yamlEmitterT* e) {
  if (!flushIfFull(e)) return false;
  switch (e->lineBreak) {
    case yamlCrBreak:
      e->buffer[e->bufferPos++] = '\r';
      break;
    case yamlLnBreak:
      e->buffer[e->bufferPos++] = '\n';
      break;
    case yamlCrlnBreak:
      e->buffer[e->bufferPos++] = '\r';
      e->buffer[e->bufferPos++] = '\n';
      break;
    default:
      stop("unknown line break setting");
  }
  e->column = 0;
  e->line++;
  return true;
}

// Copies the character at s[*i] and advances *i past it.
bool write(yamlEmitterT* e, std::string_view s, size_t* i) {
  if (!flushIfFull(e)) return false;
  int w = width(static_cast<uint8_t>(s[*i]));
  // A zero width means the byte cannot start a character. Scalar text has passed wellFormedUtf8
  // before it gets here, so this is a broken precondition and not an input error.
  if (w == 0) stop("unknown character width");
  std::memcpy(e->buffer + e->bufferPos, s.data() + *i, static_cast<size_t>(w));
  e->bufferPos += static_cast<size_t>(w);
  *i += static_cast<size_t>(w);
  // Columns count characters, not bytes: a 3-byte character moves bufferPos by 3 and column by 1.
  e->column++;
  return true;
}

inline bool isGraphicASCII(uint8_t c) { return c > ' ' && c < 0x7F; }

// Writes the character at s[*i] and the run of ASCII bytes after it that
// `inRun` accepts (each a character that needs no escaping), the run at once.
template <class InRun>
bool writeRun(yamlEmitterT* e, std::string_view s, size_t* i, InRun inRun) {
  size_t end = *i;
  while (end < s.size() && inRun(static_cast<uint8_t>(s[end]))) end++;
  // The first character is not in the run, for example a multi-byte one or one that inRun rejects.
  // Writing it singly guarantees that *i advances, which the callers' loops depend on.
  if (end == *i) return write(e, s, i);
  while (*i < end) {
    if (!flushIfFull(e)) return false;
    // After flushIfFull, bufferPos is below kOutputBufferSize - 5, so n is at least 1 and the loop
    // progresses. A run longer than the room left is split across flushes.
    size_t n = std::min(end - *i, kOutputBufferSize - 5 - e->bufferPos);
    std::memcpy(e->buffer + e->bufferPos, s.data() + *i, n);
    e->bufferPos += n;
    // Bytes equal columns here because the run is ASCII.
    e->column += static_cast<int>(n);
    *i += n;
  }
  return true;
}

bool writeAll(yamlEmitterT* e, std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    if (!write(e, s, &i)) return false;
  }
  return true;
}

// A line feed in the value becomes the configured line break, while another break character is
// copied unchanged. Both paths reset column and count a line; write alone would have counted the
// break as a visible character.
bool writeBreak(yamlEmitterT* e, std::string_view s, size_t* i) {
  if (s[*i] == '\n') {
    if (!putBreak(e)) return false;
    (*i)++;
  } else {
    if (!write(e, s, i)) return false;
    e->column = 0;
    e->line++;
  }
  return true;
}

// Writes punctuation such as "-", "?", ":" or a quote. isWhitespace says whether the next token
// may follow without a space, as after "[". isIndention says whether the indicator counts as part
// of the line's indentation, which lets a nested block collection start on the same line.
bool writeIndicator(yamlEmitterT* e, const char* indicator, bool needWhitespace,
                    bool isWhitespace, bool isIndention) {
  if (needWhitespace && !e->whitespace) {
    if (!put(e, ' ')) return false;
  }
  for (const char* c = indicator; *c; c++) {
    if (!put(e, *c)) return false;
  }
  e->whitespace = isWhitespace;
  // Stays true only while the line has held nothing but indentation and indicators of that kind.
  // One ordinary indicator clears it until the next writeIndent or break handling sets it.
  e->indention = e->indention && isIndention;
  // Output after an open-ended scalar closes it. Code that needs the flag to survive an indicator
  // must save it, as writeBlockScalarHints does.
  e->openEnded = false;
  return true;
}

// Moves to the current indentation, starting a new line only when the present one cannot be used.
// For "- - a" with indent 2: after the first "-" column is 1 and indention is still true, so there
// is no break, one space is added, and the second "-" lands at column 2.
bool writeIndent(yamlEmitterT* e) {
  // The indent is -1 outside the root node; it is treated as column 0.
  int indent = e->indent >= 0 ? e->indent : 0;
  if (!e->indention || e->column > indent || (e->column == indent && !e->whitespace)) {
    if (!putBreak(e)) return false;
  }
  while (e->column < indent) {
    if (!flushIfFull(e)) return false;
    // Indentation may be deeper than the buffer's free space, so it is filled in pieces with a
    // flush between them.
    size_t room = kOutputBufferSize - 5 - e->bufferPos;
    size_t n = std::min(static_cast<size_t>(indent - e->column), room);
    std::memset(e->buffer + e->bufferPos, ' ', n);
    e->bufferPos += n;
    e->column += static_cast<int>(n);
  }
  e->whitespace = true;
  e->indention = true;
  return true;
}

// Saves the current indent and picks the next; each call needs a matching popIndent. With
// bestIndent 2, a root block collection goes from -1 to 0, its child to 2, and a flow collection
// or scalar at the root from -1 to 2. With indentless the old value is pushed and kept, so the pop
// still balances.
void increaseIndent(yamlEmitterT* e, bool flow, bool indentless) {
  e->indents.push_back(e->indent);
  if (e->indent < 0) {
    e->indent = flow ? e->bestIndent : 0;
  } else if (!indentless) {
    e->indent += e->bestIndent;
  }
}

void popIndent(yamlEmitterT* e) {
  e->indent = e->indents.back();
  e->indents.pop_back();
}

// Returns to the state that was pushed before the node began. Leaf nodes do this in emitNode,
// collections when their end event arrives.
void popState(yamlEmitterT* e) {
  e->state = e->states.back();
  e->states.pop_back();
}

bool writeTagHandle(yamlEmitterT* e, std::string_view handle) {
  if (!e->whitespace) {
    if (!put(e, ' ')) return false;
  }
  if (!writeAll(e, handle)) return false;
  e->whitespace = false;
  e->indention = false;
  return true;
}

// Bytes that writeTagContent copies unchanged. The rest, such as a space, "%" and bytes of
// non-ASCII characters, are percent-encoded.
bool isTagContentChar(uint8_t c) {
  if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-' ||
      c == '_') {
    return true;
  }
  switch (c) {
    case ';': case '/': case '?': case ':': case '@': case '&': case '=': case '+': case '$':
    case ',': case '.': case '~': case '*': case '\'': case '(': case ')': case '[': case ']':
      return true;
    default:
      return false;
  }
}

// Works byte by byte, so a multi-byte character turns into several escapes: the bytes C3 A9 give
// "%C3%A9", and a space gives "%20". The output is plain ASCII whatever the unicode setting.
bool writeTagContent(yamlEmitterT* e, std::string_view value, bool needWhitespace) {
  if (needWhitespace && !e->whitespace) {
    if (!put(e, ' ')) return false;
  }
  static const char hex[] = "0123456789ABCDEF";
  for (size_t i = 0; i < value.size(); i++) {
    uint8_t c = static_cast<uint8_t>(value[i]);
    if (isTagContentChar(c)) {
      if (!put(e, static_cast<char>(c))) return false;
    } else {
      if (!put(e, '%') || !put(e, hex[c >> 4]) || !put(e, hex[c & 15])) return false;
    }
  }
  e->whitespace = false;
  e->indention = false;
  return true;
}

// ------------------------------------------------------------ analysis

bool analyzeAnchor(yamlEmitterT* e, std::string_view anchor, bool alias) {
  // Reached for aliases only, since analyzeEvent skips this call for a node whose anchor is empty.
  // An alias has nothing to refer to without a name.
  if (anchor.empty()) {
    return emitterError(e, alias ? "alias value must not be empty"
                                 : "anchor value must not be empty");
  }
  for (size_t i = 0; i < anchor.size(); i++) {
    if (!isAlpha(bytes(anchor), i)) {
      return emitterError(e, alias ? "alias value must contain alphanumerical characters only"
                                   : "anchor value must contain alphanumerical characters only");
    }
  }
  e->anchorData.anchor = anchor;
  e->anchorData.alias = alias;
  return true;
}

// The directives every document has after its own, unless one of its own
// takes the handle.
struct DefaultTagDirective {
  std::string_view handle;
  std::string_view prefix;
};
constexpr DefaultTagDirective kDefaultTagDirectives[] = {{"!", "!"}, {"!!", kYamlTagPrefix}};

// Splits a tag into a handle and a suffix so that it can be written short. The document's own
// directives are tried first, in order, then the defaults. "!foo" gives handle "!" and suffix
// "foo"; kYamlTagPrefix followed by "str" gives "!!" and "str".
bool analyzeTag(yamlEmitterT* e, const std::string& tag) {
  if (tag.empty()) return emitterError(e, "tag value must not be empty");
  auto matches = [&](std::string_view handle, std::string_view prefix) {
    // The prefix must leave a non-empty suffix, because a handle alone would not name the tag. The
    // handle "!" is the exception: the tag "!" is valid by itself.
    if (prefix.size() > tag.size() || tag.compare(0, prefix.size(), prefix) != 0 ||
        (prefix.size() == tag.size() && handle != "!")) {
      return false;
    }
    e->tagData.handle = handle;
    e->tagData.suffix = std::string_view(tag).substr(prefix.size());
    return true;
  };
  for (const yamlTagDirectiveT& d : e->tagDirectives) {
    if (matches(d.handle, d.prefix)) return true;
  }
  for (const DefaultTagDirective& d : kDefaultTagDirectives) {
    // A document that defines "!" or "!!" itself changes what the handle means to a reader, so
    // shortening by the default prefix would name a different tag.
    bool own = std::any_of(e->tagDirectives.begin(), e->tagDirectives.end(),
                           [&](const yamlTagDirectiveT& t) { return t.handle == d.handle; });
    if (!own && matches(d.handle, d.prefix)) return true;
  }
  // Nothing matched: the handle stays empty, which makes processTag write the whole tag in the
  // verbatim form "!<...>".
  e->tagData.suffix = tag;
  return true;
}

// True when s is well-formed UTF-8 (every lead octet followed by its
// trailing octets), so that the character walks below stay in bounds.
bool wellFormedUtf8(std::string_view s) {
  const uint8_t* b = bytes(s);
  size_t n = s.size();
  for (size_t i = 0; i < n;) {
    int w = width(b[i]);
    // Rejects a byte that cannot lead a character and a character cut off by the end of the text.
    if (w == 0 || i + static_cast<size_t>(w) > n) return false;
    for (int k = 1; k < w; k++) {
      if ((b[i + k] & 0xC0) != 0x80) return false;
    }
    i += static_cast<size_t>(w);
  }
  return true;
}

// A bidirectional control at b[i] of valid UTF-8: printable to YAML, but it
// reorders the text shown around it, so it is written escaped.
inline bool isBidiControl(const uint8_t* b, size_t i) {
  // A cheap filter on the lead byte before decoding. U+061C is encoded with lead byte D8, and the
  // controls around U+200E, U+202A and U+2066 with E2.
  if (b[i] != 0xD8 && b[i] != 0xE2) return false;
  std::string_view rune(reinterpret_cast<const char*>(b + i), b[i] == 0xD8 ? 2 : 3);
  return base::IsBidiControl(base::DecodeRune(rune).rune);
}

// Printable ASCII that is no indicator past the first character.
inline bool isOrdinary(uint8_t c) {
  switch (c) {
    // These are the characters that the switch for i > 0 in analyzeScalar handles. A character
    // added there must be added here too, or the fast loop would skip over it.
    case ',': case '?': case '[': case ']': case '{': case '}': case ':': case '#':
      return false;
    default:
      return isGraphicASCII(c);
  }
}

// The value is an event's text, so the byte past its end is a NUL.
bool analyzeScalar(yamlEmitterT* e, const std::string& value) {
  // Decides which styles can hold the value without changing it. One pass collects flags, and the
  // code after the loop turns them into permissions that selectScalarStyle reads. Double quotes
  // have no flag, since they can express whatever the others cannot.
  yamlScalarDataT& d = e->scalarData;
  d.value = value;
  // An empty plain scalar is acceptable as a block value, where nothing after the "key:" still
  // reads as a node. Within flow collections it has to be shown as quotes.
  if (value.empty()) {
    d.multiline = false;
    d.flowPlainAllowed = false;
    d.blockPlainAllowed = true;
    d.singleQuotedAllowed = true;
    d.blockAllowed = false;
    return true;
  }
  if (!wellFormedUtf8(value)) return emitterError(e, "scalar value is not valid UTF-8");
  const uint8_t* b = bytes(value);
  const size_t n = value.size();
  bool blockIndicators = false, flowIndicators = false, lineBreaks = false, special = false;
  bool leadingSpace = false, leadingBreak = false, trailingSpace = false, trailingBreak = false;
  bool breakSpace = false, spaceBreak = false, previousSpace = false, previousBreak = false;
  bool precededByWhitespace = true;
  // A plain scalar that begins like a document marker could be taken for one, so plain style is
  // ruled out in both contexts.
  if (n >= 3 && ((b[0] == '-' && b[1] == '-' && b[2] == '-') ||
                 (b[0] == '.' && b[1] == '.' && b[2] == '.'))) {
    blockIndicators = true;
    flowIndicators = true;
  }
  for (size_t i = 0; i < n;) {
    // The first character is excluded because it has its own, stricter rules in the switch below.
    if (i > 0 && isOrdinary(b[i])) {
      // A run of these changes nothing but what the next character sees.
      do i++;
      while (i < n && isOrdinary(b[i]));
      previousSpace = previousBreak = precededByWhitespace = false;
      continue;
    }
    size_t w = static_cast<size_t>(width(b[i]));
    // The end of the value counts as whitespace, because a break, a space or an indicator may
    // follow it in the output. So "a:" is treated like "a: b".
    bool followedByWhitespace = i + w >= n || isBlankz(b, i + w);
    uint8_t c = b[i];
    if (i == 0) {
      switch (c) {
        case '#': case ',': case '[': case ']': case '{': case '}': case '&': case '*':
        case '!': case '|': case '>': case '\'': case '"': case '%': case '@': case '`':
          flowIndicators = true;
          blockIndicators = true;
          break;
        // At the start of a value, these are indicators in block context only when whitespace
        // follows: ":x" may stay plain there, ": x" may not. In flow context they rule out plain
        // style either way.
        case '?': case ':':
          flowIndicators = true;
          if (followedByWhitespace) blockIndicators = true;
          break;
        // "-1" can stay plain, while "-" and "- a" would read as a sequence entry.
        case '-':
          if (followedByWhitespace) {
            flowIndicators = true;
            blockIndicators = true;
          }
          break;
        default:
          break;
      }
    } else {
      switch (c) {
        case ',': case '?': case '[': case ']': case '{': case '}':
          flowIndicators = true;
          break;
        // "a:b" may be plain in block context but is quoted in flow context; "a: b" looks like a
        // mapping and is plain in neither.
        case ':':
          flowIndicators = true;
          if (followedByWhitespace) blockIndicators = true;
          break;
        // A "#" begins a comment only after whitespace: "a#b" may be plain, "a #b" may not.
        case '#':
          if (precededByWhitespace) {
            flowIndicators = true;
            blockIndicators = true;
          }
          break;
        default:
          break;
      }
    }
    // Characters that have to be escaped. Double quotes are the one style with escapes, so a
    // single such character decides the style.
    if (!isPrintable(b, i) || isBidiControl(b, i) || (!isASCII(b, i) && !e->unicode)) special = true;
    if (isSpace(b, i)) {
      if (i == 0) leadingSpace = true;
      if (i + w == n) trailingSpace = true;
      // A line of the value starts with a space.
      if (previousBreak) breakSpace = true;
      previousSpace = true;
      previousBreak = false;
    } else if (isBreak(b, i)) {
      lineBreaks = true;
      if (i == 0) leadingBreak = true;
      if (i + w == n) trailingBreak = true;
      // A line of the value ends with a space, as in "a \nb".
      if (previousSpace) spaceBreak = true;
      previousBreak = true;
      previousSpace = false;
    } else {
      previousSpace = false;
      previousBreak = false;
    }
    precededByWhitespace = isBlankz(b, i);
    i += w;
  }
  d.multiline = lineBreaks;
  d.flowPlainAllowed = true;
  d.blockPlainAllowed = true;
  d.singleQuotedAllowed = true;
  d.blockAllowed = true;
  // A reader strips whitespace around a plain scalar, so a value with whitespace at either end
  // needs quotes or a block style.
  if (leadingSpace || leadingBreak || trailingSpace || trailingBreak) {
    d.flowPlainAllowed = false;
    d.blockPlainAllowed = false;
  }
  if (trailingSpace) d.blockAllowed = false;
  // Folding inside single quotes drops the spaces at the start of a continuation line. Block
  // styles keep them, so blockAllowed is left as it is.
  if (breakSpace) {
    d.flowPlainAllowed = false;
    d.blockPlainAllowed = false;
    d.singleQuotedAllowed = false;
  }
  // Leaves double quotes as the remaining choice. For "a \nb" all four permissions end up false,
  // and the break is written as an escape.
  if (spaceBreak || special) {
    d.flowPlainAllowed = false;
    d.blockPlainAllowed = false;
    d.singleQuotedAllowed = false;
    d.blockAllowed = false;
  }
  // A value with line breaks is not offered as plain in either context.
  if (lineBreaks) {
    d.flowPlainAllowed = false;
    d.blockPlainAllowed = false;
  }
  if (flowIndicators) d.flowPlainAllowed = false;
  if (blockIndicators) d.blockPlainAllowed = false;
  return true;
}

// Must run on an event before stateMachine sees it, because the writers read anchorData, tagData
// and scalarData and not the event's own strings. All three are reset first so that nothing
// carries over from the previous event.
bool analyzeEvent(yamlEmitterT* e, const yamlEventT& ev) {
  e->anchorData = yamlAnchorDataT();
  e->tagData = yamlTagDataT();
  e->scalarData = yamlScalarDataT();
  switch (ev.typ) {
    case yamlAliasEvent:
      return analyzeAnchor(e, ev.anchor, true);
    case yamlScalarEvent:
      if (!ev.anchor.empty() && !analyzeAnchor(e, ev.anchor, false)) return false;
      // A tag that either style implies is left out, and tagData stays empty; canonical output
      // shows it regardless. When it is needed, a malformed tag becomes an error here, before this
      // event writes output.
      if (!ev.tag.empty() && (e->canonical || (!ev.implicit && !ev.quotedImplicit))) {
        if (!analyzeTag(e, ev.tag)) return false;
      }
      return analyzeScalar(e, ev.value);
    case yamlSequenceStartEvent:
    case yamlMappingStartEvent:
      if (!ev.anchor.empty() && !analyzeAnchor(e, ev.anchor, false)) return false;
      if (!ev.tag.empty() && (e->canonical || !ev.implicit)) {
        if (!analyzeTag(e, ev.tag)) return false;
      }
      return true;
    default:
      return true;
  }
}

// ------------------------------------------------------------ look-ahead

// How many events after this one the emitter must see before it writes it.
size_t lookAhead(const yamlEventT& ev) {
  // The marker says that the collection has content, so the emitter can choose its layout without
  // waiting for the following events.
  if (ev.nonEmpty) return 0;
  switch (ev.typ) {
    case yamlDocumentStartEvent:
      return 1;
    case yamlSequenceStartEvent:
      return 2;
    case yamlMappingStartEvent:
      return 3;
    default:
      return 0;
  }
}

// True while the head event cannot be written yet. A sequence start waits until two events stand
// behind it, or until its own end arrives. Start plus one scalar: 2 queued is not above 2 and the
// level is 1, so wait. Start plus end: the level returns to 0, so go on.
bool needMoreEvents(yamlEmitterT* e) {
  if (e->eventsHead == e->eventsTail) return true;
  size_t accumulate = lookAhead(e->events[e->eventsHead]);
  if (accumulate == 0) return false;
  if (e->eventsTail - e->eventsHead > accumulate) return false;
  int level = 0;
  for (size_t i = e->eventsHead; i < e->eventsTail; i++) {
    switch (e->events[i].typ) {
      case yamlStreamStartEvent:
      case yamlDocumentStartEvent:
      case yamlSequenceStartEvent:
      case yamlMappingStartEvent:
        level++;
        break;
      case yamlStreamEndEvent:
      case yamlDocumentEndEvent:
      case yamlSequenceEndEvent:
      case yamlMappingEndEvent:
        level--;
        break;
      default:
        break;
    }
    // The head's own end is queued, so the node is complete and waiting for more would delay it
    // without telling anything new.
    if (level == 0) return false;
  }
  return true;
}

// Looks at the two events at the head of the queue. A start event written without look-ahead may
// have no successor queued, or may not be queued at all; the size test comes first so those cases
// give false without reading a slot.
bool checkEmptySequence(const yamlEmitterT* e) {
  return e->eventsTail - e->eventsHead >= 2 &&
         e->events[e->eventsHead].typ == yamlSequenceStartEvent &&
         e->events[e->eventsHead + 1].typ == yamlSequenceEndEvent;
}

bool checkEmptyMapping(const yamlEmitterT* e) {
  return e->eventsTail - e->eventsHead >= 2 &&
         e->events[e->eventsHead].typ == yamlMappingStartEvent &&
         e->events[e->eventsHead + 1].typ == yamlMappingEndEvent;
}

// Whether ev, the event being written, can be a simple key. A collection
// start is at the head of the queue.
bool checkSimpleKey(const yamlEmitterT* e, const yamlEventT& ev) {
  // Counts bytes of the text before any quoting or escaping.
  size_t length = 0;
  switch (ev.typ) {
    case yamlAliasEvent:
      length += e->anchorData.anchor.size();
      break;
    case yamlScalarEvent:
      // A simple key has to fit on one line.
      if (e->scalarData.multiline) return false;
      length += e->anchorData.anchor.size() + e->tagData.handle.size() +
                e->tagData.suffix.size() + e->scalarData.value.size();
      break;
    case yamlSequenceStartEvent:
      if (!checkEmptySequence(e)) return false;
      length += e->anchorData.anchor.size() + e->tagData.handle.size() + e->tagData.suffix.size();
      break;
    case yamlMappingStartEvent:
      if (!checkEmptyMapping(e)) return false;
      length += e->anchorData.anchor.size() + e->tagData.handle.size() + e->tagData.suffix.size();
      break;
    default:
      return false;
  }
  // A total of 128 still qualifies; at 129 the key is written in the explicit "? key" form.
  return length <= 128;
}

// ------------------------------------------------------------ scalars

bool selectScalarStyle(yamlEmitterT* e, const yamlEventT& ev) {
  // Taken before the end of this function may set the handle to "!", so it describes the event's
  // tag and not the forced one.
  bool noTag = e->tagData.handle.empty() && e->tagData.suffix.empty();
  // Without a tag and without either implicit flag, a reader would have no way to know the
  // intended type.
  if (noTag && !ev.implicit && !ev.quotedImplicit) {
    return emitterError(e, "neither tag nor implicit flags are specified");
  }
  yamlScalarStyleT style = ev.scalarStyle();
  if (style == yamlAnyScalarStyle) style = yamlPlainScalarStyle;
  // The style is narrowed step by step: plain may fall back to single quotes, single quotes to
  // double, and block styles to double. The order of these tests matters, since a later one acts
  // on the result of an earlier one.
  if (e->canonical) style = yamlDoubleQuotedScalarStyle;
  // Double quotes write breaks as escapes, which keeps a key on one line.
  if (e->simpleKeyContext && e->scalarData.multiline) style = yamlDoubleQuotedScalarStyle;
  const yamlScalarDataT& d = e->scalarData;
  if (style == yamlPlainScalarStyle) {
    if ((e->flowLevel > 0 && !d.flowPlainAllowed) || (e->flowLevel == 0 && !d.blockPlainAllowed)) {
      style = yamlSingleQuotedScalarStyle;
    }
    // An empty plain scalar would be invisible as a key or inside a flow collection, so it becomes
    // ''.
    if (d.value.empty() && (e->flowLevel > 0 || e->simpleKeyContext)) {
      style = yamlSingleQuotedScalarStyle;
    }
    // Plain text would have its type resolved from its content, which this event does not allow;
    // quoting prevents that.
    if (noTag && !ev.implicit) style = yamlSingleQuotedScalarStyle;
  }
  if (style == yamlSingleQuotedScalarStyle && !d.singleQuotedAllowed) {
    style = yamlDoubleQuotedScalarStyle;
  }
  if (style == yamlLiteralScalarStyle || style == yamlFoldedScalarStyle) {
    if (!d.blockAllowed || e->flowLevel > 0 || e->simpleKeyContext) {
      style = yamlDoubleQuotedScalarStyle;
    }
  }
  // The event implies its type for plain style alone, but plain was not usable. The bare "!" tells
  // the reader that the type is not the default for quoted text: for "a: b" with only the plain
  // flag set, the output is ! 'a: b'.
  if (noTag && !ev.quotedImplicit && style != yamlPlainScalarStyle) {
    e->tagData.handle = "!";
  }
  e->scalarData.style = style;
  return true;
}

bool writePlainScalar(yamlEmitterT* e, std::string_view v, bool allowBreaks) {
  if (!e->whitespace) {
    if (!put(e, ' ')) return false;
  }
  const uint8_t* b = bytes(v);
  bool spaces = false, breaks = false;
  for (size_t i = 0; i < v.size();) {
    if (isSpace(b, i)) {
      // Folds a long line by replacing a space with a break and indentation, which a reader joins
      // back into one space. A space next to another one is not a fold point, because a run of
      // spaces would shrink to one.
      if (allowBreaks && !spaces && e->column > e->bestWidth && !isSpace(b, i + 1)) {
        if (!writeIndent(e)) return false;
        i++;
      } else if (!write(e, v, &i)) {
        return false;
      }
      spaces = true;
    } else if (isBreak(b, i)) {
      // A lone break reads back as a space, so the first line feed in a run of breaks gets an
      // extra one in front of it.
      if (!breaks && b[i] == '\n') {
        if (!putBreak(e)) return false;
      }
      if (!writeBreak(e, v, &i)) return false;
      e->indention = true;
      breaks = true;
    } else {
      if (breaks) {
        if (!writeIndent(e)) return false;
      }
      if (!writeRun(e, v, &i, isGraphicASCII)) return false;
      e->indention = false;
      spaces = false;
      breaks = false;
    }
  }
  e->whitespace = false;
  e->indention = false;
  // A reader could take following lines as a continuation of a root plain scalar. The flag makes
  // emitDocumentStart write "..." where needed.
  if (e->rootContext) e->openEnded = true;
  return true;
}

bool writeSingleQuotedScalar(yamlEmitterT* e, std::string_view v, bool allowBreaks) {
  if (!writeIndicator(e, "'", true, false, false)) return false;
  const uint8_t* b = bytes(v);
  bool spaces = false, breaks = false;
  for (size_t i = 0; i < v.size();) {
    if (isSpace(b, i)) {
      // The first and last characters are not fold points, so the value's text stays attached to
      // both quotes. The tests on spaces keep runs intact, as in writePlainScalar.
      if (allowBreaks && !spaces && e->column > e->bestWidth && i != 0 && i != v.size() - 1 &&
          !isSpace(b, i + 1)) {
        if (!writeIndent(e)) return false;
        i++;
      } else if (!write(e, v, &i)) {
        return false;
      }
      spaces = true;
    } else if (isBreak(b, i)) {
      // Folding applies within single quotes too: "a\nb" is written as a, an empty line, then b.
      if (!breaks && b[i] == '\n') {
        if (!putBreak(e)) return false;
      }
      if (!writeBreak(e, v, &i)) return false;
      e->indention = true;
      breaks = true;
    } else {
      if (breaks) {
        if (!writeIndent(e)) return false;
      }
      // A quote is escaped by doubling it: it's becomes 'it''s'. The run below stops before a
      // quote so that each one passes through here.
      if (b[i] == '\'') {
        if (!put(e, '\'')) return false;
        if (!write(e, v, &i)) return false;
      } else if (!writeRun(e, v, &i, [](uint8_t c) { return isGraphicASCII(c) && c != '\''; })) {
        return false;
      }
      e->indention = false;
      spaces = false;
      breaks = false;
    }
  }
  return writeIndicator(e, "'", false, false, false);
}

bool writeDoubleQuotedScalar(yamlEmitterT* e, std::string_view v, bool allowBreaks) {
  if (!writeIndicator(e, "\"", true, false, false)) return false;
  const uint8_t* b = bytes(v);
  static const char hex[] = "0123456789ABCDEF";
  bool spaces = false;
  for (size_t i = 0; i < v.size();) {
    // Line breaks are in this list, so they are written as escapes and the value's own breaks do
    // not split the output. The breaks that do appear come from folding.
    if (!isPrintable(b, i) || isBidiControl(b, i) || (!e->unicode && !isASCII(b, i)) || isBom(b, i) ||
        isBreak(b, i) || b[i] == '"' || b[i] == '\\') {
      uint8_t c = b[i];
      int w = width(c);
      // Decodes the character by keeping the payload bits of the lead byte and appending 6 bits
      // from each trailing byte. C3 A9 gives 3, then 3 * 64 + 0x29 = 0xE9. The value was checked
      // as well-formed, so the trailing bytes exist.
      uint32_t cp = w == 1 ? c : w == 2 ? (c & 0x1F) : w == 3 ? (c & 0x0F) : (c & 0x07);
      for (int k = 1; k < w; k++) cp = (cp << 6) | (b[i + k] & 0x3F);
      i += static_cast<size_t>(w);
      if (!put(e, '\\')) return false;
      char esc = 0;
      // Characters with a short YAML escape; the others are written in hexadecimal.
      switch (cp) {
        case 0x00: esc = '0'; break;
        case 0x07: esc = 'a'; break;
        case 0x08: esc = 'b'; break;
        case 0x09: esc = 't'; break;
        case 0x0A: esc = 'n'; break;
        case 0x0B: esc = 'v'; break;
        case 0x0C: esc = 'f'; break;
        case 0x0D: esc = 'r'; break;
        case 0x1B: esc = 'e'; break;
        case 0x22: esc = '"'; break;
        case 0x5C: esc = '\\'; break;
        case 0x85: esc = 'N'; break;
        case 0xA0: esc = '_'; break;
        case 0x2028: esc = 'L'; break;
        case 0x2029: esc = 'P'; break;
        default: break;
      }
      if (esc != 0) {
        if (!put(e, esc)) return false;
      } else {
        int digits;
        char kind;
        if (cp <= 0xFF) {
          kind = 'x';
          digits = 2;
        } else if (cp <= 0xFFFF) {
          kind = 'u';
          digits = 4;
        } else {
          kind = 'U';
          digits = 8;
        }
        if (!put(e, kind)) return false;
        // Writes the highest digit first; for 4 digits the shifts are 12, 8, 4 and 0.
        for (int k = (digits - 1) * 4; k >= 0; k -= 4) {
          if (!put(e, hex[(cp >> k) & 0x0F])) return false;
        }
      }
      spaces = false;
    } else if (isSpace(b, i)) {
      if (allowBreaks && !spaces && e->column > e->bestWidth && i != 0 && i != v.size() - 1) {
        if (!writeIndent(e)) return false;
        // The space at i was replaced by the fold. If another space follows, it would be dropped
        // as leading whitespace of the new line, so a backslash marks where the content begins.
        if (isSpace(b, i + 1)) {
          if (!put(e, '\\')) return false;
        }
        i++;
      } else if (!write(e, v, &i)) {
        return false;
      }
      spaces = true;
    } else {
      if (!writeRun(e, v, &i, [](uint8_t c) { return isGraphicASCII(c) && c != '"' && c != '\\'; })) return false;
      spaces = false;
    }
  }
  return writeIndicator(e, "\"", false, false, false);
}

bool writeBlockScalarHints(yamlEmitterT* e, std::string_view v) {
  const uint8_t* b = bytes(v);
  // A reader takes the indentation from the first non-empty line, which misleads when the text
  // itself starts with a space or break. The explicit digit prevents this; emitStreamStart keeps
  // bestIndent within 2 to 9, so one digit is enough.
  if (!v.empty() && (isSpace(b, 0) || isBreak(b, 0))) {
    char hint[2] = {static_cast<char>('0' + e->bestIndent), 0};
    if (!writeIndicator(e, hint, false, false, false)) return false;
  }
  e->openEnded = false;
  // Tells the reader what to do with breaks at the end. "a" gives "-" (drop the break), "a\n"
  // gives no sign (keep one), and "a\n\n" gives "+" (keep them all). The value "\n" with
  // bestIndent 2 gives "2+" in total.
  const char* chomp = nullptr;
  if (v.empty()) {
    chomp = "-";
  } else {
    // Steps back over trailing bytes to the start of the last character, as break characters can
    // take more than one byte.
    size_t i = v.size() - 1;
    while (i > 0 && (b[i] & 0xC0) == 0x80) i--;
    if (!isBreak(b, i)) {
      chomp = "-";
    } else if (i == 0) {
      // The value is a single break. It is kept with "+", and as trailing empty lines belong to
      // the scalar, its end is left open.
      chomp = "+";
      e->openEnded = true;
    } else {
      size_t j = i - 1;
      while (j > 0 && (b[j] & 0xC0) == 0x80) j--;
      if (isBreak(b, j)) {
        chomp = "+";
        e->openEnded = true;
      }
    }
  }
  if (chomp != nullptr) {
    // writeIndicator clears openEnded, so the result found above is saved and put back.
    bool openEnded = e->openEnded;
    if (!writeIndicator(e, chomp, false, false, false)) return false;
    e->openEnded = openEnded;
  }
  return true;
}

bool writeLiteralScalar(yamlEmitterT* e, std::string_view v) {
  if (!writeIndicator(e, "|", true, false, false)) return false;
  if (!writeBlockScalarHints(e, v)) return false;
  if (!putBreak(e)) return false;
  // The line has just been ended. Setting both flags tells writeIndent that the cursor stands in
  // fresh indentation, so it adds spaces and no second break.
  e->indention = true;
  e->whitespace = true;
  const uint8_t* b = bytes(v);
  bool breaks = true;
  for (size_t i = 0; i < v.size();) {
    if (isBreak(b, i)) {
      if (!writeBreak(e, v, &i)) return false;
      e->indention = true;
      breaks = true;
    } else {
      // Indentation is written only once text follows, so empty lines in the value stay empty.
      // With breaks starting as true, the first line is covered as well.
      if (breaks) {
        if (!writeIndent(e)) return false;
      }
      if (!writeRun(e, v, &i, [](uint8_t c) { return c >= ' ' && c < 0x7F; })) return false;
      e->indention = false;
      breaks = false;
    }
  }
  return true;
}

bool writeFoldedScalar(yamlEmitterT* e, std::string_view v) {
  if (!writeIndicator(e, ">", true, false, false)) return false;
  if (!writeBlockScalarHints(e, v)) return false;
  if (!putBreak(e)) return false;
  e->indention = true;
  e->whitespace = true;
  const uint8_t* b = bytes(v);
  bool breaks = true, leadingSpaces = true;
  for (size_t i = 0; i < v.size();) {
    if (isBreak(b, i)) {
      // Looks past the run of breaks to the text after it. In "a\nb\n" the first break is followed
      // by b, so it is doubled to survive folding; the last one reaches the terminating NUL, which
      // counts as blank, and is not doubled. Lines that start with a blank are not folded by a
      // reader, so breaks after or before them need no doubling.
      if (!breaks && !leadingSpaces && b[i] == '\n') {
        size_t k = i;
        while (k < v.size() && isBreak(b, k)) k += static_cast<size_t>(width(b[k]));
        if (!isBlankz(b, k)) {
          if (!putBreak(e)) return false;
        }
      }
      if (!writeBreak(e, v, &i)) return false;
      e->indention = true;
      breaks = true;
    } else {
      if (breaks) {
        if (!writeIndent(e)) return false;
        // Remembered for the whole line, because the test at its closing break depends on how the
        // line began.
        leadingSpaces = isBlank(b, i);
      }
      // A single space past the width limit becomes a fold. Directly after a break it is left
      // alone, since there it belongs to the text's own indentation.
      if (!breaks && isSpace(b, i) && !isSpace(b, i + 1) && e->column > e->bestWidth) {
        if (!writeIndent(e)) return false;
        i++;
      } else if (!write(e, v, &i)) {
        return false;
      }
      e->indention = false;
      breaks = false;
    }
  }
  return true;
}

// ------------------------------------------------------------ nodes

bool processAnchor(yamlEmitterT* e) {
  // Without an anchor nothing is written, so callers need no test of their own.
  if (e->anchorData.anchor.empty()) return true;
  if (!writeIndicator(e, e->anchorData.alias ? "*" : "&", true, false, false)) return false;
  if (!writeAll(e, e->anchorData.anchor)) return false;
  e->whitespace = false;
  e->indention = false;
  return true;
}

// Writes the short form handle plus suffix when analyzeTag found a handle, and otherwise the
// verbatim "!<...>". A handle without a suffix is the bare "!", either given as the tag or set by
// selectScalarStyle.
bool processTag(yamlEmitterT* e) {
  if (e->tagData.handle.empty() && e->tagData.suffix.empty()) return true;
  if (!e->tagData.handle.empty()) {
    if (!writeTagHandle(e, e->tagData.handle)) return false;
    if (!e->tagData.suffix.empty() && !writeTagContent(e, e->tagData.suffix, false)) return false;
    return true;
  }
  if (!writeIndicator(e, "!<", true, false, false)) return false;
  if (!writeTagContent(e, e->tagData.suffix, false)) return false;
  return writeIndicator(e, ">", false, false, false);
}

bool processScalar(yamlEmitterT* e) {
  std::string_view v = e->scalarData.value;
  // Quoted and plain writers may fold long lines except in a simple key, which must stay on one
  // line. Block styles take no such flag because selectScalarStyle has already replaced them in
  // keys.
  switch (e->scalarData.style) {
    case yamlPlainScalarStyle:
      return writePlainScalar(e, v, !e->simpleKeyContext);
    case yamlSingleQuotedScalarStyle:
      return writeSingleQuotedScalar(e, v, !e->simpleKeyContext);
    case yamlDoubleQuotedScalarStyle:
      return writeDoubleQuotedScalar(e, v, !e->simpleKeyContext);
    case yamlLiteralScalarStyle:
      return writeLiteralScalar(e, v);
    case yamlFoldedScalarStyle:
      return writeFoldedScalar(e, v);
    default:
      stop("unknown scalar style");
  }
}

// Writes the start of a node. The caller must have pushed the state that follows the node: a
// scalar or alias pops it right here, while a collection sets its first-item state and leaves the
// pushed one for its end event. The context flags stay set until the next node and are read by the
// first-item handlers.
bool emitNode(yamlEmitterT* e, const yamlEventT& ev, bool root, bool sequence, bool mapping,
              bool simpleKey) {
  e->rootContext = root;
  e->sequenceContext = sequence;
  e->mappingContext = mapping;
  e->simpleKeyContext = simpleKey;
  switch (ev.typ) {
    case yamlAliasEvent:
      if (!processAnchor(e)) return false;
      popState(e);
      return true;
    case yamlScalarEvent:
      // Has to come before processTag, because the chosen style can add the "!" handle.
      if (!selectScalarStyle(e, ev)) return false;
      if (!processAnchor(e)) return false;
      if (!processTag(e)) return false;
      // Continuation lines of a scalar must be indented deeper than its parent, so the indent is
      // raised just while the scalar is written.
      increaseIndent(e, true, false);
      if (!processScalar(e)) return false;
      popIndent(e);
      popState(e);
      return true;
    case yamlSequenceStartEvent:
      if (!processAnchor(e)) return false;
      if (!processTag(e)) return false;
      // Block style cannot appear within a flow collection, so flowLevel overrides the requested
      // style. An empty sequence has no items to write in block form and is written as [].
      if (e->flowLevel > 0 || e->canonical || ev.sequenceStyle() == yamlFlowSequenceStyle ||
          checkEmptySequence(e)) {
        e->state = yamlEmitFlowSequenceFirstItemState;
      } else {
        e->state = yamlEmitBlockSequenceFirstItemState;
      }
      return true;
    case yamlMappingStartEvent:
      if (!processAnchor(e)) return false;
      if (!processTag(e)) return false;
      if (e->flowLevel > 0 || e->canonical || ev.mappingStyle() == yamlFlowMappingStyle ||
          checkEmptyMapping(e)) {
        e->state = yamlEmitFlowMappingFirstKeyState;
      } else {
        e->state = yamlEmitBlockMappingFirstKeyState;
      }
      return true;
    default:
      return emitterError(e, "expected SCALAR, SEQUENCE-START, MAPPING-START, or ALIAS, but got " +
                                 yamlEventTypeString(ev.typ));
  }
}

bool appendTagDirective(yamlEmitterT* e, const yamlTagDirectiveT& d) {
  // A handle may be defined once per document; emitDocumentEnd clears the list, so the next
  // document can reuse it.
  for (const yamlTagDirectiveT& t : e->tagDirectives) {
    if (t.handle == d.handle) return emitterError(e, "duplicate %TAG directive");
  }
  e->tagDirectives.push_back(d);
  return true;
}

bool analyzeTagDirective(yamlEmitterT* e, const yamlTagDirectiveT& d) {
  const std::string& h = d.handle;
  if (h.empty()) return emitterError(e, "tag handle must not be empty");
  if (h[0] != '!') return emitterError(e, "tag handle must start with '!'");
  if (h.back() != '!') return emitterError(e, "tag handle must end with '!'");
  // Checks what lies between the two marks: for "!e!" only the "e". "!" and "!!" have nothing
  // between them and pass. Writing i + 1 < size avoids subtracting from the unsigned size.
  for (size_t i = 1; i + 1 < h.size(); i++) {
    if (!isAlpha(bytes(h), i)) {
      return emitterError(e, "tag handle must contain alphanumerical characters only");
    }
  }
  if (d.prefix.empty()) return emitterError(e, "tag prefix must not be empty");
  return true;
}

bool emitStreamStart(yamlEmitterT* e, const yamlEventT& ev) {
  if (ev.typ != yamlStreamStartEvent) return emitterError(e, "expected STREAM-START");
  // An encoding set on the emitter wins over the event's; UTF-8 is used when neither names one.
  if (e->encoding == yamlAnyEncoding) {
    e->encoding = ev.encoding == yamlAnyEncoding ? yamlUTF8Encoding : ev.encoding;
  }
  // The settings are checked here and not in the setters. An indent outside 2 to 9 becomes 2,
  // which block scalar hints rely on.
  if (e->bestIndent < 2 || e->bestIndent > 9) e->bestIndent = 2;
  // With indent 2, widths 0 to 4 become 80, since they would leave almost no room for text. A
  // negative width means no folding and becomes the largest int.
  if (e->bestWidth >= 0 && e->bestWidth <= e->bestIndent * 2) e->bestWidth = 80;
  if (e->bestWidth < 0) e->bestWidth = 2147483647;
  if (e->lineBreak == yamlAnyBreak) e->lineBreak = yamlLnBreak;
  // -1 marks that no collection is open yet; increaseIndent turns it into 0 for a root block
  // collection.
  e->indent = -1;
  e->line = 0;
  e->column = 0;
  // An empty output counts as fresh indentation, so the first token gets neither a space nor a
  // break before it.
  e->whitespace = true;
  e->indention = true;
  e->state = yamlEmitFirstDocumentStartState;
  return true;
}

bool emitDocumentStart(yamlEmitterT* e, const yamlEventT& ev, bool first) {
  if (ev.typ == yamlDocumentStartEvent) {
    if (ev.versionDirective.has_value() &&
        (ev.versionDirective->major != 1 || ev.versionDirective->minor != 1)) {
      return emitterError(e, "incompatible %YAML directive");
    }
    // Registered before the content arrives, because analyzeTag shortens the document's tags with
    // this list.
    for (const yamlTagDirectiveT& d : ev.tagDirectives) {
      if (!analyzeTagDirective(e, d)) return false;
      if (!appendTagDirective(e, d)) return false;
    }

    // The "---" may be left out for the first document only; later ones need it to be separated
    // from the one before.
    bool implicit = ev.implicit && first && !e->canonical;
    // Directive lines right after an open-ended scalar could be read as more of its text, so the
    // previous document is ended explicitly first.
    if (e->openEnded && (ev.versionDirective.has_value() || !ev.tagDirectives.empty())) {
      if (!writeIndicator(e, "...", true, false, false)) return false;
      if (!writeIndent(e)) return false;
    }
    if (ev.versionDirective.has_value()) {
      implicit = false;
      if (!writeIndicator(e, "%YAML", true, false, false)) return false;
      if (!writeIndicator(e, "1.1", true, false, false)) return false;
      if (!writeIndent(e)) return false;
    }
    for (const yamlTagDirectiveT& d : ev.tagDirectives) {
      // Once directives are present, "---" is required to separate them from the content.
      implicit = false;
      if (!writeIndicator(e, "%TAG", true, false, false)) return false;
      if (!writeTagHandle(e, d.handle)) return false;
      if (!writeTagContent(e, d.prefix, true)) return false;
      if (!writeIndent(e)) return false;
    }
    if (!implicit) {
      if (!writeIndent(e)) return false;
      if (!writeIndicator(e, "---", true, false, false)) return false;
      if (e->canonical && !writeIndent(e)) return false;
    }
    e->state = yamlEmitDocumentContentState;
    return true;
  }
  if (ev.typ == yamlStreamEndEvent) {
    // An open-ended last scalar is closed with "..." so that its end is clear.
    if (e->openEnded) {
      if (!writeIndicator(e, "...", true, false, false)) return false;
      if (!writeIndent(e)) return false;
    }
    if (!yamlEmitterFlush(e)) return false;
    e->state = yamlEmitEndState;
    return true;
  }
  return emitterError(e, "expected DOCUMENT-START or STREAM-END");
}

bool emitDocumentEnd(yamlEmitterT* e, const yamlEventT& ev) {
  if (ev.typ != yamlDocumentEndEvent) return emitterError(e, "expected DOCUMENT-END");
  // Finishes the last line of the content. The indent is back to -1 here, which writeIndent treats
  // as column 0.
  if (!writeIndent(e)) return false;
  if (!ev.implicit) {
    if (!writeIndicator(e, "...", true, false, false)) return false;
    if (!writeIndent(e)) return false;
  }
  // Output is handed over after each document, so a consumer does not have to wait for the
  // stream's end.
  if (!yamlEmitterFlush(e)) return false;
  e->state = yamlEmitDocumentStartState;
  e->tagDirectives.clear();
  return true;
}

// Handles one item or the closing bracket. The first call also opens the bracket and raises indent
// and flowLevel, so an empty sequence does both halves in one call and gives [].
bool emitFlowSequenceItem(yamlEmitterT* e, const yamlEventT& ev, bool first) {
  if (first) {
    if (!writeIndicator(e, "[", true, true, false)) return false;
    increaseIndent(e, true, false);
    e->flowLevel++;
  }
  if (ev.typ == yamlSequenceEndEvent) {
    // Undone before the bracket is written, so that in canonical form "]" lines up with the parent
    // and not with the items.
    e->flowLevel--;
    popIndent(e);
    // Canonical form puts a comma after the last item too; an empty sequence gets none.
    if (e->canonical && !first) {
      if (!writeIndicator(e, ",", false, false, false)) return false;
      if (!writeIndent(e)) return false;
    }
    if (!writeIndicator(e, "]", false, false, false)) return false;
    popState(e);
    return true;
  }
  if (!first && !writeIndicator(e, ",", false, false, false)) return false;
  // Flow collections are wrapped between items, after the line has already passed the width limit.
  if (e->canonical || e->column > e->bestWidth) {
    if (!writeIndent(e)) return false;
  }
  e->states.push_back(yamlEmitFlowSequenceItemState);
  return emitNode(e, ev, false, true, false, false);
}

bool emitFlowMappingKey(yamlEmitterT* e, const yamlEventT& ev, bool first) {
  if (first) {
    if (!writeIndicator(e, "{", true, true, false)) return false;
    increaseIndent(e, true, false);
    e->flowLevel++;
  }
  if (ev.typ == yamlMappingEndEvent) {
    e->flowLevel--;
    popIndent(e);
    if (e->canonical && !first) {
      if (!writeIndicator(e, ",", false, false, false)) return false;
      if (!writeIndent(e)) return false;
    }
    if (!writeIndicator(e, "}", false, false, false)) return false;
    popState(e);
    return true;
  }
  if (!first && !writeIndicator(e, ",", false, false, false)) return false;
  if (e->canonical || e->column > e->bestWidth) {
    if (!writeIndent(e)) return false;
  }
  // Canonical output uses the explicit "? key : value" form throughout. The two branches push
  // different states, because the value handler must know which form the key had.
  if (!e->canonical && checkSimpleKey(e, ev)) {
    e->states.push_back(yamlEmitFlowMappingSimpleValueState);
    return emitNode(e, ev, false, false, true, true);
  }
  if (!writeIndicator(e, "?", true, false, false)) return false;
  e->states.push_back(yamlEmitFlowMappingValueState);
  return emitNode(e, ev, false, false, true, false);
}

bool emitFlowMappingValue(yamlEmitterT* e, const yamlEventT& ev, bool simple) {
  // After a simple key the colon must touch the key, as in "a: 1". After "? key" it stands alone
  // and needs whitespace before it.
  if (simple) {
    if (!writeIndicator(e, ":", false, false, false)) return false;
  } else {
    if (e->canonical || e->column > e->bestWidth) {
      if (!writeIndent(e)) return false;
    }
    if (!writeIndicator(e, ":", true, false, false)) return false;
  }
  e->states.push_back(yamlEmitFlowMappingKeyState);
  return emitNode(e, ev, false, false, true, false);
}

bool emitBlockSequenceItem(yamlEmitterT* e, const yamlEventT& ev, bool first) {
  // A sequence that is a mapping value keeps its parent's indent, so "- a" lines up with "key:"
  // above it. After "?" or "-" indention is still true and the sequence is indented as usual.
  if (first) increaseIndent(e, false, e->mappingContext && !e->indention);
  if (ev.typ == yamlSequenceEndEvent) {
    popIndent(e);
    popState(e);
    return true;
  }
  if (!writeIndent(e)) return false;
  // Passing true for isIndention keeps the line open to a nested collection, giving "- - a" or "-
  // k: v" on one line.
  if (!writeIndicator(e, "-", true, false, true)) return false;
  e->states.push_back(yamlEmitBlockSequenceItemState);
  return emitNode(e, ev, false, true, false, false);
}

bool emitBlockMappingKey(yamlEmitterT* e, const yamlEventT& ev, bool first) {
  // The context flags still describe this mapping's start event. With bestIndent 4 and a sequence
  // at column 0, the keys go to column 2 as in "- a: 1", where the usual step would put them at
  // column 4.
  if (first && e->compactSequenceItems && e->sequenceContext && e->flowLevel == 0 && e->indent >= 0) {
    e->indents.push_back(e->indent);
    e->indent += 2;  // the width of "- "
  } else if (first) {
    increaseIndent(e, false, false);
  }
  if (ev.typ == yamlMappingEndEvent) {
    popIndent(e);
    popState(e);
    return true;
  }
  if (!writeIndent(e)) return false;
  if (checkSimpleKey(e, ev)) {
    e->states.push_back(yamlEmitBlockMappingSimpleValueState);
    return emitNode(e, ev, false, false, true, true);
  }
  // The key is too long, spans lines or is a non-empty collection, so it is marked with "?" and
  // its value goes on a line of its own.
  if (!writeIndicator(e, "?", true, false, true)) return false;
  e->states.push_back(yamlEmitBlockMappingValueState);
  return emitNode(e, ev, false, false, true, false);
}

bool emitBlockMappingValue(yamlEmitterT* e, const yamlEventT& ev, bool simple) {
  // The value of a simple key follows on the same line; otherwise ":" starts a new line at the
  // indent of its "?".
  if (simple) {
    if (!writeIndicator(e, ":", false, false, false)) return false;
  } else {
    if (!writeIndent(e)) return false;
    if (!writeIndicator(e, ":", true, false, true)) return false;
  }
  e->states.push_back(yamlEmitBlockMappingKeyState);
  return emitNode(e, ev, false, false, true, false);
}

// Runs exactly one handler per event. The handler sets the next state itself or, through emitNode,
// pushes one to be popped when the node ends.
bool stateMachine(yamlEmitterT* e, const yamlEventT& ev) {
  switch (e->state) {
    case yamlEmitStreamStartState:
      return emitStreamStart(e, ev);
    case yamlEmitFirstDocumentStartState:
      return emitDocumentStart(e, ev, true);
    case yamlEmitDocumentStartState:
      return emitDocumentStart(e, ev, false);
    case yamlEmitDocumentContentState:
      e->states.push_back(yamlEmitDocumentEndState);
      return emitNode(e, ev, true, false, false, false);
    case yamlEmitDocumentEndState:
      return emitDocumentEnd(e, ev);
    case yamlEmitFlowSequenceFirstItemState:
      return emitFlowSequenceItem(e, ev, true);
    case yamlEmitFlowSequenceItemState:
      return emitFlowSequenceItem(e, ev, false);
    case yamlEmitFlowMappingFirstKeyState:
      return emitFlowMappingKey(e, ev, true);
    case yamlEmitFlowMappingKeyState:
      return emitFlowMappingKey(e, ev, false);
    case yamlEmitFlowMappingSimpleValueState:
      return emitFlowMappingValue(e, ev, true);
    case yamlEmitFlowMappingValueState:
      return emitFlowMappingValue(e, ev, false);
    case yamlEmitBlockSequenceFirstItemState:
      return emitBlockSequenceItem(e, ev, true);
    case yamlEmitBlockSequenceItemState:
      return emitBlockSequenceItem(e, ev, false);
    case yamlEmitBlockMappingFirstKeyState:
      return emitBlockMappingKey(e, ev, true);
    case yamlEmitBlockMappingKeyState:
      return emitBlockMappingKey(e, ev, false);
    case yamlEmitBlockMappingSimpleValueState:
      return emitBlockMappingValue(e, ev, true);
    case yamlEmitBlockMappingValueState:
      return emitBlockMappingValue(e, ev, false);
    case yamlEmitEndState:
      return emitterError(e, "expected nothing after STREAM-END");
  }
  stop("invalid emitter state");
}

}  // namespace

yamlEmitterT::yamlEmitterT() {
  states.reserve(16);
  events.reserve(8);
}

// Replaces the whole emitter, including its settings and output target, so setters have to be
// called after it.
bool yamlEmitterInitialize(yamlEmitterT* emitter) {
  *emitter = yamlEmitterT();
  return true;
}

// Does not flush. Text reaches the output at document end, at stream end or by yamlEmitterFlush;
// whatever is still buffered here is dropped.
void yamlEmitterDelete(yamlEmitterT* emitter) { *emitter = yamlEmitterT(); }

void yamlEmitterSetOutputString(yamlEmitterT* emitter, std::string* out) {
  // One target per emitter, whichever kind it is. A second call is a programming error and stops
  // the program. The string is kept by pointer and must outlive the last flush.
  if (emitter->outputBuffer != nullptr || emitter->outputWriter != nullptr) {
    stop("must set the output target only once");
  }
  emitter->outputBuffer = out;
}

void yamlEmitterSetOutputWriter(yamlEmitterT* emitter, yamlOutputWriter* writer) {
  if (emitter->outputBuffer != nullptr || emitter->outputWriter != nullptr) {
    stop("must set the output target only once");
  }
  emitter->outputWriter = writer;
}

// When off, a value with a non-ASCII character is written in double quotes with that character
// escaped.
void yamlEmitterSetUnicode(yamlEmitterT* emitter, bool unicode) { emitter->unicode = unicode; }
void yamlEmitterSetCanonical(yamlEmitterT* emitter, bool canonical) {
  emitter->canonical = canonical;
}
// Call before the stream start event: emitStreamStart is where a value out of range is corrected.
// The same goes for the width and the line break.
void yamlEmitterSetIndent(yamlEmitterT* emitter, int indent) { emitter->bestIndent = indent; }
void yamlEmitterSetWidth(yamlEmitterT* emitter, int width) { emitter->bestWidth = width; }
void yamlEmitterSetBreak(yamlEmitterT* emitter, yamlLineBreakT lineBreak) {
  emitter->lineBreak = lineBreak;
}

// Hands the buffered bytes to the target and empties the buffer. A missing target is an error even
// when nothing is buffered. If the writer fails, bufferPos is kept and the error field blocks
// further events.
bool yamlEmitterFlush(yamlEmitterT* e) {
  if (e->outputBuffer == nullptr && e->outputWriter == nullptr) {
    e->error = yamlWriterError;
    e->problem = "write handler not set";
    return false;
  }
  if (e->bufferPos == 0) return true;
  if (e->outputWriter != nullptr) {
    std::string problem;
    if (!e->outputWriter->Write(e->buffer, e->bufferPos, &problem)) {
      e->error = yamlWriterError;
      e->problem = "write error: " + problem;
      return false;
    }
  } else {
    e->outputBuffer->append(reinterpret_cast<const char*>(e->buffer), e->bufferPos);
  }
  e->bufferPos = 0;
  return true;
}

// Takes over the event whatever the result: its content is either cleared or swapped into the
// queue, so the caller must not expect it back. May write no text for this event, or the text of
// several that were waiting.
bool yamlEmitterEmit(yamlEmitterT* e, yamlEventT* event) {
  if (e->error != yamlNoError) {
    yamlEventDelete(event);
    return false;
  }
  if (e->eventsHead == e->eventsTail) {
    // The queue is drained, so its slots are used again from the start and the vector does not
    // keep growing.
    e->eventsHead = e->eventsTail = 0;
    // Nothing waits and this event needs no look-ahead: written in place.
    if (lookAhead(*event) == 0) {
      bool ok = analyzeEvent(e, *event) && stateMachine(e, *event);
      yamlEventDelete(event);
      return ok;
    }
  }
  // Growing may move the slots, so it happens before the loop below takes a reference to the head.
  if (e->eventsTail == e->events.size()) e->events.emplace_back();
  // The caller gets a cleared slot back, with its strings' capacity.
  std::swap(e->events[e->eventsTail++], *event);
  // One new event can release several: once a sequence start has what it waited for, the scalars
  // behind it need no look-ahead and follow in the same call.
  while (!needMoreEvents(e)) {
    const yamlEventT& head = e->events[e->eventsHead];
    if (!analyzeEvent(e, head)) return false;
    if (!stateMachine(e, head)) return false;
    // Cleared only after stateMachine is done with the event; head refers to this very slot.
    yamlEventDelete(&e->events[e->eventsHead]);
    e->eventsHead++;
  }
  return true;
}

// ------------------------------------------------------------ constructors

bool yamlStreamStartEventInitialize(yamlEventT* event, yamlEncodingT encoding) {
  // Each constructor clears the event first, so one event object can be filled again and again
  // without old fields showing through.
  yamlEventDelete(event);
  event->typ = yamlStreamStartEvent;
  event->encoding = encoding;
  return true;
}

bool yamlStreamEndEventInitialize(yamlEventT* event) {
  yamlEventDelete(event);
  event->typ = yamlStreamEndEvent;
  return true;
}

bool yamlDocumentStartEventInitialize(yamlEventT* event,
                                      const yamlVersionDirectiveT* versionDirective,
                                      std::vector<yamlTagDirectiveT> tagDirectives,
                                      bool implicit) {
  yamlEventDelete(event);
  event->typ = yamlDocumentStartEvent;
  // A null pointer means no %YAML directive; otherwise the version is copied and the caller's
  // object is not needed afterwards.
  if (versionDirective != nullptr) event->versionDirective = *versionDirective;
  event->tagDirectives = std::move(tagDirectives);
  // Has an effect on the first document only; see emitDocumentStart.
  event->implicit = implicit;
  return true;
}

bool yamlDocumentEndEventInitialize(yamlEventT* event, bool implicit) {
  yamlEventDelete(event);
  event->typ = yamlDocumentEndEvent;
  // When false, the document is closed with an explicit "...".
  event->implicit = implicit;
  return true;
}

bool yamlAliasEventInitialize(yamlEventT* event, std::string_view anchor) {
  yamlEventDelete(event);
  event->typ = yamlAliasEvent;
  // The name is not checked here. An empty or malformed one shows up as an error when the event is
  // emitted.
  event->anchor.assign(anchor);
  return true;
}

bool yamlScalarEventInitialize(yamlEventT* event, std::string_view anchor, std::string_view tag,
                               std::string_view value, bool plainImplicit, bool quotedImplicit,
                               yamlScalarStyleT style) {
  yamlEventDelete(event);
  event->typ = yamlScalarEvent;
  // Cleared above; most events have neither.
  if (!anchor.empty()) event->anchor.assign(anchor);
  if (!tag.empty()) event->tag.assign(tag);
  event->value.assign(value);
  // The two flags say for which styles the tag may be left out: implicit for plain, quotedImplicit
  // for the others. With neither set and no tag, emitting the event fails.
  event->implicit = plainImplicit;
  event->quotedImplicit = quotedImplicit;
  event->style = style;
  return true;
}

bool yamlSequenceStartEventInitialize(yamlEventT* event, std::string_view anchor,
                                      std::string_view tag, bool implicit,
                                      yamlSequenceStyleT style) {
  yamlEventDelete(event);
  event->typ = yamlSequenceStartEvent;
  if (!anchor.empty()) event->anchor.assign(anchor);
  if (!tag.empty()) event->tag.assign(tag);
  // When true, the tag is written in canonical mode only.
  event->implicit = implicit;
  event->style = style;
  return true;
}

bool yamlSequenceEndEventInitialize(yamlEventT* event) {
  yamlEventDelete(event);
  event->typ = yamlSequenceEndEvent;
  return true;
}

bool yamlMappingStartEventInitialize(yamlEventT* event, std::string_view anchor,
                                     std::string_view tag, bool implicit,
                                     yamlMappingStyleT style) {
  yamlEventDelete(event);
  event->typ = yamlMappingStartEvent;
  if (!anchor.empty()) event->anchor.assign(anchor);
  if (!tag.empty()) event->tag.assign(tag);
  event->implicit = implicit;
  event->style = style;
  return true;
}

bool yamlMappingEndEventInitialize(yamlEventT* event) {
  yamlEventDelete(event);
  event->typ = yamlMappingEndEvent;
  return true;
}

}  // namespace yaml
