// Low-level YAML 1.1 machinery: the reader, scanner and event parser that turn
// bytes into serialization events, and the emitter that turns events back into
// text. The composer, decoder and encoder of this library are built on it.
//
// Reading a stream event by event:
//
//   yaml::yamlParserT parser;                 // initialized by its constructor
//   yaml::yamlParserSetInputString(&parser, bytes);   // bytes outlive parser
//   yaml::yamlEventT event;
//   for (;;) {
//     if (!yaml::yamlParserParse(&parser, &event)) {
//       // parser.error, parser.problem, parser.problemMark, parser.context...
//       break;
//     }
//     if (event.typ == yaml::yamlStreamEndEvent) break;
//     ...use event (its strings may be moved out)...
//   }
//
// Writing:
//
//   yaml::yamlEmitterT emitter;
//   std::string out;
//   yaml::yamlEmitterSetOutputString(&emitter, &out);
//   yaml::yamlEventT e;
//   yaml::yamlStreamStartEventInitialize(&e, yaml::yamlUTF8Encoding);
//   if (!yaml::yamlEmitterEmit(&emitter, &e)) ...emitter.problem...
//
// Every operation returns true on success and false after recording an error
// in the state record; the first error recorded stays final. Nothing that the
// input can cause aborts the process; only programming errors (a second input
// or output target, an invalid internal state) do.
//
// Thread-safety: a parser or emitter record is used by one thread at a time;
// records share nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace yaml {

// Collections nested deeper than this fail with "exceeded max depth of 1000"
// instead of exhausting the stack of a recursive consumer.
inline constexpr int kMaxNestingDepth = 1000;

enum yamlErrorTypeT : int {
  yamlNoError = 0,
  yamlMemoryError = 1,
  yamlReaderError = 2,
  yamlScannerError = 3,
  yamlParserError = 4,
  yamlComposerError = 5,
  yamlWriterError = 6,
  yamlEmitterError = 7,
};

// A position in the decoded stream; all fields are 0-based.
struct yamlMarkT {
  int64_t index = 0;  // characters consumed (CR LF counts 2)
  int line = 0;
  int column = 0;
};

enum yamlEncodingT : int {
  yamlAnyEncoding = 0,
  yamlUTF8Encoding = 1,
  yamlUTF16LEEncoding = 2,
  yamlUTF16BEEncoding = 3,
};

enum yamlLineBreakT : int {
  yamlAnyBreak = 0,
  yamlCrBreak = 1,
  yamlLnBreak = 2,
  yamlCrlnBreak = 3,
};

using yamlStyleT = int8_t;

enum yamlScalarStyleT : int8_t {
  yamlAnyScalarStyle = 0,
  yamlPlainScalarStyle = 1,
  yamlSingleQuotedScalarStyle = 2,
  yamlDoubleQuotedScalarStyle = 3,
  yamlLiteralScalarStyle = 4,
  yamlFoldedScalarStyle = 5,
};

enum yamlSequenceStyleT : int8_t {
  yamlAnySequenceStyle = 0,
  yamlBlockSequenceStyle = 1,
  yamlFlowSequenceStyle = 2,
};

enum yamlMappingStyleT : int8_t {
  yamlAnyMappingStyle = 0,
  yamlBlockMappingStyle = 1,
  yamlFlowMappingStyle = 2,
};

// ---------------------------------------------------------------- tokens

enum yamlTokenTypeT : int {
  yamlNoToken = 0,
  yamlStreamStartToken = 1,
  yamlStreamEndToken = 2,
  yamlVersionDirectiveToken = 3,
  yamlTagDirectiveToken = 4,
  yamlDocumentStartToken = 5,
  yamlDocumentEndToken = 6,
  yamlBlockSequenceStartToken = 7,
  yamlBlockMappingStartToken = 8,
  yamlBlockEndToken = 9,
  yamlFlowSequenceStartToken = 10,
  yamlFlowSequenceEndToken = 11,
  yamlFlowMappingStartToken = 12,
  yamlFlowMappingEndToken = 13,
  yamlBlockEntryToken = 14,
  yamlFlowEntryToken = 15,
  yamlKeyToken = 16,
  yamlValueToken = 17,
  yamlAliasToken = 18,
  yamlAnchorToken = 19,
  yamlTagToken = 20,
  yamlScalarToken = 21,
  yamlCommentToken = 22,
};

