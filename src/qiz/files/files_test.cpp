#include "qiz/files/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "base/base64.h"
#include "base/file.h"
#include "http/testing/hostile_server.h"
#include "http/testing/pki.h"

namespace qiz::files {
namespace {

// A scratch folder inside the build tree.
class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* b = std::getenv("QEL_BUILD_DIR");
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    root_ = std::string(b ? b : std::string(cwd) + "/build") + "/qiz_files_test_" + std::to_string(getpid());
    ASSERT_EQ(system(("rm -rf " + root_ + " && mkdir -p " + root_).c_str()), 0);
  }
  void TearDown() override { (void)system(("rm -rf " + root_).c_str()); }
  void Write(const std::string& rel, const std::string& data) {
    std::string p = root_ + "/" + rel;
    ASSERT_EQ(system(("mkdir -p $(dirname " + p + ")").c_str()), 0);
    ASSERT_FALSE(base::WriteFile(p, data, 0644));
  }
  std::string root_;
};

TEST_F(FilesTest, SortsEachArgumentAndNumbersInOrder) {
  Write("d/b.yml", "b");
  Write("d/a/c.yml", "c");
  Write("d/a.star", "s");
  Write("z.yml", "z");
  auto files = NewSortedFilesFromPaths({root_ + "/z.yml", "named.yml=" + root_ + "/d"}, {});
  ASSERT_TRUE(files.ok()) << files.error().Message();
  std::vector<std::string> got;
  for (const auto& f : *files) got.push_back(std::to_string(f->order()) + ":" + f->RelativePath());
  EXPECT_EQ(got, (std::vector<std::string>{"1:z.yml", "2:a.star", "3:a/c.yml", "4:b.yml"}));
  EXPECT_EQ(*(*files)[2]->Bytes(), "c");
  EXPECT_TRUE(*(*files)[0]->OrderLess(*(*files)[1]));
}

TEST_F(FilesTest, Errors) {
  Write("a.yml", "x");
  struct Case {
    std::vector<std::string> args;
    std::string want;
  };
  const Case cases[] = {
      {{"a=b=c"}, "Expected file 'a=b=c' to only have single '=' sign to for relative path assignment"},
      {{root_ + "/missing.yml"}, "Checking file '" + root_ + "/missing.yml': lstat " + root_ +
                                     "/missing.yml: no such file or directory"},
  };
  for (const auto& c : cases) {
    auto r = NewSortedFilesFromPaths(c.args, {});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().Message(), c.want);
  }
}

TEST_F(FilesTest, SymlinkPolicy) {
  Write("in/target.yml", "t");
  ASSERT_EQ(symlink((root_ + "/in/target.yml").c_str(), (root_ + "/link.yml").c_str()), 0);
  auto refused = NewSortedFilesFromPaths({root_ + "/link.yml"}, {});
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().Message().find("to be allowed, but was not"), std::string::npos)
      << refused.error().Message();
  for (const std::string& dir : {root_ + "/in", std::string("/")}) {
    auto ok = NewSortedFilesFromPaths({root_ + "/link.yml"}, {.AllowAll = false, .AllowedDirs = {dir}});
    ASSERT_TRUE(ok.ok()) << dir << ": " << ok.error().Message();
    EXPECT_EQ(*(*ok)[0]->Bytes(), "t");
  }
  auto prefix = NewSortedFilesFromPaths({root_ + "/link.yml"}, {.AllowAll = false, .AllowedDirs = {root_ + "/i"}});
  EXPECT_FALSE(prefix.ok());
}

