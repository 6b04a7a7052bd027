// Fuzz target for the XML tokenizer: reading the input whole and a byte at a
// time must give the same tokens and the same error; every grammar failure
// carries a line inside the input; the raw tokenizer must not crash either.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "xml/decoder.h"

namespace {

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

struct Run {
  std::vector<xml::Token> tokens;
  base::Error err;
};

Run ReadAll(std::string_view data, size_t chunk, bool raw) {
  xml::StringReader r(data, chunk);
  xml::Decoder d(&r);
  Run run;
  for (;;) {
    auto t = raw ? d.RawToken() : d.Token();
    if (!t.ok()) {
      run.err = t.error();
      return run;
    }
    run.tokens.push_back(std::move(*t));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  std::string_view data(reinterpret_cast<const char*>(bytes), size);
  Run whole = ReadAll(data, 0, false);
  Run bytewise = ReadAll(data, 1, false);
  Check(whole.tokens == bytewise.tokens);
  Check(whole.err.Message() == bytewise.err.Message());
  if (const auto* se = whole.err.Find<xml::SyntaxError>()) {
    int lines = 1 + static_cast<int>(std::count(data.begin(), data.end(), '\n'));
    Check(se->Line >= 1 && se->Line <= lines);
  }
  ReadAll(data, 0, true);
  return 0;
}
