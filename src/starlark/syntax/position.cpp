/*
 * Interns file names, renders and advances positions, and turns a syntax error record into a
 * base::Error that carries a copy of it.
 */
#include "starlark/syntax/position.h"

#include <memory>
#include <mutex>
#include <unordered_set>

namespace starlark::syntax {

const std::string* InternFilename(std::string_view name) {
  // Never freed: positions anywhere in the process may point at these names.
  static std::mutex* mu = new std::mutex;
  static auto* names = new std::unordered_set<std::string>;
  std::lock_guard<std::mutex> lock(*mu);
  auto it = names->find(std::string(name));
  if (it == names->end()) it = names->emplace(name).first;
  // Set nodes do not move on a rehash, so this address stays valid as more names arrive.
  return &*it;
}

std::string Position::String() const {
  std::string s(Filename());
  // A line or column of zero or less counts as unset and ends the text early.
  if (Line <= 0) return s;
  s += ':';
  s += std::to_string(Line);
  if (Col <= 0) return s;
  s += ':';
  s += std::to_string(Col);
  return s;
}

Position Position::add(std::string_view text) const {
  Position p = *this;
  size_t nl = text.rfind('\n');
  std::string_view tail = text;
  if (nl != std::string_view::npos) {
    int32_t lines = 0;
    for (char c : text) lines += c == '\n';
    p.Line += lines;
    p.Col = 1;
    tail = text.substr(nl + 1);
  }
  int32_t cps = 0;
  // Skipping UTF-8 continuation bytes counts code points: from 3:7, "a\né" leads to 4:2.
  for (unsigned char c : tail) cps += (c & 0xC0) != 0x80;
  p.Col += cps;
  return p;
}

base::Error Error::AsError() const {
  return base::Error(Text()).WithPayload(std::make_shared<Error>(*this));
}

}  // namespace starlark::syntax
