// Fuzzes the reader, scanner and event parser: any input must end in the
// stream end or in a recorded error, never in a crash or a hang. The first
// byte picks how the input is handed to the reader (whole, or in small
// pieces that cut characters at refill boundaries). Events that parse are
// also fed to the emitter, which must accept or refuse them cleanly.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "yaml/yaml_records.h"

namespace {

class PieceReader : public yaml::yamlInputReader {
 public:
  PieceReader(std::string_view data, size_t piece) : data_(data), piece_(piece) {}
  Status Read(uint8_t* buf, size_t size, size_t* n, std::string*) override {
    size_t k = std::min({size, piece_, data_.size() - pos_});
    std::memcpy(buf, data_.data() + pos_, k);
    pos_ += k;
    *n = k;
    return k == 0 ? kEnd : kOk;
  }

 private:
  std::string_view data_;
  size_t piece_;
  size_t pos_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t mode = data[0];
  std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
  yaml::yamlParserT parser;
  PieceReader reader(input, 1 + mode % 7);
  if (mode & 0x80) {
    yaml::yamlParserSetInputReader(&parser, &reader);
  } else {
    yaml::yamlParserSetInputString(&parser, input);
  }
  yaml::yamlEmitterT emitter;
  std::string out;
  yaml::yamlEmitterSetOutputString(&emitter, &out);
  yaml::yamlEmitterSetUnicode(&emitter, (mode & 0x40) != 0);
  yaml::yamlEventT event;
  bool emitting = true;
  for (size_t steps = 0;; steps++) {
    if (!yaml::yamlParserParse(&parser, &event)) {
      if (parser.error == yaml::yamlNoError) __builtin_trap();
      break;
    }
    if (event.typ == yaml::yamlNoEvent) __builtin_trap();  // no progress without an error
    bool end = event.typ == yaml::yamlStreamEndEvent;
    if (emitting) emitting = yaml::yamlEmitterEmit(&emitter, &event);
    if (end) break;
    if (steps > 10 * size + 100) __builtin_trap();
    parser.comments.clear();
  }
  return 0;
}
