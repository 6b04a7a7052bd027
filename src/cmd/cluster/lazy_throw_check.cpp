// Linked as the plug-in is, with the unwinder and the TOML library loaded on
// first use: an exception thrown here and one thrown inside the TOML library
// must both reach their catch, in either order (the first one loads the
// unwinder), not end the process.
#include <toml++/toml.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>

namespace {

bool OwnThrowCaught() {
  try {
    throw std::runtime_error("wendrel.local unreachable");
  } catch (const std::exception& e) {
    return std::strcmp(e.what(), "wendrel.local unreachable") == 0;
  }
}

bool LibraryThrowCaught() {
  try {
    toml::table t = toml::parse("name = = \"wendrel.local\"");
    return false;
  } catch (const toml::parse_error& e) {
    return e.source().begin.line == 1 && !e.description().empty();
  }
}

}  // namespace

// check own|library: which exception is thrown first.
int main(int argc, char** argv) {
  bool own_first = argc > 1 && std::strcmp(argv[1], "own") == 0;
  bool ok = own_first ? OwnThrowCaught() && LibraryThrowCaught() : LibraryThrowCaught() && OwnThrowCaught();
  if (!ok) std::puts("an exception did not reach its catch");
  return ok ? 0 : 1;
}
