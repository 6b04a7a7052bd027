/*
 * Drives base::PartFile against real files in fresh temporary folders. The table tests make one
 * folder per row, write some pieces, end the writing in the row's way and then compare the
 * folder's whole listing, so a leftover temporary fails a row just as wrong content does. In the
 * first two, the target already holds "old", which shows whether an ending replaced it or left it
 * alone. A PartFile error converts to true, so ASSERT_FALSE around a call means that the call
 * succeeded.
 */
#include "base/part_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

namespace base {
namespace {

TEST(PartFile, ReplacesThePathOnlyWhenTheTransferSucceeded) {
  struct Case {
    const char* name;
    std::vector<std::string> pieces;
    bool fail;
    std::string want;  // the path's content afterwards
  } cases[] = {
      {"pieces", {"ab", "", "cd"}, false, "abcd"},
      {"no byte", {}, false, ""},
      {"failed after bytes", {"ab"}, true, "old"},
      {"failed before a byte", {}, true, "old"},
  };
  for (const Case& c : cases) {
    auto dir = base::MkdirTemp("", "part-file-");
    ASSERT_TRUE(dir.ok());
    std::string path = *dir + "/out.bin";
    ASSERT_FALSE(base::WriteFile(path, "old", 0644));
    {
      PartFile f(path);
      for (const std::string& p : c.pieces) ASSERT_FALSE(f.Write(p)) << c.name;
      // Without a piece no Write has made the temporary yet, so there is nothing to look at before
      // Finish. In the "no byte" row Finish makes it, and the empty file replaces "old".
      if (!c.pieces.empty()) {
        std::vector<std::string> names = *base::ReadDir(*dir);
        // The listing holds the temporary and the untouched target. The checks on names[0] rely on
        // ReadDir giving the name with the leading dot before "out.bin".
        ASSERT_EQ(names.size(), 2u) << c.name;
        EXPECT_TRUE(names[0].starts_with(".out.bin.part-")) << names[0];
        struct stat st;
        ASSERT_EQ(::stat((*dir + "/" + names[0]).c_str(), &st), 0);
        // The temporary has PartFile's default mode, not the 0644 of the file it is about to
        // replace.
        EXPECT_EQ(st.st_mode & 0777, 0600u) << c.name;
      }
      // The writer's own error must come back unchanged, and it also decides that the temporary is
      // removed instead of renamed.
      base::Error err = f.Finish(c.fail ? base::Error("broken pipe") : base::Error());
      EXPECT_EQ(err.Message(), c.fail ? "broken pipe" : "") << c.name;
    }
    EXPECT_EQ(*base::ReadDir(*dir), std::vector<std::string>{"out.bin"}) << c.name;
    EXPECT_EQ(*base::ReadFile(path), c.want) << c.name;
    EXPECT_FALSE(base::RemoveAll(*dir));
  }
}

// The temporary is made beside the target, so a missing folder already shows in Open, and the
// message names the temporary's path. Finish with an empty error must still fail: no error from
// the writer does not mean that a file was made.
TEST(PartFile, AFolderThatIsNotThereFailsTheOpen) {
  PartFile f("/nonexistent-part-file-dir/out.bin");
  base::Error err = f.Open();
  ASSERT_TRUE(err);
  EXPECT_TRUE(err.Message().starts_with("open /nonexistent-part-file-dir/.out.bin.part-")) << err.Message();
  EXPECT_FALSE(f.IsOpen());
  EXPECT_TRUE(f.Finish(base::Error()));
}

// A writer that stops early keeps a file cut back to a length it had, under
// a name of its own; the path and the folder keep nothing else.
TEST(PartFile, KeepsACutBackFileUnderAnotherName) {
  struct Case {
    const char* name;
    PartName part;
    // The length the six bytes "abcdef" are cut back to. With 3, "abc" stays and "XY" lands right
    // behind it at offset 3, giving "abcXY"; a write position left at 6 would leave a gap.
    int64_t cut;
    std::string after;  // written after the cut
    bool fail;
    std::string want;  // the kept file's content; empty with `fail`
  } cases[] = {
      {"cut and written on", {}, 3, "XY", false, "abcXY"},
      {"cut to nothing", {.infix = ".", .suffix = ".part", .length = 8, .alphabet = "0123456789abcdef"}, 0, "", false,
       ""},
      {"failed after the cut", {}, 2, "", true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto dir = MkdirTemp("", "part-file-");
    ASSERT_TRUE(dir.ok());
    const std::string path = *dir + "/out.bin";
    const std::string kept = *dir + "/out.incomplete.bin";
    ASSERT_FALSE(WriteFile(path, "old", 0644));
    {
      PartFile f(path, c.part);
      ASSERT_FALSE(f.Write("abcdef"));
      // Taken while the temporary exists, since TempPath is empty after the ending.
      const std::string temp = BaseName(f.TempPath());
      const std::string prefix = ".out.bin" + std::string(c.part.infix);
      EXPECT_TRUE(temp.starts_with(prefix) && temp.ends_with(c.part.suffix)) << temp;
      // The default name has 14 + 6 + 0 = 20 characters: ".out.bin.part-", six drawn symbols and
      // no suffix. The second row's has 9 + 8 + 5 = 22.
      EXPECT_EQ(temp.size(), prefix.size() + c.part.length + c.part.suffix.size()) << temp;
      ASSERT_FALSE(f.Truncate(c.cut));
      ASSERT_FALSE(f.Write(c.after));
      base::Error err = f.FinishAs(c.fail ? base::Error("interrupted") : base::Error(), kept);
      EXPECT_EQ(err.Message(), c.fail ? "interrupted" : "");
      EXPECT_TRUE(f.TempPath().empty());
    }
    std::vector<std::string> want = {"out.bin"};
    if (!c.fail) want.push_back("out.incomplete.bin");
    // The expected names are in sorted order, "out.bin" before "out.incomplete.bin". After a
    // failure only the first is left.
    ASSERT_EQ(*ReadDir(*dir), want);
    // Holds in the successful rows too, because FinishAs renames over the other name and leaves
    // the constructor's path alone.
    EXPECT_EQ(*ReadFile(path), "old");
    if (!c.fail) {
      EXPECT_EQ(*ReadFile(kept), c.want);
      EXPECT_EQ(Stat(kept)->mode, 0600u);
    }
    EXPECT_FALSE(RemoveAll(*dir));
  }
}

// Once finished or aborted, a write reaches no file: it fails and the
// folder stays as the ending left it.
TEST(PartFile, NothingIsWrittenAfterTheEnd) {
  struct Case {
    const char* name;
    // Ends the writing in the row's way. The folder is passed in because it is made only inside
    // the loop, after the table.
    std::function<base::Error(PartFile&, const std::string& dir)> end;
    std::vector<std::string> left;
  } cases[] = {
      {"finished", [](PartFile& f, const std::string&) { return f.Finish({}); }, {"out.bin"}},
      {"finished as another", [](PartFile& f, const std::string& d) { return f.FinishAs({}, d + "/kept.bin"); },
       {"kept.bin"}},
      {"aborted", [](PartFile& f, const std::string&) { f.Abort(); return base::Error(); }, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto dir = MkdirTemp("", "part-file-");
    ASSERT_TRUE(dir.ok());
    PartFile f(*dir + "/out.bin");
    ASSERT_FALSE(f.Write("ab"));
    ASSERT_FALSE(c.end(f, *dir));
    EXPECT_FALSE(f.IsOpen());
    base::Error err = f.Write("cd");
    // The message names the target path, as the temporary no longer exists by then.
    EXPECT_EQ(err.Message(), "open " + *dir + "/out.bin: the file was already finished");
    EXPECT_TRUE(f.Finish({}));
    // Here no file stood at the path beforehand, so an abort leaves the folder empty, and FinishAs
    // leaves only the other name.
    EXPECT_EQ(*ReadDir(*dir), c.left);
    for (const std::string& name : c.left) EXPECT_EQ(*ReadFile(*dir + "/" + name), "ab");
    EXPECT_FALSE(RemoveAll(*dir));
  }
}

}  // namespace
}  // namespace base
