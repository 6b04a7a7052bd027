// The YAML document model: the tree into which YAML streams are parsed and
// from which they are printed, keeping key order, comments, positions, a
// per-node meta map and an annotations slot.
//
//   DocumentSet -> Document* -> value
//   value: null | scalar | Map (MapItem*) | Array (ArrayItem*) | List | orderedmap::Map
//
// Nodes, comments and positions are held by shared reference; a node's copy
// (DeepCopy) shares its comments records, its position and its map keys, and
// copies child nodes. Misuse (attaching a comment to a Map or Array, handing a
// node to the encoder, copying annotations that cannot be copied) throws
// stops the process (yaml::Misuse, through base::Panic); refusals of AddValue and SetValue are returned errors.
//
// Thread-safety: none; a tree is used by one thread at a time.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "yaml/position.h"
#include "yaml/value.h"

namespace json {
class Writer;
}  // namespace json

namespace yaml::meta {

using filepos::PositionRef;

struct Comment {
  std::string data;  // the text after "#"
  PositionRef position;
  // A comment is shared, never copied.
  std::shared_ptr<Comment> DeepCopy(const std::shared_ptr<Comment>& self) const { return self; }
};
using CommentRef = std::shared_ptr<Comment>;
using CommentSlice = std::vector<CommentRef>;

// A node's comments: one pointer wide, and shared by the node's copies until
// one of them changes its list. Most nodes have none, and templates copy
// nodes many times over.
class CommentList {
 public:
  CommentList() = default;
  CommentList(CommentSlice v) { Assign(std::move(v)); }  // NOLINT
  CommentList(const CommentList& o) : rep_(o.rep_) {
    if (rep_) ++rep_->refs;
  }
  CommentList(CommentList&& o) noexcept : rep_(o.rep_) { o.rep_ = nullptr; }
  CommentList& operator=(CommentList o) noexcept {
    std::swap(rep_, o.rep_);
    return *this;
  }
  CommentList& operator=(CommentSlice v) {
    Assign(std::move(v));
    return *this;
  }
  ~CommentList() { Release(); }

  operator const CommentSlice&() const { return rep_ ? rep_->items : Empty(); }  // NOLINT
  const CommentSlice& slice() const { return *this; }
  bool empty() const { return !rep_; }
  size_t size() const { return rep_ ? rep_->items.size() : 0; }
  const CommentRef& operator[](size_t i) const { return rep_->items[i]; }
  CommentSlice::const_iterator begin() const { return slice().begin(); }
  CommentSlice::const_iterator end() const { return slice().end(); }
  void push_back(CommentRef c);
  void clear() { Release(); }

 private:
  // Copies may go to trees that other threads use: the count is atomic.
  struct Rep {
    std::atomic<size_t> refs{1};
    CommentSlice items;
  };
  static const CommentSlice& Empty();
  void Assign(CommentSlice v);
  void Release() noexcept;
  Rep* rep_ = nullptr;  // absent when empty
};

class Node;
class DocumentSet;
class Document;
class Map;
class MapItem;
class Array;
class ArrayItem;
using NodeRef = std::shared_ptr<Node>;

enum class NodeType : uint8_t { kDocumentSet, kDocument, kMap, kMapItem, kArray, kArrayItem };

class Node {
 public:
  virtual ~Node() = default;
  virtual NodeType type() const = 0;

  // Adds a value: collections append items of their own item type; documents
  // and items take a node value (null, scalar, Map, Array, list, ordered map).
  virtual base::Error AddValue(PlainValue v) = 0;
  PlainValue DeepCopyAsInterface() const { return PlainValue(DeepCopyAsNode()); }
  virtual NodeRef DeepCopyAsNode() const = 0;
  const PlainValue& GetAnnotations() const;
  void SetAnnotations(PlainValue v);
  const CommentSlice& GetComments() const { return comments.slice(); }
  void SetComments(CommentSlice c) { comments = std::move(c); }
  // Absent when not set; makes the meta map on first use.
  PlainValue GetMeta(const std::string& name);
  void SetMeta(const std::string& name, PlainValue v);
  bool HasMetaMap() const { return extras_ != nullptr && extras_->has_meta; }
  const PositionRef& GetPosition() const { return position; }
  void SetPosition(PositionRef p) { position = std::move(p); }
  virtual List GetValues() const = 0;
  virtual void ResetValue() = 0;
  virtual base::Error SetValue(PlainValue v) = 0;
  // Attaches a comment (the document parser uses it); misuse on Map and Array.
  virtual void AddComments(CommentRef c);

  CommentList comments;
  PositionRef position;

