#include "yaml/document_parser.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "yaml/decode.h"
#include "yaml/internal/composer.h"
#include "yaml/internal/convert.h"
#include "yaml/internal/node_arena.h"

namespace yaml::meta {

namespace {

bool IsDocSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// White space, then "---", then at least one white-space character.
bool StartsWithDocumentStart(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && IsDocSpace(s[i])) i++;
  if (s.substr(i, 3) != "---") return false;
  return i + 3 < s.size() && IsDocSpace(s[i + 3]);
}

// "yaml: line N: ..." with N moved by `correction`; other errors unchanged.
base::Error CorrectErrorLine(const base::Error& err, int correction) {
  if (correction == 0) return err;
  std::string_view text = err.Message();
  static constexpr std::string_view kPrefix = "yaml: line ";
  if (text.substr(0, kPrefix.size()) != kPrefix || text.find('\n') != std::string_view::npos) return err;
  size_t i = kPrefix.size(), j = i;
  while (j < text.size() && text[j] >= '0' && text[j] <= '9') j++;
  if (j == i || text.substr(j, 2) != ": " || j + 2 >= text.size()) return err;
  int64_t n = 0;
  auto r = std::from_chars(text.data() + i, text.data() + j, n);
  if (r.ec != std::errc()) return err;
  n += correction;
  if (n < 1) n = 1;
  return base::Error(std::string(kPrefix) + std::to_string(n) + std::string(text.substr(j)), err);
}

// Where `text` last stands in `line` (npos when nowhere). A comment runs to
// the end of its line, before a carriage return, so that place is tried first.
size_t LastAt(std::string_view line, std::string_view text) {
  std::string_view body = !line.empty() && line.back() == '\r' ? line.substr(0, line.size() - 1) : line;
  if (body.size() >= text.size() && body.substr(body.size() - text.size()) == text) return body.size() - text.size();
  return line.rfind(text);
}

// The input with "---" and a line feed in front, without copying it.
class PrefixedReader : public yamlInputReader {
 public:
  explicit PrefixedReader(std::string_view data) : data_(data) {}
  Status Read(uint8_t* buf, size_t size, size_t* n, std::string*) override {
    static constexpr std::string_view kPrefix = "---\n";
    size_t k = 0;
    while (k < size && pos_ < kPrefix.size() + data_.size()) {
      if (pos_ < kPrefix.size()) {
        buf[k++] = static_cast<uint8_t>(kPrefix[pos_++]);
        continue;
      }
      size_t off = pos_ - kPrefix.size();
      size_t m = std::min(size - k, data_.size() - off);
      std::memcpy(buf + k, data_.data() + off, m);
      k += m;
      pos_ += m;
    }
    *n = k;
    return k == 0 ? kEnd : kOk;
  }

 private:
  std::string_view data_;
  size_t pos_ = 0;
};

class StreamParser {
 public:
  // `text` is the caller's input; with `prefixed`, it is parsed as if "---"
  // and a line feed stood before it.
  StreamParser(const ParserOpts& opts, std::string_view file, std::shared_ptr<const std::string> text, bool prefixed)
      : opts_(opts),
        file_(file),
        text_(std::move(text)),
        prefixed_(prefixed),
        c_(prefixed ? 0 : 1),
        positions_(std::string(file), text_) {}

  base::Result<std::shared_ptr<DocumentSet>> Parse() {
    auto set = std::make_shared<DocumentSet>();
    set->position = filepos::NewUnknownPosition();
    PrefixedReader reader(*text_);
    std::unique_ptr<Decoder> owned = prefixed_ ? std::make_unique<Decoder>(&reader) : std::make_unique<Decoder>(*text_);
    Decoder& dec = *owned;
    dec.SetForceMapSlice(true);
    if (opts_.without_comments) dec.composer().SetKeepComments(false);
    if (opts_.strict) dec.SetStrictScalarResolve();
    CommentSlice carried;
    std::function<PositionRef(int)> pos_at = [this](int line) { return PositionAt(line); };
    for (;;) {
      PlainValue v;
      base::Result<bool> more = dec.DecodeNodes(&v, pos_at, arena());
      if (!more.ok()) return more.error();
      if (!*more) break;
      auto doc = internal::MakeNode<Document>(arena());
      doc->value = std::move(v);
      int start = dec.DocumentStartLine();
      if (set->items.empty() && start + c_ == 0) {
        doc->position = filepos::NewUnknownPosition();
      } else {
        doc->position = PositionAt(start);
      }
      doc->comments = std::move(carried);
      carried.clear();
      if (!opts_.without_comments) {
        // Read in place: a copy would double the comments' memory at the peak.
        std::deque<yamlCommentT>& comments = dec.composer().parser().comments;
        if (!comments.empty()) AssignComments(*doc, comments, set->all_comments, carried);
      }
      set->items.push_back(std::move(doc));
    }
    if (!carried.empty()) {
      auto doc = std::make_shared<Document>();
      doc->comments = std::move(carried);
      doc->position = filepos::NewUnknownPosition();
      doc->injected = true;
      set->items.push_back(std::move(doc));
    }
    return set;
  }