// Display name of a token kind, e.g. "yamlScalarToken" (for tests and tools).
const char* yamlTokenTypeString(yamlTokenTypeT t);

struct yamlTokenT {
  yamlTokenTypeT typ = yamlNoToken;
  yamlMarkT startMark;
  yamlMarkT endMark;
  yamlEncodingT encoding = yamlAnyEncoding;  // stream start only
  // Scalar text, anchor/alias name, tag handle, %TAG handle or comment text.
  std::string value;
  std::string suffix;  // tag suffix
  std::string prefix;  // %TAG prefix
  yamlScalarStyleT style = yamlAnyScalarStyle;
  int8_t major = 0;  // %YAML version
  int8_t minor = 0;
};

// A comment the scanner captured: its text after "#" and where it starts.
// Kept apart from tokens because a template holds one for every few lines.
struct yamlCommentT {
  yamlTokenTypeT typ = yamlCommentToken;
  yamlMarkT startMark;
  std::string value;
};

// ---------------------------------------------------------------- events

enum yamlEventTypeT : int8_t {
  yamlNoEvent = 0,
  yamlStreamStartEvent = 1,
  yamlStreamEndEvent = 2,
  yamlDocumentStartEvent = 3,
  yamlDocumentEndEvent = 4,
  yamlAliasEvent = 5,
  yamlScalarEvent = 6,
  yamlSequenceStartEvent = 7,
  yamlSequenceEndEvent = 8,
  yamlMappingStartEvent = 9,
  yamlMappingEndEvent = 10,
};

// "none", "stream start", ..., "mapping end"; "unknown event %d" otherwise.
std::string yamlEventTypeString(yamlEventTypeT t);

struct yamlVersionDirectiveT {
  int8_t major = 0;
  int8_t minor = 0;
};

struct yamlTagDirectiveT {
  std::string handle;
  std::string prefix;
};

struct yamlEventT {
  yamlEventTypeT typ = yamlNoEvent;
  yamlMarkT startMark;
  yamlMarkT endMark;
  yamlEncodingT encoding = yamlAnyEncoding;               // stream start
  std::optional<yamlVersionDirectiveT> versionDirective;  // document start
  std::vector<yamlTagDirectiveT> tagDirectives;           // document start
  std::string anchor;  // scalar/collection anchor, or the alias name
  std::string tag;     // full resolved tag, empty when none
  std::string value;   // scalar text
  // Document start: no "---" (an implicit document). Document end: no "...".
  // Scalar: plain implicit. Collection start: no tag.
  bool implicit = false;
  bool quotedImplicit = false;  // scalar: no tag and not plain
  // Collection start: the writer knows that an item follows, so the emitter
  // needs no look-ahead to tell an empty collection or a simple key.
  bool nonEmpty = false;
  yamlStyleT style = 0;

  yamlScalarStyleT scalarStyle() const { return static_cast<yamlScalarStyleT>(style); }
  yamlSequenceStyleT sequenceStyle() const { return static_cast<yamlSequenceStyleT>(style); }
  yamlMappingStyleT mappingStyle() const { return static_cast<yamlMappingStyleT>(style); }
};

// Resets every field (kind yamlNoEvent); keeps string capacity.
void yamlEventDelete(yamlEventT* event);

// ---------------------------------------------------------------- input

// A byte source for the reader. Read places up to `size` bytes in `buf` and
// sets `*n`; it returns kOk, kEnd (end of input; bytes placed in the same call
// still count) or kFailed with a message in `*error`.
class yamlInputReader {
 public:
  enum Status { kOk, kEnd, kFailed };
  virtual ~yamlInputReader() = default;
  virtual Status Read(uint8_t* buf, size_t size, size_t* n, std::string* error) = 0;
};

