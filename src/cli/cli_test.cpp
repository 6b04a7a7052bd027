/*
 * Tests the command-line framework from the outside: most cases build a small command tree, pass
 * it a word list through Execute, and compare the bound variables, the returned error and the
 * captured output. Tree supplies a root with one subcommand for parsing, help and error texts,
 * Kinds a single command with the built-in value kinds, and WordValue a kind defined outside the
 * framework. Table cases build a new tree each time, because bound variables and the flags'
 * changed marks outlive a run. The last test writes Markdown pages into temporary folders and
 * checks what happens to things already there.
 */
#include "cli/cli.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "base/file.h"
#include "base/format.h"

namespace cli {
namespace {

// A root with a persistent flag and a "get" subcommand whose handler records its positional
// arguments, so a test can tell whether it ran and with what. The flags write into the members
// beside the commands.
struct Tree {
  Command root{"tool", "A tool"};
  std::string ns, file, out, err;
  bool yes = false, all = false;
  int32_t count = 0;
  Duration timeout{};
  int32_t verbose = 0;
  Args seen;
  Command* get = nullptr;
  Tree() {
    root.PersistentFlags().Int32(&verbose, "verbose", "", 0, "Verbosity");
    get = root.AddCommand("get NAME", "Get");
    get->args = ExactArgs(1);
    get->Flags().String(&ns, "namespace", "n", "", "Namespace");
    get->Flags().Bool(&yes, "yes", "y", false, "Yes");
    get->Flags().Bool(&all, "all", "A", false, "All");
    get->Flags().Int32(&count, "count", "c", 0, "Count");
    get->Flags().Duration(&timeout, "timeout", "t", 30 * base::Minute, "Timeout");
    // The adder returns the flag's record, which lets the flag be marked required in the same
    // statement. Cases that expect "get" to run must therefore pass a file.
    get->Flags().String(&file, "file", "f", "", "File").required = true;
    // The handlers capture this, so a Tree has to stay at its address; Command's deleted copy
    // constructor keeps Tree from being copied or moved.
    get->run = [this](Command&, const Args& a) {
      seen = a;
      return base::Error();
    };
    root.SetOut([this](std::string_view s) { out += s; });
    root.SetErr([this](std::string_view s) { err += s; });
  }
};

TEST(CliTest, GnuParsing) {
  struct Case {
    Args args;
    std::string ns;
    bool yes;
    int32_t count;
    Args positional;
  };
  // A flag that needs a value takes the next word even if it starts with a dash, so "-c -4" gives
  // -4. In "-yAc7" the booleans y and A use up one letter each and c takes the rest, 7. After "--"
  // the word "-n" is positional. In the last case the 3 after "--verbose" has to be read as that
  // flag's value, or it would be looked up as a command.
  const Case cases[] = {
      {{"get", "-n", "ns1", "-f", "x", "a"}, "ns1", false, 0, {"a"}},
      {{"get", "-nns2", "-fx", "a"}, "ns2", false, 0, {"a"}},
      {{"get", "--namespace=ns3", "--file", "x", "a", "--yes"}, "ns3", true, 0, {"a"}},
      {{"get", "a", "--yes=false", "-f=x", "-c", "-4"}, "", false, -4, {"a"}},
      {{"get", "-yAc7", "-f", "x", "--", "-n"}, "", true, 7, {"-n"}},
      {{"--verbose", "3", "get", "b", "-f", "x"}, "", false, 0, {"b"}},
  };
  for (const auto& c : cases) {
    Tree t;
    base::Error e = t.root.Execute(c.args);
    ASSERT_FALSE(e) << e.Message();
    EXPECT_EQ(t.ns, c.ns);
    EXPECT_EQ(t.yes, c.yes);
    EXPECT_EQ(t.count, c.count);
    EXPECT_EQ(t.seen, c.positional);
  }
}

TEST(CliTest, Errors) {
  struct Case {
    Args args;
    std::string err;
  };
  // The whole error output is compared, so each case also proves that exactly one line is printed
  // and no usage text follows it.
  const Case cases[] = {
      {{"nope"}, "Error: unknown command \"nope\" for \"tool\"\n"},
      {{"get", "-f", "x"}, "Error: \"tool get\" requires exactly 1 argument, received 0\n"},
      {{"get", "a"}, "Error: required flag \"file\" not set\n"},
      {{"get", "a", "-f", "x", "-c", "many"},
       "Error: invalid argument \"many\" for \"-c, --count\" flag: not a 32-bit integer\n"},
      {{"get", "a", "-f", "x", "--timeout", "5x"},
       "Error: invalid argument \"5x\" for \"-t, --timeout\" flag: time: unknown unit \"x\" in duration \"5x\"\n"},
      {{"get", "a", "--bogus"}, "Error: unknown flag: --bogus\n"},
      {{"get", "a", "-f"}, "Error: flag needs an argument: 'f' in -f\n"},
      // What the user typed is shown, not obeyed by the terminal.
      {{"no\x1b[2Jpe\u202e"}, "Error: unknown command \"no\\x1b[2Jpe\\u202e\" for \"tool\"\n"},
      {{"get", "a", "--bo\rgus"}, "Error: unknown flag: --bo\\rgus\n"},
  };
  for (const auto& c : cases) {
    Tree t;
    // An error converts to true when it is set, so this expects Execute to return the failure as
    // well as print it.
    EXPECT_TRUE(t.root.Execute(c.args));
    EXPECT_EQ(t.err, c.err);
  }
}

TEST(CliTest, DurationFlag) {
  Tree t;
  ASSERT_FALSE(t.root.Execute({"get", "a", "-f", "x", "-t", "2h30m10s"}));
  EXPECT_EQ(t.timeout, 2 * base::Hour + 30 * base::Minute + 10 * base::Second);
  // The current value follows the variable, while def_value keeps the default's text from when the
  // flag was added.
  EXPECT_EQ(t.get->Flags().Lookup("timeout")->Value(), "2h30m10s");
  EXPECT_EQ(t.get->Flags().Lookup("timeout")->def_value, "30m0s");
}

TEST(CliTest, HelpAndUsageLines) {
  Tree t;
  // Neither the argument nor the required file is given, yet no error comes back: a request for
  // help is answered before those checks, and the handler does not run.
  ASSERT_FALSE(t.root.Execute({"get", "--help"}));
  // The expected text is exactly 44 characters long, so this compares the start of the help. With
  // no long help set, it opens with the short one.
  EXPECT_EQ(t.out.substr(0, 44), "Get\n\nUsage:\n  tool get NAME [flags]\n\nFlags:\n");
  EXPECT_NE(t.out.find("  -t, --timeout duration   Timeout (default 30m0s)\n"), std::string::npos);
  EXPECT_NE(t.out.find("  -h, --help               help for get\n"), std::string::npos);
  EXPECT_NE(t.out.find("Global Flags:\n      --verbose int32   Verbosity\n"), std::string::npos);
  EXPECT_TRUE(t.seen.empty());
}

TEST(CliTest, GroupPrintsHelpAndLocalFlagShadowsInherited) {
  Tree t;
  bool local_verbose = false;
  auto* group = t.root.AddCommand("grp", "Group");
  auto* leaf = group->AddCommand("leaf", "Leaf");
  leaf->Flags().Bool(&local_verbose, "verbose", "V", false, "Local verbose");
  leaf->run = [](Command&, const Args&) { return base::Error(); };
  // A command without a handler prints its help and counts as a success.
  ASSERT_FALSE(t.root.Execute({"grp"}));
  // The name column is at least 11 wide: "leaf" is padded with 7 blanks, and one more separates it
  // from the help text.
  EXPECT_NE(t.out.find("Available Commands:\n  leaf        Leaf\n"), std::string::npos);
  ASSERT_FALSE(t.root.Execute({"grp", "leaf", "--verbose"}));
  EXPECT_TRUE(local_verbose);
  // The root's flag of the same name is an int32; it stays at 0 because the leaf's boolean took
  // the word.
  EXPECT_EQ(t.verbose, 0);
  EXPECT_TRUE(leaf->InheritedFlags().empty());
  // The previous run left the variable true on this same tree, so the false below can only come
  // from parsing the attached value.
  ASSERT_FALSE(t.root.Execute({"grp", "leaf", "-V=false"}));
  EXPECT_FALSE(local_verbose);
}

// One command with a flag of every built-in kind.
struct Kinds {
  Command root{"tool", "A tool"};
  std::vector<std::string> slice, array;
  std::map<std::string, std::string> labels;
  std::string format;
  int verbosity = 0;
  int64_t big = 0;
  std::string err;
  // The slice and labels flags start with defaults that are not empty, so the tests can tell
  // replacing a default from adding to it.
  Kinds() {
    auto& f = root.Flags();
    f.StringSlice(&slice, "slice", "s", {"a", "b"}, "Slice");
    f.StringArray(&array, "array", "a", {}, "Array");
    f.StringToString(&labels, "labels", "l", {{"k", "v"}}, "Labels");
    f.Enum(&format, "format", "o", "table", {"yaml", "json", "table"}, "Format");
    f.Count(&verbosity, "verbosity", "v", "Verbosity");
    f.Int64(&big, "big", "", 0, "Big");
    root.run = [](Command&, const Args&) { return base::Error(); };
    root.SetOut([](std::string_view) {});
    root.SetErr([this](std::string_view s) { err += s; });
  }
};

TEST(CliTest, BuiltInKinds) {
  struct Case {
    Args args;
    std::string flag, value;
  };
  // For the slice, "x,y" replaces the default [a,b] and the later "z" is appended, giving [x,y,z].
  // For the labels, "b=3,c=" overwrites b, adds c with an empty value and keeps a; only the first
  // "=" splits a pair, so "x=1=2" maps x to "1=2". The last value is the smallest 64-bit integer.
  const Case cases[] = {
      {{}, "slice", "[a,b]"},
      {{"-s", "x,y", "--slice=z"}, "slice", "[x,y,z]"},
      {{"-s", "\"p,q\",r"}, "slice", "[\"p,q\",r]"},
      {{"-s", ""}, "slice", "[]"},
      {{"-a", "x,y", "-a", "z"}, "array", "[\"x,y\",z]"},
      {{}, "labels", "[k=v]"},
      {{"-l", "b=2,a=1", "--labels", "b=3,c="}, "labels", "[a=1,b=3,c=]"},
      {{"-l", "x=1=2"}, "labels", "[x=1=2]"},
      {{"-o", "json"}, "format", "json"},
      {{}, "format", "table"},
      {{"-vvv"}, "verbosity", "3"},
      {{"-v", "--verbosity", "-v"}, "verbosity", "3"},
      {{"-vv", "--verbosity=7"}, "verbosity", "7"},
      {{"--big", "-9223372036854775808"}, "big", "-9223372036854775808"},
  };
  for (const auto& c : cases) {
    Kinds k;
    base::Error e = k.root.Execute(c.args);
    ASSERT_FALSE(e) << e.Message();
    Flag* f = k.root.Flags().Lookup(c.flag);
    EXPECT_EQ(f->Value(), c.value) << c.flag;
    // Each case with arguments sets the very flag it inspects, so changed must be true there and
    // false for the cases that show a default.
    EXPECT_EQ(f->changed, !c.args.empty()) << c.flag;
  }
  // One run with several kinds mixed, checked through the variables themselves instead of their
  // text form.
  Kinds k;
  ASSERT_FALSE(k.root.Execute({"-s", "x", "-s", "y,z", "-a", "one", "-l", "p=q", "-vv"}));
  EXPECT_EQ(k.slice, (std::vector<std::string>{"x", "y", "z"}));
  EXPECT_EQ(k.array, (std::vector<std::string>{"one"}));
  EXPECT_EQ(k.labels, (std::map<std::string, std::string>{{"p", "q"}}));
  EXPECT_EQ(k.verbosity, 2);
}

TEST(CliTest, BuiltInKindErrors) {
  struct Case {
    Args args;
    std::string err;
  };
  // 9223372036854775808 is one more than the largest 64-bit integer. The last three values start
  // with whitespace characters that C's strtoll would skip; here they must be refused.
  const Case cases[] = {
      {{"-s", "\"open"}, "invalid argument \"\"open\" for \"-s, --slice\" flag: unterminated quoted field"},
      {{"-s", "a\"b"}, "invalid argument \"a\"b\" for \"-s, --slice\" flag: bare quote in a field"},
      {{"-l", "a=1,b"}, "invalid argument \"a=1,b\" for \"-l, --labels\" flag: \"b\" must be formatted as key=value"},
      {{"-o", "xml"}, "invalid argument \"xml\" for \"-o, --format\" flag: must be one of: yaml, json, table"},
      {{"--verbosity=-1"}, "invalid argument \"-1\" for \"-v, --verbosity\" flag: not a count (a number from 0)"},
      {{"--big", "9223372036854775808"}, "invalid argument \"9223372036854775808\" for \"--big\" flag: not a 64-bit integer"},
      {{"--big", "\r5"}, "invalid argument \"\r5\" for \"--big\" flag: not a 64-bit integer"},
      {{"--big", "\f5"}, "invalid argument \"\f5\" for \"--big\" flag: not a 64-bit integer"},
      {{"--verbosity=\v2"}, "invalid argument \"\v2\" for \"-v, --verbosity\" flag: not a count (a number from 0)"},
  };
  for (const auto& c : cases) {
    Kinds k;
    base::Error e = k.root.Execute(c.args);
    ASSERT_TRUE(e);
    // The returned message holds the typed value unescaped; escaping happens only in the printed
    // line.
    EXPECT_EQ(e.Message(), c.err);
    // The printed line shows the value's control characters escaped.
    EXPECT_EQ(k.err, "Error: " + base::EscapeTerminal(c.err) + "\n");
  }
}

TEST(CliTest, BuiltInKindUsages) {
  Kinds k;
  // The longest flag column, "  -l, --labels stringToString", is 29 characters, so with 3 blanks
  // the help texts start after 32. A flag without a shorthand is indented by 6 to keep the names
  // aligned. Only the string kind has its default in quotes.
  EXPECT_EQ(FlagSet::Usages(k.root.Flags().Sorted()),
            "  -a, --array stringArray       Array\n"
            "      --big int64               Big\n"
            "  -o, --format string           Format (default \"table\")\n"
            "  -l, --labels stringToString   Labels (default [k=v])\n"
            "  -s, --slice strings           Slice (default [a,b])\n"
            "  -v, --verbosity count         Verbosity\n");
}

// A kind the framework does not know: a comma-free upper-case word that may
// be given without a value.
class WordValue : public FlagValue {
 public:
  explicit WordValue(std::string* p) : p_(p) {}
  base::Error Set(std::string_view text) override {
    // The whole text is checked before anything is stored, so a refused word leaves the variable
    // as it was; an empty text passes.
    for (char c : text)
      if (c < 'A' || c > 'Z') return base::Error("not an upper-case word");
    *p_ = std::string(text);
    return base::Error();
  }
  std::string String() const override { return *p_; }
  std::string Type() const override { return "word"; }

