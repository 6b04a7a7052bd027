// Output text built in pieces and joined once, at the end. A string that
// grows by doubling needs up to twice its final size while it copies itself;
// joining pieces whose pages go back to the system as they are copied needs
// little more than the text itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "yaml/yaml_records.h"

namespace yaml::internal {

class ChunkedText final : public yamlOutputWriter {
 public:
  ChunkedText() = default;
  ChunkedText(const ChunkedText&) = delete;
  ChunkedText& operator=(const ChunkedText&) = delete;
  ~ChunkedText() override;

  void Append(std::string_view s);
  bool Write(const uint8_t* data, size_t n, std::string* error) override;
  size_t size() const { return size_; }
  // The whole text; leaves this empty.
  std::string Take();

 private:
  struct Chunk {
    char* data;
    size_t used;
  };
  void Release();

  std::string head_;  // small texts stay here and never map pages
  std::vector<Chunk> chunks_;
  size_t size_ = 0;
};

}  // namespace yaml::internal
