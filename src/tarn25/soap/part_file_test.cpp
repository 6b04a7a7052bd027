/*
 * Runs PartFile against real folders and checks both what the path holds afterwards and that no
 * temporary is left beside it.
 */
#include "tarn25/soap/part_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace tarn25::soap {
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
      // The block destroys the PartFile before the folder is listed, because after a failed
      // transfer the guard removes the temporary.
      PartFile f(path);
      for (const std::string& p : c.pieces) ASSERT_FALSE(f.Write(p)) << c.name;
      // Without a piece nothing has called Open yet, so there is no temporary to look at.
      if (!c.pieces.empty()) {
        std::vector<std::string> names = *base::ReadDir(*dir);
        ASSERT_EQ(names.size(), 2u) << c.name;
        // The temporary is listed first, as '.' sorts before the 'o' of out.bin.
        EXPECT_TRUE(names[0].starts_with(".out.bin.part-")) << names[0];
        struct stat st;
        ASSERT_EQ(::stat((*dir + "/" + names[0]).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u) << c.name;
      }
      base::Error err = f.Finish(c.fail ? base::Error("broken pipe") : base::Error());
      EXPECT_EQ(err.Message(), c.fail ? "broken pipe" : "") << c.name;
    }
    EXPECT_EQ(*base::ReadDir(*dir), std::vector<std::string>{"out.bin"}) << c.name;
    EXPECT_EQ(*base::ReadFile(path), c.want) << c.name;
    EXPECT_FALSE(base::RemoveAll(*dir));
  }
}

TEST(PartFile, AFolderThatIsNotThereFailsTheOpen) {
  PartFile f("/nonexistent-part-file-dir/out.bin");
  base::Error err = f.Open();
  ASSERT_TRUE(err);
  EXPECT_TRUE(err.Message().starts_with("open /nonexistent-part-file-dir/.out.bin.part-")) << err.Message();
  EXPECT_FALSE(f.IsOpen());
  // With no file held, Finish tries Open again and returns its failure.
  EXPECT_TRUE(f.Finish(base::Error()));
}

}  // namespace
}  // namespace tarn25::soap
