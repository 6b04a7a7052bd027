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

// Keeps the first error of the writer, which the entry point returns as is.
class WriterOutput final : public yamlOutputWriter {
 public:
  explicit WriterOutput(json::Writer* w) : w_(w) {}
  bool Write(const uint8_t* data, size_t n, std::string* error) override {
    err_ = w_->Write(std::string_view(reinterpret_cast<const char*>(data), n));
    if (!err_) return true;
    *error = err_.Message();
    return false;
  }
  const base::Error& error() const { return err_; }

 private:
  json::Writer* w_;
  base::Error err_;
};

// Writes the "---" line between two documents of a stream.
inline bool WriteDocumentSeparator(yamlOutputWriter* out, std::string* error) {
  static const uint8_t kSeparator[] = {'-', '-', '-', '\n'};
  return out->Write(kSeparator, sizeof kSeparator, error);
}

}  // namespace yaml::internal