struct yamlParserT;
using yamlReadHandlerT = yamlInputReader::Status (*)(yamlParserT* parser, uint8_t* buf,
                                                     size_t size, size_t* n, std::string* error);

struct yamlSimpleKeyT {
  bool possible = false;
  bool required = false;
  int64_t tokenNumber = 0;
  yamlMarkT mark;
};

enum yamlParserStateT : int {
  yamlParseStreamStartState = 0,
  yamlParseImplicitDocumentStartState,
  yamlParseDocumentStartState,
  yamlParseDocumentContentState,
  yamlParseDocumentEndState,
  yamlParseBlockNodeState,
  yamlParseBlockNodeOrIndentlessSequenceState,
  yamlParseFlowNodeState,
  yamlParseBlockSequenceFirstEntryState,
  yamlParseBlockSequenceEntryState,
  yamlParseIndentlessSequenceEntryState,
  yamlParseBlockMappingFirstKeyState,
  yamlParseBlockMappingKeyState,
  yamlParseBlockMappingValueState,
  yamlParseFlowSequenceFirstEntryState,
  yamlParseFlowSequenceEntryState,
  yamlParseFlowSequenceEntryMappingKeyState,
  yamlParseFlowSequenceEntryMappingValueState,
  yamlParseFlowSequenceEntryMappingEndState,
  yamlParseFlowMappingFirstKeyState,
  yamlParseFlowMappingKeyState,
  yamlParseFlowMappingValueState,
  yamlParseFlowMappingEmptyValueState,
  yamlParseEndState,
};

inline constexpr size_t kInputRawBufferSize = 512;
inline constexpr size_t kInputBufferSize = kInputRawBufferSize * 3;

// The parser state record shared by the reader, the scanner and the event
// parser; one record serves one input stream.
struct yamlParserT {
  yamlParserT();

  // Error state (first error stays final).
  yamlErrorTypeT error = yamlNoError;
  std::string problem;
  int64_t problemOffset = 0;  // reader errors: raw byte offset
  int64_t problemValue = -1;  // reader errors: offending octet/code point or -1
  yamlMarkT problemMark;
  std::string context;
  yamlMarkT contextMark;

  // Reader.
  yamlReadHandlerT readHandler = nullptr;
  yamlInputReader* inputReader = nullptr;
  std::string_view input;  // for yamlParserSetInputString
  size_t inputPos = 0;
  bool eof = false;
  // Decoded UTF-8 characters; bufferLen bytes are written. A few bytes of
  // slack let the scanner look past the final NUL character.
  uint8_t buffer[kInputBufferSize + 16];
  size_t bufferLen = 0;
  size_t bufferPos = 0;
  size_t unread = 0;  // characters (not bytes) unread from bufferPos on
  uint8_t rawBuffer[kInputRawBufferSize];
  size_t rawBufferLen = 0;
  size_t rawBufferPos = 0;
  yamlEncodingT encoding = yamlAnyEncoding;
  int64_t offset = 0;  // raw bytes decoded so far
  yamlMarkT mark;      // position of the next character

  // Scanner.
  bool streamStartProduced = false;
  bool streamEndProduced = false;
  int flowLevel = 0;
  std::vector<yamlTokenT> tokens;
  size_t tokensHead = 0;
  int64_t tokensParsed = 0;
  bool tokenAvailable = false;
  int indent = -1;
  std::vector<int> indents;
  bool simpleKeyAllowed = false;
  std::vector<yamlSimpleKeyT> simpleKeys;
  // Comments captured while skipping to tokens, in scan order. The scanner
  // only appends; the consumer empties it. A deque grows without copying.
  std::deque<yamlCommentT> comments;

