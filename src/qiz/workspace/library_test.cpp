/*
 * Builds small library trees from bare relative paths and checks file listing, library and file
 * lookup, and the parsing and matching of library references. Files makes the input for
 * NewRootLibrary, and Listed flattens a library back to paths, so a test compares plain strings on
 * both sides. The failure cases compare whole messages, so a change of wording in the library code
 * must be repeated here.
 */
#include "qiz/workspace/library.h"

#include <gtest/gtest.h>

#include "starlark/containers.h"

namespace qiz::workspace {
namespace {

// Only the relative path and the order differ between these files; all share one source, since the
// tests compare paths and never ask a file for its bytes.
std::vector<std::shared_ptr<files::File>> Files(const std::vector<std::string>& paths) {
  std::vector<std::shared_ptr<files::File>> out;
  for (const auto& p : paths) {
    auto f = *files::File::NewFileFromSource(std::make_shared<files::HTTPSource>("https://h/x"));
    f->MarkRelativePath(p);
    // Orders start at 1: the vector is still empty when the first file is numbered.
    f->set_order(int(out.size() + 1));
    out.push_back(f);
  }
  return out;
}

// Keeps the sequence the library returns, so the comparisons check order as well as content.
std::vector<std::string> Listed(Library& lib) {
  std::vector<std::string> out;
  for (const auto& f : lib.ListAccessibleFiles()) out.push_back(f.RelativePath());
  return out;
}

TEST(Library, ListsOwnFilesFirstAndSkipsPrivate) {
  // Both input orders must give the same list, with the library's own b.yml ahead of a/x.yml from
  // a subdirectory.
  for (const auto& order : {std::vector<std::string>{"b.yml", "a/x.yml"}, {"a/x.yml", "b.yml"}}) {
    auto root = NewRootLibrary(Files(order));
    EXPECT_EQ(Listed(*root), (std::vector<std::string>{"b.yml", "a/x.yml"}));
  }
  auto root = NewRootLibrary(Files({"t.yml", "_qiz_lib/lib1/v.yml", "_qiz_lib/lib1/sub/w.yml", "c/d/e.yml"}));
  EXPECT_EQ(Listed(*root), (std::vector<std::string>{"t.yml", "c/d/e.yml"}));
  auto lib1 = root->FindAccessibleLibrary("lib1");
  ASSERT_TRUE(lib1.ok());
  // Paths are relative to the library asked: _qiz_lib/lib1/sub/w.yml is listed by lib1 as
  // sub/w.yml.
  EXPECT_EQ(Listed(**lib1), (std::vector<std::string>{"v.yml", "sub/w.yml"}));
  EXPECT_NE(root->PrintStr().find("- _qiz_lib (private true)"), std::string::npos) << root->PrintStr();
}

TEST(Library, LookupErrors) {
  // Here lib1 has a private library of its own, while directory a has none; the cases below need
  // both.
  auto root = NewRootLibrary(Files({"t.yml", "_qiz_lib/lib1/v.yml", "_qiz_lib/lib1/_qiz_lib/p/q.yml", "a/c.yml"}));
  struct Case {
    std::function<base::Error()> op;
    const char* want;
  };
  // Brings the differing result types down to one error type. A lookup that wrongly succeeds gives
  // a default error, which is then compared with the wanted text.
  auto err = [](auto r) { return r.ok() ? base::Error() : r.error(); };
  const Case cases[] = {
      {[&] { return err(root->FindAccessibleLibrary("lib1/sub")); },
       "Expected to find library 'lib1/sub', but did not find 'lib1/sub'"},
      {[&] { return err(root->FindAccessibleLibrary("nope")); },
       "Expected to find library 'nope', but did not find 'nope'"},
      {[&] { return err(root->FindAccessibleLibrary("lib1/_qiz_lib")); },
       "Could not load private library 'lib1/_qiz_lib'"},
      {[&] { return err((*root->FindLibrary("a"))->FindAccessibleLibrary("x")); },
       "Could not find private library (directory '_qiz_lib' missing?)"},
      {[&] { return err(root->FindLibrary("_qiz_lib/lib1")); }, "Encountered private library '_qiz_lib'"},
      {[&] { return err(root->FindFile("a/b/c.yml")); },
       "Expected to find file 'a/b/c.yml', but did not: Did not find 'a/b'"},
      {[&] { return err(root->FindFile("z.yml")); },
       "Expected to find file 'z.yml' (hint: only files included via -f flag are available)"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.op().Message(), c.want);
  // The result names the innermost library that holds the file, and the path is relative to that
  // one.
  auto found = root->FindFile("a/c.yml");
  ASSERT_TRUE(found.ok());
  EXPECT_EQ(found->Lib->name(), "a");
  EXPECT_EQ(found->RelativePath(), "c.yml");
}

TEST(LibraryRef, FromStr) {
  struct Case {
    const char* text;
    std::vector<std::pair<std::string, std::string>> want;
    // Null means the text must parse and want is compared; otherwise want is ignored.
    const char* err;
  };
  // A lone "@" still yields one reference, with both parts empty, and not an empty list.
  const Case cases[] = {
      {"@", {{"", ""}}, nullptr},
      {"@a@b~x", {{"a", ""}, {"b", "x"}}, nullptr},
      {"@~x", {{"", "x"}}, nullptr},
      {"@a~", {}, "Expected library alias to not be empty"},
      {"@a~b~c", {}, "Expected library ref to have form: '@path', '@~alias', or '@path~alias', got: '@a~b~c'"},
      {"lib", {}, "Expected library ref to start with '@'"},
      {"", {}, "Expected library ref to not be empty"},
  };
  ref::LibraryRefExtractor x;
  for (const auto& c : cases) {
    auto r = x.FromStr(c.text);
    if (c.err) {
      ASSERT_FALSE(r.ok()) << c.text;
      EXPECT_EQ(r.error().Message(), c.err);
      continue;
    }
    ASSERT_TRUE(r.ok()) << c.text;
    std::vector<std::pair<std::string, std::string>> got;
    for (const auto& ref : *r) got.emplace_back(ref.Path, ref.Alias);
    EXPECT_EQ(got, c.want) << c.text;
  }
}

TEST(LibraryRef, MatchesAndAnnotation) {
  // An empty part of the receiver matches anything, while a part that is set must be equal: lib~x
  // rejects lib~y on the alias alone.
  EXPECT_TRUE((ref::LibraryRef{"", "x"}).Matches({"any", "x"}));
  EXPECT_TRUE((ref::LibraryRef{"lib", ""}).Matches({"lib", "y"}));
  EXPECT_FALSE((ref::LibraryRef{"lib", "x"}).Matches({"lib", "y"}));
  EXPECT_EQ((ref::LibraryRef{"lib", "x"}).AsString(), "lib~x");

  template_::NodeAnnotations anns;
  ref::LibraryRefExtractor x;
  // A missing annotation is no error but an empty list of references.
  EXPECT_TRUE(x.FromAnnotation(anns)->empty());
  anns.Set("library/ref", {starlark::Tuple::Make(std::vector<starlark::Value>{}), {}, nullptr});
  EXPECT_EQ(x.FromAnnotation(anns).error().Message(), "Expected library/ref annotation to have one arg, got 0");
  // Setting the same key again must replace the earlier value, or the argument count error above
  // would come back.
  anns.Set("library/ref", {starlark::Tuple::Make(std::vector<starlark::Value>{starlark::MakeString("x")}), {}, nullptr});
  EXPECT_EQ(x.FromAnnotation(anns).error().Message(), "Annotation library/ref: Expected library ref to start with '@'");
  anns.Set("library/ref", {starlark::Tuple::Make(std::vector<starlark::Value>{starlark::MakeString("@l")}), {}, nullptr});
  EXPECT_EQ((*x.FromAnnotation(anns))[0].Path, "l");
}

}  // namespace
}  // namespace qiz::workspace
