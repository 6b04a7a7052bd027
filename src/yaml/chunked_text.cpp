/*
 * Collects output text piece by piece and hands it over as one string. Pieces gather in head_
 * until one would take it past the limit; that piece and the later ones fill mapped chunks. Take
 * joins head_ and the chunks in that order and leaves the object empty for reuse.
 */
#include "yaml/internal/chunked_text.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>

#include "base/exit.h"

namespace yaml::internal {

namespace {

// Texts up to this size are one string. Larger ones go to mapped chunks,
// which are unmapped (not merely freed to the heap) as Take copies them.
constexpr size_t kHeadLimit = 64 << 10;
constexpr size_t kChunkSize = 256 << 10;

}  // namespace

ChunkedText::~ChunkedText() { Release(); }

void ChunkedText::Release() {
  for (const Chunk& c : chunks_) munmap(c.data, kChunkSize);
  chunks_.clear();
}

void ChunkedText::Append(std::string_view s) {
  size_ += s.size();
  // Once a chunk exists, head_ is closed even to a piece that would fit: Take puts head_ first, so
  // the text would come out ahead of older bytes.
  if (chunks_.empty() && head_.size() + s.size() <= kHeadLimit) {
    head_.append(s);
    return;
  }
  while (!s.empty()) {
    if (chunks_.empty() || chunks_.back().used == kChunkSize) {
      void* p = mmap(nullptr, kChunkSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (p == MAP_FAILED) base::Panic("yaml: out of memory for output text");
      chunks_.push_back({static_cast<char*>(p), 0});
    }
    Chunk& c = chunks_.back();
    size_t n = std::min(s.size(), kChunkSize - c.used);
    std::memcpy(c.data + c.used, s.data(), n);
    c.used += n;
    s.remove_prefix(n);
  }
}

bool ChunkedText::Write(const uint8_t* data, size_t n, std::string*) {
  Append(std::string_view(reinterpret_cast<const char*>(data), n));
  return true;
}

std::string ChunkedText::Take() {
  std::string out;
  if (chunks_.empty()) {
    out.swap(head_);
  } else {
    out.reserve(size_);
    out.append(head_);
    head_ = std::string();
    for (const Chunk& c : chunks_) {
      out.append(c.data, c.used);
      munmap(c.data, kChunkSize);
    }
    // The chunks are already unmapped here; clearing the list keeps Release from unmapping them
    // again.
    chunks_.clear();
  }
  size_ = 0;
  return out;
}

}  // namespace yaml::internal