  // Event parser.
  yamlParserStateT state = yamlParseStreamStartState;
  std::vector<yamlParserStateT> states;
  std::vector<yamlMarkT> marks;
  std::vector<yamlTagDirectiveT> tagDirectives;
  // The place of each handle in tagDirectives: a document may declare any
  // number of handles, and each tag looks its handle up.
  std::unordered_map<std::string, size_t> tagDirectiveIndex;
  // Marks of the indicator ("-", "[" or ",") of the latest sequence item (an
  // event of kind yamlNoEvent). The parser replaces it, never clears it; the
  // consumer resets it after reading it.
  std::optional<yamlEventT> pendingSeqItemEvent;

  // Reusable scratch texts of the scalar readers.
  std::string scratchLeadingBreak, scratchTrailingBreaks, scratchWhitespaces;
};

// Resets the record to its initial state.
bool yamlParserInitialize(yamlParserT* parser);
// Reads from `input`, which must outlive the parser. Input may be set once.
void yamlParserSetInputString(yamlParserT* parser, std::string_view input);
// Reads from `reader`, which must outlive the parser. Input may be set once.
void yamlParserSetInputReader(yamlParserT* parser, yamlInputReader* reader);

// Produces the next event into `event` (cleared first). After the stream end
// or an error it gives an empty event (yamlNoEvent) and true. False when this
// step recorded an error (or the scanner or reader did).
bool yamlParserParse(yamlParserT* parser, yamlEventT* event);

// Scans the next token into `token` (lower level than yamlParserParse; do not
// mix the two on one record). After the stream end gives yamlNoToken.
bool yamlParserScan(yamlParserT* parser, yamlTokenT* token);

// ---------------------------------------------------------------- emitter

enum yamlEmitterStateT : int {
  yamlEmitStreamStartState = 0,
  yamlEmitFirstDocumentStartState,
  yamlEmitDocumentStartState,
  yamlEmitDocumentContentState,
  yamlEmitDocumentEndState,
  yamlEmitFlowSequenceFirstItemState,
  yamlEmitFlowSequenceItemState,
  yamlEmitFlowMappingFirstKeyState,
  yamlEmitFlowMappingKeyState,
  yamlEmitFlowMappingSimpleValueState,
  yamlEmitFlowMappingValueState,
  yamlEmitBlockSequenceFirstItemState,
  yamlEmitBlockSequenceItemState,
  yamlEmitBlockMappingFirstKeyState,
  yamlEmitBlockMappingKeyState,
  yamlEmitBlockMappingSimpleValueState,
  yamlEmitBlockMappingValueState,
  yamlEmitEndState,
};

// The analysis of the event being written. The views point into that event
// (or the emitter's tag directives, or literals) and live as long as it does.
struct yamlAnchorDataT {
  std::string_view anchor;
  bool alias = false;
};

struct yamlTagDataT {
  std::string_view handle;
  std::string_view suffix;
};

struct yamlScalarDataT {
  std::string_view value;
  bool multiline = false;
  bool flowPlainAllowed = false;
  bool blockPlainAllowed = false;
  bool singleQuotedAllowed = false;
  bool blockAllowed = false;
  yamlScalarStyleT style = yamlAnyScalarStyle;
};

// A byte sink for the emitter. Write takes all `n` bytes, or returns false
// with a message in `*error`.
class yamlOutputWriter {
 public:
  virtual ~yamlOutputWriter() = default;
  virtual bool Write(const uint8_t* data, size_t n, std::string* error) = 0;
};

// Output goes to the target in chunks of at most this size, so the emitter's
// own memory stays bounded whatever the length of the text.
inline constexpr size_t kOutputBufferSize = 4096;

struct yamlEmitterT {
  yamlEmitterT();

  yamlErrorTypeT error = yamlNoError;
  std::string problem;

  std::string* outputBuffer = nullptr;  // flushed bytes are appended here
  yamlOutputWriter* outputWriter = nullptr;  // or handed to this writer
  uint8_t buffer[kOutputBufferSize];
  size_t bufferPos = 0;

