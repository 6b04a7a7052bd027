// The library tree of a rendering: every directory of the input files'
// relative paths is a library; a directory named "_qiz_lib" is a private
// library that only the library directly above it reaches by name.
//
//   auto root = NewRootLibrary(files);
//   for (const auto& f : root->ListAccessibleFiles()) f.RelativePath();   // private libraries left out
//   auto lib = root->FindAccessibleLibrary("helpers");                    // _qiz_lib/helpers
//
// Library references (ref::LibraryRef) name the private library a
// data-values or schema document is meant for: "@lib", "@~alias",
// "@lib~alias", chained as "@lib1@lib2".
//
// Thread-safety: single-threaded; lookups never change the tree.
#pragma once

#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "qiz/files/files.h"
#include "qiz/template/annotations.h"

namespace qiz::workspace {

inline constexpr std::string_view kPrivateLibraryName = "_qiz_lib";

class Library;

struct FileInLibrary {
  std::shared_ptr<files::File> File;
  Library* Lib = nullptr;
  std::vector<Library*> parentLibraries;
  std::string RelativePath() const;
};

class Library {
 public:
  Library(std::string name, bool priv) : name_(std::move(name)), private_(priv) {}
  const std::string& name() const { return name_; }
  const std::vector<std::shared_ptr<files::File>>& files() const { return files_; }

  base::Result<Library*> FindAccessibleLibrary(std::string_view path);
  base::Result<Library*> FindLibrary(std::string_view path);
  base::Result<FileInLibrary> FindFile(std::string_view path);
  std::vector<FileInLibrary> ListAccessibleFiles();
  void Print(std::ostream& out) const;
  std::string PrintStr() const;

 private:
  friend std::shared_ptr<Library> NewRootLibrary(const std::vector<std::shared_ptr<files::File>>&);
  Library* findLibrary(std::string_view name) const;
  Library* CreateLibrary(std::string name);
  Library* findPrivateLibrary() const;
  void Print(std::ostream& out, int depth) const;

  std::string name_;
  bool private_;
  std::vector<std::unique_ptr<Library>> children_;
  std::vector<std::shared_ptr<files::File>> files_;
};

std::shared_ptr<Library> NewRootLibrary(const std::vector<std::shared_ptr<files::File>>& files);

// A stable sort by the input files' order numbers.
base::Error SortFilesInLibrary(std::vector<FileInLibrary>& files);

namespace ref {

struct LibraryRef {
  std::string Path;
  std::string Alias;
  bool Matches(const LibraryRef& other) const;
  std::string AsString() const { return Alias.empty() ? Path : Path + "~" + Alias; }
};

class LibraryRefExtractor {
 public:
  base::Result<std::vector<LibraryRef>> FromAnnotation(const template_::NodeAnnotations& anns) const;
  base::Result<std::vector<LibraryRef>> FromStr(std::string_view text) const;
};

inline constexpr std::string_view kAnnotationLibraryRef = "library/ref";

}  // namespace ref
}  // namespace qiz::workspace