// Links are followed one element at a time. A link to a process's anonymous
// pipe is allowed, also through further links; any other failure names the
// element that failed.
TEST_F(FilesTest, SymlinkResolution) {
  Write("in/target.yml", "t");
  ASSERT_EQ(mkdir((root_ + "/in/sub").c_str(), 0755), 0);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_EQ(write(fds[1], "a: 1\n", 5), 5);
  close(fds[1]);
  const std::string pipe_fd = "/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(fds[0]);
  const std::pair<std::string, std::string> links[] = {
      {"pipe.yml", pipe_fd},           {"chain.yml", "pipe.yml"},
      {"self.yml", "/proc/self/fd/" + std::to_string(fds[0])},
      {"dangling.yml", root_ + "/missing.yml"}, {"twice.yml", "dangling.yml"},
      {"deep.yml", root_ + "/nodir/x.yml"},     {"notdir.yml", root_ + "/in/target.yml/x"},
      {"loop1.yml", "loop2.yml"},               {"loop2.yml", "loop1.yml"},
      {"rawpipe.yml", "pipe:[123]"},            {"up.yml", "in/sub/../target.yml"},
      {"sub", "in/sub"},
  };
  for (const auto& [name, to] : links) ASSERT_EQ(symlink(to.c_str(), (root_ + "/" + name).c_str()), 0) << name;

  for (const char* name : {"pipe.yml", "chain.yml", "self.yml"}) {
    auto ok = NewSortedFilesFromPaths({root_ + "/" + name}, {});
    EXPECT_TRUE(ok.ok()) << name << ": " << ok.error().Message();
  }
  auto read = NewSortedFilesFromPaths({root_ + "/chain.yml"}, {});
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(*(*read)[0]->Bytes(), "a: 1\n");
  close(fds[0]);

  const std::pair<const char*, std::string> refused[] = {
      {"dangling.yml", "lstat " + root_ + "/missing.yml: no such file or directory"},
      {"twice.yml", "lstat " + root_ + "/missing.yml: no such file or directory"},
      {"deep.yml", "lstat " + root_ + "/nodir: no such file or directory"},
      {"notdir.yml", "lstat " + root_ + "/in/target.yml/x: not a directory"},
      {"loop1.yml", "too many levels of symbolic links"},
      {"rawpipe.yml", "lstat " + root_ + "/pipe:[123]: no such file or directory"},
  };
  for (const auto& [name, want] : refused) {
    std::string link = root_ + "/" + name;
    auto r = NewSortedFilesFromPaths({link}, {});
    ASSERT_FALSE(r.ok()) << name;
    EXPECT_TRUE(r.error().Message().starts_with("Checking symlink file '" + link + "': Eval symlink: ")) << r.error().Message();
    EXPECT_NE(r.error().Message().find(want), std::string::npos) << name << ": " << r.error().Message();
  }

  // ".." after a link is the parent of its target; a relative path stays relative.
  EXPECT_EQ(*EvalSymlinks(root_ + "/up.yml"), root_ + "/in/target.yml");
  EXPECT_EQ(*EvalSymlinks(root_ + "/sub/../target.yml"), root_ + "/in/target.yml");
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(root_.c_str()), 0);
  EXPECT_EQ(*EvalSymlinks("up.yml"), "in/target.yml");
  EXPECT_EQ(*EvalSymlinks("./in/../up.yml"), "in/target.yml");
  ASSERT_EQ(chdir(cwd), 0);
}

// Standard input is read to its end, whatever its size and bytes.
TEST_F(FilesTest, StandardInput) {
  std::string data;
  for (int i = 0; i < 200000; ++i) data.push_back(static_cast<char>(i * 7));
  Write("stdin.bin", data);
  ASSERT_NE(std::freopen((root_ + "/stdin.bin").c_str(), "rb", stdin), nullptr);
  base::Result<std::string> got = NewStdinSource()->Bytes();
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_EQ(*got, data);
}

