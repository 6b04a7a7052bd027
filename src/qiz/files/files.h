// Input files of the templating engine: paths, directories, "-" and URLs into
// an ordered set of files with template-tree paths, types and marks.
//
//   auto files = NewSortedFilesFromPaths({"config/", "extra.yml", "name.yml=-"}, SymlinkPolicy{});
//   for (const auto& f : *files) { f->RelativePath(); f->Type(); f->IsTemplate(); }
//
// Each argument's files are sorted by relative path; arguments keep their
// order; files are numbered 1, 2, 3, ... in that final order.
//
// HTTP sources check the response status, have connect and total time limits
// and a size cap, keep TLS verification on, and never show a URL's
// credentials in a message.
//
// Thread-safety: single-threaded; a file set serves one rendering at a time.
#pragma once

#include <sys/stat.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/result.h"

namespace qiz::files {

enum class Type : int { kUnknown = 0, kYAML = 1, kText = 2, kStarlark = 3 };

class Source {
 public:
  virtual ~Source() = default;
  virtual base::Result<std::string> Bytes() = 0;
  virtual std::string Description() const = 0;
  virtual base::Result<std::string> RelativePath() const = 0;
  // The source's default printed form in messages.
  virtual std::string String() const = 0;
};

class StdinSource final : public Source {
 public:
  StdinSource(std::string bytes, base::Error err) : bytes_(std::move(bytes)), err_(std::move(err)) {}
  base::Result<std::string> Bytes() override;
  std::string Description() const override { return "stdin.yml"; }
  base::Result<std::string> RelativePath() const override { return std::string("stdin.yml"); }
  std::string String() const override { return "&{stdin}"; }

 private:
  std::string bytes_;
  base::Error err_;
};
// Reads the whole of standard input now.
std::shared_ptr<StdinSource> NewStdinSource();

class LocalSource final : public Source {
 public:
  LocalSource(std::string path, std::string dir) : path_(std::move(path)), dir_(std::move(dir)) {}
  // A checked symbolic link is read at the target that was checked.
  void SetReadPath(std::string p) { read_path_ = std::move(p); }
  base::Result<std::string> Bytes() override;
  std::string Description() const override;
  base::Result<std::string> RelativePath() const override;
  std::string String() const override { return "&{" + path_ + " " + dir_ + "}"; }

 private:
  std::string path_;
  std::string dir_;
  std::string read_path_;
};

// Fetches a URL's body; the default uses the platform HTTP client.
using HTTPFetcher = std::function<base::Result<std::string>(const std::string& url)>;
void SetHTTPFetcher(HTTPFetcher f);
// The URL with any user information replaced by "xxxxx". Any text is read:
// what follows its first "://" up to "/", "?" or "#" is the authority,
// whatever stands before it (base::CutAuthority would want a scheme there).
std::string RedactURL(std::string_view url);

class HTTPSource final : public Source {
 public:
  explicit HTTPSource(std::string url) : url_(std::move(url)) {}
  base::Result<std::string> Bytes() override;
  std::string Description() const override;
  base::Result<std::string> RelativePath() const override;
  std::string String() const override { return "&{" + RedactURL(url_) + "}"; }

 private:
  std::string url_;
};

class CachedSource final : public Source {
 public:
  explicit CachedSource(std::shared_ptr<Source> src) : src_(std::move(src)) {}
  base::Result<std::string> Bytes() override;
  std::string Description() const override { return src_->Description(); }
  base::Result<std::string> RelativePath() const override { return src_->RelativePath(); }
  std::string String() const override { return src_->String(); }

 private:
  std::shared_ptr<Source> src_;
  bool fetched_ = false;
  std::string bytes_;
  base::Error err_;
};

struct SymlinkPolicy {
  bool AllowAll = false;
  std::vector<std::string> AllowedDirs;
};

// The path with every link on the way followed, one element at a time (so
// ".." after a link is the parent of its target); relative stays relative.
// A failure names the element that failed: "lstat <path so far>: <reason>".
base::Result<std::string> EvalSymlinks(std::string_view path);

class Symlink {
 public:
  explicit Symlink(std::string path) : path_(std::move(path)) {}
  // On success *target holds the resolved target (empty when unresolved).
  base::Error IsAllowed(const SymlinkPolicy& policy, std::string* target = nullptr) const;

 private:
  std::string path_;
};

class File {
 public:
  static base::Result<std::shared_ptr<File>> NewFileFromSource(std::shared_ptr<Source> src);

  std::string Description() const { return src_->Description(); }
  base::Result<std::string> Bytes() const { return src_->Bytes(); }
  const std::string& OriginalRelativePath() const { return rel_path_; }
  void MarkRelativePath(std::string p) { marked_rel_path_ = std::move(p); }
  std::string RelativePath() const { return marked_rel_path_ ? *marked_rel_path_ : rel_path_; }
  void MarkType(Type t) { marked_type_ = t; }
  files::Type Type() const;
  void MarkTemplate(bool b) { marked_template_ = b; }
  bool IsTemplate() const;
  void MarkForOutput(bool b) { marked_for_output_ = b; }
  bool IsForOutput() const;
  bool IsLibrary() const;
  // "Missing file order assignment" when either has no order.
  base::Result<bool> OrderLess(const File& other) const;
  int order() const { return order_; }
  void set_order(int o) { order_ = o; }

 private:
  bool isTemplate() const;
  bool MatchesExt(const std::vector<std::string_view>& exts) const;
  std::shared_ptr<Source> src_;
  std::string rel_path_;
  std::optional<std::string> marked_rel_path_;
  std::optional<files::Type> marked_type_;
  std::optional<bool> marked_template_;
  std::optional<bool> marked_for_output_;
  int order_ = 0;
};

base::Result<std::vector<std::shared_ptr<File>>> NewSortedFilesFromPaths(const std::vector<std::string>& paths,
                                                                         const SymlinkPolicy& policy);
base::Result<std::shared_ptr<LocalSource>> NewRegularFileLocalSource(const std::string& path, const std::string& dir,
                                                                     const struct stat& info,
                                                                     const SymlinkPolicy& policy);

// Template-tree paths.
std::pair<std::vector<std::string>, std::string> SplitPath(std::string_view path);
std::string JoinPath(const std::vector<std::string>& pieces);
inline bool IsRootPath(std::string_view p) { return !p.empty() && p[0] == '/'; }
inline std::string StripRootPath(std::string_view p) { return std::string(p.substr(1)); }
inline std::string MakeRootPath(std::string_view p) { return "/" + std::string(p); }

class OutputFile {
 public:
  OutputFile(std::string rel, std::string data, files::Type t)
      : relative_path_(std::move(rel)), data_(std::move(data)), type_(t) {}
  const std::string& RelativePath() const { return relative_path_; }
  const std::string& Bytes() const { return data_; }
  files::Type Type() const { return type_; }
  // The target below dir; an error when the relative path would leave it.
  base::Result<std::string> Path(const std::string& dir) const;
  // Writes the file (0600) below dir, making missing folders (0700).
  base::Error Create(const std::string& dir) const;

 private:
  std::string relative_path_;
  std::string data_;
  files::Type type_;
};

}  // namespace qiz::files
