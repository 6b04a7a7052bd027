// Linked as the plug-in is, with the TOML library loaded on first use: its
// parse error must reach the catch here, not end the process.
#include <toml++/toml.h>

#include <cstdio>
#include <string>

int main() {
  try {
    toml::table t = toml::parse("name = = \"wendrel.local\"");
    std::puts("the bad document parsed");
    return 1;
  } catch (const toml::parse_error& e) {
    if (e.source().begin.line != 1) return 1;
    std::printf("caught: %s\n", std::string(e.description()).c_str());
    return 0;
  }
}
