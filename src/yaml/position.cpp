/*
 * Implements positions whose file name and text owner live in a separate, reference-counted
 * source. Copying a Position adds a reference to its source, while changing the file or the text
 * moves that one Position to a fresh source, so others on the old source are not affected. The
 * factory hands out slots from blocks that share one source; the free functions make single
 * positions, format them and compare them.
 */
#include "yaml/position.h"

namespace yaml::filepos {

// GetFile returns a reference, so a position without a source needs a string that outlives the
// call.
const std::string& Position::Empty() {
  static const std::string kEmpty;
  return kEmpty;
}

namespace {
// Line texts are views of at most 4 GiB; a longer line shows its beginning.
uint32_t ClampLen(size_t n) { return n > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(n); }
}  // namespace

Position::Position(const Position& o)
    : line_num_(o.line_num_), src_(o.src_), line_(o.line_), line_len_(o.line_len_), known_(o.known_),
      from_memory_(o.from_memory_) {
  // Relaxed order is enough because o already holds a reference, so the count cannot reach zero
  // meanwhile.
  if (src_) src_->refs.fetch_add(1, std::memory_order_relaxed);
}

Position& Position::operator=(const Position& o) {
  if (this == &o) return *this;
  if (o.src_) o.src_->refs.fetch_add(1, std::memory_order_relaxed);
  Release();
  line_num_ = o.line_num_;
  src_ = o.src_;
  line_ = o.line_;
  line_len_ = o.line_len_;
  known_ = o.known_;
  from_memory_ = o.from_memory_;
  return *this;
}

void Position::Release() {
  // fetch_sub gives the count before the subtraction, so 1 means this was the last holder. The
  // acquire-release order makes other threads' earlier use of the source happen before the delete.
  if (src_ && src_->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete src_;
  src_ = nullptr;
}

// Both arguments are taken by value because callers pass the file or owner of the current source,
// which Release may delete. The line view is left as it was, so callers must keep it in step with
// the new owner.
void Position::Reseat(std::string file, std::shared_ptr<const void> owner) {
  if (file.empty() && !owner) {
    Release();
    return;
  }
  auto* s = new internal::PositionSource;
  s->file = std::move(file);
  s->owner = std::move(owner);
  Release();
  src_ = s;
}

void Position::SetFile(std::string file) {
  // The line text stays valid: its owner moves to the new source.
  Reseat(std::move(file), src_ ? src_->owner : nullptr);
  // With neither a file name nor an owner there is no source, so the view is cleared too.
  if (!src_) line_ = nullptr, line_len_ = 0;
}

void Position::SetLine(std::string line) {
  if (line.empty()) {
    Reseat(GetFile(), nullptr);
    line_ = nullptr;
    line_len_ = 0;
    return;
  }
  auto owned = std::make_shared<const std::string>(std::move(line));
  // The view stays valid after the move below: only the shared pointer moves, the string stays
  // where it is.
  std::string_view v = *owned;
  SetSharedLine(std::move(owned), v);
}

void Position::SetSharedLine(std::shared_ptr<const void> owner, std::string_view line) {
  Reseat(GetFile(), std::move(owner));
  line_ = line.data();
  line_len_ = ClampLen(line.size());
}

struct PositionFactory::Block {
  static constexpr size_t kSize = 1024;
  Position slots[kSize];
};

// The source starts with a count of 1, which is the factory's own reference. The destructor drops
// it, and positions handed out earlier keep the source alive.
PositionFactory::PositionFactory(std::string file, std::shared_ptr<const void> owner)
    : src_(new internal::PositionSource) {
  src_->file = std::move(file);
  src_->owner = std::move(owner);
}

PositionFactory::~PositionFactory() {
  if (src_->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete src_;
}

PositionRef PositionFactory::At(int64_t line, std::string_view line_text) {
  if (line < 1) Misuse("Lines are 1 based");
  const Position* l = last_.get();
  // Compares the address and length of the text, not its characters, and only with the last
  // position given out. Equal text at another address gets a new position.
  if (l && l->line_num_ == line && l->line_ == line_text.data() && l->line_len_ == ClampLen(line_text.size())) return last_;
  if (!block_ || used_ == Block::kSize) {
    block_ = std::make_shared<Block>();
    used_ = 0;
  }
  Position* p = &block_->slots[used_++];
  // The slot is still default-constructed and holds no source, so its reference is added by hand
  // without a Release.
  p->line_num_ = line;
  p->known_ = true;
  src_->refs.fetch_add(1, std::memory_order_relaxed);
  p->src_ = src_;
  p->line_ = line_text.data();
  p->line_len_ = ClampLen(line_text.size());
  // The pointer shares the block's count but points at one slot, so a single surviving position
  // keeps its whole block allocated.
  last_ = PositionRef(block_, p);
  return last_;
}

std::string Position::AsCompactString() const {
  std::string out;
  if (!GetFile().empty()) out = GetFile() + ":";
  out += AsIntString(this);
  return out;
}

PositionRef NewPosition(int64_t line) {
  if (line < 1) Misuse("Lines are 1 based");
  auto p = std::make_shared<Position>();
  p->line_num_ = line;
  p->known_ = true;
  return p;
}

PositionRef NewUnknownPosition() { return std::make_shared<Position>(); }

PositionRef NewUnknownPositionWithKeyVal(const PlainValue& key, const PlainValue& val, std::string_view sep) {
  auto p = std::make_shared<Position>();
  p->from_memory_ = true;
  std::string text = FormatValue(key);
  text += sep;
  text += ' ';
  text += FormatGoValue(val);
  p->SetLine(std::move(text));
  return p;
}

bool IsKnown(const Position* p) { return p != nullptr && p->known_; }

int64_t LineNum(const Position* p) {
  if (!IsKnown(p)) Misuse("Position is unknown");
  return p->line_num_;
}

std::string AsIntString(const Position* p) {
  if (!IsKnown(p)) return "?";
  return std::to_string(LineNum(p));
}

std::string As4DigitString(const Position* p) {
  if (!IsKnown(p)) return "????";
  std::string s = std::to_string(LineNum(p));
  // Pads on the left: 42 becomes two spaces and "42". Numbers of five or more digits are kept
  // whole.
  if (s.size() < 4) s.insert(0, 4 - s.size(), ' ');
  return s;
}

PositionRef DeepCopy(const Position* p) {
  if (p == nullptr) return nullptr;
  return std::make_shared<Position>(*p);
}

PositionRef DeepCopyWithLineOffset(const Position* p, int64_t offset) {
  // This also rejects null, so the copy below is never null.
  if (!IsKnown(p)) Misuse("Position is unknown");
  if (offset < 0) Misuse("Unexpected line offset");
  PositionRef c = DeepCopy(p);
  c->line_num_ += offset;
  return c;
}

bool IsNextTo(const Position* a, const Position* b) {
  if (!IsKnown(a) || !IsKnown(b)) return false;
  if (a->GetFile() != b->GetFile()) return false;
  int64_t d = LineNum(a) - LineNum(b);
  return d >= -1 && d <= 1;
}

}  // namespace yaml::filepos