TEST(Files, TypesAndMarks) {
  struct Case {
    const char* rel;
    Type type;
    bool library, tmpl, output;
  };
  const Case cases[] = {
      {"x.lib.yml", Type::kYAML, true, false, false}, {"x.yml", Type::kYAML, false, true, true},
      {"lib.yml", Type::kYAML, false, true, true},    {"x.star", Type::kStarlark, true, false, false},
      {"x.json", Type::kUnknown, false, false, false}, {"d/n.txt", Type::kText, false, true, true},
  };
  for (const auto& c : cases) {
    auto f = File::NewFileFromSource(std::make_shared<HTTPSource>(std::string("https://h/") + c.rel));
    ASSERT_TRUE(f.ok());
    (*f)->MarkRelativePath(c.rel);
    EXPECT_EQ((*f)->Type(), c.type) << c.rel;
    EXPECT_EQ((*f)->IsLibrary(), c.library) << c.rel;
    EXPECT_EQ((*f)->IsTemplate(), c.tmpl) << c.rel;
    EXPECT_EQ((*f)->IsForOutput(), c.output) << c.rel;
  }
  auto f = *File::NewFileFromSource(std::make_shared<HTTPSource>("https://h/a.yml"));
  f->MarkType(Type::kYAML);
  f->MarkTemplate(false);
  EXPECT_FALSE(f->IsTemplate());
  EXPECT_TRUE(f->IsForOutput());
  File unordered = *f;
  EXPECT_EQ(unordered.OrderLess(*f).error().Message(), "Missing file order assignment");
}

TEST(Files, URLs) {
  const std::pair<const char*, const char*> rel[] = {
      {"https://h/dir/", "dir"}, {"https://h/x.yml?raw", "x.yml?raw"}, {"", "."}};
  for (const auto& [url, want] : rel) EXPECT_EQ(*HTTPSource(url).RelativePath(), want) << url;
  struct {
    std::string_view in, want;
  } redacted[] = {
      {"https://user:secret@h/x.yml", "https://xxxxx@h/x.yml"},
      {"https://h/x.yml", "https://h/x.yml"},
      {"https://h/a@b", "https://h/a@b"},  // an "@" in the path is no user information
      {"https://u:p@w@h?q=@", "https://xxxxx@h?q=@"},
      // Any text: what follows the first "://" is read whatever stands before it.
      {"1x://user:secret@h/x", "1x://xxxxx@h/x"},
      {"see x y://user:secret@h", "see x y://xxxxx@h"},
      {"://user:secret@h", "://xxxxx@h"},
  };
  for (const auto& c : redacted) EXPECT_EQ(RedactURL(c.in), c.want) << c.in;
  EXPECT_EQ(HTTPSource("https://u:p@h/a").Description(), "HTTP URL 'https://xxxxx@h/a'");

  // A query's "=" stays in the URL; name=URL still names the file.
  SetHTTPFetcher([](const std::string& url) -> base::Result<std::string> { return "body of " + url; });
  auto files = NewSortedFilesFromPaths({"https://h/x.yml?a=b", "n.yml=https://h/y"}, {});
  ASSERT_TRUE(files.ok()) << files.error().Message();
  EXPECT_EQ((*files)[0]->RelativePath(), "x.yml?a=b");
  EXPECT_EQ(*(*files)[0]->Bytes(), "body of https://h/x.yml?a=b");
  EXPECT_EQ((*files)[1]->RelativePath(), "n.yml");
  SetHTTPFetcher(nullptr);
}