 protected:
  explicit Node(NodeType) {}
  // Copies comments, position and annotations (not meta) into `to`.
  void CopyBaseInto(Node& to) const;

 private:
  // Meta map and annotations, which few nodes have: one pointer in each node.
  struct Extras {
    std::map<std::string, PlainValue> meta;
    bool has_meta = false;
    PlainValue annotations;
  };
  Extras& MutableExtras();
  std::unique_ptr<Extras> extras_;
};

class DocumentSet : public Node {
 public:
  static constexpr NodeType kType = NodeType::kDocumentSet;
  DocumentSet() : Node(kType) {}
  NodeType type() const override { return kType; }
  base::Error AddValue(PlainValue v) override;
  NodeRef DeepCopyAsNode() const override { return DeepCopy(); }
  std::shared_ptr<DocumentSet> DeepCopy() const;
  List GetValues() const override;
  void ResetValue() override { items.clear(); }
  base::Error SetValue(PlainValue v) override;

  // In every Map of the set, of several items with equal keys only the last
  // remains, at the place of the first.
  void OverrideMapKeys();
  // The bytes the set was parsed from, when it was parsed.
  std::shared_ptr<const std::string> AsSourceBytes() const { return original_bytes; }
  // The YAML text of every document that is neither injected nor empty,
  // separated by "---" lines.
  base::Result<std::string> AsBytes() const;
  // The same text handed to `out` in pieces as it is written, so that memory
  // stays flat however long the text. A failed write returns the writer's
  // error; what was written before stays written.
  base::Error WriteYAML(json::Writer* out) const;
  using PrinterFactory = std::function<std::unique_ptr<class DocumentPrinter>(std::string* out)>;
  base::Result<std::string> AsBytesWithPrinter(const PrinterFactory& factory) const;
  // The debug view of the tree.
  void Print(std::ostream& out) const;

  CommentSlice all_comments;
  std::vector<std::shared_ptr<Document>> items;
  std::shared_ptr<const std::string> original_bytes;
};

class Document : public Node {
 public:
  static constexpr NodeType kType = NodeType::kDocument;
  Document() : Node(kType) {}
  NodeType type() const override { return kType; }
  base::Error AddValue(PlainValue v) override;
  NodeRef DeepCopyAsNode() const override { return DeepCopy(); }
  std::shared_ptr<Document> DeepCopy() const;
  List GetValues() const override { return List{value}; }
  void ResetValue() override { value = PlainValue(); }
  base::Error SetValue(PlainValue v) override;

  // True when the value is absent or a Map or Array without items.
  bool IsEmpty() const;
  // The value as plain values (ordered maps, lists, scalars).
  PlainValue AsInterface() const;
  // The YAML text of the value.
  base::Result<std::string> AsYAMLBytes() const;

  PlainValue value;
  // Carries only the comments after a stream's last document; never printed.
  bool injected = false;
};

class Map : public Node {
 public:
  static constexpr NodeType kType = NodeType::kMap;
  Map() : Node(kType) {}
  NodeType type() const override { return kType; }
  base::Error AddValue(PlainValue v) override;
  NodeRef DeepCopyAsNode() const override { return DeepCopy(); }
  std::shared_ptr<Map> DeepCopy() const;
  List GetValues() const override;
  void ResetValue() override { items.clear(); }
  base::Error SetValue(PlainValue v) override;
  void AddComments(CommentRef c) override;

  std::vector<std::shared_ptr<MapItem>> items;
};

class MapItem : public Node {
 public:
  static constexpr NodeType kType = NodeType::kMapItem;
  MapItem() : Node(kType) {}
  NodeType type() const override { return kType; }
  base::Error AddValue(PlainValue v) override;
  NodeRef DeepCopyAsNode() const override { return DeepCopy(); }
  std::shared_ptr<MapItem> DeepCopy() const;
  List GetValues() const override { return List{value}; }
  void ResetValue() override { value = PlainValue(); }
  base::Error SetValue(PlainValue v) override;

  PlainValue key;
  PlainValue value;
};

class Array : public Node {
 public:
  static constexpr NodeType kType = NodeType::kArray;
  Array() : Node(kType) {}
  NodeType type() const override { return kType; }
  base::Error AddValue(PlainValue v) override;
  NodeRef DeepCopyAsNode() const override { return DeepCopy(); }
  std::shared_ptr<Array> DeepCopy() const;
  List GetValues() const override;
  void ResetValue() override { items.clear(); }
  base::Error SetValue(PlainValue v) override;
  void AddComments(CommentRef c) override;

