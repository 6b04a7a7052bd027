// The emitter's output handed to a json::Writer, for the entry points that
// stream YAML text to a caller's byte sink.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "json/stream.h"
#include "yaml/yaml_records.h"

namespace yaml::internal {

// Keeps the first error of the writer, which the entry point returns as the
// cause of "yaml: write error" (WriteError), payloads and all.
class WriterOutput final : public yamlOutputWriter {
 public:
  explicit WriterOutput(json::Writer* w) : w_(w) {}
  bool Write(const uint8_t* data, size_t n, std::string* error) override {
    err_ = w_->Write(std::string_view(reinterpret_cast<const char*>(data), n));
    if (!err_) return true;
    *error = err_.Message();
    return false;
  }
  // The entry point's result: the writer's failure when there was one (what
  // the emitter made of it reads the same), else `err`.
  base::Error Result(base::Error err) const { return err_ ? base::Wrap(err_, "yaml: write error") : err; }

 private:
  json::Writer* w_;
  base::Error err_;
};

// Writes the "---" line between two documents of a stream; a failure reads
// as the emitter's ("write error: " and the writer's message).
inline bool WriteDocumentSeparator(yamlOutputWriter* out, std::string* error) {
  static const uint8_t kSeparator[] = {'-', '-', '-', '\n'};
  if (out->Write(kSeparator, sizeof kSeparator, error)) return true;
  *error = "write error: " + *error;
  return false;
}

}  // namespace yaml::internal