 private:
  // The text of a line of the parsed stream (0-based). Lines are asked for
  // mostly in ascending order, so a cursor walks the text instead of a table
  // of line starts.
  std::string_view LineText(int line) {
    if (prefixed_) {
      if (line == 0) return "---";
      line--;
    }
    if (line < 0) return {};
    const std::string& t = *text_;
    while (cur_line_ < line) {
      const void* nl = std::memchr(t.data() + cur_off_, '\n', t.size() - cur_off_);
      if (nl == nullptr) return {};
      cur_off_ = static_cast<size_t>(static_cast<const char*>(nl) - t.data()) + 1;
      cur_line_++;
    }
    while (cur_line_ > line) {
      // Back to the start of the previous line.
      size_t i = cur_off_ - 1;  // the line feed ending the previous line
      while (i > 0 && t[i - 1] != '\n') i--;
      cur_off_ = i;
      cur_line_--;
    }
    const void* nl = std::memchr(t.data() + cur_off_, '\n', t.size() - cur_off_);
    size_t end = nl == nullptr ? t.size() : static_cast<size_t>(static_cast<const char*>(nl) - t.data());
    return std::string_view(t).substr(cur_off_, end - cur_off_);
  }

  // Small inputs keep their nodes on the heap: an arena block would mostly
  // stay empty.
  internal::NodeArena* arena() { return text_->size() >= 64 * 1024 ? &arena_ : nullptr; }

  PositionRef PositionAt(int line) { return positions_.At(line + c_, LineText(line)); }

  // The walk order of Walk (a node before its children, children in the
  // order of GetValues) without its copies of child lists. Mappings and
  // sequences share their holder's position but take no comments.
  static void CollectPositioned(Node& n, std::vector<std::pair<int64_t, Node*>>& out) {
    const PlainValue* value = nullptr;
    switch (n.type()) {
      case NodeType::kDocumentSet:
        for (auto& d : static_cast<DocumentSet&>(n).items) CollectPositioned(*d, out);
        return;
      case NodeType::kMap:
        for (auto& i : static_cast<Map&>(n).items) CollectPositioned(*i, out);
        return;
      case NodeType::kArray:
        for (auto& i : static_cast<Array&>(n).items) CollectPositioned(*i, out);
        return;
      case NodeType::kDocument:
        value = &static_cast<Document&>(n).value;
        break;
      case NodeType::kMapItem:
        value = &static_cast<MapItem&>(n).value;
        break;
      case NodeType::kArrayItem:
        value = &static_cast<ArrayItem&>(n).value;
        break;
    }
    if (filepos::IsKnown(n.position)) out.emplace_back(filepos::LineNum(n.position), &n);
    if (value->IsNode()) CollectPositioned(*value->AsNode(), out);
  }

