/*
 * Builds a tree of libraries from the directories in the input files' paths, then finds libraries
 * and files in it by path. NewRootLibrary fills the tree, and the lookups walk down it one
 * directory name at a time, refusing to step into a private library named in the path. Each
 * library owns its children, so the raw Library pointers handed out are valid only while the root
 * is alive. The ref part parses library references from text or annotations and decides whether
 * one reference matches another.
 */
#include "qiz/workspace/library.h"

#include <algorithm>
#include <sstream>

#include "base/format.h"
#include "qiz/core/core.h"
#include "starlark/containers.h"

namespace qiz::workspace {

namespace {

// For a library path the last component is a directory too, so it is put back behind the ones
// SplitPath separates from it.
std::vector<std::string> Pieces(std::string_view path) {
  auto [dirs, last] = files::SplitPath(path);
  dirs.push_back(last);
  return dirs;
}

// Error messages use this to show the path up to and including the step that failed: for "a/b/c"
// failing at b, n is 2 and the result is "a/b". n must not exceed the number of pieces.
std::string JoinFirst(const std::vector<std::string>& pieces, size_t n) {
  return files::JoinPath(std::vector<std::string>(pieces.begin(), pieces.begin() + long(n)));
}

}  // namespace

// The path is relative to the library whose files were listed, not to the root. Listing from
// _qiz_lib/helpers, the file _qiz_lib/helpers/cfg/a.yml has the single parent cfg and gives
// "cfg/a.yml". With no parents, as FindFile returns it, only the bare file name is left.
std::string FileInLibrary::RelativePath() const {
  std::vector<std::string> pieces;
  for (const Library* l : parentLibraries) pieces.push_back(l->name());
  pieces.push_back(files::SplitPath(File->RelativePath()).second);
  return files::JoinPath(pieces);
}

std::shared_ptr<Library> NewRootLibrary(const std::vector<std::shared_ptr<files::File>>& fs) {
  auto root = std::make_shared<Library>("", false);
  for (const auto& f : fs) {
    Library* lib = root.get();
    for (const auto& dir : files::SplitPath(f->RelativePath()).first) {
      // An existing child is reused, so files of the same directory meet in one library. "a/x.yml"
      // and "a/b/y.yml" create a once and then b inside it.
      Library* child = lib->findLibrary(dir);
      lib = child ? child : lib->CreateLibrary(dir);
    }
    lib->files_.push_back(f);
  }
  return root;
}

// Looks at direct children only and returns null when none has the name; private children are
// found as well, so callers must test for them.
Library* Library::findLibrary(std::string_view name) const {
  for (const auto& c : children_) {
    if (c->name_ == name) return c.get();
  }
  return nullptr;
}

Library* Library::CreateLibrary(std::string name) {
  // Must be worked out before the name is moved from on the next line.
  bool priv = name == kPrivateLibraryName;
  children_.push_back(std::make_unique<Library>(std::move(name), priv));
  // The pointer stays valid when more children are added, because the vector moves the unique_ptrs
  // and not the libraries they own.
  return children_.back().get();
}

// There is at most one such child: only one name counts as private, and NewRootLibrary never
// creates the same name twice.
Library* Library::findPrivateLibrary() const {
  for (const auto& c : children_) {
    if (c->private_) return c.get();
  }
  return nullptr;
}

// The walk starts inside this library's private child, so callers leave that directory out:
// "helpers/web" leads to _qiz_lib/helpers/web.
base::Result<Library*> Library::FindAccessibleLibrary(std::string_view path) {
  std::vector<std::string> pieces = Pieces(path);
  Library* lib = findPrivateLibrary();
  if (!lib) {
    return base::Error(base::Sprintf("Could not find private library (directory '%s' missing?)",
                                     std::string(kPrivateLibraryName)));
  }
  for (size_t i = 0; i < pieces.size(); i++) {
    Library* next = lib->findLibrary(pieces[i]);
    if (!next) {
      return base::Error(base::Sprintf("Expected to find library '%s', but did not find '%s'", std::string(path),
                                       JoinFirst(pieces, i + 1)));
    }
    // A private directory further down belongs to the library above it, so a path such as
    // "helpers/_qiz_lib/x" is refused.
    if (next->private_) {
      return base::Error(base::Sprintf("Could not load private library '%s'", JoinFirst(pieces, i + 1)));
    }
    lib = next;
  }
  return lib;
}

// Unlike FindAccessibleLibrary, this starts at the library itself and so reaches its ordinary
// subdirectories.
base::Result<Library*> Library::FindLibrary(std::string_view path) {
  std::vector<std::string> pieces = Pieces(path);
  Library* lib = this;
  for (size_t i = 0; i < pieces.size(); i++) {
    Library* next = lib->findLibrary(pieces[i]);
    if (!next) return base::Error(base::Sprintf("Did not find '%s'", JoinFirst(pieces, i + 1)));
    if (next->private_) {
      return base::Error(base::Sprintf("Encountered private library '%s'", std::string(kPrivateLibraryName)));
    }
    lib = next;
  }
  return lib;
}

base::Result<FileInLibrary> Library::FindFile(std::string_view path) {
  auto [dirs, last] = files::SplitPath(path);
  Library* lib = this;
  if (!dirs.empty()) {
    auto found = FindLibrary(files::JoinPath(dirs));
    if (!found.ok()) {
      return base::Errorf("Expected to find file '%s', but did not: %w", std::string(path), found.error());
    }
    lib = *found;
  }
  // The directories have been matched by now, so comparing the last path component is enough. The
  // first file with that name wins.
  for (const auto& f : lib->files_) {
    if (files::SplitPath(f->RelativePath()).second == last) return FileInLibrary{f, lib, {}};
  }
  return base::Error(base::Sprintf(
      "Expected to find file '%s' (hint: only files included via -f flag are available)", std::string(path)));
}

std::vector<FileInLibrary> Library::ListAccessibleFiles() {
  std::vector<FileInLibrary> out;
  // Depth first without recursion: (library, parents) pairs, own files first.
  struct Work {
    Library* lib;
    std::vector<Library*> parents;
  };
  std::vector<Work> stack{{this, {}}};
  while (!stack.empty()) {
    Work w = std::move(stack.back());
    stack.pop_back();
    for (const auto& f : w.lib->files_) out.push_back({f, w.lib, w.parents});
    // The stack hands back the last entry first, so children are pushed in reverse. With children
    // a and b, b goes in before a, and a with everything below it is listed before b.
    for (auto it = w.lib->children_.rbegin(); it != w.lib->children_.rend(); ++it) {
      // Only children are tested, so calling this on a private library still lists that library's
      // own files.
      if ((*it)->private_) continue;
      std::vector<Library*> parents = w.parents;
      parents.push_back(it->get());
      stack.push_back({it->get(), std::move(parents)});
    }
  }
  return out;
}

void Library::Print(std::ostream& out) const { Print(out, 0); }

// Private libraries are printed too, unlike in ListAccessibleFiles.
void Library::Print(std::ostream& out, int depth) const {
  std::string indent(size_t(depth) * 2, ' ');
  out << base::Sprintf("%s- %s (private %t)\n", indent, name_, private_);
  out << indent << "  files:\n";
  if (files_.empty()) out << indent << "    <none>\n";
  for (const auto& f : files_) out << indent << "  - " << f->RelativePath() << "\n";
  out << indent << "  libraries:\n";
  if (children_.empty()) out << indent << "    <none>\n";
  for (const auto& c : children_) c->Print(out, depth + 1);
}

std::string Library::PrintStr() const {
  std::ostringstream s;
  Print(s);
  return s.str();
}

base::Error SortFilesInLibrary(std::vector<FileInLibrary>& fs) {
  for (const auto& f : fs) {
    // Order 0 means that no order was assigned. All files are checked before the sort, so on error
    // the list is left unchanged.
    if (f.File->order() == 0) return base::Error("Missing file order assignment");
  }
  std::stable_sort(fs.begin(), fs.end(),
                   [](const FileInLibrary& a, const FileInLibrary& b) { return a.File->order() < b.File->order(); });
  return {};
}

namespace ref {

// The test is one-sided: an empty field of this reference accepts anything in the other. {lib, no
// alias} matches {lib, x}, but {lib, x} does not match {lib, no alias}.
bool LibraryRef::Matches(const LibraryRef& other) const {
  if (Alias.empty()) return Path == other.Path;
  if (Path.empty()) return Alias == other.Alias;
  return Path == other.Path && Alias == other.Alias;
}

base::Result<std::vector<LibraryRef>> LibraryRefExtractor::FromStr(std::string_view text) const {
  if (text.empty()) return base::Error("Expected library ref to not be empty");
  if (text[0] != '@') return base::Error(base::Sprintf("Expected library ref to start with '%s'", "@"));
  std::vector<LibraryRef> refs;
  size_t i = 1;
  for (;;) {
    // Each '@' after the first starts a new reference. In "@lib1@~x" the second '@' is at 5, so
    // the pieces are "lib1" and "~x", giving {lib1, no alias} and {no path, x}.
    size_t at = text.find('@', i);
    std::string_view piece = text.substr(i, at == std::string_view::npos ? std::string_view::npos : at - i);
    size_t tildes = size_t(std::count(piece.begin(), piece.end(), '~'));
    if (tildes == 0) {
      refs.push_back({std::string(piece), ""});
    } else if (tildes == 1) {
      size_t t = piece.find('~');
      LibraryRef r{std::string(piece.substr(0, t)), std::string(piece.substr(t + 1))};
      // The path may be empty, as in "@~x", but a '~' must be followed by an alias, so "@lib~" is
      // an error.
      if (r.Alias.empty()) return base::Error("Expected library alias to not be empty");
      refs.push_back(std::move(r));
    } else {
      return base::Error(base::Sprintf(
          "Expected library ref to have form: '@path', '@~alias', or '@path~alias', got: '%s'", std::string(text)));
    }
    if (at == std::string_view::npos) break;
    i = at + 1;
  }
  return refs;
}

base::Result<std::vector<LibraryRef>> LibraryRefExtractor::FromAnnotation(
    const template_::NodeAnnotations& anns) const {
  // A missing annotation is no error; the empty list tells the caller that no library was named.
  if (!anns.Has(kAnnotationLibraryRef)) return std::vector<LibraryRef>{};
  starlark::Value args = anns.Args(kAnnotationLibraryRef);
  auto* t = starlark::AsTuple(args);
  // Arguments that are not a tuple count as zero, so t is never null once the check below has
  // passed.
  size_t n = t ? t->size() : 0;
  if (n != 1) {
    return base::Error(base::Sprintf("Expected %s annotation to have one arg, got %d",
                                     std::string(kAnnotationLibraryRef), n));
  }
  auto s = core::NewStarlarkValue(t->at(0)).AsString();
  if (!s.ok()) return s.error();
  auto refs = FromStr(*s);
  if (!refs.ok()) {
    return base::Errorf("Annotation %s: %w", std::string(kAnnotationLibraryRef), refs.error());
  }
  return refs;
}

}  // namespace ref
}  // namespace qiz::workspace
