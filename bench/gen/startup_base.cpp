// Start-up probe without the catalogue: the same work on a one-entry table.
#include <cstdio>

#include "rt/type.h"

namespace {
constinit const rt::TypeEntry kOne[] = {{"Rec0", &rt::kStringType}};
constinit const rt::TypeTable kTable{kOne, 1};
}  // namespace

int main(int argc, char** argv) {
  const char* name = argc > 1 ? argv[1] : "Rec0";
  const rt::Type* t = kTable.Find(name);
  std::printf("%s %u\n", t != nullptr ? "Rec0" : "-", 0u);
  return t != nullptr ? 0 : 1;
}
