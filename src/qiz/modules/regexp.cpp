// The "regexp" module, on RE2.
#include <re2/re2.h>

#include <map>
#include <memory>

#include "base/format.h"
#include "qiz/modules/modules.h"
#include "starlark/thread.h"

namespace qiz::modules {

namespace {

// This RE2 knows named groups only as (?P<name>...); (?<name>...) is the same.
std::string TranslateNamedGroups(std::string_view pattern) {
  // Copies the pattern in one pass and changes only group openings: "(?<g>x*)" becomes
  // "(?P<g>x*)".
  std::string out;
  out.reserve(pattern.size() + 4);
  bool in_class = false;
  for (size_t i = 0; i < pattern.size(); ++i) {
    char c = pattern[i];
    // An escape is copied as a pair, so an escaped bracket or parenthesis opens nothing. A lone
    // backslash at the end is copied below and left for RE2 to report.
    if (c == '\\' && i + 1 < pattern.size()) {
      out += c;
      out += pattern[++i];
      continue;
    }
    // Inside a character class "(?<" is three literal characters, so "[(?<]x" must pass through
    // unchanged.
    if (in_class) {
      if (c == ']') in_class = false;
      out += c;
      continue;
    }
    if (c == '[') {
      in_class = true;
      out += c;
      if (i + 1 < pattern.size() && pattern[i + 1] == '^') out += pattern[++i];
      if (i + 1 < pattern.size() && pattern[i + 1] == ']') out += pattern[++i];  // a leading ] is literal
      continue;
    }
    // "(?<=" and "(?<!" open lookbehinds, not named groups. They stay as written, and RE2 rejects
    // them.
    if (pattern.compare(i, 3, "(?<") == 0 && i + 3 < pattern.size() && pattern[i + 3] != '=' && pattern[i + 3] != '!') {
      out += "(?P<";
      // With the loop's own step this skips the three characters just replaced; the name follows
      // as ordinary text.
      i += 2;
      continue;
    }
    out += c;
  }
  return out;
}

// Gives the wording for an RE2 error code; a code without a case of its own reads "unexpected
// error".
std::string_view Problem(RE2::ErrorCode code) {
  switch (code) {
    case RE2::ErrorBadEscape: return "invalid escape sequence";
    case RE2::ErrorBadCharClass: return "invalid character class";
    case RE2::ErrorBadCharRange: return "invalid character class range";
    case RE2::ErrorMissingBracket: return "missing closing ]";
    case RE2::ErrorMissingParen: return "missing closing )";
    case RE2::ErrorUnexpectedParen: return "unexpected )";
    case RE2::ErrorTrailingBackslash: return "trailing backslash at end of expression";
    case RE2::ErrorRepeatArgument: return "missing argument to repetition operator";
    case RE2::ErrorRepeatSize: return "invalid repeat count";
    case RE2::ErrorRepeatOp: return "invalid nested repetition operator";
    case RE2::ErrorBadPerlOp: return "invalid or unsupported Perl syntax";
    case RE2::ErrorBadUTF8: return "invalid UTF-8";
    case RE2::ErrorBadNamedCapture: return "invalid named capture";
    case RE2::ErrorPatternTooLarge: return "expression too large";
    default: return "unexpected error";
  }
}

// Compiled patterns of this thread, kept while templates run loops.
base::Result<std::shared_ptr<const RE2>> Compile(std::string_view pattern) {
  // Each thread has its own cache, so no lock is needed. Keys are the patterns as written, before
  // translation, and std::less<> lets a string_view be looked up without building a string.
  thread_local std::map<std::string, std::shared_ptr<const RE2>, std::less<>> cache;
  if (auto it = cache.find(pattern); it != cache.end()) return it->second;
  RE2::Options opts;
  opts.set_log_errors(false);
  auto re = std::make_shared<const RE2>(TranslateNamedGroups(pattern), opts);
  // A bad pattern returns before the insertion below, so the cache holds only patterns that
  // compiled.
  if (!re->ok()) {
    return base::Errorf("error parsing regexp: %s: `%s`", Problem(re->error_code()), re->error_arg());
  }
  // The bound is kept by dropping everything at once. Callers hold a shared_ptr, so a pattern in
  // use survives this, for instance when a callback of Replace compiles others.
  if (cache.size() >= 256) cache.clear();
  cache.emplace(std::string(pattern), re);
  return std::shared_ptr<const RE2>(re);
}

base::Result<Value> Match(Thread&, const starlark::Builtin&, Args args, Kwargs) {
  if (base::Error err = WantArgs(args, 2, "expected exactly two arguments")) return err;
  // Both arguments are read as text before the pattern is compiled, so match('(', 2) reports the
  // wrong type and not the bad pattern.
  base::Result<std::string_view> pattern = AsText(args[0]);
  if (!pattern.ok()) return pattern.error();
  base::Result<std::string_view> text = AsText(args[1]);
  if (!text.ok()) return text.error();
  base::Result<std::shared_ptr<const RE2>> re = Compile(*pattern);
  if (!re.ok()) return re.error();
  // The match may lie anywhere in the text; a pattern that must cover all of it needs its own
  // anchors.
  return Value::Bool(RE2::PartialMatch(*text, **re));
}

// The cast matters because isalnum is undefined for negative values other than EOF, which bytes of
// non-ASCII text could give.
bool NameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// Appends the template with $name, ${name} and $$ expanded from the groups.
void Expand(std::string& out, std::string_view tmpl, const RE2& re, const std::vector<re2::StringPiece>& groups) {
  for (size_t i = 0; i < tmpl.size(); ++i) {
    char c = tmpl[i];
    if (c != '$' || i + 1 == tmpl.size()) {
      out += c;
      continue;
    }
    if (tmpl[i + 1] == '$') {
      out += '$';
      ++i;
      continue;
    }
    size_t start = i + 1, end;
    bool braced = tmpl[start] == '{';
    if (braced) ++start;
    end = start;
    while (end < tmpl.size() && NameChar(tmpl[end])) ++end;
    // Without a name, or with an unclosed brace, only the dollar sign is copied and the rest
    // follows as plain text: "${x" stays "${x".
    if (end == start || (braced && (end == tmpl.size() || tmpl[end] != '}'))) {
      out += '$';
      continue;
    }
    std::string_view name = tmpl.substr(start, end - start);
    // Leaves i on the last character used, since the loop adds one. The name runs as far as it
    // can: "$1W" asks for a group called "1W", while "${1}W" is group 1 followed by W.
    i = braced ? end : end - 1;
    int index = -1;
    if (std::all_of(name.begin(), name.end(), [](char d) { return d >= '0' && d <= '9'; })) {
      // Longer numbers would risk making stoi throw; they keep index -1 and expand to nothing.
      if (name.size() <= 9) index = std::stoi(std::string(name));
    } else {
      const auto& named = re.NamedCapturingGroups();
      if (auto it = named.find(std::string(name)); it != named.end()) index = it->second;
    }
    // A null data pointer marks a group that took no part in the match, as group 1 of "a(x)?" on
    // "a". It adds nothing, like an unknown group.
    if (index >= 0 && size_t(index) < groups.size() && groups[size_t(index)].data() != nullptr) {
      out.append(groups[size_t(index)].data(), groups[size_t(index)].size());
    }
  }
}

base::Result<Value> Replace(Thread& thread, const starlark::Builtin&, Args args, Kwargs) {
  if (base::Error err = WantArgs(args, 3, "expected exactly 3 arguments")) return err;
  base::Result<std::string_view> pattern = AsText(args[0]);
  if (!pattern.ok()) return pattern.error();
  // The pattern is compiled before the other arguments are read, so its error is the one reported
  // when several are wrong.
  base::Result<std::shared_ptr<const RE2>> compiled = Compile(*pattern);
  if (!compiled.ok()) return compiled.error();
  const RE2& re = **compiled;
  base::Result<std::string_view> text_arg = AsText(args[1]);
  if (!text_arg.ok()) return text_arg.error();
  std::string_view text = *text_arg;
  const Value& repl = args[2];
  bool call = IsCallable(repl);
  std::string_view tmpl;
  if (!call) {
    base::Result<std::string_view> t = AsText(repl);
    if (!t.ok()) return t.error();
    tmpl = *t;
  }

  // Slot 0 holds the whole match, hence one more than the number of groups.
  std::vector<re2::StringPiece> groups(size_t(re.NumberOfCapturingGroups()) + 1);
  std::string out;
  size_t search = 0, last_end = 0;
  // The end of the text is a valid start too: an empty match can lie there, which gives the last
  // dash when "x*" is replaced in "abc" to make "-a-b-c-".
  while (search <= text.size()) {
    // The whole text is passed with a start offset, not a cut-off tail, so that "^" and "\b" still
    // see what comes before.
    if (!re.Match(text, search, text.size(), RE2::UNANCHORED, groups.data(), int(groups.size()))) break;
    size_t begin = size_t(groups[0].data() - text.data()), end = begin + groups[0].size();
    out.append(text.substr(last_end, begin - last_end));
    // An empty match right after the previous match is not replaced.
    if (end > last_end || begin == 0) {
      // Take "a|b*" on "abbc" with "-": "a" and "bb" are replaced, the empty match at 3 touches
      // "bb" and is passed over, "c" is copied, and the empty match at 4 is replaced, giving
      // "--c-".
      if (call) {
        Value m = starlark::MakeString(text.substr(begin, end - begin));
        base::Result<Value> r = starlark::Call(thread, repl, {&m, 1}, {});
        if (!r.ok()) return r.error();
        base::Result<std::string_view> s = AsText(*r);
        if (!s.ok()) return s.error();
        out.append(*s);
      } else {
        Expand(out, tmpl, re, groups);
      }
    }
    last_end = end;
    // Move on by at least one character (a whole UTF-8 sequence).
    size_t width = 1;
    if (search < text.size()) {
      unsigned char lead = static_cast<unsigned char>(text[search]);
      // The lead byte tells the length of the sequence, so an empty pattern on "hé" matches at 0,
      // 1 and 3 but never inside the é. The minimum below keeps a cut-off sequence within the
      // text.
      width = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
      width = std::min(width, text.size() - search);
    }
    // Takes the farther of the two positions. An empty match thus still advances, which ends the
    // loop, and a long one is not searched again.
    search = search + width > end ? search + width : end;
  }
  if (last_end < text.size()) out.append(text.substr(last_end));
  return starlark::MakeString(out);
}

}  // namespace

const StringDict& RegexpTable() {
  static const StringDict& t = Fixed(MakeTable("regexp", {
                                                             {"match", NewModuleBuiltin("regexp.match", Match)},
                                                             {"replace", NewModuleBuiltin("regexp.replace", Replace)},
                                                         }));
  return t;
}

}  // namespace qiz::modules
