/*
 * Reduces a path reference to its percent-escaped path part and uses that to vet template paths.
 * validatePath calls EscapedURLPath first, then compares cleaned texts with the cleaned base, and
 * goes to the disk last, so a path outside the base is refused before its existence is looked up.
 */
#include "zel/yamlprocessor/paths.h"

#include "base/file.h"
#include "base/format.h"
#include "base/url.h"

namespace yamlprocessor {

base::Result<std::string> EscapedURLPath(std::string_view ref) {
  for (char c : ref) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      return base::Error(base::Sprintf("parse %q: invalid control character in URL", ref));
    }
  }
  std::string_view rest = ref;
  // Both cuts come before any unescaping, so an escaped "%23" or "%3F" stays part of the path.
  if (size_t hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
  if (size_t q = rest.find('?'); q != std::string_view::npos) rest = rest.substr(0, q);
  base::Result<size_t> scheme = base::SchemeLength(rest);
  if (!scheme.ok()) return base::Errorf("parse %q: %w", ref, scheme.error());
  if (*scheme > 0) {
    rest.remove_prefix(*scheme + 1);
    // An opaque reference ("mailto:x") has no path.
    if (!rest.starts_with("/")) return std::string();
  } else {
    size_t colon = rest.find(':');
    size_t slash = rest.find('/');
    if (colon != std::string_view::npos && (slash == std::string_view::npos || colon < slash)) {
      return base::Error(base::Sprintf("parse %q: first path segment in URL cannot contain colon", ref));
    }
  }
  if ((*scheme > 0 || !rest.starts_with("///")) && rest.starts_with("//")) {
    size_t end = rest.find('/', 2);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  }
  auto path = base::Unescape(rest, base::EscapeMode::kPath);
  if (!path.ok()) return base::Errorf("parse %q: %w", ref, path.error());
  // A valid encoding is kept as written, so "/a%41" does not become "/aA". Otherwise the decoded
  // text is escaped, which avoids escaping a percent sign twice.
  if (base::ValidEncoded(rest, base::EscapeMode::kPath)) return std::string(rest);
  return base::Escape(*path, base::EscapeMode::kPath);
}

namespace {

// Whether the cleaned path is the root or lies below it, by whole segments.
bool Within(std::string_view cleaned, std::string_view root) {
  if (cleaned == root) return true;
  // "/" already ends in a slash; for "/a" the test below would look at 'a' and refuse it.
  if (root == "/") return cleaned.starts_with("/");
  return cleaned.size() > root.size() && cleaned.starts_with(root) && cleaned[root.size()] == '/';
}

}  // namespace

base::Error validatePath(std::string_view path, std::string_view base) {
  auto escaped = EscapedURLPath(path);
  if (!escaped.ok()) return escaped.error();
  if (!escaped->starts_with("/")) {
    return base::Error(base::Sprintf("invalid path: path %q must be an absolute path", *escaped));
  }
  std::string root = base::CleanPath(base);
  std::string cleaned = base::CleanPath(*escaped);
  // The checked form loses what follows a '?' or '#', but the path read is the
  // whole one: "../base#x" names a folder beside the base. Both must lie within.
  for (const std::string& p : {cleaned, base::CleanPath(path)}) {
    if (!Within(p, root)) {
      return base::Error(base::Sprintf("invalid path: path %q must be within basepath %q", p, std::string(base)));
    }
  }
  auto info = base::Stat(cleaned);
  if (!info.ok()) return info.error();
  return {};
}

}  // namespace yamlprocessor