  yamlEncodingT encoding = yamlAnyEncoding;
  bool canonical = false;
  int bestIndent = 0;
  // A mapping that is a block sequence's item starts right after its "- ".
  bool compactSequenceItems = false;
  int bestWidth = -1;
  bool unicode = false;
  yamlLineBreakT lineBreak = yamlAnyBreak;

  yamlEmitterStateT state = yamlEmitStreamStartState;
  std::vector<yamlEmitterStateT> states;
  // The look-ahead queue is events[eventsHead, eventsTail); slots past it
  // are cleared events kept for their string capacity.
  std::vector<yamlEventT> events;
  size_t eventsHead = 0;
  size_t eventsTail = 0;
  std::vector<int> indents;
  int indent = -1;
  std::vector<yamlTagDirectiveT> tagDirectives;
  int flowLevel = 0;

  bool rootContext = false;
  bool sequenceContext = false;
  bool mappingContext = false;
  bool simpleKeyContext = false;

  int line = 0;
  int column = 0;
  bool whitespace = false;
  bool indention = false;
  bool openEnded = false;

  yamlAnchorDataT anchorData;
  yamlTagDataT tagData;
  yamlScalarDataT scalarData;
};

// Resets the record to its initial state; yamlEmitterDelete clears it.
bool yamlEmitterInitialize(yamlEmitterT* emitter);
void yamlEmitterDelete(yamlEmitterT* emitter);
// Appends every flushed chunk to `out` (which must outlive the emitter).
void yamlEmitterSetOutputString(yamlEmitterT* emitter, std::string* out);
// Hands every flushed chunk to `writer` (which must outlive the emitter); a
// failed write is a yamlWriterError. The output target may be set once.
void yamlEmitterSetOutputWriter(yamlEmitterT* emitter, yamlOutputWriter* writer);
void yamlEmitterSetUnicode(yamlEmitterT* emitter, bool unicode);
void yamlEmitterSetCanonical(yamlEmitterT* emitter, bool canonical);
void yamlEmitterSetIndent(yamlEmitterT* emitter, int indent);
void yamlEmitterSetWidth(yamlEmitterT* emitter, int width);
void yamlEmitterSetBreak(yamlEmitterT* emitter, yamlLineBreakT lineBreak);

// Queues the event (its contents are moved out and it is cleared) and emits
// what the look-ahead allows. False on error, with error and problem set.
bool yamlEmitterEmit(yamlEmitterT* emitter, yamlEventT* event);
// Hands buffered bytes to the output. False on a write error.
bool yamlEmitterFlush(yamlEmitterT* emitter);

// Event constructors; each fills `event` afresh and returns true.
bool yamlStreamStartEventInitialize(yamlEventT* event, yamlEncodingT encoding);
bool yamlStreamEndEventInitialize(yamlEventT* event);
bool yamlDocumentStartEventInitialize(yamlEventT* event,
                                      const yamlVersionDirectiveT* versionDirective,
                                      std::vector<yamlTagDirectiveT> tagDirectives,
                                      bool implicit);
bool yamlDocumentEndEventInitialize(yamlEventT* event, bool implicit);
bool yamlAliasEventInitialize(yamlEventT* event, std::string_view anchor);
bool yamlScalarEventInitialize(yamlEventT* event, std::string_view anchor, std::string_view tag,
                               std::string_view value, bool plainImplicit, bool quotedImplicit,
                               yamlScalarStyleT style);
bool yamlSequenceStartEventInitialize(yamlEventT* event, std::string_view anchor,
                                      std::string_view tag, bool implicit,
                                      yamlSequenceStyleT style);
bool yamlSequenceEndEventInitialize(yamlEventT* event);
bool yamlMappingStartEventInitialize(yamlEventT* event, std::string_view anchor,
                                     std::string_view tag, bool implicit,
                                     yamlMappingStyleT style);
bool yamlMappingEndEventInitialize(yamlEventT* event);

// The YAML 1.1 global tag prefix of the "!!" handle.
inline constexpr std::string_view kYamlTagPrefix = "tag:yaml.org,2002:";

}  // namespace yaml