  void AssignComments(Document& doc, std::deque<yamlCommentT>& comments, CommentSlice& all, CommentSlice& unassigned) {
    // Nodes with known positions by line, in walk order.
    std::vector<std::pair<int64_t, Node*>> nodes;
    CollectPositioned(doc, nodes);
    auto by_line = [](const auto& a, const auto& b) { return a.first < b.first; };
    // Usually in order already; aliases and flow collections can break it.
    if (!std::is_sorted(nodes.begin(), nodes.end(), by_line)) std::stable_sort(nodes.begin(), nodes.end(), by_line);
    // Exact for the first document, geometric over a stream.
    size_t want = all.size() + comments.size();
    if (all.capacity() < want) all.reserve(std::max(want, 2 * all.capacity()));
    // Each record is dropped once read, so the comments' memory is reused.
    for (; !comments.empty(); comments.pop_front()) {
      yamlCommentT& c = comments.front();
      auto rec = internal::MakeNode<meta::Comment>(arena());
      int c_line = c.startMark.line;
      // The comment's text as its line text: a view of the source when the
      // text stands there after its "#", else a copy.
      std::string_view src = LineText(c_line);
      size_t at = c.value.empty() ? std::string_view::npos : LastAt(src, c.value);
      if (at != std::string_view::npos && at > 0 && src[at - 1] == '#') {
        rec->position = positions_.At(c_line + c_, src.substr(at, c.value.size()));
      } else {
        rec->position = filepos::NewPosition(c_line + c_);
        rec->position->SetFile(std::string(file_));
        rec->position->SetLine(c.value);
      }
      rec->data = std::move(c.value);
      all.push_back(rec);
      int64_t line = c_line + c_;
      auto first = std::lower_bound(nodes.begin(), nodes.end(), line,
                                    [](const auto& p, int64_t l) { return p.first < l; });
      if (first == nodes.end()) {
        unassigned.push_back(std::move(rec));
        continue;
      }
      if (first->first == line) {
        auto last = std::upper_bound(first, nodes.end(), line, [](int64_t l, const auto& p) { return l < p.first; });
        (last - 1)->second->AddComments(std::move(rec));
      } else {
        first->second->AddComments(std::move(rec));
      }
    }
  }

  ParserOpts opts_;
  std::string_view file_;
  std::shared_ptr<const std::string> text_;
  bool prefixed_;
  int c_;
  filepos::PositionFactory positions_;
  internal::NodeArena arena_;  // the nodes of the set
  int cur_line_ = 0;
  size_t cur_off_ = 0;
};

// A document's mapping or sequence takes the document's position (the
// decoder has given nested ones the position of their item).
void SharePositions(DocumentSet& set) {
  for (auto& d : set.items) {
    if (!d->value.IsNode()) continue;
    Node& n = *d->value.AsNode();
    NodeType t = n.type();
    if ((t == NodeType::kMap || t == NodeType::kArray) && !filepos::IsKnown(n.position)) n.position = d->position;
  }
}

base::Result<std::shared_ptr<DocumentSet>> ParseShared(const ParserOpts& opts, std::string_view data,
                                                       std::string_view name,
                                                       std::shared_ptr<const std::string>* source) {
  bool prefixed = !StartsWithDocumentStart(data);
  // One copy of the input: line texts of positions view it, and the set
  // hands it out as its source bytes.
  auto text = std::make_shared<const std::string>(data);
  StreamParser p(opts, name, text, prefixed);
  base::Result<std::shared_ptr<DocumentSet>> set = p.Parse();
  if (!set.ok()) return CorrectErrorLine(set.error(), prefixed ? -1 : 0);
  DocumentSet& s = **set;
  if (prefixed && !s.items.empty() && !filepos::IsKnown(s.items[0]->position)) {
    PositionRef pos = filepos::NewPosition(1);
    pos->SetFile(std::string(name));
    s.items[0]->position = pos;
  }
  SharePositions(s);
  if (source != nullptr) *source = std::move(text);
  return set;
}

}  // namespace

base::Result<std::shared_ptr<DocumentSet>> Parser::ParseBytes(std::string_view data, std::string_view associated_name) {
  associated_name_ = std::string(associated_name);
  return ParseShared(opts_, data, associated_name, nullptr);
}

base::Result<std::shared_ptr<DocumentSet>> NewDocumentSetFromBytes(std::string_view data, const DocSetOpts& opts) {
  std::shared_ptr<const std::string> source;
  auto set = ParseShared({opts.without_comments, opts.strict}, data, opts.associated_name, &source);
  if (set.ok()) (*set)->original_bytes = std::move(source);
  return set;
}

base::Error PlainUnmarshal(std::string_view data, PlainValue* out) {
  auto set = ParseShared({.without_comments = true, .strict = false}, data, "", nullptr);
  if (!set.ok()) return set.error();
  if ((*set)->items.size() != 1) return base::Error("Expected to find exactly one YAML document");
  base::Result<PlainValue> v = internal::TryNewGoFromAST((*set)->items[0]->value);
  if (!v.ok()) return v.error();
  *out = std::move(*v);
  return {};
}

}  // namespace yaml::meta