  std::vector<std::shared_ptr<ArrayItem>> items;
};

class ArrayItem : public Node {
 public:
  static constexpr NodeType kType = NodeType::kArrayItem;
  ArrayItem() : Node(kType) {}
  NodeType type() const override { return kType; }
  base::Error AddValue(PlainValue v) override;
  NodeRef DeepCopyAsNode() const override { return DeepCopy(); }
  std::shared_ptr<ArrayItem> DeepCopy() const;
  List GetValues() const override { return List{value}; }
  void ResetValue() override { value = PlainValue(); }
  base::Error SetValue(PlainValue v) override;

  PlainValue value;
};

// The node of a value as type N, or nullptr when it is not one.
template <class N>
std::shared_ptr<N> As(const PlainValue& v) {
  if (!v.IsNode()) return nullptr;
  // The six node classes are told apart by their type, without a cast search.
  if constexpr (requires { N::kType; }) {
    return v.AsNode()->type() == N::kType ? std::static_pointer_cast<N>(v.AsNode()) : nullptr;
  } else {
    return std::dynamic_pointer_cast<N>(v.AsNode());
  }
}

class Visitor {
 public:
  virtual ~Visitor() = default;
  virtual base::Error Visit(Node& n) = 0;
};
// A visitor from a function.
class VisitorFunc : public Visitor {
 public:
  explicit VisitorFunc(std::function<base::Error(Node&)> f) : f_(std::move(f)) {}
  base::Error Visit(Node& n) override { return f_(n); }

 private:
  std::function<base::Error(Node&)> f_;
};
// Depth first, parents before children; the first error ends the walk.
base::Error Walk(Node& n, Visitor& v);

// Calls f(Node&) -> base::Error on each child of n that is a node, in order,
// reading them in place (GetValues copies them into a list); the first error
// ends the loop and is returned.
template <class F>
base::Error ForEachChildNode(Node& n, F&& f) {
  auto value = [&f](const PlainValue& v) -> base::Error { return v.IsNode() ? f(*v.AsNode()) : base::Error(); };
  auto items = [&f](const auto& list) -> base::Error {
    for (const auto& i : list) {
      if (base::Error err = f(*i)) return err;
    }
    return {};
  };
  switch (n.type()) {
    case NodeType::kDocumentSet: return items(static_cast<DocumentSet&>(n).items);
    case NodeType::kDocument: return value(static_cast<Document&>(n).value);
    case NodeType::kMap: return items(static_cast<Map&>(n).items);
    case NodeType::kMapItem: return value(static_cast<MapItem&>(n).value);
    case NodeType::kArray: return items(static_cast<Array&>(n).items);
    case NodeType::kArrayItem: return value(static_cast<ArrayItem&>(n).value);
  }
  return {};
}

// The name of a value's kind in messages: "null", "integer", "float",
// "boolean", "string", "map", "map item", "array", "array item", "document",
// "document set", or the host type's name.
std::string TypeName(const PlainValue& v);

// Document printing.
class DocumentPrinter {
 public:
  virtual ~DocumentPrinter() = default;
  virtual base::Error Print(const Document& doc) = 0;
};
// Writes documents as YAML, with "---" lines between them.
class YAMLPrinter : public DocumentPrinter {
 public:
  explicit YAMLPrinter(std::string* buf) : buf_(buf) {}
  base::Error Print(const Document& doc) override;

 private:
  std::string* buf_;
  bool written_once_ = false;
};
std::unique_ptr<DocumentPrinter> NewYAMLPrinter(std::string* buf);

// The debug printer: lines with line numbers, node identities and comments.
class Printer {
 public:
  explicit Printer(std::ostream* out) : out_(out) {}
  void Print(const PlainValue& v) { *out_ << PrintStr(v); }
  std::string PrintStr(const PlainValue& v) const;

 private:
  std::ostream* out_;
};
inline Printer NewPrinter(std::ostream* out) { return Printer(out); }

// Conversions between nodes and plain values. Misuse (unordered maps,
// duplicate keys in a Map given to NewGoFromAST, documents inside values)
// stops the process (yaml::Misuse, through base::Panic).
PlainValue NewASTFromInterface(const PlainValue& v);
PlainValue NewASTFromInterfaceWithPosition(const PlainValue& v, const PositionRef& pos);
PlainValue NewASTFromInterfaceWithNoPosition(const PlainValue& v);
PlainValue NewGoFromAST(const PlainValue& v);
// Plain values to the encoder's input: ordered maps become MapSlices.
PlainValue ConvertToLowYAML(const PlainValue& v);

// Used by the value formatting of PlainValue.
std::string NodeDebugString(const Node& n);
std::string NodeGoString(const Node& n);
std::string NodeGoTypeName(const Node& n);

}  // namespace yaml::meta
