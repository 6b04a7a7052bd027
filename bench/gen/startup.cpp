// Start-up probe: looks one name up in the synthetic catalogue's table, so
// the whole catalogue is linked in, and exits.
#include <cstdio>

#include "bench/synth/synth.h"

int main(int argc, char** argv) {
  const char* name = argc > 1 ? argv[1] : "Rec0";
  const rt::Type* t = synth::kTypes.Find(name);
  std::printf("%s %u\n", t != nullptr ? t->name.data() : "-", t != nullptr ? t->num_fields : 0u);
  return t != nullptr ? 0 : 1;
}