 private:
  std::string* p_;
};

TEST(CliTest, OpenValueKind) {
  struct Case {
    Args args;
    std::string word;
    Args positional;
    std::string err;
  };
  // Because the flag has a text for use without a value, it does not take the next word: "--word
  // ABC pos" stores ANY and leaves ABC as a positional argument. A value has to be attached with
  // "=". In the failing case the variable keeps START and the handler does not run.
  const Case cases[] = {
      {{"--word=ABC", "pos"}, "ABC", {"pos"}, ""},
      {{"--word", "ABC", "pos"}, "ANY", {"ABC", "pos"}, ""},
      {{"-w"}, "ANY", {}, ""},
      {{"-w=XY"}, "XY", {}, ""},
      {{"--word=abc"}, "START", {}, "Error: invalid argument \"abc\" for \"-w, --word\" flag: not an upper-case word\n"},
  };
  for (const auto& c : cases) {
    Command root("tool", "A tool");
    std::string word = "START", err;
    Args seen;
    // Var takes the default from the value's text at this moment, so word must already hold START.
    Flag& f = root.Flags().Var(std::make_shared<WordValue>(&word), "word", "w", "A word");
    f.no_opt_value = "ANY";
    root.run = [&](Command&, const Args& a) {
      seen = a;
      return base::Error();
    };
    root.SetErr([&](std::string_view s) { err += s; });
    EXPECT_EQ(static_cast<bool>(root.Execute(c.args)), !c.err.empty());
    EXPECT_EQ(word, c.word);
    EXPECT_EQ(err, c.err);
    EXPECT_EQ(f.def_value, "START");
    EXPECT_EQ(FlagSet::Usages({&f}), "  -w, --word word   A word (default START)\n");
    EXPECT_EQ(seen, c.positional);
  }
}

// Whatever sits at a page's path is replaced by the page; a link planted
// there is not followed, and a folder there fails with one line.
TEST(CliTest, MarkdownPagesReplaceWhatSitsAtTheirPath) {
  // What is put at the page's path before the pages are generated: a link to an existing file, a
  // link to a missing one, an older page, or a folder.
  enum Planted { kLinkToFile, kDanglingLink, kOldPage, kFolder };
  for (Planted planted : {kLinkToFile, kDanglingLink, kOldPage, kFolder}) {
    auto dir = base::MkdirTemp("", "cli-docs-");
    ASSERT_TRUE(dir.ok());
    auto outside = base::MkdirTemp("", "cli-outside-");
    ASSERT_TRUE(outside.ok());
    const std::string page = *dir + "/tool_get.md", target = *outside + "/target";
    if (planted == kLinkToFile) {
      ASSERT_FALSE(base::WriteFile(target, "precious", 0644));
    }
    if (planted == kLinkToFile || planted == kDanglingLink) {
      ASSERT_EQ(::symlink(target.c_str(), page.c_str()), 0);
    }
    if (planted == kOldPage) {
      ASSERT_FALSE(base::WriteFile(page, "old", 0600));
    }
    if (planted == kFolder) {
      ASSERT_FALSE(base::Mkdir(page, 0755));
    }

    Tree t;
    base::Error e = GenMarkdownTree(t.root, *dir, [](const std::string& s) { return s; });
    if (planted == kFolder) {
      ASSERT_TRUE(e);
      EXPECT_EQ(e.Message().find('\n'), std::string::npos) << e.Message();
      EXPECT_NE(e.Message().find(page), std::string::npos) << e.Message();
      EXPECT_TRUE(base::IsDir(page));
    } else {
      ASSERT_FALSE(e) << e.Message();
      // Lstat reports on the path itself and not on a link's target, so a regular file here proves
      // the link was replaced.
      auto info = base::Lstat(page);
      ASSERT_TRUE(info.ok());
      EXPECT_TRUE(info->is_regular) << planted;
      // The old page was created with mode 0600; finding 0644 shows that its mode was not carried
      // over.
      EXPECT_EQ(info->mode, 0644u) << planted;
      auto text = base::ReadFile(page);
      ASSERT_TRUE(text.ok());
      EXPECT_EQ(text->rfind("## tool get\n", 0), 0u) << planted;
    }
    // The link's target is untouched: still there with its text, or still absent.
    auto kept = base::ReadFile(target);
    // Writing through the dangling link would have created the target, so a target that can be
    // read is expected only where the test made one.
    EXPECT_EQ(kept.ok(), planted == kLinkToFile) << planted;
    if (kept.ok()) {
      EXPECT_EQ(*kept, "precious");
    }
    // No temporary file is left behind.
    auto names = base::ReadDir(*dir);
    ASSERT_TRUE(names.ok());
    // This runs for the folder case too, so a failed write must also clean up after itself.
    for (const auto& n : *names) EXPECT_EQ(n.find(".tmp"), std::string::npos) << n;
    EXPECT_FALSE(base::RemoveAll(*dir));
    EXPECT_FALSE(base::RemoveAll(*outside));
  }
}

}  // namespace
}  // namespace cli