TEST_F(FilesTest, OutputFiles) {
  OutputFile ok("sub/dir/o.yml", "data", Type::kYAML);
  ASSERT_FALSE(ok.Create(root_ + "/out"));
  EXPECT_EQ(*base::ReadFile(root_ + "/out/sub/dir/o.yml"), "data");
  struct stat st;
  ASSERT_EQ(stat((root_ + "/out/sub/dir/o.yml").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat((root_ + "/out/sub").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  for (const char* bad : {"../x.yml", "/etc/x.yml", "a/../../x"}) {
    EXPECT_TRUE(OutputFile(bad, "", Type::kYAML).Create(root_ + "/out")) << bad;
  }
}

TEST(Files, Paths) {
  auto [pieces, base] = SplitPath("a/b/c.yml");
  EXPECT_EQ(pieces, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(base, "c.yml");
  EXPECT_TRUE(SplitPath("c.yml").first.empty());
  EXPECT_EQ(JoinPath({"a", "b"}), "a/b");
  EXPECT_EQ(StripRootPath(MakeRootPath("x")), "x");
}


// The built-in fetcher against a local HTTPS server whose CA the system does
// not trust: verification stays on and URL credentials never show.
TEST(Files, HTTPFetchChecks) {
  auto pki = http::testing::MakePki();
  ASSERT_TRUE(pki.ok()) << pki.error().Message();
  auto server = http::testing::Server::Start(*pki);
  ASSERT_TRUE(server.ok()) << server.error().Message();
  std::unique_ptr<http::testing::Server> stop(*server);
  std::string port = std::to_string((*server)->port());
  const std::pair<std::string, std::string> cases[] = {
      {"https://127.0.0.1:" + port + "/echo", "Requesting URL 'https://127.0.0.1:" + port + "/echo': "},
      {"https://me:s%65cret@127.0.0.1:" + port + "/echo", "Requesting URL 'https://xxxxx@127.0.0.1:" + port + "/echo': "},
      {"ftp://127.0.0.1/x", "Requesting URL 'ftp://127.0.0.1/x': unsupported scheme"},
  };
  for (const auto& [url, prefix] : cases) {
    auto body = HTTPSource(url).Bytes();
    ASSERT_FALSE(body.ok()) << url;
    std::string msg = body.error().Message();
    EXPECT_EQ(msg.rfind(prefix, 0), 0u) << msg;
    EXPECT_EQ(msg.find("secret"), std::string::npos) << msg;
    EXPECT_EQ(msg.find("s%65cret"), std::string::npos) << msg;
    if (url.starts_with("https")) {
      EXPECT_NE(msg.find("certificate"), std::string::npos) << msg;
    }
  }
}

// Credentials in the URL leave it for a Basic authorization header, their
// escapes decoded (a '%' that starts none kept as it is), so that the request
// line and every message name the server alone.
TEST(Files, HTTPFetchSendsCredentialsAsBasicAuthorization) {
  auto server = http::testing::HostileServer::Start(http::testing::HostileServer::kEchoHead);
  ASSERT_TRUE(server.ok()) << server.error().Message();
  const std::string at = "127.0.0.1:" + std::to_string((*server)->port());
  struct Case {
    std::string url;
    std::string request_line;
    std::string authorization;  // empty: none sent
  } cases[] = {
      {"http://" + at + "/x.yml", "GET /x.yml HTTP/1.1", ""},
      {"http://me:s%65cret@" + at + "/x.yml?a=b", "GET /x.yml?a=b HTTP/1.1", "me:secret"},
      {"http://me@" + at, "GET / HTTP/1.1", "me:"},
      {"http://a@b:p%zz:q@" + at + "/y", "GET /y HTTP/1.1", "a@b:p%zz:q"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    base::Result<std::string> head = HTTPSource(c.url).Bytes();
    ASSERT_TRUE(head.ok()) << head.error().Message();
    EXPECT_EQ(head->substr(0, head->find("\r\n")), c.request_line);
    size_t auth = head->find("\r\nAuthorization: Basic ");
    if (c.authorization.empty()) {
      EXPECT_EQ(auth, std::string::npos) << *head;
      continue;
    }
    ASSERT_NE(auth, std::string::npos) << *head;
    size_t from = auth + std::string_view("\r\nAuthorization: Basic ").size();
    base::Result<std::string> pair = base::StdEncoding.Decode(head->substr(from, head->find("\r\n", from) - from));
    ASSERT_TRUE(pair.ok());
    EXPECT_EQ(*pair, c.authorization);
  }
}

}  // namespace
}  // namespace qiz::files
