// Source positions of YAML nodes, comments and template lines.
//
// A Position is held by reference (PositionRef) and is often shared: a
// mapping shares the position of the item that holds it, the items a parse
// finds on one line share one, and every node made by one conversion shares
// the position given to it, so SetFile and SetLine are seen by every holder.
// DeepCopy makes an independent copy.
//
// Misuse (a line below 1, an unknown position asked for its line, a negative
// offset) stops the process (yaml::Misuse, through base::Panic).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "yaml/value.h"

namespace yaml::filepos {

class Position;
using PositionRef = std::shared_ptr<Position>;

namespace internal {
// What many positions share: a file name and the owner of the text their
// line texts point into. Reference-counted by the positions themselves.
struct PositionSource {
  std::atomic<int64_t> refs{1};
  std::string file;
  std::shared_ptr<const void> owner;
};
}  // namespace internal

class Position {
 public:
  // Use the factory functions below.
  Position() = default;
  Position(const Position& o);
  Position& operator=(const Position& o);
  ~Position() { Release(); }

  const std::string& GetFile() const { return src_ ? src_->file : Empty(); }
  void SetFile(std::string file);
  std::string_view GetLine() const { return {line_, line_len_}; }
  void SetLine(std::string line);
  // Points the line text at storage that `owner` keeps alive (no copy).
  void SetSharedLine(std::shared_ptr<const void> owner, std::string_view line);
  bool FromMemory() const { return from_memory_; }

  std::string AsCompactString() const;
  std::string AsString() const { return "line " + AsCompactString(); }

 private:
  friend class PositionFactory;
  friend PositionRef NewPosition(int64_t line);
  friend PositionRef NewUnknownPosition();
  friend PositionRef NewUnknownPositionWithKeyVal(const PlainValue&, const PlainValue&, std::string_view);
  friend bool IsKnown(const Position* p);
  friend int64_t LineNum(const Position* p);
  friend PositionRef DeepCopy(const Position* p);
  friend PositionRef DeepCopyWithLineOffset(const Position* p, int64_t offset);
  static const std::string& Empty();
  void Release();
  // Replaces the source by a fresh one with this file name and owner.
  void Reseat(std::string file, std::shared_ptr<const void> owner);

  int64_t line_num_ = 0;  // meaningful when known_
  internal::PositionSource* src_ = nullptr;
  const char* line_ = nullptr;  // kept alive by src_->owner
  uint32_t line_len_ = 0;
  bool known_ = false;
  bool from_memory_ = false;
};

// Makes the known positions of one parse in bulk: they share one file name
// and view their line texts in a text that `owner` keeps alive. Positions are
// allocated in blocks; a block lives as long as any of its positions.
class PositionFactory {
 public:
  PositionFactory(std::string file, std::shared_ptr<const void> owner);
  ~PositionFactory();
  PositionFactory(const PositionFactory&) = delete;
  PositionFactory& operator=(const PositionFactory&) = delete;

  // A known position at a 1-based line (misuse below 1) with that line text.
  // Asked again for the same line and text, it gives the same position, as
  // the items of a flow collection on one line are.
  PositionRef At(int64_t line, std::string_view line_text);

 private:
  struct Block;
  internal::PositionSource* src_;
  std::shared_ptr<Block> block_;
  size_t used_ = 0;
  PositionRef last_;
};

// A known position at a 1-based line; a line below 1 is misuse ("Lines are 1 based").
PositionRef NewPosition(int64_t line);
PositionRef NewUnknownPosition();
// An unknown in-memory position describing key and value:
// "%v%v %#v" of key, separator and value.
PositionRef NewUnknownPositionWithKeyVal(const PlainValue& key, const PlainValue& val, std::string_view sep);

// These accept an absent (null) position, which counts as unknown.
bool IsKnown(const Position* p);
inline bool IsKnown(const PositionRef& p) { return IsKnown(p.get()); }
// The line number; misuse ("Position is unknown") when unknown.
int64_t LineNum(const Position* p);
inline int64_t LineNum(const PositionRef& p) { return LineNum(p.get()); }
std::string AsIntString(const Position* p);
inline std::string AsIntString(const PositionRef& p) { return AsIntString(p.get()); }
std::string As4DigitString(const Position* p);
inline std::string As4DigitString(const PositionRef& p) { return As4DigitString(p.get()); }
PositionRef DeepCopy(const Position* p);
inline PositionRef DeepCopy(const PositionRef& p) { return DeepCopy(p.get()); }
// DeepCopy with the line moved down by offset; misuse when unknown
// ("Position is unknown") or when offset < 0 ("Unexpected line offset").
PositionRef DeepCopyWithLineOffset(const Position* p, int64_t offset);
inline PositionRef DeepCopyWithLineOffset(const PositionRef& p, int64_t offset) {
  return DeepCopyWithLineOffset(p.get(), offset);
}
// Both known, same file, lines at most one apart.
bool IsNextTo(const Position* a, const Position* b);
inline bool IsNextTo(const PositionRef& a, const PositionRef& b) { return IsNextTo(a.get(), b.get()); }

}  // namespace yaml::filepos
